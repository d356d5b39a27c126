#pragma once
// Long-running work off the main thread, with its results handed back to the main thread. The
// queue owns a scheduler of low-priority "BackgroundWorker" threads; ScheduleJob and
// QueueMainThreadCallback may be called from any thread (background jobs included), and
// ExecuteMainThreadCallbacks runs, on the main thread once per frame, the callbacks queued
// before it was called, in the order they were queued (one queued meanwhile waits for the next
// call). The caller owns the user data until its function has run. A callback queued with a
// release function hands its user data to the queue instead: exactly one of the two runs, the
// release when the queue stops (engine shutdown) before the callback could run, so what the
// user data owns (a finished request, its operation) is freed rather than lost. The process-wide
// queue is made by CreateJobScheduler and destroyed by DestroyJobScheduler; the engine's cleanup
// stops it before that. Misuse is logged as an error and ignored.

#include "Runtime/Core/Jobs/JobTypes.h"

#include <cstddef>

class LockFreeQueue;
class LockFreeStack;

class BackgroundJobQueue
{
public:
    enum
    {
        kDefaultThreadCount = 16,
    };
    static constexpr size_t kTemporaryAllocatorSize = 0x8000;

    explicit BackgroundJobQueue(int threadCount = kDefaultThreadCount);
    ~BackgroundJobQueue();
    BackgroundJobQueue(const BackgroundJobQueue&) = delete;
    BackgroundJobQueue& operator=(const BackgroundJobQueue&) = delete;

    // One job on the background threads, after the dependency (empty: the scheduler's default).
    JobTicket ScheduleJob(JobFunc function, void* userData, JobTicket dependency = JobTicket());
    void QueueMainThreadCallback(JobFunc function, void* userData, JobFunc release = nullptr);
    // Main thread only.
    void ExecuteMainThreadCallbacks();

    // Main thread. Stops the background threads (see JobScheduler::Shutdown; with
    // kJobQuitWhenIdle they finish their work first, so every callback it queues is queued by
    // then), then releases the callbacks still queued: those with a release function get it
    // called, the others are dropped. Queuing stays possible; what is queued later is released
    // when the queue is destroyed.
    void Shutdown(JobQuitMode mode);
    JobScheduler& GetScheduler() { return *m_Scheduler; }

private:
    void ReleaseQueuedCallbacks();

    JobScheduler* m_Scheduler;
    LockFreeQueue* m_MainThreadCallbacks;
    LockFreeStack* m_FreeRecords;
};

// The process-wide queue; null before CreateJobScheduler and after DestroyJobScheduler.
BackgroundJobQueue* GetBackgroundJobQueue();
// Main thread; CreateJobScheduler and DestroyJobScheduler call them.
void CreateBackgroundJobQueue();
void DestroyBackgroundJobQueue();
