/*
 * Tests and in-place list filters that decide which renderers may cast into a light's shadow. The
 * candidate test rejects by flags, lightmap, layer and layer distance, and the sphere and frustum
 * filters run it before their geometry tests, so those see only nodes with a renderer. The
 * survivors' bounds are merged separately, and the range test at the end is for receivers rather
 * than casters. Results depend on the arguments alone.
 */
#include "Runtime/GI/ShadowCasterCulling.h"

#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/RenderNodes/SceneNodeCulling.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

#include <algorithm>

namespace
{
bool IsInsideLightFrustumInLocalSpace(const ShadowCasterCullData& data, const BaseRenderer& renderer)
{
    const TransformInfo& transform = renderer.GetTransformInfo();
    // Planes extracted from light matrix times world matrix are already in the renderer's local
    // space, so the local box is tested as it is, without transforming its corners.
    const Matrix4x4f localToClip = data.lightViewProjection * transform.worldMatrix;
    Plane planes[kPlaneFrustumCount];
    ExtractProjectionPlanes(localToClip, planes);
    return AABBInsideAllPlanes(transform.localAABB, planes, kPlaneFrustumCount);
}
} // namespace

bool IsShadowCasterCandidate(const ShadowCasterCullData& data, const SceneNode& node, const AABB& bounds)
{
    // The null check has to precede the lightmap test, which dereferences the renderer.
    if ((node.flags & SceneNode::kCastShadowsMask) == 0 || node.renderer == nullptr)
        return false;
    if (data.excludeLightmapped && IsLightmapIndexValid(node.renderer->GetLightmapIndex()))
        return false;
    // Masking keeps the layer within 0 to 31, so the shift below stays defined.
    const uint32_t layer = uint32_t(node.layer) & 31u;
    if ((data.lightCullingMask & (1u << layer)) == 0)
        return false;
    const float distance = data.layerShadowCullDistances[layer];
    if (distance == 0.0f)
        return true;
    if (data.sphericalLayerCulling)
        return SqrMagnitude(bounds.m_Center - data.cameraPosition) <= distance * distance;
    // The plane's value at a point is the layer distance minus the point's depth along the view.
    // With a distance of 50, a box whose nearest depth is 45 gives 5 and stays; one starting at 55
    // gives -5 and is dropped.
    return AABBMaxDistanceToPlane(bounds, Plane(data.forwardPlaneNormal, distance + data.forwardPlaneOffset)) >= 0.0f;
}

void FilterShadowCasters(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterCullData& data)
{
    CompactIndexList(list, [&](int32_t index) { return IsShadowCasterCandidate(data, nodes[index], bounds[index]); });
}

void FilterShadowCastersInSphere(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                                 const ShadowCasterCullData& data)
{
    CompactIndexList(list,
                     [&](int32_t index)
                     {
                         return IsShadowCasterCandidate(data, nodes[index], bounds[index]) &&
                                IntersectAABBSphere(bounds[index], data.lightSphere);
                     });
}

void FilterShadowCastersInFrustum(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                                  const ShadowCasterCullData& data)
{
    CompactIndexList(list,
                     [&](int32_t index)
                     {
                         // The local-space test comes last because it builds six planes per node
                         // and needs the renderer that the candidate test found to be non-null.
                         return IsShadowCasterCandidate(data, nodes[index], bounds[index]) &&
                                AABBInsideAllPlanes(bounds[index], data.lightFrustum, kPlaneFrustumCount) &&
                                IsInsideLightFrustumInLocalSpace(data, *nodes[index].renderer);
                     });
}

MinMaxAABB ComputeCasterBounds(const AABB* bounds, const IndexList& list)
{
    MinMaxAABB result;
    for (uint32_t i = 0; i < list.size; ++i)
    {
        const AABB& box = bounds[list.indices[i]];
        result.Encapsulate(box.GetMin());
        result.Encapsulate(box.GetMax());
    }
    return result;
}

bool IsObjectInShadowRange(const ShadowCullData& shadowCullData, const AABB& bounds)
{
    if (!shadowCullData.useSphereCulling)
        return AABBMaxDistanceToPlane(bounds, shadowCullData.shadowRangePlane) >= 0.0f;
    if (SqrMagnitude(bounds.m_Center - shadowCullData.shadowCullCenter) < shadowCullData.shadowCullSquareRadius)
        return true;
    const Sphere sphere = {shadowCullData.shadowCullCenter, shadowCullData.shadowCullRadius};
    return IntersectAABBSphere(bounds, sphere);
}
