#pragma once
// The pixel-format vocabulary of the rendering side. Three code spaces name formats:
// TextureFormat (a texture's CPU data, as stored and as scripts pass it), RenderTextureFormat
// (a render texture's colour format) and GfxFormat (what the device back ends create textures
// and surfaces with). Each GfxFormat has one GfxFormatDesc row; the queries below read those
// rows and the constant tables that map the other two code spaces onto GfxFormat.
//
// Everything here is a pure function of its arguments and constant tables: any thread may call
// it, nothing fails and nothing is logged (except the decompression warning, which prints on
// purpose). Codes outside the tables are a caller error; GfxFormat queries answer the "None"
// row for them rather than reading past the table, so a code that came from outside data
// cannot make them misbehave. IsValidGfxFormat lets a caller refuse such codes first.

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstddef>
#include <cstdint>

enum GfxFormat : uint32_t
{
    kGfxFormatNone = 0,
    kGfxFormatR8_SRGB,
    kGfxFormatRG8_SRGB,
    kGfxFormatRGB8_SRGB,
    kGfxFormatRGBA8_SRGB,
    kGfxFormatR8_UNorm,
    kGfxFormatRG8_UNorm,
    kGfxFormatRGB8_UNorm,
    kGfxFormatRGBA8_UNorm,
    kGfxFormatR8_SNorm,
    kGfxFormatRG8_SNorm,
    kGfxFormatRGB8_SNorm,
    kGfxFormatRGBA8_SNorm,
    kGfxFormatR8_UInt,
    kGfxFormatRG8_UInt,
    kGfxFormatRGB8_UInt,
    kGfxFormatRGBA8_UInt,
    kGfxFormatR8_SInt,
    kGfxFormatRG8_SInt,
    kGfxFormatRGB8_SInt,
    kGfxFormatRGBA8_SInt,
    kGfxFormatR16_UNorm,
    kGfxFormatRG16_UNorm,
    kGfxFormatRGB16_UNorm,
    kGfxFormatRGBA16_UNorm,
    kGfxFormatR16_SNorm,
    kGfxFormatRG16_SNorm,
    kGfxFormatRGB16_SNorm,
    kGfxFormatRGBA16_SNorm,
    kGfxFormatR16_UInt,
    kGfxFormatRG16_UInt,
    kGfxFormatRGB16_UInt,
    kGfxFormatRGBA16_UInt,
    kGfxFormatR16_SInt,
    kGfxFormatRG16_SInt,
    kGfxFormatRGB16_SInt,
    kGfxFormatRGBA16_SInt,
    kGfxFormatR32_UInt,
    kGfxFormatRG32_UInt,
    kGfxFormatRGB32_UInt,
    kGfxFormatRGBA32_UInt,
    kGfxFormatR32_SInt,
    kGfxFormatRG32_SInt,
    kGfxFormatRGB32_SInt,
    kGfxFormatRGBA32_SInt,
    kGfxFormatR16_SFloat,
    kGfxFormatRG16_SFloat,
    kGfxFormatRGB16_SFloat,
    kGfxFormatRGBA16_SFloat,
    kGfxFormatR32_SFloat,
    kGfxFormatRG32_SFloat,
    kGfxFormatRGB32_SFloat,
    kGfxFormatRGBA32_SFloat,
    kGfxFormatR5G6B5_UNorm, // 53
    kGfxFormatRGB5A1_UNorm,
    kGfxFormatRGBA4_UNorm,
    kGfxFormatRGB10A2_UNorm,
    kGfxFormatRGB10A2_UInt,
    kGfxFormatRGB10A2_SInt,
    kGfxFormatRGB9E5_UFloat,
    kGfxFormatRG11B10_UFloat, // 60
    kGfxFormatA8_UNorm,
    kGfxFormatA16_UNorm,
    kGfxFormatBGR8_SRGB,
    kGfxFormatBGRA8_SRGB,
    kGfxFormatBGR8_UNorm,
    kGfxFormatBGRA8_UNorm,
    kGfxFormatBGR8_SNorm,
    kGfxFormatBGRA8_SNorm,
    kGfxFormatBGR8_UInt,
    kGfxFormatBGRA8_UInt,
    kGfxFormatBGR8_SInt,
    kGfxFormatBGRA8_SInt,
    kGfxFormatB5G6R5_UNorm, // 73
    kGfxFormatBGR5A1_UNorm,
    kGfxFormatBGRA4_UNorm,
    kGfxFormatBGR10A2_UNorm,
    kGfxFormatBGR10A2_UInt,
    kGfxFormatBGR10A2XR_SRGB,
    kGfxFormatBGR10A2XR_UNorm,
    kGfxFormatBGR10XR_SRGB,
    kGfxFormatBGR10XR_UNorm,
    kGfxFormatBGRA10XR_SRGB,
    kGfxFormatBGRA10XR_UNorm,
    kGfxFormatARGB8_SRGB, // 84
    kGfxFormatARGB8_UNorm,
    kGfxFormatARGB32_SFloat,
    kGfxFormatD16_UInt, // 87
    kGfxFormatD24_UInt,
    kGfxFormatD24_UInt_S8_UInt,
    kGfxFormatD32_SFloat,
    kGfxFormatD32_SFloat_S8_UInt,
    kGfxFormatS8_UInt,
    kGfxFormatRGB_DXT1_SRGB, // 93
    kGfxFormatRGB_DXT1_UNorm,
    kGfxFormatRGBA_DXT3_SRGB,
    kGfxFormatRGBA_DXT3_UNorm,
    kGfxFormatRGBA_DXT5_SRGB,
    kGfxFormatRGBA_DXT5_UNorm,
    kGfxFormatR_BC4_UNorm,
    kGfxFormatR_BC4_SNorm,
    kGfxFormatRG_BC5_UNorm,
    kGfxFormatRG_BC5_SNorm,
    kGfxFormatRGB_BC6H_UFloat,
    kGfxFormatRGB_BC6H_SFloat,
    kGfxFormatRGBA_BC7_SRGB,
    kGfxFormatRGBA_BC7_UNorm,
    kGfxFormatRGB_PVRTC_2Bpp_SRGB, // 107
    kGfxFormatRGB_PVRTC_2Bpp_UNorm,
    kGfxFormatRGB_PVRTC_4Bpp_SRGB,
    kGfxFormatRGB_PVRTC_4Bpp_UNorm,
    kGfxFormatRGBA_PVRTC_2Bpp_SRGB,
    kGfxFormatRGBA_PVRTC_2Bpp_UNorm,
    kGfxFormatRGBA_PVRTC_4Bpp_SRGB,
    kGfxFormatRGBA_PVRTC_4Bpp_UNorm,
    kGfxFormatRGB_ATC_UNorm, // 115
    kGfxFormatRGBA_ATC_UNorm,
    kGfxFormatRGB_ETC_UNorm, // 117
    kGfxFormatRGB_ETC2_SRGB,
    kGfxFormatRGB_ETC2_UNorm,
    kGfxFormatRGB_A1_ETC2_SRGB,
    kGfxFormatRGB_A1_ETC2_UNorm,
    kGfxFormatRGBA_ETC2_SRGB,
    kGfxFormatRGBA_ETC2_UNorm,
    kGfxFormatR_EAC_UNorm, // 124
    kGfxFormatR_EAC_SNorm,
    kGfxFormatRG_EAC_UNorm,
    kGfxFormatRG_EAC_SNorm,
    kGfxFormatRGBA_ASTC4X4_SRGB, // 128
    kGfxFormatRGBA_ASTC4X4_UNorm,
    kGfxFormatRGBA_ASTC5X5_SRGB,
    kGfxFormatRGBA_ASTC5X5_UNorm,
    kGfxFormatRGBA_ASTC6X6_SRGB,
    kGfxFormatRGBA_ASTC6X6_UNorm,
    kGfxFormatRGBA_ASTC8X8_SRGB,
    kGfxFormatRGBA_ASTC8X8_UNorm,
    kGfxFormatRGBA_ASTC10X10_SRGB,
    kGfxFormatRGBA_ASTC10X10_UNorm,
    kGfxFormatRGBA_ASTC12X12_SRGB,
    kGfxFormatRGBA_ASTC12X12_UNorm,
    kGfxFormatYUV2, // 140
    // Placeholders the device resolves: its default colour, default HDR colour, depth and
    // shadow-map formats.
    kGfxFormatDefaultColor, // 141
    kGfxFormatDefaultHDRColor,
    kGfxFormatDefaultDepth,
    kGfxFormatDefaultShadowMap,
    kGfxFormatVideo, // 145
    kGfxFormatCount
};

