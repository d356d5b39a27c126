/*
 * Runs blocks on dedicated threads: a queue pairs one thread with a list of blocks, each stamped
 * with a due time and a sequence number. Queueing on it goes through DispatchAfter into Add, which
 * stores the block and wakes the thread; Run then takes the earliest due block and calls it with
 * the mutex released. The synchronous calls wrap a block in one that signals a waiter, and a timer
 * queues a new one-shot block after each tick. The mutex guards the list and the running and
 * stopping flags, on which WaitIdle and the destructor rely.
 */
#include "Kits/Foundation/Dispatch.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Kits/Foundation/MainQueue.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

typedef std::chrono::steady_clock DispatchClock;

class DispatchQueue
{
public:
    // The thread starts in the body, after the members are initialised, because Run uses the
    // mutex, the list and the flags straight away.
    explicit DispatchQueue(const char* threadName)
    {
        m_Thread.SetName(threadName);
        m_Thread.Run(&DispatchQueue::Entry, this);
    }

    // The flag is set under the mutex so that the thread cannot miss the wake-up between checking
    // it and waiting. The join lasts until Run has worked off the due blocks, so the members
    // outlive their last use.
    ~DispatchQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        m_Changed.notify_all();
        m_Thread.WaitForExit(kThreadWaitNone);
    }

    bool Add(double seconds, DispatchBlock block)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping)
            return false;
        // A negative or NaN delay fails the comparison and counts as zero. The clock is read under
        // the mutex, so blocks with equal delays get due times that never run against their
        // sequence numbers.
        const DispatchClock::time_point due =
            DispatchClock::now() + std::chrono::duration_cast<DispatchClock::duration>(
                                       std::chrono::duration<double>(seconds > 0.0 ? seconds : 0.0));
        m_Blocks.push_back(Block{due, m_NextSequence++, std::move(block)});
        m_Changed.notify_all();
        return true;
    }

    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // A block due in 5 seconds does not hold up the wait. m_Running covers the block that has
        // left the list but has not finished.
        m_Changed.wait(lock, [this] { return !m_Running && !HasDueBlock(DispatchClock::now()); });
    }

    bool IsCurrent() const { return m_ThreadId.load() == pthread_self() && m_HasThreadId.load(); }

private:
    struct Block
    {
        DispatchClock::time_point due;
        unsigned long long sequence;
        DispatchBlock function;
    };

    static void* Entry(void* self)
    {
        static_cast<DispatchQueue*>(self)->Run();
        return nullptr;
    }

    // The index of the block to run next: the earliest due, first queued among equals.
    size_t Earliest() const
    {
        // The list is unsorted and must not be empty. Due times 5, 3, 3 with sequences 0, 1, 2
        // give index 1.
        size_t best = 0;
        for (size_t i = 1; i < m_Blocks.size(); ++i)
        {
            if (m_Blocks[i].due < m_Blocks[best].due ||
                (m_Blocks[i].due == m_Blocks[best].due && m_Blocks[i].sequence < m_Blocks[best].sequence))
                best = i;
        }
        return best;
    }

    bool HasDueBlock(DispatchClock::time_point now) const
    {
        for (const Block& block : m_Blocks)
            if (block.due <= now)
                return true;
        return false;
    }

    void Run()
    {
        m_ThreadId.store(pthread_self());
        m_HasThreadId.store(true);
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            if (m_Blocks.empty())
            {
                if (m_Stopping)
                    return;
                m_Changed.wait(lock);
                continue;
            }
            const size_t index = Earliest();
            const DispatchClock::time_point now = DispatchClock::now();
            if (m_Blocks[index].due > now)
            {
                // Blocks that are not due yet are dropped when the queue stops.
                if (m_Stopping)
                    return;
                // A copy: the list may grow (and move) while this waits.
                const DispatchClock::time_point due = m_Blocks[index].due;
                // Add and the destructor cut this wait short; the loop then chooses again, so a
                // newly queued block that is due sooner goes first.
                m_Changed.wait_until(lock, due);
                continue;
            }
            // The block leaves the list before it runs, since it may itself queue blocks and move
            // the list's storage. m_Running is set before the mutex is released, so WaitIdle
            // cannot find the queue idle in between.
            DispatchBlock function = std::move(m_Blocks[index].function);
            m_Blocks.erase(m_Blocks.begin() + static_cast<std::ptrdiff_t>(index));
            m_Running = true;
            lock.unlock();
            function();
            // Destroys what the block captured while the mutex is free, as a captured object's
            // destructor may call back into this queue. m_Running is still set, so WaitIdle also
            // waits for this.
            function = nullptr;
            lock.lock();
            m_Running = false;
            m_Changed.notify_all();
        }
    }

    Thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Block> m_Blocks;
    unsigned long long m_NextSequence = 0;
    bool m_Running = false;
    bool m_Stopping = false;
    std::atomic<pthread_t> m_ThreadId{};
    std::atomic<bool> m_HasThreadId{false};
};

