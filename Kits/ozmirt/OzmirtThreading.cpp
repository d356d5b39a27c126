// System.Threading: managed thread ids, monitors, manual-reset events and synchronisation
// contexts. A monitor keeps its owner's thread id and entry count in the object header's
// monitor word, and an event its state in the object, so neither needs memory of its own; the
// threads that wait for either sleep on one process-wide condition, woken whenever a monitor
// is released or an event set while someone waits. Waits are rare and short here (the engine's
// work queue), so one condition for all is enough.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace
{
// Implements managed thread ids, monitors, manual-reset events and synchronization contexts, and
// registers them as classes. DeclareThreadingClasses fills s_Classes and has to run before objects
// are created or contexts are checked against it. Monitors and events first try an atomic
// operation on the object's own word; when that does not succeed and waiting is allowed, the
// thread goes to WaitUntil. MonitorExit and ManualResetEventSet store the new state and then call
// WakeWaiters, and each woken thread tests its own condition again. Contexts are separate from
// this and live in a per-thread slot as a GC handle.
struct ThreadObject
{
    OzmirtObject header;
    int32_t managedThreadId;
};

struct ManualResetEventObject
{
    // Stays first, since AsEvent casts an object pointer directly to this struct.
    OzmirtObject header;
    int32_t state; // 1 set, 0 reset; read and written atomically
};

struct ThreadingClasses
{
    OzmirtClass* thread = nullptr;
    OzmirtClass* manualResetEvent = nullptr;
    OzmirtClass* synchronizationContext = nullptr;
    OzmirtClass* sendOrPostCallback = nullptr;
};
ThreadingClasses s_Classes;

const char* const kUnsynchronized = "Object synchronization method was called from an unsynchronized block of code.";

// Starts at 1 because 0 in t_ThreadId means that the thread has no id yet.
std::atomic<int32_t> s_NextThreadId{1};
thread_local int32_t t_ThreadId = 0;

// Constant-initialised: no constructor runs at start-up.
pthread_mutex_t s_WaitLock = PTHREAD_MUTEX_INITIALIZER;
// Shared by waiters for different objects, so wake-ups have to be broadcast: a single signal could
// reach a thread whose own object has not changed.
pthread_cond_t s_WaitCondition = PTHREAD_COND_INITIALIZER;
// Number of threads inside WaitUntil, which lets WakeWaiters skip the lock when there are none.
std::atomic<int32_t> s_Waiters{0};

// The monitor word: owner thread id in the high half, entry count in the low half; 0 is free.
uintptr_t MonitorWord(int32_t owner, uint32_t count)
{
    // Needs a 64-bit uintptr_t. Owner 5 with count 2 gives 0x0000000500000002; the cast through
    // uint32_t keeps sign bits out of the upper half.
    return (uintptr_t(uint32_t(owner)) << 32) | count;
}
int32_t OwnerOf(uintptr_t word)
{
    return int32_t(uint32_t(word >> 32));
}
uint32_t CountOf(uintptr_t word)
{
    return uint32_t(word & 0xffffffffu);
}

// Call it after the new state has been stored, because woken threads go by that state and not by
// the wake-up itself.
void WakeWaiters()
{
    if (s_Waiters.load(std::memory_order_seq_cst) == 0)
        return;
    // A waiter holds this lock from its test until the condition wait gives it up, so taking it
    // here keeps the broadcast from falling between the two.
    pthread_mutex_lock(&s_WaitLock);
    pthread_cond_broadcast(&s_WaitCondition);
    pthread_mutex_unlock(&s_WaitLock);
}

// Sleeps until ready() holds or the deadline (null: none) passes; false on time-out. ready() is
// tested under the wait lock after the waiter is counted, so a waker that changes the state and
// then calls WakeWaiters cannot be missed.
template <typename Ready> bool WaitUntil(Ready ready, const timespec* deadline)
{
    pthread_mutex_lock(&s_WaitLock);
    s_Waiters.fetch_add(1, std::memory_order_seq_cst);
    // Once ready() has returned true it is not called again. MonitorEnter relies on this, as its
    // ready() takes the monitor and a second call would count a second entry.
    bool satisfied = ready();
    while (!satisfied)
    {
        const int result = deadline != nullptr ? pthread_cond_timedwait(&s_WaitCondition, &s_WaitLock, deadline)
                                               : pthread_cond_wait(&s_WaitCondition, &s_WaitLock);
        // Tested before the time-out is looked at, so a state that became true right at the
        // deadline still counts as success. It also covers spurious wake-ups and broadcasts meant
        // for another object, after which the loop sleeps again.
        satisfied = ready();
        if (result == ETIMEDOUT)
            break;
    }
    s_Waiters.fetch_sub(1, std::memory_order_seq_cst);
    pthread_mutex_unlock(&s_WaitLock);
    return satisfied;
}

// Takes a free monitor or adds an entry to one this thread already owns, without waiting; false
// means another thread owns it. A success has to be paired with one MonitorExit.
bool TryAcquire(OzmirtObject* object, int32_t self)
{
    uintptr_t word = __atomic_load_n(&object->monitor, __ATOMIC_ACQUIRE);
    for (;;)
    {
        uintptr_t next;
        if (word == 0)
            next = MonitorWord(self, 1);
        else if (OwnerOf(word) == self)
            next = MonitorWord(self, CountOf(word) + 1);
        else
            return false;
        // On failure the exchange writes the current value into word, so the next round decides
        // afresh: if another thread got in first, its id is now there and the result is false.
        if (__atomic_compare_exchange_n(&object->monitor, &word, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
    }
}

bool CheckNotNull(OzmirtObject* object, const char* parameterName)
{
    if (object != nullptr)
        return true;
    ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(parameterName)));
    return false;
}

// Raises on null but still returns the null pointer, so callers have to test the result before
// using it.
ManualResetEventObject* AsEvent(OzmirtObject* object)
{
    if (object == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<ManualResetEventObject*>(object);
}

bool IsSet(const ManualResetEventObject* event)
{
    return __atomic_load_n(&event->state, __ATOMIC_ACQUIRE) != 0;
}

// The managed members.
OzmirtObject* GetCurrentThread()
{
    ThreadObject* thread = reinterpret_cast<ThreadObject*>(ozmirt_object_new(s_Classes.thread));
    if (thread == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A thread object could not be allocated");
        return nullptr;
    }
    thread->managedThreadId = ozmirt::CurrentManagedThreadId();
    return &thread->header;
}
int32_t ThreadGetManagedThreadId(ThreadObject* self)
{
    if (self == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
        return 0;
    }
    return self->managedThreadId;
}
// Serves both as the managed .ctor and as the initialiser that ManualResetEventNew calls directly.
void ManualResetEventConstruct(ManualResetEventObject* self, bool initialState)
{
    __atomic_store_n(&self->state, initialState ? 1 : 0, __ATOMIC_RELEASE);
}
bool EventSetMethod(OzmirtObject* self)
{
    ozmirt::ManualResetEventSet(self);
    return true;
}
bool EventResetMethod(OzmirtObject* self)
{
    ozmirt::ManualResetEventReset(self);
    return true;
}
// The overload without a time-out; -1 makes the shared wait run without a deadline.
bool EventWaitOneForEver(OzmirtObject* self)
{
    return ozmirt::ManualResetEventWaitOne(self, -1);
}
void ConstructContext(OzmirtObject*) {}
// Hands the callback to InvokeDelegate on the calling thread. The state is a reference, so its
// pointer goes into the array as it is.
void ContextSend(OzmirtObject*, OzmirtObject* callback, OzmirtObject* state)
{
    void* args[] = {state};
    ozmirt::InvokeDelegate(callback, args);
}
// Raises for the base class; the method is registered as virtual, so a context that can queue work
// overrides it.
void ContextPost(OzmirtObject*, OzmirtObject*, OzmirtObject*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException", "This context has no threads to post work to.");
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareThreadingClasses(OzmirtImage* corlib)
{
    const CorlibClasses& c = Corlib();
    // SystemException has to be in the image already, as it becomes the parent of the exception
    // that MonitorExit raises.
    OzmirtClass* system = ozmirt_class_from_name(corlib, "System", "SystemException");
    DeclareClass(corlib, "System.Threading", "SynchronizationLockException", system, int32_t(sizeof(OzmirtException)));

    s_Classes.thread = DeclareClass(corlib, "System.Threading", "Thread", c.object, int32_t(sizeof(ThreadObject)),
                                    kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddField(s_Classes.thread, "managed_id", TypeOf(c.int32), offsetof(ThreadObject, managedThreadId),
             kOzmirtFieldAttrPrivate);
    AddStaticMethod<&GetCurrentThread>(s_Classes.thread, "get_CurrentThread");
    AddInstanceMethod<&ThreadGetManagedThreadId>(s_Classes.thread, "get_ManagedThreadId");

    // Abstract and sealed together are how a static class appears in metadata: it can be neither
    // instantiated nor derived from.
    OzmirtClass* monitor = DeclareClass(corlib, "System.Threading", "Monitor", c.object, kOzmirtObjectHeaderSize,
                                        kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    AddStaticMethod<&MonitorEnter>(monitor, "Enter");
    AddStaticMethod<&MonitorTryEnter>(monitor, "TryEnter");
    AddStaticMethod<&MonitorExit>(monitor, "Exit");
    AddStaticMethod<&MonitorIsEntered>(monitor, "IsEntered");

    // Already has the size of an event although m_state is declared one level down, because the
    // WaitOne methods registered here treat their object as a ManualResetEventObject.
    OzmirtClass* waitHandle =
        DeclareClass(corlib, "System.Threading", "WaitHandle", c.object, int32_t(sizeof(ManualResetEventObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    OzmirtClass* eventWaitHandle = DeclareClass(corlib, "System.Threading", "EventWaitHandle", waitHandle,
                                                int32_t(sizeof(ManualResetEventObject)));
    AddField(eventWaitHandle, "m_state", TypeOf(c.int32), offsetof(ManualResetEventObject, state),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&EventSetMethod>(eventWaitHandle, "Set");
    AddInstanceMethod<&EventResetMethod>(eventWaitHandle, "Reset");
    // Two overloads share the name WaitOne: this one takes no argument, the next one takes the
    // time-out in milliseconds.
    AddInstanceMethod<&EventWaitOneForEver>(waitHandle, "WaitOne", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    AddInstanceMethod<&ManualResetEventWaitOne>(waitHandle, "WaitOne",
                                                kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    s_Classes.manualResetEvent =
        DeclareClass(corlib, "System.Threading", "ManualResetEvent", eventWaitHandle,
                     int32_t(sizeof(ManualResetEventObject)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddInstanceMethod<&ManualResetEventConstruct>(s_Classes.manualResetEvent, ".ctor");

    s_Classes.synchronizationContext =
        DeclareClass(corlib, "System.Threading", "SynchronizationContext", c.object, kOzmirtObjectHeaderSize);
    // Has to exist before Send and Post are added, since their signatures use its type.
    s_Classes.sendOrPostCallback =
        DeclareDelegate(corlib, "System.Threading", "SendOrPostCallback", TypeOf(c.voidClass), {TypeOf(c.object)});
    OzmirtClass* context = s_Classes.synchronizationContext;
    OzmirtType* callback = TypeOf(s_Classes.sendOrPostCallback);
    constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&ConstructContext>(context, ".ctor");
    AddInstanceMethodTyped<&ContextSend>(context, "Send", TypeOf(c.voidClass), {callback, TypeOf(c.object)}, kVirtual);
    AddInstanceMethodTyped<&ContextPost>(context, "Post", TypeOf(c.voidClass), {callback, TypeOf(c.object)}, kVirtual);
    AddStaticMethod<&GetCurrentSynchronizationContext>(context, "get_Current");
    AddStaticMethod<&SetSynchronizationContext>(context, "SetSynchronizationContext");
}
} // namespace detail

// Gives the thread an id on first use and keeps it in thread-local storage. Relaxed order is
// enough, as the counter has to yield distinct numbers but publishes no other data.
int32_t CurrentManagedThreadId()
{
    if (t_ThreadId == 0)
        t_ThreadId = s_NextThreadId.fetch_add(1, std::memory_order_relaxed);
    return t_ThreadId;
}

// Returns with the monitor held, however long that takes. The first attempt avoids the
// process-wide lock when the monitor is free or already belongs to this thread.
void MonitorEnter(OzmirtObject* object)
{
    if (!CheckNotNull(object, "obj"))
        return;
    const int32_t self = CurrentManagedThreadId();
    if (TryAcquire(object, self))
        return;
    WaitUntil([object, self] { return TryAcquire(object, self); }, nullptr);
}

bool MonitorTryEnter(OzmirtObject* object)
{
    return CheckNotNull(object, "obj") && TryAcquire(object, CurrentManagedThreadId());
}

// Undoes one entry. A thread that entered three times leaves the count at 2, then 1, and the third
// exit writes 0, which frees the monitor.
void MonitorExit(OzmirtObject* object)
{
    if (!CheckNotNull(object, "obj"))
        return;
    const int32_t self = CurrentManagedThreadId();
    const uintptr_t word = __atomic_load_n(&object->monitor, __ATOMIC_ACQUIRE);
    if (word == 0 || OwnerOf(word) != self)
    {
        RaiseManaged("System.Threading", "SynchronizationLockException", kUnsynchronized);
        return;
    }
    // Only the owner changes an owned word.
    const uint32_t count = CountOf(word);
    __atomic_store_n(&object->monitor, count > 1 ? MonitorWord(self, count - 1) : 0, __ATOMIC_SEQ_CST);
    // An inner exit leaves the monitor owned, so there is nothing for waiters to take; the last
    // one has stored 0 before they are woken.
    if (count == 1)
        WakeWaiters();
}

bool MonitorIsEntered(OzmirtObject* object)
{
    if (!CheckNotNull(object, "obj"))
        return false;
    const uintptr_t word = __atomic_load_n(&object->monitor, __ATOMIC_ACQUIRE);
    // Other threads may change the word meanwhile, but they cannot put this thread's id in or take
    // it out, so the answer holds for the caller.
    return word != 0 && OwnerOf(word) == CurrentManagedThreadId();
}

OzmirtObject* ManualResetEventNew(bool initialState)
{
    OzmirtObject* event = ozmirt_object_new(s_Classes.manualResetEvent);
    if (event == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "An event could not be allocated");
        return nullptr;
    }
    ManualResetEventConstruct(reinterpret_cast<ManualResetEventObject*>(event), initialState);
    return event;
}

// The event stays set until it is reset, as waiting does not clear it; one call can therefore
// release many waiters.
void ManualResetEventSet(OzmirtObject* object)
{
    if (ManualResetEventObject* event = AsEvent(object))
    {
        __atomic_store_n(&event->state, 1, __ATOMIC_SEQ_CST);
        WakeWaiters();
    }
}

void ManualResetEventReset(OzmirtObject* object)
{
    if (ManualResetEventObject* event = AsEvent(object))
        __atomic_store_n(&event->state, 0, __ATOMIC_SEQ_CST);
}

// A time-out of 0 only polls, a positive one limits the wait and a negative one waits without
// limit. Returns whether the event was seen set.
bool ManualResetEventWaitOne(OzmirtObject* object, int32_t millisecondsTimeout)
{
    ManualResetEventObject* event = AsEvent(object);
    if (event == nullptr)
        return false;
    if (IsSet(event))
        return true;
    if (millisecondsTimeout == 0)
        return false;
    timespec deadline = {};
    if (millisecondsTimeout > 0)
    {
        // pthread_cond_timedwait expects an absolute time, and a condition with default attributes
        // measures it against CLOCK_REALTIME, so the deadline has to use the same clock.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += millisecondsTimeout / 1000;
        deadline.tv_nsec += long(millisecondsTimeout % 1000) * 1000000L;
        // Both parts are below one second, so a single carry is enough. From 10 s and 700000000
        // ns, 1500 ms gives 11 s and 1200000000 ns, which becomes 12 s and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    return WaitUntil([event] { return IsSet(event); }, millisecondsTimeout > 0 ? &deadline : nullptr);
}

OzmirtClass* SynchronizationContextClass()
{
    return s_Classes.synchronizationContext;
}

OzmirtClass* SendOrPostCallbackClass()
{
    return s_Classes.sendOrPostCallback;
}

// Null both when the thread has no slot and when its slot holds 0, which stands for no context.
OzmirtObject* GetCurrentSynchronizationContext()
{
    const uint32_t* slot = detail::CurrentThreadContextSlot();
    return slot != nullptr && *slot != 0 ? ozmirt_gchandle_get_target(*slot) : nullptr;
}

void SetSynchronizationContext(OzmirtObject* context)
{
    uint32_t* slot = detail::CurrentThreadContextSlot();
    // A thread without a slot ignores the call, and this comes before the type check, so nothing
    // is raised there.
    if (slot == nullptr)
        return;
    // Null passes the check because it is the way to clear the context.
    if (context != nullptr &&
        !ozmirt_class_is_subclass_of(ozmirt_object_get_class(context), s_Classes.synchronizationContext, 0))
    {
        RaiseManaged("System", "InvalidCastException", "The object is no synchronization context.");
        return;
    }
    const uint32_t old = *slot;
    *slot = context != nullptr ? ozmirt_gchandle_new(context, 0) : 0;
    // Freed last, after the slot has received its new value, so the slot does not refer to a
    // released handle at any point. Without this, each replacement would leave a handle behind.
    if (old != 0)
        ozmirt_gchandle_free(old);
}
} // namespace ozmirt
