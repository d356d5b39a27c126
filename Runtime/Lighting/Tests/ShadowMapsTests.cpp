/*
 * Checks how shadow maps are sized, tiled and given a format, and what shaders are then told about
 * them through values and keywords. The size tests change the global graphics caps, so a fixture
 * saves and restores the fields involved; the format test works on a local caps object instead.
 * Most tests feed literal inputs straight to a function and compare the result with worked-out
 * numbers. The keyword and cascade tests carry one pass state through several calls, so the order
 * of their steps matters, and the cascade test reads its values back from a recording device.
 */
#include "Runtime/Lighting/ShadowMaps.h"

#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Sets the device limits the sizes depend on and puts the caps back afterwards.
class ShadowMapSizeTest : public testing::Test
{
protected:
    // The assignment goes through the operator of Saved below, so just the three fields it names
    // are kept, not the whole caps object.
    void SetUp() override { m_Saved = GetGraphicsCaps(); }
    void TearDown() override
    {
        // This must be a reference, because a copy would leave the global caps as the test set
        // them. The test framework runs this after a failed assertion too. A test that changes
        // another cap in this fixture has to add it to Saved and to this list.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxRenderTextureSize = m_Saved.maxRenderTextureSize;
        caps.maxCubemapSize = m_Saved.maxCubemapSize;
        caps.videoMemoryMB = m_Saved.videoMemoryMB;
    }
    // Writes to the global caps and has no undo of its own; the values stay in force until the
    // next call or TearDown.
    static void SetDevice(uint32_t maxTarget, uint32_t maxCube, float memoryMB)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxRenderTextureSize = maxTarget;
        caps.maxCubemapSize = maxCube;
        caps.videoMemoryMB = memoryMB;
    }

private:
    struct Saved
    {
        uint32_t maxRenderTextureSize, maxCubemapSize;
        float videoMemoryMB;
        // Taking GraphicsCaps on the right-hand side lets SetUp save the fields with a plain
        // assignment, while Saved stays as small as what TearDown puts back.
        Saved& operator=(const GraphicsCaps& caps)
        {
            maxRenderTextureSize = caps.maxRenderTextureSize;
            maxCubemapSize = caps.maxCubemapSize;
            videoMemoryMB = caps.videoMemoryMB;
            return *this;
        }
    } m_Saved;
};

TEST_F(ShadowMapSizeTest, SizesFollowTheLightTheViewportAndTheDevice)
{
    struct Case
    {
        const char* what;
        uint32_t maxTarget, maxCube;
        float memory;
        int lightType;
        Vector2f viewport, extent;
        // A custom of -1 leaves the size to the viewport and extent. A shift lowers the result by
        // powers of two: in the first two rows, shift 1 turns 4096 into 2048.
        int shift, custom, expected;
    };
    // Each row isolates one rule. For the spot light with extent (0.25, 0.1) on 800x600, the
    // larger side is 800 * 0.25 = 200, twice that is 400, and the next power of two is 512. A
    // custom 300 also gives 512 despite a tiny extent, so it replaces the computed size but is
    // still rounded up.
    const Case cases[] = {
        {"directional, very high, 2 GB: 8192 limited to 4096", 16384, 16384, 2048.0f, kLightDirectional,
         Vector2f(1920, 1080), Vector2f(1, 1), 0, -1, 4096},
        {"directional, high: the smaller limit", 16384, 16384, 2048.0f, kLightDirectional, Vector2f(1920, 1080),
         Vector2f(1, 1), 1, -1, 2048},
        {"directional, very high, small memory", 16384, 16384, 256.0f, kLightDirectional, Vector2f(1920, 1080),
         Vector2f(1, 1), 0, -1, 2048},
        {"directional, low, tiny viewport: at least 32", 16384, 16384, 2048.0f, kLightDirectional, Vector2f(4, 4),
         Vector2f(1, 1), 3, -1, 32},
        {"spot: twice its extent, a power of two", 16384, 16384, 2048.0f, kLightSpot, Vector2f(800, 600),
         Vector2f(0.25f, 0.1f), 0, -1, 512},
        {"spot, custom 300: 512", 16384, 16384, 2048.0f, kLightSpot, Vector2f(800, 600), Vector2f(0.01f, 0.01f), 0, 300,
         512},
        {"spot, custom beyond the device: its largest target", 1024, 16384, 2048.0f, kLightSpot, Vector2f(800, 600),
         Vector2f(1, 1), 0, 5000, 1024},
        {"spot, off screen: at least 16", 16384, 16384, 2048.0f, kLightSpot, Vector2f(800, 600), Vector2f(0, 0), 0, -1,
         16},
        {"point: its extent, limited by memory", 16384, 16384, 256.0f, kLightPoint, Vector2f(1920, 1080),
         Vector2f(1, 1), 0, -1, 512},
        {"point, custom: limited by the largest cube", 16384, 256, 2048.0f, kLightPoint, Vector2f(800, 600),
         Vector2f(1, 1), 0, 4000, 256},
        {"area: always 128", 16384, 16384, 2048.0f, kLightArea, Vector2f(800, 600), Vector2f(1, 1), 0, 4000, 128},
    };
    for (const Case& c : cases)
    {
        // The size function takes no caps argument, so the device must be set before the call.
        // Setting all three limits in each row keeps one row from inheriting the limits of the row
        // before.
        SetDevice(c.maxTarget, c.maxCube, c.memory);
        EXPECT_EQ(c.expected, CalculateShadowMapSize(c.viewport, c.lightType, c.extent, c.shift, c.custom)) << c.what;
    }
}

