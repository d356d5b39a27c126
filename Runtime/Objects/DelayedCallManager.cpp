/*
 * Keeps callbacks in a queue ordered by due time and runs those that are due when Update is called
 * with a matching mode mask. Callbacks may schedule or cancel during a pass, so Update keeps its
 * next position in m_Next, and single erasures go through Remove, which moves that position on
 * when needed. A pass number stamped on each call keeps work queued during a pass out of that same
 * pass. Targets are held by instance id and looked up only when the call runs. Delayed object
 * destruction is built on this queue, with a replaceable destroy function.
 */
#include "Runtime/Objects/DelayedCallManager.h"

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TimeSource.h"

#include <algorithm>
#include <limits>

static_assert(sizeof(void*) != 8 || sizeof(DelayedCall) == 64, "a queued call is 64 bytes");

namespace
{
ITimeSource* s_TimeSource = nullptr;
DestroyObjectImmediateFunction s_DestroyObjectImmediate = nullptr;

// Without a time source the clocks and the frame count read zero, so scheduling still works and a
// call without delay is due at once.
double FixedTime()
{
    return s_TimeSource != nullptr ? s_TimeSource->GetFixedTime() : 0.0;
}
double FrameTime()
{
    return s_TimeSource != nullptr ? s_TimeSource->GetFrameTime() : 0.0;
}
double CurrentTime()
{
    return s_TimeSource != nullptr ? s_TimeSource->GetCurrentTime() : 0.0;
}
int32_t FrameCount()
{
    return s_TimeSource != nullptr ? s_TimeSource->GetFrameCount() : 0;
}
} // namespace

void SetTimeSource(ITimeSource* source)
{
    s_TimeSource = source;
}

ITimeSource* GetTimeSource()
{
    return s_TimeSource;
}

VIREL_IMPLEMENT_OBJECT_CLASS(DelayedCallManager, "", DelayedCallManager::kPersistentTypeID)

DelayedCallManager::DelayedCallManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_PassCounter(0), m_InPass(false)
{
    m_Next = m_Queue.end();
}

DelayedCallManager::~DelayedCallManager()
{
    // Normally emptied by the cleanup before delete; a manager destroyed without it still
    // releases what it holds.
    ClearAll();
}

void DelayedCallManager::MainThreadCleanup()
{
    ClearAll();
    GlobalGameManager::MainThreadCleanup();
}

void DelayedCallManager::Schedule(DelayedCallback callback, int32_t instanceId, void* userData,
                                  DelayedCallCleanup cleanup, int32_t mode, float delay, float repeatRate)
{
    // Starts at the maximum so that the first clock chosen replaces it. With both rate bits set
    // the earlier clock wins: fixed time 2.00, frame time 2.01 and a delay of 0.5 give a due time
    // of 2.50.
    double base = std::numeric_limits<double>::max();
    if ((mode & kRunFixedFrameRate) != 0)
        base = FixedTime();
    if ((mode & kRunDynamicFrameRate) != 0)
        base = std::min(base, FrameTime());
    if ((mode & (kRunFixedFrameRate | kRunDynamicFrameRate)) == 0)
        base = CurrentTime();

    DelayedCall call;
    call.time = static_cast<double>(delay) + base;
    // A call made in frame 10 with kWaitForNextFrame gets 11 and is passed over in frame 10 even
    // when its time has come; -1 passes the frame test for any count from zero up.
    call.frame = (mode & kWaitForNextFrame) != 0 ? FrameCount() + 1 : -1;
    call.repeatRate = repeatRate;
    call.repeat = repeatRate != 0.0f ? 1 : 0;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    call.instanceId = instanceId;
    call.mode = mode;
    // A call scheduled by a callback during pass 7 carries 7 and is skipped until pass 8. One
    // scheduled between the two passes also carries 7, and pass 8 may run it.
    call.stamp = m_PassCounter;
    m_Queue.insert(call);
}

void DelayedCallManager::Remove(Queue::iterator it)
{
    // Erasing the record m_Next points at would leave a running Update with an invalid iterator,
    // so the position moves on first.
    if (it == m_Next)
        ++m_Next;
    m_Queue.erase(it);
}

void DelayedCallManager::Update(int32_t mask)
{
    // A nested pass would overwrite m_Next and the pass number that the outer pass still relies
    // on.
    if (m_InPass)
    {
        ErrorString("DelayedCallManager::Update was called from inside a delayed call; the nested pass is skipped");
        return;
    }
    m_InPass = true;
    // Read once, so the whole pass is judged against one moment however long the callbacks take.
    const double now = CurrentTime();
    const int32_t frameCount = FrameCount();
    ++m_PassCounter;

    Queue::iterator it = m_Queue.begin();
    // The queue is ordered by time, so the first call that is not yet due ends the walk.
    while (it != m_Queue.end() && it->time <= now)
    {
        m_Next = it;
        ++m_Next;
        // Copied because the record is erased before its callback and cleanup are run.
        const DelayedCall call = *it;
        if ((call.mode & mask) != 0 && call.stamp != m_PassCounter && call.frame <= frameCount)
        {
            Object* target = Object::IDToPointer(call.instanceId);
            if (target != nullptr && call.repeat)
            {
                DelayedCall again = call;
                // Counts from the due time, not from now, so a late pass does not shift the
                // rhythm: due at 3.0 with a rate of 0.5 and run at 3.2, the next is due at 3.5.
                again.time += call.repeatRate;
                if ((call.mode & kWaitForNextFrame) != 0)
                    again.frame = frameCount + 1;
                // Stamped with this pass, so a copy that is still due (a rate of zero or less, or
                // a small rate after a stall) waits for the next pass instead of running again
                // and again inside this one.
                again.stamp = m_PassCounter;
                // The next run is queued before the callback, so a callback that cancels its own
                // repetition finds it. The user data passes to the new record, hence no cleanup
                // here.
                m_Queue.insert(again);
                Remove(it);
                call.callback(target, call.userData);
            }
            else if (target != nullptr)
            {
                // Removed before the callback, so a cancel from inside it cannot find this call
                // and run its cleanup a second time.
                Remove(it);
                const int32_t result = call.callback(target, call.userData);
                // Only a result of 1 asks for the cleanup; after any other result the user data is
                // not released here.
                if (call.cleanup != nullptr && result == 1)
                    call.cleanup(call.userData);
            }
            else
            {
                // The target no longer exists: the callback is skipped, a repeating call ends, and
                // the cleanup still runs.
                Remove(it);
                if (call.cleanup != nullptr)
                    call.cleanup(call.userData);
            }
        }
        // Callbacks may have changed this position: Remove advances it, and ClearAll sets it to
        // the end, which finishes the pass.
        it = m_Next;
    }
    m_Next = m_Queue.end();
    m_InPass = false;
}

