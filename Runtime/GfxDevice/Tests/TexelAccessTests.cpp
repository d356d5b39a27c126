/*
 * Checks reading and writing of texels in many texture formats. Single texels are decoded and
 * encoded against hand-made byte patterns; rectangles are then compared with those single-texel
 * functions, and compressed rectangles with a decode of the whole image. The last tests cover
 * wrapping, clamping and bilinear blending on top of these reads. Console output is captured along
 * the way, because a refused call has to log the right message and leave its output unchanged.
 */
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/TexelAccess.h"
#include "Runtime/GfxDevice/TextureDecompression.h"

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char kTexelReadMessage[] = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, "
                                 "RGBAFloat, RGBAHalf or one of supported compressed formats.";
const char kTexelWriteMessage[] =
    "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
const char kTexelCrunchMessage[] =
    "Cannot access pixel data of compressed texture formats which cannot be partially decompressed (such as Crunch).";

// Lays the values out as they are in memory, so a packed 16-bit or 32-bit texel has the byte order
// of the machine running the test.
template <typename T> std::vector<uint8_t> TexelBytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

::testing::AssertionResult SameColor(const ColorRGBA& expected, const ColorRGBA& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    // The comparison alone would not show the channels, so a failure prints both colours in full.
    return ::testing::AssertionFailure() << "expected (" << expected.r << ", " << expected.g << ", " << expected.b
                                         << ", " << expected.a << "), got (" << actual.r << ", " << actual.g << ", "
                                         << actual.b << ", " << actual.a << ")";
}

// The capture holds exactly the given log entries, in order (each entry is its message line
// and the line telling where it was logged).
::testing::AssertionResult LoggedExactly(const ConsoleCapture& capture, std::vector<std::string> messages)
{
    const std::string text = capture.Text();
    // Position of the next unread entry. It moves past one message, its "(Filename:" line and the
    // blank lines behind it in each round.
    size_t at = 0;
    for (const std::string& message : messages)
    {
        // If the text has run out, nothing is left to compare and the result is a failure, so a
        // missing entry is reported like a wrong one.
        if (text.compare(at, message.size() + 1, message + "\n") != 0)
            return ::testing::AssertionFailure() << "expected \"" << message << "\" in:\n" << text;
        at = text.find("(Filename:", at);
        at = at == std::string::npos ? at : text.find('\n', at);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "no place of logging in:\n" << text;
        while (at < text.size() && text[at] == '\n')
            ++at;
    }
    // Text left over after the last expected message means that something more was logged.
    if (at != text.size())
        return ::testing::AssertionFailure() << "more than expected in:\n" << text;
    return ::testing::AssertionSuccess();
}

// Turns the channels into decimal text, so that gtest prints them readably when two colours
// differ.
std::string Bytes32(ColorRGBA32 c)
{
    return std::to_string(c.GetR()) + "," + std::to_string(c.GetG()) + "," + std::to_string(c.GetB()) + "," +
           std::to_string(c.GetA());
}

// The exponent is in the top 5 bits, followed by 9 bits each for blue, green and red. A channel is
// its mantissa / 512 * 2^(exponent - 15), so with exponent 15 red is 256 / 512.
const uint32_t kSharedExponentTexel = 15u << 27 | 511u << 9 | 256u; // (0.5, 511/512, 0)

