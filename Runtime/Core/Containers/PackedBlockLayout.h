#pragma once
// PackedBlockLayout places a record and the arrays it points to in one allocation, so they
// are allocated and freed together. Add the arrays in order (usually entry 0 is the
// caller's pointer to the record, and the following entries are pointer fields inside that
// record), then Allocate sets every pointer field to its place in the new block. The
// caller frees the block with FreeWithLabel under the same label. One layout is used by one
// thread. A bad entry (too many, an unknown parent, a field outside its parent, an
// alignment that is not a power of two) is logged and refused with -1; a failed
// allocation returns null and leaves every pointer field as it was.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>

class PackedBlockLayout
{
public:
    static const int kMaxEntries = 64;

    PackedBlockLayout();

    // fieldAddressOrOffset is the address of a pointer field when parent is -1, otherwise
    // the byte offset of a pointer field inside the parent entry's array. copyBytes (at most
    // the array's size) are copied from the array the field points to before Allocate
    // repoints it. Returns the entry index, or -1.
    int AddArray(uintptr_t fieldAddressOrOffset, int parent, size_t elementSize, size_t count, size_t alignment,
                 size_t copyBytes = 0);

    template <typename T> int AddArray(T** field, size_t count, size_t copyBytes = 0)
    {
        return AddArray(reinterpret_cast<uintptr_t>(field), -1, sizeof(T), count, alignof(T), copyBytes);
    }

    // One block of GetTotalSize() bytes aligned to GetAlignment(), or null.
    void* Allocate(MemoryLabel label) const;

    uint64_t GetTotalSize() const { return m_TotalSize; }
    uint64_t GetAlignment() const { return m_BlockAlignment; }
    uint64_t GetEntryCount() const { return m_EntryCount; }
    uint64_t GetEntryOffset(int entry) const;

private:
    struct Entry
    {
        uint64_t field;  // address, or offset inside the parent's array
        int32_t parent;  // -1: field is an address
        uint64_t offset; // of this array inside the block
        uint64_t copyBytes;
    };

    uint64_t m_TotalSize;
    uint64_t m_EntryCount;
    uint64_t m_BlockAlignment;
    Entry m_Entries[kMaxEntries];
    uint64_t m_EntrySizes[kMaxEntries]; // byte size of each array, for checking fields and copies
};
