/*
 * Exercises the job scheduler from its creation to its shutdown, together with the helpers built
 * on it: tickets, batches, fence lists, ranges and the counting semaphore. Most tests submit work
 * that counts or records what it sees, wait on the ticket, and then compare the counts. To make
 * the order of events certain, they hold a worker in a blocking job, look at what must not have
 * run yet, and then let it go. Job data lives on the test's stack, so the jobs that use it must be
 * finished before it goes out of scope. Some tests use the global scheduler of the fixture, others
 * build one of their own.
 */
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/CountingSemaphore.h"
#include "Runtime/Core/Jobs/JobBatchSubmitter.h"
#include "Runtime/Core/Jobs/JobFenceList.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/AtomicOps.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Counts the errors logged while it lives.
class ErrorCounter
{
public:
    // Registers the address of this object, so a counter has to stay where it was built until the
    // destructor unregisters the same pair of function and pointer.
    ErrorCounter() { GetGlobalCallbackTable().logMessage.Register(&Callback, this); }
    ~ErrorCounter() { GetGlobalCallbackTable().logMessage.Unregister(&Callback, this); }
    int Count() const { return m_Errors.load(); }

private:
    // Messages of other types are let through without being counted, so a warning does not upset a
    // test that expects an exact number of errors.
    static void Callback(void* userData, const LogEntry*, LogType type, bool)
    {
        if (type == kLogTypeError)
            static_cast<ErrorCounter*>(userData)->m_Errors.fetch_add(1);
    }
    std::atomic<int> m_Errors{0};
};

std::string CurrentThreadName()
{
    // Zeroed first, so a failed call gives an empty name. On Linux a thread name holds at most 15
    // characters, and "Worker Thread" with its 13 comes back whole.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// A job that holds its worker until released, so that tests can fix what runs where.
struct Blocker
{
    // Written by the job and read by the test, while release goes the other way. Once Run has
    // started, release must be set before the Blocker goes out of scope or the scheduler is shut
    // down, because the worker stays in the loop until then.
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};

    static void Run(void* data)
    {
        Blocker* blocker = static_cast<Blocker*>(data);
        blocker->started.store(true);
        while (!blocker->release.load())
            Thread::Sleep(0.0);
    }
    // Only polls and runs no jobs itself, so when it returns the blocking job is known to sit on
    // another thread and not on the caller.
    void WaitUntilStarted()
    {
        while (!started.load())
            Thread::Sleep(0.0);
    }
};

// The data must point to a std::atomic<int>. The signature fits both a job and a completion, and
// the tests use it as either.
void CountJob(void* data)
{
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

// The main job system with a fixed number of workers for the length of a test.
class JobSystemTest : public ::testing::Test
{
protected:
    // Several expected numbers below rest on these three workers: the three jobs that must
    // overlap, the 2 * 3 + 2 = 8 ranges and the batch limit of 3. A failed assertion here makes
    // gtest skip the test body.
    void SetUp() override { ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 3), nullptr); }
    void TearDown() override { DestroyJobScheduler(); }
};

TEST(JobSystemLifecycle, CreateStartsNamedWorkersAndDestroyJoinsThemAll)
{
    struct Case
    {
        int requested;
        int expected;
    };
    const int processors = GetProcessorCount();
    // A negative request means one worker less than there are processors, kept between 1 and 128:
    // 8 processors give 7, and a single one still gives 1. An explicit 0 is raised to 1, and 500
    // is cut to 128.
    const Case cases[] = {
        {-1, std::max(1, std::min(processors - 1, 128))},
        {0, 1},
        {2, 2},
        {500, 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested);
        JobScheduler* scheduler = CreateJobScheduler("Virel Job System", "Worker Thread", c.requested);
        ASSERT_NE(scheduler, nullptr);
        EXPECT_EQ(GetJobScheduler(), scheduler);
        EXPECT_EQ(GetJobWorkerCount(), c.expected);
        EXPECT_STREQ(scheduler->GetName(), "Virel Job System");
        for (int i = 0; i < scheduler->GetWorkerCount(); ++i)
        {
            const Thread* worker = scheduler->GetWorkerThread(i);
            ASSERT_NE(worker, nullptr);
            EXPECT_TRUE(worker->IsRunning());
            EXPECT_STREQ(worker->GetName(), "Worker Thread");
            EXPECT_EQ(worker->GetPriority(), kNormalPriority);
            EXPECT_EQ(worker->GetTemporaryAllocatorSize(), 0x40000u);
        }
        // The background queue comes and goes with the main scheduler and has 16 workers of its
        // own, whatever number was requested for the main one.
        BackgroundJobQueue* background = GetBackgroundJobQueue();
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->GetScheduler().GetWorkerCount(), 16);
        DestroyJobScheduler();
        // Each pass must leave no scheduler behind, since the next one creates it anew and the
        // inline test below asserts that none exists.
        EXPECT_EQ(GetJobScheduler(), nullptr);
        EXPECT_EQ(GetBackgroundJobQueue(), nullptr);
        EXPECT_EQ(GetJobWorkerCount(), 0);
    }
}

TEST(JobSystemLifecycle, WithoutSchedulerWorkRunsInlineInOrder)
{
    ASSERT_EQ(GetJobScheduler(), nullptr);
    struct Record
    {
        // A plain vector without a lock is enough, because with no scheduler each job runs on the
        // calling thread.
        std::vector<int> order;
    } record;
    JobTicket ticket;
    SubmitJobForEach(
        ticket,
        [](void* data, uint32_t index) { static_cast<Record*>(data)->order.push_back(static_cast<int>(index)); },
        &record, 3, [](void* data) { static_cast<Record*>(data)->order.push_back(-1); });
    // Everything has run by the time the submission returns, so there is nothing left for the
    // ticket to stand for.
    EXPECT_TRUE(ticket.IsEmpty());
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(record.order, (std::vector<int>{0, 1, 2, -1}));
}

