/*
 * Orders the deferred loops' lists with strict comparisons handed to std::sort. Both object
 * comparisons first run CompareSharedSteps, which answers with a sign, and go on to their own
 * distance steps just when it answers 0 without setting its static-batch flag. The probe
 * comparison stands apart and accepts null entries. Nothing here keeps state; the sort context
 * supplies the node array that nodeIndex points into, so that array must stay valid and unchanged
 * during a sort.
 */
#include "Runtime/Lighting/DeferredSortOrders.h"

#include "Runtime/RenderNodes/RenderNode.h"

#include <algorithm>
#include <cstring>

namespace
{
// The steps both object orders share; answers -1 (a first), 1 (b first), or 0 when the shared
// steps leave them equal; bothStaticAndEqual says the static-batch step ended the comparison.
int CompareSharedSteps(const RenderObjectSortContext& context, const RenderObjectData& a, const RenderObjectData& b,
                       bool& bothStaticAndEqual)
{
    bothStaticAndEqual = false;
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey ? -1 : 1;
    if (a.renderQueue != b.renderQueue)
        return a.renderQueue < b.renderQueue ? -1 : 1;
    const RenderNode& nodeA = context.nodes[a.nodeIndex];
    const RenderNode& nodeB = context.nodes[b.nodeIndex];
    const bool staticA = nodeA.IsStaticBatched();
    const bool staticB = nodeB.IsStaticBatched();
    // Two static-batched nodes are settled wholly inside this block, and mixed pairs are split
    // right after it. The two groups can therefore use different steps without interleaving, which
    // keeps the order consistent for std::sort.
    if (staticA && staticB)
    {
        if (a.batchKey != b.batchKey)
            return a.batchKey < b.batchKey ? -1 : 1;
        // The ids are compared as signed numbers, so a key with its top bit set comes first:
        // 0x80000000 sorts before 1.
        const int32_t idA = int32_t(GetStaticBatchID(nodeA));
        const int32_t idB = int32_t(GetStaticBatchID(nodeB));
        if (idA != idB)
            return idA < idB ? -1 : 1;
        if (nodeA.settings.firstSubMesh != nodeB.settings.firstSubMesh)
            return nodeA.settings.firstSubMesh < nodeB.settings.firstSubMesh ? -1 : 1;
        bothStaticAndEqual = true;
        return 0;
    }
    if (staticA != staticB)
        return staticA ? -1 : 1;
    if (context.distanceSorting)
    {
        // For negative distances the smaller magnitude has the smaller byte: -1 gives 0xBF, while
        // -2 up to just short of -8 give 0xC0. Inside one such step the lightmaps and batch keys
        // group objects before the exact distance counts.
        const uint32_t topA = TopByteOf(a.sortDistance);
        const uint32_t topB = TopByteOf(b.sortDistance);
        if (topA != topB)
            return topA < topB ? -1 : 1;
    }
    const uint32_t lightmapsA = LightmapIndicesOf(nodeA);
    const uint32_t lightmapsB = LightmapIndicesOf(nodeB);
    if (lightmapsA != lightmapsB)
        return lightmapsA < lightmapsB ? -1 : 1;
    if (a.batchKey != b.batchKey)
        return a.batchKey < b.batchKey ? -1 : 1;
    if (a.staticBatchKey != b.staticBatchKey)
        return a.staticBatchKey > b.staticBatchKey ? -1 : 1;
    return 0;
}

float SquaredHalfSize(const DeferredReflectionProbe* probe)
{
    return probe != nullptr ? SqrMagnitude(probe->halfSize) : 0.0f;
}

int16_t ImportanceOf(const DeferredReflectionProbe* probe)
{
    return probe != nullptr ? probe->importance : int16_t(1);
}
} // namespace

uint32_t TopByteOf(float value)
{
    // The copy reads the float's bits without breaking the aliasing rules. The top byte holds the
    // sign and the upper seven exponent bits, so one step spans a factor of four.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits >> 24;
}

uint32_t LightmapIndicesOf(const RenderNode& node)
{
    // The realtime index sits in the high half and so weighs more: static 3 with realtime 1 gives
    // 0x00010003, which sorts after static 9 with realtime 0.
    return uint32_t(node.settings.lightmapIndex) | (uint32_t(node.settings.realtimeLightmapIndex) << 16);
}

uint32_t GetStaticBatchID(const RenderNode& node)
{
    return node.IsStaticBatched() ? node.batchingKey : 0u;
}

uint16_t GetSecondarySortValue(const RenderNode&)
{
    return 0;
}

bool CompareOpaqueRenderObjects(const RenderObjectSortContext& context, const RenderObjectData& a,
                                const RenderObjectData& b)
{
    bool bothStaticAndEqual;
    const int shared = CompareSharedSteps(context, a, b, bothStaticAndEqual);
    // Two equal static-batched nodes arrive here with 0 and the flag set, so the answer is false
    // both ways round, as std::sort requires of equal entries.
    if (shared != 0 || bothStaticAndEqual)
        return shared < 0;
    return a.sortDistance > b.sortDistance;
}

bool ComparePrePassRenderObjects(const RenderObjectSortContext& context, const RenderObjectData& a,
                                 const RenderObjectData& b)
{
    bool bothStaticAndEqual;
    const int shared = CompareSharedSteps(context, a, b, bothStaticAndEqual);
    if (shared != 0 || bothStaticAndEqual)
        return shared < 0;
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance > b.sortDistance;
    return GetSecondarySortValue(context.nodes[a.nodeIndex]) > GetSecondarySortValue(context.nodes[b.nodeIndex]);
}

void SortOpaqueRenderObjects(const RenderObjectSortContext& context, RenderObjectData* objects, size_t count)
{
    std::sort(objects, objects + count,
              [&context](const RenderObjectData& a, const RenderObjectData& b)
              { return CompareOpaqueRenderObjects(context, a, b); });
}

void SortPrePassRenderObjects(const RenderObjectSortContext& context, RenderObjectData* objects, size_t count)
{
    std::sort(objects, objects + count,
              [&context](const RenderObjectData& a, const RenderObjectData& b)
              { return ComparePrePassRenderObjects(context, a, b); });
}

bool CompareDeferredReflectionProbes(const DeferredReflectionProbe* a, const DeferredReflectionProbe* b)
{
    const int16_t importanceA = ImportanceOf(a);
    const int16_t importanceB = ImportanceOf(b);
    if (importanceA != importanceB)
        return importanceA < importanceB;
    // At equal importance the larger probe comes first; a null entry has size 0 and so follows a
    // real probe of importance 1 and half size (1, 2, 2), whose squared length is 9.
    return SquaredHalfSize(a) > SquaredHalfSize(b);
}

void SortDeferredReflectionProbes(const DeferredReflectionProbe** probes, size_t count)
{
    std::sort(probes, probes + count, &CompareDeferredReflectionProbes);
}
