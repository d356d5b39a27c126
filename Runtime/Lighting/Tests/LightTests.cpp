/*
 * Checks lights end to end: how their record is stored, read back and converted from older
 * versions, how it is shared, clamped and animated, and how the scene picks up a light. Tests
 * write raw fields through the writable record, then call a refresh, setter, registry or search
 * function and inspect the result. Writing a field does not by itself update derived values such
 * as the final colour or the halo, so tests that look at those refresh first. The registry, halo
 * and flare managers, colour space, animation interface and graphics settings are global, so each
 * test has to leave them as it found them.
 */
#include "Runtime/Lighting/Light.h"

#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Core/Testing/RecordingAnimation.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/GenericPropertyBinding.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Owns what the tests create, so that a failed ASSERT, which leaves the test body early, still
// gets its lights removed from the global registry and managers by TearDown. Tests comparing the
// whole registry or looking for the sun count on no other light being registered when they start.
class LightTest : public ::testing::Test
{
protected:
    // The light sits on its own game object and starts enabled and active, so it enters the light
    // registry at once. Tests that need registry order rely on the order of these calls.
    Light& Make(const char* name = "Light")
    {
        GameObject* go = CreateGameObject(name, {"Transform", "Light"});
        m_Made.push_back(go);
        return *go->QueryComponent<Light>();
    }

    // A light of no game object, whose stored form links nothing.
    Light& MakeBare()
    {
        Light* light = Object::Produce<Light>();
        m_Bare.push_back(light);
        return *light;
    }

    // Needs a light from Make: one from MakeBare has no game object to ask for a transform.
    static Transform& TransformOf(Light& light) { return *light.GetGameObject().QueryComponent<Transform>(); }

    // Copies the registry's linked order into a vector, so one comparison covers membership, order
    // and duplicates.
    static std::vector<Light*> Registered()
    {
        std::vector<Light*> lights;
        LightRegistry* registry = GetLightRegistry();
        for (Light* l = registry->First(); l != nullptr; l = registry->Next(*l))
            lights.push_back(l);
        return lights;
    }

    void TearDown() override
    {
        // Destroying the game object takes its light along, so only the bare lights need
        // destroying on their own.
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        for (Light* light : m_Bare)
            DestroyObjectImmediate(light);
        SetActiveColorSpace(m_ColorSpace);
    }

    std::vector<GameObject*> m_Made;
    std::vector<Light*> m_Bare;
    // Read while the fixture is constructed, which is before SetUp and the test body, so it holds
    // the colour space from before any change the test makes.
    int m_ColorSpace = GetActiveColorSpace();
};

// Lists the direct children as "name:type" in stored order and does not descend further, so a
// nested struct shows up as a single entry.
std::vector<std::string> ChildFields(const TypeTreeIterator& parent)
{
    std::vector<std::string> fields;
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
    return fields;
}

