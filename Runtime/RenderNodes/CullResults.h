#pragma once
// CullResults: what one camera's culling pass produces and its rendering consumes. The pass fills
// it through a chain of jobs ordered by the fences below; every consumer waits on the fence of
// the data it reads, and destroying the results (or SyncJobs) waits for all of them first, so no
// job outlives what it reads or writes. Its index lists are sized once to their candidates
// (label TempJobAlloc) and never grow.
//
// CullResultsSharedData: the reference-counted snapshot of what the render loops need (the render
// nodes of the visible renderers, the visible lights, the reflection-probe records, the lightmap
// data), built once from the results by PrepareCullResultsSharedData. The results hold one
// reference; render-loop contexts take their own, so the snapshot may outlive the results when
// render-loop commands run later. The last Release destroys it (waiting for its own jobs first)
// on whichever thread drops it.
//
// Threads: the results are made, filled and destroyed on the main thread; jobs write the parts
// their fences guard. Shared data references may be dropped on any thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"
#include "Runtime/RenderNodes/SceneNode.h"

#include <cstdint>

class BaseRenderer;
class CullResultsSharedData;
class Shader;
struct ShadowCullData;

constexpr int kVisibleRendererTypeCount = 12;

// Allocates count indices (16-byte aligned, label TempJobAlloc; nothing for 0): size 0, capacity
// count. FreeIndexList frees them and leaves the list empty.
void AllocateIndexList(IndexList& list, uint32_t count);
void FreeIndexList(IndexList& list);
// The storage of a list allocated above, for the culling that fills it.
inline int32_t* GetWritableIndices(IndexList& list)
{
    return const_cast<int32_t*>(list.indices);
}
// One list per renderer source, with the source's candidate count.
void AllocateSourceIndexLists(const RenderNodeSource* sources, IndexList* lists);

// The visible renderers of each source of the pass, ascending within each source.
struct CullingOutput
{
    IndexList visible[kRendererCullingSourceCount];
    // Set only when the occlusion-culling module culls the pass; there is none.
    bool useOcclusion = false;
};

// One visible light. It starts with a counted reference to the light's shared data (a
// SharedLightData of the light data layer), which the light culling takes; the records that
// hold it release it. The rest is what the light culling found or copied for this camera.
struct VisibleLight
{
    ThreadSharedObject* sharedLight = nullptr;
    // 0 realtime, 1 mixed, 2 baked.
    int32_t bakeType = 0;
    uint32_t cullingMask = 0xFFFFFFFFu;
    // The world-space sphere around what the light reaches.
    Vector3f boundsCenter = Vector3f(0.0f, 0.0f, 0.0f);
    float boundsRadius = 0.0f;
    // 0 automatic, 1 important, 2 not important.
    int32_t renderMode = 0;
    float baseImportance = 1.0f;

    // What the camera's light culling found: the light type, the baking output, whether its
    // rectangle on screen is usable or it was kept from just outside the view for its fade, the
    // normalised screen rectangles (x, y, width, height) per eye, and its world box.
    int32_t type = 0;
    int32_t probeOcclusionLightIndex = -1;
    int32_t occlusionMaskChannel = -1;
    int32_t lightmappingMask = 0;
    int32_t shadowIndex = -1;
    // How the deferred lights treat lightmapped pixels: 0 lights every pixel, 1 only pixels
    // without a lightmap, 2 both in two passes. The light culling leaves 0.
    int32_t mixingMode = 0;
    bool shadowEligible = false;
    bool onScreen = false;
    bool offScreen = false;
    bool stereo = false;
    bool hasCookie = false;
    bool crossesNearPlane = false;
    bool crossesFarPlane = false;
    float fade = 1.0f;
    Rectf screenRects[2] = {Rectf(0.0f, 0.0f, 0.0f, 0.0f), Rectf(0.0f, 0.0f, 0.0f, 0.0f)};
    AABB bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
};

// The camera's visible lights and the bookkeeping the light culling writes beside them, which
// the shared data copies as it is. Destroying it releases one reference per light.
struct ActiveLights
{
    ActiveLights() : lights(kMemTempJobAlloc) {}
    ~ActiveLights();
    ActiveLights(const ActiveLights&) = delete;
    ActiveLights& operator=(const ActiveLights&) = delete;

