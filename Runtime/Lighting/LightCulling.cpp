/*
 * Builds a camera's list of visible lights from the light registry. CullCameraLights drops the
 * previous list, sorts the renderable lights into directional and local ones, tests the local ones
 * against the culling planes in parallel range jobs, then appends records on the calling thread.
 * The list runs directional, on-screen spot, on-screen point, off-screen spot, off-screen point,
 * and the stored counts mark where each section ends. Records hold counted references to light
 * data, which the next call on the same ActiveLights releases. CullCameraLightsForCamera takes the
 * input from a camera and the quality settings, then starts the shadow culling steps.
 */
#include "Runtime/Lighting/LightCulling.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GI/ShadowCasterCulling.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullingMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// A spot or point light as the range jobs see it: a sphere around the light's position. The jobs
// need nothing else from the light, so they don't touch its record.
struct LocalLight
{
    const Light* light;
    Vector3f center;
    float radius;
};

// One range job's finds: indices into the local list, and the fades of those kept off screen.
struct RangeOutput
{
    dynamic_array<uint32_t> visible{kMemTempJobAlloc};
    dynamic_array<uint32_t> offScreen{kMemTempJobAlloc};
    dynamic_array<float> offScreenFade{kMemTempJobAlloc};
};

// Shared by all range jobs of one cull. Job number i reads ranges[i] and writes outputs[i] alone,
// so no locking is needed; input and lights are borrowed and must outlive the jobs.
struct CullingJob
{
    const LightCullingInput* input;
    const LocalLight* lights;
    JobRange ranges[kMaxJobRanges];
    RangeOutput outputs[kMaxJobRanges];
};

void CullRange(void* userData, uint32_t index)
{
    CullingJob& job = *static_cast<CullingJob*>(userData);
    const JobRange& range = job.ranges[index];
    RangeOutput& out = job.outputs[index];
    for (uint64_t i = range.start; i < range.start + range.count; ++i)
    {
        const LocalLight& local = job.lights[i];
        // A light stays visible while its radius exceeds this depth, and is dropped once the depth
        // reaches twice the radius.
        const float depth = DistanceBehindNearestPlane(local.center, job.input->planes, job.input->planeCount);
        if (local.radius > depth)
            out.visible.push_back(uint32_t(i));
        else if (depth < 2.0f * local.radius)
        {
            out.offScreen.push_back(uint32_t(i));
            // Fades from 1 at one radius to 0 at two: with radius 10, depth 10 gives 1, depth 15
            // gives 0.5 and depth 20 is already dropped. The division can't meet a zero radius,
            // since getting here needs radius <= depth < 2 * radius.
            out.offScreenFade.push_back(1.0f - (depth - local.radius) / local.radius);
        }
    }
}