enum TextureFormat : int32_t
{
    kTexFormatNone = 0,
    kTexFormatAlpha8 = 1,
    kTexFormatARGB4444 = 2,
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatARGBFloat = 6,
    kTexFormatRGB565 = 7,
    kTexFormatBGR24 = 8,
    kTexFormatAlpha16 = 9,
    kTexFormatDXT1 = 10,
    kTexFormatDXT3 = 11,
    kTexFormatDXT5 = 12,
    kTexFormatRGBA4444 = 13,
    kTexFormatBGRA32 = 14,
    kTexFormatRHalf = 15,
    kTexFormatRGHalf = 16,
    kTexFormatRGBAHalf = 17,
    kTexFormatRFloat = 18,
    kTexFormatRGFloat = 19,
    kTexFormatRGBAFloat = 20,
    kTexFormatYUY2 = 21,
    kTexFormatRGB9e5Float = 22,
    kTexFormatRGBFloat = 23,
    kTexFormatBC6H = 24,
    kTexFormatBC7 = 25,
    kTexFormatBC4 = 26,
    kTexFormatBC5 = 27,
    kTexFormatDXT1Crunched = 28,
    kTexFormatDXT5Crunched = 29,
    kTexFormatPVRTC_RGB2 = 30,
    kTexFormatPVRTC_RGBA2 = 31,
    kTexFormatPVRTC_RGB4 = 32,
    kTexFormatPVRTC_RGBA4 = 33,
    kTexFormatETC_RGB4 = 34,
    kTexFormatATC_RGB4 = 35,
    kTexFormatATC_RGBA8 = 36,
    kTexFormatEAC_R = 41,
    kTexFormatEAC_R_SIGNED = 42,
    kTexFormatEAC_RG = 43,
    kTexFormatEAC_RG_SIGNED = 44,
    kTexFormatETC2_RGB = 45,
    kTexFormatETC2_RGBA1 = 46,
    kTexFormatETC2_RGBA8 = 47,
    kTexFormatASTC_RGB_4x4 = 48,
    kTexFormatASTC_RGB_5x5 = 49,
    kTexFormatASTC_RGB_6x6 = 50,
    kTexFormatASTC_RGB_8x8 = 51,
    kTexFormatASTC_RGB_10x10 = 52,
    kTexFormatASTC_RGB_12x12 = 53,
    kTexFormatASTC_RGBA_4x4 = 54,
    kTexFormatASTC_RGBA_5x5 = 55,
    kTexFormatASTC_RGBA_6x6 = 56,
    kTexFormatASTC_RGBA_8x8 = 57,
    kTexFormatASTC_RGBA_10x10 = 58,
    kTexFormatASTC_RGBA_12x12 = 59,
    kTexFormatETC_RGB4_3DS = 60,
    kTexFormatETC_RGBA8_3DS = 61,
    kTexFormatRG16 = 62,
    kTexFormatR8 = 63,
    kTexFormatCount = 64,
    // CPU images only.
    kTexFormatImageRGBA32 = 1000,
    kTexFormatImageAlpha8 = 1001,
    kTexFormatImageRGB565 = 1002,
};

