// Per-object light setup: which of an object's lights become its main light, pixel lights,
// vertex lights or spherical harmonics with the fades at the budget edges, and the built-in
// values, texture and keywords each forward pass gets from the block.

#include "Runtime/Lighting/PerObjectLightSetup.h"

#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/Tests/VisibleLightTestSupport.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using visible_light_test::TestLight;

// Holds the inputs of a light build and the state the pass set-up writes to. A test adds lights,
// adjusts the node, probes or bias, calls Build for a block, and then either inspects that block
// or hands it to a set-up function and reads the built-in values back.
class PerObjectLightSetupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_Node.layer = 0;
        // A box around the origin with extents of 0.5, small enough that the default node does not
        // count as a large object when a light is folded into the harmonics.
        m_Node.worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    }
    void TearDown() override { SetGfxDevice(m_Saved); }

    // Visible light i, its record counted once for the light list, which releases it.
    int32_t Add(const TestLight& light) { return visible_light_test::AddVisibleLight(m_Lights, light); }
    // Runs the builder on a cleared block with the fixture's current probes, on-screen switch and
    // bias, so those members have to be set before the call. The returned block points into
    // m_Lights.lights; adding or clearing lights afterwards can leave those pointers dangling.
    ForwardLightBlock Build(const std::vector<ObjectLightEntry>& list, uint32_t flags, int32_t limit,
                            const float* ambient = nullptr)
    {
        ForwardLightSetup setup{flags, limit, ambient};
        setup.lightProbes = m_Probes;
        setup.onScreenLightsOnly = m_OnScreenOnly;
        ForwardLightBlock block;
        block.Clear();
        // The flags go in twice, once inside the setup and once as the node's own argument; the
        // tests keep the two equal.
        BuildForwardObjectLights(block, list.data(), uint32_t(list.size()), m_Lights, m_Node, flags, setup, m_Bias);
        return block;
    }
    // Restarts the visible-light indices at 0, which the tables depend on. Emptying the list right
    // after the releases keeps it from releasing the same records a second time.
    void ClearLights()
    {
        for (VisibleLight& light : m_Lights.lights)
            light.sharedLight->Release();
        m_Lights.lights.clear();
    }
    // The reference is to the shared record and not to the list element, so it survives growth of
    // the list but not ClearLights.
    const SharedLightData& DataOf(int32_t index) const
    {
        return *static_cast<const SharedLightData*>(m_Lights.lights[size_t(index)].sharedLight);
    }
    Vector4f Builtin(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVectorParam(name, &index)) << name;
        // An unknown name has already failed the expectation above; the -99 vector avoids indexing
        // with -1 and cannot be mistaken for a real value.
        return index >= 0 ? m_Device.GetBuiltinParams().vectors[index] : Vector4f(-99, -99, -99, -99);
    }
    // Returns a reference so that a test can plant a value in the matrix and see whether a set-up
    // call overwrites it.
    Matrix4x4f& WorldToLight()
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinMatrixParam("virel_WorldToLight", &index));
        return m_Device.GetBuiltinParams().matrices[index];
    }
    bool Keyword(const char* name) const { return m_PassState.GetKeywords().IsEnabled(GetShaderKeywordIndex(name)); }
    // Null when the pass state holds no _LightTexture0 value, which is how the tests recognise
    // that nothing was bound.
    const ShaderPropertyTexture* LightTexture() const
    {
        return m_PassState.GetProperties().GetTextureValue(FastPropertyName::FromName("_LightTexture0"));
    }

    NullGfxDevice m_Device;
    GfxDevice* m_Saved = nullptr;
    ActiveLights m_Lights;
    RenderNode m_Node;
    ShaderPassState m_PassState{kMemTempAlloc};
    // Build reads these three members on each call. They keep their values until changed, so a
    // test that builds more than once has to reset what the next build must not see.
    const LightProbeContext* m_Probes = nullptr;
    bool m_OnScreenOnly = false;
    float m_Bias = 0.0f;
};

// A block stores its pixel lights first and its vertex lights directly behind them, so the vertex
// range starts at pixelLightCount. The same visible light may appear in both ranges.
std::vector<int32_t> Indices(const ForwardLightBlock& block, int32_t first, int32_t count)
{
    std::vector<int32_t> indices;
    for (int32_t i = first; i < first + count; ++i)
        indices.push_back(block.lights[i].visibleLight);
    return indices;
}

// Second-order harmonics have 9 coefficients for each of 3 colour channels, 27 in all. The
// comparison is exact because a block that received no light or ambient holds plain zeros.
bool IsZero(const float* sh)
{
    for (int i = 0; i < 27; ++i)
        if (sh[i] != 0.0f)
            return false;
    return true;
}

void ExpectVector(const Vector4f& expected, const Vector4f& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
    EXPECT_NEAR(expected.w, actual.w, tolerance);
}

