#pragma once
// Long-running work off the main thread, with its results handed back to the main thread. The
// queue owns a scheduler of low-priority "BackgroundWorker" threads; ScheduleJob and
// QueueMainThreadCallback may be called from any thread (background jobs included), and
// ExecuteMainThreadCallbacks runs, on the main thread once per frame, the callbacks queued
// before it was called, in the order they were queued (one queued meanwhile waits for the next
// call). The caller owns the user data until its function has run. The process-wide queue is
// made by CreateJobScheduler and destroyed by DestroyJobScheduler; callbacks still queued when
// it is destroyed are dropped. Misuse is logged as an error and ignored.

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
    void QueueMainThreadCallback(JobFunc function, void* userData);
    // Main thread only.
    void ExecuteMainThreadCallbacks();

    // Stops the background threads (see JobScheduler::Shutdown); callbacks stay queued.
    void Shutdown(JobQuitMode mode);
    JobScheduler& GetScheduler() { return *m_Scheduler; }

private:
    JobScheduler* m_Scheduler;
    LockFreeQueue* m_MainThreadCallbacks;
    LockFreeStack* m_FreeRecords;
};

// The process-wide queue; null before CreateJobScheduler and after DestroyJobScheduler.
BackgroundJobQueue* GetBackgroundJobQueue();
// Main thread; CreateJobScheduler and DestroyJobScheduler call them.
void CreateBackgroundJobQueue();
void DestroyBackgroundJobQueue();