enum RenderTextureFormat : int32_t
{
    kRTFormatARGB32 = 0,
    kRTFormatDepth = 1,
    kRTFormatARGBHalf = 2,
    kRTFormatShadowMap = 3,
    kRTFormatRGB565 = 4,
    kRTFormatARGB4444 = 5,
    kRTFormatARGB1555 = 6,
    kRTFormatDefault = 7,
    kRTFormatA2R10G10B10 = 8,
    kRTFormatDefaultHDR = 9,
    kRTFormatARGB64 = 10,
    kRTFormatARGBFloat = 11,
    kRTFormatRGFloat = 12,
    kRTFormatRGHalf = 13,
    kRTFormatRFloat = 14,
    kRTFormatRHalf = 15,
    kRTFormatR8 = 16,
    kRTFormatARGBInt = 17,
    kRTFormatRGInt = 18,
    kRTFormatRInt = 19,
    kRTFormatBGRA32 = 20,
    kRTFormatVideo = 21,
    kRTFormatRGB111110Float = 22,
    kRTFormatRG32 = 23,
    kRTFormatRGBAUShort = 24,
    kRTFormatRG16 = 25,
    kRTFormatBGRA10101010_XR = 26,
    kRTFormatBGR101010_XR = 27,
    kRTFormatCount = 28, // also "no render-texture format"
};