// Each case lists lights in descending importance and states which tier they end in. The list
// position is also the visible-light index, so the expected numbers refer directly to the order of
// the lights.
TEST_F(PerObjectLightSetupTest, LightsGoToTheirTierByBudgetRenderModeAndFlags)
{
    struct Case
    {
        const char* what;
        std::vector<TestLight> lights;
        std::vector<float> importances;
        // Says that culling already chose a main light. The builder still checks that choice: with
        // a cookie on the first sun, the plain sun at index 1 becomes the main light instead.
        bool cullingMainLight;
        uint32_t flags;
        // The pixel-light budget. Important lights may exceed it, and the main light does not use
        // it up.
        int32_t limit;
        int32_t mainLight; // -1 none
        std::vector<int32_t> pixel, vertex;
        // Fades of the light at the pixel budget and of the last vertex light; 1 means full
        // strength.
        float pixelFade, vertexFade;
        // False when some light was folded into the harmonics; no ambient is passed here, so
        // nothing else can fill them.
        bool shEmpty;
    };
    TestLight point;
    TestLight important = point;
    important.renderMode = kLightRenderModeImportant;
    TestLight notImportant = point;
    notImportant.renderMode = kLightRenderModeNotImportant;
    TestLight sun;
    sun.type = kLightDirectional;
    TestLight cookieSun = sun;
    cookieSun.cookie = true;
    const std::vector<TestLight> sixPoints(6, point);
    // A fade is (own - next) / (previous - next + 0.001). With importances 10, 8, 5 and a budget
    // of 2, the light at 8 gets 3 / 5.001, about 0.6, and is listed again as the first vertex
    // light to make up the rest. With 2000, 8, 5 there is no fade, so it is not repeated. The last
    // vertex light fades in the same way against the first folded light: 4, 3, 2 gives 1 / 2.001,
    // about 0.5.
    const Case cases[] = {
        {"the first fills a budget of one: no budget fade, all fit, no last fade",
         {point, point, point},
         {10, 6, 2},
         false,
         0,
         1,
         -1,
         {0},
         {1, 2},
         1.0f,
         1.0f,
         true},
        {"the last vertex light fades against the light folded into the harmonics",
         sixPoints,
         {10, 8, 6, 4, 3, 2},
         false,
         0,
         1,
         -1,
         {0},
         {1, 2, 3, 4},
         1.0f,
         (3.0f - 2.0f) / (4.0f - 2.0f + 0.001f),
         false},
        {"the light at the budget fades and is also the first vertex light",
         {point, point, point},
         {10, 8, 5},
         false,
         0,
         2,
         -1,
         {0, 1},
         {1, 2},
         (8.0f - 5.0f) / (10.0f - 5.0f + 0.001f),
         1.0f,
         true},
        {"no fade across a render-mode gap",
         {point, point, point},
         {2000, 8, 5},
         false,
         0,
         2,
         -1,
         {0, 1},
         {2},
         1.0f,
         1.0f,
         true},
        {"an important light stays per pixel, a not-important one never is",
         {point, important, notImportant},
         {10, 8, 6},
         false,
         0,
         1,
         -1,
         {0, 1},
         {2},
         1.0f,
         1.0f,
         true},
        {"a fifth vertex light goes to the harmonics, the fourth fading against it",
         {point, point, point, point, point},
         {5, 4, 3, 2, 1},
         false,
         0,
         0,
         -1,
         {},
         {0, 1, 2, 3},
         1.0f,
         (2.0f - 1.0f) / (3.0f - 1.0f + 0.001f),
         false},
        {"the culling's main light, skipped in the list",
         {sun, point},
         {20, 5},
         true,
         0,
         1,
         0,
         {1},
         {},
         1.0f,
         1.0f,
         true},
        {"a directional light with a cookie is drawn per pixel",
         {cookieSun, sun},
         {20, 10},
         true,
         0,
         2,
         1,
         {0},
         {},
         1.0f,
         1.0f,
         true},
        {"a not-important directional light is no main light and goes to the harmonics",
         {[&]
          {
              // Directional lights do not go to the vertex tier, so this one skips it and shows up
              // as non-zero harmonics although all four vertex places are free.
              TestLight l = sun;
              l.renderMode = kLightRenderModeNotImportant;
              return l;
          }()},
         {1},
         false,
         0,
         4,
         -1,
         {},
         {},
         1.0f,
         1.0f,
         false},
        {"a lightmapped object drops what is not per pixel",
         {point, point, sun},
         {10, 6, 2},
         false,
         kForwardLightStaticLightmap,
         1,
         2,
         {0},
         {},
         1.0f,
         1.0f,
         true},
        {"no additive passes: nothing per pixel",
         {point, point},
         {10, 6},
         false,
         kForwardLightNoPixelLights,
         4,
         -1,
         {},
         {0, 1},
         1.0f,
         1.0f,
         true},
        {"only the main light", {sun, point}, {20, 5}, true, kForwardLightNoLights, 4, 0, {}, {}, 1.0f, 1.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this the second case's lights would start at a higher index than its table
        // expects.
        ClearLights();
        std::vector<ObjectLightEntry> list;
        for (size_t i = 0; i < c.lights.size(); ++i)
            list.push_back(ObjectLightEntry{Add(c.lights[i]), c.importances[i]});
        m_Lights.hasMainLight = c.cullingMainLight;
        const ForwardLightBlock block = Build(list, c.flags, c.limit);
        EXPECT_EQ(c.mainLight >= 0, block.hasMainLight);
        // The index is compared only when a main light exists on both sides; the expectation above
        // has already reported a difference.
        if (c.mainLight >= 0 && block.hasMainLight)
        {
            EXPECT_EQ(c.mainLight, block.mainLight.visibleLight);
        }
        EXPECT_EQ(c.pixel, Indices(block, 0, block.pixelLightCount));
        EXPECT_EQ(c.vertex, Indices(block, block.pixelLightCount, block.vertexLightCount));
        EXPECT_NEAR(c.pixelFade, block.pixelFade, 1e-5f);
        EXPECT_NEAR(c.vertexFade, block.vertexFade, 1e-5f);
        EXPECT_EQ(c.shEmpty, IsZero(block.sh));
        // The stored pointer and the stored index must name the same list element, since later
        // code may use either.
        for (int32_t i = 0; i < block.pixelLightCount + block.vertexLightCount; ++i)
            EXPECT_EQ(&m_Lights.lights[size_t(block.lights[i].visibleLight)], block.lights[i].visible);
    }
}

// The vertex-lit path has no main light, no pixel tier and no harmonics. The sun stays in place as
// entry 0, and of the ten lights the last two are dropped, even though culling reports a main
// light and the budget is 4.
TEST_F(PerObjectLightSetupTest, TheVertexLitPathTakesUpToEightLightsInListOrder)
{
    std::vector<ObjectLightEntry> list;
    TestLight sun;
    sun.type = kLightDirectional;
    list.push_back(ObjectLightEntry{Add(sun), 100.0f});
    for (int i = 0; i < 9; ++i)
        list.push_back(ObjectLightEntry{Add(TestLight()), float(9 - i)});
    m_Lights.hasMainLight = true;
    // Non-zero in its first element, so the zero harmonics below prove that this path leaves the
    // ambient out.
    const float ambient[27] = {1.0f};
    const ForwardLightBlock block = Build(list, kForwardLightVertexLit, 4, ambient);
    EXPECT_FALSE(block.hasMainLight);
    EXPECT_EQ(0, block.pixelLightCount);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}), Indices(block, 0, block.vertexLightCount));
    EXPECT_TRUE(IsZero(block.sh));
}

