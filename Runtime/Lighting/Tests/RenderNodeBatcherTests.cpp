// The render-node batcher on the recording device with nodes whose callbacks note what they were
// asked to draw: which nodes batch, what flushes, what is drawn alone, when per-draw values and
// spherical harmonics reach the device; and the batch keys and light-layer table the loops use.

#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/Lighting/LightLayerTable.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Drives the batcher with eight nodes whose callbacks only write down what they were asked to
// draw, then compares that record with the expected runs. A typical test applies a pass, adds
// nodes, and flushes; entries that match wait in the batcher, and a difference, a new pass or new
// per-draw values push them out. The globals g_Drawn, g_Device and g_Nodes link the plain callback
// functions to the fixture, which must set them before anything is drawn. The last two groups need
// no device and check batch key comparison and the light-layer table.
constexpr int32_t kPositionChannels = 0x5;
// The index under which the device's log counts property sheet calls; SheetsSent is only right
// while it agrees with the log's numbering.
constexpr int kApplyShaderPropertiesSlot = 59;

// What a node callback was asked to draw: "A" or "B" for the two single-draw callbacks, "batch"
// for the batch callback, the nodes in order, and how many property sheets the device had been
// sent by then.
struct DrawnCall
{
    std::string callback;
    std::vector<uint32_t> nodes;
    // What the batch callback was passed; the single-draw callbacks have no such argument and
    // record false.
    bool dynamicBatching;
    uint32_t channels;
    // Taken when the callback runs, which lets a test tell whether a sheet went out before or
    // after a draw.
    int sheetsSent;
};
std::vector<DrawnCall> g_Drawn;
DrawingRecordingDevice* g_Device = nullptr;

// The log's count keeps growing, so tests take a value first and compare against it. g_Device must
// be set.
int SheetsSent()
{
    return g_Device->GetLog().Count(kApplyShaderPropertiesSlot);
}

uint32_t IndexOf(const RenderNode& node);
const RenderNode* g_Nodes = nullptr;
// Pointer distance from the start of the node array; it holds only because the batcher hands the
// callbacks a reference into that same array and not a copy.
uint32_t IndexOf(const RenderNode& node)
{
    return uint32_t(&node - g_Nodes);
}

void DrawA(const RenderNode& node, uint32_t, uint32_t channels)
{
    g_Drawn.push_back(DrawnCall{"A", {IndexOf(node)}, false, channels, SheetsSent()});
}
void DrawB(const RenderNode& node, uint32_t, uint32_t channels)
{
    g_Drawn.push_back(DrawnCall{"B", {IndexOf(node)}, false, channels, SheetsSent()});
}
void BatchA(const RenderNode*, const BatchDrawEntry* batch, uint32_t count, bool dynamicBatching, uint32_t channels)
{
    DrawnCall call{"batch", {}, dynamicBatching, channels, SheetsSent()};
    for (uint32_t i = 0; i < count; ++i)
        call.nodes.push_back(batch[i].nodeIndex);
    g_Drawn.push_back(call);
}
// Records through BatchA and then renames the entry just added, so the two batch callbacks differ
// in nothing but the name.
void BatchB(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count, bool dynamicBatching,
            uint32_t channels)
{
    BatchA(nodes, batch, count, dynamicBatching, channels);
    g_Drawn.back().callback = "batchB";
}

class RenderNodeBatcherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Device.Install();
        g_Device = &m_Device;
        ResetNodes();
    }
    // Eight equal mesh nodes and nothing drawn yet.
    void ResetNodes()
    {
        g_Drawn.clear();
        // Also undoes whatever a former case changed in a node, so a split in a run can only come
        // from the new change.
        m_Nodes.assign(8, RenderNode());
        for (RenderNode& node : m_Nodes)
        {
            node.renderCallback = DrawA;
            node.batchDrawCallback = BatchA;
            node.drawFlags = 1;
            node.settings.rendererFlags = kRendererTypeMesh;
        }
        // Taken after the assign, which may move the vector's storage; a stale pointer would make
        // IndexOf wrong.
        g_Nodes = m_Nodes.data();
    }
    void TearDown() override
    {
        g_Device = nullptr;
        m_Device.Uninstall();
    }

    // Adds every node with sub-mesh 0 and does not flush, so the last run may still be pending on
    // return.
    void AddAll(RenderNodeBatcher& batcher, std::initializer_list<uint32_t> nodes)
    {
        for (uint32_t node : nodes)
            batcher.Add(BatchDrawEntry{node, 0});
    }

    DrawingRecordingDevice m_Device;
    std::vector<RenderNode> m_Nodes;
};

TEST_F(RenderNodeBatcherTest, EqualDrawsAreMergedIntoOneBatchCall)
{
    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    batcher.SetAppliedPass(kPositionChannels, kShaderBatchingAllowed, false);
    AddAll(batcher, {0, 1, 2, 3, 4});
    // Nothing is drawn while the run grows; all five entries wait for the Flush.
    EXPECT_TRUE(g_Drawn.empty());
    EXPECT_EQ(5u, batcher.GetPendingCount());
    batcher.Flush();
    ASSERT_EQ(1u, g_Drawn.size());
    EXPECT_EQ("batch", g_Drawn[0].callback);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), g_Drawn[0].nodes);
    EXPECT_TRUE(g_Drawn[0].dynamicBatching);
    EXPECT_EQ(uint32_t(kPositionChannels), g_Drawn[0].channels);
    // A flush of nothing draws nothing.
    batcher.Flush();
    EXPECT_EQ(1u, g_Drawn.size());
}

// A node differing from the pending ones in one way flushes them; the next equal node starts a
// new run, so the changed node, alone in its run, is drawn by its render callback.
TEST_F(RenderNodeBatcherTest, ANodeOfOtherCallbacksOrPropertiesFlushesThePendingOnes)
{
    struct Case
    {
        const char* change;
        void (*apply)(RenderNode&);
        // The callback expected for node 2. A run of one goes to the render callback, so a changed
        // batch callback still gives "A".
        const char* aloneCallback;
    };
    // Each change keeps node 2 batchable: draw flags of 3 still have the lowest bit, so it is the
    // difference from its neighbours that splits the run. In the property block case only the hash
    // differs, which is enough.
    const Case cases[] = {
        {"render callback", [](RenderNode& n) { n.renderCallback = DrawB; }, "B"},
        {"batch callback", [](RenderNode& n) { n.batchDrawCallback = BatchB; }, "A"},
        {"draw flags", [](RenderNode& n) { n.drawFlags = 3; }, "A"},
        {"property block", [](RenderNode& n) { n.customPropertiesHash[1] = 77; }, "A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.change);
        ResetNodes();
        c.apply(m_Nodes[2]);
        {
            RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
            batcher.SetAppliedPass(kPositionChannels, kShaderBatchingAllowed, false);
            // Node 2 pushes out 0 and 1, node 3 pushes out 2, and 3 and 4 wait for the Flush:
            // three calls.
            AddAll(batcher, {0, 1, 2, 3, 4});
            batcher.Flush();
        }
        ASSERT_EQ(3u, g_Drawn.size());
        EXPECT_EQ("batch", g_Drawn[0].callback);
        EXPECT_EQ((std::vector<uint32_t>{0, 1}), g_Drawn[0].nodes);
        EXPECT_EQ(c.aloneCallback, g_Drawn[1].callback);
        EXPECT_EQ((std::vector<uint32_t>{2}), g_Drawn[1].nodes);
        EXPECT_EQ("batch", g_Drawn[2].callback);
        EXPECT_EQ((std::vector<uint32_t>{3, 4}), g_Drawn[2].nodes);
    }
}

TEST_F(RenderNodeBatcherTest, ANewPassDrawsThePendingNodesUnderTheOldOne)
{
    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    batcher.SetAppliedPass(kPositionChannels, kShaderBatchingAllowed, false);
    AddAll(batcher, {0, 1});
    // Draws nodes 0 and 1 before the new channels are stored; otherwise they would be recorded
    // with 0x7.
    batcher.SetAppliedPass(0x7, kShaderBatchingAllowed, false);
    ASSERT_EQ(1u, g_Drawn.size());
    EXPECT_EQ(uint32_t(kPositionChannels), g_Drawn[0].channels);
    AddAll(batcher, {2, 3});
    batcher.Flush();
    ASSERT_EQ(2u, g_Drawn.size());
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), g_Drawn[1].nodes);
    EXPECT_EQ(0x7u, g_Drawn[1].channels);
}

