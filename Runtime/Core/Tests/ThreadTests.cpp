/*
 * Checks the life cycle of Thread: starting an entry function, raising the quit flag, joining, and
 * reuse, destruction or self-join of the object. Later tests look at the name, stack size,
 * priority mapping and sleep. Entry functions receive a context through a void pointer and leave
 * their findings there. The test mostly reads them after WaitForExit, and that join is what makes
 * it sound to read the plain fields.
 */
#include "Runtime/Core/Threads/Thread.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Threads/Semaphore.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>

namespace
{
// The call count is atomic, but seenId is a plain field and may be read only once the thread that
// wrote it has been joined.
struct RunRecord
{
    std::atomic<int> calls{0};
    ThreadId seenId{};
};

void* CountCall(void* data)
{
    RunRecord* record = static_cast<RunRecord*>(data);
    record->seenId = Thread::GetCurrentThreadID();
    record->calls.fetch_add(1);
    return nullptr;
}

// Expects the Thread object itself as its data, so that object must stay alive until the loop has
// ended. It returns only after the quit flag goes up; a join without that signal would wait
// forever.
void* SpinUntilQuit(void* data)
{
    Thread* thread = static_cast<Thread*>(data);
    while (!thread->IsQuitSignaled())
        Thread::Sleep(0.0001);
    return nullptr;
}
} // namespace

TEST(Thread, RunsTheEntryOnItsOwnThreadAndCanRunAgainAfterJoining)
{
    Thread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(static_cast<int>(kNormalPriority), thread.GetPriority());
    EXPECT_EQ(static_cast<size_t>(0x10000), thread.GetTemporaryAllocatorSize());

    RunRecord record;
    // The record is shared by both laps, so a count equal to the lap number shows that each Run
    // called the entry exactly once.
    for (int lap = 1; lap <= 2; ++lap)
    {
        ASSERT_TRUE(thread.Run(&CountCall, &record));
        thread.WaitForExit(kThreadWaitNone);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(lap, record.calls.load());
        EXPECT_FALSE(pthread_equal(record.seenId, Thread::GetCurrentThreadID()));
    }
}

TEST(Thread, WaitForExitRaisesTheQuitFlagOnlyWhenAskedAndRunning)
{
    // A running loop ends once the quit flag goes up.
    Thread looping;
    ASSERT_TRUE(looping.Run(&SpinUntilQuit, &looping));
    EXPECT_TRUE(looping.IsRunning());
    looping.WaitForExit(kThreadWaitSignalQuit);
    EXPECT_TRUE(looping.IsQuitSignaled());
    EXPECT_FALSE(looping.IsRunning());

    // Run clears the flag again.
    RunRecord record;
    ASSERT_TRUE(looping.Run(&CountCall, &record));
    EXPECT_FALSE(looping.IsQuitSignaled());

    // A thread whose entry has already returned is only joined.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the entry to return without joining. Calling WaitForExit while it still ran would
    // raise the quit flag and break the expectation below. The deadline keeps a stuck thread from
    // looping here forever.
    while (looping.IsRunning() && std::chrono::steady_clock::now() < deadline)
        Thread::Sleep(0.0001);
    looping.WaitForExit(kThreadWaitSignalQuit);
    EXPECT_FALSE(looping.IsQuitSignaled());
    EXPECT_EQ(1, record.calls.load());
}

TEST(Thread, WaitForExitWithoutAThreadDoesNothing)
{
    // Captures the log so that the empty text at the end proves the waits on a thread that never
    // started were silent too.
    ConsoleCapture log;
    Thread never;
    never.WaitForExit(kThreadWaitSignalQuit);
    never.WaitForExit(kThreadWaitNone);
    EXPECT_FALSE(never.IsRunning());
    EXPECT_FALSE(never.IsQuitSignaled());
    EXPECT_EQ("", log.Text());
}

