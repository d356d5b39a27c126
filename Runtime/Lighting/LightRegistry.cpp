/*
 * Keeps lights in a circular doubly linked list threaded through a node inside each light, so
 * linking and unlinking take constant time and allocate nothing. Adding a light also switches on
 * change tracking for its transform, under one system index taken from the transform change
 * dispatch; the sync later asks the dispatch which transforms moved and recomputes those lights'
 * data. The main-light search walks the same list, gathers directional candidates and lets the
 * brightness pick choose among them. The dispatch must exist before the registry is constructed
 * for moves to be tracked, because the index is requested only there.
 */
#include "Runtime/Lighting/LightRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

namespace
{
LightRegistry* s_LightRegistry = nullptr;

// Hide flags of objects that exist only for tools and are never lit with.
constexpr uint32_t kHiddenFromScene = 61;

Transform* TransformOf(const Light& light)
{
    GameObject* gameObject = light.GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

// The node must be linked, since both neighbours are dereferenced without a test. The head takes
// part in the ring, so the first, last or only node needs no special case.
void Unlink(LightListNode& node)
{
    node.previous->next = node.next;
    node.next->previous = node.previous;
    node.previous = nullptr;
    node.next = nullptr;
}
} // namespace

LightRegistry::LightRegistry() : m_ChangeSystem(-1)
{
    // An empty list is the head pointing at itself, which is what IsEmpty and the ends of the
    // walks compare against.
    m_Head.previous = &m_Head;
    m_Head.next = &m_Head;
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        m_ChangeSystem = dispatch->AddSystem(kTransformChangeKindsTRS);
}

LightRegistry::~LightRegistry()
{
    // The registry does not own the lights, so their nodes are detached rather than left pointing
    // at a head that is about to go.
    while (!IsEmpty())
        Unlink(*m_Head.next);
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->RemoveSystem(m_ChangeSystem);
}

size_t LightRegistry::Count() const
{
    size_t count = 0;
    for (const LightListNode* node = m_Head.next; node != &m_Head; node = node->next)
        ++count;
    return count;
}

void LightRegistry::SetTransformInterest(Light& light, bool on)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    Transform* transform = TransformOf(light);
    // Interest is set per hierarchy slot, so without a hierarchy there is nothing to mark and the
    // call does nothing.
    if (dispatch == nullptr || transform == nullptr || transform->GetHierarchy() == nullptr)
        return;
    dispatch->SetSlotInterest(transform->GetHierarchy(), transform->GetSlot(), m_ChangeSystem, on);
}

void LightRegistry::AddLight(Light& light)
{
    LightListNode& node = light.m_ListNode;
    // Relinking a node that is still in the list would leave its old neighbours pointing at it, so
    // it comes out first.
    if (node.IsLinked())
        Unlink(node);
    node.previous = m_Head.previous;
    node.next = &m_Head;
    m_Head.previous->next = &node;
    m_Head.previous = &node;
    SetTransformInterest(light, true);
}

void LightRegistry::RemoveLight(Light& light)
{
    if (light.m_ListNode.IsLinked())
        Unlink(light.m_ListNode);
    SetTransformInterest(light, false);
}

// Never reaches for the game object or transform, so the interest bit stays as it was.
void LightRegistry::ForgetLight(Light& light)
{
    if (light.m_ListNode.IsLinked())
        Unlink(light.m_ListNode);
}

void LightRegistry::SyncAllChangedLights()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr || m_ChangeSystem < 0)
        return;
    dynamic_array<TransformRef> changed(kMemTempAlloc);
    dispatch->CollectChangedTransforms(m_ChangeSystem, changed);
    for (const TransformRef& ref : changed)
    {
        // The slot may hold no transform, or its object no light; such entries are skipped.
        Transform* transform = ref.hierarchy->m_Transforms[ref.index];
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        Light* light = gameObject != nullptr ? gameObject->QueryComponent<Light>() : nullptr;
        if (light == nullptr)
            continue;
        SharedLightData& data = light->GetWritableLightData();
        data.UpdateTransform(*transform);
        data.Precalc();
    }
}

LightRegistry* GetLightRegistry()
{
    return s_LightRegistry;
}

void CreateLightRegistry()
{
    if (s_LightRegistry == nullptr)
        s_LightRegistry = VIREL_NEW(LightRegistry, kMemRenderer)();
}

void DestroyLightRegistry()
{
    if (s_LightRegistry == nullptr)
        return;
    VIREL_DELETE(s_LightRegistry, kMemRenderer);
    s_LightRegistry = nullptr;
}

float GetLightImportance(const SharedLightData& data)
{
    const ColorRGBA& color = data.m_Color;
    return data.m_Intensity * (0.3f * color.r + 0.59f * color.g + 0.11f * color.b);
}

int PickBrightestLight(const Light* const* lights, size_t count)
{
    int best = -1;
    // A light must be at least as bright as nothing: negative importances never win.
    float bestImportance = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        const SharedLightData& data = lights[i]->GetLightData();
        if (data.m_RenderMode == kLightRenderModeNotImportant)
            continue;
        float importance = GetLightImportance(data);
        if (importance < 0.0f)
            continue;
        // Shadows outweigh a large difference in brightness: a white light of intensity 1.5 scores
        // 1.5, while a shadowed one of 0.1 scores 1.6 and wins.
        if (data.m_Shadows.m_Type != 0)
            importance *= 16.0f;
        // Testing best < 0 lets a light of importance zero win when nothing is chosen yet; the
        // strict comparison keeps the earlier of two equals.
        if (best < 0 || importance > bestImportance)
        {
            best = int(i);
            bestImportance = importance;
        }
    }
    return best;
}

Light* FindMainDirectionalLight(bool renderableOnly)
{
    LightRegistry* registry = GetLightRegistry();
    if (registry == nullptr)
        return nullptr;
    dynamic_array<const Light*> candidates(kMemTempAlloc);
    candidates.reserve(8);
    for (Light* light = registry->First(); light != nullptr; light = registry->Next(*light))
    {
        // Every bit of the mask must be set; a light with only some of them remains a candidate.
        if ((light->GetHideFlags() & kHiddenFromScene) == kHiddenFromScene)
            continue;
        // A moved light is brought up to date before its data is judged; otherwise the data is
        // read as last synced.
        if (renderableOnly)
            light->SyncTransformChanges();
        const SharedLightData& data = light->GetLightData();
        if (data.m_Type != kLightDirectional)
            continue;
        if (renderableOnly && !data.IsRenderable(0xFFFFFFFFu))
            continue;
        candidates.push_back(light);
    }
    const int index = PickBrightestLight(candidates.data(), candidates.size());
    return index >= 0 ? const_cast<Light*>(candidates[size_t(index)]) : nullptr;
}
