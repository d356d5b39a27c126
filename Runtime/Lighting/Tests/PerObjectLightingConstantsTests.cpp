// The per-object lighting caches on the recording device: for pairs of consecutive values,
// whether the second is sent (block, per-draw sheet), whether the pending batch was drawn first,
// and under which value it was drawn.

#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int32_t kConstantsPassChannels = 0x5;

// The slot is looked up by name on each call, so a test names a constant just as a shader does. A
// name the lookup does not know fails the running test with that name in the message.
int ConstantsVectorSlot(const char* name)
{
    int slot = -1;
    EXPECT_TRUE(FindBuiltinVectorParam(name, &slot)) << name;
    return slot;
}

// The value of one built-in vector at the moment each batch was drawn.
const char* g_ConstantsWatchedName = "virel_LODFade";
// One entry is added per call of a draw callback, so the size counts draws and the front entry is
// the value at the first draw. The callbacks' parameters have no place for test data, which is why
// this record and the watched name are globals.
std::vector<Vector4f> g_ConstantsDrawnUnder;

// The device's parameters are read at the moment of the call. Called from inside a draw callback,
// this gives what that draw would see, not what a later Apply writes.
Vector4f ConstantsWatched()
{
    return GetGfxDevice().GetBuiltinParams().vectors[ConstantsVectorSlot(g_ConstantsWatchedName)];
}
void ConstantsDrawOne(const RenderNode&, uint32_t, uint32_t)
{
    g_ConstantsDrawnUnder.push_back(ConstantsWatched());
}
// A batch adds one entry however many nodes it holds, so two nodes merged into one draw are
// recorded once. Run relies on this when it expects exactly one draw.
void ConstantsDrawBatch(const RenderNode*, const BatchDrawEntry*, uint32_t, bool, uint32_t)
{
    g_ConstantsDrawnUnder.push_back(ConstantsWatched());
}

// What one Apply did: the pending batch drawn first (and under which value), the value sent.
struct ConstantOutcome
{
    // True when nothing was left pending after the step.
    bool flushed;
    // True when the step left values in the per-draw sheet. It says nothing of the block, which
    // the tests check separately.
    bool sent;
    // The watched value at the first draw the step caused, or the value before the step when it
    // caused none. Either way it must equal the value the nodes were added under.
    Vector4f drawnUnder;
};

// Runs the caches against a real batcher on a recording device. Each test gives a cache a first
// value, passes the second to Run, and compares the outcome with the block. The batcher is the
// shared state: what one Apply leaves in its queue or sheet would show up in the next measurement,
// so Run empties both around the step.
class PerObjectConstantsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The device is installed before the batcher is made and removed after it is deleted, so
        // the batcher lives only while the recording device is in place.
        m_Device.Install();
        g_ConstantsDrawnUnder.clear();
        // The batcher is given a raw pointer to these nodes, and its entries refer to them by
        // index. The vector must therefore not be resized while the batcher exists.
        m_Nodes.assign(4, RenderNode());
        for (RenderNode& node : m_Nodes)
        {
            // Both callbacks are set so that a draw is recorded whether the batcher draws a node
            // alone or several together.
            node.renderCallback = ConstantsDrawOne;
            node.batchDrawCallback = ConstantsDrawBatch;
            node.drawFlags = 1;
            node.settings.rendererFlags = kRendererTypeMesh;
        }
        m_Batcher = new RenderNodeBatcher(nullptr, m_Nodes.data(), true, false, false);
        m_Batcher->SetAppliedPass(kConstantsPassChannels, kShaderBatchingAllowed, false);
    }
    void TearDown() override
    {
        delete m_Batcher;
        m_Device.Uninstall();
    }

    // Two nodes wait in the batcher; then the step runs; the sheet is sent and emptied after.
    template <typename Step> ConstantOutcome Run(const char* watched, Step step)
    {
        // Set before anything can be drawn, because the callbacks look up this name when they run.
        g_ConstantsWatchedName = watched;
        // Empties the sheet of what the caller's first Apply left there. Otherwise
        // HasPerDrawValues would be true after the step even if the step sent nothing.
        m_Batcher->ApplyPerDrawValues();
        // Draws recorded by an earlier case must not be counted as draws of this step.
        g_ConstantsDrawnUnder.clear();
        m_Batcher->Add(BatchDrawEntry{0, 0});
        m_Batcher->Add(BatchDrawEntry{1, 0});
        // Copied before the step, since the step may overwrite the constant in the block.
        const Vector4f before = ConstantsWatched();
        step();
        ConstantOutcome outcome;
        // Both results are read straight after the step, because the Flush and ApplyPerDrawValues
        // below clear what they look at.
        outcome.flushed = m_Batcher->GetPendingCount() == 0;
        outcome.sent = m_Batcher->HasPerDrawValues();
        outcome.drawnUnder = g_ConstantsDrawnUnder.empty() ? before : g_ConstantsDrawnUnder.front();
        // A flush must draw both waiting nodes in a single call: two records would mean the batch
        // was split. Without a flush the nodes are drawn here, so that the next Run starts with an
        // empty queue.
        if (outcome.flushed)
            EXPECT_EQ(1u, g_ConstantsDrawnUnder.size());
        else
            m_Batcher->Flush();
        m_Batcher->ApplyPerDrawValues();
        return outcome;
    }

    // The reference points into the device's live parameters and shows later writes. A test that
    // needs an earlier value has to copy it into a Vector4f first, as the tests do with
    // firstValue.
    const Vector4f& Block(const char* name)
    {
        return GetGfxDevice().GetBuiltinParams().vectors[ConstantsVectorSlot(name)];
    }

    DrawingRecordingDevice m_Device;
    std::vector<RenderNode> m_Nodes;
    RenderNodeBatcher* m_Batcher = nullptr;
};