    // Replaces the records with other's, counting every light's reference once more.
    void CopyFrom(const ActiveLights& other);
    // The five light counters.
    void ClearCounts();

    dynamic_array<VisibleLight> lights;
    bool hasMainLight = false;
    uint64_t directionalLightCount = 0;
    uint64_t onScreenSpotLightCount = 0;
    uint64_t onScreenPointLightCount = 0;
    uint64_t offScreenSpotLightCount = 0;
    uint64_t offScreenPointLightCount = 0;
    bool hasShadowedDirectionalLight = false;
    bool hasDirectionalLightMaskBit3 = false;
    bool hasLocalLightMaskBit3 = false;
};

// The shadow-caster culling of one shadow-casting visible light: the planes and masks its
// casters were culled with, its jobs' fence, the casters of each renderer source (ascending,
// lists sized to the source's candidates) and their bounds (empty until a caster is found).
// Readers wait for the fence first.
struct ShadowedLightCulling
{
    int32_t visibleLightIndex = -1;
    // The results' shadow cull data, which the culling read.
    const ShadowCullData* shadowCullData = nullptr;
    // The light's culling planes, layer mask (the light's and the camera's) and LOD parameters.
    SceneCullingParameters cullingParameters;
    JobTicket fence;
    IndexList casters[kRendererCullingSourceCount];
    MinMaxAABB casterBounds;
    bool hasOcclusion = false;
    void* occlusionHandle = nullptr;
};

// A renderer listed by culling, with the instance id it had when it was listed: a script told
// "OnWillRenderObject" in the same cull may destroy it, and the id, unlike the pointer, can be
// checked for that.
struct ListedRenderer
{
    BaseRenderer* renderer = nullptr;
    int32_t instanceID = 0;
};

class CullResults
{
public:
    CullResults();
    // SyncJobs, then frees everything the results own.
    ~CullResults();
    CullResults(const CullResults&) = delete;
    CullResults& operator=(const CullResults&) = delete;

    // Waits for every job of the results: renderer culling, occlusion, shadow-caster bounds,
    // visible lights, light culling, the per-type lists, then each shadowed light's jobs.
    void SyncJobs();

    JobTicket occlusionFence;
    JobTicket rendererCullingFence;
    JobTicket visibleLightsFence;
    JobTicket lightCullingFence;
    CullingOutput cullingOutput;
    void* occlusionHandle = nullptr;
    JobTicket rendererTypeFence;
    // The visible renderers whose game object wants "OnWillRenderObject".
    dynamic_array<ListedRenderer> willRenderObjectRenderers;
    // Per renderer type with callbacks: the visible renderers of that type, in visible-list order.
    // They are listed before "OnWillRenderObject" and handed to the callbacks after it.
    dynamic_array<ListedRenderer> visibleRenderersByType[kVisibleRendererTypeCount];
    ActiveLights activeLights;
    dynamic_array<uint8_t> lightShadowFlags;
    dynamic_array<ShadowedLightCulling> shadowedLights;
    SceneCullingParameters sceneCullingParameters;
    dynamic_array<RenderNodeLODSet> lodData;
    dynamic_array<SceneNode> terrainNodes;
    dynamic_array<AABB> terrainBounds;
    ShadowCullData* shadowCullData = nullptr;
    JobTicket shadowCasterFence;
    dynamic_array<uint32_t> shadowCasterIndices;
    dynamic_array<float> shadowCasterBounds;
    Shader* replacementShader = nullptr;
    int32_t replacementTag = 0;
    dynamic_array<uint32_t> lightIndexMap;
    bool isValid = false;
    CullResultsSharedData* sharedData = nullptr;
};

// Clears the five light counters; with occlusion data the occlusion module would pre-cull source
// 0 into its list. There is no such module: occlusionHandle stays null.
void PrepareOcclusionOutput(CullResults& results, const void* occlusionData);
// Lists 1 to 4 of the culling output with the candidate counts of those sources, and list 0 with
// source 0's unless the occlusion module pre-culls it.
void AllocateVisibleLists(CullResults& results, const RenderNodeSource* sources);