namespace
{
const char* const kGlobalQueueThreadNames[kDispatchQueuePriorityCount] = {"DispatchHigh", "DispatchDefault",
                                                                          "DispatchLow", "DispatchBgnd"};

struct GlobalQueues
{
    std::mutex mutex;
    DispatchQueue* queues[kDispatchQueuePriorityCount] = {};
    ~GlobalQueues()
    {
        // Each delete joins that queue's thread before the next queue is stopped, from high
        // priority down to background.
        for (DispatchQueue*& queue : queues)
        {
            delete queue;
            queue = nullptr;
        }
    }
};

StaticHeapHolder<GlobalQueues> s_GlobalQueues(kMemUtility);

bool RefuseBlock(const char* what)
{
    LogMessageFormat(kLogModeError, 0, "", 0, "The dispatch queue does not exist (%s); the block was not queued.",
                     what);
    return false;
}
} // namespace

// The queue stays owned by GlobalQueues, so callers must not pass it to DispatchQueueDestroy.
DispatchQueue* DispatchGetGlobalQueue(DispatchQueuePriority priority)
{
    GlobalQueues* globals = s_GlobalQueues.Get();
    if (globals == nullptr || priority < 0 || priority >= kDispatchQueuePriorityCount)
        return nullptr;
    // Two threads asking first for the same priority must get one queue, not start two threads.
    std::lock_guard<std::mutex> lock(globals->mutex);
    if (globals->queues[priority] == nullptr)
        globals->queues[priority] = new DispatchQueue(kGlobalQueueThreadNames[priority]);
    return globals->queues[priority];
}

DispatchQueue* DispatchQueueCreate(const char* threadName)
{
    return new DispatchQueue(threadName);
}

void DispatchQueueDestroy(DispatchQueue* queue)
{
    delete queue;
}

bool DispatchAsync(DispatchQueue* queue, DispatchBlock block)
{
    return DispatchAfter(queue, 0.0, std::move(block));
}

bool DispatchAfter(DispatchQueue* queue, double seconds, DispatchBlock block)
{
    if (queue == nullptr || !block)
        return RefuseBlock(queue == nullptr ? "no queue" : "no block");
    if (!queue->Add(seconds, std::move(block)))
        return RefuseBlock("it is stopping");
    return true;
}

void DispatchWaitIdle(DispatchQueue* queue)
{
    // On the queue's own thread the wait could not end: m_Running stays true until the calling
    // block returns.
    if (queue != nullptr && !queue->IsCurrent())
        queue->WaitIdle();
}

bool DispatchIsCurrentQueue(const DispatchQueue* queue)
{
    return queue != nullptr && queue->IsCurrent();
}

namespace
{
// Adapts a DispatchBlock to the main queue's function and context pair. The main queue does not
// free the context, so the heap copy is deleted here after it ran.
void RunHeapBlock(void* context)
{
    DispatchBlock* block = static_cast<DispatchBlock*>(context);
    (*block)();
    delete block;
}
} // namespace

