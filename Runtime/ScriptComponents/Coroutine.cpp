/*
 * Runs script enumerators as coroutines and resumes them from delayed calls, from the coroutine
 * they wait on or from an operation's completion. Create makes a record and enters Step. Step
 * advances the enumerator and hands a yield to ProcessCurrent, which takes a reference and parks
 * the record, and Continue or a finishing coroutine leads back into Step. The reference count ties
 * these paths together: whoever ends a wait must return its reference exactly once. AsyncOperation
 * supplies the completion side, a lock-free queue brings finalizer releases to the main thread,
 * and the MonoBehaviour methods start coroutines and cancel pending calls before stopping them.
 */
#include "Runtime/ScriptComponents/Coroutine.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
// Records alive in the process; read by leak checks.
std::atomic<int32_t> s_LiveCoroutines{0};

// The first field after the header of Coroutine wrappers, WaitForSeconds and AsyncOperation.
template <typename T> T* FirstField(ScriptingObjectPtr object)
{
    // No type check happens here: the caller must already know the object's class, and
    // HasRoomForFirstField guards the read against an object too small to have the field.
    return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + kManagedObjectHeaderSize);
}

bool HasRoomForFirstField(ScriptingObjectPtr object, size_t size)
{
    ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(object);
    // The instance size is compared with the header included, so a float field needs at least the
    // header size plus 4 bytes.
    return klass != nullptr && ManagedRuntime::GetClassInstanceSize(klass) >= kManagedObjectHeaderSize + int32_t(size);
}

bool IsInstanceOf(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    // A class missing from the cache arrives as a null base and matches nothing, so ProcessCurrent
    // moves on to its later cases instead of failing.
    return klass != nullptr && base != nullptr && ManagedRuntime::IsDerivedFrom(klass, base);
}

ScriptingClassPtr EnumeratorInterface()
{
    return ManagedRuntime::FindClassInImage(ManagedRuntime::GetCorlibImage(), "System.Collections", "IEnumerator");
}

bool IsEnumerator(ScriptingClassPtr klass)
{
    ScriptingClassPtr enumerator = EnumeratorInterface();
    return klass != nullptr && enumerator != nullptr && ManagedRuntime::IsSubclassOf(klass, enumerator);
}

// Calls a method of the enumerator; a value-type enumerator is called on its unboxed data.
ManagedCall EnumeratorCall(ScriptingObjectPtr enumerator, ScriptingMethodPtr method)
{
    ScriptingClassPtr declaring = ManagedRuntime::GetMethodClass(method);
    // The method's declaring class decides, not the object's: a method declared by a value type
    // expects a pointer to the struct's data, while the enumerator is held as a boxed object.
    if (declaring != nullptr && ManagedRuntime::IsValueType(declaring))
    {
        ManagedCall call(method);
        call.SetValueTarget(ManagedRuntime::Unbox(enumerator));
        return call;
    }
    return ManagedCall(enumerator, method);
}

DelayedCallManager* Calls()
{
    return GetDelayedCallManager();
}
} // namespace

Coroutine::Coroutine()
    : CoroutineListLink{nullptr, nullptr}, m_Method(nullptr), m_MoveNext(nullptr), m_Current(nullptr),
      m_Behaviour(nullptr), m_RefCount(1), m_IsReferencedByManaged(0), m_DoneRunning(0), m_IsNested(0),
      m_ContinueWhenFinished(nullptr), m_WaitingFor(nullptr), m_AsyncOperation(nullptr)
{
    // Relaxed order is enough because the counter publishes no other data; only its own total
    // matters.
    s_LiveCoroutines.fetch_add(1, std::memory_order_relaxed);
}

Coroutine::~Coroutine()
{
    s_LiveCoroutines.fetch_sub(1, std::memory_order_relaxed);
}

Coroutine* Coroutine::Allocate()
{
    // The alignment is the type's own but at least 16. The memory is raw, so the constructor runs
    // through placement new, and Free must undo both steps with the same label.
    void* memory = AllocateWithLabel(sizeof(Coroutine), alignof(Coroutine) > 16 ? alignof(Coroutine) : 16,
                                     kMemNewDelete, kAllocateOptionNone, __FILE__, __LINE__);
    return memory != nullptr ? new (memory) Coroutine() : nullptr;
}

