/*
 * Packs the lock's three counts into one word, so each operation changes them in a single swap and
 * then decides from the word it replaced or installed whether to sleep or wake others. Whoever
 * releases the lock moves the counts before signalling, so a woken thread already counts as a
 * holder and leaves the word alone. The semaphores keep their count, so a signal sent before its
 * waiter sleeps is not lost.
 */
#include "Runtime/Core/Threads/ReadWriteLock.h"

namespace
{
constexpr uint64_t kReaderUnit = uint64_t(1) << ReadWriteLock::kReadersShift;
constexpr uint64_t kWaitingReaderUnit = uint64_t(1) << ReadWriteLock::kWaitingReadersShift;
constexpr uint64_t kWriterUnit = uint64_t(1) << ReadWriteLock::kWritersShift;

inline uint64_t Readers(uint64_t state)
{
    return (state >> ReadWriteLock::kReadersShift) & ReadWriteLock::kMaxCount;
}
inline uint64_t WaitingReaders(uint64_t state)
{
    return (state >> ReadWriteLock::kWaitingReadersShift) & ReadWriteLock::kMaxCount;
}
inline uint64_t Writers(uint64_t state)
{
    return (state >> ReadWriteLock::kWritersShift) & ReadWriteLock::kMaxCount;
}
} // namespace

void ReadWriteLock::ReadLock()
{
    uint64_t oldState = m_State.load(std::memory_order_relaxed);
    uint64_t newState;
    do
    {
        newState = oldState;
        if (Writers(oldState) == 0)
            newState += kReaderUnit;
        else
            newState += kWaitingReaderUnit;
    } while (!m_State.compare_exchange_weak(oldState, newState, std::memory_order_acquire, std::memory_order_relaxed));

    // A successful swap leaves oldState at the value it replaced, so this test matches the branch
    // taken in the loop.
    if (Writers(oldState) != 0)
        m_ReaderSemaphore.WaitForSignal();
}

void ReadWriteLock::ReadUnlock()
{
    // acq_rel: the last reader out may wake the writer, and must hand it what every earlier
    // reader released, not only its own work.
    uint64_t oldState = m_State.load(std::memory_order_relaxed);
    uint64_t newState;
    do
    {
        newState = oldState - kReaderUnit;
    } while (!m_State.compare_exchange_weak(oldState, newState, std::memory_order_acq_rel, std::memory_order_relaxed));

    // An old count of 1 means this was the last reader. One signal wakes one writer, which has
    // been in the count since its WriteLock.
    if (Readers(oldState) == 1 && Writers(oldState) >= 1)
    {
        m_WriterSignals.fetch_add(1, std::memory_order_relaxed);
        m_WriterSemaphore.Signal();
    }
}

void ReadWriteLock::WriteLock()
{
    uint64_t oldState = m_State.load(std::memory_order_relaxed);
    uint64_t newState;
    do
    {
        newState = oldState + kWriterUnit;
    } while (!m_State.compare_exchange_weak(oldState, newState, std::memory_order_acquire, std::memory_order_relaxed));

    // The writer is counted even while it waits, which is what turns later readers into waiting
    // ones.
    if (Readers(oldState) != 0 || Writers(oldState) != 0)
        m_WriterSemaphore.WaitForSignal();
}

void ReadWriteLock::WriteUnlock()
{
    uint64_t oldState = m_State.load(std::memory_order_relaxed);
    uint64_t newState;
    do
    {
        newState = oldState - kWriterUnit;
        const uint64_t waiting = WaitingReaders(oldState);
        if (waiting != 0)
        {
            // Waiting readers become holders in the same swap that drops this writer, even if
            // other writers are queued. From 0 readers, 3 waiting and 2 writers the word goes to
            // 3, 0 and 1; three signals follow, and the last of those readers to unlock wakes the
            // remaining writer.
            newState -= waiting * kWaitingReaderUnit;
            newState += waiting * kReaderUnit;
        }
    } while (!m_State.compare_exchange_weak(oldState, newState, std::memory_order_acq_rel, std::memory_order_relaxed));

    const uint64_t admitted = Readers(newState);
    if (admitted >= 1)
    {
        m_ReaderSignals.fetch_add(admitted, std::memory_order_relaxed);
        m_ReaderSemaphore.Signal(static_cast<int>(admitted));
    }
    else if (Writers(newState) >= 1)
    {
        m_WriterSignals.fetch_add(1, std::memory_order_relaxed);
        m_WriterSemaphore.Signal();
    }
}

ReadWriteLock::Counts ReadWriteLock::GetCounts() const
{
    const uint64_t state = m_State.load(std::memory_order_acquire);
    return Counts{static_cast<uint32_t>(Readers(state)), static_cast<uint32_t>(WaitingReaders(state)),
                  static_cast<uint32_t>(Writers(state))};
}
