/*
 * Exercises a reference-counted record of light settings: its defaults, the correction of bad
 * values, and the values derived from the stored ones for shaders, cookies, shadows and baking.
 * The tests edit fields directly and then call the method that validates or derives, since the
 * derived fields are read only after that call. The base fixture owns one record; one derived
 * fixture adds textures to serve as cookies, another registers graphics settings and restores the
 * active colour space. Table tests reuse the record and reset it for each case, but a reset keeps
 * the cookie and the baking output, so cases that depend on those set them again.
 */
#include "Runtime/GI/SharedLightData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// A record with one reference, released at the end of the test.
class SharedLightDataTest : public ::testing::Test
{
protected:
    // The label is given twice: once to the allocation and once to the record, which reports it
    // through GetMemoryLabel.
    SharedLightDataTest() : m_Light(VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc)) {}
    // The record starts with a count of 1, so this one Release gives up the fixture's only
    // reference. It runs after the members of derived fixtures are gone, so nothing the record
    // points to there may still be needed.
    ~SharedLightDataTest() override { m_Light->Release(); }

    SharedLightData& Light() { return *m_Light; }
    // A reset record, as a light holds it.
    SharedLightData& ResetLight()
    {
        m_Light->Reset();
        return *m_Light;
    }

private:
    SharedLightData* m_Light;
};

// Compares all four channels, alpha included, with a small tolerance because the colours pass
// through floating-point gamma conversions.
void ExpectColor(const ColorRGBA& expected, const ColorRGBA& actual, const char* what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(expected[c], actual[c], 1e-5f) << what << " channel " << c;
}

TEST_F(SharedLightDataTest, ConstructionSetsTheRecordsOwnFieldsAndResetTheStoredDefaults)
{
    // The record is taken without a reset, so the values up to the first edit are the
    // constructor's own.
    SharedLightData& light = Light();
    EXPECT_EQ(1, light.GetRefCount());
    EXPECT_EQ(kMemTempAlloc, light.GetMemoryLabel());
    EXPECT_EQ(0, light.m_OwnerInstanceID);
    EXPECT_EQ(-1, light.m_BakingOutput.probeOcclusionLightIndex);
    EXPECT_EQ(-1, light.m_BakingOutput.occlusionMaskChannel);
    EXPECT_EQ(0, light.m_BakingOutput.lightmappingMask);
    EXPECT_TRUE(light.m_Cookie.IsNull());
    EXPECT_FALSE(light.m_CookieBinding.textureID.IsValid());
    EXPECT_EQ(0, light.m_Shadows.m_Type);
    EXPECT_EQ(-1, light.m_Shadows.m_Resolution);
    EXPECT_EQ(-1, light.m_Shadows.m_CustomResolution);
    EXPECT_EQ(1.0f, light.m_Shadows.m_Strength);
    EXPECT_EQ(0.05f, light.m_Shadows.m_Bias);
    EXPECT_EQ(0.4f, light.m_Shadows.m_NormalBias);
    EXPECT_EQ(0.2f, light.m_Shadows.m_NearPlane);
    // These two vectors matter later: an area light's shader position and direction stay exactly
    // as they are here.
    EXPECT_EQ(Vector4f(0, 0, 0, 1), light.m_ShaderData.position);
    EXPECT_EQ(Vector4f(0, 0, 1, 1), light.m_ShaderData.direction);
    EXPECT_EQ(kLightDirectional, light.m_ShaderData.type);
    EXPECT_TRUE(light.m_LightToWorld.IsIdentity());
    EXPECT_TRUE(light.m_WorldToLight.IsIdentity());

    // Reset changes every stored setting but the baking output and the cookie.
    light.m_BakingOutput.lightmappingMask = 6;
    light.m_Shadows.m_Bias = 3.0f;
    light.m_Color = ColorRGBA(0, 0, 0, 0);
    light.m_SpotAngle = 90.0f;
    light.m_UseColorTemperature = true;
    light.m_DrawHalo = true;
    light.Reset();
    EXPECT_EQ(6, light.m_BakingOutput.lightmappingMask);
    EXPECT_EQ(0.05f, light.m_Shadows.m_Bias);
    ExpectColor(ColorRGBA(1, 1, 1, 1), light.m_Color, "colour");
    EXPECT_EQ(0xFFFFFFFFu, light.m_CullingMask);
    EXPECT_EQ(kLightPoint, light.m_Type);
    EXPECT_EQ(1.0f, light.m_Intensity);
    EXPECT_EQ(10.0f, light.m_Range);
    EXPECT_EQ(Vector2f(1, 1), light.m_AreaSize);
    EXPECT_EQ(30.0f, light.m_SpotAngle);
    EXPECT_EQ(10.0f, light.m_CookieSize);
    // Both spot terms use half the spot angle: for 30 degrees, the cotangent of 15 degrees is
    // 3.732 and one over its cosine is 1.0353.
    EXPECT_EQ(3.7320507f, light.m_SpotCotangent);
    EXPECT_EQ(1.0352762f, light.m_SpotInvCos);
    EXPECT_EQ(kLightRenderModeAuto, light.m_RenderMode);
    EXPECT_EQ(kLightmappingRealtime, light.m_Lightmapping);
    EXPECT_FALSE(light.m_HasCookie);
    EXPECT_FALSE(light.m_DrawHalo);
    EXPECT_EQ(6570.0f, light.m_ColorTemperature);
    EXPECT_FALSE(light.m_UseColorTemperature);
    ExpectColor(ColorRGBA(1, 1, 1, 1), light.m_FinalColor, "final colour");
    EXPECT_NEAR(7.0533f, light.m_AreaRange, 1e-4f);
    EXPECT_EQ(1.0f, light.m_BounceIntensity);
}