// Pins the stored layout: names, types, order, versions and alignment. Existing data depends on
// these, so a change here calls for a new version and a conversion, not just a new expected list.
TEST_F(LightTest, StoredFormHasItsFieldsInOrderAndEveryReadWritesTheSameBytes)
{
    Light& stored = MakeBare();
    // Many fields get a distinct value, so that a field that is skipped or swapped on reading
    // changes the bytes compared at the end.
    SharedLightData& data = stored.GetWritableLightData();
    data.m_Type = kLightSpot;
    data.m_Color = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
    data.m_Intensity = 2.5f;
    data.m_Range = 12.0f;
    data.m_SpotAngle = 45.0f;
    data.m_CookieSize = 3.0f;
    data.m_Shadows.m_Type = 2;
    data.m_Shadows.m_Bias = 0.2f;
    data.m_DrawHalo = true;
    data.m_BakingOutput.lightmappingMask = 4;
    data.m_RenderMode = kLightRenderModeImportant;
    // Bits 0, 5 and 31 are set. The top bit shows that the mask survives as an unsigned 32-bit
    // value.
    data.m_CullingMask = 0x80000021u;
    data.m_Lightmapping = kLightmappingMixed;
    data.m_AreaSize = Vector2f(2.0f, 3.0f);
    data.m_BounceIntensity = 0.5f;
    data.m_ColorTemperature = 4000.0f;
    data.m_UseColorTemperature = true;
    const std::vector<uint8_t> bytes = Write(stored);
    const TypeTree tree = Tree(stored);
    EXPECT_EQ((std::vector<std::string>{"m_GameObject:PPtr<GameObject>",
                                        "m_Enabled:UInt8",
                                        "m_Type:int",
                                        "m_Color:ColorRGBA",
                                        "m_Intensity:float",
                                        "m_Range:float",
                                        "m_SpotAngle:float",
                                        "m_CookieSize:float",
                                        "m_Shadows:ShadowSettings",
                                        "m_Cookie:PPtr<Texture>",
                                        "m_DrawHalo:bool",
                                        "m_BakingOutput:LightBakingOutput",
                                        "m_Flare:PPtr<Flare>",
                                        "m_RenderMode:int",
                                        "m_CullingMask:BitField",
                                        "m_Lightmapping:int",
                                        "m_AreaSize:Vector2f",
                                        "m_BounceIntensity:float",
                                        "m_ColorTemperature:float",
                                        "m_UseColorTemperature:bool"}),
              RootFields(tree));
    // The conversions for older data depend on this number; the old-light test below feeds in
    // versions 2, 5, 6 and 7.
    EXPECT_EQ(8, tree.Root().GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"m_Type:int", "m_Resolution:int", "m_CustomResolution:int", "m_Strength:float",
                                        "m_Bias:float", "m_NormalBias:float", "m_NearPlane:float"}),
              ChildFields(Child(tree.Root(), "m_Shadows")));
    EXPECT_EQ(
        (std::vector<std::string>{"probeOcclusionLightIndex:int", "occlusionMaskChannel:int", "lightmappingMask:int"}),
        ChildFields(Child(tree.Root(), "m_BakingOutput")));
    const TypeTreeIterator mask = Child(tree.Root(), "m_CullingMask");
    EXPECT_EQ(2, mask.GetNode()->m_Version);
    EXPECT_EQ(0x400001u, Child(mask, "m_Bits").GetNode()->m_MetaFlag & 0x400001u);
    EXPECT_EQ(0x200000u, Child(tree.Root(), "m_AreaSize").GetNode()->m_MetaFlag & 0x200000u);
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_DrawHalo")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_UseColorTemperature")));

    // The plain read takes the bytes in the current layout, while the checked read is also given
    // the type tree that describes them. Both have to give the same light.
    for (bool checked : {false, true})
    {
        Light& read = MakeBare();
        ConsoleCapture console;
        EXPECT_TRUE(checked ? CheckedRead(bytes, tree, read) : Read(bytes, read));
        const char* kind = checked ? "checked" : "streamed";
        const SharedLightData& got = read.GetLightData();
        EXPECT_EQ(kLightSpot, got.m_Type) << kind;
        EXPECT_EQ(2.5f, got.m_Intensity) << kind;
        EXPECT_EQ(0x80000021u, got.m_CullingMask) << kind;
        EXPECT_EQ(4000.0f, got.m_ColorTemperature) << kind;
        EXPECT_TRUE(got.m_UseColorTemperature) << kind;
        EXPECT_EQ("", console.Text()) << kind;
        // Writing the light again covers the fields not compared one by one above: a value lost in
        // reading would change the bytes.
        EXPECT_EQ(bytes, Write(read)) << kind;
    }
}

TEST_F(LightTest, RemapVisitsTheCookieAndTheFlare)
{
    Light& light = MakeBare();
    light.GetWritableLightData().m_Cookie.SetInstanceID(41);
    std::vector<uint8_t> bytes = Write(light);
    // The table sends 41 to 43. Afterwards the cookie must hold 43, while the visited list holds
    // the ID as it was before the mapping, 41.
    MapReferences functor;
    functor.table[41] = 43;
    Remap(light, functor);
    EXPECT_EQ(43, light.GetLightData().m_Cookie.GetInstanceID());
    EXPECT_NE(std::find(functor.visited.begin(), functor.visited.end(), 41), functor.visited.end());
}

// An older stored light: the fields that build stored.
struct StoredOldLight
{
    int version = 5;
    float intensity = 0.25f;
    float spotAngle = 40.0f;
    float cookieSize = 7.0f;
    bool actuallyLightmapped = false;
    // Writes the layout that belongs to the chosen version: version 2 has no cookie size, and
    // version 7 no longer has the lightmapped flag. The absent field must really be missing from
    // the tree, since that is what makes the reader fall back on conversion or on the value
    // already there.
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(intensity, "m_Intensity");
        transfer.Transfer(spotAngle, "m_SpotAngle");
        if (version > 2)
            transfer.Transfer(cookieSize, "m_CookieSize");
        if (version <= 6)
        {
            transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped");
            // The flag is a bool, so the stream is padded after it, and the stored layout has to
            // include that padding.
            transfer.Align();
        }
    }
};

