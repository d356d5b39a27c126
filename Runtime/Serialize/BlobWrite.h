#pragma once
// Builds a relocatable blob: one byte buffer of plain structures whose pointers are stored as
// offsets from the pointer field's own position, so the blob can be copied or read from disk and
// used in place. A structure describes itself with the usual `Transfer` template; its values go
// to the open block's write position (each at its natural alignment), and a pointed-to array goes
// through TransferBlobArray, which writes the pointer field and appends the elements as a block of
// their own. Every Push is matched by a Pop once the block's fields are written.
// With reduce-copy set, a just-written block identical to bytes already in the blob is dropped and
// its pointer aimed at the earlier copy.
// The buffer belongs to the caller and must outlive the writer; one writer builds one blob on one
// thread. Misuse (a write with no open block or past its block's end, an unmatched Pop, a zero
// alignment, a stale pointer record) is logged as an error and the write is dropped; nothing
// throws and bytes already written are kept.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <type_traits>

// Where WritePointer put a pointer and its target; every field holds kBlobNoPointer for a null one.
struct BlobPointerRecord
{
    int64_t fieldPosition;
    int64_t target;
    int64_t lengthBefore; // the buffer length before rounding up to the target
};

constexpr int64_t kBlobNoPointer = 0xFFFFF;
// The target platform value that means the running platform.
constexpr int32_t kBlobRunningPlatform = -2;

class BlobWrite : public TransferBase<BlobWrite>
{
public:
    BlobWrite(dynamic_array<uint8_t>& buffer, uint32_t flags, int32_t targetPlatform);
    BlobWrite(const BlobWrite&) = delete;
    BlobWrite& operator=(const BlobWrite&) = delete;

    bool IsWriting() const { return true; }
    // Blob data is written in place, never read back through this transfer.
    bool IsReadingBlob() const { return false; }
    BlobWrite& GetBlobWrite() { return *this; }

    int32_t GetTargetPlatform() const { return m_TargetPlatform; }
    size_t GetPointerSize() const { return m_PointerSize; }
    bool IsByteSwapped() const { return m_SwapBytes; }
    void SetReduceCopy(bool reduceCopy) { m_ReduceCopy = reduceCopy; }
    bool GetReduceCopy() const { return m_ReduceCopy; }
    size_t GetOpenBlockCount() const { return m_Blocks.size(); }

    // Opens a block of `size` zero bytes at the buffer end rounded up to `alignment`.
    void Push(size_t size, const void* source, size_t alignment);
    // Closes the newest block.
    void Pop();
    // Patches the pointer field at the newest block's write position with the offset to the
    // buffer end rounded up to `alignment` (0 for a null pointer) and moves past it. The
    // pointed-to data is expected next, pushed at the same alignment.
    void WritePointer(bool nonNull, BlobPointerRecord* record, size_t alignment);
    // Shares the block written since `record` with an earlier identical copy (reduce-copy only).
    void ReduceCopy(const BlobPointerRecord& record, size_t alignment);
    // Moves the newest block's write position up to a multiple of `alignment`.
    void AlignBlock(size_t alignment);

    // Writes one structure as a block of its own (the root of a blob, usually).
    template <typename T> void TransferRoot(T& value, size_t alignment = alignof(T))
    {
        Push(sizeof(T), &value, alignment);
        value.Transfer(*this);
        Pop();
    }

    // A pointer field (aligned like a pointer) followed, when `data` is not null, by `count`
    // elements written as their own block.
    template <typename T>
    void TransferBlobArray(const T* data, size_t count, const char* /*name*/, size_t alignment = alignof(T))
    {
        AlignBlock(m_PointerSize);
        const bool nonNull = data != nullptr;
        BlobPointerRecord record;
        WritePointer(nonNull, &record, alignment);
        if (!nonNull || record.target == kBlobNoPointer)
            return;
        Push(sizeof(T) * count, data, alignment);
        for (size_t i = 0; i < count; ++i)
            Transfer(const_cast<T&>(data[i]), "data");
        Pop();
        ReduceCopy(record, alignment);
    }

    template <typename T> void TransferBasicData(T& value, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        WriteValue(&value, sizeof(T), alignof(T));
    }

    template <typename T>
    void TransferClass(T& value, const char* /*name*/, const char* /*typeName*/, uint32_t /*metaFlags*/)
    {
        // A nested structure starts and ends at its own alignment, as in memory.
        AlignBlock(alignof(T));
        value.Transfer(*this);
        AlignBlock(alignof(T));
    }

    // A blob holds plain structures only: pointed-to data goes through TransferBlobArray.
    template <typename S> void TransferString(S&, const char*, uint32_t)
    {
        static_assert(sizeof(S) == 0, "a blob cannot hold a string; store a pointed-to char array");
    }
    template <typename C> void TransferArray(C&, const char*, uint32_t)
    {
        static_assert(sizeof(C) == 0, "a blob cannot hold a container; use TransferBlobArray");
    }
    template <typename R> void TransferReference(R&, const char*, uint32_t)
    {
        static_assert(sizeof(R) == 0, "a blob cannot hold an object reference");
    }

private:
    struct Block
    {
        int64_t start;
        int64_t position;
        const void* source;
        int64_t size;
    };
    typedef std::deque<Block, stl_allocator<Block, kMemSerialization>> BlockStack;

    void WriteValue(const void* source, size_t size, size_t alignment);
    void WriteOffset(int64_t fieldPosition, int64_t offset);
    bool RegionIsFinal(int64_t begin, int64_t end) const;

    dynamic_array<uint8_t>& m_Buffer;
    int32_t m_TargetPlatform;
    size_t m_PointerSize;
    bool m_SwapBytes;
    bool m_ReduceCopy;
    BlockStack m_Blocks;
    // Pointer fields that ReduceCopy aimed at an earlier copy: their offsets only hold at their
    // own position, so a block containing one is never shared.
    dynamic_array<int64_t> m_RedirectedFields;
};
