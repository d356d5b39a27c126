/*
 * Checks image conversion between texture formats, largely by comparing output bytes with values
 * worked out by hand. Tables of cases go through Convert, which converts into a tightly packed
 * buffer and returns it; the pitch, compressed-block and refusal tests call ConvertImage directly.
 * Refusals in the table are read from both the return value and the captured console text. The
 * last test takes its expected pixels from BlitPixels instead, so the two routes must agree on the
 * same source.
 */
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ConvertImage.h"
#include "Runtime/GfxDevice/PixelBlit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Gives the in-memory bytes of the values in the machine's own byte order, so packed words and
// floats can be written as numbers in the tables.
template <typename T> std::vector<uint8_t> Bytes(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Pitch 0 asks for rows without padding, and the buffer is sized to match, which holds for
// destinations with one texel per block. A failure is reported but does not stop the caller, since
// a gtest ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> Convert(GfxFormat from, const std::vector<uint8_t>& source, GfxFormat to, int width,
                             int height = 1)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * GetBlockSize(to), 0xEE);
    EXPECT_TRUE(ConvertImage(from, source.data(), to, out.data(), 0, width, height, 1)) << from << " -> " << to;
    return out;
}

// Some values traced: signed 0x81 is -127, the normalized -1, hence -32767 in 16 bits, while a
// negative value clamps to 0 in an unsigned format. Integer 300 clamps to 255 and is not scaled.
// 1e9 is beyond the half range and becomes infinity, 0x7C00; -1e-8 is too small and keeps just its
// sign, 0x8000. Half 0.5 is 127.5 in 8 bits, rounded up to 0x80.
TEST(ConvertImage, ChannelConversions)
{
    // An RGB9E5 channel is mantissa * 2^(exponent - 24), so 256 with exponent 16 is 256 / 256 =
    // 1.0, and 128 in green is 0.5. In RG11B10 red and green have 6 mantissa bits and blue has 5,
    // which puts the exponents at bits 6, 17 and 27; exponent 15 with a zero mantissa is 1.0, and
    // 14 is 0.5.
    const struct
    {
        GfxFormat from;
        std::vector<uint8_t> source;
        // In the 16-bit packed formats the first-named channel sits in the high bits, so 0x1234 as
        // RGBA4 has red 1, widened to 0x11. The 10-bit formats go the other way: red of RGB10A2 is
        // the low ten bits and alpha the top two.
        GfxFormat to;
        std::vector<uint8_t> expected;
    } cases[] = {
        // Memory orders.
        {kGfxFormatARGB8_UNorm, {0x80, 0x11, 0x22, 0x33}, kGfxFormatRGBA8_UNorm, {0x11, 0x22, 0x33, 0x80}},
        {kGfxFormatBGRA8_UNorm, {0x33, 0x22, 0x11, 0x80}, kGfxFormatRGBA8_UNorm, {0x11, 0x22, 0x33, 0x80}},
        {kGfxFormatRGBA8_UNorm, {0x11, 0x22, 0x33, 0x80}, kGfxFormatBGR8_UNorm, {0x33, 0x22, 0x11}},
        // Missing channels read 0, alpha 1.
        {kGfxFormatR8_UNorm, {0x40}, kGfxFormatRGBA8_UNorm, {0x40, 0, 0, 0xFF}},
        {kGfxFormatA8_UNorm, {0x40}, kGfxFormatRGBA8_UNorm, {0, 0, 0, 0x40}},
        {kGfxFormatRGBA8_UNorm, {1, 2, 3, 4}, kGfxFormatA8_UNorm, {4}},
        // Normalized, signed and integer sizes.
        {kGfxFormatR8_UNorm, {0xFF}, kGfxFormatR16_UNorm, Bytes<uint16_t>({0xFFFF})},
        {kGfxFormatR16_UNorm, Bytes<uint16_t>({0x8080}), kGfxFormatR8_UNorm, {0x80}},
        {kGfxFormatR8_SNorm, {0x81}, kGfxFormatR16_SNorm, Bytes<int16_t>({-32767})},
        {kGfxFormatR8_SNorm, {0x80}, kGfxFormatR8_UNorm, {0}},
        {kGfxFormatR16_UInt, Bytes<uint16_t>({300}), kGfxFormatR8_UInt, {255}},
        {kGfxFormatR32_SInt, Bytes<int32_t>({-5}), kGfxFormatR16_SInt, Bytes<int16_t>({-5})},
        {kGfxFormatR32_UInt, Bytes<uint32_t>({4000000000u}), kGfxFormatR32_UInt, Bytes<uint32_t>({4000000000u})},
        // Halves and floats.
        {kGfxFormatR16_SFloat, Bytes<uint16_t>({0x3C00, 0xB800}), kGfxFormatR32_SFloat, Bytes<float>({1.0f, -0.5f})},
        {kGfxFormatR32_SFloat, Bytes<float>({0.25f, 65504.0f, 1e9f, -1e-8f}), kGfxFormatR16_SFloat,
         Bytes<uint16_t>({0x3400, 0x7BFF, 0x7C00, 0x8000})},
        {kGfxFormatR32_SFloat, Bytes<float>({6.0e-8f}), kGfxFormatR16_SFloat, Bytes<uint16_t>({0x0001})},
        {kGfxFormatRGBA16_SFloat,
         Bytes<uint16_t>({0x3C00, 0x3800, 0, 0x3C00}),
         kGfxFormatRGBA8_UNorm,
         {0xFF, 0x80, 0, 0xFF}},
        {kGfxFormatR32_SFloat, Bytes<float>({2.0f}), kGfxFormatR8_UNorm, {0xFF}},
        {kGfxFormatARGB32_SFloat, Bytes<float>({1.0f, 0.5f, 0.25f, 0.0f}), kGfxFormatRGBA32_SFloat,
         Bytes<float>({0.5f, 0.25f, 0.0f, 1.0f})},
        // Packed words.
        {kGfxFormatR5G6B5_UNorm, Bytes<uint16_t>({0xF800}), kGfxFormatRGBA8_UNorm, {0xFF, 0, 0, 0xFF}},
        {kGfxFormatRGBA8_UNorm, {0, 0xFF, 0, 0xFF}, kGfxFormatR5G6B5_UNorm, Bytes<uint16_t>({0x07E0})},
        {kGfxFormatRGBA4_UNorm, Bytes<uint16_t>({0x1234}), kGfxFormatRGBA8_UNorm, {0x11, 0x22, 0x33, 0x44}},
        {kGfxFormatBGRA4_UNorm, Bytes<uint16_t>({0x1234}), kGfxFormatRGBA8_UNorm, {0x33, 0x22, 0x11, 0x44}},
        {kGfxFormatRGB5A1_UNorm, Bytes<uint16_t>({0x0001}), kGfxFormatRGBA8_UNorm, {0, 0, 0, 0xFF}},
        {kGfxFormatRGB10A2_UNorm, Bytes<uint32_t>({0xC00003FFu}), kGfxFormatRGBA8_UNorm, {0xFF, 0, 0, 0xFF}},
        {kGfxFormatRGBA8_UNorm, {0, 0, 0xFF, 0}, kGfxFormatBGR10A2_UNorm, Bytes<uint32_t>({0x000003FFu})},
        // Shared exponent and packed floats.
        {kGfxFormatRGB9E5_UFloat, Bytes<uint32_t>({(16u << 27) | 256u}), kGfxFormatR32_SFloat, Bytes<float>({1.0f})},
        {kGfxFormatRGBA32_SFloat, Bytes<float>({1.0f, 0.5f, 0.0f, 1.0f}), kGfxFormatRGB9E5_UFloat,
         Bytes<uint32_t>({(16u << 27) | (128u << 9) | 256u})},
        {kGfxFormatRG11B10_UFloat, Bytes<uint32_t>({(15u << 6) | (14u << 17) | (15u << 27)}), kGfxFormatRGBA32_SFloat,
         Bytes<float>({1.0f, 0.5f, 1.0f, 1.0f})},
        {kGfxFormatRGBA32_SFloat, Bytes<float>({1.0f, 0.5f, 1.0f, 1.0f}), kGfxFormatRG11B10_UFloat,
         Bytes<uint32_t>({(15u << 6) | (14u << 17) | (15u << 27)})},
    };
    // The width comes from the source: four floats of R32_SFloat are 16 / 4 = 4 texels in one row.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Convert(c.from, c.source, c.to, static_cast<int>(c.source.size() / GetBlockSize(c.from))))
            << GetGfxFormatName(c.from).c_str() << " -> " << GetGfxFormatName(c.to).c_str();
}

