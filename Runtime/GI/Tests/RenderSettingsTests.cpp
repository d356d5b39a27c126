/*
 * Exercises the scene's render settings through their setters, through a write and read of their
 * stored form, and through the values they push to the graphics device. The fixture parks
 * process-wide state (manager slot, colour space, hooks) and tracks created objects, so its tests
 * begin with an empty slot in gamma space. Tests that inspect shader values call UseDevice first,
 * then read results back with Builtin and GlobalKeyword. Small structs with their own Transfer
 * method produce partial, out-of-range or older stored data, which is then read into real settings
 * and compared with tables of expected results.
 */
#include "Runtime/GI/RenderSettings.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Settings made here are not the active scene's until a test puts them into the manager table
// itself. SetUp and TearDown mirror each other, so whatever a test installs in the slot, the hooks
// or the colour space is undone even when an expectation fails.
class RenderSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The slot is emptied before anything else changes, so the steps below cannot reach a
        // manager that was installed before the test.
        m_SavedSlot = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
        SetManagerInTable(ManagerContext::kRenderSettings, nullptr);
        m_SavedColorSpace = GetActiveColorSpace();
        // Gamma is the fixed starting point. Tests that depend on linear space switch to it
        // themselves, and TearDown restores the saved value.
        SetActiveColorSpace(kGammaColorSpace);
        m_SavedLightHooks = &GetRenderSettingsLightHooks();
        m_SavedReflectionHooks = &GetRenderSettingsReflectionHooks();
        SetRenderSettingsLightHooks(nullptr);
        SetRenderSettingsReflectionHooks(nullptr);
    }
    void TearDown() override
    {
        SetRenderSettingsReflectionHooks(m_SavedReflectionHooks);
        SetRenderSettingsLightHooks(m_SavedLightHooks);
        // The device is a member of this fixture, so the global pointer must be cleared before the
        // fixture goes away.
        if (m_DeviceInstalled)
            SetGfxDevice(nullptr);
        if (m_MadeGlobalState)
            DestroyGlobalShaderPassState();
        SetActiveColorSpace(m_SavedColorSpace);
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedSlot);
        // The saved slot is back by now, so the manager table no longer points at settings about
        // to be deleted. Objects go in reverse order of creation, and looking them up by ID skips
        // one that has already been destroyed.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                Object::Delete(object);
    }

    // Returns reset settings that the fixture owns. Callers must not delete them or keep the
    // reference past the test.
    RenderSettings& Make()
    {
        RenderSettings* settings = Object::Produce<RenderSettings>();
        settings->Reset();
        m_Objects.push_back(settings->GetInstanceID());
        return *settings;
    }
    template <typename T> T& MakeObject()
    {
        T* object = Object::Produce<T>();
        object->Reset();
        m_Objects.push_back(object->GetInstanceID());
        return *object;
    }
    // A recording device and the global pass state, for the values the settings write.
    void UseDevice()
    {
        // Values left from earlier writes are dropped, so a later check sees what this test
        // caused.
        m_Device.GetBuiltinParams().Reset();
        SetGfxDevice(&m_Device);
        m_DeviceInstalled = true;
        // An existing global pass state is reused and left alone at the end. Only one created here
        // is flagged for destruction in TearDown.
        if (GetGlobalShaderPassState() == nullptr)
        {
            CreateGlobalShaderPassState();
            m_MadeGlobalState = true;
        }
        // A reused state may carry keywords from earlier work, so they are cleared in both cases.
        GetGlobalShaderPassState()->GetKeywords().Reset();
    }
    // Reads a vector the settings wrote to the recording device. An unknown name fails the
    // expectation and gives a vector of -99 instead of indexing with -1, so the test continues and
    // the following comparison fails too.
    Vector4f Builtin(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVectorParam(name, &index)) << name;
        return index >= 0 ? m_Device.GetBuiltinParams().vectors[index] : Vector4f(-99, -99, -99, -99);
    }
    // Needs the global pass state, so UseDevice must have run before this is called.
    bool GlobalKeyword(const char* name)
    {
        return GetGlobalShaderPassState()->GetKeywords().IsEnabled(GetShaderKeywordIndex(name));
    }

    RecordingGfxDevice m_Device;
    // Instance IDs rather than pointers, so that a deleted object can be recognised during
    // TearDown.
    std::vector<int32_t> m_Objects;
    GameManager* m_SavedSlot = nullptr;
    int m_SavedColorSpace = 0;
    const RenderSettingsLightHooks* m_SavedLightHooks = nullptr;
    const RenderSettingsReflectionHooks* m_SavedReflectionHooks = nullptr;
    bool m_DeviceInstalled = false;
    // Set only when UseDevice created the pass state; it decides whether TearDown destroys it.
    bool m_MadeGlobalState = false;
};

// Alpha is compared as well, which matters where a conversion must leave it alone or a scale must
// include it. The default tolerance absorbs rounding from colour space conversions.
void ExpectColor(const ColorRGBA& expected, const ColorRGBA& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.r, actual.r, tolerance);
    EXPECT_NEAR(expected.g, actual.g, tolerance);
    EXPECT_NEAR(expected.b, actual.b, tolerance);
    EXPECT_NEAR(expected.a, actual.a, tolerance);
}

void ExpectVector(const Vector4f& expected, const Vector4f& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
    EXPECT_NEAR(expected.w, actual.w, tolerance);
}

// Scales alpha together with the colour channels: (0.4, 0.4, 0.4, 1) by 0.5 gives (0.2, 0.2, 0.2,
// 0.5). The version upgrade cases expect exactly that.
ColorRGBA Scaled(const ColorRGBA& color, float scale)
{
    return ColorRGBA(color.r * scale, color.g * scale, color.b * scale, color.a * scale);
}

// Gives the coefficients distinct, non-zero values when scale is non-zero, so a swapped or dropped
// one shows up. Ramp(0.5) runs from 0.5 at index 0 to 13.5 at index 26.
SphericalHarmonicsL2 Ramp(float scale)
{
    SphericalHarmonicsL2 probe;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        probe.sh[i] = scale * float(i + 1);
    return probe;
}

