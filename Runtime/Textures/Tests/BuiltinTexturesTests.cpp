/*
 * Checks what the builtin textures hold in memory, which formats they take for given device caps,
 * and which of them serve as defaults for empty texture slots. The fixture's SetUp clears the
 * module's state and turns 16-bit alpha on, but leaves making the set to the test body, so a test
 * can change the caps first or look at the state before the set exists. Several tests call
 * TearDown and SetUp themselves to build the set again under other conditions. The graphics caps
 * are global, so the suite saves the two entries it alters and puts them back. The last test uses
 * no fixture and looks at the set the engine itself has made.
 */
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Each test makes the set itself on its own device. The set graphics start-up made goes first,
// and one is made again the same way when the suite is done, for the tests after it.
class BuiltinTexturesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Goes before any test runs, since InitializeBuiltinTextures makes nothing while a set
        // exists and the tests would then look at the start-up set.
        DeleteBuiltinTextures();
        s_SavedFormatSupport = GetGraphicsCaps().supportsTextureFormat[kTexFormatAlpha16];
        s_SavedFormatUsage = GetGraphicsCaps().formatUsageBits[kGfxFormatA16_UNorm];
    }
    static void TearDownTestSuite()
    {
        // The caps go back before the set is made, because the attenuation and roughness lookups
        // pick their format from them at that moment. In the other order, later tests would get a
        // set shaped by the last test's caps.
        GetGraphicsCaps().supportsTextureFormat[kTexFormatAlpha16] = s_SavedFormatSupport;
        GetGraphicsCaps().formatUsageBits[kGfxFormatA16_UNorm] = s_SavedFormatUsage;
        InitializeBuiltinTextures();
    }
    void SetUp() override
    {
        // Makes no textures: a test calls InitializeBuiltinTextures once its caps are as it wants
        // them. Tests also call this by hand after TearDown to get back to the same starting
        // point.
        ResetBuiltinTexturesState();
        SetSixteenBitAlpha(true, true);
    }
    void TearDown() override { DeleteBuiltinTextures(); }
    // The caps an OpenGL ES device with texture swizzle reports for the 16-bit alpha format: the
    // texture format supported, and the graphics format sampled (into alpha) itself.
    static inline bool s_SavedFormatSupport = false;
    static inline uint32_t s_SavedFormatUsage = 0;
    // Sets the two conditions for 16-bit lookups separately, as a device may have the format
    // without sampling it into alpha. It has to run before InitializeBuiltinTextures to have an
    // effect on the set.
    static void SetSixteenBitAlpha(bool textureFormat, bool sampledAsAlpha)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.supportsTextureFormat[kTexFormatAlpha16] = textureFormat;
        uint32_t& usage = caps.formatUsageBits[kGfxFormatA16_UNorm];
        // Changes the sample bit alone; the format's other usage bits stay as the device reported
        // them.
        usage = sampledAsAlpha ? (usage | kGfxFormatUsageSample) : (usage & ~uint32_t(kGfxFormatUsageSample));
    }
    // Null both for an unknown name and for a texture of another class, such as the volume dither
    // mask. The cube maps do pass this cast, which lets the table test below treat them like the
    // flat textures.
    static Texture2D* Find2D(const char* name) { return dynamic_cast<Texture2D*>(FindBuiltinTexture(name)); }
    // The bytes belong to the texture, so a test that compares two builds copies the first into a
    // vector before calling TearDown.
    static const uint8_t* Pixels(const char* name)
    {
        Texture2D* texture = Find2D(name);
        return texture != nullptr ? texture->GetRawImageData() : nullptr;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the textures are
    // deleted while the test's device still exists.
    TextureTestScope m_Scope;
};

