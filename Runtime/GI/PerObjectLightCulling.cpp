/*
 * Builds, for the visible nodes of a camera, importance-sorted lists of the lights reaching each
 * one, and flattens them into a shared entry array with per-node offsets. The calling thread first
 * prepares a job record: light groups, spot cones, the nodes that need a list and the node ranges.
 * Range jobs then test nodes against the light groups and write entries privately, with offsets
 * relative to their range. A combine step, which must run after every range, joins the entries,
 * rebases the offsets and deletes the record. The immediate variant runs the same steps in a plain
 * loop.
 */
#include "Runtime/GI/PerObjectLightCulling.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>

namespace
{
// Room reserved per node in a range's entries before any is written.
constexpr uint32_t kReservedLightsPerNode = 5;
// Queues above this draw transparent, after the deferred paths' lighting.
constexpr int32_t kLastOpaqueRenderQueue = 2500;

const SharedLightData& GetSharedLight(const VisibleLight& light)
{
    return *static_cast<const SharedLightData*>(light.sharedLight);
}

Sphere GetLightSphere(const VisibleLight& light)
{
    return Sphere{light.boundsCenter, light.boundsRadius};
}

// Area lights keep their range in a field of their own; the spot cone and the distance falloff
// both read the range through here so that they agree.
float GetLightRange(const SharedLightData& shared)
{
    return shared.m_Type == kLightArea ? shared.m_AreaRange : shared.m_Range;
}

// Mixed and baked lights leave lightmapped nodes to their lightmaps.
bool IsLeftToLightmap(const VisibleLight& light, bool lightmapped)
{
    return lightmapped && light.bakeType != kLightBakeRealtime;
}

bool IsLightmapped(const RenderNode& node)
{
    return IsLightmapIndexValid(node.settings.lightmapIndex);
}

// Tests the local box under the node's matrix instead of the world box, so a rotated node isn't
// reached merely because its enclosing world box has grown.
bool ReachesNode(const VisibleLight& light, const RenderNode& node)
{
    return IntersectTransformedAABBSphere(node.localAABB, node.worldMatrix, node.transformType, GetLightSphere(light));
}

// The planes of a spot light's cone, as a perspective frustum from the light's position.
struct SpotLightCone
{
    Plane planes[kPlaneFrustumCount];
};

// The planes come out in world space, so a node's world box can be tested against them without a
// transform. The result depends on the light alone, which lets one cone serve all nodes.
void BuildSpotLightCone(const VisibleLight& light, SpotLightCone& cone)
{
    const SharedLightData& shared = GetSharedLight(light);
    const float range = GetLightRange(shared);
    // The near plane scales with the range but never drops below 1e-4: ranges up to 10 give 1e-4,
    // a range of 100 gives 0.001.
    const float nearPlane = std::max(range * 1e-5f, 1e-4f);
    const float farPlane = range > nearPlane + 1e-4f ? range : nearPlane;
    Matrix4x4f projection;
    projection.MakePerspectiveFromCotangent(shared.m_SpotCotangent, nearPlane, farPlane);
    // The cone opens along the light's +z; the projection looks down -z.
    Matrix4x4f flipZ;
    flipZ.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
    // Applied right to left: world to light space, z flipped to the projection's view direction,
    // then projected. Another order would give planes of a different volume.
    ExtractProjectionPlanes(projection * flipZ * shared.m_WorldToLight, cone.planes);
}

// The plane test comes last, so the lightmap, layer and sphere tests can reject a light before its
// cone is read.
bool IsOutsideSpotCone(const VisibleLight& light, const SpotLightCone& cone, uint32_t layerBit, bool lightmapped,
                       const RenderNode& node)
{
    if (IsLeftToLightmap(light, lightmapped) || (light.cullingMask & layerBit) == 0 || !ReachesNode(light, node))
        return true;
    return !AABBInsideAllPlanes(node.worldAABB, cone.planes, kPlaneFrustumCount);
}

// Meant for the two deferred paths: any path other than kRenderPathDeferred is checked against the
// light-prepass category. One material outside the path is enough for true; a node without
// materials gives false.
bool HasMaterialOutsidePath(const RenderNode& node, int32_t renderingPath)
{
    const int category = renderingPath == kRenderPathDeferred ? kPassCategoryDeferred : kPassCategoryLightPrepass;
    for (int32_t m = 0; m < node.materialCount; ++m)
    {
        const SharedMaterialData* material = node.materials[m].sharedData;
        const RuntimeShader* shader =
            material != nullptr && material->shader != nullptr ? material->shader->GetRuntimeShader() : nullptr;
        // A custom queue of 0 or more overrides the shader's queue. A custom queue of 3000 makes
        // the node count as transparent even if its shader's queue is 2000; with -1 the shader's
        // 2000 stands and the pass category decides.
        const int32_t customQueue = node.materials[m].customRenderQueue;
        const int32_t queue =
            customQueue >= 0 ? customQueue : (shader != nullptr ? shader->m_RenderQueue : kDefaultShaderRenderQueue);
        // The null test must precede the category lookup, which dereferences the shader. A missing
        // material or shader therefore counts as outside the path.
        if (queue > kLastOpaqueRenderQueue || shader == nullptr || shader->m_CategorySubShader[category] < 0)
            return true;
    }
    return false;
}

void AddPointLights(const ActiveLights& lights, uint32_t begin, uint32_t end, const RenderNode& node, uint32_t layerBit,
                    bool lightmapped, dynamic_array<ObjectLightEntry>& entries)
{
    for (uint32_t l = begin; l < end; ++l)
    {
        const VisibleLight& light = lights.lights[l];
        if (IsLeftToLightmap(light, lightmapped) || (light.cullingMask & layerBit) == 0)
            continue;
        // The plain world-box test runs first and spares most distant nodes the costlier
        // transformed-box test.
        if (IntersectAABBSphere(node.worldAABB, GetLightSphere(light)) && ReachesNode(light, node))
            AddObjectLight(lights, node.worldAABB.m_Center, int32_t(l), entries);
    }
}

// Cones are indexed by the light's position in the visible lights, not by its position in the
// group, so begin and end must lie within a spot group, where the cones are filled.
void AddSpotLights(const ActiveLights& lights, const SpotLightCone* cones, uint32_t begin, uint32_t end,
                   const RenderNode& node, uint32_t layerBit, bool lightmapped,
                   dynamic_array<ObjectLightEntry>& entries)
{
    for (uint32_t l = begin; l < end; ++l)
    {
        if (!IsOutsideSpotCone(lights.lights[l], cones[l], layerBit, lightmapped, node))
            AddObjectLight(lights, node.worldAABB.m_Center, int32_t(l), entries);
    }
}

// The node's lights appended to entries, most important first; the node's offset word.
uint32_t ComputeNodeLights(const ActiveLights& lights, const ObjectLightGroups& groups, const SpotLightCone* cones,
                           const RenderNode& node, dynamic_array<ObjectLightEntry>& entries)
{
    // Entries already holds the slices of earlier nodes in the range; everything from start on
    // belongs to this node.
    const size_t start = entries.size();
    // The mask keeps the shift below 32, as a larger one would be undefined; layer 33 would use
    // bit 1.
    const uint32_t layerBit = 1u << (uint32_t(node.layer) & 31u);
    const bool lightmapped = IsLightmapped(node);

    // Directional lights have no reach to test, so only the lightmap rule and the culling mask can
    // drop them.
    for (uint32_t l = groups.begin[kObjectLightGroupDirectional]; l < groups.begin[kObjectLightGroupSpot]; ++l)
    {
        const VisibleLight& light = lights.lights[l];
        if (!IsLeftToLightmap(light, lightmapped) && (light.cullingMask & layerBit) != 0)
            AddObjectLight(lights, node.worldAABB.m_Center, int32_t(l), entries);
    }
    AddSpotLights(lights, cones, groups.begin[kObjectLightGroupSpot], groups.begin[kObjectLightGroupPoint], node,
                  layerBit, lightmapped, entries);
    AddPointLights(lights, groups.begin[kObjectLightGroupPoint], groups.begin[kObjectLightGroupOffScreenSpot], node,
                   layerBit, lightmapped, entries);
    // Taken between the third and fourth group: any growth after this point comes from the
    // off-screen groups and sets the flag bit. This is why the groups must be added in this order.
    const size_t beyond = entries.size();
    AddSpotLights(lights, cones, groups.begin[kObjectLightGroupOffScreenSpot],
                  groups.begin[kObjectLightGroupOffScreenPoint], node, layerBit, lightmapped, entries);
    AddPointLights(lights, groups.begin[kObjectLightGroupOffScreenPoint], groups.begin[kObjectLightGroupCount], node,
                   layerBit, lightmapped, entries);

    // Sorts this node's slice only. The sort isn't stable, so lights of equal importance may come
    // out in any order.
    std::sort(entries.begin() + start, entries.end(),
              [](const ObjectLightEntry& a, const ObjectLightEntry& b) { return a.importance > b.importance; });
    // Start shares the word with the flag in bit 31, so a range's entry count has to stay below
    // 2^31.
    return uint32_t(start) | (entries.size() != beyond ? kObjectLightsBeyondDirectionalBit : 0u);
}

// Created by PrepareObjectLightsJob and deleted by CombineObjectLightsJob. It owns the scratch
// arrays, while the queue, lights and output arrays are borrowed from the shared data and must
// outlive the jobs.
struct ObjectLightsJob
{
    struct Range
    {
        JobRange nodes;
        dynamic_array<ObjectLightEntry> entries = dynamic_array<ObjectLightEntry>(kMemTempJobAlloc);
    };

