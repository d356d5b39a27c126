// The pixel engine: its conversion pairs against a per-pixel reference, the scalers' fixed-point
// rules, placement, flips, masked fills and the refusals.
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/PixelFormatsTestSupport.h"
#include "Runtime/GfxDevice/PixelBlit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
template <typename T> std::vector<uint8_t> PixelBytes(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// A 1-row image over a byte vector.
ImageRef RowImage(std::vector<uint8_t>& bytes, TextureFormat format)
{
    const int bpp = BytesPerPixelForFormat(format);
    const int width = static_cast<int>(bytes.size()) / bpp;
    return ImageRef(width, 1, width * bpp, format, bytes.data());
}

std::vector<uint8_t> Blit1Row(const std::vector<uint8_t>& source, TextureFormat from, TextureFormat to, int width,
                              int mode = 0, uint8_t fill = 0xEE)
{
    std::vector<uint8_t> in = source;
    std::vector<uint8_t> out(static_cast<size_t>(width) * BytesPerPixelForFormat(to), fill);
    EXPECT_TRUE(BlitPixels(RowImage(in, from), RowImage(out, to), mode)) << from << " -> " << to;
    return out;
}

TEST(PixelBlit, ConversionRules)
{
    const struct
    {
        TextureFormat from;
        std::vector<uint8_t> source;
        TextureFormat to;
        std::vector<uint8_t> expected;
    } cases[] = {
        {kTexFormatRGB565, PixelBytes<uint16_t>({0xF800}), kTexFormatRGB24, {255, 0, 0}},
        {kTexFormatARGB4444, PixelBytes<uint16_t>({0x8F00}), kTexFormatARGB32, {0x88, 0xFF, 0, 0}},
        {kTexFormatImageRGB565,
         PixelBytes<uint16_t>({0x7FFF, 0x8000}),
         kTexFormatARGB32,
         {0, 255, 255, 255, 255, 0, 0, 0}},
        {kTexFormatRGBAHalf,
         PixelBytes<uint16_t>({0x4000, 0xBC00, 0x3800, 0x3C00}),
         kTexFormatARGB32,
         {255, 255, 0, 128}},
        {kTexFormatRFloat, PixelBytes<float>({0.5f}), kTexFormatARGB32, {255, 128, 255, 255}},
        {kTexFormatRFloat, PixelBytes<float>({0.25f}), kTexFormatRGBAFloat, PixelBytes<float>({0.25f, 1, 1, 1})},
        {kTexFormatRGHalf, PixelBytes<uint16_t>({0x3C00, 0x3800}), kTexFormatRGBFloat, PixelBytes<float>({1, 0.5f, 1})},
        {kTexFormatRGBAFloat, PixelBytes<float>({0.25f, 0.5f, 1, 2}), kTexFormatRHalf, PixelBytes<uint16_t>({0x3400})},
        {kTexFormatRFloat, PixelBytes<float>({NAN}), kTexFormatARGB32, {255, 0, 255, 255}},
        // Byte orders among the 32-bit formats.
        {kTexFormatARGB32, {1, 2, 3, 4}, kTexFormatBGRA32, {4, 3, 2, 1}},
        {kTexFormatARGB32, {1, 2, 3, 4}, kTexFormatRGBA32, {2, 3, 4, 1}},
        {kTexFormatARGB32, {1, 2, 3, 4}, kTexFormatImageRGBA32, {1, 4, 3, 2}},
        {kTexFormatRGBA32, {2, 3, 4, 1}, kTexFormatBGRA32, {4, 3, 2, 1}},
        // Widening repeats bits, narrowing truncates, an absent alpha is opaque.
        {kTexFormatARGB4444, PixelBytes<uint16_t>({0x1234}), kTexFormatRGB565,
         PixelBytes<uint16_t>({(((2 << 1) | (2 >> 3)) << 11) | (((3 << 2) | (3 >> 2)) << 5) | ((4 << 1) | (4 >> 3))})},
        {kTexFormatRGB24, {0xFF, 0x87, 0x10}, kTexFormatRGBA4444, PixelBytes<uint16_t>({0xF81F})},
        {kTexFormatAlpha8, {0x40}, kTexFormatARGB32, {0x40, 0, 0, 0}},
        {kTexFormatBGRA32, {1, 2, 3, 4}, kTexFormatAlpha8, {4}},
        {kTexFormatARGB32,
         {0xFF, 0x80, 0x40, 0x20},
         kTexFormatRGBFloat,
         PixelBytes<float>({0x80 * (1.0f / 255.0f), 0x40 * (1.0f / 255.0f), 0x20 * (1.0f / 255.0f)})},
    };
    for (const auto& c : cases)
    {
        const int width = static_cast<int>(c.source.size()) / BytesPerPixelForFormat(c.from);
        EXPECT_EQ(c.expected, Blit1Row(c.source, c.from, c.to, width)) << c.from << " -> " << c.to;
    }
}

// Every pair of formats with row functions, direct or through ARGB32, against a per-pixel
// reference built from the two single conversions through ARGB32.
TEST(PixelBlit, EveryPairMatchesTheTwoStepReference)
{
    const TextureFormat formats[] = {kTexFormatAlpha8,   kTexFormatRGB565,   kTexFormatRGB24,     kTexFormatImageRGB565,
                                     kTexFormatARGB4444, kTexFormatARGB32,   kTexFormatBGR24,     kTexFormatImageRGBA32,
                                     kTexFormatRGBA4444, kTexFormatBGRA32,   kTexFormatRGBA32,    kTexFormatRFloat,
                                     kTexFormatRGFloat,  kTexFormatRGBFloat, kTexFormatRGBAFloat, kTexFormatARGBFloat,
                                     kTexFormatRHalf,    kTexFormatRGHalf,   kTexFormatRGBAHalf};
    // Some bytes in every packed source; floats come from ARGB32 bytes.
    std::vector<uint8_t> argb(64 * 4);
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = static_cast<uint8_t>(i * 37 + 11);
    for (TextureFormat from : formats)
    {
        const std::vector<uint8_t> source = Blit1Row(argb, kTexFormatARGB32, from, 64);
        const std::vector<uint8_t> viaArgb = Blit1Row(source, from, kTexFormatARGB32, 64);
        for (TextureFormat to : formats)
        {
            // Float and half formats convert into each other directly, matched by channel name.
            const auto isFloat = [](TextureFormat f) { return GetPixelFormatLayout(f).isPacked == 0; };
            if (from == to || (isFloat(from) && isFloat(to)))
                continue;
            EXPECT_EQ(Blit1Row(viaArgb, kTexFormatARGB32, to, 64), Blit1Row(source, from, to, 64))
                << from << " -> " << to;
        }
    }
    EXPECT_NE(nullptr, GetPixelRowFunction(kTexFormatRGB565, kTexFormatBGR24, kPixelRowConvert));
    EXPECT_EQ(nullptr, GetPixelRowFunction(kTexFormatRGB565, kTexFormatRGBA32, kPixelRowConvert));
    EXPECT_EQ(nullptr, GetPixelRowFunction(kTexFormatImageRGB565, kTexFormatRGBA32, kPixelRowBilinear));
    EXPECT_NE(nullptr, GetPixelRowFunction(kTexFormatRGBAHalf, kTexFormatRGBAHalf, kPixelRowBilinear));
    RowConverter converter;
    EXPECT_TRUE(MakeRowConverter(kTexFormatRGB565, kTexFormatRGBA32, converter));
    EXPECT_TRUE(converter.IsTwoStep());
    EXPECT_TRUE(MakeRowConverter(kTexFormatRFloat, kTexFormatRGHalf, converter));
    EXPECT_FALSE(converter.IsTwoStep());
}

TEST(PixelBlit, BilinearAndNearestPositions)
{
    // Upscaling 2 -> 3 lands on the ends and the middle; 2 -> 4 ends just before the last pixel.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 127, 0, 0, 0, 254, 0, 0}),
              Blit1Row({0, 0, 0, 0, 0, 254, 0, 0}, kTexFormatARGB32, kTexFormatARGB32, 3, 2));
    const std::vector<uint8_t> four = Blit1Row({0, 0, 0, 0, 0, 254, 0, 0}, kTexFormatARGB32, kTexFormatARGB32, 4, 2);
    EXPECT_EQ(253, four[13]);
    // Nearest 4 -> 2 samples pixels 1 and 3.
    EXPECT_EQ((std::vector<uint8_t>{20, 40}), Blit1Row({10, 20, 30, 40}, kTexFormatAlpha8, kTexFormatAlpha8, 2, 1));
    // 4-bit channels use weights out of 16, RGB565 out of 32: the midpoint of 0 and 15 is 7.
    const std::vector<uint8_t> nibbles =
        Blit1Row(PixelBytes<uint16_t>({0x0000, 0xFFFF}), kTexFormatRGBA4444, kTexFormatRGBA4444, 3, 2);
    EXPECT_EQ(PixelBytes<uint16_t>({0x0000, 0x7777, 0xFFFF}), nibbles);
    const std::vector<uint8_t> words =
        Blit1Row(PixelBytes<uint16_t>({0x0000, 0xFFFF}), kTexFormatRGB565, kTexFormatRGB565, 3, 2);
    EXPECT_EQ(PixelBytes<uint16_t>({0x0000, (15 << 11) | (31 << 5) | 15, 0xFFFF}), words);
    // Converted on the way: RGB565 scaled into RGB24 runs in RGB24.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 127, 0, 0, 0, 0, 0}),
              Blit1Row(PixelBytes<uint16_t>({0xF800, 0x0000}), kTexFormatRGB565, kTexFormatRGB24, 3, 2));
    // Float images scale bilinearly also in mode 1.
    EXPECT_EQ(PixelBytes<float>({0.0f, 0.5f, 1.0f}),
              Blit1Row(PixelBytes<float>({0.0f, 1.0f}), kTexFormatRFloat, kTexFormatRFloat, 3, 1));
    EXPECT_EQ(PixelBytes<uint16_t>({0x0000, 0x3800, 0x3C00}),
              Blit1Row(PixelBytes<uint16_t>({0x0000, 0x3C00}), kTexFormatRHalf, kTexFormatRHalf, 3, 2));
    // A float source into a packed destination scales in the source format first.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 255, 255, 255, 128, 255, 255, 255, 255, 255, 255}),
              Blit1Row(PixelBytes<float>({0.0f, 1.0f}), kTexFormatRFloat, kTexFormatARGB32, 3, 2));
}

