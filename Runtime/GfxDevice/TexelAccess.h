#pragma once
// Texel access on raw texture data: one image given by its pixel pointer, width, height and
// texture format, rows packed (RowBytesForFormat for uncompressed formats, whole blocks for
// compressed ones), top row first. Rectangles are read as float or 8-bit colours and written
// from float colours, single texels are read with wrap or clamp addressing, and bilinear
// samples blend four of them. Compressed data is decoded only over the blocks the request
// touches (ETC, ETC2, ASTC) or, for PVRTC, only as a whole image.
//
// Underneath are four single-texel converters between a texel of any supported format and a
// colour. Alpha8 reads as white with its alpha here (what the textures' pixel reads expect),
// unlike the CPU image conversions, which read it as black with alpha.
//
// The image memory must hold the whole level; rectangles are checked against the image before
// any texel is touched. Failures are logged as errors (no object) and answered with false, or
// with the colour (1, 1, 1, 1), writing nothing. No shared state: any thread, concurrently on
// different images.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstdint>

// The converters. Decoding an unsupported format logs the read message and leaves the colour
// as it was; encoding one logs the write message and leaves the texel as it was.
void EncodePixelFromColor32(void* texel, ColorRGBA32 color, TextureFormat format);
void EncodePixelFromColorF(void* texel, const ColorRGBA& color, TextureFormat format);
void DecodePixelToColor32(const void* texel, TextureFormat format, ColorRGBA32& color);
void DecodePixelToColorF(const void* texel, TextureFormat format, ColorRGBA& color);
// A shared-exponent texel as an 8-bit colour (alpha 255).
ColorRGBA32 DecodeRGB9E5ToColor32(uint32_t texel);

// The blocks covering a region, decoded into RGBA32 texels: the texel at (x + i, y + j) of the
// region is pixels[((y mod originModulus) + j) * decodedWidth + (x mod originModulus) + i].
struct DecodedTextureRegion
{
    dynamic_array<ColorRGBA32> pixels{kMemTempAlloc};
    int originModulus = 1;
    int decodedWidth = 0;
};
// The region must lie inside the image; PVRTC decodes the whole image. False for formats
// that cannot be decoded so.
bool DecompressTextureRegion(const void* data, int width, int height, TextureFormat format, int x, int y,
                             int regionWidth, int regionHeight, DecodedTextureRegion& region);

// A blockWidth x blockHeight rectangle at (x, y), row by row from its top row.
bool GetImagePixels(const void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, ColorRGBA* colors);
bool GetImagePixels32(const void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                      int blockHeight, ColorRGBA32* colors);
bool SetImagePixels(void* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, int colorCount, const ColorRGBA* colors);
// One texel; coordinates outside the image wrap, or with clamp stop at the edge.
ColorRGBA GetImagePixel(const void* data, int width, int height, TextureFormat format, bool clampU, bool clampV, int x,
                        int y);
// The blend of the four texels around (u x width, v x height), without a half-texel offset.
ColorRGBA GetImagePixelBilinear(const void* data, int width, int height, TextureFormat format, bool clampU, bool clampV,
                                float u, float v);
