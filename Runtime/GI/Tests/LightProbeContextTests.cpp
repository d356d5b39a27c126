// Light-probe sampling over a small hand-built probe mesh: five probes, one inner tetrahedron and
// one outer cell of three probes, occlusion records for two lights; the neutral values for
// indices out of range and for a scene without light probes.

#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/Tests/LightmapTestSupport.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// With all coefficients equal, a test can check any single one, and each expected value is plain
// arithmetic on the probe values.
SphericalHarmonicsL2 Constant(float value)
{
    SphericalHarmonicsL2 sh;
    for (float& c : sh.sh)
        c = value;
    return sh;
}

// Fills the first two of the four light slots and leaves the others empty. A slot is empty when
// its light and channel are -1.
ProbeOcclusionRecord Occlusion(int32_t light0, float occlusion0, int8_t channel0, int32_t light1, float occlusion1,
                               int8_t channel1)
{
    return ProbeOcclusionRecord{{light0, light1, -1, -1}, {occlusion0, occlusion1, 0, 0}, {channel0, channel1, -1, -1}};
}

// Probe i has the baked value i + 1 and the realtime value 10 * (i + 1), so a wrong probe or
// weight shows up in the sum. The realtime values are not hooked up in SetUp; a test that wants
// them sets the pointer itself.
class LightProbeContextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 5; ++i)
        {
            m_Baked.push_back(Constant(float(i + 1)));
            m_Realtime.push_back(Constant(10.0f * float(i + 1)));
        }
        // Probes 0-3 carry light 7 on channel 0; probe 1 also light 9 on channel 2; probe 4 has
        // no entries at all.
        m_Occlusion = {Occlusion(7, 0.5f, 0, -1, 0, -1), Occlusion(7, 0.25f, 0, 9, 0.0f, 2),
                       Occlusion(7, 1.0f, 0, -1, 0, -1), Occlusion(7, 0.0f, 0, -1, 0, -1),
                       Occlusion(-1, 0, -1, -1, 0, -1)};
        // Cell 0 uses probes 0 to 3. Cell 1 has -1 as its fourth probe, which marks it as an outer
        // cell of the three probes 1, 2 and 4.
        m_Tetrahedra = {LightProbeTetrahedron{{0, 1, 2, 3}, {-1, -1, -1, -1}, {}},
                        LightProbeTetrahedron{{1, 2, 4, -1}, {-1, -1, -1, -1}, {}}};
        // These are raw pointers into the vectors, so the vectors must not be resized after this
        // point.
        m_Data.tetrahedra = m_Tetrahedra.data();
        m_Data.tetrahedronCount = int32_t(m_Tetrahedra.size());
        m_Data.bakedCoefficients = m_Baked.data();
        m_Data.occlusion = m_Occlusion.data();
        m_Data.probeCount = 5;
        m_Scene.ambientProbe = Constant(0.5f);
        m_Scene.indirectOutputScale = 0.5f;
        m_Scene.probes = &m_Data;
        m_Scene.hasLightProbes = true;
        m_Scene.hasLightProbeTetrahedra = true;
        // Comes last because the context takes its values from the scene at this moment. A test
        // that changes m_Scene or m_Data afterwards has to call Init again.
        LightProbeContext::Init(m_Context, m_Scene);
    }

    LightProbeSample Sample(int32_t tetrahedron, float w0, float w1, float w2, float w3)
    {
        LightProbeSample sample;
        sample.tetrahedronIndex = tetrahedron;
        sample.weights[0] = w0;
        sample.weights[1] = w1;
        sample.weights[2] = w2;
        sample.weights[3] = w3;
        return sample;
    }

    std::vector<SphericalHarmonicsL2> m_Baked;
    std::vector<SphericalHarmonicsL2> m_Realtime;
    std::vector<ProbeOcclusionRecord> m_Occlusion;
    std::vector<LightProbeTetrahedron> m_Tetrahedra;
    LightProbeData m_Data;
    LightProbeSceneInputs m_Scene;
    LightProbeContext m_Context;
};

