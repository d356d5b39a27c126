// The PVRTC decoder (2 and 4 bits per texel). Each block holds two low-precision colours and
// per-texel modulation weights; a texel's two colours are the bilinear blend of the colours of
// the four blocks around it, and its weight mixes them. Blocks are stored in twiddled order
// (row and column bits interleaved) and the image wraps around at its edges.
//
// The block grid is at least 2 x 2 blocks, and images smaller than that were encoded as the
// whole grid: coordinates wrap at the grid's extent (the image size for power-of-two sizes of
// at least two blocks) and the decoder writes the image's own corner. Sizes that are not powers
// of two decode to something without reading past the level's bytes. Pure function of its
// arguments; any thread.

#include "Runtime/GfxDevice/TextureDecompression.h"

#include <cstring>

namespace
{
struct PvrtcGrid
{
    const uint8_t* data;
    uint32_t blocksX, blocksY;
    uint32_t blockWidth; // 8 or 4 texels; blocks are 4 texels high
    uint64_t blockCount;
    int32_t extentX, extentY; // the grid in texels
    bool twoBits;
};

uint32_t ReadLittle32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The place of block (column, row) in the stored sequence: the low bits of the row and the
// column interleaved (row bits even) up to the smaller side, the rest of the longer side's
// coordinate above them.
uint64_t TwiddledIndex(uint32_t blocksX, uint32_t blocksY, uint32_t column, uint32_t row)
{
    const uint32_t smaller = blocksX < blocksY ? blocksX : blocksY;
    uint64_t index = 0;
    uint32_t k = 0;
    for (; k < 31 && (uint32_t(1) << k) < smaller; ++k)
    {
        index |= uint64_t((row >> k) & 1u) << (2 * k);
        index |= uint64_t((column >> k) & 1u) << (2 * k + 1);
    }
    if (blocksY >= blocksX)
        index |= uint64_t(row >> k) << (2 * k);
    else
        index |= uint64_t(column >> k) << (2 * k);
    return index;
}

// The 8 bytes of the block at a grid position (wrapped); a twiddled index past the level's
// blocks (sizes that are not powers of two) folds back into it.
const uint8_t* BlockAt(const PvrtcGrid& grid, int32_t column, int32_t row)
{
    const uint32_t c =
        static_cast<uint32_t>(((column % static_cast<int32_t>(grid.blocksX)) + grid.blocksX) % grid.blocksX);
    const uint32_t r =
        static_cast<uint32_t>(((row % static_cast<int32_t>(grid.blocksY)) + grid.blocksY) % grid.blocksY);
    uint64_t index = TwiddledIndex(grid.blocksX, grid.blocksY, c, r);
    if (index >= grid.blockCount)
        index %= grid.blockCount;
    return grid.data + static_cast<size_t>(index) * 8;
}

struct PvrtcColors
{
    int a[4]; // red, green, blue (5 bits), alpha (4 bits)
    int b[4];
};

// Colour A is the low half of the colour word with the mode flag (bit 0) read as 0, colour B
// the high half. Opaque colours (top bit set) are 5:5:5 (A's blue has 4 bits, widened by its
// top bit); translucent ones 3-bit alpha and 4:4:4 colour (A's blue 3 bits), widened to 5 bits.
void UnpackColor(uint32_t c, bool isA, int out[4])
{
    if ((c & 0x8000u) != 0)
    {
        out[0] = static_cast<int>((c >> 10) & 0x1Fu);
        out[1] = static_cast<int>((c >> 5) & 0x1Fu);
        int blue = static_cast<int>(c & 0x1Fu);
        if (isA)
            blue |= blue >> 4;
        out[2] = blue;
        out[3] = 15;
        return;
    }
    out[0] = static_cast<int>(((c >> 7) & 0x1Eu) | ((c >> 11) & 1u));
    out[1] = static_cast<int>(((c >> 3) & 0x1Eu) | ((c >> 7) & 1u));
    int blue = static_cast<int>((c & 0xFu) << 1);
    blue |= isA ? blue >> 3 : blue >> 4;
    out[2] = blue;
    out[3] = static_cast<int>((c >> 11) & 0xEu);
}

PvrtcColors UnpackColors(const uint8_t* block)
{
    const uint32_t word = ReadLittle32(block + 4);
    PvrtcColors colors;
    UnpackColor(word & 0xFFFEu, true, colors.a);
    UnpackColor(word >> 16, false, colors.b);
    return colors;
}

// The modulation weight (0..8) a block stores for its texel (x, y), or -1 when a 2-bit block in
// interpolated mode stores none there; punchThrough tells whether the texel is transparent.
int StoredWeight(const PvrtcGrid& grid, const uint8_t* block, int x, int y, bool* punchThrough)
{
    static const int kWeights[4] = {0, 3, 5, 8};
    static const int kPunchWeights[4] = {0, 4, 4, 8};
    const uint32_t modulation = ReadLittle32(block);
    const bool modeFlag = (block[4] & 1u) != 0;
    if (punchThrough != nullptr)
        *punchThrough = false;
    if (!grid.twoBits)
    {
        const uint32_t value = (modulation >> (2 * (y * 4 + x))) & 3u;
        if (!modeFlag)
            return kWeights[value];
        if (punchThrough != nullptr)
            *punchThrough = value == 2;
        return kPunchWeights[value];
    }
    if (!modeFlag)
        return ((modulation >> (y * 8 + x)) & 1u) != 0 ? 8 : 0;
    if (((x + y) & 1) != 0)
        return -1;
    // Row by row, the four texels of each row whose coordinates add up to an even number.
    const uint32_t slot = static_cast<uint32_t>(y * 4 + x / 2);
    return kWeights[(modulation >> (2 * slot)) & 3u];
}

int WrapCoordinate(int value, int extent)
{
    value %= extent;
    return value < 0 ? value + extent : value;
}

// The weight of texel (x, y) of the grid; texels a block does not store average their four
// neighbours, which may lie in the neighbouring blocks.
int WeightAt(const PvrtcGrid& grid, int x, int y, bool* punchThrough)
{
    const int bw = static_cast<int>(grid.blockWidth);
    const uint8_t* block = BlockAt(grid, x / bw, y / 4);
    const int own = StoredWeight(grid, block, x % bw, y % 4, punchThrough);
    if (own >= 0)
        return own;
    int sum = 0;
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& offset : offsets)
    {
        const int nx = WrapCoordinate(x + offset[0], grid.extentX);
        const int ny = WrapCoordinate(y + offset[1], grid.extentY);
        const int weight = StoredWeight(grid, BlockAt(grid, nx / bw, ny / 4), nx % bw, ny % 4, nullptr);
        sum += weight > 0 ? weight : 0;
    }
    return (sum + 2) / 4;
}