TEST_F(SharedLightDataTest, ValidateCorrectsOutOfRangeSettingsSilently)
{
    // Each case edits a record fresh from Reset and then judges it after validation. The checks
    // are functions because one correction may touch several fields, as when a type above area
    // also forces baked lightmapping.
    struct Case
    {
        const char* name;
        std::function<void(SharedLightData&)> edit;
        std::function<bool(const SharedLightData&)> check;
    };
    const Case cases[] = {
        {"spot angle 0 becomes 1", [](SharedLightData& l) { l.m_SpotAngle = 0; },
         [](const SharedLightData& l) { return l.m_SpotAngle == 1.0f; }},
        {"spot angle 200 becomes 179", [](SharedLightData& l) { l.m_SpotAngle = 200; },
         [](const SharedLightData& l) { return l.m_SpotAngle == 179.0f; }},
        {"type above area becomes area, baked", [](SharedLightData& l) { l.m_Type = 7; },
         [](const SharedLightData& l) { return l.m_Type == kLightArea && l.m_Lightmapping == kLightmappingBaked; }},
        {"negative type becomes spot", [](SharedLightData& l) { l.m_Type = -3; },
         [](const SharedLightData& l) { return l.m_Type == kLightSpot; }},
        {"unknown lightmapping becomes realtime", [](SharedLightData& l) { l.m_Lightmapping = 3; },
         [](const SharedLightData& l) { return l.m_Lightmapping == kLightmappingRealtime; }},
        {"mixed lightmapping stays", [](SharedLightData& l) { l.m_Lightmapping = 1; },
         [](const SharedLightData& l) { return l.m_Lightmapping == kLightmappingMixed; }},
        {"negative range, intensity, area size and cookie size become 0",
         [](SharedLightData& l)
         {
             // Area size is corrected per component: (-1, 2) becomes (0, 2), so the valid side is
             // kept.
             l.m_Range = -1;
             l.m_Intensity = -2;
             l.m_AreaSize = Vector2f(-1, 2);
             l.m_CookieSize = -4;
         },
         [](const SharedLightData& l)
         { return l.m_Range == 0 && l.m_Intensity == 0 && l.m_AreaSize == Vector2f(0, 2) && l.m_CookieSize == 0; }},
        {"biases clamped below", [](SharedLightData& l) { l.m_Shadows.m_Bias = l.m_Shadows.m_NormalBias = -1; },
         [](const SharedLightData& l) { return l.m_Shadows.m_Bias == 0 && l.m_Shadows.m_NormalBias == 0; }},
        {"biases clamped above",
         [](SharedLightData& l)
         {
             // The two biases have different upper limits, 10 and 3, so 11 and 4 are each just
             // past their own.
             l.m_Shadows.m_Bias = 11;
             l.m_Shadows.m_NormalBias = 4;
         },
         [](const SharedLightData& l) { return l.m_Shadows.m_Bias == 10 && l.m_Shadows.m_NormalBias == 3; }},
        {"near plane from a short range",
         [](SharedLightData& l)
         {
             // The lowest near plane allowed depends on the range: with range 5 it is 0.05, a
             // hundredth of the range, so 0.01 is raised to that.
             l.m_Range = 5;
             l.m_Shadows.m_NearPlane = 0.01f;
         },
         [](const SharedLightData& l) { return std::fabs(l.m_Shadows.m_NearPlane - 0.05f) < 1e-6f; }},
        {"near plane from a long range",
         [](SharedLightData& l)
         {
             // For long ranges the lower limit stops at 0.1: a hundredth of 50 would be 0.5, yet
             // 0.05 is raised only to 0.1.
             l.m_Range = 50;
             l.m_Shadows.m_NearPlane = 0.05f;
         },
         [](const SharedLightData& l) { return l.m_Shadows.m_NearPlane == 0.1f; }},
        {"near plane at most 10", [](SharedLightData& l) { l.m_Shadows.m_NearPlane = 20; },
         [](const SharedLightData& l) { return l.m_Shadows.m_NearPlane == 10.0f; }},
        {"near plane of a negative range", [](SharedLightData& l) { l.m_Range = -5; },
         [](const SharedLightData& l) { return l.m_Shadows.m_NearPlane == 0.2f && l.m_Range == 0; }},
        {"strength clamped below", [](SharedLightData& l) { l.m_Shadows.m_Strength = -1; },
         [](const SharedLightData& l) { return l.m_Shadows.m_Strength == 0; }},
        {"strength clamped above", [](SharedLightData& l) { l.m_Shadows.m_Strength = 2; },
         [](const SharedLightData& l) { return l.m_Shadows.m_Strength == 1; }},
        {"bounce intensity not negative", [](SharedLightData& l) { l.m_BounceIntensity = -1; },
         [](const SharedLightData& l) { return l.m_BounceIntensity == 0; }},
        {"valid settings stay", [](SharedLightData&) {},
         [](const SharedLightData& l)
         {
             // Guards against validation that alters good input: these are the defaults Reset has
             // just stored.
             return l.m_SpotAngle == 30 && l.m_Range == 10 && l.m_Shadows.m_NearPlane == 0.2f &&
                    l.m_Shadows.m_Bias == 0.05f && l.m_Type == kLightPoint;
         }},
    };
    for (const Case& c : cases)
    {
        // Resetting first keeps one case's edits from leaking into the next, for example a
        // negative range into the near plane cases.
        SharedLightData& light = ResetLight();
        c.edit(light);
        // Created anew for each case, just ahead of Validate, so the count covers this case alone.
        ErrorLogCounter errors;
        light.Validate();
        EXPECT_TRUE(c.check(light)) << c.name;
        EXPECT_EQ(0, errors.Count()) << c.name;
    }
}

