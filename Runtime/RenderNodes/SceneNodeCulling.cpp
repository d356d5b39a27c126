/*
 * Decides which scene nodes a culling pass keeps, working on node and bounds arrays that share one
 * index. A range function makes the first index list from a span of nodes or bounds, and the
 * filters then shrink such a list in place, so their order can vary but a list must exist before
 * it is filtered. Both node-based paths rest on IsSceneNodeVisible, while the plane tests read
 * bounds alone. Nothing is kept between calls; results leave through the index lists.
 */
#include "Runtime/RenderNodes/SceneNodeCulling.h"

#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"
#include "Runtime/RenderNodes/SceneNode.h"

#include <algorithm>

namespace
{
// Renderers whose cast-shadows mode is 3 (shadows only) have their node flags at or above this.
constexpr uint32_t kShadowsOnlyFlags = 0xC0000000u;

// Node levels and group levels are bit masks, so one shared bit is enough: a node in levels 0 and
// 1 (binary 011) shows while its group selects level 1 (010), and a node in level 2 (100) does
// not.
bool IsInLODLevel(const SceneNode& node, const SceneCullingParameters& parameters)
{
    const uint32_t group = node.flags & SceneNode::kLODGroupMask;
    if (group == 0)
        return true;
    // The set index comes from the node and may not fit these parameters, so it is checked before
    // the array is read.
    if (node.lodDataSetIndex >= parameters.lodSetCount || parameters.lodSets == nullptr)
        return false;
    const RenderNodeLODSet& set = parameters.lodSets[node.lodDataSetIndex];
    if (set.masks == nullptr || group >= set.groupCount)
        return false;
    return (set.masks[group] & node.lodIndexMask) != 0;
}

// Clamping the count keeps the packed planes within the callers' arrays, which hold
// kMaxCullingPlanes rounded up to groups of four.
int PrepareCullingPlanes(const SceneCullingParameters& parameters, OptimizedPlanes* planes)
{
    return PrepareOptimizedPlanes(parameters.cullingPlanes,
                                  std::min<int>(parameters.cullingPlaneCount, kMaxCullingPlanes), planes);
}
} // namespace

bool IsSceneNodeVisible(const SceneNode& node, const SceneCullingParameters& parameters)
{
    // Masking with 31 keeps the shift within the 32-bit mask; layer 33 would test bit 1.
    if ((parameters.cullingMask & (1u << (uint32_t(node.layer) & 31u))) == 0)
        return false;
    if ((node.sceneMask & parameters.sceneMask) == 0)
        return false;
    if (node.renderer == nullptr || (node.flags & SceneNode::kPendingRemovalBit) != 0)
        return false;
    // The LOD test comes last because it alone follows pointers out of the node and the
    // parameters.
    return IsInLODLevel(node, parameters);
}

// The lists must be two different objects even without split, since both sizes are written back
// and listB's comes last.
void CullSceneNodeRange(const SceneCullingParameters& parameters, const SceneNode* nodes, uint32_t first, uint32_t end,
                        IndexList& listA, IndexList& listB, bool split)
{
    int32_t* a = GetWritableIndices(listA);
    int32_t* b = GetWritableIndices(listB);
    uint32_t sizeA = listA.size;
    uint32_t sizeB = listB.size;
    for (uint32_t i = first; i < end; ++i)
    {
        const SceneNode& node = nodes[i];
        // The mode fills the top two bits, so one comparison finds mode 3: mode 2 with all lower
        // bits set is 0xBFFFFFFF, still below the limit.
        if (node.flags >= kShadowsOnlyFlags || !IsSceneNodeVisible(node, parameters))
            continue;
        if (split && node.dynamicOccludee == 0)
            b[sizeB++] = int32_t(i);
        else
            a[sizeA++] = int32_t(i);
    }
    listA.size = sizeA;
    listB.size = sizeB;
}

bool PassesLayerCullDistance(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters)
{
    const float distance = parameters.layerCullDistances[uint32_t(node.layer) & 31u];
    switch (parameters.layerCullMode)
    {
    case kLayerCullSpherical:
        // Squares are compared, so no root is needed: with distance 10, a centre 12 away gives 144
        // > 100 and fails, even if its bounds reach closer.
        return distance == 0.0f ||
               SqrMagnitude(bounds.m_Center - parameters.lodParameters.cameraPosition) <= distance * distance;
    case kLayerCullPlanar:
        // Here the farthest point of the bounds decides, and a distance of 0 has no special
        // meaning.
        return AABBMaxDistanceToPlane(bounds, Plane(parameters.layerCullNormal, distance)) >= 0.0f;
    default:
        return true;
    }
}

void FilterByLayerCullDistance(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                               IndexList& list)
{
    // In other modes each node would pass, so the list is left as it is.
    if (parameters.layerCullMode != kLayerCullPlanar && parameters.layerCullMode != kLayerCullSpherical)
        return;
    CompactIndexList(list,
                     [&](int32_t index) { return PassesLayerCullDistance(nodes[index], bounds[index], parameters); });
}

bool IsVisibleAndInLayerDistance(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters)
{
    return IsSceneNodeVisible(node, parameters) && PassesLayerCullDistance(node, bounds, parameters);
}

void FilterVisibleInLayerDistance(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                                  IndexList& list)
{
    CompactIndexList(list,
                     [&](int32_t index)
                     {
                         // The flags are tested first, which spares shadows-only nodes the
                         // remaining tests.
                         return nodes[index].flags < kShadowsOnlyFlags &&
                                IsVisibleAndInLayerDistance(nodes[index], bounds[index], parameters);
                     });
}

void FilterVisibleInLayerDistanceAll(const SceneCullingParameters& parameters, const SceneNode* nodes,
                                     const AABB* bounds, IndexList& list)
{
    CompactIndexList(list, [&](int32_t index)
                     { return IsVisibleAndInLayerDistance(nodes[index], bounds[index], parameters); });
}

void CullBoundsRangeByPlanes(IndexList& out, const SceneCullingParameters& parameters, const AABB* bounds,
                             uint32_t first, uint32_t end)
{
    OptimizedPlanes planes[(kMaxCullingPlanes + 3) / 4];
    const int count = PrepareCullingPlanes(parameters, planes);
    int32_t* indices = GetWritableIndices(out);
    uint32_t size = out.size;
    for (uint32_t i = first; i < end; ++i)
    {
        if (AABBInsideOptimizedPlanes(bounds[i], planes, count))
            indices[size++] = int32_t(i);
    }
    out.size = size;
}

void FilterBoundsByPlanes(const SceneCullingParameters& parameters, const AABB* bounds, IndexList& list)
{
    OptimizedPlanes planes[(kMaxCullingPlanes + 3) / 4];
    const int count = PrepareCullingPlanes(parameters, planes);
    // With no planes to test against, the list stays whole.
    if (count == 0)
        return;
    CompactIndexList(list, [&](int32_t index) { return AABBInsideOptimizedPlanes(bounds[index], planes, count); });
}