// Each component is compared with the float tolerance of a few units in the last place, so values
// computed in another order still match. A failure names the component that differs.
void ExpectConstantVector(const Vector4f& expected, const Vector4f& actual)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x);
    EXPECT_FLOAT_EQ(expected.y, actual.y);
    EXPECT_FLOAT_EQ(expected.z, actual.z);
    EXPECT_FLOAT_EQ(expected.w, actual.w);
}

TEST_F(PerObjectConstantsTest, LODFadeIsSentOnlyWhenTheShaderWouldSeeADifference)
{
    struct Case
    {
        float first;
        float second;
        bool sent;
    };
    // The fade in sixteenths decides most positive cases: 0.51 and 0.52 both give step 8 (8.16 and
    // 8.32), while 0.60 gives step 9. Leaving 0 is sent although 0.01 is still step 0, and
    // reaching 1 is sent although its step is capped at 15 like that of 0.9999. Negative fades are
    // compared by value: -0.3 and -0.31 share step 4 yet are sent, and only a tiny difference is
    // dropped.
    const Case cases[] = {
        {0.51f, 0.52f, false},  {0.51f, 0.60f, true},        {0.0f, 0.0f, false},   {0.0f, 0.01f, true},
        {0.3f, -0.3f, true},    {-0.3f, -0.3000004f, false}, {-0.3f, -0.31f, true}, {-0.5f, 0.0f, true},
        {0.99f, 0.999f, false}, {0.9999f, 1.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        // A new cache per case keeps the last value of one pair from deciding the next.
        LODFadeCache cache;
        cache.Init(*m_Batcher);
        cache.Apply(c.first);
        const Vector4f firstValue = Block("virel_LODFade");
        const ConstantOutcome outcome = Run("virel_LODFade", [&] { cache.Apply(c.second); });
        EXPECT_EQ(c.sent, outcome.sent);
        EXPECT_EQ(c.sent, outcome.flushed);
        // The pending nodes were drawn under the value they were added with.
        ExpectConstantVector(firstValue, outcome.drawnUnder);
        // When the second value is not sent, the block must still hold the first: after 0.51 then
        // 0.52 it holds 0.51 with step 8/16 = 0.5. The sign never reaches the block. The cap
        // matters at 1.0, where floor gives 16 and the stored step is 15/16 = 0.9375.
        const float magnitude = std::fabs(c.sent ? c.second : c.first);
        ExpectConstantVector(Vector4f(magnitude, std::fmin(std::floor(16.0f * magnitude), 15.0f) / 16.0f, 0.0f, 0.0f),
                             Block("virel_LODFade"));
    }
}

TEST_F(PerObjectConstantsTest, LODFadeWhileInstancingGoesToTheBlockAloneWithoutAFlush)
{
    // A minimal instanced program: one constant buffer with an array of object-to-world matrices.
    // The layout built from it is what lets the second batcher start instancing.
    GpuProgramParamLayout program;
    const int buffer = program.AddConstantBuffer("VirelInstancing_Props", 1024, 0, true, nullptr);
    program.AddMatrixParam("virel_ObjectToWorldArray", 0, 4, 0, 4, 4, buffer, nullptr);
    program.Finalize();
    // Only the first stage has a program; the other five entries are null.
    const GpuProgramParamLayout* stages[6] = {&program};
    InstancingLayout layout;
    layout.Build(stages, 6);
    // A separate batcher with the fourth argument on, where the fixture's has it off. It is
    // declared after the layout it is given, so it is destroyed first.
    RenderNodeBatcher instancing(nullptr, m_Nodes.data(), true, true, false);
    instancing.SetAppliedPass(kConstantsPassChannels, kShaderBatchingAllowed, false, &layout);
    // Stops the test here if instancing did not start, since the checks below would then exercise
    // the ordinary path.
    ASSERT_TRUE(instancing.IsInstancing());

    LODFadeCache cache;
    cache.Init(instancing);
    instancing.Add(BatchDrawEntry{0, 0});
    // Equal fades are written again too: each instance's fade is in the arrays, the block is
    // what a node drawn alone reads.
    for (float fade : {0.4f, 0.4f, -0.7f})
    {
        cache.Apply(fade);
        // The node added before the loop stays pending through all three fades. A flush at any of
        // them would break the instanced batch apart.
        EXPECT_EQ(1u, instancing.GetPendingCount());
        EXPECT_FALSE(instancing.HasPerDrawValues());
        // For 0.4 the step is floor(6.4)/16 = 0.375, and for -0.7 it is floor(11.2)/16 = 0.6875.
        // No cap is needed because these fades stay below 1.
        ExpectConstantVector(Vector4f(std::fabs(fade), std::floor(16.0f * std::fabs(fade)) / 16.0f, 0, 0),
                             Block("virel_LODFade"));
    }
}

TEST_F(PerObjectConstantsTest, LightmapScaleOffsetsFollowTheStaticBatchingRule)
{
    struct NodeSetup
    {
        uint16_t lightmap;
        uint16_t realtime;
        bool staticBatched;
    };
    struct Case
    {
        const char* name;
        NodeSetup first;
        NodeSetup second;
        bool sent;
    };
    // 0xFFFF and 0xFFFE both stand for no lightmap, so going from one to the other must not send
    // anything.
    const NodeSetup none{0xFFFF, 0xFFFF, false};
    const NodeSetup marker{0xFFFE, 0xFFFE, false};
    const NodeSetup baked{3, 0xFFFF, false};
    const NodeSetup realtime{0xFFFF, 1, false};
    const NodeSetup batchedBaked{3, 0xFFFF, true};
    // A node with its own lightmap is sent each time, even when its values equal the last ones:
    // they are not compared. Nodes without a lightmap and statically batched ones use the identity
    // (1, 1, 0, 0), which is sent only when the previous node left something else in the block.
    const Case cases[] = {
        {"no lightmap twice", none, none, false},
        {"both markers mean none", none, marker, false},
        {"lightmapped twice, even alike", baked, baked, true},
        {"realtime lightmap only", realtime, realtime, true},
        {"statically batched twice", batchedBaked, batchedBaked, false},
        {"statically batched after no lightmap", none, batchedBaked, false},
        {"no lightmap after a lightmapped one", baked, none, true},
        {"statically batched after a lightmapped one", baked, batchedBaked, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto nodeOf = [&](const NodeSetup& setup)
        {
            RenderNode node;
            node.settings.lightmapIndex = setup.lightmap;
            node.settings.realtimeLightmapIndex = setup.realtime;
            // A sub-mesh count above zero is what marks the node as statically batched.
            node.settings.subMeshCount = setup.staticBatched ? 1 : 0;
            // The two vectors differ, so a cache that swapped them would be caught.
            node.settings.lightmapScaleOffset = Vector4f(0.5f, 0.25f, 0.125f, 0.0625f);
            node.settings.realtimeLightmapScaleOffset = Vector4f(0.75f, 0.5f, 0.25f, 0.0f);
            return node;
        };
        const RenderNode first = nodeOf(c.first);
        const RenderNode second = nodeOf(c.second);
        LightmapSTCache cache;
        cache.Init(*m_Batcher);
        // Init alone puts the identity in the block, which is why a first node without a lightmap
        // has nothing to send.
        ExpectConstantVector(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Block("virel_LightmapST"));
        cache.Apply(first);
        const Vector4f firstValue = Block("virel_LightmapST");
        const ConstantOutcome outcome = Run("virel_LightmapST", [&] { cache.Apply(second); });
        EXPECT_EQ(c.sent, outcome.sent);
        EXPECT_EQ(c.sent, outcome.flushed);
        ExpectConstantVector(firstValue, outcome.drawnUnder);
        // One valid index of either kind is enough for the node to bring both vectors. The baked
        // node has no realtime lightmap, yet its realtime scale and offset are expected in the
        // block too.
        const bool ownPair = (c.second.lightmap != 0xFFFF && c.second.lightmap != 0xFFFE && !c.second.staticBatched) ||
                             (c.second.realtime < 0xFFFE && !c.second.staticBatched);
        ExpectConstantVector(ownPair ? second.settings.lightmapScaleOffset : Vector4f(1.0f, 1.0f, 0.0f, 0.0f),
                             Block("virel_LightmapST"));
        ExpectConstantVector(ownPair ? second.settings.realtimeLightmapScaleOffset : Vector4f(1.0f, 1.0f, 0.0f, 0.0f),
                             Block("virel_DynamicLightmapST"));
    }
}

TEST_F(PerObjectConstantsTest, ProbeOcclusionIsSentWhenItMovesBeyondTheThreshold)
{
    struct Case
    {
        float first[4];
        float second[4];
        bool sent;
    };
    // A change in a single component is enough: 1 to 0.5 in the last one, or 0.8 to 0.81. A
    // difference of about 0.000001 is under the threshold, and the block keeps the first value.
    const Case cases[] = {
        {{1, 1, 1, 1}, {1, 1, 1, 1}, false},
        {{1, 1, 1, 1}, {1, 1, 1, 0.5f}, true},
        {{1, 1, 1, 1}, {1, 1, 1, 1.000001f}, false},
        {{0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 0.81f}, true},
    };
    for (const Case& c : cases)
    {
        ProbeOcclusionCache cache;
        cache.Init(*m_Batcher);
        // Init leaves zeros, which differ from the first value of every case, so that value can
        // only have come from its Apply.
        ExpectConstantVector(Vector4f(0, 0, 0, 0), Block("virel_ProbesOcclusion"));
        cache.Apply(c.first);
        const ConstantOutcome outcome = Run("virel_ProbesOcclusion", [&] { cache.Apply(c.second); });
        EXPECT_EQ(c.sent, outcome.sent);
        EXPECT_EQ(c.sent, outcome.flushed);
        ExpectConstantVector(Vector4f(c.first[0], c.first[1], c.first[2], c.first[3]), outcome.drawnUnder);
        const float* last = c.sent ? c.second : c.first;
        ExpectConstantVector(Vector4f(last[0], last[1], last[2], last[3]), Block("virel_ProbesOcclusion"));
    }
}

TEST_F(PerObjectConstantsTest, NodeProbeOcclusionIsNeutralWhenDisabledOrWithoutData)
{
    LightProbeContext context;
    LightProbeContext::Init(context, LightProbeSceneInputs());
    ProbeOcclusionCache cache;
    cache.Init(*m_Batcher);
    RenderNode node;
    // The node names a tetrahedron, but the context is built from empty scene inputs and has no
    // probe data for it. The index alone must not lead to a lookup.
    node.lightProbeSample.tetrahedronIndex = 7;
    for (bool enabled : {false, true})
    {
        ApplyNodeProbeOcclusion(cache, context, node, enabled);
        // Init left zeros in the block, so the ones seen in the first round were written by the
        // call and are not a leftover.
        ExpectConstantVector(Vector4f(1, 1, 1, 1), Block("virel_ProbesOcclusion"));
    }
}

TEST_F(PerObjectConstantsTest, ProbeVolumeChangesResetToTheDefaultRecordWhenTheNodeHasNone)
{
    ProbeVolumeRecord volumes[2];
    for (int i = 0; i < 2; ++i)
    {
        volumes[i].texture = TextureHandle(40 + i);
        volumes[i].texelSizeValue = 0.25f;
        volumes[i].boundsCenter = Vector3f(1.0f, 2.0f, 3.0f);
        // The two volumes differ in texture, in the z extent (0.5 and 1.0) and in globalSpace, so
        // each constant shows which record was used.
        volumes[i].boundsExtents = Vector3f(2.0f, 4.0f, 0.5f * (i + 1));
        volumes[i].worldToObject = Matrix4x4f::identity;
        volumes[i].globalSpace = i == 0;
    }
    ProbeVolumeCache cache;
    cache.Init(*m_Batcher, volumes, 2);
    ExpectConstantVector(Vector4f(0.0f, 1.0f, 1.0f, 0.0f), Block("virel_ProbeVolumeParams"));

    struct Case
    {
        int32_t index;
        bool sent;
        Vector4f params;
        Vector4f sizeInverse;
    };
    // One cache runs through the cases in order, so whether a value is sent depends on the index
    // before it. The inverse size is 1 / (2 * extent): extents 2, 4 and 0.5 give 0.25, 0.125 and
    // 1. In the parameters, x is 0 for index -1 and 1 otherwise, y follows globalSpace and z is
    // the texel size. Index 5 differs from -1: x is 1, and the endless box makes the inverse size
    // 0.
    const Case cases[] = {
        {-1, false, Vector4f(0, 1, 1, 0), Vector4f(1, 1, 1, 0)},
        {0, true, Vector4f(1, 1, 0.25f, 0), Vector4f(0.25f, 0.125f, 1.0f, 0)},
        {0, false, Vector4f(1, 1, 0.25f, 0), Vector4f(0.25f, 0.125f, 1.0f, 0)},
        {1, true, Vector4f(1, 0, 0.25f, 0), Vector4f(0.25f, 0.125f, 0.5f, 0)},
        {-1, true, Vector4f(0, 1, 1, 0), Vector4f(1, 1, 1, 0)},
        // An index past the culling results' volumes draws with the default record.
        {5, true, Vector4f(1, 1, 1, 0), Vector4f(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        const ConstantOutcome outcome = Run("virel_ProbeVolumeParams", [&] { cache.Apply(c.index); });
        EXPECT_EQ(c.sent, outcome.sent);
        EXPECT_EQ(c.sent, outcome.flushed);
        ExpectConstantVector(c.params, Block("virel_ProbeVolumeParams"));
        ExpectConstantVector(c.sizeInverse, Block("virel_ProbeVolumeSizeInv"));
    }
    // The default record's box covers everything.
    EXPECT_TRUE(std::isinf(Block("virel_ProbeVolumeMin").x));
    // isinf holds for either sign, so the sign is checked on its own: the minimum must be negative
    // infinity.
    EXPECT_LT(Block("virel_ProbeVolumeMin").x, 0.0f);
}

// The first node's volume, right after the loop started, is the only value of each volume
// constant the device is handed for its draw: the start's default record stays in the block.
TEST_F(PerObjectConstantsTest, TheFirstNodesVolumeIsTheOneTheDrawIsHanded)
{
    ProbeVolumeRecord volume;
    volume.texture = TextureHandle(40);
    volume.texelSizeValue = 0.25f;
    volume.boundsCenter = Vector3f(1.0f, 2.0f, 3.0f);
    volume.boundsExtents = Vector3f(2.0f, 4.0f, 0.5f);
    volume.worldToObject = Matrix4x4f::identity;
    volume.globalSpace = true;
    ProbeVolumeCache cache;
    cache.Init(*m_Batcher, &volume, 1);
    // Init writes its defaults to the block only. Had it used the sheet, each constant could be
    // there twice once the first node is applied.
    EXPECT_FALSE(m_Batcher->HasPerDrawValues());
    cache.Apply(0);

    DynamicPropertySheet& sheet = m_Batcher->GetPerDrawProperties();
    sheet.MergePendingProperties();
    // The minimum is centre minus extents: 1 - 2, 2 - 4 and 3 - 0.5 give (-1, -2, 2.5). For the
    // matrix only the first four floats are listed, which for the identity are 1, 0, 0, 0.
    const struct
    {
        const char* name;
        int kind;
        Vector4f value;
    } expected[] = {
        {"virel_ProbeVolumeMin", kShaderPropVector, Vector4f(-1.0f, -2.0f, 2.5f, 0.0f)},
        {"virel_ProbeVolumeSizeInv", kShaderPropVector, Vector4f(0.25f, 0.125f, 1.0f, 0.0f)},
        {"virel_ProbeVolumeParams", kShaderPropVector, Vector4f(1.0f, 1.0f, 0.25f, 0.0f)},
        {"virel_ProbeVolumeWorldToObject", kShaderPropMatrix, Vector4f(1.0f, 0.0f, 0.0f, 0.0f)},
        {"virel_ProbeVolumeSH", kShaderPropTexture, Vector4f(0.0f, 0.0f, 0.0f, 0.0f)},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        const int32_t name = FastPropertyName::FromName(e.name);
        // The entries are counted by walking the range of their kind, because a lookup by name
        // gives one offset and would not reveal a duplicate.
        int entries = 0;
        for (int i = sheet.GetRangeBegin(e.kind); i < sheet.GetRangeEnd(e.kind); ++i)
            entries += sheet.GetNameID(i) == name ? 1 : 0;
        EXPECT_EQ(1, entries);
        // A texture has no vector to compare, so its single entry is the whole check.
        if (e.kind == kShaderPropTexture)
            continue;
        const int offset = e.kind == kShaderPropVector ? sheet.GetVectorOffset(name) : sheet.GetMatrixOffset(name);
        // The offset is added to the data pointer next, so a missing value has to end the test
        // here.
        ASSERT_GE(offset, 0);
        Vector4f value;
        std::memcpy(&value, sheet.GetData() + offset, sizeof(value));
        ExpectConstantVector(e.value, value);
    }
    // Empties the sheet, so the test leaves no values waiting in the batcher.
    m_Batcher->ApplyPerDrawValues();
}

TEST_F(PerObjectConstantsTest, ReflectionProbesAreSentWhenTheSetDiffersByteForByte)
{
    ReflectionProbeCache cache;
    cache.Init(*m_Batcher);
    // The empty set is in the block from the start.
    ExpectConstantVector(Vector4f(1, 1, 0, 0), Block("virel_SpecCube0_HDR"));
    ExpectConstantVector(Vector4f(0, 0, 0, 1), Block("virel_SpecCube0_BoxMin"));

    ReflectionProbeSet empty;
    ResetReflectionProbeSet(empty);
    // Copied from the reset set, so the fields not assigned below hold the same bytes in all the
    // sets. As the cache compares bytes, a stray difference there would count as a change.
    ReflectionProbeSet probe = empty;
    probe.probes[0].boxCenter = Vector3f(1, 2, 3);
    probe.probes[0].boxExtents = Vector3f(1, 1, 2);
    probe.probes[0].cubemap = TextureHandle(77);
    probe.probes[0].decodeValues = Vector4f(2, 1, 0, 0);
    probe.probes[1].boxCenter = Vector3f(-1, 0, 0);
    probe.probes[1].boxExtents = Vector3f(1, 1, 1);
    probe.blendWeight = 0.75f;
    // Differs from the previous set in the blend weight alone, which must be enough for it to be
    // sent.
    ReflectionProbeSet blended = probe;
    blended.blendWeight = 0.5f;

    struct Case
    {
        const ReflectionProbeSet* set;
        bool sent;
    };
    const Case cases[] = {{&empty, false}, {&probe, true}, {&probe, false}, {&blended, true}, {&empty, true}};
    for (const Case& c : cases)
    {
        const ConstantOutcome outcome = Run("virel_SpecCube0_BoxMin", [&] { cache.Apply(*c.set); });
        EXPECT_EQ(c.sent, outcome.sent);
        EXPECT_EQ(c.sent, outcome.flushed);
        const ReflectionProbeSetEntry& p0 = c.set->probes[0];
        const ReflectionProbeSetEntry& p1 = c.set->probes[1];
        // The w of the first probe's minimum carries the blend weight; the other corners checked
        // here have 1. For the second set this gives (0, 1, 1, 0.75) as minimum and (2, 3, 5, 1)
        // as maximum.
        ExpectConstantVector(Vector4f(p0.boxCenter.x - p0.boxExtents.x, p0.boxCenter.y - p0.boxExtents.y,
                                      p0.boxCenter.z - p0.boxExtents.z, c.set->blendWeight),
                             Block("virel_SpecCube0_BoxMin"));
        ExpectConstantVector(Vector4f(p0.boxCenter.x + p0.boxExtents.x, p0.boxCenter.y + p0.boxExtents.y,
                                      p0.boxCenter.z + p0.boxExtents.z, 1.0f),
                             Block("virel_SpecCube0_BoxMax"));
        ExpectConstantVector(Vector4f(p1.boxCenter.x - p1.boxExtents.x, p1.boxCenter.y - p1.boxExtents.y,
                                      p1.boxCenter.z - p1.boxExtents.z, 1.0f),
                             Block("virel_SpecCube1_BoxMin"));
        ExpectConstantVector(p0.decodeValues, Block("virel_SpecCube0_HDR"));
        int slot = -1;
        ASSERT_TRUE(FindBuiltinTextureParam("virel_SpecCube0", &slot));
        EXPECT_EQ(p0.cubemap, GetGfxDevice().GetBuiltinParams().textures[slot].texture);
        // The slot must be declared as a cube even for the empty set, where no cubemap was
        // assigned.
        EXPECT_EQ(int(kTexDimCube), GetGfxDevice().GetBuiltinParams().textures[slot].dimension);
    }
}

TEST_F(PerObjectConstantsTest, SphericalHarmonicsAreSentWhenTheCoefficientsChange)
{
    LightProbeContext context;
    LightProbeSceneInputs scene;
    scene.ambientProbe.SetZero();
    scene.ambientProbe.AddAmbient(0.5f, 0.25f, 0.125f);
    LightProbeContext::Init(context, scene);
    // Creating the state writes zero coefficients to the block, so the ambient probe of the first
    // case is a real change and is sent.
    ProbeLightingState state(*m_Batcher);
    EXPECT_FLOAT_EQ(0.0f, Block("virel_SHAr").w);

    RenderNode node;
    struct Case
    {
        bool probeLit;
        bool sent;
        float shArW;
    };
    // Without light-probe data a probe-lit node's coefficients are zero.
    const Case cases[] = {{false, true, 0.5f}, {false, false, 0.5f}, {true, true, 0.0f}, {true, false, 0.0f}};
    for (const Case& c : cases)
    {
        const ConstantOutcome outcome =
            Run("virel_SHAr", [&] { ApplyNodeCoefficients(state, context, node, c.probeLit); });
        EXPECT_EQ(c.sent, outcome.sent);
        EXPECT_EQ(c.sent, outcome.flushed);
        SphericalHarmonicsL2 sh;
        sh.SetZero();
        if (!c.probeLit)
            sh = context.ambientProbe;
        // The expected coefficients go through the same conversion to shader constants, so the
        // comparison does not depend on how they are packed. The first vector is virel_SHAr.
        Vector4f vectors[SphericalHarmonicsL2::kShaderConstantCount];
        sh.GetShaderConstants(vectors);
        ExpectConstantVector(vectors[0], Block("virel_SHAr"));
    }
}

TEST_F(PerObjectConstantsTest, LODFadeKeywordsFollowTheSign)
{
    // One pass state serves all the cases, so each call must also switch off the keyword the
    // previous one enabled: -0.25 turns percentage on, 0.75 has to replace it with crossfade, and
    // 0 has to clear both.
    ShaderPassState passState(kMemTempAlloc);
    const int percentage = GetShaderKeywordIndex("LOD_FADE_PERCENTAGE");
    const int crossfade = GetShaderKeywordIndex("LOD_FADE_CROSSFADE");
    struct Case
    {
        float fade;
        bool percentage;
        bool crossfade;
    };
    const Case cases[] = {{-0.25f, true, false}, {0.75f, false, true}, {0.0f, false, false}};
    for (const Case& c : cases)
    {
        SetLODFadeDirect(GetGfxDevice(), passState, c.fade);
        EXPECT_EQ(c.percentage, passState.GetKeywords().IsEnabled(percentage));
        EXPECT_EQ(c.crossfade, passState.GetKeywords().IsEnabled(crossfade));
        EXPECT_FLOAT_EQ(std::fabs(c.fade), Block("virel_LODFade").x);
    }
}
} // namespace
