#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Foundation/MainQueue.h"
#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/Foundation/SearchPaths.h"
#include "Runtime/Core/Startup/CoreRuntime.h"

#include "Runtime/Core/Testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
TEST(SearchPaths, DocumentsAndLibraryAreInTheDataHomeAndCachesInTheCacheHome)
{
    struct Case
    {
        SearchPathDirectory directory;
        const char* dataHome;
        const char* cacheHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {kDocumentDirectory, "/xdg/data", "/xdg/cache", "/home/ann", "/xdg/data/virel3d/Documents"},
        {kLibraryDirectory, "/xdg/data", "/xdg/cache", "/home/ann", "/xdg/data/virel3d/Library"},
        {kCachesDirectory, "/xdg/data", "/xdg/cache", "/home/ann", "/xdg/cache/virel3d/Caches"},
        {kDocumentDirectory, nullptr, nullptr, "/home/ann", "/home/ann/.local/share/virel3d/Documents"},
        {kCachesDirectory, nullptr, nullptr, "/home/ann", "/home/ann/.cache/virel3d/Caches"},
        {kLibraryDirectory, nullptr, nullptr, nullptr, ""},
        {static_cast<SearchPathDirectory>(1), "/xdg/data", "/xdg/cache", "/home/ann", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        ScopedEnvironment data("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment cache("XDG_CACHE_HOME", c.cacheHome);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_STREQ(GetSearchPathForDirectory(c.directory).c_str(), c.expected);
    }
}

struct Recorder
{
    std::vector<std::string> calls;
    NotificationCenter* center = nullptr;
    void* removeOnCall = nullptr;
    bool addOnCall = false;
};

struct Observer
{
    const char* label;
    Recorder* recorder;
};

void Record(const Notification& notification, void* observer)
{
    Observer* self = static_cast<Observer*>(observer);
    self->recorder->calls.push_back(std::string(self->label) + ":" + notification.name);
    if (self->recorder->removeOnCall != nullptr)
        self->recorder->center->RemoveObserver(self->recorder->removeOnCall);
    if (self->recorder->addOnCall)
    {
        self->recorder->addOnCall = false;
        self->recorder->center->AddObserver(self, &Record, nullptr, nullptr);
    }
}

TEST(NotificationCenter, CallsMatchingObserversInRegistrationOrder)
{
    NotificationCenter center;
    Recorder recorder;
    recorder.center = &center;
    const int senderA = 0, senderB = 0;
    Observer first{"first", &recorder}, second{"second", &recorder}, any{"any", &recorder}, fromA{"fromA", &recorder};
    center.AddObserver(&first, &Record, "kVirelViewWillAppear", nullptr);
    center.AddObserver(&any, &Record, nullptr, nullptr);
    center.AddObserver(&second, &Record, "kVirelViewWillAppear", nullptr);
    center.AddObserver(&fromA, &Record, "kVirelViewWillAppear", &senderA);

    center.Post("kVirelViewWillAppear", &senderB);
    center.Post("kVirelViewDidAppear", &senderA);
    center.Post("kVirelViewWillAppear", &senderA);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first:kVirelViewWillAppear", "any:kVirelViewWillAppear",
                                                        "second:kVirelViewWillAppear", "any:kVirelViewDidAppear",
                                                        "first:kVirelViewWillAppear", "any:kVirelViewWillAppear",
                                                        "second:kVirelViewWillAppear", "fromA:kVirelViewWillAppear"}));

    recorder.calls.clear();
    center.RemoveObserver(&first, "kVirelViewWillAppear", nullptr);
    center.RemoveObserver(&any, "kVirelViewWillAppear", nullptr); // registered for every name: stays
    center.RemoveObserver(&fromA);
    EXPECT_EQ(center.GetObserverCount(), 2u);
    center.Post("kVirelViewWillAppear", &senderA);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"any:kVirelViewWillAppear", "second:kVirelViewWillAppear"}));
}