TEST(Thread, RunWhileStartedIsRefused)
{
    ConsoleCapture log;
    Thread thread;
    thread.SetName("Busy");
    // The first entry cannot end by itself, so the second Run certainly meets a started thread.
    // The zero count after the join shows the refused entry did not run later either.
    ASSERT_TRUE(thread.Run(&SpinUntilQuit, &thread));
    RunRecord record;
    EXPECT_FALSE(thread.Run(&CountCall, &record));
    EXPECT_TRUE(log.Contains("Thread 'Busy' is already started"));
    thread.WaitForExit(kThreadWaitSignalQuit);
    EXPECT_EQ(0, record.calls.load());
}

TEST(Thread, DestroyingAStartedThreadStopsAndJoinsIt)
{
    std::atomic<bool> finished{false};
    struct Context
    {
        Thread* thread;
        std::atomic<bool>* finished;
    };
    {
        Context context{nullptr, &finished};
        // Declared after the context so that its destructor runs while the context still exists.
        Thread thread;
        // Set before Run, because the entry may use the pointer as soon as the thread starts.
        context.thread = &thread;
        ASSERT_TRUE(thread.Run(
            [](void* data) -> void*
            {
                Context* context = static_cast<Context*>(data);
                SpinUntilQuit(context->thread);
                // Stored only after the loop has ended. Finding it true right after the block
                // shows that the destructor raised the quit flag and waited, as nothing else in
                // the test does either.
                context->finished->store(true);
                return nullptr;
            },
            &context));
    }
    EXPECT_TRUE(finished.load());
}

namespace
{
// Replaces the join as the way to hand over results: systemId is stored before the self-join and
// done is signalled after it, so once the signal arrives the test can read both the id and the
// log.
struct SelfJoinContext
{
    Thread* thread;
    Semaphore done;
    std::atomic<pid_t> systemId{0};
};

void* JoinSelf(void* data)
{
    SelfJoinContext* context = static_cast<SelfJoinContext*>(data);
    // The kernel's thread id is needed here, since the entries under /proc/self/task are named by
    // it and not by the pthread handle.
    context->systemId.store(pid_t(syscall(SYS_gettid)));
    context->thread->WaitForExit(kThreadWaitNone);
    context->done.Signal();
    return nullptr;
}
} // namespace

TEST(Thread, JoiningItselfIsLoggedAndLeavesTheObjectIdle)
{
    ConsoleCapture log;
    // The body still touches its object after the entry returns and nobody can join it any more,
    // so the object must outlive the test.
    static Thread s_Thread;
    static SelfJoinContext s_Context;
    s_Context.thread = &s_Thread;
    s_Thread.SetName("SelfJoiner");
    ASSERT_TRUE(s_Thread.Run(&JoinSelf, &s_Context));
    ASSERT_TRUE(s_Context.done.TryWaitForSignal(10.0));

    EXPECT_TRUE(log.Contains("***Thread 'SelfJoiner' tried to join itself!***")) << log.Text();
    EXPECT_FALSE(log.Contains("Error joining threads")) << "no join of itself is attempted";
    EXPECT_FALSE(s_Thread.IsRunning());
    // Idle: another wait finds nothing to join.
    s_Thread.WaitForExit(kThreadWaitNone);

    // Nobody can join the thread, but it still releases its per-thread memory after its body
    // returns: wait for the system thread to end, so the process never shuts the memory manager
    // down under it.
    const std::string task = "/proc/self/task/" + std::to_string(s_Context.systemId.load());
    // The directory entry disappears when the system thread ends. 10000 tries of 1 ms bound the
    // wait at somewhat over ten seconds, and the check after the loop reports a thread that is
    // still there.
    for (int i = 0; i < 10000 && access(task.c_str(), F_OK) == 0; ++i)
        usleep(1000);
    EXPECT_NE(0, access(task.c_str(), F_OK)) << "the self-joining thread never ended";
}

namespace
{
struct NameProbe
{
    const char* name;
    char applied[64];
};

void* ReadOwnName(void* data)
{
    NameProbe* probe = static_cast<NameProbe*>(data);
    // A failed query leaves an empty name, which matches none of the expected ones, so it shows up
    // as a failure.
    if (pthread_getname_np(pthread_self(), probe->applied, sizeof(probe->applied)) != 0)
        probe->applied[0] = '\0';
    return nullptr;
}
} // namespace