// A probe-lit object's lights are scaled by their baked occlusion at the object's probes: the
// interpolated cell's, or the one probe a node without interpolation samples, plus the bias (the
// shadow-mask fade), clamped; a light without an occlusion id, and every light of an object not
// lit by probes, keeps 1.
TEST_F(PerObjectLightSetupTest, ProbeLitObjectsTakeTheirLightsOcclusionAtTheirProbes)
{
    // Four probes; lights 5 and 7 are occluded by their records, other ids find no entry.
    ProbeOcclusionRecord records[4];
    // Light 5's occlusion at the four probes. Equal weights give (0 + 0.4 + 0.4 + 0) / 4 = 0.2,
    // while probe 1 alone gives 0.4, so the result shows which way of sampling was used.
    const float occlusion5[4] = {0.0f, 0.4f, 0.4f, 0.0f};
    // A record pairs light ids with occlusion values by position: id 5 varies by probe and id 7 is
    // 0.6 at all four. An id of -1 marks an unused place.
    for (int p = 0; p < 4; ++p)
        records[p] = ProbeOcclusionRecord{{5, 7, -1, -1}, {occlusion5[p], 0.6f, 1.0f, 1.0f}, {0, 1, -1, -1}};
    LightProbeTetrahedron cell = {};
    for (int k = 0; k < 4; ++k)
        cell.indices[k] = k;
    LightProbeContext probes = {};
    // The context keeps plain pointers to the records and the cell above, which therefore have to
    // live through the builds below.
    probes.probes.occlusion = records;
    probes.probes.probeCount = 4;
    probes.probes.tetrahedra = &cell;
    probes.probes.tetrahedronCount = 1;
    m_Probes = &probes;
    m_Node.lightProbeSample.tetrahedronIndex = 0;
    for (int k = 0; k < 4; ++k)
        m_Node.lightProbeSample.weights[k] = 0.25f;

    TestLight sun;
    sun.type = kLightDirectional;
    sun.probeOcclusion = 5;
    TestLight occluded;
    occluded.renderMode = kLightRenderModeImportant;
    occluded.probeOcclusion = 7;
    // Has no occlusion id, so its factor must stay 1 whatever the probes hold.
    TestLight unbaked;
    unbaked.renderMode = kLightRenderModeImportant;
    TestLight vertex;
    vertex.renderMode = kLightRenderModeNotImportant;
    vertex.probeOcclusion = 7;
    // The importances are in the ranges that go with the render modes: about 1000 for important
    // lights and a negative one for the not-important light. The sun becomes the main light and
    // drops out of the tiers, leaving 1 and 2 per pixel and 3 per vertex.
    const std::vector<ObjectLightEntry> list = {
        {Add(sun), 100.0f}, {Add(occluded), 1001.0f}, {Add(unbaked), 1000.0f}, {Add(vertex), -999.0f}};
    struct Case
    {
        const char* what;
        uint32_t flags;
        bool fixedProbe;
        float bias;
        float main, pixel, pixelUnbaked, vertex;
    };
    // The factor is the sampled occlusion plus the bias, at most 1. Interpolated, the sun has 0.2
    // and the others 0.6; a bias of 0.5 makes that 0.7 and 1.1, which clamps to 1. At the fixed
    // probe with a bias of 0.1 they are 0.4 + 0.1 = 0.5 and 0.6 + 0.1 = 0.7.
    const Case cases[] = {
        {"interpolated", kForwardLightProbeLit, false, 0.0f, 0.2f, 0.6f, 1.0f, 0.6f},
        {"with the fade as bias, clamped", kForwardLightProbeLit, false, 0.5f, 0.7f, 1.0f, 1.0f, 1.0f},
        {"at the fixed probe", kForwardLightProbeLit, true, 0.1f, 0.5f, 0.7f, 1.0f, 0.7f},
        {"not lit by probes", 0, false, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Node.settings.rendererFlags = c.fixedProbe ? kRendererFlagNoProbeInterpolation : 0u;
        // The fixed probe's index sits where the cell's would.
        m_Node.lightProbeSample.tetrahedronIndex = c.fixedProbe ? 1 : 0;
        m_Bias = c.bias;
        const ForwardLightBlock block = Build(list, c.flags, 4);
        ASSERT_TRUE(block.hasMainLight);
        // These have to hold before the occlusions are read by position: entries 0 and 1 are the
        // pixel lights and entry 2 is the vertex light behind them.
        ASSERT_EQ((std::vector<int32_t>{1, 2}), Indices(block, 0, block.pixelLightCount));
        ASSERT_EQ((std::vector<int32_t>{3}), Indices(block, 2, block.vertexLightCount));
        EXPECT_NEAR(c.main, block.mainLight.occlusion, 1e-6f);
        EXPECT_NEAR(c.pixel, block.lights[0].occlusion, 1e-6f);
        EXPECT_NEAR(c.pixelUnbaked, block.lights[1].occlusion, 1e-6f);
        EXPECT_NEAR(c.vertex, block.lights[2].occlusion, 1e-6f);
    }

    // The vertex-lit path scales its lights the same way.
    m_Node.settings.rendererFlags = 0;
    m_Node.lightProbeSample.tetrahedronIndex = 0;
    m_Bias = 0.0f;
    const ForwardLightBlock vertexLit = Build(list, kForwardLightVertexLit | kForwardLightProbeLit, 4);
    ASSERT_EQ(4, vertexLit.vertexLightCount);
    // List order applies on this path, so entry 0 is the sun with the interpolated 0.2 and not the
    // most important light.
    EXPECT_NEAR(0.2f, vertexLit.lights[0].occlusion, 1e-6f);
    EXPECT_NEAR(0.6f, vertexLit.lights[1].occlusion, 1e-6f);
    EXPECT_NEAR(1.0f, vertexLit.lights[2].occlusion, 1e-6f);
    ClearLights();
}

// Asked for on-screen lights only, the builder leaves out the lights kept from just outside the
// view, which would take a pixel light's place and draw into an empty rectangle; the budget and
// the fades then follow the remaining list. The vertex-lit path keeps them.
TEST_F(PerObjectLightSetupTest, OnScreenLightsOnlyLeavesOutTheLightsOutsideTheView)
{
    TestLight outside;
    outside.offScreen = true;
    const std::vector<ObjectLightEntry> list = {
        {Add(outside), 10.0f}, {Add(TestLight()), 8.0f}, {Add(TestLight()), 5.0f}};
    // With a budget of 1, the off-screen light takes the single pixel place and pushes both
    // visible lights down to the vertex tier.
    const ForwardLightBlock all = Build(list, 0, 1);
    EXPECT_EQ((std::vector<int32_t>{0}), Indices(all, 0, all.pixelLightCount));
    EXPECT_EQ((std::vector<int32_t>{1, 2}), Indices(all, 1, all.vertexLightCount));
    m_OnScreenOnly = true;
    const ForwardLightBlock onScreen = Build(list, 0, 1);
    EXPECT_EQ((std::vector<int32_t>{1}), Indices(onScreen, 0, onScreen.pixelLightCount));
    EXPECT_EQ((std::vector<int32_t>{2}), Indices(onScreen, 1, onScreen.vertexLightCount));
    // The remaining list has no light before the budget's: no budget fade.
    EXPECT_EQ(1.0f, onScreen.pixelFade);
    // The on-screen switch is still set here, so finding light 0 in the result shows that this
    // path ignores it.
    const ForwardLightBlock vertexLit = Build(list, kForwardLightVertexLit, 1);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), Indices(vertexLit, 0, vertexLit.vertexLightCount));
    ClearLights();
}