// The light's volume as polygons: a point light's cube, a spot light's pyramid.
int LightPolygons(const SharedLightData& data, uint8_t counts[6], Vector3f points[24])
{
    if (data.m_Type == kLightPoint)
    {
        const Vector3f c = data.GetPosition();
        const float r = data.m_Range;
        Vector3f corner[8];
        // The bits of the corner number pick the sides: bit 0 for +x, bit 1 for +y, bit 2 for +z,
        // so corner 5 is (+r, -r, +r).
        for (int i = 0; i < 8; ++i)
            corner[i] = c + Vector3f((i & 1) ? r : -r, (i & 2) ? r : -r, (i & 4) ? r : -r);
        // Neighbouring corners in a face differ in one bit, so each face is walked around its edge
        // and not across a diagonal. Keep this if the corner numbering changes.
        static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                         {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (int f = 0; f < 6; ++f)
        {
            counts[f] = 4;
            for (int k = 0; k < 4; ++k)
                points[f * 4 + k] = corner[kFaces[f][k]];
        }
        return 6;
    }
    // Point 0 is the tip and points 1 to 4 are the base corners. The result is one quad and four
    // triangles, 16 of the 24 points.
    Vector3f pyramid[5];
    CalculatePyramidPoints(data.m_LightToWorld, data.m_Range, data.m_SpotCotangent, pyramid);
    int n = 0;
    counts[0] = 4;
    for (int k = 1; k <= 4; ++k)
        points[n++] = pyramid[k];
    for (int side = 0; side < 4; ++side)
    {
        counts[1 + side] = 3;
        points[n++] = pyramid[0];
        points[n++] = pyramid[1 + side];
        // The modulo closes the ring: the last side joins base corners 4 and 1.
        points[n++] = pyramid[1 + (side + 1) % 4];
    }
    return 5;
}

// True when the eye's rectangle is not empty.
bool ScreenRect(const LightCullingInput& input, const SharedLightData& data, const Matrix4x4f& worldToClip, Rectf& rect)
{
    uint8_t counts[6];
    Vector3f points[24];
    const int polygons = LightPolygons(data, counts, points);
    const Vector3f nearPoint = input.cameraPosition + input.forward * input.nearDistance;
    const float b = Dot(nearPoint, input.forward);
    // The clip plane sits slightly beyond the near distance, by a margin that grows with the
    // light's range and the plane's offset, here called b: range 10 and b = 10 move it by 0.002. A
    // fixed margin would be lost to float rounding far from the origin.
    const Plane clip(input.forward, -(b + 1e-4f * (data.m_Range + std::fabs(b))));
    MinMaxAABB bounds;
    ProjectClippedPolygonsBounds(counts, polygons, points, clip, worldToClip, bounds);
    if (bounds.m_Min.x < bounds.m_Max.x && bounds.m_Min.y < bounds.m_Max.y)
    {
        // Maps clip space -1..1 to 0..1: x from -0.5 to 0.5 becomes start 0.25 and width 0.5.
        rect = Rectf((bounds.m_Min.x + 1.0f) * 0.5f, (bounds.m_Min.y + 1.0f) * 0.5f,
                     (bounds.m_Max.x - bounds.m_Min.x) * 0.5f, (bounds.m_Max.y - bounds.m_Min.y) * 0.5f);
        return true;
    }
    rect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    return false;
}

// Fills the fields that don't depend on the camera; the callers add bounds, rectangles and shadow
// eligibility.
void FillCommon(const Light& light, VisibleLight& record)
{
    const SharedLightData& data = light.GetLightData();
    // Takes a counted reference, so the record keeps this snapshot even if the light is changed
    // later. CullCameraLights releases it when the list is next rebuilt.
    record.sharedLight = light.AcquireLightData();
    record.bakeType = data.GetBakeType();
    record.cullingMask = data.m_CullingMask;
    record.renderMode = data.m_RenderMode;
    record.baseImportance = GetLightImportance(data);
    record.type = data.m_Type;
    record.probeOcclusionLightIndex = data.m_BakingOutput.probeOcclusionLightIndex;
    record.occlusionMaskChannel = data.m_BakingOutput.occlusionMaskChannel;
    record.lightmappingMask = data.m_BakingOutput.lightmappingMask;
    record.hasCookie = data.m_HasCookie;
    record.shadowIndex = -1;
}

void FillLocal(const LightCullingInput& input, const LocalLight& local, const Rectf* rects, bool onScreen, float fade,
               VisibleLight& record)
{
    FillCommon(*local.light, record);
    const SharedLightData& data = local.light->GetLightData();
    record.boundsCenter = local.center;
    record.boundsRadius = local.radius;
    record.onScreen = onScreen;
    record.offScreen = !onScreen;
    record.fade = fade;
    record.stereo = input.stereo;
    for (int eye = 0; eye < 2; ++eye)
        record.screenRects[eye] = rects != nullptr ? rects[eye] : Rectf(0.0f, 0.0f, 0.0f, 0.0f);

    const float planeDistance = -Dot(input.forward, input.cameraPosition);
    // Depth of the centre along the view direction, measured from the camera; t is then the depth
    // at which the bounding sphere begins.
    const float z = Dot(local.center, input.forward) + planeDistance;
    float t = z - local.radius;
    if (data.m_Type == kLightPoint)
    {
        record.bounds = AABB(local.center, Vector3f(local.radius, local.radius, local.radius));
        // The test is wider than the sphere: with radius 10, centre depth 12 and near distance
        // 0.3, the sphere begins at 2, but 12 - 12.7 = -0.7 still counts as crossing.
        record.crossesNearPlane = input.nearDistance * 1.001f >= z - 1.27f * local.radius;
        record.crossesFarPlane = input.farDistance * 0.999f <= z + 1.27f * local.radius;
    }
    else
    {
        Vector3f pyramid[5];
        CalculatePyramidPoints(data.m_LightToWorld, data.m_Range, data.m_SpotCotangent, pyramid);
        MinMaxAABB box;
        float nearest = HUGE_VALF;
        float farthest = -HUGE_VALF;
        for (const Vector3f& p : pyramid)
        {
            box.Encapsulate(p);
            const float along = Dot(p, input.forward) + planeDistance;
            nearest = std::min(nearest, along);
            farthest = std::max(farthest, along);
        }
        record.bounds = AABB((box.m_Min + box.m_Max) * 0.5f, (box.m_Max - box.m_Min) * 0.5f);
        record.crossesNearPlane = input.nearDistance * 1.001f >= nearest;
        record.crossesFarPlane = input.farDistance * 0.999f <= farthest;
        // Both the sphere and the pyramid enclose the light, so the later start is the tighter
        // one. A spot with its tip at depth 5, facing forward with radius 12, starts at -7 by its
        // sphere but at 5 by its pyramid.
        t = std::max(t, nearest);
        if (t > input.farDistance)
        {
            record.onScreen = false;
            record.screenRects[0] = record.screenRects[1] = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
        }
    }
    // Reads onScreen after the far distance test above may have cleared it, so this has to stay
    // last. Lights kept off screen are never eligible.
    record.shadowEligible = input.shadowDistance > input.nearDistance && t < input.shadowDistance && record.onScreen;
}
} // namespace

