#pragma once
// Job-temporary memory: any thread allocates, any thread frees, and nothing may live longer
// than four frames. Allocation is a lock-free bump in the current block; a block is reused
// once its last user has freed. Requests too large for a block, and every request while all
// blocks are busy, go to the TempOverflow label. Failure is a null result (the memory manager
// reports it). A pointer that is not a live allocation of this allocator is reported with an
// error and ignored; its memory is only inspected once it is known to lie in one of the
// blocks or to be a registered overflow allocation. Allocations older than four frames and
// allocations left at the last frame are reported as warnings, never freed.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    // maxBlocks is at most 256; blocks come from the platform heap, the first one at once.
    ThreadsafeLinearAllocator(int blockSize, int maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    // Always true: the block is released, or reported when it is not a live allocation.
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    size_t GetBlockSize(const void* block) const override;

    size_t GetAllocatedBytes() const override;
    size_t GetReservedBytes() const override;
    uint32_t GetAllocationCount() const override;

    void FrameMaintenance(bool lastFrame) override;

    int GetBlockCount() const { return m_BlockCount.load(); }
    int GetOverflowAllocationCount() const { return m_OverflowCount.load(); }

private:
    struct Block
    {
        char* memory;
        std::atomic<int64_t> used;
        std::atomic<int32_t> users;
    };

    // Precedes every allocation: the requested size, then block index (bits 0-7), overflow
    // flag (bit 8), distance from the region start (bits 9-31), live or freed marker (bits
    // 32-59) and the frame of allocation (bits 60-63).
    struct Header
    {
        uint64_t size;
        uint64_t info;
    };

    // User pointers of the live overflow allocations, so that a pointer claimed to be one can
    // be checked before its header is read. Guarded by m_Mutex.
    struct OverflowSet
    {
        uintptr_t* slots = nullptr;
        size_t capacity = 0;
        size_t used = 0; // live entries and tombstones
        bool Insert(uintptr_t key);
        bool Remove(uintptr_t key);
        bool Has(uintptr_t key) const;
        bool Grow();
        size_t Find(uintptr_t key) const;
    };

    int FindBlock(const void* block) const;
    // The header of a live allocation, or null. removeOverflow takes an overflow allocation out
    // of the registry (it is being released).
    Header* FindLiveHeader(const void* block, int* blockIndex, bool removeOverflow) const;
    void SwitchBlock(int failedBlock);
    bool AdoptIdleBlock();

    Block* m_Blocks;
    std::atomic<int32_t> m_CurrentBlock;
    std::atomic<int32_t> m_BlockCount;
    std::atomic<int32_t> m_OverflowCount;
    int32_t m_BlockSize;
    int32_t m_MaxBlocks;
    mutable Mutex m_Mutex;
    mutable OverflowSet m_OverflowAllocations;
    std::atomic<int32_t> m_FrameIndex;
    std::atomic<int32_t> m_FrameAllocations[4];
};