TEST(NotificationCenter, ChangesDuringAPostApplyToLaterCallsOnly)
{
    NotificationCenter center;
    Recorder recorder;
    recorder.center = &center;
    Observer first{"first", &recorder}, second{"second", &recorder};
    center.AddObserver(&first, &Record, "n", nullptr);
    center.AddObserver(&second, &Record, "n", nullptr);

    // first removes second before second's turn, and adds itself for every name.
    recorder.removeOnCall = &second;
    recorder.addOnCall = true;
    center.Post("n");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first:n"}));
    EXPECT_EQ(center.GetObserverCount(), 2u);

    recorder.calls.clear();
    recorder.removeOnCall = nullptr;
    center.Post("n");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first:n", "first:n"}));
}

struct QueueLog
{
    std::vector<int> ran;
};

struct QueuedBlock
{
    QueueLog* log;
    int id;
    bool requeue;
};

void RunBlock(void* context)
{
    QueuedBlock* block = static_cast<QueuedBlock*>(context);
    block->log->ran.push_back(block->id);
    // A drain inside a block does nothing; a block queued now waits for the next drain.
    EXPECT_EQ(DrainMainQueue(), 0u);
    if (block->requeue)
    {
        block->requeue = false;
        block->id += 100;
        EXPECT_TRUE(MainQueueAsync(&RunBlock, block));
    }
}

TEST(MainQueue, RunsBlocksInOrderAndLeavesNewOnesForTheNextDrain)
{
    DrainMainQueue();
    QueueLog log;
    QueuedBlock blocks[] = {{&log, 1, false}, {&log, 2, true}, {&log, 3, false}};
    for (QueuedBlock& block : blocks)
        ASSERT_TRUE(MainQueueAsync(&RunBlock, &block));
    EXPECT_EQ(GetMainQueuePendingCount(), 3u);

    EXPECT_EQ(DrainMainQueue(), 3u);
    EXPECT_EQ(log.ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(GetMainQueuePendingCount(), 1u);
    EXPECT_EQ(DrainMainQueue(), 1u);
    EXPECT_EQ(log.ran, (std::vector<int>{1, 2, 3, 102}));
    EXPECT_EQ(DrainMainQueue(), 0u);
}

void CountBlock(void* context)
{
    ++*static_cast<int*>(context);
}

TEST(MainQueue, OtherThreadsQueueForTheMainThread)
{
    DrainMainQueue();
    int counts[4] = {};
    std::vector<std::thread> threads;
    for (int& count : counts)
        threads.emplace_back(
            [&count]
            {
                for (int i = 0; i < 250; ++i)
                    MainQueueAsync(&CountBlock, &count);
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(DrainMainQueue(), 1000u);
    for (int count : counts)
        EXPECT_EQ(count, 250);
}

void EndRuntimeBlock(void* context)
{
    ++*static_cast<int*>(context);
    ShutdownCoreRuntime();
}

// A block may end the runtime (the player quits from one), which frees the queue: the drain
// stops there and reads nothing of the freed queue; the blocks after it do not run.
TEST(MainQueueDeathTest, ABlockThatEndsTheRuntimeEndsTheDrainCleanly)
{
    DrainMainQueue();
    EXPECT_EXIT(
        {
            int ran = 0;
            MainQueueAsync(&EndRuntimeBlock, &ran);
            MainQueueAsync(&CountBlock, &ran);
            const size_t drained = DrainMainQueue();
            std::_Exit(drained == 1 && ran == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs the function with standard error going to a pipe and answers what it wrote.
template <typename Function> std::string CaptureStandardError(Function function)
{
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[1]);
    function();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    return text;
}

TEST(FoundationLog, NSLogWritesOneLineToStandardError)
{
    const std::string text = CaptureStandardError(
        []
        {
            NSLog("-> applicationDidFinishLaunching() %d", 1);
            NSLog("already ends\n");
            NSLog("%s", std::string(5000, 'x').c_str());
        });
    const std::string cut = std::string(4095, 'x') + "\n";
    EXPECT_EQ(text, "-> applicationDidFinishLaunching() 1\nalready ends\n" + cut);
}

TEST(FoundationLogDeathTest, AFailedAssertionPrintsWhereAndAborts)
{
    const int surfaces = 0;
    EXPECT_DEATH(NSAssert(surfaces > 0, "no surface for display %d", 2),
                 "\\*\\*\\* Assertion failure in .*FoundationServicesTests\\.cpp:[0-9]+: surfaces > 0: no surface for "
                 "display 2");
    NSAssert(surfaces == 0, "%s", "holds");
}
} // namespace