void Coroutine::Free(Coroutine* coroutine)
{
    coroutine->~Coroutine();
    FreeWithLabel(coroutine, kMemNewDelete);
}

int32_t Coroutine::GetLiveCount()
{
    return s_LiveCoroutines.load(std::memory_order_relaxed);
}

void Coroutine::RemoveFromList()
{
    // A null next marks an unlinked record. Both links are nulled below, which makes a second
    // removal harmless: Stop unlinks a record first and the final Release calls this again.
    if (!IsInList())
        return;
    prev->next = next;
    next->prev = prev;
    next = nullptr;
    prev = nullptr;
}

void Coroutine::InsertAtFront(CoroutineListLink& head)
{
    // Leaving the old list first keeps its neighbours from pointing at a record that has moved.
    // The head must be part of a ring, since head.next is dereferenced even when the list is
    // empty.
    RemoveFromList();
    next = head.next;
    prev = &head;
    head.next->prev = this;
    head.next = this;
}

int32_t Coroutine::GetContextInstanceId() const
{
    // The id names the behaviour both in log messages and as the target of delayed calls; 0 stands
    // for no behaviour.
    return m_Behaviour != nullptr ? m_Behaviour->GetInstanceID() : 0;
}

bool Coroutine::Create(MonoBehaviour* behaviour, ScriptingObjectPtr enumerator, ScriptingMethodPtr method,
                       Coroutine** out)
{
    *out = nullptr;
    const int32_t context = behaviour != nullptr ? behaviour->GetInstanceID() : 0;
    ScriptingMethodPtr moveNext = nullptr;
    ScriptingMethodPtr current = nullptr;
    // A null enumerator or a missing interface leaves both methods null, so these cases share the
    // failure report below with an enumerator whose methods cannot be resolved.
    if (ScriptingClassPtr enumeratorClass = EnumeratorInterface())
    {
        if (enumerator != nullptr)
        {
            moveNext = ManagedRuntime::ResolveVirtualMethod(enumerator,
                                                            ManagedRuntime::FindMethod(enumeratorClass, "MoveNext", 0));
            current = ManagedRuntime::ResolveVirtualMethod(
                enumerator, ManagedRuntime::FindMethod(enumeratorClass, "get_Current", 0));
        }
    }
    if (moveNext == nullptr || current == nullptr)
    {
        if (method != nullptr)
            LogMessageFormat(kLogModeLog, context, __FILE__, __LINE__, "Coroutine '%s' couldn't be started!",
                             ManagedRuntime::GetMethodName(method));
        else
            LogMessage("Coroutine couldn't be started!", 0, __FILE__, __LINE__, kLogModeLog, context);
        return false;
    }

    Coroutine* coroutine = Allocate();
    if (coroutine == nullptr)
        return false;
    // The strong handle keeps the enumerator from being collected between steps, when no script
    // variable may refer to it. The last Release gives it up.
    coroutine->m_Enumerator.AcquireStrong(enumerator);
    coroutine->m_Method = method;
    coroutine->m_MoveNext = moveNext;
    coroutine->m_Current = current;
    coroutine->m_Behaviour = behaviour;
    // Linking comes before the first step, so script code running in that step can already find
    // and stop this coroutine through the behaviour.
    if (behaviour != nullptr)
        coroutine->InsertAtFront(behaviour->GetCoroutineList());

    // The code up to the first yield runs inside the start call.
    Step(coroutine);

    // The count is read before the creation reference is dropped, as Release may free the record.
    // An enumerator that ends at once leaves a count of 1, so out stays null; one that yields null
    // has a second reference for its delayed call, so the count is 2 and out gets the record.
    const int32_t count = coroutine->m_RefCount;
    Release(coroutine);
    *out = count > 1 ? coroutine : nullptr;
    return true;
}