// The harmonics start from one source, either the ambient or the node's probe sample, and folded
// lights are added on top.
TEST_F(PerObjectLightSetupTest, TheHarmonicsStartFromTheAmbientOrTheProbesAndTakeFoldedLights)
{
    float ambient[27] = {};
    ambient[0] = 0.25f;
    TestLight sun;
    sun.type = kLightDirectional;
    sun.renderMode = kLightRenderModeNotImportant;
    const int32_t index = Add(sun);
    const ForwardLightBlock plain = Build({}, 0, 4, ambient);
    EXPECT_EQ(0.25f, plain.sh[0]);
    const ForwardLightBlock folded = Build({ObjectLightEntry{index, 1.0f}}, 0, 4, ambient);
    // The expected value calls the same folding function at full weight, so this checks that the
    // builder starts from the ambient and folds the light once. The falloff itself is checked
    // separately.
    SphericalHarmonicsL2 expected;
    expected.SetZero();
    expected.sh[0] = 0.25f;
    AddLightToSphericalHarmonics(m_Node.worldAABB, DataOf(0), expected, 1.0f);
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(expected.sh[i], folded.sh[i], 1e-6f) << i;

    // A probe-lit object takes its probe sample instead of the ambient.
    m_Node.settings.rendererFlags = kLightProbeUsageBlendProbes << kRendererFlagLightProbeShift;
    // The ambient fills coefficient 0 and the sample coefficient 3, so the two checks below can
    // tell replacing the ambient from adding to it.
    m_Node.lightProbeSample.coefficients[3] = 0.5f;
    const ForwardLightBlock probed = Build({}, kForwardLightProbeLit, 4, ambient);
    EXPECT_EQ(0.0f, probed.sh[0]);
    EXPECT_EQ(0.5f, probed.sh[3]);
}

