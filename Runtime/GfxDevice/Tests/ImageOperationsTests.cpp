// CPU images: views and owning buffers, the copy dispatcher in its four modes, padding, mip chains
// built in place and the HDR decode vectors.
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/PixelFormatsTestSupport.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/PixelBlit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
TEST(ImageRef, NormalMapConversionStaysInsideEachRow)
{
    // Two rows of one pixel, eight bytes apart: the padding after each pixel is not a pixel.
    uint8_t bytes[16];
    std::memset(bytes, 0x55, sizeof(bytes));
    for (int row = 0; row < 2; ++row)
    {
        bytes[row * 8 + 1] = 128;
        bytes[row * 8 + 3] = 128;
    }
    ConvertNormalMapXYToXYZ(ImageRef(1, 2, 8, kTexFormatRGBA32, bytes));
    const uint8_t converted[4] = {128, 128, 254, 255};
    for (int row = 0; row < 2; ++row)
    {
        EXPECT_EQ(0, std::memcmp(converted, bytes + row * 8, 4)) << row;
        for (int b = 4; b < 8; ++b)
            EXPECT_EQ(0x55, bytes[row * 8 + b]) << "padding of row " << row;
    }

    // A bottom-up view: its data is the last row in memory and its rows go backwards.
    uint8_t flipped[8] = {0, 255, 0, 255, 0, 128, 0, 128};
    ConvertNormalMapXYToXYZ(ImageRef(1, 2, -4, kTexFormatRGBA32, flipped + 4));
    const uint8_t flippedConverted[8] = {255, 255, 0, 255, 128, 128, 254, 255};
    EXPECT_EQ(0, std::memcmp(flippedConverted, flipped, 8));

    // Pixels of another size hold no such map: left alone, with a logged error.
    uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    ConsoleCapture capture;
    ConvertNormalMapXYToXYZ(ImageRef(2, 1, 6, kTexFormatRGB24, rgb));
    EXPECT_TRUE(capture.Contains("has no four-byte pixels"));
    const uint8_t unchanged[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(unchanged, rgb, 6));
}

TEST(ImageRef, KeepsItsPointerOnlyForAddressablePixels)
{
    uint8_t bytes[64] = {};
    const struct
    {
        int width, height;
        TextureFormat format;
        bool keeps;
    } cases[] = {
        {4, 4, kTexFormatDXT1, false},        {4, 4, kTexFormatAlpha16, false},    {4, 4, kTexFormatBC6H, false},
        {4, 4, kTexFormatNone, false},        {0, 4, kTexFormatRGBA32, false},     {4, -1, kTexFormatRGBA32, false},
        {4, 4, kTexFormatRGBA32, true},       {2, 2, kTexFormatRGB9e5Float, true}, {2, 2, kTexFormatImageRGB565, true},
        {2, 2, kTexFormatImageAlpha8, false}, {2, 2, kTexFormatR8, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.keeps, ImageRef(c.width, c.height, 16, c.format, bytes).data != nullptr) << c.format;
        ImageBuffer buffer(c.width, c.height, c.format);
        EXPECT_EQ(c.keeps, buffer.data != nullptr) << c.format;
    }
    EXPECT_EQ(nullptr, ImageRef(4, 4, 16, kTexFormatRGBA32, nullptr).data);
}