class SharedLightCookieTest : public SharedLightDataTest
{
protected:
    // The cookie reference is cleared before the textures are destroyed, because the record itself
    // lives on until the base fixture's destructor and would otherwise still refer to a destroyed
    // texture.
    void TearDown() override
    {
        Light().m_Cookie = PPtr<Texture>();
        m_Square.reset();
        m_Wide.reset();
        m_Cube.reset();
    }

    // Declared ahead of the textures, so it is constructed before them and destroyed after them.
    // Moving it below them would create the textures outside the scope.
    TextureTestScope m_Scope;
    TestTexturePtr m_Square = MakeTexture(8, 8);
    TestTexturePtr m_Wide = MakeTexture(16, 8);
    TestCubemapPtr m_Cube = MakeCube();

private:
    static TestTexturePtr MakeTexture(int width, int height)
    {
        TestTexturePtr texture = NewTestTexture();
        // A non-fatal check is needed here, since the fatal ASSERT form cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1, 1));
        return texture;
    }
    static TestCubemapPtr MakeCube()
    {
        TestCubemapPtr cube = NewTestCubemap();
        // A cube map needs six faces, hence 6 where the flat textures pass 1.
        EXPECT_TRUE(cube->InitTexture(8, 8, kTexFormatRGBA32, 0, 6, 1));
        return cube;
    }
};

