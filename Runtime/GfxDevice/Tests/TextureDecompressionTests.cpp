#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/TextureDecompression.h"

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
typedef std::array<uint8_t, 4> DecodedTexel;

DecodedTexel TexelOf(const std::vector<uint8_t>& rgba, int width, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

std::vector<uint8_t> DecodeToRGBA(TextureFormat format, const std::vector<uint8_t>& blocks, int width, int height,
                                  int destinationWidth, int destinationHeight, uint8_t fill = 0xCD)
{
    std::vector<uint8_t> out(static_cast<size_t>(destinationWidth) * destinationHeight * 4, fill);
    EXPECT_TRUE(DecodeCompressedImage(format, kTexFormatRGBA32, width, height, blocks.data(), destinationWidth,
                                      destinationHeight, out.data()))
        << format;
    return out;
}

// Eight bytes of one ETC block from its 64-bit value.
std::vector<uint8_t> EtcBlockBytes(uint64_t block)
{
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(block >> (56 - 8 * i));
    return bytes;
}

// A PVRTC block: the modulation word, then the colour word, both little-endian.
void PutPvrtcBlock(std::vector<uint8_t>& data, size_t index, uint32_t modulation, uint32_t colors)
{
    for (int i = 0; i < 4; ++i)
    {
        data[index * 8 + i] = static_cast<uint8_t>(modulation >> (8 * i));
        data[index * 8 + 4 + i] = static_cast<uint8_t>(colors >> (8 * i));
    }
}

std::vector<uint8_t> UniformPvrtc(size_t blocks, uint32_t modulation, uint32_t colors)
{
    std::vector<uint8_t> data(blocks * 8);
    for (size_t i = 0; i < blocks; ++i)
        PutPvrtcBlock(data, i, modulation, colors);
    return data;
}

TEST(TextureDecompression, OnlyTheDecodedFormatsAnswerTrue)
{
    const std::vector<uint8_t> blocks(4096, 0x5A);
    for (int code = -1; code <= 1003; ++code)
    {
        if (code > 64 && code < 999)
            continue;
        const TextureFormat format = static_cast<TextureFormat>(code);
        const bool decoded = (code >= 30 && code <= 34) || (code >= 45 && code <= 59);
        std::vector<uint8_t> out(16 * 16 * 4, 0xCD);
        EXPECT_EQ(decoded, DecodeCompressedImage(format, kTexFormatRGBA32, 16, 16, blocks.data(), 16, 16, out.data()))
            << code;
        if (!decoded)
            EXPECT_EQ(std::vector<uint8_t>(16 * 16 * 4, 0xCD), out) << code << " wrote without a decoder";
        else
            EXPECT_NE(std::vector<uint8_t>(16 * 16 * 4, 0xCD), out) << code << " wrote nothing";
    }
}

TEST(TextureDecompression, EmptyImagesAndMissingBuffers)
{
    const std::vector<uint8_t> blocks(64, 0x11);
    std::vector<uint8_t> out(8 * 8 * 4, 0xCD);
    const std::vector<uint8_t> untouched = out;
    struct Case
    {
        TextureFormat format;
        int width, height, destinationWidth, destinationHeight;
        bool withSource, withDestination, expected;
    } cases[] = {
        {kTexFormatPVRTC_RGBA4, 8, 0, 8, 8, true, true, true},    {kTexFormatETC2_RGB, -4, 4, 8, 8, true, true, true},
        {kTexFormatASTC_RGBA_4x4, 4, 4, 0, 8, true, true, true},  {kTexFormatETC_RGB4, 4, 4, 8, 8, false, true, false},
        {kTexFormatASTC_RGB_6x6, 4, 4, 8, 8, true, false, false}, {kTexFormatDXT1, 4, 4, 8, 8, true, true, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, DecodeCompressedImage(c.format, kTexFormatRGBA32, c.width, c.height,
                                                    c.withSource ? blocks.data() : nullptr, c.destinationWidth,
                                                    c.destinationHeight, c.withDestination ? out.data() : nullptr))
            << c.format << " " << c.width << "x" << c.height;
        EXPECT_EQ(untouched, out);
    }
    // The level call ignores its mip level.
    std::vector<uint8_t> level(4 * 4 * 4, 0);
    EXPECT_TRUE(
        DecodeCompressedImageLevel(kTexFormatETC_RGB4, kTexFormatRGBA32, 4, 4, 7, blocks.data(), 4, 4, level.data()));
    EXPECT_EQ(DecodeToRGBA(kTexFormatETC_RGB4, blocks, 4, 4, 4, 4), level);
}

TEST(TextureDecompression, WarningsNameTheFamily)
{
    const struct
    {
        int code;
        const char* line;
    } cases[] = {
        {10, "WARNING: DXT texture format is not supported, decompressing texture\n"},
        {12, "WARNING: DXT texture format is not supported, decompressing texture\n"},
        {31, "WARNING: PVRTC texture format is not supported, decompressing texture\n"},
        {34, "WARNING: ETC texture format is not supported, decompressing texture\n"},
        {36, "WARNING: ATC texture format is not supported, decompressing texture\n"},
        {42, "WARNING: EAC texture format is not supported, decompressing texture\n"},
        {46, "WARNING: ETC2 texture format is not supported, decompressing texture\n"},
        {48, "WARNING: ASTC texture format is not supported, decompressing texture\n"},
        {59, "WARNING: ASTC texture format is not supported, decompressing texture\n"},
        {24, "WARNING: BC6H/BC7 texture format is not supported, decompressing texture\n"},
        {27, "WARNING: BC4/BC5 texture format is not supported, decompressing texture\n"},
        {29, "WARNING: Crunch texture format is not supported, decompressing texture\n"},
        {60, "WARNING: Compressed texture format (60) is not supported, decompressing texture\n"},
        {4, "WARNING: Compressed texture format (4) is not supported, decompressing texture\n"},
    };
    for (const auto& c : cases)
    {
        ConsoleCapture capture;
        WarnSoftwareDecompression(static_cast<TextureFormat>(c.code));
        EXPECT_EQ(c.line, capture.Text()) << c.code;
    }
}

TEST(TextureDecompression, EtcBlocksOfKnownColours)
{
    const struct
    {
        const char* what;
        TextureFormat format;
        uint64_t block;
        DecodedTexel expected;
    } cases[] = {
        // Individual mode, base colours 0, table 0, indices 0: the first modifier, +2.
        {"zero ETC1 block", kTexFormatETC_RGB4, 0, {2, 2, 2, 255}},
        // Opaque flag clear, every index 2 (high bits set, low bits clear): transparent black.
        {"punch-through index 2", kTexFormatETC2_RGBA1, 0x00000000FFFF0000ull, {0, 0, 0, 0}},
        // The same with the opaque flag: index 2 is the negated small modifier of table 0.
        {"opaque punch-through", kTexFormatETC2_RGBA1, 0x80808002FFFF0000ull, {130, 130, 130, 255}},
        // Differential with the opaque flag clear and index 0: the base colour unmodified.
        {"punch-through index 0", kTexFormatETC2_RGBA1, 0x8080800000000000ull, {132, 132, 132, 255}},
        // Differential, red 31 + 3 overflows: T mode; colour 1 (all 15 nibbles) at index 0.
        {"T mode", kTexFormatETC2_RGB, 0xFBF0000200000000ull, {255, 255, 0, 255}},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> out = DecodeToRGBA(c.format, EtcBlockBytes(c.block), 4, 4, 4, 4);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(c.expected, TexelOf(out, 4, i % 4, i / 4)) << c.what << " texel " << i;
    }
}

TEST(TextureDecompression, EtcImagesFillWholeBlocksOrClipToTheDestination)
{
    // 6 x 6 texels are 2 x 2 blocks; each block a different base colour (individual mode).
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 4; ++i)
    {
        const uint64_t nibble = static_cast<uint64_t>(4 + 3 * i);
        const uint64_t block = nibble << 60 | nibble << 56 | nibble << 52 | nibble << 48 | nibble << 44 | nibble << 40;
        const std::vector<uint8_t> bytes = EtcBlockBytes(block);
        blocks.insert(blocks.end(), bytes.begin(), bytes.end());
    }
    // Into 8 x 8 every texel of the four blocks is written.
    const std::vector<uint8_t> padded = DecodeToRGBA(kTexFormatETC_RGB4, blocks, 6, 6, 8, 8);
    for (int y = 0; y < 8; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            const int block = (y / 4) * 2 + x / 4;
            const uint8_t value = static_cast<uint8_t>((4 + 3 * block) * 17 + 2);
            EXPECT_EQ(DecodedTexel({value, value, value, 255}), TexelOf(padded, 8, x, y)) << x << "," << y;
        }
    }
    // Into 6 x 6 the blocks are clipped; the rows keep the destination's pitch.
    std::vector<uint8_t> tight(6 * 6 * 4 + 16, 0xCD);
    ASSERT_TRUE(DecodeCompressedImage(kTexFormatETC_RGB4, kTexFormatRGBA32, 6, 6, blocks.data(), 6, 6, tight.data()));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(TexelOf(padded, 8, x, y), TexelOf(tight, 6, x, y)) << x << "," << y;
    EXPECT_EQ(std::vector<uint8_t>(16, 0xCD), std::vector<uint8_t>(tight.end() - 16, tight.end()));

    // RGBA: the alpha block first. Base 100, multiplier 2, table 0, every index 4 (+2): 104.
    std::vector<uint8_t> rgba = EtcBlockBytes(0x6420000000000000ull | 0x924924924924ull);
    const std::vector<uint8_t> color = EtcBlockBytes(0);
    rgba.insert(rgba.end(), color.begin(), color.end());
    const std::vector<uint8_t> out = DecodeToRGBA(kTexFormatETC2_RGBA8, rgba, 4, 4, 4, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(DecodedTexel({2, 2, 2, 104}), TexelOf(out, 4, i % 4, i / 4)) << i;
}