TEST(ImageBuffer, ZeroedTailAndReformat)
{
    ImageBuffer buffer(3, 2, kTexFormatRGB24);
    ASSERT_NE(nullptr, buffer.data);
    EXPECT_EQ(9, buffer.rowBytes);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data) % 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, buffer.data[18 + i]) << i;

    ImageBuffer image(4, 4, kTexFormatRGBA32);
    uint8_t* const block = image.data;
    std::memset(block, 0x5A, 64);
    image.Reformat(2, 2, kTexFormatRGBA32, false);
    EXPECT_EQ(block, image.data);
    EXPECT_EQ(8, image.rowBytes);
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(0, image.data[i]) << "the kept block is zeroed after the new last row";
    image.Reformat(4, 4, kTexFormatRGBA32, false);
    EXPECT_NE(nullptr, image.data); // grew: a new block
    uint8_t* const grown = image.data;
    image.Reformat(8, 2, kTexFormatRGBA32, true); // exact, the same total: kept
    EXPECT_EQ(grown, image.data);
    EXPECT_EQ(32, image.rowBytes);
    image.Reformat(2, 2, kTexFormatRGBA32, true); // exact, a different total: a new block
    ASSERT_NE(nullptr, image.data);
    EXPECT_EQ(8, image.rowBytes);
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(0, image.data[i]);
    image.Reformat(4, 4, kTexFormatDXT5, false);
    EXPECT_EQ(nullptr, image.data);
    image.Reformat(2, 1, kTexFormatAlpha8, false);
    ASSERT_NE(nullptr, image.data);
    EXPECT_EQ(2, image.rowBytes);

    // SetImage takes the source's description and pixels, also from a view into itself.
    uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ImageBuffer copy;
    copy.SetImage(ImageRef(2, 1, 8, kTexFormatRGBA32, pixels), false);
    ASSERT_NE(nullptr, copy.data);
    EXPECT_EQ(0, std::memcmp(copy.data, pixels, 8));
    copy.SetImage(copy.ClipImage(1, 0, 1, 1), false);
    EXPECT_EQ(1, copy.width);
    EXPECT_EQ(0, std::memcmp(copy.data, pixels + 4, 4));
    copy.SetImage(copy, false);
    EXPECT_EQ(1, copy.width);
}

TEST(ImageRef, ClipImage)
{
    uint8_t pixels[4 * 4 * 4];
    const ImageRef image(4, 4, 16, kTexFormatRGBA32, pixels);
    const struct
    {
        int x, y, w, h;
        int width, height;
        int offset;
    } cases[] = {
        {-2, 1, 3, 10, 3, 3, 16}, {1, 1, 2, 2, 2, 2, 20},  {3, 3, 5, 5, 1, 1, 60},
        {4, 0, 2, 2, 0, 2, -1},   {1, 1, -3, 2, 0, 2, -1},
    };
    for (const auto& c : cases)
    {
        const ImageRef clip = image.ClipImage(c.x, c.y, c.w, c.h);
        EXPECT_EQ(c.width, clip.width) << c.x << "," << c.y;
        EXPECT_EQ(c.height, clip.height) << c.x << "," << c.y;
        EXPECT_EQ(16, clip.rowBytes);
        EXPECT_EQ(c.offset < 0 ? nullptr : pixels + c.offset, clip.data) << c.x << "," << c.y;
    }
    const ImageRef none = ImageRef(4, 4, 16, kTexFormatDXT1, pixels).ClipImage(0, 0, 2, 2);
    EXPECT_EQ(0, none.width);
    EXPECT_EQ(nullptr, none.data);
    EXPECT_EQ(kTexFormatDXT1, none.format);
}

TEST(BlitImage, ModesOffsetsAndFlips)
{
    uint8_t src[2 * 2] = {1, 2, 3, 4};
    uint8_t dst[3 * 3];
    const ImageRef from(2, 2, 2, kTexFormatAlpha8, src);
    const ImageRef to(3, 3, 3, kTexFormatAlpha8, dst);
    // An offset places the source whatever the mode; flip reads it bottom-up.
    std::memset(dst, 0, sizeof(dst));
    BlitImage(to, 1, 1, from, false, kImageCopyBilinear, true);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 3, 4, 0, 1, 2}), std::vector<uint8_t>(dst, dst + 9));
    std::memset(dst, 0, sizeof(dst));
    CopyImageAtOffset(to, -1, 0, from);
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 4, 0, 0, 0, 0, 0}), std::vector<uint8_t>(dst, dst + 9));
    // Mode 1 scales, flipped.
    BlitImage(to, 0, 0, from, false, kImageCopyNearest, true);
    EXPECT_EQ((std::vector<uint8_t>{3, 3, 4, 3, 3, 4, 1, 1, 2}), std::vector<uint8_t>(dst, dst + 9));
    // Modes above 3 do nothing.
    std::memset(dst, 9, sizeof(dst));
    BlitImage(to, 0, 0, from, false, 4, false);
    EXPECT_EQ(std::vector<uint8_t>(9, 9), std::vector<uint8_t>(dst, dst + 9));
    // Mode 3 at the same size is a plain converting copy (then flipped on request).
    uint8_t rgba[2 * 2 * 4];
    BlitImage(ImageRef(2, 2, 8, kTexFormatRGBA32, rgba), 0, 0, from, false, kImageCopyResample, true);
    EXPECT_EQ(3, rgba[3]);
    EXPECT_EQ(0, rgba[0]);
    EXPECT_EQ(1, rgba[8 + 3]);
}

