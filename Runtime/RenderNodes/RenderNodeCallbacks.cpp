/*
 * Turns the visible renderers into render nodes in two steps. PrepareRenderNodes reserves a queue
 * slot per visible item, splits the visible lists, taken end to end, into ranges and submits a job
 * for each; a job writes nodes from its range's first slot and defers what needs the main thread,
 * then a combining job closes the gaps. FinishRenderNodes waits, builds the deferred nodes,
 * appends projector nodes, trims the queue and deletes the preparation. Both steps read the global
 * callback table without a lock, so it must not change between them.
 */
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"

#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include <cstring>

namespace
{
constexpr uint64_t kMinRenderersPerJob = 128;

// Static storage starts zeroed, so a type that never registers has null callbacks and gets the
// default ones.
RenderNodeTypeCallbacks g_RenderNodeCallbacks[kRendererTypeCount];
} // namespace

// The state of one preparation, shared by its jobs through a raw pointer, so it must live until
// the fence is done; FinishRenderNodes deletes it. A range job writes just its own entries of
// written and contexts, which is why no lock is needed.
struct RenderNodePreparation
{
    RenderNodeQueue* queue = nullptr;
    RenderNodeSource sources[kRenderNodeSourceCount];
    IndexList visible[kRenderNodeSourceCount];
    RenderNodeLODData lod;
    uint32_t flags = 0;
    JobTicket fence;
    JobRange ranges[kMaxJobRanges] = {};
    int rangeCount = 0;
    // How many nodes each range wrote from its start.
    uint32_t written[kMaxJobRanges] = {};
    RenderNodeFillContext contexts[kMaxJobRanges];
    // One pointer per type, not per range: jobs running at the same time pass the same data to
    // their callbacks.
    void* perTypeData[kRendererTypeCount] = {};
    uint32_t initialNodeCount = 0;
};

void RenderNodeFillContext::DeferNode()
{
    // Records the place in the visible list and does not advance; the caller moves position on
    // afterwards.
    deferred.push_back(DeferredRenderNode{sourceIndex, position});
}

const SceneNode& RenderNodeFillContext::CurrentSceneNode() const
{
    // Two lookups: position picks an entry of the visible list, and that entry is the index of the
    // scene node. Position must be below the list's size.
    return sceneNodes[visible->indices[position]];
}

bool RenderNodeFillContext::NeedsProbeData() const
{
    return preparation != nullptr && (preparation->flags & kPrepareProbeData) != 0;
}

float RenderNodeFillContext::LODFadeOf(const SceneNode& node) const
{
    // Group 0 means no LOD group, so usable groups run from 1 to groupCount - 1. Anything that
    // cannot be looked up gives a fade of 0.
    const uint32_t group = node.flags & SceneNode::kLODGroupMask;
    if (group == 0 || node.lodIndexMask == 0 || preparation == nullptr)
        return 0.0f;
    const RenderNodeLODData& lod = preparation->lod;
    if (lod.calculateFade == nullptr || node.lodDataSetIndex >= lod.setCount)
        return 0.0f;
    const RenderNodeLODSet& set = lod.sets[node.lodDataSetIndex];
    if (group >= set.groupCount)
        return 0.0f;
    return lod.calculateFade(node.lodIndexMask, set.masks[group], set.fades[group]);
}

