// Delegates: a delegate binds a method to a target (null for a static method); a combination
// holds the single delegates it was combined from in order, and calling it calls them in that
// order. Delegates never change once made: combining and removing make new ones, so a field
// holding one is updated by compare-and-swap against the snapshot it was computed from.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Semaphore.h"

#include <atomic>
#include <thread>

namespace
{
using ozmirt::detail::DelegateObject;
using ozmirt::detail::MulticastDelegateObject;

// Both are null until DeclareDelegateClasses looks them up, so no delegate class can be declared
// or created usefully before that has run.
struct DelegateClasses
{
    OzmirtClass* delegate = nullptr;
    OzmirtClass* multicast = nullptr;
};
DelegateClasses s_Delegates;

// Asynchronous calls: BeginInvoke copies the arguments (values boxed) into an AsyncResult and
// runs the delegate on a thread of its own, attached to the runtime for the call, which then
// marks the result completed and calls the callback with it. EndInvoke waits for the thread,
// then gives the call's result or raises its exception. The native record is shared by the
// thread and the result object and freed by whichever lets go of it last: the thread when it
// ends, the result object at EndInvoke or when it is finalized.
struct AsyncClasses
{
    OzmirtClass* asyncResultInterface = nullptr;
    OzmirtClass* callback = nullptr;
    OzmirtClass* asyncResult = nullptr;
    OzmirtClass* objectClass = nullptr;
};
AsyncClasses s_Async;

// The native view of a System.Runtime.Remoting.Messaging.AsyncResult instance, declared with this
// struct's size. The header must stay the first field, since pointers are cast freely between
// OzmirtObject and this type.
struct AsyncResultObject
{
    OzmirtObject header;
    OzmirtObject* delegate;
    OzmirtArray* arguments;
    OzmirtObject* callback;
    OzmirtObject* state;
    OzmirtObject* result;
    OzmirtObject* exception;
    // Set once result and exception are final, with a release store that get_IsCompleted pairs
    // with an acquire load. The callback runs after this, so it already sees the call as
    // completed.
    int32_t completed;
    // Exchanged to 1 by the first EndInvoke that passes the delegate check; a later one finds 1
    // and raises.
    int32_t endInvokeCalled;
    // The result object's share of the AsyncCall. It is taken out by an atomic exchange with null,
    // so EndInvoke and the finalizer cannot both release it.
    void* call;
};

struct AsyncCall
{
    // Starts at 2: one reference for the worker thread and one for the result object's call field.
    std::atomic<int32_t> references{2};
    // Holds the id of no thread until the worker stores its own, so an EndInvoke that arrives
    // before the worker has started takes the waiting path.
    std::atomic<std::thread::id> worker{};
    Semaphore finished;
    uint32_t handle = 0;
    // A plain pointer, which does not keep the object alive by itself; it is good only while
    // handle is held.
    AsyncResultObject* result = nullptr;