TEST_F(RenderSettingsTest, IsTheSceneManagerOfClass104WithItsDefaults)
{
    // The stored class number is the lookup key here, so changing it would break the link between
    // existing data and this type.
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(104);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("RenderSettings", type->className);
    RenderSettings& settings = Make();
    EXPECT_TRUE(settings.Is<LevelGameManager>());
    ExpectColor(ColorRGBA(0.212f, 0.227f, 0.259f, 1), settings.GetAmbientSkyColor());
    ExpectColor(ColorRGBA(0.114f, 0.125f, 0.133f, 1), settings.GetAmbientEquatorColor());
    ExpectColor(ColorRGBA(0.047f, 0.043f, 0.035f, 1), settings.GetAmbientGroundColor());
    ExpectColor(ColorRGBA(0.42f, 0.478f, 0.627f, 1), settings.GetSubtractiveShadowColor());
    ExpectColor(ColorRGBA(0.5f, 0.5f, 0.5f, 1), settings.GetFogColor());
    ExpectColor(ColorRGBA(0, 0, 0, 1), settings.GetIndirectSpecularColor());
    EXPECT_EQ(1.0f, settings.GetAmbientIntensity());
    EXPECT_EQ(0, settings.GetAmbientMode());
    EXPECT_EQ(0.5f, settings.GetHaloStrength());
    EXPECT_EQ(1.0f, settings.GetFlareStrength());
    EXPECT_EQ(3.0f, settings.GetFlareFadeSpeed());
    EXPECT_FALSE(settings.GetUseFog());
    EXPECT_EQ(3, settings.GetFogMode());
    EXPECT_EQ(0.0f, settings.GetLinearFogStart());
    EXPECT_EQ(300.0f, settings.GetLinearFogEnd());
    EXPECT_EQ(0.01f, settings.GetFogDensity());
    EXPECT_EQ(1.0f, settings.GetReflectionIntensity());
    EXPECT_EQ(0, settings.GetDefaultReflectionMode());
    EXPECT_EQ(128, settings.GetDefaultReflectionResolution());
    EXPECT_EQ(1, settings.GetReflectionBounces());
    // The default cookie is a built-in texture found by type and name, so the expected ID is
    // looked up in the same table rather than written as a number.
    EXPECT_EQ(GetBuiltinResourceTable()->FindInstanceId(Texture2D::GetTypeStatic(), "Soft.psd"),
              settings.GetSpotCookieInstanceID());
    // Reset does not touch the stored probe, as the second half of this test shows, so these zeros
    // come from construction.
    for (float c : settings.GetStoredAmbientProbe().sh)
        EXPECT_EQ(0.0f, c);

    // Reset leaves the stored probe, the skybox material, the generated reflection and the sun.
    settings.SetStoredAmbientProbe(Ramp(1.0f));
    // Arbitrary IDs are enough here, since the test compares the numbers and does not resolve them
    // to objects.
    settings.SetSkyboxMaterialInstanceID(42);
    settings.SetSunInstanceID(44);
    settings.SetHaloTextureInstanceID(46);
    settings.SetFogMode(1);
    settings.Reset();
    EXPECT_EQ(Ramp(1.0f), settings.GetStoredAmbientProbe());
    EXPECT_EQ(42, settings.GetSkyboxMaterialInstanceID());
    EXPECT_EQ(44, settings.GetSunInstanceID());
    // The halo texture and the fog mode are the counterexamples: Reset does return these two to
    // their defaults.
    EXPECT_EQ(0, settings.GetHaloTextureInstanceID());
    EXPECT_EQ(3, settings.GetFogMode());
}

TEST_F(RenderSettingsTest, TheStoredFormListsItsFieldsInOrderWithVersion8)
{
    RenderSettings& settings = Make();
    const TypeTree tree = Tree(settings);
    EXPECT_STREQ("Base", tree.Root().Name());
    EXPECT_STREQ("RenderSettings", tree.Root().Type());
    EXPECT_EQ(8, tree.Root().GetNode()->m_Version);
    // Order, name and type are all part of the stored layout. Adding, moving or renaming a field
    // changes this list and normally calls for a new version and an upgrade step, like those
    // tested further down.
    EXPECT_EQ((std::vector<std::string>{
                  "m_Fog:bool",
                  "m_FogColor:ColorRGBA",
                  "m_FogMode:int",
                  "m_FogDensity:float",
                  "m_LinearFogStart:float",
                  "m_LinearFogEnd:float",
                  "m_AmbientSkyColor:ColorRGBA",
                  "m_AmbientEquatorColor:ColorRGBA",
                  "m_AmbientGroundColor:ColorRGBA",
                  "m_AmbientIntensity:float",
                  "m_AmbientMode:int",
                  "m_SubtractiveShadowColor:ColorRGBA",
                  "m_SkyboxMaterial:PPtr<Material>",
                  "m_HaloStrength:float",
                  "m_FlareStrength:float",
                  "m_FlareFadeSpeed:float",
                  "m_HaloTexture:PPtr<Texture2D>",
                  "m_SpotCookie:PPtr<Texture2D>",
                  "m_DefaultReflectionMode:int",
                  "m_DefaultReflectionResolution:int",
                  "m_ReflectionBounces:int",
                  "m_ReflectionIntensity:float",
                  "m_CustomReflection:PPtr<Cubemap>",
                  "m_AmbientProbe:SphericalHarmonicsL2",
                  "m_GeneratedSkyboxReflection:PPtr<Cubemap>",
                  "m_Sun:PPtr<Light>",
                  "m_IndirectSpecularColor:ColorRGBA",
              }),
              RootFields(tree));
    // The fog switch is a single byte, so the alignment after it keeps the following colour on a
    // 4-byte boundary. The ambient mode carries the flag too, although its 4 bytes need no
    // padding.
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_Fog")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_AmbientMode")));
    EXPECT_FALSE(IsAligned(Child(tree.Root(), "m_FogMode")));

    // The probe's 27 coefficients in order, each a 4-byte float named in six characters.
    std::vector<std::string> names;
    for (TypeTreeIterator it = Child(tree.Root(), "m_AmbientProbe").Children(); !it.IsNull(); it = it.Next())
    {
        EXPECT_STREQ("float", it.Type());
        EXPECT_EQ(4, it.GetNode()->m_ByteSize);
        names.push_back(it.Name());
    }
    ASSERT_EQ(27u, names.size());
    // Single-digit indices are padded with a space, not a zero. Checked reads find coefficients by
    // these names, so the padding must stay as it is.
    EXPECT_EQ("sh[ 0]", names[0]);
    EXPECT_EQ("sh[ 9]", names[9]);
    EXPECT_EQ("sh[10]", names[10]);
    EXPECT_EQ("sh[26]", names[26]);
}

