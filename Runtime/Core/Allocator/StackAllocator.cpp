/*
 * Hands out temporary memory by moving a top pointer through one block, with a 16-byte header in
 * front of each allocation that links to the one below. Releasing marks the header and pops the
 * top past every marked neighbour, so room returns in stack order. Requests that do not fit are
 * served by the overflow label, and the address alone later tells which side a pointer belongs to.
 * The byte and count statistics cover the stack side only.
 */
#include "Runtime/Core/Allocator/StackAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

namespace
{
// The header keeps size * 2 in 32 bits; anything larger always goes to the overflow label.
constexpr size_t kMaxStackAllocationSize = 0x7FFFFFFFu;

// Rounds up to a multiple of 16, so that results and their headers stay 16-aligned: 0 and 8 give
// 16, 20 gives 32 and 40 gives 48. AlignUp divides instead of masking, so a value such as 48 works
// too.
size_t NormalizeAlignment(size_t alignment)
{
    return ((alignment == 0 ? 0 : alignment - 1) | 15) + 1;
}

uintptr_t AlignUp(uintptr_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}
} // namespace

StackAllocator::StackAllocator(size_t stackSize, MemoryLabel overflowLabel, const char* name)
    : BaseAllocator(name), m_Block(nullptr), m_BlockSize(0), m_RequestedSize(stackSize), m_OverflowLabel(overflowLabel),
      m_Top(nullptr)
{
    if (m_OverflowLabel == kMemTempAlloc)
    {
        // Overflowing into TempAlloc would come straight back to this stack.
        ErrorStringMsg("StackAllocator '%s' cannot overflow into TempAlloc; using TempOverflow", name);
        m_OverflowLabel = kMemTempOverflow;
    }
    if (stackSize != 0)
    {
        m_Block = static_cast<char*>(LowLevelAllocator::Malloc(stackSize));
        if (m_Block == nullptr)
            ErrorStringMsg("StackAllocator '%s' could not get its %zu byte stack; every request overflows", name,
                           stackSize);
        else
            m_BlockSize = stackSize;
    }
    m_ReservedBytes = m_BlockSize;
}

StackAllocator::~StackAllocator()
{
    LowLevelAllocator::Free(m_Block);
}

bool StackAllocator::InBlock(const void* block) const
{
    const char* p = static_cast<const char*>(block);
    return m_Block != nullptr && p >= m_Block && p < m_Block + m_BlockSize;
}

char* StackAllocator::GetFreePosition() const
{
    return m_Top != nullptr ? m_Top + GetSize(GetHeader(m_Top)) : m_Block;
}

BaseAllocator* StackAllocator::GetOverflowAllocator() const
{
    return GetMemoryManager().GetAllocator(m_OverflowLabel);
}

bool StackAllocator::IsLiveAllocation(const void* block, const char* operation) const
{
    // Every allocation starts 16-aligned, at least one header into the block, no higher than
    // the top, and its header is only read once the pointer is known to lie in the block.
    const char* p = static_cast<const char*>(block);
    bool valid =
        m_Top != nullptr && p >= m_Block + kHeaderSize && p <= m_Top && (reinterpret_cast<uintptr_t>(p) & 15) == 0;
    if (valid)
    {
        const Header* header = GetHeader(p);
        // A block freed out of order stays below the top with its freed bit set, so releasing it
        // again is caught here; one above the top has already failed the range test.
        valid = !IsFreed(header) && GetSize(header) <= static_cast<size_t>(m_Block + m_BlockSize - p);
    }
    if (!valid)
        ErrorStringMsg("Invalid memory pointer was detected in StackAllocator::%s!", operation);
    return valid;
}

void* StackAllocator::Allocate(size_t size, size_t alignment)
{
    alignment = NormalizeAlignment(alignment);
    if (m_Block != nullptr && size <= kMaxStackAllocationSize)
    {
        uintptr_t blockEnd = reinterpret_cast<uintptr_t>(m_Block) + m_BlockSize;
        uintptr_t freePosition = AlignUp(reinterpret_cast<uintptr_t>(GetFreePosition()), alignment);
        // The header sits directly before the result, so its room is padded to the alignment. If
        // the free position is 0x1074 and the alignment 64, the position becomes 0x1080, the
        // header room 64, the result 0x10C0 and the header lies at 0x10B0.
        size_t headerRoom = AlignUp(kHeaderSize, alignment);
        // The first test keeps the unsigned subtraction from wrapping when alignment pushes the
        // position past the end of the block.
        if (freePosition < blockEnd && blockEnd - freePosition >= headerRoom + AlignUp(size, alignment))
        {
            char* result = reinterpret_cast<char*>(freePosition + headerRoom);
            Header* header = GetHeader(result);
            header->previousTop = m_Top;
            header->sizeAndFreed = static_cast<uint32_t>(size * 2);
            header->unused = 0;
            m_Top = result;
            m_AllocatedBytes += size;
            m_OverheadBytes += kHeaderSize;
            m_AllocationCount += 1;
            if (m_AllocatedBytes > m_PeakAllocatedBytes)
                m_PeakAllocatedBytes = m_AllocatedBytes;
            return result;
        }
    }
    // The caller (the memory manager) reports a failure, so the overflow label stays quiet.
    return AllocateWithLabel(size, alignment, m_OverflowLabel, kAllocateOptionMayFail, __FILE__, __LINE__);
}

