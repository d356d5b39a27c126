/*
 * Owns the memory of one camera's culling pass and turns its output into the snapshot that
 * rendering reads. The visible lists are sized to their candidate counts before culling, and
 * AllocateVisibleLists reads occlusionHandle, so PrepareOcclusionOutput belongs before it.
 * PrepareCullResultsSharedData then waits for the renderer and light fences, builds render nodes
 * from the visible lists, copies the lights and fills the rest through optional hooks. Teardown
 * follows one rule: wait for the jobs first, then free what they read or write.
 */
#include "Runtime/RenderNodes/CullResults.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/RenderNodes/SceneNode.h"

#include <algorithm>

namespace
{
// Gives a per-type list its memory label; the constructor calls it once for each array element.
dynamic_array<ListedRenderer> TypeList()
{
    return dynamic_array<ListedRenderer>(kMemTempJobAlloc);
}
// The constructor spells out twelve TypeList() initialisers, so a new renderer type needs another
// one there as well as a new count.
static_assert(kVisibleRendererTypeCount == 12, "CullResults lists one visible list per renderer type");

// An empty ticket means nothing was scheduled, so results whose pass never ran, or ran only in
// part, can still be synchronised.
void WaitIfScheduled(JobTicket& fence)
{
    if (!fence.IsEmpty())
        WaitForJobTicket(fence);
}
} // namespace

// Overwrites the list without freeing it, so a list that already has storage must go through
// FreeIndexList first. A count of 100 gives 400 bytes, capacity 100 and size 0 until the culling
// writes its results.
void AllocateIndexList(IndexList& list, uint32_t count)
{
    list.indices =
        count != 0
            ? static_cast<const int32_t*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, size_t(count) * sizeof(int32_t), 16))
            : nullptr;
    list.size = 0;
    list.capacity = count;
}

void FreeIndexList(IndexList& list)
{
    if (list.indices != nullptr)
        VIREL_FREE(kMemTempJobAlloc, GetWritableIndices(list));
    // Resetting the list drops the freed pointer, so freeing it twice does nothing the second
    // time.
    list = IndexList();
}

void AllocateSourceIndexLists(const RenderNodeSource* sources, IndexList* lists)
{
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        AllocateIndexList(lists[k], sources[k].count);
}

ActiveLights::~ActiveLights()
{
    for (size_t i = 0; i < lights.size(); ++i)
    {
        if (lights[i].sharedLight != nullptr)
            lights[i].sharedLight->Release();
    }
}

// Old references go first, then the copied records are counted. A light held once by both sides
// goes from 2 to 1 and back to 2; other's own reference keeps it alive in between, so other must
// be a different object.
void ActiveLights::CopyFrom(const ActiveLights& other)
{
    for (size_t i = 0; i < lights.size(); ++i)
    {
        if (lights[i].sharedLight != nullptr)
            lights[i].sharedLight->Release();
    }
    // This copies the raw pointers only; the loop below adds the references that the destructor
    // will release.
    lights.assign(other.lights.data(), other.lights.data() + other.lights.size());
    for (size_t i = 0; i < lights.size(); ++i)
    {
        if (lights[i].sharedLight != nullptr)
            lights[i].sharedLight->AddRef();
    }
    hasMainLight = other.hasMainLight;
    directionalLightCount = other.directionalLightCount;
    onScreenSpotLightCount = other.onScreenSpotLightCount;
    onScreenPointLightCount = other.onScreenPointLightCount;
    offScreenSpotLightCount = other.offScreenSpotLightCount;
    offScreenPointLightCount = other.offScreenPointLightCount;
    hasShadowedDirectionalLight = other.hasShadowedDirectionalLight;
    hasDirectionalLightMaskBit3 = other.hasDirectionalLightMaskBit3;
    hasLocalLightMaskBit3 = other.hasLocalLightMaskBit3;
}

// Resets the counters alone: the light records, their references and the flags stay as they are.
void ActiveLights::ClearCounts()
{
    directionalLightCount = 0;
    onScreenSpotLightCount = 0;
    onScreenPointLightCount = 0;
    offScreenSpotLightCount = 0;
    offScreenPointLightCount = 0;
}

