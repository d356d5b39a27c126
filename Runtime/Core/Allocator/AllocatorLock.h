#pragma once
// The lock of an allocator's bookkeeping (its address table and statistics), held for a few
// dozen instructions per allocation and release. Taking a free lock is one atomic exchange
// and releasing it a plain store, where a mutex pays an atomic operation on both sides; on
// the allocation path that difference is a large part of the cost. A thread that finds it
// taken spins briefly and then gives up its time slice, so a holder that was preempted gets
// to finish. Not recursive: the holder must not take it again. Never allocates.

#include <atomic>

class AllocatorLock
{
public:
    AllocatorLock() = default;
    AllocatorLock(const AllocatorLock&) = delete;
    AllocatorLock& operator=(const AllocatorLock&) = delete;

    void Lock()
    {
        if (__builtin_expect(m_Locked.exchange(true, std::memory_order_acquire), false))
            LockContended();
    }
    void Unlock() { m_Locked.store(false, std::memory_order_release); }

private:
    void LockContended();

    std::atomic<bool> m_Locked{false};
};

class ScopedAllocatorLock
{
public:
    explicit ScopedAllocatorLock(AllocatorLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~ScopedAllocatorLock() { m_Lock.Unlock(); }
    ScopedAllocatorLock(const ScopedAllocatorLock&) = delete;
    ScopedAllocatorLock& operator=(const ScopedAllocatorLock&) = delete;

private:
    AllocatorLock& m_Lock;
};