void CullCameraLights(const LightCullingInput& input, ActiveLights& out)
{
    // The references must be released before the list is cleared, or the records they point to
    // would leak.
    for (VisibleLight& light : out.lights)
    {
        if (light.sharedLight != nullptr)
            light.sharedLight->Release();
    }
    out.lights.clear();
    out.ClearCounts();
    out.hasMainLight = false;
    out.hasShadowedDirectionalLight = false;
    out.hasDirectionalLightMaskBit3 = false;
    out.hasLocalLightMaskBit3 = false;
    LightRegistry* registry = GetLightRegistry();
    if (registry == nullptr || registry->IsEmpty())
        return;

    dynamic_array<const Light*> directional(kMemTempJobAlloc);
    dynamic_array<LocalLight> local(kMemTempJobAlloc);
    for (Light* light = registry->First(); light != nullptr; light = registry->Next(*light))
    {
        // Must come before the record is read: a refresh writes the matrices, and a write can
        // replace the record with a copy when somebody else holds it.
        light->SyncTransformChanges();
        const SharedLightData& data = light->GetLightData();
        if (!data.IsRenderable(input.cullingMask))
            continue;
        if (data.m_Type == kLightDirectional)
            directional.push_back(light);
        else if (data.m_Type == kLightSpot || data.m_Type == kLightPoint)
        {
            // A spot's sphere is centred on its tip and has to reach past the range to the rim:
            // range 8 with m_SpotInvCos 1.25 gives radius 10.
            const float radius = data.m_Type == kLightSpot ? data.m_Range * data.m_SpotInvCos : data.m_Range;
            local.push_back(LocalLight{light, data.GetPosition(), radius});
        }
        else
            ErrorStringObject("Unsupported light type", light->GetInstanceID());
    }

    // Directional lights: the main one first, the others in registry order.
    const int main = PickBrightestLight(directional.data(), directional.size());
    const auto addDirectional = [&](const Light& light)
    {
        VisibleLight record;
        FillCommon(light, record);
        record.shadowEligible = true;
        record.onScreen = true;
        // A directional light has no position, so it gets unlimited bounds and the full screen
        // rectangle and skips the plane tests.
        record.bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(HUGE_VALF, HUGE_VALF, HUGE_VALF));
        record.screenRects[0] = record.screenRects[1] = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
        const SharedLightData& data = light.GetLightData();
        out.hasShadowedDirectionalLight |= data.m_Shadows.m_Type != 0;
        out.hasDirectionalLightMaskBit3 |= (data.m_BakingOutput.lightmappingMask & 8) != 0;
        out.lights.push_back(record);
    };
    if (main >= 0)
    {
        out.hasMainLight = true;
        addDirectional(*directional[size_t(main)]);
    }
    for (size_t i = 0; i < directional.size(); ++i)
    {
        if (int(i) != main)
            addDirectional(*directional[i]);
    }
    // Taken before any local light is appended, while the list holds directional lights only.
    out.directionalLightCount = out.lights.size();
    if (local.empty())
        return;

    CullingJob* job = VIREL_NEW(CullingJob, kMemTempJobAlloc)();
    job->input = &input;
    // The array must not grow from here on, as the jobs read through this pointer and their
    // results are indices into it.
    job->lights = local.data();
    const int rangeCount = BuildJobRanges(job->ranges, local.size(), kMinimumLightsPerCullingJob);
    JobTicket fence;
    SubmitJobForEach(fence, &CullRange, job, rangeCount, nullptr);
    // The jobs use the caller's input and the local array, so the wait has to come before either
    // goes away and before the outputs are read. Outputs are then walked by range number, so the
    // order of lights doesn't depend on which job finished first.
    WaitForJobTicket(fence);

    // Visible lights by type: those with a rectangle on screen, the rest join the off-screen
    // lights with full fade; then the off-screen ones of each type.
    dynamic_array<uint32_t> offScreen(kMemTempJobAlloc);
    dynamic_array<float> offScreenFade(kMemTempJobAlloc);
    uint64_t onScreenCounts[2] = {0, 0};
    const int32_t types[2] = {kLightSpot, kLightPoint};
    for (int t = 0; t < 2; ++t)
    {
        for (int r = 0; r < rangeCount; ++r)
        {
            for (uint32_t index : job->outputs[r].visible)
            {
                const LocalLight& light = local[index];
                if (light.light->GetLightData().m_Type != types[t])
                    continue;
                Rectf rects[2] = {Rectf(0, 0, 0, 0), Rectf(0, 0, 0, 0)};
                bool any = ScreenRect(input, light.light->GetLightData(), input.worldToClip[0], rects[0]);
                if (input.stereo)
                    any = ScreenRect(input, light.light->GetLightData(), input.worldToClip[1], rects[1]) || any;
                if (!any)
                {
                    // Passed the plane test but covers no area in any eye, so it is kept without
                    // having faded.
                    offScreen.push_back(index);
                    offScreenFade.push_back(1.0f);
                    continue;
                }
                VisibleLight record;
                FillLocal(input, light, rects, true, 1.0f, record);
                out.hasLocalLightMaskBit3 |= (record.lightmappingMask & 8) != 0;
                out.lights.push_back(record);
                ++onScreenCounts[t];
            }
        }
    }
    out.onScreenSpotLightCount = onScreenCounts[0];
    out.onScreenPointLightCount = onScreenCounts[1];
    for (int r = 0; r < rangeCount; ++r)
    {
        for (size_t k = 0; k < job->outputs[r].offScreen.size(); ++k)
        {
            offScreen.push_back(job->outputs[r].offScreen[k]);
            offScreenFade.push_back(job->outputs[r].offScreenFade[k]);
        }
    }
    uint64_t offScreenCounts[2] = {0, 0};
    for (int t = 0; t < 2; ++t)
    {
        for (size_t k = 0; k < offScreen.size(); ++k)
        {
            const LocalLight& light = local[offScreen[k]];
            if (light.light->GetLightData().m_Type != types[t])
                continue;
            VisibleLight record;
            FillLocal(input, light, nullptr, false, offScreenFade[k], record);
            out.lights.push_back(record);
            ++offScreenCounts[t];
        }
    }
    out.offScreenSpotLightCount = offScreenCounts[0];
    out.offScreenPointLightCount = offScreenCounts[1];
    VIREL_DELETE(job, kMemTempJobAlloc);
}

