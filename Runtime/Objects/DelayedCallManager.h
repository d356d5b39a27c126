#pragma once
// DelayedCallManager: runs a function for an object at a later time (a script's first Start,
// Invoke and InvokeRepeating, coroutine resumptions, a destroy after a delay). Every call names
// its target by instance id and carries a mode word: which clock its due time is measured on
// and which player-loop passes may run it. The player loop runs Update several times a frame,
// each time with the mask of the pass it represents.
//
// Ownership: the queue owns each call's user data while the call is queued and hands it to the
// cleanup when the call is cancelled, its target is gone, or the manager is cleared. After a
// one-shot call whose callback did not return 1 the user data belongs to whoever the callback
// handed it to. The manager itself is a global game manager in the manager table's slot 8,
// owned by the instance-id map like every object; deleting it runs ClearAll first, so pending
// destroys still happen and every user data is released.
//
// Threads: main thread only, no locks. Callbacks and cleanups may schedule and cancel calls
// re-entrantly; a running pass keeps its place through every removal. Nothing here fails: a
// target that is gone drops its call; a pass with no time source reads every clock as 0.
//
// Every call runs at most once per pass, whatever its repeat rate: a repeating call whose next
// due time has already passed (a rate of zero or less, or a small rate after a long stall)
// catches up one run per pass instead of spinning inside one.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Objects/GameManager.h"

#include <cstdint>
#include <set>

// The work of a call. For a one-shot call, returning 1 asks for the cleanup to run.
typedef int32_t (*DelayedCallback)(Object* target, void* userData);
// Releases the user data.
typedef void (*DelayedCallCleanup)(void* userData);
// The cancellation filter: non-zero removes the call.
typedef int32_t (*DelayedCallPredicate)(void* userData, void* argument);

// Mode bits of a delayed call.
enum DelayedCallMode : int32_t
{
    // Due time measured from the fixed-step time; runnable in the fixed-step pass.
    kRunFixedFrameRate = 1 << 0,
    // Due time measured from the frame time; runnable in the per-frame passes.
    kRunDynamicFrameRate = 1 << 1,
    // Runnable in the start pass.
    kRunStartupFrame = 1 << 2,
    // Not before the next frame, both when queued and after every repeat.
    kWaitForNextFrame = 1 << 3,
    // Runnable in the pass after a completed scene load.
    kAfterLoadingCompleted = 1 << 4,
    // Runnable in the end-of-frame pass.
    kEndOfFrame = 1 << 5,
    // When the manager is cleared, the callback still runs for a target that exists.
    kRunOnClearAll = 1 << 6,
};

// The modes the engine queues with.
enum : int32_t
{
    kDelayedCallModeStart = kRunFixedFrameRate | kRunDynamicFrameRate | kRunStartupFrame, // 7
    kDelayedCallModeInvoke = kRunFixedFrameRate | kRunDynamicFrameRate,                   // 3
    kDelayedCallModeWaitForSeconds = kRunDynamicFrameRate | kWaitForNextFrame,            // 10
    kDelayedCallModeWaitForFixedUpdate = kRunFixedFrameRate,                              // 1
    kDelayedCallModeWaitForEndOfFrame = kEndOfFrame,                                      // 32
    kDelayedCallModeDestroy = kRunFixedFrameRate | kRunDynamicFrameRate | kRunOnClearAll, // 67
};

// The mask each player-loop pass runs with.
enum DelayedCallPassMask : int32_t
{
    kFixedDelayedCallsPass = 1,
    kDynamicDelayedCallsPass = 2,
    kStartCallsPass = 4,
    kSceneLoadCompletedPass = 16,
    kEndOfFrameCallsPass = 32,
};

// The delays the engine queues a first Start and an end-of-frame wait with.
const float kDelayedCallStartDelay = -10.0f;
const float kDelayedCallEndOfFrameDelay = -1.0f;

