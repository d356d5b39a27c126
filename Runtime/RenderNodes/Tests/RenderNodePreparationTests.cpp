// Render-node preparation: the per-type callback table, the job ranges and their compaction, the
// main thread's deferred nodes, and queues that already hold nodes.

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Types no renderer of the engine takes: one left to the default callbacks, one with the test's.
constexpr int kDefaultType = 12;
constexpr int kCallbackType = 13;
// Renderers of this layer are "not ready" in jobs and wait for the main thread.
constexpr int kNotReadyLayer = 1;

// One bit for each range index that a job callback has worked on. Jobs may set bits at the same
// time, hence the atomic; an index must be below 32 to have a bit.
std::atomic<uint32_t> g_RangesSeen{0};

// Builds the nodes of a run of kCallbackType renderers, loading nothing in jobs.
void AddTestNodes(RenderNodeFillContext& context, bool inJob)
{
    // Takes one run of renderers: position walks over the scene nodes and nodeIndex over the nodes
    // written. On a null renderer or one of another type the loop stops with position still on it,
    // so that entry is not consumed.
    while (context.position < context.end)
    {
        const SceneNode& scene = context.CurrentSceneNode();
        if (scene.renderer == nullptr || scene.renderer->GetRendererType() != kCallbackType)
            break;
        if (inJob)
            g_RangesSeen.fetch_or(1u << context.rangeIndex);
        if (inJob && scene.renderer->GetLayer() == kNotReadyLayer)
        {
            // DeferNode takes no argument and has only the context to tell it which entry is put
            // off, so position may move on only afterwards. No node is written, so nodeIndex
            // stays.
            context.DeferNode();
            ++context.position;
            continue;
        }
        // nodeIndex moves only after a successful fill. The nodes of one call therefore lie
        // without gaps, even where entries were skipped.
        RenderNode& node = context.nodes[context.nodeIndex];
        BaseRenderer::FillRenderNodeBasics(*scene.renderer, node, context.LODFadeOf(scene));
        // A job must use the variant that loads nothing and accept that it can fail; the main
        // thread uses the full one.
        const bool filled = inJob ? BaseRenderer::FillRenderNodeMaterialsNoLoad(*scene.renderer, context.scratch, node)
                                  : BaseRenderer::FillRenderNodeMaterials(*scene.renderer, context.scratch, node);
        if (filled)
            ++context.nodeIndex;
        else
        {
            // The slot is used again by the next renderer, so whatever the failed fill left in it
            // is released first. A job then hands the renderer on for a second try, while on the
            // main thread it simply gets no node.
            ReleaseRenderNode(node);
            if (inJob)
                context.DeferNode();
        }
        ++context.position;
    }
}
// Both callbacks share one loop and differ only in the flag; the second argument is not used.
void AddTestNodesInJob(RenderNodeFillContext& context, void*)
{
    AddTestNodes(context, true);
}
void AddTestNodesOnMainThread(RenderNodeFillContext& context, void*)
{
    AddTestNodes(context, false);
}

int g_ThreadDataCreated = 0;
int g_ThreadDataDestroyed = 0;
// Returns the counter's address as a marker that DestroyThreadData can recognise. Nothing is
// allocated, so the count of matching calls is all there is to check.
void* CreateThreadData()
{
    ++g_ThreadDataCreated;
    return &g_ThreadDataCreated;
}
void DestroyThreadData(void* data)
{
    if (data == &g_ThreadDataCreated)
        ++g_ThreadDataDestroyed;
}

// Gives the group's fade if the two masks share a bit, else -1. With a group mask of 0x3, a
// renderer mask of 0x1 gets the fade and 0x4 gets -1.
float FadeOfGroup(uint8_t rendererMask, uint8_t groupMask, float groupFade)
{
    return (rendererMask & groupMask) != 0 ? groupFade : -1.0f;
}

class RenderNodePreparationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterRenderNodeCallbacks(kCallbackType, &AddTestNodesOnMainThread, &AddTestNodesInJob);
        TestStandardShader();
        m_Materials[0] = NewMaterial(2000);
        m_Materials[1] = NewMaterial(3000);
        // Jobs find the default material only once it was made.
        GetDefaultMaterial()->GetSharedMaterialDataRef()->Release();
        g_RangesSeen = 0;
    }
    void TearDown() override
    {
        // The callback table is shared by the whole process, so the entry is emptied again;
        // otherwise later tests would find this file's callbacks.
        RegisterRenderNodeCallbacks(kCallbackType, nullptr, nullptr);
        for (Material* material : m_Made)
            DestroyObjectImmediate(material);
    }
    // Remembers the material so that TearDown destroys it, and returns the ID because renderers
    // name their materials by ID.
    int32_t NewMaterial(int32_t queue)
    {
        Material* material = Material::NewForShader(TestStandardShader());
        material->SetCustomRenderQueue(queue);
        m_Made.push_back(material);
        return material->GetInstanceID();
    }

    // count renderers of the type, with layers cycling through 0..3 and a moving matrix.
    void MakeRenderers(int type, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The size is read before the element is added, so owner IDs start at 1000 and rise in
            // creation order. The job test relies on this to check the order of deferred nodes.
            m_Renderers.emplace_back(new TestRenderer(type, i % 4, 1000 + int32_t(m_Renderers.size())));
            TestRenderer& renderer = *m_Renderers.back();
            // By now the vector has grown, so the first renderer gets x = 1 and no two share a
            // matrix.
            renderer.GetWritableTransformInfo().worldMatrix.Get(0, 3) = float(m_Renderers.size());
            renderer.GetWritableTransformInfo().worldAABB = AABB(Vector3f(float(i), 0, 0), Vector3f(1, 1, 1));
            // Two slots each: slot 0 switches between the materials of queue 2000 and 3000, slot 1
            // has ID 0 and names none.
            renderer.materials = {m_Materials[i % 2], 0};
        }
    }

    // Runs a whole preparation, from submitting to finishing, and returns whether nodes were
    // built. There may be at most kRenderNodeSourceCount sources; slots beyond those given stay
    // default-constructed.
    bool Prepare(RenderNodeQueue& queue, const std::vector<TestSource*>& sources, uint32_t flags = 0,
                 const RenderNodeLODData* lod = nullptr)
    {
        IndexList lists[kRenderNodeSourceCount];
        RenderNodeSource nodes[kRenderNodeSourceCount];
        for (size_t i = 0; i < sources.size(); ++i)
        {
            lists[i] = sources[i]->List();
            nodes[i] = sources[i]->Source();
        }
        // Finishing in the same expression keeps the local arrays alive until the jobs are done
        // with them.
        return FinishRenderNodes(PrepareRenderNodes(queue, lists, nodes, lod, flags));
    }

    // The node of each renderer; a renderer with two nodes fails the test.
    static std::map<const BaseRenderer*, const RenderNode*> NodesByRenderer(const RenderNodeQueue& queue)
    {
        // The values point into the queue's node array, so the map is good only until the queue is
        // changed or released.
        std::map<const BaseRenderer*, const RenderNode*> nodes;
        for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
            EXPECT_TRUE(nodes.emplace(queue.GetNode(i).baseRenderer, &queue.GetNode(i)).second) << i;
        return nodes;
    }

    static void ExpectSameNode(const RenderNode& expected, const RenderNode& actual)
    {
        // Compares bytes, not values, so even 0 and -0 would count as different: both paths must
        // yield the very same matrix.
        EXPECT_EQ(0, std::memcmp(&expected.worldMatrix, &actual.worldMatrix, sizeof(Matrix4x4f)));
        EXPECT_EQ(0, std::memcmp(&expected.previousWorldMatrix, &actual.previousWorldMatrix, sizeof(Matrix4x4f)));
        EXPECT_EQ(expected.worldAABB.GetCenter(), actual.worldAABB.GetCenter());
        EXPECT_EQ(expected.worldAABB.GetExtent(), actual.worldAABB.GetExtent());
        EXPECT_EQ(expected.transformType, actual.transformType);
        EXPECT_EQ(expected.settings.rendererFlags, actual.settings.rendererFlags);
        EXPECT_EQ(expected.settings.sortingKey, actual.settings.sortingKey);
        EXPECT_EQ(expected.layer, actual.layer);
        EXPECT_EQ(expected.lodFade, actual.lodFade);
        EXPECT_EQ(expected.rendererInstanceID, actual.rendererInstanceID);
        // Stops the helper when the counts differ, since the loop below would otherwise read
        // materials that one node lacks.
        ASSERT_EQ(expected.materialCount, actual.materialCount);
        for (int m = 0; m < expected.materialCount; ++m)
        {
            EXPECT_EQ(expected.materials[m].sharedData, actual.materials[m].sharedData) << m;
            EXPECT_EQ(expected.materials[m].customRenderQueue, actual.materials[m].customRenderQueue) << m;
        }
    }

    int32_t m_Materials[2] = {};
    std::vector<Material*> m_Made;
    // Held by pointer so that a renderer's address stays the same while the vector grows; sources
    // and nodes refer to renderers by address.
    std::vector<std::unique_ptr<TestRenderer>> m_Renderers;
};

