// The ETC family's decoders: ETC1 and ETC2 colour blocks (individual, differential, T, H and
// planar modes), the punch-through variant with its transparent texels, EAC alpha and the EAC
// R11 blocks. ETC1 data takes the ETC2 decoder: valid ETC1 blocks never reach the modes ETC2
// added, and blocks that do decode to some colour instead of wrapping around. Pure functions of
// their arguments; any thread.

#include "Runtime/GfxDevice/TextureDecompression.h"

#include <cstring>

namespace
{
// Row is the 3-bit table number of a half block, column the low bit of the texel index. The high
// index bit supplies the sign, so only magnitudes are stored.
const int kEtcModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// Distances for the T and H modes, picked by a 3-bit number that each mode assembles in its own
// way.
const int kEtcDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
// Row is the 4-bit table number of an EAC block, column the 3-bit texel index. Both the alpha and
// the R11 decoder use it.
const int kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// Extracts bits high down to low, both included, with bit 0 the lowest. Bits(w, 39, 37) shifts by
// 37 and keeps three bits. A field may be at most 32 bits wide, since the result is a uint32_t.
uint32_t Bits(uint64_t word, int high, int low)
{
    return static_cast<uint32_t>((word >> low) & ((uint64_t(1) << (high - low + 1)) - 1));
}

int Clamp255(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// The extend helpers repeat the top bits in the freed low bits, so zero stays 0 and the largest
// value reaches exactly 255. Here 10 becomes 170 and 15 becomes 255.
int Extend4(uint32_t v)
{
    return static_cast<int>(v << 4 | v);
}

// The top three bits fill the gap: 16 becomes 128 + 4 = 132, and 31 becomes 255.
int Extend5(uint32_t v)
{
    return static_cast<int>(v << 3 | v >> 2);
}

// The top two bits fill the gap: 32 becomes 128 + 2 = 130.
int Extend6(uint32_t v)
{
    return static_cast<int>(v << 2 | v >> 4);
}

// The top bit fills the gap: 64 becomes 128 + 1 = 129.
int Extend7(uint32_t v)
{
    return static_cast<int>(v << 1 | v >> 6);
}

// The 16 texels of one colour block, texel (x, y) at out[y * 4 + x]; punchThrough reads bit 33
// as the opaque flag and makes index 2 of a block without it transparent.
void DecodeColorTexels(uint64_t w, bool punchThrough, uint8_t out[16][4])
{
    // Bit 33 has two meanings. Normally it selects differential over individual coding; in
    // punch-through data it says whether the block is opaque, and individual coding does not exist
    // there.
    const bool diff = Bits(w, 33, 33) != 0;
    const bool opaque = !punchThrough || diff;
    // Colours are clamped here, so the modes below may pass sums below 0 or above 255. Alpha is
    // stored as given.
    const auto put = [out](int x, int y, int r, int g, int b, int a)
    {
        uint8_t* texel = out[y * 4 + x];
        texel[0] = static_cast<uint8_t>(Clamp255(r));
        texel[1] = static_cast<uint8_t>(Clamp255(g));
        texel[2] = static_cast<uint8_t>(Clamp255(b));
        texel[3] = static_cast<uint8_t>(a);
    };
    // Index bits go down the columns: texel (x, y) is bit 4x + y of each half.
    const auto index = [w](int x, int y)
    {
        // Texel (1, 2) has bit 6, so its index joins bit 22 as the high bit with bit 6 as the low
        // bit.
        const int bit = x * 4 + y;
        return static_cast<int>(Bits(w, 16 + bit, 16 + bit) << 1 | Bits(w, bit, bit));
    };
    // T and H modes paint each texel with one of four colours; without opacity index 2 is clear.
    const auto paintBlock = [&](const int(&paint)[4][3])
    {
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                const int i = index(x, y);
                if (!opaque && i == 2)
                    put(x, y, 0, 0, 0, 0);
                else
                    put(x, y, paint[i][0], paint[i][1], paint[i][2], 255);
            }
        }
    };
    const uint32_t tables[2] = {Bits(w, 39, 37), Bits(w, 36, 34)};
    // A set flip bit splits the block into an upper and a lower half, a clear one into left and
    // right. Each half has its own base colour and modifier table.
    const bool flip = Bits(w, 32, 32) != 0;
    if (!punchThrough && !diff)
    {
        // Individual: two 4-bit colours.
        const int base[2][3] = {{Extend4(Bits(w, 63, 60)), Extend4(Bits(w, 55, 52)), Extend4(Bits(w, 47, 44))},
                                {Extend4(Bits(w, 59, 56)), Extend4(Bits(w, 51, 48)), Extend4(Bits(w, 43, 40))}};
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                const int sub = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
                const int i = index(x, y);
                const int magnitude = kEtcModifiers[tables[sub]][i & 1];
                // Index values 0 to 3 mean plus small, plus large, minus small and minus large;
                // with table 0 that is 2, 8, -2 and -8.
                const int modifier = (i & 2) != 0 ? -magnitude : magnitude;
                put(x, y, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
            }
        }
        return;
    }
    const int r = static_cast<int>(Bits(w, 63, 59));
    const int g = static_cast<int>(Bits(w, 55, 51));
    const int b = static_cast<int>(Bits(w, 47, 43));
    // Reads three bits as two's complement: 3 stays 3, 4 becomes -4 and 5 becomes 1 - 4 = -3.
    const auto signed3 = [](uint32_t v) { return static_cast<int>(v & 3) - static_cast<int>(v & 4); };
    // The second colour is the first plus a difference, and must fit in 0 to 31 to be a colour at
    // all. A sum outside that range marks another mode instead: red 30 with difference 3 gives 33
    // and selects T mode.
    const int r2 = r + signed3(Bits(w, 58, 56));
    const int g2 = g + signed3(Bits(w, 50, 48));
    const int b2 = b + signed3(Bits(w, 42, 40));
    // The order of the three tests matters: a red overflow selects T mode whatever green and blue
    // do, and green is considered before blue.
    if (r2 < 0 || r2 > 31)
    {
        // T mode: one colour and a second spread by a distance.
        const int c1[3] = {Extend4(Bits(w, 60, 59) << 2 | Bits(w, 57, 56)), Extend4(Bits(w, 55, 52)),
                           Extend4(Bits(w, 51, 48))};
        // The first colour's red is stored in two pieces around bit 58. That bit and bits 63 to 61
        // carry no colour, which leaves them free to push the red sum out of range.
        const int c2[3] = {Extend4(Bits(w, 47, 44)), Extend4(Bits(w, 43, 40)), Extend4(Bits(w, 39, 36))};
        // Bit 32 is the lowest bit of the distance number here, not a flip flag. Bits 35 and 34
        // holding 2 with bit 32 set give entry 5, a distance of 32.
        const int d = kEtcDistances[Bits(w, 35, 34) << 1 | Bits(w, 32, 32)];
        // Rows follow the texel index: 0 is the first colour, 1 to 3 the second one made brighter,
        // left alone or made darker.
        const int paint[4][3] = {{c1[0], c1[1], c1[2]},
                                 {c2[0] + d, c2[1] + d, c2[2] + d},
                                 {c2[0], c2[1], c2[2]},
                                 {c2[0] - d, c2[1] - d, c2[2] - d}};
        paintBlock(paint);
        return;
    }
    if (g2 < 0 || g2 > 31)
    {
        // H mode: two colours, each spread by a distance whose lowest bit is their order.
        const uint32_t r1 = Bits(w, 62, 59), g1 = Bits(w, 58, 56) << 1 | Bits(w, 52, 52);
        // The fields step around bits 63, 55 to 53 and 50, which are needed to keep red in range
        // and make green overflow.
        const uint32_t b1 = Bits(w, 51, 51) << 3 | Bits(w, 49, 47);
        const uint32_t rr2 = Bits(w, 46, 43), gg2 = Bits(w, 42, 39), bb2 = Bits(w, 38, 35);
        // The 4-bit channels are packed into 12-bit numbers just to compare the two colours,
        // before they are widened to 8 bits.
        const uint32_t first = r1 << 8 | g1 << 4 | b1;
        const uint32_t second = rr2 << 8 | gg2 << 4 | bb2;
        // With bit 34 set, bit 32 clear and the first colour not smaller than the second, the
        // number is 4 + 0 + 1 = 5 and the distance 32. Swapping two different colours therefore
        // changes the distance as well as the index order.
        const int d = kEtcDistances[Bits(w, 34, 34) << 2 | Bits(w, 32, 32) << 1 | (first >= second ? 1 : 0)];
        const int c1[3] = {Extend4(r1), Extend4(g1), Extend4(b1)};
        const int c2[3] = {Extend4(rr2), Extend4(gg2), Extend4(bb2)};
        const int paint[4][3] = {{c1[0] + d, c1[1] + d, c1[2] + d},
                                 {c1[0] - d, c1[1] - d, c1[2] - d},
                                 {c2[0] + d, c2[1] + d, c2[2] + d},
                                 {c2[0] - d, c2[1] - d, c2[2] - d}};
        paintBlock(paint);
        return;
    }
    // Blue overflows while red and green stay in range. The index bits hold colour data in this
    // mode, so neither index() nor the modifier tables are used.
    if (b2 < 0 || b2 > 31)
    {
        // Planar: a colour at the origin and the gradients to the right and down; always opaque.
        const int o[3] = {Extend6(Bits(w, 62, 57)), Extend7(Bits(w, 56, 56) << 6 | Bits(w, 54, 49)),
                          Extend6(Bits(w, 48, 48) << 5 | Bits(w, 44, 43) << 3 | Bits(w, 41, 39))};
        // The second and third colours belong to positions x = 4 and y = 4, one step past the
        // block's last column and row.
        const int h[3] = {Extend6(Bits(w, 38, 34) << 1 | Bits(w, 32, 32)), Extend7(Bits(w, 31, 25)),
                          Extend6(Bits(w, 24, 19))};
        const int v[3] = {Extend6(Bits(w, 18, 13)), Extend7(Bits(w, 12, 6)), Extend6(Bits(w, 5, 0))};
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
            {
                int c[3];
                // Weights are quarters, and the added 2 rounds to nearest. With o = 100, h = 140
                // and v = 60, texel (2, 1) gives (80 - 40 + 400 + 2) >> 2 = 110. Extrapolation
                // towards (3, 3) can leave 0 to 255, which put() clamps.
                for (int k = 0; k < 3; ++k)
                    c[k] = (x * (h[k] - o[k]) + y * (v[k] - o[k]) + 4 * o[k] + 2) >> 2;
                put(x, y, c[0], c[1], c[2], 255);
            }
        }
        return;
    }
    // Differential: a 5-bit colour and a 3-bit signed difference.
    const int base[2][3] = {
        {Extend5(static_cast<uint32_t>(r)), Extend5(static_cast<uint32_t>(g)), Extend5(static_cast<uint32_t>(b))},
        {Extend5(static_cast<uint32_t>(r2)), Extend5(static_cast<uint32_t>(g2)), Extend5(static_cast<uint32_t>(b2))}};
    // Both base colours are known to lie in 0 to 31 here, because an out-of-range sum has already
    // returned through one of the modes above.
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const int sub = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
            const int i = index(x, y);
            if (!opaque && i == 2)
            {
                // The colour is cleared along with the alpha, so a transparent texel is all zero.
                put(x, y, 0, 0, 0, 0);
                continue;
            }
            // Without the opaque flag index 0 keeps the base colour as it is.
            const int magnitude = !opaque && i == 0 ? 0 : kEtcModifiers[tables[sub]][i & 1];
            // Index 2 has already left the loop body in a block without opacity, so with table 0
            // the remaining indices 0, 1 and 3 give 0, 8 and -8.
            const int modifier = (i & 2) != 0 ? -magnitude : magnitude;
            put(x, y, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
        }
    }
}

