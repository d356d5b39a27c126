/*
 * Serves each request from the first source that suits it and has room: the small block allocator,
 * the front pool of the list for its size, the other pools of that list, a new pool, and last a
 * platform block of its own. Callers do not say where a block came from, so release, reallocation
 * and queries find the owner again by address: pool ranges first, then the large list, then the
 * small block allocator.
 */
#pragma once
// A heap allocator that carves blocks out of large platform blocks ("pools", each run by a
// TLSF pool) and gives requests too big for a pool a platform block of their own. It is the
// engine's fallback allocator: it serves every request of the process before the memory
// manager is set up and after it shuts down, so it never allocates through the engine's own
// entry points; its bookkeeping comes straight from the low-level allocator.
//
// Threads: with lock-always set, every operation holds the allocator's recursive mutex for
// its whole length, so any thread may call at any time. Without it, the caller keeps
// allocation, release and reallocation to one thread at a time; list changes and the
// Contains/GetBlockSize of other threads still take the mutex.
//
// Failure: Allocate and Reallocate return null (a failed Reallocate leaves the old block
// valid). Large blocks are retried with console messages before giving up; a size that
// overflows is logged as an error. TryDeallocate answers false for a pointer it does not own
// and never touches that memory.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/GappedBlock.h"
#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Allocator/Tlsf.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