TEST_F(JobSystemTest, JobsRunOnWorkerThreadsWithTheirName)
{
    struct Seen
    {
        std::mutex mutex;
        std::vector<std::string> names;
        std::atomic<int> release{0};
    } seen;
    // Each job holds its worker until all three run, so every worker takes one.
    JobTicket ticket;
    SubmitJobForEach(
        ticket,
        [](void* data, uint32_t)
        {
            Seen* s = static_cast<Seen*>(data);
            {
                // The lock covers only the push. If it were held through the loop below, the other
                // two jobs could not record their names, release would never reach 3 and all three
                // would hang.
                std::lock_guard<std::mutex> lock(s->mutex);
                s->names.push_back(CurrentThreadName());
            }
            s->release.fetch_add(1);
            while (s->release.load() < 3)
                Thread::Sleep(0.0);
        },
        &seen, 3, nullptr);
    // Do not help: the main thread must not take one of the jobs.
    while (!IsJobTicketDone(ticket))
        Thread::Sleep(0.0);
    // The group is already done here, so this does not block or run a job; it only settles the
    // ticket.
    WaitForJobTicket(ticket);
    ASSERT_EQ(seen.names.size(), 3u);
    for (const std::string& name : seen.names)
        EXPECT_EQ(name, "Worker Thread");
}

TEST_F(JobSystemTest, ForEachRunsEveryIndexOnceAndTheCompletionOnceAfterAll)
{
    struct Case
    {
        int count;
        int flags;
    };
    // The counts cover a single job, a few more jobs than workers, and far more than workers, the
    // last with both ways of starting.
    const Case cases[] = {
        {1, kJobFlagNone}, {7, kJobFlagStartImmediately}, {1000, kJobFlagNone}, {1000, kJobFlagStartImmediately}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " indices, flags " << c.flags);
        struct State
        {
            // Sized in the constructor because atomics can be neither copied nor moved, which
            // rules out growing the vector later.
            std::vector<std::atomic<int>> hits;
            std::atomic<int> done{0};
            std::atomic<int> completions{0};
            // Starts at -1 so that a completion that never ran cannot be mistaken for one that ran
            // and saw no finished jobs.
            std::atomic<int> doneAtCompletion{-1};
            explicit State(int n) : hits(n) {}
        } state(c.count);
        JobTicket ticket;
        SubmitJobForEach(
            ticket,
            [](void* data, uint32_t index)
            {
                State* s = static_cast<State*>(data);
                s->hits[index].fetch_add(1);
                s->done.fetch_add(1);
            },
            &state, c.count,
            [](void* data)
            {
                State* s = static_cast<State*>(data);
                // Takes the number of finished jobs as the completion sees it. Had it started
                // before the last of 1000 jobs was done, the stored value would be below 1000 and
                // the check after the wait would fail.
                s->doneAtCompletion.store(s->done.load());
                s->completions.fetch_add(1);
            },
            c.flags);
        WaitForJobTicket(ticket);
        EXPECT_TRUE(ticket.IsEmpty());
        EXPECT_EQ(state.completions.load(), 1);
        EXPECT_EQ(state.doneAtCompletion.load(), c.count);
        // Asserts instead of expecting, so that a broken run stops at the first wrong index and
        // does not print up to a thousand failures.
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(state.hits[i].load(), 1) << "index " << i;
    }
}

TEST_F(JobSystemTest, ForEachWithoutIndicesStillRunsItsCompletionAfterTheDependency)
{
    Blocker blocker;
    JobTicket blocking;
    SubmitJob(blocking, &Blocker::Run, &blocker, kJobFlagStartImmediately);
    std::atomic<int> completions{0};
    JobTicket ticket;
    // With a count of 0 the job function is never called, and only the completion can raise the
    // counter. It receives the same data pointer as the jobs would, which is why &completions is
    // passed there.
    SubmitJobForEachAfter(
        ticket, [](void*, uint32_t) {}, &completions, 0, blocking, &CountJob);
    // Gives a completion that ignored the dependency time to run and be caught by the next check.
    Thread::Sleep(0.01);
    EXPECT_EQ(completions.load(), 0);
    blocker.release.store(true);
    WaitForJobTicket(ticket);
    EXPECT_EQ(completions.load(), 1);
    WaitForJobTicket(blocking);
}

