// The sorting-group registry and the renderer side. The engine registers no group class, so a
// renderer always ends without a group; the test executable registers SortGroup itself, and the
// tests add the groups they make to the registry, as a group class would.

#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/Renderers/SortGroupRegistry.h"

#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace sort_group_registry_tests
{
// Checks that moving, re-keying, disabling and marking objects reaches the sorting-group registry,
// whose update list and entry array are then read back. The helpers create game objects, register
// groups by hand and note both in member lists. The registry comes from a global accessor and is
// not owned by the fixture, so whatever a test adds has to be taken out again before the next one.
// TearDown therefore unregisters the groups first, while their components still exist, and
// destroys the objects afterwards.
class SortGroupRegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which then finds both lists
        // empty and never touches the null registry.
        m_Registry = GetSortGroupRegistry();
        ASSERT_NE(nullptr, m_Registry);
    }
    void TearDown() override
    {
        for (SortGroup* group : m_Groups)
            m_Registry->RemoveGroup(*group);
        // Newest first, because a child is normally made after its parent, and destroying the
        // parent first would take the child with it and leave a dangling pointer in the list.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectImmediate(*it);
    }

    // Records the object for teardown before parenting it. The parent is set after the components
    // exist, so a renderer made here goes through a real reparenting, which is what marks an
    // enclosing group.
    GameObject* Make(const char* name, std::initializer_list<const char*> components, GameObject* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, components);
        m_Objects.push_back(go);
        if (parent != nullptr)
            static_cast<Transform*>(go->GetTransformComponent())
                ->SetParent(static_cast<Transform*>(parent->GetTransformComponent()));
        return go;
    }
    // A group on a new game object, registered with the registry.
    SortGroup* Group(GameObject* parent = nullptr, bool enabled = true)
    {
        GameObject* go = Make("Group", {"Transform", "SortGroup"}, parent);
        SortGroup* group = go->QueryComponent<SortGroup>();
        EXPECT_NE(nullptr, group);
        group->SetEnabled(enabled);
        m_Registry->AddGroup(*group);
        m_Groups.push_back(group);
        return group;
    }
    MeshRenderer* RendererUnder(GameObject* parent)
    {
        return Make("Renderer", {"Transform", "MeshRenderer"}, parent)->QueryComponent<MeshRenderer>();
    }

    SortGroupRegistry* m_Registry = nullptr;
    std::vector<SortGroup*> m_Groups;
    std::vector<Object*> m_Objects;
};

TEST_F(SortGroupRegistryTest, TheRegistryIsInstalledInTheFrameAndInCulling)
{
    EXPECT_NE(nullptr, GetPlayerLoopCallbacks().slots[kPlayerLoopSortingGroupSlot]);
    EXPECT_NE(nullptr, GetRenderNodeSortingGroupHooks().copySortingGroups);
}

TEST_F(SortGroupRegistryTest, AReparentedRendererWithoutAnEnclosingGroupEndsWithoutOne)
{
    MeshRenderer* renderer = RendererUnder(nullptr);
    renderer->SetSortingLayerAndOrder(2, 3);
    // Taken before the group ID changes, so the last check shows that neither the ID nor the move
    // alters the key.
    const uint32_t key = renderer->GetSortingKey();
    // Plants a leftover ID by hand. The move below has to look for an enclosing group, find none
    // and clear it.
    renderer->SetSortingGroupID(0, 5);
    // Made after the renderer and so destroyed before it, which is why the renderer must leave
    // this parent before the test ends.
    Make("NewParent", {"Transform"});
    static_cast<Transform*>(renderer->GetGameObjectPtr()->GetTransformComponent())
        ->SetParent(static_cast<Transform*>(static_cast<GameObject*>(m_Objects.back())->GetTransformComponent()));
    EXPECT_EQ(kNoSortGroup, renderer->GetSortingGroupID(0));
    EXPECT_EQ(key, renderer->GetSortingKey());
    // Back at the root, so that the teardown destroys each object once.
    static_cast<Transform*>(renderer->GetGameObjectPtr()->GetTransformComponent())->SetParent(nullptr);
}

