#pragma once
// SceneRendererRegistry: the renderers of the scene that cameras cull, one node per renderer
// with what culling reads without touching the renderer (layer, scene, LOD data, shadow and
// occludee words) and, beside the nodes, each node's world bounds. A renderer's handle is the
// index of its node; a removed renderer leaves a free node (null renderer) that the next
// addition takes, so handles of other renderers never change.
//
// While an iteration is under way (culling walks the nodes), additions are queued instead and
// AddRenderer answers -1; ApplyPendingChanges, once the iteration ended, runs each queued
// renderer's ApplySettings, which adds it then. A queued addition can be cancelled.
//
// Main thread only; jobs read the nodes and write the bounds of their own nodes while the main
// thread waits for them.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"

#include <cstdint>

class BaseRenderer;

typedef int32_t SceneHandle;
constexpr SceneHandle kInvalidSceneHandle = -1;

struct SceneNode
{
    BaseRenderer* renderer = nullptr;
    int64_t sceneHandle = 0;
    int32_t layer = 0;
    uint16_t lodDataSetIndex = 0;
    uint16_t dynamicOccludee = 0;
    uint8_t lodMask = 0;
    // Bits 0-27: LOD group index; 28: the game object receives "OnWillRenderObject";
    // 29: pending removal; 30-31: cast shadows mode.
    uint32_t flags = 0;

    static constexpr uint32_t kLODGroupMask = (1u << 28) - 1u;
    static constexpr uint32_t kWillRenderObjectBit = 1u << 28;
    static constexpr uint32_t kPendingRemovalBit = 1u << 29;
    static constexpr int kCastShadowsShift = 30;
};

class SceneRendererRegistry
{
public:
    SceneRendererRegistry();
    ~SceneRendererRegistry();
    SceneRendererRegistry(const SceneRendererRegistry&) = delete;
    SceneRendererRegistry& operator=(const SceneRendererRegistry&) = delete;

    // A node for the renderer with the given layer; -1 after queueing the request while an
    // iteration is under way.
    SceneHandle AddRenderer(BaseRenderer* renderer, int32_t layer);
    // Forgets a queued addition of the renderer; nothing happens when none is queued.
    void CancelPendingAdd(BaseRenderer* renderer);
    bool IsAddPending(const BaseRenderer* renderer) const;
    // Frees the node; a handle that names no renderer is logged as "Invalid SceneHandle".
    void RemoveRenderer(SceneHandle handle);

    void BeginIteration() { ++m_IterationDepth; }
    void EndIteration();
    bool IsIterating() const { return m_IterationDepth > 0; }
    // Runs ApplySettings of every renderer whose addition was queued, in the order queued.
    void ApplyPendingChanges();

    // Nodes and bounds, by handle; free nodes have a null renderer.
    size_t GetNodeCount() const { return m_Nodes.size(); }
    SceneNode& GetNode(SceneHandle handle) { return m_Nodes[size_t(handle)]; }
    const SceneNode& GetNode(SceneHandle handle) const { return m_Nodes[size_t(handle)]; }
    AABB* GetWorldBounds() { return m_WorldBounds.data(); }
    const AABB& GetWorldBounds(SceneHandle handle) const { return m_WorldBounds[size_t(handle)]; }
    size_t GetRendererCount() const { return m_Nodes.size() - m_FreeNodes.size(); }

private:
    bool IsValid(SceneHandle handle) const
    {
        return handle >= 0 && size_t(handle) < m_Nodes.size() && m_Nodes[size_t(handle)].renderer != nullptr;
    }

    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_WorldBounds;
    dynamic_array<SceneHandle> m_FreeNodes;
    dynamic_array<BaseRenderer*> m_PendingAdds;
    int m_IterationDepth = 0;
};

// The scene's registry, made on first use.
SceneRendererRegistry& GetSceneRendererRegistry();
