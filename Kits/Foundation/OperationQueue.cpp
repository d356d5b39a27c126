/*
 * Runs queued functions on worker threads that are started as the work needs them. AddOperation
 * appends an entry under m_Mutex, may start one more thread, and signals m_WorkAvailable.
 * RunWorker, entered through WorkerEntry, takes entries from the front and runs them in a loop.
 * The mutex guards the pending entries, both thread counters and m_Stopping; the destructor sets
 * that flag, wakes the workers and joins them.
 */
#include "Kits/Foundation/OperationQueue.h"

#include "Runtime/Core/Threads/Thread.h"

OperationQueue::OperationQueue(const char* name, const char* threadName, int maxConcurrent)
    : m_Name(name), m_ThreadName(threadName), m_MaxConcurrent(maxConcurrent < 1 ? 1 : maxConcurrent),
      m_Threads(new Thread[static_cast<size_t>(m_MaxConcurrent)]), m_StartedThreads(0), m_IdleThreads(0),
      m_Stopping(false)
{
}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_WorkAvailable.notify_all();
    for (int i = 0; i < m_StartedThreads; ++i)
        m_Threads[i].WaitForExit(kThreadWaitNone);
    delete[] m_Threads;
}

bool OperationQueue::AddOperation(Operation operation, void* context)
{
    if (operation == nullptr)
        return false;
    bool startThread = false;
    int threadIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping)
            return false;
        m_Pending.push_back(Entry{operation, context});
        // Every waiting entry needs an idle thread; start one when there are fewer idle threads
        // than waiting entries and the width allows it.
        if (static_cast<size_t>(m_IdleThreads) < m_Pending.size() && m_StartedThreads < m_MaxConcurrent)
        {
            startThread = true;
            threadIndex = m_StartedThreads++;
            // The new thread counts as idle before it runs, so the next add already sees it. With
            // width 2, the first add finds 0 idle for 1 entry and starts a thread; a second add
            // before that thread wakes finds 1 idle for 2 entries and starts another.
            ++m_IdleThreads;
        }
    }
    if (startThread)
    {
        Thread& thread = m_Threads[threadIndex];
        thread.SetName(m_ThreadName);
        if (!thread.Run(&OperationQueue::WorkerEntry, this))
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            --m_IdleThreads;
        }
    }
    m_WorkAvailable.notify_one();
    return true;
}

int OperationQueue::GetThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_StartedThreads;
}

void* OperationQueue::WorkerEntry(void* self)
{
    static_cast<OperationQueue*>(self)->RunWorker();
    return nullptr;
}

void OperationQueue::RunWorker()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_WorkAvailable.wait(lock, [this] { return m_Stopping || !m_Pending.empty(); });
        if (m_Pending.empty())
            break; // stopping, and nothing is left to run
        const Entry entry = m_Pending.front();
        m_Pending.pop_front();
        --m_IdleThreads;
        // The mutex is released for the call, so the operation may itself call AddOperation and
        // other workers can take entries.
        lock.unlock();
        entry.operation(entry.context);
        lock.lock();
        ++m_IdleThreads;
    }
    --m_IdleThreads;
}