    const RenderNodeQueue* queue = nullptr;
    const ActiveLights* lights = nullptr;
    ObjectLightGroups groups = {};
    // Per visible light its cone; filled for the spot groups only.
    dynamic_array<SpotLightCone> cones = dynamic_array<SpotLightCone>(kMemTempJobAlloc);
    // One byte per node: the node needs a list.
    dynamic_array<uint8_t> needsList = dynamic_array<uint8_t>(kMemTempJobAlloc);
    // Per node its offset in its range's entries.
    dynamic_array<uint32_t> offsets = dynamic_array<uint32_t>(kMemTempJobAlloc);
    Range ranges[kMaxJobRanges];
    int rangeCount = 0;
    dynamic_array<ObjectLightEntry>* outEntries = nullptr;
    dynamic_array<uint32_t>* outOffsets = nullptr;
};

// Ranges don't overlap, so jobs can write the common offsets array without locking; the rest of
// what they read in the record is fixed before they start.
void ComputeObjectLightsJob(void* userData, uint32_t index)
{
    ObjectLightsJob& job = *static_cast<ObjectLightsJob*>(userData);
    ObjectLightsJob::Range& range = job.ranges[index];
    const uint32_t first = uint32_t(range.nodes.start);
    const uint32_t end = first + uint32_t(range.nodes.count);
    // Filled here and handed over at the end: the ranges' arrays sit side by side in the job
    // record, and growing them in place would share cache lines between the jobs.
    dynamic_array<ObjectLightEntry> entries(kMemTempJobAlloc);
    // An estimate, not a limit: 100 nodes reserve 500 entries, and more lights simply grow the
    // array.
    entries.reserve(size_t(range.nodes.count) * kReservedLightsPerNode);
    for (uint32_t i = first; i < end; ++i)
    {
        // A node that needs no list still gets the current size as its offset. The next node
        // starts at the same value, so its slice is empty.
        job.offsets[i] = job.needsList[i] != 0 ? ComputeNodeLights(*job.lights, job.groups, job.cones.data(),
                                                                   job.queue->GetNode(i), entries)
                                               : uint32_t(entries.size());
    }
    range.entries.swap(entries);
}

// Needs all ranges finished, since it reads their entries and offsets. Afterwards the job record
// no longer exists.
void CombineObjectLightsJob(void* userData)
{
    ObjectLightsJob* job = static_cast<ObjectLightsJob*>(userData);
    dynamic_array<ObjectLightEntry>& entries = *job->outEntries;
    dynamic_array<uint32_t>& offsets = *job->outOffsets;
    const size_t nodeCount = job->offsets.size();

    size_t total = 0;
    for (int r = 0; r < job->rangeCount; ++r)
        total += job->ranges[r].entries.size();
    entries.clear();
    entries.reserve(total);
    // One element more than there are nodes, so the last node's slice also has an end to read.
    offsets.resize_uninitialized(nodeCount + 1);
    for (int r = 0; r < job->rangeCount; ++r)
    {
        const ObjectLightsJob::Range& range = job->ranges[r];
        // Must be read before this range's entries are appended, as it is the amount by which
        // their offsets move.
        const uint32_t base = uint32_t(entries.size());
        const size_t first = size_t(range.nodes.start);
        for (size_t i = first; i < first + size_t(range.nodes.count); ++i)
        {
            const uint32_t offset = job->offsets[i];
            // The flag is taken off before adding and put back after, so it can't be disturbed by
            // the sum. With base 120, offset 0x80000003 becomes 123 with the flag, 0x8000007B. A
            // base of 0 needs no change.
            offsets[i] = base == 0 ? offset
                                   : (base + (offset & ~kObjectLightsBeyondDirectionalBit)) |
                                         (offset & kObjectLightsBeyondDirectionalBit);
        }
        entries.insert(entries.end(), range.entries.begin(), range.entries.end());
    }
    // The closing total carries no flag, but the other offsets may, so a reader using the next
    // offset as a slice's end has to mask bit 31 off.
    offsets[nodeCount] = uint32_t(entries.size());
    VIREL_DELETE(job, kMemTempJobAlloc);
}

// The job record for the shared data's nodes and lights, or null when there is nothing to do.
ObjectLightsJob* PrepareObjectLightsJob(int32_t renderingPath, CullResultsSharedData& data,
                                        const ObjectLightListOptions& options)
{
    const uint32_t nodeCount = data.visibleNodes.GetSizeInUse();
    const ActiveLights& lights = data.activeLights;
    if (nodeCount == 0 || lights.lights.empty())
        return nullptr;

    ObjectLightsJob* job = VIREL_NEW(ObjectLightsJob, kMemTempJobAlloc)();
    job->queue = &data.visibleNodes;
    job->lights = &lights;
    job->groups = GetObjectLightGroups(lights);
    // Sized for all lights so that a light's index finds its cone directly; elements outside the
    // two spot groups stay uninitialized and must not be read.
    job->cones.resize_uninitialized(lights.lights.size());
    for (int g : {kObjectLightGroupSpot, kObjectLightGroupOffScreenSpot})
    {
        for (uint32_t l = job->groups.begin[g]; l < job->groups.begin[g + 1]; ++l)
            BuildSpotLightCone(lights.lights[l], job->cones[l]);
    }
    job->outEntries = &data.lightEntries;
    job->outOffsets = &data.lightOffsets;
    job->offsets.resize_uninitialized(nodeCount);
    job->needsList.resize_uninitialized(nodeCount);
    // Decided on the calling thread before any range runs, so the jobs only read these bytes.
    for (uint32_t i = 0; i < nodeCount; ++i)
        job->needsList[i] = NodeNeedsObjectLights(data.visibleNodes.GetNode(i), renderingPath, lights, options) ? 1 : 0;

    JobRange ranges[kMaxJobRanges];
    job->rangeCount = BuildObjectLightJobRanges(ranges, nodeCount, uint32_t(lights.lights.size()));
    for (int r = 0; r < job->rangeCount; ++r)
        job->ranges[r].nodes = ranges[r];
    return job;
}
} // namespace

