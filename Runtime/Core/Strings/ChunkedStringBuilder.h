#pragma once
// Builds long generated texts from many small appends without ever moving what it has
// written: text goes into chunks of a fixed size allocated under the builder's label
// (16-byte aligned), and ToString copies them, in order, into one engine string. Every
// append returns the builder so appends chain. Not thread-safe; one builder belongs to one
// thread. A chunk that cannot be allocated (the allocator logs it) ends the append early;
// what was written before stays.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstddef>
#include <cstdint>

class ChunkedStringBuilder
{
public:
    struct Chunk
    {
        char* data;
        uint64_t used;
        uint64_t capacity; // 0 for a chunk the builder does not own
    };

    // A chunk size of 0 is logged and replaced by kDefaultChunkSize.
    static constexpr uint64_t kDefaultChunkSize = 512;

    ChunkedStringBuilder(uint64_t chunkSize, MemoryLabel label);
    ~ChunkedStringBuilder();

    ChunkedStringBuilder(const ChunkedStringBuilder&) = delete;
    ChunkedStringBuilder& operator=(const ChunkedStringBuilder&) = delete;

    ChunkedStringBuilder& Append(const char* bytes, size_t length);
    ChunkedStringBuilder& AppendText(const char* text);
    ChunkedStringBuilder& AppendInt(int value);
    ChunkedStringBuilder& AppendUnsigned(unsigned int value);

    // The free space at the end of the last chunk, for writing in place. When position is
    // non-null and *position is non-null, *position is first committed as the last chunk's
    // end of text. Then, when no space is wanted or the last chunk has room, the result is
    // the last chunk's first free byte; otherwise a new chunk is added and the result is its
    // start. Either way *position becomes the end of that chunk. Null when a new chunk
    // cannot be allocated.
    char* GetWriteWindow(char** position, bool wantsSpace);
    // Records a chunk after the last one; the last one's used bytes move into the total.
    void AddChunk(char* data, uint64_t used, uint64_t capacity);

    core::string ToString() const;

    uint64_t GetLength() const;
    // The bytes held by every chunk before the last one.
    uint64_t GetTotal() const { return m_Total; }
    uint64_t GetChunkSize() const { return m_ChunkSize; }
    size_t GetChunkCount() const { return m_Chunks.size(); }
    const Chunk& GetChunk(size_t index) const { return m_Chunks[index]; }

private:
    void Commit(char* position);

    uint64_t m_Total;
    uint64_t m_ChunkSize;
    dynamic_array<Chunk> m_Chunks;
};
