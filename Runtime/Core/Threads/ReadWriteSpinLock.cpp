/*
 * Arbitrates through one atomic word, where acquire swaps pair with the releases on unlock.
 */
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"

#include <thread>

void ReadWriteSpinLock::ReadLock()
{
    int64_t word = m_Word.load(std::memory_order_relaxed);
    for (;;)
    {
        if (word == kWriterValue)
        {
            std::this_thread::yield();
            word = m_Word.load(std::memory_order_relaxed);
            continue;
        }
        // A failed swap reloads word, so the test above catches a writer that got in between.
        if (m_Word.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
}

void ReadWriteSpinLock::ReadUnlock()
{
    m_Word.fetch_sub(1, std::memory_order_release);
}

void ReadWriteSpinLock::WriteLock()
{
    for (;;)
    {
        // Set afresh on each pass: a failed swap stores the word it saw here, and a leftover 2
        // could then swap out two readers.
        int64_t expected = 0;
        if (m_Word.compare_exchange_weak(expected, kWriterValue, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        std::this_thread::yield();
    }
}

void ReadWriteSpinLock::WriteUnlock()
{
    m_Word.store(0, std::memory_order_release);
}
