/*
 * Keeps the count in an atomic, so the semaphore underneath is touched only when a thread must
 * sleep or be woken.
 */
#include "Runtime/Core/Jobs/CountingSemaphore.h"

#include <algorithm>

void CountingSemaphore::Wait()
{
    if (m_Count.fetch_sub(1, std::memory_order_acq_rel) <= 0)
        m_Semaphore.WaitForSignal();
}

void CountingSemaphore::Release(int32_t count)
{
    if (count <= 0)
        return;
    int32_t oldCount = m_Count.load(std::memory_order_acquire);
    int32_t newCount;
    do
    {
        if (oldCount >= m_MaximumCount)
            return;
        newCount = std::min<int64_t>(static_cast<int64_t>(oldCount) + count, m_MaximumCount);
    } while (!m_Count.compare_exchange_weak(oldCount, newCount, std::memory_order_acq_rel, std::memory_order_acquire));

    // Only the part of the rise below zero has sleepers: -3 to 2 signals 3, 1 to 2 none.
    const int32_t released = std::min(newCount, 0) - std::min(oldCount, 0);
    if (released > 0)
        m_Semaphore.Signal(released);
}