TEST_F(BuiltinTexturesTest, EveryTextureHasItsKindSizeFormatFlagsAndContents)
{
    InitializeBuiltinTextures();
    struct Case
    {
        const char* name;
        int dimension, width, height, format, colorSpace;
        uint32_t hideFlags;
        int wrap, filter, aniso;
        uint8_t texel[4]; // every texel of a plain colour; unchecked when bytes is 0
        // Tells whether to compare texels at all: 0 skips the check for textures with a pattern,
        // which have tests of their own below. The comparison itself takes four bytes per texel.
        int bytes;
    };
    // Format 9 for the two lookups depends on SetUp having turned 16-bit alpha on; with either
    // condition off they would be 8-bit.
    const Case cases[] = {
        {"VirelNormalMap", 2, 4, 4, 4, 0, 125, 0, 1, 0, {127, 127, 255, 255}, 4},
        {"VirelWhite", 2, 4, 4, 4, 1, 125, 0, 1, 0, {255, 255, 255, 255}, 4},
        {"VirelBlack", 2, 4, 4, 4, 1, 125, 0, 1, 0, {0, 0, 0, 0}, 4},
        {"VirelRandomRotation", 2, 16, 16, 4, 0, 125, 0, 1, 0, {}, 0},
        {"VirelRed", 2, 4, 4, 4, 1, 125, 0, 1, 0, {255, 0, 0, 0}, 4},
        {"VirelGrey", 2, 4, 4, 4, 1, 125, 0, 1, 0, {127, 127, 127, 127}, 4},
        {"VirelGrayscaleRamp", 2, 256, 2, 4, 0, 125, 1, 1, 0, {}, 0},
        {"VirelHalo", 2, 64, 64, 1, 0, 125, 1, 1, 0, {}, 0},
        {"VirelAttenuation", 2, 1024, 1, 9, 0, 125, 1, 1, 0, {}, 0},
        {"VirelBlackCube", 4, 1, 1, 4, 1, 61, 1, 1, 1, {0, 0, 0, 0}, 4},
        {"VirelDefault2D", 2, 16, 16, 4, 1, 125, 0, 1, 0, {128, 128, 128, 128}, 4},
        {"VirelDefaultCube", 4, 1, 1, 4, 1, 61, 1, 1, 1, {128, 128, 128, 128}, 4},
        {"VirelDitherMask2D", 2, 4, 64, 1, 0, 61, 0, 0, 0, {}, 0},
        {"VirelNHxRoughness", 2, 256, 64, 9, 0, 125, 1, 1, 0, {}, 0},
    };
    for (const Case& c : cases)
    {
        Texture2D* texture = Find2D(c.name);
        // Has to be an ASSERT: the checks after it go through the pointer.
        ASSERT_NE(nullptr, texture) << c.name;
        EXPECT_STREQ(c.name, texture->GetName());
        EXPECT_EQ(c.dimension, texture->GetDimension()) << c.name;
        EXPECT_EQ(c.width, texture->GetDataWidth()) << c.name;
        EXPECT_EQ(c.height, texture->GetDataHeight()) << c.name;
        EXPECT_EQ(c.format, texture->GetTextureFormat()) << c.name;
        EXPECT_EQ(c.colorSpace, texture->GetStoredColorSpace()) << c.name;
        EXPECT_EQ(c.hideFlags, texture->GetHideFlags()) << c.name;
        EXPECT_EQ(c.wrap, texture->GetWrapMode()) << c.name;
        EXPECT_EQ(c.filter, texture->GetFilterMode()) << c.name;
        EXPECT_EQ(c.aniso, texture->GetAnisoLevel()) << c.name;
        if (c.bytes == 0)
            continue;
        // A cube map's six faces lie one after another in the same data, so a 1x1 cube is checked
        // over 6 texels and a 4x4 flat texture over 16.
        const int images = c.dimension == 4 ? 6 : 1;
        const uint8_t* pixels = texture->GetRawImageData();
        for (int i = 0; i < c.width * c.height * images; ++i)
            ASSERT_EQ(0, std::memcmp(pixels + i * 4, c.texel, 4)) << c.name << " texel " << i;
    }
    EXPECT_GT(Find2D("VirelRed")->GetMipmapCount(), 1) << "the red texture alone has mips";
    EXPECT_EQ(1, Find2D("VirelWhite")->GetMipmapCount());
}