TEST_F(RenderNodePreparationTest, EmptyListsSubmitNothingAndLeaveTheQueueAlone)
{
    RenderNodeQueue queue(kMemTempJobAlloc);
    // Two nodes are in place beforehand, so the test can tell an untouched queue from one that was
    // reset.
    ASSERT_TRUE(queue.ResizeNodes(2));
    queue.SetRendererNodeCount(2);
    TestSource empty;
    IndexList lists[kRenderNodeSourceCount] = {empty.List()};
    RenderNodeSource sources[kRenderNodeSourceCount];
    // With nothing to do there is no preparation to wait for: the result is null, and
    // FinishRenderNodes takes that null and returns false.
    EXPECT_EQ(nullptr, PrepareRenderNodes(queue, lists, sources, nullptr, 0));
    EXPECT_EQ(2u, queue.GetNodeArraySize());
    EXPECT_EQ(2u, queue.GetRendererNodeCount());
    EXPECT_FALSE(FinishRenderNodes(nullptr));
}

TEST_F(RenderNodePreparationTest, RenderersWithoutCallbacksAreBuiltOnTheMainThreadUnlessBeingRemoved)
{
    MakeRenderers(kDefaultType, 400);
    TestSource first, second;
    // Every seventh renderer, starting with number 0, is marked as being removed: 58 of 400, which
    // leaves 342 nodes. The split at 300 spreads them over two sources.
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        (i < 300 ? first : second).Add(m_Renderers[i].get(), i % 7 == 0 ? SceneNode::kPendingRemovalBit : 0u);
    RenderNodeQueue queue(kMemTempJobAlloc);
    TestSource empty;
    // The empty source in the middle must not end the walk before the second one is reached.
    EXPECT_TRUE(Prepare(queue, {&first, &empty, &second}));

    const std::map<const BaseRenderer*, const RenderNode*> nodes = NodesByRenderer(queue);
    EXPECT_EQ(queue.GetRendererNodeCount(), queue.GetNodeArraySize());
    size_t expected = 0;
    for (size_t i = 0; i < m_Renderers.size(); ++i)
    {
        const bool removed = i % 7 == 0;
        expected += removed ? 0 : 1;
        const auto found = nodes.find(m_Renderers[i].get());
        ASSERT_EQ(!removed, found != nodes.end()) << i;
        if (!removed)
        {
            EXPECT_EQ(2, found->second->materialCount);
            EXPECT_EQ(m_Renderers[i]->GetLayer(), found->second->layer);
        }
    }
    EXPECT_EQ(expected, nodes.size());

    // Only removals: nothing built, and the preparation says so.
    TestSource removed;
    removed.Add(m_Renderers[0].get(), SceneNode::kPendingRemovalBit);
    RenderNodeQueue other(kMemTempJobAlloc);
    EXPECT_FALSE(Prepare(other, {&removed}));
    EXPECT_EQ(0u, other.GetNodeArraySize());
}

