/*
 * Puts a SceneRendererRegistry through additions, removals, visibility reports and frame ends, and
 * checks that node indices and renderer handles keep agreeing. Fake renderers join and leave
 * through the registry and write what they are told into a log that the fixture shares with them.
 * Between SetIterating(true) and SetIterating(false) the registry queues changes, and
 * ApplyPendingChanges carries them out afterwards. The tests therefore look at the state twice:
 * while the changes wait and once they are applied.
 */
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/RenderNodes/BaseRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A renderer that keeps its handle, is in its registry while it wants to be, and writes what it
// is told into a shared log.
class FakeRenderer : public BaseRenderer
{
public:
    FakeRenderer(SceneRendererRegistry& registry, std::vector<std::string>& log, std::string name)
        : BaseRenderer(1), m_Registry(registry), m_Log(log), m_Name(std::move(name))
    {
    }

    // While the registry is iterating, AddRenderer gives back kInvalidSceneHandle, so the renderer
    // stays without a handle and a later Join asks again.
    void Join()
    {
        m_Wanted = true;
        if (m_Handle == kInvalidSceneHandle)
            m_Handle = m_Registry.AddRenderer(this);
    }
    // A renderer with a handle has a node to remove; one without may still have an addition
    // waiting, which is cancelled instead. The handle is dropped even when the removal is only
    // queued, so a Join straight afterwards asks for a new node.
    void Leave()
    {
        m_Wanted = false;
        if (m_Handle != kInvalidSceneHandle)
            m_Registry.RemoveRenderer(m_Handle);
        else
            m_Registry.CancelPendingAddition(this);
        m_Handle = kInvalidSceneHandle;
    }

    // A queued addition gets its node through this call: the renderer still has no handle, so Join
    // asks the registry again. With a handle already held, Join changes nothing. The callback runs
    // before m_Wanted is read, so it can still take this renderer out.
    void ApplySettings() override
    {
        ++applied;
        if (onApply)
            onApply();
        if (m_Wanted)
            Join();
    }
    void BecameVisible() override
    {
        m_Log.push_back(m_Name + " visible");
        if (onVisible)
            onVisible();
    }
    void BecameInvisible() override { m_Log.push_back(m_Name + " invisible"); }
    int GetLayer() const override { return layer; }
    int GetMaterialCount() const override { return 0; }
    int32_t GetMaterialID(int) const override { return 0; }
    int GetSubMeshIndexForMaterial(int index) const override { return index; }
    int32_t GetSceneHandle() const override { return m_Handle; }
    void SetSceneHandle(int32_t handle) override { m_Handle = handle; }

    int layer = 0;
    int applied = 0;
    std::function<void()> onVisible;
    std::function<void()> onApply;

private:
    SceneRendererRegistry& m_Registry;
    std::vector<std::string>& m_Log;
    std::string m_Name;
    // Invalid both when the renderer is out of the scene and when its addition is still queued.
    SceneHandle m_Handle = kInvalidSceneHandle;
    bool m_Wanted = false;
};

class SceneRendererRegistryTest : public ::testing::Test
{
protected:
    // Names follow the position in m_Renderers, so R(2) is "r2", and its layer is one more, 3. The
    // count must be at least 1, as the last renderer made is returned. References stay good when
    // later calls grow the vector, because it holds pointers and the renderers themselves do not
    // move.
    FakeRenderer& Make(int count = 1)
    {
        FakeRenderer* last = nullptr;
        for (int i = 0; i < count; ++i)
        {
            m_Renderers.push_back(
                std::make_unique<FakeRenderer>(m_Registry, m_Log, "r" + std::to_string(m_Renderers.size())));
            last = m_Renderers.back().get();
            last->layer = int(m_Renderers.size());
            last->Join();
        }
        return *last;
    }
    FakeRenderer& R(size_t i) { return *m_Renderers[i]; }