TEST_F(RenderSettingsTest, EveryStoredFieldComesBackStreamedCheckedAndRemapped)
{
    // The values differ from the defaults that Make sets, so a field that was not transferred
    // cannot pass by accident. The reference IDs are distinct for the same reason.
    RenderSettings& settings = Make();
    settings.SetUseFog(true);
    settings.SetFogMode(2);
    settings.SetFogColor(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    settings.SetFogDensity(0.25f);
    settings.SetLinearFogRange(2.0f, 9.0f);
    settings.SetAmbientColors(ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 1, 0, 1), ColorRGBA(0, 0, 1, 1));
    settings.SetAmbientIntensity(0.75f);
    settings.SetAmbientMode(4);
    settings.SetSubtractiveShadowColor(ColorRGBA(0.3f, 0.3f, 0.3f, 1));
    settings.SetSkyboxMaterialInstanceID(11);
    settings.SetHaloStrength(0.25f);
    settings.SetHaloTextureInstanceID(13);
    settings.SetSpotCookieInstanceID(15);
    settings.SetReflectionIntensity(0.5f);
    settings.SetStoredAmbientProbe(Ramp(0.5f));
    settings.SetSunInstanceID(17);

    // The terms of the sum follow the field order and add up to 332 bytes. The first 4 are the fog
    // switch with its padding, and the last 16 are the indirect specular colour.
    const std::vector<uint8_t> bytes = Write(settings);
    // The fog byte padded to 4 bytes, colours of 16, references of 12 and the probe's 27 floats.
    EXPECT_EQ(size_t(4 + 16 + 4 * 4 + 3 * 16 + 4 + 4 + 16 + 12 + 3 * 4 + 12 + 12 + 4 * 4 + 12 + 27 * 4 + 12 + 12 + 16),
              bytes.size());
    // The two passes use the same bytes. A streamed read relies on the current layout alone, while
    // a checked read is also given the type tree that describes the data.
    for (int kind = 0; kind < 2; ++kind)
    {
        SCOPED_TRACE(kind == 0 ? "streamed" : "checked");
        RenderSettings& copy = Make();
        // Fields without an expectation of their own, such as the flare values, are covered by the
        // byte comparison at the end of the loop.
        ASSERT_TRUE(kind == 0 ? Read(bytes, copy) : CheckedRead(bytes, Tree(settings), copy));
        EXPECT_TRUE(copy.GetUseFog());
        EXPECT_EQ(2, copy.GetFogMode());
        EXPECT_EQ(0.25f, copy.GetFogDensity());
        EXPECT_EQ(9.0f, copy.GetLinearFogEnd());
        EXPECT_EQ(4, copy.GetAmbientMode());
        EXPECT_EQ(0.75f, copy.GetAmbientIntensity());
        EXPECT_EQ(Ramp(0.5f), copy.GetStoredAmbientProbe());
        EXPECT_EQ(11, copy.GetSkyboxMaterialInstanceID());
        EXPECT_EQ(13, copy.GetHaloTextureInstanceID());
        EXPECT_EQ(15, copy.GetSpotCookieInstanceID());
        EXPECT_EQ(17, copy.GetSunInstanceID());
        // Written again it is the same bytes.
        EXPECT_EQ(bytes, Write(copy));
    }

    // Only 11 and 17 get replacements. The remaining references are still visited, which the
    // recorded list below shows.
    MapReferences functor;
    functor.table[11] = 111;
    functor.table[17] = 117;
    Remap(settings, functor);
    // References are visited in stored order: skybox material, halo texture, spot cookie, custom
    // reflection, generated reflection, sun. The two zeros are the unset reflections, so empty
    // references are reported as well.
    EXPECT_EQ((std::vector<int32_t>{11, 13, 15, 0, 0, 17}), functor.visited);
    EXPECT_EQ(111, settings.GetSkyboxMaterialInstanceID());
    EXPECT_EQ(117, settings.GetSunInstanceID());
}

// Stores a probe under the real type name but with a single coefficient. The value 9 cannot be
// confused with the 1 that Ramp(1) puts in that place.
struct OnlyFirstCoefficient
{
    float first = 9.0f;
    static const char* GetTypeString() { return "SphericalHarmonicsL2"; }
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(first, "sh[ 0]"); }
};

TEST_F(RenderSettingsTest, AStoredProbeWithOneCoefficientChangesOnlyThatOne)
{
    OnlyFirstCoefficient stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "SphericalHarmonicsL2", bytes, tree);
    // Prefilled with 1 to 27, so coefficients that the data lacks can be seen to keep their
    // previous value instead of becoming zero.
    SphericalHarmonicsL2 probe = Ramp(1.0f);
    ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, probe));
    EXPECT_EQ(9.0f, probe.sh[0]);
    for (int i = 1; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_EQ(float(i + 1), probe.sh[i]) << i;
}