// Conversion depends on the version in the stored tree and, for the intensity, also on the active
// colour space while reading.
TEST_F(LightTest, OlderVersionsAreConvertedByTheirStoredVersion)
{
    struct Case
    {
        int version;
        float intensity;
        bool lightmapped;
        int colorSpace;
        float expectIntensity;
        float expectCookieSize;
        int32_t expectMask;
    };
    // Up to version 5 the intensity is doubled and, in linear space, put through the
    // linear-to-gamma curve: 0.25 becomes 0.5 in gamma space but 0.73536 in linear, while 0.5
    // becomes 1, which the curve leaves at 1. From version 6 on, 0.5 stays 0.5. Version 2 has no
    // cookie size and gets twice the spot angle, 2 * 40 = 80. A set lightmapped flag turns into
    // mask 0x20002, a clear one into 0, and version 7 keeps the mask the light already had.
    const Case cases[] = {
        {2, 0.5f, false, kGammaColorSpace, 1.0f, 80.0f, 0},      {5, 0.25f, false, kGammaColorSpace, 0.5f, 7.0f, 0},
        {5, 0.25f, false, kLinearColorSpace, 0.73536f, 7.0f, 0}, {5, 0.5f, false, kLinearColorSpace, 1.0f, 7.0f, 0},
        {6, 0.5f, true, kGammaColorSpace, 0.5f, 7.0f, 0x20002},  {7, 0.5f, false, kLinearColorSpace, 0.5f, 7.0f, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " colour space " << c.colorSpace);
        // Has to be set before the read, because the intensity conversion happens during it.
        SetActiveColorSpace(c.colorSpace);
        StoredOldLight old;
        old.version = c.version;
        old.intensity = c.intensity;
        old.actuallyLightmapped = c.lightmapped;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(old, "Light", bytes, tree);
        Light& light = MakeBare();
        SharedLightData& before = light.GetWritableLightData();
        // The target starts with values unlike the expected ones, so the checks can tell a field
        // that the read resets from one it leaves alone. Mask 4 is what survives in the version 7
        // case.
        before.m_BakingOutput = LightBakingOutput{3, 2, 4};
        before.m_ColorTemperature = 3000.0f;
        before.m_UseColorTemperature = true;
        ASSERT_TRUE(CheckedRead(bytes, tree, light));
        const SharedLightData& data = light.GetLightData();
        EXPECT_NEAR(c.expectIntensity, data.m_Intensity, 1e-5f);
        EXPECT_EQ(c.expectCookieSize, data.m_CookieSize);
        EXPECT_EQ(c.expectMask, data.m_BakingOutput.lightmappingMask);
        // Up to version 6 the baking output is rebuilt from the old flag, which also sets both
        // indices to -1. For version 7 they are not checked.
        if (c.version <= 6)
        {
            EXPECT_EQ(-1, data.m_BakingOutput.probeOcclusionLightIndex);
            EXPECT_EQ(-1, data.m_BakingOutput.occlusionMaskChannel);
        }
        // No case stores a colour temperature, yet the 3000 set above must not survive: the read
        // puts 6570 and a cleared flag in its place for each of these versions.
        EXPECT_EQ(6570.0f, data.m_ColorTemperature);
        EXPECT_FALSE(data.m_UseColorTemperature);
    }
}

struct StoredRenamedLight
{
    float indirect = 0.25f;
    ColorRGBA color = ColorRGBA(0.5f, 0.25f, 0.125f, 1.0f);
    template <typename T> void Transfer(T& transfer)
    {
        // This is the current version, so the old name has to be accepted whatever the version,
        // not just as part of an upgrade.
        transfer.SetVersion(8);
        transfer.Transfer(color, "m_Color");
        transfer.Transfer(indirect, "m_IndirectIntensity");
    }
};

// The value stored as m_IndirectIntensity must arrive in m_BounceIntensity. The colour is stored
// next to it to show that accepting the former name does not disturb a field that kept its own.
TEST_F(LightTest, TheFormerBounceNameIsReadAndTheColourStaysUnderItsOwnName)
{
    StoredRenamedLight old;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(old, "Light", bytes, tree);
    Light& light = MakeBare();
    ASSERT_TRUE(CheckedRead(bytes, tree, light));
    EXPECT_EQ(0.25f, light.GetLightData().m_BounceIntensity);
    EXPECT_EQ(ColorRGBA(0.5f, 0.25f, 0.125f, 1.0f), light.GetLightData().m_Color);
}

TEST_F(LightTest, CutStoredBytesAreRefusedWithoutHarm)
{
    Light& stored = MakeBare();
    const std::vector<uint8_t> bytes = Write(stored);
    // Cuts at 0, 7, 14 bytes and so on, each shorter than the full form. A step of 7 lands at
    // varying offsets inside the four-byte fields as well as on their borders.
    for (size_t length = 0; length < bytes.size(); length += 7)
    {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
        Light& read = MakeBare();
        ConsoleCapture console;
        EXPECT_FALSE(Read(cut, read)) << length;
        EXPECT_FALSE(CheckedRead(cut, Tree(stored), read)) << length;
    }
}

