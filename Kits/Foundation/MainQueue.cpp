#include "Kits/Foundation/MainQueue.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Threads/Mutex.h"

namespace
{
struct Block
{
    MainQueueFunction function;
    void* context;
};

struct MainQueueState
{
    Mutex mutex;
    dynamic_array<Block> pending{kMemUtility};
    // The blocks of the drain that runs; kept to reuse its storage.
    dynamic_array<Block> running{kMemUtility};
    bool draining = false;
};

StaticHeapHolder<MainQueueState> s_MainQueue(kMemUtility);
} // namespace

bool MainQueueAsync(MainQueueFunction function, void* context)
{
    MainQueueState* queue = s_MainQueue.Get();
    if (queue == nullptr || function == nullptr)
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "%s",
                         function == nullptr ? "A block without a function was not queued on the main queue."
                                             : "The main queue does not exist (before start-up or after shutdown); "
                                               "the block was not queued.");
        return false;
    }
    ScopedMutexLock lock(queue->mutex);
    queue->pending.push_back(Block{function, context});
    return true;
}

size_t DrainMainQueue()
{
    MainQueueState* queue = s_MainQueue.Get();
    if (queue == nullptr || queue->draining)
        return 0;
    // The blocks run from an array of the drain's own: a block may end the runtime, which frees
    // the queue, and nothing of the queue is touched again once it is gone.
    dynamic_array<Block> running(kMemUtility);
    running.swap(queue->running);
    {
        ScopedMutexLock lock(queue->mutex);
        running.swap(queue->pending);
    }
    queue->draining = true;
    const size_t count = running.size();
    size_t ran = 0;
    while (ran < count)
    {
        running[ran].function(running[ran].context);
        ++ran;
        if (s_MainQueue.Get() != queue)
            return ran;
    }
    running.resize_uninitialized(0);
    queue->running.swap(running);
    queue->draining = false;
    return count;
}

size_t GetMainQueuePendingCount()
{
    MainQueueState* queue = s_MainQueue.Get();
    if (queue == nullptr)
        return 0;
    ScopedMutexLock lock(queue->mutex);
    return queue->pending.size();
}

void RegisterMainQueueRecords()
{
    StaticHeapHolderBase::Register(&s_MainQueue, "Foundation", "MainQueue", kStaticHeapLazy, 0);
}