// What an older build stored, as far as the upgrade steps read it.
struct OlderRenderSettings
{
    // The defaults describe a current trilight record with full intensity. A case in the table
    // changes only what its version needs.
    int version = 8;
    bool storeAmbientLight = false;
    // Held as data so that a case can store the same colour under an earlier field name.
    const char* ambientLightName = "m_AmbientLight";
    ColorRGBA ambientLight = ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f);
    // The three greys differ from each other and from the single ambient light, so an expected
    // colour reveals which stored field it came from.
    ColorRGBA sky = ColorRGBA(0.4f, 0.4f, 0.4f, 1.0f);
    ColorRGBA equator = ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f);
    ColorRGBA ground = ColorRGBA(0.8f, 0.8f, 0.8f, 1.0f);
    const char* intensityName = "m_AmbientIntensity";
    float intensity = 1.0f;
    int32_t mode = 1;
    float reflectionIntensity = 1.0f;
    bool storeMixedShadowColor = false;
    ColorRGBA mixedShadowColor = ColorRGBA(0.1f, 0.2f, 0.3f, 1.0f);

    static const char* GetTypeString() { return "RenderSettings"; }
    template <typename T> void Transfer(T& transfer)
    {
        // The version goes first, and a case sets it before the record is stored; the upgrade is
        // chosen from it when the record is read.
        transfer.SetVersion(version);
        if (storeAmbientLight)
            transfer.Transfer(ambientLight, ambientLightName);
        else
        {
            // A record holds either the single ambient light or these three colours, not both,
            // because the upgrade from the single light has to fill all three.
            transfer.Transfer(sky, "m_AmbientSkyColor");
            transfer.Transfer(equator, "m_AmbientEquatorColor");
            transfer.Transfer(ground, "m_AmbientGroundColor");
        }
        transfer.Transfer(intensity, intensityName);
        transfer.Transfer(mode, "m_AmbientMode");
        transfer.Transfer(reflectionIntensity, "m_ReflectionIntensity");
        // Without this field the settings read from the record keep the default shadow colour
        // given by Make.
        if (storeMixedShadowColor)
            transfer.Transfer(mixedShadowColor, "m_MixedShadowColor");
    }
};

TEST_F(RenderSettingsTest, OlderStoredVersionsAreBroughtUpToDate)
{
    const float g05 = LinearToGammaSpace(0.5f);
    struct Case
    {
        const char* what;
        // A plain function pointer, which works because the lambdas in the table capture nothing.
        // It edits a fresh record before that is stored.
        void (*older)(OlderRenderSettings&);
        int colorSpace;
        ColorRGBA sky, equator, ground;
        int32_t mode;
        float intensity;
        float reflectionIntensity;
        ColorRGBA subtractive;
    };
    const ColorRGBA defaultShadow(0.42f, 0.478f, 0.627f, 1.0f);
    const ColorRGBA c2(0.2f, 0.2f, 0.2f, 1.0f);
    const ColorRGBA c4(0.4f, 0.4f, 0.4f, 1.0f), c6(0.6f, 0.6f, 0.6f, 1.0f), c8(0.8f, 0.8f, 0.8f, 1.0f);
    // Version 1 spreads one light over three colours and forces mode 3. Flat version 4 copies the
    // equator over the sky. Version 5 converts reflection intensity to gamma in both colour
    // spaces, but ambient intensity only for flat mode in linear space: 0.5 becomes about 0.735,
    // and a sky of 0.4 becomes about 0.294. Versions 5 and 6 multiply colours by the resulting
    // intensity, alpha included. Version 7 takes over the mixed shadow colour, which version 8
    // ignores.
    const Case cases[] = {
        {"version 1 ambient light", [](OlderRenderSettings& o) { o.version = 1, o.storeAmbientLight = true; },
         kGammaColorSpace, c2, c2, c2, 3, 1.0f, 1.0f, defaultShadow},
        {"version 1 under the older name 'm_Ambient'",
         [](OlderRenderSettings& o) { o.version = 1, o.storeAmbientLight = true, o.ambientLightName = "m_Ambient"; },
         kGammaColorSpace, c2, c2, c2, 3, 1.0f, 1.0f, defaultShadow},
        {"version 4 flat takes the equator colour", [](OlderRenderSettings& o) { o.version = 4, o.mode = 3; },
         kGammaColorSpace, c6, c6, c8, 3, 1.0f, 1.0f, defaultShadow},
        {"version 5 linear flat intensity 0.5",
         [](OlderRenderSettings& o) { o.version = 5, o.mode = 3, o.intensity = 0.5f, o.reflectionIntensity = 0.5f; },
         kLinearColorSpace, Scaled(c4, g05), Scaled(c6, g05), Scaled(c8, g05), 3, g05, g05, defaultShadow},
        {"version 5 linear trilight keeps the intensity",
         [](OlderRenderSettings& o) { o.version = 5, o.mode = 1, o.intensity = 0.5f; }, kLinearColorSpace,
         Scaled(c4, 0.5f), Scaled(c6, 0.5f), Scaled(c8, 0.5f), 1, 0.5f, 1.0f, defaultShadow},
        {"version 5 gamma keeps the intensity",
         [](OlderRenderSettings& o) { o.version = 5, o.mode = 3, o.intensity = 0.5f, o.reflectionIntensity = 0.5f; },
         kGammaColorSpace, Scaled(c4, 0.5f), Scaled(c6, 0.5f), Scaled(c8, 0.5f), 3, 0.5f, g05, defaultShadow},
        {"version 6 multiplies the colours",
         [](OlderRenderSettings& o) { o.version = 6, o.mode = 3, o.intensity = 0.5f; }, kLinearColorSpace,
         Scaled(c4, 0.5f), Scaled(c6, 0.5f), Scaled(c8, 0.5f), 3, 0.5f, 1.0f, defaultShadow},
        {"version 6 under the older intensity name",
         [](OlderRenderSettings& o) { o.version = 6, o.intensityName = "m_AmbientSkyboxAmount", o.intensity = 0.5f; },
         kGammaColorSpace, Scaled(c4, 0.5f), Scaled(c6, 0.5f), Scaled(c8, 0.5f), 1, 0.5f, 1.0f, defaultShadow},
        {"version 7 mixed shadow colour", [](OlderRenderSettings& o) { o.version = 7, o.storeMixedShadowColor = true; },
         kGammaColorSpace, c4, c6, c8, 1, 1.0f, 1.0f, ColorRGBA(0.1f, 0.2f, 0.3f, 1.0f)},
        {"version 8 is not converted",
         [](OlderRenderSettings& o) { o.mode = 3, o.intensity = 0.5f, o.storeMixedShadowColor = true; },
         kLinearColorSpace, c4, c6, c8, 3, 0.5f, 1.0f, defaultShadow},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Must precede the read, because upgrading a flat version 5 record depends on the active
        // colour space.
        SetActiveColorSpace(c.colorSpace);
        OlderRenderSettings older;
        c.older(older);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(older, "RenderSettings", bytes, tree);
        // New settings per case, so fields missing from the record hold defaults and not values of
        // the previous case.
        RenderSettings& settings = Make();
        ASSERT_TRUE(CheckedRead(bytes, tree, settings));
        ExpectColor(c.sky, settings.GetAmbientSkyColor());
        ExpectColor(c.equator, settings.GetAmbientEquatorColor());
        ExpectColor(c.ground, settings.GetAmbientGroundColor());
        EXPECT_EQ(c.mode, settings.GetAmbientMode());
        EXPECT_NEAR(c.intensity, settings.GetAmbientIntensity(), 1e-6f);
        EXPECT_NEAR(c.reflectionIntensity, settings.GetReflectionIntensity(), 1e-6f);
        ExpectColor(c.subtractive, settings.GetSubtractiveShadowColor());
    }
    // The table computes its expectations with the same conversion function as g05, so this pins
    // that function to an absolute value.
    EXPECT_NEAR(0.7354f, g05, 1e-4f);
}