// Decodes each texel twice, to bytes and to floats, because the two results are not simple
// conversions of each other in every format.
TEST(TexelAccess, TexelsDecodeByTheirLayout)
{
    // ARGB4444 0x1234 has alpha 1, red 2, green 3 and blue 4, and a 4-bit value grows to a byte by
    // * 17, giving 34, 51, 68 and 17. RGB565 0x0410 has green 32 and blue 16; bytes repeat the top
    // bits, so 32 becomes 128 + 2 = 130 and 16 becomes 128 + 4 = 132, while floats divide by 63
    // and 31. ImageRGB565 has five bits for each colour and uses its top bit as alpha.
    const struct
    {
        TextureFormat format;
        std::vector<uint8_t> texel;
        // Bytes are clamped and rounded: a float of 2 gives 255, a half of -1 gives 0, and 0.5
        // gives 128.
        ColorRGBA32 bytes;
        // Floats keep values outside 0 to 1. Channels that a format does not store read as 1.
        ColorRGBA floats;
    } cases[] = {
        {kTexFormatAlpha8, {0x80}, ColorRGBA32(255, 255, 255, 128), ColorRGBA(1, 1, 1, 128.0f * (1.0f / 255.0f))},
        {kTexFormatARGB4444, TexelBytesOf<uint16_t>({0x1234}), ColorRGBA32(34, 51, 68, 17),
         ColorRGBA(2 * (1.0f / 15.0f), 3 * (1.0f / 15.0f), 4 * (1.0f / 15.0f), 1.0f / 15.0f)},
        {kTexFormatRGB24,
         {10, 20, 30},
         ColorRGBA32(10, 20, 30, 255),
         ColorRGBA(10 * (1.0f / 255.0f), 20 * (1.0f / 255.0f), 30 * (1.0f / 255.0f), 1)},
        {kTexFormatRGBA32,
         {1, 2, 3, 4},
         ColorRGBA32(1, 2, 3, 4),
         ColorRGBA(1.0f / 255.0f, 2 * (1.0f / 255.0f), 3 * (1.0f / 255.0f), 4 * (1.0f / 255.0f))},
        {kTexFormatARGB32, {0, 255, 0, 255}, ColorRGBA32(255, 0, 255, 0), ColorRGBA(1, 0, 1, 0)},
        {kTexFormatRGB565, TexelBytesOf<uint16_t>({0xFFFF}), ColorRGBA32(255, 255, 255, 255), ColorRGBA(1, 1, 1, 1)},
        {kTexFormatRGB565, TexelBytesOf<uint16_t>({0xF800}), ColorRGBA32(255, 0, 0, 255), ColorRGBA(1, 0, 0, 1)},
        {kTexFormatRGB565, TexelBytesOf<uint16_t>({0x0410}), ColorRGBA32(0, 130, 132, 255),
         ColorRGBA(0, 32.0f / 63.0f, 16.0f / 31.0f, 1)},
        {kTexFormatBGR24, {0, 0, 255}, ColorRGBA32(255, 0, 0, 255), ColorRGBA(1, 0, 0, 1)},
        {kTexFormatRGBA4444, TexelBytesOf<uint16_t>({0xF00F}), ColorRGBA32(255, 0, 0, 255), ColorRGBA(1, 0, 0, 1)},
        {kTexFormatBGRA32, {0, 0, 255, 0}, ColorRGBA32(255, 0, 0, 0), ColorRGBA(1, 0, 0, 0)},
        {kTexFormatImageRGBA32, {255, 0, 0, 0}, ColorRGBA32(0, 0, 0, 255), ColorRGBA(0, 0, 0, 1)},
        {kTexFormatImageAlpha8, {255}, ColorRGBA32(255, 255, 255, 255), ColorRGBA(1, 1, 1, 1)},
        {kTexFormatImageRGB565, TexelBytesOf<uint16_t>({0x8000}), ColorRGBA32(0, 0, 0, 255), ColorRGBA(0, 0, 0, 1)},
        {kTexFormatImageRGB565, TexelBytesOf<uint16_t>({0x7FFF}), ColorRGBA32(255, 255, 255, 0), ColorRGBA(1, 1, 1, 0)},
        // Alpha first, then red, green, blue.
        {kTexFormatARGBFloat, TexelBytesOf<float>({0.25f, 0.5f, 0.75f, 1.0f}), ColorRGBA32(128, 191, 255, 64),
         ColorRGBA(0.5f, 0.75f, 1.0f, 0.25f)},
        {kTexFormatRHalf, TexelBytesOf<uint16_t>({0x3800}), ColorRGBA32(128, 255, 255, 255), ColorRGBA(0.5f, 1, 1, 1)},
        {kTexFormatRGHalf, TexelBytesOf<uint16_t>({0x3800, 0x0001}), ColorRGBA32(128, 0, 255, 255),
         ColorRGBA(0.5f, std::ldexp(1.0f, -24), 1, 1)},
        {kTexFormatRGBAHalf, TexelBytesOf<uint16_t>({0x3C00, 0x0000, 0xBC00, 0x3800}), ColorRGBA32(255, 0, 0, 128),
         ColorRGBA(1, 0, -1, 0.5f)},
        {kTexFormatRFloat, TexelBytesOf<float>({2.0f}), ColorRGBA32(255, 255, 255, 255), ColorRGBA(2, 1, 1, 1)},
        {kTexFormatRGFloat, TexelBytesOf<float>({0.5f, -1.0f}), ColorRGBA32(128, 0, 255, 255),
         ColorRGBA(0.5f, -1, 1, 1)},
        {kTexFormatRGBAFloat, TexelBytesOf<float>({0.0f, 1.0f, 0.5f, 0.25f}), ColorRGBA32(0, 255, 128, 64),
         ColorRGBA(0, 1, 0.5f, 0.25f)},
        {kTexFormatRGBFloat, TexelBytesOf<float>({0.0f, 1.0f, 0.5f}), ColorRGBA32(0, 255, 128, 255),
         ColorRGBA(0, 1, 0.5f, 1)},
        {kTexFormatRGB9e5Float, TexelBytesOf<uint32_t>({kSharedExponentTexel}), ColorRGBA32(128, 255, 0, 255),
         ColorRGBA(0.5f, 511.0f / 512.0f, 0, 1)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        ColorRGBA32 bytes(0);
        // Neither start value is an expected result, so a decoder that writes nothing fails the
        // comparison.
        ColorRGBA floats(9, 9, 9, 9);
        ConsoleCapture capture;
        DecodePixelToColor32(c.texel.data(), c.format, bytes);
        DecodePixelToColorF(c.texel.data(), c.format, floats);
        EXPECT_EQ(Bytes32(c.bytes), Bytes32(bytes));
        EXPECT_TRUE(SameColor(c.floats, floats));
        EXPECT_EQ("", capture.Text());
    }
    EXPECT_EQ(Bytes32(ColorRGBA32(128, 255, 0, 255)), Bytes32(DecodeRGB9E5ToColor32(kSharedExponentTexel)));
}

// Encodes from float colours and from byte colours in two separate tables, since the two paths
// reduce precision differently.
TEST(TexelAccess, TexelsEncodeByTheirLayout)
{
    const struct
    {
        TextureFormat format;
        // Float channels are rounded to the nearest step: 0.5 in four bits is 0.5 * 15 + 0.5 = 8,
        // and 0.1 in eight bits is 26. ImageAlpha8 stores brightness instead of alpha: pure red
        // gives 0.299 * 255, or 76, and white with alpha 0 still gives 255.
        ColorRGBA color;
        std::vector<uint8_t> expected;
    } fromFloats[] = {
        {kTexFormatRGBA4444, ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f), TexelBytesOf<uint16_t>({0x888F})},
        {kTexFormatARGB4444, ColorRGBA(1.0f, 0.0f, 0.2f, 0.5f), TexelBytesOf<uint16_t>({0x8F03})},
        {kTexFormatAlpha8, ColorRGBA(0, 0, 0, 0.5f), {128}},
        {kTexFormatRGB565, ColorRGBA(1.0f, 0.5f, 0.0f, 1.0f), TexelBytesOf<uint16_t>({0xFC00})},
        // Out of range and NaN channels quantise to the ends.
        {kTexFormatRGBA32, ColorRGBA(2.0f, -1.0f, NAN, 0.999f), {255, 0, 0, 255}},
        {kTexFormatARGB32, ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f), {102, 26, 51, 77}},
        {kTexFormatRGB24, ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f), {26, 51, 77}},
        {kTexFormatARGBFloat, ColorRGBA(0.5f, 0.75f, 1.0f, 0.25f), TexelBytesOf<float>({0.25f, 0.5f, 0.75f, 1.0f})},
        {kTexFormatRHalf, ColorRGBA(0.5f, 7, 7, 7), TexelBytesOf<uint16_t>({0x3800})},
        {kTexFormatRGBAHalf, ColorRGBA(1, 0, -1, 0.5f), TexelBytesOf<uint16_t>({0x3C00, 0x0000, 0xBC00, 0x3800})},
        {kTexFormatRGFloat, ColorRGBA(0.5f, -1.0f, 7, 7), TexelBytesOf<float>({0.5f, -1.0f})},
        {kTexFormatRGB9e5Float, ColorRGBA(0.5f, 511.0f / 512.0f, 0, 1), TexelBytesOf<uint32_t>({kSharedExponentTexel})},
        {kTexFormatImageAlpha8, ColorRGBA(1, 1, 1, 0), {255}},
        {kTexFormatImageAlpha8, ColorRGBA(1, 0, 0, 1), {76}},
        {kTexFormatImageRGB565, ColorRGBA(1, 0, 1, 0.4f), TexelBytesOf<uint16_t>({0x7C1F})},
        {kTexFormatImageRGB565, ColorRGBA(0, 1, 0, 0.6f), TexelBytesOf<uint16_t>({0x83E0})},
    };
    for (const auto& c : fromFloats)
    {
        SCOPED_TRACE(testing::Message() << "float colour into format " << c.format);
        // The vector is exactly one texel long and filled with 0xEE, so a byte that the encoder
        // leaves out shows up in the comparison.
        std::vector<uint8_t> texel(c.expected.size(), 0xEE);
        EncodePixelFromColorF(texel.data(), c.color, c.format);
        EXPECT_EQ(c.expected, texel);
    }
    const struct
    {
        TextureFormat format;
        // Byte channels lose their low bits without rounding: blue 7 in RGB565 becomes 7 >> 3 = 0,
        // where rounding would give 1. ImageRGBA32 is written as alpha, blue, green, red, so 1, 2,
        // 3, 4 comes out reversed.
        ColorRGBA32 color;
        std::vector<uint8_t> expected;
    } fromBytes[] = {
        {kTexFormatARGB4444, ColorRGBA32(0x12, 0x34, 0x56, 0x78), TexelBytesOf<uint16_t>({0x7135})},
        {kTexFormatRGB565, ColorRGBA32(255, 128, 7, 0), TexelBytesOf<uint16_t>({0xFC00})},
        {kTexFormatBGRA32, ColorRGBA32(1, 2, 3, 4), {3, 2, 1, 4}},
        {kTexFormatImageRGBA32, ColorRGBA32(1, 2, 3, 4), {4, 3, 2, 1}},
        {kTexFormatRHalf, ColorRGBA32(255, 0, 0, 0), TexelBytesOf<uint16_t>({0x3C00})},
        {kTexFormatRGBAFloat, ColorRGBA32(255, 0, 0, 51),
         TexelBytesOf<float>({255 * (1.0f / 255.0f), 0.0f, 0.0f, 51 * (1.0f / 255.0f)})},
        {kTexFormatImageAlpha8, ColorRGBA32(255, 255, 255, 0), {255}},
        {kTexFormatImageRGB565, ColorRGBA32(255, 0, 255, 128), TexelBytesOf<uint16_t>({0xFC1F})},
    };
    for (const auto& c : fromBytes)
    {
        SCOPED_TRACE(testing::Message() << "byte colour into format " << c.format);
        std::vector<uint8_t> texel(c.expected.size(), 0xEE);
        EncodePixelFromColor32(texel.data(), c.color, c.format);
        EXPECT_EQ(c.expected, texel);
    }
    // Format 6 round-trips any colour.
    uint8_t argb[16];
    const ColorRGBA odd(-3.5f, 1e-30f, 12345.0f, 0.1f);
    EncodePixelFromColorF(argb, odd, kTexFormatARGBFloat);
    ColorRGBA back(0, 0, 0, 0);
    DecodePixelToColorF(argb, kTexFormatARGBFloat, back);
    EXPECT_TRUE(SameColor(odd, back));
}