// Writing RGB only leaves the destination's alpha bytes untouched, so that colour and EAC alpha
// can be decoded into the same texels separately.
enum class ColorWrite
{
    kRGBA,
    kRGBOnly
};

void WriteTexels(const uint8_t texels[16][4], uint8_t* destination, int rowPitch, int columns, int rows,
                 ColorWrite what)
{
    // Callers pass what is left of the image, which may be far more than one block, or less at the
    // right and bottom edges.
    columns = columns > 4 ? 4 : columns;
    rows = rows > 4 ? 4 : rows;
    if (columns <= 0 || rows <= 0)
        return;
    const size_t bytes = what == ColorWrite::kRGBA ? 4 : 3;
    for (int y = 0; y < rows; ++y)
    {
        uint8_t* line = destination + static_cast<ptrdiff_t>(y) * rowPitch;
        // Full RGBA rows are contiguous in both arrays and can be copied as 16 bytes; an RGB-only
        // write must skip each fourth byte and goes texel by texel.
        if (what == ColorWrite::kRGBA && columns == 4)
        {
            std::memcpy(line, texels[y * 4], 16);
            continue;
        }
        for (int x = 0; x < columns; ++x)
            std::memcpy(line + x * 4, texels[y * 4 + x], bytes);
    }
}

enum class EtcKind
{
    kOpaque,
    kPunchThrough,
    kWithAlpha
};

