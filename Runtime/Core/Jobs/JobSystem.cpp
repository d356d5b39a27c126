/*
 * Routes the free job functions to one main scheduler and waits for tickets of any scheduler.
 * While no main scheduler exists, the Submit functions check their arguments, wait for the old
 * ticket and the dependency, and run the work on the calling thread. SyncJobTicket is the core of
 * waiting: it starts the group itself if nobody has, otherwise helps with other jobs, and only
 * then sleeps or spins.
 */
#include "Runtime/Core/Jobs/JobSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobFenceList.h"
#include "Runtime/Core/Jobs/JobGroup.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"

#include <algorithm>

using namespace JobSystemDetail;

namespace
{
const size_t kWorkerTemporaryAllocatorSize = 0x40000;

JobScheduler* s_JobScheduler = nullptr;

// Without a scheduler the work runs here and now, after whatever it depends on.
void RunInline(JobTicket& ticket, JobTicket dependency)
{
    // Clears the ticket, which then stays empty because the work is done by the time the Submit
    // function returns.
    WaitForJobTicket(ticket);
    SyncJobTicket(dependency);
}
} // namespace

JobScheduler* CreateJobScheduler(const char* name, const char* threadName, int workerCount)
{
    if (s_JobScheduler != nullptr)
    {
        ErrorString("CreateJobScheduler: the job scheduler exists already");
        return s_JobScheduler;
    }
    // On 8 processors a negative count gives 7 workers; on a single processor the resulting 0 is
    // raised to 1 below.
    if (workerCount < 0)
        workerCount = GetProcessorCount() - 1;
    workerCount = std::max(1, std::min<int>(workerCount, JobScheduler::kMaxWorkerCount));
    s_JobScheduler = VIREL_NEW(JobScheduler, kMemThread)(workerCount, kWorkerTemporaryAllocatorSize, name, threadName,
                                                         kNormalPriority);
    CreateBackgroundJobQueue();
    return s_JobScheduler;
}

void DestroyJobScheduler()
{
    // The main workers stop at once, the background ones finish their work first; the queue's
    // callbacks not run by then are released (BackgroundJobQueue::Shutdown).
    if (s_JobScheduler != nullptr)
        s_JobScheduler->Shutdown(kJobQuitImmediately);
    if (BackgroundJobQueue* queue = GetBackgroundJobQueue())
        queue->Shutdown(kJobQuitWhenIdle);
    DestroyBackgroundJobQueue();
    // The main scheduler is deleted last, as background workers may still wait for its tickets
    // while they finish. Until the pointer is cleared, new submissions reach the stopped scheduler
    // and are refused with an error.
    VIREL_DELETE(s_JobScheduler, kMemThread);
    s_JobScheduler = nullptr;
}

JobScheduler* GetJobScheduler()
{
    return s_JobScheduler;
}

int GetJobWorkerCount()
{
    return s_JobScheduler != nullptr ? s_JobScheduler->GetWorkerCount() : 0;
}

void SubmitJob(JobTicket& ticket, JobFunc function, void* userData, int flags)
{
    SubmitJobAfter(ticket, function, userData, JobTicket(), flags);
}

void SubmitJobAfter(JobTicket& ticket, JobFunc function, void* userData, JobTicket dependency, int flags)
{
    if (s_JobScheduler != nullptr)
        return s_JobScheduler->SubmitJob(ticket, function, userData, dependency, flags);
    // Checked before RunInline, so that a refused call leaves the ticket alone, as it does with a
    // scheduler.
    if (function == nullptr)
        return ErrorString("SubmitJob: the job function is null; nothing was submitted");
    RunInline(ticket, dependency);
    function(userData);
}

void SubmitJobList(JobTicket& ticket, const JobListEntry* jobs, int count, int flags)
{
    SubmitJobListAfter(ticket, jobs, count, JobTicket(), flags);
}

void SubmitJobListAfter(JobTicket& ticket, const JobListEntry* jobs, int count, JobTicket dependency, int flags)
{
    if (s_JobScheduler != nullptr)
        return s_JobScheduler->SubmitJobList(ticket, jobs, count, dependency, flags);
    if (count == 0)
        return;
    if (count < 0 || jobs == nullptr)
        return ErrorStringMsg("SubmitJobList: invalid job list (%d jobs); nothing was submitted", count);
    for (int i = 0; i < count; ++i)
    {
        if (jobs[i].function == nullptr)
            return ErrorStringMsg("SubmitJobList: job %d has a null function; nothing was submitted", i);
    }
    RunInline(ticket, dependency);
    for (int i = 0; i < count; ++i)
        jobs[i].function(jobs[i].userData);
}

