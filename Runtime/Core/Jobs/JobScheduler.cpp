/*
 * Turns submitted functions into groups of job entries and runs them on a fixed set of worker
 * threads. A submission checks its arguments, waits for the caller's old ticket, builds a group
 * and publishes it through ScheduleGroup, by default as a single node on the pending queue.
 * Threads looking for work pop single jobs from the ready stack first and expand a pending group
 * only when that stack is empty. Two shared counters, jobs queued and workers awake, decide
 * whether an idle worker sleeps on m_WakeUp or keeps looking.
 */
#include "Runtime/Core/Jobs/JobScheduler.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobFenceList.h"
#include "Runtime/Core/Jobs/JobGroup.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/LockFreeQueue.h"
#include "Runtime/Core/Threads/LockFreeStack.h"
#include "Runtime/Core/Threads/Thread.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace JobSystemDetail;

namespace
{
int ClampWorkerCount(int workerCount)
{
    return std::max(1, std::min<int>(workerCount, JobScheduler::kMaxWorkerCount));
}

void CopyName(char* target, const char* name)
{
    // strncpy writes no terminator when the name has 63 characters or more, so the last of the 64
    // bytes is set by hand. A null name is stored as an empty one.
    std::strncpy(target, name != nullptr ? name : "", JobScheduler::kMaxNameLength);
    target[JobScheduler::kMaxNameLength] = '\0';
}
} // namespace

JobScheduler::JobScheduler(int workerCount, size_t temporaryAllocatorSize, const char* name, const char* threadName,
                           int threadPriority)
    : m_ReadyStack(nullptr), m_PendingQueue(nullptr), m_WorkerCount(ClampWorkerCount(workerCount)), m_Threads(nullptr),
      m_WakeUp(m_WorkerCount), m_QueuedJobCount(0), m_ActiveWorkerCount(0), m_QuitMode(kJobQuitNone), m_ShutDown(false)
{
    CopyName(m_Name, name);
    CopyName(m_ThreadName, threadName);
    // The pools, the stack and the queue must exist before the first Run below, since a new worker
    // looks into them at once, while later threads are still being built.
    AcquirePools();
    m_ReadyStack = CreateLockFreeStack();
    m_PendingQueue = CreateLockFreeQueue(kMemThread);

    m_Threads = static_cast<Thread*>(VIREL_MALLOC_ALIGNED(kMemThread, sizeof(Thread) * m_WorkerCount, alignof(Thread)));
    for (int i = 0; i < m_WorkerCount; ++i)
    {
        Thread* thread = new (&m_Threads[i]) Thread();
        thread->SetName(m_ThreadName);
        thread->SetTemporaryAllocatorSize(temporaryAllocatorSize);
        thread->SetPriority(threadPriority);
        thread->Run(&JobScheduler::WorkerLoop, this, 0, -1);
    }
}

JobScheduler::~JobScheduler()
{
    Shutdown(kJobQuitWhenIdle);
    // Whatever is still queued after an immediate stop is freed with the pools.
    RetireQueueNode(DestroyLockFreeQueueKeepingDummy(m_PendingQueue, kMemThread));
    m_PendingQueue = nullptr;
    DestroyLockFreeStack(m_ReadyStack);
    m_ReadyStack = nullptr;
    ReleasePools();
}

void JobScheduler::Shutdown(JobQuitMode mode)
{
    if (m_ShutDown.exchange(true))
        return;
    if (mode != kJobQuitImmediately && mode != kJobQuitWhenIdle)
    {
        ErrorStringMsg("JobScheduler::Shutdown: unknown quit mode %d, stopping once idle", static_cast<int>(mode));
        mode = kJobQuitWhenIdle;
    }
    // The mode is stored before the semaphore is released, so a woken worker finds it on its next
    // check. One signal per worker covers the case that all of them are asleep.
    m_QuitMode.store(mode, std::memory_order_release);
    m_WakeUp.Release(m_WorkerCount);
    for (int i = 0; i < m_WorkerCount; ++i)
    {
        m_Threads[i].WaitForExit(kThreadWaitSignalQuit);
        m_Threads[i].~Thread();
    }
    VIREL_FREE(kMemThread, m_Threads);
    m_Threads = nullptr;
    // The ready stack and the pending queue stay until destruction: a thread of another
    // scheduler that waits for one of these tickets may still look into them.
}

