#pragma once
// Operations on CPU images: converting copies (plain, nearest, bilinear, and high-quality
// resampling through an intermediate format), placement at an offset, flipped copies, edge
// padding of uncompressed and block-compressed images, mip chains built in place (2D and volume)
// and the decode vectors shaders receive for HDR-encoded textures. The pixel work is the pixel
// engine's (PixelBlit.h); resampling goes through stb_image_resize, and for the float formats
// through our own resampler with the positive Mitchell-shaped kernel.
//
// Any thread may call these on images it owns; nothing is shared between calls. Images without
// data are skipped; refusals are logged by the pixel engine. Scratch memory is TempAlloc, images
// made on the way are ImageBuffers (NewDelete).

#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/ImageRef.h"

#include <cstdint>

enum ImageCopyMode : int32_t
{
    kImageCopyPlain = 0,
    kImageCopyNearest = 1,
    kImageCopyBilinear = 2,
    kImageCopyResample = 3,
};

// BlitImage at (0, 0), linear colour space, no flip.
void CopyImageConverting(const ImageRef& dst, const ImageRef& src, int mode);
// BlitImage in mode 0 with the source's top-left texel at (x, y), clipped to dst.
void CopyImageAtOffset(const ImageRef& dst, int x, int y, const ImageRef& src);
// The dispatcher: an offset other than (0, 0) places src (modes do not apply); modes 0-2 are the
// pixel engine's; mode 3 resamples, sRGB choosing the resampler's colour space; flip reads src
// bottom row first. Other modes do nothing.
void BlitImage(const ImageRef& dst, int x, int y, const ImageRef& src, bool sRGB, int mode, bool flip);

// High-quality resize of src into dst (formats 1, 3, 4, 5, 6, 8, 14, 20, 23; the float ones with the
// float kernel). False, writing nothing, for other formats or differing formats.
bool ResampleImage(const ImageRef& src, const ImageRef& dst, bool sRGB);

// Fills the part outside the used rectangle by repeating the last used column and row.
void PadImageEdges(const ImageRef& image, int usedWidth, int usedHeight);
// Copies a block-compressed image into the top-left corner of a larger one (rows of whole blocks,
// packed), zeroing the rest when zeroFill is set. Refused (logged) when the source is larger.
void PadCompressedImage(TextureFormat format, const void* src, int srcWidth, int srcHeight, void* dst, int dstWidth,
                        int dstHeight, bool zeroFill);
// The bytes PadCompressedImage reads from (or writes to) a width x height image of the format:
// rows of whole blocks as it lays them out. Formats whose levels hold fewer (PVRTC below its
// least size) cannot be padded this way.
size_t PaddedCompressedImageSize(TextureFormat format, int width, int height);

// Computes mip levels 1.. after level 0 in place: the buffer holds the whole chain
// (ComputeTextureLevelSize of each level, depth slices each).
void CreateMipMaps(uint8_t* pixels, int width, int height, int depth, TextureFormat format);

// (multiplier, exponent, bias, encoding flag) for a texture usage mode.
Vector4f TextureHDRDecodeValues(int usageMode, bool linearDecode);
// The same with an intensity folded in; colorSpace 1 is linear.
Vector4f TextureHDRDecodeValuesWithIntensity(int usageMode, bool linearDecode, int colorSpace, float intensity);