void SubmitJobForEach(JobTicket& ticket, JobForEachFunc function, void* userData, int count, JobFunc completion,
                      int flags)
{
    SubmitJobForEachAfter(ticket, function, userData, count, JobTicket(), completion, flags);
}

void SubmitJobForEachAfter(JobTicket& ticket, JobForEachFunc function, void* userData, int count, JobTicket dependency,
                           JobFunc completion, int flags)
{
    if (s_JobScheduler != nullptr)
        return s_JobScheduler->SubmitJobForEach(ticket, function, userData, count, completion, dependency, flags);
    if (function == nullptr || count < 0 || static_cast<uint32_t>(count) > kJobIndexMask)
        return ErrorStringMsg("SubmitJobForEach: invalid job (function %s, %d indices); nothing was submitted",
                              function != nullptr ? "set" : "null", count);
    RunInline(ticket, dependency);
    // Indices run in ascending order here, which jobs spread over workers do not promise.
    for (int i = 0; i < count; ++i)
        function(userData, static_cast<uint32_t>(i));
    if (completion != nullptr)
        completion(userData);
}

void WaitForJobTicket(JobTicket& ticket)
{
    if (IsJobFenceListTicket(ticket))
        return FreeFenceList(ticket);
    SyncJobTicket(ticket);
    ticket.Clear();
}

void SyncJobTicket(const JobTicket& ticket)
{
    JobGroup* group = ticket.group;
    // Without pools there is no group record left to read, so the ticket counts as done.
    if (group == nullptr || !HasPools())
        return;
    if (IsJobFenceListTicket(ticket))
        return SyncFenceList(ticket);
    const bool mainThread = CurrentThread::IsMainThread();
    unsigned spins = 0;
    for (;;)
    {
        // Pointer and tag come from one load, so the state and a later StartGroup or push refer to
        // the same moment. The ticket's version tells a reused group from the one submitted.
        const AtomicWord2 seen = group->jobList.Load();
        const TicketState state = GetTicketState(seen.tag, ticket.version);
        if (state == kTicketFinished)
            return;
        // Help goes to the group's own scheduler, which need not be the main one.
        JobScheduler* scheduler = group->scheduler.load(std::memory_order_relaxed);
        if (state == kTicketNotStarted)
        {
            // Nobody has expanded the group yet: start it here and run its first job.
            if (JobEntry* runHere = StartGroup(group, seen, true))
                scheduler->ExecuteJob(runHere);
            continue;
        }
        if (scheduler->ExecuteOneJobIfAny())
            continue;
        if (mainThread)
        {
            Semaphore* semaphore = GetMainThreadWaitSemaphore();
            JobEntry* waiter = AcquireEntry();
            // An entry with a null group stands for a sleeping thread, not a job; its user data
            // carries the semaphore to signal.
            waiter->group = nullptr;
            waiter->userData = semaphore;
            // The push fails if the tag has moved since it was read. Without that test the group
            // could finish in between and the main thread would sleep with nobody left to wake it.
            // After a successful push the entry belongs to the group's list and is not freed here.
            if (group->jobList.PushIfTagUnchanged(waiter, reinterpret_cast<void**>(waiter->LinkAddress()), seen.tag))
                semaphore->WaitForSignal();
            else
                FreeEntry(waiter);
            continue;
        }
        AtomicPause();
        // Yields on every 64th round: the masked count is zero at 64, 128 and so on.
        if ((++spins & 63) == 0)
            Thread::Sleep(0.0);
    }
}

// For a plain group this only reads the tag, without helping or waiting.
bool IsJobTicketDone(const JobTicket& ticket)
{
    if (ticket.group == nullptr || !HasPools())
        return true;
    if (IsJobFenceListTicket(ticket))
        return IsFenceListDone(ticket);
    return GetTicketState(ticket.group->jobList.LoadTag(), ticket.version) == kTicketFinished;
}

bool ExecuteOneJobIfAny()
{
    return s_JobScheduler != nullptr && s_JobScheduler->ExecuteOneJobIfAny();
}