// A chain of groups, each depending on the one before: no job of a group may start before
// every job of the previous group has finished.
TEST_F(JobSystemTest, ChainedGroupsRunInDependencyOrder)
{
    const int kGroups = 40;
    const int kJobsPerGroup = 8;
    struct Chain
    {
        std::atomic<int> finished[kGroups];
        std::atomic<int> violations{0};
    } chain;
    for (std::atomic<int>& f : chain.finished)
        f.store(0);
    struct Step
    {
        Chain* chain;
        int group;
    } steps[kGroups];

    const int flagSets[] = {kJobFlagNone, kJobFlagStartImmediately};
    for (int flags : flagSets)
    {
        SCOPED_TRACE(flags);
        for (std::atomic<int>& f : chain.finished)
            f.store(0);
        std::vector<JobTicket> tickets(kGroups);
        for (int g = 0; g < kGroups; ++g)
        {
            // A job gets a pointer to its step, so the array is declared outside the loops and
            // keeps its address while the jobs run.
            steps[g] = Step{&chain, g};
            // The first group gets an empty ticket, which stands for no dependency.
            const JobTicket dependency = g > 0 ? tickets[g - 1] : JobTicket();
            SubmitJobForEachAfter(
                tickets[g],
                [](void* data, uint32_t)
                {
                    Step* step = static_cast<Step*>(data);
                    // The order is checked from inside the jobs: when a job of group 5 starts, all
                    // 8 jobs of group 4 must have counted themselves. Any other number is a
                    // violation.
                    if (step->group > 0 && step->chain->finished[step->group - 1].load() != kJobsPerGroup)
                        step->chain->violations.fetch_add(1);
                    // Give later groups a chance to start too early if the ordering were broken.
                    for (int spin = 0; spin < 50; ++spin)
                        AtomicPause();
                    step->chain->finished[step->group].fetch_add(1);
                },
                &steps[g], kJobsPerGroup, dependency, nullptr, flags);
        }
        // Waiting for the last group alone is enough, because it cannot start until the whole
        // chain before it has finished. The loop below checks that the earlier tickets then count
        // as done.
        WaitForJobTicket(tickets[kGroups - 1]);
        EXPECT_EQ(chain.violations.load(), 0);
        for (int g = 0; g < kGroups; ++g)
        {
            EXPECT_EQ(chain.finished[g].load(), kJobsPerGroup) << "group " << g;
            EXPECT_TRUE(IsJobTicketDone(tickets[g]));
        }
    }
}

// What a group's jobs and its completion write as plain data is seen by the group that depends
// on it and by a thread that only polls the ticket, whether the dependent waited in the pending
// queue or started at once. Under ThreadSanitizer a hand-off it cannot follow shows as a race.
TEST_F(JobSystemTest, PlainWritesOfAGroupAreSeenByItsDependentAndByWhoeverSeesItDone)
{
    const int kRounds = 200;
    struct Round
    {
        // Deliberately not atomic: the values can be seen correctly only if the scheduler itself
        // orders the writes of one group before the reads of the next.
        int parts[4];
        int sum;
        int seenByDependent;
    };
    const int flagSets[] = {kJobFlagNone, kJobFlagStartImmediately};
    for (int flags : flagSets)
    {
        SCOPED_TRACE(flags);
        // Filled to its full size at once, since the jobs hold the address of a round and a
        // growing vector would move it.
        std::vector<Round> rounds(kRounds, Round{{0, 0, 0, 0}, 0, 0});
        for (Round& round : rounds)
        {
            JobTicket combined;
            // The four jobs write 1, 2, 3 and 4, the completion adds them up to 10, and the
            // dependent job copies that sum. A dependent that ran ahead of the completion would
            // copy 0.
            SubmitJobForEach(
                combined, [](void* data, uint32_t i) { static_cast<Round*>(data)->parts[i] = int(i) + 1; }, &round, 4,
                [](void* data)
                {
                    Round* r = static_cast<Round*>(data);
                    r->sum = r->parts[0] + r->parts[1] + r->parts[2] + r->parts[3];
                },
                flags);
            JobTicket dependent;
            SubmitJobAfter(
                dependent,
                [](void* data) { static_cast<Round*>(data)->seenByDependent = static_cast<Round*>(data)->sum; }, &round,
                combined, flags);
            // Polls instead of waiting, so that seeing the ticket done is by itself what makes the
            // job's plain write visible to this thread.
            while (!IsJobTicketDone(dependent))
                AtomicPause();
            ASSERT_EQ(round.seenByDependent, 10);
            WaitForJobTicket(dependent);
            WaitForJobTicket(combined);
        }
    }
}

// Many groups behind one running group: none may start before it ends, all run after.
TEST_F(JobSystemTest, GroupsWaitingBehindARunningGroupAllRunAfterIt)
{
    Blocker blocker;
    JobTicket root;
    SubmitJob(root, &Blocker::Run, &blocker, kJobFlagStartImmediately);
    // The root has to be running, not merely queued, when the dependents are submitted, as that is
    // the situation under test.
    blocker.WaitUntilStarted();

    struct Fan
    {
        Blocker* blocker;
        std::atomic<int> ran{0};
        std::atomic<int> early{0};
    } fan;
    fan.blocker = &blocker;
    const int kDependents = 50;
    std::vector<JobTicket> tickets(kDependents);
    for (int i = 0; i < kDependents; ++i)
    {
        // Even dependents start immediately and odd ones do not, so 25 of each kind wait behind
        // the same root.
        SubmitJobAfter(
            tickets[i],
            [](void* data)
            {
                Fan* f = static_cast<Fan*>(data);
                // The job reads the release flag itself, so a start that comes too early is
                // noticed even when it falls after the check on the main thread.
                if (!f->blocker->release.load())
                    f->early.fetch_add(1);
                f->ran.fetch_add(1);
            },
            &fan, root, i % 2 == 0 ? kJobFlagStartImmediately : kJobFlagNone);
    }
    Thread::Sleep(0.01);
    EXPECT_EQ(fan.ran.load(), 0);
    EXPECT_FALSE(IsJobTicketDone(tickets[0]));
    blocker.release.store(true);
    for (JobTicket& ticket : tickets)
        WaitForJobTicket(ticket);
    EXPECT_EQ(fan.ran.load(), kDependents);
    EXPECT_EQ(fan.early.load(), 0);
    WaitForJobTicket(root);
}