TEST(PixelBlit, TwoDimensionalBilinearUsesTheRowBelow)
{
    // 2 x 2 Alpha8 to 3 x 3: the centre is the average of the four corners.
    std::vector<uint8_t> src = {0, 100, 200, 60};
    std::vector<uint8_t> dst(9, 0xEE);
    ASSERT_TRUE(BlitPixels(ImageRef(2, 2, 2, kTexFormatAlpha8, src.data()),
                           ImageRef(3, 3, 3, kTexFormatAlpha8, dst.data()), 2));
    EXPECT_EQ((std::vector<uint8_t>{0, 50, 100, 100, 90, 80, 200, 130, 60}), dst);
    // Downscaling 4 x 4 to 2 x 2 converted from RGB24 into RGBA32 (through the two-row cache).
    std::vector<uint8_t> rgb(4 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 5);
    std::vector<uint8_t> out(2 * 2 * 4), reference(2 * 2 * 3), expected(2 * 2 * 4);
    ASSERT_TRUE(BlitPixels(ImageRef(4, 4, 12, kTexFormatRGB24, rgb.data()),
                           ImageRef(2, 2, 8, kTexFormatRGBA32, out.data()), 2));
    ASSERT_TRUE(BlitPixels(ImageRef(4, 4, 12, kTexFormatRGB24, rgb.data()),
                           ImageRef(2, 2, 6, kTexFormatRGB24, reference.data()), 2));
    ASSERT_TRUE(BlitPixels(ImageRef(2, 2, 6, kTexFormatRGB24, reference.data()),
                           ImageRef(2, 2, 8, kTexFormatRGBA32, expected.data()), 0));
    EXPECT_EQ(expected, out);
    // Pixel (0, 0) of the half-size image is the average of source (0..1, 0..1).
    EXPECT_EQ((rgb[0] + rgb[3] + rgb[12] + rgb[15]) / 4, reference[0]);
}

