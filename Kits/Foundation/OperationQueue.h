#pragma once
// OperationQueue: a named pool of worker threads that runs operations (a function with its
// context) in the order they were added, at most maxConcurrent at a time. Threads start when
// work arrives and every started thread is busy, up to the width, and then stay for the life of
// the queue. Any thread may add operations; the context belongs to the operation. Destroying the
// queue lets the threads finish every operation already added, then joins them; operations added
// meanwhile are refused (false).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

class Thread;

class OperationQueue
{
public:
    typedef void (*Operation)(void* context);

    // name is the queue's reverse-domain name; threadName (at most 15 characters) names its
    // threads. Neither is copied: both must outlive the queue.
    OperationQueue(const char* name, const char* threadName, int maxConcurrent);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    bool AddOperation(Operation operation, void* context);

    const char* GetName() const { return m_Name; }
    int GetMaxConcurrentOperationCount() const { return m_MaxConcurrent; }
    // Threads started so far (never more than the width).
    int GetThreadCount() const;

private:
    struct Entry
    {
        Operation operation;
        void* context;
    };
    static void* WorkerEntry(void* self);
    void RunWorker();

    const char* m_Name;
    const char* m_ThreadName;
    int m_MaxConcurrent;
    Thread* m_Threads;
    int m_StartedThreads;
    int m_IdleThreads;
    bool m_Stopping;
    std::deque<Entry> m_Pending;
    mutable std::mutex m_Mutex;
    std::condition_variable m_WorkAvailable;
};
