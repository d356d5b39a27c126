/*
 * Checks the environment and light calculations behind realtime GI: the cube filled from ambient
 * colours, the conversion of captured texels to linear, the change hashes, the lightmapping mask
 * and the gathering of lights. The environment functions take no settings argument, so the fixture
 * puts a fresh RenderSettings into the manager table and each test sets it up before calling them.
 * The hash tests share one pattern: take a hash, change one input, and compare with the hash taken
 * before that change.
 */
#include "Runtime/RealtimeGI/GIEnvironment.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class GIEnvironmentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Kept so that TearDown can put the previous manager back; tests that run later see the
        // same table as before.
        m_SavedSettings = GetManagerFromTable(ManagerContext::kRenderSettings);
        m_Settings = Object::Produce<RenderSettings>();
        m_Settings->Reset();
        SetManagerInTable(ManagerContext::kRenderSettings, m_Settings);
    }
    void TearDown() override
    {
        // The table gets its old manager back before m_Settings is destroyed, so it never points
        // to a dead object.
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedSettings);
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        if (m_Material != nullptr)
            DestroyObjectImmediate(m_Material);
        DestroyObjectImmediate(m_Settings);
        SetActiveColorSpace(m_ColorSpace);
    }

    // Makes a light that TearDown destroys through its game object. The intensity is above zero so
    // that a gather which skips dark lights keeps it; the lightmapping and shadow settings stay at
    // their defaults until a test sets them.
    Light& MakeLight(int32_t type)
    {
        GameObject* go = CreateGameObject("Light", {"Transform", "Light"});
        m_Made.push_back(go);
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = type;
        data.m_Intensity = 1.0f;
        data.m_Range = 10.0f;
        return light;
    }
    static Transform& TransformOf(Light& light) { return *light.GetGameObject().QueryComponent<Transform>(); }

    // Call it once per test: m_Material holds a single material, and TearDown destroys just the
    // one it points to. No shader is assigned.
    Material& MakeMaterial()
    {
        m_Material = Object::Produce<Material>();
        m_Material->Reset();
        return *m_Material;
    }

    // Six faces of size * size texels, one face after another, so size 2 gives 24. The fill of -1
    // is no valid colour, so a texel the renderer left unwritten fails the comparison that
    // follows.
    std::vector<ColorRGBA> Cube(int size)
    {
        std::vector<ColorRGBA> cube(size_t(6 * size * size), ColorRGBA(-1, -1, -1, -1));
        EXPECT_TRUE(RenderEnvironmentCube(size, cube.data()));
        return cube;
    }

    GameManager* m_SavedSettings = nullptr;
    RenderSettings* m_Settings = nullptr;
    Material* m_Material = nullptr;
    std::vector<GameObject*> m_Made;
    // Read when the fixture is constructed, before SetUp runs, and set again at the end of
    // TearDown.
    int m_ColorSpace = GetActiveColorSpace();
};

// The tolerance of 0.001 leaves room for expected values rounded to three digits, such as 0.214.
void ExpectColour(const ColorRGBA& actual, const ColorRGBA& expected, const char* what)
{
    EXPECT_NEAR(actual.r, expected.r, 1e-3f) << what;
    EXPECT_NEAR(actual.g, expected.g, 1e-3f) << what;
    EXPECT_NEAR(actual.b, expected.b, 1e-3f) << what;
    EXPECT_NEAR(actual.a, expected.a, 1e-3f) << what;
}

TEST_F(GIEnvironmentTest, ThreeColoursGiveTheSkyAboveTheGroundBelowAndTheEquatorRound)
{
    m_Settings->SetAmbientMode(1);
    m_Settings->SetAmbientColors(ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 1, 0, 1), ColorRGBA(0, 0, 1, 1));
    const std::vector<ColorRGBA> cube = Cube(2);
    // Face 2 looks up and takes the sky's red, face 3 looks down and takes the ground's blue, and
    // the four side faces take the equator's green. Channels of 0 and 1 are the same in gamma and
    // linear space, so this test does not depend on the conversion.
    const ColorRGBA expected[6] = {ColorRGBA(0, 1, 0, 1), ColorRGBA(0, 1, 0, 1), ColorRGBA(1, 0, 0, 1),
                                   ColorRGBA(0, 0, 1, 1), ColorRGBA(0, 1, 0, 1), ColorRGBA(0, 1, 0, 1)};
    for (int face = 0; face < 6; ++face)
        for (int texel = 0; texel < 4; ++texel)
            ExpectColour(cube[size_t(face * 4 + texel)], expected[face], "face");
}

TEST_F(GIEnvironmentTest, OneColourFillsEveryTexelInLinearWithItsOwnAlpha)
{
    for (int mode : {3, 0}) // mode 0 without a sky material falls back to the one colour
    {
        m_Settings->SetAmbientMode(mode);
        // A gamma value of 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214, while the alpha
        // of 0.3 passes through unconverted. The other two colours are white, so using them by
        // mistake would show.
        m_Settings->SetAmbientColors(ColorRGBA(0.5f, 0.5f, 0.5f, 0.3f), ColorRGBA(1, 1, 1, 1), ColorRGBA(1, 1, 1, 1));
        for (const ColorRGBA& texel : Cube(3))
            ExpectColour(texel, ColorRGBA(0.214f, 0.214f, 0.214f, 0.3f), "single colour");
    }
    EXPECT_FALSE(RenderEnvironmentCube(2, nullptr));
}