int32_t Coroutine::Step(Coroutine* coroutine)
{
    // This reference keeps the record valid while script code runs, since that code may stop this
    // very coroutine and drop the other references. From Create the count goes from 1 to 2 here.
    ++coroutine->m_RefCount;
    ScriptingObjectPtr enumerator = coroutine->m_Enumerator.Resolve();
    bool more = false;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes != nullptr && classes->m_SetupCoroutineInvokeMoveNext != nullptr)
    {
        ManagedCall call(classes->m_SetupCoroutineInvokeMoveNext);
        call.AddObject(enumerator);
        call.AddOutArgument(&more);
        call.SetLogContext(coroutine->GetContextInstanceId());
        call.Invoke();
    }
    else
    {
        // Without the managed helper the enumerator's own MoveNext is called.
        ManagedCall call = EnumeratorCall(enumerator, coroutine->m_MoveNext);
        call.SetLogContext(coroutine->GetContextInstanceId());
        more = call.InvokeBool();
    }

    // Read before Release, after which the record may no longer exist. A value of 1 means that
    // only the reference taken above was left, so nothing below may touch the record.
    const int32_t count = coroutine->m_RefCount;
    Release(coroutine);
    // Ours was the last reference: the coroutine was stopped during its step.
    if (count == 1)
        return 0;

    // The enumerator is finished. A waiting coroutine is resumed from inside this call, in the
    // same frame, rather than through a delayed call.
    if (!more)
    {
        if (Coroutine* waiter = coroutine->m_ContinueWhenFinished)
        {
            // Both ends of the link are cut before the waiter runs. Otherwise the final Release of
            // this record would find the waiter again and return the wait's reference a second
            // time.
            coroutine->m_ContinueWhenFinished = nullptr;
            waiter->m_WaitingFor = nullptr;
            if (waiter->m_Behaviour != nullptr)
            {
                // Set before the waiter steps, so that a waiter yielding this same coroutine again
                // sees it as finished and goes straight on instead of waiting for it forever.
                coroutine->m_DoneRunning = 1;
                Step(waiter);
            }
            // The reference the wait held.
            Release(waiter);
        }
        return 1;
    }
    // A record without a behaviour is not parked again. This covers a coroutine stopped during its
    // own MoveNext while others still hold it, and one created with a null behaviour, which
    // therefore runs only up to its first yield.
    if (coroutine->m_Behaviour != nullptr)
        coroutine->ProcessCurrent();
    return 1;
}

void Coroutine::ScheduleContinuation(int32_t mode, float delay)
{
    // Callers raise the reference count before calling. Once scheduled, that reference belongs to
    // the delayed call and comes back through CleanupContinuation.
    DelayedCallManager* calls = Calls();
    if (calls == nullptr)
    {
        // No frame loop to resume in: the reference taken for the continuation goes back.
        ErrorString("Coroutine continue failure");
        Release(this);
        return;
    }
    calls->Schedule(&Coroutine::Continue, GetContextInstanceId(), this, &Coroutine::CleanupContinuation, mode, delay,
                    0.0f);
}

void Coroutine::DropAsyncOperation()
{
    // The field is cleared before the release, so the record never points at an operation that the
    // release may have destroyed.
    AsyncOperation* operation = m_AsyncOperation;
    m_AsyncOperation = nullptr;
    if (operation != nullptr)
        operation->Release();
}