// Which nodes of a run batch under the shader's batching mode, the pass's channels and the
// caller's no-batching request; a node that cannot batch is drawn at once, alone.
TEST_F(RenderNodeBatcherTest, BatchingModesChannelsAndNodeFlagsDecideWhatIsDrawnAlone)
{
    struct Case
    {
        const char* name;
        int mode;
        int32_t channels;
        // Written to node 1 in every case, so no fade is left over from the case before.
        float fadeOfNode1;
        uint32_t flagsOfNode1;
        size_t expectedCalls; // 1: one batch of all three; 3: node 1 alone between two singles
    };
    // A fade counts by being other than zero, so -0.25 keeps a node out of a batch just as 0.5
    // does. The last case's channels, 0x4, lack the lowest bit that kPositionChannels has, and
    // that alone stops batching.
    const Case cases[] = {
        {"allowed, fading", kShaderBatchingAllowed, kPositionChannels, 0.5f, 1, 1},
        {"not while fading, no fade", kShaderBatchingNotWhileLODFading, kPositionChannels, 0.0f, 1, 1},
        {"not while fading, fading", kShaderBatchingNotWhileLODFading, kPositionChannels, 0.5f, 1, 3},
        {"not while fading, negative fade", kShaderBatchingNotWhileLODFading, kPositionChannels, -0.25f, 1, 3},
        {"never", kShaderBatchingNever, kPositionChannels, 0.0f, 1, 3},
        {"pass without positions", kShaderBatchingAllowed, 0x4, 0.0f, 1, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Drawn.clear();
        m_Nodes[1].lodFade = c.fadeOfNode1;
        RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
        batcher.SetAppliedPass(c.channels, c.mode, false);
        AddAll(batcher, {0, 1, 2});
        // Batchable nodes wait; a node drawn alone leaves nothing before it pending.
        const bool everyNodeAlone = c.mode == kShaderBatchingNever || c.channels == 0x4;
        // Counted before the Flush. With one call expected all three nodes still wait; when no
        // node may batch none does; when only node 1 fades, it pushed out node 0 and was drawn at
        // once, so just node 2 waits.
        EXPECT_EQ(c.expectedCalls == 1 ? 3u : everyNodeAlone ? 0u : 1u, batcher.GetPendingCount());
        batcher.Flush();
        ASSERT_EQ(c.expectedCalls, g_Drawn.size());
        if (c.expectedCalls == 1)
        {
            EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), g_Drawn[0].nodes);
            continue;
        }
        // Node 0, pending alone, is drawn singly before node 1; node 2 follows.
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ((std::vector<uint32_t>{i}), g_Drawn[i].nodes);
            EXPECT_EQ("A", g_Drawn[i].callback);
        }
    }

    // The node's own batchable bit.
    g_Drawn.clear();
    m_Nodes[1].lodFade = 0.0f;
    // Nodes 4 and 5 are equal to each other and still get a call each, so without the lowest flag
    // bit not even equal nodes are merged.
    m_Nodes[4].drawFlags = 0;
    m_Nodes[5].drawFlags = 0;
    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    // The last argument is the caller's request for no batching. Nodes 6 and 7 still share one
    // batch call, and the request shows only in the flag passed to it.
    batcher.SetAppliedPass(kPositionChannels, kShaderBatchingAllowed, true);
    AddAll(batcher, {4, 5, 6, 7});
    batcher.Flush();
    ASSERT_EQ(3u, g_Drawn.size());
    EXPECT_EQ("A", g_Drawn[0].callback);
    EXPECT_EQ("A", g_Drawn[1].callback);
    EXPECT_EQ((std::vector<uint32_t>{6, 7}), g_Drawn[2].nodes);
    // The caller asked for no batching: the batch callback may not combine geometry.
    EXPECT_FALSE(g_Drawn[2].dynamicBatching);
}

