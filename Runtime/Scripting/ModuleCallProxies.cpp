/*
 * Forwards native GUI and audio events to managed static-style entry points whose handles sit in
 * the module class caches. Each proxy fetches the current record, tests its one method handle,
 * fills a fresh ManagedCall and passes it to InvokeProxyCall, which settles where an exception
 * goes. The first proxy call of a module may therefore build that module's whole record. The
 * handle is read anew on each call, because a rebuild frees the record it came from.
 */
#include "Runtime/Scripting/ModuleCallProxies.h"

#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace
{
// The call record is made per call rather than kept in a static: a static record would keep
// the method of the first build after the caches are rebuilt and would carry the arguments
// of one call into the next.
ScriptingObjectPtr InvokeProxyCall(ManagedCall& call, ScriptingObjectPtr* exception)
{
    // Stands in when the caller gave no slot, so that Invoke gets a valid address either way; its
    // content is dropped on return.
    ScriptingObjectPtr local = nullptr;
    // Must precede Invoke: a caller that supplies a slot takes over the reporting, so the call
    // itself is told not to log.
    if (exception != nullptr)
        call.SetLogExceptions(false);
    return call.Invoke(exception != nullptr ? exception : &local);
}
} // namespace

namespace IMGUIProxy
{
void MakeMasterEventCurrent(int32_t displayIndex, ScriptingObjectPtr* exception)
{
    // Only the method handle is kept, for the length of this call; the record pointer is not held.
    ScriptingMethodPtr method = GetIMGUIModuleClassCache()->m_EventInternalMakeMasterEventCurrent;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    call.AddInt(displayIndex);
    InvokeProxyCall(call, exception);
}

// The arguments are positional: the eight Add calls must keep the order and kinds of the managed
// method's parameters. forceRect travels as an integer, not as a bool.
void CallWindowDelegate(ScriptingObjectPtr callback, int32_t id, int32_t instanceId, ScriptingObjectPtr skin,
                        int32_t forceRect, float width, float height, ScriptingObjectPtr style,
                        ScriptingObjectPtr* exception)
{
    ScriptingMethodPtr method = GetIMGUIModuleClassCache()->m_GUICallWindowDelegate;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    call.AddObject(callback);
    call.AddInt(id);
    call.AddInt(instanceId);
    call.AddObject(skin);
    call.AddInt(forceRect);
    call.AddFloat(width);
    call.AddFloat(height);
    call.AddObject(style);
    InvokeProxyCall(call, exception);
}

// The one proxy here with a result. False covers three cases that the caller cannot tell apart: no
// cached method, a null result, and a managed false.
bool EndGUIFromException(ScriptingObjectPtr managedException, ScriptingObjectPtr* exception)
{
    ScriptingMethodPtr method = GetIMGUIModuleClassCache()->m_GUIUtilityEndGUIFromException;
    if (method == nullptr)
        return false;
    ManagedCall call(method);
    call.AddObject(managedException);
    ScriptingObjectPtr result = InvokeProxyCall(call, exception);
    // The managed bool comes back boxed; Unbox gives the address of the value inside the object,
    // so it is copied out at once. The null test comes first because there is nothing to unbox
    // without a result.
    return result != nullptr && *static_cast<const bool*>(ManagedRuntime::Unbox(result));
}

// Takes three integers; useGUILayout is one of them and keeps its full int32_t value.
void BeginGUI(int32_t skinMode, int32_t instanceId, int32_t useGUILayout, ScriptingObjectPtr* exception)
{
    ScriptingMethodPtr method = GetIMGUIModuleClassCache()->m_GUIUtilityBeginGUI;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    call.AddInt(skinMode);
    call.AddInt(instanceId);
    call.AddInt(useGUILayout);
    InvokeProxyCall(call, exception);
}

void EndGUI(int32_t layoutType, ScriptingObjectPtr* exception)
{
    ScriptingMethodPtr method = GetIMGUIModuleClassCache()->m_GUIUtilityEndGUI;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    call.AddInt(layoutType);
    InvokeProxyCall(call, exception);
}
} // namespace IMGUIProxy

namespace AudioProxy
{
void InvokeOnAudioManagerUpdate(ScriptingObjectPtr* exception)
{
    // Shares the audio record with the two proxies below, so whichever runs first triggers the
    // build of its nine entries.
    ScriptingMethodPtr method = GetAudioModuleClassCache()->m_AudioSettingsInvokeOnAudioManagerUpdate;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    InvokeProxyCall(call, exception);
}

void InvokeOnAudioConfigurationChanged(bool deviceWasChanged, ScriptingObjectPtr* exception)
{
    ScriptingMethodPtr method = GetAudioModuleClassCache()->m_AudioSettingsInvokeOnAudioConfigurationChanged;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    // Added as a bool, unlike the integer flags of the GUI proxies, so the managed parameter has
    // to be a bool as well.
    call.AddBool(deviceWasChanged);
    InvokeProxyCall(call, exception);
}

void InvokeOnAudioSourcePlay(ScriptingObjectPtr source, ScriptingObjectPtr* exception)
{
    ScriptingMethodPtr method = GetAudioModuleClassCache()->m_AudioSettingsInvokeOnAudioSourcePlay;
    if (method == nullptr)
        return;
    ManagedCall call(method);
    // The managed object is passed on as given, null included; no check is made here.
    call.AddObject(source);
    InvokeProxyCall(call, exception);
}
} // namespace AudioProxy