// Walks the source blocks row by row and clips each one to the destination. Source blocks past the
// destination's edge are skipped, and destination texels beyond the last source block keep their
// old content.
void DecodeImage(EtcKind kind, void* destination, const void* source, int width, int height, int destinationWidth,
                 int destinationHeight)
{
    if (destination == nullptr || source == nullptr || width <= 0 || height <= 0 || destinationWidth <= 0 ||
        destinationHeight <= 0)
        return;
    const uint8_t* blocks = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t blockBytes = kind == EtcKind::kWithAlpha ? 16 : 8;
    // Sizes round up to whole blocks: a 5 by 5 image has 2 by 2 blocks, so the source must hold 32
    // bytes at 8 bytes per block. The destination rows are tightly packed at 4 bytes per texel.
    const int blocksX = (width + 3) / 4;
    const int blocksY = (height + 3) / 4;
    const int rowPitch = destinationWidth * 4;
    for (int by = 0; by < blocksY; ++by)
    {
        const int rows = destinationHeight - by * 4;
        if (rows <= 0)
            break;
        for (int bx = 0; bx < blocksX; ++bx)
        {
            const int columns = destinationWidth - bx * 4;
            if (columns <= 0)
                break;
            // The source offset counts full source rows, even when a narrower destination ends the
            // inner loop early.
            const uint8_t* block = blocks + (static_cast<size_t>(by) * blocksX + bx) * blockBytes;
            // Block (2, 1) of a 16-texel-wide destination starts at (64 + 8) * 4 = byte 288.
            uint8_t* at = out + (static_cast<size_t>(by) * 4 * destinationWidth + static_cast<size_t>(bx) * 4) * 4;
            switch (kind)
            {
            case EtcKind::kOpaque:
                DecodeEtcBlock(ReadBigEndianBlock(block), at, rowPitch, columns, rows);
                break;
            case EtcKind::kPunchThrough:
                DecodeEtc2PunchthroughBlock(ReadBigEndianBlock(block), at, rowPitch, columns, rows);
                break;
            case EtcKind::kWithAlpha:
                // A 16-byte block stores its alpha half first and its colour half second. The
                // alpha decoder gets a pointer to the first texel's fourth byte, and the two
                // writes do not overlap.
                DecodeEtc2ColorBlock(ReadBigEndianBlock(block + 8), at, rowPitch, columns, rows);
                DecodeEacAlphaBlock(ReadBigEndianBlock(block), at + 3, rowPitch, columns, rows);
                break;
            }
        }
    }
}
} // namespace