void Coroutine::ProcessCurrent()
{
    // Runs after Step has dropped its own reference, so the caller of Step must still hold one.
    // Each wait below takes a new reference before it parks the record; a path that takes none
    // leaves the coroutine to end when the caller lets go.
    ScriptingObjectPtr enumerator = m_Enumerator.Resolve();
    ManagedCall call = EnumeratorCall(enumerator, m_Current);
    call.SetLogContext(GetContextInstanceId());
    ScriptingObjectPtr value = call.Invoke();

    if (value == nullptr)
    {
        ++m_RefCount;
        ScheduleContinuation(kDelayedCallModeWaitForSeconds, 0.0f);
        return;
    }

    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(value);
    ScriptingClassPtr waitForSeconds = classes != nullptr ? classes->m_WaitForSeconds : nullptr;
    ScriptingClassPtr waitForFixedUpdate = classes != nullptr ? classes->m_WaitForFixedUpdate : nullptr;
    ScriptingClassPtr waitForEndOfFrame = classes != nullptr ? classes->m_WaitForEndOfFrame : nullptr;
    ScriptingClassPtr coroutineClass = classes != nullptr ? classes->m_Coroutine : nullptr;
    ScriptingClassPtr asyncOperationClass = classes != nullptr ? classes->m_AsyncOperation : nullptr;

    // The size check comes before the float is read. An object that fails it drops through the
    // later cases and, if none matches, resumes like a plain object.
    if (IsInstanceOf(klass, waitForSeconds) && HasRoomForFirstField(value, sizeof(float)))
    {
        ++m_RefCount;
        const float seconds = *FirstField<float>(value);
        // The NaN is only reported; the continuation is still scheduled with it and still holds
        // its reference.
        if (std::isnan(seconds))
            LogMessage("float.NaN has been passed into WaitForSeconds which will result in an infinite wait time.", 0,
                       __FILE__, __LINE__, kLogModeError, GetContextInstanceId());
        ScheduleContinuation(kDelayedCallModeWaitForSeconds, seconds);
        return;
    }
    if (IsInstanceOf(klass, waitForFixedUpdate))
    {
        ++m_RefCount;
        ScheduleContinuation(kDelayedCallModeWaitForFixedUpdate, 0.0f);
        return;
    }
    if (IsInstanceOf(klass, waitForEndOfFrame))
    {
        ++m_RefCount;
        ScheduleContinuation(kDelayedCallModeWaitForEndOfFrame, kDelayedCallEndOfFrameDelay);
        return;
    }
    if (IsEnumerator(klass))
    {
        ++m_RefCount;
        Coroutine* nested = nullptr;
        // The nested coroutine runs its first step inside this call, on the same behaviour.
        // Success with a null record means it already finished, and the reference taken above then
        // goes to an ordinary continuation.
        if (!Create(m_Behaviour, value, nullptr, &nested))
        {
            // The nested one could not start, and this one ends with it.
            Release(this);
            return;
        }
        if (nested != nullptr)
        {
            // The reference taken above belongs to this wait.
            nested->m_IsNested = 1;
            // The flag is set on both ends of the wait, and the stop predicates read it to cancel
            // a nested coroutine's pending call along with its waiter. Waiting through a wrapper
            // does not set it.
            m_IsNested = 1;
            nested->m_ContinueWhenFinished = this;
            m_WaitingFor = nested;
            return;
        }
        ScheduleContinuation(kDelayedCallModeWaitForSeconds, 0.0f);
        return;
    }
    if (IsInstanceOf(klass, coroutineClass))
    {
        Coroutine* awaited = FromWrapper(value);
        if (awaited != nullptr)
        {
            // A finished coroutine costs no wait: the next step runs at once by recursion.
            // Yielding three finished coroutines in a row therefore nests three further Step calls
            // within one frame.
            if (awaited->m_DoneRunning != 0)
            {
                Step(this);
                return;
            }
            // A record has room for one waiter only. The second one is neither parked nor
            // scheduled and takes no reference, so it does not resume from this yield.
            if (awaited->m_ContinueWhenFinished != nullptr)
            {
                LogMessage("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine "
                           "can wait for another coroutine!",
                           0, __FILE__, __LINE__, kLogModeLog, GetContextInstanceId());
                return;
            }
            ++m_RefCount;
            awaited->m_ContinueWhenFinished = this;
            m_WaitingFor = awaited;
            return;
        }
    }
    if (IsInstanceOf(klass, asyncOperationClass))
    {
        if (AsyncOperation* operation = AsyncOperation::FromManaged(value))
        {
            ++m_RefCount;
            // A completed operation will not invoke a callback set now, so the coroutine resumes
            // through a delayed call, which takes over the reference from above.
            if (operation->IsDone())
            {
                ScheduleContinuation(kDelayedCallModeWaitForSeconds, 0.0f);
                return;
            }
            if (operation->HasCoroutineCallback())
            {
                LogMessage("This asynchronous operation is already being yielded from another coroutine. An "
                           "asynchronous operation can only be yielded once.",
                           0, __FILE__, __LINE__, kLogModeError, GetContextInstanceId());
                ScheduleContinuation(kDelayedCallModeWaitForSeconds, 0.0f);
                return;
            }
            // The reference taken above belongs to the operation's callback.
            operation->SetCoroutineCallback(&Coroutine::Continue, m_Behaviour, this, &Coroutine::CleanupContinuation);
            // The field can still hold an operation from an earlier yield, because resuming does
            // not clear it. That one is let go before the new one is retained.
            DropAsyncOperation();
            operation->Retain();
            m_AsyncOperation = operation;
            return;
        }
    }
    // A value that matched no case, or a wrapper whose native pointer is null, resumes like a
    // yielded null.
    ++m_RefCount;
    ScheduleContinuation(kDelayedCallModeWaitForSeconds, 0.0f);
}

