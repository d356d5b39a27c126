#pragma once
// The per-candidate tests of scene culling: which scene nodes a pass may see (layer, scene mask,
// renderer, removal, LOD level), the plane test of their bounds and the per-layer cull
// distances. Each works on a range of nodes or compacts an index list in place, keeping order.
// Pure functions of their inputs: the culling jobs call them on worker threads, each on lists it
// owns.

#include "Runtime/RenderNodes/RenderNodeCallbacks.h"

#include <cstdint>

struct AABB;
struct SceneCullingParameters;
struct SceneNode;

// Compacts a list the culling owns in place to the indices for which keep(index) holds, keeping
// their order.
template <typename Keep> void CompactIndexList(IndexList& list, Keep keep)
{
    int32_t* indices = const_cast<int32_t*>(list.indices);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.size; ++i)
    {
        const int32_t index = indices[i];
        if (keep(index))
            indices[kept++] = index;
    }
    list.size = kept;
}

// False when the node's layer is not in the culling mask, its scene mask shares no bit with the
// parameters', it has no renderer or its removal is pending. A node in a LOD group is visible
// when the group's selected levels (from the LOD set the node names) include one of the node's;
// a group or set the parameters do not have selects none.
bool IsSceneNodeVisible(const SceneNode& node, const SceneCullingParameters& parameters);

// Appends to listA, in order, each node of first..end-1 that is visible and does not only cast
// shadows; with split set, such nodes that are not dynamic occludees go to listB instead. The
// lists must have room for the range.
void CullSceneNodeRange(const SceneCullingParameters& parameters, const SceneNode* nodes, uint32_t first, uint32_t end,
                        IndexList& listA, IndexList& listB, bool split);

// The node's layer distance: spherical, the bounds' centre within it of the camera position (0
// never culls); planar, the bounds not wholly behind the plane of the layer-cull normal with the
// layer's distance; otherwise always true.
bool PassesLayerCullDistance(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters);
// Keeps the indices whose node passes the previous test.
void FilterByLayerCullDistance(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                               IndexList& list);

// IsSceneNodeVisible and PassesLayerCullDistance.
bool IsVisibleAndInLayerDistance(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters);
// Keeps the indices that pass the previous test and do not only cast shadows.
void FilterVisibleInLayerDistance(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                                  IndexList& list);
// Keeps the indices that pass the previous test, shadows-only nodes included.
void FilterVisibleInLayerDistanceAll(const SceneCullingParameters& parameters, const SceneNode* nodes,
                                     const AABB* bounds, IndexList& list);

// Appends to out, in order, each index of first..end-1 whose bounds are not wholly behind any
// culling plane of the parameters (four planes at a time); out must have room for the range.
void CullBoundsRangeByPlanes(IndexList& out, const SceneCullingParameters& parameters, const AABB* bounds,
                             uint32_t first, uint32_t end);
// Keeps the indices whose bounds pass the same test.
void FilterBoundsByPlanes(const SceneCullingParameters& parameters, const AABB* bounds, IndexList& list);
