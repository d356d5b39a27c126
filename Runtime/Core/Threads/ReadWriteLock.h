#pragma once
// A reader-writer lock for tables that are read far more often than they change. Any thread may
// take either side; many readers hold it together, a writer holds it alone. Taking or releasing
// a side is one compare-and-swap on a 64-bit state word; a thread sleeps on a semaphore only when
// the other side holds or wants the lock. Writers have priority: once a writer is counted, new
// readers queue until every writer is done, and the last writer admits all queued readers at
// once. Not recursive: asking again for either side while holding one may deadlock. Nothing here
// allocates or reports errors. Each count is at most kMaxCount; more simultaneous threads than
// that is outside the lock's range.

#include "Runtime/Core/Threads/Semaphore.h"

#include <atomic>
#include <cstdint>

class ReadWriteLock
{
public:
    // State word: bits 0-20 readers holding, bits 21-41 readers waiting, bits 42-62 writers
    // holding or waiting.
    static constexpr int kCountBits = 21;
    static constexpr uint64_t kMaxCount = (uint64_t(1) << kCountBits) - 1;
    static constexpr int kReadersShift = 0;
    static constexpr int kWaitingReadersShift = kCountBits;
    static constexpr int kWritersShift = 2 * kCountBits;

    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    // A snapshot of the counts, for diagnostics and tests; stale as soon as it is read.
    struct Counts
    {
        uint32_t readers;
        uint32_t waitingReaders;
        uint32_t writers;
    };
    Counts GetCounts() const;
    // How often each semaphore has been signalled since creation (diagnostics and tests).
    uint64_t GetReaderSignalCount() const { return m_ReaderSignals.load(std::memory_order_relaxed); }
    uint64_t GetWriterSignalCount() const { return m_WriterSignals.load(std::memory_order_relaxed); }

    class AutoReadLock
    {
    public:
        explicit AutoReadLock(ReadWriteLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
        ~AutoReadLock() { m_Lock.ReadUnlock(); }
        AutoReadLock(const AutoReadLock&) = delete;
        AutoReadLock& operator=(const AutoReadLock&) = delete;

    private:
        ReadWriteLock& m_Lock;
    };

    class AutoWriteLock
    {
    public:
        explicit AutoWriteLock(ReadWriteLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
        ~AutoWriteLock() { m_Lock.WriteUnlock(); }
        AutoWriteLock(const AutoWriteLock&) = delete;
        AutoWriteLock& operator=(const AutoWriteLock&) = delete;

    private:
        ReadWriteLock& m_Lock;
    };

private:
    std::atomic<uint64_t> m_State{0};
    Semaphore m_ReaderSemaphore;
    Semaphore m_WriterSemaphore;
    std::atomic<uint64_t> m_ReaderSignals{0};
    std::atomic<uint64_t> m_WriterSignals{0};
};
