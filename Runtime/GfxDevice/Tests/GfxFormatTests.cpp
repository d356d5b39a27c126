/*
 * Checks the graphics-format table and the functions built on it on chosen samples: names, flag
 * queries, image and mip sizes, mappings from texture and render texture codes, the fallback walk
 * and the decompression warning. Most tests are small tables of inputs and expected values, or
 * plain runs of EXPECT checks, so one wrong entry does not hide the others. The fallback tests
 * write usage bits into the shared GetGraphicsCaps() object, and their fixture resets it before
 * and after. Expected sizes are plain numbers, worked out from block sizes rather than taken from
 * the functions under test.
 */
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Takes at least one row of each naming style: plain channel and bit counts, packed names, depth
// and stencil, compressed names with their channel prefix, and rows such as 143 and 145 that print
// without a type suffix.
TEST(GfxFormat, NamesAreComposedFromTheRows)
{
    const struct
    {
        uint32_t format;
        const char* name;
    } cases[] = {
        {0, "None"},
        {1, "R8 sRGB"},
        {8, "RGBA8 UNorm"},
        {12, "RGBA8 SNorm"},
        {16, "RGBA8 UInt"},
        {33, "R16 SInt"},
        {45, "R16 SFloat"},
        {52, "RGBA32 SFloat"},
        {53, "R5G6B5 UNorm"},
        {59, "RGB9E5 UFloat"},
        {61, "Alpha8 UNorm"},
        {62, "Alpha16 UNorm"},
        {66, "BGRA8 UNorm"},
        {84, "ARGB8 sRGB"},
        {86, "ARGB32 SFloat"},
        {89, "D24 UInt S8 UInt"},
        {92, "S8 UInt"},
        {93, "RGB Compressed DXT1 sRGB"},
        {100, "R Compressed BC4 SNorm"},
        {103, "RGB Compressed BC6H UFloat"},
        {121, "RGBA Compressed ETC2 punchthrough UNorm"},
        {129, "RGBA Compressed ASTC4X4 UNorm"},
        {140, "YUV"},
        {141, "RGBA4 UNorm"},
        {143, "RGBA4"},
        {145, "YUV"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.name), GetGfxFormatName(static_cast<GfxFormat>(c.format)).c_str()) << c.format;
}

TEST(GfxFormat, UniformFamiliesFollowTheirRule)
{
    // Block size, components, fallback and alpha row of a sample of each family.
    const struct
    {
        GfxFormat format;
        // The block size is channels times bytes per channel: RG16 is 2 x 2 = 4 and RGB32 is 3 x 4
        // = 12. A fourth channel counts as alpha, so RGBA8 has 3 and 1.
        uint32_t blockSize, color, alpha;
        // The two are independent: the 32-bit integer formats have no fallback and still name
        // their RGBA32 row as alphaFormat.
        GfxFormat fallback, alphaFormat;
        uint32_t flags;
    } cases[] = {
        {kGfxFormatR8_SRGB, 1, 1, 0, kGfxFormatRGBA8_SRGB, kGfxFormatRGBA8_SRGB, 0x1C},
        {kGfxFormatRGB8_UNorm, 3, 3, 0, kGfxFormatRGBA8_UNorm, kGfxFormatRGBA8_UNorm, 0x18},
        {kGfxFormatRGBA8_UNorm, 4, 3, 1, kGfxFormatNone, kGfxFormatRGBA8_UNorm, 0x18},
        {kGfxFormatRG16_SNorm, 4, 2, 0, kGfxFormatRGBA16_SNorm, kGfxFormatRGBA16_SNorm, 0x28},
        {kGfxFormatR32_UInt, 4, 1, 0, kGfxFormatNone, kGfxFormatRGBA32_UInt, 0x50},
        {kGfxFormatRGB32_SInt, 12, 3, 0, kGfxFormatNone, kGfxFormatRGBA32_SInt, 0x60},
        {kGfxFormatRGBA16_SFloat, 8, 3, 1, kGfxFormatRGBA32_SFloat, kGfxFormatRGBA16_SFloat, 0xA0},
        {kGfxFormatRGBA32_SFloat, 16, 3, 1, kGfxFormatNone, kGfxFormatRGBA32_SFloat, 0xA0},
    };
    for (const auto& c : cases)
    {
        const GfxFormatDesc& row = GetGfxFormatDesc(c.format);
        EXPECT_EQ(c.blockSize, row.blockSize) << c.format;
        EXPECT_EQ(c.color, row.colorComponents) << c.format;
        EXPECT_EQ(c.alpha, row.alphaComponents) << c.format;
        EXPECT_EQ(c.fallback, row.fallbackFormat) << c.format;
        EXPECT_EQ(c.alphaFormat, row.alphaFormat) << c.format;
        EXPECT_EQ(c.flags, row.flags) << c.format;
    }
    EXPECT_EQ(kTexFormatR8, GetTextureFormatOfGfxFormat(kGfxFormatR8_UNorm));
    EXPECT_EQ(kTexFormatRGBFloat, GetTextureFormatOfGfxFormat(kGfxFormatRGB32_SFloat));
    EXPECT_EQ(kRTFormatARGBHalf, GetGfxFormatDesc(kGfxFormatRGBA16_SFloat).renderTextureFormat);
    // kRTFormatCount stands for "no render texture format" in a row.
    EXPECT_EQ(kRTFormatCount, GetGfxFormatDesc(kGfxFormatRGBA8_SNorm).renderTextureFormat);
}