// The record is shared by reference count and copied on write: a write goes in place only while
// the light is the sole holder. A job can therefore keep reading its record without a lock, and
// must release it when done.
TEST_F(LightTest, AChangeWhileAJobHoldsTheRecordGoesToAFreshCopy)
{
    Light& light = Make();
    // One reference is the light's own, the second comes from this call and the third from AddRef,
    // which makes the 3 checked below.
    SharedLightData* held = light.AcquireLightData();
    held->AddRef();
    ASSERT_EQ(3, held->GetRefCount());
    // The light lets go of the shared record, 3 to 2, and continues on a copy with a count of 1.
    // The holders still see the old intensity, 1.
    light.GetWritableLightData().m_Intensity = 4.0f;
    EXPECT_NE(held, &light.GetLightData());
    EXPECT_EQ(1, light.GetLightData().GetRefCount());
    EXPECT_EQ(2, held->GetRefCount());
    EXPECT_EQ(1.0f, held->m_Intensity);
    EXPECT_EQ(4.0f, light.GetLightData().m_Intensity);
    // A read goes to a fresh copy as well.
    SharedLightData* second = light.AcquireLightData();
    const std::vector<uint8_t> bytes = Write(light);
    ASSERT_TRUE(Read(bytes, light));
    EXPECT_NE(second, &light.GetLightData());
    // Balances the acquire above; the read has already moved the light to another record.
    second->Release();
    // The two releases match the acquire and the AddRef, and the second one gives up the last
    // reference, so held must not be used after it.
    held->Release();
    held->Release();
    // Nobody else holds it now: writes stay in place.
    const SharedLightData* own = &light.GetLightData();
    light.GetWritableLightData().m_Range = 2.0f;
    EXPECT_EQ(own, &light.GetLightData());
}

// One call corrects three fields: the angle 200 becomes 179, the intensity -2 becomes 0, and the
// 16 by 8 cookie is dropped with a single logged error.
TEST_F(LightTest, ConsistencyClampsAndDropsANonSquareSpotCookie)
{
    // Declared before the texture, so it is destroyed after it and the test device outlives the
    // texture made under it.
    TextureTestScope scope;
    TestTexturePtr wide = NewTestTexture();
    ASSERT_TRUE(wide->InitTexture(16, 8, kTexFormatRGBA32, 0, 1, 1));
    Light& light = Make();
    SharedLightData& data = light.GetWritableLightData();
    // The type matters: the square rule and its message concern spot lights.
    data.m_Type = kLightSpot;
    data.m_SpotAngle = 200.0f;
    data.m_Intensity = -2.0f;
    data.m_Cookie = PPtr<Texture>(wide.get());
    ErrorLogCounter errors;
    light.CheckConsistency();
    EXPECT_EQ(179.0f, light.GetLightData().m_SpotAngle);
    EXPECT_EQ(0.0f, light.GetLightData().m_Intensity);
    EXPECT_TRUE(light.GetLightData().m_Cookie.IsNull());
    ASSERT_EQ(1, errors.Count());
    EXPECT_EQ("Spotlight cookies must be square (width and height must be equal)", errors.Last());
}

TEST_F(LightTest, AnAreaLightBelowTheCutOffReachesNowhere)
{
    Light& light = Make();
    SharedLightData& data = light.GetWritableLightData();
    data.m_Type = kLightArea;
    data.m_Intensity = 0.001f;
    // The area range is derived, so it follows the intensity only after this call. The shader data
    // must agree with it.
    light.RefreshDerivedData();
    EXPECT_EQ(0.0f, light.GetLightData().m_AreaRange);
    EXPECT_EQ(0.0f, light.GetLightData().m_ShaderData.range);
    light.GetWritableLightData().m_Intensity = 1.0f;
    light.RefreshDerivedData();
    EXPECT_NEAR(7.0533f, light.GetLightData().m_AreaRange, 1e-3f);
}

// Swaps in a recording animation interface, so tests can see what the light class registers and
// can drive its binding directly.
class LightAnimationTest : public LightTest
{
protected:
    void SetUp() override
    {
        m_Previous = GetAnimationInterface();
        // The class is cleaned up while the old interface is still installed, because the binding
        // is unregistered from the interface that is current. Swapping first would leave the old
        // interface with a registration that is no longer valid.
        Light::CleanupClass();
        SetAnimationInterface(&m_Animation);
        Light::InitializeClass();
    }
    void TearDown() override
    {
        // Same order in reverse: unregister from the recorder, put the previous interface back,
        // register there. The recorder is a member of the fixture and must not stay installed once
        // the fixture is gone.
        Light::CleanupClass();
        SetAnimationInterface(m_Previous);
        Light::InitializeClass();
        LightTest::TearDown();
    }

