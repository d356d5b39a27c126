#pragma once
// Render-node preparation: every visible renderer becomes a RenderNode of a RenderNodeQueue,
// built in parallel by renderer type.
//
// The callback table holds, per renderer type (0..15), four functions, registered by the
// renderer modules at class initialisation: add nodes on the main thread (may load assets),
// add nodes in a job (loads nothing; defers to the main thread what it cannot build), and the
// optional create and destroy of per-thread data. A type without a main-thread callback uses the
// defaults: in jobs every item that is not pending removal is deferred; on the main thread each
// renderer's own BaseRenderer::FillRenderNode builds its node.
//
// PrepareRenderNodes walks the concatenation of up to five visible lists in job ranges (at
// least 128 renderers a job, at most 16 jobs), each range writing its nodes from its own start
// and carving from its own scratch buffer; a combine step after the ranges makes the nodes
// contiguous. FinishRenderNodes (main thread) waits, builds the deferred nodes after them and
// sets the queue's node count. Nodes already in the queue stay: new ones go after them.
//
// A callback handles a run of consecutive items of its type from the context's position and
// leaves the position after the run and the node index after the nodes it wrote.
//
// Threads: registration and Prepare/Finish on the main thread; the job callbacks on workers.
// The queue must not be read between Prepare and Finish.

#include "Runtime/Core/Allocator/PageAllocator.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <cstdint>

class RenderNodeQueue;
struct RenderNodePreparation;
struct SceneNode;

// The renderers one visible list indexes: the scene nodes (with their renderers) and their
// world bounds.
struct RenderNodeSource
{
    const SceneNode* nodes = nullptr;
    const AABB* bounds = nullptr;
    // The number of nodes, which culling walks.
    uint32_t count = 0;
};

// A list of indices into a renderer source. A list that culling fills owns storage for capacity
// indices (its candidates) and never grows; a list made over other storage leaves it 0.
struct IndexList
{
    const int32_t* indices = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
};

constexpr int kRenderNodeSourceCount = 5;

// The culling pass's level-of-detail data: per data set (a scene node's LOD data set index) each
// group's selected level mask and fade, and the function that turns a renderer's level mask and
// its group's into the renderer's fade.
struct RenderNodeLODSet
{
    const uint8_t* masks = nullptr;
    const float* fades = nullptr;
    uint32_t groupCount = 0;
};
typedef float (*RenderNodeLODFadeFunc)(uint8_t rendererMask, uint8_t groupMask, float groupFade);
struct RenderNodeLODData
{
    const RenderNodeLODSet* sets = nullptr;
    uint32_t setCount = 0;
    RenderNodeLODFadeFunc calculateFade = nullptr;
};

enum RenderNodePrepareFlags : uint32_t
{
    kPrepareProjectorNodes = 1u << 0,
    // Nodes need their light-probe and reflection-probe data.
    kPrepareProbeData = 1u << 1,
};

struct DeferredRenderNode
{
    int32_t sourceIndex;
    uint32_t position;
};

// The state one job range (or the main thread's deferred pass) works with.
struct RenderNodeFillContext
{
    RenderNode* nodes = nullptr;
    uint32_t nodeIndex = 0;
    PageScratchBuffer scratch;
    int32_t sourceIndex = 0;
    const SceneNode* sceneNodes = nullptr;
    const AABB* bounds = nullptr;
    const IndexList* visible = nullptr;
    uint32_t position = 0;
    uint32_t end = 0;
    int32_t rangeIndex = 0;
    dynamic_array<DeferredRenderNode> deferred{kMemTempJobAlloc};
    RenderNodePreparation* preparation = nullptr;

    // Hands the item at the position to the main thread; the callback then skips it.
    void DeferNode();
    const SceneNode& CurrentSceneNode() const;
    bool NeedsProbeData() const;
    // The fade of the scene node's renderer from the pass's LOD data; 0 outside a LOD group.
    float LODFadeOf(const SceneNode& node) const;
};

typedef void (*RenderNodeAddFunc)(RenderNodeFillContext& context, void* perThreadData);
typedef void* (*RenderNodeCreateThreadDataFunc)();
typedef void (*RenderNodeDestroyThreadDataFunc)(void* data);

struct RenderNodeTypeCallbacks
{
    RenderNodeAddFunc addOnMainThread = nullptr;
    RenderNodeAddFunc addInJob = nullptr;
    RenderNodeCreateThreadDataFunc createThreadData = nullptr;
    RenderNodeDestroyThreadDataFunc destroyThreadData = nullptr;
};

// Stores the four functions for the type, overwriting what was there; a type outside 0..15 is
// refused with an error.
void RegisterRenderNodeCallbacks(int rendererType, RenderNodeAddFunc addOnMainThread, RenderNodeAddFunc addInJob,
                                 RenderNodeCreateThreadDataFunc createThreadData = nullptr,
                                 RenderNodeDestroyThreadDataFunc destroyThreadData = nullptr);
const RenderNodeTypeCallbacks& GetRenderNodeCallbacks(int rendererType);

// Submits the preparation after the dependency (none when empty); null, with nothing submitted
// and the queue untouched, when the lists hold no item. lod may be null.
RenderNodePreparation* PrepareRenderNodes(RenderNodeQueue& queue, const IndexList* visibleLists,
                                          const RenderNodeSource* sources, const RenderNodeLODData* lod, uint32_t flags,
                                          JobTicket dependency = JobTicket());
// Completes and frees the preparation; whether the queue's node count changed. Null: false.
bool FinishRenderNodes(RenderNodePreparation* preparation);
// Both at once.
bool PrepareRenderNodesNow(RenderNodeQueue& queue, const IndexList* visibleLists, const RenderNodeSource* sources,
                           const RenderNodeLODData* lod, uint32_t flags);

// The main-thread device gets the node's object-to-world matrix and its transform type (which
// selects the winding of mirrored objects).
void SetDeviceWorldMatrix(const Matrix4x4f& matrix, int transformType);

// What adds the projectors' nodes after the renderer nodes when a preparation asks for them
// (kPrepareProjectorNodes), installed by the cameras' library: how many projectors there are, and
// the nodes written from the first node index on, carved from the scratch buffer, their number.
struct RenderNodeProjectorHooks
{
    uint32_t (*count)();
    uint32_t (*add)(RenderNodeQueue& queue, uint32_t firstNode, PageScratchBuffer& scratch);
};
VIREL_DECLARE_HOOK_TABLE(RenderNodeProjectorHooks);
