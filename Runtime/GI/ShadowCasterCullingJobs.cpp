// The caster culling planes of a light and the jobs that cull each renderer source against them.
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GI/ShadowCasterCulling.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/RenderNodes/SceneNodeCulling.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

#include <algorithm>
#include <cstring>

namespace
{
// The side planes in the order their edges are walked, each paired with the next.
constexpr int kSilhouetteCycle[4] = {kShadowPlaneLeft, kShadowPlaneBottom, kShadowPlaneRight, kShadowPlaneTop};

// Each plane's outward direction in normalised device space.
const Vector3f kPlaneClipDirections[kShadowCameraPlaneCount] = {
    Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f),  Vector3f(0.0f, -1.0f, 0.0f),
    Vector3f(0.0f, 1.0f, 0.0f),  Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, 0.0f, 1.0f),
};

// The side plane after the given one in the silhouette cycle: bottom gives right, and top wraps
// round to left through the "& 3". A near or far plane is not in the cycle and gives left.
int NextInCycle(int plane)
{
    for (int i = 0; i < 4; ++i)
        if (kSilhouetteCycle[i] == plane)
            return kSilhouetteCycle[(i + 1) & 3];
    return kShadowPlaneLeft;
}

// The inputs shared by the edges of one plane-building call. It points at the caller's matrix, so
// it must not outlive that call.
struct EdgeContext
{
    bool orthographic;
    const Matrix4x4f* clipToWorld;
    Vector3f cameraPosition;
    float nearScale;
    float farScale;
    int32_t lightType;
    Vector3f lightVector;
};

// World position of a frustum corner given in normalised device space. A corner that cannot be
// unprojected becomes the world origin before any scaling.
Vector3f EdgeCorner(const EdgeContext& context, const Vector3f& clip)
{
    Vector3f corner;
    if (!context.clipToWorld->PerspectiveMultiplyPoint3(clip, corner))
        corner = Vector3f(0.0f, 0.0f, 0.0f);
    if (!context.orthographic)
    {
        // Near corners have z = -1 and far corners z = 1, so the sign picks the scale. Scaling
        // about the camera slides a corner along its own view ray: a far scale of 0.5 brings a far
        // corner half way to the camera, still on the same side edges of the frustum.
        const float scale = clip.z < 0.0f ? context.nearScale : context.farScale;
        corner = context.cameraPosition + (corner - context.cameraPosition) * scale;
    }
    return corner;
}

// The plane through the edge the two planes share, closed towards the light and pointing into
// the frustum; false when the edge gives none.
bool PlaneThroughEdge(const EdgeContext& context, const Plane* planes, int a, int b, int third, Plane& out)
{
    // Adding two plane directions gives the middle of their shared edge, and the third direction
    // steps to its ends. For left, bottom and far, mid is (-1, -1, 0), so p0 is (-1, -1, -1) and
    // p1 is (-1, -1, 1): the left-bottom edge from near to far.
    const Vector3f mid = kPlaneClipDirections[a] + kPlaneClipDirections[b];
    const Vector3f p0 = EdgeCorner(context, mid - kPlaneClipDirections[third]);
    const Vector3f p1 = EdgeCorner(context, mid + kPlaneClipDirections[third]);
    Vector3f normal;
    if (context.lightType == kLightDirectional)
    {
        // The edge is normalised first, so with a unit light direction the cross product's length
        // is the sine of the angle between them. Below 0.001 the edge runs practically along the
        // light and spans no plane with it.
        const Vector3f cross = Cross(NormalizeSafe(p1 - p0), context.lightVector);
        const float length = Magnitude(cross);
        if (length < 0.001f)
            return false;
        normal = cross / length;
    }
    else
    {
        // For a light with a position the plane contains the edge and the light itself. The length
        // shrinks to zero when the light lies on the edge's line or the edge has no length, and
        // then no normal can be formed.
        const Vector3f cross = Cross(p1 - p0, context.lightVector - p0);
        const float length = Magnitude(cross);
        if (length < 1e-5f)
            return false;
        normal = cross / length;
    }
    // The cross product's sign depends on the edge's direction and the light's side. Both
    // neighbouring planes have normals pointing into the frustum, so agreeing with their sum makes
    // the new plane point inwards too.
    if (Dot(normal, planes[a].normal + planes[b].normal) < 0.0f)
        normal = -normal;
    out = Plane(normal, -Dot(normal, p0));
    return true;
}

