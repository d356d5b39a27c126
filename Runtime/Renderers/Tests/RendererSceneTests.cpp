/*
 * Checks how renderers join and leave the scene registry, and what travels with them: node data,
 * visibility messages, transform interest, bounds and LOD group. A renderer's scene handle is the
 * index of its node, and a removal moves the last node into the gap, so handles change as others
 * leave. While the registry is being iterated, additions and removals wait until
 * ApplyPendingChanges runs after the walk. Transform changes reach world matrices and node bounds
 * through the updater's UpdateAll. Registry, updater and probe log are shared by all tests, so
 * each test has to remove its game objects.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/LODGroup.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/Renderers/Tests/VisibilityProbe.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Game objects built by Make are destroyed in TearDown. A test that deletes one itself must first
// take it out of m_Made, or it would be destroyed twice.
class RendererSceneTest : public ::testing::Test
{
protected:
    void SetUp() override { VisibilityProbe::Log().clear(); }
    void TearDown() override
    {
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        // Cleared after the destruction, so that messages sent by it do not reach the next test.
        VisibilityProbe::Log().clear();
    }

    // Adds Transform, MeshRenderer and the extras one at a time in that order, so a probe joins
    // after the renderer is already there. The renderer comes back already in the scene.
    MeshRenderer* Make(const char* name, std::initializer_list<const char*> extra = {})
    {
        std::vector<const char*> names = {"Transform", "MeshRenderer"};
        names.insert(names.end(), extra.begin(), extra.end());
        GameObject* go = CreateGameObject(name, {});
        for (const char* component : names)
            AddComponentsByName(*go, {component});
        m_Made.push_back(go);
        return go->QueryComponent<MeshRenderer>();
    }
    static Transform& TransformOf(Renderer& renderer)
    {
        // Needs a renderer that still has its game object, so tests that cut this link fetch what
        // they need from the Transform beforehand.
        return *static_cast<Transform*>(renderer.GetGameObjectPtr()->GetTransformComponent());
    }
    static SceneRendererRegistry& Registry() { return GetSceneRendererRegistry(); }
    static RendererTypeUpdater& Updater() { return *GetRendererTypeUpdater(); }

    std::vector<GameObject*> m_Made;
};

// A renderer is in the scene only while it is enabled, renderable and on an active game object.
// Each condition is switched off and on by itself, and either change takes effect at once.
TEST_F(RendererSceneTest, MembershipFollowsEnabledRenderableAndActive)
{
    MeshRenderer* renderer = Make("Pin");
    ASSERT_NE(nullptr, renderer);
    EXPECT_TRUE(renderer->IsInScene());
    // The link holds both ways: the renderer knows its node's index and the node points back to
    // the renderer.
    EXPECT_EQ(renderer, Registry().GetNode(renderer->GetSceneHandle()).renderer);

    renderer->SetEnabled(false);
    EXPECT_FALSE(renderer->IsInScene());
    renderer->SetEnabled(true);
    EXPECT_TRUE(renderer->IsInScene());
    renderer->SetRenderable(false);
    EXPECT_FALSE(renderer->IsInScene());
    renderer->SetRenderable(true);
    EXPECT_TRUE(renderer->IsInScene());

    GameObject& go = *renderer->GetGameObjectPtr();
    go.SetActive(false);
    EXPECT_FALSE(renderer->IsInScene());
    renderer->SetEnabled(false);
    renderer->SetEnabled(true);
    EXPECT_FALSE(renderer->IsInScene()); // enabled on an inactive game object
    // The enabled state set while inactive was remembered, so activation alone brings the renderer
    // back.
    go.SetActive(true);
    EXPECT_TRUE(renderer->IsInScene());
}

TEST_F(RendererSceneTest, NodesCarryLayerShadowsAndOccludee)
{
    MeshRenderer* renderer = Make("Lane");
    renderer->SetSetting(Renderer::kCastShadows, 2);
    renderer->SetSetting(Renderer::kDynamicOccludee, 0);
    // Carries the changed settings over to the node of a renderer that is already in the scene.
    renderer->ApplySettings();
    const SceneNode& node = Registry().GetNode(renderer->GetSceneHandle());
    // The shadow mode takes up the top bits of the flags, so a shift without a mask gives it back:
    // 2 here.
    EXPECT_EQ(2u, node.flags >> SceneNode::kCastShadowsShift);
    EXPECT_EQ(0, node.dynamicOccludee);
    // The handle is widened as a signed number before it becomes a mask, so a negative one fills
    // the upper bits with ones.
    EXPECT_EQ(uint64_t(int64_t(renderer->GetGameObjectPtr()->GetSceneHandle())), node.sceneMask);

    renderer->GetGameObjectPtr()->SetLayer(9);
    // The node keeps its own copy of the layer, which this call refreshes.
    renderer->OnLayersChanged();
    EXPECT_EQ(9, Registry().GetNode(renderer->GetSceneHandle()).layer);
}

// Leaving the scene ends visibility at once, without waiting for the end of a frame.
TEST_F(RendererSceneTest, LeavingTheSceneWhileSeenSendsOnBecameInvisibleOnce)
{
    MeshRenderer* renderer = Make("Ball", {"VisibilityProbe"});
    renderer->BecameVisible();
    EXPECT_TRUE(renderer->IsVisibleInScene());
    // Drops the message that the renderer became visible, leaving only what the exits send.
    VisibilityProbe::Log().clear();
    renderer->SetEnabled(false);
    EXPECT_EQ(0u, renderer->GetSetting(Renderer::kVisible));
    // Joining again does not restore visibility; a camera has to see the renderer first.
    renderer->SetEnabled(true);
    renderer->SetEnabled(false); // not seen any more: nothing to send
    EXPECT_EQ(std::vector<std::string>{"OnBecameInvisible visible=0"}, VisibilityProbe::Log());
}

TEST_F(RendererSceneTest, AdditionsDuringAnIterationWaitAndCanBeCancelled)
{
    MeshRenderer* queued = Make("Queued");
    MeshRenderer* cancelled = Make("Cancelled");
    // Both leave before the walk starts, so enabling them during it is an addition that has to
    // wait.
    queued->SetEnabled(false);
    cancelled->SetEnabled(false);

    Registry().SetIterating(true);
    queued->SetEnabled(true);
    cancelled->SetEnabled(true);
    EXPECT_FALSE(queued->IsInScene());
    EXPECT_TRUE(Registry().IsAdditionPending(queued));
    // A deactivation takes the waiting entry back out of the queue. Left there, it would put a
    // renderer on an inactive game object into the scene later.
    cancelled->GetGameObjectPtr()->SetActive(false);
    EXPECT_FALSE(Registry().IsAdditionPending(cancelled));
    Registry().ApplyPendingChanges(); // refused while iterating
    EXPECT_FALSE(queued->IsInScene());
    Registry().SetIterating(false);

    Registry().ApplyPendingChanges();
    EXPECT_TRUE(queued->IsInScene());
    EXPECT_FALSE(cancelled->IsInScene());
}

// If the three sit at nodes n, n+1 and n+2, removing the first moves the third to n, leaves the
// second at n+1 and frees n+2. No other handle changes, but the moved renderer must be told its
// new one.
TEST_F(RendererSceneTest, ALeavingRendererHandsItsNodeToTheLastAndABadHandleIsRefused)
{
    MeshRenderer* first = Make("First");
    MeshRenderer* second = Make("Second");
    MeshRenderer* third = Make("Third");
    const SceneHandle firstHandle = first->GetSceneHandle();
    const SceneHandle secondHandle = second->GetSceneHandle();
    first->SetEnabled(false);
    EXPECT_EQ(firstHandle, third->GetSceneHandle());
    EXPECT_EQ(third, Registry().GetNode(firstHandle).renderer);
    EXPECT_EQ(secondHandle, second->GetSceneHandle());
    // A renderer that comes back is appended at the end and does not regain its old node.
    first->SetEnabled(true);
    EXPECT_EQ(SceneHandle(Registry().GetNodeCount() - 1), first->GetSceneHandle());
    EXPECT_EQ(first, Registry().GetNode(first->GetSceneHandle()).renderer);

    ConsoleCapture capture;
    const size_t before = Registry().GetNodeCount();
    // The node count is one past the last valid handle, and -1 lies below the first. Both are
    // refused with a null result and a logged message, and no node is lost.
    EXPECT_EQ(nullptr, Registry().RemoveRenderer(SceneHandle(Registry().GetNodeCount())));
    EXPECT_EQ(nullptr, Registry().RemoveRenderer(-1));
    EXPECT_EQ(before, Registry().GetNodeCount());
    EXPECT_TRUE(capture.Contains("Invalid SceneHandle"));
}

TEST_F(RendererSceneTest, CamerasSeeingARendererReachItsScriptsOnceAFrame)
{
    MeshRenderer* renderer = Make("Pin", {"VisibilityProbe"});
    VisibilityProbe::Log().clear();
    // A camera's result lists node indices, which are the same numbers as scene handles. The
    // result only points at this array, so the array has to outlive it.
    const int32_t seen[] = {renderer->GetSceneHandle()};
    SceneVisibilityResult result;
    result.dynamicIndices = seen;
    result.dynamicCount = 1;
    // Two cameras in one frame, then a frame that nobody sees it in.
    Registry().NotifyVisibility(result);
    // The second camera finds the renderer already visible, so its scripts hear nothing new.
    Registry().NotifyVisibility(result);
    EXPECT_TRUE(renderer->IsVisibleInScene());
    // Closes the frame in which it was seen, so it stays visible. The next call closes a frame
    // without a sighting and sends the invisible message; the third finds nothing left to send.
    Registry().EndFrameVisibility();
    EXPECT_TRUE(renderer->IsVisibleInScene());
    Registry().EndFrameVisibility();
    EXPECT_FALSE(renderer->IsVisibleInScene());
    Registry().EndFrameVisibility();
    EXPECT_EQ((std::vector<std::string>{"OnBecameVisible visible=1", "OnBecameInvisible visible=0"}),
              VisibilityProbe::Log());
}

// Visibility ends when the renderer leaves, while its node goes only after the walk. The two must
// not each send a message, and a node whose renderer is gone must not be used to send one.
TEST_F(RendererSceneTest, ARendererThatLeavesWhileTheRegistryIsWalkedIsToldOnce)
{
    MeshRenderer* kept = Make("Kept");
    MeshRenderer* left = Make("Left", {"VisibilityProbe"});
    MeshRenderer* destroyed = Make("Destroyed");
    const int32_t seen[] = {kept->GetSceneHandle(), left->GetSceneHandle(), destroyed->GetSceneHandle()};
    SceneVisibilityResult result;
    result.dynamicIndices = seen;
    result.dynamicCount = 3;
    Registry().NotifyVisibility(result);
    const size_t nodes = Registry().GetNodeCount();
    VisibilityProbe::Log().clear();

    Registry().SetIterating(true);
    left->SetEnabled(false);
    GameObject* go = destroyed->GetGameObjectPtr();
    // Taken off the list first, because TearDown would otherwise destroy it a second time.
    m_Made.erase(std::find(m_Made.begin(), m_Made.end(), go));
    DestroyObjectImmediate(go);
    EXPECT_EQ(nodes, Registry().GetNodeCount()) << "the nodes wait for the walk to end";
    // Two frames pass while the nodes wait: leaving told the one renderer, the other is gone.
    Registry().EndFrameVisibility();
    Registry().EndFrameVisibility();
    // Both waiting nodes go now. The renderer that stayed must still be found through its handle,
    // even if its node was moved to close a gap.
    Registry().SetIterating(false);
    Registry().ApplyPendingChanges();
    EXPECT_EQ(std::vector<std::string>{"OnBecameInvisible visible=0"}, VisibilityProbe::Log());
    EXPECT_EQ(nodes - 2, Registry().GetNodeCount());
    EXPECT_EQ(kept, Registry().GetNode(kept->GetSceneHandle()).renderer);
}

// A batched deletion frees its objects later, on the deletion thread, which must not touch the
// registry: the main-thread half has to take the renderer out of it, in whatever state its
// membership is, even when nothing deactivated it first (as when unused objects are unloaded).
TEST_F(RendererSceneTest, ARendererDeletedInABatchLeavesTheRegistryBeforeItIsFreed)
{
    // The states a renderer can be in when the deletion reaches it. Each needs a different step:
    // remove the node now, mark it for later, or drop the queued addition.
    enum class Membership
    {
        InScene,
        InSceneDuringWalk,
        AdditionQueued,
    };
    const struct
    {
        const char* name;
        Membership membership;
    } cases[] = {
        {"in the scene", Membership::InScene},
        {"in the scene while the registry is walked", Membership::InSceneDuringWalk},
        {"its addition queued during a walk", Membership::AdditionQueued},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshRenderer* kept = Make("Kept");
        MeshRenderer* renderer = Make("Unloaded");
        GameObject* go = renderer->GetGameObjectPtr();
        m_Made.erase(std::find(m_Made.begin(), m_Made.end(), go));
        // Counted while the renderer is still in the scene in every case, so one less is the right
        // end result for all three, including the one disabled below.
        const size_t nodes = Registry().GetNodeCount();
        const bool walking = c.membership != Membership::InScene;
        // Done before the walk, so the node goes at once and enabling it again during the walk has
        // to queue.
        if (c.membership == Membership::AdditionQueued)
            renderer->SetEnabled(false);
        if (walking)
            Registry().SetIterating(true);
        if (c.membership == Membership::AdditionQueued)
        {
            renderer->SetEnabled(true);
            ASSERT_TRUE(Registry().IsAdditionPending(renderer));
        }
        // Read before the main-thread half runs; the marked node is looked up by it afterwards.
        const SceneHandle handle = renderer->GetSceneHandle();

        // The pointers are gathered first, because the game object's component list cannot be
        // relied on once the deletion has begun. Every object finishes the main-thread half before
        // the first one is freed.
        std::vector<Object*> batch;
        for (size_t i = 0; i < go->GetComponentCount(); ++i)
            batch.push_back(&go->GetComponentAtIndex(i));
        batch.push_back(go);
        for (Object* object : batch)
            Object::UnregisterForBatchedDestroy(object);
        EXPECT_FALSE(Registry().IsAdditionPending(renderer));
        if (c.membership == Membership::InScene)
        {
            EXPECT_EQ(nodes - 1, Registry().GetNodeCount());
        }
        else if (c.membership == Membership::InSceneDuringWalk)
        {
            // Removing a node during the walk would move another into its place, so it stays where
            // it is and is only marked.
            EXPECT_NE(0u, Registry().GetNode(handle).flags & SceneNode::kPendingRemovalBit);
        }
        // In the walking cases the memory goes while the walk is still on. A marked node therefore
        // outlives its renderer, and the later removal must not reach through the node's pointer.
        for (Object* object : batch)
            Object::DestroyBatched(object);

        if (walking)
            Registry().SetIterating(false);
        Registry().ApplyPendingChanges();
        // The renderer is freed by now. Its address is only compared with those in the nodes,
        // never followed.
        const BaseRenderer* gone = renderer;
        EXPECT_EQ(nodes - 1, Registry().GetNodeCount());
        for (size_t i = 0; i < Registry().GetNodeCount(); ++i)
            EXPECT_NE(gone, Registry().GetNodes()[i].renderer);
        EXPECT_EQ(kept, Registry().GetNode(kept->GetSceneHandle()).renderer);
    }
}

// A renderer freed without being deactivated (unused objects unloaded, objects deleted at
// shutdown) leaves the scene as a deactivation would: its game object's count and hierarchy
// interest, its Transform's interest in renderer updates and its visibility go with it, and
// its scripts hear that it became invisible while its game object is still there to tell them.
TEST_F(RendererSceneTest, ARendererFreedWithoutDeactivationLeavesTheSceneAsADeactivationWould)
{
    const struct
    {
        const char* name;
        // As the deletion at shutdown does: the renderer and its game object no longer reach
        // each other before either is deleted.
        bool linkCutFirst;
    } cases[] = {{"its game object still there", false}, {"its game object link cut first", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshRenderer* renderer = Make("Unloaded", {"VisibilityProbe"});
        GameObject* go = renderer->GetGameObjectPtr();
        m_Made.erase(std::find(m_Made.begin(), m_Made.end(), go));
        // The ID, node count and Transform slot are read up front, as the renderer may lose its
        // way to the game object before they are needed.
        const int32_t id = go->GetInstanceID();
        const size_t nodes = Registry().GetNodeCount();
        const TransformRef slot = TransformOf(*renderer).GetTransformRef();
        const int hierarchySystem = Renderer::GetHierarchyChangeSystem();
        const int updateSystem = Updater().GetEntry(MeshRenderer::kRendererType).system;
        ASSERT_NE(-1, updateSystem);
        TransformHierarchyChangeDispatch& hierarchy = *GetTransformHierarchyChangeDispatch();
        TransformChangeDispatch& changes = *GetTransformChangeDispatch();
        // Without this interest to begin with, finding it gone later would prove nothing.
        ASSERT_TRUE(changes.IsSlotInterested(slot.hierarchy, int32_t(slot.index), updateSystem));
        renderer->BecameVisible();
        VisibilityProbe::Log().clear();
        if (c.linkCutFirst)
        {
            // Cuts both directions: the entry in the game object's component list and the
            // renderer's pointer back.
            dynamic_array<ComponentPair>& components = go->GetComponentListInternal();
            components.erase(components.begin() + go->IndexOfComponent(renderer));
            renderer->SetGameObjectInternal(nullptr);
        }

        // The renderer's main-thread half first, with the rest of its game object still alive.
        Object::UnregisterForBatchedDestroy(renderer);
        // The count is kept by instance ID, so it has to fall to 0 even when the renderer can no
        // longer reach its game object.
        EXPECT_EQ(0, Renderer::CountInScene(id));
        EXPECT_EQ(nodes - 1, Registry().GetNodeCount());
        if (c.linkCutFirst)
        {
            // A renderer on its own has no scripts to reach, so the message is left out. The slot
            // interests are checked only in the other case, where the Transform can still be
            // found.
            EXPECT_TRUE(VisibilityProbe::Log().empty()) << "no game object to tell";
        }
        else
        {
            EXPECT_EQ(std::vector<std::string>{"OnBecameInvisible visible=0"}, VisibilityProbe::Log());
            EXPECT_FALSE(hierarchy.IsSlotInterested(slot.hierarchy, int32_t(slot.index), hierarchySystem));
            EXPECT_FALSE(changes.IsSlotInterested(slot.hierarchy, int32_t(slot.index), updateSystem));
        }

        // The renderer has already been unregistered, so it is skipped if the component list still
        // holds it. With the link cut it is not in the list.
        std::vector<Object*> rest;
        for (size_t i = 0; i < go->GetComponentCount(); ++i)
            if (&go->GetComponentAtIndex(i) != renderer)
                rest.push_back(&go->GetComponentAtIndex(i));
        rest.push_back(go);
        for (Object* object : rest)
            Object::UnregisterForBatchedDestroy(object);
        Object::DestroyBatched(renderer);
        for (Object* object : rest)
            Object::DestroyBatched(object);
    }
}

// Interest in hierarchy changes belongs to the Transform's slot, not to one renderer. It must last
// until the last renderer on the game object has left.
TEST_F(RendererSceneTest, TheGameObjectCountDrivesTheHierarchyInterest)
{
    MeshRenderer* first = Make("Two");
    GameObject& go = *first->GetGameObjectPtr();
    // Built by hand, because Make gives a game object one MeshRenderer and this test needs two on
    // the same one.
    MeshRenderer* second = Object::Produce<MeshRenderer>();
    second->Reset();
    go.AddComponentInternal(second);
    ASSERT_TRUE(second->IsInScene());
    const int32_t id = go.GetInstanceID();
    EXPECT_EQ(2, Renderer::CountInScene(id));
    const TransformRef slot = TransformOf(*first).GetTransformRef();
    TransformHierarchyChangeDispatch& dispatch = *GetTransformHierarchyChangeDispatch();
    const int system = Renderer::GetHierarchyChangeSystem();
    ASSERT_NE(-1, system);
    EXPECT_TRUE(dispatch.IsSlotInterested(slot.hierarchy, int32_t(slot.index), system));

    // The count falls from 2 to 1 and the interest stays. Clearing it here would leave the second
    // renderer without news of hierarchy changes.
    first->SetEnabled(false);
    EXPECT_EQ(1, Renderer::CountInScene(id));
    EXPECT_TRUE(dispatch.IsSlotInterested(slot.hierarchy, int32_t(slot.index), system));
    second->SetEnabled(false);
    EXPECT_EQ(0, Renderer::CountInScene(id));
    EXPECT_FALSE(dispatch.IsSlotInterested(slot.hierarchy, int32_t(slot.index), system));
}

// A change only marks the renderer as out of date; matrix and bounds keep their old values until
// UpdateAll.
TEST_F(RendererSceneTest, TransformInfoIsRecomputedOnlyAfterAChange)
{
    MeshRenderer* renderer = Make("Moved");
    // An AABB is given as centre and half size, so this box reaches from (-1, 0, -2) to (1, 1, 2).
    renderer->SetLocalAABB(AABB(Vector3f(0.0f, 0.5f, 0.0f), Vector3f(1.0f, 0.5f, 2.0f)));
    EXPECT_FALSE(Updater().IsUpToDate(*renderer));
    Updater().UpdateAll(Registry());
    EXPECT_TRUE(Updater().IsUpToDate(*renderer));

    Transform& transform = TransformOf(*renderer);
    transform.SetLocalPosition(Vector3f(3.0f, 0.0f, 17.0f));
    transform.SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    EXPECT_FALSE(Updater().IsUpToDate(*renderer));
    // Unchanged until the update runs.
    EXPECT_FLOAT_EQ(0.0f, renderer->GetTransformInfo().worldMatrix.Get(0, 3));
    Updater().UpdateAll(Registry());
    EXPECT_TRUE(Updater().IsUpToDate(*renderer));
    const TransformInfo& info = renderer->GetTransformInfo();
    // Matrix elements are read as row, column, so column 3 holds the translation.
    EXPECT_FLOAT_EQ(3.0f, info.worldMatrix.Get(0, 3));
    EXPECT_FLOAT_EQ(17.0f, info.worldMatrix.Get(2, 3));
    // The local box scaled by 2 and then moved: centre (0, 0.5, 0) becomes (0, 1, 0) and then (3,
    // 1, 17), and the half size (1, 0.5, 2) becomes (2, 1, 4).
    const AABB expected(Vector3f(3.0f, 1.0f, 17.0f), Vector3f(2.0f, 1.0f, 4.0f));
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_FLOAT_EQ(expected.m_Center[axis], info.worldAABB.m_Center[axis]);
        EXPECT_FLOAT_EQ(expected.m_Extent[axis], info.worldAABB.m_Extent[axis]);
        // The same update also writes the bounds into the registry's node.
        EXPECT_FLOAT_EQ(expected.m_Center[axis], Registry().GetBounds(renderer->GetSceneHandle()).m_Center[axis]);
    }
}

TEST_F(RendererSceneTest, AStillRendererGetsItsMatrixAsPreviousOnceTheFrameMovesOn)
{
    MeshRenderer* renderer = Make("Still");
    Transform& transform = TransformOf(*renderer);
    Updater().UpdateAll(Registry());
    // Just joined: no earlier place to move from.
    EXPECT_EQ(renderer->GetTransformInfo().worldMatrix.Get(0, 3),
              renderer->GetTransformInfo().prevWorldMatrix.Get(0, 3));

    // Opens a new frame before the move, so the place at x = 0 becomes the previous one and x = 1
    // the current one.
    Updater().AdvanceFrameCounter();
    transform.SetLocalPosition(Vector3f(1.0f, 0.0f, 0.0f));
    Updater().UpdateAll(Registry());
    EXPECT_FLOAT_EQ(1.0f, renderer->GetTransformInfo().worldMatrix.Get(0, 3));
    EXPECT_FLOAT_EQ(0.0f, renderer->GetTransformInfo().prevWorldMatrix.Get(0, 3));

    // A frame without motion: the previous matrix catches up.
    Updater().AdvanceFrameCounter();
    // The Transform has not changed since the last update, yet the renderer must be visited once
    // more. Otherwise its previous matrix would stay at 0 and it would seem to be moving still.
    Updater().UpdateAll(Registry());
    EXPECT_FLOAT_EQ(1.0f, renderer->GetTransformInfo().prevWorldMatrix.Get(0, 3));
}

// A renderer outside the scene may still hold a handle that now belongs to another. Working out
// its bounds must not write through that number.
TEST_F(RendererSceneTest, BoundsOfARendererOutsideTheSceneLeaveTheRegistryAlone)
{
    MeshRenderer* outside = Make("Outside");
    MeshRenderer* inside = Make("Inside");
    inside->SetLocalAABB(AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    Updater().UpdateAll(Registry());
    const SceneHandle oldHandle = outside->GetSceneHandle();
    outside->SetEnabled(false);
    // The last node, inside's, took the node outside left.
    ASSERT_EQ(oldHandle, inside->GetSceneHandle());
    // A copy, so that it keeps the old values for the comparison at the end.
    const AABB kept = Registry().GetBounds(oldHandle);

    outside->SetLocalAABB(AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    TransformOf(*outside).SetLocalPosition(Vector3f(0.0f, 0.0f, 5.0f));
    // Worked out on request, without UpdateAll: the local centre 0 plus the new position gives z =
    // 5. The node, now that of the other renderer, keeps its centre.
    const AABB world = outside->GetWorldAABB();
    EXPECT_FLOAT_EQ(5.0f, world.m_Center.z);
    EXPECT_FLOAT_EQ(kept.m_Center.z, Registry().GetBounds(oldHandle).m_Center.z);
}

// Only its address matters to the next test, which compares registrations and runs no update.
void CountBatch(void* jobData, uint32_t, const TransformRef*, const uint64_t*, uint32_t count)
{
    *static_cast<uint32_t*>(jobData) += count;
}

// Two types registered with the same four functions get one change system, and only the first of
// them is marked as its owner.
TEST_F(RendererSceneTest, TypesWithTheSameFunctionsShareOneSystem)
{
    // A separate updater, so types 1 and 8 are not registered with the shared one.
    RendererTypeUpdater updater;
    updater.RegisterType(1, &CountBatch, &CreateRendererTransformJobData, &CreateSingleRendererTransformJobData,
                         &ReleaseRendererTransformJobData);
    updater.RegisterType(8, &CountBatch, &CreateRendererTransformJobData, &CreateSingleRendererTransformJobData,
                         &ReleaseRendererTransformJobData);
    ASSERT_NE(-1, updater.GetEntry(1).system);
    EXPECT_TRUE(updater.GetEntry(1).ownsSystem);
    EXPECT_EQ(updater.GetEntry(1).system, updater.GetEntry(8).system);
    EXPECT_FALSE(updater.GetEntry(8).ownsSystem);
    // The mask has one bit for each system, at the position of the system's index.
    EXPECT_NE(0u, updater.GetRendererSystemsMask() & (uint64_t(1) << updater.GetEntry(1).system));
}
} // namespace

namespace
{
TEST_F(RendererSceneTest, TheNodeCarriesItsLODGroupAndADestroyedRendererLeavesTheGroup)
{
    MeshRenderer* near = Make("Near");
    MeshRenderer* far = Make("Far");
    // Lives on the stack, so no renderer may still point to it when the test returns: one is
    // destroyed and the other set to null below.
    LODGroup group;
    group.recordIndex = 5;
    group.levels.resize_initialized(3);
    // Bit i of a renderer's LOD mask is set when level i lists it. Levels 0 and 2 give 1 + 4 = 5
    // for the near one, and level 2 alone gives 4 for the far one.
    group.levels[0].renderers.push_back(near->GetInstanceID());
    group.levels[2].renderers.push_back(near->GetInstanceID());
    group.levels[2].renderers.push_back(far->GetInstanceID());
    group.renderers.push_back(near);
    group.renderers.push_back(far);
    near->SetLODGroup(&group);
    far->SetLODGroup(&group);

    const SceneNode& node = Registry().GetNode(near->GetSceneHandle());
    // This 5 is the group's record index in the low bits of the flags; that the LOD mask is 5 as
    // well is chance.
    EXPECT_EQ(5u, node.flags & SceneNode::kLODGroupMask);
    EXPECT_EQ(0x5, node.lodIndexMask);
    EXPECT_EQ(0x4, Registry().GetNode(far->GetSceneHandle()).lodIndexMask);
    // The group index leaves the shadow bits alone.
    EXPECT_EQ(near->GetSetting(Renderer::kCastShadows), node.flags >> SceneNode::kCastShadowsShift);

    // Destroys only the renderer, so its game object stays in m_Made for TearDown. The group holds
    // plain pointers, and the renderer has to take its own out before it goes.
    DestroyObjectImmediate(near);
    ASSERT_EQ(1u, group.renderers.size());
    EXPECT_EQ(far, group.renderers[0]);
    // Leaving the group clears both the index and the LOD mask in the node. The node is looked up
    // again because the destroyed renderer's node has been removed in between.
    far->SetLODGroup(nullptr);
    EXPECT_EQ(0u, Registry().GetNode(far->GetSceneHandle()).flags & SceneNode::kLODGroupMask);
    EXPECT_EQ(0, Registry().GetNode(far->GetSceneHandle()).lodIndexMask);
}
} // namespace