// Carries the six fields that the consistency check is tested on. Its members are declared in the
// order of the brace initialiser below, while Transfer names each field, so the two orders may
// differ.
struct StoredRanges
{
    float density, halo;
    int32_t resolution, bounces;
    float start, end;
    static const char* GetTypeString() { return "RenderSettings"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(8);
        transfer.Transfer(density, "m_FogDensity");
        transfer.Transfer(start, "m_LinearFogStart");
        transfer.Transfer(end, "m_LinearFogEnd");
        transfer.Transfer(halo, "m_HaloStrength");
        transfer.Transfer(resolution, "m_DefaultReflectionResolution");
        transfer.Transfer(bounces, "m_ReflectionBounces");
    }
};

TEST_F(RenderSettingsTest, TheConsistencyCheckBringsSettingsIntoRange)
{
    struct Case
    {
        float density, halo;
        int32_t resolution, bounces;
        float fogStart, fogEnd;
        float wantDensity, wantHalo;
        int32_t wantResolution, wantBounces;
        float wantFogEnd;
    };
    // Density and halo strength are clamped to 0..1, resolution is raised to at least 2, and
    // bounces are held within 1..5. A fog end less than 0.01 past the start moves to start + 0.01:
    // a start of 10 with an end of 1 gives 10.01. The last row sits exactly on the lower limits of
    // resolution, bounces and fog distance and stays as it is. A resolution of 3 is kept, so there
    // is no rounding to a power of two.
    const Case cases[] = {
        {-1.0f, -0.5f, 0, 0, 5.0f, 5.0f, 0.0f, 0.0f, 2, 1, 5.01f},
        {2.0f, 1.5f, 1, 9, 0.0f, 300.0f, 1.0f, 1.0f, 2, 5, 300.0f},
        {0.5f, 0.5f, 3, 3, 10.0f, 1.0f, 0.5f, 0.5f, 3, 3, 10.01f},
        {0.5f, 0.5f, 2, 1, 0.0f, 0.01f, 0.5f, 0.5f, 2, 1, 0.01f},
    };
    for (const Case& c : cases)
    {
        RenderSettings& settings = Make();
        // The values come in through a read: there are no setters for the reflection settings.
        StoredRanges stored{c.density, c.halo, c.resolution, c.bounces, c.fogStart, c.fogEnd};
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(stored, "RenderSettings", bytes, tree);
        ASSERT_TRUE(CheckedRead(bytes, tree, settings));
        // Called explicitly so the expectations hold whether or not the read has already corrected
        // the values.
        settings.CheckConsistency();
        EXPECT_EQ(c.wantDensity, settings.GetFogDensity());
        EXPECT_EQ(c.wantHalo, settings.GetHaloStrength());
        EXPECT_EQ(c.wantResolution, settings.GetDefaultReflectionResolution());
        EXPECT_EQ(c.wantBounces, settings.GetReflectionBounces());
        EXPECT_NEAR(c.wantFogEnd, settings.GetLinearFogEnd(), 1e-6f);
    }
}