int32_t Coroutine::Continue(Object* target, void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    // Stop nulls the behaviour, so a continuation that still fires for a stopped record ends here
    // without running script code. Its reference is returned by the cleanup function, not here.
    if (coroutine->m_Behaviour != nullptr && static_cast<Object*>(coroutine->m_Behaviour) == target)
        return Step(coroutine);
    ErrorString("Coroutine continue failure");
    return 1;
}

void Coroutine::CleanupContinuation(void* userData)
{
    Release(static_cast<Coroutine*>(userData));
}

int32_t Coroutine::Release(Coroutine* coroutine)
{
    // Above zero nothing else changes. At zero the record is taken apart in full, even if a
    // wrapper then keeps its memory.
    if (--coroutine->m_RefCount > 0)
        return 1;
    coroutine->m_DoneRunning = 1;
    // A coroutine that ends without finishing, for instance by being stopped, takes its waiter's
    // reference with it. The waiter is not stepped, and if this was its last reference it ends
    // too, on up the chain.
    if (Coroutine* waiter = coroutine->m_ContinueWhenFinished)
    {
        coroutine->m_ContinueWhenFinished = nullptr;
        waiter->m_WaitingFor = nullptr;
        Release(waiter);
    }
    if (Coroutine* awaited = coroutine->m_WaitingFor)
    {
        // The awaited coroutine keeps running but must forget this record, or it would later step
        // freed memory.
        awaited->m_ContinueWhenFinished = nullptr;
        coroutine->m_WaitingFor = nullptr;
    }
    coroutine->RemoveFromList();
    if (AsyncOperation* operation = coroutine->m_AsyncOperation)
    {
        // Cleared before the operation is dropped, because the operation may live on elsewhere and
        // would otherwise call back with a freed record.
        operation->SetCoroutineCallback(nullptr, nullptr, nullptr, nullptr);
        coroutine->DropAsyncOperation();
    }
    coroutine->m_Enumerator.Release();
    // With a wrapper alive the record stays as an empty shell with a count of 0 and its done flag
    // set, so yielding that wrapper later still works. ReleaseFromWrapper frees it.
    if (coroutine->m_IsReferencedByManaged != 0)
        return 1;
    Free(coroutine);
    return 0;
}

void Coroutine::Stop(Coroutine* coroutine)
{
    // Unlinking first is what lets StopAllCoroutines make progress: each call shortens the list
    // even when other references keep the record alive.
    coroutine->RemoveFromList();
    coroutine->m_Behaviour = nullptr;
    // Only the reference of an actual wait is returned. The operation field can outlast its wait,
    // so the branch below asks whether a callback is still set before it releases anything.
    if (Coroutine* awaited = coroutine->m_WaitingFor)
    {
        awaited->m_ContinueWhenFinished = nullptr;
        coroutine->m_WaitingFor = nullptr;
        Release(coroutine);
    }
    else if (AsyncOperation* operation = coroutine->m_AsyncOperation)
    {
        // The operation must not call back into a stopped record: its callback holds the
        // reference released here, and leaving it set would release that reference twice.
        if (operation->HasCoroutineCallback())
        {
            operation->SetCoroutineCallback(nullptr, nullptr, nullptr, nullptr);
            coroutine->DropAsyncOperation();
            Release(coroutine);
        }
    }
}

ScriptingObjectPtr Coroutine::CreateWrapper(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return nullptr;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_Coroutine == nullptr)
        return nullptr;
    ScriptingObjectPtr wrapper = ManagedRuntime::NewObjectNoThrow(classes->m_Coroutine);
    if (wrapper == nullptr || !HasRoomForFirstField(wrapper, sizeof(Coroutine*)))
        return nullptr;
    // Set only once the wrapper is known to have room for the pointer. On the earlier failures the
    // flag stays clear and the record is freed by its last Release as if no wrapper had been asked
    // for.
    coroutine->m_IsReferencedByManaged = 1;
    *FirstField<Coroutine*>(wrapper) = coroutine;
    return wrapper;
}