// Assembles the word byte by byte, so the first byte lands in bits 63 to 56 on any host and the
// pointer needs no alignment. Eight bytes must be readable.
uint64_t ReadBigEndianBlock(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

void DecodeEtcBlock(uint64_t block, uint8_t* destination, int rowPitch, int columns, int rows)
{
    uint8_t texels[16][4];
    DecodeColorTexels(block, false, texels);
    WriteTexels(texels, destination, rowPitch, columns, rows, ColorWrite::kRGBA);
}

void DecodeEtc2PunchthroughBlock(uint64_t block, uint8_t* destination, int rowPitch, int columns, int rows)
{
    uint8_t texels[16][4];
    DecodeColorTexels(block, true, texels);
    WriteTexels(texels, destination, rowPitch, columns, rows, ColorWrite::kRGBA);
}

// Uses the same decoding as DecodeEtcBlock but drops the opaque alpha it produces, leaving that
// channel to DecodeEacAlphaBlock.
void DecodeEtc2ColorBlock(uint64_t block, uint8_t* destination, int rowPitch, int columns, int rows)
{
    uint8_t texels[16][4];
    DecodeColorTexels(block, false, texels);
    WriteTexels(texels, destination, rowPitch, columns, rows, ColorWrite::kRGBOnly);
}

// Writes one byte in every four, starting at destinationAlpha, so the pointer must already address
// an alpha byte. Zero or negative columns or rows write nothing.
void DecodeEacAlphaBlock(uint64_t block, uint8_t* destinationAlpha, int rowPitch, int columns, int rows)
{
    columns = columns > 4 ? 4 : columns;
    rows = rows > 4 ? 4 : rows;
    const int base = static_cast<int>(Bits(block, 63, 56));
    const int multiplier = static_cast<int>(Bits(block, 55, 52));
    const int* modifiers = kEacModifiers[Bits(block, 51, 48)];
    for (int y = 0; y < rows; ++y)
    {
        uint8_t* line = destinationAlpha + static_cast<ptrdiff_t>(y) * rowPitch;
        for (int x = 0; x < columns; ++x)
        {
            // Indices run down the columns from the top: texel (0, 0) uses bits 47 to 45, texel
            // (1, 2) bits 29 to 27, and texel (3, 3) bits 2 to 0.
            const int bit = 45 - 3 * (x * 4 + y);
            // Base 128, modifier -3 and multiplier 2 give 122. A multiplier of 0 makes the whole
            // block the base value, unlike in DecodeEac11Block.
            line[x * 4] = static_cast<uint8_t>(Clamp255(base + modifiers[Bits(block, bit + 2, bit)] * multiplier));
        }
    }
}

// Decodes one channel to floats, stored row by row although the indices run down the columns. The
// unsigned form yields 0 to 1, the signed form -1 to 1.
void DecodeEac11Block(uint64_t block, bool isSigned, float out[16])
{
    const int multiplier = static_cast<int>(Bits(block, 55, 52));
    const int* modifiers = kEacModifiers[Bits(block, 51, 48)];
    for (int x = 0; x < 4; ++x)
    {
        for (int y = 0; y < 4; ++y)
        {
            const int bit = 45 - 3 * (x * 4 + y);
            const int modifier = modifiers[Bits(block, bit + 2, bit)];
            // A multiplier of 0 still moves the value by the modifier itself (at 1/8 the step).
            const int step = multiplier != 0 ? modifier * multiplier * 8 : modifier;
            float value;
            if (isSigned)
            {
                int base = static_cast<int8_t>(Bits(block, 63, 56));
                // Folding -128 into -127 keeps the signed range symmetric around zero.
                base = base == -128 ? -127 : base;
                int v = base * 8 + step;
                // Clamping to 1023 on both sides makes the extremes exactly -1 and 1 after the
                // division.
                v = v < -1023 ? -1023 : v > 1023 ? 1023 : v;
                value = static_cast<float>(v / 1023.0);
            }
            else
            {
                // The base is scaled to 11 bits, and the added 4 puts it in the middle of its step
                // of 8. Base 128 with no step gives 1028, about 0.502 after the division by 2047.
                int v = static_cast<int>(Bits(block, 63, 56)) * 8 + 4 + step;
                v = v < 0 ? 0 : v > 2047 ? 2047 : v;
                value = static_cast<float>(v / 2047.0);
            }
            out[y * 4 + x] = value;
        }
    }
}

// The output is RGBA with alpha 255 throughout. Null pointers or sizes of zero or less leave the
// destination as it was, with no error reported; the two entry points below share this.
void DecodeEtcImage(void* destination, const void* source, int width, int height, int destinationWidth,
                    int destinationHeight)
{
    DecodeImage(EtcKind::kOpaque, destination, source, width, height, destinationWidth, destinationHeight);
}

void DecodeEtc2PunchthroughImage(void* destination, const void* source, int width, int height, int destinationWidth,
                                 int destinationHeight)
{
    DecodeImage(EtcKind::kPunchThrough, destination, source, width, height, destinationWidth, destinationHeight);
}

void DecodeEtc2RgbaImage(void* destination, const void* source, int width, int height, int destinationWidth,
                         int destinationHeight)
{
    DecodeImage(EtcKind::kWithAlpha, destination, source, width, height, destinationWidth, destinationHeight);
}