    // Every live renderer's handle names its own node.
    void ExpectHandlesMatchNodes()
    {
        for (size_t i = 0; i < m_Registry.GetNodeCount(); ++i)
        {
            const BaseRenderer* renderer = m_Registry.GetNode(SceneHandle(i)).renderer;
            // A failed ASSERT leaves only this helper, before the null pointer is used; the
            // calling test goes on.
            ASSERT_NE(nullptr, renderer);
            EXPECT_EQ(SceneHandle(i), renderer->GetSceneHandle());
        }
    }
    // The result only points at the indices, which live in the parameter until this call returns.
    void See(std::vector<int32_t> dynamicIndices)
    {
        SceneVisibilityResult result;
        result.dynamicIndices = dynamicIndices.data();
        result.dynamicCount = int32_t(dynamicIndices.size());
        m_Registry.NotifyVisibility(result);
    }

    std::vector<std::string> m_Log;
    SceneRendererRegistry m_Registry;
    // Declared last and so destroyed first, while the log and the registry that the renderers
    // refer to still exist.
    std::vector<std::unique_ptr<FakeRenderer>> m_Renderers;
};

TEST_F(SceneRendererRegistryTest, ANewNodeHasTheDefaultWordsAndTheRenderersLayer)
{
    FakeRenderer& renderer = Make();
    renderer.layer = 9;
    // Make joined with layer 1, so the renderer leaves and joins again to get a node made after
    // the layer became 9. It is alone, so its handle is 0 again.
    renderer.Leave();
    renderer.Join();
    ASSERT_EQ(0, renderer.GetSceneHandle());
    const SceneNode& node = m_Registry.GetNode(0);
    EXPECT_EQ(&renderer, node.renderer);
    EXPECT_EQ(9, node.layer);
    EXPECT_EQ(SceneNode::kDefaultSceneMask, node.sceneMask);
    EXPECT_EQ(-1, node.staticIndex);
    EXPECT_EQ(1, node.dynamicOccludee);
    EXPECT_EQ(0u, node.flags);
    EXPECT_EQ(0, m_Registry.GetVisibility()[0]);
}

// With ten nodes and 3 removed, node 9 moves to 3: r9's handle becomes 3, and its bounds and
// visibility byte move with it. Where the removed node is itself the last, nothing moves and only
// the count drops.
TEST_F(SceneRendererRegistryTest, RemovingMovesTheLastNodeIntoTheHoleAndRenumbersItsRenderer)
{
    struct Case
    {
        const char* name;
        int count;
        int removed;
    };
    const Case cases[] = {{"the last of ten", 10, 9}, {"node 3 of ten", 10, 3}, {"the first", 10, 0}, {"alone", 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Renderers.clear();
        // The renderers are already destroyed here. Taking the last node each time moves no other
        // node, so no renderer has to be renumbered.
        while (m_Registry.GetNodeCount() > 0)
            m_Registry.RemoveRenderer(SceneHandle(m_Registry.GetNodeCount() - 1));
        Make(c.count);
        // Each centre's x is the node's first index, which shows later where its bounds went.
        for (int i = 0; i < c.count; ++i)
            m_Registry.GetBounds()[i] = AABB(Vector3f(float(i), 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));
        // Only the last node is seen, so its visibility byte can be told from the others after the
        // move.
        See({c.count - 1});
        FakeRenderer& last = R(size_t(c.count - 1));

        EXPECT_EQ(&R(size_t(c.removed)), m_Registry.RemoveRenderer(c.removed));
        // The removal went straight to the registry instead of through Leave, so the handle is
        // cleared by hand.
        R(size_t(c.removed)).SetSceneHandle(kInvalidSceneHandle);
        ASSERT_EQ(size_t(c.count - 1), m_Registry.GetNodeCount());
        ExpectHandlesMatchNodes();
        if (c.removed != c.count - 1)
        {
            // The last node came along with its bounds and its visibility byte.
            EXPECT_EQ(c.removed, last.GetSceneHandle());
            EXPECT_EQ(float(c.count - 1), m_Registry.GetBounds(c.removed).m_Center.x);
            EXPECT_EQ(SceneRendererRegistry::kVisibleThisFrame | SceneRendererRegistry::kBecameVisibleSent,
                      m_Registry.GetVisibility()[c.removed]);
        }
        // Stops before the last renderer, whose bounds are checked above when it moved.
        for (size_t i = 0; i + 1 < size_t(c.count); ++i)
        {
            if (int(i) != c.removed)
            {
                EXPECT_EQ(float(i), m_Registry.GetBounds(R(i).GetSceneHandle()).m_Center.x);
            }
        }
    }
}

TEST_F(SceneRendererRegistryTest, AnOutOfRangeHandleIsLoggedAndChangesNothing)
{
    Make(3);
    // Valid handles are 0 to 2: these are one below, the first one past the end, and one far past
    // it.
    for (SceneHandle handle : {SceneHandle(-1), SceneHandle(3), SceneHandle(100)})
    {
        SCOPED_TRACE(handle);
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, m_Registry.RemoveRenderer(handle));
        EXPECT_TRUE(capture.Contains("Invalid SceneHandle"));
        EXPECT_EQ(3u, m_Registry.GetNodeCount());
        ExpectHandlesMatchNodes();
    }
}