TEST(PixelBlit, PlainCopiesPlacementAndFlips)
{
    // Mode 0 between sizes copies the overlap only.
    std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> dst(4 * 2, 0);
    ASSERT_TRUE(
        BlitPixels(ImageRef(3, 3, 3, kTexFormatR8, src.data()), ImageRef(4, 2, 4, kTexFormatR8, dst.data()), 0));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}), dst);
    // Placement at (-2, -2) starts at source pixel (2, 2); beyond the destination nothing happens.
    std::vector<uint8_t> big(16);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> small(9, 0xEE);
    const ImageRef smallImage(3, 3, 3, kTexFormatAlpha8, small.data());
    ASSERT_TRUE(BlitPixelsAt(ImageRef(4, 4, 4, kTexFormatAlpha8, big.data()), smallImage, -2, -2));
    EXPECT_EQ((std::vector<uint8_t>{10, 11, 0xEE, 14, 15, 0xEE, 0xEE, 0xEE, 0xEE}), small);
    EXPECT_FALSE(BlitPixelsAt(ImageRef(4, 4, 4, kTexFormatAlpha8, big.data()), smallImage, 3, 0));
    EXPECT_FALSE(BlitPixelsAt(ImageRef(4, 4, 4, kTexFormatAlpha8, big.data()), smallImage, -4, 0));
    // A flipped placement reads the source bottom row first.
    std::fill(small.begin(), small.end(), 0);
    ASSERT_TRUE(BlitPixelsAtFlipped(ImageRef(2, 2, 4, kTexFormatAlpha8, big.data()), smallImage, 1, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 4, 5, 0, 0, 1}), small);
    // Flipping an odd height leaves the middle row.
    std::vector<uint8_t> rows = {1, 1, 2, 2, 3, 3};
    FlipPixelRows(ImageRef(1, 3, 2, kTexFormatARGB4444, rows.data()));
    EXPECT_EQ((std::vector<uint8_t>{3, 3, 2, 2, 1, 1}), rows);
    // A flipped copy of a float image.
    std::vector<uint8_t> floats = PixelBytes<float>({1, 2, 3});
    std::vector<uint8_t> flipped(12);
    ASSERT_TRUE(BlitPixelsFlipped(ImageRef(1, 3, 4, kTexFormatRFloat, floats.data()),
                                  ImageRef(1, 3, 4, kTexFormatRFloat, flipped.data()), 0));
    EXPECT_EQ(PixelBytes<float>({3, 2, 1}), flipped);
}