TEST(GIEnvironmentTexels, CapturedValuesBecomeLinear)
{
    // 0 and 1 are fixed points of the gamma curve, and scaling 0 by 2 still gives 0.
    EXPECT_FLOAT_EQ(EnvironmentTexelToLinear(1.0f, 1.0f, false, true), 1.0f);
    EXPECT_FLOAT_EQ(EnvironmentTexelToLinear(0.0f, 2.0f, false, true), 0.0f);
    // A float texel already linear comes back unchanged when not scaled.
    EXPECT_NEAR(EnvironmentTexelToLinear(0.25f, 1.0f, false, false), 0.25f, 1e-4f);
    EXPECT_NEAR(EnvironmentTexelToLinear(0.5f, 1.0f, true, true), 0.214f, 1e-3f);
    EXPECT_GT(EnvironmentTexelToLinear(0.5f, 2.0f, true, false), EnvironmentTexelToLinear(0.5f, 1.0f, true, false));
}

TEST_F(GIEnvironmentTest, EnvironmentHashFollowsWhatLightsTheScene)
{
    m_Settings->SetAmbientMode(1);
    m_Settings->SetAmbientColors(ColorRGBA(0.2f, 0.3f, 0.4f, 1), ColorRGBA(0.1f, 0.1f, 0.1f, 1), ColorRGBA(0, 0, 0, 1));
    const Hash128 base = ComputeEnvironmentHash();
    EXPECT_EQ(ComputeEnvironmentHash(), base) << "a pure function of the settings";
    m_Settings->SetAmbientIntensity(m_Settings->GetAmbientIntensity() + 1.0f);
    EXPECT_EQ(ComputeEnvironmentHash(), base) << "intensity scales only the sky capture";
    // Just the blue of the first colour moves, from 0.4 to 0.5.
    m_Settings->SetAmbientColors(ColorRGBA(0.2f, 0.3f, 0.5f, 1), ColorRGBA(0.1f, 0.1f, 0.1f, 1), ColorRGBA(0, 0, 0, 1));
    EXPECT_NE(ComputeEnvironmentHash(), base);
    m_Settings->SetAmbientMode(3);
    // A new base is needed here: the colours stay the same from now on, so the next difference can
    // come from the mode alone.
    const Hash128 single = ComputeEnvironmentHash();
    m_Settings->SetAmbientMode(4);
    EXPECT_NE(ComputeEnvironmentHash(), single) << "the mode is hashed";
}

TEST_F(GIEnvironmentTest, SkyboxHashIgnoresTexturesAndFollowsFloatsIntensityAndSun)
{
    Material& sky = MakeMaterial();
    const int32_t exposure = FastPropertyName::FromName("_Exposure");
    const int32_t texture = FastPropertyName::FromName("_Tex");
    sky.m_SavedProperties.GetOrAddFloat(exposure) = 1.0f;
    sky.m_SavedProperties.GetOrAddTexEnv(texture);
    m_Settings->SetAmbientMode(0);
    m_Settings->SetSkyboxMaterialInstanceID(sky.GetInstanceID());
    // The sun is set before the base hash is taken, so that the last check sees its rotation
    // change and not its arrival.
    Light& sun = MakeLight(kLightDirectional);
    m_Settings->SetSunInstanceID(sun.GetInstanceID());
    const Hash128 base = ComputeEnvironmentHash();

    // The changes below add up and are not undone, so each hash is compared with the one just
    // before it, not with the base.
    sky.m_SavedProperties.GetOrAddTexEnv(texture).m_Texture = PPtr<Texture>(12345);
    EXPECT_EQ(ComputeEnvironmentHash(), base) << "the texture itself does not count";
    sky.m_SavedProperties.GetOrAddTexEnv(texture).m_Scale = Vector2f(2.0f, 1.0f);
    const Hash128 scaled = ComputeEnvironmentHash();
    EXPECT_NE(scaled, base) << "its scale does";
    sky.m_SavedProperties.GetOrAddFloat(exposure) = 1.5f;
    const Hash128 exposed = ComputeEnvironmentHash();
    EXPECT_NE(exposed, scaled);
    // With a sky material in mode 0 the intensity counts, unlike in the three-colour mode.
    // Doubling shows this because the starting intensity is not zero.
    m_Settings->SetAmbientIntensity(m_Settings->GetAmbientIntensity() * 2.0f);
    const Hash128 brighter = ComputeEnvironmentHash();
    EXPECT_NE(brighter, exposed);
    // If the settings did not resolve the ID to this light, the rotation check below would prove
    // nothing.
    ASSERT_EQ(m_Settings->GetSunLight(), &sun);
    TransformOf(sun).SetLocalRotation(AxisAngleToQuaternion(Vector3f(1.0f, 0.0f, 0.0f), 0.5f));
    EXPECT_NE(ComputeEnvironmentHash(), brighter) << "the sun's rotation";
    // A null material is accepted and gives the default hash.
    EXPECT_EQ(ComputeMaterialHash(nullptr), Hash128());
}