TEST(TextureDecompression, EacAlphaIndicesGoDownTheColumns)
{
    // Base 128, multiplier 1, table 0; texel (x, y) takes index (4x + y) % 8.
    uint64_t block = 0x8010ull << 48;
    for (int i = 0; i < 16; ++i)
        block |= static_cast<uint64_t>(i % 8) << (45 - 3 * i);
    uint8_t alpha[4 * 4 * 4] = {};
    DecodeEacAlphaBlock(block, alpha + 3, 16, 4, 4);
    const int modifiers[8] = {-3, -6, -9, -15, 2, 5, 8, 14};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(128 + modifiers[(4 * x + y) % 8], alpha[(y * 4 + x) * 4 + 3]) << x << "," << y;
    // Clamped at both ends: base 250, multiplier 15, table 0.
    const uint64_t high = 0xFAF0ull << 48 | 0x924924924924ull; // every index 4: +2 x 15
    const uint64_t low = 0x05F0ull << 48;                      // every index 0: -3 x 15
    uint8_t clamped[2][64] = {};
    DecodeEacAlphaBlock(high, clamped[0] + 3, 16, 4, 4);
    DecodeEacAlphaBlock(low, clamped[1] + 3, 16, 4, 4);
    EXPECT_EQ(255, clamped[0][3]);
    EXPECT_EQ(0, clamped[1][3]);
}