TEST(ShadowMapLayoutTest, CascadesTileTheMap)
{
    struct Case
    {
        int cascades, size;
        int width, height, columns, rows, tileWidth, tileHeight;
    };
    // Two cascades halve the height, so 2048x1024 holds two square 1024 tiles side by side. Four
    // use the full square as 2x2 tiles of the same 1024 size.
    const Case cases[] = {
        {1, 2048, 2048, 2048, 1, 1, 2048, 2048},
        {2, 2048, 2048, 1024, 2, 1, 1024, 1024},
        {4, 2048, 2048, 2048, 2, 2, 1024, 1024},
    };
    for (const Case& c : cases)
    {
        // The computed height feeds the layout call below, so the two functions are checked as a
        // pair: a wrong height would also give wrong tile heights.
        const int height = ShadowMapHeightForCascades(c.size, c.cascades);
        EXPECT_EQ(c.height, height) << c.cascades;
        const ShadowMapTileLayout layout = ComputeShadowMapTileLayout(c.size, height, c.cascades);
        EXPECT_EQ(c.columns, layout.columns) << c.cascades;
        EXPECT_EQ(c.rows, layout.rows) << c.cascades;
        EXPECT_EQ(c.tileWidth, layout.tileWidth) << c.cascades;
        EXPECT_EQ(c.tileHeight, layout.tileHeight) << c.cascades;
    }
}

TEST(ShadowMapFormatTest, FormatsAndDepthSettingsByLightAndDevice)
{
    // A local object, so nothing needs restoring. Its flags build up through the test, and later
    // checks depend on what earlier lines have set.
    GraphicsCaps caps;
    caps.hasNativeShadowMaps = true;
    EXPECT_EQ(int(kRTFormatShadowMap), ChooseShadowMapColorFormat(kLightDirectional, caps));
    caps.hasNativeShadowMaps = false;
    EXPECT_EQ(int(kRTFormatDepth), ChooseShadowMapColorFormat(kLightSpot, caps));

    // Point lights: the first float format the device renders, or none at all.
    for (bool& supported : caps.supportsRenderTextureFormat)
        supported = false;
    EXPECT_EQ(-1, ChooseShadowMapColorFormat(kLightPoint, caps));
    caps.supportsRenderTextureFormat[kRTFormatRHalf] = true;
    EXPECT_EQ(int(kRTFormatRHalf), ChooseShadowMapColorFormat(kLightPoint, caps));
    // Half float stays enabled here, so this also shows that full float wins when both are
    // supported.
    caps.supportsRenderTextureFormat[kRTFormatRFloat] = true;
    EXPECT_EQ(int(kRTFormatRFloat), ChooseShadowMapColorFormat(kLightPoint, caps));
    // With this flag on, the float formats no longer count: the result is -1 although both are
    // still supported, until ARGB32 itself becomes available.
    caps.pointShadowsInARGB32 = true;
    EXPECT_EQ(-1, ChooseShadowMapColorFormat(kLightPoint, caps));
    caps.supportsRenderTextureFormat[kRTFormatARGB32] = true;
    EXPECT_EQ(int(kRTFormatARGB32), ChooseShadowMapColorFormat(kLightPoint, caps));

    // The OpenGL ES and Metal devices always take depth setting 1.
    for (int requested : {1, 2})
    {
        EXPECT_EQ(1, ShadowMapDepthSetting(requested, kGfxRendererOpenGLES20));
        EXPECT_EQ(1, ShadowMapDepthSetting(requested, kGfxRendererOpenGLES3x));
        EXPECT_EQ(1, ShadowMapDepthSetting(requested, kGfxRendererMetal));
        // For this renderer value the request comes back unchanged. Trying 2 as well as 1 proves
        // that the three checks above really override the request.
        EXPECT_EQ(requested, ShadowMapDepthSetting(requested, 2));
    }

    // Comparison sampling needs the shadow map format plus one more reason: soft shadows, a true
    // third argument, or the device flag. The depth format gets none even with soft shadows and a
    // true argument. The native shadow map flag is still false from above, so these results do not
    // depend on it.
    caps.forcesShadowComparisonSampling = false;
    EXPECT_FALSE(UsesShadowComparison(kRTFormatShadowMap, kShadowTypeHard, false, caps));
    EXPECT_TRUE(UsesShadowComparison(kRTFormatShadowMap, kShadowTypeSoft, false, caps));
    EXPECT_TRUE(UsesShadowComparison(kRTFormatShadowMap, kShadowTypeHard, true, caps));
    EXPECT_FALSE(UsesShadowComparison(kRTFormatDepth, kShadowTypeSoft, true, caps));
    caps.forcesShadowComparisonSampling = true;
    EXPECT_TRUE(UsesShadowComparison(kRTFormatShadowMap, kShadowTypeHard, false, caps));
}

