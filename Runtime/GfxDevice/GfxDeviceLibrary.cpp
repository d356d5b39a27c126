#include "Runtime/GfxDevice/GfxDeviceLibrary.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/NativePluginInterfaces.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/metal/MetalPluginInterface.h"
#include "Runtime/GfxDevice/opengles/SparseTexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Player/NativePluginRegistry.h"
#include "Runtime/Player/PlayerLibrary.h"

namespace
{
// Read by the device's set-up and the OpenGL ES back end.
const CommandLineSwitch kGfxDeviceSwitches[] = {
    {"force-gfx-direct", nullptr, "Drives the graphics device directly, without recording its commands."},
    {"force-gfx-st", nullptr, "Records the device's commands and plays them without a render thread."},
    {"force-gfx-mt", nullptr, "Records the device's commands and plays them on a render thread."},
    {"force-gfx-jobs", "<native|legacy|off>", "Turns graphics jobs on in the mode given, or off."},
    {"force-clamped", nullptr, "Limits OpenGL ES to the core features of its level, without extensions beyond."},
    {"force-desktop-glcontext", nullptr, "Uses seamless cube maps as a desktop OpenGL context does."},
    {"no-extensions", nullptr, "Reports no OpenGL ES extension as present."},
};

void RegisterGfxDeviceSwitches()
{
    RegisterCommandLineSwitches(kGfxDeviceSwitches);
}

// The keyword registry comes up before the property names and goes after them. The shaders
// library brings it up (and down) with its tags at the same order; this record keeps it for the
// executables without shaders. Both steps do nothing when the registry is already up, or down.
void InitializeShaderKeywordsRecord(void*)
{
    InitializeShaderKeywords();
}

void CleanupShaderKeywordsRecord(void*)
{
    CleanupShaderKeywords();
}

// The built-in parameter names and the property names every sheet, program and pass reads.
void InitializeBuiltinParamNames(void*)
{
    InitBuiltinParamNames();
    InitializeFastPropertyNames();
}

void CleanupBuiltinParamNamesRecord(void*)
{
    CleanupMeshVertexFormats();
    CleanupGlobalShaderProperties();
    CleanupFastPropertyNames();
    CleanupBuiltinParamNames();
}

// The device runs the render events of the player's native plugin registry.
const GfxDevicePluginHooks kPluginHooks = {&GetNativePluginRenderEvents};

void InstallPluginRenderEvents(void*)
{
    SetGfxDevicePluginHooks(&kPluginHooks);
}

void RemovePluginRenderEvents(void*)
{
    if (&GetGfxDevicePluginHooks() == &kPluginHooks)
        SetGfxDevicePluginHooks(nullptr);
}

void RegisterPluginRenderEventRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallPluginRenderEvents, &RemovePluginRenderEvents, 0);
}

// The render loops instance only when the device offers it, cached whenever a device comes up.
void InstallInstancingCapsRefresh(void*)
{
    CallbackArray0& event = GetGlobalCallbackTable().initializedGfxDevice;
    if (!event.IsRegistered(&RefreshGpuInstancingSupport))
        event.Register(&RefreshGpuInstancingSupport);
}

void RemoveInstancingCapsRefresh(void*)
{
    GetGlobalCallbackTable().initializedGfxDevice.Unregister(&RefreshGpuInstancingSupport);
}

void RegisterInstancingRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallInstancingCapsRefresh, &RemoveInstancingCapsRefresh, 0);
}

void RegisterBuiltinParamNamesRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeShaderKeywordsRecord, &CleanupShaderKeywordsRecord, -1);
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeBuiltinParamNames, &CleanupBuiltinParamNamesRecord, 0);
}
} // namespace

void RegisterGfxDeviceLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterGfxDeviceSwitches, &RegisterGraphicsCapsRecords,
                                       &RegisterBuiltinParamNamesRecords, &RegisterPluginRenderEventRecords,
                                       &RegisterSparseTextureRecords, &RegisterNativePluginInterfaceRecords,
                                       &RegisterMetalPluginInterfaceRecords, &RegisterInstancingRecords,
                                       &RegisterTransformFeedbackSkinningRecords});
}
