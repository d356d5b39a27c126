#pragma once
// Graphics-device events and the native plugin registry. A device that initialises or shuts
// down calls InvokeGfxDeviceEventCallbacks once (event 0 at the end of initialisation, 1 at
// shutdown) on the thread that creates or destroys it: the engine's listeners in the global
// callback table's gfxDeviceEvent list hear the event first, then every registered plugin's
// device-event function. The registry also hands the plugins' render-event functions to the
// device (which brackets each call with its plugin-event state) and answers the audio
// system's questions about the audio effects plugins define.
//
// The registry is a process-wide list created empty by a runtime-initialise record (label
// Manager) and destroyed at cleanup; nothing in the player loads plugins, so it normally stays
// empty. It is not locked: it must not change while a pass over it runs.

#include "Runtime/Core/Containers/CallbackArray.h"

#include <cstdint>

enum GfxDeviceEventType
{
    kGfxDeviceEventInitialize = 0,
    kGfxDeviceEventShutdown = 1,
};

struct NativePluginEntry
{
    void (*deviceEvent)(void* context, int rendererType, int event) = nullptr;
    void (*renderEvent)(int eventId) = nullptr;
    int32_t (*audioEffectDefinitions)(void* output) = nullptr;
};

// Calls every entry of the list in order, with its user data first where it has one.
void InvokeCallbackArrayWithEvent(CallbackArray1<int>& callbacks, int argument);

// Event 0 records the renderer type; then the engine listeners and the plugins are called.
void InvokeGfxDeviceEventCallbacks(void* context, int rendererType, int event);

// The renderer type recorded by the last device initialisation (4, the null device, before any).
int GetNativePluginRendererType();

// Number of registered plugins (0 when the registry does not exist).
unsigned GetNativePluginCount();

// The audio-effect definitions of plugin `index`, or 0 for an index past the count or a plugin
// without them.
int32_t GetNativePluginAudioEffectDefinitions(unsigned index, void* output);

// Writes the render-event functions of the registered plugins, in order, at most maxCount of
// them; answers how many were written. The graphics device runs them.
int GetNativePluginRenderEvents(void (**out)(int eventId), int maxCount);

// Appends a plugin; false (logged) when the registry does not exist.
bool RegisterNativePlugin(const NativePluginEntry& entry);
// Removes every plugin (tests, shutdown).
void ClearNativePlugins();

void RegisterNativePluginRegistryRecords();
