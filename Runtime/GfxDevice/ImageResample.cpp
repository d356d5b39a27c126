// High-quality resampling of CPU images. The 8-bit formats go through stb_image_resize (its
// implementation is compiled here, its scratch memory TempAlloc). The float formats use the
// resampler below: the same separable filtering as the library's (edge clamp, weights normalised
// per output pixel, no premultiplication), with the positive Mitchell-shaped kernel the library's
// table lacks when shrinking and its cubic B-spline when growing.
#include "Runtime/GfxDevice/ImageOperations.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
void* ResampleScratchAllocate(size_t size)
{
    return VIREL_MALLOC_ALIGNED(kMemTempAlloc, size, 16);
}
void ResampleScratchFree(void* block)
{
    VIREL_FREE(kMemTempAlloc, block);
}
} // namespace

// Both macros must be defined before the include, or the library falls back to malloc and free.
// ResampleImage passes a null context, so the argument is merely consumed.
#define STBIR_MALLOC(size, context) ((void)(context), ResampleScratchAllocate(size))
#define STBIR_FREE(block, context) ((void)(context), ResampleScratchFree(block))
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace
{
struct ResampleChannels
{
    int channels;
    // Index of alpha within a pixel, or -1 for none. No channel index equals -1, so every channel
    // then counts as colour; the library gives -1 the same meaning.
    int alpha;
    bool isFloat;
};

bool ChannelsOf(TextureFormat format, ResampleChannels& out)
{
    switch (format)
    {
    case kTexFormatAlpha8:
        out = {1, 0, false};
        return true;
    case kTexFormatRGB24:
    case kTexFormatBGR24:
        out = {3, -1, false};
        return true;
    case kTexFormatRGBA32:
    case kTexFormatBGRA32:
        out = {4, 3, false};
        return true;
    case kTexFormatARGB32:
        out = {4, 0, false};
        return true;
    case kTexFormatARGBFloat:
        out = {4, 0, true};
        return true;
    case kTexFormatRGBAFloat:
        out = {4, 3, true};
        return true;
    case kTexFormatRGBFloat:
        out = {3, -1, true};
        return true;
    default:
        return false;
    }
}

// At whole-pixel distances 1, 0 and 1 the weights are 1/6, 4/6 and 1/6, which add up to 1. Both
// pieces meet at 1/6 for x = 1, and the outer one reaches 0 at x = 2.
float CubicBSpline(float x)
{
    x = std::fabs(x);
    if (x < 1.0f)
        return (4 + x * x * (3 * x - 6)) / 6;
    if (x < 2.0f)
        return (8 + x * (-12 + x * (6 - x))) / 6;
    return 0.0f;
}

// Mitchell (B = C = 1/3) lifted by 2/27 and rescaled: never negative, so float images keep no
// ringing below zero, and still of unit area.
float PositiveMitchell(float x)
{
    x = std::fabs(x);
    float m;
    if (x < 1.0f)
        m = (16 + x * x * (21 * x - 36)) / 18;
    else if (x < 2.0f)
        m = (32 + x * (-60 + x * (36 - 7 * x))) / 18;
    else
        return 0.0f;
    // The lift of 2/27 over a support of width 4 raises the area to 1 + 8/27 = 35/27, and 27/35
    // brings it back to 1. At the centre this gives (16/18 + 2/27) * 27/35 = 26/35.
    return (m + 2.0f / 27.0f) * (27.0f / 35.0f);
}

// Negative values take the linear branch, so pow never sees a negative base. Values above 1 follow
// the curve unclamped.
float FloatSRGBToLinear(float f)
{
    return f <= 0.04045f ? f / 12.92f : static_cast<float>(std::pow((f + 0.055f) / 1.055f, 2.4f));
}

float FloatLinearToSRGB(float f)
{
    return f <= 0.0031308f ? f * 12.92f : 1.055f * static_cast<float>(std::pow(f, 1 / 2.4f)) - 0.055f;
}

// Per output pixel, the first input index and the normalised weights of the inputs from there on
// (indices outside the input are clamped when read).
struct ResampleAxis
{
    dynamic_array<int> first{kMemTempAlloc};
    dynamic_array<int> count{kMemTempAlloc};
    dynamic_array<float> weights{kMemTempAlloc};
    int stride = 0;

    void Build(int inSize, int outSize)
    {
        const float scale = static_cast<float>(outSize) / static_cast<float>(inSize);
        const bool upsample = scale > 1.0f;
        // When shrinking, the kernel widens with the reduction: 4 pixels to 2 gives scale 0.5 and
        // radius 4. Equal sizes give scale 1 and the shrinking kernel, so the image is smoothed
        // and not copied.
        const float radius = upsample ? 2.0f : 2.0f / scale; // in input pixels
        stride = static_cast<int>(std::ceil(radius * 2)) + 2;
        first.resize_uninitialized(static_cast<size_t>(outSize));
        count.resize_uninitialized(static_cast<size_t>(outSize));
        weights.resize_initialized(static_cast<size_t>(outSize) * stride, 0.0f);
        for (int o = 0; o < outSize; ++o)
        {
            const float center = (o + 0.5f) / scale; // in input space
            // Input pixel i has its centre at i + 0.5. From 4 pixels to 2, output 0 has center 1
            // and lo = floor(1 - 4 - 0.5) = -4, so its 10 slots cover inputs -4 to 5; the two end
            // slots get weight 0.
            const int lo = static_cast<int>(std::floor(center - radius - 0.5f));
            float* w = &weights[static_cast<size_t>(o) * stride];
            float total = 0.0f;
            int n = 0;
            for (int i = lo; n < stride; ++i, ++n)
            {
                // Growing measures distance in input pixels, shrinking in output pixels, so either
                // way the kernel ends at distance 2.
                const float k = upsample ? CubicBSpline(center - (i + 0.5f))
                                         : PositiveMitchell((o + 0.5f) - (i + 0.5f) * scale) * scale;
                w[n] = k;
                total += k;
            }
            // Weights that sum to 1 keep a flat image at its value; a zero total leaves the
            // weights at 0 instead of dividing by it.
            const float inverse = total != 0.0f ? 1.0f / total : 0.0f;
            for (int k = 0; k < n; ++k)
                w[k] *= inverse;
            first[o] = lo;
            count[o] = n;
        }
    }
};

void ResampleFloat(const ImageRef& src, const ImageRef& dst, int channels, int alpha, bool sRGB)
{
    ResampleAxis horizontal, vertical;
    horizontal.Build(src.width, dst.width);
    vertical.Build(src.height, dst.height);
    const auto decode = [&](float v, int c) { return sRGB && c != alpha ? FloatSRGBToLinear(v) : v; };
    // Horizontal pass over every input row, then the vertical pass per output row.
    dynamic_array<float> rows(kMemTempAlloc);
    // Must start zeroed, since the pass below adds into it. It keeps every source row at the
    // output width, so the vertical pass can reach whichever rows it needs.
    rows.resize_initialized(static_cast<size_t>(src.height) * dst.width * channels, 0.0f);
    dynamic_array<float> decoded(kMemTempAlloc);
    decoded.resize_uninitialized(static_cast<size_t>(src.width) * channels);
    for (int y = 0; y < src.height; ++y)
    {
        const float* in = reinterpret_cast<const float*>(src.RowPointer(y));
        for (int x = 0; x < src.width * channels; ++x)
        {
            float v;
            std::memcpy(&v, in + x, sizeof(v));
            decoded[x] = decode(v, x % channels);
        }
        float* out = &rows[static_cast<size_t>(y) * dst.width * channels];
        for (int o = 0; o < dst.width; ++o)
        {
            const float* w = &horizontal.weights[static_cast<size_t>(o) * horizontal.stride];
            for (int k = 0; k < horizontal.count[o]; ++k)
            {
                // Besides saving work on the padding slots, this keeps an infinite input under a
                // zero weight from producing NaN.
                if (w[k] == 0.0f)
                    continue;
                int i = horizontal.first[o] + k;
                // Index -3 reads pixel 0, so the edge pixel collects the weights that fall outside
                // and the sum stays 1.
                i = i < 0 ? 0 : i >= src.width ? src.width - 1 : i;
                for (int c = 0; c < channels; ++c)
                    out[o * channels + c] += w[k] * decoded[static_cast<size_t>(i) * channels + c];
            }
        }
    }
    // The source has been read in full by now, so writing dst cannot disturb the input.
    dynamic_array<float> line(kMemTempAlloc);
    line.resize_uninitialized(static_cast<size_t>(dst.width) * channels);
    for (int o = 0; o < dst.height; ++o)
    {
        std::fill(line.begin(), line.end(), 0.0f);
        const float* w = &vertical.weights[static_cast<size_t>(o) * vertical.stride];
        for (int k = 0; k < vertical.count[o]; ++k)
        {
            if (w[k] == 0.0f)
                continue;
            int i = vertical.first[o] + k;
            i = i < 0 ? 0 : i >= src.height ? src.height - 1 : i;
            const float* row = &rows[static_cast<size_t>(i) * dst.width * channels];
            for (int x = 0; x < dst.width * channels; ++x)
                line[x] += w[k] * row[x];
        }
        uint8_t* out = dst.RowPointer(o);
        for (int x = 0; x < dst.width * channels; ++x)
        {
            const int c = x % channels;
            // Encoding after both passes means colours are blended as linear values; alpha was
            // never decoded and is stored as filtered.
            const float v = sRGB && c != alpha ? FloatLinearToSRGB(line[x]) : line[x];
            std::memcpy(out + static_cast<size_t>(x) * sizeof(float), &v, sizeof(v));
        }
    }
}
} // namespace

