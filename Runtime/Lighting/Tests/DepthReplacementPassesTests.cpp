// The depth and replacement passes on the recording device: which objects each draws (queue
// limit, shadows-only nodes, missing shadow-caster passes, unmatched tags) from nodes and from
// object lists, the order their sorts give, one draw per pass of a replacement sub-shader in pass
// order, the sort key's fields and the scratch ranges by entry count.

#include "Runtime/Lighting/DepthReplacementPasses.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using render_loop_test::Draw;

// The number beside each pass name is a stencil reference that the recorded draws return as
// passRef. It tells a test which pass of which shader was drawn, so the passes a test has to tell
// apart need different numbers.
class DepthReplacementPassTest : public render_loop_test::RenderLoopTestScene
{
protected:
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        // Stencil references: 1 forward, 5 caster.
        m_Opaque = MaterialOf(MakeShader("Test/Opaque", 2000, {{{"FORWARDBASE", 1}, {"SHADOWCASTER", 5}}}, "Opaque"));
        m_Transparent = MaterialOf(
            MakeShader("Test/Transparent", 3000, {{{"FORWARDBASE", 1}, {"SHADOWCASTER", 5}}}, "Transparent"));
        m_NoCaster = MaterialOf(MakeShader("Test/NoCaster", 2000, {{{"FORWARDBASE", 1}}}, "Opaque"));
        // This shader has a caster pass but is given no render type, so the plain depth pass could
        // draw it while a replacement finds no sub-shader for it.
        m_Untagged = MaterialOf(MakeShader("Test/Untagged", 2000, {{{"FORWARDBASE", 1}, {"SHADOWCASTER", 5}}}));
        // The depth-normals stand-in: three passes for opaque objects, one for transparent ones.
        m_Replacement =
            MakeShader("Test/DepthNormals", 2000, {{{"ALWAYS", 21}, {"ALWAYS", 22}, {"ALWAYS", 23}}, {{"ALWAYS", 30}}});
        RuntimeShader& runtime = *m_Replacement->GetRuntimeShader();
        // Sub-shader 0, with its three passes, answers to opaque materials and sub-shader 1, with
        // its single pass, to transparent ones. A draw's passRef of 21 to 23 or of 30 therefore
        // shows which one was matched.
        runtime.m_SubShaders[0]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Opaque");
        runtime.m_SubShaders[1]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Transparent");
    }

    SharedMaterialData* m_Opaque = nullptr;
    SharedMaterialData* m_Transparent = nullptr;
    SharedMaterialData* m_NoCaster = nullptr;
    SharedMaterialData* m_Untagged = nullptr;
    Shader* m_Replacement = nullptr;
};

TEST_F(DepthReplacementPassTest, TheDepthPassDrawsOpaqueSlotsWithACasterPassNearestFirst)
{
    // The second value of a slot is a custom queue: -1 keeps the queue of the shader, and another
    // value replaces it, as nodes 6 and 7 show in both directions.
    AddNode(Vector3f(0, 0, -20), {{m_Opaque, -1}});                                 // 0: drawn, farthest
    AddNode(Vector3f(0, 0, -2), {{m_Opaque, -1}});                                  // 1: drawn, nearest
    AddNode(Vector3f(0, 0, -5), {{m_Transparent, -1}, {m_Opaque, -1}});             // 2: slot 1 only
    AddNode(Vector3f(0, 0, -3), {{m_Opaque, -1}}).settings.rendererFlags = 3u << 6; // 3: shadows only
    AddNode(Vector3f(0, 0, -4), {{m_Opaque, -1}});                                  // 4: casting, drawn
    // The same two bits hold 1 here and 3 in node 3. This node must still be drawn, so the pass
    // has to compare the value and not merely test for nonzero.
    Node(4).settings.rendererFlags = 1u << 6;
    AddNode(Vector3f(0, 0, -6), {{m_NoCaster, -1}});      // 5: no caster pass
    AddNode(Vector3f(0, 0, -7), {{m_Opaque, 3000}});      // 6: custom queue above 2500
    AddNode(Vector3f(0, 0, -8), {{m_Transparent, 2000}}); // 7: custom queue opaque
    AddNode(Vector3f(0, 0, -9), {});                      // 8: no materials
    // The sub-mesh comes from the node's static-batch range, clamped.
    Node(2).settings.firstSubMesh = 4;
    Node(2).settings.subMeshCount = 0;

    RenderDepthPassFromNodes(Context(), Context().noReplacement, *GetGlobalShaderPassState());
    // Nodes 1, 4, 2, 7 and 0 lie at depths 2, 4, 5, 8 and 20. The assertion is fatal because the
    // sub-mesh check below indexes the third draw.
    ASSERT_EQ((std::vector<uint32_t>{1, 4, 2, 7, 0}), DrawnNodes());
    for (const Draw& draw : m_Draws)
        EXPECT_EQ(5, draw.passRef) << draw.node;
    // The third draw is slot 1 of node 2, whose range starts at sub-mesh 4, so 4 + 1 = 5. The
    // sub-mesh count of 0 does not pull it back to 4.
    EXPECT_EQ(5u, m_Draws[2].subMesh);
    // The pass gave its shared-data reference back.
    EXPECT_EQ(2, m_Shared->GetRefCount());
}