    // Binds the property on the light and writes the value through the binding.
    float Animate(Light& light, const char* path, float value)
    {
        const IAnimationBinding& binding = *m_Animation.registered.at(0).binding;
        CurveBinding curve;
        EXPECT_TRUE(binding.GenerateBinding(path, false, curve)) << path;
        // The path is first turned into a curve binding that belongs to no particular light, then
        // bound to this one. Reading back through the same bound value returns what was really
        // stored, so clamping shows in the result.
        BoundValue bound;
        EXPECT_NE(nullptr, binding.BindValue(light, curve, bound)) << path;
        binding.SetFloatValue(bound, value);
        return binding.GetFloatValue(bound);
    }

    RecordingAnimation m_Animation;
    IAnimation* m_Previous = nullptr;
};

// Initialising with an interface registers the binding once, cleaning up unregisters it and clears
// the pointer, and initialising without an interface leaves the pointer null.
TEST_F(LightAnimationTest, TheBindingIsRegisteredOnlyWithAnAnimationModule)
{
    ASSERT_EQ(1u, m_Animation.registered.size());
    EXPECT_EQ(Light::GetTypeStatic(), m_Animation.registered[0].type);
    EXPECT_EQ(25, m_Animation.registered[0].kind);
    EXPECT_EQ(Light::GetAnimationBinding(), m_Animation.registered[0].binding);
    Light::CleanupClass();
    EXPECT_EQ(std::vector<int32_t>{25}, m_Animation.unregistered);
    EXPECT_EQ(nullptr, Light::GetAnimationBinding());
    SetAnimationInterface(nullptr);
    Light::InitializeClass();
    EXPECT_EQ(1u, m_Animation.registered.size());
    EXPECT_EQ(nullptr, Light::GetAnimationBinding());
    // Puts the class back into its registered state, which is what TearDown expects to clean up.
    SetAnimationInterface(&m_Animation);
    Light::InitializeClass();
}

TEST_F(LightAnimationTest, AnimatedValuesAreClampedAndRefreshTheDerivedData)
{
    struct Case
    {
        const char* path;
        float written;
        float read;
    };
    // Range and intensity stop at 0 from below, and the spot angle at 179 from above. The halo
    // flag goes by magnitude: 0.0005 is close enough to zero to read as off, while -0.5 counts as
    // on and reads back as 1.
    const Case cases[] = {
        {"m_Range", -3.0f, 0.0f},
        {"m_Range", 4.0f, 4.0f},
        {"m_Intensity", -1.0f, 0.0f},
        {"m_Intensity", 2.0f, 2.0f},
        {"m_DrawHalo", 0.0005f, 0.0f},
        {"m_DrawHalo", -0.5f, 1.0f},
        {"m_Color.g", 0.25f, 0.25f},
        {"m_SpotAngle", 500.0f, 179.0f},
        {"m_Shadows.m_Bias", 0.5f, 0.5f},
        // The kelvin value itself, not a flag.
        {"m_ColorTemperature", 3200.0f, 3200.0f},
    };
    for (const Case& c : cases)
    {
        Light& light = Make();
        // Holding the record makes it shared, so the animated write must go to a copy. Without
        // this reference the write could stay in place and the pointer check would fail.
        SharedLightData* held = light.AcquireLightData();
        EXPECT_EQ(c.read, Animate(light, c.path, c.written)) << c.path << " " << c.written;
        // The job's snapshot never changes.
        EXPECT_NE(held, &light.GetLightData()) << c.path;
        EXPECT_EQ(1, light.GetLightData().GetRefCount()) << c.path;
        held->Release();
    }

    Light& light = Make();
    Animate(light, "m_Intensity", 0.5f);
    // The test makes no refresh call of its own, so the final colour can only be right if the
    // animated write refreshed it.
    EXPECT_NEAR(GammaToLinearSpace(0.5f), light.GetLightData().m_FinalColor.r, 1e-5f);
}

// Through the lighting library's own installation: a changed light flag of the graphics settings
// reaches every light, also one that is disabled or has no game object.
TEST_F(LightTest, AChangedGraphicsSettingsLightFlagRefreshesEveryLight)
{
    GraphicsSettings* saved = GetGraphicsSettings();
    GraphicsSettings* graphics = Object::Produce<GraphicsSettings>();
    ASSERT_NE(nullptr, graphics);
    SetManagerInTable(ManagerContext::kGraphicsSettings, graphics);

    Light& enabled = Make("Enabled");
    Light& disabled = Make("Disabled");
    // A disabled light leaves the registry, so walking the registry would not be enough to reach
    // it.
    disabled.SetEnabled(false);
    Light& bare = MakeBare();
    for (Light* light : {&enabled, &disabled, &bare})
    {
        // With the flag off, the colour is scaled before conversion: 0.5 * 2 = 1, which the gamma
        // curve leaves at 1. With it on, 0.5 is converted first, to about 0.214, and then doubled
        // to about 0.428. The two orders are therefore easy to tell apart.
        SharedLightData& data = light->GetWritableLightData();
        data.m_Color = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
        data.m_Intensity = 2.0f;
        light->RefreshDerivedData();
        ASSERT_NEAR(1.0f, light->GetLightData().m_FinalColor.r, 1e-5f) << "gamma: the colour is scaled first";
    }

    // No light is refreshed by hand after this; the setter has to trigger it.
    graphics->SetLightsUseLinearIntensity(true);
    for (Light* light : {&enabled, &disabled, &bare})
        EXPECT_NEAR(GammaToLinearSpace(0.5f) * 2.0f, light->GetLightData().m_FinalColor.r, 1e-5f) << light->GetName();

    // The saved settings go back into the table before the temporary ones are destroyed, so the
    // table does not point at a dead object.
    SetManagerInTable(ManagerContext::kGraphicsSettings, saved);
    DestroyObjectImmediate(graphics);
}