bool ResampleImage(const ImageRef& src, const ImageRef& dst, bool sRGB)
{
    ResampleChannels layout;
    if (src.data == nullptr || dst.data == nullptr || src.format != dst.format || !ChannelsOf(src.format, layout))
        return false;
    // The library walks rows forward only: bottom-up views go through packed copies.
    if (src.rowBytes < 0 || dst.rowBytes < 0)
    {
        ImageBuffer from(src.width, src.height, src.format);
        ImageBuffer to(dst.width, dst.height, dst.format);
        CopyImageConverting(from, src, kImageCopyPlain);
        // The packed copies run forward, so this call goes one level deep. On failure dst is left
        // untouched.
        if (!ResampleImage(from, to, sRGB))
            return false;
        CopyImageConverting(dst, to, kImageCopyPlain);
        return true;
    }
    if (layout.isFloat)
    {
        ResampleFloat(src, dst, layout.channels, layout.alpha, sRGB);
        return true;
    }
    // Each axis chooses by its own direction: 200x100 to 100x200 uses Mitchell across and the
    // B-spline down. An unchanged size takes the B-spline.
    const stbir_filter horizontal = dst.width < src.width ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CUBICBSPLINE;
    const stbir_filter vertical = dst.height < src.height ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CUBICBSPLINE;
    // The premultiplied flag stops the library from weighting colours by alpha itself. It returns
    // 0 on failure, which becomes false here.
    return stbir_resize(src.data, src.width, src.height, src.rowBytes, dst.data, dst.width, dst.height, dst.rowBytes,
                        STBIR_TYPE_UINT8, layout.channels, layout.alpha, STBIR_FLAG_ALPHA_PREMULTIPLIED,
                        STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, horizontal, vertical,
                        sRGB ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}