TEST_F(RenderNodePreparationTest, NodesBuiltInJobsEqualThoseBuiltOnTheMainThread)
{
    MakeRenderers(kCallbackType, 1500);
    TestSource source;
    for (const std::unique_ptr<TestRenderer>& renderer : m_Renderers)
        source.Add(renderer.get());
    RenderNodeQueue queue(kMemTempJobAlloc);
    EXPECT_TRUE(Prepare(queue, {&source}));
    // Without workers the work need not be split, so more than one range is expected only when
    // there are some.
    if (GetJobWorkerCount() > 0)
    {
        EXPECT_GT(__builtin_popcount(g_RangesSeen.load()), 1);
    }

    const std::map<const BaseRenderer*, const RenderNode*> nodes = NodesByRenderer(queue);
    ASSERT_EQ(m_Renderers.size(), nodes.size());
    // This queue is never prepared; it only lends its allocator to the scratch buffer for the
    // nodes built here by hand.
    RenderNodeQueue reference(kMemTempJobAlloc);
    PageScratchBuffer scratch(reference.GetAllocator());
    for (const std::unique_ptr<TestRenderer>& renderer : m_Renderers)
    {
        RenderNode expected;
        BaseRenderer::FillRenderNodeBasics(*renderer, expected, 0.0f);
        ASSERT_TRUE(BaseRenderer::FillRenderNodeMaterials(*renderer, scratch, expected));
        SCOPED_TRACE(renderer->GetOwnerInstanceID());
        ExpectSameNode(expected, *nodes.at(renderer.get()));
        // Gives back what the fill took for this node, which belongs to no queue that would
        // release it.
        ReleaseRenderNode(expected);
    }

    // The jobs' nodes come first, compacted; the deferred ones follow in list order.
    const size_t notReady = 1500 / 4;
    // One renderer in four is on layer 1, so 375 of the 1500 are deferred. Indexes 0 to 1124 must
    // hold other layers and 1125 to 1499 layer 1; comparing the two conditions checks both
    // directions at once.
    for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
        EXPECT_EQ(i >= queue.GetNodeArraySize() - notReady, queue.GetNode(i).layer == kNotReadyLayer) << i;
    int previous = -1;
    for (size_t i = queue.GetNodeArraySize() - notReady; i < queue.GetNodeArraySize(); ++i)
    {
        const int32_t owner = static_cast<const TestRenderer*>(queue.GetNode(i).baseRenderer)->GetOwnerInstanceID();
        // Owner IDs rise in creation order, which is also the list order, so rising IDs show that
        // the deferred nodes kept it.
        EXPECT_LT(previous, owner);
        previous = owner;
    }
}

TEST_F(RenderNodePreparationTest, PreparingIntoAQueueThatHoldsNodesAddsAfterThem)
{
    MakeRenderers(kCallbackType, 700);
    TestSource first, second;
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        (i < 300 ? first : second).Add(m_Renderers[i].get());
    RenderNodeQueue queue(kMemTempJobAlloc);
    ASSERT_TRUE(Prepare(queue, {&first}));
    // Keeps the order of the first 300 nodes, so the second preparation can be shown to leave each
    // at its index.
    std::vector<const BaseRenderer*> before;
    for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
        before.push_back(queue.GetNode(i).baseRenderer);
    ASSERT_EQ(300u, before.size());

    EXPECT_TRUE(Prepare(queue, {&second}));
    ASSERT_EQ(700u, queue.GetNodeArraySize());
    EXPECT_EQ(700u, queue.GetRendererNodeCount());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i], queue.GetNode(i).baseRenderer) << i;
    // The map has one entry per renderer, so 700 entries mean that none was lost or built twice
    // when the 400 new nodes were added.
    EXPECT_EQ(m_Renderers.size(), NodesByRenderer(queue).size());
}

TEST_F(RenderNodePreparationTest, ARendererWhoseDataFindsNoPageGetsNoNode)
{
    MakeRenderers(kDefaultType, 3);
    TestSource source;
    for (const std::unique_ptr<TestRenderer>& renderer : m_Renderers)
    {
        // A thousand slots fill half a page each.
        renderer->materials.assign(1000, 0);
        source.Add(renderer.get());
    }
    RenderNodeQueue queue(kMemTempJobAlloc);
    // Uses up the allocator until one page is left. At half a page per renderer, the first two fit
    // and the third finds no room.
    while (queue.GetAllocator().GetPageCount() < PageAllocator::kMaxPages - 1)
        queue.GetAllocator().AllocatePage(64);
    SharedMaterialData* defaultData = GetDefaultMaterial()->GetSharedMaterialDataRef();
    // Asking for the data takes a reference of its own, so one is subtracted to get the count that
    // others hold.
    const int held = defaultData->GetRefCount() - 1;
    defaultData->Release();

    ConsoleCapture console;
    // Still true although one renderer was dropped, since the other two have nodes.
    EXPECT_TRUE(Prepare(queue, {&source}));
    ASSERT_EQ(2u, queue.GetNodeArraySize());
    EXPECT_EQ(m_Renderers[0].get(), queue.GetNode(0).baseRenderer);
    EXPECT_EQ(m_Renderers[1].get(), queue.GetNode(1).baseRenderer);
    const char kDropped[] = "Some renderers were not drawn: the RenderNodeQueue page allocator has no page left.";
    EXPECT_EQ(1, console.Count(kDropped)) << console.Text();
    // Only the two nodes hold the default material.
    EXPECT_EQ(held + 2000, defaultData->GetRefCount());
    // Releasing the queue gives back its nodes' references and its pages, which is why the
    // allocator is filled again for the second round.
    queue.Release();
    EXPECT_EQ(held, defaultData->GetRefCount());

    // Dropping nodes again is not reported again.
    while (queue.GetAllocator().GetPageCount() < PageAllocator::kMaxPages - 1)
        queue.GetAllocator().AllocatePage(64);
    EXPECT_TRUE(Prepare(queue, {&source}));
    EXPECT_EQ(2u, queue.GetNodeArraySize());
    EXPECT_EQ(1, console.Count(kDropped));
}