const Thread* JobScheduler::GetWorkerThread(int index) const
{
    if (m_Threads == nullptr || index < 0 || index >= m_WorkerCount)
        return nullptr;
    return &m_Threads[index];
}

void* JobScheduler::WorkerLoop(void* self)
{
    JobScheduler* scheduler = static_cast<JobScheduler*>(self);
    scheduler->m_ActiveWorkerCount.fetch_add(1, std::memory_order_acq_rel);
    while (scheduler->m_QuitMode.load(std::memory_order_acquire) != kJobQuitImmediately)
    {
        if (scheduler->ExecuteOneJobIfAny())
            continue;
        if (scheduler->m_QuitMode.load(std::memory_order_acquire) == kJobQuitWhenIdle)
            break;
        // Sleep only when the queued work does not need every awake worker; otherwise keep
        // looking, the work is about to show up on the stack.
        if (scheduler->m_QueuedJobCount.load(std::memory_order_acquire) <
            scheduler->m_ActiveWorkerCount.load(std::memory_order_acquire))
        {
            // The count leaves out sleepers. With 4 workers awake and 3 jobs queued one may sleep;
            // with 4 queued it yields and looks again.
            scheduler->m_ActiveWorkerCount.fetch_sub(1, std::memory_order_acq_rel);
            scheduler->m_WakeUp.Wait();
            scheduler->m_ActiveWorkerCount.fetch_add(1, std::memory_order_acq_rel);
        }
        else
        {
            Thread::Sleep(0.0);
        }
    }
    scheduler->m_ActiveWorkerCount.fetch_sub(1, std::memory_order_acq_rel);
    return nullptr;
}

bool JobScheduler::ExecuteOneJobIfAny()
{
    if (AtomicNode* node = m_ReadyStack->Pop())
    {
        ExecuteJob(JobEntry::FromNode(node));
        return true;
    }
    return ProcessPendingGroup();
}

// Takes one group off the queue and starts it unless another thread did so first. Returns true for
// any dequeued node, even with nothing left to start, so the caller searches again before it
// sleeps.
bool JobScheduler::ProcessPendingGroup()
{
    AtomicNode* node = m_PendingQueue->Dequeue();
    if (node == nullptr)
        return false;
    JobGroup* group = static_cast<JobGroup*>(node->GetData(0));
    // The queue hands back a different node carrying the payload: it is the group's node now.
    group->poolNode = node;
    JobEntry* runHere = nullptr;
    const AtomicWord2 seen = group->jobList.Load();
    if (seen.pointer != nullptr && GetTicketState(seen.tag, group->version) == kTicketNotStarted)
        runHere = StartGroup(group, seen, true);
    // Drops the reference that ScheduleGroup set aside for the queue, whether or not the group was
    // started here.
    ReleaseGroupReference(group);
    if (runHere != nullptr)
        ExecuteJob(runHere);
    return true;
}

void JobScheduler::PushReadyChain(JobEntry* first, JobEntry* last, int count)
{
    m_ReadyStack->PushList(first->AsNode(), last->LinkAddress());
    m_WakeUp.Release(std::min(m_WorkerCount, count));
}

// Runs one entry that has been taken off the stack or handed back by StartGroup. The count goes
// down before the call because it covers jobs not yet started, not running ones.
void JobScheduler::ExecuteJob(JobEntry* entry)
{
    m_QueuedJobCount.fetch_sub(1, std::memory_order_acq_rel);
    // Everything needed is copied out first, because the entry may be reused by another thread
    // once FreeEntry has returned it.
    JobGroup* group = entry->group;
    const uint32_t indexWord = entry->indexWord;
    const auto function = entry->function;
    void* userData = entry->userData;
    FreeEntry(entry);
    if ((indexWord & kJobIndexCallMask) == kJobIndexCallForEach)
        function.forEach(userData, indexWord & kJobIndexMask);
    else
        function.single(userData);
    FinishJobUnit(group);
}