TEST_F(SharedLightCookieTest, CookiesMustSuitTheLightTypeAndSpotCookiesBeSquare)
{
    enum Kind
    {
        kSquare,
        kWide,
        kCube
    };
    struct Case
    {
        int32_t type;
        Kind cookie;
        bool kept;
        bool logged;
    };
    // Two kinds of refusal are told apart. A cookie of the wrong kind, such as a flat texture on a
    // point light, is dropped without a message; a spot cookie of the right kind but 16 by 8 is
    // dropped with one error. The same wide texture is accepted for a directional light, so being
    // square matters to spots only among the cases here.
    const Case cases[] = {
        {kLightPoint, kCube, true, false},        {kLightPoint, kSquare, false, false},
        {kLightSpot, kCube, false, false},        {kLightSpot, kSquare, true, false},
        {kLightSpot, kWide, false, true},         {kLightDirectional, kWide, true, false},
        {kLightDirectional, kCube, false, false}, {kLightArea, kSquare, true, false},
    };
    for (const Case& c : cases)
    {
        SharedLightData& light = ResetLight();
        light.m_OwnerInstanceID = 77;
        light.m_Type = c.type;
        // The casts give the branches one common pointer type; without them the texture and cube
        // map pointers would not combine in a conditional.
        Texture* texture = c.cookie == kSquare ? static_cast<Texture*>(m_Square.get())
                           : c.cookie == kWide ? static_cast<Texture*>(m_Wide.get())
                                               : m_Cube.get();
        // Reset keeps the cookie, so each case has to assign its own, replacing whatever the case
        // before left.
        light.m_Cookie = PPtr<Texture>(texture);
        ErrorLogCounter errors;
        light.Validate();
        SCOPED_TRACE(testing::Message() << "type " << c.type << " cookie " << c.cookie);
        EXPECT_EQ(c.kept, !light.m_Cookie.IsNull());
        EXPECT_EQ(c.logged ? 1 : 0, errors.Count());
        // The last message is read only when one is expected, because the counter has recorded
        // none otherwise.
        if (c.logged)
        {
            EXPECT_EQ("Spotlight cookies must be square (width and height must be equal)", errors.Last());
        }
    }
}