// PVRTC blocks built from the format's rules: colour A in the low half of the colour word (bit 0
// the mode flag), B in the high half; opaque colours 5:5:5 with the top bit set.
const uint32_t kPvrtcWhiteBlack = 0x8000FFFEu; // A white, B black, mode flag clear

TEST(TextureDecompression, PvrtcModulationWeights)
{
    const struct
    {
        const char* what;
        TextureFormat format;
        uint32_t modulation, colors;
        DecodedTexel expected;
    } cases[] = {
        {"black colours", kTexFormatPVRTC_RGBA4, 0x12345678u, 0x80008000u, {0, 0, 0, 255}},
        {"all A", kTexFormatPVRTC_RGB4, 0x00000000u, kPvrtcWhiteBlack, {255, 255, 255, 255}},
        {"all B", kTexFormatPVRTC_RGB4, 0xFFFFFFFFu, kPvrtcWhiteBlack, {0, 0, 0, 255}},
        {"weight 3", kTexFormatPVRTC_RGBA4, 0x55555555u, kPvrtcWhiteBlack, {159, 159, 159, 255}},
        {"weight 5", kTexFormatPVRTC_RGBA4, 0xAAAAAAAAu, kPvrtcWhiteBlack, {95, 95, 95, 255}},
        {"punch-through 1", kTexFormatPVRTC_RGBA4, 0x55555555u, kPvrtcWhiteBlack | 1u, {127, 127, 127, 255}},
        {"punch-through 2", kTexFormatPVRTC_RGBA4, 0xAAAAAAAAu, kPvrtcWhiteBlack | 1u, {127, 127, 127, 0}},
        // Translucent colours with blue bits 6: A widens its 3 bits to 13, B its 4 bits to 12;
        // alpha bits 7 make alpha 14 of 15.
        {"translucent A", kTexFormatPVRTC_RGBA4, 0x00000000u, 0x70067006u, {0, 0, 107, 238}},
        {"translucent B", kTexFormatPVRTC_RGBA4, 0xFFFFFFFFu, 0x70067006u, {0, 0, 99, 238}},
        {"2 bpp all A", kTexFormatPVRTC_RGB2, 0x00000000u, kPvrtcWhiteBlack, {255, 255, 255, 255}},
        {"2 bpp all B", kTexFormatPVRTC_RGBA2, 0xFFFFFFFFu, kPvrtcWhiteBlack, {0, 0, 0, 255}},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> out = DecodeToRGBA(c.format, UniformPvrtc(4, c.modulation, c.colors), 8, 8, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(c.expected, TexelOf(out, 8, x, y)) << c.what << " at " << x << "," << y;
    }
}

TEST(TextureDecompression, PvrtcTwoBitInterpolatedTexels)
{
    // Flag clear: one bit per texel, row by row; 0xAAAAAAAA makes odd columns B.
    {
        const std::vector<uint8_t> out =
            DecodeToRGBA(kTexFormatPVRTC_RGB2, UniformPvrtc(4, 0xAAAAAAAAu, kPvrtcWhiteBlack), 16, 8, 16, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ((x & 1) != 0 ? 0 : 255, TexelOf(out, 16, x, y)[0]) << x << "," << y;
    }
    // Flag set: only texels with x + y even store a value (2 bits, row by row); every other
    // texel averages its four neighbours, which here lie in the rows above and below.
    const struct
    {
        uint32_t modulation;
        int evenRows, oddRows, between; // red of stored texels in even and odd rows, of the rest
    } interpolated[] = {
        // Weights 0 and 8: (0 + 0 + 8 + 8 + 2) / 4 = 4.
        {0xFF00FF00u, 255, 0, 127},
        // Weights 3 and 0: (3 + 3 + 0 + 0 + 2) / 4 = 2.
        {0x00550055u, 159, 255, 191},
    };
    for (const auto& c : interpolated)
    {
        const std::vector<uint8_t> out =
            DecodeToRGBA(kTexFormatPVRTC_RGB2, UniformPvrtc(4, c.modulation, kPvrtcWhiteBlack | 1u), 16, 8, 16, 8);
        for (int y = 0; y < 8; ++y)
        {
            for (int x = 0; x < 16; ++x)
            {
                const bool stored = ((x + y) & 1) == 0;
                const int expected = !stored ? c.between : (y % 2) == 0 ? c.evenRows : c.oddRows;
                EXPECT_EQ(expected, TexelOf(out, 16, x, y)[0]) << c.modulation << " at " << x << "," << y;
            }
        }
    }
    // Neighbours in blocks with the flag clear bring their own 0 or 8: blocks 0 and 3 of the 2 x 2
    // grid interpolate with stored weights 0, blocks 1 and 2 are all B.
    {
        std::vector<uint8_t> data(4 * 8);
        PutPvrtcBlock(data, 0, 0, kPvrtcWhiteBlack | 1u);
        PutPvrtcBlock(data, 1, 0xFFFFFFFFu, kPvrtcWhiteBlack);
        PutPvrtcBlock(data, 2, 0xFFFFFFFFu, kPvrtcWhiteBlack);
        PutPvrtcBlock(data, 3, 0, kPvrtcWhiteBlack | 1u);
        const std::vector<uint8_t> out = DecodeToRGBA(kTexFormatPVRTC_RGB2, data, 16, 8, 16, 8);
        EXPECT_EQ(255, TexelOf(out, 16, 3, 2)[0]) << "inside block (0, 0)";
        // (7, 0): left stored 0, right in block (1, 0) 8, above wraps to block (0, 1) 8, below 0.
        EXPECT_EQ(127, TexelOf(out, 16, 7, 0)[0]);
        // (0, 1): left wraps into block (1, 0), 8; the rest 0: (8 + 2) / 4 = 2.
        EXPECT_EQ(191, TexelOf(out, 16, 0, 1)[0]);
        EXPECT_EQ(0, TexelOf(out, 16, 9, 1)[0]) << "block (1, 0)";
    }
}

TEST(TextureDecompression, PvrtcBlocksAreTwiddledAndColoursBlend)
{
    // Block order of a grid 8 blocks wide and 4 high: row and column bits interleaved for the
    // two low bits, the column's third bit above them.
    const int order[4][8] = {{0, 2, 8, 10, 16, 18, 24, 26},
                             {1, 3, 9, 11, 17, 19, 25, 27},
                             {4, 6, 12, 14, 20, 22, 28, 30},
                             {5, 7, 13, 15, 21, 23, 29, 31}};
    // Block T holds red T in both colours. At (4c + 2, 4r + 2) the texel is block (c, r)'s own
    // colour: 5-bit red T becomes 8T + (8T >> 5).
    std::vector<uint8_t> four(32 * 8);
    for (uint32_t t = 0; t < 32; ++t)
        PutPvrtcBlock(four, t, 0, (0x8000u | t << 10) << 16 | 0x8000u | t << 10);
    const std::vector<uint8_t> out4 = DecodeToRGBA(kTexFormatPVRTC_RGBA4, four, 32, 16, 32, 16);
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 8; ++c)
        {
            const int t = order[r][c];
            EXPECT_EQ(8 * t + (8 * t >> 5), TexelOf(out4, 32, 4 * c + 2, 4 * r + 2)[0]) << c << "," << r;
        }
    }
    // 2 bits per texel, 2 blocks wide and 8 high: the row's high bits go above.
    const int tall[8][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {8, 10}, {9, 11}, {12, 14}, {13, 15}};
    std::vector<uint8_t> two(16 * 8);
    for (uint32_t t = 0; t < 16; ++t)
        PutPvrtcBlock(two, t, 0, (0x8000u | t << 10) << 16 | 0x8000u | t << 10);
    const std::vector<uint8_t> out2 = DecodeToRGBA(kTexFormatPVRTC_RGBA2, two, 16, 32, 16, 32);
    for (int r = 0; r < 8; ++r)
    {
        for (int c = 0; c < 2; ++c)
        {
            const int t = tall[r][c];
            EXPECT_EQ(8 * t + (8 * t >> 5), TexelOf(out2, 16, 8 * c + 4, 4 * r + 2)[0]) << c << "," << r;
        }
    }
    // Columns of red 0 and 31 in an 8 x 8 image blend along x, wrapping at the edge.
    std::vector<uint8_t> columns(4 * 8);
    for (int t = 0; t < 4; ++t)
    {
        const uint32_t red = (t & 2) != 0 ? 31u : 0u; // blocks 2 and 3 are column 1
        PutPvrtcBlock(columns, static_cast<size_t>(t), 0, 0x8000u | red << 10);
    }
    const std::vector<uint8_t> blended = DecodeToRGBA(kTexFormatPVRTC_RGBA4, columns, 8, 8, 8, 8);
    const int row[8] = {127, 63, 0, 63, 127, 191, 255, 191};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(row[x], TexelOf(blended, 8, x, y)[0]) << x << "," << y;
}

