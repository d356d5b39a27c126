/*
 * Drives real threads into known states of the lock and then checks its counts, its signal totals
 * and who got in. A typical test parks some threads inside the lock on an atomic flag, waits until
 * GetCounts shows the others queued, sleeps briefly to expose a thread that slipped through, and
 * only then raises the flag and joins. The waiting helpers poll with a deadline, so progress is
 * driven by observed state and not by guessed delays. The last test drops the staging and lets
 * readers and writers collide freely, judging the lock by a violation counter and a plain shared
 * sum.
 */
#include "Runtime/Core/Threads/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Spins until the lock's counts satisfy the predicate; false after a generous time-out so a
// broken lock fails the test instead of hanging it.
template <typename Predicate> bool WaitForCounts(const ReadWriteLock& lock, Predicate predicate)
{
    // The steady clock cannot be set back or forward, so a system time change neither shortens nor
    // stretches the five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each pass hands the predicate a fresh copy of the counts, so the condition is judged on one
    // snapshot and may already have changed when the function returns. Callers therefore wait only
    // for states that their parked threads keep in place.
    while (!predicate(lock.GetCounts()))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Compares for exact equality, so a value that only passes through the expected number between two
// polls can be missed. The tests wait for numbers that stay put, such as 2 readers parked inside.
bool WaitForValue(const std::atomic<int>& value, int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (value.load() != expected)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Long enough for a thread that wrongly got through to show it.
void GiveOthersAChance()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
} // namespace

TEST(ReadWriteLock, StartsFreeAndEachSideCanBeTakenAndReleased)
{
    ReadWriteLock lock;
    {
        ReadWriteLock::AutoReadLock read(lock);
        EXPECT_EQ(1u, lock.GetCounts().readers);
    }
    {
        ReadWriteLock::AutoWriteLock write(lock);
        EXPECT_EQ(1u, lock.GetCounts().writers);
        EXPECT_EQ(0u, lock.GetCounts().readers);
    }
    // Taken after both guards have left their scopes, so a guard that failed to release in its
    // destructor would show up here as a leftover count.
    const ReadWriteLock::Counts counts = lock.GetCounts();
    EXPECT_EQ(0u, counts.readers);
    EXPECT_EQ(0u, counts.waitingReaders);
    EXPECT_EQ(0u, counts.writers);
    // Nobody had to wait in this test, so neither side may have been signalled: an uncontended
    // release wakes no one.
    EXPECT_EQ(0u, lock.GetReaderSignalCount());
    EXPECT_EQ(0u, lock.GetWriterSignalCount());
}

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForBothToLeave)
{
    ReadWriteLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<bool> releaseReaders{false};
    std::atomic<bool> writerInside{false};

    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back(
            [&]
            {
                ReadWriteLock::AutoReadLock read(lock);
                // Counted after the lock is taken and taken back at the end before the guard's
                // destructor releases it. A writer that is let in correctly therefore reads 0,
                // while one let in early can still see a reader.
                ++readersInside;
                while (!releaseReaders.load())
                    std::this_thread::yield();
                EXPECT_FALSE(writerInside.load());
                --readersInside;
            });
    // Both readers are inside together: neither blocks the other.
    ASSERT_TRUE(WaitForValue(readersInside, 2));

    std::thread writer(
        [&]
        {
            ReadWriteLock::AutoWriteLock write(lock);
            writerInside = true;
            EXPECT_EQ(0, readersInside.load());
            writerInside = false;
        });
    // The writers count includes a writer that is still waiting: both readers are parked inside,
    // yet the count must reach 1. That makes it usable as proof that the writer has queued.
    ASSERT_TRUE(WaitForCounts(lock, [](ReadWriteLock::Counts c) { return c.writers == 1; }));
    GiveOthersAChance();
    EXPECT_FALSE(writerInside.load());

    releaseReaders = true;
    for (std::thread& reader : readers)
        reader.join();
    writer.join();
    // Only the last reader out wakes the writer.
    EXPECT_EQ(1u, lock.GetWriterSignalCount());
}

TEST(ReadWriteLock, ReaderArrivingWhileWriterWaitsQueuesBehindTheWriter)
{
    ReadWriteLock lock;
    // Hands out turns: each thread stores the old value and bumps it while holding the lock, so
    // the first one in gets 0 and the next gets 1. The two turn variables start at -1, which means
    // not yet admitted.
    std::atomic<int> order{0};
    std::atomic<int> writerTurn{-1};
    std::atomic<int> lateReaderTurn{-1};

    // Locked by hand instead of through a guard, because the release has to happen at a chosen
    // point in the middle of the test, after both threads have queued.
    lock.ReadLock(); // an early reader holds the lock

    std::thread writer(
        [&]
        {
            ReadWriteLock::AutoWriteLock write(lock);
            writerTurn = order++;
        });
    // The writer must be queued before the late reader starts. Without this wait the reader could
    // arrive first and simply share the lock with the early reader.
    ASSERT_TRUE(WaitForCounts(lock, [](ReadWriteLock::Counts c) { return c.writers == 1; }));

    std::thread lateReader(
        [&]
        {
            ReadWriteLock::AutoReadLock read(lock);
            lateReaderTurn = order++;
        });
    ASSERT_TRUE(WaitForCounts(lock, [](ReadWriteLock::Counts c) { return c.waitingReaders == 1; }));
    GiveOthersAChance();
    // Another reader still holds the lock, yet the late reader is not let in past the writer.
    EXPECT_EQ(-1, lateReaderTurn.load());
    // Only the early reader is counted here; the queued one appears under waitingReaders until it
    // is admitted.
    EXPECT_EQ(1u, lock.GetCounts().readers);

    // Sets off the whole chain: the last reader out lets the writer in, which takes turn 0, and
    // the writer's release then admits the late reader, which takes turn 1.
    lock.ReadUnlock();
    writer.join();
    lateReader.join();
    EXPECT_EQ(0, writerTurn.load());
    EXPECT_EQ(1, lateReaderTurn.load());
}

