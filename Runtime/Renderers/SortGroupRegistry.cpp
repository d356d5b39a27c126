/*
 * Keeps a dense list of sorting groups and an intrusive, doubly linked list of the groups to
 * update. A renderer's refresh puts its enclosing group at the head of that list. The player loop
 * slot then runs Update, which calls the groups' own updates before it rebuilds the per-index
 * entries. Culling pulls those entries through the hook table, so it sees the state of the last
 * Update. A single registry pointer, set and cleared by the start-up record, is shared by the free
 * functions, which test it for null.
 */
#include "Runtime/Renderers/SortGroupRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"

VIREL_IMPLEMENT_OBJECT_CLASS(SortGroup, "", 210)

namespace
{
SortGroupRegistry* s_Registry = nullptr;

void SortGroupPhase()
{
    if (s_Registry != nullptr)
        s_Registry->Update();
}

// Entries are copied index for index, nested groups included, so element i of the output still
// belongs to the group whose id is i. Skipping an entry here would shift the ids after it.
void CopySortingGroups(dynamic_array<SortingGroupSortData>& out)
{
    out.clear();
    if (s_Registry == nullptr)
        return;
    dynamic_array<SortGroupEntry> entries(kMemTempAlloc);
    s_Registry->CopyEntries(entries);
    for (const SortGroupEntry& entry : entries)
        out.push_back(SortingGroupSortData{entry.center, entry.sortingKey});
}

const RenderNodeSortingGroupHooks kSortingGroupHooks = {&CopySortingGroups};

void CreateSortGroupRegistry(void*)
{
    // The registry exists before the loop slot and the culling hook can reach it; the destroy
    // function detaches both before it deletes the object.
    s_Registry = VIREL_NEW(SortGroupRegistry, kMemManager)();
    GetPlayerLoopCallbacks().slots[kPlayerLoopSortingGroupSlot] = &SortGroupPhase;
    SetRenderNodeSortingGroupHooks(&kSortingGroupHooks);
}

void DestroySortGroupRegistry(void*)
{
    SetRenderNodeSortingGroupHooks(nullptr);
    GetPlayerLoopCallbacks().slots[kPlayerLoopSortingGroupSlot] = nullptr;
    VIREL_DELETE(s_Registry, kMemManager);
    s_Registry = nullptr;
}
} // namespace

SortGroup::SortGroup(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

uint32_t SortGroup::SortingKey() const
{
    return BaseRenderer::PackSortingKey(sortingLayer, sortingOrder);
}

SortGroupRegistry::SortGroupRegistry() : m_Groups(kMemRenderer), m_Entries(kMemRenderer) {}

void SortGroupRegistry::AddGroup(SortGroup& group)
{
    // The index is the list size before the push, so the third group gets 2. A group without a
    // root becomes its own root, which the refresh of a renderer reads.
    group.groupIndex = int32_t(m_Groups.size());
    if (group.rootGroup == nullptr)
        group.rootGroup = &group;
    m_Groups.push_back(&group);
}

void SortGroupRegistry::RemoveGroup(SortGroup& group)
{
    // Unlinked before the index check, so a group that is not in the list of groups still leaves
    // the update list.
    Unlink(group);
    if (group.groupIndex < 0 || size_t(group.groupIndex) >= m_Groups.size() || m_Groups[group.groupIndex] != &group)
        return;
    // The last group takes the freed index.
    const size_t index = size_t(group.groupIndex);
    m_Groups[index] = m_Groups.back();
    m_Groups[index]->groupIndex = int32_t(index);
    m_Groups.pop_back();
    // Must come last: when the removed group is itself the last one, the swap above has just
    // written its old index back into it.
    group.groupIndex = int32_t(kNoSortGroup);
}

void SortGroupRegistry::Unlink(SortGroup& group)
{
    // A group with no previous link is either the head or not in the list; in the second case the
    // function changes nothing.
    if (group.previous != nullptr)
        group.previous->next = group.next;
    else if (m_UpdateHead == &group)
        m_UpdateHead = group.next;
    if (group.next != nullptr)
        group.next->previous = group.previous;
    group.next = nullptr;
    group.previous = nullptr;
}

void SortGroupRegistry::MarkForUpdate(SortGroup& group)
{
    if (m_UpdateHead == &group)
        return;
    Unlink(group);
    group.next = m_UpdateHead;
    if (m_UpdateHead != nullptr)
        m_UpdateHead->previous = &group;
    m_UpdateHead = &group;
}

void SortGroupRegistry::Update()
{
    if (m_Groups.empty())
        return;
    for (SortGroup* group = m_UpdateHead; group != nullptr;)
    {
        // The update may move the group in the list.
        SortGroup* next = group->next;
        group->UpdateGroup();
        group = next;
    }
    // Resizing keeps the entries already there, which is why a nested group, skipped below,
    // retains its earlier entry.
    m_Entries.resize_initialized(m_Groups.size(), SortGroupEntry{});
    for (size_t i = 0; i < m_Groups.size(); ++i)
    {
        const SortGroup& group = *m_Groups[i];
        if (group.enclosingGroupIndex != kNoSortGroup)
            continue;
        const Transform* transform = GetTransformOfObject(&group);
        // A group without a transform sorts as if it stood at the world origin.
        const Vector3f center = transform != nullptr ? transform->GetWorldPosition() : Vector3f(0.0f, 0.0f, 0.0f);
        m_Entries[i] = SortGroupEntry{center, Vector3f(1.0f, 1.0f, 1.0f), group.SortingKey()};
    }
}

void SortGroupRegistry::CopyEntries(dynamic_array<SortGroupEntry>& out) const
{
    out.assign(m_Entries.begin(), m_Entries.end());
}

SortGroupRegistry* GetSortGroupRegistry()
{
    return s_Registry;
}

SortGroup* FindEnclosingSortGroup(const Renderer& renderer)
{
    const GameObject* gameObject = renderer.GetGameObjectPtr();
    while (gameObject != nullptr)
    {
        // The search starts at the given object itself, so a disabled group there would be found
        // again and again if the loop did not step to the parent.
        Virel::Component* found = FindComponentInParents(*gameObject, SortGroup::GetTypeStatic());
        if (found == nullptr)
            return nullptr;
        SortGroup* group = static_cast<SortGroup*>(found);
        if (group->GetEnabled() && group->IsRegistered() && group->groupIndex != int32_t(kNoSortGroup))
            return group;
        // Passed over: the search goes on above the group's own game object.
        const Transform* transform = GetTransformOfObject(group);
        const Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
        gameObject = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    }
    return nullptr;
}

void RefreshRendererSortGroup(Renderer& renderer)
{
    if (SortGroup* group = FindEnclosingSortGroup(renderer))
    {
        group->dirty = 1;
        const SortGroup* root = group->rootGroup != nullptr ? group->rootGroup : group;
        // The group is queued only while its root holds an index in the registry; otherwise just
        // the dirty flag records the change.
        if (root->groupIndex != int32_t(kNoSortGroup) && s_Registry != nullptr)
            s_Registry->MarkForUpdate(*group);
        return;
    }
    for (int slot = 0; slot < renderer.GetSortingGroupSlotCount(); ++slot)
        renderer.SetSortingGroupID(slot, kNoSortGroup);
}

void RegisterSortGroupRegistryRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSortGroupRegistry, &DestroySortGroupRegistry, 0);
}

void RegisterSortGroupClass(TypeRegistry& registry)
{
    SortGroup::RegisterClassType(registry);
}