// The group order here must match the order of the records in the visible lights. With counts 2,
// 5, 6, 1, 0 and 10 records, the begins are 0, 2, 7, 10, 10 and the end is 10: the third group is
// cut and the later ones are empty.
ObjectLightGroups GetObjectLightGroups(const ActiveLights& lights)
{
    // Widened to 64 bits so that adding a count can't wrap before the cut at size.
    const uint64_t counts[kObjectLightGroupCount] = {lights.directionalLightCount, lights.onScreenSpotLightCount,
                                                     lights.onScreenPointLightCount, lights.offScreenSpotLightCount,
                                                     lights.offScreenPointLightCount};
    const uint64_t size = lights.lights.size();
    ObjectLightGroups groups;
    uint64_t begin = 0;
    for (int g = 0; g < kObjectLightGroupCount; ++g)
    {
        groups.begin[g] = uint32_t(begin);
        begin = std::min(begin + counts[g], size);
    }
    groups.begin[kObjectLightGroupCount] = uint32_t(begin);
    return groups;
}

int BuildObjectLightJobRanges(JobRange* ranges, uint32_t nodeCount, uint32_t lightCount)
{
    if (nodeCount == 0)
        return 0;
    // Rounds up. 1000 nodes with 20 lights want 40 jobs of 25 nodes; 10 nodes with 3 lights want
    // one job of 10.
    const uint64_t jobsWanted =
        (uint64_t(nodeCount) * lightCount + kObjectLightPairsPerJob - 1) / kObjectLightPairsPerJob;
    // Both lower bounds matter: the inner one avoids dividing by zero without lights, the outer
    // one keeps a node per job when there are more jobs than nodes, as with 3 nodes and 1000
    // lights, where 6 jobs are wanted.
    const uint64_t nodesPerJob = std::max<uint64_t>(nodeCount / std::max<uint64_t>(jobsWanted, 1), 1);
    return BuildJobRanges(ranges, nodeCount, nodesPerJob);
}