// The four blocks around a texel: upper-left, upper-right, lower-left, lower-right.
struct PvrtcGroup
{
    int column = -1, row = -1;
    PvrtcColors corners[4];
};

void LoadGroup(const PvrtcGrid& grid, int column, int row, PvrtcGroup& group)
{
    if (group.column == column && group.row == row)
        return;
    group.column = column;
    group.row = row;
    group.corners[0] = UnpackColors(BlockAt(grid, column, row));
    group.corners[1] = UnpackColors(BlockAt(grid, column + 1, row));
    group.corners[2] = UnpackColors(BlockAt(grid, column, row + 1));
    group.corners[3] = UnpackColors(BlockAt(grid, column + 1, row + 1));
}

// The bilinear blend of one colour of the four blocks at offsets (a, b) into 8-bit channels.
void Blend(const int* tl, const int* tr, const int* bl, const int* br, int a, int b, bool twoBits, int out[4])
{
    const int s = twoBits ? 8 : 4;
    for (int i = 0; i < 4; ++i)
    {
        const int top = s * tl[i] + a * (tr[i] - tl[i]);
        const int bottom = s * bl[i] + a * (br[i] - bl[i]);
        int v = 4 * top + b * (bottom - top);
        if (i < 3)
        {
            v = twoBits ? v >> 2 : v >> 1;
            out[i] = v + (v >> 5);
        }
        else
        {
            v = twoBits ? v >> 1 : v;
            out[i] = v + (v >> 4);
        }
    }
}
} // namespace

void DecodePvrtcImage(const void* source, int width, int height, int destinationWidth, int destinationHeight,
                      void* destination, bool twoBitsPerTexel)
{
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 || destinationWidth <= 0 ||
        destinationHeight <= 0)
        return;
    PvrtcGrid grid;
    grid.data = static_cast<const uint8_t*>(source);
    grid.twoBits = twoBitsPerTexel;
    grid.blockWidth = twoBitsPerTexel ? 8 : 4;
    const uint32_t acrossBlocks = static_cast<uint32_t>(width) / grid.blockWidth;
    const uint32_t downBlocks = static_cast<uint32_t>(height) / 4;
    grid.blocksX = acrossBlocks < 2 ? 2 : acrossBlocks;
    grid.blocksY = downBlocks < 2 ? 2 : downBlocks;
    grid.blockCount = uint64_t(grid.blocksX) * grid.blocksY;
    grid.extentX = static_cast<int32_t>(grid.blocksX * grid.blockWidth);
    grid.extentY = static_cast<int32_t>(grid.blocksY * 4);

    const int columns = width < destinationWidth ? width : destinationWidth;
    const int rows = height < destinationHeight ? height : destinationHeight;
    const int bw = static_cast<int>(grid.blockWidth);
    const int half = bw / 2;
    uint8_t* out = static_cast<uint8_t*>(destination);
    PvrtcGroup group;
    for (int py = 0; py < rows; ++py)
    {
        const int y = py % grid.extentY;
        const int shiftedY = WrapCoordinate(y - 2, grid.extentY);
        const int b = shiftedY % 4;
        uint8_t* line = out + static_cast<size_t>(py) * static_cast<size_t>(destinationWidth) * 4;
        for (int px = 0; px < columns; ++px)
        {
            const int x = px % grid.extentX;
            const int shiftedX = WrapCoordinate(x - half, grid.extentX);
            const int a = shiftedX % bw;
            LoadGroup(grid, shiftedX / bw, shiftedY / 4, group);
            int colorA[4];
            int colorB[4];
            Blend(group.corners[0].a, group.corners[1].a, group.corners[2].a, group.corners[3].a, a, b, grid.twoBits,
                  colorA);
            Blend(group.corners[0].b, group.corners[1].b, group.corners[2].b, group.corners[3].b, a, b, grid.twoBits,
                  colorB);
            bool transparent = false;
            const int weight = WeightAt(grid, x, y, &transparent);
            uint8_t* texel = line + static_cast<size_t>(px) * 4;
            for (int i = 0; i < 4; ++i)
                texel[i] = static_cast<uint8_t>((colorA[i] * (8 - weight) + colorB[i] * weight) >> 3);
            if (transparent)
                texel[3] = 0;
        }
    }
}
