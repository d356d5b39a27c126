/*
 * Works out which shadow cascades each range of casters belongs to, as a bit mask. A pass over the
 * splits collects the used ones, takes their spheres to light space for stable fit and, with
 * several splits, stores culling planes in each split. A pass over the caster ranges then starts
 * from sphere overlap in stable fit, or from all used splits otherwise, and clears the splits
 * whose planes reject the range's bounds.
 */
#include "Runtime/GI/ShadowSplits.h"

#include "Runtime/Core/Math/Ray.h"
#include "Runtime/GI/ShadowCasterCulling.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

#include <algorithm>
#include <cmath>

namespace
{
struct LightSpaceSphere
{
    Vector3f center;
    float radius;
};

// Projects onto the light's axes without subtracting its position. The results can be compared
// only with each other, which is enough because sphere centres and casters both pass through here.
Vector3f ToLightSpace(const Matrix4x4f& lightToWorld, const Vector3f& p)
{
    return Vector3f(Dot(lightToWorld.GetAxisX(), p), Dot(lightToWorld.GetAxisY(), p), Dot(lightToWorld.GetAxisZ(), p));
}

// The camera planes with the near and far planes moved to the split's distances.
void SplitCameraPlanes(const ShadowCullData& cull, float nearDistance, float farDistance,
                       Plane planes[kShadowCameraPlaneCount])
{
    for (int i = 0; i < kShadowCameraPlaneCount; ++i)
        planes[i] = cull.cameraPlanes[i];
    const Vector3f nearPoint = cull.cameraPosition + cull.viewDirection * nearDistance;
    const Vector3f farPoint = cull.cameraPosition + cull.viewDirection * farDistance;
    // Only the plane's distance changes, so it slides along its normal until the split's point on
    // the view axis gives zero.
    planes[kShadowPlaneNear].distance = -Dot(planes[kShadowPlaneNear].normal, nearPoint);
    planes[kShadowPlaneFar].distance = -Dot(planes[kShadowPlaneFar].normal, farPoint);
}

// How far the caster's shadow reaches along the light: to the camera frustum plane the light
// leaves it through, plus what the sphere needs to clear that plane at its slant.
float SweepLength(const ShadowCullData& cull, const Vector3f& center, float radius, const Vector3f& lightDirection)
{
    int index = -1;
    const float distance =
        RaycastPlanesNearest(Ray(center, lightDirection), cull.cameraPlanes, kShadowCameraPlaneCount, index);
    if (index < 0)
        return 0.0f;
    // c and s are the cosine and sine of the angle between light and plane normal, so the extra
    // length is about radius * s / c. At 45 degrees it adds about one radius; head-on it adds
    // nothing. The 1e-4 caps it near 10000 radii when the light grazes the plane.
    const float c = std::fabs(Dot(cull.cameraPlanes[index].normal, lightDirection));
    const float s = std::sqrt(std::max(0.0f, 1.0f - c * c));
    if (s <= 0.0f)
        return distance;
    return distance + radius / (c / s + 1e-4f);
}
} // namespace

