#pragma once
// A reader-writer lock that never sleeps, for registries read from any thread far more often
// than they change (texture handles, shader property names, keywords, tags). Readers raise the
// 64-bit lock word from n to n+1 by compare-and-swap and lower it with an atomic decrement; a
// writer swaps 0 for kWriterValue and releases by storing 0. Each side yields while the other
// holds the word. For short critical sections only; not recursive, allocates nothing, reports
// nothing. A lock with static storage starts cleared before any code runs.

#include <atomic>
#include <cstdint>

class ReadWriteSpinLock
{
public:
    static constexpr int64_t kWriterValue = -15;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();
    // The lock word, for diagnostics and tests; stale as soon as it is read.
    int64_t GetWord() const { return m_Word.load(std::memory_order_relaxed); }
    void Reset() { m_Word.store(0, std::memory_order_release); }

    class AutoReadLock
    {
    public:
        explicit AutoReadLock(ReadWriteSpinLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
        ~AutoReadLock() { m_Lock.ReadUnlock(); }
        AutoReadLock(const AutoReadLock&) = delete;
        AutoReadLock& operator=(const AutoReadLock&) = delete;

    private:
        ReadWriteSpinLock& m_Lock;
    };

    class AutoWriteLock
    {
    public:
        explicit AutoWriteLock(ReadWriteSpinLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
        ~AutoWriteLock() { m_Lock.WriteUnlock(); }
        AutoWriteLock(const AutoWriteLock&) = delete;
        AutoWriteLock& operator=(const AutoWriteLock&) = delete;

    private:
        ReadWriteSpinLock& m_Lock;
    };

private:
    std::atomic<int64_t> m_Word{0};
};