namespace
{
// The renderer type of the item at the position; -1 for a freed node and for one pending
// removal, whose renderer may have been destroyed since it was culled (by a script told of the
// culling) and gives no node.
int ItemType(const RenderNodeFillContext& context)
{
    const SceneNode& node = context.CurrentSceneNode();
    // Both tests must come before the renderer is dereferenced below.
    if (node.renderer == nullptr || (node.flags & SceneNode::kPendingRemovalBit) != 0)
        return -1;
    return node.renderer->GetRendererType();
}

// Every item of the run goes to the main thread (the run ends before an item pending removal).
void DefaultAddInJob(RenderNodeFillContext& context, void*)
{
    const int type = ItemType(context);
    // The bound is tested first because ItemType reads the visible list at position. The run stops
    // where the type changes, since another type may have another callback.
    while (context.position < context.end && ItemType(context) == type)
    {
        context.DeferNode();
        ++context.position;
    }
}

// Each renderer of the run builds its own node.
void DefaultAddOnMainThread(RenderNodeFillContext& context, void*)
{
    const int type = ItemType(context);
    while (context.position < context.end && ItemType(context) == type)
    {
        const SceneNode& node = context.CurrentSceneNode();
        RenderNodeFillArgs args;
        args.nodes = context.nodes;
        args.nodeIndex = int32_t(context.nodeIndex);
        args.lodFade = context.LODFadeOf(node);
        args.scratch = &context.scratch;
        const int32_t built = node.renderer->FillRenderNode(args);
        // FillRenderNode returns the index it filled, or -1 for no node. From slot 40, a result of
        // 40 moves on to 41, while -1 leaves 40 for the next renderer.
        if (built != -1)
            context.nodeIndex = uint32_t(built) + 1;
        ++context.position;
    }
}

typedef RenderNodeAddFunc CallbackTable[kRendererTypeCount];

void BuildJobTable(CallbackTable& table)
{
    for (int type = 0; type < kRendererTypeCount; ++type)
    {
        const RenderNodeTypeCallbacks& callbacks = g_RenderNodeCallbacks[type];
        // A type runs in jobs only when it registered both callbacks; otherwise its items are all
        // deferred to the main thread.
        table[type] = callbacks.addOnMainThread != nullptr && callbacks.addInJob != nullptr ? callbacks.addInJob
                                                                                            : &DefaultAddInJob;
    }
}

void BuildMainThreadTable(CallbackTable& table)
{
    for (int type = 0; type < kRendererTypeCount; ++type)
    {
        const RenderNodeTypeCallbacks& callbacks = g_RenderNodeCallbacks[type];
        table[type] = callbacks.addOnMainThread != nullptr ? callbacks.addOnMainThread : &DefaultAddOnMainThread;
    }
}

// Calls the type's callback for the run at the position; freed nodes are passed over.
void DispatchItem(RenderNodeFillContext& context, const CallbackTable& table, RenderNodePreparation& preparation,
                  RenderNodeAddFunc fallback)
{
    const int type = ItemType(context);
    if (type < 0)
    {
        ++context.position;
        return;
    }
    const uint32_t before = context.position;
    // A renderer's type field is six bits wide and can hold values up to 63, but the table has 16
    // entries; higher types take the fallback without per-type data.
    if (type < kRendererTypeCount)
        table[type](context, preparation.perTypeData[type]);
    else
        fallback(context, nullptr);
    // A callback that handled nothing would stall the walk.
    if (context.position == before)
        ++context.position;
}

void PointAtSource(RenderNodeFillContext& context, const RenderNodePreparation& preparation, int source)
{
    // Leaves position and end alone. They count within one source's list, so the caller must set
    // them anew after each switch.
    context.sourceIndex = source;
    context.sceneNodes = preparation.sources[source].nodes;
    context.bounds = preparation.sources[source].bounds;
    context.visible = &preparation.visible[source];
}

void PrepareRangeJob(void* userData, uint32_t rangeIndex)
{
    RenderNodePreparation& preparation = *static_cast<RenderNodePreparation*>(userData);
    RenderNodeFillContext& context = preparation.contexts[rangeIndex];
    CallbackTable table;
    BuildJobTable(table);

    const JobRange& range = preparation.ranges[rangeIndex];
    const uint64_t begin = range.start;
    const uint64_t end = range.start + range.count;
    uint64_t offset = 0;
    for (int source = 0; source < kRenderNodeSourceCount; ++source)
    {
        const uint64_t size = preparation.visible[source].size;
        // Cuts the range against this source's stretch of the joined lists. With lists of 100 and
        // 60 items, the range 80 to 128 covers positions 80 to 100 of the first and 0 to 28 of the
        // second.
        const uint64_t low = begin > offset ? begin : offset;
        const uint64_t high = end < offset + size ? end : offset + size;
        if (low < high)
        {
            PointAtSource(context, preparation, source);
            context.position = uint32_t(low - offset);
            context.end = uint32_t(high - offset);
            while (context.position < context.end)
                DispatchItem(context, table, preparation, &DefaultAddInJob);
        }
        offset += size;
    }
    // Skipped and deferred items leave this below the range's count. A callback may write at most
    // one node per item, or it would run into the next range's slots.
    preparation.written[rangeIndex] = context.nodeIndex - (preparation.initialNodeCount + uint32_t(range.start));
}

// Moves nodes of later ranges into the unused slots of earlier ones, so that the nodes lie
// together after the queue's earlier nodes.
void CombineRangesJob(void* userData)
{
    RenderNodePreparation& preparation = *static_cast<RenderNodePreparation*>(userData);
    RenderNode* nodes = preparation.queue->GetNodes().data();
    const uint32_t base = preparation.initialNodeCount;
    const int count = preparation.rangeCount;
    // Fills each gap with the last node of the last non-empty range, so node order is not kept.
    // Three ranges of 4 slots with 2, 4 and 1 written: slot 8 moves to 2, slot 7 to 3, leaving 4,
    // 3 and 0 written, which is 7 nodes in a row.
    for (int i = 0; i + 1 < count; ++i)
    {
        int last = count - 1;
        while (preparation.written[i] < preparation.ranges[i].count)
        {
            while (last > i && preparation.written[last] == 0)
                --last;
            if (last == i)
                break;
            const uint32_t from = base + uint32_t(preparation.ranges[last].start) + preparation.written[last] - 1;
            const uint32_t to = base + uint32_t(preparation.ranges[i].start) + preparation.written[i];
            // A plain copy that hands over the node's references: the old slot ends up past the
            // final count, so they are not held twice.
            nodes[to] = nodes[from];
            --preparation.written[last];
            ++preparation.written[i];
        }
    }
    uint32_t total = base;
    // With the gaps closed, the last non-empty range marks the end; if no range wrote anything,
    // the count stays at base.
    for (int i = count - 1; i >= 0; --i)
    {
        if (preparation.written[i] != 0)
        {
            total = base + uint32_t(preparation.ranges[i].start) + preparation.written[i];
            break;
        }
    }
    preparation.queue->SetRendererNodeCount(total);
}

void DestroyPreparation(RenderNodePreparation* preparation)
{
    for (int type = 0; type < kRendererTypeCount; ++type)
    {
        // Runs for each type that has a destroy callback, with null if the type made no data.
        if (g_RenderNodeCallbacks[type].destroyThreadData != nullptr)
            g_RenderNodeCallbacks[type].destroyThreadData(preparation->perTypeData[type]);
    }
    VIREL_DELETE(preparation, kMemTempJobAlloc);
}
} // namespace

