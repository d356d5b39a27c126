/*
 * Copies, resizes, pads and mip-maps CPU images, and builds the vectors shaders use to decode HDR
 * textures. Copies meet in BlitImage, which picks between placement at an offset, the pixel
 * engine's modes, and resampling through a working format that may need a conversion before, after
 * or on both sides. Padding works on texels for plain images and on whole blocks for compressed
 * ones. Mip levels are each computed from the level before, inside the caller's buffer. No state
 * is kept between calls.
 */
#include "Runtime/GfxDevice/ImageOperations.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/GfxDevice/PixelBlit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Tells the intermediate format choice whether going through the destination's format would lose
// the source's alpha. It compares raw format numbers, so it has to follow any renumbering of the
// formats.
bool FormatHasAlpha(TextureFormat format)
{
    switch (format)
    {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
    case 20:
    case 25:
    case 31:
    case 33:
    case 36:
    case 46:
    case 47:
    case 61:
        return true;
    default:
        return format >= 54 && format <= 59;
    }
}

// The format a mode-3 copy resamples in.
TextureFormat ResampleIntermediateFormat(TextureFormat source, TextureFormat destination)
{
    // The destination's format may serve as the working format only if the source has no alpha or
    // the destination has it too. Otherwise alpha would be dropped before the resize.
    const bool allowDestination = !FormatHasAlpha(source) || FormatHasAlpha(destination);
    const TextureFormat candidates[] = {kTexFormatAlpha8,   kTexFormatRGB24,     kTexFormatBGR24,
                                        kTexFormatRGBA32,   kTexFormatBGRA32,    kTexFormatARGB32,
                                        kTexFormatRGBFloat, kTexFormatARGBFloat, kTexFormatRGBAFloat};
    // The order of the list decides, not source before destination. For RGB24 to RGBA32, RGB24
    // comes first, so the image is resized with three channels and converted afterwards.
    for (TextureFormat candidate : candidates)
    {
        if (candidate == source || (allowDestination && candidate == destination))
            return candidate;
    }
    // Packed 16-bit formats are widened to whole bytes per channel. The checks are ordered: from
    // RGB565 to ARGB4444 this one wins and the work is done in ARGB32.
    if (source == kTexFormatARGB4444 || destination == kTexFormatARGB4444)
        return kTexFormatARGB32;
    if (source == kTexFormatRGBA4444 || destination == kTexFormatRGBA4444)
        return kTexFormatRGBA32;
    if (source == kTexFormatRGB565 || destination == kTexFormatRGB565)
        return kTexFormatRGB24;
    // No working format fits this pair. ImageBuffers made with this value hold no pixels.
    return kTexFormatNone;
}

void ResampleThroughIntermediate(const ImageRef& dst, const ImageRef& src, bool sRGB)
{
    // With equal sizes there is nothing to resample, so a converting copy is enough and sRGB plays
    // no part.
    if (src.width == dst.width && src.height == dst.height)
    {
        BlitPixels(src, dst, kImageCopyPlain);
        return;
    }
    // ResampleImage needs the same format on both sides, so the branches below differ only in
    // where they convert. If h is the source's format the conversion comes last, if it is the
    // destination's it comes first, and if it is neither both are needed, with two temporary
    // images.
    const TextureFormat h = ResampleIntermediateFormat(src.format, dst.format);
    const bool isSource = h == src.format;
    const bool isDestination = h == dst.format;
    if (isSource && isDestination)
    {
        ResampleImage(src, dst, sRGB);
    }
    else if (isSource)
    {
        ImageBuffer resampled(dst.width, dst.height, h);
        if (ResampleImage(src, resampled, sRGB))
            BlitPixels(resampled, dst, kImageCopyPlain);
    }
    else if (isDestination)
    {
        ImageBuffer converted(src.width, src.height, h);
        if (BlitPixels(src, converted, kImageCopyPlain))
            ResampleImage(converted, dst, sRGB);
    }
    else
    {
        ImageBuffer converted(src.width, src.height, h);
        ImageBuffer resampled(dst.width, dst.height, h);
        if (BlitPixels(src, converted, kImageCopyPlain) && ResampleImage(converted, resampled, sRGB))
            BlitPixels(resampled, dst, kImageCopyPlain);
    }
}