TEST_F(DepthReplacementPassTest, TheDepthPassFromObjectsTakesTheirQueuesAndSortDistances)
{
    // The three nodes share one position and one material, so neither the order nor the choice of
    // what is drawn can come from them; both have to come from the objects.
    AddNode(Vector3f(0, 0, -1), {{m_Opaque, -1}});
    AddNode(Vector3f(0, 0, -1), {{m_Opaque, -1}});
    AddNode(Vector3f(0, 0, -1), {{m_Opaque, -1}});
    auto object = [](uint32_t node, int16_t queue, float sortDistance)
    {
        RenderObjectData data = {};
        data.nodeIndex = node;
        data.renderQueue = queue;
        data.subShader = -1;
        data.sortDistance = sortDistance;
        return data;
    };
    dynamic_array<RenderObjectData> objects(kMemTempAlloc);
    // Larger sort distances (nearer) first; the object of queue 2501 stays out.
    objects.push_back(object(0, 2000, -50.0f));
    // This object has the largest sort distance and would be drawn first. Its own queue of 2501
    // keeps it out, although the material of its node has queue 2000.
    objects.push_back(object(1, 2501, -1.0f));
    objects.push_back(object(2, 2000, -4.0f));
    RenderDepthPassFromObjects(objects, Context(), Context().noReplacement, *GetGlobalShaderPassState());
    ASSERT_EQ((std::vector<uint32_t>{2, 0}), DrawnNodes());

    m_Draws.clear();
    objects.clear();
    // An empty list is a valid input and must leave the recorded draws empty, which is why the
    // draws of the first run are cleared before it.
    RenderDepthPassFromObjects(objects, Context(), Context().noReplacement, *GetGlobalShaderPassState());
    EXPECT_TRUE(m_Draws.empty());
}

TEST_F(DepthReplacementPassTest, TheReplacementPassDrawsEveryPassOfTheMatchingSubShaderInOrder)
{
    AddNode(Vector3f(0, 0, -2), {{m_Opaque, -1}});
    AddNode(Vector3f(0, 0, -3), {{m_Transparent, -1}});
    AddNode(Vector3f(0, 0, -4), {{m_Untagged, -1}});
    // Sorting keys order before the key: the nearer node sorts last.
    Node(0).settings.sortingKey = 2;
    // Node 1 is farther away, at depth 3 against 2, but its sorting key of 1 against 2 puts its
    // draw ahead of the three draws of node 0.
    Node(1).settings.sortingKey = 1;

    RenderReplacementPassFromNodes(Context(), m_Replacement, "RenderType", *GetGlobalShaderPassState());
    ASSERT_EQ(4u, m_Draws.size());
    // Pairs of node and passRef. The transparent node gives one draw and the opaque node three in
    // pass order, while node 2 has no render type and gives none: 1 + 3 = 4.
    const std::vector<std::pair<uint32_t, int32_t>> expected = {{1, 30}, {0, 21}, {0, 22}, {0, 23}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(expected[i].first, m_Draws[i].node) << i;
        EXPECT_EQ(expected[i].second, m_Draws[i].passRef) << i;
    }

    // The same from an object list: the transparent object reaches the depth-normals texture.
    m_Draws.clear();
    dynamic_array<RenderObjectData> objects(kMemTempAlloc);
    RenderObjectData data = {};
    data.nodeIndex = 1;
    // A queue of 3000 is over the limit that the depth pass applies, yet the replacement pass must
    // draw the object.
    data.renderQueue = 3000;
    objects.push_back(data);
    ReplacementShaderRecord record;
    record.shader = m_Replacement;
    record.tag = runtime_shader_test::Tag("RenderType");
    RenderReplacementPassFromObjects(objects, Context(), record, *GetGlobalShaderPassState());
    ASSERT_EQ(1u, m_Draws.size());
    EXPECT_EQ(30, m_Draws[0].passRef);
}