TEST_F(SharedLightCookieTest, TheCookieBindingDescribesTheCookieOrNone)
{
    SharedLightData& light = ResetLight();
    light.m_Cookie = PPtr<Texture>(m_Wide.get());
    // The binding does not follow the cookie by itself in this test: it is refreshed after each
    // change. The texture is 16 by 8, so swapped width and height would be noticed.
    light.UpdateCookieBinding();
    EXPECT_EQ(m_Wide->GetTextureID(), light.m_CookieBinding.textureID);
    EXPECT_TRUE(light.m_CookieBinding.textureID.IsValid());
    EXPECT_EQ(m_Wide->GetDimension(), light.m_CookieBinding.dimension);
    EXPECT_EQ(16.0f, light.m_CookieBinding.width);
    EXPECT_EQ(8.0f, light.m_CookieBinding.height);

    // A null cookie has to overwrite the old binding, or the identifier and width of the wide
    // texture would remain.
    light.m_Cookie = PPtr<Texture>();
    light.UpdateCookieBinding();
    EXPECT_FALSE(light.m_CookieBinding.textureID.IsValid());
    EXPECT_EQ(0.0f, light.m_CookieBinding.width);
}

// The project's graphics and quality settings exist only while a test of this fixture runs.
class SharedLightSettingsTest : public SharedLightDataTest
{
protected:
    // Registers the settings in the manager table so that Precalc can find them, and saves the
    // active colour space, which is global and which one of the tests changes.
    void SetUp() override
    {
        m_Graphics = Object::Produce<GraphicsSettings>();
        ASSERT_NE(nullptr, m_Graphics);
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Graphics);
        m_SavedColorSpace = GetActiveColorSpace();
    }
    void TearDown() override
    {
        // The table entry is cleared before the object is destroyed, so the table does not hold a
        // dangling pointer in between.
        SetManagerInTable(ManagerContext::kGraphicsSettings, nullptr);
        DestroyObjectImmediate(m_Graphics);
        SetActiveColorSpace(m_SavedColorSpace);
    }

    GraphicsSettings* m_Graphics = nullptr;
    int m_SavedColorSpace = kUninitializedColorSpace;
};

TEST_F(SharedLightSettingsTest, FinalColourWithAndWithoutLinearIntensityAndColourTemperature)
{
    // Computed with the same function and the same 2000 that each case stores, so the expected
    // tint needs no fixed numbers.
    const ColorRGBA warm = ColorFromTemperature(2000.0f);
    struct Case
    {
        const char* name;
        bool linearIntensity;
        bool useTemperature;
        ColorRGBA color;
        float intensity;
        ColorRGBA expected;
    };
    // The order of scaling and conversion shows in the numbers: at colour 0.5 and intensity 2,
    // gamma intensity converts 0.5 * 2 = 1 and gets 1, while linear intensity converts 0.5 first
    // and then doubles it. Alpha is scaled by the intensity but not converted, so 1 becomes 2 in
    // the first case. The temperature tint multiplies in only with linear intensity.
    const Case cases[] = {
        // Gamma intensity: the intensity scales the colour before it is made linear.
        {"gamma, bright", false, false, ColorRGBA(0.5f, 0.5f, 0.5f, 1), 2.0f, ColorRGBA(1, 1, 1, 2)},
        {"gamma, dim", false, false, ColorRGBA(0.5f, 0.25f, 1, 1), 0.5f,
         ColorRGBA(GammaToLinearSpace(0.25f), GammaToLinearSpace(0.125f), GammaToLinearSpace(0.5f), 0.5f)},
        {"gamma ignores the temperature", false, true, ColorRGBA(1, 1, 1, 1), 1.0f, ColorRGBA(1, 1, 1, 1)},
        // Linear intensity: the linear colour is scaled.
        {"linear", true, false, ColorRGBA(0.5f, 0.25f, 1, 0.5f), 2.0f,
         ColorRGBA(GammaToLinearSpace(0.5f) * 2, GammaToLinearSpace(0.25f) * 2, 2, 1)},
        {"linear with temperature", true, true, ColorRGBA(1, 0.5f, 1, 1), 3.0f,
         ColorRGBA(warm.r * 3, warm.g * GammaToLinearSpace(0.5f) * 3, warm.b * 3, warm.a * 3)},
    };
    for (const Case& c : cases)
    {
        // Set before Precalc, which chooses between the two formulas by this project-wide setting.
        m_Graphics->SetLightsUseLinearIntensity(c.linearIntensity);
        SharedLightData& light = ResetLight();
        light.m_Color = c.color;
        light.m_Intensity = c.intensity;
        light.m_UseColorTemperature = c.useTemperature;
        light.m_ColorTemperature = 2000.0f;
        light.Precalc();
        ExpectColor(c.expected, light.m_FinalColor, c.name);
    }
}