// Working state for one light, shared by all its range jobs. Each job writes only the written and
// bounds slots of its own range and its own stretch of the index list, so the jobs need no lock.
// The combine step reads the slots after the ranges are done and then deletes the whole object.
struct ShadowCasterCullingJob
{
    struct Source
    {
        JobRange ranges[kMaxJobRanges];
        uint32_t written[kMaxJobRanges];
        MinMaxAABB bounds[kMaxJobRanges];
        int rangeCount;
    };
    // Maps a flat job index to one range of one renderer source, so that a single submission
    // covers all sources. Both numbers are stored in 8 bits and must stay below 256.
    struct Item
    {
        uint8_t source;
        uint8_t range;
    };

    ShadowedLightCulling* record;
    ShadowCasterCullData data;
    int32_t lightType;
    // Null when the bounds are not wanted.
    MinMaxAABB* casterBounds;
    Source sources[kRendererCullingSourceCount];
    Item items[kRendererCullingSourceCount * kMaxJobRanges];
    int itemCount;
};

// Culls one range of one source and leaves the survivors at the start of that range's stretch of
// the list; closing the gaps between ranges is left to the combine step.
void CullCasterRangeJob(void* userData, uint32_t index)
{
    ShadowCasterCullingJob& job = *static_cast<ShadowCasterCullingJob*>(userData);
    const ShadowCasterCullingJob::Item item = job.items[index];
    const SceneCullingParameters& parameters = job.record->cullingParameters;
    const RenderNodeSource& source = parameters.renderers[item.source];
    ShadowCasterCullingJob::Source& out = job.sources[item.source];
    const JobRange& range = out.ranges[item.range];
    const uint32_t start = uint32_t(range.start);
    const uint32_t end = start + uint32_t(range.count);

    IndexList list;
    // The local list is a window into the record's full list. A range starting at candidate 4096
    // writes from slot 4096, and a capacity equal to the range's count keeps it out of the next
    // range's slots.
    list.indices = GetWritableIndices(job.record->casters[item.source]) + start;
    list.capacity = uint32_t(range.count);
    // The plane test fills the window, and each later step only compacts what is left. The
    // per-node tests, which read the nodes and sometimes the renderers, therefore run on fewer
    // entries.
    CullBoundsRangeByPlanes(list, parameters, source.bounds, start, end);
    CompactIndexList(list, [&](int32_t i) { return IsSceneNodeVisible(source.nodes[i], parameters); });
    // Spot and area lights share a case because both get a frustum in FillCasterCullData. The
    // default case, which takes directional lights, has no light volume to test, so the culling
    // planes and the candidate test are all that bound its casters.
    switch (job.lightType)
    {
    case kLightSpot:
    case kLightArea:
        FilterShadowCastersInFrustum(list, source.nodes, source.bounds, job.data);
        break;
    case kLightPoint:
        FilterShadowCastersInSphere(list, source.nodes, source.bounds, job.data);
        break;
    default:
        FilterShadowCasters(list, source.nodes, source.bounds, job.data);
        break;
    }
    out.written[item.range] = list.size;
    if (job.casterBounds != nullptr)
        out.bounds[item.range] = ComputeCasterBounds(source.bounds, list);
}

// Closes the gaps between the ranges of each source and publishes list sizes and bounds. With
// ranges starting at 0 and 4096 that kept 100 and 50 casters, the 50 indices move from slot 4096
// to slot 100 and the size becomes 150. Going through the ranges in order keeps the casters in
// candidate order.
void CombineCasterRangesJob(void* userData)
{
    ShadowCasterCullingJob* job = static_cast<ShadowCasterCullingJob*>(userData);
    MinMaxAABB bounds;
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
    {
        const ShadowCasterCullingJob::Source& source = job->sources[k];
        // A source without ranges has no valid first slot to read; its list keeps the size of 0
        // set during preparation.
        if (source.rangeCount == 0)
            continue;
        IndexList& list = job->record->casters[k];
        int32_t* indices = GetWritableIndices(list);
        uint32_t size = source.written[0];
        bounds.Encapsulate(source.bounds[0]);
        for (int r = 1; r < source.rangeCount; ++r)
        {
            // Source and destination overlap when little was culled before this range, hence
            // memmove. The write position never passes the range's start, because earlier ranges
            // cannot keep more than they held, so indices of later ranges are not overwritten.
            std::memmove(indices + size, indices + source.ranges[r].start, source.written[r] * sizeof(int32_t));
            size += source.written[r];
            bounds.Encapsulate(source.bounds[r]);
        }
        list.size = size;
    }
    if (job->casterBounds != nullptr)
        *job->casterBounds = bounds;
    // The job was allocated for this submission alone and ends here, so nothing may use it once
    // the fence is done. The results live on in the record.
    VIREL_DELETE(job, kMemTempJobAlloc);
}