TEST_F(RenderNodeBatcherTest, PerDrawValuesReachTheDeviceAfterThePendingDrawsAndBeforeTheNext)
{
    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    batcher.SetAppliedPass(kPositionChannels, kShaderBatchingAllowed, false);
    AddAll(batcher, {0, 1});
    const float value[4] = {1, 2, 3, 4};
    // Written while nodes 0 and 1 are still pending, so the values must not reach the device
    // before those two are drawn.
    batcher.GetPerDrawProperties().SetVectorWithFlags(FastPropertyName::FromName("_PerDraw"), value, 0);
    batcher.MarkPerDrawValues();
    const int before = SheetsSent();
    AddAll(batcher, {2});
    ASSERT_EQ(1u, g_Drawn.size());
    // The batch of 0 and 1 saw the old count, so the sheet went out after it.
    EXPECT_EQ(before, g_Drawn[0].sheetsSent);
    EXPECT_EQ(before + 1, SheetsSent());
    // The values serve one node only: Add clears the mark and the sheet once they are sent, or
    // node 3 would send them again.
    EXPECT_FALSE(batcher.HasPerDrawValues());
    EXPECT_TRUE(batcher.GetPerDrawProperties().IsEmpty());
    // Without values nothing more is sent.
    AddAll(batcher, {3});
    batcher.Flush();
    EXPECT_EQ(before + 1, SheetsSent());
}

TEST_F(RenderNodeBatcherTest, APassThatCannotBeUsedDrawsNothingAndDropsPerDrawValues)
{
    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    // Channels of -1 stand for a pass that could not be applied.
    batcher.SetAppliedPass(-1, kShaderBatchingAllowed, false);
    const float value[4] = {1, 2, 3, 4};
    batcher.GetPerDrawProperties().SetVectorWithFlags(FastPropertyName::FromName("_PerDraw"), value, 0);
    batcher.MarkPerDrawValues();
    const int before = SheetsSent();
    AddAll(batcher, {0, 1});
    batcher.Flush();
    EXPECT_TRUE(g_Drawn.empty());
    EXPECT_EQ(before, SheetsSent());
    // Dropped although nothing was drawn, so they cannot turn up in a draw of a later pass.
    EXPECT_FALSE(batcher.HasPerDrawValues());
    EXPECT_FALSE(batcher.GetPerDrawProperties().HasDynamicData());
}