TEST_F(SceneRendererRegistryTest, WithoutAnOcclusionModuleEveryNodeIsDynamic)
{
    Make(4);
    R(1).Leave();
    EXPECT_EQ(0u, m_Registry.GetStaticNodeCount());
    EXPECT_EQ(3u, m_Registry.GetDynamicNodeCount());
    // With no static nodes in front, the dynamic arrays start where the full ones do. A dynamic
    // index is then the same number as a handle, which is why See can be given node numbers.
    EXPECT_EQ(m_Registry.GetNodes(), m_Registry.GetDynamicNodes());
    EXPECT_EQ(m_Registry.GetBounds(), m_Registry.GetDynamicBounds());
}

TEST_F(SceneRendererRegistryTest, ARemovalDuringAnIterationWaitsMarkedAndIsQueuedOnce)
{
    Make(4);
    m_Registry.SetIterating(true);
    const SceneHandle handle = R(1).GetSceneHandle();
    // Called directly and not through Leave, so that r1 keeps its handle and the same removal can
    // be asked for twice.
    EXPECT_EQ(&R(1), m_Registry.RemoveRenderer(handle));
    {
        ConsoleCapture capture;
        m_Registry.RemoveRenderer(handle); // the same handle again: still queued once
        EXPECT_FALSE(capture.Contains("Invalid SceneHandle"));
    }
    EXPECT_EQ(4u, m_Registry.GetNodeCount());
    EXPECT_EQ(&R(1), m_Registry.GetNode(handle).renderer);
    EXPECT_NE(0u, m_Registry.GetNode(handle).flags & SceneNode::kPendingRemovalBit);
    m_Registry.ApplyPendingChanges(); // refused while iterating
    EXPECT_EQ(4u, m_Registry.GetNodeCount());
    m_Registry.SetIterating(false);

    R(1).SetSceneHandle(kInvalidSceneHandle);
    ConsoleCapture capture;
    // Were handle 1 queued twice, the first removal would move r3 into node 1 and the second would
    // remove r3, leaving two nodes instead of three.
    m_Registry.ApplyPendingChanges();
    EXPECT_FALSE(capture.Contains("Invalid SceneHandle"));
    EXPECT_EQ(3u, m_Registry.GetNodeCount());
    ExpectHandlesMatchNodes();
    for (size_t i = 0; i < m_Registry.GetNodeCount(); ++i)
        EXPECT_NE(&R(1), m_Registry.GetNode(SceneHandle(i)).renderer);
}

