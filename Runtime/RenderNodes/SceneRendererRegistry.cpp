/*
 * Keeps the scene's renderers in parallel arrays of nodes, bounds and visibility bytes, and tells
 * renderers when cameras start or stop seeing them. Outside an iteration, additions and removals
 * change the arrays at once; inside one they wait in two queues until ApplyPendingChanges.
 * Visibility enters through the culling-finished callback, which marks and notifies, and
 * EndFrameVisibility ages the marks and then applies the queues. The code at the end creates the
 * single registry together with the lists and pool it depends on, and connects it to the player
 * loop.
 */
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"

#include <algorithm>

namespace
{
SceneRendererRegistry* s_Registry = nullptr;

// The culling-finished list's arguments: the camera's visible nodes, then its renderer lists.
void OnCullingFinished(void* registry, void* visibility, void* /*rendererLists*/)
{
    if (visibility != nullptr)
        static_cast<SceneRendererRegistry*>(registry)->NotifyVisibility(
            *static_cast<const SceneVisibilityResult*>(visibility));
}
} // namespace

SceneRendererRegistry::SceneRendererRegistry()
    : m_PendingAdditions(kMemDynamicArray), m_PendingRemovals(kMemDynamicArray), m_Nodes(kMemDynamicArray),
      m_Bounds(kMemDynamicArray), m_Visibility(kMemDynamicArray)
{
    GetGlobalCallbackTable().cullingFinished.Register(&OnCullingFinished, this);
}

SceneRendererRegistry::~SceneRendererRegistry()
{
    // The renderers go while the rest of the registry and their pool still exist.
    m_IntermediateRenderers.Truncate(0);
    GetGlobalCallbackTable().cullingFinished.Unregister(&OnCullingFinished, this);
}

// A queued renderer gets no handle here; it receives a node later, when ApplyPendingChanges runs
// its ApplySettings.
SceneHandle SceneRendererRegistry::AddRenderer(BaseRenderer* renderer)
{
    if (renderer == nullptr)
        return kInvalidSceneHandle;
    if (!IsIterating())
        return AddNode(renderer, renderer->GetLayer());

    PendingAddition* entry = nullptr;
    for (PendingAddition& pending : m_PendingAdditions)
    {
        if (pending.renderer == renderer)
            entry = &pending;
    }
    // A renderer already queued reuses its entry, so repeated requests do not run ApplySettings
    // several times.
    if (entry == nullptr)
    {
        m_PendingAdditions.push_back(PendingAddition{renderer, true});
        entry = &m_PendingAdditions.back();
    }
    entry->beforeRemovals = true;
    // Removed and added again in this iteration: it joins after its old node went.
    for (SceneHandle removed : m_PendingRemovals)
    {
        // Queued handles still name the right nodes, because nothing moves while iterating.
        if (m_Nodes[size_t(removed)].renderer == renderer)
            entry->beforeRemovals = false;
    }
    return kInvalidSceneHandle;
}

