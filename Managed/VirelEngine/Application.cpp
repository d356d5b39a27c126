/*
 * Passes scripts' application calls straight to internal calls and carries native log messages the
 * other way, into script delegates. A message enters at DeliverLogToScripts, which makes managed
 * strings of it and invokes the managed CallLogCallback, which in turn invokes the delegates held
 * in the class's static data. Two pieces of state guard that path: the stored method, null until
 * declaration, and a per-thread flag set while a delivery runs. DeclareApplicationClasses has to
 * come before any use of the delegate fields, since their storage belongs to the class it
 * declares.
 */
#include "Managed/VirelEngine/Application.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// The handlers of the low-memory and before-render notices are declared with the engine's
// other callbacks (EngineCallbacks.h).
struct ApplicationStatics
{
    OzmirtObject* lowMemoryHandlers;
    OzmirtObject* mainThreadLogHandlers;
    OzmirtObject* threadedLogHandlers;
    OzmirtObject* beforeRenderHandlers;
};

// Looks the block up on each call through s_Class, so the class must already be declared with its
// static data size.
ApplicationStatics* Statics()
{
    return static_cast<ApplicationStatics*>(ozmirt_class_get_static_data(Application::s_Class));
}

// The text carries the parameter types but not the return type, which only the template argument
// states; the two have to be kept in step by hand.
const InternalCall<void()> s_Quit("VirelEngine.Application::Quit()");
const InternalCall<bool()> s_GetIsPlaying("VirelEngine.Application::get_isPlaying()");
const InternalCall<bool()> s_GetIsEditor("VirelEngine.Application::get_isEditor()");
const InternalCall<int32_t()> s_GetPlatform("VirelEngine.Application::get_platform()");
const InternalCall<void(OzmirtString*)> s_OpenURL("VirelEngine.Application::OpenURL(System.String)");
const InternalCall<void(int32_t)> s_SetTargetFrameRate("VirelEngine.Application::set_targetFrameRate(System.Int32)");

// Set as the last step of DeclareApplicationClasses; while it is null, DeliverLogToScripts drops
// messages.
OzmirtMethod* s_CallLogCallback = nullptr;
// One flag per thread, so a delivery on one thread does not suppress a message logged at the same
// time on another.
thread_local bool t_Delivering = false;

void InvokeReceiver(OzmirtObject* receiver, OzmirtString* text, OzmirtString* stackTrace, int32_t kind)
{
    // References go in as they are, while the integer goes in by address; kind is this function's
    // own copy and outlives the call.
    void* args[] = {text, stackTrace, &kind};
    ozmirt::InvokeDelegate(receiver, args);
}
} // namespace

OzmirtClass* Application::s_Class = nullptr;
OzmirtClass* Application::s_LogReceiverClass = nullptr;
OzmirtClass* Application::s_PlatformIdClass = nullptr;

void Application::Quit()
{
    s_Quit();
}

bool Application::GetIsPlaying()
{
    return s_GetIsPlaying();
}

bool Application::GetIsEditor()
{
    return s_GetIsEditor();
}

int32_t Application::GetPlatform()
{
    return s_GetPlatform();
}

void Application::OpenURL(OzmirtString* url)
{
    s_OpenURL(url);
}

void Application::SetTargetFrameRate(int32_t rate)
{
    s_SetTargetFrameRate(rate);
}

OzmirtObject** Application::MainThreadLogHandlersField()
{
    return &Statics()->mainThreadLogHandlers;
}

OzmirtObject** Application::ThreadedLogHandlersField()
{
    return &Statics()->threadedLogHandlers;
}

OzmirtObject** Application::LowMemoryHandlersField()
{
    return &Statics()->lowMemoryHandlers;
}

OzmirtObject** Application::BeforeRenderHandlersField()
{
    return &Statics()->beforeRenderHandlers;
}

int32_t Application::LowMemoryHandlersOffset()
{
    return int32_t(offsetof(ApplicationStatics, lowMemoryHandlers));
}

int32_t Application::BeforeRenderHandlersOffset()
{
    return int32_t(offsetof(ApplicationStatics, beforeRenderHandlers));
}