TEST(PixelBlit, MaskedFills)
{
    const struct
    {
        TextureFormat format;
        std::vector<uint8_t> pixel;
        ColorRGBA32 color;
        int channels;
        std::vector<uint8_t> expected;
    } cases[] = {
        {kTexFormatRGB24, {1, 2, 3}, ColorRGBA32(9, 9, 9, 9), 2, {1, 2, 3}},
        {kTexFormatARGB4444, {0, 0}, ColorRGBA32(255, 128, 0, 255), 3, PixelBytes<uint16_t>({0xFF80})},
        {kTexFormatARGB32, {1, 2, 3, 4}, ColorRGBA32(10, 20, 30, 40), 1, {1, 10, 20, 30}},
        {kTexFormatRGBA32, {1, 2, 3, 4}, ColorRGBA32(10, 20, 30, 40), 2, {1, 2, 3, 40}},
        {kTexFormatRGB565, {0, 0}, ColorRGBA32(255, 255, 8, 0), 3, PixelBytes<uint16_t>({0xFFE1})},
        {kTexFormatAlpha8, {5}, ColorRGBA32(1, 2, 3, 200), 3, {200}},
        {kTexFormatImageRGB565, {0, 0}, ColorRGBA32(0, 0, 255, 128), 2, PixelBytes<uint16_t>({0x8000})},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> pixels = c.pixel;
        FillPixels(RowImage(pixels, c.format), c.color, c.channels);
        EXPECT_EQ(c.expected, pixels) << c.format;
    }
}