// All three arrays grow together, since one index serves them all. Growth can move their storage,
// so pointers from GetNodes or GetBounds must be fetched again afterwards.
SceneHandle SceneRendererRegistry::AddNode(BaseRenderer* renderer, int32_t layer)
{
    const SceneHandle handle = SceneHandle(m_Nodes.size());
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    m_Nodes.push_back(node);
    m_Bounds.push_back(AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
    m_Visibility.push_back(0);
    return handle;
}

// The removed renderer's own stored handle is not reset here; just the renderer moved into the
// hole gets a new one.
BaseRenderer* SceneRendererRegistry::RemoveRenderer(SceneHandle handle)
{
    if (!IsInRange(handle))
    {
        ErrorString("Invalid SceneHandle");
        return nullptr;
    }
    const size_t index = size_t(handle);
    BaseRenderer* removed = m_Nodes[index].renderer;
    if (IsIterating())
    {
        // A removal overrides an earlier request to add the same renderer again, so that entry is
        // cancelled.
        for (PendingAddition& pending : m_PendingAdditions)
        {
            if (pending.renderer != nullptr && pending.renderer->GetSceneHandle() == handle)
            {
                pending.renderer = nullptr;
                break;
            }
        }
        m_Nodes[index].flags |= SceneNode::kPendingRemovalBit;
        // A handle queued twice would, on its second turn, remove whichever node had been moved
        // into the slot.
        if (std::find(m_PendingRemovals.begin(), m_PendingRemovals.end(), handle) == m_PendingRemovals.end())
            m_PendingRemovals.push_back(handle);
        return removed;
    }
    if (index < GetStaticNodeCount())
    {
        // Static slots keep their place in the occlusion order.
        m_Visibility[index] = 0;
        m_Nodes[index].renderer = nullptr;
        return removed;
    }
    // With five nodes, removing handle 1 copies node 4 into slot 1, tells its renderer its handle
    // is now 1, and drops the last slot. Its visibility byte moves too, so it is not notified
    // anew.
    const size_t last = m_Nodes.size() - 1;
    if (index != last)
    {
        // An empty last node moves too: the hole must not keep the removed renderer.
        m_Nodes[index] = m_Nodes[last];
        m_Bounds[index] = m_Bounds[last];
        m_Visibility[index] = m_Visibility[last];
        if (m_Nodes[index].renderer != nullptr)
            m_Nodes[index].renderer->SetSceneHandle(handle);
    }
    m_Nodes.pop_back();
    m_Bounds.pop_back();
    m_Visibility.pop_back();
    return removed;
}

void SceneRendererRegistry::CancelPendingAddition(BaseRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    for (PendingAddition& pending : m_PendingAdditions)
    {
        if (pending.renderer == renderer)
        {
            // The entry is emptied, not erased, so the index loop in ApplyPendingAdditions neither
            // skips nor repeats entries.
            pending.renderer = nullptr;
            return;
        }
    }
}

bool SceneRendererRegistry::IsAdditionPending(const BaseRenderer* renderer) const
{
    // Cancelled entries hold null, so a null argument would otherwise match one of them.
    if (renderer == nullptr)
        return false;
    for (const PendingAddition& pending : m_PendingAdditions)
    {
        if (pending.renderer == renderer)
            return true;
    }
    return false;
}

// A surplus end is ignored, so the depth never drops below zero.
void SceneRendererRegistry::SetIterating(bool iterating)
{
    if (iterating)
        ++m_IterationDepth;
    else if (m_IterationDepth > 0)
        --m_IterationDepth;
}

void SceneRendererRegistry::ApplyPendingAdditions(bool beforeRemovals)
{
    // In place, by index: a renderer's ApplySettings may destroy another queued renderer, whose
    // destruction cancels its entry here.
    for (size_t i = 0; i < m_PendingAdditions.size(); ++i)
    {
        // A copy is taken because ApplySettings can reach back into the queue.
        const PendingAddition pending = m_PendingAdditions[i];
        if (pending.renderer != nullptr && pending.beforeRemovals == beforeRemovals)
            pending.renderer->ApplySettings();
    }
}

void SceneRendererRegistry::ApplyPendingChanges()
{
    if (IsIterating())
        return;
    // These append at the end of the arrays, so the handles queued for removal stay valid.
    ApplyPendingAdditions(true);
    if (!m_PendingRemovals.empty())
    {
        dynamic_array<SceneHandle> removals(kMemTempAlloc);
        removals.swap(m_PendingRemovals);
        // Highest first, so that no swap moves a node that is still to be removed.
        std::sort(removals.begin(), removals.end());
        // With nodes 0 to 4 and removals 1 and 4, handle 4 is popped first and node 3 then fills
        // slot 1. In rising order node 4 would move into slot 1 and escape its own removal.
        for (size_t i = removals.size(); i-- > 0;)
            RemoveRenderer(removals[i]);
    }
    ApplyPendingAdditions(false);
    // Applied entries stay queued until here, after both passes have picked theirs by
    // beforeRemovals.
    m_PendingAdditions.release_storage();
}

void SceneRendererRegistry::MarkVisible(int32_t index, size_t first, size_t end)
{
    // Indices from culling that name no node of the part are ignored.
    if (index >= 0 && first + size_t(index) < end)
        m_Visibility[first + size_t(index)] |= kVisibleThisFrame;
}

void SceneRendererRegistry::NotifyVisibility(const SceneVisibilityResult& result)
{
    const size_t staticCount = GetStaticNodeCount();
    for (int32_t i = 0; i < result.staticCount; ++i)
        MarkVisible(result.staticIndices[i], 0, staticCount);
    for (int32_t i = 0; i < result.dynamicCount; ++i)
        MarkVisible(result.dynamicIndices[i], staticCount, m_Nodes.size());

    // What the renderers do when told is queued.
    SetIterating(true);
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        // The byte must equal 1 exactly: 3 means also seen last frame, and 5 means already told
        // for an earlier camera this frame.
        if (m_Visibility[i] == kVisibleThisFrame && IsNotifiable(i))
        {
            m_Nodes[i].renderer->BecameVisible();
            m_Visibility[i] |= kBecameVisibleSent;
        }
    }
    // The queue is not applied here; it waits for the next camera render or EndFrameVisibility.
    SetIterating(false);
}

