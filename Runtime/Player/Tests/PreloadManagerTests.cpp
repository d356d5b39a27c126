/*
 * Runs the preload manager and its loading thread with scripted operations and checks the order in
 * which they are performed, activated and cancelled. The operations append lines to one
 * mutex-guarded list from whichever thread they are on, and a test takes that list and compares
 * it. Frames are played by calling the main-thread update, so a held or waiting state can be
 * looked at between two of them. The fixture destroys the manager before it releases the
 * operations, which lets it check that the manager gave back its references. The last two tests
 * cover the budget lookup and the tick conversion and need no manager.
 */
#include "Runtime/Player/PreloadManager.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// What the operations did, in order: "perform X" on the loading thread, "activate X" on the main
// thread, "cancel X" when the release of its waiter ran while it was not done.
std::mutex s_EventsMutex;
std::vector<std::string> s_Events;
// Goes false when a Perform finds itself on the main thread and stays false until the next SetUp,
// so one wrong call anywhere in a test fails its TearDown.
std::atomic<bool> s_PerformedOffMainThread{true};

void Note(const std::string& event)
{
    std::lock_guard<std::mutex> lock(s_EventsMutex);
    s_Events.push_back(event);
}

// Swaps the list out under the lock, so reading and emptying are one step and an event noted
// meanwhile is not lost. A second call returns just what came after the first.
std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> lock(s_EventsMutex);
    std::vector<std::string> events;
    events.swap(s_Events);
    return events;
}

// Passes through the manager unhindered by default; a test changes the three flags at the end to
// hold its activation, force its completion or keep the loading thread from working alongside it.
class TestOperation : public PreloadManagerOperation
{
public:
    TestOperation(MemoryLabel label, const char* name, int priority) : PreloadManagerOperation(label), m_Name(name)
    {
        SetPriority(priority);
    }

    void Perform() override
    {
        if (CurrentThread::IsMainThread())
            s_PerformedOffMainThread = false;
        Note("perform " + m_Name);
        // A held activation waits at the progress a load reaches before activation.
        SetProgress(0.9f);
    }
    // There is no sliced work here and nothing is noted, so the event list holds one perform and
    // one activate line for an operation that ran through.
    bool IntegrateTimeSliced(int) override { return true; }
    void IntegrateMainThread() override
    {
        Note("activate " + m_Name);
        SetProgress(1.0f);
    }
    bool MustCompleteNextFrame() const override { return m_MustComplete; }
    bool CanPerformWhileIntegrating() const override { return m_CanPerformWhileIntegrating; }
    bool GetAllowSceneActivation() const override { return m_AllowActivation.load(); }
    void SetAllowSceneActivation(bool allow) override { m_AllowActivation = allow; }

    std::string m_Name;
    bool m_MustComplete = false;
    bool m_CanPerformWhileIntegrating = true;
    // Atomic because tests change it after queueing, when the loading thread may already be busy
    // with the operation.
    std::atomic<bool> m_AllowActivation{true};
};

// A waiter without a behaviour: its callback never runs, its release always does.
int32_t NeverCalled(Object*, void*)
{
    ADD_FAILURE() << "a callback without a behaviour ran";
    return 1;
}

// userData is the operation itself, as Queue passes it. A release that finds the operation done
// notes nothing, so a cancel line stands only for one dropped before its activation.
void OnRelease(void* userData)
{
    TestOperation* operation = static_cast<TestOperation*>(userData);
    if (!operation->IsDone())
        Note("cancel " + operation->m_Name);
}

class PreloadManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TakeEvents();
        s_PerformedOffMainThread = true;
    }
    void TearDown() override
    {
        // Has to come before the counts are checked: until the manager is gone it may still hold
        // references of its own.
        DestroyPreloadManager();
        for (TestOperation* operation : m_Operations)
        {
            // The one reference left is the test's own from Make, given up by the Release that
            // follows.
            EXPECT_EQ(1, operation->GetReferenceCount()) << operation->m_Name << " kept a reference of the manager";
            operation->Release();
        }
        EXPECT_TRUE(s_PerformedOffMainThread.load());
    }

    // The callback is set before the operation is added, since the loading thread may take it as
    // soon as it is in the queue. The returned pointer stays usable until TearDown, where the
    // reference kept through m_Operations is released.
    TestOperation* Queue(const char* name, int priority = 0)
    {
        TestOperation* operation = AsyncOperation::Make<TestOperation>(kMemDefault, name, priority);
        operation->SetCoroutineCallback(&NeverCalled, nullptr, operation, &OnRelease);
        m_Operations.push_back(operation);
        GetPreloadManager().AddToQueue(operation);
        return operation;
    }

    // Runs the frame's integration until the condition holds; false when it never did.
    template <typename Condition> bool FramesUntil(Condition condition)
    {
        // The bound turns a stuck loading thread into a failed test instead of a hang, and the
        // sleep gives that thread time to work. The condition is looked at before the update, so
        // one that already holds runs no frame.
        for (int frame = 0; frame < 5000; ++frame)
        {
            if (condition())
                return true;
            GetPreloadManager().UpdateMainThread();
            Thread::Sleep(0.001);
        }
        return condition();
    }

    std::vector<TestOperation*> m_Operations;
};
} // namespace