// Uses numeric codes because some of them need not be named formats at all. Every call has to log
// one error and leave both the texel and the output colour as they were.
TEST(TexelAccess, UnsupportedFormatsAreErrorsThatChangeNothing)
{
    for (int code : {9, 21, 62, 63, 10, 34, 48, 0, 500})
    {
        SCOPED_TRACE(code);
        const TextureFormat format = static_cast<TextureFormat>(code);
        uint8_t texel[16];
        std::memset(texel, 0x5A, sizeof(texel));
        ColorRGBA32 bytes(0x01020304u);
        ColorRGBA floats(9, 8, 7, 6);
        ConsoleCapture capture;
        DecodePixelToColor32(texel, format, bytes);
        DecodePixelToColorF(texel, format, floats);
        // One message from each of the two decoders.
        EXPECT_EQ(2, capture.Count(kTexelReadMessage)) << capture.Text();
        EXPECT_EQ(0x01020304u, bytes.rgba);
        EXPECT_TRUE(SameColor(ColorRGBA(9, 8, 7, 6), floats));
        EncodePixelFromColor32(texel, ColorRGBA32(1, 2, 3, 4), format);
        EncodePixelFromColorF(texel, ColorRGBA(1, 1, 1, 1), format);
        EXPECT_EQ(2, capture.Count(kTexelWriteMessage)) << capture.Text();
        for (uint8_t byte : texel)
            EXPECT_EQ(0x5A, byte);
    }
    // Byte colours have no conversion into the float-first and shared-exponent layouts.
    uint8_t texel[16] = {};
    ConsoleCapture capture;
    EncodePixelFromColor32(texel, ColorRGBA32(1, 2, 3, 4), kTexFormatARGBFloat);
    EncodePixelFromColor32(texel, ColorRGBA32(1, 2, 3, 4), kTexFormatRGB9e5Float);
    EXPECT_EQ(2, capture.Count(kTexelWriteMessage));
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(texel, texel + 16));
}