// A folded local light becomes a directional one that shines from its position towards the box,
// dimmed by 1 / (25 d² / range² + 1). The d² used is no smaller than the squared length of the box
// extents.
TEST_F(PerObjectLightSetupTest, AFoldedLocalLightFallsOffWithDistanceAndCoversALargeObject)
{
    TestLight near;
    near.position = Vector3f(0, 2, 0);
    near.range = 10.0f;
    const SharedLightData& light = DataOf(Add(near));
    struct Case
    {
        AABB bounds;
        float attenuation;
    };
    // The light is 2 away, so d² is 4. For the small box this gives 1 / (0.25 * 4 + 1) = 0.5. The
    // large box's extents have squared length 300, which replaces the 4: 1 / (0.25 * 300 + 1) = 1
    // / 76. As 300 also exceeds the squared range, the result is scaled by a further 100 / 300.
    const Case cases[] = {
        {AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)), 1.0f / (25.0f / 100.0f * 4.0f + 1.0f)},
        // Extents of squared length 300 beyond the squared range 100.
        {AABB(Vector3f(0, 0, 0), Vector3f(10, 10, 10)), 1.0f / (25.0f / 100.0f * 300.0f + 1.0f) * 100.0f / 300.0f},
    };
    for (const Case& c : cases)
    {
        SphericalHarmonicsL2 actual, expected;
        actual.SetZero();
        expected.SetZero();
        AddLightToSphericalHarmonics(c.bounds, light, actual, 0.5f);
        const ColorRGBA& color = light.m_FinalColor;
        // The weight of 0.5 passed to the call multiplies the attenuation, and the product scales
        // all four colour channels.
        const float s = c.attenuation * 0.5f;
        expected.AddDirectionalLight(Vector3f(0, 1, 0), ColorRGBA(color.r * s, color.g * s, color.b * s, color.a * s));
        for (int i = 0; i < 27; ++i)
            EXPECT_NEAR(expected.sh[i], actual.sh[i], 1e-6f) << i;
    }
}