// With its only worker held, a scheduler's jobs can only run on the thread that waits.
TEST(JobSchedulerHelping, WaitingMainThreadRunsTheReadyJobsItself)
{
    ASSERT_TRUE(CurrentThread::IsMainThread());
    JobScheduler scheduler(1, 0x40000, "Test Job System", "Worker Thread", kNormalPriority);
    Blocker blocker;
    JobTicket blocking;
    scheduler.SubmitJob(blocking, &Blocker::Run, &blocker, JobTicket(), kJobFlagStartImmediately);
    // Without this the worker could still be free to take the jobs below, or the main thread,
    // helping while it waits, could pick up the blocking job itself and never get to the line that
    // releases it.
    blocker.WaitUntilStarted();

    const int flagSets[] = {kJobFlagNone, kJobFlagStartImmediately};
    for (int flags : flagSets)
    {
        SCOPED_TRACE(flags);
        struct Seen
        {
            std::atomic<int> onMainThread{0};
            std::atomic<int> elsewhere{0};
        } seen;
        JobTicket ticket;
        scheduler.SubmitJobForEach(
            ticket,
            [](void* data, uint32_t)
            {
                Seen* s = static_cast<Seen*>(data);
                (CurrentThread::IsMainThread() ? s->onMainThread : s->elsewhere).fetch_add(1);
            },
            &seen, 20, nullptr, JobTicket(), flags);
        // The worker is held, so this wait can end only if the calling thread runs all 20 jobs.
        // Both flag settings must allow that.
        WaitForJobTicket(ticket);
        EXPECT_EQ(seen.onMainThread.load(), 20);
        EXPECT_EQ(seen.elsewhere.load(), 0);
    }
    // The release has to come before the wait and the shutdown, as both need the worker to leave
    // its loop.
    blocker.release.store(true);
    WaitForJobTicket(blocking);
    scheduler.Shutdown(kJobQuitWhenIdle);
}

// Jobs that submit jobs and wait for them: the waiting workers must run the inner jobs.
TEST_F(JobSystemTest, JobsMaySubmitAndWaitForOtherJobs)
{
    struct Nested
    {
        std::atomic<int> inner{0};
    } nested;
    JobTicket outer;
    // Twelve outer jobs are four times the number of workers, so every worker can be inside a wait
    // at the same time. If waiting did not run inner jobs, none would be left to do so. The total
    // is 12 * 10 = 120.
    SubmitJobForEach(
        outer,
        [](void* data, uint32_t)
        {
            JobTicket ticket;
            SubmitJobForEach(
                ticket, [](void* d, uint32_t) { static_cast<Nested*>(d)->inner.fetch_add(1); }, data, 10, nullptr);
            WaitForJobTicket(ticket);
        },
        &nested, 12, nullptr);
    WaitForJobTicket(outer);
    EXPECT_EQ(nested.inner.load(), 120);
}

// Several threads submit chains at once; every job runs exactly once.
TEST_F(JobSystemTest, ConcurrentSubmittersLoseNothing)
{
    const int kThreads = 4;
    const int kRounds = 200;
    struct Shared
    {
        std::atomic<int> ran{0};
        std::atomic<int> violations{0};
    } shared;
    struct Round
    {
        Shared* shared;
        std::atomic<int> first{0};
    };
    auto body = [](void* data) -> void*
    {
        Shared* s = static_cast<Shared*>(data);
        // Jobs keep pointers into this vector, so it gets its full size up front, and the function
        // waits for each round's last ticket before the vector is destroyed.
        std::vector<Round> rounds(kRounds);
        std::vector<JobTicket> tickets(kRounds);
        for (int r = 0; r < kRounds; ++r)
        {
            rounds[r].shared = s;
            JobTicket first;
            SubmitJobForEach(
                first,
                [](void* d, uint32_t)
                {
                    Round* round = static_cast<Round*>(d);
                    round->first.fetch_add(1);
                    round->shared->ran.fetch_add(1);
                },
                &rounds[r], 3, nullptr, r % 2 == 0 ? kJobFlagStartImmediately : kJobFlagNone);
            SubmitJobAfter(
                tickets[r],
                [](void* d)
                {
                    Round* round = static_cast<Round*>(d);
                    // The dependent must find all three jobs of its own round finished, however
                    // the rounds of the other threads are mixed in between.
                    if (round->first.load() != 3)
                        round->shared->violations.fetch_add(1);
                    round->shared->ran.fetch_add(1);
                },
                &rounds[r], first);
            // Only the second group's ticket is kept: clearing the first must not cancel it.
            first.Clear();
        }
        for (JobTicket& ticket : tickets)
            WaitForJobTicket(ticket);
        return nullptr;
    };
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back(new Thread());
        threads.back()->SetName("JobSubmitter");
        ASSERT_TRUE(threads.back()->Run(body, &shared));
    }
    for (std::unique_ptr<Thread>& thread : threads)
        thread->WaitForExit(kThreadWaitNone);
    // Each round runs three jobs and one dependent, so 4 threads * 200 rounds * 4 jobs make 3200.
    // A lost job lowers the number and one run twice raises it.
    EXPECT_EQ(shared.ran.load(), kThreads * kRounds * 4);
    EXPECT_EQ(shared.violations.load(), 0);
}

