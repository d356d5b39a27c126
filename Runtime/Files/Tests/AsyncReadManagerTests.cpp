/*
 * Exercises the asynchronous file reader against real files whose bytes can be computed from file
 * number and position, so a read can be checked without keeping a copy of the contents. A fixture
 * writes the files and builds a new manager for each test. The tests fill in a command, hand it
 * over with Request or ReadSynchronously, wait on it, then look at its status and buffer. They
 * cover concurrency, range limits, the cache of ten open files, failures, shutdown and the
 * process-wide functions. Command and buffer have to stay alive until the wait returns or the
 * manager is destroyed.
 */
#include "Runtime/Files/AsyncReadManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The concurrent test depends on this size: its offsets stop at 2999 and its sizes at 1000, so its
// furthest read ends at 3999.
constexpr size_t kFileSize = 4096;
// Has to stay above the ten files that the manager keeps open, or the eviction test has no
// eleventh file to read.
constexpr int kFileCount = 12;

// The shifted term stops the pattern from repeating every 256 bytes: for file 0, position 0 gives
// 0, but position 256 gives 1792 + 1, which is 1 as a byte. Multiplying the file number by 31
// gives each test file a different byte at the same position, so data from the wrong file is
// noticed too.
uint8_t ByteOf(int file, uint64_t position)
{
    return static_cast<uint8_t>(position * 7 + static_cast<uint64_t>(file) * 31 + (position >> 8));
}

class AsyncReadManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the manager is built; TearDown undoes the two in reverse, so the manager
        // never outlives the file system.
        CreateFileSystem();
        ASSERT_TRUE(m_TempDirectory.Create("async"));
        m_Folder = m_TempDirectory.Path();
        for (int file = 0; file < kFileCount; ++file)
        {
            std::vector<uint8_t> bytes(kFileSize);
            for (size_t i = 0; i < kFileSize; ++i)
                bytes[i] = ByteOf(file, i);
            FILE* stream = std::fopen(PathOf(file).c_str(), "wb");
            ASSERT_NE(nullptr, stream);
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::fclose(stream);
        }
        m_Manager.reset(new AsyncReadManager());
    }
    void TearDown() override
    {
        // Does nothing when a test has already destroyed the manager, as the shutdown test does.
        m_Manager.reset();
        DestroyFileSystem();
    }

    std::string PathOf(int file) const { return m_Folder + "/file" + std::to_string(file) + ".bin"; }

    // Sets the request fields only. Status and refusal stay as they were, which lets tests reuse a
    // finished command or set a refusal afterwards.
    static void Prepare(AsyncReadCommand& command, const std::string& path, void* buffer, uint64_t offset,
                        uint64_t size)
    {
        command.path = path.c_str();
        command.buffer = buffer;
        command.offset = offset;
        command.size = size;
    }
    // Index of the first wrong byte, or -1.
    static long FirstWrongByte(int file, const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t count)
    {
        // The buffer starts at the read's offset, so index i is compared with file position offset
        // + i. A count of 0 gives -1, and count must not exceed the size of the vector.
        for (uint64_t i = 0; i < count; ++i)
            if (bytes[i] != ByteOf(file, offset + i))
                return static_cast<long>(i);
        return -1;
    }

    ScopedTempDirectory m_TempDirectory;
    std::string m_Folder;
    std::unique_ptr<AsyncReadManager> m_Manager;
};