TEST_F(RenderSettingsTest, FogValuesAndKeywordsFollowTheFogMode)
{
    UseDevice();
    struct Case
    {
        const char* what;
        bool fog;
        int32_t mode;
        float start, end;
        Vector4f wantStart, wantEnd, wantDensity, wantParams;
        const char* keyword;
    };
    const float d = 0.2f;
    // With fog off, start and end move far away and density is zero, whatever the mode. In linear
    // mode the last two parameters are -1 / (end - start) and end / (end - start): for 2 and 12
    // they are -0.1 and 1.2, so distance * -0.1 + 1.2 is 1 at the start and 0 at the end. Equal
    // start and end would divide by zero, so both become 0, as they are in the other modes.
    const Case cases[] = {
        {"fog off whatever the mode", false, 1, 2.0f, 12.0f, Vector4f(10000, 10000, 10000, 10000),
         Vector4f(20000, 20000, 20000, 20000), Vector4f(0, 0, 0, 0), Vector4f(0, 0, 0, 0), nullptr},
        {"linear", true, 1, 2.0f, 12.0f, Vector4f(2, 2, 2, 2), Vector4f(12, 12, 12, 12), Vector4f(d, d, d, d),
         Vector4f(d * 1.2011224f, d * 1.442695f, -0.1f, 1.2f), "FOG_LINEAR"},
        {"linear with start = end", true, 1, 5.0f, 5.0f, Vector4f(5, 5, 5, 5), Vector4f(5, 5, 5, 5),
         Vector4f(d, d, d, d), Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), "FOG_LINEAR"},
        {"exponential", true, 2, 2.0f, 12.0f, Vector4f(2, 2, 2, 2), Vector4f(12, 12, 12, 12), Vector4f(d, d, d, d),
         Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), "FOG_EXP"},
        {"exponential squared", true, 3, 2.0f, 12.0f, Vector4f(2, 2, 2, 2), Vector4f(12, 12, 12, 12),
         Vector4f(d, d, d, d), Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), "FOG_EXP2"},
        {"an unknown mode sets values but no keyword", true, 7, 2.0f, 12.0f, Vector4f(2, 2, 2, 2),
         Vector4f(12, 12, 12, 12), Vector4f(d, d, d, d), Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), nullptr},
    };
    RenderSettings& settings = Make();
    settings.SetFogColor(ColorRGBA(0.5f, 0.25f, 1.0f, 0.5f));
    settings.SetFogDensity(d);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One settings object runs through the table, so a case also proves that the values and
        // keyword of the previous one were replaced. The switch comes last, once mode and range
        // are in place.
        settings.SetFogMode(c.mode);
        settings.SetLinearFogRange(c.start, c.end);
        settings.SetUseFog(c.fog);
        ExpectVector(c.wantStart, Builtin("virel_FogStart"));
        ExpectVector(c.wantEnd, Builtin("virel_FogEnd"));
        ExpectVector(c.wantDensity, Builtin("virel_FogDensity"));
        ExpectVector(c.wantParams, Builtin("virel_FogParams"));
        // The colour is written even when fog is off. In gamma space it arrives unconverted.
        ExpectVector(Vector4f(0.5f, 0.25f, 1.0f, 0.5f), Builtin("virel_FogColor"));
        // Checks the three keywords together, so at most one is on. Fog off and an unknown mode
        // expect none.
        for (const char* keyword : {"FOG_LINEAR", "FOG_EXP", "FOG_EXP2"})
            EXPECT_EQ(c.keyword != nullptr && std::string(c.keyword) == keyword, GlobalKeyword(keyword)) << keyword;
    }
    EXPECT_TRUE(m_Device.GetBuiltinParams().dirty);

    // A linear project sees the fog colour linear, alpha as it is.
    SetActiveColorSpace(kLinearColorSpace);
    // Changing the colour space does not by itself rewrite the vectors in this test, so the fog is
    // applied again before reading.
    settings.ApplyFog();
    ExpectVector(Vector4f(GammaToLinearSpace(0.5f), GammaToLinearSpace(0.25f), 1.0f, 0.5f), Builtin("virel_FogColor"));
}

TEST_F(RenderSettingsTest, TheAmbientProbeFollowsTheAmbientMode)
{
    RenderSettings& settings = Make();
    Material& sky = MakeObject<Material>();
    const ColorRGBA skyColor(0.8f, 0.4f, 0.2f, 1.0f), equator(0.3f, 0.3f, 0.3f, 1.0f), ground(0.1f, 0.05f, 0.0f, 1.0f);
    settings.SetAmbientColors(skyColor, equator, ground);
    settings.SetStoredAmbientProbe(Ramp(0.01f));

    // The expected probes are built from colours converted to linear, and they serve both colour
    // spaces, because the ambient probe holds linear light regardless of the project's setting.
    // Flat mode uses the sky colour alone.
    SphericalHarmonicsL2 flat;
    flat.SetZero();
    const ColorRGBA skyLinear(GammaToLinearSpace(0.8f), GammaToLinearSpace(0.4f), GammaToLinearSpace(0.2f), 1.0f);
    flat.AddAmbient(skyLinear.r, skyLinear.g, skyLinear.b);
    SphericalHarmonicsL2 trilight;
    trilight.SetZero();
    const ColorRGBA eqLinear(GammaToLinearSpace(0.3f), GammaToLinearSpace(0.3f), GammaToLinearSpace(0.3f), 1.0f);
    const ColorRGBA groundLinear(GammaToLinearSpace(0.1f), GammaToLinearSpace(0.05f), 0.0f, 1.0f);
    // Trilight starts from the equator colour in all directions, then adds the difference to the
    // sky from above and the difference to the ground from below. The ground is darker than the
    // equator here, so its difference is negative and takes light away.
    trilight.AddAmbient(eqLinear.r, eqLinear.g, eqLinear.b);
    trilight.AddDirectionalLight(Vector3f(0, 1, 0), ColorRGBA(skyLinear.r - eqLinear.r, skyLinear.g - eqLinear.g,
                                                              skyLinear.b - eqLinear.b, 0.0f));
    trilight.AddDirectionalLight(Vector3f(0, -1, 0), ColorRGBA(groundLinear.r - eqLinear.r, groundLinear.g - eqLinear.g,
                                                               groundLinear.b - eqLinear.b, 0.0f));
    SphericalHarmonicsL2 scaled;
    scaled.SetZero();
    // The ambient intensity counts as a gamma value: 0.5 multiplies the stored probe by about
    // 0.214, while 1 leaves it unchanged.
    scaled.AddWeighted(Ramp(0.01f), GammaToLinearSpace(0.5f));

    struct Case
    {
        const char* what;
        int32_t mode;
        bool skybox;
        float intensity;
        const SphericalHarmonicsL2* want;
    };
    const SphericalHarmonicsL2 stored = Ramp(0.01f);
    // Skybox mode uses the stored probe only if a material is set, and otherwise falls back to
    // flat. Custom mode takes the stored probe without a material and ignores the intensity, so
    // 0.5 still expects the unscaled values.
    const Case cases[] = {
        {"skybox without a material is flat", 0, false, 1.0f, &flat},
        {"flat", 3, true, 1.0f, &flat},
        {"trilight", 1, true, 1.0f, &trilight},
        {"mode 2 behaves like trilight", 2, true, 1.0f, &trilight},
        {"skybox scales the stored probe", 0, true, 0.5f, &scaled},
        {"skybox at intensity 1 keeps it", 0, true, 1.0f, &stored},
        {"custom copies it unconverted", 4, false, 0.5f, &stored},
    };
    for (int colorSpace : {kGammaColorSpace, kLinearColorSpace})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (colorSpace == kGammaColorSpace ? " (gamma)" : " (linear)"));
            SetActiveColorSpace(colorSpace);
            settings.SetAmbientMode(c.mode);
            settings.SetAmbientIntensity(c.intensity);
            // A real object's ID is used rather than an arbitrary number, so the reference
            // resolves to a material.
            settings.SetSkyboxMaterialInstanceID(c.skybox ? sky.GetInstanceID() : 0);
            settings.UpdateAmbientProbe();
            for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
                EXPECT_NEAR(c.want->sh[i], settings.GetAmbientProbe().sh[i], 1e-6f) << i;
        }
}

