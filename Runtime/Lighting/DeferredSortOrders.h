#pragma once
// The sort orders of the deferred loops' lists: the opaque objects of deferred shading, those of
// the legacy deferred (light pre-pass) loop, and the reflection probes of the deferred
// reflections. All are introsorts, not stable: entries the order calls equal keep no particular
// order among themselves.
//
// The object orders (true when a comes before b), on RenderObjectData and their render nodes:
// sorting key, then render queue; two statically batched nodes by batch key, static-batch id and
// first sub-mesh, and no further; a statically batched node before one that is not; otherwise
// the top byte of the sort distance when distance sorting is on (front to back in coarse steps),
// the lightmap indices, the batch key, the static-batch key (larger first) and the sort distance
// (nearer first). The pre-pass order ends, for equal sort distances, with the node's secondary
// sort value (larger first).

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Lighting/RenderLoopContext.h"

#include <cstddef>
#include <cstdint>

struct RenderNode;

struct RenderObjectSortContext
{
    bool distanceSorting;
    const RenderNode* nodes;
};

// The top byte of a sort distance's float: the coarse distance key.
uint32_t TopByteOf(float value);
// A node's static and realtime lightmap indices in one word, as the orders compare them.
uint32_t LightmapIndicesOf(const RenderNode& node);
// The static-batch id of a node: the combined mesh's key of a statically batched node, else 0.
uint32_t GetStaticBatchID(const RenderNode& node);
// The node's secondary sort value (nodes carry none yet: 0).
uint16_t GetSecondarySortValue(const RenderNode& node);

bool CompareOpaqueRenderObjects(const RenderObjectSortContext& context, const RenderObjectData& a,
                                const RenderObjectData& b);
bool ComparePrePassRenderObjects(const RenderObjectSortContext& context, const RenderObjectData& a,
                                 const RenderObjectData& b);
void SortOpaqueRenderObjects(const RenderObjectSortContext& context, RenderObjectData* objects, size_t count);
void SortPrePassRenderObjects(const RenderObjectSortContext& context, RenderObjectData* objects, size_t count);

// A reflection probe as the deferred reflections sort it; a missing probe is null and counts as
// importance 1 and zero size.
struct DeferredReflectionProbe
{
    int16_t importance;
    Vector3f halfSize;
};
// Importance ascending, then the squared length of the half size descending.
bool CompareDeferredReflectionProbes(const DeferredReflectionProbe* a, const DeferredReflectionProbe* b);
void SortDeferredReflectionProbes(const DeferredReflectionProbe** probes, size_t count);