TEST(PixelBlit, RefusalsWriteNothing)
{
    const struct
    {
        TextureFormat from, to;
        int width, mode;
        const char* message;
    } cases[] = {
        {kTexFormatR8, kTexFormatRGBA32, 2, 0, "Cannot convert pixels from R8 (format 63) to RGBA32 (format 4)"},
        {kTexFormatRGBA32, kTexFormatRG16, 2, 0, "to RG16 (format 62)"},
        {kTexFormatYUY2, kTexFormatRFloat, 2, 0, "from YUY2 (format 21)"},
        {kTexFormatRGB9e5Float, kTexFormatARGB32, 2, 2, "from RGB9e5Float (format 22)"},
        {kTexFormatR8, kTexFormatR8, 3, 2, "Cannot convert pixels from R8 (format 63) to ARGB32"},
        {kTexFormatRFloat, kTexFormatRHalf, 3, 2,
         "Bilinear floating-point blitter is not supported for different pixel formats"},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> src(2 * 16, 7), dst(static_cast<size_t>(c.width) * 16, 0xAB);
        const ImageRef from(2, 1, 32, c.from, src.data());
        const ImageRef to(c.width, 1, c.width * 16, c.to, dst.data());
        ConsoleCapture capture;
        EXPECT_FALSE(BlitPixels(from, to, c.mode)) << c.from << " -> " << c.to;
        EXPECT_NE(std::string::npos, capture.Text().find(c.message)) << capture.Text();
        EXPECT_EQ(std::vector<uint8_t>(dst.size(), 0xAB), dst) << c.from << " -> " << c.to;
    }
    // Same-format copies and nearest scaling of those formats work by pixel size.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 1, 2, 3, 4}), Blit1Row({1, 2, 3, 4}, kTexFormatRG16, kTexFormatRG16, 3, 1));
    // A float fill is refused.
    std::vector<uint8_t> floats = PixelBytes<float>({0.5f});
    ConsoleCapture capture;
    FillPixels(RowImage(floats, kTexFormatRFloat), ColorRGBA32(1, 1, 1, 1), 3);
    EXPECT_NE(std::string::npos, capture.Text().find("Clearing float images not supported in player"));
    EXPECT_EQ(PixelBytes<float>({0.5f}), floats);
    // Images without data, or formats without pixel access, take part in nothing.
    std::vector<uint8_t> bytes(16, 1);
    ImageRef compressed;
    compressed.format = kTexFormatDXT1;
    compressed.width = compressed.height = 4;
    compressed.rowBytes = 8;
    compressed.data = bytes.data();
    EXPECT_FALSE(BlitPixels(compressed, ImageRef(4, 1, 16, kTexFormatRGBA32, bytes.data()), 0));
}

TEST(PixelBlit, Layouts)
{
    const PixelFormatLayout& rgba = GetPixelFormatLayout(kTexFormatRGBA32);
    EXPECT_EQ(0xFF000000u, rgba.alpha.mask);
    EXPECT_EQ(24, rgba.alpha.shift);
    EXPECT_EQ(0xFF0000u, rgba.blue.mask);
    const PixelFormatLayout& argbFloat = GetPixelFormatLayout(kTexFormatARGBFloat);
    EXPECT_EQ(1, argbFloat.isFloat);
    EXPECT_EQ(16, argbFloat.bytesPerPixel);
    EXPECT_EQ(0, argbFloat.alpha.shift);
    EXPECT_EQ(8u, argbFloat.blue.mask);
    for (TextureFormat other : {kTexFormatDXT5, kTexFormatAlpha16, kTexFormatRGB9e5Float})
    {
        const PixelFormatLayout& fallback = GetPixelFormatLayout(other);
        EXPECT_EQ(4, fallback.bytesPerPixel) << other;
        EXPECT_EQ(rgba.red.mask, fallback.red.mask) << other;
        EXPECT_EQ(rgba.alpha.mask, fallback.alpha.mask) << other;
    }
    EXPECT_EQ(GetPixelFormatLayout(kTexFormatYUY2).red.mask, GetPixelFormatLayout(kTexFormatRG16).red.mask);
    EXPECT_EQ(0x8000u, GetPixelFormatLayout(kTexFormatImageRGB565).alpha.mask);
}

} // namespace