void StackAllocator::Release(char* block)
{
    Header* header = GetHeader(block);
    m_AllocatedBytes -= GetSize(header);
    m_OverheadBytes -= kHeaderSize;
    m_AllocationCount -= 1;
    header->sizeAndFreed |= 1u;
    if (block != m_Top)
        return;
    // With A, B and C stacked in that order, freeing B only marks it; freeing C then drops the top
    // past both C and B to A.
    while (m_Top != nullptr && IsFreed(GetHeader(m_Top)))
        m_Top = GetHeader(m_Top)->previousTop;
}

bool StackAllocator::TryDeallocate(void* block)
{
    if (block == nullptr)
        return true;
    if (!InBlock(block))
    {
        FreeWithLabel(block, m_OverflowLabel);
        return true;
    }
    if (IsLiveAllocation(block, "Deallocate"))
        Release(static_cast<char*>(block));
    // True even for a rejected pointer: the error is already logged, and TLSAllocator takes false
    // to mean that the thread has no stack.
    return true;
}

void StackAllocator::Deallocate(void* block)
{
    TryDeallocate(block);
}

void* StackAllocator::Reallocate(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return Allocate(size, alignment);
    alignment = NormalizeAlignment(alignment);
    if (!InBlock(block))
        return ReallocateWithLabel(block, size, alignment, m_OverflowLabel, kAllocateOptionMayFail, __FILE__, __LINE__);
    if (!IsLiveAllocation(block, "Reallocate"))
        return nullptr;

    char* p = static_cast<char*>(block);
    Header* header = GetHeader(p);
    size_t oldSize = GetSize(header);
    bool aligned = reinterpret_cast<uintptr_t>(p) % alignment == 0;
    // Shrinking works in place anywhere, growing only at the top, where no other allocation
    // follows. A top block of 100 bytes with 400 bytes left after it can grow to 499, because the
    // comparison below is strict.
    if ((oldSize >= size || p == m_Top) && aligned && size <= kMaxStackAllocationSize)
    {
        size_t roomLeft = static_cast<size_t>(m_Block + m_BlockSize - GetFreePosition());
        if (oldSize + roomLeft > size)
        {
            header->sizeAndFreed = static_cast<uint32_t>(size * 2);
            m_AllocatedBytes = m_AllocatedBytes - oldSize + size;
            if (m_AllocatedBytes > m_PeakAllocatedBytes)
                m_PeakAllocatedBytes = m_AllocatedBytes;
            return p;
        }
    }

    // The old block is released only after the copy, so a failed Allocate leaves it valid for the
    // caller.
    void* moved = Allocate(size, alignment);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, p, oldSize < size ? oldSize : size);
    Deallocate(p);
    return moved;
}

bool StackAllocator::Contains(const void* block) const
{
    if (m_Top != nullptr && InBlock(block))
        return true;
    BaseAllocator* overflow = GetOverflowAllocator();
    return overflow != nullptr && overflow->Contains(block);
}

size_t StackAllocator::GetBlockSize(const void* block) const
{
    // For a pointer less than one header into the block, the header would be read from before
    // m_Block, so the answer is 0.
    if (InBlock(block))
        return m_Top != nullptr && static_cast<const char*>(block) >= m_Block + kHeaderSize ? GetSize(GetHeader(block))
                                                                                            : 0;
    BaseAllocator* overflow = GetOverflowAllocator();
    return overflow != nullptr ? overflow->GetBlockSize(block) : 0;
}

void StackAllocator::FrameMaintenance(bool /*lastFrame*/)
{
    // m_RequestedSize keeps its constructor value, so the sizes differ only when the last Malloc
    // failed. Each call then tries again until the stack gets its memory.
    if (m_Top != nullptr || m_RequestedSize == m_BlockSize)
        return;
    // Only an empty stack can move, and it has nothing to copy.
    LowLevelAllocator::Free(m_Block);
    m_Block = static_cast<char*>(LowLevelAllocator::Malloc(m_RequestedSize));
    m_BlockSize = m_Block != nullptr ? m_RequestedSize : 0;
    m_ReservedBytes = m_BlockSize;
}