TEST_F(JobSystemTest, TicketOfARecycledGroupCountsAsDone)
{
    std::atomic<int> count{0};
    JobTicket first;
    SubmitJob(first, &CountJob, &count, kJobFlagStartImmediately);
    // Waiting empties the ticket it is given, so a copy is kept to ask about the finished group
    // afterwards.
    const JobTicket old = first;
    WaitForJobTicket(first);
    ASSERT_TRUE(IsJobTicketDone(old));

    // Finished groups go back to a LIFO pool (once the finishing thread lets go of them), so a
    // later submission soon reuses the same group; hold that one.
    Blocker blocker;
    JobTicket reused;
    for (int attempt = 0; attempt < 1000 && reused.group != old.group; ++attempt)
    {
        // The previous blocking job must be over before release is set back to false, or it could
        // miss its release and hold a worker for good. On the first pass the ticket is empty and
        // there is nothing to wait for.
        WaitForJobTicket(reused);
        blocker.release.store(false);
        SubmitJob(reused, &Blocker::Run, &blocker, kJobFlagStartImmediately);
        // Only a group that is not the wanted one is let go. On a match the job stays blocked, so
        // the checks below meet the old group while it is in use again.
        if (reused.group != old.group)
            blocker.release.store(true);
    }
    ASSERT_EQ(reused.group, old.group);
    // The group pointer is the same for both tickets, so only the version tells them apart. That
    // is how the old ticket counts as done while the new one does not.
    EXPECT_NE(reused.version, old.version);
    EXPECT_FALSE(IsJobTicketDone(reused));
    EXPECT_TRUE(IsJobTicketDone(old));
    JobTicket stale = old;
    WaitForJobTicket(stale); // must return at once, not wait for the new use of the group
    EXPECT_TRUE(stale.IsEmpty());
    blocker.release.store(true);
    WaitForJobTicket(reused);
}

TEST_F(JobSystemTest, SubmittingWaitsForWhatTheTicketStillHolds)
{
    Blocker blocker;
    JobTicket ticket;
    SubmitJob(ticket, &Blocker::Run, &blocker, kJobFlagStartImmediately);
    blocker.WaitUntilStarted();
    // A copy, because the submission further down replaces what the ticket holds, and the held job
    // must still be asked about after that.
    const JobTicket held = ticket;

    // An empty list neither waits nor touches the ticket.
    SubmitJobList(ticket, nullptr, 0);
    EXPECT_EQ(ticket.group, held.group);
    EXPECT_EQ(ticket.version, held.version);
    EXPECT_FALSE(IsJobTicketDone(ticket));

    // A real submission must wait for the held job first.
    struct Releaser
    {
        static void* Run(void* data)
        {
            Thread::Sleep(0.01);
            static_cast<Blocker*>(data)->release.store(true);
            return nullptr;
        }
    };
    // The release has to come from another thread, since this one is stuck inside SubmitJobList
    // until the blocking job ends.
    Thread releaser;
    releaser.SetName("JobTestRelease");
    ASSERT_TRUE(releaser.Run(&Releaser::Run, &blocker));
    struct Order
    {
        Blocker* blocker;
        std::atomic<bool> releasedFirst{false};
    } order;
    order.blocker = &blocker;
    // The first job stores whether release was already set when it ran. Had the list started
    // before the held job ended, it would most likely have stored false.
    JobListEntry jobs[2] = {
        {[](void* d) { static_cast<Order*>(d)->releasedFirst.store(static_cast<Order*>(d)->blocker->release.load()); },
         &order},
        {[](void*) {}, nullptr},
    };
    SubmitJobList(ticket, jobs, 2);
    EXPECT_TRUE(IsJobTicketDone(held));
    WaitForJobTicket(ticket);
    EXPECT_TRUE(order.releasedFirst.load());
    releaser.WaitForExit(kThreadWaitNone);
}

TEST_F(JobSystemTest, NoDefaultDependencyFlagSkipsTheDefaultDependency)
{
    JobScheduler* scheduler = GetJobScheduler();
    Blocker blocker;
    JobTicket blocking;
    SubmitJob(blocking, &Blocker::Run, &blocker, kJobFlagStartImmediately);
    // From here on, a submission that names no dependency waits behind the blocking job unless it
    // carries the flag that opts out.
    scheduler->SetDefaultDependency(blocking);

    std::atomic<int> free{0};
    std::atomic<int> held{0};
    JobTicket freeTicket;
    JobTicket heldTicket;
    SubmitJob(freeTicket, &CountJob, &free, kJobFlagNoDefaultDependency);
    SubmitJob(heldTicket, &CountJob, &held);
    // This can return although the blocker is still held, which shows that the flagged job does
    // not depend on it.
    WaitForJobTicket(freeTicket);
    EXPECT_EQ(free.load(), 1);
    Thread::Sleep(0.01);
    EXPECT_EQ(held.load(), 0);
    EXPECT_FALSE(IsJobTicketDone(heldTicket));

    blocker.release.store(true);
    WaitForJobTicket(heldTicket);
    EXPECT_EQ(held.load(), 1);
    // Put back to an empty ticket, so that nothing submitted later is tied to the blocking job.
    scheduler->SetDefaultDependency(JobTicket());
    WaitForJobTicket(blocking);
}

