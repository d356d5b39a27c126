#pragma once
// A set of worker threads running jobs. Jobs are submitted in groups; every submission returns a
// JobTicket, and a group may depend on another group's ticket (from any scheduler), in which
// case none of its jobs starts before that group has finished. Any thread, including a job, may
// submit and wait; a thread that waits helps by running ready jobs meanwhile, the main thread
// sleeps on its own semaphore when nothing is ready, other threads spin with yield hints.
// Construction, Shutdown and destruction belong to the thread that owns the scheduler (the main
// thread for the engine's two schedulers); submitting after Shutdown is not supported. The
// scheduler owns its threads and the recycled group and job records; callers own the user data
// they pass, which must stay valid until the job's ticket is done. Misuse (a null function, a
// negative count) is logged as an error and nothing is submitted; nothing throws.

#include "Runtime/Core/Jobs/CountingSemaphore.h"
#include "Runtime/Core/Jobs/JobTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class LockFreeQueue;
class LockFreeStack;
class Thread;
struct JobEntry;

class JobScheduler
{
public:
    enum
    {
        kMaxWorkerCount = 128,
        kMaxNameLength = 63,
    };

    // Starts workerCount threads (at least 1, at most kMaxWorkerCount) named threadName, each with
    // a temporary stack of temporaryAllocatorSize bytes and the given priority.
    JobScheduler(int workerCount, size_t temporaryAllocatorSize, const char* name, const char* threadName,
                 int threadPriority);
    // Shuts down with kJobQuitWhenIdle when Shutdown has not run yet.
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // Stops and joins every worker (once; later calls do nothing). Jobs left behind by an
    // immediate stop still run on threads that wait for their tickets.
    void Shutdown(JobQuitMode mode);
    bool IsShutDown() const { return m_ShutDown.load(std::memory_order_acquire); }
    JobQuitMode GetQuitMode() const { return static_cast<JobQuitMode>(m_QuitMode.load(std::memory_order_acquire)); }

    // Each Submit first waits for whatever the ticket still holds, then stores the new ticket.
    // An empty dependency stands for the default dependency unless kJobFlagNoDefaultDependency.
    void SubmitJob(JobTicket& ticket, JobFunc function, void* userData, JobTicket dependency, int flags);
    // count independent jobs in one group; count 0 does nothing at all (the ticket is untouched).
    void SubmitJobList(JobTicket& ticket, const JobListEntry* jobs, int count, JobTicket dependency, int flags);
    // function(userData, i) for i in 0..count-1, then completion(userData) once after all of them.
    void SubmitJobForEach(JobTicket& ticket, JobForEachFunc function, void* userData, int count, JobFunc completion,
                          JobTicket dependency, int flags);

    // Runs one ready job, or expands one submitted group, on the calling thread.
    bool ExecuteOneJobIfAny();

    // The dependency of jobs submitted without one. Set it only while no other thread submits.
    void SetDefaultDependency(const JobTicket& ticket) { m_DefaultDependency = ticket; }
    const JobTicket& GetDefaultDependency() const { return m_DefaultDependency; }

    int GetWorkerCount() const { return m_WorkerCount; }
    const char* GetName() const { return m_Name; }
    const char* GetThreadName() const { return m_ThreadName; }
    // Jobs submitted and not started yet.
    int GetQueuedJobCount() const { return m_QueuedJobCount.load(std::memory_order_relaxed); }
    const Thread* GetWorkerThread(int index) const;

    // The machinery shared with the ticket functions and the batch submitter.
    void PushReadyChain(JobEntry* first, JobEntry* last, int count);
    void ExecuteJob(JobEntry* entry);
    bool CheckRunning(const char* caller) const;
    JobGroup* BuildSingleGroup(JobFunc function, void* userData, JobTicket dependency, int flags);
    JobGroup* BuildForEachGroup(JobForEachFunc function, void* userData, int count, JobFunc completion,
                                JobTicket dependency, int flags);
    // Publishes a built group in the ticket. With deferHandOver the workers do not get it before
    // HandOverDeferredGroup (a thread that waits for the ticket may still start it earlier).
    void ScheduleGroup(JobTicket& ticket, JobGroup* group, int flags, bool deferHandOver);
    void HandOverDeferredGroup(JobGroup* group);

private:
    static void* WorkerLoop(void* self);
    JobGroup* CreateGroup(int count, JobTicket dependency, int flags);
    void EnqueuePendingGroup(JobGroup* group);
    bool ProcessPendingGroup();

    LockFreeStack* m_ReadyStack;
    LockFreeQueue* m_PendingQueue;
    JobTicket m_DefaultDependency;
    int32_t m_WorkerCount;
    Thread* m_Threads;
    CountingSemaphore m_WakeUp;
    std::atomic<int32_t> m_QueuedJobCount;
    std::atomic<int32_t> m_ActiveWorkerCount;
    std::atomic<int32_t> m_QuitMode;
    std::atomic<bool> m_ShutDown;
    char m_Name[kMaxNameLength + 1];
    char m_ThreadName[kMaxNameLength + 1];
};
