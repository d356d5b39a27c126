#pragma once
// Small texel patterns for the textures' reference images: uncompressed ramps and checkers, and
// ETC2 and ASTC blocks made here (hand-built ETC blocks, ASTC compressed by libastcenc), so that
// each image shows what a format holds and a wrong decode or a wrong level shows at once.

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace texturepatterns
{
// RGBA8 texels, bottom row first: red grows to the right, green upwards, blue falls along the
// diagonal and alpha grows from the bottom left to the top right.
inline std::vector<uint8_t> Ramp(int width, int height)
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int r = width > 1 ? x * 255 / (width - 1) : 255;
            const int g = height > 1 ? y * 255 / (height - 1) : 255;
            const int b = 255 - (r + g) / 2;
            const int a = 64 + (r + g) * 191 / 510;
            texels.insert(texels.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)});
        }
    return texels;
}

// RGBA8 checker of cells one texel wide in the two colours, opaque.
inline std::vector<uint8_t> Checker(int width, int height, const uint8_t first[3], const uint8_t second[3])
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* c = (x + y) % 2 == 0 ? first : second;
            texels.insert(texels.end(), {c[0], c[1], c[2], 255});
        }
    return texels;
}

// The eight bytes of an ETC or EAC block from its 64-bit value (stored most significant first).
inline void PutBlock(std::vector<uint8_t>& out, uint64_t block)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(block >> (56 - 8 * i)));
}

// An ETC block in individual mode: two halves of 4-bit colours (side by side, or one above the
// other with flip), each texel moved by its table's modifier chosen along diagonal stripes.
inline uint64_t EtcIndividualBlock(const uint8_t first[3], const uint8_t second[3], int table1, int table2, bool flip)
{
    uint64_t block = uint64_t(first[0] & 15) << 60 | uint64_t(second[0] & 15) << 56 | uint64_t(first[1] & 15) << 52 |
                     uint64_t(second[1] & 15) << 48 | uint64_t(first[2] & 15) << 44 | uint64_t(second[2] & 15) << 40 |
                     uint64_t(table1 & 7) << 37 | uint64_t(table2 & 7) << 34 | uint64_t(flip ? 1 : 0) << 32;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const int modifier = (x + y) % 4; // +small, +large, -small, -large
            const int bit = x * 4 + y;
            block |= uint64_t(modifier >> 1) << (16 + bit) | uint64_t(modifier & 1) << bit;
        }
    return block;
}

// The next value of a fixed sequence, so that random blocks are the same on every run.
inline uint64_t NextRandom(uint64_t& seed)
{
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed;
}

// ETC2 RGB blocks for a texture of whole blocks: the lower rows individual-mode blocks of a
// palette, the top row random blocks, among which ETC2's T, H and planar modes come up.
inline std::vector<uint8_t> Etc2Colours(int width, int height)
{
    static const uint8_t palette[8][3] = {{15, 2, 2},  {2, 12, 3},  {3, 4, 15}, {14, 13, 2},
                                          {12, 3, 13}, {2, 13, 13}, {9, 9, 9},  {15, 8, 3}};
    std::vector<uint8_t> blocks;
    uint64_t seed = 54;
    const int columns = width / 4, rows = height / 4;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx)
        {
            if (by == rows - 1)
            {
                PutBlock(blocks, NextRandom(seed));
                continue;
            }
            const int i = by * columns + bx;
            PutBlock(blocks,
                     EtcIndividualBlock(palette[i % 8], palette[(i + 3) % 8], bx % 8, (bx + by) % 8, i % 2 == 1));
        }
    return blocks;
}

// An EAC alpha block: the base, the multiplier and table 0, each texel's index from its row, so
// that alpha steps up the block.
inline uint64_t EacAlphaBlock(int base, int multiplier)
{
    uint64_t block = uint64_t(base & 255) << 56 | uint64_t(multiplier & 15) << 52;
    // Table 0: -3 -6 -9 -15 2 5 8 14; rows from the bottom: -15, -3, 5, 14.
    const int rowIndex[4] = {3, 0, 5, 7};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            block |= uint64_t(rowIndex[y]) << (45 - 3 * (x * 4 + y));
    return block;
}

// ETC2 RGBA8 blocks: each an EAC alpha block, its base growing to the right and upwards, then the
// colour block of Etc2Colours.
inline std::vector<uint8_t> Etc2ColoursWithAlpha(int width, int height)
{
    const std::vector<uint8_t> colours = Etc2Colours(width, height);
    std::vector<uint8_t> blocks;
    const int columns = width / 4, rows = height / 4;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx)
        {
            PutBlock(blocks,
                     EacAlphaBlock(40 + 170 * (bx + by) / (columns + rows - 2 > 0 ? columns + rows - 2 : 1), 4));
            const size_t colour = size_t(by * columns + bx) * 8;
            blocks.insert(blocks.end(), colours.begin() + long(colour), colours.begin() + long(colour) + 8);
        }
    return blocks;
}

// RGBA8 texels, bottom row first, of a disc over the ramp (opaque: alpha 255 everywhere): what
// the ASTC images compress.
inline std::vector<uint8_t> Disc(int width, int height, bool opaque = false)
{
    std::vector<uint8_t> texels = Ramp(width, height);
    if (opaque)
        for (size_t i = 3; i < texels.size(); i += 4)
            texels[i] = 255;
    const float cx = 0.5f * float(width), cy = 0.5f * float(height), radius = 0.3f * float(width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
            if (dx * dx + dy * dy < radius * radius)
            {
                uint8_t* texel = &texels[(size_t(y) * size_t(width) + size_t(x)) * 4];
                texel[0] = 250;
                texel[1] = 240;
                texel[2] = 40;
                texel[3] = 255;
            }
        }
    return texels;
}

// The texels compressed to ASTC blocks of the size (LDR, the fast preset), rows in the same
// order.
inline std::vector<uint8_t> CompressAstc(const std::vector<uint8_t>& texels, int width, int height, int blockWidth,
                                         int blockHeight)
{
    astcenc_config config;
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_config_init(ASTCENC_PRF_LDR, unsigned(blockWidth), unsigned(blockHeight), 1,
                                                   ASTCENC_PRE_FAST, 0, &config));
    astcenc_context* context = nullptr;
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_context_alloc(&config, 1, &context));
    std::vector<uint8_t> source = texels;
    void* slices[1] = {source.data()};
    astcenc_image image = {unsigned(width), unsigned(height), 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const size_t blocks =
        size_t((width + blockWidth - 1) / blockWidth) * size_t((height + blockHeight - 1) / blockHeight);
    std::vector<uint8_t> out(blocks * 16);
    if (context != nullptr)
    {
        EXPECT_EQ(ASTCENC_SUCCESS, astcenc_compress_image(context, &image, &swizzle, out.data(), out.size(), 0));
        astcenc_context_free(context);
    }
    return out;
}
} // namespace texturepatterns
