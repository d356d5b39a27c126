#pragma once
// SceneRendererRegistry: every renderer of the scene that cameras cull, laid out for culling:
// one compact node per renderer in a dense array, beside it each node's world bounds (written
// by the renderer-type updater) and a visibility byte. A renderer's handle is the index of its
// node. Removing a renderer moves the last node into its place and gives the moved renderer its
// new handle, so the arrays stay dense. The first GetStaticNodeCount() nodes would be the
// renderers of the scene's occlusion data in its order; no occlusion module exists, so that
// prefix stays empty and every node is dynamic.
//
// While the arrays are iterated (culling jobs read them, the visibility notifications walk
// them), additions and removals are queued and ApplyPendingChanges applies them afterwards, once
// each: a removed node stays, marked pending, until then; queued removals go highest handle
// first, so no swap moves a node that is still to be removed; a queued addition runs the
// renderer's ApplySettings, which adds it if it should still be in the scene. A renderer removed
// and added again within one iteration is added after the removals, so it ends with one node.
//
// Visibility byte bits: 0 seen by a camera this frame, 1 seen last frame, 2 became-visible sent
// this frame. Each camera's culling hands NotifyVisibility the nodes it saw, and the renderers
// not seen before are told they became visible, once a frame however many cameras see them;
// EndFrameVisibility, early in the next frame, tells those that no camera saw that they became
// invisible and moves the bytes on. Nodes pending removal are told nothing: their renderer may
// be gone already, and its removal told it.
//
// The registry's first member is the frame's global list of intermediate renderers, which every
// camera culls and the end of the frame empties.
//
// Main thread for every change; culling jobs read the arrays while the iteration depth is
// raised. The registry exists between the runtime's start-up and cleanup.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/RenderNodes/SceneNode.h"

#include <cstdint>

class BaseRenderer;

// The nodes one camera's culling found visible: indices into the static prefix and into the
// dynamic part (counted from its start).
struct SceneVisibilityResult
{
    const int32_t* staticIndices = nullptr;
    int32_t staticCount = 0;
    const int32_t* dynamicIndices = nullptr;
    int32_t dynamicCount = 0;
};

class SceneRendererRegistry
{
public:
    enum : uint8_t
    {
        kVisibleThisFrame = 1 << 0,
        kVisibleLastFrame = 1 << 1,
        kBecameVisibleSent = 1 << 2,
    };

    // Registers NotifyVisibility in the global culling-finished list, whose first argument is
    // a SceneVisibilityResult.
    SceneRendererRegistry();
    // Destroys the intermediate renderers and unregisters the callback.
    ~SceneRendererRegistry();
    SceneRendererRegistry(const SceneRendererRegistry&) = delete;
    SceneRendererRegistry& operator=(const SceneRendererRegistry&) = delete;

    // A node for the renderer with its layer; -1 after queueing the request while an iteration
    // is under way.
    SceneHandle AddRenderer(BaseRenderer* renderer);
    // Appends a default node for the renderer (which may be null) and the layer, with bounds for
    // the updater to fill and a clear visibility byte; the new node's index.
    SceneHandle AddNode(BaseRenderer* renderer, int32_t layer);
    // Removes the node and answers its renderer; while iterating, marks it and queues the
    // removal (once). A handle outside the nodes is logged as "Invalid SceneHandle" and changes
    // nothing (null).
    BaseRenderer* RemoveRenderer(SceneHandle handle);
    // Forgets the first queued addition of the renderer; nothing when none is queued.
    void CancelPendingAddition(BaseRenderer* renderer);
    bool IsAdditionPending(const BaseRenderer* renderer) const;

    // Brackets an iteration; iterations nest.
    void SetIterating(bool iterating);
    bool IsIterating() const { return m_IterationDepth > 0; }
    // The queued changes: additions queued before any removal, the removals (highest handle
    // first), the other additions. Nothing while iterating.
    void ApplyPendingChanges();
    // Before a camera renders: the queued changes. (A static occlusion mapping, which would be
    // rebuilt here, needs an occlusion module.)
    void BeginCameraRender() { ApplyPendingChanges(); }

    // One camera's visible nodes; see the header comment.
    void NotifyVisibility(const SceneVisibilityResult& result);
    // Once a frame, early in it: see the header comment; then the queued changes.
    void EndFrameVisibility();
    // Destroys the frame's global intermediate renderers.
    void ResetIntermediateRenderers() { m_IntermediateRenderers.Truncate(0); }
    // Renderers whose transform was last updated in the frame keep their matrix as previous.
    void StorePreviousMatrices(int32_t frame);

    IntermediateRenderers& GetIntermediateRenderers() { return m_IntermediateRenderers; }

    size_t GetNodeCount() const { return m_Nodes.size(); }
    size_t GetStaticNodeCount() const { return 0; }
    size_t GetDynamicNodeCount() const { return m_Nodes.size() - GetStaticNodeCount(); }
    SceneNode* GetNodes() { return m_Nodes.data(); }
    SceneNode* GetDynamicNodes() { return m_Nodes.data() + GetStaticNodeCount(); }
    AABB* GetBounds() { return m_Bounds.data(); }
    AABB* GetDynamicBounds() { return m_Bounds.data() + GetStaticNodeCount(); }
    const uint8_t* GetVisibility() const { return m_Visibility.data(); }

    // By handle, which must lie below GetNodeCount().
    SceneNode& GetNode(SceneHandle handle) { return m_Nodes[size_t(handle)]; }
    const SceneNode& GetNode(SceneHandle handle) const { return m_Nodes[size_t(handle)]; }
    const AABB& GetBounds(SceneHandle handle) const { return m_Bounds[size_t(handle)]; }

private:
    struct PendingAddition
    {
        BaseRenderer* renderer; // null once cancelled
        bool beforeRemovals;
    };

    bool IsInRange(SceneHandle handle) const { return handle >= 0 && size_t(handle) < m_Nodes.size(); }
    bool IsNotifiable(size_t index) const
    {
        return m_Nodes[index].renderer != nullptr && (m_Nodes[index].flags & SceneNode::kPendingRemovalBit) == 0;
    }
    void MarkVisible(int32_t index, size_t first, size_t end);
    void ApplyPendingAdditions(bool beforeRemovals);

    IntermediateRenderers m_IntermediateRenderers;
    dynamic_array<PendingAddition> m_PendingAdditions;
    dynamic_array<SceneHandle> m_PendingRemovals;
    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
    dynamic_array<uint8_t> m_Visibility;
    int32_t m_IterationDepth = 0;
};

// The scene's registry, between the runtime's start-up and cleanup.
SceneRendererRegistry& GetSceneRendererRegistry();
// The frame's end for intermediate renderers: the registry's global list and every camera's own
// are emptied (the cameras' lists stay).
void ResetSceneIntermediateRenderers();

// The runtime start-up record of the registry, the per-camera intermediate renderers and the
// player-loop phases that drive them.
void RegisterSceneRendererRegistryRecord();
