/*
 * Runs jobs on a private scheduler and carries callbacks back to the main thread through a
 * lock-free queue of small records. A record cycles from the free stack to the queue and back,
 * whether its callback is run or released, and its memory is freed only in the destructor.
 * Shutdown stops the workers and then empties the queue.
 */
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/LockFreeQueue.h"
#include "Runtime/Core/Threads/LockFreeStack.h"
#include "Runtime/Core/Threads/Thread.h"

namespace
{
BackgroundJobQueue* s_BackgroundJobQueue = nullptr;

// A callback record is a queue node carrying {function, user data, release function or null}.
void SetRecord(AtomicNode* node, JobFunc function, void* userData, JobFunc release)
{
    node->SetData(0, reinterpret_cast<void*>(function));
    node->SetData(1, userData);
    node->SetData(2, reinterpret_cast<void*>(release));
}

void FreeRecord(AtomicNode* node)
{
    VIREL_DELETE(node, kMemThread);
}
} // namespace

BackgroundJobQueue::BackgroundJobQueue(int threadCount)
{
    m_Scheduler = VIREL_NEW(JobScheduler, kMemThread)(threadCount, kTemporaryAllocatorSize, "BackgroundWorker",
                                                      "BackgroundWorker", kLowestPriority);
    m_MainThreadCallbacks = CreateLockFreeQueue(kMemThread);
    m_FreeRecords = CreateLockFreeStack();
}

BackgroundJobQueue::~BackgroundJobQueue()
{
    // The workers must be stopped before anything is destroyed, since a running job may still
    // queue a callback. This also returns records queued after an earlier Shutdown to the free
    // stack, where the loop below frees them.
    Shutdown(kJobQuitWhenIdle);
    while (AtomicNode* node = m_FreeRecords->Pop())
        FreeRecord(node);
    DestroyLockFreeStack(m_FreeRecords);
    DestroyLockFreeQueue(m_MainThreadCallbacks, kMemThread);
    VIREL_DELETE(m_Scheduler, kMemThread);
}

JobTicket BackgroundJobQueue::ScheduleJob(JobFunc function, void* userData, JobTicket dependency)
{
    JobTicket ticket;
    m_Scheduler->SubmitJob(ticket, function, userData, dependency, kJobFlagNone);
    return ticket;
}

void BackgroundJobQueue::QueueMainThreadCallback(JobFunc function, void* userData, JobFunc release)
{
    if (function == nullptr)
    {
        ErrorString("QueueMainThreadCallback: the callback function is null; nothing was queued");
        return;
    }
    // Allocates only when no used record is waiting, so a steady load of callbacks soon stops
    // allocating.
    AtomicNode* node = m_FreeRecords->Pop();
    if (node == nullptr)
        node = VIREL_NEW(AtomicNode, kMemThread)();
    // All three fields are written before Enqueue, because the main thread may take the record as
    // soon as it is in the queue.
    SetRecord(node, function, userData, release);
    m_MainThreadCallbacks->Enqueue(node);
}

void BackgroundJobQueue::ExecuteMainThreadCallbacks()
{
    if (!CurrentThread::IsMainThread())
    {
        ErrorString("ExecuteMainThreadCallbacks must be called on the main thread; the callbacks stay queued");
        return;
    }
    // Take what is queued now before running anything: a callback that queues another one (to
    // look again next frame) must not keep this call going for ever.
    AtomicNode* first = nullptr;
    AtomicNode* last = nullptr;
    while (AtomicNode* node = m_MainThreadCallbacks->Dequeue())
    {
        // Cuts the link left from the queue, so that the private chain ends in null at its last
        // record.
        node->SetNext(nullptr);
        if (last != nullptr)
            last->SetNext(node);
        else
            first = node;
        last = node;
    }
    for (AtomicNode* node = first; node != nullptr;)
    {
        // The link, function and user data are read before the record goes back to the stack: Push
        // may relink it, and another thread may pop and refill it at once. With A and B taken and
        // A queuing C, C can reuse A's record while B still runs next through the saved link.
        AtomicNode* next = node->Next();
        const JobFunc function = reinterpret_cast<JobFunc>(node->GetData(0));
        void* userData = node->GetData(1);
        m_FreeRecords->Push(node);
        function(userData);
        node = next;
    }
}

void BackgroundJobQueue::Shutdown(JobQuitMode mode)
{
    // Workers stop first; draining the queue earlier would miss callbacks that their last jobs
    // add.
    m_Scheduler->Shutdown(mode);
    ReleaseQueuedCallbacks();
}

void BackgroundJobQueue::ReleaseQueuedCallbacks()
{
    // Each record leaves the queue before its release runs; a callback a release queues is
    // released in the same loop.
    while (AtomicNode* node = m_MainThreadCallbacks->Dequeue())
    {
        // Copied out before Push for the same reason as in ExecuteMainThreadCallbacks. The
        // callback function itself, in slot 0, is not called here.
        const JobFunc release = reinterpret_cast<JobFunc>(node->GetData(2));
        void* userData = node->GetData(1);
        m_FreeRecords->Push(node);
        if (release != nullptr)
            release(userData);
    }
}

BackgroundJobQueue* GetBackgroundJobQueue()
{
    return s_BackgroundJobQueue;
}

void CreateBackgroundJobQueue()
{
    // Replacing an existing queue would lose its threads and queued callbacks, so a second call
    // keeps the first queue.
    if (s_BackgroundJobQueue != nullptr)
    {
        ErrorString("CreateBackgroundJobQueue: the background job queue exists already");
        return;
    }
    s_BackgroundJobQueue = VIREL_NEW(BackgroundJobQueue, kMemThread)();
}

void DestroyBackgroundJobQueue()
{
    VIREL_DELETE(s_BackgroundJobQueue, kMemThread);
    s_BackgroundJobQueue = nullptr;
}
