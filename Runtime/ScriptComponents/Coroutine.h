#pragma once
// Coroutine: the native bookkeeping of one managed enumerator that a script component advances
// step by step. Each step calls MoveNext, reads Current and decides from the yielded value when
// the next step runs: next frame (null or any plain object), after some seconds (WaitForSeconds),
// at the next fixed step (WaitForFixedUpdate), at the end of the frame (WaitForEndOfFrame), when
// another coroutine finishes (a nested enumerator or a Coroutine wrapper) or when an
// asynchronous operation completes. Continuations are delayed calls (DelayedCallManager.h) that
// name the behaviour by instance id, so a destroyed behaviour drops them unrun.
//
// Ownership: a record is reference counted. The creation, every pending delayed call, every
// wait on another coroutine or on an operation and a step in progress each hold one reference.
// The managed Coroutine wrapper holds none: it keeps the record's memory past the last
// reference through the held flag, and its finalizer gives it back with ReleaseFromWrapper.
// The behaviour's coroutine list links every running record; a record leaves it when it ends or
// is stopped.
//
// Threads: everything runs on the main thread, except ReleaseFromWrapper and the other
// releases a collector's finalizer runs: those arrive on the finalizer thread and are queued
// (ReleaseOnMainThread) and run by RunPendingMainThreadReleases on the main thread, so no
// record is touched by two threads. AsyncOperation's reference count is atomic because loading
// threads share operations.
//
// Failure: an enumerator without MoveNext or Current, a second waiter on one coroutine, an
// operation yielded twice, a NaN wait and a continuation that finds another behaviour are
// logged and the engine goes on. An exception escaping MoveNext or Current is handled by
// ManagedCall (logged with the behaviour's instance id; it ends the process).

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include <atomic>
#include <cstdint>
#include <new>

class Object;
class AsyncOperation;

class Coroutine : public CoroutineListLink
{
public:
    // Resolves the enumerator's MoveNext and Current, links a new record at the front of the
    // behaviour's list (behaviour may be null) and runs the first step at once. out receives the
    // record while something still holds it, null when it finished within the first step.
    // False (out null) only when the enumerator could not be used.
    static bool Create(MonoBehaviour* behaviour, ScriptingObjectPtr enumerator, ScriptingMethodPtr method,
                       Coroutine** out);
    // One MoveNext and its follow-up; 0 when the record was released during the step.
    static int32_t Step(Coroutine* coroutine);
    // The delayed-call callback of every continuation (user data: the record).
    static int32_t Continue(Object* target, void* userData);
    // Drops one reference; 0 when the record was freed.
    static int32_t Release(Coroutine* coroutine);
    // The delayed-call cleanup of every continuation: Release.
    static void CleanupContinuation(void* userData);
    // Detaches the record from its behaviour and drops the reference of the wait it is in.
    // Pending continuations are the caller's to cancel.
    static void Stop(Coroutine* coroutine);
    // A managed Coroutine object for the record (null for null).
    static ScriptingObjectPtr CreateWrapper(Coroutine* coroutine);
    // The wrapper is gone; main thread.
    static void ReleaseFromWrapper(Coroutine* coroutine);
    // The wrapper's finalizer gives the record back: ReleaseFromWrapper, queued to the main
    // thread when called on another (ReleaseOnMainThread); null does nothing.
    static void ReleaseFromFinalizer(Coroutine* coroutine);

    // The record behind a managed Coroutine wrapper, or null.
    static Coroutine* FromWrapper(ScriptingObjectPtr wrapper);

    bool IsInList() const { return next != nullptr; }
    void RemoveFromList();
    void InsertAtFront(CoroutineListLink& head);
    // The record of a link of a behaviour's list (never the head).
    static Coroutine* FromLink(CoroutineListLink* link) { return static_cast<Coroutine*>(link); }

    MonoBehaviour* GetBehaviour() const { return m_Behaviour; }
    ScriptingObjectPtr GetEnumerator() const { return m_Enumerator.Resolve(); }
    ScriptingMethodPtr GetMethod() const { return m_Method; }
    int32_t GetReferenceCount() const { return m_RefCount; }
    bool IsDone() const { return m_DoneRunning != 0; }
    bool IsHeldByWrapper() const { return m_IsReferencedByManaged != 0; }
    bool IsNested() const { return m_IsNested != 0; }
    Coroutine* GetWaiter() const { return m_ContinueWhenFinished; }
    Coroutine* GetWaitingFor() const { return m_WaitingFor; }
    AsyncOperation* GetAsyncOperation() const { return m_AsyncOperation; }

    // The number of records alive in the process (leak checks in tests and diagnostics).
    static int32_t GetLiveCount();

private:
    Coroutine();
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;
    static Coroutine* Allocate();
    static void Free(Coroutine* coroutine);