void ComputeCasterCascadeMasks(ShadowCasterRange* ranges, size_t rangeCount, ShadowSplit* splits, int splitCount,
                               const Matrix4x4f& lightToWorld, const Vector3f& lightDirection,
                               const ShadowCullData& cullData, int32_t projectionMode)
{
    if (splitCount <= 1 && projectionMode == kShadowProjectionCloseFit)
    {
        for (size_t i = 0; i < rangeCount; ++i)
            ranges[i].cascadeMask = 1u;
        return;
    }
    splitCount = std::min(splitCount, kMaxShadowCascades);

    LightSpaceSphere spheres[kMaxShadowCascades] = {};
    uint32_t all = 0;
    for (int k = 0; k < splitCount; ++k)
    {
        ShadowSplit& split = splits[k];
        if (!split.used)
            continue;
        all |= ShadowCascadeBit(k);
        if (projectionMode == kShadowProjectionStableFit)
            spheres[k] = {ToLightSpace(lightToWorld, split.sphereCenter), split.sphereRadius};
        if (splitCount > 1)
        {
            Plane planes[kShadowCameraPlaneCount];
            SplitCameraPlanes(cullData, split.nearDistance, split.farDistance, planes);
            // Side planes are left out, so only the split's near and far boundaries and their
            // edges separate it from its neighbours. The first split has no neighbour in front and
            // the last none behind, so those planes are skipped as well.
            uint32_t skip = ShadowPlaneSkipBit(kShadowPlaneLeft) | ShadowPlaneSkipBit(kShadowPlaneRight) |
                            ShadowPlaneSkipBit(kShadowPlaneBottom) | ShadowPlaneSkipBit(kShadowPlaneTop);
            if (k == 0)
                skip |= ShadowPlaneSkipBit(kShadowPlaneNear);
            if (k == splitCount - 1)
                skip |= ShadowPlaneSkipBit(kShadowPlaneFar);
            // The unprojected corners lie on the camera's own near and far planes, so the ratio
            // moves them to the split: a near plane at 0.3 and a split starting at 30 give 100. A
            // distance of zero would divide by zero and falls back to 1.
            const float nearScale =
                cullData.projectionNear > 0.0f ? split.nearDistance / cullData.projectionNear : 1.0f;
            const float farScale = cullData.projectionFar > 0.0f ? split.farDistance / cullData.projectionFar : 1.0f;
            split.cullingPlaneCount = BuildShadowCasterCullingPlanes(
                cullData.orthographic, planes, cullData.clipToWorld, cullData.cameraPosition, kLightDirectional,
                lightDirection, split.cullingPlanes, skip, nearScale, farScale);
        }
    }

    for (size_t i = 0; i < rangeCount; ++i)
    {
        ShadowCasterRange& range = ranges[i];
        uint32_t mask = all;
        if (projectionMode == kShadowProjectionStableFit)
        {
            mask = 0;
            const Vector3f center = range.bounds.GetCenter();
            const float radius = Magnitude(range.bounds.GetExtent());
            const float sweep = SweepLength(cullData, center, radius, lightDirection);
            const Vector3f start = ToLightSpace(lightToWorld, center);
            // The caster's sphere swept along the light covers this depth interval: centre depth
            // 10, radius 2 and sweep 20 give 8 to 32.
            const float startDepth = start.z - radius;
            const float endDepth = start.z + sweep + radius;
            for (int k = 0; k < splitCount; ++k)
            {
                if (!splits[k].used)
                    continue;
                const LightSpaceSphere& sphere = spheres[k];
                const float dx = start.x - sphere.center.x;
                const float dy = start.y - sphere.center.y;
                const float planar = std::sqrt(dx * dx + dy * dy);
                const bool reaches = planar <= radius + sphere.radius && endDepth >= sphere.center.z - sphere.radius &&
                                     startDepth <= sphere.center.z + sphere.radius;
                if (!reaches)
                    continue;
                mask |= ShadowCascadeBit(k);
                // Once a split's sphere holds the whole sweep, later splits are not considered, so
                // the order of the splits affects the mask.
                const bool contains = planar + radius <= sphere.radius &&
                                      startDepth >= sphere.center.z - sphere.radius &&
                                      endDepth <= sphere.center.z + sphere.radius;
                if (contains)
                    break;
            }
        }
        if (splitCount > 1)
        {
            for (int k = 0; k < splitCount; ++k)
            {
                const uint32_t bit = ShadowCascadeBit(k);
                // The mask holds only used splits, so planes of an unused split are never read. A
                // range rejected by every split ends with a mask of 0.
                if ((mask & bit) != 0 &&
                    !AABBInsideAllPlanes(range.bounds, splits[k].cullingPlanes, splits[k].cullingPlaneCount))
                    mask &= ~bit;
            }
        }
        range.cascadeMask = mask;
    }
}
