// The format vocabulary checked row by row: every graphics-format row, the two mappings onto
// graphics formats and the fallback chains walked against usage words the test sets.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Short names for the flag bits, so that a table row fits on one line. The enum is unscoped with a
// uint32_t base, so an expression such as P | N | U is a plain uint32_t and can go into a braced
// FormatRowCase without a narrowing error.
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

// One expected row, filled by position from braces. Adding, removing or swapping a field shifts
// each value after it in the table below and in the two braced calls of the family test, often
// without a compile error because most fields are integers.
struct FormatRowCase
{
    // Index of the row, which is also the numeric value of the GfxFormat.
    uint32_t code;
    // Text stored in the row itself. It is empty where the printed name comes wholly from the
    // other fields, as in row 61, which prints Alpha8 UNorm.
    const char* name;
    // What GetGfxFormatName returns. It can add to the stored text or differ from it: row 93
    // stores DXT1 and prints RGB Compressed DXT1 sRGB, while row 145 stores Video and prints YUV.
    const char* composedName;
    // blockSize is in bytes and the other three are in texels. An uncompressed colour row is a 1 x
    // 1 x 1 block, so its blockSize is the bytes of one texel; row 93 spends 8 bytes on 4 x 4
    // texels.
    uint32_t blockSize, blockWidth, blockHeight, blockDepth;
    // Exactly four characters are needed, since ExpectRow reads indices 0 to 3.
    const char* selectors; // R G B A for channels 0-3, 0 and 1 for the constants
    // Alpha is counted apart from colour, so an RGBA row is 3 and 1. Depth and stencil count as
    // colour here: row 89 holds both and has 2 and 0.
    uint32_t color, alpha;
    uint32_t flags;
    // Both are row indices, with 0 for none. The fallback is the next row to try when this one is
    // unsupported. alphaFormat names a related row that has alpha, which may be the row itself: 94
    // (DXT1) names 98 (DXT5), and 98 names 98.
    uint32_t fallback, alphaFormat;
    // The two columns mark "none" differently. textureFormat uses 0, but 0 is a real render
    // texture format (row 8 has it), so renderTextureFormat uses 28, one past the last code that
    // RenderTextureFormatsMap walks.
    int32_t textureFormat, renderTextureFormat;
};

// Turns a selector letter into the number stored in componentSelect: "BGR1" becomes 2, 1, 0, 5.
// Whatever is not R, G, B, A or 0 ends up as 5, so a mistyped letter in a table reads as the
// constant 1 and shows only as a mismatch against the row.
uint32_t RowsTestSelector(char c)
{
    return c == 'R' ? 0 : c == 'G' ? 1 : c == 'B' ? 2 : c == 'A' ? 3 : c == '0' ? 4 : 5;
}

// Compares one expected row with the real one, field by field. The checks are EXPECT and not
// ASSERT, so a row with several wrong fields reports them all and the caller's loop goes on to the
// next row.
void ExpectRow(const FormatRowCase& c)
{
    // Adds the row index to each failure raised until this function returns; without it a failure
    // would name only a line in here, which all rows share.
    SCOPED_TRACE(c.code);
    const GfxFormatDesc& row = GetGfxFormatDesc(static_cast<GfxFormat>(c.code));
    // The std::string on the left makes this a comparison of text and not of addresses.
    EXPECT_EQ(std::string(c.name), row.name);
    EXPECT_EQ(std::string(c.composedName), GetGfxFormatName(static_cast<GfxFormat>(c.code)).c_str());
    EXPECT_EQ(c.blockSize, row.blockSize);
    EXPECT_EQ(c.blockWidth, row.blockWidth);
    EXPECT_EQ(c.blockHeight, row.blockHeight);
    EXPECT_EQ(c.blockDepth, row.blockDepth);
    // The index in the message tells which channel failed, as the trace above gives only the row.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RowsTestSelector(c.selectors[i]), row.componentSelect[i]) << "selector " << i;
    EXPECT_EQ(c.color, row.colorComponents);
    EXPECT_EQ(c.alpha, row.alphaComponents);
    EXPECT_EQ(c.flags, row.flags);
    // Enum fields are cast to integers so that a failure prints numbers that can be looked up in
    // the tables directly.
    EXPECT_EQ(c.fallback, static_cast<uint32_t>(row.fallbackFormat));
    EXPECT_EQ(c.alphaFormat, static_cast<uint32_t>(row.alphaFormat));
    EXPECT_EQ(c.textureFormat, static_cast<int32_t>(row.textureFormat));
    EXPECT_EQ(c.renderTextureFormat, static_cast<int32_t>(row.renderTextureFormat));
}