TEST(BlitImage, ResamplesThroughAnIntermediateFormat)
{
    // RGBA4444 is not a resampler format: 4 x 4 to 8 x 8 goes through RGBA32, and a constant
    // image stays constant.
    std::vector<uint16_t> src(16, 0x8CF4);
    std::vector<uint16_t> dst(64, 0);
    CopyImageConverting(ImageRef(8, 8, 16, kTexFormatRGBA4444, dst.data()),
                        ImageRef(4, 4, 8, kTexFormatRGBA4444, src.data()), kImageCopyResample);
    EXPECT_EQ(std::vector<uint16_t>(64, 0x8CF4), dst);
    // A format without a route is refused by the resampler and nothing is written.
    std::vector<uint8_t> r8(16, 7), out(64, 0xEE);
    CopyImageConverting(ImageRef(8, 8, 8, kTexFormatR8, out.data()), ImageRef(4, 4, 4, kTexFormatR8, r8.data()),
                        kImageCopyResample);
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), out);
    EXPECT_FALSE(
        ResampleImage(ImageRef(4, 4, 4, kTexFormatR8, r8.data()), ImageRef(8, 8, 8, kTexFormatR8, out.data()), false));
    // A gradient shrinks into the range of its values; RGB24 through the library, RGB24 to
    // BGR24 through an intermediate.
    std::vector<uint8_t> gradient(8 * 3);
    for (int x = 0; x < 8; ++x)
        gradient[x * 3] = gradient[x * 3 + 1] = gradient[x * 3 + 2] = static_cast<uint8_t>(x * 32);
    std::vector<uint8_t> small(4 * 3, 0);
    CopyImageConverting(ImageRef(4, 1, 12, kTexFormatBGR24, small.data()),
                        ImageRef(8, 1, 24, kTexFormatRGB24, gradient.data()), kImageCopyResample);
    for (int x = 1; x < 4; ++x)
        EXPECT_GT(small[x * 3], small[(x - 1) * 3]) << x;
    EXPECT_NEAR(small[3], 80, 6);
}