// The two slices averaged into the first, by the format's channel type.
void AverageSlices(uint8_t* into, const uint8_t* other, size_t bytes, TextureFormat format)
{
    if (format >= kTexFormatRHalf && format <= kTexFormatRGBAHalf)
    {
        // Each channel is averaged as a float, because halving the sum of two raw half bit
        // patterns would not give their mean. Copying through memcpy avoids any alignment demand
        // on the buffers.
        for (size_t i = 0; i + 2 <= bytes; i += 2)
        {
            uint16_t a, b;
            std::memcpy(&a, into + i, 2);
            std::memcpy(&b, other + i, 2);
            const uint16_t average = FloatToHalf((HalfToFloat(a) + HalfToFloat(b)) * 0.5f);
            std::memcpy(into + i, &average, 2);
        }
        return;
    }
    if ((format >= kTexFormatRFloat && format <= kTexFormatRGBAFloat) || format == kTexFormatARGBFloat ||
        format == kTexFormatRGBFloat)
    {
        for (size_t i = 0; i + 4 <= bytes; i += 4)
        {
            float a, b;
            std::memcpy(&a, into + i, 4);
            std::memcpy(&b, other + i, 4);
            const float average = (a + b) * 0.5f;
            std::memcpy(into + i, &average, 4);
        }
        return;
    }
    // The sum is an int, so 255 + 255 does not wrap. The result rounds down: 10 and 13 give 11.
    for (size_t i = 0; i < bytes; ++i)
        into[i] = static_cast<uint8_t>((into[i] + other[i]) >> 1);
}

// sRGB-encoded value to linear, extended past 1 by the 2.2 power.
float SRGBToLinear(float t)
{
    if (t <= 0.04045f)
        return t / 12.92f;
    if (t < 1.0f)
        return std::pow((t + 0.055f) / 1.055f, 2.4f);
    if (t == 1.0f)
        return 1.0f;
    // Intensities above 1 end up here: 2 becomes about 4.59.
    return std::pow(t, 2.2f);
}
} // namespace

void CopyImageConverting(const ImageRef& dst, const ImageRef& src, int mode)
{
    BlitImage(dst, 0, 0, src, false, mode, false);
}

void CopyImageAtOffset(const ImageRef& dst, int x, int y, const ImageRef& src)
{
    BlitImage(dst, x, y, src, false, kImageCopyPlain, false);
}

void BlitImage(const ImageRef& dst, int x, int y, const ImageRef& src, bool sRGB, int mode, bool flip)
{
    if (dst.data == nullptr || src.data == nullptr)
        return;
    // An offset takes precedence over everything but flip: at (0, 5) even mode 3 only places the
    // source, without scaling, and sRGB is ignored.
    if (x != 0 || y != 0)
    {
        if (flip)
            BlitPixelsAtFlipped(src, dst, x, y);
        else
            BlitPixelsAt(src, dst, x, y);
        return;
    }
    if (mode >= kImageCopyPlain && mode <= kImageCopyBilinear)
    {
        if (flip)
            BlitPixelsFlipped(src, dst, mode);
        else
            BlitPixels(src, dst, mode);
        return;
    }
    if (mode != kImageCopyResample)
        return;
    // The resampler takes no flip, so the finished destination is turned over in place instead.
    ResampleThroughIntermediate(dst, src, sRGB);
    if (flip)
        dst.FlipRows();
}

void PadImageEdges(const ImageRef& image, int usedWidth, int usedHeight)
{
    // At least one used texel is required, since the last used column and row are what gets
    // repeated.
    if (image.data == nullptr || usedWidth < 1 || usedHeight < 1 || usedWidth > image.width ||
        usedHeight > image.height)
        return;
    const size_t n = static_cast<size_t>(BytesPerPixelForFormat(image.format));
    // Extends the used rows to the right first. In a 6 x 4 image with 4 x 3 used, columns 4 and 5
    // of rows 0 to 2 take the texel of column 3.
    if (usedWidth < image.width)
    {
        for (int y = 0; y < usedHeight; ++y)
        {
            uint8_t* row = image.RowPointer(y);
            const uint8_t* last = row + (usedWidth - 1) * n;
            for (int x = usedWidth; x < image.width; ++x)
                std::memcpy(row + x * n, last, n);
        }
    }
    // Each remaining row is built from the last used one: its used part is copied, then its last
    // used texel repeated. In the 6 x 4 example, row 3 becomes a copy of row 2.
    const uint8_t* lastRow = image.RowPointer(usedHeight - 1);
    for (int y = usedHeight; y < image.height; ++y)
    {
        uint8_t* row = image.RowPointer(y);
        std::memcpy(row, lastRow, usedWidth * n);
        for (int x = usedWidth; x < image.width; ++x)
            std::memcpy(row + x * n, lastRow + (usedWidth - 1) * n, n);
    }
}