TEST_F(LightProbeContextTest, InitTakesTheSceneAndFlagsTetrahedraOnlyWithProbes)
{
    EXPECT_EQ(m_Baked.data(), m_Context.probes.bakedCoefficients);
    EXPECT_FLOAT_EQ(0.5f, m_Context.realtimeProbeScale);
    EXPECT_FLOAT_EQ(0.5f, m_Context.ambientProbe.sh[26]);
    EXPECT_EQ(LightProbeContext::kHasLightProbes | LightProbeContext::kHasTetrahedra, m_Context.flags);

    // The scene still claims to have tetrahedra, but without light probes that flag is not passed
    // on either.
    m_Scene.hasLightProbes = false;
    LightProbeContext::Init(m_Context, m_Scene);
    EXPECT_EQ(0u, m_Context.flags);

    // A light-probe object without data leaves every view empty.
    LightProbeData empty;
    m_Scene.probes = &empty;
    LightProbeContext::Init(m_Context, m_Scene);
    EXPECT_EQ(nullptr, m_Context.probes.tetrahedra);
    EXPECT_EQ(0, m_Context.probes.probeCount);
}

TEST_F(LightProbeContextTest, ProbeCoefficientsAddRealtimeScaledAndAreZeroOutOfRange)
{
    struct Case
    {
        int32_t probe;
        bool realtime;
        float expected;
    };
    // Probe 2 has baked 3 and realtime 30, and the scale of 0.5 makes that 3 + 15 = 18. The
    // indices -1 and 5 lie just outside the five probes.
    const Case cases[] = {{2, false, 3.0f}, {2, true, 3.0f + 0.5f * 30.0f}, {-1, true, 0.0f}, {5, false, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.probe);
        // A null realtime pointer means baked coefficients only.
        m_Data.realtimeCoefficients = c.realtime ? m_Realtime.data() : nullptr;
        LightProbeContext::Init(m_Context, m_Scene);
        // The preset 99 shows that an index out of range writes zeros and does not leave the
        // caller's values standing.
        SphericalHarmonicsL2 sh = Constant(99.0f);
        GetProbeCoefficients(m_Context, c.probe, sh);
        EXPECT_FLOAT_EQ(c.expected, sh.sh[0]);
        EXPECT_FLOAT_EQ(c.expected, sh.sh[26]);
        GetProbeCoefficientsByIndex(m_Context, c.probe, sh);
        EXPECT_FLOAT_EQ(c.expected, sh.sh[13]);
    }
}