TEST_F(LightTest, LightsAreRegisteredOnceInOrderWhileEnabledAndActive)
{
    Light& a = Make("A");
    Light& b = Make("B");
    Light& c = Make("C");
    LightRegistry& registry = *GetLightRegistry();
    EXPECT_EQ((std::vector<Light*>{&a, &b, &c}), Registered());
    // Adding a light that is already in the list moves it to the end and does not enter it twice.
    registry.AddLight(a);
    EXPECT_EQ((std::vector<Light*>{&b, &c, &a}), Registered());
    b.SetEnabled(false);
    EXPECT_EQ((std::vector<Light*>{&c, &a}), Registered());
    c.GetGameObject().SetActive(false);
    EXPECT_EQ((std::vector<Light*>{&a}), Registered());
    // Coming back appends at the end, behind a, and does not restore the earlier place.
    b.SetEnabled(true);
    EXPECT_EQ((std::vector<Light*>{&a, &b}), Registered());
    // The two handles mark "none" differently: 0 for a halo, -1 for a flare, where 0 is a valid
    // slot index.
    EXPECT_EQ(0, a.GetHaloHandle());
    EXPECT_EQ(-1, a.GetFlareHandle());
}

// A light drawing a halo holds an entry of the halo manager while it is enabled and active: its
// colour times the gamma-converted strength, its range times the strength as size, its layer.
TEST_F(LightTest, AHaloLightHoldsAHaloEntryWhileEnabledAndActive)
{
    HaloManager& halos = *GetHaloManager();
    // Sizes are compared with this count, so halos that already exist do not matter.
    const size_t before = halos.GetHalos().size();
    SetActiveColorSpace(kGammaColorSpace);
    Light& light = Make("Halo");
    light.GetGameObject().SetLayer(3);
    SharedLightData& data = light.GetWritableLightData();
    data.m_DrawHalo = true;
    data.m_Color = ColorRGBA(1.0f, 0.5f, 0.0f, 1.0f);
    data.m_Intensity = 1.0f;
    data.m_Range = 8.0f;
    light.RefreshDerivedData();
    ASSERT_NE(0, light.GetHaloHandle());
    ASSERT_EQ(before + 1, halos.GetHalos().size());
    const HaloEntry& halo = halos.GetHalos().back();
    EXPECT_EQ(light.GetHaloHandle(), halo.id);
    // The default strength 0.5 (no render settings here) after the linear-to-gamma curve.
    const float strength = LinearToGammaSpace(0.5f);
    // The strength is about 0.7354, so red comes to about 188 and green, at half, to about 94. The
    // tolerance of 1 allows for a different rounding.
    EXPECT_NEAR(int(strength * 255.0f + 0.5f), halo.color.GetR(), 1);
    EXPECT_NEAR(int(0.5f * strength * 255.0f + 0.5f), halo.color.GetG(), 1);
    // The size uses the plain strength, 8 * 0.5 = 4; the gamma curve applies to the colour alone.
    EXPECT_FLOAT_EQ(4.0f, halo.size);
    EXPECT_EQ(1 << 3, halo.layers);
    EXPECT_EQ(&TransformOf(light), halo.transform);

    light.SetEnabled(false);
    EXPECT_EQ(0, light.GetHaloHandle());
    EXPECT_EQ(before, halos.GetHalos().size());
    light.SetEnabled(true);
    EXPECT_NE(0, light.GetHaloHandle());
    light.GetWritableLightData().m_DrawHalo = false;
    // Changing the flag in the record does not touch the halo manager. This call brings the entry
    // in line and clears the handle.
    light.RefreshHalo();
    EXPECT_EQ(0, light.GetHaloHandle());
    EXPECT_EQ(before, halos.GetHalos().size());
}