Coroutine* Coroutine::FromWrapper(ScriptingObjectPtr wrapper)
{
    // Only the size is checked, so the caller must have established that the object is a Coroutine
    // wrapper.
    if (wrapper == nullptr || !HasRoomForFirstField(wrapper, sizeof(Coroutine*)))
        return nullptr;
    return *FirstField<Coroutine*>(wrapper);
}

void Coroutine::ReleaseFromWrapper(Coroutine* coroutine)
{
    if (coroutine == nullptr || coroutine->m_IsReferencedByManaged == 0)
        return;
    // A count of 0 means the coroutine ended earlier and only its memory was kept, so it is freed
    // now. Otherwise it is still running, and clearing the flag leaves the freeing to the last
    // Release.
    if (coroutine->m_RefCount == 0)
    {
        if (coroutine->IsInList())
        {
            ErrorString("coroutine->IsInList()");
            coroutine->RemoveFromList();
        }
        Free(coroutine);
        return;
    }
    coroutine->m_IsReferencedByManaged = 0;
}

// AsyncOperation

AsyncOperation::AsyncOperation(MemoryLabel label)
    : m_RefCount(1), m_Label(label), m_CoroutineCallback(nullptr), m_CoroutineRelease(nullptr),
      m_CoroutineUserData(nullptr), m_CoroutineBehaviour(0)
{
}

AsyncOperation::~AsyncOperation()
{
    m_ManagedObject.Release();
}

void AsyncOperation::Release()
{
    // The release half publishes this thread's writes and the acquire half lets the last owner see
    // those of all others before it destroys the object.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Free(this);
}

void AsyncOperation::Free(AsyncOperation* operation)
{
    // The label is a member, so it is copied out before the destructor ends the object's lifetime.
    const MemoryLabel label = operation->m_Label;
    operation->~AsyncOperation();
    FreeWithLabel(operation, label);
}

void AsyncOperation::SetCoroutineCallback(CoroutineCallback callback, Object* behaviour, void* userData,
                                          CoroutineRelease release)
{
    // An earlier callback is overwritten without its release function being run. Whoever replaces
    // or clears one has to return the reference it held, as Stop does.
    m_CoroutineCallback = callback;
    m_CoroutineBehaviour = behaviour != nullptr ? behaviour->GetInstanceID() : 0;
    m_CoroutineUserData = userData;
    m_CoroutineRelease = release;
}

void AsyncOperation::InvokeCoroutine()
{
    CoroutineCallback callback = m_CoroutineCallback;
    void* userData = m_CoroutineUserData;
    if (callback == nullptr)
        return;
    // The callback may drop the last other reference to this operation.
    Retain();
    // If the behaviour is gone the callback is skipped, but the release below still runs and
    // returns the waiting coroutine's reference.
    if (Object* target = Object::IDToPointer(m_CoroutineBehaviour))
        callback(target, userData);
    // Read after the callback: one it cleared is not called.
    CoroutineRelease release = m_CoroutineRelease;
    void* releaseData = m_CoroutineUserData;
    // The fields are emptied before the release runs, because freeing the coroutine reaches back
    // into this operation and clears its callback as well.
    m_CoroutineCallback = nullptr;
    m_CoroutineRelease = nullptr;
    m_CoroutineUserData = nullptr;
    m_CoroutineBehaviour = 0;
    if (release != nullptr)
        release(releaseData);
    Release();
}

void AsyncOperation::InvokeCompletion()
{
    // The callbacks may drop the last other reference to this operation.
    Retain();
    InvokeCoroutine();
    if (ScriptingObjectPtr managed = m_ManagedObject.Resolve())
    {
        const CoreModuleClassCache* classes = GetCoreModuleClassCache();
        ScriptingMethodPtr method = classes != nullptr ? classes->m_AsyncOperationInvokeCompletionEvent : nullptr;
        // An exception of the script's completion handler is logged; the operation completes.
        if (method != nullptr)
        {
            ScriptingObjectPtr exception = nullptr;
            ManagedRuntime::InvokeMethod(method, managed, nullptr, &exception);
            if (exception != nullptr)
                ManagedRuntime::LogException(exception, 0);
        }
    }
    // The strong handle is held until the completion event has run, then dropped so that the
    // managed object can be collected.
    m_ManagedObject.Release();
    Release();
}

