/*
 * Ties the scene's lightmap and light-probe data to engine start-up and to the render nodes.
 * RegisterGILibrary lists the libraries this one builds on ahead of AddLightmapRecords, which only
 * records callbacks; the hooks take effect later, when InstallLightmapCulling runs. Both hooks ask
 * GetLightmapSettings again on each call, so they need no reinstalling when the active settings
 * change.
 */
#include "Runtime/GI/GILibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/PerObjectLightCulling.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/RenderNodes/RenderNodesLibrary.h"
#include "Runtime/Renderers/RenderersLibrary.h"

namespace
{
// The cameras' culling snapshots the active scene's lightmap textures; none without settings.
ThreadSharedObject* AcquireActiveLightmapSharedData()
{
    LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? settings->AcquireSharedData() : nullptr;
}

// Render nodes blend the active scene's installed light probes.
bool InterpolateActiveSceneLightProbes(const Vector3f& position, int32_t hint, LightProbeSample& sample)
{
    return InterpolateSceneLightProbes(GetLightmapSettings(), position, hint, sample);
}

// Needs static lifetime: the render nodes are given its address, and the cleanup recognises it by
// that address.
const RenderNodeLightmapHooks kLightmapHooks = {&AcquireActiveLightmapSharedData, &InterpolateActiveSceneLightProbes};

void InstallLightmapCulling(void*)
{
    SetRenderNodeLightmapHooks(&kLightmapHooks);
}

void UninstallLightmapCulling(void*)
{
    // Compares addresses, not contents, so a hook table that someone else installed in the
    // meantime stays in place.
    if (&GetRenderNodeLightmapHooks() == &kLightmapHooks)
        SetRenderNodeLightmapHooks(nullptr);
}

void AddLightmapRecords()
{
    AddEngineClassRegistration(&RegisterLightmapSettingsClasses);
    AddEngineClassRegistration(&RegisterRenderSettingsClasses);
    RegisterRuntimeInitializeAndCleanup::Register(&LightmapSettings::RegisterSceneCallbacks,
                                                  &LightmapSettings::UnregisterSceneCallbacks, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&InstallLightmapCulling, &UninstallLightmapCulling, 0);
}
} // namespace

void RegisterGILibrary()
{
    // Keeps its value between calls, so registering again from another library's list can be
    // recognised as a repeat.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterMaterialsLibrary, &RegisterRenderNodesLibrary,
                                       &RegisterRenderersLibrary, &InstallPerObjectLightCulling, &AddLightmapRecords});
}