enum GfxFormatFlags : uint32_t
{
    kGfxFormatFlagCompressed = 0x001,
    kGfxFormatFlagPacked = 0x002, // several components in one word; the name is the row's own
    kGfxFormatFlagSRGB = 0x004,
    kGfxFormatFlagNormalized = 0x008,
    kGfxFormatFlagUnsigned = 0x010,
    kGfxFormatFlagSigned = 0x020,
    kGfxFormatFlagInteger = 0x040,
    kGfxFormatFlagIEEEFloat = 0x080,
    kGfxFormatFlagDepth = 0x100,
    kGfxFormatFlagStencil = 0x200,
    // An image is never smaller than the largest block side (PVRTC, ETC, ETC2, EAC).
    kGfxFormatFlagMinimumBlockSize = 0x400,
};

// Component selectors: 0-3 R, G, B, A; 4 constant zero, 5 constant one.
enum : uint32_t
{
    kGfxComponentR = 0,
    kGfxComponentG = 1,
    kGfxComponentB = 2,
    kGfxComponentA = 3,
    kGfxComponentZero = 4,
    kGfxComponentOne = 5,
};

struct GfxFormatDesc
{
    uint8_t blockSize; // bytes per block; bytes per texel for uncompressed formats
    uint8_t blockWidth;
    uint8_t blockHeight;
    uint8_t blockDepth;
    // In memory order for the multi-component rows (ARGB rows hold 3, 0, 1, 2); alpha-only rows
    // hold the sampling swizzle (4, 4, 4, 0).
    uint32_t componentSelect[4];
    GfxFormat fallbackFormat;                // what to try next when this one is unsupported; 0 none
    GfxFormat alphaFormat;                   // the family's format with alpha; 0 none
    TextureFormat textureFormat;             // CPU format of the same texel layout; 0 none
    RenderTextureFormat renderTextureFormat; // kRTFormatCount for none
    uint8_t colorComponents;
    uint8_t alphaComponents;
    const char* name; // the packed and compressed rows' own text; empty when composed
    uint32_t flags;   // GfxFormatFlags
};

// Format usage bits of GraphicsCaps::formatUsageBits (the bit numbers 1 and 2 of its questions).
enum : uint32_t
{
    kGfxFormatUsageSample = 1u << 1,
    kGfxFormatUsageRandomWrite = 1u << 2,
};

inline bool IsValidGfxFormat(uint32_t format)
{
    return format < kGfxFormatCount;
}
inline bool IsValidTextureFormat(int32_t format)
{
    return (format >= 0 && format < kTexFormatCount) ||
           (format >= kTexFormatImageRGBA32 && format <= kTexFormatImageRGB565);
}