namespace
{
TEST(PixelBlit, OversizedScalesAreRefused)
{
    // Positions are 16.16 numbers: a side past 65535 cannot be scaled.
    std::vector<uint8_t> wide(70000, 5), out(10, 0xEE);
    ConsoleCapture capture;
    EXPECT_FALSE(BlitPixels(ImageRef(70000, 1, 70000, kTexFormatAlpha8, wide.data()),
                            ImageRef(10, 1, 10, kTexFormatAlpha8, out.data()), 2));
    EXPECT_NE(std::string::npos,
              capture.Text().find("Cannot scale a 70000 x 1 image to 10 x 1: scaled images are at most 65535 pixels"));
    EXPECT_EQ(std::vector<uint8_t>(10, 0xEE), out);
    // A plain copy of the same images is fine: it takes the overlap.
    EXPECT_TRUE(BlitPixels(ImageRef(70000, 1, 70000, kTexFormatAlpha8, wide.data()),
                           ImageRef(10, 1, 10, kTexFormatAlpha8, out.data()), 0));
    EXPECT_EQ(std::vector<uint8_t>(10, 5), out);
}

// Bottom-up views (negative row bytes) scale and convert like any other.
TEST(PixelBlit, BottomUpViews)
{
    std::vector<uint8_t> src = {0, 0, 0, 10, 0, 0, 0, 20}; // ARGB32, 1 x 2
    std::vector<uint8_t> dst(1 * 3 * 4, 0);
    const ImageRef bottomUp(1, 2, -4, kTexFormatARGB32, src.data() + 4);
    ASSERT_TRUE(BlitPixels(bottomUp, ImageRef(1, 3, 4, kTexFormatRGBA32, dst.data()), 2));
    EXPECT_EQ(20, dst[2]);
    EXPECT_EQ(15, dst[4 + 2]);
    EXPECT_EQ(10, dst[8 + 2]);
    FlipPixelRows(bottomUp);
    EXPECT_EQ(20, src[3]);
    EXPECT_EQ(10, src[7]);
}
} // namespace

