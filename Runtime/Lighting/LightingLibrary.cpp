/*
 * Connects the lighting code to the camera, render settings, graphics settings and light-probe
 * code through tables of function pointers. Start-up records install most of these tables and
 * create the light registry and the custom render texture manager; the matching cleanups take the
 * tables out again or swap in a reduced one. At run time calls arrive through the tables: a camera
 * obtains its render-loop context, moved lights are synced, and changed settings refresh the
 * lights. RegisterLightingLibrary is the entry point, and it lists the camera and GI libraries
 * ahead of its own registrations.
 */
#include "Runtime/Lighting/LightingLibrary.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraCulling.h"
#include "Runtime/Camera/CameraDepthTextures.h"
#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GI/GILibrary.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/CustomRenderTextureManager.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DepthReplacementPasses.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/LightCulling.h"
#include "Runtime/Lighting/LightPrePassLoop.h"
#include "Runtime/Lighting/MotionVectorLoop.h"
#include "Runtime/Lighting/LightProbeProxyVolumeManager.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowMapRendering.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Shaders/ShaderPassState.h"

namespace
{
void CreateContext(Camera& camera, CullResultsSharedData& sharedData, CameraRenderLoop& holder)
{
    CreateRenderLoopContext(camera, sharedData, holder);
}

// The pointer reaches into the holder, so it is good only while the holder lives.
ImageFilters* ImageFiltersOf(CameraRenderLoop& holder)
{
    return &holder.imageFilters;
}

// Cameras reach their render-loop holder, its context and the render sequence through these.
const CameraRenderLoopHooks kCameraRenderLoopHooks = {
    &CameraRenderLoop::Create, &CameraRenderLoop::Destroy,        &CreateContext,
    &RenderVisibleObjects,     &CameraRenderLoop::ReleaseContext, &ImageFiltersOf,
    &FinishCameraFrame};
// What is left after the library's cleanup: cameras that outlive it still give their holders back.
const CameraRenderLoopHooks kCameraRenderLoopLeftovers = {
    nullptr, &CameraRenderLoop::Destroy, nullptr, nullptr, nullptr, &ImageFiltersOf, nullptr};
const CameraDepthTextureHooks kCameraDepthTextureHooks = {&RenderCameraDepthPass, &RenderCameraReplacementPass,
                                                          &AreShadowsEnabled};

void InstallCameraRenderLoopHooks(void*)
{
    SetCameraRenderLoopHooks(&kCameraRenderLoopHooks);
    SetCameraDepthTextureHooks(&kCameraDepthTextureHooks);
}

// A light's command buffers of a shadow-map event, with the split mask.
void ExecuteLightCommandBuffers(const SharedLightData& light, int event, uint32_t mask)
{
    // Without a global pass state there is nothing to run the commands against, so the light's
    // buffers are skipped for this event.
    if (ShaderPassState* passState = GetGlobalShaderPassState())
        light.m_CommandBuffers.Execute(event, mask, *passState, nullptr);
}

void InstallRenderLoops(void*)
{
    SetShadowMapLightEventFunction(&ExecuteLightCommandBuffers);
}

void RemoveRenderLoops(void*)
{
    SetShadowMapLightEventFunction(nullptr);
}

// The render-loop hooks are replaced, not cleared: holders can still be destroyed and their image
// filters reached, but the entries for creating and rendering are null from here on. The
// depth-texture hooks have no such leftovers and go entirely.
void RemoveCameraRenderLoopHooks(void*)
{
    SetCameraRenderLoopHooks(&kCameraRenderLoopLeftovers);
    SetCameraDepthTextureHooks(nullptr);
}

// The light probes keep no probe data yet: every probe object holds no probes and no cells.
int32_t CountNoLightProbes(const Object&)
{
    return 0;
}

// One function serves both counts, since each is zero.
const LightProbeCountHooks kLightProbeCounts = {&CountNoLightProbes, &CountNoLightProbes};

// Runs as a step of registration itself, not from a start-up record, and no cleanup here takes the
// hooks out again.
void InstallLightProbeCounts()
{
    SetLightProbeCountHooks(&kLightProbeCounts);
}

void RegisterCameraRenderLoopHookRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallCameraRenderLoopHooks, &RemoveCameraRenderLoopHooks, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&InstallRenderLoops, &RemoveRenderLoops, 0);
}
// An explicitly chosen sun wins on its type alone; it need not be registered, directional or
// bright. An id that resolves to nothing, or to an object that is not a light, falls back to the
// brightest registered directional light, which may be null.
Light* FindSunLight(int32_t sunInstanceId)
{
    Object* sun = PPtr<Object>::Resolve(sunInstanceId);
    if (sun != nullptr && sun->Is<Light>())
        return static_cast<Light*>(sun);
    return FindMainDirectionalLight(false);
}