const GfxFormatDesc& GetGfxFormatDesc(GfxFormat format);
uint32_t GetBlockSize(GfxFormat format);
uint32_t GetColorComponentCount(GfxFormat format);
uint32_t GetAlphaComponentCount(GfxFormat format);
bool IsCompressedFormat(GfxFormat format);
bool IsSRGBFormat(GfxFormat format);
bool IsDepthFormat(GfxFormat format);
bool IsStencilFormat(GfxFormat format);
bool IsIEEEFloatFormat(GfxFormat format);
bool IsFloat32Format(GfxFormat format);
bool IsHalfFormat(GfxFormat format);
// True when Normalized is clear or Integer is set (float, integer and depth formats).
bool IsUnnormalizedFormat(GfxFormat format);
bool IsAlphaOnlyFormat(GfxFormat format);
TextureFormat GetTextureFormatOfGfxFormat(GfxFormat format);
// The largest block side when MinimumBlockSize is set, else 1.
uint32_t GetMinimumDimension(GfxFormat format);
// The largest of the block's width, height and depth for compressed formats, else 1.
uint32_t GetFormatBlockFootprint(GfxFormat format);

// The sources (kGfxComponent*) of the R, G, B and A a texture of the format samples, when its
// texels went to GL in their memory order: the ARGB rows read (G, B, A, R); channels the format
// lacks read zero, and alpha one.
void GetFormatSamplingSwizzle(GfxFormat format, uint32_t swizzle[4]);

// Bytes of one width x height slice (0 for a side of 0 or less), and of depth slices.
size_t ComputeGfxImageSize(int width, int height, GfxFormat format);
size_t ComputeGfxVolumeSize(int width, int height, int depth, GfxFormat format);

core::string GetGfxFormatName(GfxFormat format);
// Prints "WARNING: <name> format is not supported, decompressing texture".
void WarnFormatDecompression(GfxFormat format);
// The usage bit of render-target level 0..3 (bits 3-6).
uint32_t GetRenderUsageInfo(int level);

// The format itself when the device's usage word has the bit, else the first format along the
// fallback chain that has it; 0 when none does.
GfxFormat GetCompatibleFormat(GfxFormat format, uint32_t usageBit);
// The format uploads take in place of an unsupported one: GetCompatibleFormat with the
// sampling bit.
GfxFormat GetNearestSampleableFormat(GfxFormat format);
// What the device's usage word says of a format: sampling, random write (load/store), and the
// render-target usages 0..3 (GetRenderUsageInfo). Mode 0 asks about the format itself; mode 1
// also accepts a format along its fallback chain that has the bit; any other mode asks about
// the format itself.
bool IsGraphicsFormatSampleable(GfxFormat format, int mode);
bool IsGraphicsFormatRandomWritable(GfxFormat format, int mode);
bool IsGraphicsFormatSupported(GfxFormat format, int usage, int mode);

// The sRGB entry when sRGB is asked and the table has one, else the linear entry; 0 for codes
// outside the table.
GfxFormat GetGfxFormatForTextureFormat(TextureFormat format, bool sRGB);
GfxFormat GetGfxFormatForRenderTextureFormat(RenderTextureFormat format, bool sRGB);
bool IsFloatRenderTextureFormat(RenderTextureFormat format);

// CPU texture formats; codes outside the table have 0 bytes per texel.
int BytesPerPixelForFormat(TextureFormat format);
int RowBytesForFormat(int width, TextureFormat format);
size_t ComputeTextureLevelSize(int width, int height, TextureFormat format);
size_t ComputeMipLevelSize(int width, int height, TextureFormat format, int level);
size_t TotalMipLevelsByteSize(int width, int height, TextureFormat format, int levelCount);
size_t ComputeFullMipChainSize(int width, int height, TextureFormat format);
// max(floor(log2 w), floor(log2 h), floor(log2 d)) + 1, with floor(log2 0) = -1.
int MipLevelCountForSize(int width, int height, int depth);