void SceneRendererRegistry::EndFrameVisibility()
{
    SetIterating(true);
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        // A byte of exactly 2 means seen last frame but by no camera since.
        if (m_Visibility[i] == kVisibleLastFrame && IsNotifiable(i))
            m_Nodes[i].renderer->BecameInvisible();
        // Bit 0 becomes bit 1 and the rest clears, so 1, 3 and 5 turn into 2, and 2 turns into 0.
        // Nodes that cannot be notified age as well.
        m_Visibility[i] = uint8_t((m_Visibility[i] & kVisibleThisFrame) << 1);
    }
    SetIterating(false);
    ApplyPendingChanges();
}

void SceneRendererRegistry::StorePreviousMatrices(int32_t frame)
{
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        BaseRenderer* renderer = m_Nodes[i].renderer;
        // IsNotifiable must come first, since the renderer may be null or already destroyed. No
        // iteration is raised here, so the copy must not add or remove renderers.
        if (IsNotifiable(i) && renderer->GetLastTransformUpdateFrame() == frame)
            renderer->CopyWorldMatrixIntoPrevious();
    }
}

SceneRendererRegistry& GetSceneRendererRegistry()
{
    return *s_Registry;
}

void ResetSceneIntermediateRenderers()
{
    // Unlike GetSceneRendererRegistry, this tolerates a missing registry.
    if (s_Registry != nullptr)
        s_Registry->ResetIntermediateRenderers();
    // A camera that did not render this frame still holds what was made for it; it must not
    // draw it, nor let it pile up, in a later frame.
    if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        perCamera->ClearAll();
}

namespace
{
void EndFrameVisibilityPhase()
{
    s_Registry->EndFrameVisibility();
}

const PlayerSceneRendererHooks kPlayerHooks = {&EndFrameVisibilityPhase, &ResetSceneIntermediateRenderers};

void CreateSceneRendererRegistry(void*)
{
    // The renderers' pool first: the lists destroy their renderers into it.
    CreateCanvasBatchRendererPool();
    CreatePerCameraIntermediateRenderers();
    s_Registry = VIREL_NEW(SceneRendererRegistry, kMemRenderer)();
    // The hooks go in last, because EndFrameVisibilityPhase uses the registry without a null
    // check.
    SetPlayerSceneRendererHooks(&kPlayerHooks);
}

void DestroySceneRendererRegistry(void*)
{
    // Teardown reverses creation: hooks first, so no phase reaches a deleted registry, and the
    // pool last, after both owners of intermediate renderers are gone.
    SetPlayerSceneRendererHooks(nullptr);
    VIREL_DELETE(s_Registry, kMemRenderer);
    s_Registry = nullptr;
    DestroyPerCameraIntermediateRenderers();
    DestroyCanvasBatchRendererPool();
}
} // namespace

void RegisterSceneRendererRegistryRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSceneRendererRegistry, &DestroySceneRendererRegistry, 0);
}
