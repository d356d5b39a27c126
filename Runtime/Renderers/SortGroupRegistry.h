#pragma once
// Sorting groups: every renderer under an enabled SortGroup component sorts as one unit with
// the group, which sorts among the other renderers by its own sorting layer and order at its own
// position. SortGroupRegistry keeps the registered groups (a group's index in its list is its
// group id), runs the per-frame update of the groups whose renderers must be re-evaluated, and
// collects each frame the sorting entry of every top-level group, which culling copies into its
// results. A renderer's group is found again (RefreshRendererSortGroup) when its hierarchy or its
// sorting key changes; with no enclosing group its group id becomes none (0xFFFFF).
//
// The SortGroup component class is not registered by the engine: no game object ever holds one,
// the registry stays empty and every renderer's group is none. SortGroup here is what the
// registry and the renderers use of one; a build that registers the class (the tests do) brings
// groups to life by registering them with the registry and giving them a per-frame update.
//
// Main thread only. The registry is made and destroyed by a start-up record, which also stores
// its update in the player loop's sorting-group slot and hands its entries to culling.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class BaseRenderer;
class Renderer;
class TypeRegistry;

constexpr uint32_t kNoSortGroup = 0xFFFFFu;

// The sorting entry of a top-level group.
struct SortGroupEntry
{
    Vector3f center;
    Vector3f extent;
    uint32_t sortingKey;
};

class SortGroup : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(SortGroup, Behaviour)
    explicit SortGroup(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);

    void AddToManager() override { m_Registered = 1; }
    void RemoveFromManager() override { m_Registered = 0; }
    // Re-evaluates the renderers below the group (their group ids and in-group orders).
    virtual void UpdateGroup() {}

    bool IsRegistered() const { return m_Registered != 0; }
    uint32_t SortingKey() const;

    int16_t sortingLayer = 0;
    int16_t sortingOrder = 0;
    uint8_t dirty = 0;
    uint32_t enclosingGroupIndex = kNoSortGroup;
    int32_t groupIndex = int32_t(kNoSortGroup);
    SortGroup* rootGroup = nullptr;
    // Membership in the registry's update list.
    SortGroup* next = nullptr;
    SortGroup* previous = nullptr;

private:
    uint8_t m_Registered = 0;
};

class SortGroupRegistry
{
public:
    SortGroupRegistry();
    SortGroupRegistry(const SortGroupRegistry&) = delete;
    SortGroupRegistry& operator=(const SortGroupRegistry&) = delete;

    // The frame's step: each group of the update list in order, then the entries of the
    // top-level groups (nested groups' entries are left as they were).
    void Update();
    void CopyEntries(dynamic_array<SortGroupEntry>& out) const;

    // What a group class does when its groups come and go: the index is the group's id.
    void AddGroup(SortGroup& group);
    void RemoveGroup(SortGroup& group);
    // Moves the group to the front of the update list (unlinked first; nothing when first).
    void MarkForUpdate(SortGroup& group);

    const dynamic_array<SortGroup*>& GetGroups() const { return m_Groups; }
    const dynamic_array<SortGroupEntry>& GetEntries() const { return m_Entries; }
    SortGroup* GetUpdateListHead() const { return m_UpdateHead; }

private:
    void Unlink(SortGroup& group);

    dynamic_array<SortGroup*> m_Groups;
    dynamic_array<SortGroupEntry> m_Entries;
    SortGroup* m_UpdateHead = nullptr;
};

// Null outside the start-up record's lifetime.
SortGroupRegistry* GetSortGroupRegistry();

// The nearest enabled, registered group on the renderer's game object or above it; null for
// none.
SortGroup* FindEnclosingSortGroup(const Renderer& renderer);
// Marks the enclosing group for an update, or, with none, sets every group slot of the renderer
// to no group (its in-group order stays).
void RefreshRendererSortGroup(Renderer& renderer);

void RegisterSortGroupRegistryRecord();
// Registers the SortGroup class: only builds that have sorting groups (the tests) call it.
void RegisterSortGroupClass(TypeRegistry& registry);