TEST_F(SceneRendererRegistryTest, QueuedRemovalsAreAppliedHighestHandleFirst)
{
    Make(10);
    m_Registry.SetIterating(true);
    // Queued out of order; applied lowest first, removing 2 would move node 9 into 2 and the
    // queued 9 would then name nothing.
    for (size_t i : {7u, 2u, 9u, 8u})
        R(i).Leave();
    m_Registry.SetIterating(false);
    ConsoleCapture capture;
    // Applied as 9, 8, 7, 2: the first three are each the last node at that moment, and then r6,
    // last of the remaining seven, moves into 2.
    m_Registry.ApplyPendingChanges();
    EXPECT_FALSE(capture.Contains("Invalid SceneHandle"));
    ASSERT_EQ(6u, m_Registry.GetNodeCount());
    ExpectHandlesMatchNodes();
    for (size_t i : {0u, 1u, 3u, 4u, 5u, 6u})
        EXPECT_EQ(&R(i), m_Registry.GetNode(R(i).GetSceneHandle()).renderer);
}

TEST_F(SceneRendererRegistryTest, AdditionsDuringAnIterationAreAppliedOnceAndCanBeCancelled)
{
    Make(2);
    m_Registry.SetIterating(true);
    FakeRenderer& queued = Make();
    FakeRenderer& cancelled = Make();
    EXPECT_EQ(kInvalidSceneHandle, queued.GetSceneHandle());
    EXPECT_TRUE(m_Registry.IsAdditionPending(&queued));
    queued.Join(); // asked again: still one entry
    // It has no handle yet, so Leave cancels the queued addition.
    cancelled.Leave();
    EXPECT_FALSE(m_Registry.IsAdditionPending(&cancelled));
    EXPECT_EQ(2u, m_Registry.GetNodeCount());
    m_Registry.SetIterating(false);

    m_Registry.ApplyPendingChanges();
    EXPECT_EQ(1, queued.applied);
    EXPECT_EQ(0, cancelled.applied);
    EXPECT_EQ(3u, m_Registry.GetNodeCount());
    EXPECT_EQ(kInvalidSceneHandle, cancelled.GetSceneHandle());
    ExpectHandlesMatchNodes();
    m_Registry.ApplyPendingChanges();
    EXPECT_EQ(1, queued.applied) << "applied once";
}

// Relies on additions being applied in the order they were queued: the callback of the first runs
// while the second still waits. In the other order second.applied would be 1.
TEST_F(SceneRendererRegistryTest, AnAdditionCancelledWhileTheQueueIsAppliedIsSkipped)
{
    m_Registry.SetIterating(true);
    FakeRenderer& first = Make();
    FakeRenderer& second = Make();
    // As when the first one's refresh destroys the second.
    first.onApply = [&second] { second.Leave(); };
    m_Registry.SetIterating(false);
    m_Registry.ApplyPendingChanges();
    EXPECT_EQ(1, first.applied);
    EXPECT_EQ(0, second.applied);
    EXPECT_EQ(1u, m_Registry.GetNodeCount());
    EXPECT_FALSE(m_Registry.IsAdditionPending(&second));
}

TEST_F(SceneRendererRegistryTest, ARendererRemovedAndAddedInOneIterationEndsWithOneNode)
{
    Make(5);
    FakeRenderer& renderer = R(1);
    m_Registry.SetIterating(true);
    renderer.Leave();
    renderer.Join();
    // Its own removal also cancels a queued addition that still holds its old handle.
    R(3).Leave();
    m_Registry.SetIterating(false);
    m_Registry.ApplyPendingChanges();

    // Five nodes, less the old node of r1 and that of r3, plus the new node of r1.
    EXPECT_EQ(4u, m_Registry.GetNodeCount());
    ExpectHandlesMatchNodes();
    // The count alone would not show a node left over for r1, so the nodes that point at it are
    // counted.
    int nodes = 0;
    for (size_t i = 0; i < m_Registry.GetNodeCount(); ++i)
        nodes += m_Registry.GetNode(SceneHandle(i)).renderer == &renderer ? 1 : 0;
    EXPECT_EQ(1, nodes);
    // The mark belonged to the old node; the new one must not carry it, or it would look like a
    // node about to go.
    EXPECT_EQ(0u, m_Registry.GetNode(renderer.GetSceneHandle()).flags & SceneNode::kPendingRemovalBit);
}