namespace
{
// The block of the format as the padding lays it out: its side in texels and its bytes.
void PaddingBlockOf(TextureFormat format, int& side, size_t& blockBytes)
{
    // Blocks are 16 bytes unless the format is among the numbers listed below, which use 8. Both
    // padding functions take their layout from here, so they agree on it.
    blockBytes = 16;
    switch (format)
    {
    case 10:
    case 26:
    case 34:
    case 35:
    case 41:
    case 42:
    case 45:
    case 46:
        blockBytes = 8;
        break;
    default:
        break;
    }
    side = 4;
    if (format >= kTexFormatASTC_RGB_4x4 && format <= kTexFormatASTC_RGBA_12x12)
    {
        const int sides[6] = {4, 5, 6, 8, 10, 12};
        // The six sides are reused by the modulo for the second half of the range: an offset of 7
        // gives index 1, a side of 5.
        side = sides[(format - kTexFormatASTC_RGB_4x4) % 6];
    }
}
} // namespace

size_t PaddedCompressedImageSize(TextureFormat format, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    int side = 4;
    size_t blockBytes = 16;
    PaddingBlockOf(format, side, blockBytes);
    // Partial blocks count as whole ones: 10 x 10 texels with a side of 4 and 16-byte blocks make
    // 3 x 3 blocks, 144 bytes.
    return size_t((width + side - 1) / side) * size_t((height + side - 1) / side) * blockBytes;
}

void PadCompressedImage(TextureFormat format, const void* src, int srcWidth, int srcHeight, void* dst, int dstWidth,
                        int dstHeight, bool zeroFill)
{
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    if (srcWidth > dstWidth || srcHeight > dstHeight)
    {
        ErrorStringMsg("Cannot pad a %d x %d compressed image into a smaller %d x %d one", srcWidth, srcHeight,
                       dstWidth, dstHeight);
        return;
    }
    int side = 4;
    size_t blockBytes = 16;
    PaddingBlockOf(format, side, blockBytes);
    const size_t srcBlocksX = static_cast<size_t>((srcWidth + side - 1) / side);
    const size_t srcBlocksY = static_cast<size_t>((srcHeight + side - 1) / side);
    const size_t dstBlocksX = static_cast<size_t>((dstWidth + side - 1) / side);
    const size_t dstBlocksY = static_cast<size_t>((dstHeight + side - 1) / side);
    const uint8_t* from = static_cast<const uint8_t*>(src);
    uint8_t* to = static_cast<uint8_t*>(dst);
    // Rows of blocks are copied one at a time because the two images have different row lengths.
    // With a side of 4, 5 x 5 into 16 x 16 copies two rows of 2 blocks, each followed by 2 zeroed
    // ones. Without zeroFill the rest of the destination keeps its old bytes.
    for (size_t row = 0; row < srcBlocksY; ++row)
    {
        uint8_t* line = to + row * dstBlocksX * blockBytes;
        std::memcpy(line, from + row * srcBlocksX * blockBytes, srcBlocksX * blockBytes);
        if (zeroFill)
            std::memset(line + srcBlocksX * blockBytes, 0, (dstBlocksX - srcBlocksX) * blockBytes);
    }
    // Clears the block rows below the source, the last two in the 5 x 5 example.
    if (zeroFill)
        std::memset(to + srcBlocksY * dstBlocksX * blockBytes, 0, (dstBlocksY - srcBlocksY) * dstBlocksX * blockBytes);
}