CullResults::CullResults()
    : willRenderObjectRenderers(kMemTempJobAlloc), visibleRenderersByType{TypeList(), TypeList(), TypeList(),
                                                                          TypeList(), TypeList(), TypeList(),
                                                                          TypeList(), TypeList(), TypeList(),
                                                                          TypeList(), TypeList(), TypeList()},
      lightShadowFlags(kMemDynamicArray), shadowedLights(kMemTempJobAlloc), lodData(kMemTempJobAlloc),
      terrainNodes(kMemTempJobAlloc), terrainBounds(kMemTempJobAlloc), shadowCasterIndices(kMemTempJobAlloc),
      shadowCasterBounds(kMemTempJobAlloc), lightIndexMap(kMemDynamicArray)
{
    // This points into the object itself, so the results must stay at one address for as long as
    // the parameters are used.
    sceneCullingParameters.cullingOutput = &cullingOutput;
}

void CullResults::SyncJobs()
{
    WaitIfScheduled(rendererCullingFence);
    WaitIfScheduled(occlusionFence);
    WaitIfScheduled(shadowCasterFence);
    WaitIfScheduled(visibleLightsFence);
    WaitIfScheduled(lightCullingFence);
    // The per-type lists read the culling output, which the destructor frees next.
    WaitIfScheduled(rendererTypeFence);
    for (size_t i = 0; i < shadowedLights.size(); ++i)
        WaitIfScheduled(shadowedLights[i].fence);
}

CullResults::~CullResults()
{
    // Jobs may still be writing to the lists freed below, so waiting has to come first.
    SyncJobs();
    if (sharedData != nullptr)
    {
        // Gives up only the results' own reference; a render-loop context holding another keeps
        // the snapshot alive.
        sharedData->Release();
        sharedData = nullptr;
    }
    // No occlusion module exists to release occlusionHandle or a light's handle through.
    for (size_t i = 0; i < shadowedLights.size(); ++i)
    {
        for (int k = 0; k < kRendererCullingSourceCount; ++k)
            FreeIndexList(shadowedLights[i].casters[k]);
    }
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        FreeIndexList(cullingOutput.visible[k]);
    // Shadowed lights point to this same block, so it is freed after their jobs are done. It goes
    // back as raw memory with no destructor run, and has to come from kMemTempJobAlloc.
    if (shadowCullData != nullptr)
    {
        VIREL_FREE(kMemTempJobAlloc, shadowCullData);
        shadowCullData = nullptr;
    }
}

void PrepareOcclusionOutput(CullResults& results, const void* /*occlusionData*/)
{
    results.activeLights.ClearCounts();
    results.occlusionHandle = nullptr;
}

void AllocateVisibleLists(CullResults& results, const RenderNodeSource* sources)
{
    // The static list is left out here because it depends on the occlusion handle below. Freeing
    // before allocating lets the function run again on the same results without leaking the
    // earlier lists.
    for (int k = kDynamicRenderers; k < kRendererCullingSourceCount; ++k)
    {
        FreeIndexList(results.cullingOutput.visible[k]);
        AllocateIndexList(results.cullingOutput.visible[k], sources[k].count);
    }
    // With a handle set, the static list would already hold pre-culled indices and must not be
    // replaced.
    if (results.occlusionHandle == nullptr)
    {
        FreeIndexList(results.cullingOutput.visible[kStaticRenderers]);
        AllocateIndexList(results.cullingOutput.visible[kStaticRenderers], sources[kStaticRenderers].count);
    }
}

void SetCullingPlanes(SceneCullingParameters& parameters, const LODParameters& lod, uint32_t cullingMask,
                      const Plane* planes, int planeCount)
{
    if (planeCount > kMaxCullingPlanes)
    {
        ErrorStringMsg("SetCullingPlanes: %d planes given, only the first %d are used.", planeCount, kMaxCullingPlanes);
        planeCount = kMaxCullingPlanes;
    }
    // A negative count would put the end of the copied range before its start; -1 becomes 0, which
    // copies no planes.
    planeCount = std::max(planeCount, 0);
    parameters.lodParameters = lod;
    std::copy(planes, planes + planeCount, parameters.cullingPlanes);
    parameters.cullingPlaneCount = planeCount;
    parameters.cullingMask = cullingMask;
    // The scene mask and layer cull mode are reset on every call, so a caller that wants other
    // values has to set them afterwards.
    parameters.sceneMask = SceneNode::kDefaultSceneMask;
    parameters.layerCullMode = kLayerCullNone;
}