// Fills the image with its own byte positions, so each value tells where it was read from. Texel
// (x, y) starts at (y * width + x) * 4; values start again at 0 after 255.
std::vector<uint8_t> NumberedRGBA(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i);
    return pixels;
}

// Both rectangle readers have to reject bad rectangles before they write any output, and log
// exactly one message per call.
TEST(TexelAccess, RectangleReadsAreCheckedFirst)
{
    const std::vector<uint8_t> image = NumberedRGBA(4, 4);
    const struct
    {
        // With x at 2147483647 and a width of 1 the sum does not fit an int. A wrapped, negative
        // sum would pass the comparison with the image width, so the check must not overflow.
        int x, y, w, h;
        const char* message;
    } cases[] = {
        {-1, 0, 2, 2, "Texture rectangle is out of bounds (-1 < 0)"},
        {2, 0, 3, 1, "Texture rectangle is out of bounds (2 + 3 > 4)"},
        {0, -2, 1, 1, "Texture rectangle is out of bounds (-2 < 0)"},
        // Every failing check overwrites the message; the one about y comes last.
        {-1, 3, 1, 2, "Texture rectangle is out of bounds (3 + 2 > 4)"},
        {2147483647, 0, 1, 1, "Texture rectangle is out of bounds (2147483647 + 1 > 4)"},
        {0, 0, 0, 1, "Width and height must be positive"},
        {0, 0, 1, -3, "Width and height must be positive"},
    };
    for (const auto& c : cases)
    {
        ColorRGBA floats[8];
        ColorRGBA32 bytes[8];
        // Only the float output is preset and looked at again, to show that a refused read does
        // not touch it.
        for (ColorRGBA& f : floats)
            f = ColorRGBA(9, 9, 9, 9);
        ConsoleCapture capture;
        EXPECT_FALSE(GetImagePixels(image.data(), 4, 4, kTexFormatRGBA32, c.x, c.y, c.w, c.h, floats));
        EXPECT_FALSE(GetImagePixels32(image.data(), 4, 4, kTexFormatRGBA32, c.x, c.y, c.w, c.h, bytes));
        // The same message twice: once from the float reader and once from the byte reader.
        EXPECT_TRUE(LoggedExactly(capture, {c.message, c.message}));
        EXPECT_TRUE(SameColor(ColorRGBA(9, 9, 9, 9), floats[0]));
    }
}