TEST(ShadowReceiverTest, LightShadowDataFadesOverTheLastFifth)
{
    // Strength 0.75 gives x = 1 - 0.75 = 0.25, and y = 100 / 50 = 2. The fade runs from 40 to 50,
    // so z = 1 / 10 = 0.1 and w = -40 * 0.1 = -4.
    const Vector4f faded = ComputeLightShadowData(100.0f, 0.75f, 50.0f, 50.0f);
    EXPECT_FLOAT_EQ(0.25f, faded.x);
    EXPECT_FLOAT_EQ(2.0f, faded.y);
    EXPECT_FLOAT_EQ(0.1f, faded.z);
    EXPECT_FLOAT_EQ(-4.0f, faded.w);
    // At 40 (fade start) the fade term z * d + w is 0, at 50 it is 1.
    EXPECT_NEAR(0.0f, faded.z * 40.0f + faded.w, 1e-5f);
    // An absolute tolerance is used because z * d and w nearly cancel at the fade start, where a
    // relative float comparison against 0 would reject ordinary rounding error.
    EXPECT_NEAR(1.0f, faded.z * 50.0f + faded.w, 1e-5f);

    // A zero last argument makes y infinite, yet z and w must stay finite: with z = 0 and w = 1
    // the fade term is 1 at any distance.
    const Vector4f none = ComputeLightShadowData(100.0f, 1.0f, 50.0f, 0.0f);
    EXPECT_FLOAT_EQ(0.0f, none.x);
    EXPECT_TRUE(std::isinf(none.y));
    EXPECT_FLOAT_EQ(0.0f, none.z);
    EXPECT_FLOAT_EQ(1.0f, none.w);
}

TEST(ShadowReceiverTest, FadeCenterUsesTheSphereOnlyWhenCullingWithIt)
{
    ShadowCullData data;
    data.shadowCullCenter = Vector3f(1.0f, 2.0f, 3.0f);
    // The radius differs from the shadow distance on purpose, so the checks can tell which of the
    // two was returned.
    data.shadowCullRadius = 9.0f;
    data.shadowDistance = 20.0f;
    Vector4f center;
    float distance = 0.0f, radius = 0.0f;
    data.useSphereCulling = true;
    GetShadowFadeCenterAndType(data, center, distance, radius);
    EXPECT_FLOAT_EQ(1.0f, center.w);
    EXPECT_FLOAT_EQ(3.0f, center.z);
    EXPECT_FLOAT_EQ(20.0f, distance);
    EXPECT_FLOAT_EQ(9.0f, radius);
    // The same output variables are reused, so the second call has to overwrite them. Now w is 0
    // and the radius is the shadow distance, 20, instead of the sphere's 9.
    data.useSphereCulling = false;
    GetShadowFadeCenterAndType(data, center, distance, radius);
    EXPECT_FLOAT_EQ(0.0f, center.w);
    EXPECT_FLOAT_EQ(20.0f, radius);
}

