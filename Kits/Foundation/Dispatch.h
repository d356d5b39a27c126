#pragma once
// Dispatch queues: work handed to a thread of the kit's own to run later, in the order given.
// The global queues (one per priority) each run on one thread of their own, started on first
// use; a queue made with DispatchQueueCreate is a serial queue with its own thread. Blocks are
// functions; a block runs once, never inside the call that queues it. DispatchAfter runs a
// block no sooner than its delay; DispatchTimer repeats one until it is cancelled.
//
// Any thread may queue. DispatchWaitIdle (for tests and shutdown) blocks until the queue holds
// no block that is due and none runs. The global queues are made by the start-up records and
// torn down at cleanup, after finishing what is due; queueing before or after is refused
// (false, logged). The main queue is the foundation kit's (MainQueue.h): DispatchMainAsync
// queues there, DispatchMainSync runs the block at once on the main thread and otherwise waits
// until a drain of the main queue ran it.

#include <functional>
#include <memory>

enum DispatchQueuePriority
{
    kDispatchQueuePriorityHigh = 0,
    kDispatchQueuePriorityDefault = 1,
    kDispatchQueuePriorityLow = 2,
    kDispatchQueuePriorityBackground = 3,
    kDispatchQueuePriorityCount = 4,
};

class DispatchQueue;
typedef std::function<void()> DispatchBlock;

// Null before start-up and after cleanup.
DispatchQueue* DispatchGetGlobalQueue(DispatchQueuePriority priority);
// threadName must outlive the queue. Destroying finishes what is due, then joins the thread.
DispatchQueue* DispatchQueueCreate(const char* threadName);
void DispatchQueueDestroy(DispatchQueue* queue);

bool DispatchAsync(DispatchQueue* queue, DispatchBlock block);
bool DispatchAfter(DispatchQueue* queue, double seconds, DispatchBlock block);
void DispatchWaitIdle(DispatchQueue* queue);
// True when the calling thread is the queue's own.
bool DispatchIsCurrentQueue(const DispatchQueue* queue);
// Runs the block on the queue and waits for it; at once when the caller is on the queue or the
// queue is null. A block the queue refuses does not run.
void DispatchSync(DispatchQueue* queue, const DispatchBlock& block);

bool DispatchMainAsync(DispatchBlock block);
void DispatchMainSync(const DispatchBlock& block);

// A repeating timer source: the handler runs on the queue first after `start` seconds and then
// every `interval` seconds, until Cancel. Cancel from any thread (also from the handler); after
// it returns outside the handler, the handler no longer runs.
class DispatchTimer
{
public:
    DispatchTimer(DispatchQueue* queue, double start, double interval, DispatchBlock handler);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void Cancel();
    bool IsCancelled() const;

private:
    struct State;
    static void Schedule(const std::shared_ptr<State>& state, double delay);
    std::shared_ptr<State> m_State;
};