bool NodeNeedsObjectLights(const RenderNode& node, int32_t renderingPath, const ActiveLights& lights,
                           const ObjectLightListOptions& options)
{
    if (renderingPath < kRenderPathLegacyDeferred)
        return true;
    const bool lightmapped = IsLightmapped(node);
    if (options.lowShaderCapabilityLevel && lightmapped)
        return true;
    // The main light is taken to be the first record, so only that record's bake type is looked
    // at, and only if a main light is flagged.
    if (lights.hasMainLight && !lights.lights.empty() && lights.lights[0].bakeType == kLightBakeMixed && lightmapped)
        return true;
    if (node.GetLightProbeUsage() != kLightProbeUsageOff)
        return true;
    // Left for last because it walks the materials, while the earlier checks read only a few
    // fields.
    return HasMaterialOutsidePath(node, renderingPath);
}

float GetRenderModeImportanceBias(int32_t renderMode)
{
    switch (renderMode)
    {
    case kLightRenderModeImportant:
        return 1000.0f;
    case kLightRenderModeNotImportant:
        return -1000.0f;
    default:
        return 0.0f;
    }
}

// Importance is computed per node, as position changes the falloff. The list builder passes the
// centre of the node's world box.
void AddObjectLight(const ActiveLights& lights, const Vector3f& position, int32_t lightIndex,
                    dynamic_array<ObjectLightEntry>& entries)
{
    const VisibleLight& light = lights.lights[size_t(lightIndex)];
    const SharedLightData& shared = GetSharedLight(light);
    float importance = light.baseImportance;
    if (shared.m_Type == kLightDirectional)
    {
        if (shared.m_Shadows.m_Type != 0)
            importance *= 16.0f;
    }
    else
    {
        const float range = GetLightRange(shared);
        const float sqrDistance = SqrMagnitude(position - shared.GetPosition());
        // The factor is 1 at the light, 0.5 at a fifth of its range and 1/26, about 0.04, at the
        // full range. It never reaches zero, so the light stays in the list.
        importance *= 1.0f / (25.0f * sqrDistance / (range * range) + 1.0f);
    }
    // Added after the scaling, so neither distance nor the shadow factor weakens the render mode's
    // effect.
    importance += GetRenderModeImportanceBias(light.renderMode);
    entries.push_back(ObjectLightEntry{lightIndex, importance});
}