// LLAllocator supplies static Malloc and Free; a null from Malloc is taken as out of memory, and
// both the blocks and the bookkeeping records come from it.
template <class LLAllocator> class DynamicHeapAllocator : public BaseAllocator
{
public:
    // poolSize: bytes of each pool's platform block. Requests whose rounded size is below
    // splitSize use the first pool list, the others the second. smallBlockAllocator, when
    // given, serves requests of up to kSmallBlockLimit bytes and stays owned by the caller.
    DynamicHeapAllocator(size_t poolSize, size_t splitSize, bool lockAlways, BaseAllocator* smallBlockAllocator,
                         const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    size_t GetBlockSize(const void* block) const override;
    // Runs the pool consistency check and walks every pool; faults are logged as errors.
    bool CheckIntegrity() override;

    size_t GetPoolCount() const;
    size_t GetLargeBlockCount() const;
    size_t GetPoolSize() const { return m_PoolSize; }

    // Compared with the rounded size: 250 bytes aligned to 16 become 256 and still qualify, 257
    // become 272 and do not.
    static constexpr size_t kSmallBlockLimit = 256;
    static constexpr int kLargeAllocationRetries = 4;

private:
    // Describes one pool from outside the pool's memory. size may be below m_PoolSize, because a
    // pool is created smaller when memory is short, so range tests and statistics must use it.
    // allocationCount is the number of live blocks; when it falls to 0 the pool is given back.
    struct PoolElement
    {
        PoolElement* next;
        PoolElement* prev;
        tlsf_t tlsf;
        void* memory;
        size_t size;
        size_t allocationCount;
    };

    // The order matters: first is the pool tried before any search, and a pool that serves a
    // request during the search is moved there.
    struct PoolList
    {
        PoolElement* first = nullptr;
    };

    // platformBlock is the address to give back, userPointer the aligned one the caller holds.
    // size is the rounded request, and platformSize adds the room for header and alignment.
    struct LargeAllocation
    {
        LargeAllocation* next;
        void* platformBlock;
        void* userPointer;
        size_t platformSize;
        size_t size;
    };

    // Holds the mutex when the allocator runs with lock-always.
    class OperationLock
    {
    public:
        explicit OperationLock(const DynamicHeapAllocator& allocator)
            : m_Mutex(allocator.m_LockAlways ? &allocator.m_Mutex : nullptr)
        {
            if (m_Mutex != nullptr)
                m_Mutex->Lock();
        }
        ~OperationLock()
        {
            if (m_Mutex != nullptr)
                m_Mutex->Unlock();
        }
        OperationLock(const OperationLock&) = delete;
        OperationLock& operator=(const OperationLock&) = delete;

    private:
        Mutex* m_Mutex;
    };

    bool RoundRequestSize(size_t size, size_t alignment, size_t* rounded) const;
    bool PrepareRequest(size_t& size, size_t& alignment, size_t* rounded) const;
    PoolList& ListForSize(size_t roundedSize) { return roundedSize < m_SplitSize ? m_Pools[0] : m_Pools[1]; }
    void* AllocateFromPool(PoolElement* pool, size_t size, size_t alignment);
    void* AllocateFromNewPool(PoolList& list, size_t size, size_t alignment);
    void* AllocateLarge(size_t size, size_t alignment);
    void ReleasePool(PoolList& list, PoolElement* pool);
    void LinkFront(PoolList& list, PoolElement* pool);
    void Unlink(PoolList& list, PoolElement* pool);
    PoolElement* FindPool(const void* block, PoolList** list) const;
    LargeAllocation* FindLarge(const void* block, LargeAllocation** previous) const;
    bool ContainsUnlocked(const void* block) const;
    size_t GetBlockSizeUnlocked(const void* block) const;
    // Without lock-always, the main thread reads the lists without the mutex, which is sound only
    // while no other thread changes them.
    bool NeedsQueryLock() const { return m_LockAlways || !CurrentThread::IsMainThread(); }
    static void SleepSeconds(double seconds);

    BaseAllocator* m_SmallBlockAllocator;
    size_t m_SplitSize;
    PoolList m_Pools[2];
    // Must stay recursive, because Allocate, TryDeallocate and the nested Allocate of Reallocate
    // lock it again under an OperationLock; mutable for the const queries.
    mutable Mutex m_Mutex;
    bool m_LockAlways;
    size_t m_PoolSize;
    LargeAllocation* m_FirstLargeAllocation = nullptr;
};

template <class LLAllocator>
DynamicHeapAllocator<LLAllocator>::DynamicHeapAllocator(size_t poolSize, size_t splitSize, bool lockAlways,
                                                        BaseAllocator* smallBlockAllocator, const char* name)
    : BaseAllocator(name), m_SmallBlockAllocator(smallBlockAllocator), m_SplitSize(splitSize), m_LockAlways(lockAlways),
      m_PoolSize(poolSize)
{
}

// Frees the pools and large blocks whether or not blocks in them are still live, so pointers
// handed out from them end here. The small block allocator is left alone, as it belongs to the
// caller. next is read before the record holding it is freed.
template <class LLAllocator> DynamicHeapAllocator<LLAllocator>::~DynamicHeapAllocator()
{
    ScopedMutexLock lock(m_Mutex);
    for (PoolList& list : m_Pools)
    {
        while (list.first != nullptr)
        {
            PoolElement* pool = list.first;
            list.first = pool->next;
            LLAllocator::Free(pool->memory);
            LLAllocator::Free(pool);
        }
    }
    while (m_FirstLargeAllocation != nullptr)
    {
        LargeAllocation* large = m_FirstLargeAllocation;
        m_FirstLargeAllocation = large->next;
        LLAllocator::Free(large->platformBlock);
        LLAllocator::Free(large);
    }
}

// Rounds to the alignment and then to the pool's size-class step, so that the block a pool
// hands out is exactly what the statistics count.
template <class LLAllocator>
bool DynamicHeapAllocator<LLAllocator>::RoundRequestSize(size_t size, size_t alignment, size_t* rounded) const
{
    size_t value;
    if (__builtin_add_overflow(size, alignment - 1, &value))
        return false;
    value &= ~(alignment - 1);
    if (value > 32)
    {
        size_t step = 8;
        // Gives 32 steps per power of two. 5000 bytes aligned to 16 become 5008, whose highest bit
        // is 12, so the step is 1 << 7 = 128 and the result 5120. Both roundings use powers of
        // two, so the second keeps the alignment of the first.
        if (value >= 256)
            step = size_t(1) << ((63 - __builtin_clzll(value)) - 5);
        if (__builtin_add_overflow(value, step - 1, &value))
            return false;
        value &= ~(step - 1);
    }
    *rounded = value;
    return true;
}

// Makes the alignment a power of two (at least 1) and a zero size one byte, so that a
// zero-byte request still gets a distinct block; logs and fails when the rounding overflows.
template <class LLAllocator>
bool DynamicHeapAllocator<LLAllocator>::PrepareRequest(size_t& size, size_t& alignment, size_t* rounded) const
{
    if (alignment == 0)
        alignment = 1;
    if ((alignment & (alignment - 1)) != 0)
    {
        // Keeps the shift below at 62 or less; without the limit, an alignment above 2^63 would
        // shift by 64, which is undefined.
        if (alignment > (size_t(1) << 62))
        {
            ErrorString("Size overflow in allocator.");
            return false;
        }
        // Rounds up to the next power of two: 24 has 59 leading zero bits, so it becomes 1 << 5 =
        // 32.
        alignment = size_t(1) << (64 - __builtin_clzll(alignment));
    }
    if (size == 0)
        size = 1;
    if (!RoundRequestSize(size, alignment, rounded))
    {
        ErrorString("Size overflow in allocator.");
        return false;
    }
    return true;
}

template <class LLAllocator> void* DynamicHeapAllocator<LLAllocator>::Allocate(size_t size, size_t alignment)
{
    OperationLock lock(*this);

    size_t rounded;
    if (!PrepareRequest(size, alignment, &rounded))
        return nullptr;

    // When the small block allocator returns null, the request falls through to the pools. Blocks
    // it serves are not counted in this allocator's statistics.
    if (m_SmallBlockAllocator != nullptr && rounded <= kSmallBlockLimit)
    {
        if (void* block = m_SmallBlockAllocator->Allocate(rounded, alignment))
            return block;
    }

    PoolList& list = ListForSize(rounded);
    // Any size below the pool size may use the front pool, but only requests under a quarter of it
    // search further or open a new pool. With 1 MiB pools, 300 KiB tries the front pool and then
    // gets a platform block of its own, while 200 KiB goes through the whole list first.
    if (rounded < m_PoolSize && list.first != nullptr)
    {
        if (void* block = AllocateFromPool(list.first, rounded, alignment))
            return block;
    }
    if (rounded < m_PoolSize / 4)
    {
        // Queries on other threads walk the lists under the mutex, so relinking and adding pools
        // must hold it even without lock-always.
        ScopedMutexLock listLock(m_Mutex);
        PoolElement* first = list.first;
        for (PoolElement* pool = first != nullptr ? first->next : nullptr; pool != nullptr; pool = pool->next)
        {
            if (void* block = AllocateFromPool(pool, rounded, alignment))
            {
                // The next request for this list then finds the pool with room at the front.
                // Relinking changes pool->next, which does no harm only because the loop ends
                // here.
                Unlink(list, pool);
                LinkFront(list, pool);
                return block;
            }
        }
        if (void* block = AllocateFromNewPool(list, rounded, alignment))
            return block;
    }
    return AllocateLarge(rounded, alignment);
}

template <class LLAllocator>
void* DynamicHeapAllocator<LLAllocator>::AllocateFromPool(PoolElement* pool, size_t size, size_t alignment)
{
    void* block = tlsf_memalign(pool->tlsf, alignment, size);
    if (block == nullptr)
        return nullptr;
    pool->allocationCount += 1;
    // Counts the size TLSF reports, which is also what TryDeallocate subtracts. Reserved bytes
    // stay unchanged, because the whole pool is added to them when it is created.
    RegisterAllocation(tlsf_block_size(block), 0, 0);
    return block;
}

template <class LLAllocator>
void* DynamicHeapAllocator<LLAllocator>::AllocateFromNewPool(PoolList& list, size_t size, size_t alignment)
{
    // Settle for a smaller pool when the platform is short of memory, as long as it still
    // leaves room for more than this one request.
    size_t poolBytes = m_PoolSize;
    void* memory = LLAllocator::Malloc(poolBytes);
    // With a 1 MiB pool and a 100 KiB request, 512 KiB and 256 KiB are tried; 128 KiB is not above
    // 200 KiB, so the loop stops there and Allocate turns to AllocateLarge.
    while (memory == nullptr && poolBytes / 2 > 2 * size)
    {
        poolBytes /= 2;
        memory = LLAllocator::Malloc(poolBytes);
    }
    if (memory == nullptr)
        return nullptr;

    tlsf_t tlsf = tlsf_create_with_pool(memory, poolBytes);
    PoolElement* pool = tlsf != nullptr ? static_cast<PoolElement*>(LLAllocator::Malloc(sizeof(PoolElement))) : nullptr;
    if (pool == nullptr)
    {
        LLAllocator::Free(memory);
        return nullptr;
    }
    pool->tlsf = tlsf;
    pool->memory = memory;
    pool->size = poolBytes;
    pool->allocationCount = 0;
    LinkFront(list, pool);
    m_ReservedBytes += poolBytes;

    void* block = AllocateFromPool(pool, size, alignment);
    if (block == nullptr)
        ReleasePool(list, pool); // the alignment did not fit; keep no empty pool behind
    return block;
}

template <class LLAllocator> void* DynamicHeapAllocator<LLAllocator>::AllocateLarge(size_t size, size_t alignment)
{
    size_t platformSize;
    if (__builtin_add_overflow(size, alignment + GappedBlock::kHeaderSize - 1, &platformSize))
    {
        ErrorString("Size overflow in allocator.");
        return nullptr;
    }

    ScopedMutexLock listLock(m_Mutex);
    // The record is obtained before the platform block, so that a failure here has nothing to
    // undo.
    LargeAllocation* large = static_cast<LargeAllocation*>(LLAllocator::Malloc(sizeof(LargeAllocation)));
    if (large == nullptr)
        return nullptr;

    void* platformBlock = LLAllocator::Malloc(platformSize);
    // Waits of 0.05, 0.10, 0.15 and 0.20 seconds, half a second in all, leave time for memory to
    // be released elsewhere. The mutex stays held meanwhile, so other threads that need it wait
    // too.
    for (int probe = 1; platformBlock == nullptr && probe <= kLargeAllocationRetries; ++probe)
    {
        PrintConsole(
            "DynamicHeapAllocator allocation probe %d failed - Could not get memory for large allocation %llu.\n",
            probe, (unsigned long long)size);
        SleepSeconds(probe * 0.05);
        platformBlock = LLAllocator::Malloc(platformSize);
    }
    if (platformBlock == nullptr)
    {
        PrintConsole("DynamicHeapAllocator out of memory - Could not get memory for large allocation %llu!\n",
                     (unsigned long long)size);
        LLAllocator::Free(large);
        return nullptr;
    }

    size_t gap = GappedBlock::ComputeGap(platformBlock, alignment);
    large->platformBlock = platformBlock;
    large->userPointer = GappedBlock::Write(platformBlock, gap, size);
    large->platformSize = platformSize;
    large->size = size;
    large->next = m_FirstLargeAllocation;
    m_FirstLargeAllocation = large;
    // Header and alignment room count as overhead and not as reserved bytes; TryDeallocate must
    // subtract the same three values.
    RegisterAllocation(size, platformSize - size, size);
    return large->userPointer;
}

template <class LLAllocator> void DynamicHeapAllocator<LLAllocator>::Deallocate(void* block)
{
    if (!TryDeallocate(block))
        ErrorString("DynamicHeapAllocator: freeing a block that this allocator does not own.");
}

template <class LLAllocator> bool DynamicHeapAllocator<LLAllocator>::TryDeallocate(void* block)
{
    if (block == nullptr)
        return true;
    OperationLock lock(*this);

    PoolList* list = nullptr;
    if (PoolElement* pool = FindPool(block, &list))
    {
        // A pointer into a pool that is not a live block (freed twice, or not a block start)
        // would wreck the pool's lists; it is refused but still counts as ours.
        if (!tlsf_is_used_block(pool->memory, pool->size, block))
        {
            ErrorString("DynamicHeapAllocator: freeing a pointer that is not a live block of its pool.");
            return true;
        }
        // Read before tlsf_free, which may merge the block with free neighbours and change its
        // size.
        size_t blockSize = tlsf_block_size(block);
        tlsf_free(pool->tlsf, block);
        RegisterDeallocation(blockSize, 0, 0);
        // An emptied pool goes back to the platform at once, so a pool in a list has at least one
        // live block between operations.
        if (--pool->allocationCount == 0)
        {
            ScopedMutexLock listLock(m_Mutex);
            ReleasePool(*list, pool);
        }
        return true;
    }

    ScopedMutexLock listLock(m_Mutex);
    LargeAllocation* previous = nullptr;
    if (LargeAllocation* large = FindLarge(block, &previous))
    {
        if (previous != nullptr)
            previous->next = large->next;
        else
            m_FirstLargeAllocation = large->next;
        RegisterDeallocation(large->size, large->platformSize - large->size, large->size);
        LLAllocator::Free(large->platformBlock);
        LLAllocator::Free(large);
        return true;
    }

    if (m_SmallBlockAllocator != nullptr && m_SmallBlockAllocator->Contains(block))
    {
        m_SmallBlockAllocator->Deallocate(block);
        return true;
    }
    return false;
}

template <class LLAllocator>
void* DynamicHeapAllocator<LLAllocator>::Reallocate(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return Allocate(size, alignment);
    if (size == 0)
    {
        Deallocate(block);
        return nullptr;
    }

    OperationLock lock(*this);
    size_t rounded;
    if (!PrepareRequest(size, alignment, &rounded))
        return nullptr;

    PoolList* list = nullptr;
    size_t oldSize;
    if (PoolElement* pool = FindPool(block, &list))
    {
        if (!tlsf_is_used_block(pool->memory, pool->size, block))
        {
            ErrorString("DynamicHeapAllocator: reallocating a pointer that is not a live block of its pool.");
            return nullptr;
        }
        oldSize = tlsf_block_size(block);
        // Tries within the same pool first; null leaves the block as it was, and the general path
        // below may move it to another source. One block replaces another, so allocationCount does
        // not change and only the byte statistics are corrected.
        if (void* moved = tlsf_realloc_aligned(pool->tlsf, block, alignment, rounded))
        {
            m_AllocatedBytes = m_AllocatedBytes - oldSize + tlsf_block_size(moved);
            if (m_AllocatedBytes > m_PeakAllocatedBytes)
                m_PeakAllocatedBytes = m_AllocatedBytes;
            return moved;
        }
    }
    else if (!ContainsUnlocked(block))
    {
        ErrorString("DynamicHeapAllocator: reallocating a block that this allocator does not own.");
        return nullptr;
    }
    else
    {
        oldSize = GetBlockSizeUnlocked(block);
    }

    void* moved = Allocate(size, alignment);
    if (moved == nullptr)
        return nullptr;
    // The smaller of both sizes bounds the copy: going from 5120 to 8000 bytes, 5120 are copied.
    // The old block is the source, so it is freed only afterwards.
    std::memcpy(moved, block, oldSize < size ? oldSize : size);
    TryDeallocate(block);
    return moved;
}

template <class LLAllocator> bool DynamicHeapAllocator<LLAllocator>::Contains(const void* block) const
{
    if (NeedsQueryLock())
    {
        ScopedMutexLock lock(m_Mutex);
        return ContainsUnlocked(block);
    }
    return ContainsUnlocked(block);
}

template <class LLAllocator> size_t DynamicHeapAllocator<LLAllocator>::GetBlockSize(const void* block) const
{
    if (NeedsQueryLock())
    {
        ScopedMutexLock lock(m_Mutex);
        return GetBlockSizeUnlocked(block);
    }
    return GetBlockSizeUnlocked(block);
}

template <class LLAllocator> bool DynamicHeapAllocator<LLAllocator>::ContainsUnlocked(const void* block) const
{
    if (block == nullptr)
        return false;
    PoolList* list;
    // Any address inside a pool's memory counts, even one that is no block start, whereas a large
    // block is matched only by its exact user pointer.
    if (FindPool(block, &list) != nullptr)
        return true;
    LargeAllocation* previous;
    if (FindLarge(block, &previous) != nullptr)
        return true;
    return m_SmallBlockAllocator != nullptr && m_SmallBlockAllocator->Contains(block);
}

template <class LLAllocator> size_t DynamicHeapAllocator<LLAllocator>::GetBlockSizeUnlocked(const void* block) const
{
    PoolList* list;
    // Inside a pool, block must be the start of a live block, because the size is read from the
    // TLSF header in front of it. The result is the rounded size, which can exceed what the caller
    // asked for.
    if (FindPool(block, &list) != nullptr)
        return tlsf_block_size(block);
    LargeAllocation* previous;
    if (FindLarge(block, &previous) != nullptr)
        return GappedBlock::GetSize(block);
    if (m_SmallBlockAllocator != nullptr && m_SmallBlockAllocator->Contains(block))
        return m_SmallBlockAllocator->GetBlockSize(block);
    return 0;
}

template <class LLAllocator> bool DynamicHeapAllocator<LLAllocator>::CheckIntegrity()
{
    struct WalkCount
    {
        size_t used = 0;
        size_t bytes = 0;
        static void Visit(void*, size_t size, bool used, void* user)
        {
            WalkCount* count = static_cast<WalkCount*>(user);
            count->used += used ? 1 : 0;
            count->bytes += used ? size : 0;
        }
    };

    int faultCount = 0;
    const char* firstFault = nullptr;
    {
        // Faults are collected under the mutex and logged after this scope, so logging does not
        // hold it.
        ScopedMutexLock lock(m_Mutex);
        size_t poolBytes = 0;
        for (const PoolList& list : m_Pools)
        {
            for (PoolElement* pool = list.first; pool != nullptr; pool = pool->next)
            {
                const char* fault = nullptr;
                int faults = tlsf_check(pool->tlsf, pool->size, &fault);
                if (faults == 0)
                {
                    // The chain is sound, so the walk is safe; its used blocks must be the live ones.
                    WalkCount count;
                    tlsf_walk_pool(tlsf_get_pool(pool->tlsf), &WalkCount::Visit, &count);
                    poolBytes += count.bytes;
                    if (count.used != pool->allocationCount)
                    {
                        faults = 1;
                        fault = "a pool's used blocks do not match its live count";
                    }
                }
                if (faults != 0 && firstFault == nullptr)
                    firstFault = fault;
                faultCount += faults;
            }
        }
        size_t largeBytes = 0;
        for (LargeAllocation* large = m_FirstLargeAllocation; large != nullptr; large = large->next)
            largeBytes += large->size;
        // A faulty pool may have added nothing to poolBytes, so the totals are compared only when
        // no pool reported a fault.
        if (faultCount == 0 && m_SmallBlockAllocator == nullptr && poolBytes + largeBytes != m_AllocatedBytes)
        {
            faultCount = 1;
            firstFault = "allocated bytes do not match the live blocks";
        }
    }
    if (faultCount != 0)
        ErrorStringMsg("DynamicHeapAllocator %s integrity check found %d fault(s); first: %s", GetName(), faultCount,
                       firstFault != nullptr ? firstFault : "unknown");
    return faultCount == 0;
}

template <class LLAllocator> size_t DynamicHeapAllocator<LLAllocator>::GetPoolCount() const
{
    ScopedMutexLock lock(m_Mutex);
    size_t count = 0;
    for (const PoolList& list : m_Pools)
        for (PoolElement* pool = list.first; pool != nullptr; pool = pool->next)
            ++count;
    return count;
}

template <class LLAllocator> size_t DynamicHeapAllocator<LLAllocator>::GetLargeBlockCount() const
{
    ScopedMutexLock lock(m_Mutex);
    size_t count = 0;
    for (LargeAllocation* large = m_FirstLargeAllocation; large != nullptr; large = large->next)
        ++count;
    return count;
}

template <class LLAllocator> void DynamicHeapAllocator<LLAllocator>::ReleasePool(PoolList& list, PoolElement* pool)
{
    // The caller holds the mutex and the pool has no live blocks. pool->size is needed for the
    // statistics, so the record is freed last.
    Unlink(list, pool);
    m_ReservedBytes -= pool->size;
    LLAllocator::Free(pool->memory);
    LLAllocator::Free(pool);
}

template <class LLAllocator> void DynamicHeapAllocator<LLAllocator>::LinkFront(PoolList& list, PoolElement* pool)
{
    // A null prev marks the front pool; Unlink relies on it to know when list.first must change.
    pool->prev = nullptr;
    pool->next = list.first;
    if (list.first != nullptr)
        list.first->prev = pool;
    list.first = pool;
}

template <class LLAllocator> void DynamicHeapAllocator<LLAllocator>::Unlink(PoolList& list, PoolElement* pool)
{
    // list must be the one that holds the pool: for a front pool, the wrong list's head would be
    // overwritten. That is why FindPool returns the list as well.
    if (pool->prev != nullptr)
        pool->prev->next = pool->next;
    else
        list.first = pool->next;
    if (pool->next != nullptr)
        pool->next->prev = pool->prev;
    pool->next = pool->prev = nullptr;
}

template <class LLAllocator>
typename DynamicHeapAllocator<LLAllocator>::PoolElement*
DynamicHeapAllocator<LLAllocator>::FindPool(const void* block, PoolList** list) const
{
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    for (const PoolList& candidate : m_Pools)
    {
        for (PoolElement* pool = candidate.first; pool != nullptr; pool = pool->next)
        {
            uintptr_t begin = reinterpret_cast<uintptr_t>(pool->memory);
            // The end is exclusive, so for a pool of 4096 bytes at 8192 the address 12287 matches
            // and 12288 does not. list is set only on a match.
            if (address >= begin && address < begin + pool->size)
            {
                *list = const_cast<PoolList*>(&candidate);
                return pool;
            }
        }
    }
    return nullptr;
}

template <class LLAllocator>
typename DynamicHeapAllocator<LLAllocator>::LargeAllocation*
DynamicHeapAllocator<LLAllocator>::FindLarge(const void* block, LargeAllocation** previous) const
{
    *previous = nullptr;
    // The list is singly linked, so the predecessor is carried along for TryDeallocate to unlink
    // the match; it stays null for the first element.
    for (LargeAllocation* large = m_FirstLargeAllocation; large != nullptr; large = large->next)
    {
        if (large->userPointer == block)
            return large;
        *previous = large;
    }
    return nullptr;
}

template <class LLAllocator> void DynamicHeapAllocator<LLAllocator>::SleepSeconds(double seconds)
{
    timespec remaining;
    remaining.tv_sec = time_t(seconds);
    remaining.tv_nsec = long((seconds - double(remaining.tv_sec)) * 1e9);
    // A signal ends nanosleep early and leaves the unslept time in remaining, so the loop sleeps
    // only the rest; other errors end it.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

// Stops each includer from instantiating the engine's heap itself; one explicit instantiation must
// exist in the program. Another LLAllocator is still instantiated from the definitions above.
extern template class DynamicHeapAllocator<LowLevelAllocator>;