// With both delegates set, a main-thread message causes two invocations and a message from another
// thread one. The threaded field is read only after the first invocation returns, so a change made
// by a main-thread handler already applies to the same message.
void Application::CallLogCallback(OzmirtString* text, OzmirtString* stackTrace, int32_t kind, bool onMainThread)
{
    if (onMainThread)
    {
        if (OzmirtObject* handlers = *MainThreadLogHandlersField())
            InvokeReceiver(handlers, text, stackTrace, kind);
    }
    if (OzmirtObject* handlers = *ThreadedLogHandlersField())
        InvokeReceiver(handlers, text, stackTrace, kind);
}

void DeliverLogToScripts(const char* text, const char* stackTrace, int32_t kind, bool onMainThread)
{
    // The thread test has to precede the string allocations below, which need a thread the runtime
    // knows.
    if (s_CallLogCallback == nullptr || t_Delivering || !ManagedRuntime::IsThreadAttached())
        return;
    t_Delivering = true;
    // A managed Boolean argument is read through its address as one byte, hence the explicit 0 or
    // 1.
    uint8_t mainThread = onMainThread ? 1 : 0;
    void* args[] = {ozmirt_string_new(text != nullptr ? text : ""),
                    ozmirt_string_new(stackTrace != nullptr ? stackTrace : ""), &kind, &mainThread};
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(s_CallLogCallback, nullptr, args, &exception);
    // The flag is still set here, so a message that logging the exception might produce on this
    // thread is dropped instead of starting another delivery.
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
    t_Delivering = false;
}
} // namespace VirelEngine

// LogType must already be declared in the image, because it is looked up by name for the
// delegate's and the callback's signatures.
void DeclareApplicationClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Application;
    Application::s_Class = DeclareClass(image, "VirelEngine", "Application", CorlibClass("System", "Object"),
                                        kOzmirtObjectHeaderSize, kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* application = Application::s_Class;
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* logType = TypeOf(ozmirt_class_from_name(image, "VirelEngine", "LogType"));
    Application::s_LogReceiverClass =
        DeclareDelegate(image, "VirelEngine", "LogReceiver", TypeOf(CorlibClass("System", "Void")),
                        {stringType, stringType, logType}, application);
    // The size covers all four delegate slots although only two fields are added here; the other
    // two are placed through LowMemoryHandlersOffset and BeforeRenderHandlersOffset.
    SetStaticDataSize(application, int32_t(sizeof(VirelEngine::ApplicationStatics)));
    AddField(application, "mainThreadLogHandlers", TypeOf(Application::s_LogReceiverClass),
             offsetof(VirelEngine::ApplicationStatics, mainThreadLogHandlers),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(application, "threadedLogHandlers", TypeOf(Application::s_LogReceiverClass),
             offsetof(VirelEngine::ApplicationStatics, threadedLogHandlers),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    Application::s_PlatformIdClass = DeclareEnum(image, "VirelEngine", "PlatformId", CorlibClass("System", "Int32"));
    AddStaticMethod<&Application::Quit>(application, "Quit");
    AddStaticMethod<&Application::GetIsPlaying>(application, "get_isPlaying");
    AddStaticMethod<&Application::GetIsEditor>(application, "get_isEditor");
    // The C++ function returns a plain int32_t, so the enum has to be named as the managed return
    // type; without the enum class the property is left out.
    if (Application::s_PlatformIdClass != nullptr)
        AddStaticMethodTyped<&Application::GetPlatform>(application, "get_platform",
                                                        TypeOf(Application::s_PlatformIdClass), {});
    AddStaticMethod<&Application::OpenURL>(application, "OpenURL");
    AddStaticMethod<&Application::SetTargetFrameRate>(application, "set_targetFrameRate");
    VirelEngine::s_CallLogCallback = AddStaticMethodTyped<&Application::CallLogCallback>(
        application, "CallLogCallback", TypeOf(CorlibClass("System", "Void")),
        {stringType, stringType, logType, TypeOf(CorlibClass("System", "Boolean"))}, kOzmirtMethodAttrPrivate);
}