void AsyncOperation::ClearCompletionCallback()
{
    if (m_CoroutineCallback == nullptr)
        return;
    // Copied to locals and cleared first, for the same reason as in InvokeCoroutine. The release
    // comes last because it may free the coroutine and, with it, the last reference to this
    // operation.
    CoroutineRelease release = m_CoroutineRelease;
    void* userData = m_CoroutineUserData;
    m_CoroutineCallback = nullptr;
    m_CoroutineRelease = nullptr;
    m_CoroutineUserData = nullptr;
    m_CoroutineBehaviour = 0;
    if (release != nullptr)
        release(userData);
}

void AsyncOperation::BindManagedObject(ScriptingObjectPtr managed)
{
    // The old handle goes first, so rebinding leaks nothing and binding null simply unbinds.
    m_ManagedObject.Release();
    if (managed != nullptr)
        m_ManagedObject.AcquireStrong(managed);
}

AsyncOperation* AsyncOperation::FromManaged(ScriptingObjectPtr managed)
{
    if (managed == nullptr || !HasRoomForFirstField(managed, sizeof(AsyncOperation*)))
        return nullptr;
    return *FirstField<AsyncOperation*>(managed);
}

// Releases queued by other threads.

namespace
{
struct PendingRelease
{
    PendingRelease* next;
    MainThreadReleaseFunction release;
    void* record;
};

// A push-only stack: other threads push, the main thread takes the whole chain at once, so no
// node is ever popped while another thread reads it.
std::atomic<PendingRelease*> s_PendingReleases{nullptr};
} // namespace

void ReleaseOnMainThread(MainThreadReleaseFunction release, void* record)
{
    if (release == nullptr)
        return;
    // Before a main thread is registered the release also runs at once, on the calling thread.
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
    {
        release(record);
        return;
    }
    PendingRelease* node = VIREL_NEW(PendingRelease, kMemNewDelete)();
    node->release = release;
    node->record = record;
    // If another thread pushes first, the exchange fails and loads the new head, and the loop
    // links the node to that one. Release order on success makes the node's fields visible to the
    // thread that takes the chain.
    PendingRelease* head = s_PendingReleases.load(std::memory_order_relaxed);
    do
        node->next = head;
    while (!s_PendingReleases.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
}

int32_t RunPendingMainThreadReleases()
{
    // Acquire order pairs with the release order of the push. Taking the whole chain leaves an
    // empty stack, so anything queued while this runs waits for the next call.
    PendingRelease* chain = s_PendingReleases.exchange(nullptr, std::memory_order_acquire);
    // The stack holds the newest first; run the oldest first.
    PendingRelease* oldestFirst = nullptr;
    // Pushes of A, B, C arrive as C, B, A; moving each node to the front of the second list gives
    // A, B, C.
    while (chain != nullptr)
    {
        PendingRelease* next = chain->next;
        chain->next = oldestFirst;
        oldestFirst = chain;
        chain = next;
    }
    int32_t count = 0;
    while (oldestFirst != nullptr)
    {
        // The next pointer is read before the node is deleted.
        PendingRelease* next = oldestFirst->next;
        oldestFirst->release(oldestFirst->record);
        VIREL_DELETE(oldestFirst, kMemNewDelete);
        oldestFirst = next;
        ++count;
    }
    return count;
}

// MonoBehaviour's coroutine operations.

Coroutine* MonoBehaviour::TryStartCoroutine(ScriptingMethodPtr method, ScriptingObjectPtr result)
{
    if (method == nullptr || result == nullptr)
        return nullptr;
    ScriptingClassPtr returned = ManagedRuntime::ClassFromType(ManagedRuntime::GetMethodReturnType(method));
    // The declared return type must be the interface itself. A method declared to return a class
    // that implements it is not started here, even if its result is an enumerator.
    if (returned == nullptr || returned != EnumeratorInterface())
        return nullptr;
    Coroutine* coroutine = nullptr;
    Coroutine::Create(this, result, method, &coroutine);
    return coroutine;
}

ScriptingObjectPtr MonoBehaviour::StartCoroutineManaged(ScriptingObjectPtr enumerator)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActiveInHierarchy())
    {
        LogMessageFormat(kLogModeError, GetInstanceID(), __FILE__, __LINE__,
                         "Coroutine couldn't be started because the the game object '%s' is inactive!", GetName());
        return nullptr;
    }
    Coroutine* coroutine = nullptr;
    Coroutine::Create(this, enumerator, nullptr, &coroutine);
    // The script receives null when the coroutine finished within its first step or could not
    // start. If only the wrapper fails, the coroutine keeps running without one.
    return Coroutine::CreateWrapper(coroutine);
}