TEST(ResampleImage, FloatKernelStaysPositiveAndMatchesTheLibraryWhenGrowing)
{
    // Shrinking a spike: Mitchell rings below zero next to it, the float kernel never does.
    // One channel images: RGBAFloat with the same value in all four channels.
    std::vector<float> wide(16 * 4, 0.0f);
    for (int c = 0; c < 4; ++c)
        wide[8 * 4 + c] = 1.0f;
    std::vector<float> narrow(5 * 4, -1.0f);
    ASSERT_TRUE(ResampleImage(ImageRef(16, 1, 16 * 16, kTexFormatRGBAFloat, wide.data()),
                              ImageRef(5, 1, 5 * 16, kTexFormatRGBAFloat, narrow.data()), false));
    float sum = 0.0f;
    for (int x = 0; x < 5; ++x)
    {
        EXPECT_GE(narrow[x * 4], 0.0f) << x;
        sum += narrow[x * 4];
    }
    EXPECT_NEAR(16.0f / 5.0f * sum, 16.0f / 5.0f * (5.0f / 16.0f), 0.05f) << "the kernel keeps the mean";
    // A constant float image stays constant in both directions.
    std::vector<float> flat(6 * 6 * 4, 0.75f), grown(9 * 4 * 4, 0.0f);
    ASSERT_TRUE(ResampleImage(ImageRef(6, 6, 6 * 16, kTexFormatARGBFloat, flat.data()),
                              ImageRef(9, 4, 9 * 16, kTexFormatARGBFloat, grown.data()), true));
    for (float v : grown)
        EXPECT_NEAR(0.75f, v, 1e-5f);
    // Growing uses the library's cubic B-spline: the 8-bit library result of the same ramp.
    std::vector<uint8_t> ramp8 = {0, 0, 0, 40, 40, 40, 200, 200, 200, 80, 80, 80};
    std::vector<float> rampF(12);
    for (size_t i = 0; i < 12; ++i)
        rampF[i] = ramp8[i] / 255.0f;
    std::vector<uint8_t> big8(10 * 3);
    std::vector<float> bigF(10 * 3);
    ASSERT_TRUE(ResampleImage(ImageRef(4, 1, 12, kTexFormatRGB24, ramp8.data()),
                              ImageRef(10, 1, 30, kTexFormatRGB24, big8.data()), false));
    ASSERT_TRUE(ResampleImage(ImageRef(4, 1, 48, kTexFormatRGBFloat, rampF.data()),
                              ImageRef(10, 1, 120, kTexFormatRGBFloat, bigF.data()), false));
    for (size_t i = 0; i < bigF.size(); ++i)
        EXPECT_NEAR(big8[i], bigF[i] * 255.0f, 1.0f) << i;
}

TEST(PadImage, EdgesAndCompressedBlocks)
{
    // 3 x 3 with 2 x 2 used.
    std::vector<uint8_t> image = {1, 2, 0, 3, 4, 0, 0, 0, 0};
    PadImageEdges(ImageRef(3, 3, 3, kTexFormatAlpha8, image.data()), 2, 2);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 2, 3, 4, 4, 3, 4, 4}), image);
    // The used width equal to the width only repeats the last used row downwards.
    std::vector<uint8_t> rows = {1, 2, 3, 4, 0, 0};
    PadImageEdges(ImageRef(2, 3, 2, kTexFormatAlpha8, rows.data()), 2, 2);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 3, 4}), rows);

    // DXT1: 8-byte blocks; a 6 x 5 image (2 x 2 blocks) into 12 x 12 (3 x 3 blocks).
    std::vector<uint8_t> blocks(4 * 8);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> padded(9 * 8, 0xEE);
    PadCompressedImage(kTexFormatDXT1, blocks.data(), 6, 5, padded.data(), 12, 12, true);
    std::vector<uint8_t> expected(9 * 8, 0);
    std::memcpy(expected.data(), blocks.data(), 16);
    std::memcpy(expected.data() + 24, blocks.data() + 16, 16);
    EXPECT_EQ(expected, padded);
    // ASTC 5x5: 16-byte blocks of side 5; without zero fill the rest is untouched.
    std::vector<uint8_t> astc(16, 3), astcOut(4 * 16, 0xEE);
    PadCompressedImage(kTexFormatASTC_RGBA_5x5, astc.data(), 5, 5, astcOut.data(), 10, 10, false);
    EXPECT_EQ(3, astcOut[15]);
    EXPECT_EQ(0xEE, astcOut[16]);
    // A source larger than the destination is refused.
    ConsoleCapture capture;
    std::vector<uint8_t> tiny(8, 0xEE);
    PadCompressedImage(kTexFormatDXT1, blocks.data(), 8, 8, tiny.data(), 4, 4, true);
    EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), tiny);
    EXPECT_NE(std::string::npos, capture.Text().find("Cannot pad a 8 x 8 compressed image"));
}