// The first report that names a renderer tells it at once, and further cameras add nothing. Being
// out of sight is told only when a frame ends in which no report named it: r1, seen in frame 1
// only, hears it at the end of frame 2.
TEST_F(SceneRendererRegistryTest, ARendererIsToldOnceAFrameWhenItStartsAndStopsBeingSeen)
{
    Make(3);
    // Frame 1: two cameras see r0, one of them r1 too.
    See({0, 1});
    See({0});
    EXPECT_EQ((std::vector<std::string>{"r0 visible", "r1 visible"}), m_Log);
    m_Log.clear();
    // Frame 2: r0 still seen, r1 not, r2 now.
    m_Registry.EndFrameVisibility();
    EXPECT_TRUE(m_Log.empty()) << "all of them were seen in frame 1";
    See({0, 2});
    EXPECT_EQ((std::vector<std::string>{"r2 visible"}), m_Log);
    m_Log.clear();
    // Frame 3: nobody sees anything.
    m_Registry.EndFrameVisibility();
    EXPECT_EQ((std::vector<std::string>{"r1 invisible"}), m_Log);
    m_Log.clear();
    m_Registry.EndFrameVisibility();
    EXPECT_EQ((std::vector<std::string>{"r0 invisible", "r2 invisible"}), m_Log);
    m_Log.clear();
    m_Registry.EndFrameVisibility();
    EXPECT_TRUE(m_Log.empty());
}

TEST_F(SceneRendererRegistryTest, ChangesMadeWhileRenderersAreToldWaitAndTheRemovedAreToldNothing)
{
    Make(3);
    // r0 becoming visible takes r1 (seen as well) and r2 out of the scene, and brings a new
    // renderer in.
    R(0).onVisible = [this]
    {
        R(1).Leave();
        R(2).Leave();
        // Makes r3. Its addition is queued too, so it has no handle until the frame ends.
        Make();
    };
    See({0, 1, 2});
    EXPECT_EQ((std::vector<std::string>{"r0 visible"}), m_Log);
    EXPECT_EQ(3u, m_Registry.GetNodeCount()) << "queued while the registry was walked";
    m_Log.clear();
    m_Registry.EndFrameVisibility(); // applies them
    EXPECT_TRUE(m_Log.empty());
    // Three nodes, less r1 and r2, plus r3.
    EXPECT_EQ(2u, m_Registry.GetNodeCount());
    ExpectHandlesMatchNodes();
    EXPECT_EQ(&R(3), m_Registry.GetNode(R(3).GetSceneHandle()).renderer);
}

TEST_F(SceneRendererRegistryTest, TheCullingFinishedListReachesTheRegistry)
{
    Make(2);
    const int32_t seen[] = {1, 2};
    SceneVisibilityResult result;
    result.dynamicIndices = seen;
    result.dynamicCount = 2;
    // Index 2 names no node here (nor in the empty global registry): ignored.
    GetGlobalCallbackTable().cullingFinished.Invoke(&result, nullptr);
    EXPECT_EQ((std::vector<std::string>{"r1 visible"}), m_Log);
}

TEST_F(SceneRendererRegistryTest, PreviousMatricesAreKeptForRenderersUpdatedInTheFrame)
{
    Make(2);
    Matrix4x4f moved = Matrix4x4f::identity;
    moved.Get(0, 3) = 5.0f;
    for (size_t i = 0; i < 2; ++i)
    {
        R(i).GetWritableTransformInfo().worldMatrix = moved;
        // r0 was last updated in frame 7 and r1 in frame 8, so storing for frame 8 copies only
        // r1's matrix and leaves r0's previous one as it was.
        R(i).SetLastTransformUpdateFrame(int32_t(i) + 7);
    }
    m_Registry.StorePreviousMatrices(8);
    EXPECT_EQ(0.0f, R(0).GetTransformInfo().prevWorldMatrix.Get(0, 3));
    EXPECT_EQ(5.0f, R(1).GetTransformInfo().prevWorldMatrix.Get(0, 3));
}
} // namespace