TEST_F(BuiltinTexturesTest, RampHaloAndAttenuationHoldTheirLookups)
{
    InitializeBuiltinTextures();
    const uint8_t* ramp = Pixels("VirelGrayscaleRamp");
    // All four channels hold the column number in both rows: the texel at x 200 is 200, 200, 200,
    // 200.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(x, ramp[(y * 256 + x) * 4 + ch]);

    const uint8_t* halo = Pixels("VirelHalo");
    EXPECT_EQ(0, halo[0]) << "the corner is past the radius";
    EXPECT_EQ(255, halo[32 * 64 + 32]);
    // The centre lies between texels 31 and 32, so (9, 5) mirrors to (54, 58), that is index 329
    // to index 3766.
    EXPECT_EQ(halo[5 * 64 + 9], halo[(63 - 5) * 64 + (63 - 9)]) << "symmetric about the centre";

    std::vector<uint16_t> attenuation(1024);
    // 1024 texels of two bytes each. Copying them out avoids reading the byte buffer through a
    // uint16_t pointer.
    std::memcpy(attenuation.data(), Pixels("VirelAttenuation"), 2048);
    EXPECT_EQ(65535, attenuation[0]);
    EXPECT_EQ(0, attenuation[1023]);
    // 1 / (1 + 25 * 0.25) at a quarter, and the fade to 0 past 0.64.
    EXPECT_EQ(static_cast<uint16_t>(65535.0f / 7.25f + 0.5f), attenuation[256]);
    // At 900 / 1024, about 0.879, the plain falloff would give 65535 / 22.97, about 2852. A
    // smaller value shows that the fade is applied on top of it.
    EXPECT_LT(attenuation[900], static_cast<uint16_t>(65535.0f / (1.0f + 25.0f * 900.0f / 1024.0f)));
    // The function also takes inputs outside the table's range and answers 0 past the end.
    EXPECT_FLOAT_EQ(0.0f, ComputeLightAttenuation(1.5f));
    EXPECT_FLOAT_EQ(1.0f, ComputeLightAttenuation(0.0f));
}

TEST_F(BuiltinTexturesTest, LookupsFallBackToEightBitsWithoutSixteenBitSamplingInAlpha)
{
    struct Case
    {
        const char* what;
        bool textureFormat;
        bool sampledAsAlpha;
        TextureFormat expected;
    };
    const Case cases[] = {
        {"swizzled into alpha", true, true, kTexFormatAlpha16},
        {"kept in red (Metal's R16Unorm)", true, false, kTexFormatAlpha8},
        {"no 16-bit texture format", false, false, kTexFormatAlpha8},
    };
    // The old set has to be deleted in each pass, or the call to make it would return early and
    // the format of the previous case would be tested again.
    for (const Case& c : cases)
    {
        DeleteBuiltinTextures();
        ResetBuiltinTexturesState();
        SetSixteenBitAlpha(c.textureFormat, c.sampledAsAlpha);
        InitializeBuiltinTextures();
        for (const char* name : {"VirelAttenuation", "VirelNHxRoughness"})
            EXPECT_EQ(c.expected, Find2D(name)->GetTextureFormat()) << name << ", " << c.what;
    }

    DeleteBuiltinTextures();
    ResetBuiltinTexturesState();
    SetSixteenBitAlpha(false, false);
    InitializeBuiltinTextures();
    EXPECT_EQ(255, Pixels("VirelAttenuation")[0]);
    EXPECT_EQ(0, Pixels("VirelAttenuation")[1023]);

    // The 8-bit specular lookup matches the 16-bit one to within its step.
    std::vector<uint8_t> eight(Pixels("VirelNHxRoughness"), Pixels("VirelNHxRoughness") + 256 * 64);
    // SetUp turns 16-bit alpha back on, so the same lookup is now built at the higher precision.
    TearDown();
    SetUp();
    InitializeBuiltinTextures();
    const uint8_t* sixteen = Pixels("VirelNHxRoughness");
    for (int i = 0; i < 256 * 64; ++i)
    {
        uint16_t value;
        std::memcpy(&value, sixteen + i * 2, 2);
        // Dividing by 257 maps 0..65535 onto 0..255, since 65535 / 257 is exactly 255. A tolerance
        // of one step allows for the two builds rounding differently.
        ASSERT_NEAR(eight[i], value / 257.0, 1.0) << "texel " << i;
    }
}