void CullCameraLightsForCamera(Camera& camera, CullResults& results)
{
    const SceneCullingParameters& parameters = results.sceneCullingParameters;
    LightCullingInput input;
    input.planes = parameters.cullingPlanes;
    input.planeCount = std::min(parameters.cullingPlaneCount, 6);
    input.cameraPosition = camera.GetPosition();
    // The camera looks along its negative Z axis; normalizing removes any scale, so that dot
    // products with it are true distances.
    input.forward = Normalize(-camera.GetCameraToWorldMatrix().GetAxisZ());
    input.nearDistance = camera.GetNear();
    input.farDistance = camera.GetFar();
    const QualitySettings* quality = GetQualitySettings();
    // Without quality settings the distance is 0, which leaves local lights ineligible for shadows
    // with a near distance of 0 or more.
    input.shadowDistance = quality != nullptr ? quality->GetCurrentShadowDistance() : 0.0f;
    input.cullingMask = parameters.cullingMask;
    input.worldToClip[0] = camera.GetWorldToClipMatrix();
    input.worldToClip[1] = input.worldToClip[0];
    CullCameraLights(input, results.activeLights);
    // The shadow steps come after the light list is built, and are skipped when the quality level
    // has shadows off or the results carry no shadow cull data.
    if (quality != nullptr && quality->GetCurrent().shadows != 0 && results.shadowCullData != nullptr)
    {
        AddShadowCullingRecords(results);
        PrepareShadowCasterCulling(parameters, results);
    }
}