// Reads a 2 by 2 rectangle from inside an image, so mixing up rows and columns, or using the
// rectangle's width as the row length, gives wrong texels.
TEST(TexelAccess, RectanglesReadRowByRow)
{
    const std::vector<uint8_t> image = NumberedRGBA(4, 4);
    ColorRGBA32 bytes[4];
    ASSERT_TRUE(GetImagePixels32(image.data(), 4, 4, kTexFormatRGBA32, 1, 2, 2, 2, bytes));
    // (2 * 4 + 1) * 4 = 36 is the first byte of this texel.
    EXPECT_EQ(Bytes32(ColorRGBA32(36, 37, 38, 39)), Bytes32(bytes[0])); // texel (1, 2)
    EXPECT_EQ(Bytes32(ColorRGBA32(40, 41, 42, 43)), Bytes32(bytes[1]));
    EXPECT_EQ(Bytes32(ColorRGBA32(52, 53, 54, 55)), Bytes32(bytes[2])); // texel (1, 3)
    // BGRA32 reads; every supported format reads each texel as its single-texel converter does.
    for (TextureFormat format :
         {kTexFormatAlpha8, kTexFormatRGB24, kTexFormatRGBA32, kTexFormatARGB32, kTexFormatRGB565, kTexFormatBGRA32,
          kTexFormatRGBAHalf, kTexFormatRGBAFloat, kTexFormatRGB9e5Float})
    {
        SCOPED_TRACE(testing::Message() << "format " << format);
        // The largest format here has 16 bytes per texel, so 3 by 3 texels need 144 of these 192
        // bytes.
        const std::vector<uint8_t> data = NumberedRGBA(16, 3); // enough bytes for 3 x 3 of every format
        ColorRGBA floats[4];
        ColorRGBA32 colors[4];
        ASSERT_TRUE(GetImagePixels(data.data(), 3, 3, format, 1, 1, 2, 2, floats));
        ASSERT_TRUE(GetImagePixels32(data.data(), 3, 3, format, 1, 1, 2, 2, colors));
        for (int k = 0; k < 4; ++k)
        {
            // k counts through the rectangle by rows: k / 2 is the row and k % 2 the column, both
            // shifted by the corner at (1, 1) in an image 3 texels wide.
            const uint8_t* texel = data.data() + ((1 + k / 2) * 3 + 1 + k % 2) * BytesPerPixelForFormat(format);
            ColorRGBA f(0, 0, 0, 0);
            ColorRGBA32 c(0);
            DecodePixelToColorF(texel, format, f);
            DecodePixelToColor32(texel, format, c);
            EXPECT_TRUE(SameColor(f, floats[k])) << k;
            EXPECT_EQ(Bytes32(c), Bytes32(colors[k])) << k;
        }
    }
    // Formats the rectangle reads do not take.
    for (TextureFormat format : {kTexFormatARGB4444, kTexFormatRHalf, kTexFormatAlpha16, kTexFormatImageRGBA32})
    {
        ColorRGBA floats[1];
        ConsoleCapture capture;
        // The single-texel decoders take ARGB4444, RHalf and ImageRGBA32, but the rectangle
        // readers accept a smaller set of formats.
        EXPECT_FALSE(GetImagePixels(image.data(), 2, 2, format, 0, 0, 1, 1, floats)) << format;
        EXPECT_TRUE(capture.Contains(kTexelReadMessage)) << format;
    }
}

TEST(TexelAccess, RectangleWrites)
{
    std::vector<uint8_t> image(4 * 4 * 4, 0xEE);
    const ColorRGBA colors[6] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 1, 0, 1),       ColorRGBA(0, 0, 1, 1),
                                 ColorRGBA(1, 1, 1, 0), ColorRGBA(0.5f, 0, 0, 0.5f), ColorRGBA(0, 0, 0, 0)};
    // Six colours fill 3 columns and 2 rows from (1, 1), up to the right edge of the image.
    ASSERT_TRUE(SetImagePixels(image.data(), 4, 4, kTexFormatRGBA32, 1, 1, 3, 2, 6, colors));
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* texel = &image[(y * 4 + x) * 4];
            const bool inside = x >= 1 && y >= 1 && y <= 2;
            // The 0xEE around the rectangle must remain, which catches writes that run past a row
            // or start too early.
            if (!inside)
            {
                EXPECT_EQ(0xEE, texel[0]) << x << "," << y;
                continue;
            }
            // The colours are packed without gaps, so their row length is the rectangle's 3 and
            // not the image's 4.
            const ColorRGBA& c = colors[(y - 1) * 3 + x - 1];
            EXPECT_EQ(static_cast<int>(c.r * 255 + 0.5f), texel[0]) << x << "," << y;
            EXPECT_EQ(static_cast<int>(c.a * 255 + 0.5f), texel[3]) << x << "," << y;
        }
    }
    // Float and half formats keep the values as they are.
    std::vector<float> floats(4 * 2 * 2, 0.0f);
    // Negative values and values above 1 must not be clamped in a float format.
    const ColorRGBA wide[4] = {ColorRGBA(-2, 3, 0.25f, 9), ColorRGBA(1, 1, 1, 1), ColorRGBA(0, 0, 0, 0),
                               ColorRGBA(7, 7, 7, 7)};
    ASSERT_TRUE(SetImagePixels(floats.data(), 2, 2, kTexFormatRGBAFloat, 0, 0, 2, 2, 4, wide));
    EXPECT_EQ(-2.0f, floats[0]);
    EXPECT_EQ(9.0f, floats[3]);
    EXPECT_EQ(7.0f, floats[15]);

    const struct
    {
        TextureFormat format;
        // The last number is the length of the colour array. A rectangle of 3 by 3 needs 9 colours
        // and is refused with 6, before anything is read past the array's end.
        int x, y, w, h, count;
        const char* message;
    } refused[] = {
        {kTexFormatETC2_RGBA8, 0, 0, 1, 1, 6, kTexelWriteMessage},
        {kTexFormatRGBA32, 0, 0, 0, 1, 6, "Width and height must be positive"},
        {kTexFormatRGBA32, 0, 0, 3, 3, 6, "Array size must be at least width*height"},
        {kTexFormatRGBA32, 3, 0, 2, 1, 6, "Texture rectangle is out of bounds"},
        {kTexFormatRGBA32, 0, -1, 1, 1, 6, "Texture rectangle is out of bounds"},
        {kTexFormatBGRA32, 0, 0, 1, 1, 6, kTexelWriteMessage},
        {kTexFormatARGB4444, 0, 0, 1, 1, 6, kTexelWriteMessage},
    };
    // One snapshot serves all cases, since no refused write may change the image.
    const std::vector<uint8_t> before = image;
    for (const auto& r : refused)
    {
        ConsoleCapture capture;
        EXPECT_FALSE(SetImagePixels(image.data(), 4, 4, r.format, r.x, r.y, r.w, r.h, r.count, colors)) << r.message;
        EXPECT_TRUE(LoggedExactly(capture, {r.message}));
        EXPECT_EQ(before, image);
    }
}

