#pragma once
// A per-thread stack of temporary memory. Only the thread that owns the stack calls it, so
// it takes no lock. Memory is handed out in order from one block taken from the platform
// heap; a block released out of order is only marked, and its room comes back once every
// allocation above it is gone. A request that does not fit, and every pointer outside the
// block, goes to the overflow label through the memory manager. Allocate returns null only
// when the overflow label cannot serve either; a pointer that is not a live allocation of
// this stack is reported with an error and left alone.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>

class StackAllocator : public BaseAllocator
{
public:
    StackAllocator(size_t stackSize, MemoryLabel overflowLabel, const char* name);
    ~StackAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    // Always true: a pointer outside the stack is handed to the overflow label.
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    size_t GetBlockSize(const void* block) const override;
    void FrameMaintenance(bool lastFrame) override;

    MemoryLabel GetOverflowLabel() const { return m_OverflowLabel; }
    size_t GetStackSize() const { return m_BlockSize; }
    bool IsEmpty() const { return m_Top == nullptr; }

private:
    // Precedes every allocation: the allocation below it, then size * 2 with bit 0 set once
    // the allocation has been released.
    struct Header
    {
        char* previousTop;
        uint32_t sizeAndFreed;
        uint32_t unused;
    };
    static constexpr size_t kHeaderSize = 16;
    static_assert(sizeof(Header) == kHeaderSize, "the stack header is 16 bytes");

    static Header* GetHeader(const void* block)
    {
        return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(block)) - kHeaderSize);
    }
    static size_t GetSize(const Header* header) { return header->sizeAndFreed >> 1; }
    static bool IsFreed(const Header* header) { return (header->sizeAndFreed & 1u) != 0; }

    bool InBlock(const void* block) const;
    // True for a pointer this stack handed out and has not yet released; reports otherwise.
    bool IsLiveAllocation(const void* block, const char* operation) const;
    char* GetFreePosition() const;
    BaseAllocator* GetOverflowAllocator() const;
    void Release(char* block);

    char* m_Block;
    size_t m_BlockSize;
    size_t m_RequestedSize;
    MemoryLabel m_OverflowLabel;
    char* m_Top;
};
