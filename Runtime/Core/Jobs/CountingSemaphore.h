#pragma once
// A semaphore whose count is capped: releases beyond the maximum are dropped, so a burst of
// submissions never piles up more wake-ups than there are sleepers to use them. A negative
// count is the number of threads asleep in Wait. Any thread may Wait or Release; nothing
// allocates or fails.

#include "Runtime/Core/Threads/Semaphore.h"

#include <atomic>
#include <cstdint>

class CountingSemaphore
{
public:
    explicit CountingSemaphore(int32_t maximumCount) : m_Count(0), m_MaximumCount(maximumCount) {}
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Takes one unit; sleeps when there was none.
    void Wait();
    // Adds count units (up to the maximum) and wakes as many sleepers as the new units cover.
    void Release(int32_t count);

    int32_t GetCount() const { return m_Count.load(std::memory_order_acquire); }
    int32_t GetMaximumCount() const { return m_MaximumCount; }

private:
    std::atomic<int32_t> m_Count;
    int32_t m_MaximumCount;
    Semaphore m_Semaphore;
};