TEST_F(SharedLightSettingsTest, SpotTermsAndAreaRange)
{
    struct Case
    {
        float spotAngle;
        float cotangent;
        float invCos;
    };
    // Half the angle is used again: 90 degrees gives cot 45 = 1 and 1 / cos 45 = 1.4142. The
    // widest angle validation allows, 179, gives a cotangent near 0 and an inverse cosine of about
    // 114.6.
    const Case spots[] = {{30.0f, 3.7320507f, 1.0352762f}, {90.0f, 1.0f, 1.4142135f}, {179.0f, 0.0087268f, 114.5930f}};
    for (const Case& c : spots)
    {
        SharedLightData& light = ResetLight();
        light.m_SpotAngle = c.spotAngle;
        light.Precalc();
        EXPECT_NEAR(c.cotangent, light.m_SpotCotangent, 1e-5f) << c.spotAngle;
        // The tolerance grows with the value: near 179 degrees the cosine is tiny, so a small
        // rounding error in it becomes a large one in its inverse. For 114.593 about 0.011 is
        // allowed.
        EXPECT_NEAR(c.invCos, light.m_SpotInvCos, c.invCos * 1e-4f) << c.spotAngle;
    }

    struct AreaCase
    {
        float intensity;
        Vector2f size;
        float range;
    };
    // Size changes the range but not in step with the area: 4 by 2 reaches four times as far as 1
    // by 1, not eight times. At intensity 0.005 the range has already shrunk to 0.
    const AreaCase areas[] = {
        {1.0f, Vector2f(1, 1), 7.0533f},
        {1.0f, Vector2f(4, 2), 28.2135f},
        {0.005f, Vector2f(1, 1), 0.0f},
        // Below the cut-off the light reaches nowhere rather than becoming not-a-number.
        {0.001f, Vector2f(1, 1), 0.0f},
        {0.0f, Vector2f(3, 3), 0.0f},
    };
    for (const AreaCase& c : areas)
    {
        // The function is checked on its own first, then through Precalc, which has to store the
        // same result both in the record and in the shader parameters.
        EXPECT_NEAR(c.range, ComputeAreaLightRange(c.intensity, c.size), 1e-3f) << c.intensity;
        SharedLightData& light = ResetLight();
        light.m_Type = kLightArea;
        light.m_Intensity = c.intensity;
        light.m_AreaSize = c.size;
        light.Precalc();
        EXPECT_NEAR(c.range, light.m_AreaRange, 1e-3f) << c.intensity;
        EXPECT_NEAR(c.range, light.m_ShaderData.range, 1e-3f) << "the shader range of an area light " << c.intensity;
    }
}