TEST(GfxFormat, FlagQueries)
{
    EXPECT_TRUE(IsCompressedFormat(kGfxFormatRGB_ETC2_UNorm));
    EXPECT_FALSE(IsCompressedFormat(kGfxFormatYUV2));
    EXPECT_TRUE(IsSRGBFormat(kGfxFormatRGBA_ASTC4X4_SRGB));
    EXPECT_TRUE(IsDepthFormat(kGfxFormatD24_UInt_S8_UInt));
    EXPECT_TRUE(IsStencilFormat(kGfxFormatD24_UInt_S8_UInt));
    // A stencil-only format is not a depth format, although D24 S8 above answers yes to both
    // questions.
    EXPECT_FALSE(IsDepthFormat(kGfxFormatS8_UInt));
    EXPECT_TRUE(IsDepthFormat(kGfxFormatDefaultDepth));
    EXPECT_TRUE(IsHalfFormat(kGfxFormatRG16_SFloat));
    EXPECT_FALSE(IsHalfFormat(kGfxFormatRG32_SFloat));
    EXPECT_TRUE(IsFloat32Format(kGfxFormatARGB32_SFloat));
    EXPECT_TRUE(IsUnnormalizedFormat(kGfxFormatR16_UInt));
    // Depth rows stored as integers count too, as they do not carry the normalized flag.
    EXPECT_TRUE(IsUnnormalizedFormat(kGfxFormatD16_UInt));
    EXPECT_FALSE(IsUnnormalizedFormat(kGfxFormatRGBA8_SRGB));
    // Alpha-only means no colour component at all; R8 has the same size but one colour component.
    EXPECT_TRUE(IsAlphaOnlyFormat(kGfxFormatA8_UNorm));
    EXPECT_FALSE(IsAlphaOnlyFormat(kGfxFormatR8_UNorm));
    EXPECT_EQ(4u, GetFormatBlockFootprint(kGfxFormatRGBA_DXT5_UNorm));
    // The block is 16 x 8 texels, and the single number returned is 16.
    EXPECT_EQ(16u, GetFormatBlockFootprint(kGfxFormatRGB_PVRTC_2Bpp_UNorm));
    EXPECT_EQ(12u, GetFormatBlockFootprint(kGfxFormatRGBA_ASTC12X12_SRGB));
    EXPECT_EQ(1u, GetFormatBlockFootprint(kGfxFormatRGBA16_UNorm));
    // The minimum dimension is not the block size: ASTC 12 x 12 gives 1 because its row lacks the
    // minimum-block-size flag, while EAC has the flag and gives its block side, 4.
    EXPECT_EQ(1u, GetMinimumDimension(kGfxFormatRGBA_ASTC12X12_SRGB));
    EXPECT_EQ(4u, GetMinimumDimension(kGfxFormatR_EAC_UNorm));
    // Codes past the table read as "None".
    EXPECT_FALSE(IsValidGfxFormat(146));
    // An out-of-range code reads as row 0, whose block size is 0, so callers get an empty size and
    // not a read past the table.
    EXPECT_EQ(0u, GetBlockSize(static_cast<GfxFormat>(1000)));
    EXPECT_EQ(std::string("None"), GetGfxFormatName(static_cast<GfxFormat>(146)).c_str());
}