    AsyncCall() { finished.Create(); }
    ~AsyncCall() { finished.Destroy(); }
};

// Accepts null because the exchange on the result's call field gives null when the share was
// already taken. The acquire-release decrement makes what the other holder did to the record
// visible before the last one deletes it.
void ReleaseAsyncCall(AsyncCall* call)
{
    if (call != nullptr && call->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VIREL_DELETE(call, kMemMono);
}

const char* const kCannotBind = "Cannot bind to the target method because its signature or security transparency is "
                                "not compatible with that of the delegate type.";

MulticastDelegateObject* AsDelegate(OzmirtObject* object)
{
    return reinterpret_cast<MulticastDelegateObject*>(object);
}

// MulticastDelegate itself is refused; only classes derived from it can be instantiated by
// CreateDelegate.
bool IsDelegateClass(OzmirtClass* klass)
{
    return klass != nullptr && klass != s_Delegates.multicast &&
           ozmirt_class_is_subclass_of(klass, s_Delegates.multicast, 0);
}

// Searches the class first and then its parents, and takes the first instance method named Invoke
// without looking at its parameters. Null means that the class chain has none, which
// SignatureBinds treats as not binding.
OzmirtMethod* InvokeMethodOf(OzmirtClass* delegateClass)
{
    for (OzmirtClass* klass = delegateClass; klass != nullptr; klass = klass->parent)
        for (OzmirtMethod* method : klass->methods)
            if (method->name == "Invoke" && (method->flags & kOzmirtMethodAttrStatic) == 0)
                return method;
    return nullptr;
}

// Does a method declared with `parameter` take what the delegate passes as `passed`: the same
// type, or for references a base class of it.
bool Accepts(const OzmirtType* parameter, const OzmirtType* passed)
{
    if (parameter->klass == passed->klass && parameter->byRef == passed->byRef)
        return true;
    // Past the exact match only a reference conversion is left. By-ref and value types would need
    // another representation, so they must match exactly: a String may be passed to an Object
    // parameter, but an Int32 may not, because nothing here would box it.
    if (parameter->byRef || passed->byRef || parameter->klass == nullptr || passed->klass == nullptr ||
        parameter->klass->isValueType || passed->klass->isValueType)
        return false;
    return ozmirt_class_is_subclass_of(passed->klass, parameter->klass, 1) != 0;
}

// Parameters and result are checked in opposite directions. A delegate that passes a String can
// bind a method taking Object, and a delegate that returns Object can bind a method returning
// String, but neither works the other way round.
bool SignatureBinds(OzmirtMethod* invoke, OzmirtMethod* method)
{
    if (invoke == nullptr || invoke->parameters.size() != method->parameters.size())
        return false;
    for (size_t i = 0; i < method->parameters.size(); ++i)
        if (!Accepts(method->parameters[i], invoke->parameters[i]))
            return false;
    // The result the method gives must be one the delegate's callers take.
    return Accepts(invoke->returnType, method->returnType);
}

// The members of a delegate: its own list, or itself when single.
uint32_t MemberCount(MulticastDelegateObject* d)
{
    return d->delegates != nullptr ? ozmirt_array_length(d->delegates) : 1;
}

// A single delegate has no list and gives itself whatever the index, so callers loop up to
// MemberCount without telling the two forms apart.
MulticastDelegateObject* Member(MulticastDelegateObject* d, uint32_t index)
{
    if (d->delegates == nullptr)
        return d;
    return *static_cast<MulticastDelegateObject**>(ozmirt_array_addr(d->delegates, sizeof(void*), index));
}

// Targets are compared by reference, not by their Equals. Virtual methods were resolved when the
// delegate was created, so two delegates made from a base method and from its override on the same
// target count as the same.
bool SameMember(MulticastDelegateObject* a, MulticastDelegateObject* b)
{
    return a->base.header.klass == b->base.header.klass && a->base.target == b->base.target &&
           a->base.method == b->base.method;
}

// Leaves the delegates list unset, which is what marks the delegate as single for MemberCount and
// Member.
OzmirtObject* NewSingle(OzmirtClass* klass, OzmirtObject* target, OzmirtMethod* method)
{
    MulticastDelegateObject* d = AsDelegate(ozmirt_object_new(klass));
    if (d == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A delegate could not be allocated");
        return nullptr;
    }
    d->base.target = target;
    d->base.method = method;
    return &d->base.header;
}

// A delegate of the members [0, count) of `members`: null for none, the member itself for one.
OzmirtObject* FromMembers(OzmirtClass* klass, MulticastDelegateObject* const* members, uint32_t count)
{
    if (count == 0)
        return nullptr;
    // One member is returned as it is, so a list is only built for two or more members and a
    // removal can hand back the very delegate that was once added.
    if (count == 1)
        return &members[0]->base.header;
    OzmirtArray* list = ozmirt_array_new(s_Delegates.delegate, count);
    MulticastDelegateObject* d = AsDelegate(ozmirt_object_new(klass));
    if (list == nullptr || d == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A delegate could not be allocated");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
        *static_cast<MulticastDelegateObject**>(ozmirt_array_addr(list, sizeof(void*), i)) = members[i];
    // The combination's target and method are those of its last member.
    d->base.target = members[count - 1]->base.target;
    // DelegateGetTarget and DelegateGetMethod read these two fields directly, so for a combination
    // of A then B they report B.
    d->base.method = members[count - 1]->base.method;
    d->delegates = list;
    return &d->base.header;
}

// Appends single delegates, never combinations. FromMembers gets its input from here, so lists
// stay flat and InvokeDelegate can call each member's method without recursing.
void CollectMembers(MulticastDelegateObject* d, dynamic_array<MulticastDelegateObject*>& out)
{
    const uint32_t count = MemberCount(d);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(Member(d, i));
}

// The native body of Invoke for each delegate class declared here. The method is ignored because
// the instance already holds the targets and methods to call.
OzmirtObject* DelegateInvoke(OzmirtMethod*, void* instance, void** args)
{
    return ozmirt::InvokeDelegate(static_cast<OzmirtObject*>(instance), args);
}

OzmirtMethod* InvokeMethodOf(OzmirtClass* delegateClass);

// By-ref parameters are left out even when they refer to a value type, so only arguments passed by
// value are boxed by BeginInvoke and unboxed again by the worker.
bool IsValueParameter(const OzmirtType* type)
{
    return type != nullptr && !type->byRef && type->klass != nullptr && type->klass->isValueType;
}

void RunAsyncCall(AsyncCall* call)
{
    // Stored before any managed code runs on this thread, since the callback may call EndInvoke,
    // which compares this id to see that it must not wait.
    call->worker.store(std::this_thread::get_id(), std::memory_order_release);
    // The thread has to be attached before it touches managed objects or invokes methods, and
    // stays so until the callback has returned.
    OzmirtThread* thread = ozmirt_thread_attach(ozmirt_get_root_domain());
    AsyncResultObject* r = call->result;
    OzmirtMethod* invoke = InvokeMethodOf(r->delegate->klass);
    const uint32_t count = r->arguments != nullptr ? ozmirt_array_length(r->arguments) : 0;
    // Large enough for whatever BeginInvoke collected, because AddAsyncInvokeMembers declares no
    // BeginInvoke with more than kMaxMethodParameters parameters.
    void* arguments[ozmirt::kMaxMethodParameters] = {};
    for (uint32_t i = 0; i < count && invoke != nullptr && i < invoke->parameters.size(); ++i)
    {
        OzmirtObject* argument = *static_cast<OzmirtObject**>(ozmirt_array_addr(r->arguments, sizeof(void*), i));
        // Turns the stored objects back into the form an invocation takes: a pointer to the data
        // for a value type, the object itself for a reference.
        arguments[i] =
            IsValueParameter(invoke->parameters[i]) && argument != nullptr ? ozmirt_object_unbox(argument) : argument;
    }
    OzmirtObject* exception = nullptr;
    if (invoke != nullptr)
        r->result = ozmirt_runtime_invoke(invoke, r->delegate, arguments, &exception);
    // The exception is kept rather than raised here, as this thread has no managed caller;
    // EndInvoke raises it on the thread that asks for the result.
    r->exception = exception;
    // Must come after result and exception are written: the release order lets a thread that reads
    // 1 here rely on both.
    __atomic_store_n(&r->completed, 1, __ATOMIC_RELEASE);
    if (r->callback != nullptr)
    {
        void* callbackArguments[] = {r};
        OzmirtObject* callbackException = nullptr;
        ozmirt_runtime_invoke(InvokeMethodOf(r->callback->klass), r->callback, callbackArguments, &callbackException);
        if (callbackException != nullptr)
            ErrorString("An asynchronous delegate call's callback raised an exception; it was dropped.");
    }
    // The object may be collected from here on, so r must not be used below this line.
    ozmirt_gchandle_free(call->handle);
    ozmirt_thread_detach(thread);
    // Signal comes before the release because it uses the semaphore inside the record. A waiter
    // may wake at once and drop its own reference, but the thread's reference keeps the record
    // alive until the next line.
    call->finished.Signal();
    ReleaseAsyncCall(call);
}

// BeginInvoke(arguments..., AsyncCallback callback, object state) of every delegate class.
OzmirtObject* BeginInvokeInvoke(OzmirtMethod* method, void* instance, void** args)
{
    OzmirtObject* self = static_cast<OzmirtObject*>(instance);
    if (self == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
        return nullptr;
    }
    // The last two parameters are the callback and the state added by AddAsyncInvokeMembers. For a
    // delegate taking (int, string), BeginInvoke has four parameters, so count is 2, the callback
    // is args[2] and the state is args[3].
    const uint32_t count = uint32_t(method->parameters.size()) - 2;
    OzmirtArray* arguments = ozmirt_array_new(s_Async.objectClass, count);
    AsyncResultObject* r = reinterpret_cast<AsyncResultObject*>(ozmirt_object_new(s_Async.asyncResult));
    if (arguments == nullptr || r == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "An asynchronous call could not be allocated");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // A value argument arrives as a pointer to the caller's storage, which need not outlast
        // this call, so the value is copied into a box that the worker can read later.
        OzmirtObject* argument = IsValueParameter(method->parameters[i])
                                     ? ozmirt_value_box(method->parameters[i]->klass, args[i])
                                     : static_cast<OzmirtObject*>(args[i]);
        *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, sizeof(void*), i)) = argument;
    }
    r->delegate = self;
    r->arguments = arguments;
    r->callback = static_cast<OzmirtObject*>(args[count]);
    r->state = static_cast<OzmirtObject*>(args[count + 1]);
    AsyncCall* call = VIREL_NEW(AsyncCall, kMemMono)();
    call->result = r;
    // The thread's hold on the result until it ends.
    call->handle = ozmirt_gchandle_new(&r->header, 1);
    // Has to be set before the thread starts, because the callback may reach EndInvoke, which
    // takes the record from this field, before this function returns.
    r->call = call;
    // Nobody joins the thread; its end is announced through the finished semaphore, and the
    // record's reference count covers its lifetime.
    std::thread(&RunAsyncCall, call).detach();
    return &r->header;
}