TEST(ShadowReceiverTest, KeywordsByLightShadowTypeAndProjection)
{
    struct Case
    {
        int lightType, shadowType, projection;
        bool screen, softAllowed;
        bool soft, spheres, depth, screenKeyword, cube;
    };
    // Soft needs both a soft shadow type and permission, as the first two rows show. Split spheres
    // appear just in the first row; the spot light has projection 1 too but does not get them. The
    // point light takes the cube keyword in place of the depth one.
    const Case cases[] = {
        {kLightDirectional, kShadowTypeSoft, 1, true, true, true, true, false, true, false},
        {kLightDirectional, kShadowTypeSoft, 0, false, false, false, false, true, false, false},
        {kLightDirectional, kShadowTypeNone, 1, false, true, false, false, true, false, false},
        {kLightSpot, kShadowTypeHard, 1, false, true, false, false, true, false, false},
        {kLightPoint, kShadowTypeSoft, 1, false, true, true, false, false, false, true},
    };
    ShaderPassState passState(kMemTempAlloc);
    const int singleCascade = GetShaderKeywordIndex("SHADOWS_SINGLE_CASCADE");
    for (const Case& c : cases)
    {
        // Turned on beforehand so that the call has to remove a stale keyword: it may survive just
        // in the point light row. The keywords left by the previous row are carried over in the
        // same way.
        passState.GetKeywords().Enable(GetShaderKeywordIndex("SHADOWS_CUBE"));
        SetShadowKeywords(passState, c.lightType, c.shadowType, c.projection, c.screen, c.softAllowed);
        const ShaderKeywordSet& k = passState.GetKeywords();
        EXPECT_EQ(c.soft, k.IsEnabled(GetShaderKeywordIndex("SHADOWS_SOFT"))) << c.lightType << c.shadowType;
        EXPECT_EQ(c.spheres, k.IsEnabled(GetShaderKeywordIndex("SHADOWS_SPLIT_SPHERES"))) << c.lightType;
        EXPECT_EQ(c.depth, k.IsEnabled(GetShaderKeywordIndex("SHADOWS_DEPTH"))) << c.lightType;
        EXPECT_EQ(c.screenKeyword, k.IsEnabled(GetShaderKeywordIndex("SHADOWS_SCREEN"))) << c.lightType;
        EXPECT_EQ(c.cube, k.IsEnabled(GetShaderKeywordIndex("SHADOWS_CUBE"))) << c.lightType;
    }
    // Enabled by hand so that clearing has this keyword to remove as well, next to the soft and
    // cube keywords left by the point light row. The count of 0 then covers the whole set, not
    // just the names tested above.
    passState.GetKeywords().Enable(singleCascade);
    ClearShadowKeywords(passState);
    EXPECT_EQ(0, passState.GetKeywords().CountEnabled());
}

TEST(ShadowReceiverTest, CascadeParamsReachTheDeviceAndTheSingleCascadeKeyword)
{
    RecordingGfxDevice device;
    Matrix4x4f worldToShadow[4];
    for (int i = 0; i < 4; ++i)
    {
        worldToShadow[i] = Matrix4x4f::identity;
        // The scales are 1, 0.5, 0.25 and 0.125, powers of two that a float holds exactly, and
        // each cascade can be recognised by its own value.
        worldToShadow[i].Get(0, 0) = 1.0f / float(1 << i);
    }
    // Five borders enclose four cascades. The far values start at the second entry, so x is 2 and
    // w is 40, and 0.3 is just the near border of the first cascade.
    const float splits[5] = {0.3f, 2.0f, 5.0f, 12.0f, 40.0f};
    const Vector4f spheres[4] = {Vector4f(0, 0, 1, 4), Vector4f(0, 0, 2, 9), Vector4f(0, 0, 3, 16),
                                 Vector4f(0, 0, 4, 25)};
    ShaderPassState passState(kMemTempAlloc);
    const int singleCascade = GetShaderKeywordIndex("SHADOWS_SINGLE_CASCADE");
    SetupCascadeShadowParams(device, worldToShadow, splits, spheres, 4, passState);
    EXPECT_FALSE(passState.GetKeywords().IsEnabled(singleCascade));

    int index = -1;
    const BuiltinShaderParams& block = device.GetBuiltinParams();
    // An assertion rather than an expectation, because index would still be -1 after a failed
    // lookup and must not be used on the array.
    ASSERT_TRUE(FindBuiltinVectorParam("_LightSplitsFar", &index));
    EXPECT_FLOAT_EQ(2.0f, block.vectors[index].x);
    EXPECT_FLOAT_EQ(40.0f, block.vectors[index].w);
    ASSERT_TRUE(FindBuiltinVectorParam("virel_ShadowSplitSqRadii", &index));
    // The w of the last sphere arrives unchanged, so callers pass radii that are already squared;
    // squaring again would give 625.
    EXPECT_FLOAT_EQ(25.0f, block.vectors[index].w);
    ASSERT_TRUE(FindBuiltinVectorParam("virel_ShadowCascadeScales", &index));
    EXPECT_FLOAT_EQ(1.0f, block.vectors[index].x);
    // Each scale is the first cascade's matrix scale divided by the cascade's own: 1 / 0.125 = 8
    // for the last one. The tolerance leaves room for rounding in that calculation.
    EXPECT_NEAR(8.0f, block.vectors[index].w, 1e-4f);
    ASSERT_TRUE(FindBuiltinMatrixParam("virel_WorldToShadow3", &index));
    EXPECT_FLOAT_EQ(0.125f, block.matrices[index].Get(0, 0));

    // The arrays still hold four entries; the count of 1 alone switches the keyword on in a pass
    // state where the call with 4 had left it off.
    SetupCascadeShadowParams(device, worldToShadow, splits, spheres, 1, passState);
    EXPECT_TRUE(passState.GetKeywords().IsEnabled(singleCascade));
}
} // namespace