// Checks where the base pass puts each part of the block: the main light in the per-light values,
// the vertex lights in the packed four-light vectors, and the fades and occlusion in the colours.
TEST_F(PerObjectLightSetupTest, TheBasePassSetsTheMainAndTheVertexLights)
{
    TestLight sun;
    sun.type = kLightDirectional;
    sun.color = ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f);
    TestLight red;
    red.position = Vector3f(1, 2, 3);
    red.range = 5.0f;
    red.color = ColorRGBA(1, 0, 0, 1);
    TestLight green = red;
    green.position = Vector3f(-1, 0, 0);
    green.color = ColorRGBA(0, 1, 0, 1);
    // Adding in this order makes the indices 0, 1 and 2, which the DataOf calls below rely on.
    const int32_t s = Add(sun), r = Add(red), g = Add(green);
    m_Lights.hasMainLight = true;
    // A budget of 0 leaves no pixel light, so red and green both become vertex lights while the
    // sun is still the main light.
    ForwardLightBlock block = Build({{s, 20}, {r, 6}, {g, 2}}, 0, 0);
    ASSERT_TRUE(block.hasMainLight);
    ASSERT_EQ(2, block.vertexLightCount);
    // Overwrites what the builder computed, so that the factors expected in the colours are known
    // numbers.
    block.mainLight.occlusion = 0.5f;
    block.pixelFade = 0.25f;
    block.vertexFade = 0.75f;
    WorldToLight() = Matrix4x4f::identity;
    // A planted translation, which would disappear if the base pass wrote the matrix.
    WorldToLight().Get(0, 3) = 9.0f;
    SetupForwardBaseLights(block, m_PassState);

    const SharedLightData& sunData = DataOf(0);
    const Vector3f forward = sunData.GetForward();
    // A directional light is stored as the direction towards it, the negated forward vector, with
    // w = 0; a positioned light has w = 1.
    ExpectVector(Vector4f(-forward.x, -forward.y, -forward.z, 0), Builtin("_WorldSpaceLightPos0"));
    const ColorRGBA& sunColor = sunData.m_ShaderData.color;
    ExpectVector(Vector4f(sunColor.r * 0.5f, sunColor.g * 0.5f, sunColor.b * 0.5f, sunColor.a * 0.5f),
                 Builtin("_LightColor0"));
    EXPECT_TRUE(Keyword("DIRECTIONAL"));
    EXPECT_TRUE(Keyword("VERTEXLIGHT_ON"));
    EXPECT_EQ(nullptr, LightTexture()) << "a directional light without cookie binds nothing";
    EXPECT_EQ(9.0f, WorldToLight().Get(0, 3)) << "nor changes the world-to-light matrix";

    // Each vector holds one coordinate for up to four lights. Red at (1, 2, 3) and green at (-1,
    // 0, 0) therefore give x values (1, -1), y values (2, 0) and z values (3, 0), with zeros for
    // the two unused lights.
    ExpectVector(Vector4f(1, -1, 0, 0), Builtin("virel_4LightPosX0"));
    ExpectVector(Vector4f(2, 0, 0, 0), Builtin("virel_4LightPosY0"));
    ExpectVector(Vector4f(3, 0, 0, 0), Builtin("virel_4LightPosZ0"));
    // Attenuation is 25 / range², which is 1 for a range of 5. The two unused places hold 1 as
    // well; it is their black colour that keeps them from adding light.
    ExpectVector(Vector4f(1, 1, 1, 1), Builtin("virel_4LightAtten0"));
    const ColorRGBA& redColor = DataOf(1).m_ShaderData.color;
    const ColorRGBA& greenColor = DataOf(2).m_ShaderData.color;
    // The first vertex light takes what the pixel fade leaves, the last the vertex fade.
    ExpectVector(Vector4f(redColor.r * 0.75f, 0, 0, redColor.a * 0.75f), Builtin("virel_LightColor0"));
    // Green is the last vertex light and takes the vertex fade of 0.75. Red gets 1 - 0.25, also
    // 0.75, from the pixel fade.
    ExpectVector(Vector4f(0, greenColor.g * 0.75f, 0, greenColor.a * 0.75f), Builtin("virel_LightColor1"));
    ExpectVector(Vector4f(0, 0, 0, 0), Builtin("virel_LightColor2"));

    // Without lights: no direction, no colour, the vertex keyword off.
    ForwardLightBlock empty;
    empty.Clear();
    SetupForwardBaseLights(empty, m_PassState);
    ExpectVector(Vector4f(0, 0, 0, 0), Builtin("_WorldSpaceLightPos0"));
    ExpectVector(Vector4f(0, 0, 0, 0), Builtin("_LightColor0"));
    EXPECT_FALSE(Keyword("VERTEXLIGHT_ON"));
}

