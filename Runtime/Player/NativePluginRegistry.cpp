/*
 * Keeps a heap-allocated list of plugin function tables and walks it for its callers.
 * RegisterNativePluginRegistryRecords hands over the pair of functions that create and delete the
 * list, which has to exist before a plugin can be added. The queries treat a null list as an empty
 * one, so they may be called before creation or after destruction.
 */
#include "Runtime/Player/NativePluginRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

namespace
{
typedef dynamic_array<NativePluginEntry> NativePluginRegistry;

NativePluginRegistry* s_Registry = nullptr;
// The null device's type until a device initialises.
int s_RendererType = 4;

void CreateNativePluginRegistry(void*)
{
    // A second call keeps the list and the plugins already in it.
    if (s_Registry == nullptr)
        s_Registry = VIREL_NEW(NativePluginRegistry, kMemManager)(kMemManager);
}

void DestroyNativePluginRegistry(void*)
{
    VIREL_DELETE(s_Registry, kMemManager);
    // With the pointer null again, later queries answer zero and the list can be created anew.
    s_Registry = nullptr;
}
} // namespace

void InvokeCallbackArrayWithEvent(CallbackArray1<int>& callbacks, int argument)
{
    callbacks.Invoke(argument);
}

void InvokeGfxDeviceEventCallbacks(void* context, int rendererType, int event)
{
    // Recorded before anyone is told, so a listener that asks for the renderer type already gets
    // the new one; a shutdown leaves it unchanged.
    if (event == kGfxDeviceEventInitialize)
        s_RendererType = rendererType;
    InvokeCallbackArrayWithEvent(GetGlobalCallbackTable().gfxDeviceEvent, event);
    if (s_Registry == nullptr)
        return;
    // The count is read again after every call.
    for (size_t i = 0; i < s_Registry->size(); ++i)
    {
        if ((*s_Registry)[i].deviceEvent != nullptr)
            (*s_Registry)[i].deviceEvent(context, rendererType, event);
    }
}

int GetNativePluginRendererType()
{
    return s_RendererType;
}

unsigned GetNativePluginCount()
{
    return s_Registry != nullptr ? static_cast<unsigned>(s_Registry->size()) : 0u;
}

int32_t GetNativePluginAudioEffectDefinitions(unsigned index, void* output)
{
    // The count is 0 without a registry, so this test also guards the dereference below.
    if (index >= GetNativePluginCount())
        return 0;
    const NativePluginEntry& entry = (*s_Registry)[index];
    return entry.audioEffectDefinitions != nullptr ? entry.audioEffectDefinitions(output) : 0;
}

int GetNativePluginRenderEvents(void (**out)(int eventId), int maxCount)
{
    int written = 0;
    const unsigned count = GetNativePluginCount();
    // With maxCount 2 and three plugins, the first without a render-event function, those of the
    // second and third are written.
    for (unsigned i = 0; i < count && written < maxCount; ++i)
    {
        if ((*s_Registry)[i].renderEvent != nullptr)
            out[written++] = (*s_Registry)[i].renderEvent;
    }
    return written;
}

bool RegisterNativePlugin(const NativePluginEntry& entry)
{
    if (s_Registry == nullptr)
    {
        LogMessage("The native plugin registry does not exist yet; the plugin was not registered.", 0, __FILE__,
                   __LINE__, kLogModeErrorFile);
        return false;
    }
    s_Registry->push_back(entry);
    return true;
}

void ClearNativePlugins()
{
    if (s_Registry != nullptr)
        s_Registry->clear();
}

void RegisterNativePluginRegistryRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateNativePluginRegistry, &DestroyNativePluginRegistry, 0);
}