TEST_F(PreloadManagerTest, PerformsByPriorityWithTiesInArrivalOrder)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<const char*, int>> queued;
        std::vector<std::string> performed;
    };
    // In the second row C and D, with priority 3, go ahead of A and B with 0, while each pair
    // keeps the order in which it was queued.
    const Row rows[] = {
        {"equal priorities", {{"A", 0}, {"B", 0}, {"C", 0}}, {"A", "B", "C"}},
        {"a later higher one overtakes", {{"A", 0}, {"B", 0}, {"C", 3}, {"D", 3}}, {"C", "D", "A", "B"}},
        {"negative priorities", {{"A", -1}, {"B", 0}, {"C", -1}}, {"B", "A", "C"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        {
            // The thread of the previous row runs already: holding the pause lock keeps it from
            // starting an operation before all are queued.
            ScopedMutexLock pause(GetPreloadManager().GetPauseMutex());
            for (const auto& entry : row.queued)
                Queue(entry.first, entry.second);
        }
        // The scope above has released the pause lock by now. Waiting while still holding it would
        // never end, because the loading thread could not start an operation.
        GetPreloadManager().WaitForAllOperations();
        std::vector<std::string> expected;
        for (const std::string& name : row.performed)
            expected.push_back("perform " + name);
        for (const std::string& name : row.performed)
            expected.push_back("activate " + name);
        // The loading thread can perform one operation while the main thread activates another, so
        // the two kinds may interleave differently from run to run. Sorting them into two lists
        // keeps the order within each kind, and the joined list is then the same every time.
        std::vector<std::string> performed;
        std::vector<std::string> activated;
        for (const std::string& event : TakeEvents())
            (event.rfind("perform", 0) == 0 ? performed : activated).push_back(event);
        performed.insert(performed.end(), activated.begin(), activated.end());
        EXPECT_EQ(expected, performed);
        for (TestOperation* operation : m_Operations)
            EXPECT_TRUE(operation->IsDone());
    }
}

TEST_F(PreloadManagerTest, HeldActivationStaysAtLoadProgressAndHoldsBackTheOperationsBehindIt)
{
    TestOperation* held = Queue("held");
    held->SetAllowSceneActivation(false);
    TestOperation* behind = Queue("behind");
    // Reaching the performed state shows that the held activation does not stop the loading thread
    // from working on the next operation.
    ASSERT_TRUE(FramesUntil([&] { return behind->GetState() == PreloadManagerOperation::kStatePerformed; }));
    // Extra frames give the manager the chance to activate something it should not before the
    // state is checked.
    for (int frame = 0; frame < 3; ++frame)
        GetPreloadManager().UpdateMainThread();
    EXPECT_FLOAT_EQ(0.9f, held->GetProgress());
    EXPECT_FALSE(held->IsDone());
    EXPECT_FALSE(behind->IsDone());
    EXPECT_EQ(2u, GetPreloadManager().GetIntegrationCount());

    held->SetAllowSceneActivation(true);
    ASSERT_TRUE(FramesUntil([&] { return behind->IsDone(); }));
    EXPECT_FLOAT_EQ(1.0f, held->GetProgress());
    EXPECT_EQ((std::vector<std::string>{"perform held", "perform behind", "activate held", "activate behind"}),
              TakeEvents());
}

// A single operation that must complete is enough to finish the two queued before it as well.
TEST_F(PreloadManagerTest, MustCompleteMakesTheNextFrameBlockUntilEverythingIsDone)
{
    TestOperation* held = Queue("held");
    held->SetAllowSceneActivation(false);
    Queue("first");
    Queue("urgent")->m_MustComplete = true;
    // One frame: the held activation is forced as well.
    GetPreloadManager().UpdateMainThread();
    for (TestOperation* operation : m_Operations)
        EXPECT_TRUE(operation->IsDone()) << operation->m_Name;
    EXPECT_EQ(0u, GetPreloadManager().GetQueueCount());
    EXPECT_EQ(0u, GetPreloadManager().GetIntegrationCount());
    // Blocking raised the loading thread's priority only while it lasted.
    EXPECT_EQ(kBelowNormalPriority, GetPreloadManager().GetThreadPriority());
}

TEST_F(PreloadManagerTest, StopCompletesWhatWasPerformedAndCancelsWhatIsStillQueued)
{
    // The loading thread takes nothing more until this one is completed, so the others stay
    // queued.
    TestOperation* gate = Queue("gate", 10);
    gate->m_CanPerformWhileIntegrating = false;
    gate->SetAllowSceneActivation(false);
    TestOperation* waiting = Queue("waiting");
    TestOperation* last = Queue("last", 5);
    ASSERT_TRUE(FramesUntil([&] { return gate->GetState() == PreloadManagerOperation::kStatePerformed; }));
    // An ordinary frame leaves the held gate alone, so its activation below is due to the stop.
    GetPreloadManager().UpdateMainThread();
    EXPECT_FALSE(gate->IsDone());

    StopPreloadManager();
    EXPECT_FALSE(GetPreloadManager().IsThreadRunning());
    // Shutdown activates regardless of the held activation.
    EXPECT_TRUE(gate->IsDone());
    EXPECT_FALSE(waiting->IsDone());
    EXPECT_FALSE(last->IsDone());
    EXPECT_FALSE(waiting->HasCoroutineCallback());
    // The cancellations come in arrival order, not by priority: "waiting" with 0 is cancelled
    // before "last" with 5.
    EXPECT_EQ((std::vector<std::string>{"perform gate", "activate gate", "cancel waiting", "cancel last"}),
              TakeEvents());
    EXPECT_EQ(0u, GetPreloadManager().GetQueueCount());

    // A stopped manager starts its thread again for new work.
    TestOperation* later = Queue("later");
    ASSERT_TRUE(FramesUntil([&] { return later->IsDone(); }));
    EXPECT_EQ((std::vector<std::string>{"perform later", "activate later"}), TakeEvents());
}

TEST_F(PreloadManagerTest, UnloadOperationRunsTheUnloaderOnTheMainThreadAfterTheLoadsBeforeIt)
{
    // Static, because a lambda that is to become a plain function pointer cannot capture locals.
    static int s_Mode = -1;
    static bool s_OnMainThread = false;
    SetUnloadUnusedAssetsFunction(
        [](int mode)
        {
            Note("unload");
            s_Mode = mode;
            s_OnMainThread = CurrentThread::IsMainThread();
        });
    Queue("load");
    // Creating the operation also queues it, between "load" and "after"; there is no AddToQueue
    // call for it here.
    PreloadManagerOperation* unload = CreateUnloadUnusedAssetsOperation(1);
    ASSERT_NE(nullptr, unload);
    Queue("after");
    GetPreloadManager().WaitForAllOperations();
    SetUnloadUnusedAssetsFunction(nullptr);
    EXPECT_TRUE(unload->IsDone());
    EXPECT_FLOAT_EQ(1.0f, unload->GetProgress());
    EXPECT_EQ(1, s_Mode);
    EXPECT_TRUE(s_OnMainThread);
    const std::vector<std::string> events = TakeEvents();
    // The loading thread waits for the unloader before it takes "after".
    const auto at = [&](const char* event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
    EXPECT_LT(at("activate load"), at("unload"));
    EXPECT_LT(at("unload"), at("perform after"));
    // This operation did not go through Queue, so TearDown does not know it, and the test checks
    // and releases its reference itself.
    EXPECT_EQ(1, unload->GetReferenceCount());
    unload->Release();
}

TEST_F(PreloadManagerTest, FrameSlotIntegratesThroughThePreloadManager)
{
    TestOperation* operation = Queue("frame");
    // Calls the registered frame callback instead of UpdateMainThread, so the test fails if the
    // slot does not lead to the preload manager.
    PlayerLoopCallback slot = GetPlayerLoopCallbacks().slots[21];
    ASSERT_NE(nullptr, slot);
    for (int frame = 0; frame < 5000 && !operation->IsDone(); ++frame)
    {
        slot();
        Thread::Sleep(0.001);
    }
    EXPECT_TRUE(operation->IsDone());
}

TEST_F(PreloadManagerTest, PreloadThreadCarriesItsName)
{
    // The buffer is static so that the callback can reach it without a capture. The callback asks
    // for the name of the thread it runs on, which is why it has to be called from the loading
    // thread's iteration.
    static char s_Name[32];
    s_Name[0] = '\0';
    static const auto record = [] { pthread_getname_np(pthread_self(), s_Name, sizeof(s_Name)); };
    // The plus sign turns the lambda into a function pointer; Unregister gets the same pointer and
    // so finds this entry.
    GetGlobalCallbackTable().preloadThreadIteration.Register(+record);
    Queue("named");
    GetPreloadManager().WaitForAllOperations();
    GetGlobalCallbackTable().preloadThreadIteration.Unregister(+record);
    EXPECT_STREQ("VirelPreload", s_Name);
}

TEST(PreloadBudget, FollowsTheLoadingThreadPriority)
{
    // Priorities 0, 2 and 4 have the budgets 2, 10 and 50. The values between them, below them and
    // far above them fall back to 4.
    const std::pair<int, int> rows[] = {{-1, 4}, {0, 2}, {1, 4}, {2, 10}, {3, 4}, {4, 50}, {5, 4}, {100, 4}};
    for (const auto& row : rows)
        EXPECT_EQ(row.second, GetPreloadBudgetForPriority(row.first)) << "priority " << row.first;
}

TEST(PlatformTicks, ConvertThroughTheTimebase)
{
    // A zero denominator gives 0 instead of a division by zero.
    EXPECT_EQ(0u, TicksToNanoseconds(12345, 1, 0));
    // 1000 * 125 / 3 is 41666.67, and the fraction is dropped. Without a ratio, as in the next
    // line, one tick counts as one nanosecond.
    EXPECT_EQ(41666u, TicksToNanoseconds(1000, 125, 3));
    EXPECT_EQ(2000000u, TicksToNanoseconds(2000000));
    EXPECT_FLOAT_EQ(2.0f, TicksToMilliseconds(2000000));
}