// The block steps' own cases: twiddled places in a square grid of 4 x 4 blocks and in a grid
// 2 high and 8 wide, the colour word 0xFFFFFFFF and translucent blues.
TEST(TextureDecompression, PvrtcKnownBlocksDecodeToTheirColours)
{
    const auto opaqueRed = [](uint32_t red) { return (0x8000u | red << 10) << 16 | 0x8000u | red << 10; };
    const auto red8 = [](int t) { return 8 * t + (8 * t >> 5); };
    const struct
    {
        int blocksWide, blocksHigh, column, row, index;
    } places[] = {
        {4, 4, 0, 3, 5}, {4, 4, 3, 0, 10}, {4, 4, 3, 3, 15}, {8, 2, 5, 0, 10}, {8, 2, 0, 1, 1}, {8, 2, 5, 1, 11},
    };
    for (const auto& p : places)
    {
        const size_t count = size_t(p.blocksWide * p.blocksHigh);
        std::vector<uint8_t> blocks(count * 8);
        for (uint32_t t = 0; t < count; ++t)
            PutPvrtcBlock(blocks, t, 0, opaqueRed(t));
        const int width = 4 * p.blocksWide;
        const int height = 4 * p.blocksHigh;
        const std::vector<uint8_t> out = DecodeToRGBA(kTexFormatPVRTC_RGBA4, blocks, width, height, width, height);
        EXPECT_EQ(red8(p.index), TexelOf(out, width, 4 * p.column + 2, 4 * p.row + 2)[0])
            << p.blocksWide << "x" << p.blocksHigh << " block " << p.column << "," << p.row;
    }

    const struct
    {
        const char* what;
        uint32_t modulation, colors;
        uint8_t expected[4];
    } colours[] = {
        // Both opaque, all 31 (A's blue 30 widened to 31) and alpha 15.
        {"0xFFFFFFFF as A", 0x00000000u, 0xFFFFFFFFu, {255, 255, 255, 255}},
        {"0xFFFFFFFF as B", 0xFFFFFFFFu, 0xFFFFFFFFu, {255, 255, 255, 255}},
        // Translucent blues: A's 0x6 widens to 13, B's 0x6 to 12 and B's 0xF to 31.
        {"translucent A blue 6", 0x00000000u, 0x00060006u, {0, 0, 107, 0}},
        {"translucent B blue 6", 0xFFFFFFFFu, 0x00060006u, {0, 0, 99, 0}},
        {"translucent B blue 15", 0xFFFFFFFFu, 0x000F0006u, {0, 0, 255, 0}},
    };
    for (bool twoBits : {false, true})
        for (const auto& c : colours)
        {
            const std::vector<uint8_t> out =
                DecodeToRGBA(twoBits ? kTexFormatPVRTC_RGBA2 : kTexFormatPVRTC_RGBA4,
                             UniformPvrtc(4, c.modulation, c.colors), twoBits ? 16 : 8, 8, twoBits ? 16 : 8, 8);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(c.expected[i], TexelOf(out, twoBits ? 16 : 8, 3, 5)[i])
                    << c.what << (twoBits ? " at 2 bits" : " at 4 bits") << " channel " << i;
        }
}

