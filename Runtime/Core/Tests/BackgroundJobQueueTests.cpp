/*
 * Checks that background jobs run on their own low-priority threads and pass results back as
 * callbacks on the main thread. A test schedules a job with a raw pointer, the job queues
 * callbacks from its worker, and these wait until the main thread calls
 * ExecuteMainThreadCallbacks. The pointed-to state mostly lives on the test's stack, so a test
 * that schedules jobs waits for them, or stops the queue, before it returns. The job scheduler has
 * to exist before the queue is fetched, and destroying it ends the queue as well.
 */
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Gives each test a fresh job system with two workers, so callbacks left over from one test cannot
// reach the next.
class BackgroundJobQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests can use m_Queue
        // without checking it again.
        ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 2), nullptr);
        m_Queue = GetBackgroundJobQueue();
        ASSERT_NE(m_Queue, nullptr);
    }
    void TearDown() override { DestroyJobScheduler(); }

    // Runs the main-thread callbacks until done() holds, as the player loop does once a frame.
    template <typename Predicate> void PumpUntil(Predicate done)
    {
        // The frame limit turns a lost callback into a failed expectation after the loop instead
        // of a test that hangs.
        for (int frame = 0; frame < 100000 && !done(); ++frame)
        {
            m_Queue->ExecuteMainThreadCallbacks();
            Thread::Sleep(0.0);
        }
    }

    // Borrowed from the job system, and not valid after TearDown.
    BackgroundJobQueue* m_Queue = nullptr;
};

// Shared by a job on a worker and its callbacks on the main thread. It sits on the test's stack,
// so it must outlive both.
struct Handoff
{
    BackgroundJobQueue* queue;
    std::mutex mutex;
    std::string jobThread;
    // Starts as true so that a job that never ran fails the check.
    bool jobOnMainThread = true;
    // Has no lock: it relies on the callbacks all running on one thread, which
    // callbacksOffMainThread verifies.
    std::vector<int> callbackOrder;
    std::atomic<int> callbacksOffMainThread{0};
    std::atomic<int> callbacks{0};
};

void RecordCallback(Handoff* handoff, int value)
{
    if (!CurrentThread::IsMainThread())
        handoff->callbacksOffMainThread.fetch_add(1);
    handoff->callbackOrder.push_back(value);
    // Counted last, so a count of 3 means that three values are already in callbackOrder.
    handoff->callbacks.fetch_add(1);
}

TEST_F(BackgroundJobQueueTest, WorkersAreSixteenLowPriorityBackgroundThreads)
{
    // This scheduler is separate from the one made in SetUp: it has 16 workers although SetUp
    // asked for two.
    JobScheduler& scheduler = m_Queue->GetScheduler();
    EXPECT_STREQ(scheduler.GetName(), "BackgroundWorker");
    ASSERT_EQ(scheduler.GetWorkerCount(), 16);
    for (int i = 0; i < 16; ++i)
    {
        const Thread* worker = scheduler.GetWorkerThread(i);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(worker->IsRunning());
        EXPECT_STREQ(worker->GetName(), "BackgroundWorker");
        EXPECT_EQ(worker->GetPriority(), kLowestPriority);
        EXPECT_EQ(worker->GetTemporaryAllocatorSize(), 0x8000u);
    }
}