// Each pass reads one level and writes the next directly behind it, without gaps. The buffer must
// therefore have room for the whole chain: 4 x 4 at 4 bytes a texel takes 64 + 16 + 4 = 84 bytes.
void CreateMipMaps(uint8_t* pixels, int width, int height, int depth, TextureFormat format)
{
    if (width <= 0 || height <= 0)
    {
        WarningStringMsg("Invalid width (%d) or height (%d) used for creating mipmaps.", width, height);
        return;
    }
    if (pixels == nullptr || !ImageRef::HasPixelAccess(format))
        return;
    depth = depth < 1 ? 1 : depth;
    const int levels = MipLevelCountForSize(width, height, depth);
    if (levels < 2)
        return;
    const size_t n = static_cast<size_t>(BytesPerPixelForFormat(format));
    uint8_t* scratch = nullptr;
    uint8_t* level = pixels;
    int w = width, h = height, d = depth;
    for (int i = 0; i + 1 < levels; ++i)
    {
        // Sizes halve rounding down and stop at 1, so 5 x 3 is followed by 2 x 1 and then 1 x 1.
        const int w2 = std::max(w / 2, 1), h2 = std::max(h / 2, 1), d2 = std::max(d / 2, 1);
        const size_t sliceBytes = static_cast<size_t>(w) * h * n;
        const size_t nextSliceBytes = static_cast<size_t>(w2) * h2 * n;
        uint8_t* next = level + sliceBytes * d;
        if (d < 2)
        {
            BlitPixels(ImageRef(w, h, static_cast<int32_t>(w * n), format, level),
                       ImageRef(w2, h2, static_cast<int32_t>(w2 * n), format, next), kImageCopyBilinear);
        }
        else
        {
            // Allocated once, at the first level with depth. Later levels are never larger, so the
            // same block serves them all.
            if (scratch == nullptr)
                scratch = static_cast<uint8_t*>(VIREL_MALLOC(kMemTempAlloc, n + nextSliceBytes));
            // Slices 2j and 2j + 1 are shrunk separately, one into the target and one into
            // scratch, and then averaged. With an odd depth the last slice is not read: depth 5
            // gives 2 slices, made from 0 to 3.
            for (int j = 0; j < d2; ++j)
            {
                uint8_t* target = next + nextSliceBytes * j;
                const ImageRef into(w2, h2, static_cast<int32_t>(w2 * n), format, target);
                const ImageRef aside(w2, h2, static_cast<int32_t>(w2 * n), format, scratch);
                BlitPixels(ImageRef(w, h, static_cast<int32_t>(w * n), format, level + sliceBytes * (2 * j)), into,
                           kImageCopyBilinear);
                BlitPixels(ImageRef(w, h, static_cast<int32_t>(w * n), format, level + sliceBytes * (2 * j + 1)), aside,
                           kImageCopyBilinear);
                AverageSlices(target, scratch, nextSliceBytes, format);
            }
        }
        level = next;
        w = w2;
        h = h2;
        d = d2;
    }
    VIREL_FREE(kMemTempAlloc, scratch);
}

Vector4f TextureHDRDecodeValues(int usageMode, bool linearDecode)
{
    switch (usageMode)
    {
    case 1:
    case 7:
        // For linear decoding the multiplier itself is raised to 2.2: 2 becomes about 4.59, and 5
        // in the case below about 34.5.
        return linearDecode ? Vector4f(std::pow(2.0f, 2.2f), 1.0f, 0.0f, 0.0f) : Vector4f(2.0f, 1.0f, 0.0f, 0.0f);
    case 2:
    case 5:
        return linearDecode ? Vector4f(std::pow(5.0f, 2.2f), 2.2f, 0.0f, 1.0f) : Vector4f(5.0f, 1.0f, 0.0f, 1.0f);
    case 4:
        // Multiplier 2 with bias -1 spreads 0..1 over -1..1, so 0.75 becomes 0.5.
        return Vector4f(2.0f, 1.0f, -1.0f, 0.0f);
    default:
        return Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    }
}

// At intensity 1 the result equals TextureHDRDecodeValues for each mode; keep the two in step.
// Mode 0 goes by colorSpace and not by linearDecode, while mode 4 and the default ignore the
// intensity.
Vector4f TextureHDRDecodeValuesWithIntensity(int usageMode, bool linearDecode, int colorSpace, float intensity)
{
    switch (usageMode)
    {
    case 0:
        return Vector4f(colorSpace == 1 ? SRGBToLinear(intensity) : intensity, 1.0f, 0.0f, 0.0f);
    case 1:
    case 7:
        return Vector4f(linearDecode ? SRGBToLinear(2.0f * intensity) : 2.0f * intensity, 1.0f, 0.0f, 0.0f);
    case 2:
    case 5:
        return Vector4f(linearDecode ? SRGBToLinear(intensity) * std::pow(5.0f, 2.2f) : 5.0f * intensity,
                        linearDecode ? 2.2f : 1.0f, 0.0f, 1.0f);
    case 4:
        return Vector4f(2.0f, 1.0f, -1.0f, 0.0f);
    default:
        return Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    }
}