TEST(TextureDecompression, PvrtcSmallAndOddSizesStayInsideTheirBuffers)
{
    // 4 x 4 at 4 bits per texel is a 2 x 2 grid (32 bytes); written as its own 4 x 4 corner.
    const std::vector<uint8_t> small = UniformPvrtc(4, 0, kPvrtcWhiteBlack);
    std::vector<uint8_t> out(4 * 4 * 4 + 8, 0xCD);
    ASSERT_TRUE(DecodeCompressedImage(kTexFormatPVRTC_RGBA4, kTexFormatRGBA32, 4, 4, small.data(), 4, 4, out.data()));
    EXPECT_EQ(DecodedTexel({255, 255, 255, 255}), TexelOf(out, 4, 3, 3));
    EXPECT_EQ(std::vector<uint8_t>(8, 0xCD), std::vector<uint8_t>(out.end() - 8, out.end()));
    // Sizes that are not powers of two read no more than their level's bytes.
    for (int width : {1, 3, 12, 13, 24, 33})
    {
        for (TextureFormat format : {kTexFormatPVRTC_RGB2, kTexFormatPVRTC_RGBA4})
        {
            const size_t bytes = ComputeTextureLevelSize(width, 20, format);
            std::vector<uint8_t> blocks(bytes);
            for (size_t i = 0; i < bytes; ++i)
                blocks[i] = static_cast<uint8_t>(i * 37);
            std::vector<uint8_t> image(static_cast<size_t>(width) * 20 * 4);
            EXPECT_TRUE(
                DecodeCompressedImage(format, kTexFormatRGBA32, width, 20, blocks.data(), width, 20, image.data()));
        }
    }
}