// EndInvoke(IAsyncResult) of every delegate class: the call's result, boxed for a value.
OzmirtObject* EndInvokeInvoke(OzmirtMethod*, void* instance, void** args)
{
    OzmirtObject* given = static_cast<OzmirtObject*>(args[0]);
    if (given == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("result")));
        return nullptr;
    }
    AsyncResultObject* r = reinterpret_cast<AsyncResultObject*>(given);
    // The class is tested first, so the delegate field is only read from a real AsyncResult. The
    // delegate must be the same object that began the call; an equal one made separately is
    // refused.
    if (!ozmirt_class_is_subclass_of(given->klass, s_Async.asyncResult, 0) || r->delegate != instance)
    {
        ozmirt::RaiseManaged("System", "InvalidOperationException",
                             "The IAsyncResult object provided does not match this delegate.");
        return nullptr;
    }
    // Marked only after the checks above, so passing the result to the wrong delegate does not use
    // up the one allowed EndInvoke. The exchange lets exactly one of several racing callers
    // through.
    if (__atomic_exchange_n(&r->endInvokeCalled, 1, __ATOMIC_ACQ_REL) != 0)
    {
        ozmirt::RaiseManaged("System", "InvalidOperationException",
                             "EndInvoke can only be called once for each asynchronous operation.");
        return nullptr;
    }
    AsyncCall* call = static_cast<AsyncCall*>(__atomic_exchange_n(&r->call, nullptr, __ATOMIC_ACQ_REL));
    // From the call's own callback the call is complete already; elsewhere its thread is waited for.
    if (call != nullptr && call->worker.load(std::memory_order_acquire) != std::this_thread::get_id())
    {
        call->finished.WaitForSignal();
        call->finished.Signal();
    }
    // Done before the stored exception is raised, so the reference is given up on both the failing
    // and the normal path.
    ReleaseAsyncCall(call);
    if (r->exception != nullptr)
    {
        ozmirt_raise_exception(r->exception);
        return nullptr;
    }
    return r->result;
}