// Hands out the address of the light's own data, not a copy, so callers should not keep it beyond
// the light's life.
const SharedLightData* GetLightDataOf(const Light& light)
{
    return &light.GetLightData();
}

// The kind selects what is rebuilt: 0 does halos and flares, 1 only halos, 2 only flares. Other
// values do nothing. Only registered lights are visited, so disabled ones are left as they are.
void RefreshLightHalosAndFlares(int32_t kind)
{
    const LightRegistry* registry = GetLightRegistry();
    if (registry == nullptr || kind < 0 || kind > 2)
        return;
    for (Light* light = registry->First(); light != nullptr; light = registry->Next(*light))
    {
        if (kind != 2)
            light->RefreshHalo();
        if (kind != 1)
            light->SetupFlare();
    }
}

// Every light, enabled or not, whose colour the graphics settings' light flags change.
void RefreshAllLights()
{
    dynamic_array<Object*> lights(kMemTempAlloc);
    Object::CollectObjectsOfType(Light::GetTypeStatic(), lights, false);
    // The cast needs no check because the collection was asked for lights only.
    for (Object* light : lights)
        static_cast<Light*>(light)->RefreshDerivedData();
}

// The lights that moved, then the light probe proxy volumes, which may follow them.
void SyncChangedLights()
{
    // Both managers exist only between start-up and shutdown, so each is tested on its own and the
    // absence of one does not stop the other.
    if (LightRegistry* registry = GetLightRegistry())
        registry->SyncAllChangedLights();
    if (LightProbeProxyVolumeManager* volumes = GetLightProbeProxyVolumeManager())
        volumes->Update();
}

const CameraLightCullingHooks kCameraLightCulling = {&CullCameraLightsForCamera, &SyncChangedLights};
const RenderSettingsLightHooks kRenderSettingsLights = {&FindSunLight, &GetLightDataOf, &RefreshLightHalosAndFlares};
const GraphicsSettingsHooks kGraphicsSettingsLights = {&RefreshAllLights};

// The registry is made before the hooks go in, so a call that arrives through them already finds
// it.
void CreateLightRegistryRecord(void*)
{
    CreateLightRegistry();
    SetCameraLightCullingHooks(&kCameraLightCulling);
    SetRenderSettingsLightHooks(&kRenderSettingsLights);
    SetGraphicsSettingsHooks(&kGraphicsSettingsLights);
}

void DestroyLightRegistryRecord(void*)
{
    // The graphics settings' hooks are cleared only while they are still this table; a table
    // installed by someone else since then stays in place.
    if (&GetGraphicsSettingsHooks() == &kGraphicsSettingsLights)
        SetGraphicsSettingsHooks(nullptr);
    SetRenderSettingsLightHooks(nullptr);
    SetCameraLightCullingHooks(nullptr);
    // The registry goes last, after the hooks that lead to it are out, so no call through them can
    // arrive while it is being freed.
    DestroyLightRegistry();
}

// The screen-space shadow and deferred shading materials are made on first use; they go with the
// objects at shutdown.
void ForgetScreenSpaceShadowMaterial(void*)
{
    CleanupScreenSpaceShadows();
    ForgetDeferredShadingMaterials();
    ForgetPrePassLightingMaterial();
    ForgetMotionVectorMaterial();
}

// The render settings' module owns the custom render textures' manager.
void CreateCustomRenderTextures(void*)
{
    CreateCustomRenderTextureManager();
}

void DestroyCustomRenderTextures(void*)
{
    DestroyCustomRenderTextureManager();
}

void RegisterLightRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateCustomRenderTextures, &DestroyCustomRenderTextures, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&CreateLightRegistryRecord, &DestroyLightRegistryRecord, 0);
    // There is nothing to do at start-up for materials made on demand, so this record has only a
    // cleanup.
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &ForgetScreenSpaceShadowMaterial, 0);
    AddEngineClassRegistration(&RegisterLightClasses);
}
} // namespace

// Repeated calls are expected: the static flag is handed to RegisterLibraryOnce so that the list
// is registered a single time. New registration steps of this library belong in the list, after
// the libraries they depend on.
void RegisterLightingLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterCameraLibrary, &RegisterGILibrary, &RegisterCameraRenderLoopHookRecords,
                         &InstallLightProbeCounts, &RegisterLightRecords, &RegisterLightProbeProxyVolumeRecords});
}