TEST(CreateMipMaps, TwoDimensionalAndVolumeChainsInPlace)
{
    // 8 x 8 RGBA32: 4 x 4, 2 x 2 and 1 x 1 after level 0, 84 bytes in all, nothing further.
    std::vector<uint8_t> chain(256 + 84 + 8, 0xEE);
    for (int i = 0; i < 256; ++i)
        chain[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 100);
    CreateMipMaps(chain.data(), 8, 8, 1, kTexFormatRGBA32);
    for (int i = 256; i < 256 + 84; ++i)
        EXPECT_EQ(i % 4 == 3 ? 255 : 100, chain[i]) << i;
    for (int i = 256 + 84; i < static_cast<int>(chain.size()); ++i)
        EXPECT_EQ(0xEE, chain[i]);

    // 4 x 4 x 3 Alpha8: one 2 x 2 slice averaged from slices 0 and 1, then a 1 x 1 level.
    std::vector<uint8_t> volume(48 + 4 + 1 + 4, 0xEE);
    std::fill(volume.begin(), volume.begin() + 16, 10);
    std::fill(volume.begin() + 16, volume.begin() + 32, 21);
    std::fill(volume.begin() + 32, volume.begin() + 48, 200); // the odd last slice is not used
    CreateMipMaps(volume.data(), 4, 4, 3, kTexFormatAlpha8);
    EXPECT_EQ(std::vector<uint8_t>(4, 15), std::vector<uint8_t>(volume.begin() + 48, volume.begin() + 52));
    EXPECT_EQ(15, volume[52]);
    EXPECT_EQ(0xEE, volume[53]);

    // Half volumes average in single precision and round back.
    std::vector<uint16_t> halves(2 * 2 * 2 + 1 + 1, 0);
    std::fill(halves.begin(), halves.begin() + 4, FloatToHalf(1.0f));
    std::fill(halves.begin() + 4, halves.begin() + 8, FloatToHalf(2.0f));
    halves[9] = 0x1234;
    CreateMipMaps(reinterpret_cast<uint8_t*>(halves.data()), 2, 2, 2, kTexFormatRHalf);
    EXPECT_EQ(FloatToHalf(1.5f), halves[8]);
    EXPECT_EQ(0x1234, halves[9]);

    ConsoleCapture capture;
    CreateMipMaps(volume.data(), 0, 4, 1, kTexFormatAlpha8);
    EXPECT_NE(std::string::npos, capture.Text().find("Invalid width (0) or height (4) used for creating mipmaps."));
}