void RegisterRenderNodeCallbacks(int rendererType, RenderNodeAddFunc addOnMainThread, RenderNodeAddFunc addInJob,
                                 RenderNodeCreateThreadDataFunc createThreadData,
                                 RenderNodeDestroyThreadDataFunc destroyThreadData)
{
    if (rendererType < 0 || rendererType >= kRendererTypeCount)
    {
        ErrorStringMsg("Render node callbacks for renderer type %d refused: types are 0 to %d.", rendererType,
                       kRendererTypeCount - 1);
        return;
    }
    RenderNodeTypeCallbacks& entry = g_RenderNodeCallbacks[rendererType];
    entry.addOnMainThread = addOnMainThread;
    entry.addInJob = addInJob;
    entry.createThreadData = createThreadData;
    entry.destroyThreadData = destroyThreadData;
}

const RenderNodeTypeCallbacks& GetRenderNodeCallbacks(int rendererType)
{
    // An empty entry for types out of range, so the returned reference is always valid.
    static const RenderNodeTypeCallbacks s_None;
    return rendererType >= 0 && rendererType < kRendererTypeCount ? g_RenderNodeCallbacks[rendererType] : s_None;
}

RenderNodePreparation* PrepareRenderNodes(RenderNodeQueue& queue, const IndexList* visibleLists,
                                          const RenderNodeSource* sources, const RenderNodeLODData* lod, uint32_t flags,
                                          JobTicket dependency)
{
    uint64_t total = 0;
    for (int source = 0; source < kRenderNodeSourceCount; ++source)
        total += visibleLists[source].size;
    // Null is a normal result: FinishRenderNodes returns false for it and adds no projector nodes.
    if (total == 0)
        return nullptr;

    const uint32_t initial = queue.GetRendererNodeCount();
    // All slots are reserved before any job starts, because the jobs write through a raw pointer
    // to the node array, which must not move under them.
    if (!queue.ResizeNodes(initial + total))
        return nullptr;

    RenderNodePreparation* preparation = VIREL_NEW(RenderNodePreparation, kMemTempJobAlloc)();
    preparation->queue = &queue;
    for (int source = 0; source < kRenderNodeSourceCount; ++source)
    {
        preparation->sources[source] = sources[source];
        preparation->visible[source] = visibleLists[source];
    }
    if (lod != nullptr)
        preparation->lod = *lod;
    preparation->flags = flags;
    for (int type = 0; type < kRendererTypeCount; ++type)
    {
        if (g_RenderNodeCallbacks[type].createThreadData != nullptr)
            preparation->perTypeData[type] = g_RenderNodeCallbacks[type].createThreadData();
    }

    // Ranges write after the nodes the queue already holds.
    preparation->initialNodeCount = initial;
    preparation->rangeCount = BuildJobRanges(preparation->ranges, total, kMinRenderersPerJob);
    for (int i = 0; i < preparation->rangeCount; ++i)
    {
        RenderNodeFillContext& context = preparation->contexts[i];
        context.nodes = queue.GetNodes().data();
        // A scratch buffer per range, so that jobs do not carve node data from the same page.
        context.scratch = PageScratchBuffer(queue.GetAllocator());
        // With 10 nodes already queued, a range starting at item 128 writes from slot 138.
        context.nodeIndex = initial + uint32_t(preparation->ranges[i].start);
        context.rangeIndex = i;
        context.preparation = preparation;
    }

    // Jobs may start at once, so the preparation must be complete here. The list sizes were read
    // above and must be final at the call, even with a dependency.
    if (dependency.IsEmpty())
        SubmitJobForEach(preparation->fence, &PrepareRangeJob, preparation, preparation->rangeCount, &CombineRangesJob);
    else
        SubmitJobForEachAfter(preparation->fence, &PrepareRangeJob, preparation, preparation->rangeCount, dependency,
                              &CombineRangesJob);
    return preparation;
}