// What the light's candidate tests need of the light and the camera.
void FillCasterCullData(ShadowCasterCullData& data, const SharedLightData& light, const VisibleLight& visible,
                        const ShadowCullData& cull, uint32_t cullingMask, bool shadowMaskCulling)
{
    std::memcpy(data.layerShadowCullDistances, cull.layerCullDistances, sizeof(data.layerShadowCullDistances));
    data.sphericalLayerCulling = cull.sphericalLayerCulling;
    data.cameraPosition = cull.cameraPosition;
    // In front of this plane a point lies within the layer's distance along the view.
    data.forwardPlaneNormal = -cull.viewDirection;
    data.forwardPlaneOffset = Dot(cull.viewDirection, cull.cameraPosition);
    data.lightCullingMask = cullingMask;
    // Lights whose shadows are baked, or held in a shadow-mask channel, leave the lightmapped
    // casters to their lightmaps.
    data.excludeLightmapped =
        light.GetBakeType() != kLightBakeRealtime || (shadowMaskCulling && visible.occlusionMaskChannel != -1);
    data.lightSphere = Sphere{light.GetPosition(), light.m_Range};
    if (light.m_Type == kLightSpot || light.m_Type == kLightArea)
    {
        // The matrices apply from right to left: world to light, mirror z, then project. The near
        // distance of 1e-4 is almost zero but must stay positive for a perspective projection.
        Matrix4x4f flipZ;
        flipZ.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
        Matrix4x4f projection;
        projection.MakePerspective(light.m_SpotAngle, 1.0f, 1e-4f,
                                   light.m_Type == kLightArea ? light.m_AreaRange : light.m_Range);
        data.lightViewProjection = projection * (flipZ * light.m_WorldToLight);
        ExtractProjectionPlanes(data.lightViewProjection, data.lightFrustum);
    }
}