OzmirtObject* AsyncResultIsCompleted(OzmirtMethod*, void* instance, void**)
{
    const bool completed =
        __atomic_load_n(&static_cast<AsyncResultObject*>(instance)->completed, __ATOMIC_ACQUIRE) != 0;
    return ozmirt_value_box(ozmirt::CorlibClass("System", "Boolean"), &completed);
}

OzmirtObject* AsyncResultState(OzmirtMethod*, void* instance, void**)
{
    return static_cast<AsyncResultObject*>(instance)->state;
}

// A result object that nobody ended lets go of the record when it is collected.
OzmirtObject* AsyncResultFinalize(OzmirtMethod*, void* instance, void**)
{
    // The worker's handle keeps the object reachable until its callback is over, so this never
    // cuts a running call short. After an EndInvoke the field is already null and nothing is
    // released.
    AsyncResultObject* r = static_cast<AsyncResultObject*>(instance);
    ReleaseAsyncCall(static_cast<AsyncCall*>(__atomic_exchange_n(&r->call, nullptr, __ATOMIC_ACQ_REL)));
    return nullptr;
}

// Null passes, since an emptied delegate field is valid, and a null fieldClass turns the check
// off. Otherwise a result that is not of the field's class raises InvalidCastException.
bool CheckFieldClass(OzmirtObject* result, OzmirtClass* fieldClass)
{
    if (result == nullptr || fieldClass == nullptr || ozmirt_class_is_subclass_of(result->klass, fieldClass, 0))
        return true;
    ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
    return false;
}