void ComputeReflectionProbeVisibility(ReflectionProbeSnapshot& probes, const SceneCullingParameters& parameters)
{
    // The probe bounds are the world-space box (centre and half extents along the world axes, the
    // box blending and box projection use), so they meet the culling planes as they are: planes
    // taken into the probe's turned axes would test a box the probe does not have.
    const int planeCount = std::min<int>(parameters.cullingPlaneCount, kMaxCullingPlanes);
    for (size_t i = 0; i < probes.probeData.size(); ++i)
    {
        VisibleProbeData& probe = probes.probeData[i];
        // The flag is overwritten whatever it was before. A scene handle of 6 passes a mask of 2,
        // since they share a bit, but fails a mask of 1. The index test comes before the bounds
        // are read, so a probe without a bounds record becomes invalid.
        probe.valid = (probe.sceneHandle & parameters.sceneMask) != 0 && i < probes.probeBounds.size() &&
                      AABBInsideAllPlanes(probes.probeBounds[i], parameters.cullingPlanes, planeCount);
    }
}

CullResultsSharedData::CullResultsSharedData(MemoryLabel label)
    : ThreadSharedObject(label), visibleNodes(label), commandBufferNodes(label), lightEntries(label),
      lightOffsets(label), sortingGroups(label)
{
}

CullResultsSharedData::~CullResultsSharedData()
{
    // The per-object light job fills this object's light arrays, so it must finish before the
    // members are destroyed.
    WaitIfScheduled(perObjectLightFence);
    if (lightmapSharedData != nullptr)
        lightmapSharedData->Release();
}

CullResultsSharedData* PrepareCullResultsSharedData(CullResults& results)
{
    // A later call gets the first snapshot even if the lists or parameters have changed since.
    if (results.sharedData != nullptr)
        return results.sharedData;

    CullResultsSharedData* data = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
    // No reference is added here: the one that comes with creation belongs to the results, whose
    // destructor releases it.
    results.sharedData = data;
    const SceneCullingParameters& parameters = results.sceneCullingParameters;

    // The visible lists are complete once the renderer culling is.
    WaitIfScheduled(results.rendererCullingFence);
    RenderNodeLODData lod;
    lod.sets = parameters.lodSets;
    lod.setCount = parameters.lodSetCount;
    lod.calculateFade = GetRenderNodeLODFadeHooks().calculateLODFade;
    PrepareRenderNodesNow(data->visibleNodes, results.cullingOutput.visible, parameters.renderers, &lod,
                          kPrepareProjectorNodes | kPrepareProbeData);

    // The lights must be complete before they are copied, because the snapshot does not follow
    // later changes to the results' records.
    WaitIfScheduled(results.visibleLightsFence);
    data->activeLights.CopyFrom(results.activeLights);

    // Runs after the nodes and lights are in place, since the hook works from both, and is skipped
    // when either is empty. Its job may still be running when this function returns, so readers of
    // the light entries wait for perObjectLightFence.
    if (GetRenderNodeLightListHooks().schedulePerObjectLightCulling != nullptr &&
        data->visibleNodes.GetSizeInUse() != 0 && !data->activeLights.lights.empty())
        GetRenderNodeLightListHooks().schedulePerObjectLightCulling(parameters.renderPath, *data);

    if (GetRenderNodeReflectionProbeHooks().copyReflectionProbes != nullptr)
        GetRenderNodeReflectionProbeHooks().copyReflectionProbes(data->reflectionProbes);
    // Has to follow the copy, because it sets the valid flags on the snapshot's own probe records.
    ComputeReflectionProbeVisibility(data->reflectionProbes, parameters);

    // The acquired reference passes to the snapshot, whose destructor releases it; without the
    // hook the pointer stays null.
    if (GetRenderNodeLightmapHooks().acquireLightmapSharedData != nullptr)
        data->lightmapSharedData = GetRenderNodeLightmapHooks().acquireLightmapSharedData();
    if (GetRenderNodeSortingGroupHooks().copySortingGroups != nullptr)
        GetRenderNodeSortingGroupHooks().copySortingGroups(data->sortingGroups);
    if (GetRenderNodeProxyVolumeHooks().copyLightProbeProxyVolumes != nullptr)
        GetRenderNodeProxyVolumeHooks().copyLightProbeProxyVolumes(data->lightProbeProxyVolumes);
    return data;
}