TEST_F(SortGroupRegistryTest, OnlyARendererInAGroupMarksItsGroupWhenItsSortingKeyChanges)
{
    SortGroup* group = Group();
    MeshRenderer* renderer = RendererUnder(group->GetGameObjectPtr());
    EXPECT_EQ(group, m_Registry->GetUpdateListHead()) << "moving under the group marks it";
    EXPECT_EQ(1, group->dirty);
    // Removing and adding again takes the group off the update list but keeps it registered, since
    // adding alone does not mark it. With dirty cleared too, any later mark must come from the
    // renderer.
    m_Registry->RemoveGroup(*group);
    m_Registry->AddGroup(*group);
    group->dirty = 0;
    // The renderer still sits under the group in the hierarchy, so the null list head below shows
    // that a key change goes by the stored ID and not by the parents.
    renderer->SetSortingGroupID(0, kNoSortGroup);
    renderer->SetSortingLayerAndOrder(1, 1);
    EXPECT_EQ(nullptr, m_Registry->GetUpdateListHead()) << "a renderer without a group leaves the registry alone";
    EXPECT_EQ(0, group->dirty);

    // Read after the group was added again, so it is the index the registry uses now.
    renderer->SetSortingGroupID(0, uint32_t(group->groupIndex));
    renderer->SetSortingLayerAndOrder(1, 2);
    EXPECT_EQ(group, m_Registry->GetUpdateListHead());
    EXPECT_EQ(1, group->dirty);
}

TEST_F(SortGroupRegistryTest, ADisabledGroupIsPassedOverForTheOneAboveIt)
{
    SortGroup* outer = Group();
    SortGroup* inner = Group(outer->GetGameObjectPtr(), false);
    MeshRenderer* renderer = RendererUnder(inner->GetGameObjectPtr());
    EXPECT_EQ(outer, FindEnclosingSortGroup(*renderer));
    // No reparenting follows, so the changed answer shows that the search reads the enabled state
    // at the time of the call.
    inner->SetEnabled(true);
    EXPECT_EQ(inner, FindEnclosingSortGroup(*renderer));
}

TEST_F(SortGroupRegistryTest, TheStepWritesTheEntriesOfTopLevelGroupsOnly)
{
    SortGroup* first = Group();
    static_cast<Transform*>(first->GetGameObjectPtr()->GetTransformComponent())->SetLocalPosition(Vector3f(2, 0, -1));
    first->sortingLayer = 1;
    first->sortingOrder = 3;
    SortGroup* second = Group();
    SortGroup* nested = Group(second->GetGameObjectPtr());
    nested->sortingOrder = 9;
    // Nested has no enclosing index set yet, so this step still treats it as top level and writes
    // its key with order 9.
    m_Registry->Update();
    const uint32_t topLevelKey = BaseRenderer::PackSortingKey(0, 9);
    // Once nested, its entry keeps what the last top-level step wrote.
    nested->enclosingGroupIndex = uint32_t(second->groupIndex);
    // Order 4 would give a different key, so finding the key for 9 afterwards proves the second
    // step skipped this group.
    nested->sortingOrder = 4;
    m_Registry->Update();
    dynamic_array<SortGroupEntry> entries(kMemTempAlloc);
    m_Registry->CopyEntries(entries);
    // A lower bound, as the entries are looked up by groupIndex and the array may hold more than
    // these three.
    ASSERT_LE(3u, entries.size());
    const SortGroupEntry& entry = entries[size_t(first->groupIndex)];
    EXPECT_EQ(Vector3f(2, 0, -1), entry.center);
    EXPECT_EQ(Vector3f(1, 1, 1), entry.extent);
    // Layer and order are each biased by 32768 into 16 bits, layer on top: layer 1 gives 0x8001
    // and order 3 gives 0x8003, so the key is 0x80018003. The bias keeps negative values below
    // positive ones in an unsigned compare.
    EXPECT_EQ(((1u + 32768u) << 16) | (3u + 32768u), entry.sortingKey);
    EXPECT_EQ(topLevelKey, entries[size_t(nested->groupIndex)].sortingKey) << "a nested group's entry is not rewritten";
    EXPECT_EQ(BaseRenderer::PackSortingKey(0, 0), entries[size_t(second->groupIndex)].sortingKey);
}

TEST_F(SortGroupRegistryTest, MarkingMovesAGroupToTheFrontOfTheUpdateList)
{
    SortGroup* a = Group();
    SortGroup* b = Group();
    m_Registry->MarkForUpdate(*a);
    m_Registry->MarkForUpdate(*b);
    // Marking the group already at the front must not link it twice; b->next would otherwise point
    // back to b instead of a.
    m_Registry->MarkForUpdate(*b);
    EXPECT_EQ(b, m_Registry->GetUpdateListHead());
    EXPECT_EQ(a, b->next);
    EXPECT_EQ(nullptr, a->next);
    m_Registry->RemoveGroup(*b);
    EXPECT_EQ(a, m_Registry->GetUpdateListHead()) << "a removed group leaves the list";
    // b was added last, so this drops it from the list and TearDown does not remove it a second
    // time.
    m_Groups.pop_back();
}
} // namespace sort_group_registry_tests