// Sets up one light's record and submits its jobs. The record's address goes into the job, so the
// array of records must not grow or move until the fence is done. The early returns leave the
// record as it was and submit nothing.
void PrepareLightCasterCulling(ShadowedLightCulling& record, const SceneCullingParameters& camera, CullResults& results,
                               bool shadowMaskCulling)
{
    if (results.shadowCullData == nullptr || record.visibleLightIndex < 0 ||
        size_t(record.visibleLightIndex) >= results.activeLights.lights.size())
        return;
    const ShadowCullData& cull = *results.shadowCullData;
    const VisibleLight& visible = results.activeLights.lights[size_t(record.visibleLightIndex)];
    const SharedLightData* light = static_cast<const SharedLightData*>(visible.sharedLight);
    if (light == nullptr)
        return;

    record.shadowCullData = &cull;
    record.casterBounds = MinMaxAABB();
    record.hasOcclusion = false;
    record.occlusionHandle = nullptr;
    // Only a list without storage is allocated. A record that already has one keeps it, whatever
    // its size, which is why the capacity is compared with the candidate count further down.
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        if (record.casters[k].indices == nullptr)
            AllocateIndexList(record.casters[k], camera.renderers[k].count);

    const Vector3f lightVector = light->m_Type == kLightDirectional ? light->GetForward() : light->GetPosition();
    Plane planes[kMaxShadowCullingPlanes];
    // No plane is skipped and the near corners stay in place. For a perspective camera the far
    // corners are pulled in by the shadow ratio: with 0.2, a corner at depth 1000 ends up at depth
    // 200.
    const int planeCount =
        BuildShadowCasterCullingPlanes(cull.orthographic, cull.cullingPlanes, cull.clipToWorld, cull.cameraPosition,
                                       light->m_Type, lightVector, planes, 0, 1.0f, cull.shadowFarRatio);
    SceneCullingParameters& parameters = record.cullingParameters;
    LODParameters lod;
    lod.isOrthographic = cull.orthographic;
    lod.cameraPosition = cull.cameraPosition;
    lod.fieldOfView = cull.fieldOfView;
    lod.orthoSize = cull.orthoSize;
    lod.cameraPixelHeight = int32_t(cull.pixelHeight);
    // A layer has to be enabled in both masks: 0110 for the light and 0011 for the camera leave
    // 0010. The same result feeds the scene culling parameters and the light's own candidate test.
    const uint32_t cullingMask = light->m_CullingMask & camera.cullingMask;
    SetCullingPlanes(parameters, lod, cullingMask, planes, planeCount);
    parameters.position = cull.cameraPosition;
    parameters.cullingMatrix = cull.cullingMatrix;
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        parameters.renderers[k] = camera.renderers[k];
    parameters.lodSets = camera.lodSets;
    parameters.lodSetCount = camera.lodSetCount;

    ShadowCasterCullingJob* job = VIREL_NEW(ShadowCasterCullingJob, kMemTempJobAlloc)();
    job->record = &record;
    FillCasterCullData(job->data, *light, visible, cull, cullingMask, shadowMaskCulling);
    job->lightType = light->m_Type;
    job->casterBounds = &record.casterBounds;
    job->itemCount = 0;
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
    {
        ShadowCasterCullingJob::Source& source = job->sources[k];
        source.rangeCount = 0;
        const uint32_t count = parameters.renderers[k].count;
        // The size is cleared before either skip below, so a source that is not culled reads as an
        // empty list and not as survivors of an earlier use.
        record.casters[k].size = 0;
        if (count == 0)
            continue;
        if (record.casters[k].capacity < count || record.casters[k].indices == nullptr)
        {
            ErrorStringMsg("Shadow-caster culling: the caster list of renderer source %d holds %u indices, fewer than "
                           "its %u candidates; the source is not culled.",
                           k, record.casters[k].capacity, count);
            continue;
        }
        source.rangeCount = BuildJobRanges(source.ranges, count, kMinShadowCasterCandidatesPerJob);
        for (int r = 0; r < source.rangeCount; ++r)
        {
            source.written[r] = 0;
            source.bounds[r] = MinMaxAABB();
            job->items[job->itemCount++] = ShadowCasterCullingJob::Item{uint8_t(k), uint8_t(r)};
        }
    }
    // The combine step normally frees the job. With no ranges it would not be submitted, so the
    // job is freed here; the lists are empty and the bounds stay the empty box.
    if (job->itemCount == 0)
    {
        VIREL_DELETE(job, kMemTempJobAlloc);
        return;
    }
    // From here the job belongs to the job system and may be deleted at any moment, so it must not
    // be touched after this call. List sizes and caster bounds can be read once the record's fence
    // is done.
    SubmitJobForEach(record.fence, &CullCasterRangeJob, job, job->itemCount, &CombineCasterRangesJob);
}
} // namespace