// One queued call, copied by value into the queue.
struct DelayedCall
{
    double time;      // due time on the time source's clocks
    int32_t frame;    // -1, or the frame number before which the call may not run
    float repeatRate; // seconds added to time after each run of a repeating call
    uint8_t repeat;   // repeatRate != 0
    void* userData;
    DelayedCallback callback;
    DelayedCallCleanup cleanup; // may be null
    int32_t instanceId;
    int32_t mode;
    int32_t stamp; // the pass counter when queued; a call never runs in the pass that queued it
};

class DelayedCallManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(DelayedCallManager, GlobalGameManager)
    static constexpr int32_t kPersistentTypeID = 98;

    DelayedCallManager(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~DelayedCallManager() override;

    // Runs ClearAll, then empties the manager's table slots.
    void MainThreadCleanup() override;

    // Queues one call. The due time is delay seconds after the fixed-step time (bit 0), the
    // smaller of that and the frame time (bit 1), or the current time (neither bit). Nothing is
    // checked; the caller validates the rate.
    void Schedule(DelayedCallback callback, int32_t instanceId, void* userData, DelayedCallCleanup cleanup,
                  int32_t mode, float delay, float repeatRate);

    // One pass: runs every due call whose mode has a bit of the mask, that was not queued in
    // this pass and whose frame has come. A nested pass started from a callback is refused
    // with an error.
    void Update(int32_t mask);

    // Removes every call of the target with that callback for which the predicate (when given)
    // returns non-zero, running each removed call's cleanup.
    void CancelMatching(int32_t instanceId, DelayedCallback callback, DelayedCallPredicate predicate, void* argument);
    // Removes every call of the target whose callback is either of the two, running cleanups.
    void CancelByCallbacks(int32_t instanceId, DelayedCallback callbackA, DelayedCallback callbackB);

    // Runs the callbacks of the calls with kRunOnClearAll whose target exists, then every
    // cleanup, and empties the queue. Calls queued meanwhile only get their cleanup.
    void ClearAll();

    // Inspection for tests and diagnostics.
    size_t GetQueuedCallCount() const { return m_Queue.size(); }
    int32_t GetPassCounter() const { return m_PassCounter; }

private:
    struct EarlierTime
    {
        bool operator()(const DelayedCall& a, const DelayedCall& b) const { return a.time < b.time; }
    };
    // Equal times keep their queuing order: a multiset inserts after its equal elements.
    typedef std::multiset<DelayedCall, EarlierTime, stl_allocator<DelayedCall, kMemManager>> Queue;

    // Erases a record, first moving the running pass past it when it is the next to visit.
    void Remove(Queue::iterator it);
    // Takes every record the filter accepts out of the queue, then runs their cleanups.
    template <typename Filter> void CancelWhere(int32_t instanceId, Filter filter);

    Queue m_Queue;
    Queue::iterator m_Next;
    int32_t m_PassCounter;
    bool m_InPass;
};

// The manager in the table's slot 8, or null when there is none.
DelayedCallManager* GetDelayedCallManager();

// Queues the destruction of the object after the delay (mode 67, so a pending destroy still
// happens when the manager is cleared). Null queues a call for no target, which only drops.
void ScheduleGameObjectDestroy(Object* object, float delay);
// The callback of a delayed destroy: destroys the target through the installed destroy
// function and returns 0.
int32_t DestroyGameObjectCallback(Object* target, void* userData);

// The player's immediate destruction with its rules (refusing while immediate destruction is
// forbidden, tearing down game object trees), installed by the player at start-up. Until then
// a delayed destroy deletes the single object, unless immediate destruction is forbidden.
typedef void (*DestroyObjectImmediateFunction)(Object* object, bool allowDestroyingAssets);
void SetDestroyObjectImmediateHook(DestroyObjectImmediateFunction function);
DestroyObjectImmediateFunction GetDestroyObjectImmediateHook();
