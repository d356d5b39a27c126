/*
 * Turns a pixel-format code into facts about it: sizes, flags, channel order, names, byte counts
 * and device support. The first query that needs a descriptor builds one table, whose low codes
 * come from a loop and whose high codes come from a literal list; later queries read it through
 * one accessor that swaps an out-of-range code for row 0. Texture and render-texture codes reach
 * GfxFormat through separate pair tables of a linear and an sRGB code. Byte counts for CPU texture
 * codes use their own switch and per-texel table, not the descriptor rows, so a change to a block
 * layout has to be made in both places. Support questions turn a usage mask into a bit number and
 * pass it to the graphics caps.
 */
#include "Runtime/GfxDevice/GfxFormat.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cstdio>

namespace
{
// Short aliases for the flag masks, joined with | in kRows: P | N | U is 0x002 | 0x008 | 0x010 =
// 0x01A.
enum : uint32_t
{
    C = kGfxFormatFlagCompressed,
    P = kGfxFormatFlagPacked,
    S = kGfxFormatFlagSRGB,
    N = kGfxFormatFlagNormalized,
    U = kGfxFormatFlagUnsigned,
    Sg = kGfxFormatFlagSigned,
    I = kGfxFormatFlagInteger,
    F = kGfxFormatFlagIEEEFloat,
    D = kGfxFormatFlagDepth,
    St = kGfxFormatFlagStencil,
    M = kGfxFormatFlagMinimumBlockSize,
};

// Zero cannot stand for "none" in this column, because 0 is kRTFormatARGB32.
const RenderTextureFormat kNoRT = kRTFormatCount;

// Selectors written as text in memory order: R G B A for channels 0-3, '0' and '1' for the
// constants.
constexpr uint32_t Selector(char c)
{
    // Any character other than R, G, B, A or 0 ends up as 5, the constant one, so a mistyped
    // selector is not detected.
    return c == 'R' ? 0 : c == 'G' ? 1 : c == 'B' ? 2 : c == 'A' ? 3 : c == '0' ? 4 : 5;
}

// One literal row. Codes are held as plain integers and cast to their enums when the FormatTable
// constructor copies them.
struct RowEntry
{
    // Index of the row to fill. It places the entry, so the order of kRows does not matter, but it
    // must be below kGfxFormatCount because the copy does not check it.
    uint32_t code;
    const char* name;
    uint8_t blockSize, blockWidth, blockHeight, blockDepth;
    // Must hold four characters: the constructor reads positions 0 to 3 without checking the
    // length.
    const char* selectors;
    uint8_t colorComponents, alphaComponents;
    uint32_t flags;
    // Fallback codes link rows into a chain that ends at 0. From 62 (A16) it goes to 61 (A8), then
    // 8 (RGBA8 UNorm), then 0.
    uint32_t fallback, alpha;
    int32_t textureFormat;
    int32_t renderTextureFormat;
};

// Rows 53-145; rows 1-52 follow one rule and are generated.
const RowEntry kRows[] = {
    {53, "R5G6B5", 2, 1, 1, 1, "RGB1", 3, 0, P | N | U, 8, 55, 7, 4},
    {54, "RGB5A1", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 8, 55, 0, 6},
    {55, "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 8, 55, 13, 5},
    {56, "RGB10A2", 4, 1, 1, 1, "RGBA", 3, 1, P | N | U, 0, 56, 0, 8},
    {57, "RGB10A2", 4, 1, 1, 1, "RGBA", 3, 1, P | U | I, 0, 57, 0, kNoRT},
    {58, "RGB10A2", 4, 1, 1, 1, "RGBA", 3, 1, P | Sg | I, 0, 58, 0, kNoRT},
    {59, "RGB9E5", 4, 1, 1, 1, "RGB1", 3, 0, P | U | F, 47, 48, 22, kNoRT},
    {60, "RG11B10", 4, 1, 1, 1, "RGB1", 3, 0, P | U | F, 47, 48, 0, 22},
    {61, "", 1, 1, 1, 1, "000R", 0, 1, N | U, 8, 61, 1, kNoRT},
    {62, "", 2, 1, 1, 1, "000R", 0, 1, N | U, 61, 62, 9, kNoRT},
    {63, "", 3, 1, 1, 1, "BGR1", 3, 0, S | N | U, 3, 64, 8, kNoRT},
    {64, "", 4, 1, 1, 1, "BGRA", 3, 1, S | N | U, 4, 64, 14, 20},
    {65, "", 3, 1, 1, 1, "BGR1", 3, 0, N | U, 7, 66, 8, kNoRT},
    {66, "", 4, 1, 1, 1, "BGRA", 3, 1, N | U, 8, 66, 14, 20},
    {67, "", 3, 1, 1, 1, "BGR1", 3, 0, N | Sg, 11, 68, 0, kNoRT},
    {68, "", 4, 1, 1, 1, "BGRA", 3, 1, N | Sg, 12, 68, 0, kNoRT},
    {69, "", 3, 1, 1, 1, "BGR1", 3, 0, U | I, 15, 70, 0, kNoRT},
    {70, "", 4, 1, 1, 1, "BGRA", 3, 1, U | I, 16, 70, 0, kNoRT},
    {71, "", 3, 1, 1, 1, "BGR1", 3, 0, Sg | I, 19, 72, 0, kNoRT},
    {72, "", 4, 1, 1, 1, "BGRA", 3, 1, Sg | I, 20, 72, 0, kNoRT},
    {73, "B5G6R5", 2, 1, 1, 1, "BGR1", 3, 0, P | N | U, 53, 75, 0, kNoRT},
    {74, "BGR5A1", 2, 1, 1, 1, "BGRA", 3, 1, P | N | U, 54, 75, 0, kNoRT},
    {75, "BGRA4", 2, 1, 1, 1, "BGRA", 3, 1, P | N | U, 55, 75, 2, kNoRT},
    {76, "BGR10A2", 4, 1, 1, 1, "BGRA", 3, 1, P | N | U, 56, 76, 0, kNoRT},
    {77, "BGR10A2", 4, 1, 1, 1, "BGRA", 3, 1, P | U | I, 57, 77, 0, kNoRT},
    {78, "BGR10A2XR", 4, 1, 1, 1, "BGRA", 3, 1, P | S | N | U, 0, 78, 0, kNoRT},
    {79, "BGR10A2XR", 4, 1, 1, 1, "BGRA", 3, 1, P | N | U, 0, 79, 0, kNoRT},
    {80, "BGR10XR", 4, 1, 1, 1, "BGR1", 3, 0, P | S | N | U, 0, 82, 0, kNoRT},
    {81, "BGR10XR", 4, 1, 1, 1, "BGR1", 3, 0, P | N | U, 0, 83, 0, 27},
    {82, "BGRA10XR", 8, 1, 1, 1, "BGRA", 3, 1, P | S | N | U, 0, 82, 0, kNoRT},
    {83, "BGRA10XR", 8, 1, 1, 1, "BGRA", 3, 1, P | N | U, 0, 83, 0, 26},
    {84, "", 4, 1, 1, 1, "ARGB", 3, 1, S | N | U, 4, 84, 5, kNoRT},
    {85, "", 4, 1, 1, 1, "ARGB", 3, 1, N | U, 8, 85, 5, kNoRT},
    {86, "", 16, 1, 1, 1, "ARGB", 3, 1, Sg | F, 52, 86, 6, kNoRT},
    {87, "D16 UInt", 2, 1, 1, 1, "RGBA", 1, 0, P | I | D, 0, 0, 0, kNoRT},
    {88, "D24 UInt", 3, 1, 1, 1, "RGBA", 1, 0, P | I | D, 0, 0, 0, kNoRT},
    {89, "D24 UInt S8 UInt", 4, 1, 1, 1, "RGBA", 2, 0, P | I | D | St, 0, 0, 0, kNoRT},
    {90, "D32 SFloat", 4, 1, 1, 1, "RGBA", 1, 0, P | F | D, 0, 0, 0, kNoRT},
    {91, "D32 SFloat S8 UInt", 8, 1, 1, 1, "RGBA", 2, 0, P | F | D | St, 0, 0, 0, kNoRT},
    {92, "S8 UInt", 1, 1, 1, 1, "RGBA", 1, 0, P | I | St, 0, 0, 0, kNoRT},
    {93, "DXT1", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | S, 4, 97, 10, kNoRT},
    {94, "DXT1", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U, 8, 98, 10, kNoRT},
    {95, "DXT3", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 95, 11, kNoRT},
    {96, "DXT3", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 96, 11, kNoRT},
    {97, "DXT5", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 97, 12, kNoRT},
    {98, "DXT5", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 98, 12, kNoRT},
    {99, "BC4", 8, 4, 4, 1, "R001", 1, 0, C | N | U, 5, 0, 26, kNoRT},
    {100, "BC4", 8, 4, 4, 1, "R001", 1, 0, C | N | Sg, 10, 0, 0, kNoRT},
    {101, "BC5", 16, 4, 4, 1, "RG01", 2, 0, C | N | U, 6, 0, 27, kNoRT},
    {102, "BC5", 16, 4, 4, 1, "RG01", 2, 0, C | N | Sg, 10, 0, 0, kNoRT},
    {103, "BC6H", 16, 4, 4, 1, "RGB1", 3, 0, C | F | U, 48, 0, 24, kNoRT},
    {104, "BC6H", 16, 4, 4, 1, "RGB1", 3, 0, C | F | Sg, 48, 0, 0, kNoRT},
    {105, "BC7", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 105, 25, kNoRT},
    {106, "BC7", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 106, 25, kNoRT},
    {107, "PVRTC 2BPP", 32, 16, 8, 1, "RGB1", 3, 0, C | N | U | M | S, 4, 111, 30, kNoRT},
    {108, "PVRTC 2BPP", 32, 16, 8, 1, "RGB1", 3, 0, C | N | U | M, 8, 112, 30, kNoRT},
    {109, "PVRTC 4BPP", 32, 8, 8, 1, "RGB1", 3, 0, C | N | U | M | S, 4, 113, 32, kNoRT},
    {110, "PVRTC 4BPP", 32, 8, 8, 1, "RGB1", 3, 0, C | N | U | M, 8, 114, 32, kNoRT},
    {111, "PVRTC 2BPP", 32, 16, 8, 1, "RGBA", 3, 1, C | N | U | M | S, 4, 111, 31, kNoRT},
    {112, "PVRTC 2BPP", 32, 16, 8, 1, "RGBA", 3, 1, C | N | U | M, 8, 112, 31, kNoRT},
    {113, "PVRTC 4BPP", 32, 8, 8, 1, "RGBA", 3, 1, C | N | U | M | S, 4, 113, 33, kNoRT},
    {114, "PVRTC 4BPP", 32, 8, 8, 1, "RGBA", 3, 1, C | N | U | M, 8, 114, 33, kNoRT},
    {115, "ATC", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U, 8, 116, 35, kNoRT},
    {116, "ATC", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 116, 36, kNoRT},
    {117, "ETC", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | M, 8, 123, 34, kNoRT},
    {118, "ETC2", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | M | S, 4, 122, 45, kNoRT},
    {119, "ETC2", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | M, 8, 123, 45, kNoRT},
    {120, "ETC2 punchthrough", 8, 4, 4, 1, "RGBA", 3, 1, C | N | U | M | S, 4, 122, 46, kNoRT},
    {121, "ETC2 punchthrough", 8, 4, 4, 1, "RGBA", 3, 1, C | N | U | M, 8, 123, 46, kNoRT},
    {122, "ETC2", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | M | S, 4, 122, 47, kNoRT},
    {123, "ETC2", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | M, 8, 123, 47, kNoRT},
    {124, "EAC", 8, 4, 4, 1, "R001", 1, 0, C | N | M | U, 5, 0, 41, kNoRT},
    {125, "EAC", 8, 4, 4, 1, "R001", 1, 0, C | N | M | Sg, 10, 0, 42, kNoRT},
    {126, "EAC", 16, 4, 4, 1, "RG01", 2, 0, C | N | M | U, 6, 0, 43, kNoRT},
    {127, "EAC", 16, 4, 4, 1, "RG01", 2, 0, C | N | M | Sg, 10, 0, 44, kNoRT},
    {128, "ASTC4X4", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 128, 48, kNoRT},
    {129, "ASTC4X4", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 129, 48, kNoRT},
    {130, "ASTC5X5", 16, 5, 5, 1, "RGBA", 3, 1, C | N | U | S, 4, 130, 49, kNoRT},
    {131, "ASTC5X5", 16, 5, 5, 1, "RGBA", 3, 1, C | N | U, 8, 131, 49, kNoRT},
    {132, "ASTC6X6", 16, 6, 6, 1, "RGBA", 3, 1, C | N | U | S, 4, 132, 50, kNoRT},
    {133, "ASTC6X6", 16, 6, 6, 1, "RGBA", 3, 1, C | N | U, 8, 133, 50, kNoRT},
    {134, "ASTC8X8", 16, 8, 8, 1, "RGBA", 3, 1, C | N | U | S, 4, 134, 51, kNoRT},
    {135, "ASTC8X8", 16, 8, 8, 1, "RGBA", 3, 1, C | N | U, 8, 135, 51, kNoRT},
    {136, "ASTC10X10", 16, 10, 10, 1, "RGBA", 3, 1, C | N | U | S, 4, 136, 52, kNoRT},
    {137, "ASTC10X10", 16, 10, 10, 1, "RGBA", 3, 1, C | N | U, 8, 137, 52, kNoRT},
    {138, "ASTC12X12", 16, 12, 12, 1, "RGBA", 3, 1, C | N | U | S, 4, 138, 53, kNoRT},
    {139, "ASTC12X12", 16, 12, 12, 1, "RGBA", 3, 1, C | N | U, 8, 139, 53, kNoRT},
    {140, "YUV", 2, 2, 2, 2, "0001", 3, 0, 0, 0, 0, 21, kNoRT},
    {141, "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 55, 141, 13, 7},
    {142, "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 55, 142, 13, 9},
    {143, "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U | D, 55, 0, 13, 1},
    {144, "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U | D, 55, 0, 13, 3},
    {145, "Video", 2, 2, 2, 2, "0001", 3, 0, 0, 0, 0, 0, 21},
};

struct FormatTable
{
    // Indexed by the GfxFormat value. The only instance is static, so a row nobody fills stays
    // zero, with a null name and a render format that reads as ARGB32; a new enum value therefore
    // needs an entry as well.
    GfxFormatDesc rows[kGfxFormatCount];

    FormatTable()
    {
        // Row 0 also answers for invalid codes, so it needs usable values: value-initialisation
        // clears it, then the fields for which zero would mislead are set. It selects black with
        // opaque alpha, has no render format, and has an empty name instead of a null pointer.
        GfxFormatDesc& none = rows[0];
        none = GfxFormatDesc();
        none.componentSelect[0] = none.componentSelect[1] = none.componentSelect[2] = kGfxComponentZero;
        none.componentSelect[3] = kGfxComponentOne;
        none.renderTextureFormat = kRTFormatCount;
        none.name = "";
        BuildUniformFamilies();
        // Every field is assigned from the entry, so a field added to GfxFormatDesc has to be set
        // here, in BuildUniformFamilies and, where zero is wrong for it, in row 0.
        for (const RowEntry& entry : kRows)
        {
            GfxFormatDesc& row = rows[entry.code];
            row.blockSize = entry.blockSize;
            row.blockWidth = entry.blockWidth;
            row.blockHeight = entry.blockHeight;
            row.blockDepth = entry.blockDepth;
            for (int i = 0; i < 4; ++i)
                row.componentSelect[i] = Selector(entry.selectors[i]);
            row.fallbackFormat = static_cast<GfxFormat>(entry.fallback);
            row.alphaFormat = static_cast<GfxFormat>(entry.alpha);
            row.textureFormat = static_cast<TextureFormat>(entry.textureFormat);
            row.renderTextureFormat = static_cast<RenderTextureFormat>(entry.renderTextureFormat);
            row.colorComponents = entry.colorComponents;
            row.alphaComponents = entry.alphaComponents;
            row.name = entry.name;
            row.flags = entry.flags;
        }
    }

    // Rows 1-52: thirteen families of R, RG, RGB and RGBA rows.
    void BuildUniformFamilies()
    {
        struct Family
        {
            // Bytes of one channel; a row's block size is this times its channel count.
            uint8_t componentBytes;
            uint32_t flags;
        };
        // The order must follow the enum, since a family's position fixes its codes. The flags are
        // GfxFormatFlags values: 0x1C is sRGB, Normalized and Unsigned, 0x50 is Unsigned and
        // Integer, and 0xA0 is Signed and IEEEFloat.
        const Family families[13] = {{1, 0x1C}, {1, 0x18}, {1, 0x28}, {1, 0x50}, {1, 0x60}, {2, 0x18}, {2, 0x28},
                                     {2, 0x50}, {2, 0x60}, {4, 0x50}, {4, 0x60}, {2, 0xA0}, {4, 0xA0}};
        // Selectors by channel count: missing colour channels read zero (4) and missing alpha
        // reads one (5), so an RG row is 0, 1, 4, 5.
        const uint32_t selectors[4][4] = {{0, 4, 4, 5}, {0, 1, 4, 5}, {0, 1, 2, 5}, {0, 1, 2, 3}};
        for (int family = 0; family < 13; ++family)
        {
            // Code 0 is None, so families start at 1 and take four codes each. Family 11, the
            // 16-bit floats, starts at 1 + 44 = 45, which is kGfxFormatR16_SFloat.
            const uint32_t first = 1 + family * 4;
            for (int count = 1; count <= 4; ++count)
            {
                const uint32_t code = first + count - 1;
                GfxFormatDesc& row = rows[code];
                row.blockSize = static_cast<uint8_t>(count * families[family].componentBytes);
                row.blockWidth = row.blockHeight = row.blockDepth = 1;
                for (int i = 0; i < 4; ++i)
                    row.componentSelect[i] = selectors[count - 1][i];
                // The fourth channel is alpha and is counted apart, so RGBA rows hold 3 colour
                // components and 1 alpha component.
                row.colorComponents = static_cast<uint8_t>(count < 4 ? count : 3);
                row.alphaComponents = count == 4 ? 1 : 0;
                row.flags = families[family].flags;
                const GfxFormat rgba = static_cast<GfxFormat>(first + 3);
                row.alphaFormat = rgba;
                // Codes 37 to 44. None of the 32-bit integer rows gets a fallback, not even the
                // narrower ones that have an RGBA row in their family.
                const bool integer32 = code >= kGfxFormatR32_UInt && code <= kGfxFormatRGBA32_SInt;
                // Narrow rows widen to their family's RGBA row, and of the RGBA rows only the
                // half-float one goes further. R16_SFloat (45) thus leads to 48, then 52, then
                // none.
                row.fallbackFormat = integer32                         ? kGfxFormatNone
                                     : count < 4                       ? rgba
                                     : code == kGfxFormatRGBA16_SFloat ? kGfxFormatRGBA32_SFloat
                                                                       : kGfxFormatNone;
                row.textureFormat = kTexFormatNone;
                row.renderTextureFormat = kRTFormatCount;
                row.name = "";
            }
        }
        // Pairs of GfxFormat code and TextureFormat code. They are applied after the loop, which
        // has set each row to "none". An sRGB row and its linear twin may share a target, as 4 and
        // 8 both map to kTexFormatRGBA32, because TextureFormat carries no colour space.
        const int32_t textureFormats[][2] = {{3, 3},   {7, 3},   {4, 4},   {8, 4},   {5, 63},  {6, 62}, {45, 15},
                                             {46, 16}, {48, 17}, {49, 18}, {50, 19}, {51, 23}, {52, 20}};
        for (const auto& entry : textureFormats)
            rows[entry[0]].textureFormat = static_cast<TextureFormat>(entry[1]);
        // The same kind of pairs for render-texture formats; rows not listed keep kRTFormatCount.
        // Here too 4 and 8 share a target, kRTFormatARGB32.
        const int32_t renderFormats[][2] = {{4, 0},   {8, 0},   {5, 16},  {6, 25},  {22, 23}, {24, 10},
                                            {32, 24}, {41, 19}, {42, 18}, {44, 17}, {45, 15}, {46, 13},
                                            {48, 2},  {49, 14}, {50, 12}, {52, 11}};
        for (const auto& entry : renderFormats)
            rows[entry[0]].renderTextureFormat = static_cast<RenderTextureFormat>(entry[1]);
    }
};

const FormatTable& Table()
{
    // Built once; a function-local static is initialised once even under concurrent first calls.
    static const FormatTable s_Table;
    return s_Table;
}

// (linear, sRGB) per TextureFormat 0-63.
const uint8_t kTextureFormatToGfx[kTexFormatCount][2] = {
    {0, 0},     {61, 0},    {75, 0},    {7, 3},     {8, 4},     {85, 84},   {86, 0},    {53, 0},
    {65, 63},   {62, 0},    {94, 93},   {96, 95},   {98, 97},   {55, 0},    {66, 64},   {45, 0},
    {46, 0},    {48, 0},    {49, 0},    {50, 0},    {52, 0},    {140, 0},   {59, 0},    {51, 0},
    {103, 0},   {106, 105}, {99, 0},    {101, 0},   {94, 93},   {98, 97},   {108, 107}, {112, 111},
    {110, 109}, {114, 113}, {117, 118}, {115, 0},   {116, 0},   {0, 0},     {0, 0},     {0, 0},
    {0, 0},     {124, 0},   {125, 0},   {126, 0},   {127, 0},   {119, 118}, {121, 120}, {123, 122},
    {129, 128}, {131, 130}, {133, 132}, {135, 134}, {137, 136}, {139, 138}, {129, 128}, {131, 130},
    {133, 132}, {135, 134}, {137, 136}, {139, 138}, {117, 0},   {123, 0},   {6, 2},     {5, 1},
};

// (linear, sRGB) per RenderTextureFormat 0-27.
const uint8_t kRenderTextureFormatToGfx[kRTFormatCount][2] = {
    {8, 4},   {143, 0}, {48, 0}, {144, 0}, {53, 0}, {55, 0}, {54, 0},  {141, 0}, {56, 0}, {142, 0},
    {24, 0},  {52, 0},  {50, 0}, {46, 0},  {49, 0}, {45, 0}, {5, 0},   {44, 0},  {42, 0}, {41, 0},
    {66, 64}, {145, 0}, {60, 0}, {22, 0},  {32, 0}, {6, 2},  {83, 82}, {81, 80},
};

// Indexed by TextureFormat. Block-compressed formats hold 0 because they have no whole number of
// bytes per texel, and so do None and the unused codes 37 to 40.
const uint8_t kBytesPerTexel[kTexFormatCount] = {0, 1,  2, 3, 4, 4, 16, 2, 3, 2, 0, 0, 0, 2, 4, 2, 4, 8, 4, 8, 16, 2,
                                                 4, 12, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,
                                                 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1};
// Indexed by the distance from kTexFormatImageRGBA32, so its order must match the three image
// codes 1000 to 1002.
const uint8_t kImageBytesPerTexel[3] = {4, 1, 2};

// The single way into the table. An out-of-range code reads row 0, so the queries built on it need
// no range check of their own.
inline const GfxFormatDesc& Row(GfxFormat format)
{
    return Table().rows[IsValidGfxFormat(format) ? format : kGfxFormatNone];
}

// With a mask of several bits this is true when at least one of them is set.
inline bool HasFlag(GfxFormat format, uint32_t flag)
{
    return (Row(format).flags & flag) != 0;
}

// Division rounded up, for counting partly covered blocks: 5 texels in blocks of 4 give (5 + 3) /
// 4 = 2. The divisor must not be 0.
inline size_t CeilDiv(size_t value, size_t divisor)
{
    return (value + divisor - 1) / divisor;
}

// Counts the shifts needed to reach zero, starting from -1. The value 5 goes 2, 1, 0 in three
// shifts and gives 2; zero takes no shift and gives -1.
int FloorLog2(uint32_t value)
{
    int result = -1;
    while (value != 0)
    {
        value >>= 1;
        ++result;
    }
    return result;
}
} // namespace

// The reference points into the static table, so callers may keep it and must not free it.
const GfxFormatDesc& GetGfxFormatDesc(GfxFormat format)
{
    return Row(format);
}

uint32_t GetBlockSize(GfxFormat format)
{
    return Row(format).blockSize;
}

// Depth and stencil planes count as colour components here, so D24_UInt_S8_UInt answers 2 and
// D16_UInt answers 1.
uint32_t GetColorComponentCount(GfxFormat format)
{
    return Row(format).colorComponents;
}

uint32_t GetAlphaComponentCount(GfxFormat format)
{
    return Row(format).alphaComponents;
}

bool IsCompressedFormat(GfxFormat format)
{
    return HasFlag(format, kGfxFormatFlagCompressed);
}

bool IsSRGBFormat(GfxFormat format)
{
    return HasFlag(format, kGfxFormatFlagSRGB);
}

// Also true for the placeholders kGfxFormatDefaultDepth and kGfxFormatDefaultShadowMap, whose rows
// carry the flag. It is false for S8_UInt, which has only the stencil flag.
bool IsDepthFormat(GfxFormat format)
{
    return HasFlag(format, kGfxFormatFlagDepth);
}

bool IsStencilFormat(GfxFormat format)
{
    return HasFlag(format, kGfxFormatFlagStencil);
}

// Covers shared-exponent, packed, BC6H and D32 formats too. Use IsHalfFormat or IsFloat32Format
// when the channel width matters.
bool IsIEEEFloatFormat(GfxFormat format)
{
    return HasFlag(format, kGfxFormatFlagIEEEFloat);
}

namespace
{
// Divides the block size by the component count, so only floats with channels of that width match.
// RGB16_SFloat gives 6 / 3 = 2 and counts as half; RGB9E5 gives 4 / 3 = 1 and BC6H 16 / 3 = 5, so
// neither counts as half or 32-bit. The test for zero components comes first to keep the division
// valid.
bool IsFloatOfComponentBytes(GfxFormat format, uint32_t bytes)
{
    const GfxFormatDesc& row = Row(format);
    const uint32_t components = row.colorComponents + row.alphaComponents;
    return (row.flags & kGfxFormatFlagIEEEFloat) != 0 && components != 0 && row.blockSize / components == bytes;
}
} // namespace

// D32_SFloat_S8_UInt also passes: 8 bytes over its 2 components is 4.
bool IsFloat32Format(GfxFormat format)
{
    return IsFloatOfComponentBytes(format, 4);
}

bool IsHalfFormat(GfxFormat format)
{
    return IsFloatOfComponentBytes(format, 2);
}

// Row 0 has no flags, so None and out-of-range codes answer true.
bool IsUnnormalizedFormat(GfxFormat format)
{
    const uint32_t flags = Row(format).flags;
    return (flags & kGfxFormatFlagNormalized) == 0 || (flags & kGfxFormatFlagInteger) != 0;
}

bool IsAlphaOnlyFormat(GfxFormat format)
{
    const GfxFormatDesc& row = Row(format);
    return row.alphaComponents == 1 && row.colorComponents == 0;
}

// The colour space is lost on the way: RGBA8_SRGB and RGBA8_UNorm both give kTexFormatRGBA32, so
// converting back needs the sRGB choice from the caller.
TextureFormat GetTextureFormatOfGfxFormat(GfxFormat format)
{
    return Row(format).textureFormat;
}

// Gives 16 for PVRTC 2Bpp, 8 for PVRTC 4Bpp and 4 for ETC, ETC2 and EAC. DXT, BC, ATC and ASTC
// rows lack the flag and give 1 although they are stored in blocks.
uint32_t GetMinimumDimension(GfxFormat format)
{
    const GfxFormatDesc& row = Row(format);
    if ((row.flags & kGfxFormatFlagMinimumBlockSize) == 0)
        return 1;
    uint32_t largest = row.blockWidth;
    if (row.blockHeight > largest)
        largest = row.blockHeight;
    if (row.blockDepth > largest)
        largest = row.blockDepth;
    return largest;
}

// Tests the Compressed flag, unlike GetMinimumDimension, so DXT1 gives 4 here and 1 there, and
// ASTC12X12 gives 12.
uint32_t GetFormatBlockFootprint(GfxFormat format)
{
    const GfxFormatDesc& row = Row(format);
    if ((row.flags & kGfxFormatFlagCompressed) == 0)
        return 1;
    uint32_t largest = row.blockWidth;
    if (row.blockHeight > largest)
        largest = row.blockHeight;
    if (row.blockDepth > largest)
        largest = row.blockDepth;
    return largest;
}

// Inverts componentSelect: the row tells which channel each memory slot holds, and the result
// tells which slot each channel is read from.
void GetFormatSamplingSwizzle(GfxFormat format, uint32_t swizzle[4])
{
    const GfxFormatDesc& row = Row(format);
    // Alpha-only rows already store the finished swizzle (4, 4, 4, 0). Inverting it would feed red
    // from slot 3 and set alpha to constant one.
    if (IsAlphaOnlyFormat(format))
    {
        for (int c = 0; c < 4; ++c)
            swizzle[c] = row.componentSelect[c];
        return;
    }
    for (uint32_t c = 0; c < 4; ++c)
    {
        // Default for a channel the format lacks; the search below replaces it when a slot holds
        // the channel.
        swizzle[c] = c == kGfxComponentA ? kGfxComponentOne : kGfxComponentZero;
        for (uint32_t k = 0; k < 4; ++k)
        {
            // In an ARGB row (3, 0, 1, 2) red is found in slot 1, green in 2, blue in 3 and alpha
            // in 0. The constants 4 and 5 never match, since c stops at 3.
            if (row.componentSelect[k] == c)
            {
                swizzle[c] = k;
                break;
            }
        }
    }
}

// Takes one of three routes: bits per texel for PVRTC, whole blocks for other compressed formats,
// and bytes per texel for the rest. Formats with a minimum size have both sides raised to it
// first, so a 1 x 1 ETC2 RGB image takes one full block of 8 bytes.
size_t ComputeGfxImageSize(int width, int height, GfxFormat format)
{
    // Must come before the casts: a negative side would turn into a huge size_t.
    if (width <= 0 || height <= 0)
        return 0;
    const GfxFormatDesc& row = Row(format);
    const size_t minimum = GetMinimumDimension(format);
    size_t w = static_cast<size_t>(width) < minimum ? minimum : static_cast<size_t>(width);
    size_t h = static_cast<size_t>(height) < minimum ? minimum : static_cast<size_t>(height);
    // PVRTC sizes go by bits per texel. ETC, ETC2 and EAC images are whole 4 x 4 blocks: by
    // bits per texel a side that is not a multiple of 4 would count too few bytes.
    const bool bitRate = format >= kGfxFormatRGB_PVRTC_2Bpp_SRGB && format <= kGfxFormatRGBA_PVRTC_4Bpp_UNorm;
    if (bitRate)
    {
        // The 32-byte PVRTC rows give 256 / 16 / 8 = 2 bits or 256 / 8 / 8 = 4 bits, both exact. A
        // 32 x 32 image at 2 bits is then 2048 bits, or 256 bytes.
        const size_t bits = (row.blockSize * 8u / row.blockWidth) / row.blockHeight;
        w = w < row.blockWidth ? row.blockWidth : w;
        h = h < row.blockHeight ? row.blockHeight : h;
        return (bits * w * h + 7) / 8;
    }
    // Partly covered blocks are stored whole: a 5 x 5 DXT1 image takes 2 x 2 blocks of 8 bytes, 32
    // in all.
    if ((row.flags & kGfxFormatFlagCompressed) != 0)
        return CeilDiv(w, row.blockWidth) * CeilDiv(h, row.blockHeight) * row.blockSize;
    return w * h * row.blockSize;
}

// Each slice is sized on its own and blocks are not shared across depth. The depth test precedes
// the cast for the same reason as the side tests in ComputeGfxImageSize.
size_t ComputeGfxVolumeSize(int width, int height, int depth, GfxFormat format)
{
    return depth <= 0 ? 0 : ComputeGfxImageSize(width, height, format) * static_cast<size_t>(depth);
}

// Composes channel letters or the row's own text, then a bit width or compression name, then a
// number type. R8_UNorm becomes "R8 UNorm", RGB_DXT1_SRGB becomes "RGB Compressed DXT1 sRGB", and
// ARGB32_SFloat becomes "ARGB32 SFloat".
core::string GetGfxFormatName(GfxFormat format)
{
    if (format == kGfxFormatNone || !IsValidGfxFormat(format))
        return core::string("None");
    // The selectors of these two rows name no channel, so the general path would compose only the
    // number 2 * 8 / 3 = 5.
    if (format == kGfxFormatYUV2 || format == kGfxFormatVideo)
        return core::string("YUV");
    const GfxFormatDesc& row = Row(format);
    core::string name;
    // Packed names already carry their bit widths, as in "RGB10A2", so no width is added to them
    // below.
    if ((row.flags & kGfxFormatFlagPacked) != 0)
        name = row.name;
    else if (IsAlphaOnlyFormat(format))
        name = "Alpha";
    else
    {
        const char* letters = "RGBA";
        for (uint32_t selector : row.componentSelect)
        {
            // Skips the constants 4 and 5, which are not stored channels and lie past the end of
            // the letters.
            if (selector < 4)
                name += letters[selector];
        }
    }
    if ((row.flags & kGfxFormatFlagCompressed) != 0)
    {
        name += " Compressed ";
        name += row.name;
    }
    else if ((row.flags & kGfxFormatFlagPacked) == 0)
    {
        const uint32_t components = row.colorComponents + row.alphaComponents;
        char bits[16];
        std::snprintf(bits, sizeof(bits), "%u", components != 0 ? row.blockSize * 8u / components : 0u);
        name += bits;
    }
    // Depth and stencil rows spell out their number types in the name, as in "D24 UInt S8 UInt",
    // so a suffix would repeat them.
    if ((row.flags & (kGfxFormatFlagDepth | kGfxFormatFlagStencil)) == 0)
    {
        const uint32_t flags = row.flags;
        const bool isUnsigned = (flags & kGfxFormatFlagUnsigned) != 0;
        const bool isSigned = (flags & kGfxFormatFlagSigned) != 0;
        const bool isFloat = (flags & kGfxFormatFlagIEEEFloat) != 0;
        const bool normalized = (flags & kGfxFormatFlagNormalized) != 0;
        // The order of the tests matters. sRGB rows are also normalized and unsigned, so sRGB must
        // come before UNorm. IsUnnormalizedFormat is true for floats, so the float tests must come
        // before UInt and SInt.
        if ((flags & kGfxFormatFlagSRGB) != 0)
            name += " sRGB";
        else if (isFloat && isUnsigned)
            name += " UFloat";
        else if (isFloat && isSigned)
            name += " SFloat";
        else if (normalized && isUnsigned)
            name += " UNorm";
        else if (normalized && isSigned)
            name += " SNorm";
        else if (IsUnnormalizedFormat(format) && isUnsigned)
            name += " UInt";
        else if (IsUnnormalizedFormat(format) && isSigned)
            name += " SInt";
    }
    return name;
}

void WarnFormatDecompression(GfxFormat format)
{
    // The temporary name string lives until the call has returned, so the pointer from c_str()
    // stays valid while printing.
    PrintConsole("WARNING: %s format is not supported, decompressing texture\n", GetGfxFormatName(format).c_str());
}

// Level 0 gives 1 << 3 = 8 and level 3 gives 64. Other levels give 0, which UsageBitNumber turns
// into -1.
uint32_t GetRenderUsageInfo(int level)
{
    return level >= 0 && level <= 3 ? 1u << (3 + level) : 0u;
}

namespace
{
// The bit number of a one-bit usage mask; -1, which no question accepts, for no bit.
int UsageBitNumber(uint32_t usageBit)
{
    // The zero test is required because __builtin_ctz is undefined for 0. A mask with several bits
    // yields the lowest one: kGfxFormatUsageRandomWrite (4) gives 2.
    return usageBit == 0 ? -1 : __builtin_ctz(usageBit);
}

// Callers here speak in masks while the caps take bit numbers, so the conversion is kept in this
// helper and in GetCompatibleFormat.
bool HasFormatUsage(GfxFormat format, uint32_t usageBit, int mode)
{
    return GetGraphicsCaps().SupportsUsageBit(format, UsageBitNumber(usageBit), mode);
}
} // namespace

GfxFormat GetCompatibleFormat(GfxFormat format, uint32_t usageBit)
{
    return GetGraphicsCaps().FindSupportedFormat(format, UsageBitNumber(usageBit));
}

GfxFormat GetNearestSampleableFormat(GfxFormat format)
{
    return GetCompatibleFormat(format, kGfxFormatUsageSample);
}

bool IsGraphicsFormatSampleable(GfxFormat format, int mode)
{
    return HasFormatUsage(format, kGfxFormatUsageSample, mode);
}

bool IsGraphicsFormatRandomWritable(GfxFormat format, int mode)
{
    return HasFormatUsage(format, kGfxFormatUsageRandomWrite, mode);
}

// The usage argument is a render-target level, not a mask; GetRenderUsageInfo converts it first.
bool IsGraphicsFormatSupported(GfxFormat format, int usage, int mode)
{
    return HasFormatUsage(format, GetRenderUsageInfo(usage), mode);
}

GfxFormat GetGfxFormatForTextureFormat(TextureFormat format, bool sRGB)
{
    // The lower bound matters because the enum is signed. The CPU image codes from 1000 up also
    // fail here and give None.
    if (format < 0 || format >= kTexFormatCount)
        return kGfxFormatNone;
    const uint8_t* pair = kTextureFormatToGfx[format];
    // A zero second entry means there is no sRGB variant, so the linear code is used: Alpha8 gives
    // 61 either way, while RGBA32 gives 4 with sRGB and 8 without. ETC_RGB4 with sRGB gives 118,
    // the ETC2 code, as ETC2 decoders also read ETC data.
    return static_cast<GfxFormat>(sRGB && pair[1] != 0 ? pair[1] : pair[0]);
}

// The default, depth and shadow-map codes yield placeholder formats: kRTFormatDefault gives 141
// whether or not sRGB is asked.
GfxFormat GetGfxFormatForRenderTextureFormat(RenderTextureFormat format, bool sRGB)
{
    if (format < 0 || format >= kRTFormatCount)
        return kGfxFormatNone;
    const uint8_t* pair = kRenderTextureFormatToGfx[format];
    return static_cast<GfxFormat>(sRGB && pair[1] != 0 ? pair[1] : pair[0]);
}

// Decides by code and never looks at the device, so kRTFormatDefaultHDR, which stands for a format
// chosen elsewhere, answers false.
bool IsFloatRenderTextureFormat(RenderTextureFormat format)
{
    switch (format)
    {
    case kRTFormatARGBHalf:
    case kRTFormatARGBFloat:
    case kRTFormatRGFloat:
    case kRTFormatRGHalf:
    case kRTFormatRFloat:
    case kRTFormatRHalf:
    case kRTFormatRGB111110Float:
        return true;
    default:
        return false;
    }
}

// A result of 0 also means "block-compressed", so callers that need a byte count for such formats
// should use ComputeTextureLevelSize.
int BytesPerPixelForFormat(TextureFormat format)
{
    if (format >= 0 && format < kTexFormatCount)
        return kBytesPerTexel[format];
    if (format >= kTexFormatImageRGBA32 && format <= kTexFormatImageRGB565)
        return kImageBytesPerTexel[format - kTexFormatImageRGBA32];
    return 0;
}

// Rows are tightly packed with no alignment padding: 5 texels of RGB24 take 15 bytes.
int RowBytesForFormat(int width, TextureFormat format)
{
    return width * BytesPerPixelForFormat(format);
}

// Case groups share a block size, 8 or 16 bytes per 4 x 4 block. PVRTC and ASTC have rules of
// their own, and uncompressed formats fall through to bytes per texel at the end.
size_t ComputeTextureLevelSize(int width, int height, TextureFormat format)
{
    if (width <= 0 || height <= 0)
        return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const auto atLeast = [](size_t value, size_t minimum) { return value < minimum ? minimum : value; };
    switch (format)
    {
    case kTexFormatDXT1:
    case kTexFormatBC4:
    case kTexFormatATC_RGB4:
        return CeilDiv(w, 4) * CeilDiv(h, 4) * 8;
    case kTexFormatDXT3:
    case kTexFormatDXT5:
    case kTexFormatBC6H:
    case kTexFormatBC7:
    case kTexFormatBC5:
    case kTexFormatATC_RGBA8:
        return CeilDiv(w, 4) * CeilDiv(h, 4) * 16;
    case kTexFormatPVRTC_RGB2:
    case kTexFormatPVRTC_RGBA2:
        // Small levels are raised to 16 x 8 texels, so the least size is 16 * 8 * 2 / 8 = 32
        // bytes.
        return (atLeast(w, 16) * atLeast(h, 8) * 2 + 7) / 8;
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
        // The minimum here is 8 x 8, which at 4 bits again comes to 32 bytes.
        return (atLeast(w, 8) * atLeast(h, 8) * 4 + 7) / 8;
    // ETC, ETC2 and EAC levels are whole 4 x 4 blocks (by bits per texel a side that is not a
    // multiple of 4 would count too few bytes).
    case kTexFormatETC_RGB4:
    case kTexFormatEAC_R:
    case kTexFormatEAC_R_SIGNED:
    case kTexFormatETC2_RGB:
    case kTexFormatETC2_RGBA1:
    case kTexFormatETC_RGB4_3DS:
        return CeilDiv(w, 4) * CeilDiv(h, 4) * 8;
    case kTexFormatEAC_RG:
    case kTexFormatEAC_RG_SIGNED:
    case kTexFormatETC2_RGBA8:
    case kTexFormatETC_RGBA8_3DS:
        return CeilDiv(w, 4) * CeilDiv(h, 4) * 16;
    case kTexFormatYUY2:
        return w * h * 2;
    default:
        break;
    }
    if (format >= kTexFormatASTC_RGB_4x4 && format <= kTexFormatASTC_RGBA_12x12)
    {
        const size_t sides[6] = {4, 5, 6, 8, 10, 12};
        // The RGB and RGBA groups list the same six block sizes in the same order, so the
        // remainder serves both: ASTC_RGBA_8x8 is 57 - 48 = 9, and 9 % 6 = 3 selects 8. Every ASTC
        // block takes 16 bytes whatever its side.
        const size_t n = sides[(format - kTexFormatASTC_RGB_4x4) % 6];
        return CeilDiv(w, n) * CeilDiv(h, n) * 16;
    }
    // Formats whose table entry is 0, such as the crunched ones, give 0 here.
    return h * static_cast<size_t>(BytesPerPixelForFormat(format)) * w;
}

size_t ComputeMipLevelSize(int width, int height, TextureFormat format, int level)
{
    const auto shifted = [level](int side)
    {
        // Levels of 31 and up skip the shift, since shifting an int by its full width or more is
        // undefined. A negative level counts as level 0.
        const int value = level <= 0 ? side : level < 31 ? side >> level : 0;
        // Each side stops at 1 on its own: 256 x 64 at level 7 is 2 x 1.
        return value < 1 ? 1 : value;
    };
    return ComputeTextureLevelSize(shifted(width), shifted(height), format);
}

size_t TotalMipLevelsByteSize(int width, int height, TextureFormat format, int levelCount)
{
    // Checked here because ComputeMipLevelSize raises sides to 1, so an empty texture would
    // otherwise be charged for 1 x 1 levels.
    if (width <= 0 || height <= 0)
        return 0;
    size_t total = 0;
    // Three levels of a 4 x 4 RGBA32 texture add 64 + 16 + 4 = 84 bytes. A count past the end of
    // the chain keeps adding 1 x 1 levels, and a count of 0 or less gives 0.
    for (int level = 0; level < levelCount; ++level)
        total += ComputeMipLevelSize(width, height, format, level);
    return total;
}

size_t ComputeFullMipChainSize(int width, int height, TextureFormat format)
{
    // Depth is passed as 1, whose logarithm is 0, so only width and height decide the count.
    return TotalMipLevelsByteSize(width, height, format, MipLevelCountForSize(width, height, 1));
}

// The longest side sets the chain length: 256 x 64 x 1 gives 8 + 1 = 9 levels. When all three are
// 0 the result is 0.
int MipLevelCountForSize(int width, int height, int depth)
{
    const int w = FloorLog2(static_cast<uint32_t>(width));
    const int h = FloorLog2(static_cast<uint32_t>(height));
    const int d = FloorLog2(static_cast<uint32_t>(depth));
    int largest = w > h ? w : h;
    largest = largest > d ? largest : d;
    return largest + 1;
}
