#pragma once
// Writes a stream into a block cache for one streamed transfer. The cursor keeps a pointer into
// the one block it has locked, so small values are written with a single comparison against the
// block end; a value that reaches the block end goes through WriteSlow, which moves on to the
// next block. Open at block 0, write, and Finish once: finishing unlocks the block and tells the
// writer the final length (the position at that time).
// One thread at a time; the writer is not owned and must outlive the cursor. Writing without an
// open writer, or into a block the writer could not provide, logs an error and drops the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

class CacheWriterBase;

class StreamWriteCursor
{
public:
    StreamWriteCursor();
    ~StreamWriteCursor();
    StreamWriteCursor(const StreamWriteCursor&) = delete;
    StreamWriteCursor& operator=(const StreamWriteCursor&) = delete;

    void Open(CacheWriterBase& writer);

    void Write(const void* source, size_t size)
    {
        if (size < static_cast<size_t>(m_BlockEnd - m_Current))
        {
            std::memcpy(m_Current, source, size);
            m_Current += size;
        }
        else
            WriteSlow(source, size);
    }
    template <typename T> void Write(const T& value) { Write(&value, sizeof(T)); }

    void WriteSlow(const void* source, size_t size);
    void Seek(uint64_t position);
    // Writes zero bytes up to the next multiple of 4 (relative to the block start).
    void Align();
    uint64_t GetPosition() const;
    // False when the writer could not take the final length (or none was open).
    bool Finish();

    CacheWriterBase* GetWriter() const { return m_Writer; }

private:
    uint8_t* m_Current;
    uint8_t* m_BlockStart;
    uint8_t* m_BlockEnd;
    int32_t m_BlockIndex;
    CacheWriterBase* m_Writer;
    uint64_t m_BlockSize;
};