TEST_F(GIEnvironmentTest, DirectionalLightsHashTheSameWhereverTheyStand)
{
    Light& directional = MakeLight(kLightDirectional);
    Light& point = MakeLight(kLightPoint);
    const Hash128 directionalBase = ComputeLightHash(directional);
    const Hash128 pointBase = ComputeLightHash(point);
    EXPECT_NE(directionalBase, pointBase);
    // Both lights move to the same place, so the type alone decides whether the position counts.
    TransformOf(directional).SetLocalPosition(Vector3f(3, 4, 5));
    TransformOf(point).SetLocalPosition(Vector3f(3, 4, 5));
    EXPECT_EQ(ComputeLightHash(directional), directionalBase);
    EXPECT_NE(ComputeLightHash(point), pointBase);
    TransformOf(directional).SetLocalRotation(AxisAngleToQuaternion(Vector3f(1.0f, 0.0f, 0.0f), 0.3f));
    EXPECT_NE(ComputeLightHash(directional), directionalBase);
    // Taken after the rotation, so the next comparison isolates the bounce intensity.
    const Hash128 rotated = ComputeLightHash(directional);
    directional.GetWritableLightData().m_BounceIntensity += 1.0f;
    EXPECT_NE(ComputeLightHash(directional), rotated);
}

TEST_F(GIEnvironmentTest, LightmappingMaskFollowsModeAndShadows)
{
    struct Case
    {
        int32_t type, lightmapping, shadows, mixedMode, mask;
    };
    // An area light counts as baked even when set to realtime. The mixed mode matters for mixed
    // lights: with shadows, modes 2, 1 and 0 give three different masks, without shadows mode 2
    // falls back to the plain mixed one, and the unknown mode 7 gives realtime. The last row shows
    // a realtime light ignoring mode 2.
    const Case cases[] = {
        {kLightArea, kLightmappingRealtime, 0, 0, kGILightMaskBaked},
        {kLightPoint, kLightmappingMixed, 0, 2, kGILightMaskBakedMixed},
        {kLightPoint, kLightmappingMixed, 1, 2, kGILightMaskMixedSubtractiveShadowed},
        {kLightPoint, kLightmappingMixed, 1, 1, kGILightMaskMixedShadowmask},
        {kLightPoint, kLightmappingMixed, 1, 0, kGILightMaskBakedMixed},
        {kLightPoint, kLightmappingMixed, 0, 7, kGILightMaskRealtime},
        {kLightSpot, kLightmappingBaked, 0, 0, kGILightMaskBaked},
        {kLightSpot, kLightmappingRealtime, 1, 2, kGILightMaskRealtime},
    };
    // One light serves all the cases, because each case overwrites the three fields it depends on.
    Light& light = MakeLight(kLightPoint);
    for (const Case& c : cases)
    {
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = c.type;
        data.m_Lightmapping = c.lightmapping;
        data.m_Shadows.m_Type = c.shadows;
        EXPECT_EQ(ComputeLightmappingMask(light, c.mixedMode), c.mask) << c.type << " " << c.lightmapping;
    }
}

TEST_F(GIEnvironmentTest, GatheringTakesEnabledBrightLightsOfTheMask)
{
    Light& realtime = MakeLight(kLightPoint);
    realtime.GetWritableLightData().m_Lightmapping = kLightmappingRealtime;
    Light& dark = MakeLight(kLightPoint);
    dark.GetWritableLightData().m_Lightmapping = kLightmappingRealtime;
    dark.GetWritableLightData().m_Intensity = 0.0f;
    Light& baked = MakeLight(kLightSpot);
    baked.GetWritableLightData().m_Lightmapping = kLightmappingBaked;
    Light& disabled = MakeLight(kLightPoint);
    disabled.SetEnabled(false);

    dynamic_array<Light*> lights(kMemTempAlloc);
    // The function is given no list of lights, so these counts hold as long as no matching light
    // exists outside this test. The fourth argument asks for lights of zero intensity to be left
    // out.
    EXPECT_EQ(GatherGILights(lights, kGILightMaskRealtime, true, true, 0), 1);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0], &realtime);
    // Emptied between calls so that the count and the first element speak for the next call alone.
    lights.clear();
    EXPECT_EQ(GatherGILights(lights, kGILightMaskRealtime, true, false, 0), 2) << "the dark light too";
    lights.clear();
    // This mask picks the baked spot light and neither of the realtime ones.
    EXPECT_EQ(GatherGILights(lights, 0x20000, true, true, 0), 1);
    EXPECT_EQ(lights[0], &baked);

    // The lookup goes by the ID of the light component; the ID of its game object finds nothing.
    EXPECT_EQ(FindLightById(realtime.GetInstanceID()), &realtime);
    EXPECT_EQ(FindLightById(realtime.GetGameObject().GetInstanceID()), nullptr);
}
} // namespace