TEST_F(BackgroundJobQueueTest, JobRunsInTheBackgroundAndHandsItsResultsToTheMainThreadInOrder)
{
    Handoff handoff;
    handoff.queue = m_Queue;
    JobTicket ticket = m_Queue->ScheduleJob(
        [](void* data)
        {
            Handoff* h = static_cast<Handoff*>(data);
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            {
                std::lock_guard<std::mutex> lock(h->mutex);
                h->jobThread = name;
                h->jobOnMainThread = CurrentThread::IsMainThread();
            }
            h->queue->QueueMainThreadCallback([](void* d) { RecordCallback(static_cast<Handoff*>(d), 1); }, h);
            h->queue->QueueMainThreadCallback([](void* d) { RecordCallback(static_cast<Handoff*>(d), 2); }, h);
            h->queue->QueueMainThreadCallback([](void* d) { RecordCallback(static_cast<Handoff*>(d), 3); }, h);
        },
        &handoff);
    EXPECT_FALSE(ticket.IsEmpty());
    PumpUntil([&] { return handoff.callbacks.load() == 3; });
    // The third callback can run before the job function has returned. Waiting for the ticket
    // makes sure the job is finished with handoff before its plain fields are read without the
    // mutex.
    WaitForJobTicket(ticket);
    EXPECT_FALSE(handoff.jobOnMainThread);
    // The platform keeps 15 bytes of a thread name.
    EXPECT_EQ(handoff.jobThread, std::string("BackgroundWorker").substr(0, kMaxThreadNameLength));
    EXPECT_EQ(handoff.callbackOrder, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(handoff.callbacksOffMainThread.load(), 0);
    // Nothing runs twice.
    m_Queue->ExecuteMainThreadCallbacks();
    EXPECT_EQ(handoff.callbacks.load(), 3);
}

TEST_F(BackgroundJobQueueTest, ManyJobsEachHandBackExactlyOneCallback)
{
    const int kJobs = 200;
    struct Shared
    {
        BackgroundJobQueue* queue;
        std::atomic<int> jobs{0};
        // A plain vector is enough because only callbacks change it, and those run in the main
        // thread's call below.
        std::vector<int> calls;
    } shared;
    shared.queue = m_Queue;
    shared.calls.assign(kJobs, 0);
    struct Item
    {
        Shared* shared;
        int index;
    };
    // Sized once before scheduling, because each job keeps a pointer to its element and a
    // reallocation would leave that pointer dangling.
    std::vector<Item> items(kJobs);
    std::vector<JobTicket> tickets(kJobs);
    for (int i = 0; i < kJobs; ++i)
    {
        items[i] = Item{&shared, i};
        tickets[i] = m_Queue->ScheduleJob(
            [](void* data)
            {
                Item* item = static_cast<Item*>(data);
                item->shared->jobs.fetch_add(1);
                item->shared->queue->QueueMainThreadCallback(
                    [](void* d)
                    {
                        Item* it = static_cast<Item*>(d);
                        ++it->shared->calls[it->index];
                    },
                    item);
            },
            &items[i]);
    }
    for (JobTicket& ticket : tickets)
        WaitForJobTicket(ticket);
    EXPECT_EQ(shared.jobs.load(), kJobs);
    // Every job has queued its callback before its ticket was done: one call runs them all.
    m_Queue->ExecuteMainThreadCallbacks();
    // Checking each index catches one lost callback and one doubled one, which would cancel out in
    // a total of 200.
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(shared.calls[i], 1) << "job " << i;
}

TEST_F(BackgroundJobQueueTest, CallbackQueuedByACallbackWaitsForTheNextCall)
{
    struct Poll
    {
        BackgroundJobQueue* queue;
        int runs = 0;
        static void Again(void* data)
        {
            Poll* poll = static_cast<Poll*>(data);
            ++poll->runs;
            // Requeues itself on each run. If ExecuteMainThreadCallbacks drained the queue until
            // it was empty, the first call would never return; instead runs goes 1, 2, 3 with the
            // calls.
            poll->queue->QueueMainThreadCallback(&Again, poll);
        }
    } poll;
    poll.queue = m_Queue;
    m_Queue->QueueMainThreadCallback(&Poll::Again, &poll);
    for (int call = 1; call <= 3; ++call)
    {
        m_Queue->ExecuteMainThreadCallbacks();
        EXPECT_EQ(poll.runs, call);
    }
    // The one still queued is dropped with the queue at tear-down, without running.
}

TEST_F(BackgroundJobQueueTest, BackgroundJobWaitsForItsDependencyOnTheMainScheduler)
{
    struct Order
    {
        std::atomic<bool> mainDone{false};
        std::atomic<bool> sawMainDone{false};
    } order;
    JobTicket mainTicket;
    SubmitJob(
        mainTicket,
        [](void* data)
        {
            // The delay gives the background job ample time to start too early if the dependency
            // were ignored, which would leave sawMainDone false.
            Thread::Sleep(0.005);
            static_cast<Order*>(data)->mainDone.store(true);
        },
        &order);
    JobTicket background = m_Queue->ScheduleJob(
        [](void* data)
        {
            Order* o = static_cast<Order*>(data);
            o->sawMainDone.store(o->mainDone.load());
        },
        &order, mainTicket);
    WaitForJobTicket(background);
    EXPECT_TRUE(order.sawMainDone.load());
    // Even if the dependency did not hold, the main job must be done before order leaves the
    // stack.
    WaitForJobTicket(mainTicket);
}

TEST_F(BackgroundJobQueueTest, CallbacksRunOnlyOnTheMainThread)
{
    std::atomic<int> runs{0};
    m_Queue->QueueMainThreadCallback([](void* d) { static_cast<std::atomic<int>*>(d)->fetch_add(1); }, &runs);

    struct Caller
    {
        BackgroundJobQueue* queue;
        std::atomic<int> errors{0};
        // The log callback may be called on the thread that logs, hence the atomic counter.
        static void OnLog(void* data, const LogEntry*, LogType type, bool)
        {
            if (type == kLogTypeError)
                static_cast<Caller*>(data)->errors.fetch_add(1);
        }
    } caller;
    caller.queue = m_Queue;
    GetGlobalCallbackTable().logMessage.Register(&Caller::OnLog, &caller);
    Thread thread;
    thread.SetName("CallbackTest");
    ASSERT_TRUE(thread.Run(
        [](void* data) -> void*
        {
            static_cast<Caller*>(data)->queue->ExecuteMainThreadCallbacks();
            return nullptr;
        },
        &caller));
    // Joining first ensures that the error from the wrong thread is counted before the total is
    // read.
    thread.WaitForExit(kThreadWaitNone);
    m_Queue->QueueMainThreadCallback(nullptr, nullptr);
    GetGlobalCallbackTable().logMessage.Unregister(&Caller::OnLog, &caller);
    // One error comes from executing on the other thread and one from queueing a null callback.
    EXPECT_EQ(caller.errors.load(), 2);
    EXPECT_EQ(runs.load(), 0);

    // Refused calls lose nothing: the callback is still there for the main thread.
    m_Queue->ExecuteMainThreadCallbacks();
    EXPECT_EQ(runs.load(), 1);
}

// A callback that owns what its user data points at: run or released, it frees it exactly once.
struct OwnedByCallback
{
    // Both counters belong to the test; deleting this object leaves them alone.
    std::atomic<int>* runs;
    std::atomic<int>* releases;

    static void Run(void* data)
    {
        OwnedByCallback* owned = static_cast<OwnedByCallback*>(data);
        owned->runs->fetch_add(1);
        delete owned;
    }
    static void Release(void* data)
    {
        OwnedByCallback* owned = static_cast<OwnedByCallback*>(data);
        owned->releases->fetch_add(1);
        delete owned;
    }
};

TEST(BackgroundJobQueueShutdown, CallbacksLeftWhenTheQueueStopsAreReleasedWithWhatTheyOwn)
{
    ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 1), nullptr);
    BackgroundJobQueue* queue = GetBackgroundJobQueue();
    std::atomic<int> runs{0};
    std::atomic<int> releases{0};
    // One runs in a frame before the stop; one is queued by a background job that finishes only
    // as the queue stops; one has no release and is dropped.
    queue->QueueMainThreadCallback(&OwnedByCallback::Run, new OwnedByCallback{&runs, &releases},
                                   &OwnedByCallback::Release);
    queue->ExecuteMainThreadCallbacks();
    // The job below gets null user data and its lambda captures nothing, so it reaches the
    // counters through statics.
    static std::atomic<int>* s_Runs;
    static std::atomic<int>* s_Releases;
    s_Runs = &runs;
    s_Releases = &releases;
    queue->ScheduleJob(
        [](void*)
        {
            // Keeps the job busy until Shutdown has most likely begun, so its callback arrives
            // after the last frame has been pumped.
            Thread::Sleep(0.05);
            GetBackgroundJobQueue()->QueueMainThreadCallback(
                &OwnedByCallback::Run, new OwnedByCallback{s_Runs, s_Releases}, &OwnedByCallback::Release);
        },
        nullptr);
    // Adding 100 makes a wrongly run callback stand out: runs would be 101 instead of 1.
    queue->QueueMainThreadCallback([](void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(100); }, &runs);

    // Waits for the sleeping job, then releases the callback it queued. That gives one run from
    // the earlier frame and one release from here.
    queue->Shutdown(kJobQuitWhenIdle);
    EXPECT_EQ(1, runs.load());
    EXPECT_EQ(1, releases.load());

    // Queued after the stop: released when the queue goes.
    queue->QueueMainThreadCallback(&OwnedByCallback::Run, new OwnedByCallback{&runs, &releases},
                                   &OwnedByCallback::Release);
    DestroyJobScheduler();
    EXPECT_EQ(1, runs.load());
    EXPECT_EQ(2, releases.load());
}

TEST(BackgroundJobQueueShutdown, DestroyFinishesQueuedBackgroundWork)
{
    ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 1), nullptr);
    BackgroundJobQueue* queue = GetBackgroundJobQueue();
    ASSERT_NE(queue, nullptr);
    std::atomic<int> runs{0};
    const int kJobs = 100;
    for (int i = 0; i < kJobs; ++i)
    {
        queue->ScheduleJob(
            [](void* data)
            {
                std::atomic<int>* r = static_cast<std::atomic<int>*>(data);
                r->fetch_add(1);
                // Jobs still finishing during the destroy call use the global accessor, so it has
                // to keep returning the queue until the last of them is done.
                GetBackgroundJobQueue()->QueueMainThreadCallback([](void*) {}, nullptr);
            },
            &runs);
    }
    // The tickets were discarded, so this call alone has to wait for all 100 jobs.
    DestroyJobScheduler();
    EXPECT_EQ(runs.load(), kJobs);
    EXPECT_EQ(GetBackgroundJobQueue(), nullptr);
}
} // namespace
