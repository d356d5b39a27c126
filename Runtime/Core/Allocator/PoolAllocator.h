#pragma once
// A pool of fixed-size blocks carved from bubbles (multiples of 4096 bytes) allocated under
// the pool's label; a block is a pointer pop or push, and bubbles go back only with
// FreeAllBubbles or the destructor. Not locked: each pool is used from one thread or under
// its owner's lock. A request larger than the block size, and a bubble that cannot be had,
// are logged as errors and give null.
//
// Pools handed to RegisterPoolAllocator belong to the global pool list from then on: they
// must be created under the PoolAlloc label, and the list destroys them at runtime cleanup.
// The list exists between the runtime-initialise and cleanup runs; main thread only.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

class PoolAllocator
{
public:
    static constexpr uint32_t kMinBlockSize = 8;
    static constexpr uint32_t kBubbleGranularity = 4096;

    PoolAllocator(MemoryLabel label, const char* name, uint32_t blockSize, uint32_t bubbleSize, int32_t alignment);
    ~PoolAllocator();
    PoolAllocator(const PoolAllocator&) = delete;
    PoolAllocator& operator=(const PoolAllocator&) = delete;

    void* Allocate(size_t size);
    void* AllocateBlock() { return Allocate(m_BlockSize); }
    void Deallocate(void* block);
    void FreeAllBubbles();

    uint32_t GetBlockSize() const { return m_BlockSize; }
    uint32_t GetBubbleSize() const { return m_BubbleSize; }
    uint32_t GetBlocksPerBubble() const { return m_BlocksPerBubble; }
    size_t GetBubbleCount() const { return m_Bubbles.size(); }
    MemoryLabel GetLabel() const { return m_Label; }

private:
    void AllocateBubble();

    uint32_t m_BlockSize;
    uint32_t m_BubbleSize;
    uint32_t m_BlocksPerBubble;
    dynamic_array<void*> m_Bubbles;
    void* m_FreeList;
    uint8_t m_GrowthAllowed;
    int32_t m_Alignment;
    MemoryLabel m_Label;
};

// Hands the pool to the global pool list; false (the pool stays the caller's) when the list
// does not exist, outside the runtime-initialise and cleanup runs.
bool RegisterPoolAllocator(PoolAllocator* pool);
bool HasPoolAllocatorList();
// Number of pools in the global list; 0 when there is none.
size_t GetRegisteredPoolAllocatorCount();

// The runtime-initialise record's callbacks: create the list (nothing when it exists) and
// destroy every listed pool with the list.
void InitializePoolAllocatorList(void* userData);
void CleanupPoolAllocatorList(void* userData);