TEST_F(RenderNodePreparationTest, NodesTakeTheirFadeFromTheLODDataAndThreadDataLivesForOnePreparation)
{
    // Replaces the entry made in SetUp by one that also has the thread data callbacks.
    RegisterRenderNodeCallbacks(kCallbackType, &AddTestNodesOnMainThread, &AddTestNodesInJob, &CreateThreadData,
                                &DestroyThreadData);
    MakeRenderers(kCallbackType, 3);
    TestSource source;
    for (const std::unique_ptr<TestRenderer>& renderer : m_Renderers)
        source.Add(renderer.get());
    // Renderer 0 is outside any group, 1 in group 2 of data set 1, 2 in group 2 with a mask
    // the camera does not select.
    source.nodes[1].flags = 2;
    source.nodes[1].lodIndexMask = 0x1;
    source.nodes[1].lodDataSetIndex = 1;
    source.nodes[2].flags = 2;
    source.nodes[2].lodIndexMask = 0x4;
    source.nodes[2].lodDataSetIndex = 1;
    // Indexed by group: only entry 2 is set, with mask 0x3 and fade 0.3.
    const uint8_t masks[] = {0, 0, 0x3};
    const float fades[] = {0, 0, 0.3f};
    // Set 0 stays empty and set 1 holds the arrays, so a lookup that ignored lodDataSetIndex would
    // not find the fade.
    const RenderNodeLODSet sets[] = {RenderNodeLODSet(), RenderNodeLODSet{masks, fades, 3}};
    RenderNodeLODData lod;
    lod.sets = sets;
    lod.setCount = 2;
    lod.calculateFade = &FadeOfGroup;
    // The counters are globals, so they start from zero here whatever ran before.
    g_ThreadDataCreated = g_ThreadDataDestroyed = 0;
    RenderNodeQueue queue(kMemTempJobAlloc);
    ASSERT_TRUE(Prepare(queue, {&source}, kPrepareProbeData, &lod));
    EXPECT_EQ(1, g_ThreadDataCreated);
    EXPECT_EQ(1, g_ThreadDataDestroyed);
    const std::map<const BaseRenderer*, const RenderNode*> nodes = NodesByRenderer(queue);
    EXPECT_EQ(0.0f, nodes.at(m_Renderers[0].get())->lodFade);
    // Renderer 1 is also on the not-ready layer, so a job defers it and its fade has to be right
    // on the main thread's path too.
    EXPECT_EQ(0.3f, nodes.at(m_Renderers[1].get())->lodFade);
    EXPECT_EQ(-1.0f, nodes.at(m_Renderers[2].get())->lodFade);
}

TEST_F(RenderNodePreparationTest, CallbacksForATypeOutsideTheTableAreRefused)
{
    ConsoleCapture console;
    // 16 is just past the end of the table and -1 just before it; each refused call logs one line.
    RegisterRenderNodeCallbacks(16, &AddTestNodesOnMainThread, &AddTestNodesInJob);
    RegisterRenderNodeCallbacks(-1, &AddTestNodesOnMainThread, &AddTestNodesInJob);
    EXPECT_EQ(2, int(console.Lines().size())) << console.Text();
    // Looking up a type outside the table gives an entry without callbacks, and the refused calls
    // left the valid entry of kCallbackType as it was.
    EXPECT_EQ(nullptr, GetRenderNodeCallbacks(16).addOnMainThread);
    EXPECT_EQ(&AddTestNodesInJob, GetRenderNodeCallbacks(kCallbackType).addInJob);
}
} // namespace