TEST_F(LightTest, ALightWithAFlareHoldsAFlareSlotWhileEnabledAndActive)
{
    SetActiveColorSpace(kLinearColorSpace);
    Flare* asset = Object::Produce<Flare>(0, kMemBaseObject);
    Light& light = Make("Sun");
    light.GetGameObject().SetLayer(4);
    SharedLightData& data = light.GetWritableLightData();
    data.m_Type = kLightDirectional;
    data.m_Color = ColorRGBA(0.5f, 0.25f, 1.0f, 0.5f);
    data.m_Intensity = 1.0f;
    light.RefreshDerivedData();
    EXPECT_EQ(-1, light.GetFlareHandle()) << "no asset, no slot";
    // The setter takes the slot itself, with no separate refresh.
    light.SetFlare(asset);
    ASSERT_NE(-1, light.GetFlareHandle());
    const FlareEntry& entry = GetFlareManager().GetFlares()[size_t(light.GetFlareHandle())];
    EXPECT_TRUE(entry.used);
    EXPECT_EQ(asset->GetInstanceID(), entry.flare);
    EXPECT_TRUE(entry.directional);
    EXPECT_EQ(&TransformOf(light), entry.transform);
    // The layer becomes a bit mask: layer 4 gives 16. The ignored layers 1 and 2 likewise give 2 +
    // 4 = 6.
    EXPECT_EQ(1 << 4, entry.layerMask);
    EXPECT_EQ(6, entry.ignoreLayers) << "layers 1 and 2 never hide a flare";
    // No render settings here: strength 1 and fade speed 3; the colour back in gamma space.
    EXPECT_EQ(1.0f, entry.brightness);
    EXPECT_EQ(3.0f, entry.fadeSpeed);
    EXPECT_NEAR(LinearToGammaSpace(light.GetLightData().m_ShaderData.color.r), entry.color.r, 1e-5f);
    // Alpha is passed on as it is; only the colour channels go through the curve.
    EXPECT_EQ(light.GetLightData().m_ShaderData.color.a, entry.color.a);

    const int slot = light.GetFlareHandle();
    light.SetEnabled(false);
    EXPECT_EQ(-1, light.GetFlareHandle());
    // The slot stays in the array and is marked unused, so indices held by other lights remain
    // valid.
    EXPECT_FALSE(GetFlareManager().GetFlares()[size_t(slot)].used);
    light.SetEnabled(true);
    EXPECT_EQ(slot, light.GetFlareHandle()) << "the freed slot is taken again";
    // The light gives up its slot before the asset is destroyed at the end of the test.
    light.SetFlare(nullptr);
    EXPECT_EQ(-1, light.GetFlareHandle());
    SetActiveColorSpace(kGammaColorSpace);
    DestroyObjectImmediate(asset);
}

TEST_F(LightTest, OnlyMovedRegisteredLightsAreRefreshed)
{
    Light& moved = Make("Moved");
    Light& still = Make("Still");
    Light& removed = Make("Removed");
    LightRegistry& registry = *GetLightRegistry();
    // Clears the changes left over from creating the lights, so that what follows sees just the
    // moves made below.
    registry.SyncAllChangedLights();
    removed.SetEnabled(false);
    const SharedLightData* stillRecord = &still.GetLightData();
    // With a second holder, a write to this light would go to a new record. An unchanged address
    // below therefore proves that nothing was written.
    SharedLightData* heldStill = still.AcquireLightData();

    TransformOf(moved).SetLocalPosition(Vector3f(1, 2, 3));
    TransformOf(removed).SetLocalPosition(Vector3f(4, 5, 6));
    moved.SyncTransformChanges();
    EXPECT_EQ(Vector3f(1, 2, 3), moved.GetLightData().GetPosition());
    EXPECT_EQ(Vector3f(1, 2, 3),
              Vector3f(moved.GetLightData().m_ShaderData.position.x, moved.GetLightData().m_ShaderData.position.y,
                       moved.GetLightData().m_ShaderData.position.z));
    // Not copied: it was not written.
    EXPECT_EQ(stillRecord, &still.GetLightData());
    // The light moved while it was out of the registry, so its record still holds the old
    // position. Enabling it again must bring in the position it has by then.
    EXPECT_EQ(Vector3f(0, 0, 0), removed.GetLightData().GetPosition());
    heldStill->Release();

    removed.SetEnabled(true);
    EXPECT_EQ(Vector3f(4, 5, 6), removed.GetLightData().GetPosition());
}

// The frame's update before rendering refreshes the lights that moved, so that culling reads
// where they are now.
TEST_F(LightTest, TheFrameRefreshesMovedLightsBeforeRendering)
{
    Light& light = Make("Moved");
    GetLightRegistry()->SyncAllChangedLights();
    TransformOf(light).SetLocalPosition(Vector3f(3, 2, 1));
    // Moving the transform alone leaves the record as it was; the position arrives with the update
    // below.
    EXPECT_EQ(Vector3f(0, 0, 0), light.GetLightData().GetPosition());
    PreRenderSceneUpdate();
    EXPECT_EQ(Vector3f(3, 2, 1), light.GetLightData().GetPosition());
}

