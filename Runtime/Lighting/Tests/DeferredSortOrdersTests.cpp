// The deferred loops' sort orders on small lists of objects and nodes: each key of the order
// deciding where the keys before it are equal, the static-batch shortcut, and the probes' order.

#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Two objects made here differ in their node index alone and share one sortingGroupWord, so in the
// tests below a comparison is decided by the fields the test sets or by the nodes.
RenderObjectData SortObject(uint32_t nodeIndex)
{
    RenderObjectData object = {};
    object.nodeIndex = nodeIndex;
    object.sortingGroupWord = 0xFFFFF000u;
    return object;
}

// Both comparators reach the node keys through the nodeIndex of an object. Opaque and PrePass take
// m_Nodes.data() anew on every call, so a test may reassign or resize the nodes between two
// comparisons.
class DeferredSortOrderTest : public testing::Test
{
protected:
    DeferredSortOrderTest() : m_Nodes(2) {}

    bool Opaque(const RenderObjectData& a, const RenderObjectData& b, bool distance = false) const
    {
        return CompareOpaqueRenderObjects(RenderObjectSortContext{distance, m_Nodes.data()}, a, b);
    }
    bool PrePass(const RenderObjectData& a, const RenderObjectData& b) const
    {
        return ComparePrePassRenderObjects(RenderObjectSortContext{false, m_Nodes.data()}, a, b);
    }
    // A nonzero subMeshCount is what makes a node count as statically batched here; the case below
    // gets the same effect from a count of 1.
    void StaticBatch(int node, uint32_t id, uint16_t first)
    {
        m_Nodes[node].settings.subMeshCount = 2;
        m_Nodes[node].settings.firstSubMesh = first;
        m_Nodes[node].batchingKey = id;
    }

    std::vector<RenderNode> m_Nodes;
};