// A reflection probe as the render loops see it.
struct VisibleProbeData
{
    TextureHandle texture;
    Vector4f hdrDecodeValues = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector3f boxOffset = Vector3f(0.0f, 0.0f, 0.0f);
    float blendDistance = 0.0f;
    Matrix4x4f localToWorld = Matrix4x4f::identity;
    int32_t importance = 1;
    int32_t textureInstanceID = 0;
    bool boxProjection = false;
    int32_t probeInstanceID = 0;
    bool valid = true;
    uint64_t sceneHandle = 0;
};

// One of the two reflection cubemaps a renderer samples.
struct ReflectionProbeBlendEntry
{
    Vector3f boundsCenter = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f boundsExtent = Vector3f(0.0f, 0.0f, 0.0f);
    TextureHandle texture{};
    Vector4f hdrDecodeValues = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f probePosition = Vector3f(0.0f, 0.0f, 0.0f);
    float boxProjection = 0.0f;
};

// The two cubemaps and the weight of the first against the second.
struct ReflectionProbeBlendInfo
{
    ReflectionProbeBlendEntry probes[2];
    float weight = 0.0f;

    void Clear() { *this = ReflectionProbeBlendInfo(); }
};

struct ReflectionProbeSnapshot
{
    ReflectionProbeSnapshot() : probeBounds(kMemTempJobAlloc), probeData(kMemTempJobAlloc) {}
    // World bounds, one per record.
    dynamic_array<AABB> probeBounds;
    dynamic_array<VisibleProbeData> probeData;
    // Both entries the scene's default reflection, with infinite bounds.
    ReflectionProbeBlendInfo defaultBlendInfo;
};

// Sets each probe record's valid flag: its scene handle shares a bit with the parameters' scene
// mask, and its world bounds lie inside every culling plane, however the probe is turned.
void ComputeReflectionProbeVisibility(ReflectionProbeSnapshot& probes, const SceneCullingParameters& parameters);

struct ObjectLightEntry
{
    int32_t lightIndex;
    float importance;
};

// Where the nodes of a sorting group sort: the group's position and sorting key.
struct SortingGroupSortData
{
    Vector3f position;
    uint32_t sortingKey;
};

// What the render loops need of one light probe proxy volume: its coefficient texture (the
// built-in texture standing in when it has none) with its texel width (1 / its width), the
// grid's minimum corner and size, whether the grid lies in the volume's local space, and the
// matrix into the grid's space.
struct LightProbeProxyVolumeRenderData
{
    TextureHandle texture;
    float texelSizeX = 1.0f;
    float gridMin[3] = {0.0f, 0.0f, 0.0f};
    float gridSize[3] = {1.0f, 1.0f, 1.0f};
    uint8_t localSpace = 0;
    Matrix4x4f worldToGrid = Matrix4x4f::identity;
};

class CullResultsSharedData : public ThreadSharedObject
{
public:
    explicit CullResultsSharedData(MemoryLabel label);

    RenderNodeQueue visibleNodes;
    RenderNodeQueue commandBufferNodes;
    ActiveLights activeLights;
    JobTicket perObjectLightFence;
    // Per visible node its slice of lightEntries (the per-object light culling fills both).
    dynamic_array<ObjectLightEntry> lightEntries;
    dynamic_array<uint32_t> lightOffsets;
    ReflectionProbeSnapshot reflectionProbes;
    // The light probe proxy volumes' records, in volume order (nodes index them).
    dynamic_array<LightProbeProxyVolumeRenderData> lightProbeProxyVolumes;
    // By sorting-group index; copied from the sorting-group manager, empty without one.
    dynamic_array<SortingGroupSortData> sortingGroups;
    // A counted reference to the lightmap settings' shared data, or null.
    ThreadSharedObject* lightmapSharedData = nullptr;

protected:
    // Waits for the per-object light culling, releases the lightmap data, then the members.
    ~CullResultsSharedData() override;
};

// The results' shared data, built on the first call (render nodes of the visible renderers, the
// visible lights once their fence is done, the probes with their visibility, the lightmap data);
// later calls answer the same record and build nothing.
CullResultsSharedData* PrepareCullResultsSharedData(CullResults& results);