// The codec's own compressor and decompressor, called directly.
struct AstcCodec
{
    astcenc_context* context = nullptr;
    explicit AstcCodec(int side, bool decompressOnly)
    {
        astcenc_config config;
        EXPECT_EQ(ASTCENC_SUCCESS, astcenc_config_init(ASTCENC_PRF_LDR, side, side, 1, ASTCENC_PRE_FAST,
                                                       decompressOnly ? ASTCENC_FLG_DECOMPRESS_ONLY : 0, &config));
        EXPECT_EQ(ASTCENC_SUCCESS, astcenc_context_alloc(&config, 1, &context));
    }
    ~AstcCodec() { astcenc_context_free(context); }
    AstcCodec(const AstcCodec&) = delete;
    AstcCodec& operator=(const AstcCodec&) = delete;

    static astcenc_image Image(std::vector<uint8_t>& rgba, int width, int height, void** slice)
    {
        *slice = rgba.data();
        astcenc_image image;
        image.dim_x = static_cast<unsigned>(width);
        image.dim_y = static_cast<unsigned>(height);
        image.dim_z = 1;
        image.data_type = ASTCENC_TYPE_U8;
        image.data = slice;
        return image;
    }
    std::vector<uint8_t> Compress(std::vector<uint8_t> rgba, int width, int height, int side)
    {
        void* slice = nullptr;
        astcenc_image image = Image(rgba, width, height, &slice);
        const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        std::vector<uint8_t> blocks(static_cast<size_t>((width + side - 1) / side) * ((height + side - 1) / side) * 16);
        EXPECT_EQ(ASTCENC_SUCCESS, astcenc_compress_image(context, &image, &swizzle, blocks.data(), blocks.size(), 0));
        return blocks;
    }
    std::vector<uint8_t> Decompress(const std::vector<uint8_t>& blocks, int width, int height)
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        void* slice = nullptr;
        astcenc_image image = Image(rgba, width, height, &slice);
        const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        EXPECT_EQ(ASTCENC_SUCCESS,
                  astcenc_decompress_image(context, blocks.data(), blocks.size(), &image, &swizzle, 0));
        return rgba;
    }
};