// a (node 0) and b (node 1) differ in one key, every earlier key equal: a comes first.
TEST_F(DeferredSortOrderTest, EachKeyDecidesWhenTheEarlierOnesAreEqual)
{
    struct Case
    {
        const char* key;
        void (*apply)(RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>& nodes);
    };
    // The values are picked so that a wrong comparison turns the result round: 1 comes before
    // 0x80000000 only when read unsigned, and -5 before 2000 only when read signed.
    const Case cases[] = {
        {"sorting key", [](RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>&)
         { a.sortingKey = 1, b.sortingKey = 0x80000000u; }},
        {"render queue (signed)", [](RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>&)
         { a.renderQueue = -5, b.renderQueue = 2000; }},
        {"lightmap indices", [](RenderObjectData&, RenderObjectData&, std::vector<RenderNode>& nodes)
         { nodes[0].settings.lightmapIndex = 3, nodes[1].settings.lightmapIndex = 4; }},
        {"realtime lightmap index above the baked one",
         [](RenderObjectData&, RenderObjectData&, std::vector<RenderNode>& nodes)
         {
             // The baked index alone, 9 against 0, would put b first. The realtime index, 0
             // against 1, has to outweigh it for a to win.
             nodes[0].settings.lightmapIndex = 9, nodes[0].settings.realtimeLightmapIndex = 0;
             nodes[1].settings.lightmapIndex = 0, nodes[1].settings.realtimeLightmapIndex = 1;
         }},
        {"batch key",
         [](RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>&) { a.batchKey = 1, b.batchKey = 2; }},
        {"static-batch key, larger first", [](RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>&)
         { a.staticBatchKey = 9, b.staticBatchKey = 2; }},
        {"sort distance, nearer first", [](RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>&)
         { a.sortDistance = -1.0f, b.sortDistance = -4.0f; }},
        {"a statically batched node first",
         [](RenderObjectData& a, RenderObjectData& b, std::vector<RenderNode>& nodes)
         {
             // The batch keys, 5 against 1, favour b, so a can win only because its static
             // batching is looked at before them.
             nodes[0].settings.subMeshCount = 1;
             a.batchKey = 5, b.batchKey = 1;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        // Cases write into the nodes as well as the objects, so both nodes go back to their
        // defaults before the next case.
        m_Nodes.assign(2, RenderNode());
        RenderObjectData a = SortObject(0), b = SortObject(1);
        c.apply(a, b, m_Nodes);
        // Each pair is asked in both directions: a tie would fail the first check, and an order
        // that answers true both ways would fail the second.
        EXPECT_TRUE(Opaque(a, b));
        EXPECT_FALSE(Opaque(b, a));
        EXPECT_TRUE(PrePass(a, b));
        EXPECT_FALSE(PrePass(b, a));
    }
}

TEST_F(DeferredSortOrderTest, StaticBatchesCompareByBatchKeyIdAndFirstSubMeshOnly)
{
    StaticBatch(0, 7, 0);
    StaticBatch(1, 7, 0);
    RenderObjectData a = SortObject(0), b = SortObject(1);
    // Later keys do not reach two statically batched nodes.
    a.sortDistance = 10.0f;
    // If this key were read, b would come first with 99 against 1; both directions answering false
    // shows the two nodes tie before it.
    a.staticBatchKey = 1;
    b.staticBatchKey = 99;
    EXPECT_FALSE(Opaque(a, b));
    EXPECT_FALSE(Opaque(b, a));
    EXPECT_FALSE(PrePass(a, b));
    m_Nodes[1].settings.firstSubMesh = 3;
    EXPECT_TRUE(Opaque(a, b));
    // The id is compared signed.
    m_Nodes[0].batchingKey = 0x80000000u;
    // As a signed value 0x80000000 is the lowest there is and stays below 7. Read unsigned it
    // would be above 7 and put b first.
    EXPECT_TRUE(Opaque(a, b));
    // The batch key outweighs both node keys: b wins with 1 against 2 although the id and the
    // first sub-mesh favour a.
    b.batchKey = 1;
    a.batchKey = 2;
    EXPECT_TRUE(Opaque(b, a));
}

TEST_F(DeferredSortOrderTest, DistanceSortingGroupsByTheTopByteOfTheSortDistance)
{
    RenderObjectData a = SortObject(0), b = SortObject(1);
    // Same top byte: the batch key decides; another top byte: it decides first.
    a.sortDistance = 2.0f;
    // 2.0f is 0x40000000 and 2.5f is 0x40200000, so both have the top byte 0x40 and the smaller
    // batch key puts b first.
    b.sortDistance = 2.5f;
    a.batchKey = 1;
    b.batchKey = 0;
    EXPECT_TRUE(Opaque(b, a, true));
    // 300.0f is 0x43960000. Its top byte 0x43 is above 0x40, so a now wins despite its larger
    // batch key; without distance sorting the batch key decides again.
    b.sortDistance = 300.0f;
    EXPECT_TRUE(Opaque(a, b, true));
    EXPECT_TRUE(Opaque(b, a, false));
}

TEST_F(DeferredSortOrderTest, SortingPutsTheListInTheOrder)
{
    std::vector<RenderObjectData> objects;
    for (uint32_t i = 0; i < 40; ++i)
    {
        RenderObjectData object = SortObject(0);
        object.renderQueue = int16_t(2000 + (i * 7) % 5);
        object.sortDistance = -float((i * 13) % 11);
        // The batch key is unique, so no two objects tie, while the queue repeats over five values
        // and the distance over eleven.
        object.batchKey = i;
        objects.push_back(object);
    }
    m_Nodes.resize(1);
    const RenderObjectSortContext context{false, m_Nodes.data()};
    SortOpaqueRenderObjects(context, objects.data(), objects.size());
    for (size_t i = 1; i < objects.size(); ++i)
        EXPECT_FALSE(CompareOpaqueRenderObjects(context, objects[i], objects[i - 1])) << i;
}

TEST_F(DeferredSortOrderTest, ThePrePassOrderEndsWithTheSortDistance)
{
    RenderObjectData a = SortObject(0), b = SortObject(1);
    // The differing node indices, 0 and 1, do not break the tie: with equal distances neither
    // object comes before the other.
    a.sortDistance = b.sortDistance = -3.0f;
    EXPECT_FALSE(PrePass(a, b));
    EXPECT_FALSE(PrePass(b, a));
    a.sortDistance = -2.0f;
    EXPECT_TRUE(PrePass(a, b));
}

TEST(DeferredReflectionProbeOrder, ImportanceAscendingThenLargerProbesFirst)
{
    const DeferredReflectionProbe small = {1, Vector3f(1, 1, 1)};
    const DeferredReflectionProbe large = {1, Vector3f(2, 2, 2)};
    const DeferredReflectionProbe important = {3, Vector3f(0.5f, 0.5f, 0.5f)};
    const DeferredReflectionProbe negative = {-2, Vector3f(0, 0, 0)};
    // The important probe has the smallest size of the three positive ones and still ends last,
    // since size is compared only within one importance.
    std::vector<const DeferredReflectionProbe*> probes = {&important, &small, nullptr, &large, &negative};
    SortDeferredReflectionProbes(probes.data(), probes.size());
    // A missing probe counts as importance 1 and no size: after the sized ones of importance 1.
    const std::vector<const DeferredReflectionProbe*> expected = {&negative, &large, &small, nullptr, &important};
    EXPECT_EQ(expected, probes);
}
} // namespace