namespace
{
int32_t RunsEnumerator(void* userData, void* argument)
{
    const Coroutine* coroutine = static_cast<const Coroutine*>(userData);
    ScriptingObjectPtr enumerator = static_cast<ScriptingObjectPtr>(argument);
    // Matches the coroutine's own pending call, or below, that of a coroutine nested directly in
    // it. Cancelling the nested call ends the nested record, whose Release then gives back the
    // waiter's reference.
    if (coroutine->GetEnumerator() == enumerator)
        return 1;
    const Coroutine* waiter = coroutine->GetWaiter();
    return coroutine->IsNested() && waiter != nullptr && waiter->GetEnumerator() == enumerator ? 1 : 0;
}

int32_t IsRecordOrNestedIn(void* userData, void* argument)
{
    const Coroutine* coroutine = static_cast<const Coroutine*>(userData);
    // The same test as RunsEnumerator, by record instead of by enumerator: the record itself or
    // the coroutine directly nested in it.
    if (coroutine == argument)
        return 1;
    return coroutine->IsNested() && coroutine->GetWaiter() == argument ? 1 : 0;
}
} // namespace

void MonoBehaviour::StopCoroutineByEnumerator(ScriptingObjectPtr enumerator)
{
    if (enumerator == nullptr)
        return;
    if (DelayedCallManager* calls = Calls())
        calls->CancelMatching(GetInstanceID(), &Coroutine::Continue, &RunsEnumerator, enumerator);
    CoroutineListLink& head = GetCoroutineList();
    // Records are inserted at the front, so walking back from the tail visits the oldest first.
    // The walk returns right after Stop, since the link may have been freed.
    for (CoroutineListLink* link = head.prev; link != &head; link = link->prev)
    {
        Coroutine* coroutine = Coroutine::FromLink(link);
        if (coroutine->GetEnumerator() == enumerator)
        {
            Coroutine::Stop(coroutine);
            return;
        }
    }
}

void MonoBehaviour::StopCoroutine(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return;
    // The record is used again by Stop after this cancel, so the caller must be sure that
    // something besides the pending call keeps its memory, such as the wrapper's held flag.
    if (DelayedCallManager* calls = Calls())
        calls->CancelMatching(GetInstanceID(), &Coroutine::Continue, &IsRecordOrNestedIn, coroutine);
    Coroutine::Stop(coroutine);
}

void MonoBehaviour::StopAllCoroutines()
{
    CoroutineListLink& head = GetCoroutineList();
    if (head.IsEmptyHead())
        return;
    if (DelayedCallManager* calls = Calls())
        calls->CancelMatching(GetInstanceID(), &Coroutine::Continue, nullptr, nullptr);
    // The tail is read afresh on each pass, because stopping one coroutine can release and unlink
    // others. The oldest goes first, so a waiter is detached before the younger coroutine nested
    // in it.
    while (!head.IsEmptyHead())
        Coroutine::Stop(Coroutine::FromLink(head.prev));
}

namespace
{
void ReleaseFromWrapperOnMainThread(void* record)
{
    Coroutine::ReleaseFromWrapper(static_cast<Coroutine*>(record));
}
} // namespace

void Coroutine::ReleaseFromFinalizer(Coroutine* coroutine)
{
    // Queued because ReleaseFromWrapper reads and changes the plain, non-atomic count and flag
    // that the main thread uses.
    if (coroutine != nullptr)
        ReleaseOnMainThread(&ReleaseFromWrapperOnMainThread, coroutine);
}
