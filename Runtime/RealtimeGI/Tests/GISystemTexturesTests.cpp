/*
 * Builds one texture for each listed kind of GI data and checks its name, format, usage, colour
 * space, filtering and cleared texels against a table. The choice depends on the graphics caps,
 * which are shared by the process, so the first test overwrites the two format flags it needs and
 * restores them at its end.
 */
#include "Runtime/RealtimeGI/GISystemTextures.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// One row: the kind and the RGB9e5 support flag go in, the other fields are what must come out.
struct TextureExpectation
{
    int kind;
    bool rgb9e5Supported;
    const char* suffix;
    int format;
    // Compared with the texture's usage mode; in the table it is 2 for the two RGBM rows and the
    // baked one.
    int lightmapFormat;
    int colorSpace;
    bool pointFilter;
};

TEST(GISystemTextures, EachKindHasItsFormatNameColourSpaceAndZeroTexels)
{
    // Kind 3 appears twice because its format follows the device: RGB9e5 where supported,
    // otherwise RGBM in eight bits with usage mode 2.
    const TextureExpectation cases[] = {
        {0, true, " Charting", kTexFormatRGBA32, 0, 1, true},
        {2, true, " Emissive fp16", kTexFormatRGBAHalf, 0, 0, true},
        {3, true, " Irradiance RGB9e5", kTexFormatRGB9e5Float, 0, 0, false},
        {3, false, " Irradiance RGBM", kTexFormatRGBA32, 2, 0, false},
        {4, true, " Directionality RGBM", kTexFormatRGBA32, 2, 0, false},
        {5, true, " Baked", kTexFormatRGBA32, 2, 1, false},
        {9, true, " Baked Albedo", kTexFormatARGB32, 0, 1, true},
        {12, true, " Baked Texel Validity", kTexFormatRGBA32, 0, 1, true},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool saved = caps.supportsTextureFormat[kTexFormatRGB9e5Float];
    const bool savedHalf = caps.supportsTextureFormat[kTexFormatRGBAHalf];
    // Forced on so that the emissive row gets its texture whatever the running device supports.
    caps.supportsTextureFormat[kTexFormatRGBAHalf] = true;
    for (const TextureExpectation& c : cases)
    {
        caps.supportsTextureFormat[kTexFormatRGB9e5Float] = c.rgb9e5Supported;
        Texture2D* texture = BuildSystemTexture(64, 32, c.kind);
        ASSERT_NE(texture, nullptr) << c.kind;
        // The size goes between the fixed prefix and the suffix, for example "Virel GI (64x32)
        // Charting".
        EXPECT_EQ(std::string(texture->GetName()), std::string("Virel GI (64x32)") + c.suffix);
        EXPECT_EQ(texture->GetTextureFormat(), c.format) << c.suffix;
        EXPECT_EQ(texture->GetUsageMode(), c.lightmapFormat) << c.suffix;
        EXPECT_EQ(texture->GetStoredColorSpace(), c.colorSpace) << c.suffix;
        EXPECT_EQ(texture->GetFilterMode() == 0, c.pointFilter) << c.suffix;
        EXPECT_EQ(texture->GetWrapMode(), 1) << c.suffix;
        EXPECT_EQ(texture->GetHideFlags(), 61u) << c.suffix;
        const uint8_t* texels = texture->GetRawImageData();
        ASSERT_NE(texels, nullptr) << c.suffix;
        // Counting first gives one failure per texture instead of one per byte.
        size_t nonZero = 0;
        for (size_t i = 0; i < texture->GetRawImageDataSize(); ++i)
            nonZero += texels[i] != 0 ? 1 : 0;
        EXPECT_EQ(nonZero, 0u) << c.suffix;
        DestroySingleObject(texture);
    }
    // A device that cannot sample half floats refuses the emissive texture.
    caps.supportsTextureFormat[kTexFormatRGBAHalf] = false;
    {
        ConsoleCapture console;
        EXPECT_EQ(BuildSystemTexture(4, 4, kGITextureEmissive), nullptr);
    }
    caps.supportsTextureFormat[kTexFormatRGBAHalf] = savedHalf;
    caps.supportsTextureFormat[kTexFormatRGB9e5Float] = saved;
}

TEST(GISystemTextures, AnUnknownKindLogsAndMakesAnUnsuffixedEightBitTexture)
{
    ConsoleCapture console;
    // Kind 8 has no case of its own: the call logs, yet still returns a usable RGBA32 texture that
    // the caller must destroy.
    Texture2D* texture = BuildSystemTexture(8, 8, 8);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(console.Contains("Explicitly handle all the GI texture types in BuildSystemTexture."));
    EXPECT_EQ(std::string(texture->GetName()), "Virel GI (8x8)");
    EXPECT_EQ(texture->GetTextureFormat(), kTexFormatRGBA32);
    DestroySingleObject(texture);
}
} // namespace