// Publishes update(snapshot, value) with a compare-and-swap against the snapshot, computing it
// again from the new content until no other writer came between.
void UpdateDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass,
                         OzmirtObject* (*update)(OzmirtObject*, OzmirtObject*))
{
    // Only this first read is explicit; a failed compare-and-swap writes the field's current
    // content into snapshot, and the next round computes from that.
    OzmirtObject* snapshot = __atomic_load_n(field, __ATOMIC_ACQUIRE);
    for (;;)
    {
        OzmirtObject* result = update(snapshot, value);
        // A result of the wrong class ends the update before the swap, so it is never stored in
        // the field.
        if (!CheckFieldClass(result, fieldClass))
            return;
        if (__atomic_compare_exchange_n(field, &snapshot, result, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}
} // namespace

namespace ozmirt
{
namespace detail
{
// Fills the class tables that the rest of the code relies on, so it must run before
// DeclareDelegate. The order inside matters too: AddAsyncInvokeMembers needs both IAsyncResult and
// AsyncCallback, so these come before any class that gets BeginInvoke and EndInvoke.
void DeclareDelegateClasses(OzmirtImage* corlib)
{
    s_Delegates.delegate = ozmirt_class_from_name(corlib, "System", "Delegate");
    s_Delegates.multicast = ozmirt_class_from_name(corlib, "System", "MulticastDelegate");
    s_Async.objectClass = ozmirt_class_from_name(corlib, "System", "Object");
    OzmirtClass* boolean = ozmirt_class_from_name(corlib, "System", "Boolean");
    // Leaving early keeps the AsyncCallback entry null, and AddAsyncInvokeMembers then adds
    // nothing.
    if (s_Delegates.multicast == nullptr || s_Async.objectClass == nullptr || boolean == nullptr)
        return;
    OzmirtType* objectType = TypeOf(s_Async.objectClass);
    constexpr uint32_t kInterfaceMember =
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
    OzmirtClass* contract = DeclareInterface(corlib, "System", "IAsyncResult");
    s_Async.asyncResultInterface = contract;
    if (contract == nullptr)
        return;
    AddMethod(contract, "get_IsCompleted", TypeOf(boolean), {}, kInterfaceMember, nullptr);
    AddMethod(contract, "get_AsyncState", objectType, {}, kInterfaceMember, nullptr);

    OzmirtClass* callback =
        DeclareClass(corlib, "System", "AsyncCallback", s_Delegates.multicast, int32_t(sizeof(MulticastDelegateObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    // Stored before AddAsyncInvokeMembers is called for this same class, because AsyncCallback's
    // own BeginInvoke takes an AsyncCallback parameter.
    s_Async.callback = callback;
    if (callback == nullptr)
        return;
    OzmirtType* voidType = TypeOf(ozmirt_class_from_name(corlib, "System", "Void"));
    OzmirtType* contractType = TypeOf(contract);
    AddMethod(callback, "Invoke", voidType, {contractType}, kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual,
              &DelegateInvoke);
    AddAsyncInvokeMembers(callback, voidType, &contractType, 1);

    OzmirtClass* result = DeclareClass(corlib, "System.Runtime.Remoting.Messaging", "AsyncResult", s_Async.objectClass,
                                       int32_t(sizeof(AsyncResultObject)));
    s_Async.asyncResult = result;
    if (result == nullptr)
        return;
    // Lets the object be used where BeginInvoke and EndInvoke declare IAsyncResult.
    AddInterface(result, contract);
    constexpr uint32_t kMember = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddMethod(result, "get_IsCompleted", TypeOf(boolean), {}, kMember, &AsyncResultIsCompleted);
    AddMethod(result, "get_AsyncState", objectType, {}, kMember, &AsyncResultState);
    AddMethod(result, "Finalize", voidType, {}, kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual,
              &AsyncResultFinalize);

    // System.Predicate`1 (bool (T)) and System.Comparison`1 (int (T, T)), instances over
    // reference types made from the definitions.
    OzmirtType* int32Type = TypeOf(ozmirt_class_from_name(corlib, "System", "Int32"));
    struct GenericDelegate
    {
        const char* name;
        OzmirtType* returnType;
        size_t parameterCount;
    };
    const GenericDelegate kGenericDelegates[] = {{"Predicate`1", TypeOf(boolean), 1}, {"Comparison`1", int32Type, 2}};
    for (const GenericDelegate& entry : kGenericDelegates)
    {
        OzmirtClass* definition = DeclareGenericDefinition(corlib, "System", entry.name, s_Delegates.multicast,
                                                           int32_t(sizeof(MulticastDelegateObject)));
        if (definition == nullptr)
            continue;
        OzmirtType* parameter = GenericParameter(definition, 0);
        // Both entries are the same type parameter, and parameterCount says how many are used: one
        // for Predicate`1, two for Comparison`1.
        OzmirtType* parameters[] = {parameter, parameter};
        detail::AddMethodFromList(definition, "Invoke", entry.returnType, parameters, entry.parameterCount, kMember,
                                  &DelegateInvoke);
        AddAsyncInvokeMembers(definition, entry.returnType, parameters, entry.parameterCount);
    }
}
} // namespace detail

// Relies on the MulticastDelegate class found by DeclareDelegateClasses as the parent. Gives null
// when the class or its Invoke cannot be added, but the asynchronous members may be left out
// without failing the declaration.
OzmirtClass* DeclareDelegate(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtType* returnType,
                             std::initializer_list<OzmirtType*> parameters, OzmirtClass* declaringClass)
{
    OzmirtClass* klass = DeclareClass(
        image, nameSpace, name, s_Delegates.multicast, int32_t(sizeof(MulticastDelegateObject)),
        (declaringClass != nullptr ? kOzmirtTypeAttrNestedPublic : kOzmirtTypeAttrPublic) | kOzmirtTypeAttrSealed,
        declaringClass);
    if (klass == nullptr)
        return nullptr;
    if (AddMethod(klass, "Invoke", returnType, parameters, kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual,
                  &DelegateInvoke) == nullptr)
        return nullptr;
    AddAsyncInvokeMembers(klass, returnType, parameters.begin(), parameters.size());
    return klass;
}

// For a delegate int (T, T) this adds BeginInvoke(T, T, AsyncCallback, object), returning
// IAsyncResult, and EndInvoke(IAsyncResult), returning int.
void AddAsyncInvokeMembers(OzmirtClass* delegateClass, OzmirtType* returnType, OzmirtType* const* parameters,
                           size_t parameterCount)
{
    // The two extra parameters must fit the limit as well, both for the local array here and for
    // the worker's argument array. A delegate with too many parameters simply gets no asynchronous
    // members.
    if (delegateClass == nullptr || s_Async.callback == nullptr || s_Async.asyncResultInterface == nullptr ||
        parameterCount + 2 > kMaxMethodParameters)
        return;
    OzmirtType* begin[kMaxMethodParameters];
    for (size_t i = 0; i < parameterCount; ++i)
        begin[i] = parameters[i];
    begin[parameterCount] = TypeOf(s_Async.callback);
    begin[parameterCount + 1] = TypeOf(s_Async.objectClass);
    constexpr uint32_t kMember = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    detail::AddMethodFromList(delegateClass, "BeginInvoke", TypeOf(s_Async.asyncResultInterface), begin,
                              parameterCount + 2, kMember, &BeginInvokeInvoke);
    OzmirtType* end[] = {TypeOf(s_Async.asyncResultInterface)};
    detail::AddMethodFromList(delegateClass, "EndInvoke", returnType, end, 1, kMember, &EndInvokeInvoke);
}

// Binds in three steps: the class must be a delegate class, the target must suit the method, and
// the signatures must agree. Each failure raises and gives null.
OzmirtObject* CreateDelegate(OzmirtClass* delegateClass, OzmirtObject* target, OzmirtMethod* method)
{
    if (delegateClass == nullptr || method == nullptr)
    {
        ozmirt_raise_exception(
            reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(method == nullptr ? "method" : "type")));
        return nullptr;
    }
    if (!IsDelegateClass(delegateClass))
    {
        RaiseManaged("System", "ArgumentException", "Type must derive from Delegate.");
        return nullptr;
    }
    // A static method must come with a null target and an instance method with a target of a
    // fitting class; there is no form that binds a static method's first argument.
    const bool isStatic = (method->flags & kOzmirtMethodAttrStatic) != 0;
    const bool targetFits = isStatic
                                ? target == nullptr
                                : target != nullptr && ozmirt_class_is_subclass_of(target->klass, method->klass, 1);
    if (!targetFits || !SignatureBinds(InvokeMethodOf(delegateClass), method))
    {
        RaiseManaged("System", "ArgumentException", kCannotBind);
        return nullptr;
    }
    // A virtual method is bound to the target's own implementation.
    if (!isStatic)
        if (OzmirtMethod* implementation = ozmirt_object_get_virtual_method(target, method))
            method = implementation;
    return NewSingle(delegateClass, target, method);
}

// Members of a come before those of b and duplicates are kept, so [A, B] combined with [B] gives
// [A, B, B]. With a null operand the other is returned unchanged, which can be shared because
// delegates do not change.
OzmirtObject* DelegateCombine(OzmirtObject* a, OzmirtObject* b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    if (a->klass != b->klass)
    {
        RaiseManaged("System", "ArgumentException", "Delegates must be of the same type.");
        return nullptr;
    }
    dynamic_array<MulticastDelegateObject*> members(kMemTempAlloc);
    CollectMembers(AsDelegate(a), members);
    CollectMembers(AsDelegate(b), members);
    return FromMembers(a->klass, members.data(), uint32_t(members.size()));
}

// Gives source itself when nothing matches, and null when every member is taken out. Classes need
// no check of their own, as SameMember compares them for each member.
OzmirtObject* DelegateRemove(OzmirtObject* source, OzmirtObject* value)
{
    if (source == nullptr || value == nullptr)
        return source;
    dynamic_array<MulticastDelegateObject*> members(kMemTempAlloc);
    dynamic_array<MulticastDelegateObject*> removed(kMemTempAlloc);
    CollectMembers(AsDelegate(source), members);
    CollectMembers(AsDelegate(value), removed);
    // The last place where value's whole list appears in a row is taken out.
    for (size_t start = members.size() >= removed.size() ? members.size() - removed.size() + 1 : 0; start-- > 0;)
    {
        bool match = true;
        for (size_t i = 0; i < removed.size() && match; ++i)
            match = SameMember(members[start + i], removed[i]);
        if (!match)
            continue;
        members.erase(members.begin() + start, members.begin() + start + removed.size());
        return FromMembers(source->klass, members.data(), uint32_t(members.size()));
    }
    return source;
}

// Order counts: [A, B] and [B, A] are not equal. Two nulls are equal, and a null never equals a
// delegate.
bool DelegateEquals(OzmirtObject* a, OzmirtObject* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->klass != b->klass || MemberCount(AsDelegate(a)) != MemberCount(AsDelegate(b)))
        return false;
    for (uint32_t i = 0; i < MemberCount(AsDelegate(a)); ++i)
        if (!SameMember(Member(AsDelegate(a), i), Member(AsDelegate(b), i)))
            return false;
    return true;
}

OzmirtObject* DelegateGetTarget(OzmirtObject* d)
{
    return d != nullptr ? AsDelegate(d)->base.target : nullptr;
}

OzmirtMethod* DelegateGetMethod(OzmirtObject* d)
{
    return d != nullptr ? AsDelegate(d)->base.method : nullptr;
}

// Builds a new array each time, with one entry for a single delegate. The internal list is not
// handed out, since a caller writing to it would change the delegate.
OzmirtArray* DelegateGetInvocationList(OzmirtObject* d)
{
    if (d == nullptr)
        return nullptr;
    const uint32_t count = MemberCount(AsDelegate(d));
    OzmirtArray* list = ozmirt_array_new(s_Delegates.delegate, count);
    if (list == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "A delegate list could not be allocated");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
        *static_cast<MulticastDelegateObject**>(ozmirt_array_addr(list, sizeof(void*), i)) = Member(AsDelegate(d), i);
    return list;
}

// Members run one after another with the same args array, so what one writes through a by-ref
// argument is seen by the next. Results of earlier members are dropped and the last one's is
// returned.
OzmirtObject* InvokeDelegate(OzmirtObject* d, void** args)
{
    if (d == nullptr)
    {
        RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object");
        return nullptr;
    }
    MulticastDelegateObject* self = AsDelegate(d);
    const uint32_t count = MemberCount(self);
    OzmirtObject* result = nullptr;
    for (uint32_t i = 0; i < count; ++i)
    {
        MulticastDelegateObject* member = Member(self, i);
        result = CallManaged(member->base.method, member->base.target, args);
    }
    return result;
}

// Returns what the location held before in both cases: on success comparand is untouched and
// equals the old content, and on failure the builtin overwrites comparand with the content it
// found.
OzmirtObject* CompareExchangeReference(OzmirtObject** location, OzmirtObject* value, OzmirtObject* comparand)
{
    __atomic_compare_exchange_n(location, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

void AddToDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass)
{
    UpdateDelegateField(field, value, fieldClass, &DelegateCombine);
}

// Taking out the last member stores null in the field, and a value that is not found stores the
// same delegate again.
void RemoveFromDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass)
{
    UpdateDelegateField(field, value, fieldClass, &DelegateRemove);
}
} // namespace ozmirt