// A picture with gradients, edges and varying alpha.
std::vector<uint8_t> AstcTestPicture(int width, int height)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            uint8_t* texel = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            texel[0] = static_cast<uint8_t>(x * 255 / (width - 1));
            texel[1] = static_cast<uint8_t>(y * 255 / (height - 1));
            texel[2] = static_cast<uint8_t>(((x / 3 + y / 5) & 1) != 0 ? 220 : 30);
            texel[3] = static_cast<uint8_t>(255 - (x + y) * 4);
        }
    }
    return rgba;
}

TEST(TextureDecompression, AstcEveryBlockSizeAgreesWithTheCodec)
{
    const int sides[6] = {4, 5, 6, 8, 10, 12};
    const int width = 29, height = 19;
    for (int i = 0; i < 6; ++i)
    {
        const int side = sides[i];
        AstcCodec encoder(side, false);
        const std::vector<uint8_t> blocks = encoder.Compress(AstcTestPicture(width, height), width, height, side);
        ASSERT_EQ(ComputeTextureLevelSize(width, height, static_cast<TextureFormat>(kTexFormatASTC_RGB_4x4 + i)),
                  blocks.size());
        AstcCodec decoder(side, true);
        const std::vector<uint8_t> expected = decoder.Decompress(blocks, width, height);
        for (int code : {kTexFormatASTC_RGB_4x4 + i, kTexFormatASTC_RGBA_4x4 + i})
        {
            SCOPED_TRACE(code);
            // Exactly the image, and a destination padded to whole blocks (its rows wider).
            EXPECT_EQ(expected, DecodeToRGBA(static_cast<TextureFormat>(code), blocks, width, height, width, height));
            const int paddedWidth = (width + side - 1) / side * side;
            const int paddedHeight = (height + side - 1) / side * side;
            const std::vector<uint8_t> padded =
                DecodeToRGBA(static_cast<TextureFormat>(code), blocks, width, height, paddedWidth, paddedHeight);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(TexelOf(expected, width, x, y), TexelOf(padded, paddedWidth, x, y)) << x << "," << y;
            // A narrower, shorter destination takes the image's corner.
            const std::vector<uint8_t> corner =
                DecodeToRGBA(static_cast<TextureFormat>(code), blocks, width, height, 7, 5);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(TexelOf(expected, width, x, y), TexelOf(corner, 7, x, y)) << x << "," << y;
        }
    }
}

TEST(TextureDecompression, AstcGarbageDecodesAndCodecErrorsArePrinted)
{
    // Reserved bit patterns decode to the error colour, magenta.
    const std::vector<uint8_t> garbage(16, 0xFF);
    ConsoleCapture capture;
    const std::vector<uint8_t> out = DecodeToRGBA(kTexFormatASTC_RGBA_4x4, garbage, 4, 4, 4, 4);
    EXPECT_EQ(DecodedTexel({255, 0, 255, 255}), TexelOf(out, 4, 0, 0));
    EXPECT_EQ("", capture.Text());
    // A block size without a context: the codec's error line, and cleared texels.
    std::vector<uint8_t> rows(8 * 8 * 4, 0xCD);
    DecodeAstcImage(garbage.data(), 7, 7, 8, 8, rows.data(), 7, 7);
    EXPECT_NE(std::string::npos, capture.Text().find("ASTCenc: Internal error: File=")) << capture.Text();
    EXPECT_NE(std::string::npos, capture.Text().find(" Line=")) << capture.Text();
    EXPECT_EQ(0, rows[0]);
    EXPECT_EQ(0, rows[(6 * 8 + 6) * 4 + 3]);
    EXPECT_EQ(0xCD, rows[(7 * 8 + 7) * 4]) << "outside the image";
    ConsoleCapture hook;
    AstcInternalErrorHook("codec.cpp", 42);
    EXPECT_EQ("ASTCenc: Internal error: File=codec.cpp Line=42\n", hook.Text());
}