TEST_F(SharedLightSettingsTest, ShaderParametersByLightTypeInBothColourSpaces)
{
    Matrix4x4f lightToWorld;
    // A quarter turn about y takes the z axis to x, so the light looks along x from (1, 2, 3).
    lightToWorld.MakeTRS(Vector3f(1, 2, 3), AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.5707964f), Vector3f(1, 1, 1));
    const Vector3f forward = lightToWorld.GetAxisZ();
    struct Case
    {
        int32_t type;
        Vector4f position;
        Vector4f direction;
        float attenuation;
        float spotValue;
    };
    // The fourth component of the position tells a point from a direction: spot and point lights
    // store their place with 1, a directional light stores its forward axis with 0. Only the spot
    // light passes its angle, 40, as the spot value; point and directional lights carry -1.
    const Case cases[] = {
        {kLightSpot, Vector4f(1, 2, 3, 1), Vector4f(forward.x, forward.y, forward.z, 0), 0.25f, 40.0f},
        {kLightDirectional, Vector4f(forward.x, forward.y, forward.z, 0), Vector4f(1, 0, 0, 0), 0.0f, -1.0f},
        {kLightPoint, Vector4f(1, 2, 3, 1), Vector4f(1, 0, 0, 0), 0.25f, -1.0f},
        // Area lights keep the values they had: the constructor's.
        {kLightArea, Vector4f(0, 0, 0, 1), Vector4f(0, 0, 1, 1), 0.0f, 0.0f},
    };
    for (int colorSpace : {kLinearColorSpace, kGammaColorSpace})
    {
        // This changes global state for the whole process; the fixture's TearDown puts the saved
        // value back.
        SetActiveColorSpace(colorSpace);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " colour space " << colorSpace);
            // A new record each time: area lights keep what the constructor set.
            SharedLightData* record = VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc);
            SharedLightData& light = *record;
            light.Reset();
            light.m_Type = c.type;
            light.m_Range = 10.0f;
            light.m_SpotAngle = 40.0f;
            light.m_Color = ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f);
            // The matrix, like the other inputs, goes in before Precalc, which takes the position
            // and forward axis from it.
            light.SetLightToWorld(lightToWorld);
            light.Precalc();
            // A reference into the record, valid only until the Release at the end of the loop
            // body.
            const LightShaderData& data = light.m_ShaderData;
            EXPECT_EQ(c.type, data.type);
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_NEAR(c.position[i], data.position[i], 1e-5f) << "position " << i;
                EXPECT_NEAR(c.direction[i], data.direction[i], 1e-5f) << "direction " << i;
            }
            EXPECT_NEAR(c.attenuation, data.attenuation, 1e-6f);
            EXPECT_EQ(c.spotValue, data.spotValue);
            // The colour is linear; a gamma project's shaders take it back to gamma.
            const float linear = GammaToLinearSpace(0.5f);
            // In a gamma project the round trip brings 0.5 back to about 0.5, while a linear one
            // gets the converted value. Alpha stays 0.5 in both.
            const float shaded = colorSpace == kLinearColorSpace ? linear : LinearToGammaSpace(linear);
            ExpectColor(ColorRGBA(shaded, shaded, shaded, 0.5f), data.color, "shader colour");
            record->Release();
        }
    }
}

TEST_F(SharedLightSettingsTest, AnUnknownTypeIsLoggedAndKeepsTheShaderParameters)
{
    SharedLightData& light = ResetLight();
    light.m_OwnerInstanceID = 12;
    // Precalc is called without Validate, which would turn the 9 into an area light and hide the
    // case.
    light.m_Type = 9;
    ErrorLogCounter errors;
    light.Precalc();
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ("Unsupported light type", errors.Last());
    // Still the constructor's position, so the unknown type has written nothing over it.
    EXPECT_EQ(Vector4f(0, 0, 0, 1), light.m_ShaderData.position);
}

TEST_F(SharedLightDataTest, ShadowResolutionFollowsTheQualityLevelOnlyForMinusOne)
{
    SharedLightData& light = ResetLight();
    // The resolution is still -1 here, meaning the quality level decides; with no quality settings
    // registered the answer is 0.
    EXPECT_EQ(0, light.GetShadowResolution()) << "without quality settings";
    QualitySettings* quality = Object::Produce<QualitySettings>();
    ASSERT_NE(nullptr, quality);
    quality->Reset();
    SetManagerInTable(ManagerContext::kQualitySettings, quality);
    // 3 differs from the fallback of 0 and from the light's own values below, so each result shows
    // where it came from.
    quality->GetCurrentMutable().shadowResolution = 3;
    EXPECT_EQ(3, light.GetShadowResolution());
    light.m_Shadows.m_Resolution = 1;
    EXPECT_EQ(1, light.GetShadowResolution());
    // 0 is a real choice and not a request for the default, so it must win over the level's 3.
    light.m_Shadows.m_Resolution = 0;
    EXPECT_EQ(0, light.GetShadowResolution());
    // Unregistered before it is destroyed, so no lookup can reach a dead object.
    SetManagerInTable(ManagerContext::kQualitySettings, nullptr);
    DestroyObjectImmediate(quality);
}

