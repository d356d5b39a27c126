#pragma once
// Calls from native modules into the managed methods held by the immediate-mode GUI and the
// audio class caches. Main thread only. Each proxy builds a call of the cached method, adds the
// arguments in the order written and invokes it; when the cached method is missing the proxy
// does nothing (and answers false). The last parameter is an optional exception slot: given,
// the call does not log the exception and uses that slot; not given, a local slot is used and
// the exception is logged. Either way an exception escaping the managed method ends the
// process, as for every call through ManagedCall.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

namespace IMGUIProxy
{
void MakeMasterEventCurrent(int32_t displayIndex, ScriptingObjectPtr* exception = nullptr);
void CallWindowDelegate(ScriptingObjectPtr callback, int32_t id, int32_t instanceId, ScriptingObjectPtr skin,
                        int32_t forceRect, float width, float height, ScriptingObjectPtr style,
                        ScriptingObjectPtr* exception = nullptr);
bool EndGUIFromException(ScriptingObjectPtr managedException, ScriptingObjectPtr* exception = nullptr);
void BeginGUI(int32_t skinMode, int32_t instanceId, int32_t useGUILayout, ScriptingObjectPtr* exception = nullptr);
void EndGUI(int32_t layoutType, ScriptingObjectPtr* exception = nullptr);
} // namespace IMGUIProxy

namespace AudioProxy
{
void InvokeOnAudioManagerUpdate(ScriptingObjectPtr* exception = nullptr);
void InvokeOnAudioConfigurationChanged(bool deviceWasChanged, ScriptingObjectPtr* exception = nullptr);
void InvokeOnAudioSourcePlay(ScriptingObjectPtr source, ScriptingObjectPtr* exception = nullptr);
} // namespace AudioProxy