TEST_F(RenderNodeBatcherTest, SphericalHarmonicsFlushThenGoToTheBuiltinsAndThePerDrawSheet)
{
    SphericalHarmonicsL2 sh;
    // Every coefficient gets its own value, 0.01, 0.02 and so on, so a swapped or missing one
    // would show.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        sh.sh[i] = 0.01f * float(i + 1);
    Vector4f expected[SphericalHarmonicsL2::kShaderConstantCount];
    // The expected vectors come from the harmonics' own conversion: the test checks where they are
    // delivered, not the arithmetic.
    sh.GetShaderConstants(expected);

    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    batcher.SetAppliedPass(kPositionChannels, kShaderBatchingAllowed, false);
    AddAll(batcher, {0, 1});
    // Cleared here so that the flag found set below must come from SetSphericalHarmonics.
    m_Device.GetBuiltinParams().dirty = false;
    batcher.SetSphericalHarmonics(sh);
    // The waiting nodes belong to the harmonics set before, so they are drawn first.
    ASSERT_EQ(1u, g_Drawn.size());
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), g_Drawn[0].nodes);

    // The order matters: one index picks the name, the expected vector and the pending property.
    const char* names[] = {"virel_SHAr", "virel_SHAg", "virel_SHAb", "virel_SHBr",
                           "virel_SHBg", "virel_SHBb", "virel_SHC"};
    EXPECT_TRUE(m_Device.GetBuiltinParams().dirty);
    // A reference to the batcher's own sheet, which the next Add empties, so its contents are
    // checked before node 2 is added.
    const DynamicPropertySheet& sheet = batcher.GetPerDrawProperties();
    ASSERT_EQ(7u, sheet.GetPendingProperties().size());
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(names[i]);
        int slot = -1;
        ASSERT_TRUE(FindBuiltinVectorParam(names[i], &slot));
        EXPECT_EQ(0, std::memcmp(&expected[i], &m_Device.GetBuiltinParams().vectors[slot], sizeof(Vector4f)));
        const DynamicPropertySheet::PendingProperty& pending = sheet.GetPendingProperties()[i];
        EXPECT_EQ(FastPropertyName::FromName(names[i]), pending.name);
        // The property's descriptor holds the offset of its value within the sheet's data.
        EXPECT_EQ(0, std::memcmp(&expected[i], sheet.GetData() + ShaderPropertySheet::GetOffset(pending.descriptor),
                                 sizeof(Vector4f)));
    }
    // They go to the device with the next node.
    const int before = SheetsSent();
    AddAll(batcher, {2});
    // All seven vectors go out in a single sheet.
    EXPECT_EQ(before + 1, SheetsSent());

    // The block-only setter writes the same vectors.
    BuiltinShaderParams block;
    block.Reset();
    SetSphericalHarmonicsParams(block, sh);
    EXPECT_TRUE(block.dirty);
    int first = -1;
    ASSERT_TRUE(FindBuiltinVectorParam("virel_SHAr", &first));
    // A spot check of the first vector; the loop above covered all seven for the batcher.
    EXPECT_EQ(0, std::memcmp(&expected[0], &block.vectors[first], sizeof(Vector4f)));
}

TEST_F(RenderNodeBatcherTest, OddNegativeScaleSetsTheSignOfTheWorldTransformParameters)
{
    int slot = -1;
    ASSERT_TRUE(FindBuiltinVectorParam("virel_WorldTransformParams", &slot));
    SetOddNegativeScaleSign(m_Device, true);
    EXPECT_EQ(-1.0f, m_Device.GetBuiltinParams().vectors[slot].w);
    // Cleared between the two calls, so the last check shows that the second call marks the
    // parameters as changed too.
    m_Device.GetBuiltinParams().dirty = false;
    SetOddNegativeScaleSign(m_Device, false);
    EXPECT_EQ(1.0f, m_Device.GetBuiltinParams().vectors[slot].w);
    EXPECT_TRUE(m_Device.GetBuiltinParams().dirty);
}