TEST(TextureDecompression, SlicesConvertIntoTheFallbackFormat)
{
    // Two ETC2 slices of 4 x 4: block 0 then a block with base colour 17 x 4 in every channel.
    std::vector<uint8_t> blocks = EtcBlockBytes(0);
    const std::vector<uint8_t> second = EtcBlockBytes(0x4444440000000000ull);
    blocks.insert(blocks.end(), second.begin(), second.end());
    std::vector<uint8_t> out(2 * 4 * 4 * 4 + 4, 0xCD);
    ASSERT_TRUE(
        ConvertImageSlices(kGfxFormatRGB_ETC2_UNorm, blocks.data(), kGfxFormatRGBA8_UNorm, out.data(), 0, 4, 4, 2));
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(68 + 2, out[64]);
    EXPECT_EQ(255, out[64 + 3]);
    EXPECT_EQ(0xCD, out[128]);
    // A converting destination: the same texels as RGBA floats, in padded rows.
    std::vector<float> floats(4 * 5 * 4 * 2, -1.0f);
    ASSERT_TRUE(ConvertImageSlicesTight(kGfxFormatRGB_ETC2_UNorm, blocks.data(), kGfxFormatRGBA32_SFloat, floats.data(),
                                        4, 4, 2));
    EXPECT_FLOAT_EQ(70.0f / 255.0f, floats[4 * 4 * 4]);
    // No slices convert nothing.
    std::vector<uint8_t> untouched(out.size(), 0xCD);
    EXPECT_TRUE(ConvertImageSlices(kGfxFormatRGB_ETC2_UNorm, blocks.data(), kGfxFormatRGBA8_UNorm, untouched.data(), 0,
                                   4, 4, 0));
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xCD), untouched);
    // Uncompressed slices and pairs without a converter go through the format conversion.
    const uint8_t bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t rgba[8] = {};
    EXPECT_TRUE(ConvertImageSlices(kGfxFormatBGRA8_UNorm, bgra, kGfxFormatRGBA8_UNorm, rgba, 0, 1, 1, 2));
    EXPECT_EQ(3, rgba[0]);
    EXPECT_EQ(5, rgba[6]);
    ConsoleCapture capture;
    EXPECT_FALSE(
        ConvertImageSlices(kGfxFormatRGB_DXT1_UNorm, blocks.data(), kGfxFormatRGBA8_UNorm, out.data(), 0, 4, 4, 1));
    EXPECT_NE(std::string::npos, capture.Text().find("Cannot convert texture data")) << capture.Text();
}

// Decoding from many threads at once gives what one thread gives; the first ASTC decodes race
// to make the codec's contexts.
TEST(TextureDecompression, ConcurrentDecodesAgreeWithOneThread)
{
    struct Job
    {
        TextureFormat format;
        int width, height;
        std::vector<uint8_t> blocks;
        std::vector<uint8_t> expected;
    };
    std::vector<Job> jobs;
    const TextureFormat formats[] = {kTexFormatASTC_RGBA_4x4, kTexFormatASTC_RGB_6x6,  kTexFormatASTC_RGBA_12x12,
                                     kTexFormatASTC_RGB_5x5,  kTexFormatETC2_RGBA8,    kTexFormatETC2_RGBA1,
                                     kTexFormatETC_RGB4,      kTexFormatPVRTC_RGBA4,   kTexFormatPVRTC_RGB2,
                                     kTexFormatASTC_RGBA_8x8, kTexFormatASTC_RGB_10x10};
    uint32_t seed = 99;
    for (TextureFormat format : formats)
    {
        Job job{format, 32, 32, {}, {}};
        job.blocks.resize(ComputeTextureLevelSize(job.width, job.height, format));
        for (uint8_t& byte : job.blocks)
        {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(seed >> 24);
        }
        jobs.push_back(std::move(job));
    }
    const int threadCount = 8;
    std::atomic<int> waiting{threadCount};
    std::vector<std::vector<std::vector<uint8_t>>> results(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back(
            [&, t]()
            {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                {
                }
                for (int round = 0; round < 4; ++round)
                {
                    for (size_t j = 0; j < jobs.size(); ++j)
                    {
                        const Job& job = jobs[(j + static_cast<size_t>(t)) % jobs.size()];
                        std::vector<uint8_t> out(static_cast<size_t>(job.width) * job.height * 4);
                        DecodeCompressedImage(job.format, kTexFormatRGBA32, job.width, job.height, job.blocks.data(),
                                              job.width, job.height, out.data());
                        if (round == 0)
                            results[t].push_back(std::move(out));
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (Job& job : jobs)
        job.expected = DecodeToRGBA(job.format, job.blocks, job.width, job.height, job.width, job.height);
    for (int t = 0; t < threadCount; ++t)
    {
        ASSERT_EQ(jobs.size(), results[t].size());
        for (size_t j = 0; j < jobs.size(); ++j)
            EXPECT_EQ(jobs[(j + static_cast<size_t>(t)) % jobs.size()].expected, results[t][j])
                << "thread " << t << " format " << jobs[(j + static_cast<size_t>(t)) % jobs.size()].format;
    }
}
} // namespace