TEST_F(JobSystemTest, InvalidSubmissionsAreLoggedAndSubmitNothing)
{
    std::atomic<int> count{0};
    // The first entry is valid on purpose: one null entry must reject the whole list, so this job
    // may not run either and count stays 0.
    const JobListEntry withNull[2] = {{&CountJob, &count}, {nullptr, nullptr}};
    struct Case
    {
        const char* what;
        void (*submit)(JobTicket& ticket, const JobListEntry* list);
    };
    const Case cases[] = {
        {"null job", [](JobTicket& t, const JobListEntry*) { SubmitJob(t, nullptr, nullptr); }},
        {"negative list count", [](JobTicket& t, const JobListEntry* l) { SubmitJobList(t, l, -1); }},
        {"null list", [](JobTicket& t, const JobListEntry*) { SubmitJobList(t, nullptr, 3); }},
        {"null entry in list", [](JobTicket& t, const JobListEntry* l) { SubmitJobList(t, l, 2); }},
        {"null for-each", [](JobTicket& t, const JobListEntry*) { SubmitJobForEach(t, nullptr, nullptr, 4, nullptr); }},
        {"negative for-each count",
         [](JobTicket& t, const JobListEntry* l)
         {
             SubmitJobForEach(
                 t, [](void*, uint32_t) {}, const_cast<JobListEntry*>(l), -2, &CountJob);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh counter for each case, so that exactly one error is asked of every bad
        // submission and not just six in total.
        ErrorCounter errors;
        JobTicket ticket;
        c.submit(ticket, withNull);
        EXPECT_EQ(errors.Count(), 1);
        EXPECT_TRUE(ticket.IsEmpty());
    }
    EXPECT_EQ(count.load(), 0);
}

TEST(JobSchedulerShutdown, QuitModesDecideWhetherQueuedWorkRuns)
{
    struct Case
    {
        JobQuitMode mode;
        int expectedRuns;
    };
    const int kQueued = 30;
    const Case cases[] = {{kJobQuitWhenIdle, kQueued}, {kJobQuitImmediately, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        JobScheduler scheduler(1, 0x40000, "Test Job System", "Worker Thread", kNormalPriority);
        // The only worker holds its job until shutdown has begun, so the queued work is still
        // queued when the workers learn the quit mode.
        struct Hold
        {
            JobScheduler* scheduler;
            std::atomic<bool> started{false};
        } hold;
        hold.scheduler = &scheduler;
        JobTicket holding;
        scheduler.SubmitJob(
            holding,
            [](void* d)
            {
                Hold* h = static_cast<Hold*>(d);
                h->started.store(true);
                // Watches the quit mode and not a flag of the test, because Shutdown does not
                // return until the worker is done and the test could set nothing in the meantime.
                while (h->scheduler->GetQuitMode() == kJobQuitNone)
                    Thread::Sleep(0.0);
            },
            &hold, JobTicket(), kJobFlagStartImmediately);
        while (!hold.started.load())
            Thread::Sleep(0.0);
        std::atomic<int> runs{0};
        JobTicket queued;
        // The two modes are tried with different flags: the jobs to be dropped were told to start
        // immediately, the jobs to be finished were not. The former must give 0 runs, the latter
        // all 30.
        scheduler.SubmitJobForEach(
            queued, [](void* d, uint32_t) { static_cast<std::atomic<int>*>(d)->fetch_add(1); }, &runs, kQueued, nullptr,
            JobTicket(), c.mode == kJobQuitImmediately ? kJobFlagStartImmediately : kJobFlagNone);
        scheduler.Shutdown(c.mode);
        EXPECT_TRUE(scheduler.IsShutDown());
        EXPECT_EQ(runs.load(), c.expectedRuns);
        // After the shutdown the worker count is still reported, but each slot answers with no
        // thread.
        for (int i = 0; i < scheduler.GetWorkerCount(); ++i)
            EXPECT_EQ(scheduler.GetWorkerThread(i), nullptr);

        ErrorCounter errors;
        JobTicket late;
        // A scheduler that has shut down refuses new work: it logs one error and leaves the ticket
        // empty, so nobody can end up waiting for a job that will never run.
        scheduler.SubmitJob(late, &CountJob, &runs, JobTicket(), kJobFlagNone);
        EXPECT_EQ(errors.Count(), 1);
        EXPECT_TRUE(late.IsEmpty());
    }
}

TEST(JobCountingSemaphore, ReleaseIsCappedAndWakesOnlySleepers)
{
    // The 3 is the upper limit of the count: releasing 5 at once gives 3, and one more leaves it
    // there.
    CountingSemaphore semaphore(3);
    semaphore.Release(5);
    EXPECT_EQ(semaphore.GetCount(), 3);
    semaphore.Release(1);
    EXPECT_EQ(semaphore.GetCount(), 3);
    for (int i = 0; i < 3; ++i)
        semaphore.Wait(); // must not block
    EXPECT_EQ(semaphore.GetCount(), 0);

    struct Sleeper
    {
        CountingSemaphore* semaphore;
        std::atomic<bool> woke{false};
        static void* Run(void* data)
        {
            Sleeper* s = static_cast<Sleeper*>(data);
            s->semaphore->Wait();
            s->woke.store(true);
            return nullptr;
        }
    } sleepers[2];
    Thread threads[2];
    for (int i = 0; i < 2; ++i)
    {
        sleepers[i].semaphore = &semaphore;
        threads[i].SetName("SemaphoreTest");
        ASSERT_TRUE(threads[i].Run(&Sleeper::Run, &sleepers[i]));
    }
    // A negative count is the number of threads waiting. Only at -2 are both known to be counted
    // as sleepers, so the single release below has two to choose from.
    while (semaphore.GetCount() != -2)
        Thread::Sleep(0.0);
    semaphore.Release(1);
    while (!sleepers[0].woke.load() && !sleepers[1].woke.load())
        Thread::Sleep(0.0);
    // One release takes the count from -2 to -1 and lets one thread go, and it does not matter
    // which. The other must still be asleep.
    EXPECT_EQ(semaphore.GetCount(), -1);
    EXPECT_FALSE(sleepers[0].woke.load() && sleepers[1].woke.load());
    // From -1, ten more would lead to 9, but the limit keeps the count at 3. The remaining sleeper
    // must wake all the same, or the joins below would hang.
    semaphore.Release(10);
    for (Thread& thread : threads)
        thread.WaitForExit(kThreadWaitNone);
    EXPECT_TRUE(sleepers[0].woke.load() && sleepers[1].woke.load());
    EXPECT_EQ(semaphore.GetCount(), 3);
}

TEST(JobRanges, SplitsFollowWorkerAndItemLimits)
{
    struct Case
    {
        uint64_t items;
        uint64_t minimum;
        int workers;
        std::vector<uint64_t> counts;
    };
    // Three workers allow 2 * 3 + 2 = 8 ranges, so 100 items are split by 100 / 8 rounded up,
    // which is 13: seven ranges take 91 and the last gets 9. In {10, 4, 8} the minimum decides
    // instead, with three ranges of 4, 4 and 2. Without workers there is one range, without items
    // none, and 100 workers still give no more than 16.
    const Case cases[] = {
        {100, 10, 3, {13, 13, 13, 13, 13, 13, 13, 9}},
        {100, 10, 0, {100}},
        {0, 10, 3, {}},
        {5, 1, 100, {1, 1, 1, 1, 1}},
        {10, 4, 8, {4, 4, 2}},
        {160, 1, 100, std::vector<uint64_t>(16, 10)},
        {7, 100, 2, {7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.items << " items, minimum " << c.minimum << ", " << c.workers
                                        << " workers");
        JobRange ranges[kMaxJobRanges];
        const int count = BuildJobRangesForWorkers(ranges, c.items, c.minimum, c.workers);
        ASSERT_EQ(count, static_cast<int>(c.counts.size()));
        // Runs along the ranges to prove that each starts where the one before ended, so together
        // they cover the items without a gap or an overlap.
        uint64_t next = 0;
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(ranges[i].start, next);
            EXPECT_EQ(ranges[i].count, c.counts[i]);
            EXPECT_EQ(ranges[i].rangeCount, static_cast<uint64_t>(count));
            next += ranges[i].count;
        }
        EXPECT_EQ(next, c.items);
    }
}

TEST(JobRanges, ZeroMinimumIsLoggedAndTakenAsOne)
{
    ErrorCounter errors;
    // With the minimum taken as 1, four items can make four ranges, which is below the 8 that
    // three workers allow.
    EXPECT_EQ(GetJobRangeCountForWorkers(4, 0, 3), 4);
    EXPECT_EQ(errors.Count(), 1);
}

TEST_F(JobSystemTest, RangesUseTheMainSchedulersWorkers)
{
    JobRange ranges[kMaxJobRanges];
    // Three workers allow 2 * 3 + 2 = 8 jobs.
    EXPECT_EQ(GetJobRangeCount(1000, 1), 8);
    EXPECT_EQ(BuildJobRanges(ranges, 1000, 1), 8);
    // The last of the eight ranges must end exactly at the item count. An even split gives 125
    // each, so it starts at 875.
    EXPECT_EQ(ranges[7].start + ranges[7].count, 1000u);
}
TEST_F(JobSystemTest, BatchHandsGroupsOverAtItsLimitAndWhenDestroyed)
{
    struct Case
    {
        int limit;
        int effectiveLimit; // 0: none
    };
    // kWorkerCountLimit turns into the fixture's 3 workers, a limit of 0 is raised to 1 so that
    // each group is handed over at once, and kNoLimit, reported as 0, collects until the batch
    // ends.
    const Case cases[] = {{3, 3}, {JobBatchSubmitter::kWorkerCountLimit, 3}, {0, 1}, {JobBatchSubmitter::kNoLimit, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        std::atomic<int> runs{0};
        const int kGroups = 7;
        std::vector<JobTicket> tickets(kGroups);
        {
            // Lives in a block of its own, because its destructor is what hands over the groups
            // still collected. The waits after the block depend on that.
            JobBatchSubmitter batch(kJobFlagNone, c.limit);
            EXPECT_EQ(batch.GetBatchLimit(), c.effectiveLimit);
            for (int i = 0; i < kGroups; ++i)
            {
                batch.SubmitJobAfter(tickets[i], &CountJob, &runs);
                EXPECT_FALSE(tickets[i].IsEmpty());
            }
            // Only full batches have left by now: with a limit of 3, 7 - 7 % 3 = 6 groups are
            // handed over and 1 stays. A limit of 1 leaves none behind. No limit is handled apart,
            // which also avoids a division by zero.
            const int handedOver = c.effectiveLimit == 0 ? 0 : kGroups - kGroups % c.effectiveLimit;
            EXPECT_EQ(batch.GetCollectedCount(), kGroups - handedOver);
            for (int i = 0; i < handedOver; ++i)
                SyncJobTicket(tickets[i]);
            // Leaves time for a collected group to start by mistake, which would push runs above
            // the number handed over.
            Thread::Sleep(0.005);
            // Collected groups wait for the batch; nobody has waited for them yet.
            EXPECT_EQ(runs.load(), handedOver);
            for (int i = handedOver; i < kGroups; ++i)
                EXPECT_FALSE(IsJobTicketDone(tickets[i]));
        }
        for (JobTicket& ticket : tickets)
            WaitForJobTicket(ticket);
        EXPECT_EQ(runs.load(), kGroups);
    }
}

TEST_F(JobSystemTest, BatchKeepsDependencyOrderAndWaitingStartsACollectedGroup)
{
    const int flagSets[] = {kJobFlagNone, kJobFlagStartImmediately};
    for (int flags : flagSets)
    {
        SCOPED_TRACE(flags);
        struct Order
        {
            // Consecutive groups may run on different threads, so the vector needs a lock. The
            // order inside it comes from the dependencies alone.
            std::mutex mutex;
            std::vector<int> order;
        } order;
        struct Step
        {
            Order* order;
            int index;
        } steps[10];
        std::vector<JobTicket> tickets(10);
        JobBatchSubmitter batch(flags);
        for (int i = 0; i < 10; ++i)
        {
            steps[i] = Step{&order, i};
            batch.SubmitJobForEachAfter(
                tickets[i],
                [](void* data, uint32_t)
                {
                    Step* step = static_cast<Step*>(data);
                    std::lock_guard<std::mutex> lock(step->order->mutex);
                    step->order->order.push_back(step->index);
                },
                &steps[i], 1, i > 0 ? tickets[i - 1] : JobTicket());
        }
        // Nothing was handed over: waiting for the last group must start the whole chain
        // behind it.
        JobTicket last = tickets[9];
        WaitForJobTicket(last);
        std::vector<int> expected;
        for (int i = 0; i < 10; ++i)
            expected.push_back(i);
        EXPECT_EQ(order.order, expected);
        batch.Flush(); // the groups have all run; handing them over must not run anything again
        for (JobTicket& ticket : tickets)
            WaitForJobTicket(ticket);
        EXPECT_EQ(order.order.size(), 10u);
    }
}

TEST_F(JobSystemTest, FenceListTicketStandsForAllItsGroups)
{
    Blocker blocker;
    JobTicket ticket;
    SubmitJob(ticket, &Blocker::Run, &blocker, kJobFlagStartImmediately);

    struct Counts
    {
        std::atomic<int> indices{0};
        std::atomic<int> completions{0};
        std::atomic<bool> blockerDoneAtEnd{false};
    } counts;
    // The blocking job the ticket held becomes the list's completion dependency.
    AllocateJobFenceList(ticket, 3);
    EXPECT_TRUE(IsJobFenceListTicket(ticket));
    for (int g = 0; g < 3; ++g)
    {
        // Each of the three groups has five indices and a completion of its own, so 3 * 5 = 15
        // index runs and 3 completions are expected in the end.
        SubmitJobForEachIntoFenceList(
            ticket, [](void* d, uint32_t) { static_cast<Counts*>(d)->indices.fetch_add(1); }, &counts, 5, JobTicket(),
            [](void* d) { static_cast<Counts*>(d)->completions.fetch_add(1); });
    }
    // Closes the list: the ticket stops being a list ticket and becomes an ordinary one that is
    // done when all the groups and the earlier blocking job are.
    SubmitFenceListCompletion(ticket);
    EXPECT_FALSE(IsJobFenceListTicket(ticket));
    EXPECT_FALSE(ticket.IsEmpty());
    Thread::Sleep(0.005);
    EXPECT_FALSE(IsJobTicketDone(ticket)); // still behind the blocking job
    blocker.release.store(true);
    WaitForJobTicket(ticket);
    EXPECT_EQ(counts.indices.load(), 15);
    EXPECT_EQ(counts.completions.load(), 3);
}

TEST_F(JobSystemTest, FenceListMisuseIsLoggedAndLosesNoWork)
{
    std::atomic<int> indices{0};
    auto count = [](void* d, uint32_t) { static_cast<std::atomic<int>*>(d)->fetch_add(1); };
    {
        // A full list runs the extra group at once.
        ErrorCounter errors;
        JobTicket ticket;
        // Room for a single group, so the second submission below is the one too many.
        AllocateJobFenceList(ticket, 1);
        SubmitJobForEachIntoFenceList(ticket, count, &indices, 4, JobTicket(), nullptr);
        SubmitJobForEachIntoFenceList(ticket, count, &indices, 4, JobTicket(), nullptr);
        EXPECT_EQ(errors.Count(), 1);
        // Only the extra group is sure to have finished here. The first may still be running, so
        // any number from 4 to 8 is right until the wait below makes it 8.
        EXPECT_GE(indices.load(), 4);
        // Waiting for a list never completed waits for its groups and frees it.
        WaitForJobTicket(ticket);
        EXPECT_TRUE(ticket.IsEmpty());
        EXPECT_EQ(indices.load(), 8);
    }
    {
        ErrorCounter errors;
        JobTicket plain;
        // An empty ticket is no fence list, so this call and the next log one error each. The next
        // one also runs none of its four indices, which keeps the shared count at 8.
        SubmitFenceListCompletion(plain);
        SubmitJobForEachIntoFenceList(plain, count, &indices, 4, JobTicket(), nullptr);
        EXPECT_EQ(errors.Count(), 2);
        EXPECT_TRUE(plain.IsEmpty());
    }
    {
        // An uncompleted list as a dependency: its jobs are waited for first.
        ErrorCounter errors;
        JobTicket list;
        AllocateJobFenceList(list, 2);
        SubmitJobForEachIntoFenceList(list, count, &indices, 4, JobTicket(), nullptr);
        struct Seen
        {
            std::atomic<int>* indices;
            // A plain int is enough, as it is read only after the wait for the job that writes it.
            int atRun = 0;
        } seen{&indices};
        JobTicket after;
        SubmitJobAfter(
            after, [](void* d) { static_cast<Seen*>(d)->atRun = static_cast<Seen*>(d)->indices->load(); }, &seen, list);
        WaitForJobTicket(after);
        EXPECT_EQ(errors.Count(), 1);
        // 8 runs come from the first block and 4 from this list. A smaller number would mean that
        // the job ran before the list's group had finished.
        EXPECT_EQ(seen.atRun, 12);
        WaitForJobTicket(list);
    }
    EXPECT_EQ(indices.load(), 12);
}
} // namespace