// One additive light at a time: the light's type and cookie choose exactly one of the five
// keywords and the texture that goes with it.
TEST_F(PerObjectLightSetupTest, AnAdditiveLightSetsItsPositionMatrixKeywordsAndTexture)
{
    struct Case
    {
        const char* what;
        TestLight light;
        const char* keyword;
        // The built-in attenuation texture is expected for a point light without a cookie; a
        // cookie takes the same texture property instead.
        bool attenuationTexture;
        bool cookieTexture;
    };
    TestLight point;
    point.position = Vector3f(1, 2, 3);
    point.range = 4.0f;
    TestLight pointCookie = point;
    pointCookie.cookie = true;
    TestLight spot = point;
    spot.type = kLightSpot;
    TestLight sunCookie;
    sunCookie.type = kLightDirectional;
    sunCookie.cookie = true;
    const Case cases[] = {
        {"point", point, "POINT", true, false},
        {"point with cookie", pointCookie, "POINT_COOKIE", false, true},
        {"spot", spot, "SPOT", false, false},
        {"directional with cookie", sunCookie, "DIRECTIONAL_COOKIE", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ClearLights();
        const SharedLightData& data = DataOf(Add(c.light));
        // Clears what the previous case switched on, so the keyword found below was set by this
        // call.
        m_PassState.GetKeywords().Reset();
        // The 0.5 is the light's fade, and it must appear as a factor on all four channels of
        // _LightColor0.
        SetupForwardAddLight(data, m_PassState, 0.5f);
        if (c.light.type == kLightDirectional)
        {
            const Vector3f forward = data.GetForward();
            ExpectVector(Vector4f(-forward.x, -forward.y, -forward.z, 0), Builtin("_WorldSpaceLightPos0"));
        }
        else
            ExpectVector(Vector4f(1, 2, 3, 1), Builtin("_WorldSpaceLightPos0"));
        for (const char* keyword : {"SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE"})
            EXPECT_EQ(std::string(keyword) == c.keyword, Keyword(keyword)) << keyword;
        const ColorRGBA& color = data.m_ShaderData.color;
        ExpectVector(Vector4f(color.r * 0.5f, color.g * 0.5f, color.b * 0.5f, color.a * 0.5f), Builtin("_LightColor0"));
        const ShaderPropertyTexture* texture = LightTexture();
        // Stops before the texture is dereferenced below. A spot light may have none here, and its
        // case checks neither kind of texture.
        ASSERT_TRUE(texture != nullptr || c.light.type == kLightSpot);
        if (c.cookieTexture)
        {
            // 777 is the id the test lights' cookie texture carries.
            EXPECT_EQ(777u, texture->texture.m_ID);
        }
        const Texture* attenuation = GetBuiltinAttenuationTexture();
        // The built-in texture may be missing, in which case there is nothing to compare with.
        if (c.attenuationTexture && attenuation != nullptr)
        {
            EXPECT_EQ(attenuation->GetTextureID(), texture->texture);
        }
        // The point light's matrix scales the light space by its range.
        if (c.light.type == kLightPoint)
        {
            // The light is at (1, 2, 3) with range 4, so this point lies 4 away along z, right at
            // the range. Scaled by the range, its length in light space must be 1.
            const Vector3f inLight = WorldToLight().MultiplyPoint3(Vector3f(1, 2, 7));
            EXPECT_NEAR(1.0f, std::sqrt(Dot(inLight, inLight)), 1e-5f);
        }
    }
}

// For a spot light the matrix puts the depth divided by the range in z and the cone's width at
// that depth in w, for the projective divide.
TEST_F(PerObjectLightSetupTest, TheSpotMatrixProjectsTheConeAndAreaLightsKeepTheMatrix)
{
    TestLight spot;
    spot.type = kLightSpot;
    spot.range = 5.0f;
    const SharedLightData& data = DataOf(Add(spot));
    Matrix4x4f out = Matrix4x4f::identity;
    ASSERT_TRUE(ComputeWorldToLightMatrix(data, out));
    // A point on the axis at the range: w is its scaled depth times 2 / cotangent.
    const Vector4f onAxis = out.MultiplyVector4(Vector4f(0, 0, 5, 1));
    EXPECT_NEAR(1.0f, onAxis.z, 1e-5f);
    EXPECT_NEAR(2.0f / data.m_SpotCotangent, onAxis.w, 1e-5f);
    TestLight area;
    area.type = kLightArea;
    const SharedLightData& areaData = DataOf(Add(area));
    Matrix4x4f kept = Matrix4x4f::identity;
    // A planted value shows that the call returning false leaves the caller's matrix as it was.
    kept.Get(1, 3) = 4.0f;
    EXPECT_FALSE(ComputeWorldToLightMatrix(areaData, kept));
    EXPECT_EQ(4.0f, kept.Get(1, 3));
}

// Positions and directions are transformed by the device's view matrix, so the view has to be set
// before the lights. Slots beyond the given count are filled with neutral values, which keeps
// lights of an earlier draw from remaining.
TEST_F(PerObjectLightSetupTest, TheVertexLitPathSetsEightSlotsInViewSpace)
{
    Matrix4x4f view;
    view.MakeTranslation(Vector3f(0, 0, -10));
    m_Device.SetViewMatrix(view);
    LightShaderData records[2];
    records[0].type = kLightSpot;
    records[0].position = Vector4f(0, 0, 2, 1);
    records[0].direction = Vector4f(0, 0, 1, 0);
    records[0].color = ColorRGBA(1, 0, 0, 1);
    records[0].range = 4.0f;
    // The full cone angle in degrees; the point light's -1 below marks a record without a cone.
    records[0].spotValue = 90.0f;
    records[1].type = kLightPoint;
    records[1].position = Vector4f(1, 0, 0, 1);
    records[1].color = ColorRGBA(0, 1, 0, 1);
    records[1].range = 2.0f;
    records[1].spotValue = -1.0f;
    SetupVertexLights(2, records, m_PassState);
    // The view moves everything by -10 along z, so 2 becomes -8. The direction has w = 0, so it is
    // not translated and is just negated.
    ExpectVector(Vector4f(0, 0, -8, 1), Builtin("virel_LightPosition0"));
    ExpectVector(Vector4f(0, 0, -1, 0), Builtin("virel_SpotDirection0"));
    const float outer = std::cos(3.14159265f / 4.0f);
    // The components are the cosine of half the angle (45 degrees), the inverse of its difference
    // to the cosine of a quarter of it (22.5 degrees), 25 / range² and range². A range of 4 gives
    // 25 / 16 and 16.
    ExpectVector(Vector4f(outer, 1.0f / (std::cos(3.14159265f / 8.0f) - outer), 25.0f / 16.0f, 16.0f),
                 Builtin("virel_LightAtten0"));
    ExpectVector(Vector4f(1, 0, -10, 1), Builtin("virel_LightPosition1"));
    // Without a cone the first two components are -1 and 1, so the cone term does not cut off any
    // direction. A range of 2 gives 25 / 4 and 4.
    ExpectVector(Vector4f(-1, 1, 25.0f / 4.0f, 4.0f), Builtin("virel_LightAtten1"));
    ExpectVector(Vector4f(0, 1, 0, 1), Builtin("virel_LightColor1"));
    // An unused slot gets a fixed position with w = 0 and, as checked for slot 7, a black colour.
    for (const char* unused : {"virel_LightPosition2", "virel_LightPosition7"})
        ExpectVector(Vector4f(0, 0, 1, 0), Builtin(unused));
    ExpectVector(Vector4f(0, 0, 0, 0), Builtin("virel_LightColor7"));
    ExpectVector(Vector4f(2, 0, 1, 0), Builtin("virel_VertexLightParams"));
    // One spot light among the records is enough to select SPOT for the whole set, although the
    // second record is a point light.
    EXPECT_TRUE(Keyword("SPOT"));
    EXPECT_FALSE(Keyword("POINT"));
    // Passes the point light alone, so the keyword has to switch back from SPOT to POINT.
    SetupVertexLights(1, records + 1, m_PassState);
    EXPECT_FALSE(Keyword("SPOT"));
    EXPECT_TRUE(Keyword("POINT"));
}

// The rectangle is given in fractions of the viewport and turned into pixels, with or without the
// viewport's origin added.
TEST_F(PerObjectLightSetupTest, ALightsScissorIsItsScreenRectangleInTheViewport)
{
    // The second rectangle covers the whole viewport, so using it by mistake would give a size of
    // 200 by 100 instead of 100 by 25.
    const Rectf rects[2] = {Rectf(0.25f, 0.5f, 0.5f, 0.25f), Rectf(0, 0, 1, 1)};
    SetLightScissorRect(rects, false, Rectf(10, 20, 200, 100), true, 0.0f, m_Device);
    EXPECT_TRUE(m_Device.IsScissorEnabled());
    const RectInt withOrigin = m_Device.GetScissorRect();
    // x = 10 + 0.25 * 200 = 60 and y = 20 + 0.5 * 100 = 70; the size is 0.5 * 200 = 100 by 0.25 *
    // 100 = 25.
    EXPECT_EQ((std::vector<int32_t>{60, 70, 100, 25}),
              (std::vector<int32_t>{withOrigin.x, withOrigin.y, withOrigin.width, withOrigin.height}));
    SetLightScissorRect(rects, false, Rectf(10, 20, 200, 100), false, 0.0f, m_Device);
    const RectInt alone = m_Device.GetScissorRect();
    // The same rectangle without the origin: 0.25 * 200 = 50 and 0.5 * 100 = 50, with the size
    // unchanged.
    EXPECT_EQ((std::vector<int32_t>{50, 50, 100, 25}),
              (std::vector<int32_t>{alone.x, alone.y, alone.width, alone.height}));
    SetScissorEnabled(false, alone, m_Device);
    EXPECT_FALSE(m_Device.IsScissorEnabled());
}
} // namespace