TEST_F(BuiltinTexturesTest, SpecularLookupPeaksAtTheHighlightAndFadesInItsLastColumn)
{
    // With 8-bit texels a byte index is a texel index: row * 256 + column, where the row follows
    // roughness and the column n.h.
    SetSixteenBitAlpha(false, false);
    InitializeBuiltinTextures();
    const uint8_t* lookup = Pixels("VirelNHxRoughness");
    EXPECT_EQ(0, lookup[0]) << "n.h 0";
    EXPECT_EQ(0, lookup[255]) << "last column at roughness 0 is faded out";
    EXPECT_EQ(255, lookup[4 * 256 + 255]) << "row 4 is past the fade and clamps to 1";
    // Along a row the lookup only grows with n.h.
    for (int x = 1; x < 255; ++x)
        ASSERT_LE(lookup[20 * 256 + x - 1], lookup[20 * 256 + x]) << x;
}

// The generator's outputs from its documented seeding, worked out here from the seed.
std::vector<uint32_t> XorShiftOutputs(int count)
{
    // Each word is the one before it times the multiplier plus 1, wrapping at 32 bits. From seed 0
    // the state starts 0, 1, 1812433254, and the fourth word follows from the third.
    uint32_t s[4] = {0, 0, 0, 0};
    for (int i = 1; i < 4; ++i)
        s[i] = s[i - 1] * 1812433253u + 1u;
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i)
    {
        // Mixes the oldest word before the shift below overwrites it.
        uint32_t t = s[0] ^ (s[0] << 11);
        t ^= t >> 8;
        s[0] = s[1], s[1] = s[2], s[2] = s[3];
        // After the shift s[3] still holds the newest word, which s[2] now holds as well, so both
        // reads on the right see the old value.
        s[3] = t ^ s[3] ^ (s[3] >> 19);
        out.push_back(s[3]);
    }
    return out;
}

TEST_F(BuiltinTexturesTest, RandomRotationsFollowTheSeededGeneratorTexelByTexel)
{
    InitializeBuiltinTextures();
    const std::vector<uint8_t> first(Pixels("VirelRandomRotation"), Pixels("VirelRandomRotation") + 16 * 16 * 4);
    const std::vector<uint32_t> outputs = XorShiftOutputs(3);
    for (int i = 0; i < 3; ++i)
    {
        // The low 23 bits times about 2 to the power -23 give a fraction of a turn from 0 to 1,
        // which two pi turns into radians. One generator output is used per texel.
        const float angle = static_cast<float>(outputs[i] & 0x7FFFFFu) * 1.1920930e-7f * 6.2831855f;
        const float c = std::cos(angle), s = std::sin(angle);
        const uint8_t* texel = first.data() + i * 4;
        // The four channels are the rotation matrix cos, -sin, sin, cos, each moved from -1..1 to
        // 0..255. An angle of 0 gives 255, 128, 128, 255, as a zero entry becomes 127.5 and rounds
        // up.
        EXPECT_EQ(static_cast<uint8_t>((c * 0.5f + 0.5f) * 255.0f + 0.5f), texel[0]) << i;
        EXPECT_EQ(static_cast<uint8_t>((0.5f - s * 0.5f) * 255.0f + 0.5f), texel[1]) << i;
        EXPECT_EQ(static_cast<uint8_t>((s * 0.5f + 0.5f) * 255.0f + 0.5f), texel[2]) << i;
        EXPECT_EQ(texel[0], texel[3]) << i;
    }
    TearDown();
    SetUp();
    InitializeBuiltinTextures();
    // A rebuild after the state reset has to give the same bytes, so the noise does not depend on
    // how often the set was made before.
    EXPECT_EQ(0, std::memcmp(first.data(), Pixels("VirelRandomRotation"), first.size())) << "reseeded build";
}