TEST_F(RenderSettingsTest, TheFramesLightProbeInputsTakeTheActiveScenesAmbientProbe)
{
    LightProbeSceneInputs inputs;
    // The slot is still empty from SetUp, so this covers the case without an active scene's
    // settings, where the ambient probe must come out as zeros.
    GetLightProbeSceneInputs(nullptr, inputs);
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_EQ(0.0f, inputs.ambientProbe.sh[i]) << "without render settings, coefficient " << i;

    RenderSettings& settings = Make();
    settings.SetAmbientMode(3);
    settings.SetAmbientColors(ColorRGBA(0.6f, 0.5f, 0.4f, 1.0f), ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1));
    // The inputs take the computed probe, so it has to be brought up to date before they are
    // gathered.
    settings.UpdateAmbientProbe();
    SetManagerInTable(ManagerContext::kRenderSettings, &settings);
    GetLightProbeSceneInputs(nullptr, inputs);
    // Guards the comparison below, which would also succeed if both probes were zero.
    EXPECT_GT(settings.GetAmbientProbe().sh[0], 0.0f);
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_EQ(settings.GetAmbientProbe().sh[i], inputs.ambientProbe.sh[i]) << i;
    // Follows the probe one step further, from the scene inputs into the context built from them.
    LightProbeContext context;
    LightProbeContext::Init(context, inputs);
    EXPECT_EQ(settings.GetAmbientProbe().sh[0], context.ambientProbe.sh[0]);
}

TEST_F(RenderSettingsTest, TheIndirectSpecularColorComesFromTheStoredProbeWithASkybox)
{
    RenderSettings& settings = Make();
    Material& sky = MakeObject<Material>();
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    // The first index selects the colour channel and the second the coefficient; index 0 is the
    // constant term. Different values per channel reveal a mix-up.
    probe.GetCoefficient(0, 0) = 0.5f;
    probe.GetCoefficient(1, 0) = 0.25f;
    probe.GetCoefficient(2, 0) = 1.5f;
    settings.SetStoredAmbientProbe(probe);
    settings.SetReflectionIntensity(0.5f);

    // No skybox material is set yet, so the result stays black with full alpha despite the filled
    // probe.
    settings.UpdateIndirectSpecularColor();
    ExpectColor(ColorRGBA(0, 0, 0, 1), settings.GetIndirectSpecularColor());

    settings.SetSkyboxMaterialInstanceID(sky.GetInstanceID());
    SetActiveColorSpace(kLinearColorSpace);
    settings.UpdateIndirectSpecularColor();
    // Each channel is its constant term times the reflection intensity: 0.5, 0.25 and 1.5 times
    // 0.5 give 0.25, 0.125 and 0.75. The 1.5 is not clamped before scaling.
    ExpectColor(ColorRGBA(0.25f, 0.125f, 0.75f, 0.5f), settings.GetIndirectSpecularColor());
    SetActiveColorSpace(kGammaColorSpace);
    settings.UpdateIndirectSpecularColor();
    // The gamma conversion comes after the scaling and leaves alpha at 0.5.
    ExpectColor(ColorRGBA(LinearToGammaSpace(0.25f), LinearToGammaSpace(0.125f), LinearToGammaSpace(0.75f), 0.5f),
                settings.GetIndirectSpecularColor());
}

TEST_F(RenderSettingsTest, SetupAmbientWritesTheAmbientVectorsInTheProjectsColorSpace)
{
    UseDevice();
    RenderSettings& settings = Make();
    const ColorRGBA sky(0.5f, 0.2f, 1.0f, 0.8f);
    settings.SetAmbientColors(sky, ColorRGBA(0.3f, 0.3f, 0.3f, 1), ColorRGBA(0.1f, 0.1f, 0.1f, 1));
    settings.SetSubtractiveShadowColor(ColorRGBA(0.6f, 0.6f, 0.6f, 1));
    for (int colorSpace : {kGammaColorSpace, kLinearColorSpace})
    {
        SetActiveColorSpace(colorSpace);
        // Models the expected conversion: colours are treated as gamma values and converted for a
        // linear project only. Alpha is not passed through it, and 1.0 maps to itself, so the blue
        // channel can be written as a constant.
        auto conv = [&](float v) { return colorSpace == kLinearColorSpace ? GammaToLinearSpace(v) : v; };
        settings.SetupAmbient();
        // The light model ambient is half the sky colour, alpha included, and the halving follows
        // the conversion. In linear space red is 0.5 * 0.214, about 0.107, and alpha is half of
        // 0.8.
        ExpectVector(Vector4f(0.5f * conv(0.5f), 0.5f * conv(0.2f), 0.5f, 0.4f), Builtin("glstate_lightmodel_ambient"));
        ExpectVector(Vector4f(conv(0.5f), conv(0.2f), 1.0f, 0.8f), Builtin("virel_AmbientSky"));
        ExpectVector(Vector4f(conv(0.3f), conv(0.3f), conv(0.3f), 1), Builtin("virel_AmbientEquator"));
        ExpectVector(Vector4f(conv(0.1f), conv(0.1f), conv(0.1f), 1), Builtin("virel_AmbientGround"));
        ExpectVector(Vector4f(0, 0, 0, 1), Builtin("virel_IndirectSpecColor"));
        ExpectVector(Vector4f(conv(0.6f), conv(0.6f), conv(0.6f), 1), Builtin("virel_ShadowColor"));
    }
}