namespace
{
// Every pair of formats with CPU pixel access, every mode and a few awkward sizes, in buffers of
// exactly the image's size (the sanitizer build catches a read or write past them). Where the
// engine refuses, the destination is untouched.
TEST(PixelBlit, EveryFormatPairStaysInsideItsBuffers)
{
    const std::vector<TextureFormat> formats = FormatsWithPixelAccess();
    const int sizes[][4] = {{1, 1, 3, 2}, {5, 3, 2, 7}, {4, 4, 4, 4}, {7, 1, 1, 5}};
    int refused = 0;
    for (TextureFormat from : formats)
    {
        for (TextureFormat to : formats)
        {
            for (const auto& size : sizes)
            {
                for (int mode = 0; mode <= 2; ++mode)
                {
                    const int fromBytes = BytesPerPixelForFormat(from), toBytes = BytesPerPixelForFormat(to);
                    std::vector<uint8_t> src(static_cast<size_t>(size[0]) * size[1] * fromBytes, 0x3C);
                    std::vector<uint8_t> dst(static_cast<size_t>(size[2]) * size[3] * toBytes, 0xA5);
                    const ImageRef a(size[0], size[1], size[0] * fromBytes, from, src.data());
                    const ImageRef b(size[2], size[3], size[2] * toBytes, to, dst.data());
                    ConsoleCapture quiet;
                    const bool wrote = mode == 0 && size[0] == 5 ? BlitPixelsAt(a, b, -1, 1) : BlitPixels(a, b, mode);
                    if (!wrote)
                    {
                        ++refused;
                        EXPECT_EQ(std::vector<uint8_t>(dst.size(), 0xA5), dst) << from << " -> " << to;
                    }
                    BlitPixelsFlipped(a, b, mode);
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
}
// Every record of the texel layout table, with the default for codes it does not list.
TEST(PixelBlit, TheTexelLayoutTableDescribesEveryUncompressedFormat)
{
    enum Kind
    {
        P, // packed bit fields
        F, // 32-bit floats
        H, // 16-bit floats
    };
    // A channel: bits and shift for packed layouts, the element index for float ones; {0, 0} for
    // none (a float channel at element 0 is {1, 0}).
    struct Channel
    {
        int bits, shift;
    };
    const Channel n = {0, 0};
    const auto e = [](int index) { return Channel{1, index}; };
    const struct
    {
        int format;
        Kind kind;
        int bytes;
        Channel a, r, g, b;
    } rows[] = {
        {1, P, 1, {8, 0}, n, n, n},
        {2, P, 2, {4, 12}, {4, 8}, {4, 4}, {4, 0}},
        {3, P, 3, n, {8, 0}, {8, 8}, {8, 16}},
        {5, P, 4, {8, 0}, {8, 8}, {8, 16}, {8, 24}},
        {6, F, 16, e(0), e(1), e(2), e(3)},
        {7, P, 2, n, {5, 11}, {6, 5}, {5, 0}},
        {8, P, 3, n, {8, 16}, {8, 8}, {8, 0}},
        {13, P, 2, {4, 0}, {4, 12}, {4, 8}, {4, 4}},
        {14, P, 4, {8, 24}, {8, 16}, {8, 8}, {8, 0}},
        {15, H, 2, n, e(0), n, n},
        {16, H, 4, n, e(0), e(1), n},
        {17, H, 8, e(3), e(0), e(1), e(2)},
        {18, F, 4, n, e(0), n, n},
        {19, F, 8, n, e(0), e(1), n},
        {20, F, 16, e(3), e(0), e(1), e(2)},
        {21, P, 2, n, {8, 8}, {8, 0}, n},
        {62, P, 2, n, {8, 8}, {8, 0}, n},
        {23, F, 12, n, e(0), e(1), e(2)},
        {63, P, 1, n, {8, 0}, n, n},
        {1000, P, 4, {8, 0}, {8, 24}, {8, 16}, {8, 8}},
        {1002, P, 2, {1, 15}, {5, 10}, {5, 5}, {5, 0}},
        // The default record: codes 4 and 9, a block format, a code past the table.
        {4, P, 4, {8, 24}, {8, 0}, {8, 8}, {8, 16}},
        {9, P, 4, {8, 24}, {8, 0}, {8, 8}, {8, 16}},
        {10, P, 4, {8, 24}, {8, 0}, {8, 8}, {8, 16}},
        {5000, P, 4, {8, 24}, {8, 0}, {8, 8}, {8, 16}},
    };
    for (const auto& row : rows)
    {
        const PixelFormatLayout& layout = GetPixelFormatLayout(TextureFormat(row.format));
        EXPECT_EQ(row.kind == P, layout.isPacked != 0) << row.format;
        EXPECT_EQ(row.kind == F, layout.isFloat != 0) << row.format;
        EXPECT_EQ(row.kind == H, layout.isHalf != 0) << row.format;
        EXPECT_EQ(row.bytes, layout.bytesPerPixel) << row.format;
        EXPECT_EQ(0, layout.luminance.bits + layout.luminance.shift + int(layout.luminance.mask)) << row.format;
        const Channel* expected[4] = {&row.a, &row.r, &row.g, &row.b};
        const PixelChannelLayout* actual[4] = {&layout.alpha, &layout.red, &layout.green, &layout.blue};
        for (int c = 0; c < 4; ++c)
        {
            const Channel& x = *expected[c];
            const uint32_t mask = x.bits == 0 ? 0u : row.kind == P ? ((1u << x.bits) - 1u) << x.shift : 1u << x.shift;
            EXPECT_EQ(x.bits, actual[c]->bits) << row.format << " channel " << c;
            EXPECT_EQ(x.shift, actual[c]->shift) << row.format << " channel " << c;
            EXPECT_EQ(mask, actual[c]->mask) << row.format << " channel " << c;
        }
    }
    // Format 7's texel 0xF800 is full red only; format 1002's 0x8000 full alpha only.
    const PixelFormatLayout& rgb565 = GetPixelFormatLayout(kTexFormatRGB565);
    EXPECT_EQ(0xF800u, 0xF800u & rgb565.red.mask);
    EXPECT_EQ(0u, 0xF800u & (rgb565.green.mask | rgb565.blue.mask));
    const PixelFormatLayout& argb1555 = GetPixelFormatLayout(kTexFormatImageRGB565);
    EXPECT_EQ(0x8000u, argb1555.alpha.mask);
    EXPECT_EQ(0u, 0x8000u & (argb1555.red.mask | argb1555.green.mask | argb1555.blue.mask));
}

} // namespace