TEST_F(DepthReplacementPassTest, TheDepthPassTakesTheReplacementsSubShaderAndItsCaster)
{
    // A replacement whose matching sub-shader has no caster pass draws nothing for that tag.
    Shader* replacement = MakeShader("Test/CasterReplacement", 2000, {{{"SHADOWCASTER", 40}}, {{"ALWAYS", 41}}});
    RuntimeShader& runtime = *replacement->GetRuntimeShader();
    runtime.m_SubShaders[0]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Opaque");
    runtime.m_SubShaders[1]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Special");
    // The matched sub-shader is left without a caster by hand. The special material has a caster
    // pass of its own, with reference 5, and the pass must not fall back to it.
    runtime.m_SubShaders[1]->m_ShadowCasterPass = -1;
    runtime.m_SubShaders[1]->m_CastsShadows = false;
    SharedMaterialData* special =
        MaterialOf(MakeShader("Test/Special", 2000, {{{"FORWARDBASE", 1}, {"SHADOWCASTER", 5}}}, "Special"));
    AddNode(Vector3f(0, 0, -2), {{m_Opaque, -1}});
    AddNode(Vector3f(0, 0, -3), {{special, -1}});
    AddNode(Vector3f(0, 0, -4), {{m_Untagged, -1}});
    ReplacementShaderRecord record;
    record.shader = replacement;
    record.tag = runtime_shader_test::Tag("RenderType");
    RenderDepthPassFromNodes(Context(), record, *GetGlobalShaderPassState());
    ASSERT_EQ(1u, m_Draws.size());
    EXPECT_EQ(0u, m_Draws[0].node);
    // Reference 40 belongs to the caster of the replacement; a 5 would mean that the material's
    // own shader was drawn.
    EXPECT_EQ(40, m_Draws[0].passRef);
}

TEST(DepthReplacementPassKeys, FieldsLandInTheirBits)
{
    struct Case
    {
        uint32_t staticBatchID;
        bool staticBatched;
        uint32_t firstSubMesh;
        int32_t batchingID;
        float depth;
        int subShader;
        uint64_t expected;
    };
    // -2.0f is 0xC0000000: its top ten bits are 0x300.
    const Case cases[] = {
        {0, false, 0, 0, 0.0f, 0, 0x3FFFull << 42},
        {0x12345, true, 0x1FF, 0x1FF, -2.0f, 0x103,
         0x2345ull | (0xFFull << 16) | (0xFFull << 24) | (0x300ull << 32) | (0x2345ull << 42) | (0x03ull << 56)},
        {7, false, 2, 6, 0.0f, 1, 7ull | (2ull << 16) | (3ull << 24) | (0x3FFFull << 42) | (1ull << 56)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, MakeDepthOrReplacementKey(c.staticBatchID, c.staticBatched, c.firstSubMesh, c.batchingID,
                                                        c.depth, c.subShader))
            << c.staticBatchID;
}

TEST(DepthReplacementPassKeys, OrdersCompareTheirFieldsInTurn)
{
    // The node fields stay equal, so the key and the slot are all that can decide. The first check
    // gives the smaller key the larger slot, 9 against 0, to show that the key comes first.
    auto depth = [](uint64_t key, int32_t slot) { return DepthPassEntry{key, 0, 0, nullptr, slot}; };
    EXPECT_TRUE(CompareDepthPassEntries(depth(1, 9), depth(2, 0)));
    EXPECT_TRUE(CompareDepthPassEntries(depth(2, 0), depth(2, 1)));
    EXPECT_FALSE(CompareDepthPassEntries(depth(2, 1), depth(2, 1)));

    auto replacement = [](uint32_t sortingKey, uint64_t key, uint16_t drawOrder)
    {
        ReplacementEntry entry = {};
        entry.sortingKey = sortingKey;
        entry.key = key;
        entry.drawOrder = drawOrder;
        return entry;
    };
    EXPECT_TRUE(CompareReplacementEntries(replacement(1, 9, 0), replacement(2, 0, 0)));
    // The second entry has the larger draw order, which would win on its own, but the keys 1 and 2
    // decide before it is looked at.
    EXPECT_TRUE(CompareReplacementEntries(replacement(1, 1, 0), replacement(1, 2, 5)));
    // A larger draw order first.
    EXPECT_TRUE(CompareReplacementEntries(replacement(1, 1, 5), replacement(1, 1, 4)));
    EXPECT_FALSE(CompareReplacementEntries(replacement(1, 1, 4), replacement(1, 1, 4)));
}

TEST(DepthReplacementPassRanges, ScratchesFollowTheEntryCount)
{
    struct Case
    {
        uint32_t entries;
        int jobs;
        // The ranges are flattened into pairs of first entry and count, so {0, 257, 257, 258} is
        // two ranges.
        std::vector<int32_t> firstAndCount;
    };
    // 255 entries stay in one range even with four jobs, while 300 are split for two. In 515 over
    // two jobs each range gets 257 and the last one also takes the remainder, 258. No entries
    // still give one range, of count 0.
    const Case cases[] = {
        {300, 1, {0, 300}},           {300, 2, {0, 150, 150, 150}},
        {255, 4, {0, 255}},           {513, 3, {0, 171, 171, 171, 342, 171}},
        {515, 2, {0, 257, 257, 258}}, {0, 2, {0, 0}},
    };
    for (const Case& c : cases)
    {
        dynamic_array<int32_t> ranges(kMemTempAlloc);
        BuildDepthPassRanges(c.entries, c.jobs, ranges);
        EXPECT_EQ(c.firstAndCount, std::vector<int32_t>(ranges.begin(), ranges.end())) << c.entries << " " << c.jobs;
    }
}
} // namespace
