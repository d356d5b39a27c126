/*
 * Uses real threads to check that Mutex is recursive for its holder and excludes other threads,
 * and that Semaphore keeps a count of signals. Results written by a thread are read after its
 * join, which orders the accesses to the plain variables.
 */
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Mutex, TheHolderMayLockAgainOtherThreadsMayNot)
{
    Mutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock()); // recursive
    // Starts as true so that the check below fails unless the thread really ran TryLock and was
    // refused.
    bool otherThreadGotIt = true;
    std::thread other([&] { otherThreadGotIt = mutex.TryLock(); });
    other.join();
    EXPECT_FALSE(otherThreadGotIt);
    // Lock and TryLock each added a hold, so two unlocks are needed before another thread can get
    // in.
    mutex.Unlock();
    mutex.Unlock();

    std::thread again(
        [&]
        {
            otherThreadGotIt = mutex.TryLock();
            if (otherThreadGotIt)
                mutex.Unlock();
        });
    again.join();
    EXPECT_TRUE(otherThreadGotIt);
}

TEST(Mutex, ScopedLocksSerialiseIncrements)
{
    Mutex mutex;
    int counter = 0;
    auto work = [&]
    {
        for (int i = 0; i < 20000; ++i)
        {
            ScopedMutexLock lock(mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(40000, counter);
}

TEST(Mutex, BlockUntilUnlockedWaitsForTheHolder)
{
    Mutex mutex;
    std::atomic<bool> released{false};
    mutex.Lock();
    std::thread waiter(
        [&]
        {
            mutex.BlockUntilUnlocked();
            EXPECT_TRUE(released.load());
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must be set before Unlock, so the waiter sees true once it gets past the mutex, even if it
    // starts late.
    released = true;
    mutex.Unlock();
    waiter.join();
}

TEST(Semaphore, SignalsAreCountedAcrossThreads)
{
    Semaphore semaphore;
    std::atomic<int> woken{0};
    std::thread waiter(
        [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                semaphore.WaitForSignal();
                ++woken;
            }
        });
    // The three signals may come before the waiter's first wait; the count keeps them.
    semaphore.Signal(3);
    waiter.join();
    EXPECT_EQ(3, woken.load());
    EXPECT_FALSE(semaphore.TryWaitForSignal(0.01)); // nothing left over
}

TEST(Semaphore, ResetDropsPendingSignals)
{
    Semaphore semaphore;
    semaphore.Signal(2);
    semaphore.Reset();
    EXPECT_FALSE(semaphore.TryWaitForSignal(0.01));
    semaphore.Signal();
    EXPECT_TRUE(semaphore.TryWaitForSignal(1.0));
}
