#pragma once
// What node preparation and the culling's shared data reach of the scene parts above this layer,
// one table for each library that installs its part at start-up: the lightmaps and light probes
// and the per-object light lists (global illumination), the reflection probes (the cameras), the
// light probe proxy volumes (the lighting) and the LOD fades and sorting groups (the renderers).
// A null slot means the part is missing: the node or the snapshot goes without it. The functions
// are called from node preparation and culling jobs and only read what they reach.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"

#include <cstdint>

struct RenderNodeLightmapHooks
{
    // A new counted reference to the lightmap settings' shared data, or null.
    ThreadSharedObject* (*acquireLightmapSharedData)();
    // Fills the sample (cell, weights and coefficients) at the position, starting the search at
    // hint; false without probe data.
    bool (*interpolateLightProbes)(const Vector3f& position, int32_t hint, LightProbeSample& sample);
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeLightmapHooks);

struct RenderNodeLightListHooks
{
    // Starts the per-object light culling of the copied lights into the shared data, leaving its
    // ticket in perObjectLightFence.
    void (*schedulePerObjectLightCulling)(int32_t renderPath, CullResultsSharedData& data);
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeLightListHooks);

struct RenderNodeReflectionProbeHooks
{
    // Copies the reflection probes manager's records.
    void (*copyReflectionProbes)(ReflectionProbeSnapshot& probes);
    // Resolves the renderer's probe anchor without loading: false when it has none, the anchor
    // filled from the renderer's world bounds otherwise.
    bool (*findProbeAnchor)(const BaseRenderer& renderer, const AABB& bounds, RenderNodeProbeAnchor& anchor);
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeReflectionProbeHooks);

struct RenderNodeProxyVolumeHooks
{
    // Copies the light probe proxy volume manager's render records.
    void (*copyLightProbeProxyVolumes)(dynamic_array<LightProbeProxyVolumeRenderData>& volumes);
    // The index of the volume that lights the renderer, or -1.
    int32_t (*findLightProbeProxyVolume)(const BaseRenderer& renderer);
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeProxyVolumeHooks);

struct RenderNodeLODFadeHooks
{
    // Turns a renderer's LOD level mask and its group's selected mask and fade into the fade its
    // node draws with; without it every node is built with fade 0.
    RenderNodeLODFadeFunc calculateLODFade;
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeLODFadeHooks);

struct RenderNodeSortingGroupHooks
{
    // Fills the sorting entries of the top-level sorting groups.
    void (*copySortingGroups)(dynamic_array<SortingGroupSortData>& groups);
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeSortingGroupHooks);
