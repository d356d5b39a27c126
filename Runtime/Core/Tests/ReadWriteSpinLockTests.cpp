#include "Runtime/Core/Threads/ReadWriteSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
TEST(ReadWriteSpinLock, WriterWordExcludesReadersAndReadersCountUp)
{
    ReadWriteSpinLock lock;
    lock.ReadLock();
    lock.ReadLock();
    EXPECT_EQ(lock.GetWord(), 2);

    std::atomic<bool> writing{false};
    std::atomic<bool> readerComing{false};
    std::thread writer(
        [&]
        {
            lock.WriteLock();
            writing.store(true);
            // Held until the reader below is on its way, however late the threads are scheduled.
            while (!readerComing.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            writing.store(false);
            lock.WriteUnlock();
        });
    // The writer waits for both readers.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writing.load());
    lock.ReadUnlock();
    lock.ReadUnlock();
    while (!writing.load())
        std::this_thread::yield();
    EXPECT_EQ(lock.GetWord(), ReadWriteSpinLock::kWriterValue);
    // A reader arriving while the writer holds the word waits for it to finish.
    readerComing.store(true);
    lock.ReadLock();
    EXPECT_FALSE(writing.load());
    EXPECT_EQ(lock.GetWord(), 1);
    lock.ReadUnlock();
    writer.join();
    EXPECT_EQ(lock.GetWord(), 0);
}

} // namespace
