/*
 * Plans one block and then builds it. An accepted AddArray call pads the running total to the
 * requested alignment and records where its array goes; Allocate takes the block, makes the copies
 * and redirects the pointer fields. Entries are handled in index order and a parent must already
 * exist when its child is added, so the bytes copied for a parent are in place before a child's
 * field inside it is read and rewritten. A refused array leaves the plan unchanged.
 */
#include "Runtime/Core/Containers/PackedBlockLayout.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

PackedBlockLayout::PackedBlockLayout() : m_TotalSize(0), m_EntryCount(0), m_BlockAlignment(4) {}

int PackedBlockLayout::AddArray(uintptr_t fieldAddressOrOffset, int parent, size_t elementSize, size_t count,
                                size_t alignment, size_t copyBytes)
{
    if (m_EntryCount >= static_cast<uint64_t>(kMaxEntries))
    {
        ErrorStringMsg("PackedBlockLayout: more than %d arrays.", kMaxEntries);
        return -1;
    }
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
    {
        ErrorStringMsg("PackedBlockLayout: alignment %zu is not a power of two.", alignment);
        return -1;
    }
    if (parent < -1 || parent >= static_cast<int>(m_EntryCount))
    {
        ErrorStringMsg("PackedBlockLayout: parent entry %d does not exist.", parent);
        return -1;
    }
    // The room left is found by subtraction, because offset + sizeof(void*) could wrap. With
    // 8-byte pointers a 24-byte parent accepts offset 16 (8 bytes left) and refuses 17 (7 left).
    if (parent >= 0 &&
        (fieldAddressOrOffset > m_EntrySizes[parent] || m_EntrySizes[parent] - fieldAddressOrOffset < sizeof(void*)))
    {
        ErrorStringMsg("PackedBlockLayout: field offset %zu lies outside its parent array.",
                       static_cast<size_t>(fieldAddressOrOffset));
        return -1;
    }
    // A field inside the new block holds an old pointer only when its parent was copied there.
    if (parent >= 0 && copyBytes != 0 && m_Entries[parent].copyBytes < fieldAddressOrOffset + sizeof(void*))
    {
        ErrorStringMsg("PackedBlockLayout: the field at offset %zu is copied from a parent that is not copied.",
                       static_cast<size_t>(fieldAddressOrOffset));
        return -1;
    }
    // Zero is refused only as an address; as an offset it names the first bytes of the parent.
    if (parent == -1 && fieldAddressOrOffset == 0)
    {
        ErrorString("PackedBlockLayout: a pointer field address is null.");
        return -1;
    }
    // Divides rather than multiplies, since elementSize * count could wrap to a small number and
    // pass. Taking off alignment too leaves room for the padding before the array.
    if (elementSize != 0 && count > (UINT64_MAX - m_TotalSize - alignment) / elementSize)
    {
        ErrorStringMsg("PackedBlockLayout: %zu elements of %zu bytes do not fit in a block.", count, elementSize);
        return -1;
    }

    const uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    // Rounds up to the alignment: a total of 10 with alignment 8 gives (10 + 7) & ~7 = 16. The
    // mask works only for powers of two, hence the check above.
    const uint64_t offset = (m_TotalSize + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    Entry& entry = m_Entries[m_EntryCount];
    entry.field = fieldAddressOrOffset;
    entry.parent = parent;
    entry.offset = offset;
    // Never copy more than the new array holds.
    entry.copyBytes = copyBytes < bytes ? copyBytes : bytes;
    m_EntrySizes[m_EntryCount] = bytes;
    m_TotalSize = offset + bytes;
    // Keeps the larger power of two: 4 and 16 give (3 | 15) + 1 = 16.
    m_BlockAlignment = ((m_BlockAlignment - 1) | (alignment - 1)) + 1;
    return static_cast<int>(m_EntryCount++);
}

// An unknown index gives 0, which is also the offset of entry 0, so the result cannot reveal a bad
// index.
uint64_t PackedBlockLayout::GetEntryOffset(int entry) const
{
    if (entry < 0 || entry >= static_cast<int>(m_EntryCount))
        return 0;
    return m_Entries[entry].offset;
}

void* PackedBlockLayout::Allocate(MemoryLabel label) const
{
    char* block = static_cast<char*>(AllocateWithLabel(
        static_cast<size_t>(m_TotalSize), static_cast<size_t>(m_BlockAlignment), label, 0, __FILE__, __LINE__));
    if (block == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < m_EntryCount; ++i)
    {
        const Entry& entry = m_Entries[i];
        void** field = entry.parent == -1
                           ? reinterpret_cast<void**>(static_cast<uintptr_t>(entry.field))
                           : reinterpret_cast<void**>(block + m_Entries[entry.parent].offset + entry.field);
        char* target = block + entry.offset;
        if (entry.copyBytes != 0)
        {
            const void* old = nullptr;
            // The old pointer must be read before the field is overwritten below. When it is null
            // nothing is copied, yet the field still receives its new address.
            std::memcpy(&old, field, sizeof(old));
            if (old != nullptr)
                std::memmove(target, old, static_cast<size_t>(entry.copyBytes));
        }
        std::memcpy(field, &target, sizeof(target));
    }
    return block;
}