TEST(ReadWriteLock, WriterReleaseAdmitsAllQueuedReadersTogether)
{
    constexpr int kReaders = 3;
    ReadWriteLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<bool> releaseReaders{false};

    lock.WriteLock();
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back(
            [&]
            {
                ReadWriteLock::AutoReadLock read(lock);
                ++readersInside;
                while (!releaseReaders.load())
                    std::this_thread::yield();
            });
    // All three must be queued before the writer leaves. A reader arriving after the release would
    // walk straight in without a signal and make the signal count below come out short.
    ASSERT_TRUE(WaitForCounts(lock, [](ReadWriteLock::Counts c) { return c.waitingReaders == kReaders; }));
    EXPECT_EQ(0, readersInside.load());

    lock.WriteUnlock();
    // All three are inside at the same time, which only works when they were admitted together.
    EXPECT_TRUE(WaitForValue(readersInside, kReaders));
    // Each queued reader costs one signal, so three waiting readers give a count of 3, not a
    // single broadcast.
    EXPECT_EQ(static_cast<uint64_t>(kReaders), lock.GetReaderSignalCount());
    // The readers are still spinning on releaseReaders, which keeps these counts steady while they
    // are read. The flag may be raised only after the checks.
    const ReadWriteLock::Counts counts = lock.GetCounts();
    EXPECT_EQ(static_cast<uint32_t>(kReaders), counts.readers);
    EXPECT_EQ(0u, counts.waitingReaders);

    releaseReaders = true;
    for (std::thread& reader : readers)
        reader.join();
}

TEST(ReadWriteLock, QueuedWritersAreWokenOneAtATime)
{
    ReadWriteLock lock;
    std::atomic<int> writersDone{0};
    std::atomic<bool> releaseFirstWriter{false};
    std::atomic<int> writersInside{0};

    lock.ReadLock();
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i)
        writers.emplace_back(
            [&]
            {
                ReadWriteLock::AutoWriteLock write(lock);
                EXPECT_EQ(1, ++writersInside);
                // Whichever writer gets in first stays until the test lets it go.
                if (writersDone.load() == 0)
                    while (!releaseFirstWriter.load())
                        std::this_thread::yield();
                // Both counters change while the guard still holds the lock. The second writer
                // therefore finds writersInside back at 0 and writersDone at 1, so it skips the
                // spin above and runs straight through.
                --writersInside;
                ++writersDone;
            });
    // Holding the read lock until both writers are counted makes both of them wait, so each needs
    // a wake-up and the signal total ends at 2.
    ASSERT_TRUE(WaitForCounts(lock, [](ReadWriteLock::Counts c) { return c.writers == 2; }));

    lock.ReadUnlock();
    ASSERT_TRUE(WaitForValue(writersInside, 1));
    GiveOthersAChance();
    EXPECT_EQ(1u, lock.GetWriterSignalCount()); // the last reader woke exactly one writer
    EXPECT_EQ(1, writersInside.load());
    EXPECT_EQ(0, writersDone.load());

    releaseFirstWriter = true;
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(2, writersDone.load());
    EXPECT_EQ(2u, lock.GetWriterSignalCount()); // the first writer's release woke the second
}

TEST(ReadWriteLock, MixedLoadNeverLetsAWriterMeetAnyoneElse)
{
    ReadWriteLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    // Deliberately not atomic: the lock alone keeps the increments apart. Two writers inside
    // together could lose an update and leave the final sum below 4000.
    long long sharedValue = 0;
    constexpr int kIterations = 2000;

    auto readerBody = [&]
    {
        for (int i = 0; i < kIterations; ++i)
        {
            ReadWriteLock::AutoReadLock read(lock);
            // Readers announce themselves before looking for a writer, and writers do the same in
            // reverse. With both sides announcing first, an overlap at this point is noticed by at
            // least one of them; checking first could let both miss it.
            ++readersInside;
            if (writersInside.load() != 0)
                ++violations;
            // The volatile target keeps the read of sharedValue from being optimised away, so the
            // readers really touch the data that the writers change.
            volatile long long seen = sharedValue;
            (void)seen;
            --readersInside;
        }
    };
    auto writerBody = [&]
    {
        for (int i = 0; i < kIterations; ++i)
        {
            ReadWriteLock::AutoWriteLock write(lock);
            // The increment has to come first in the condition: it runs on every pass, whereas the
            // reader check is skipped once the left side is already true.
            if (++writersInside != 1 || readersInside.load() != 0)
                ++violations;
            ++sharedValue;
            --writersInside;
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(readerBody);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(writerBody);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(0, violations.load());
    // Two writers with 2000 iterations each must add up to exactly 4000.
    EXPECT_EQ(2LL * kIterations, sharedValue);
    const ReadWriteLock::Counts counts = lock.GetCounts();
    EXPECT_EQ(0u, counts.readers);
    EXPECT_EQ(0u, counts.waitingReaders);
    EXPECT_EQ(0u, counts.writers);
}