bool JobScheduler::CheckRunning(const char* caller) const
{
    if (!m_ShutDown.load(std::memory_order_acquire))
        return true;
    ErrorStringMsg("%s: the job scheduler '%s' is shut down; nothing was submitted", caller, m_Name);
    return false;
}

// The default dependency is filled in before the fence list check, so an uncompleted list set as
// the default is caught as well. After such a wait the new group depends on nothing.
JobGroup* JobScheduler::CreateGroup(int count, JobTicket dependency, int flags)
{
    if (dependency.IsEmpty() && (flags & kJobFlagNoDefaultDependency) == 0)
        dependency = m_DefaultDependency;
    if (IsJobFenceListTicket(dependency))
    {
        // Only a completed list has a ticket to depend on: wait for its groups here instead.
        ErrorString("A fence list that is not completed cannot be a dependency; waiting for its jobs now");
        SyncJobTicket(dependency);
        dependency.Clear();
    }
    JobGroup* group = AcquireGroup(this, count);
    group->dependencyGroup = dependency.group;
    group->dependencyVersion = dependency.version;
    return group;
}

// Publishes a built group and hands out its ticket. Once the group is visible another thread may
// run and finish it, so the job count, the tag, the ticket and the first entry are read
// beforehand.
void JobScheduler::ScheduleGroup(JobTicket& ticket, JobGroup* group, int flags, bool deferHandOver)
{
    const int jobCount = group->entryCount;
    group->flags = flags;
    // Raised before any job can be taken; otherwise ExecuteJob could lower the count first and it
    // would drop below zero.
    m_QueuedJobCount.fetch_add(jobCount, std::memory_order_acq_rel);
    const uint64_t tag = group->jobList.LoadTag();
    const JobTicket result(group, group->version);
    JobEntry* first = group->first;
    if ((flags & kJobFlagStartImmediately) != 0 && !deferHandOver)
    {
        // The tag moves on with an empty list, which marks the group as started, so a waiter does
        // not try to start it a second time.
        group->jobList.Store(nullptr, tag + 1);
        PlaceChain(group, first);
    }
    else
    {
        // Submitted but not started: whoever comes first (a worker through the pending queue, a
        // waiter, a dependent group) starts it.
        group->references.store(2, std::memory_order_relaxed);
        // This store makes the group startable, so the reference count has to be in place before
        // it: a waiter may run the jobs while the hand-over to the workers is still to come.
        group->jobList.Store(first, tag);
        if (!deferHandOver)
            EnqueuePendingGroup(group);
    }
    ticket = result;
}

void JobScheduler::EnqueuePendingGroup(JobGroup* group)
{
    // Read before Enqueue, after which a worker may already be finishing the group.
    const int jobCount = group->entryCount;
    AtomicNode* node = group->poolNode;
    node->SetData(0, group);
    m_PendingQueue->Enqueue(node);
    m_WakeUp.Release(std::min(m_WorkerCount, jobCount));
}

// Second half of a ScheduleGroup call with deferHandOver. A queued group keeps its extra reference
// until ProcessPendingGroup drops it; a group to be started now gives it up here, even when a
// waiter has started it already.
void JobScheduler::HandOverDeferredGroup(JobGroup* group)
{
    if ((group->flags & kJobFlagStartImmediately) == 0)
    {
        EnqueuePendingGroup(group);
        return;
    }
    const AtomicWord2 seen = group->jobList.Load();
    if (seen.pointer != nullptr && GetTicketState(seen.tag, group->version) == kTicketNotStarted)
        StartGroup(group, seen, false);
    ReleaseGroupReference(group);
}