int BuildShadowCasterCullingPlanes(bool orthographic, const Plane cameraPlanes[6], const Matrix4x4f& clipToWorld,
                                   const Vector3f& cameraPosition, int32_t lightType, const Vector3f& lightVector,
                                   Plane* outPlanes, uint32_t skipFlags, float nearScale, float farScale)
{
    bool facing[kShadowCameraPlaneCount];
    bool valid[kShadowCameraPlaneCount];
    int count = 0;
    const bool directional = lightType == kLightDirectional;
    for (int i = 0; i < kShadowCameraPlaneCount; ++i)
    {
        Plane plane = cameraPlanes[i];
        valid[i] = true;
        if (directional)
        {
            // Kept are the planes through which the light leaves the frustum, as nothing beyond
            // them can cast into it. For light going straight down, the bottom plane's inward
            // normal (0, 1, 0) gives -1 and is kept; the top plane gives 1 and stays open, so
            // casters above remain.
            facing[i] = Dot(plane.normal, lightVector) < 0.0f;
        }
        else
        {
            // The light's signed distance to the plane, positive inside. At m = -5 the plane is
            // dropped, so casters between the light and the frustum survive. Within 0.01 of the
            // plane it is kept but marked invalid, since edge planes built from it would be
            // unreliable. At m = -0.004 it also moves out by 0.004, which puts the light exactly
            // on it.
            const float m = plane.distance + Dot(plane.normal, lightVector);
            facing[i] = m > -0.01f;
            if (facing[i])
            {
                valid[i] = m >= 0.01f;
                // A light just outside the plane: push it out so the light lies inside.
                if (m < 0.0f)
                    plane.distance -= m;
            }
        }
        if (facing[i] && (skipFlags & ShadowPlaneSkipBit(i)) == 0 && count < kMaxShadowCullingPlanes)
            outPlanes[count++] = plane;
    }

    const EdgeContext context = {orthographic, &clipToWorld, cameraPosition, nearScale,
                                 farScale,     lightType,    lightVector};
    // A silhouette edge lies between a facing and a non-facing plane. For an orthographic camera
    // looking level under light going straight down, only the bottom plane faces: this loop adds
    // the left-bottom and bottom-right edges, the next one near-bottom and far-bottom, giving five
    // planes that form a box open at the top.
    for (int i = 0; i < 4 && count < kMaxShadowCullingPlanes; ++i)
    {
        const int a = kSilhouetteCycle[i];
        const int b = kSilhouetteCycle[(i + 1) & 3];
        if ((skipFlags & ShadowPlaneSkipBit(a)) != 0 || facing[a] == facing[b] || !valid[a] || !valid[b])
            continue;
        // The slot is written only on success and the count advances only then, so a rejected edge
        // leaves it to the next one.
        if (PlaneThroughEdge(context, cameraPlanes, a, b, kShadowPlaneFar, outPlanes[count]))
            ++count;
    }
    for (int e = kShadowPlaneNear; e <= kShadowPlaneFar; ++e)
    {
        if ((skipFlags & ShadowPlaneSkipBit(e)) != 0)
            continue;
        for (int i = 0; i < 4 && count < kMaxShadowCullingPlanes; ++i)
        {
            const int side = kSilhouetteCycle[i];
            if (facing[side] == facing[e] || !valid[side] || !valid[e])
                continue;
            // An edge of the near or far plane runs across the view, so its ends are found along
            // the next side plane's direction: the near-left edge goes from (-1, 1, -1) to (-1,
            // -1, -1).
            if (PlaneThroughEdge(context, cameraPlanes, e, side, NextInCycle(side), outPlanes[count]))
                ++count;
        }
    }
    return count;
}

// Counts first and then reserves once, so the records are added without repeated growth. Indices
// continue after records that already exist: with two present, the first light added here gets
// index 2. Both passes must use the same condition for the count to match.
void AddShadowCullingRecords(CullResults& results)
{
    dynamic_array<VisibleLight>& lights = results.activeLights.lights;
    size_t count = results.shadowedLights.size();
    for (const VisibleLight& visible : lights)
    {
        const SharedLightData* light = static_cast<const SharedLightData*>(visible.sharedLight);
        if (visible.shadowEligible && light != nullptr && light->m_Shadows.m_Type != 0)
            ++count;
    }
    results.shadowedLights.reserve(count);
    for (size_t i = 0; i < lights.size(); ++i)
    {
        VisibleLight& visible = lights[i];
        const SharedLightData* light = static_cast<const SharedLightData*>(visible.sharedLight);
        visible.shadowIndex = -1;
        if (!visible.shadowEligible || light == nullptr || light->m_Shadows.m_Type == 0)
            continue;
        visible.shadowIndex = int32_t(results.shadowedLights.size());
        ShadowedLightCulling record;
        record.visibleLightIndex = int32_t(i);
        results.shadowedLights.push_back(record);
    }
}

void PrepareShadowCasterCulling(const SceneCullingParameters& cameraParameters, CullResults& results)
{
    // Without an occlusion-culling module every record is culled as the range variant does.
    PrepareShadowCasterCullingRange(0, results.shadowedLights.size(), cameraParameters.cullShadowMaskLights,
                                    cameraParameters, results);
}

void PrepareShadowCasterCullingRange(size_t first, size_t end, bool shadowMaskCulling,
                                     const SceneCullingParameters& cameraParameters, CullResults& results)
{
    // Clamping the end lets a caller pass a larger one; a first index at or past the end does
    // nothing.
    end = std::min(end, results.shadowedLights.size());
    for (size_t i = first; i < end; ++i)
        PrepareLightCasterCulling(results.shadowedLights[i], cameraParameters, results, shadowMaskCulling);
}
