// The domain's unhandled-exception event as managed code subscribes to it: handlers of
// System.UnhandledExceptionEventHandler, called with a null sender and the event arguments
// after the embedder's native hook, whenever the embedder reports an unhandled exception.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <atomic>

namespace
{
// Native view of the managed arguments object. The header comes first so that an OzmirtObject
// pointer can be cast to this type, and DeclareAppDomainClasses registers the two fields by their
// offsets here, so a field added here needs declaring there too.
struct UnhandledExceptionEventArgsObject
{
    OzmirtObject header;
    OzmirtObject* exception;
    bool isTerminating;
};

// Null until DeclareAppDomainClasses fills them; the functions below rely on that having run, and
// only RaiseUnhandledExceptionEvent tests for it.
struct AppDomainClasses
{
    OzmirtClass* domain = nullptr;
    OzmirtClass* handler = nullptr;
    OzmirtClass* eventArgs = nullptr;
};
AppDomainClasses s_Domain;
// Any handler subscribed, read without touching the managed heap.
std::atomic<bool> s_HasHandlers{false};

// The event's delegate lives in the domain class's static data, which the collector scans.
OzmirtObject** HandlerSlot()
{
    // The static data is used as a single pointer, which matches the UnhandledException field
    // declared at offset 0.
    return static_cast<OzmirtObject**>(ozmirt_class_get_static_data(s_Domain.domain));
}

UnhandledExceptionEventArgsObject* AsEventArgs(OzmirtObject* args)
{
    // Null arguments raise the managed exception; should that call return, null is passed on,
    // which is why both callers test the result.
    if (args == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<UnhandledExceptionEventArgsObject*>(args);
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareAppDomainClasses(OzmirtImage* corlib)
{
    const CorlibClasses& c = Corlib();
    // The flag is global to the process, while the slot belongs to the class declared below, so it
    // starts again at false with that class.
    s_HasHandlers = false;
    // The order of declarations matters: EventArgs is the parent of the arguments class, that
    // class is a parameter type of the handler delegate, and the delegate is the type of the
    // domain's static field.
    OzmirtClass* eventArgs = DeclareClass(corlib, "System", "EventArgs", c.object, kOzmirtObjectHeaderSize);
    s_Domain.eventArgs = DeclareClass(corlib, "System", "UnhandledExceptionEventArgs", eventArgs,
                                      int32_t(sizeof(UnhandledExceptionEventArgsObject)));
    AddField(s_Domain.eventArgs, "_exception", TypeOf(c.object), offsetof(UnhandledExceptionEventArgsObject, exception),
             kOzmirtFieldAttrPrivate);
    AddField(s_Domain.eventArgs, "_isTerminating", TypeOf(c.boolean),
             offsetof(UnhandledExceptionEventArgsObject, isTerminating), kOzmirtFieldAttrPrivate);
    s_Domain.handler = DeclareDelegate(corlib, "System", "UnhandledExceptionEventHandler", TypeOf(c.voidClass),
                                       {TypeOf(c.object), TypeOf(s_Domain.eventArgs)});
    s_Domain.domain = DeclareClass(corlib, "System", "AppDomain", c.object, kOzmirtObjectHeaderSize,
                                   kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddField(s_Domain.domain, "UnhandledException", TypeOf(s_Domain.handler), 0,
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // Room for exactly one pointer, the delegate that HandlerSlot reaches; another static field
    // would need a larger size and its own offset.
    SetStaticDataSize(s_Domain.domain, int32_t(sizeof(void*)));
}

bool HasManagedUnhandledExceptionHandlers()
{
    // The acquire pairs with the release stores in the add and remove functions, so a thread that
    // sees true also sees the slot written before it.
    return s_HasHandlers.load(std::memory_order_acquire);
}

void RaiseUnhandledExceptionEvent(OzmirtObject* exception)
{
    // The flag gives a cheap way out when nobody subscribed, and the class test keeps HandlerSlot
    // from being used before the classes are declared.
    if (!HasManagedUnhandledExceptionHandlers() || s_Domain.domain == nullptr)
        return;
    // The slot is tested again because the last handler may have been removed after the flag was
    // read.
    OzmirtObject* handlers = __atomic_load_n(HandlerSlot(), __ATOMIC_ACQUIRE);
    if (handlers == nullptr)
        return;
    auto* args = reinterpret_cast<UnhandledExceptionEventArgsObject*>(ozmirt_object_new(s_Domain.eventArgs));
    // Without an arguments object the event is not raised at all.
    if (args == nullptr)
        return;
    args->exception = exception;
    // In the order of the delegate's signature: the null sender, then the event arguments.
    void* arguments[] = {nullptr, args};
    OzmirtMethod* invoke = ozmirt_class_get_method_by_signature(
        s_Domain.handler, "Invoke", kOzmirtBindingInstance | kOzmirtBindingPublic, nullptr, -1, nullptr);
    // Receives an exception thrown by a handler, so that it ends here.
    OzmirtObject* raised = nullptr;
    ozmirt_runtime_invoke(invoke, handlers, arguments, &raised);
    // Reporting it again would come back here.
    if (raised != nullptr)
        ErrorStringMsg("An exception of class %s escaped a handler of the unhandled-exception event; it is dropped.",
                       raised->klass->name.c_str());
}
} // namespace detail

OzmirtClass* UnhandledExceptionEventHandlerClass()
{
    return s_Domain.handler;
}

void AddUnhandledExceptionHandler(OzmirtObject* handler)
{
    AddToDelegateField(HandlerSlot(), handler, s_Domain.handler);
    // The flag is worked out from what the slot holds after the change, not assumed to be true,
    // and is stored only once the slot is up to date.
    s_HasHandlers.store(__atomic_load_n(HandlerSlot(), __ATOMIC_ACQUIRE) != nullptr, std::memory_order_release);
}

void RemoveUnhandledExceptionHandler(OzmirtObject* handler)
{
    RemoveFromDelegateField(HandlerSlot(), handler, s_Domain.handler);
    // Removing one of two handlers leaves a delegate in the slot and the flag true; once the slot
    // is null the flag turns false and raising stops at its first test.
    s_HasHandlers.store(__atomic_load_n(HandlerSlot(), __ATOMIC_ACQUIRE) != nullptr, std::memory_order_release);
}

OzmirtObject* UnhandledExceptionEventArgsGetException(OzmirtObject* args)
{
    UnhandledExceptionEventArgsObject* a = AsEventArgs(args);
    return a != nullptr ? a->exception : nullptr;
}

bool UnhandledExceptionEventArgsIsTerminating(OzmirtObject* args)
{
    UnhandledExceptionEventArgsObject* a = AsEventArgs(args);
    // Null arguments read as false if AsEventArgs comes back with null.
    return a != nullptr && a->isTerminating;
}
} // namespace ozmirt