TEST_F(RenderSettingsTest, ApplyingRewritesAMissingSpotCookieAndReachesTheHooks)
{
    UseDevice();
    // Static because the hooks are plain function pointers whose lambdas cannot capture a local.
    // It therefore outlives the test and is cleared before use.
    static std::vector<std::string> s_Calls;
    s_Calls.clear();
    // The fixture puts the installed records back.
    static const RenderSettingsLightHooks kLights = {
        nullptr, nullptr, [](int32_t kind) { s_Calls.push_back("halos " + std::to_string(kind)); }};
    // The record is static as well, so its address stays valid for as long as it is installed.
    static const RenderSettingsReflectionHooks kReflection = {[](int32_t texture, float intensity) {
        s_Calls.push_back("reflection " + std::to_string(texture) + " " + std::to_string(intensity));
    }};
    SetRenderSettingsLightHooks(&kLights);
    SetRenderSettingsReflectionHooks(&kReflection);

    RenderSettings& settings = Make();
    // An ID that resolves to no texture, which is the condition for replacing the cookie when the
    // settings are applied.
    settings.SetSpotCookieInstanceID(987654);
    settings.SetReflectionIntensity(0.5f);
    settings.ApplySettings();
    EXPECT_NE(987654, settings.GetSpotCookieInstanceID());
    EXPECT_EQ(GetBuiltinResourceTable()->FindInstanceId(Texture2D::GetTypeStatic(), "Soft.psd"),
              settings.GetSpotCookieInstanceID());
    // The stored form now carries the built-in cookie.
    RenderSettings& copy = Make();
    // Make already sets the built-in cookie, so another ID goes in first. The match below then
    // proves that the value came from the stored bytes.
    copy.SetSpotCookieInstanceID(5);
    ASSERT_TRUE(Read(Write(settings), copy));
    EXPECT_EQ(settings.GetSpotCookieInstanceID(), copy.GetSpotCookieInstanceID());
    // Comparing the whole list checks the order, halos before reflection, and also that making the
    // settings, setting the intensity and reading the copy did not call the hooks. The texture is
    // 0 because no custom reflection is set.
    EXPECT_EQ((std::vector<std::string>{"halos 0", "reflection 0 " + std::to_string(0.5f)}), s_Calls);
    // The default mode is 3, but fog is off by default, so applying must not enable its keyword.
    EXPECT_FALSE(GlobalKeyword("FOG_EXP2"));

    // A cookie that resolves stays.
    Texture2D& cookie = MakeObject<Texture2D>();
    settings.SetSpotCookieInstanceID(cookie.GetInstanceID());
    settings.ApplySettings();
    EXPECT_EQ(cookie.GetInstanceID(), settings.GetSpotCookieInstanceID());
    EXPECT_EQ(&cookie, settings.GetSpotCookie());
}

// Stores the fog switch alone. Mode and density are absent from the data, so settings read from it
// keep the values set beforehand.
struct StoredFogOn
{
    static const char* GetTypeString() { return "RenderSettings"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(8);
        bool fog = true;
        transfer.Transfer(fog, "m_Fog");
        // Pads the single byte just as the real layout does after this field.
        transfer.Align();
    }
};

TEST_F(RenderSettingsTest, TheActiveScenesManagerAppliesOnAPlainAfterLoadAndOnActivation)
{
    UseDevice();
    RenderSettings& settings = Make();
    // Fog is still off at this point, so choosing mode 2 does not enable its keyword.
    settings.SetFogMode(2);
    settings.SetFogDensity(0.5f);
    // SetUseFog applies at once: store the switch through a read so nothing is applied yet.
    StoredFogOn stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "RenderSettings", bytes, tree);
    ASSERT_TRUE(CheckedRead(bytes, tree, settings));
    ASSERT_TRUE(settings.GetUseFog());

    // The slot is empty here, so settings that are not the active scene's must leave the global
    // keywords alone.
    settings.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_FALSE(GlobalKeyword("FOG_EXP")) << "not the active scene's";
    SetManagerInTable(ManagerContext::kRenderSettings, &settings);
    EXPECT_EQ(&settings, GetRenderSettings());
    // Being in the slot is not enough: the load flag holds the settings back, and the plain awake
    // that follows applies them.
    settings.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(GlobalKeyword("FOG_EXP")) << "a load from disk waits for the scene's activation";
    settings.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(GlobalKeyword("FOG_EXP"));

    // Clears the keyword that the awake just set, so that finding it again can only be due to the
    // scene change call.
    GetGlobalShaderPassState()->GetKeywords().Reset();
    RenderSettings::OnActiveSceneChanged(1, 2);
    EXPECT_TRUE(GlobalKeyword("FOG_EXP"));
}

// The two zero cases are compared exactly, since no density or no distance must give no fog at
// all. They need no fixture because the function works on its arguments alone.
TEST(RenderSettingsFogTest, Exp2FogAmountGrowsWithDensityAndDistance)
{
    EXPECT_EQ(0.0f, ComputeExp2FogAmount(0.0f, 100.0f));
    EXPECT_EQ(0.0f, ComputeExp2FogAmount(0.5f, 0.0f));
    // Density times distance is 1 here, which gives 1 - 1/e, about 0.632. In the next line the
    // product is 100 and the amount saturates at 1.
    EXPECT_NEAR(1.0f - std::exp(-1.0f), ComputeExp2FogAmount(0.1f, 10.0f), 1e-6f);
    EXPECT_NEAR(1.0f, ComputeExp2FogAmount(1.0f, 100.0f), 1e-6f);
}
} // namespace