// A linear congruential generator with a fixed seed per call, so failures can be repeated.
std::vector<uint8_t> RandomBlocks(size_t count, uint32_t seed)
{
    std::vector<uint8_t> blocks(count);
    for (uint8_t& byte : blocks)
    {
        // The top byte is used because the low bits of such a generator repeat after short cycles.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return blocks;
}

// ETC blocks at random (every bit pattern decodes to some colour); ASTC blocks from the codec's
// compressor, since random ones mostly decode to the error colour.
std::vector<uint8_t> TexelTestBlocks(TextureFormat format, int width, int height)
{
    const size_t bytes = ComputeTextureLevelSize(width, height, format);
    // Formats numbered below the first ASTC format get random bytes. The seed is the format, so
    // each has its own data.
    if (format < kTexFormatASTC_RGB_4x4)
        return RandomBlocks(bytes, static_cast<uint32_t>(format));
    static const int kSides[6] = {4, 5, 6, 8, 10, 12};
    // Relies on the ASTC formats being numbered in runs of six with the block sides in this order,
    // so that the remainder by 6 finds the side for the later run as well.
    const unsigned side = static_cast<unsigned>(kSides[(format - kTexFormatASTC_RGB_4x4) % 6]);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>((i % 4 == 0 ? i / 4 % width * 9 : i / 4 / width * 13) + (i % 4) * 60);
    astcenc_config config;
    astcenc_context* context = nullptr;
    // The block depth of 1 selects flat, two-dimensional blocks.
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_config_init(ASTCENC_PRF_LDR, side, side, 1, ASTCENC_PRE_FASTEST, 0, &config));
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_context_alloc(&config, 1, &context));
    void* slice = picture.data();
    astcenc_image image;
    image.dim_x = static_cast<unsigned>(width);
    image.dim_y = static_cast<unsigned>(height);
    image.dim_z = 1;
    image.data_type = ASTCENC_TYPE_U8;
    // The codec takes a list of slice pointers, one per depth layer, so a flat image passes the
    // address of a single pointer. The variable has to live until compression is done.
    image.data = &slice;
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    std::vector<uint8_t> blocks(bytes);
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_compress_image(context, &image, &swizzle, blocks.data(), blocks.size(), 0));
    astcenc_context_free(context);
    return blocks;
}

// Decodes the complete image to RGBA32 as the reference for partial reads. Row length is the image
// width, with no block padding.
std::vector<uint8_t> DecodeWhole(TextureFormat format, const std::vector<uint8_t>& blocks, int width, int height)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    EXPECT_TRUE(
        DecodeCompressedImage(format, kTexFormatRGBA32, width, height, blocks.data(), width, height, rgba.data()));
    return rgba;
}

// Reading part of a compressed image decodes only the blocks that the rectangle touches. The size
// of that region is checked first, then every texel is compared with the full decode.
TEST(TexelAccess, CompressedRectanglesDecodeTheBlocksThatCoverThem)
{
    const struct
    {
        TextureFormat format;
        int width, height;
        int x, y, w, h;
        // For ETC2_RGBA8, columns 2 to 10 touch the 4-wide blocks 0, 1 and 2, so 12 texels are
        // decoded per row, and rows 3 to 8 give 12 as well. Blocks at the border count in full: an
        // image of 29 by 19 in 12 by 12 blocks decodes to 36 by 24.
        int decodedWidth, decodedCount; // of the region's blocks
    } cases[] = {
        {kTexFormatETC_RGB4, 8, 8, 5, 6, 2, 2, 4, 16},
        {kTexFormatETC2_RGBA8, 16, 12, 2, 3, 9, 6, 12, 12 * 12},
        {kTexFormatETC2_RGBA1, 10, 6, 9, 5, 1, 1, 4, 16},
        {kTexFormatASTC_RGBA_5x5, 20, 10, 7, 3, 1, 1, 5, 25},
        {kTexFormatASTC_RGB_8x8, 29, 19, 7, 3, 11, 9, 24, 24 * 16},
        {kTexFormatASTC_RGBA_12x12, 29, 19, 0, 0, 29, 19, 36, 36 * 24},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.x << "," << c.y);
        const std::vector<uint8_t> blocks = TexelTestBlocks(c.format, c.width, c.height);
        const std::vector<uint8_t> whole = DecodeWhole(c.format, blocks, c.width, c.height);
        DecodedTextureRegion region;
        ASSERT_TRUE(DecompressTextureRegion(blocks.data(), c.width, c.height, c.format, c.x, c.y, c.w, c.h, region));
        EXPECT_EQ(c.decodedWidth, region.decodedWidth);
        EXPECT_EQ(static_cast<size_t>(c.decodedCount), region.pixels.size());
        std::vector<ColorRGBA32> bytes(static_cast<size_t>(c.w) * c.h);
        std::vector<ColorRGBA> floats(bytes.size());
        ASSERT_TRUE(GetImagePixels32(blocks.data(), c.width, c.height, c.format, c.x, c.y, c.w, c.h, bytes.data()));
        ASSERT_TRUE(GetImagePixels(blocks.data(), c.width, c.height, c.format, c.x, c.y, c.w, c.h, floats.data()));
        for (int j = 0; j < c.h; ++j)
        {
            for (int i = 0; i < c.w; ++i)
            {
                // The reference is indexed by the position in the image, the results by the
                // position in the rectangle.
                const uint8_t* expected = &whole[((c.y + j) * c.width + c.x + i) * 4];
                const ColorRGBA32 e(expected[0], expected[1], expected[2], expected[3]);
                ASSERT_EQ(Bytes32(e), Bytes32(bytes[j * c.w + i])) << i << "," << j;
                ASSERT_TRUE(SameColor(ColorRGBA(e), floats[j * c.w + i])) << i << "," << j;
            }
        }
        // A single-texel read must agree with the first texel of the rectangle.
        const ColorRGBA single = GetImagePixel(blocks.data(), c.width, c.height, c.format, false, false, c.x, c.y);
        EXPECT_TRUE(SameColor(floats[0], single));
    }
}