// Sides are rounded up to whole blocks: 5 x 5 in DXT1 is 2 x 2 blocks of 8 bytes, 32 in all, and
// 13 x 13 in ASTC 5 x 5 is 3 x 3 blocks of 16, 144 in all. A zero or negative side gives 0.
TEST(GfxFormat, SliceSizes)
{
    const struct
    {
        int width, height;
        GfxFormat format;
        size_t bytes;
    } cases[] = {
        {1, 1, kGfxFormatRGB_DXT1_UNorm, 8},
        {5, 5, kGfxFormatRGB_DXT1_UNorm, 32},
        {8, 8, kGfxFormatRGB_PVRTC_2Bpp_UNorm, 64},
        {4, 4, kGfxFormatRGB_ETC_UNorm, 8},
        {1, 1, kGfxFormatRGBA_ETC2_UNorm, 16},
        // ETC images are whole blocks, also for sides that are not multiples of 4.
        {5, 4, kGfxFormatRGB_ETC2_UNorm, 16},
        {6, 6, kGfxFormatRG_EAC_UNorm, 64},
        {13, 13, kGfxFormatRGBA_ASTC5X5_UNorm, 144},
        {3, 2, kGfxFormatRGB8_UNorm, 18},
        {0, 4, kGfxFormatRGBA8_UNorm, 0},
        {4, -1, kGfxFormatRGBA8_UNorm, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, ComputeGfxImageSize(c.width, c.height, c.format))
            << c.width << "x" << c.height << " " << c.format;
    // Three slices of 2 x 2 texels at 4 bytes each.
    EXPECT_EQ(3u * 16, ComputeGfxVolumeSize(2, 2, 3, kGfxFormatRGBA8_UNorm));
}

// The same block rounding, asked for by TextureFormat. Uncompressed rows are not padded, so 3 x 5
// in RGB24 is 45 bytes, and a crunched format gives 0 whatever its sides.
TEST(GfxFormat, TextureFormatLevelSizes)
{
    const struct
    {
        int width, height;
        TextureFormat format;
        size_t bytes;
    } cases[] = {
        {4, 4, kTexFormatPVRTC_RGB2, 32},      {1, 1, kTexFormatDXT1, 8},
        {1, 1, kTexFormatASTC_RGB_4x4, 16},    {13, 13, kTexFormatASTC_RGB_5x5, 144},
        {64, 64, kTexFormatDXT1Crunched, 0},   {2, 2, kTexFormatYUY2, 8},
        {2, 2, kTexFormatETC2_RGBA8, 16},      {6, 6, kTexFormatETC2_RGBA8, 64},
        {5, 5, kTexFormatETC2_RGB, 32},        {3, 5, kTexFormatRGB24, 45},
        {3, 3, kTexFormatASTC_RGBA_12x12, 16}, {0, 3, kTexFormatRGBA32, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, ComputeTextureLevelSize(c.width, c.height, c.format)) << c.format;
    // The levels are 4 x 4, 2 x 2 and 1 x 1 texels: 64 + 16 + 4 bytes.
    EXPECT_EQ(84u, TotalMipLevelsByteSize(4, 4, kTexFormatRGBA32, 3));
    EXPECT_EQ(0u, TotalMipLevelsByteSize(0, 4, kTexFormatRGBA32, 3));
    // Levels below one texel count as 1 x 1.
    EXPECT_EQ(64u + 16 + 4 + 4, TotalMipLevelsByteSize(4, 4, kTexFormatRGBA32, 4));
    // The full chain stops at the first 1 x 1 level, so it does not have the extra 4 bytes of the
    // four-level request above.
    EXPECT_EQ(64u + 16 + 4, ComputeFullMipChainSize(4, 4, kTexFormatRGBA32));
    EXPECT_EQ(4, BytesPerPixelForFormat(kTexFormatImageRGBA32));
    EXPECT_EQ(2, BytesPerPixelForFormat(kTexFormatImageRGB565));
    EXPECT_EQ(0, BytesPerPixelForFormat(static_cast<TextureFormat>(64)));
    EXPECT_EQ(12, RowBytesForFormat(3, kTexFormatRGBA32));
}

// The largest side decides, rounded down to a power of two: 300 counts like 256 and gives 9
// levels. Depth takes part as well, so 1 x 1 x 16 gives 5, and all-zero sides give 0.
TEST(GfxFormat, MipLevelCounts)
{
    EXPECT_EQ(1, MipLevelCountForSize(1, 1, 1));
    EXPECT_EQ(9, MipLevelCountForSize(256, 1, 1));
    EXPECT_EQ(9, MipLevelCountForSize(300, 200, 1));
    EXPECT_EQ(11, MipLevelCountForSize(1024, 512, 1));
    EXPECT_EQ(0, MipLevelCountForSize(0, 0, 0));
    EXPECT_EQ(5, MipLevelCountForSize(1, 1, 16));
}

TEST(GfxFormat, CodeSpaceMappings)
{
    // Asking for sRGB is harmless where no such row exists: the linear one comes back.
    EXPECT_EQ(kGfxFormatA8_UNorm, GetGfxFormatForTextureFormat(kTexFormatAlpha8, true));
    EXPECT_EQ(kGfxFormatRGB_ETC2_SRGB, GetGfxFormatForTextureFormat(kTexFormatETC_RGB4, true));
    EXPECT_EQ(kGfxFormatRGB_ETC_UNorm, GetGfxFormatForTextureFormat(kTexFormatETC_RGB4, false));
    EXPECT_EQ(kGfxFormatARGB8_SRGB, GetGfxFormatForTextureFormat(kTexFormatARGB32, true));
    EXPECT_EQ(kGfxFormatRGBA_ASTC6X6_UNorm, GetGfxFormatForTextureFormat(kTexFormatASTC_RGBA_6x6, false));
    EXPECT_EQ(kGfxFormatRGBA_ASTC6X6_SRGB, GetGfxFormatForTextureFormat(kTexFormatASTC_RGB_6x6, true));
    EXPECT_EQ(kGfxFormatNone, GetGfxFormatForTextureFormat(kTexFormatImageRGBA32, false));
    // Negative and past-the-end codes must come back as None.
    EXPECT_EQ(kGfxFormatNone, GetGfxFormatForTextureFormat(static_cast<TextureFormat>(-3), false));
    EXPECT_EQ(kGfxFormatBGRA8_SRGB, GetGfxFormatForRenderTextureFormat(kRTFormatBGRA32, true));
    EXPECT_EQ(kGfxFormatDefaultShadowMap, GetGfxFormatForRenderTextureFormat(kRTFormatShadowMap, true));
    EXPECT_EQ(kGfxFormatBGR10XR_UNorm, GetGfxFormatForRenderTextureFormat(kRTFormatBGR101010_XR, false));
    EXPECT_EQ(kGfxFormatNone, GetGfxFormatForRenderTextureFormat(kRTFormatCount, false));
    EXPECT_TRUE(IsFloatRenderTextureFormat(kRTFormatRGB111110Float));
    EXPECT_FALSE(IsFloatRenderTextureFormat(kRTFormatARGB64));
    // Every texture format's rows describe that texture format back, where they name one.
    for (int code = 1; code < kTexFormatCount; ++code)
    {
        const GfxFormat linear = GetGfxFormatForTextureFormat(static_cast<TextureFormat>(code), false);
        const TextureFormat back = GetTextureFormatOfGfxFormat(linear);
        // Compares sizes and not codes, because several texture formats share a row: crunched DXT1
        // maps to the DXT1 row, which names plain DXT1 in return.
        if (linear != kGfxFormatNone && back != kTexFormatNone && code < 54)
        {
            EXPECT_EQ(BytesPerPixelForFormat(static_cast<TextureFormat>(code)), BytesPerPixelForFormat(back)) << code;
        }
    }
}

// Usage bits live in one shared object, so both resets are needed to keep tests independent of
// their order.
class GfxFormatCompatibility : public testing::Test
{
protected:
    void SetUp() override { GetGraphicsCaps() = GraphicsCaps(); }
    void TearDown() override { GetGraphicsCaps() = GraphicsCaps(); }
    // Adds the bit to whatever is already set, so calls within one test build up.
    void Sampleable(GfxFormat format) { GetGraphicsCaps().formatUsageBits[format] |= kGfxFormatUsageSample; }
};

TEST_F(GfxFormatCompatibility, WalksTheFallbackChain)
{
    Sampleable(kGfxFormatRGBA32_SFloat);
    // The chain is RGB9E5, RGB16 SFloat, RGBA16 SFloat, RGBA32 SFloat; only the last has the bit
    // here. Once RGBA16 gains it below, the walk stops one step earlier.
    EXPECT_EQ(kGfxFormatRGBA32_SFloat, GetNearestSampleableFormat(kGfxFormatRGB9E5_UFloat));
    Sampleable(kGfxFormatRGBA16_SFloat);
    EXPECT_EQ(kGfxFormatRGBA16_SFloat, GetNearestSampleableFormat(kGfxFormatRGB9E5_UFloat));
    // A chain that ends without a supported format.
    EXPECT_EQ(kGfxFormatNone, GetNearestSampleableFormat(kGfxFormatRGBA_ASTC4X4_UNorm));
    Sampleable(kGfxFormatRGBA8_UNorm);
    EXPECT_EQ(kGfxFormatRGBA8_UNorm, GetNearestSampleableFormat(kGfxFormatRGBA_ASTC4X4_UNorm));
    // RGBA8 can be sampled by now, but it has no render usage bit, so the same chain ends in None.
    EXPECT_EQ(kGfxFormatNone, GetCompatibleFormat(kGfxFormatRGBA_ASTC4X4_UNorm, GetRenderUsageInfo(0)));
    EXPECT_EQ(kGfxFormatNone, GetNearestSampleableFormat(static_cast<GfxFormat>(500)));
}

TEST(GfxFormat, DecompressionWarningNamesTheFormat)
{
    // Has to exist before the warning is issued, or there would be no text to compare.
    ConsoleCapture capture;
    WarnFormatDecompression(kGfxFormatRGBA_ASTC8X8_SRGB);
    // The whole text is compared, prefix and newline included, so a change in how the format name
    // is composed also shows up here.
    EXPECT_EQ("WARNING: RGBA Compressed ASTC8X8 sRGB format is not supported, decompressing texture\n", capture.Text());
}

} // namespace