// Covers rows 53 to 145, whose values follow no single rule and are therefore written out. Rows 0
// to 52 are computed in the next test, so a new row past 145 belongs in this table.
TEST(GfxFormatRows, NamedRowsMatchTheTable)
{
    // Some patterns help when editing. Swizzled rows fall back to the plain order of the same
    // kind: 65 (BGR8) to 7 (RGB8), 73 to 53. Compressed sRGB rows fall back to 4 and never to the
    // linear 8. Depth and stencil rows print their stored name unchanged, so 143 and 144, which
    // carry D, print RGBA4 where 141 and 142 print RGBA4 UNorm.
    const FormatRowCase rows[] = {
        {53, "R5G6B5", "R5G6B5 UNorm", 2, 1, 1, 1, "RGB1", 3, 0, P | N | U, 8, 55, 7, 4},
        {54, "RGB5A1", "RGB5A1 UNorm", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 8, 55, 0, 6},
        {55, "RGBA4", "RGBA4 UNorm", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 8, 55, 13, 5},
        {56, "RGB10A2", "RGB10A2 UNorm", 4, 1, 1, 1, "RGBA", 3, 1, P | N | U, 0, 56, 0, 8},
        {57, "RGB10A2", "RGB10A2 UInt", 4, 1, 1, 1, "RGBA", 3, 1, P | U | I, 0, 57, 0, 28},
        {58, "RGB10A2", "RGB10A2 SInt", 4, 1, 1, 1, "RGBA", 3, 1, P | Sg | I, 0, 58, 0, 28},
        {59, "RGB9E5", "RGB9E5 UFloat", 4, 1, 1, 1, "RGB1", 3, 0, P | U | F, 47, 48, 22, 28},
        {60, "RG11B10", "RG11B10 UFloat", 4, 1, 1, 1, "RGB1", 3, 0, P | U | F, 47, 48, 0, 22},
        {61, "", "Alpha8 UNorm", 1, 1, 1, 1, "000R", 0, 1, N | U, 8, 61, 1, 28},
        {62, "", "Alpha16 UNorm", 2, 1, 1, 1, "000R", 0, 1, N | U, 61, 62, 9, 28},
        {63, "", "BGR8 sRGB", 3, 1, 1, 1, "BGR1", 3, 0, S | N | U, 3, 64, 8, 28},
        {64, "", "BGRA8 sRGB", 4, 1, 1, 1, "BGRA", 3, 1, S | N | U, 4, 64, 14, 20},
        {65, "", "BGR8 UNorm", 3, 1, 1, 1, "BGR1", 3, 0, N | U, 7, 66, 8, 28},
        {66, "", "BGRA8 UNorm", 4, 1, 1, 1, "BGRA", 3, 1, N | U, 8, 66, 14, 20},
        {67, "", "BGR8 SNorm", 3, 1, 1, 1, "BGR1", 3, 0, N | Sg, 11, 68, 0, 28},
        {68, "", "BGRA8 SNorm", 4, 1, 1, 1, "BGRA", 3, 1, N | Sg, 12, 68, 0, 28},
        {69, "", "BGR8 UInt", 3, 1, 1, 1, "BGR1", 3, 0, U | I, 15, 70, 0, 28},
        {70, "", "BGRA8 UInt", 4, 1, 1, 1, "BGRA", 3, 1, U | I, 16, 70, 0, 28},
        {71, "", "BGR8 SInt", 3, 1, 1, 1, "BGR1", 3, 0, Sg | I, 19, 72, 0, 28},
        {72, "", "BGRA8 SInt", 4, 1, 1, 1, "BGRA", 3, 1, Sg | I, 20, 72, 0, 28},
        {73, "B5G6R5", "B5G6R5 UNorm", 2, 1, 1, 1, "BGR1", 3, 0, P | N | U, 53, 75, 0, 28},
        {74, "BGR5A1", "BGR5A1 UNorm", 2, 1, 1, 1, "BGRA", 3, 1, P | N | U, 54, 75, 0, 28},
        {75, "BGRA4", "BGRA4 UNorm", 2, 1, 1, 1, "BGRA", 3, 1, P | N | U, 55, 75, 2, 28},
        {76, "BGR10A2", "BGR10A2 UNorm", 4, 1, 1, 1, "BGRA", 3, 1, P | N | U, 56, 76, 0, 28},
        {77, "BGR10A2", "BGR10A2 UInt", 4, 1, 1, 1, "BGRA", 3, 1, P | U | I, 57, 77, 0, 28},
        {78, "BGR10A2XR", "BGR10A2XR sRGB", 4, 1, 1, 1, "BGRA", 3, 1, P | S | N | U, 0, 78, 0, 28},
        {79, "BGR10A2XR", "BGR10A2XR UNorm", 4, 1, 1, 1, "BGRA", 3, 1, P | N | U, 0, 79, 0, 28},
        {80, "BGR10XR", "BGR10XR sRGB", 4, 1, 1, 1, "BGR1", 3, 0, P | S | N | U, 0, 82, 0, 28},
        {81, "BGR10XR", "BGR10XR UNorm", 4, 1, 1, 1, "BGR1", 3, 0, P | N | U, 0, 83, 0, 27},
        {82, "BGRA10XR", "BGRA10XR sRGB", 8, 1, 1, 1, "BGRA", 3, 1, P | S | N | U, 0, 82, 0, 28},
        {83, "BGRA10XR", "BGRA10XR UNorm", 8, 1, 1, 1, "BGRA", 3, 1, P | N | U, 0, 83, 0, 26},
        {84, "", "ARGB8 sRGB", 4, 1, 1, 1, "ARGB", 3, 1, S | N | U, 4, 84, 5, 28},
        {85, "", "ARGB8 UNorm", 4, 1, 1, 1, "ARGB", 3, 1, N | U, 8, 85, 5, 28},
        {86, "", "ARGB32 SFloat", 16, 1, 1, 1, "ARGB", 3, 1, Sg | F, 52, 86, 6, 28},
        {87, "D16 UInt", "D16 UInt", 2, 1, 1, 1, "RGBA", 1, 0, P | I | D, 0, 0, 0, 28},
        {88, "D24 UInt", "D24 UInt", 3, 1, 1, 1, "RGBA", 1, 0, P | I | D, 0, 0, 0, 28},
        {89, "D24 UInt S8 UInt", "D24 UInt S8 UInt", 4, 1, 1, 1, "RGBA", 2, 0, P | I | D | St, 0, 0, 0, 28},
        {90, "D32 SFloat", "D32 SFloat", 4, 1, 1, 1, "RGBA", 1, 0, P | F | D, 0, 0, 0, 28},
        {91, "D32 SFloat S8 UInt", "D32 SFloat S8 UInt", 8, 1, 1, 1, "RGBA", 2, 0, P | F | D | St, 0, 0, 0, 28},
        {92, "S8 UInt", "S8 UInt", 1, 1, 1, 1, "RGBA", 1, 0, P | I | St, 0, 0, 0, 28},
        {93, "DXT1", "RGB Compressed DXT1 sRGB", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | S, 4, 97, 10, 28},
        {94, "DXT1", "RGB Compressed DXT1 UNorm", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U, 8, 98, 10, 28},
        {95, "DXT3", "RGBA Compressed DXT3 sRGB", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 95, 11, 28},
        {96, "DXT3", "RGBA Compressed DXT3 UNorm", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 96, 11, 28},
        {97, "DXT5", "RGBA Compressed DXT5 sRGB", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 97, 12, 28},
        {98, "DXT5", "RGBA Compressed DXT5 UNorm", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 98, 12, 28},
        {99, "BC4", "R Compressed BC4 UNorm", 8, 4, 4, 1, "R001", 1, 0, C | N | U, 5, 0, 26, 28},
        {100, "BC4", "R Compressed BC4 SNorm", 8, 4, 4, 1, "R001", 1, 0, C | N | Sg, 10, 0, 0, 28},
        {101, "BC5", "RG Compressed BC5 UNorm", 16, 4, 4, 1, "RG01", 2, 0, C | N | U, 6, 0, 27, 28},
        {102, "BC5", "RG Compressed BC5 SNorm", 16, 4, 4, 1, "RG01", 2, 0, C | N | Sg, 10, 0, 0, 28},
        {103, "BC6H", "RGB Compressed BC6H UFloat", 16, 4, 4, 1, "RGB1", 3, 0, C | F | U, 48, 0, 24, 28},
        {104, "BC6H", "RGB Compressed BC6H SFloat", 16, 4, 4, 1, "RGB1", 3, 0, C | F | Sg, 48, 0, 0, 28},
        {105, "BC7", "RGBA Compressed BC7 sRGB", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 105, 25, 28},
        {106, "BC7", "RGBA Compressed BC7 UNorm", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 106, 25, 28},
        {107, "PVRTC 2BPP", "RGB Compressed PVRTC 2BPP sRGB", 32, 16, 8, 1, "RGB1", 3, 0, C | N | U | S | M, 4, 111, 30,
         28},
        {108, "PVRTC 2BPP", "RGB Compressed PVRTC 2BPP UNorm", 32, 16, 8, 1, "RGB1", 3, 0, C | N | U | M, 8, 112, 30,
         28},
        {109, "PVRTC 4BPP", "RGB Compressed PVRTC 4BPP sRGB", 32, 8, 8, 1, "RGB1", 3, 0, C | N | U | S | M, 4, 113, 32,
         28},
        {110, "PVRTC 4BPP", "RGB Compressed PVRTC 4BPP UNorm", 32, 8, 8, 1, "RGB1", 3, 0, C | N | U | M, 8, 114, 32,
         28},
        {111, "PVRTC 2BPP", "RGBA Compressed PVRTC 2BPP sRGB", 32, 16, 8, 1, "RGBA", 3, 1, C | N | U | S | M, 4, 111,
         31, 28},
        {112, "PVRTC 2BPP", "RGBA Compressed PVRTC 2BPP UNorm", 32, 16, 8, 1, "RGBA", 3, 1, C | N | U | M, 8, 112, 31,
         28},
        {113, "PVRTC 4BPP", "RGBA Compressed PVRTC 4BPP sRGB", 32, 8, 8, 1, "RGBA", 3, 1, C | N | U | S | M, 4, 113, 33,
         28},
        {114, "PVRTC 4BPP", "RGBA Compressed PVRTC 4BPP UNorm", 32, 8, 8, 1, "RGBA", 3, 1, C | N | U | M, 8, 114, 33,
         28},
        {115, "ATC", "RGB Compressed ATC UNorm", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U, 8, 116, 35, 28},
        {116, "ATC", "RGBA Compressed ATC UNorm", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 116, 36, 28},
        {117, "ETC", "RGB Compressed ETC UNorm", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | M, 8, 123, 34, 28},
        {118, "ETC2", "RGB Compressed ETC2 sRGB", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | S | M, 4, 122, 45, 28},
        {119, "ETC2", "RGB Compressed ETC2 UNorm", 8, 4, 4, 1, "RGB1", 3, 0, C | N | U | M, 8, 123, 45, 28},
        {120, "ETC2 punchthrough", "RGBA Compressed ETC2 punchthrough sRGB", 8, 4, 4, 1, "RGBA", 3, 1,
         C | N | U | S | M, 4, 122, 46, 28},
        {121, "ETC2 punchthrough", "RGBA Compressed ETC2 punchthrough UNorm", 8, 4, 4, 1, "RGBA", 3, 1, C | N | U | M,
         8, 123, 46, 28},
        {122, "ETC2", "RGBA Compressed ETC2 sRGB", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S | M, 4, 122, 47, 28},
        {123, "ETC2", "RGBA Compressed ETC2 UNorm", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | M, 8, 123, 47, 28},
        {124, "EAC", "R Compressed EAC UNorm", 8, 4, 4, 1, "R001", 1, 0, C | N | M | U, 5, 0, 41, 28},
        {125, "EAC", "R Compressed EAC SNorm", 8, 4, 4, 1, "R001", 1, 0, C | N | M | Sg, 10, 0, 42, 28},
        {126, "EAC", "RG Compressed EAC UNorm", 16, 4, 4, 1, "RG01", 2, 0, C | N | M | U, 6, 0, 43, 28},
        {127, "EAC", "RG Compressed EAC SNorm", 16, 4, 4, 1, "RG01", 2, 0, C | N | M | Sg, 10, 0, 44, 28},
        {128, "ASTC4X4", "RGBA Compressed ASTC4X4 sRGB", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U | S, 4, 128, 48, 28},
        {129, "ASTC4X4", "RGBA Compressed ASTC4X4 UNorm", 16, 4, 4, 1, "RGBA", 3, 1, C | N | U, 8, 129, 48, 28},
        {130, "ASTC5X5", "RGBA Compressed ASTC5X5 sRGB", 16, 5, 5, 1, "RGBA", 3, 1, C | N | U | S, 4, 130, 49, 28},
        {131, "ASTC5X5", "RGBA Compressed ASTC5X5 UNorm", 16, 5, 5, 1, "RGBA", 3, 1, C | N | U, 8, 131, 49, 28},
        {132, "ASTC6X6", "RGBA Compressed ASTC6X6 sRGB", 16, 6, 6, 1, "RGBA", 3, 1, C | N | U | S, 4, 132, 50, 28},
        {133, "ASTC6X6", "RGBA Compressed ASTC6X6 UNorm", 16, 6, 6, 1, "RGBA", 3, 1, C | N | U, 8, 133, 50, 28},
        {134, "ASTC8X8", "RGBA Compressed ASTC8X8 sRGB", 16, 8, 8, 1, "RGBA", 3, 1, C | N | U | S, 4, 134, 51, 28},
        {135, "ASTC8X8", "RGBA Compressed ASTC8X8 UNorm", 16, 8, 8, 1, "RGBA", 3, 1, C | N | U, 8, 135, 51, 28},
        {136, "ASTC10X10", "RGBA Compressed ASTC10X10 sRGB", 16, 10, 10, 1, "RGBA", 3, 1, C | N | U | S, 4, 136, 52,
         28},
        {137, "ASTC10X10", "RGBA Compressed ASTC10X10 UNorm", 16, 10, 10, 1, "RGBA", 3, 1, C | N | U, 8, 137, 52, 28},
        {138, "ASTC12X12", "RGBA Compressed ASTC12X12 sRGB", 16, 12, 12, 1, "RGBA", 3, 1, C | N | U | S, 4, 138, 53,
         28},
        {139, "ASTC12X12", "RGBA Compressed ASTC12X12 UNorm", 16, 12, 12, 1, "RGBA", 3, 1, C | N | U, 8, 139, 53, 28},
        {140, "YUV", "YUV", 2, 2, 2, 2, "0001", 3, 0, 0, 0, 0, 21, 28},
        {141, "RGBA4", "RGBA4 UNorm", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 55, 141, 13, 7},
        {142, "RGBA4", "RGBA4 UNorm", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U, 55, 142, 13, 9},
        {143, "RGBA4", "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U | D, 55, 0, 13, 1},
        {144, "RGBA4", "RGBA4", 2, 1, 1, 1, "RGBA", 3, 1, P | N | U | D, 55, 0, 13, 3},
        {145, "Video", "YUV", 2, 2, 2, 2, "0001", 3, 0, 0, 0, 0, 0, 21},
    };
    for (const FormatRowCase& row : rows)
        ExpectRow(row);
}

// Rows 1-52: thirteen families of R, RG, RGB and RGBA rows built by one rule.
TEST(GfxFormatRows, UniformFamiliesFollowTheRuleOnEveryRow)
{
    // The position in this array decides the row numbers: family f owns rows 1 + 4f to 4 + 4f, so
    // family 0 is rows 1 to 4 and family 12 is rows 49 to 52. Reordering the entries would check
    // the right values against the wrong rows.
    const struct
    {
        // Bytes of a single channel; a texel takes this times the channel count.
        uint32_t componentBytes;
        // Written as numbers, so this test also pins the values of the flag bits. The sRGB word
        // 0x1C is the UNorm word 0x18 plus 0x04, and going from UNorm to SNorm swaps 0x10 for
        // 0x20.
        uint32_t flags;
        // Starts with a space because it is glued straight onto the bit count.
        const char* suffix;
    } families[13] = {{1, 0x1C, " sRGB"},  {1, 0x18, " UNorm"}, {1, 0x28, " SNorm"}, {1, 0x50, " UInt"},
                      {1, 0x60, " SInt"},  {2, 0x18, " UNorm"}, {2, 0x28, " SNorm"}, {2, 0x50, " UInt"},
                      {2, 0x60, " SInt"},  {4, 0x50, " UInt"},  {4, 0x60, " SInt"},  {2, 0xA0, " SFloat"},
                      {4, 0xA0, " SFloat"}};
    // Both this array and the selectors are indexed by channel count minus one. Missing colour
    // channels read as 0 and missing alpha as 1, hence "R001".
    const char* letters[4] = {"R", "RG", "RGB", "RGBA"};
    const char* selectors[4] = {"R001", "RG01", "RGB1", "RGBA"};
    // (row, TextureFormat) and (row, RenderTextureFormat) where they are nonzero / not none.
    const std::vector<std::pair<uint32_t, int32_t>> textureFormats = {{3, 3},   {7, 3},   {4, 4},   {8, 4},   {5, 63},
                                                                      {6, 62},  {45, 15}, {46, 16}, {48, 17}, {49, 18},
                                                                      {50, 19}, {51, 23}, {52, 20}};
    // Row 8 maps to render texture format 0 here, a real code, so a row left out of this list has
    // to be looked up with kRTFormatCount as its default and not with 0.
    const std::vector<std::pair<uint32_t, int32_t>> renderFormats = {
        {4, 0},   {8, 0},   {5, 16},  {6, 25},  {22, 23}, {24, 10}, {32, 24}, {41, 19},
        {42, 18}, {44, 17}, {45, 15}, {46, 13}, {48, 2},  {49, 14}, {50, 12}, {52, 11}};
    // Linear search that returns the caller's default when the row is not listed. Both return
    // statements yield int32_t, which the deduced return type requires.
    const auto lookup = [](const std::vector<std::pair<uint32_t, int32_t>>& table, uint32_t code, int32_t none)
    {
        for (const auto& entry : table)
            if (entry.first == code)
                return entry.second;
        return none;
    };
    for (uint32_t family = 0; family < 13; ++family)
    {
        for (uint32_t count = 1; count <= 4; ++count)
        {
            // For family 5 (16-bit UNorm) and two channels this is 1 + 20 + 2 - 1 = 22, the RG16
            // UNorm row.
            const uint32_t code = 1 + family * 4 + count - 1;
            // The four-channel row that closes the family, 24 for family 5. It is the alphaFormat
            // of all four rows, itself included.
            const uint32_t rgba = 1 + family * 4 + 3;
            // Rows with fewer than four channels widen to the RGBA row of their family. That row
            // ends the chain, except 48 (RGBA16 SFloat), which goes on to 52 (RGBA32 SFloat).
            uint32_t fallback = count < 4 ? rgba : code == 48 ? 52 : 0;
            // Rows 37 to 44 are families 9 and 10, the 32-bit UInt and SInt ones. They have no
            // fallback at all, so this has to come after the general rule and override it.
            if (code >= 37 && code <= 44)
                fallback = 0;
            // Family 5 with two channels gives "RG" + "16" + " UNorm". The string is a named local
            // because the row passed below keeps only a pointer into it.
            const std::string name = std::string(letters[count - 1]) +
                                     std::to_string(families[family].componentBytes * 8) + families[family].suffix;
            // The stored name is empty for all these rows. Colour stops at 3 since the fourth
            // channel is counted as alpha. The 1u and 0u matter: a plain int chosen at run time
            // would be a narrowing conversion inside the braces.
            ExpectRow({code, "", name.c_str(), count * families[family].componentBytes, 1, 1, 1, selectors[count - 1],
                       count < 4 ? count : 3, count == 4 ? 1u : 0u, families[family].flags, fallback, rgba,
                       lookup(textureFormats, code, 0), lookup(renderFormats, code, kRTFormatCount)});
        }
    }
    // Row 0.
    ExpectRow({0, "", "None", 0, 0, 0, 0, "0001", 0, 0, 0, 0, 0, 0, kRTFormatCount});
}

// Checks each TextureFormat code both ways, linear and sRGB, together with its size per texel.
// Several codes may share a row: 10 and 28 both give 94, while row 94 names only 10 in return.
TEST(GfxFormatRows, TextureFormatsMapAndSize)
{
    const struct
    {
        int32_t code;
        // It is 0 for block-compressed codes, where a texel has no whole byte size. Codes 1000 to
        // 1002 are the reverse case: they have a size but map to row 0.
        int bytesPerTexel;
        // Code 34 shows that the two need not be the same kind of format: linear gives 117 (ETC)
        // and sRGB gives 118 (ETC2), as the table has no sRGB row for ETC.
        uint32_t linear, sRGB; // sRGB 0: the linear entry is taken
    } cases[] = {
        {0, 0, 0, 0},      {1, 1, 61, 0},     {2, 2, 75, 0},     {3, 3, 7, 3},      {4, 4, 8, 4},
        {5, 4, 85, 84},    {6, 16, 86, 0},    {7, 2, 53, 0},     {8, 3, 65, 63},    {9, 2, 62, 0},
        {10, 0, 94, 93},   {11, 0, 96, 95},   {12, 0, 98, 97},   {13, 2, 55, 0},    {14, 4, 66, 64},
        {15, 2, 45, 0},    {16, 4, 46, 0},    {17, 8, 48, 0},    {18, 4, 49, 0},    {19, 8, 50, 0},
        {20, 16, 52, 0},   {21, 2, 140, 0},   {22, 4, 59, 0},    {23, 12, 51, 0},   {24, 0, 103, 0},
        {25, 0, 106, 105}, {26, 0, 99, 0},    {27, 0, 101, 0},   {28, 0, 94, 93},   {29, 0, 98, 97},
        {30, 0, 108, 107}, {31, 0, 112, 111}, {32, 0, 110, 109}, {33, 0, 114, 113}, {34, 0, 117, 118},
        {35, 0, 115, 0},   {36, 0, 116, 0},   {37, 0, 0, 0},     {38, 0, 0, 0},     {39, 0, 0, 0},
        {40, 0, 0, 0},     {41, 0, 124, 0},   {42, 0, 125, 0},   {43, 0, 126, 0},   {44, 0, 127, 0},
        {45, 0, 119, 118}, {46, 0, 121, 120}, {47, 0, 123, 122}, {48, 0, 129, 128}, {49, 0, 131, 130},
        {50, 0, 133, 132}, {51, 0, 135, 134}, {52, 0, 137, 136}, {53, 0, 139, 138}, {54, 0, 129, 128},
        {55, 0, 131, 130}, {56, 0, 133, 132}, {57, 0, 135, 134}, {58, 0, 137, 136}, {59, 0, 139, 138},
        {60, 0, 117, 0},   {61, 0, 123, 0},   {62, 2, 6, 2},     {63, 1, 5, 1},     {1000, 4, 0, 0},
        {1001, 1, 0, 0},   {1002, 2, 0, 0},
    };
    for (const auto& c : cases)
    {
        const TextureFormat format = static_cast<TextureFormat>(c.code);
        EXPECT_EQ(c.bytesPerTexel, BytesPerPixelForFormat(format)) << c.code;
        EXPECT_EQ(c.linear, static_cast<uint32_t>(GetGfxFormatForTextureFormat(format, false))) << c.code;
        // For code 1 the sRGB column is 0, so asking for sRGB must still return the linear row 61.
        EXPECT_EQ(c.sRGB != 0 ? c.sRGB : c.linear, static_cast<uint32_t>(GetGfxFormatForTextureFormat(format, true)))
            << c.code;
    }
}

// Checks codes 0 to 27 in both colour spaces, and which of them count as floating point.
TEST(GfxFormatRows, RenderTextureFormatsMap)
{
    // Indexed by render texture format, so the order is part of the data: entry 2 is row 48, and
    // row 48 names render texture format 2 in its turn.
    const uint32_t linear[28] = {8,  143, 48, 144, 53, 55, 54, 141, 56, 142, 24, 52, 50, 46,
                                 49, 45,  5,  44,  42, 41, 66, 145, 60, 22,  32, 6,  83, 81};
    const struct
    {
        int32_t code;
        uint32_t sRGB;
    } sRGBEntries[] = {{0, 4}, {20, 64}, {25, 2}, {26, 82}, {27, 80}};
    for (int32_t code = 0; code < 28; ++code)
    {
        const RenderTextureFormat format = static_cast<RenderTextureFormat>(code);
        // Starts from the linear row, so a code missing from the short list is expected to ignore
        // the sRGB request.
        uint32_t sRGB = linear[code];
        for (const auto& entry : sRGBEntries)
            if (entry.code == code)
                sRGB = entry.sRGB;
        EXPECT_EQ(linear[code], static_cast<uint32_t>(GetGfxFormatForRenderTextureFormat(format, false))) << code;
        EXPECT_EQ(sRGB, static_cast<uint32_t>(GetGfxFormatForRenderTextureFormat(format, true))) << code;
        // These seven are the codes whose linear rows are SFloat or UFloat: 48, 52, 50, 46, 49, 45
        // and 60. A new float render texture format has to be added here as well as to the array.
        const bool isFloat =
            code == 2 || code == 11 || code == 12 || code == 13 || code == 14 || code == 15 || code == 22;
        EXPECT_EQ(isFloat, IsFloatRenderTextureFormat(format)) << code;
    }
}

// The caps object is shared by the whole process. It is reset before each test so that earlier
// usage bits cannot leak in, and after it so that bits set here do not change the result of later
// tests.
class GfxFormatFallbackChains : public testing::Test
{
protected:
    void SetUp() override { GetGraphicsCaps() = GraphicsCaps(); }
    void TearDown() override { GetGraphicsCaps() = GraphicsCaps(); }
};

// Sets usage bits by hand and checks where GetCompatibleFormat stops: at the first row on the
// chain, the start included, that has the bit, or at 0 when the chain runs out.
TEST_F(GfxFormatFallbackChains, EndWhereTheRowsSay)
{
    // A usage word other than the sample one, to show that the walk tests the bit it was given.
    const uint32_t render0 = GetRenderUsageInfo(0);
    const struct
    {
        uint32_t format;
        // These need not lie on the chain. For 117 with only 123 supported the answer is 0,
        // because 123 is its alphaFormat and the walk follows the fallback, which is 8.
        std::vector<uint32_t> supported; // formats whose usage word has the bit
        uint32_t usageBit;
        // The nearest supported row wins: with both 47 and 52 set, format 59 stops at 47. A result
        // of 0 means that nothing on the chain was supported.
        uint32_t expected;
    } cases[] = {
        {59, {52}, kGfxFormatUsageSample, 52}, // 59 -> 47 -> 48 -> 52
        {59, {47, 52}, kGfxFormatUsageSample, 47},
        {59, {}, kGfxFormatUsageSample, 0},
        {62, {8}, kGfxFormatUsageSample, 8},  // Alpha16 -> Alpha8 -> RGBA8
        {73, {8}, kGfxFormatUsageSample, 8},  // B5G6R5 -> R5G6B5 -> RGBA8
        {93, {4}, kGfxFormatUsageSample, 4},  // sRGB DXT1 -> RGBA8 sRGB
        {93, {8}, kGfxFormatUsageSample, 0},  // and no further: sRGB never falls to linear
        {1, {4}, kGfxFormatUsageSample, 4},   // R8 sRGB -> RGBA8 sRGB
        {37, {40}, kGfxFormatUsageSample, 0}, // 32-bit integer rows have no fallback
        {86, {52}, kGfxFormatUsageSample, 52},
        {141, {8}, kGfxFormatUsageSample, 8}, // placeholder -> RGBA4 -> RGBA8
        {117, {123}, kGfxFormatUsageSample, 0},
        {117, {8}, kGfxFormatUsageSample, 8},
        {8, {8}, render0, 8},
        {0, {0}, kGfxFormatUsageSample, 0},
    };
    for (const auto& c : cases)
    {
        // Each case needs clean caps. Without this, the bits for 47 and 52 from the second case
        // would still be set in the third, which expects 0 from an empty list.
        GetGraphicsCaps() = GraphicsCaps();
        for (uint32_t format : c.supported)
            GetGraphicsCaps().formatUsageBits[format] |= c.usageBit;
        // The same bit that was set above is asked for, so only the chain decides the result.
        EXPECT_EQ(c.expected, static_cast<uint32_t>(GetCompatibleFormat(static_cast<GfxFormat>(c.format), c.usageBit)))
            << c.format;
    }
}

} // namespace