TEST_F(AsyncReadManagerTest, ManyConcurrentRequestsFromSeveralThreadsGetTheirBytes)
{
    constexpr int kThreads = 4;
    constexpr int kCommandsPerThread = 60;
    // Each thread writes only its own element, and the main thread reads them after joining, so no
    // lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [this, t, &failures]
            {
                struct Read
                {
                    AsyncReadCommand command;
                    std::vector<uint8_t> bytes;
                    int file = 0;
                };
                // Holding the reads by pointer keeps each command at a fixed address while the
                // vector grows, since queued requests may still be using it.
                std::vector<std::unique_ptr<Read>> reads;
                for (int i = 0; i < kCommandsPerThread; ++i)
                {
                    std::unique_ptr<Read> read(new Read());
                    // More files than cache slots, so the threads keep replacing each other's files.
                    read->file = (t * 5 + i) % kFileCount;
                    // For thread 1 and i = 10 this picks file 3, offset 3987 % 3000 = 987 and size
                    // 1 + 310 = 311, sent through Request.
                    const uint64_t offset = static_cast<uint64_t>((i * 389 + t * 97) % 3000);
                    const uint64_t size = 1 + static_cast<uint64_t>((i * 131) % 1000);
                    // The buffer gets its final size before its address goes into the command;
                    // resizing it later could leave the command with a dangling pointer.
                    read->bytes.assign(size, 0);
                    Prepare(read->command, PathOf(read->file), read->bytes.data(), offset, size);
                    // One command in three reads on the calling thread, so both paths compete for
                    // the same cached files.
                    if (i % 3 == 2)
                        m_Manager->ReadSynchronously(read->command);
                    else
                        m_Manager->Request(read->command);
                    reads.push_back(std::move(read));
                }
                for (std::unique_ptr<Read>& read : reads)
                {
                    AsyncReadWaitForCommand(read->command);
                    if (read->command.GetStatus() != kAsyncReadDone ||
                        FirstWrongByte(read->file, read->bytes, read->command.offset, read->command.size) != -1)
                        ++failures[t];
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, failures[t]) << "thread " << t;
}

TEST_F(AsyncReadManagerTest, RangesAreCompleteOrFailAsShortReads)
{
    struct Case
    {
        uint64_t offset;
        uint64_t size;
        AsyncReadStatus status;
        // Counts the leading bytes expected in the buffer even when the read fails: 11 bytes from
        // 4086 would end at 4097, so 10 arrive and the status is still failed.
        uint64_t bytesThatCome;
    };
    const Case cases[] = {
        {0, kFileSize, kAsyncReadDone, kFileSize}, {100, 1, kAsyncReadDone, 1},
        {kFileSize - 10, 10, kAsyncReadDone, 10},  {kFileSize - 10, 11, kAsyncReadFailed, 10}, // one byte past the end
        {kFileSize + 5, 4, kAsyncReadFailed, 0},   {10, 0, kAsyncReadDone, 0},
    };
    for (bool synchronous : {true, false})
    {
        for (const Case& c : cases)
        {
            // The extra byte keeps the vector non-empty for the zero-size case, so its data
            // pointer is not null and the command isn't rejected for lacking a buffer.
            std::vector<uint8_t> bytes(c.size + 1, 0);
            AsyncReadCommand command;
            Prepare(command, PathOf(3), bytes.data(), c.offset, c.size);
            if (synchronous)
                m_Manager->ReadSynchronously(command);
            else
                m_Manager->Request(command);
            AsyncReadWaitForCommand(command);
            EXPECT_EQ(c.status, command.GetStatus()) << c.offset << "+" << c.size << " sync " << synchronous;
            EXPECT_EQ(-1, FirstWrongByte(3, bytes, c.offset, c.bytesThatCome)) << "the bytes that came stay";
        }
    }
}

TEST_F(AsyncReadManagerTest, EleventhFileReplacesTheLeastRecentlyUsedOpenFile)
{
    uint8_t byte = 0;
    // Fills all ten slots in file order, one finished read at a time, so slot number and order of
    // use are both known.
    for (int file = 0; file < 10; ++file)
    {
        AsyncReadCommand command;
        Prepare(command, PathOf(file), &byte, 0, 1);
        m_Manager->ReadSynchronously(command);
        ASSERT_EQ(kAsyncReadDone, command.GetStatus());
    }
    // File 0 was used last of all now, so file 1 is the oldest.
    AsyncReadCommand again;
    Prepare(again, PathOf(0), &byte, 1, 1);
    m_Manager->ReadSynchronously(again);

    AsyncReadCommand eleventh;
    Prepare(eleventh, PathOf(10), &byte, 0, 1);
    m_Manager->Request(eleventh);
    AsyncReadWaitForCommand(eleventh);
    ASSERT_EQ(kAsyncReadDone, eleventh.GetStatus());

    dynamic_array<core::string> cached = m_Manager->GetCachedPaths();
    // The count stays at ten, and the positions show that the new file took over slot 1 while file
    // 0 kept slot 0.
    ASSERT_EQ(10u, cached.size());
    EXPECT_EQ(PathOf(0), cached[0].c_str());
    EXPECT_EQ(PathOf(10), cached[1].c_str()) << "file 1's slot is reused";
    for (const core::string& path : cached)
        EXPECT_NE(PathOf(1), path.c_str());
}

TEST_F(AsyncReadManagerTest, CachedFileServesReadsUntilItIsClosed)
{
    uint8_t byte = 0;
    AsyncReadCommand command;
    Prepare(command, PathOf(5), &byte, 7, 1);
    m_Manager->ReadSynchronously(command);
    ASSERT_EQ(kAsyncReadDone, command.GetStatus());

    // The open handle outlives the name: only a reopen would notice the file is gone.
    ASSERT_EQ(0, unlink(PathOf(5).c_str()));
    // Cleared so that the value left by the first read can't satisfy the check; the expected byte
    // is 49 + 155 = 204.
    byte = 0;
    m_Manager->Request(command);
    AsyncReadWaitForCommand(command);
    EXPECT_EQ(kAsyncReadDone, command.GetStatus());
    EXPECT_EQ(ByteOf(5, 7), byte);

    ConsoleCapture capture;
    // With the cached handle gone, the next read has to open the path again, and the unlinked name
    // makes that fail.
    m_Manager->CloseCachedFile(PathOf(5).c_str());
    m_Manager->ReadSynchronously(command);
    EXPECT_EQ(kAsyncReadFailed, command.GetStatus());
    EXPECT_TRUE(capture.Contains("Could not open file " + PathOf(5) + " for read"));
}

TEST_F(AsyncReadManagerTest, MissingFileFailsWithALoggedErrorAndLaterReadsStillWork)
{
    ConsoleCapture capture;
    const std::string missing = m_Folder + "/missing.bin";
    uint8_t bytes[16] = {};
    AsyncReadCommand command;
    Prepare(command, missing, bytes, 0, sizeof(bytes));
    m_Manager->Request(command);
    AsyncReadWaitForCommand(command);
    EXPECT_EQ(kAsyncReadFailed, command.GetStatus());
    // An exact count, so a failed open that logged twice would fail the test.
    EXPECT_EQ(1, capture.Count("Could not open file " + missing + " for read"));

    // Reuses the failed command, showing that a failure marks neither the command nor the reader
    // thread as unusable.
    Prepare(command, PathOf(2), bytes, 64, sizeof(bytes));
    m_Manager->Request(command);
    AsyncReadWaitForCommand(command);
    EXPECT_EQ(kAsyncReadDone, command.GetStatus());
    EXPECT_EQ(ByteOf(2, 64), bytes[0]);
    for (const core::string& path : m_Manager->GetCachedPaths())
        EXPECT_NE(missing, path.c_str()) << "a failed open frees its slot";
}

TEST_F(AsyncReadManagerTest, UnservableCommandsFailAtOnceInsteadOfBlockingTheirWaiter)
{
    ConsoleCapture capture;
    uint8_t byte = 0;
    struct Case
    {
        const char* what;
        std::string path;
        void* buffer;
        const char* message;
    };
    const Case cases[] = {
        {"empty path", "", &byte, "the command has no file path"},
        {"no buffer", PathOf(1), nullptr, "the command has no destination buffer"},
    };
    for (const Case& c : cases)
    {
        for (bool synchronous : {true, false})
        {
            // Without this, the message logged by the synchronous pass would also satisfy the
            // check for the queued pass.
            capture.Clear();
            AsyncReadCommand command;
            Prepare(command, c.path, c.buffer, 0, 1);
            if (synchronous)
                m_Manager->ReadSynchronously(command);
            else
                m_Manager->Request(command);
            // A rejected command must still reach a final status, or this wait would never return.
            AsyncReadWaitForCommand(command);
            EXPECT_EQ(kAsyncReadFailed, command.GetStatus()) << c.what;
            EXPECT_TRUE(capture.Contains(c.message)) << c.what;
        }
    }
}

TEST_F(AsyncReadManagerTest, RefusedCommandFailsOnTheReaderThreadButReadsSynchronously)
{
    uint8_t byte = 0;
    AsyncReadCommand command;
    Prepare(command, PathOf(4), &byte, 9, 1);
    command.refusal = 1;
    m_Manager->Request(command);
    AsyncReadWaitForCommand(command);
    EXPECT_EQ(kAsyncReadFailed, command.GetStatus());
    // The byte in the file is 63 + 124 = 187, so a 0 here shows that the refused request wrote
    // nothing.
    EXPECT_EQ(0, byte);

    // The refusal is still set, yet this read succeeds: it holds back queued requests only.
    m_Manager->ReadSynchronously(command);
    EXPECT_EQ(kAsyncReadDone, command.GetStatus());
    EXPECT_EQ(ByteOf(4, 9), byte);
}

TEST_F(AsyncReadManagerTest, NeverIssuedCommandIsIdle)
{
    AsyncReadCommand command;
    EXPECT_EQ(kAsyncReadNotIssued, command.GetStatus());
    // Waiting on a command that was never handed over returns at once and leaves its status alone.
    AsyncReadWaitForCommand(command);
    EXPECT_EQ(kAsyncReadNotIssued, command.GetStatus());
    EXPECT_STREQ("AsyncReadManager", m_Manager->GetThread().GetName());
}

TEST_F(AsyncReadManagerTest, ShutdownFinishesWhatWasQueued)
{
    constexpr int kCommands = 40;
    std::vector<std::unique_ptr<AsyncReadCommand>> commands;
    // All buffers exist before the first request, so the addresses given to the commands stay
    // valid throughout.
    std::vector<std::vector<uint8_t>> buffers(kCommands, std::vector<uint8_t>(256));
    for (int i = 0; i < kCommands; ++i)
    {
        commands.emplace_back(new AsyncReadCommand());
        Prepare(*commands.back(), PathOf(i % kFileCount), buffers[i].data(), static_cast<uint64_t>(i), 256);
        m_Manager->Request(*commands.back());
    }
    // Takes the place of waiting on each command: destroying the manager must complete the whole
    // queue before it returns. Commands and buffers are locals that outlive it, so they can be
    // inspected afterwards.
    m_Manager.reset();
    for (int i = 0; i < kCommands; ++i)
    {
        EXPECT_EQ(kAsyncReadDone, commands[i]->GetStatus()) << i;
        EXPECT_EQ(-1, FirstWrongByte(i % kFileCount, buffers[i], static_cast<uint64_t>(i), 256)) << i;
    }
}

TEST_F(AsyncReadManagerTest, ProcessEntryPointsFailWithoutAManager)
{
    uint8_t byte = 0;
    AsyncReadCommand command;
    Prepare(command, PathOf(0), &byte, 0, 1);

    // The free functions use this process-wide manager, which is separate from the fixture's own.
    CreateAsyncReadManager();
    AsyncReadSyncRequest(command);
    EXPECT_EQ(kAsyncReadDone, command.GetStatus());
    AsyncReadRequest(command);
    AsyncReadWaitForCommand(command);
    EXPECT_EQ(kAsyncReadDone, command.GetStatus());
    AsyncReadCloseFile(PathOf(0).c_str());
    DestroyAsyncReadManager();
    EXPECT_EQ(nullptr, GetAsyncReadManager());

    ConsoleCapture capture;
    AsyncReadRequest(command);
    AsyncReadWaitForCommand(command);
    // The command was done before this request, so the failed status comes from the call made
    // without a manager.
    EXPECT_EQ(kAsyncReadFailed, command.GetStatus());
    AsyncReadSyncRequest(command);
    EXPECT_EQ(kAsyncReadFailed, command.GetStatus());
    // One message for the queued call and one for the synchronous call.
    EXPECT_EQ(2, capture.Count("there is no read manager"));
}
} // namespace