    void ProcessCurrent();
    // Queues a continuation; the reference it holds was taken by the caller.
    void ScheduleContinuation(int32_t mode, float delay);
    int32_t GetContextInstanceId() const;
    void DropAsyncOperation();

    ManagedHandle m_Enumerator;
    ScriptingMethodPtr m_Method;
    ScriptingMethodPtr m_MoveNext;
    ScriptingMethodPtr m_Current;
    MonoBehaviour* m_Behaviour;
    int32_t m_RefCount;
    int32_t m_IsReferencedByManaged;
    uint8_t m_DoneRunning;
    uint8_t m_IsNested;
    Coroutine* m_ContinueWhenFinished;
    Coroutine* m_WaitingFor;
    AsyncOperation* m_AsyncOperation;
};

// The least of an asynchronous operation that coroutines wait for; the player's loading,
// unloading and request operations derive from it. An operation is shared between threads
// through its atomic reference count (1 when made); releasing the last reference destroys it
// and frees its memory with the label it was made with. The coroutine callback is set, cleared
// and invoked on the main thread: whoever completes the operation calls InvokeCoroutine there.
class AsyncOperation
{
public:
    typedef int32_t (*CoroutineCallback)(Object* target, void* userData);
    typedef void (*CoroutineRelease)(void* userData);

    explicit AsyncOperation(MemoryLabel label);
    virtual ~AsyncOperation();
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    virtual bool IsDone() const = 0;
    virtual float GetProgress() const = 0;
    virtual int32_t GetPriority() const { return 0; }
    virtual void SetPriority(int32_t) {}
    virtual bool GetAllowSceneActivation() const { return true; }
    virtual void SetAllowSceneActivation(bool) {}

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Destroys and frees the operation when the last reference goes.
    void Release();
    int32_t GetReferenceCount() const { return m_RefCount.load(std::memory_order_acquire); }

    // Stores the waiting coroutine (the behaviour by instance id); nulls clear it.
    void SetCoroutineCallback(CoroutineCallback callback, Object* behaviour, void* userData, CoroutineRelease release);
    bool HasCoroutineCallback() const { return m_CoroutineCallback != nullptr; }
    // On completion: calls the callback when the behaviour still exists, then the release
    // function read after it (one the callback cleared is not called), and clears both.
    void InvokeCoroutine();

    // Completion, main thread, once per operation: InvokeCoroutine, then the managed object's
    // InvokeCompletionEvent, then the managed object's handle is released.
    void InvokeCompletion();
    // For an operation that will never run: the release function of a waiting coroutine runs and
    // the callback is dropped uncalled.
    void ClearCompletionCallback();

    // The managed AsyncOperation object (strong handle; released by the destructor, after the
    // completion event and by ReleaseManagedObject).
    void BindManagedObject(ScriptingObjectPtr managed);
    void ReleaseManagedObject() { m_ManagedObject.Release(); }
    ScriptingObjectPtr GetManagedObject() const { return m_ManagedObject.Resolve(); }
    bool HasManagedObject() const { return m_ManagedObject.HasHandle(); }

    // The native operation of a managed AsyncOperation (first field after the header), or null.
    static AsyncOperation* FromManaged(ScriptingObjectPtr managed);

    // Makes an operation of a concrete class with the label; Release frees it.
    template <typename T, typename... Args> static T* Make(MemoryLabel label, Args&&... args);

private:
    static void Free(AsyncOperation* operation);

    std::atomic<int32_t> m_RefCount;
    MemoryLabel m_Label;
    ManagedHandle m_ManagedObject;
    CoroutineCallback m_CoroutineCallback;
    CoroutineRelease m_CoroutineRelease;
    void* m_CoroutineUserData;
    int32_t m_CoroutineBehaviour;
};

template <typename T, typename... Args> T* AsyncOperation::Make(MemoryLabel label, Args&&... args)
{
    void* memory =
        AllocateWithLabel(sizeof(T), alignof(T) > 16 ? alignof(T) : 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    return new (memory) T(label, static_cast<Args&&>(args)...);
}

// Releases that a collector's finalizer hands to native records owned by the main thread
// (coroutine wrappers, curves, gradients, operations). On the main thread the release runs at
// once; on any other thread it is queued without locking and runs at the next
// RunPendingMainThreadReleases, which the frame loop calls once per frame on the main thread.
typedef void (*MainThreadReleaseFunction)(void* record);
void ReleaseOnMainThread(MainThreadReleaseFunction release, void* record);
// Runs every queued release, oldest first; returns how many ran. Main thread.
int32_t RunPendingMainThreadReleases();