// Some formats can be read only as a whole, and others not at all through these functions.
// Rectangles and single texels report this with different messages.
TEST(TexelAccess, CompressedFormatsThatCannotBeReadInPart)
{
    // PVRTC reads only as a whole image.
    const std::vector<uint8_t> pvrtc = RandomBlocks(32, 5);
    const std::vector<uint8_t> whole = DecodeWhole(kTexFormatPVRTC_RGBA4, pvrtc, 4, 8);
    std::vector<ColorRGBA32> all(4 * 8);
    // A PVRTC texel depends on neighbouring blocks, so one block cannot be decoded alone. A
    // rectangle that covers the full 4 by 8 image is accepted.
    ASSERT_TRUE(GetImagePixels32(pvrtc.data(), 4, 8, kTexFormatPVRTC_RGBA4, 0, 0, 4, 8, all.data()));
    for (int i = 0; i < 4 * 8; ++i)
    {
        const ColorRGBA32 e(whole[i * 4], whole[i * 4 + 1], whole[i * 4 + 2], whole[i * 4 + 3]);
        ASSERT_EQ(Bytes32(e), Bytes32(all[i])) << "texel " << i;
    }
    // The two PVRTC rectangles cover only part of the width. The other formats are refused
    // although their rectangles cover the entire image.
    struct Refused
    {
        TextureFormat format;
        int x, w;
    } refused[] = {{kTexFormatPVRTC_RGBA4, 1, 3},  {kTexFormatPVRTC_RGB2, 0, 2}, {kTexFormatDXT1, 0, 4},
                   {kTexFormatDXT5Crunched, 0, 4}, {kTexFormatEAC_R, 0, 4},      {kTexFormatATC_RGB4, 0, 4}};
    for (const Refused& r : refused)
    {
        ConsoleCapture capture;
        ColorRGBA floats[32];
        EXPECT_FALSE(GetImagePixels(pvrtc.data(), 4, 8, r.format, r.x, 0, r.w, 8, floats)) << r.format;
        EXPECT_TRUE(LoggedExactly(capture, {kTexelCrunchMessage})) << r.format;
    }
    // Single texels and samples of them: the read message and white.
    ConsoleCapture capture;
    // One texel is never the whole of this image, so the PVRTC format that was accepted above
    // fails here and gives white.
    EXPECT_TRUE(
        SameColor(ColorRGBA(1, 1, 1, 1), GetImagePixel(pvrtc.data(), 4, 8, kTexFormatPVRTC_RGBA4, false, false, 1, 1)));
    EXPECT_TRUE(SameColor(ColorRGBA(1, 1, 1, 1),
                          GetImagePixelBilinear(pvrtc.data(), 4, 8, kTexFormatDXT1, false, false, 0.5f, 0.5f)));
    EXPECT_EQ(2, capture.Count(kTexelReadMessage));
}