template <typename Filter> void DelayedCallManager::CancelWhere(int32_t instanceId, Filter filter)
{
    // Removed first and cleaned up afterwards, so a cleanup that schedules or cancels calls
    // never meets a walk in progress.
    core::vector<DelayedCall, kMemTempAlloc> removed;
    // Walks the whole queue, since it is ordered by time and not by instance id.
    for (Queue::iterator it = m_Queue.begin(); it != m_Queue.end();)
    {
        Queue::iterator current = it++;
        if (current->instanceId == instanceId && filter(*current))
        {
            removed.push_back(*current);
            Remove(current);
        }
    }
    for (const DelayedCall& call : removed)
    {
        if (call.cleanup != nullptr)
            call.cleanup(call.userData);
    }
}

void DelayedCallManager::CancelMatching(int32_t instanceId, DelayedCallback callback, DelayedCallPredicate predicate,
                                        void* argument)
{
    // A null predicate matches every call of this callback on the object; otherwise a nonzero
    // answer selects the call.
    CancelWhere(
        instanceId, [=](const DelayedCall& call)
        { return call.callback == callback && (predicate == nullptr || predicate(call.userData, argument) != 0); });
}

void DelayedCallManager::CancelByCallbacks(int32_t instanceId, DelayedCallback callbackA, DelayedCallback callbackB)
{
    CancelWhere(instanceId,
                [=](const DelayedCall& call) { return call.callback == callbackA || call.callback == callbackB; });
}

void DelayedCallManager::ClearAll()
{
    // The queue is taken out whole first: the callbacks run here may cancel or schedule, and
    // neither must touch the records being walked. Calls they queue are released in the rounds
    // that follow, without their callbacks, so clearing always ends.
    bool runCallbacks = true;
    while (!m_Queue.empty())
    {
        // Built with the queue's own allocator, because swapping standard containers with unequal
        // allocators can be undefined.
        Queue taken(m_Queue.get_allocator());
        taken.swap(m_Queue);
        m_Next = m_Queue.end();
        if (runCallbacks)
        {
            for (const DelayedCall& call : taken)
            {
                // Calls with kRunOnClearAll run now even if they are not yet due, provided the
                // target still exists.
                if ((call.mode & kRunOnClearAll) == 0)
                    continue;
                if (Object* target = Object::IDToPointer(call.instanceId))
                    call.callback(target, call.userData);
            }
            runCallbacks = false;
        }
        // Unlike in Update, the cleanup runs whatever the callback returned.
        for (const DelayedCall& call : taken)
        {
            if (call.cleanup != nullptr)
                call.cleanup(call.userData);
        }
    }
    m_Next = m_Queue.end();
}

DelayedCallManager* GetDelayedCallManager()
{
    return static_cast<DelayedCallManager*>(GetManagerFromTableUnchecked(ManagerContext::kDelayedCallManager));
}

void ScheduleGameObjectDestroy(Object* object, float delay)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    if (manager == nullptr)
    {
        ErrorString("Cannot schedule a delayed destroy: there is no DelayedCallManager");
        return;
    }
    // Only the id is stored, so if the object is gone by the due time the call simply disappears,
    // having no cleanup to run.
    manager->Schedule(&DestroyGameObjectCallback, object != nullptr ? object->GetInstanceID() : 0, nullptr, nullptr,
                      kDelayedCallModeDestroy, delay, 0.0f);
}

int32_t DestroyGameObjectCallback(Object* target, void* /*userData*/)
{
    // An installed hook takes over entirely; the check for forbidden destruction applies only to
    // the fallback below.
    if (s_DestroyObjectImmediate != nullptr)
    {
        s_DestroyObjectImmediate(target, false);
        return 0;
    }
    if (IsImmediateDestroyForbidden())
    {
        ErrorString("Destroying an object is not permitted at this time; the delayed destroy is dropped");
        return 0;
    }
    DestroySingleObject(target);
    return 0;
}

void SetDestroyObjectImmediateHook(DestroyObjectImmediateFunction function)
{
    s_DestroyObjectImmediate = function;
}

DestroyObjectImmediateFunction GetDestroyObjectImmediateHook()
{
    return s_DestroyObjectImmediate;
}