bool FinishRenderNodes(RenderNodePreparation* preparation)
{
    if (preparation == nullptr)
        return false;
    // Until this returns, the queue's node count and the deferred lists still belong to the jobs.
    WaitForJobTicket(preparation->fence);
    RenderNodeQueue& queue = *preparation->queue;
    CallbackTable table;
    BuildMainThreadTable(table);

    for (int i = 0; i < preparation->rangeCount; ++i)
    {
        RenderNodeFillContext& context = preparation->contexts[i];
        for (size_t d = 0; d < context.deferred.size(); ++d)
        {
            const DeferredRenderNode entry = context.deferred[d];
            PointAtSource(context, *preparation, entry.sourceIndex);
            context.position = entry.position;
            // An end one past the position limits a callback that handles whole runs to this
            // single item.
            context.end = entry.position + 1;
            // The context's own index still points into its old range, so it restarts at the
            // queue's end. There is room: each visible item had a slot reserved, and the combining
            // job packed the nodes at the front.
            context.nodeIndex = queue.GetRendererNodeCount();
            DispatchItem(context, table, *preparation, &DefaultAddOnMainThread);
            queue.SetRendererNodeCount(context.nodeIndex);
        }
    }

    // A context left without a page could not carve some node's data: that renderer got no node.
    for (int i = 0; i < preparation->rangeCount; ++i)
    {
        if (preparation->contexts[i].scratch.data == nullptr)
        {
            LogMessageOnce("Some renderers were not drawn: the RenderNodeQueue page allocator has no page left.",
                           kLogModeError);
            break;
        }
    }

    const RenderNodeProjectorHooks* projectors = &GetRenderNodeProjectorHooks();
    const uint32_t projectorCount =
        (preparation->flags & kPrepareProjectorNodes) != 0 && projectors->count != nullptr ? projectors->count() : 0;
    if (projectorCount != 0)
    {
        const uint32_t first = queue.GetRendererNodeCount();
        // If the queue cannot grow, the projectors are left out and the renderer nodes stay.
        if (queue.ResizeNodes(first + projectorCount))
        {
            PageScratchBuffer scratch(queue.GetAllocator());
            queue.SetProjectorNodeCount(projectors->add(queue, first, scratch));
        }
    }
    // Drops the slots reserved for items that gave no node.
    const uint32_t finalCount = queue.GetSizeInUse();
    queue.ResizeNodes(finalCount);
    // Compared before the preparation is destroyed, since the starting count lives in it. Nodes
    // already queued beforehand do not count as a change.
    const bool changed = finalCount != preparation->initialNodeCount;
    DestroyPreparation(preparation);
    return changed;
}

VIREL_DEFINE_HOOK_TABLE(RenderNodeProjectorHooks, kHookTableRequired, VIREL_HOOK_SLOT(count), VIREL_HOOK_SLOT(add))

bool PrepareRenderNodesNow(RenderNodeQueue& queue, const IndexList* visibleLists, const RenderNodeSource* sources,
                           const RenderNodeLODData* lod, uint32_t flags)
{
    // Blocks the calling thread until the jobs are done; an empty or failed preparation comes back
    // as false.
    return FinishRenderNodes(PrepareRenderNodes(queue, visibleLists, sources, lod, flags));
}

void SetDeviceWorldMatrix(const Matrix4x4f& matrix, int transformType)
{
    GetGfxDevice().SetWorldMatrixAndType(matrix, transformType);
}