// Linux refuses names over 15 bytes outright; the thread must still be named, cut short.
TEST(Thread, NameIsAppliedCutToWhatThePlatformKeeps)
{
    struct Case
    {
        const char* name;
        const char* applied;
    };
    // Linux keeps 16 bytes including the terminator, hence 15 usable ones. The second case fills
    // them exactly and must stay whole, and the third has 20 bytes and loses 5.
    const Case cases[] = {
        {"Worker Thread", "Worker Thread"},
        {"FifteenBytes123", "FifteenBytes123"},
        {"VirelGfxDeviceWorker", "VirelGfxDeviceW"},
        // 14 bytes, then a two-byte character that would be split at byte 15.
        {"BackgroundWork\xC3\xA9r", "BackgroundWork"},
    };
    for (const Case& c : cases)
    {
        NameProbe probe{c.name, {}};
        Thread thread;
        thread.SetName(c.name);
        ASSERT_TRUE(thread.Run(&ReadOwnName, &probe));
        thread.WaitForExit(kThreadWaitNone);
        EXPECT_STREQ(c.applied, probe.applied) << "name " << c.name;
    }
}

TEST(Thread, RequestedStackSizeIsUsedAndRaisedToThePlatformMinimum)
{
    struct Case
    {
        uint32_t requested;
        size_t atLeast;
    };
    // 100 bytes is below what pthreads accepts, so it must be raised for the thread to start at
    // all.
    const Case cases[] = {{512 * 1024, 512 * 1024}, {100, static_cast<size_t>(PTHREAD_STACK_MIN)}};
    for (const Case& c : cases)
    {
        size_t stackSize = 0;
        Thread thread;
        ASSERT_TRUE(thread.Run(
            [](void* data) -> void*
            {
                pthread_attr_t attributes;
                // Asks for the attributes of the running thread, not those requested. If the query
                // fails, stackSize stays 0 and the comparison below fails.
                if (pthread_getattr_np(pthread_self(), &attributes) == 0)
                {
                    pthread_attr_getstacksize(&attributes, static_cast<size_t*>(data));
                    pthread_attr_destroy(&attributes);
                }
                return nullptr;
            },
            &stackSize, c.requested));
        thread.WaitForExit(kThreadWaitNone);
        // Only a lower bound is checked, since the system may round a stack size up.
        EXPECT_GE(stackSize, c.atLeast) << "requested " << c.requested;
    }
}

TEST(Thread, PrioritiesMapOntoThePolicyRange)
{
    // Range 1..99, created at 50.
    struct Case
    {
        int priority;
        int scheduling;
        int qualityOfService;
    };
    // The mapping is not an even scale: above-normal keeps the creation value 50, and both high
    // priorities go to the maximum of 99. The bare values 6 and -1 fall to the minimum for
    // scheduling but get the same class, 0x15, as normal priority.
    const Case cases[] = {
        {kLowestPriority, 1, 0x09},
        {kBelowNormalPriority, 25, 0x11},
        {kNormalPriority, 50, 0x15},
        {kAboveNormalPriority, 50, 0x15},
        {kHighPriority, 99, 0x19},
        {kHighestPriority, 99, 0x21},
        {6, 1, 0x15},
        {-1, 1, 0x15},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.scheduling, GetSchedulingPriorityForPriority(c.priority, 1, 99, 50)) << "priority " << c.priority;
        EXPECT_EQ(c.qualityOfService, GetQualityOfServiceClassForPriority(c.priority)) << "priority " << c.priority;
    }
}

TEST(Thread, SleepWaitsAtLeastTheFractionAndIgnoresNonsense)
{
    const auto start = std::chrono::steady_clock::now();
    Thread::Sleep(0.003);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The cast drops fractions of a microsecond, so even a sleep that is slightly too short fails.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), 3000);

    // Returning at all is the check: these must not block or fault.
    Thread::Sleep(-1.0);
    // Every ordered comparison with NaN is false, so a plain test for values at or below zero
    // would let it through. That is why it is tried separately from -1.
    Thread::Sleep(std::nan(""));
    Thread::Sleep(0.0);
}