// Each axis can wrap or clamp on its own, and coordinates may be far outside the image or
// negative.
TEST(TexelAccess, SingleTexelsWrapOrClamp)
{
    // A 3 x 2 RGBA32 image whose red is the texel's index.
    std::vector<uint8_t> image(3 * 2 * 4, 255);
    for (int i = 0; i < 6; ++i)
        image[i * 4] = static_cast<uint8_t>(i * 40);
    const struct
    {
        bool clampU, clampV;
        // Wrapping needs a remainder that is not negative: x = -7 in a width of 3 is column 2 and
        // y = -3 in a height of 2 is row 1, so the index is 1 * 3 + 2 = 5. The plain % of C++
        // would give -1 for both. The last case does the same at the two ends of the int range.
        int x, y, expected; // the index of the texel read
    } cases[] = {
        {false, false, 2, 1, 5},   {false, false, 3, 0, 0}, {false, false, -1, 0, 2},
        {false, false, -7, -3, 5}, {true, true, -5, 9, 3},  {true, true, 8, -1, 2},
        {true, false, 8, 2, 2},    {false, true, 4, 5, 4},  {false, false, 2147483647, -2147483647 - 1, 1},
    };
    for (const auto& c : cases)
    {
        const ColorRGBA color = GetImagePixel(image.data(), 3, 2, kTexFormatRGBA32, c.clampU, c.clampV, c.x, c.y);
        // Red is the index times 40, at most 200, so each of the six texels has its own value.
        EXPECT_FLOAT_EQ(static_cast<float>(c.expected * 40) / 255.0f, color.r) << c.x << "," << c.y;
    }
    // Compressed blocks decode around the one texel; the empty image is an error.
    const std::vector<uint8_t> etc = RandomBlocks(ComputeTextureLevelSize(8, 8, kTexFormatETC2_RGB), 3);
    const std::vector<uint8_t> whole = DecodeWhole(kTexFormatETC2_RGB, etc, 8, 8);
    // x wraps from -1 to 7 and y clamps from 9 to 7, which selects the last texel of the image.
    const ColorRGBA wrapped = GetImagePixel(etc.data(), 8, 8, kTexFormatETC2_RGB, false, true, -1, 9);
    EXPECT_FLOAT_EQ(whole[(7 * 8 + 7) * 4 + 1] / 255.0f, wrapped.g);
    ConsoleCapture capture;
    // An image of width 0 has nothing to wrap or clamp to, so it has to be caught before any
    // remainder by the width is taken.
    EXPECT_TRUE(
        SameColor(ColorRGBA(1, 1, 1, 1), GetImagePixel(image.data(), 0, 2, kTexFormatRGBA32, true, true, 0, 0)));
    EXPECT_TRUE(SameColor(ColorRGBA(1, 1, 1, 1), GetImagePixel(nullptr, 3, 2, kTexFormatRGBA32, true, true, 0, 0)));
    EXPECT_TRUE(LoggedExactly(capture, {"Width and height must be positive", "Texture has no pixel data"}));
}

// The sample position is u times the width, without a half-texel shift. Its whole part picks the
// left texel and its fraction is the weight of the right one.
TEST(TexelAccess, BilinearSamples)
{
    // 2 x 2: red 0 and 200 in the columns, green 0 and 100 in the rows.
    const uint8_t image[2 * 2 * 4] = {0, 0, 0, 255, 200, 0, 0, 255, 0, 100, 0, 255, 200, 100, 0, 255};
    const float r200 = 200 * (1.0f / 255.0f);
    const struct
    {
        bool clamp;
        // In a width of 2, u = 0.25 is position 0.5, halfway between the columns. With repeat, u =
        // -0.25 is position -0.5 and blends column 1 with column 0, which gives 100 as well.
        float u, v;
        float red, green;
    } cases[] = {
        {true, 0.0f, 0.0f, 0.0f, 0.0f},
        {false, 1.0f, 0.0f, 0.0f, 0.0f}, // repeat: u = 1 is column 0 again
        {true, 1.0f, 0.0f, r200, 0.0f},  // clamp: the last column
        {true, 0.25f, 0.0f, r200 * 0.5f, 0.0f},
        {false, 0.75f, 0.0f, r200 * 0.5f, 0.0f}, // halfway from column 1 back to column 0
        {true, 0.0f, 0.25f, 0.0f, 100 * (1.0f / 255.0f) * 0.5f},
        {false, -0.25f, 0.0f, r200 * 0.5f, 0.0f},
        {true, -3.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const ColorRGBA color = GetImagePixelBilinear(image, 2, 2, kTexFormatRGBA32, c.clamp, c.clamp, c.u, c.v);
        EXPECT_FLOAT_EQ(c.red, color.r) << c.u << "," << c.v;
        EXPECT_FLOAT_EQ(c.green, color.g) << c.u << "," << c.v;
        EXPECT_EQ(1.0f, color.a);
    }
    // Coordinates with no texel behind them stay inside the image.
    for (float odd : {NAN, INFINITY, -INFINITY, 3e38f})
    {
        // Such values have no meaningful conversion to an integer texel position, so only a usable
        // red value is asked for and no particular colour.
        const ColorRGBA color = GetImagePixelBilinear(image, 2, 2, kTexFormatRGBA32, false, true, odd, odd);
        EXPECT_FALSE(std::isnan(color.r)) << odd;
    }
    // Compressed: inside the image one 2 x 2 read, at the edges single wrapped texels; both blend
    // the decoded texels the same way.
    const std::vector<uint8_t> etc = RandomBlocks(ComputeTextureLevelSize(8, 8, kTexFormatETC2_RGBA8), 11);
    const std::vector<uint8_t> whole = DecodeWhole(kTexFormatETC2_RGBA8, etc, 8, 8);
    // Adding 8 before the remainder lets the lambda take coordinates down to -8, just as the
    // repeat mode would wrap them.
    const auto texel = [&whole](int x, int y) { return whole[(((y + 8) % 8) * 8 + (x + 8) % 8) * 4] / 255.0f; };
    const ColorRGBA inside =
        GetImagePixelBilinear(etc.data(), 8, 8, kTexFormatETC2_RGBA8, false, false, 3.5f / 8, 0.5f);
    EXPECT_FLOAT_EQ((texel(3, 4) * 0.5f + texel(4, 4) * 0.5f), inside.r);
    // Position 7.5 blends the last column with column 0 on the other side, so the two texels are
    // not next to each other and cannot come from one rectangle.
    const ColorRGBA edge = GetImagePixelBilinear(etc.data(), 8, 8, kTexFormatETC2_RGBA8, false, false, 7.5f / 8, 0.0f);
    EXPECT_FLOAT_EQ((texel(7, 0) * 0.5f + texel(0, 0) * 0.5f), edge.r);
}
} // namespace
