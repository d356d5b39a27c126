/*
 * Keeps returned video buffers for reuse and frees those that stay idle. Take and Return work on
 * the same end of a queue, while a timer calls Tick, which ages the entries and frees them sooner
 * the more of them there are. The timer starts when a buffer enters an empty pool and goes once a
 * tick leaves it empty. One lock guards the entries, the timer and its enabled flag; without a
 * pool object, buffers are simply allocated and freed.
 */
#include "Runtime/iOS/VideoBufferPool.h"

#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Threads/Semaphore.h"

#include <atomic>
#include <deque>

namespace
{
struct VideoBufferPoolEntry
{
    void* buffer;
    int32_t age;
};

// A counter in front of a semaphore: uncontended locking never touches the semaphore.
class VideoBufferPoolLock
{
public:
    void Lock()
    {
        // The count is the holder plus the waiters. A second thread reads 1 here and waits; the
        // holder's Unlock then reads 2 and signals it. The lock is not recursive: a thread taking
        // it twice waits for itself.
        if (m_Count.fetch_add(1, std::memory_order_acquire) > 0)
            m_Semaphore.WaitForSignal();
    }
    void Unlock()
    {
        if (m_Count.fetch_sub(1, std::memory_order_release) > 1)
            m_Semaphore.Signal();
    }

private:
    std::atomic<int> m_Count{0};
    Semaphore m_Semaphore;
};

struct PoolState
{
    VideoBufferPoolLock lock;
    std::deque<VideoBufferPoolEntry> entries;
    DispatchTimer* timer = nullptr;
    bool timerEnabled = true;

    ~PoolState()
    {
        // At shutdown nothing streams any more: the timer stops and idle buffers go.
        delete timer;
        for (const VideoBufferPoolEntry& entry : entries)
            VIREL_FREE(kMemVideo, entry.buffer);
    }
};

StaticHeapHolder<PoolState> s_Pool(kMemVideo);

struct ScopedPoolLock
{
    explicit ScopedPoolLock(PoolState& pool) : m_Pool(pool) { m_Pool.lock.Lock(); }
    ~ScopedPoolLock() { m_Pool.lock.Unlock(); }
    PoolState& m_Pool;
};

// The caller holds the lock. An existing timer is kept, which matters when Take has emptied the
// pool and a buffer returns before the next tick.
void StartTimerLocked(PoolState& pool)
{
    if (pool.timer != nullptr || !pool.timerEnabled)
        return;
    DispatchQueue* queue = DispatchGetGlobalQueue(kDispatchQueuePriorityLow);
    if (queue != nullptr)
        pool.timer = new DispatchTimer(queue, 0.0, 1.0, [] { VideoBufferPool::Tick(); });
}
} // namespace

namespace VideoBufferPool
{
void* Take()
{
    PoolState* pool = s_Pool.Get();
    if (pool != nullptr)
    {
        ScopedPoolLock lock(*pool);
        if (!pool->entries.empty())
        {
            // Takes the most recently returned buffer, so the older ones at the front go on
            // ageing. Its old contents are not cleared.
            void* buffer = pool->entries.back().buffer;
            pool->entries.pop_back();
            return buffer;
        }
    }
    return VIREL_MALLOC_ALIGNED(kMemVideo, kBufferSize, 16);
}

// Takes over ownership of the buffer; it must come from Take, because a later Take hands it out as
// one of kBufferSize bytes.
void Return(void* buffer)
{
    if (buffer == nullptr)
        return;
    PoolState* pool = s_Pool.Get();
    if (pool == nullptr)
    {
        VIREL_FREE(kMemVideo, buffer);
        return;
    }
    ScopedPoolLock lock(*pool);
    pool->entries.push_back(VideoBufferPoolEntry{buffer, 0});
    if (pool->entries.size() == 1)
        StartTimerLocked(*pool);
}

void Tick()
{
    PoolState* pool = s_Pool.Get();
    if (pool == nullptr)
        return;
    ScopedPoolLock lock(*pool);
    const int32_t count = static_cast<int32_t>(pool->entries.size());
    // The limit falls as the pool grows. Three idle buffers give 7, so a fresh one survives seven
    // ticks and goes on the eighth if the count stays the same; 9 or 10 give 1. From 11 on the
    // limit is negative and this tick frees them all.
    int32_t limit = 10 - count;
    if (limit == 0)
        limit = 1;
    std::deque<VideoBufferPoolEntry> kept;
    for (VideoBufferPoolEntry& entry : pool->entries)
    {
        if (entry.age < limit)
            kept.push_back(VideoBufferPoolEntry{entry.buffer, entry.age + 1});
        else
            VIREL_FREE(kMemVideo, entry.buffer);
    }
    pool->entries.swap(kept);
    if (pool->entries.empty() && pool->timer != nullptr)
    {
        // Cancelling from the timer's own tick does not wait for itself.
        delete pool->timer;
        pool->timer = nullptr;
    }
}

size_t GetPooledCount()
{
    PoolState* pool = s_Pool.Get();
    if (pool == nullptr)
        return 0;
    ScopedPoolLock lock(*pool);
    return pool->entries.size();
}

// Fills in ages from the longest pooled to the latest returned and answers how many were written,
// at most capacity.
size_t GetAges(int32_t* ages, size_t capacity)
{
    PoolState* pool = s_Pool.Get();
    if (pool == nullptr)
        return 0;
    ScopedPoolLock lock(*pool);
    size_t i = 0;
    for (; i < pool->entries.size() && i < capacity; ++i)
        ages[i] = pool->entries[i].age;
    return i;
}

bool IsTimerRunning()
{
    PoolState* pool = s_Pool.Get();
    if (pool == nullptr)
        return false;
    ScopedPoolLock lock(*pool);
    return pool->timer != nullptr;
}

void SetTimerEnabled(bool enabled)
{
    PoolState* pool = s_Pool.Get();
    if (pool == nullptr)
        return;
    DispatchTimer* stopped = nullptr;
    {
        ScopedPoolLock lock(*pool);
        pool->timerEnabled = enabled;
        if (!enabled)
        {
            stopped = pool->timer;
            // Cleared under the lock, so a tick running at the same time finds null and does not
            // delete the timer too.
            pool->timer = nullptr;
        }
        else if (!pool->entries.empty())
            StartTimerLocked(*pool);
    }
    // Outside the lock: a tick running now may need it to finish.
    delete stopped;
}
} // namespace VideoBufferPool

void RegisterVideoBufferPoolRecords()
{
    // After the dispatch queues, so its timer goes before the queue it runs on.
    StaticHeapHolderBase::Register(&s_Pool, "Video", "VideoBufferPool", kStaticHeapLazy, 1);
}