TEST(TextureHDRDecodeValues, ByUsageMode)
{
    const struct
    {
        int mode;
        bool linear;
        Vector4f expected;
    } cases[] = {
        {1, false, {2, 1, 0, 0}}, {7, true, {4.594794f, 1, 0, 0}}, {2, true, {34.493244f, 2.2f, 0, 1}},
        {5, false, {5, 1, 0, 1}}, {4, true, {2, 1, -1, 0}},        {3, false, {1, 1, 0, 0}},
        {0, true, {1, 1, 0, 0}},  {6, true, {1, 1, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const Vector4f v = TextureHDRDecodeValues(c.mode, c.linear);
        EXPECT_NEAR(c.expected.x, v.x, 1e-4f) << c.mode;
        EXPECT_FLOAT_EQ(c.expected.y, v.y) << c.mode;
        EXPECT_FLOAT_EQ(c.expected.z, v.z) << c.mode;
        EXPECT_FLOAT_EQ(c.expected.w, v.w) << c.mode;
        // Intensity 1 gives the same vector.
        const Vector4f w = TextureHDRDecodeValuesWithIntensity(c.mode, c.linear, c.linear ? 1 : 0, 1.0f);
        EXPECT_NEAR(v.x, w.x, 1e-4f) << c.mode;
        EXPECT_FLOAT_EQ(v.y, w.y) << c.mode;
    }
    EXPECT_FLOAT_EQ(0.5f, TextureHDRDecodeValuesWithIntensity(0, false, 0, 0.5f).x);
    EXPECT_NEAR(std::pow((0.5f + 0.055f) / 1.055f, 2.4f), TextureHDRDecodeValuesWithIntensity(0, false, 1, 0.5f).x,
                1e-6f);
    EXPECT_NEAR(10.0f, TextureHDRDecodeValuesWithIntensity(2, false, 1, 2.0f).x, 1e-6f);
    EXPECT_NEAR(std::pow(3.0f, 2.2f), TextureHDRDecodeValuesWithIntensity(1, true, 1, 1.5f).x, 1e-4f);
}

} // namespace

namespace
{
TEST(ImageBuffer, BadDescriptionsAllocateNothing)
{
    const struct
    {
        int width, height;
        TextureFormat format;
        const char* message; // null: refused quietly
    } cases[] = {
        {-4, 4, kTexFormatRGBA32, nullptr},
        {4, 0, kTexFormatRGBA32, nullptr},
        {4, 4, static_cast<TextureFormat>(500), nullptr},
        {4, 4, static_cast<TextureFormat>(-1), nullptr},
        {100000, 100000, kTexFormatRGBAFloat, "Cannot make a 100000 x 100000 image of format 20: it is too large"},
        {0x7FFFFFFF, 1, kTexFormatRGBA32, "it is too large"},
    };
    for (const auto& c : cases)
    {
        ConsoleCapture capture;
        ImageBuffer buffer(c.width, c.height, c.format);
        EXPECT_EQ(nullptr, buffer.data) << c.width << " x " << c.height;
        if (c.message != nullptr)
        {
            EXPECT_NE(std::string::npos, capture.Text().find(c.message)) << capture.Text();
        }
        // Operations on it do nothing.
        buffer.FlipRows();
        buffer.ClearImage(ColorRGBA32(1, 2, 3, 4), 3);
        CopyImageConverting(buffer, buffer, kImageCopyBilinear);
    }
    // Unused modes and empty sources leave the destination as it was.
    uint8_t pixels[16];
    std::memset(pixels, 0x33, sizeof(pixels));
    const ImageRef image(2, 2, 8, kTexFormatRGBA32, pixels);
    BlitImage(image, 0, 0, ImageRef(2, 2, 8, kTexFormatRGBA32, nullptr), false, kImageCopyPlain, false);
    BlitImage(image, 0, 0, image.ClipImage(0, 0, 1, 1), false, -1, false);
    EXPECT_EQ(std::vector<uint8_t>(16, 0x33), std::vector<uint8_t>(pixels, pixels + 16));
}
} // namespace

namespace
{
// Resampling copies between every pair of pixel formats, flipped and not, in buffers of exactly
// the images' sizes.
TEST(BlitImage, ResampleCopiesStayInsideTheirBuffers)
{
    const std::vector<TextureFormat> formats = FormatsWithPixelAccess();
    for (TextureFormat from : formats)
    {
        for (TextureFormat to : formats)
        {
            const int fromBytes = BytesPerPixelForFormat(from), toBytes = BytesPerPixelForFormat(to);
            std::vector<uint8_t> src(static_cast<size_t>(5) * 3 * fromBytes, 0x3C);
            std::vector<uint8_t> dst(static_cast<size_t>(2) * 7 * toBytes, 0xA5);
            ConsoleCapture quiet;
            BlitImage(ImageRef(2, 7, 2 * toBytes, to, dst.data()), 0, 0,
                      ImageRef(5, 3, 5 * fromBytes, from, src.data()), (from + to) % 2 == 0, kImageCopyResample,
                      from % 3 == 0);
            // A constant image resamples to a constant one (or is left alone when refused); the
            // float formats may differ in the last bit from pixel to pixel.
            if (GetPixelFormatLayout(from).isPacked && GetPixelFormatLayout(to).isPacked)
            {
                for (size_t i = static_cast<size_t>(toBytes); i < dst.size(); ++i)
                    ASSERT_EQ(dst[i % toBytes], dst[i]) << from << " -> " << to << " at byte " << i;
            }
        }
    }
}
} // namespace