TEST_F(LightProbeContextTest, InterpolationWeighsTheCellsProbes)
{
    struct Case
    {
        const char* name;
        LightProbeSample sample;
        float expected;
    };
    // Both valid cells come to 3: 0.1 + 0.4 + 0.9 + 1.6 for the inner one, and 1 + 0.75 + 1.25 for
    // the outer one with the probe values 2, 3 and 5. Had the weight of 100 been used, the outer
    // result would be far off.
    const Case cases[] = {
        {"inner cell", Sample(0, 0.1f, 0.2f, 0.3f, 0.4f), 0.1f * 1 + 0.2f * 2 + 0.3f * 3 + 0.4f * 4},
        // The outer cell's fourth weight belongs to no probe.
        {"outer cell of three", Sample(1, 0.5f, 0.25f, 0.25f, 100.0f), 0.5f * 2 + 0.25f * 3 + 0.25f * 5},
        {"no tetrahedron", Sample(-1, 1, 0, 0, 0), 0.0f},
        {"tetrahedron out of range", Sample(2, 1, 0, 0, 0), 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SphericalHarmonicsL2 sh = Constant(99.0f);
        InterpolateProbeCoefficients(m_Context, c.sample, sh);
        EXPECT_FLOAT_EQ(c.expected, sh.sh[4]);
    }
}

TEST_F(LightProbeContextTest, OcclusionPerChannelAndPerLight)
{
    float occlusion[4];
    GetProbeOcclusion(m_Context, 1, occlusion);
    EXPECT_FLOAT_EQ(0.25f, occlusion[0]);
    EXPECT_FLOAT_EQ(0.0f, occlusion[1]);
    // This zero is the stored occlusion of light 9 on channel 2, while the zero on channel 1 only
    // means that no light of the probe uses it.
    EXPECT_FLOAT_EQ(0.0f, occlusion[2]);
    // The 9 is a probe index here, past the five probes, not the light of that id. With probe data
    // present such an index gives zeros, unlike a scene without light probes, where the result is
    // one.
    GetProbeOcclusion(m_Context, 9, occlusion);
    EXPECT_FLOAT_EQ(0.0f, occlusion[0]);

    // Channels no probe of the cell writes keep what the caller had.
    float interpolated[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    InterpolateProbeOcclusion(m_Context, Sample(0, 0.25f, 0.25f, 0.25f, 0.25f), interpolated);
    // Channel 0 is written by all four probes and comes to 0.25 * 1.75 = 0.4375. Channel 2 is
    // written by probe 1 alone, with 0, so the caller's 0.7 is replaced.
    EXPECT_FLOAT_EQ(0.25f * (0.5f + 0.25f + 1.0f + 0.0f), interpolated[0]);
    EXPECT_FLOAT_EQ(0.8f, interpolated[1]);
    EXPECT_FLOAT_EQ(0.0f, interpolated[2]);
    EXPECT_FLOAT_EQ(0.6f, interpolated[3]);

    // Starts at zero so that the ones can only come from the call. Cell 7 does not exist, and a
    // missing cell counts as unoccluded on all channels.
    float outOfRange[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    InterpolateProbeOcclusion(m_Context, Sample(7, 1, 0, 0, 0), outOfRange);
    EXPECT_FLOAT_EQ(1.0f, outOfRange[0]);
    EXPECT_FLOAT_EQ(1.0f, outOfRange[3]);

    struct Case
    {
        const char* name;
        LightProbeSample sample;
        int32_t light;
        float expected;
    };
    // For light 9 probe 1 gives 0 and the other three count as 1, so the result is 0.25 * 3 =
    // 0.75. The case for probe 4 puts the whole weight on the third corner of cell 1, which is
    // that probe.
    const Case cases[] = {
        {"light 7 over the inner cell", Sample(0, 0.25f, 0.25f, 0.25f, 0.25f), 7, 0.25f * 1.75f},
        // Probes without an entry for the light count as unoccluded.
        {"light 9 seen by probe 1 only", Sample(0, 0.25f, 0.25f, 0.25f, 0.25f), 9, 0.75f},
        {"probe 4 has no entries", Sample(1, 0, 0, 1, 0), 7, 1.0f},
        {"negative light id", Sample(0, 1, 0, 0, 0), -1, 1.0f},
        {"no tetrahedron", Sample(-1, 1, 0, 0, 0), 7, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.expected, InterpolateLightOcclusion(m_Context, c.sample, c.light));
    }
    EXPECT_FLOAT_EQ(0.25f, GetProbeLightOcclusion(m_Context, 1, 7));
    EXPECT_FLOAT_EQ(1.0f, GetProbeLightOcclusion(m_Context, 4, 7));
    // A probe index out of range gives the unoccluded 1 here, the same as a probe without an entry
    // for the light.
    EXPECT_FLOAT_EQ(1.0f, GetProbeLightOcclusion(m_Context, 12, 7));
}

TEST_F(LightProbeContextTest, WithoutLightProbesEverythingIsNeutral)
{
    LightProbeContext context;
    // Only the ambient probe is set; the rest stays at its defaults, which stand for a scene
    // without light probes. The interpolated coefficients are zero and not the ambient value, so a
    // caller that wants ambient light has to choose it itself.
    LightProbeSceneInputs scene;
    scene.ambientProbe = Constant(0.5f);
    LightProbeContext::Init(context, scene);
    SphericalHarmonicsL2 sh = Constant(1.0f);
    InterpolateProbeCoefficients(context, Sample(0, 1, 0, 0, 0), sh);
    EXPECT_FLOAT_EQ(0.0f, sh.sh[0]);
    float occlusion[4] = {0, 0, 0, 0};
    GetProbeOcclusion(context, 0, occlusion);
    EXPECT_FLOAT_EQ(1.0f, occlusion[2]);
    EXPECT_FLOAT_EQ(1.0f, InterpolateLightOcclusion(context, Sample(0, 1, 0, 0, 0), 3));

    // Filled with a cell and weights beforehand, so the checks show that a failed search clears
    // the sample instead of leaving the old cell in it.
    LightProbeSample sample = Sample(4, 1, 1, 1, 1);
    EXPECT_FALSE(FindProbeTetrahedron(context.probes, Vector3f(0, 0, 0), 3, sample));
    EXPECT_EQ(-1, sample.tetrahedronIndex);
    EXPECT_FLOAT_EQ(0.0f, sample.weights[0]);
}

// Reports success for every position, even when it names cell 40 of a mesh that has two. The
// caller has to check the index itself, and the test below relies on that.
bool SearchToCellOne(const LightProbeData&, const Vector3f& position, int32_t& hint, float weights[4])
{
    hint = position.x > 0.0f ? 1 : 40;
    for (int i = 0; i < 4; ++i)
        weights[i] = 0.25f;
    return true;
}

TEST_F(LightProbeContextTest, TetrahedronSearchFillsTheSampleOrGivesNone)
{
    // Passed to FindProbeTetrahedron directly, so no new Init is needed for the search function to
    // take effect.
    m_Data.search = SearchToCellOne;
    LightProbeSample sample;
    EXPECT_TRUE(FindProbeTetrahedron(m_Data, Vector3f(1, 0, 0), 0, sample));
    EXPECT_EQ(1, sample.tetrahedronIndex);
    EXPECT_FLOAT_EQ(0.25f, sample.weights[3]);
    // A cell the mesh does not have is no cell.
    EXPECT_FALSE(FindProbeTetrahedron(m_Data, Vector3f(-1, 0, 0), 0, sample));
    EXPECT_EQ(-1, sample.tetrahedronIndex);

    InitProbeSample(3, sample);
    EXPECT_EQ(3, sample.tetrahedronIndex);
    EXPECT_FLOAT_EQ(0.0f, sample.weights[0]);
}

TEST(LightProbeContext, ProbeLitNodesNeedNoLightmapAndProbes)
{
    LightProbeContext none;
    LightProbeContext::Init(none, LightProbeSceneInputs());
    // Copied from the empty context with only the flags changed, since the decision is tested
    // without any probe data behind it.
    LightProbeContext probesOnly = none;
    probesOnly.flags = LightProbeContext::kHasLightProbes;
    LightProbeContext mesh = none;
    mesh.flags = LightProbeContext::kHasLightProbes | LightProbeContext::kHasTetrahedra;
    struct Case
    {
        const char* name;
        uint16_t lightmap;
        uint16_t realtime;
        uint32_t usage;
        bool fixedProbe;
        const LightProbeContext* context;
        bool lit;
    };
    // Both 0xFFFF and 0xFFFE mean no lightmap, while 0 is a real index, as the realtime case
    // shows. A lightmap of either kind rules probes out, even for a node with a fixed probe.
    // Blending needs probes and tetrahedra; a fixed probe needs only the probes and works with the
    // usage off.
    const Case cases[] = {
        {"blending with a mesh", 0xFFFF, 0xFFFF, kLightProbeUsageBlendProbes, false, &mesh, true},
        {"blending, marker 0xFFFE", 0xFFFE, 0xFFFE, kLightProbeUsageBlendProbes, false, &mesh, true},
        {"blending without tetrahedra", 0xFFFF, 0xFFFF, kLightProbeUsageBlendProbes, false, &probesOnly, false},
        {"fixed probe with probes", 0xFFFF, 0xFFFF, kLightProbeUsageOff, true, &probesOnly, true},
        {"fixed probe without probes", 0xFFFF, 0xFFFF, kLightProbeUsageOff, true, &none, false},
        {"baked lightmap", 2, 0xFFFF, kLightProbeUsageBlendProbes, true, &mesh, false},
        {"realtime lightmap", 0xFFFF, 0, kLightProbeUsageBlendProbes, true, &mesh, false},
        {"usage off", 0xFFFF, 0xFFFF, kLightProbeUsageOff, false, &mesh, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lit, IsNodeProbeLit(c.lightmap, c.realtime, c.usage, c.fixedProbe, *c.context));
    }
}

TEST(LightProbeContext, LightExclusionMaskIsTheComplementOfTheCommonLayers)
{
    // Only the culling mask of each light is set, the one field these cases vary.
    auto lights = [](std::initializer_list<uint32_t> masks)
    {
        std::vector<VisibleLight> result(masks.size());
        size_t i = 0;
        for (uint32_t mask : masks)
            result[i++].cullingMask = mask;
        return result;
    };
    struct Case
    {
        std::vector<VisibleLight> lights;
        uint32_t expected;
    };
    // The masks are combined with AND and the result inverted: 0x0000FFFF and 0x00FF00FF share
    // 0x000000FF, so the upper 24 layers are excluded. Without lights nothing is excluded. A mask
    // of 0 is left out of the AND, since it would clear every common layer and exclude them all.
    const Case cases[] = {
        {lights({}), 0u},
        {lights({0xFFFFFFFFu}), 0u},
        {lights({0x0000FFFFu, 0x00FF00FFu}), ~0x000000FFu},
        // A light that reaches no layer takes nothing away.
        {lights({0x0Fu, 0u}), ~0x0Fu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ComputeLightExclusionMask(c.lights.data(), c.lights.size()));
}
// Gives these tests the Make function of the lightmap settings fixture under a suite name of their
// own.
class LightProbeSceneInputsTest : public LightmapTest::LightmapSettingsTest
{
};

TEST_F(LightProbeSceneInputsTest, TheLightmapSettingsGiveTheRealtimeScaleAndNoProbesWithoutAProbeObject)
{
    const SphericalHarmonicsL2 ambient = Constant(0.75f);
    LightProbeSceneInputs inputs;
    // Without settings the scale falls back to 1, and the ambient probe is still passed through.
    GetLightProbeSceneInputs(nullptr, ambient, inputs);
    EXPECT_FLOAT_EQ(1.0f, inputs.indirectOutputScale);
    EXPECT_FLOAT_EQ(0.75f, inputs.ambientProbe.sh[20]);
    EXPECT_FALSE(inputs.hasLightProbes);

    LightmapSettings& settings = Make();
    // Differs from the fallback of 1, so the checks show that the value comes from the settings.
    // It reaches the context below as the realtime probe scale.
    settings.GetGISettings().m_IndirectOutputScale = 0.25f;
    GetLightProbeSceneInputs(&settings, ambient, inputs);
    EXPECT_FLOAT_EQ(0.25f, inputs.indirectOutputScale);
    EXPECT_FALSE(inputs.hasLightProbes);
    EXPECT_FALSE(inputs.hasLightProbeTetrahedra);
    EXPECT_EQ(nullptr, inputs.probes);

    // The context of such a scene lights probe-lit nodes with nothing and the rest with the
    // ambient probe.
    LightProbeContext context;
    LightProbeContext::Init(context, inputs);
    EXPECT_FLOAT_EQ(0.25f, context.realtimeProbeScale);
    // The node asks for probes in both ways, by blending and by a fixed probe, and is still not
    // lit by them because the context has no probe flag.
    EXPECT_FALSE(IsNodeProbeLit(0xFFFF, 0xFFFF, kLightProbeUsageBlendProbes, true, context));
}
} // namespace