TEST(ConvertImage, RowsLandAtThePitchAndSlicesFollow)
{
    const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8}; // 2 x 2 x 2 of R8
    // Two slices of two rows at 8 bytes make 32. Two RG8 texels fill 4 bytes, so 4 bytes of
    // padding follow before the next row at 8, and the second slice starts at 2 * 8 = 16.
    std::vector<uint8_t> out(2 * 2 * 8, 0);
    ASSERT_TRUE(ConvertImage(kGfxFormatR8_UNorm, source.data(), kGfxFormatRG8_UNorm, out.data(), 8, 2, 2, 2));
    const std::vector<uint8_t> expected = {1, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 0, 0,
                                           5, 0, 6, 0, 0, 0, 0, 0, 7, 0, 8, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, out);
}

TEST(ConvertImage, ASTCVoidExtentBlocksDecode)
{
    // A constant-colour block: the void-extent marker, all extents "none", then four UNORM16
    // channels.
    uint8_t block[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint16_t color[4] = {0xFFFF, 0x8080, 0x0000, 0x4040};
    std::memcpy(block + 8, color, sizeof(color));
    // The image is 5 x 3 while the block covers 6 x 6 texels, so the texels beyond the edge must
    // be left out and the rows still packed at 5 * 4 = 20 bytes.
    std::vector<uint8_t> out(5 * 3 * 4);
    ASSERT_TRUE(ConvertImage(kGfxFormatRGBA_ASTC6X6_UNorm, block, kGfxFormatRGBA8_UNorm, out.data(), 0, 5, 3, 1));
    for (size_t texel = 0; texel < 15; ++texel)
    {
        EXPECT_EQ(0xFF, out[texel * 4 + 0]);
        EXPECT_NEAR(0x80, out[texel * 4 + 1], 1);
        EXPECT_EQ(0x00, out[texel * 4 + 2]);
        EXPECT_NEAR(0x40, out[texel * 4 + 3], 1);
    }
    // Into a float destination through the decoded bytes.
    std::vector<float> floats(5 * 3 * 4);
    ASSERT_TRUE(ConvertImage(kGfxFormatRGBA_ASTC6X6_UNorm, block, kGfxFormatRGBA32_SFloat, floats.data(), 0, 5, 3, 1));
    EXPECT_FLOAT_EQ(1.0f, floats[0]);
}

TEST(ConvertImage, UnsupportedPairsAndBadSizesAreRefused)
{
    const uint8_t data[64] = {};
    uint8_t out[256];
    const struct
    {
        GfxFormat from, to;
        int width, height, count;
        // 0 means tightly packed. In the last case 4 texels of RGBA8 need 16 bytes, so 15 is
        // refused.
        size_t pitch;
        // Text to find somewhere in the log, so an entry may give just the part that names the
        // failing side or size.
        const char* message;
    } cases[] = {
        {kGfxFormatRGBA_DXT5_UNorm, kGfxFormatRGBA8_UNorm, 8, 8, 1, 0,
         "Cannot convert texture data from RGBA Compressed DXT5 UNorm to RGBA8 UNorm."},
        {kGfxFormatRGB_ATC_UNorm, kGfxFormatRGBA8_UNorm, 4, 4, 1, 0, "from RGB Compressed ATC UNorm"},
        {kGfxFormatRGBA8_UNorm, kGfxFormatRGBA_ASTC4X4_UNorm, 4, 4, 1, 0, "to RGBA Compressed ASTC4X4 UNorm"},
        {kGfxFormatD24_UInt_S8_UInt, kGfxFormatRGBA8_UNorm, 2, 2, 1, 0, "from D24 UInt S8 UInt"},
        {kGfxFormatBGR10XR_UNorm, kGfxFormatRGBA8_UNorm, 2, 2, 1, 0, "from BGR10XR UNorm"},
        {static_cast<GfxFormat>(300), kGfxFormatRGBA8_UNorm, 2, 2, 1, 0, "from None"},
        {kGfxFormatRGBA8_UNorm, kGfxFormatRGBA8_UNorm, 0, 2, 1, 0, "(no data or no size)"},
        {kGfxFormatRGBA8_UNorm, kGfxFormatRGBA8_UNorm, 2, 2, -1, 0, "(no data or no size)"},
        {kGfxFormatR8_UNorm, kGfxFormatRGBA8_UNorm, 4, 1, 1, 15, "rows of 15 bytes; a row of RGBA8 UNorm needs 16"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so a message from an earlier case cannot satisfy this one.
        ConsoleCapture capture;
        EXPECT_FALSE(ConvertImage(c.from, data, c.to, out, c.pitch, c.width, c.height, c.count));
        EXPECT_NE(std::string::npos, capture.Text().find(c.message)) << capture.Text();
    }
    // Support depends on the pair and its direction: ASTC, PVRTC and EAC can be read here, DXT5
    // and BC7 cannot, and ETC2 is refused as a destination.
    EXPECT_TRUE(CanConvertImage(kGfxFormatRGBA_ASTC12X12_SRGB, kGfxFormatRGBA8_SRGB));
    EXPECT_TRUE(CanConvertImage(kGfxFormatRGB9E5_UFloat, kGfxFormatRGBA16_SFloat));
    EXPECT_TRUE(CanConvertImage(kGfxFormatRGB_PVRTC_2Bpp_SRGB, kGfxFormatRGBA8_SRGB));
    EXPECT_FALSE(CanConvertImage(kGfxFormatRGBA_BC7_UNorm, kGfxFormatRGBA8_UNorm));
    EXPECT_FALSE(CanConvertImage(kGfxFormatRGBA8_UNorm, kGfxFormatRGB_ETC2_UNorm));
    EXPECT_TRUE(CanConvertImage(kGfxFormatRG_EAC_SNorm, kGfxFormatRG16_SNorm));
    EXPECT_FALSE(CanConvertImage(kGfxFormatRGBA_DXT5_UNorm, kGfxFormatRGBA8_UNorm));
    ConsoleCapture capture;
    EXPECT_FALSE(ConvertImage(kGfxFormatR8_UNorm, nullptr, kGfxFormatR8_UNorm, out, 0, 1, 1, 1));
    // Garbage ASTC blocks decode to the error colour rather than failing or reading further.
    uint8_t garbage[16];
    std::memset(garbage, 0xA5, sizeof(garbage));
    EXPECT_TRUE(ConvertImage(kGfxFormatRGBA_ASTC4X4_SRGB, garbage, kGfxFormatRGBA8_SRGB, out, 0, 4, 4, 1));
}
// The readback reads RGBA8 and converts it into the image's texture format (its linear row).
TEST(ConvertImage, ReadbackIntoImageFormats)
{
    // Packed results traced: 565 gets red 31, green 0x80 >> 2 = 32 and blue 0, so 0xF800 + 0x0400
    // = 0xFC00. 4444 keeps the high nibble of each byte, giving 0xF804. RHalf drops the other
    // channels, and full red is 1.0, 0x3C00.
    const std::vector<uint8_t> read = {0xFF, 0x80, 0x00, 0x40};
    const struct
    {
        TextureFormat image;
        std::vector<uint8_t> expected;
    } cases[] = {
        {kTexFormatRGBA32, {0xFF, 0x80, 0x00, 0x40}},
        {kTexFormatARGB32, {0x40, 0xFF, 0x80, 0x00}},
        {kTexFormatBGRA32, {0x00, 0x80, 0xFF, 0x40}},
        {kTexFormatRGB24, {0xFF, 0x80, 0x00}},
        {kTexFormatAlpha8, {0x40}},
        {kTexFormatR8, {0xFF}},
        {kTexFormatRGB565, Bytes<uint16_t>({0xFC00})},
        {kTexFormatRGBA4444, Bytes<uint16_t>({0xF804})},
        {kTexFormatRHalf, Bytes<uint16_t>({0x3C00})},
    };
    for (const auto& c : cases)
    {
        const GfxFormat format = GetGfxFormatForTextureFormat(c.image, false);
        EXPECT_EQ(c.expected, Convert(kGfxFormatRGBA8_UNorm, read, format, 1)) << c.image;
    }
}

} // namespace

namespace
{
// Between the formats the pixel engine knows, ConvertImage gives the engine's pixels (narrowing
// truncates, for one: 0x0F in 5 bits is 1, where rounding would give 2).
TEST(ConvertImage, GoesThroughThePixelEngine)
{
    // Each case names a layout twice, for ConvertImage and for the engine. The two names must
    // describe the same bytes, or the results could not be compared.
    const struct
    {
        GfxFormat from;
        TextureFormat fromImage;
        GfxFormat to;
        TextureFormat toImage;
    } cases[] = {
        {kGfxFormatRGBA8_UNorm, kTexFormatRGBA32, kGfxFormatR5G6B5_UNorm, kTexFormatRGB565},
        {kGfxFormatBGRA8_SRGB, kTexFormatBGRA32, kGfxFormatRGBA4_UNorm, kTexFormatRGBA4444},
        {kGfxFormatARGB8_UNorm, kTexFormatARGB32, kGfxFormatRGBA16_SFloat, kTexFormatRGBAHalf},
        {kGfxFormatRGB32_SFloat, kTexFormatRGBFloat, kGfxFormatBGR8_UNorm, kTexFormatBGR24},
        {kGfxFormatA8_UNorm, kTexFormatAlpha8, kGfxFormatARGB32_SFloat, kTexFormatARGBFloat},
    };
    // Room for 7 x 3 pixels of up to 16 bytes. The step of 29 is odd, so the first 256 bytes take
    // 256 different values.
    std::vector<uint8_t> bytes(7 * 3 * 16);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 29 + 15);
    // Float sources hold values in and out of 0..1.
    std::vector<float> floats(7 * 3 * 4);
    // i % 11 runs from 0 to 10, so the values go from -0.2 to 1.1.
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = static_cast<float>(i % 11) * 0.13f - 0.2f;
    for (const auto& c : cases)
    {
        const void* source = IsIEEEFloatFormat(c.from) ? static_cast<const void*>(floats.data()) : bytes.data();
        const size_t outBytes = 7 * 3 * GetBlockSize(c.to);
        std::vector<uint8_t> converted(outBytes, 0xEE), blitted(outBytes, 0xEE);
        ASSERT_TRUE(ConvertImage(c.from, source, c.to, converted.data(), 0, 7, 3, 1));
        // The engine gets explicit row sizes without padding, which match the pitch of 0 above.
        ASSERT_TRUE(BlitPixels(
            ImageRef(7, 3, 7 * static_cast<int>(GetBlockSize(c.from)), c.fromImage, const_cast<void*>(source)),
            ImageRef(7, 3, 7 * static_cast<int>(GetBlockSize(c.to)), c.toImage, blitted.data()), 0));
        EXPECT_EQ(blitted, converted) << GetGfxFormatName(c.from).c_str() << " -> " << GetGfxFormatName(c.to).c_str();
    }
    const std::vector<uint8_t> dark = {0x0F, 0, 0, 0xFF};
    // 0x0F >> 3 is 1, and red sits in the top five bits, so the word is 1 << 11.
    EXPECT_EQ(Bytes<uint16_t>({1 << 11}), Convert(kGfxFormatRGBA8_UNorm, dark, kGfxFormatR5G6B5_UNorm, 1));
}
} // namespace