TEST_F(BuiltinTexturesTest, DitherPatternsLightOneMoreTexelEachAndTheVolumeHoldsTheSameBytes)
{
    InitializeBuiltinTextures();
    const uint8_t* mask = Pixels("VirelDitherMask2D");
    // The 4x64 mask is a stack of sixteen 4x4 patterns, so pattern k occupies the 16 bytes from k
    // * 16.
    for (int k = 0; k < 16; ++k)
    {
        int lit = 0;
        for (int j = 0; j < 16; ++j)
        {
            ASSERT_TRUE(mask[k * 16 + j] == 0 || mask[k * 16 + j] == 255);
            lit += mask[k * 16 + j] == 255;
        }
        // A count of 8 is left out: pattern 7 lights 7 texels, pattern 8 lights 9 and pattern 15
        // all 16.
        EXPECT_EQ(k <= 7 ? k : k + 1, lit) << "pattern " << k;
    }
    Texture3D* volume = dynamic_cast<Texture3D*>(FindBuiltinTexture("VirelDitherMask3D"));
    ASSERT_NE(nullptr, volume);
    EXPECT_EQ(16, volume->GetDepth());
    EXPECT_EQ(0, volume->GetFilterMode());
    EXPECT_EQ(61u, volume->GetHideFlags());
    // 4 * 4 * 16 is 256 bytes. Slice k of the volume is pattern k of the flat mask, so the two can
    // be compared in one go.
    EXPECT_EQ(0, std::memcmp(mask, volume->GetImageData(), 256));
}

TEST_F(BuiltinTexturesTest, HandlesAnswerNoneBeforeTheSetIsMade)
{
    // Relies on SetUp leaving the set unmade; the handle getters have to cope with being called
    // that early.
    EXPECT_FALSE(GetBuiltinBlackTextureHandle().IsValid());
    EXPECT_FALSE(GetBuiltinBlackCubeTextureHandle().IsValid());
    InitializeBuiltinTextures();
    EXPECT_TRUE(GetBuiltinBlackTextureHandle().IsValid());
    EXPECT_TRUE(GetBuiltinBlackCubeTextureHandle().IsValid());
}

TEST_F(BuiltinTexturesTest, SecondCallMakesNothing)
{
    InitializeBuiltinTextures();
    dynamic_array<Object*> before;
    Object::CollectObjectsOfType(Texture::GetTypeStatic(), before, true);
    const Texture* white = FindBuiltinTexture("VirelWhite");
    InitializeBuiltinTextures();
    dynamic_array<Object*> after;
    Object::CollectObjectsOfType(Texture::GetTypeStatic(), after, true);
    // The count catches textures made a second time, and the pointer check below catches a name
    // that now leads to another object.
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(white, FindBuiltinTexture("VirelWhite"));
}