// Only for spot lights, as it reads the spot cotangent. It builds the cone anew on each call,
// whereas the list builder reuses one per light, but the test itself is shared.
bool IsOutsideSpotLight(const VisibleLight& light, uint32_t layerBit, bool lightmapped, const RenderNode& node)
{
    SpotLightCone cone;
    BuildSpotLightCone(light, cone);
    return IsOutsideSpotCone(light, cone, layerBit, lightmapped, node);
}

void BuildPerObjectLightLists(int32_t renderingPath, CullResultsSharedData& data, const ObjectLightListOptions& options)
{
    ObjectLightsJob* job = PrepareObjectLightsJob(renderingPath, data, options);
    if (job == nullptr)
        return;
    // The record must not be touched after this call: the combine job deletes it and may already
    // have run.
    SubmitJobForEach(data.perObjectLightFence, &ComputeObjectLightsJob, job, job->rangeCount, &CombineObjectLightsJob);
}

void BuildPerObjectLightListsImmediate(int32_t renderingPath, CullResultsSharedData& data,
                                       const ObjectLightListOptions& options)
{
    ObjectLightsJob* job = PrepareObjectLightsJob(renderingPath, data, options);
    if (job == nullptr)
        return;
    // Runs the ranges in ascending order and combines last, as the job group does, but leaves the
    // fence alone; the lists are complete on return.
    for (int r = 0; r < job->rangeCount; ++r)
        ComputeObjectLightsJob(job, uint32_t(r));
    CombineObjectLightsJob(job);
}

namespace
{
void SchedulePerObjectLightCulling(int32_t renderPath, CullResultsSharedData& data)
{
    // Uses the default options, so lightmapped nodes in the deferred paths get no list on account
    // of a low shader level.
    BuildPerObjectLightLists(renderPath, data);
}

// Has static lifetime, so the pointer handed over at installation stays valid while the program
// runs.
const RenderNodeLightListHooks kLightListHooks = {&SchedulePerObjectLightCulling};
} // namespace

void InstallPerObjectLightCulling()
{
    SetRenderNodeLightListHooks(&kLightListHooks);
}