void JobScheduler::SubmitJob(JobTicket& ticket, JobFunc function, void* userData, JobTicket dependency, int flags)
{
    if (function == nullptr)
    {
        ErrorString("SubmitJob: the job function is null; nothing was submitted");
        return;
    }
    if (!CheckRunning("SubmitJob"))
        return;
    // The checks come before this wait, so a refused submission leaves the caller's ticket as it
    // was.
    WaitForJobTicket(ticket);
    ScheduleGroup(ticket, BuildSingleGroup(function, userData, dependency, flags), flags, false);
}

JobGroup* JobScheduler::BuildSingleGroup(JobFunc function, void* userData, JobTicket dependency, int flags)
{
    JobGroup* group = CreateGroup(1, dependency, flags);
    JobEntry* entry = group->first;
    entry->function.single = function;
    entry->userData = userData;
    entry->indexWord = kJobIndexCallSingle;
    return group;
}

void JobScheduler::SubmitJobList(JobTicket& ticket, const JobListEntry* jobs, int count, JobTicket dependency,
                                 int flags)
{
    if (count == 0)
        return;
    if (count < 0 || jobs == nullptr)
    {
        ErrorStringMsg("SubmitJobList: invalid job list (%d jobs at %p); nothing was submitted", count,
                       static_cast<const void*>(jobs));
        return;
    }
    if (!CheckRunning("SubmitJobList"))
        return;
    // Checked before the group is made, so one null entry rejects the whole list rather than part
    // of it.
    for (int i = 0; i < count; ++i)
    {
        if (jobs[i].function == nullptr)
        {
            ErrorStringMsg("SubmitJobList: job %d has a null function; nothing was submitted", i);
            return;
        }
    }
    WaitForJobTicket(ticket);
    JobGroup* group = CreateGroup(count, dependency, flags);
    JobEntry* entry = group->first;
    for (int i = 0; i < count; ++i, entry = entry->Next())
    {
        entry->function.single = jobs[i].function;
        entry->userData = jobs[i].userData;
        entry->indexWord = kJobIndexCallSingle;
    }
    ScheduleGroup(ticket, group, flags, false);
}

void JobScheduler::SubmitJobForEach(JobTicket& ticket, JobForEachFunc function, void* userData, int count,
                                    JobFunc completion, JobTicket dependency, int flags)
{
    if (function == nullptr || count < 0 || static_cast<uint32_t>(count) > kJobIndexMask)
    {
        ErrorStringMsg("SubmitJobForEach: invalid job (function %s, %d indices); nothing was submitted",
                       function != nullptr ? "set" : "null", count);
        return;
    }
    if (!CheckRunning("SubmitJobForEach"))
        return;
    // Without a completion the ticket is only waited for and cleared; the dependency is not looked
    // at.
    if (count == 0)
    {
        // No indices: the completion still runs once, in its place in the dependency order.
        if (completion != nullptr)
            SubmitJob(ticket, completion, userData, dependency, flags);
        else
            WaitForJobTicket(ticket);
        return;
    }
    WaitForJobTicket(ticket);
    ScheduleGroup(ticket, BuildForEachGroup(function, userData, count, completion, dependency, flags), flags, false);
}

JobGroup* JobScheduler::BuildForEachGroup(JobForEachFunc function, void* userData, int count, JobFunc completion,
                                          JobTicket dependency, int flags)
{
    JobGroup* group = CreateGroup(count, dependency, flags);
    JobEntry* entry = group->first;
    for (int i = 0; i < count; ++i, entry = entry->Next())
    {
        entry->function.forEach = function;
        entry->userData = userData;
        // Index 5 is stored as kJobIndexCallForEach | 5, and ExecuteJob masks the 5 out again for
        // the call.
        entry->indexWord = kJobIndexCallForEach | static_cast<uint32_t>(i);
    }
    if (completion != nullptr)
    {
        // The completion is no entry of its own but one extra unit: 4 indices give a jobCount of
        // 5, so the last index does not bring it to zero. A relaxed store is enough, as the group
        // is not published yet.
        group->completion = completion;
        group->completionUserData = userData;
        group->jobCount.store(count + 1, std::memory_order_relaxed);
    }
    return group;
}