TEST(RenderNodeBatchKeyTest, KeysCompareByTheirFirstDifferenceAndStencilByItsBits)
{
    // Only the addresses are used: cast to the key's pointer types, they give two different
    // materials and two different passes without building any.
    int materials[2];
    int passes[2];
    RenderNodeBatchKey base;
    base.material = reinterpret_cast<const SharedMaterialData*>(&materials[0]);
    base.pass = reinterpret_cast<const ShaderPass*>(&passes[0]);
    // Sub-shader 2 with no odd negative scale, which leaves bit 15 clear for the case that sets
    // it.
    base.packed = RenderNodeBatchKey::Pack(2, false, 1);
    base.lightmapIndices = 0xFFFF0003u;
    // Bits 0, 1, 5 and 6 are clear, so each stencil case really changes the value: 0x80 becomes
    // 0xA0, 0x83 or 0xC0.
    base.stencilRef = 0x80;

    struct Case
    {
        const char* name;
        void (*change)(RenderNodeBatchKey&, const void* other);
        // The code of the first difference, 0 for equal keys. The stencil cases expect 0 here,
        // since this comparison does not look at the stencil value.
        int keys;
        int keysAndStencil;
    };
    const void* others[2] = {&materials[1], &passes[1]};
    const Case cases[] = {
        {"same", [](RenderNodeBatchKey&, const void*) {}, 0, 0},
        {"material",
         [](RenderNodeBatchKey& k, const void* o) { k.material = static_cast<const SharedMaterialData*>(o); }, 3, 3},
        {"pass", [](RenderNodeBatchKey& k, const void* o) { k.pass = static_cast<const ShaderPass*>(o); }, 4, 4},
        {"odd negative scale", [](RenderNodeBatchKey& k, const void*) { k.packed |= 1u << 15; }, 5, 5},
        {"LOD-fade sign", [](RenderNodeBatchKey& k, const void*) { k.packed ^= 3u << 16; }, 6, 6},
        {"sub-shader", [](RenderNodeBatchKey& k, const void*) { k.packed = RenderNodeBatchKey::Pack(3, false, 1); }, 1,
         1},
        {"lightmaps", [](RenderNodeBatchKey& k, const void*) { k.lightmapIndices = 4; }, 15, 15},
        {"material before lightmaps",
         [](RenderNodeBatchKey& k, const void* o)
         {
             // Two fields differ and the result is 3, the material's code, not the 15 of the
             // lightmaps: the material is compared first.
             k.material = static_cast<const SharedMaterialData*>(o);
             k.lightmapIndices = 4;
         },
         3, 3},
        {"stencil shadow range", [](RenderNodeBatchKey& k, const void*) { k.stencilRef |= 1 << 5; }, 0, 8},
        {"stencil light layers", [](RenderNodeBatchKey& k, const void*) { k.stencilRef |= 0x3; }, 0, 9},
        {"stencil other bits", [](RenderNodeBatchKey& k, const void*) { k.stencilRef ^= 0x40; }, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderNodeBatchKey changed = base;
        const bool isPass = std::string(c.name) == "pass";
        // The changes take an untyped pointer, so the pass case has to be given the address meant
        // for a pass; the others get the second material or ignore it.
        c.change(changed, others[isPass ? 1 : 0]);
        EXPECT_EQ(c.keys, CompareBatchKeys(base, changed));
        EXPECT_EQ(c.keysAndStencil, CompareBatchKeysAndStencil(base, changed));
    }
}

TEST(LightLayerTableTest, TheFourLowestLayersGetStencilBitsThreeDownToZero)
{
    struct Case
    {
        uint32_t mask;
        std::vector<std::pair<int, int>> bits; // layer, stencil bit
        // The number of layers in the mask, not of stencil bits given out: 0x3F has six layers
        // though only four get a bit.
        int count;
    };
    // Mask 0x31 has layers 0, 4 and 5, which take bits 3, 2 and 1 in rising order; in 0x3F layers
    // 4 and 5 come too late and get none.
    const Case cases[] = {
        {0x0u, {}, 0},
        {0x31u, {{0, 3}, {4, 2}, {5, 1}}, 3},
        {0x3Fu, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}, 6},
        {0x80000001u, {{0, 3}, {31, 2}}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        LightLayerTable table;
        // Filled with junk first, so an entry that BuildLightLayerTable fails to write would not
        // pass for a result.
        std::memset(&table, 0x55, sizeof(table));
        BuildLightLayerTable(table, c.mask);
        EXPECT_EQ(c.mask, table.mask);
        EXPECT_EQ(c.count, table.count);
        // Layers without a stencil bit must read -1, both those outside the mask and those beyond
        // the fourth.
        std::vector<int> expected(32, -1);
        for (const auto& bit : c.bits)
            expected[bit.first] = bit.second;
        for (int layer = 0; layer < 32; ++layer)
            EXPECT_EQ(expected[layer], table.stencilBit[layer]) << "layer " << layer;
    }
}
} // namespace