TEST_F(SharedLightDataTest, LightmappingMaskAndBakeType)
{
    struct Case
    {
        int32_t type;
        int32_t bakedMask;
        uint32_t mask;
        LightBakeType bakeType;
    };
    // An area light reports 0x20002 whatever its baked mask, and a reset point light with mask 0
    // reports 0x10001; the other masks come back unchanged. For the bake type, bit 2 wins, so 2 |
    // 4 is baked. Bit 4 means mixed unless bit 1 is also set, so 4 | 8 is mixed but 1 | 4 is
    // realtime, as is 8 alone.
    const Case cases[] = {
        {kLightArea, 0, 0x20002u, kLightBakeBaked},      {kLightArea, 1, 0x20002u, kLightBakeBaked},
        {kLightPoint, 0, 0x10001u, kLightBakeRealtime},  {kLightSpot, 2, 2u, kLightBakeBaked},
        {kLightPoint, 4, 4u, kLightBakeMixed},           {kLightDirectional, 4 | 8, 12u, kLightBakeMixed},
        {kLightPoint, 1 | 4, 5u, kLightBakeRealtime},    {kLightPoint, 8, 8u, kLightBakeRealtime},
        {kLightDirectional, 2 | 4, 6u, kLightBakeBaked},
    };
    for (const Case& c : cases)
    {
        SharedLightData& light = ResetLight();
        light.m_Type = c.type;
        // Reset leaves this mask alone, so every case has to set it, 0 included, or it would
        // inherit the previous one.
        light.m_BakingOutput.lightmappingMask = c.bakedMask;
        EXPECT_EQ(c.mask, light.GetLightmappingMask()) << c.type << " " << c.bakedMask;
        EXPECT_EQ(c.bakeType, light.GetBakeType()) << c.type << " " << c.bakedMask;
    }
}

TEST_F(SharedLightDataTest, TheMatricesComeFromTheTransformWithoutScale)
{
    GameObject* go = CreateGameObject("Lamp", {"Transform"});
    ASSERT_NE(nullptr, go);
    Transform& transform = *static_cast<Transform*>(go->GetTransformComponent());
    const Quaternionf rotation = AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.5f);
    // The scale of 3 is there to be ignored: the expected matrix below has the same position and
    // rotation with scale 1.
    transform.SetLocalTRS(Vector3f(4, 5, 6), rotation, Vector3f(3, 3, 3));
    SharedLightData& light = ResetLight();
    light.UpdateTransform(transform);
    Matrix4x4f expected;
    expected.MakeTRS(Vector3f(4, 5, 6), rotation, Vector3f(1, 1, 1));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m_Data[i], light.m_LightToWorld.m_Data[i], 1e-5f) << i;
    // Takes a world point two units ahead of the light back into light space, where it must land
    // at (0, 0, 2). Had the scale stayed in the matrix, z would be 2 / 3 instead.
    const Vector3f back = light.m_WorldToLight.MultiplyPoint3(Vector3f(4, 5, 6) + light.GetForward() * 2.0f);
    EXPECT_NEAR(0.0f, back.x, 1e-5f);
    EXPECT_NEAR(0.0f, back.y, 1e-5f);
    EXPECT_NEAR(2.0f, back.z, 1e-5f) << "two units ahead of the light, unscaled";
    DestroyObjectImmediate(go);
}
} // namespace