bool DispatchMainAsync(DispatchBlock block)
{
    if (!block)
        return RefuseBlock("no block");
    DispatchBlock* heapBlock = new DispatchBlock(std::move(block));
    // A refused block never reaches RunHeapBlock, so its copy is freed here. MainQueueAsync has
    // already logged the refusal.
    if (!MainQueueAsync(&RunHeapBlock, heapBlock))
    {
        delete heapBlock;
        return false;
    }
    return true;
}

namespace
{
// Queues the block through enqueue and waits until it ran; a refused block is not waited for.
template <typename Enqueue> void RunQueuedAndWait(const DispatchBlock& block, Enqueue enqueue)
{
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared with the queued block: the caller may wake and return while that block is still
    // inside notify_all, which needs the mutex and condition to exist. The caller's block can be
    // passed by pointer, because the caller stays here until it has run.
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    const DispatchBlock* target = &block;
    const bool queued = enqueue(
        [waiter, target]
        {
            (*target)();
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->finished = true;
            waiter->done.notify_all();
        });
    if (!queued)
        return;
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->done.wait(lock, [&] { return waiter->finished; });
}
} // namespace

void DispatchSync(DispatchQueue* queue, const DispatchBlock& block)
{
    if (!block)
        return;
    // Waiting on the queue's own thread would deadlock, as the queued block could start only after
    // the current one returned.
    if (queue == nullptr || DispatchIsCurrentQueue(queue))
    {
        block();
        return;
    }
    RunQueuedAndWait(block, [queue](DispatchBlock queued) { return DispatchAsync(queue, std::move(queued)); });
}

void DispatchMainSync(const DispatchBlock& block)
{
    if (!block)
        return;
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
    {
        block();
        return;
    }
    RunQueuedAndWait(block, [](DispatchBlock queued) { return DispatchMainAsync(std::move(queued)); });
}

// Held by the timer and by its queued block, so a tick that comes due after the timer is destroyed
// still finds valid state and sees that it is cancelled.
struct DispatchTimer::State
{
    DispatchQueue* queue;
    double interval;
    DispatchBlock handler;
    std::mutex mutex; // held while the handler runs, so Cancel outside it waits for a running tick
    std::atomic<bool> cancelled{false};
};

DispatchTimer::DispatchTimer(DispatchQueue* queue, double start, double interval, DispatchBlock handler)
    : m_State(std::make_shared<State>())
{
    m_State->queue = queue;
    m_State->interval = interval;
    m_State->handler = std::move(handler);
    Schedule(m_State, start);
}

DispatchTimer::~DispatchTimer()
{
    Cancel();
}

void DispatchTimer::Schedule(const std::shared_ptr<State>& state, double delay)
{
    std::shared_ptr<State> kept = state;
    DispatchAfter(state->queue, delay,
                  [kept]
                  {
                      if (kept->cancelled.load())
                          return;
                      {
                          // Cancel may set the flag after the first check, so it is read again
                          // under the mutex. Either Cancel waits for this tick or this tick sees
                          // the flag.
                          std::lock_guard<std::mutex> lock(kept->mutex);
                          if (kept->cancelled.load())
                              return;
                          kept->handler();
                      }
                      // The interval counts from the end of the handler: with an interval of 1
                      // second and a handler taking 0.2, ticks start about 1.2 seconds apart.
                      if (!kept->cancelled.load())
                          Schedule(kept, kept->interval);
                  });
}

void DispatchTimer::Cancel()
{
    m_State->cancelled.store(true);
    // A handler that cancels its own timer already holds the mutex, so locking it again would
    // deadlock. The queue is read here and must therefore outlive the timer.
    if (!DispatchIsCurrentQueue(m_State->queue))
    {
        std::lock_guard<std::mutex> waitForRunningTick(m_State->mutex);
    }
}

bool DispatchTimer::IsCancelled() const
{
    return m_State->cancelled.load();
}

void RegisterDispatchRecords()
{
    StaticHeapHolderBase::Register(&s_GlobalQueues, "Foundation", "DispatchQueues", kStaticHeapLazy, 0);
}