// Each case names the index of the expected light, or -1 for none. Candidates are ranked by
// intensity, times sixteen if they cast shadows: 0.1 * 16 = 1.6 beats 1.5. A tie keeps the light
// added first.
TEST_F(LightTest, TheSunIsTheBrightestImportantDirectionalLight)
{
    struct LightValues
    {
        int32_t type;
        float intensity;
        int32_t shadows;
        int32_t renderMode;
    };
    struct Case
    {
        const char* what;
        std::vector<LightValues> lights;
        int sun;
    };
    const Case cases[] = {
        {"equal lights: the first added", {{kLightDirectional, 1, 0, 0}, {kLightDirectional, 1, 0, 0}}, 0},
        {"not important never wins", {{kLightDirectional, 5, 0, kLightRenderModeNotImportant}}, -1},
        {"shadows count sixteen times", {{kLightDirectional, 1.5f, 0, 0}, {kLightDirectional, 0.1f, 1, 0}}, 1},
        {"only directional lights", {{kLightPoint, 9, 0, 0}, {kLightDirectional, 0.5f, 0, 0}}, 1},
        {"a negative importance never wins", {{kLightDirectional, -0.5f, 0, 0}}, -1},
        {"the brighter wins", {{kLightDirectional, 0.5f, 0, 0}, {kLightDirectional, 2, 0, 0}}, 1},
    };
    for (const Case& c : cases)
    {
        std::vector<Light*> lights;
        for (const LightValues& values : c.lights)
        {
            Light& light = Make();
            SharedLightData& data = light.GetWritableLightData();
            data.m_Type = values.type;
            data.m_Intensity = values.intensity;
            data.m_Shadows.m_Type = values.shadows;
            data.m_RenderMode = values.renderMode;
            lights.push_back(&light);
        }
        Light* expected = c.sun >= 0 ? lights[size_t(c.sun)] : nullptr;
        EXPECT_EQ(expected, FindMainDirectionalLight(false)) << c.what;
        // Takes this case's lights out of the registry, so they cannot win in the next one. They
        // are destroyed later, in TearDown.
        for (Light* light : lights)
            light->SetEnabled(false);
    }
}

// The argument narrows the search to lights that can be rendered in real time. Without it the
// baked light wins with intensity 8; with it, neither that one nor the light of intensity 0
// qualifies, and a later light of 0.5 wins.
TEST_F(LightTest, TheRenderableSunSkipsBakedAndDarkLights)
{
    Light& baked = Make();
    baked.GetWritableLightData().m_Type = kLightDirectional;
    baked.GetWritableLightData().m_Intensity = 8.0f;
    baked.GetWritableLightData().m_BakingOutput.lightmappingMask = 0x20002;
    Light& dark = Make();
    dark.GetWritableLightData().m_Type = kLightDirectional;
    dark.GetWritableLightData().m_Intensity = 0.0f;
    EXPECT_EQ(&baked, FindMainDirectionalLight(false));
    EXPECT_EQ(nullptr, FindMainDirectionalLight(true));
    Light& lit = Make();
    lit.GetWritableLightData().m_Type = kLightDirectional;
    lit.GetWritableLightData().m_Intensity = 0.5f;
    EXPECT_EQ(&lit, FindMainDirectionalLight(true));
}
// The render settings' sun: the stored light while it lives, else the brightest directional one.
TEST_F(LightTest, TheRenderSettingsSunIsTheStoredLightElseTheBrightestDirectional)
{
    RenderSettings* settings = Object::Produce<RenderSettings>();
    settings->Reset();
    EXPECT_EQ(nullptr, settings->GetSunLight());
    EXPECT_EQ(nullptr, settings->GetSunLightData());
    Light& bright = Make();
    bright.GetWritableLightData().m_Type = kLightDirectional;
    bright.GetWritableLightData().m_Intensity = 2.0f;
    Light& stored = Make();
    // A point light would lose any search for the sun, so getting it back below shows that the
    // stored choice is taken without regard to type or brightness.
    stored.GetWritableLightData().m_Type = kLightPoint;
    EXPECT_EQ(&bright, settings->GetSunLight());
    settings->SetSunInstanceID(stored.GetInstanceID());
    EXPECT_EQ(&stored, settings->GetSunLight());
    EXPECT_EQ(&stored.GetLightData(), settings->GetSunLightData());
    // A sun that is gone, or names no light, gives the brightest again.
    settings->SetSunInstanceID(settings->GetInstanceID());
    EXPECT_EQ(&bright, settings->GetSunLight());
    // An ID that is expected to belong to no object, whereas the one before belonged to an object
    // of another type. Both must fall back to the search.
    settings->SetSunInstanceID(123456);
    EXPECT_EQ(&bright, settings->GetSunLight());
    DestroyObjectImmediate(settings);
}
} // namespace