TEST_F(BuiltinTexturesTest, DefaultTexturesFollowTheDevicesDimensions)
{
    EXPECT_FALSE(GetDefaultTextureId(kTexDim2D).IsValid()) << "none before they are made";
    EXPECT_EQ(nullptr, GetBuiltinBlackTexture());
    struct Case
    {
        bool volumes, arrays, cubeArrays;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, false, false}, Case{false, true, false}})
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        // Set before the textures are made, since the volume and array defaults exist where the
        // device has their dimension.
        caps.has3DTextures = c.volumes, caps.hasTexture2DArrays = c.arrays, caps.hasCubemapArrays = c.cubeArrays;
        InitializeBuiltinTextures();
        const std::string what = std::to_string(c.volumes) + std::to_string(c.arrays) + std::to_string(c.cubeArrays);
        EXPECT_FALSE(GetDefaultTextureId(kTexDimNone).IsValid()) << what;
        EXPECT_TRUE(GetDefaultTextureId(kTexDim2D).IsValid()) << what;
        // A slot that accepts any dimension gets the 2D default.
        EXPECT_EQ(GetDefaultTextureId(kTexDim2D), GetDefaultTextureId(kTexDimAny)) << what;
        EXPECT_EQ(FindBuiltinTexture("VirelDefaultCube")->GetTextureID(), GetDefaultTextureId(kTexDimCube)) << what;
        EXPECT_EQ(c.volumes, GetDefaultTextureId(kTexDim3D).IsValid()) << what;
        EXPECT_EQ(c.arrays, GetDefaultTextureId(kTexDim2DArray).IsValid()) << what;
        EXPECT_EQ(c.cubeArrays, GetDefaultTextureId(kTexDimCubeArray).IsValid()) << what;
        EXPECT_EQ(c.volumes, FindBuiltinTexture("VirelDitherMask3D") != nullptr) << what;
        // Numbers outside the known dimensions give an invalid handle.
        EXPECT_FALSE(GetDefaultTextureId(7).IsValid());
        EXPECT_FALSE(GetDefaultTextureId(-1).IsValid());

        // The bindings by dimension were set before dimension 1 took the 2D default.
        for (int d = 0; d < kTexDimCount; ++d)
        {
            const TexturePropertyValue& env = GetDefaultTexturePropertyValue(d);
            EXPECT_EQ(d, env.dimension) << what << " dimension " << d;
            EXPECT_EQ(1, env.declaredDimension);
            EXPECT_EQ(-1, env.extra);
            // The one dimension where the two differ: the getter answers kTexDimAny with the 2D
            // default, while the binding stored for it holds no texture.
            EXPECT_EQ(d == kTexDimAny ? TextureHandle() : GetDefaultTextureId(d), env.texture) << what << " " << d;
        }
        // What an unbound material slot falls back to.
        EXPECT_EQ(GetDefaultTextureId(kTexDimCube), GetDefaultTexEnv(kTexDimCube)->texture) << what;

        // The device's builtin parameters; the volume dither mask binds none where it was not made.
        const BuiltinShaderParams& builtins = m_Scope.device.GetBuiltinParams();
        EXPECT_TRUE(builtins.dirty);
        EXPECT_EQ(GetBuiltinBlackTextureHandle(), builtins.textures[1].texture);
        EXPECT_EQ(FindBuiltinTexture("VirelNormalMap")->GetTextureID(), builtins.textures[7].texture);
        EXPECT_EQ(GetBuiltinBlackCubeTextureHandle(), builtins.textures[8].texture);
        EXPECT_EQ(kTexDimCube, builtins.textures[20].dimension);
        EXPECT_EQ(FindBuiltinTexture("VirelWhite")->GetTextureID(), builtins.textures[12].texture);
        // Without volume textures this slot stays wholly empty, with dimension 0 as well as an
        // invalid handle.
        EXPECT_EQ(c.volumes ? kTexDim3D : 0, builtins.textures[16].dimension) << what;
        EXPECT_EQ(c.volumes, builtins.textures[16].texture.IsValid()) << what;
        EXPECT_EQ(FindBuiltinTexture("VirelNHxRoughness")->GetTextureID(), builtins.textures[19].texture);
        EXPECT_FALSE(builtins.textures[21].texture.IsValid()) << "the second reflection cube is not bound here";
        TearDown();
        SetUp();
        // Clears the device's parameters between passes; otherwise the pass without volumes could
        // find the mask bound by the pass before it.
        m_Scope.device.GetBuiltinParams().Reset();
    }
}

TEST_F(BuiltinTexturesTest, BindingATextureOfAnotherDimensionLogsItsError)
{
    // The name table may already exist from engine start-up. The test makes one if there is none,
    // and cleans up just the one it made.
    const bool ownNames = !AreFastPropertyNamesInitialized();
    if (ownNames)
        InitializeFastPropertyNames();
    struct Case
    {
        int declared, dimension;
        bool valid, logged;
    };
    const Case cases[] = {
        {kTexDimCube, kTexDim2D, true, true},
        {kTexDimAny, kTexDim3D, true, false},
        {kTexDim2D, kTexDim2D, true, false},
        {kTexDimCube, 0, false, false}, // clearing a slot is no mismatch
    };
    for (const Case& c : cases)
    {
        // A new slot and a new capture for each case, so no earlier binding or message counts
        // towards this one.
        TexturePropertyValue slot;
        slot.declaredDimension = c.declared;
        ConsoleCapture console;
        TexturePropertyValue::Set(slot, c.valid ? TextureHandle(7) : TextureHandle(), c.dimension, 3,
                                  FastPropertyName::FromName("_EnvCube"));
        EXPECT_EQ(c.logged ? 1 : 0, console.Count("Dimensions must match")) << c.declared << " " << c.dimension;
        // A mismatch is reported but not refused: the slot takes the new dimension and flags even
        // when the error is logged.
        EXPECT_EQ(c.dimension, slot.dimension);
        EXPECT_EQ(3, slot.flags);
    }
    TexturePropertyValue slot;
    slot.declaredDimension = kTexDimCube;
    ConsoleCapture console;
    TexturePropertyValue::Set(slot, TextureHandle(7), kTexDim2D, 0, FastPropertyName::FromName("_EnvCube"));
    // The whole text is compared once, as it has to name both dimensions and the property for a
    // user to find the slot.
    EXPECT_EQ(
        1, console.Count("Error assigning 2D texture to cubemap texture property '_EnvCube': Dimensions must match"));
    // Reached even when a check fails, as the checks above are EXPECTs, which carry on.
    if (ownNames)
        CleanupFastPropertyNames();
}
} // namespace

namespace
{
// The test executable runs inside the engine's start-up: its graphics start-up made the set,
// and the defaults a material slot without a texture falls back to are the set's.
TEST(BuiltinTexturesStartup, GraphicsStartUpMakesTheSetOnceAndBindsItsDefaults)
{
    // Makes no set of its own. It finds the one from start-up, or the one the fixture's suite made
    // when it finished.
    const Texture* white = FindBuiltinTexture("VirelWhite");
    ASSERT_NE(nullptr, white);
    const Texture* default2D = FindBuiltinTexture("VirelDefault2D");
    ASSERT_NE(nullptr, default2D);
    EXPECT_EQ(default2D, Texture::GetDefaultTexture(kTexDim2D));
    EXPECT_EQ(default2D->GetTextureID(), GetDefaultTexEnv(kTexDim2D)->texture);
    EXPECT_EQ(FindBuiltinTexture("VirelDefaultCube")->GetTextureID(), GetDefaultTexEnv(kTexDimCube)->texture);

    // Graphics start-up again (a second device) makes nothing new.
    dynamic_array<Object*> before;
    Object::CollectObjectsOfType(Texture::GetTypeStatic(), before, true);
    // Fires the callback that engine graphics start-up uses, in place of bringing up a second
    // device.
    GetGlobalCallbackTable().initializedEngineGraphics.Invoke();
    dynamic_array<Object*> after;
    Object::CollectObjectsOfType(Texture::GetTypeStatic(), after, true);
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(white, FindBuiltinTexture("VirelWhite"));
}
} // namespace
