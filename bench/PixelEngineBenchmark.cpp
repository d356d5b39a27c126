// The CPU pixel engine on 1024 x 1024 images against a plain per-pixel loop doing the same work:
// a format conversion (RGB565 to RGBA32) and a bilinear scale (RGBA32 to 768 x 768). The plain
// loops pick each pixel's layout at every pixel, as a straightforward converter would; the engine
// runs one row function per row from its tables. Both sides produce the same bytes (checked once
// before timing).

#include "bench/BenchmarkMain.h"
#include "Runtime/GfxDevice/PixelBlit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Buffer sizes, row strides, loop bounds and item counts all derive from these two sides. The
// benchmark titles and the labels in CheckAgreement spell the sizes out as text, so they have to
// be changed along with them.
const int kSide = 1024;
const int kScaledSide = 768;

// Fills the buffer from a linear congruential generator with a fixed seed, so every call with the
// same size gives the same bytes and both sides of a comparison start from equal input. The top
// byte is taken because the low bits of such a generator repeat after very few steps; the lowest
// one just alternates.
std::vector<uint8_t> Pattern(size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    uint32_t state = 99;
    for (uint8_t& b : data)
    {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

// A pixel as 8-bit A, R, G, B, read and written by format at every pixel.
struct PlainPixel
{
    uint32_t a, r, g, b;
};

// Kept out of line because callers pass a constant format: once inlined, the switch would fold
// away and the loop would no longer choose the layout at each pixel.
__attribute__((noinline)) PlainPixel PlainRead(const uint8_t* p, TextureFormat format)
{
    switch (format)
    {
    case kTexFormatRGB565:
    {
        const uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8));
        const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // The high bits are repeated in the freed low bits so that the full range is reached: red
        // 31 becomes 248 | 7 = 255, where a bare shift would stop at 248. Red 16 becomes 128 | 4 =
        // 132. The format has no alpha, so the pixel is opaque.
        return {255, (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
    }
    case kTexFormatRGBA32:
        return {p[3], p[0], p[1], p[2]};
    default:
        return {0, 0, 0, 0};
    }
}

__attribute__((noinline)) void PlainWrite(uint8_t* p, TextureFormat format, const PlainPixel& c)
{
    switch (format)
    {
    case kTexFormatRGBA32:
        p[0] = static_cast<uint8_t>(c.r);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.b);
        p[3] = static_cast<uint8_t>(c.a);
        return;
    default:
        return;
    }
}

void PlainConvert(const uint8_t* src, uint8_t* dst)
{
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = static_cast<size_t>(y) * kSide + x;
            PlainWrite(dst + i * 4, kTexFormatRGBA32, PlainRead(src + i * 2, kTexFormatRGB565));
        }
}

// Blends two 8-bit values with a weight of 0 to 255 out of 256. The result is truncated and cannot
// exceed 255: 0 and 255 at weight 128 give 32640 >> 8 = 127. Since the weight never reaches 256, q
// is approached but not fully taken.
uint32_t PlainLerp(uint32_t p, uint32_t q, uint32_t w)
{
    return (p * (256 - w) + q * w) >> 8;
}

// The engine's fixed-point bilinear rule, one destination pixel at a time.
void PlainScale(const uint8_t* src, uint8_t* dst)
{
    // Source pixels per destination pixel in 16.16 fixed point: 67108864 / 768 = 87381, about
    // 1.333.
    const uint32_t step = (static_cast<uint32_t>(kSide) << 16) / kScaledSide;
    // Lines up pixel centres: half a step less half a source pixel, 43690 - 32768 = 10922, about
    // 0.167. The subtraction is unsigned, so it relies on the step being at least 1.0, as it is
    // when shrinking.
    const uint32_t start = (step >> 1) - 0x8000u;
    for (int y = 0; y < kScaledSide; ++y)
    {
        const uint32_t py = start + static_cast<uint32_t>(y) * step;
        const int row = static_cast<int>(py >> 16);
        // Keeps the lower neighbour inside the image. At these sizes the last destination row
        // lands on source row 1022, so the clamp only matters if the sizes change.
        const int below = row + 1 < kSide ? row + 1 : kSide - 1;
        // The top eight bits of the fraction become the weight. For y = 1, py is 98303, which
        // gives row 1 and weight 32767 >> 8 = 127.
        const uint32_t wy = (py & 0xFFFF) >> 8;
        for (int x = 0; x < kScaledSide; ++x)
        {
            const uint32_t px = start + static_cast<uint32_t>(x) * step;
            const int i0 = static_cast<int>(px >> 16);
            const int i1 = i0 + 1 < kSide ? i0 + 1 : kSide - 1;
            const uint32_t wx = (px >> 8) & 0xFF;
            const PlainPixel a = PlainRead(src + (static_cast<size_t>(row) * kSide + i0) * 4, kTexFormatRGBA32);
            const PlainPixel b = PlainRead(src + (static_cast<size_t>(row) * kSide + i1) * 4, kTexFormatRGBA32);
            const PlainPixel c = PlainRead(src + (static_cast<size_t>(below) * kSide + i0) * 4, kTexFormatRGBA32);
            const PlainPixel d = PlainRead(src + (static_cast<size_t>(below) * kSide + i1) * 4, kTexFormatRGBA32);
            // Blends along x in both rows first, then along y. Each blend truncates, so swapping
            // the axes could change the low bit and break the byte-for-byte match with the engine.
            // Alpha is blended like the colours.
            const PlainPixel out = {PlainLerp(PlainLerp(a.a, b.a, wx), PlainLerp(c.a, d.a, wx), wy),
                                    PlainLerp(PlainLerp(a.r, b.r, wx), PlainLerp(c.r, d.r, wx), wy),
                                    PlainLerp(PlainLerp(a.g, b.g, wx), PlainLerp(c.g, d.g, wx), wy),
                                    PlainLerp(PlainLerp(a.b, b.b, wx), PlainLerp(c.b, d.b, wx), wy)};
            PlainWrite(dst + (static_cast<size_t>(y) * kScaledSide + x) * 4, kTexFormatRGBA32, out);
        }
    }
}

// The third ImageRef argument is the row length in bytes; rows are packed without padding, which
// PlainConvert's single running index also depends on.
struct ConvertImages
{
    std::vector<uint8_t> src = Pattern(static_cast<size_t>(kSide) * kSide * 2);
    std::vector<uint8_t> dst = std::vector<uint8_t>(static_cast<size_t>(kSide) * kSide * 4);
    ImageRef From() { return ImageRef(kSide, kSide, kSide * 2, kTexFormatRGB565, src.data()); }
    ImageRef To() { return ImageRef(kSide, kSide, kSide * 4, kTexFormatRGBA32, dst.data()); }
};

struct ScaleImages
{
    // Alpha comes from the pattern as well, so the scale is compared on varying alpha and not just
    // on opaque pixels.
    std::vector<uint8_t> src = Pattern(static_cast<size_t>(kSide) * kSide * 4);
    std::vector<uint8_t> dst = std::vector<uint8_t>(static_cast<size_t>(kScaledSide) * kScaledSide * 4);
    ImageRef From() { return ImageRef(kSide, kSide, kSide * 4, kTexFormatRGBA32, src.data()); }
    ImageRef To() { return ImageRef(kScaledSide, kScaledSide, kScaledSide * 4, kTexFormatRGBA32, dst.data()); }
};

bool SameBytes(const std::vector<uint8_t>& engine, const std::vector<uint8_t>& plain, const char* what)
{
    if (engine == plain)
        return true;
    std::fprintf(stderr, "%s: the engine and the plain loop disagree\n", what);
    return false;
}

void ConvertThroughEngine(benchmark::State& state)
{
    // Built before the timed loop, so allocation and pattern filling stay out of the measurement.
    ConvertImages images;
    for (auto _ : state)
    {
        BlitPixels(images.From(), images.To(), 0);
        // Makes the compiler treat the written pixels as observed, so the stores cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}

void ConvertPlainLoop(benchmark::State& state)
{
    ConvertImages images;
    for (auto _ : state)
    {
        PlainConvert(images.src.data(), images.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}

void ScaleBilinearThroughEngine(benchmark::State& state)
{
    ScaleImages images;
    for (auto _ : state)
    {
        // The last argument has to stay the same as in CheckAgreement, or the timed work is no
        // longer the work that was compared.
        BlitPixels(images.From(), images.To(), 2);
        benchmark::ClobberMemory();
    }
    // Counts destination pixels, 589,824 per iteration, because the scaling work follows the
    // output size.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kScaledSide * kScaledSide);
}

void ScaleBilinearPlainLoop(benchmark::State& state)
{
    ScaleImages images;
    for (auto _ : state)
    {
        PlainScale(images.src.data(), images.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kScaledSide * kScaledSide);
}

// Both sides must do the same work: compare their output once.
void CheckAgreement()
{
    ConvertImages convert;
    BlitPixels(convert.From(), convert.To(), 0);
    // The plain loop writes to a buffer of its own, leaving the engine's output intact for the
    // comparison.
    std::vector<uint8_t> plain(convert.dst.size());
    PlainConvert(convert.src.data(), plain.data());
    SameBytes(convert.dst, plain, "RGB565 to RGBA32");
    ScaleImages scale;
    BlitPixels(scale.From(), scale.To(), 2);
    std::vector<uint8_t> scaled(scale.dst.size());
    PlainScale(scale.src.data(), scaled.data());
    SameBytes(scale.dst, scaled, "bilinear 1024 to 768");
}
} // namespace

// The function name becomes the benchmark's name, which the comparisons in main refer to as a
// string; a rename has to be made in both places.
BENCHMARK(ConvertThroughEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleBilinearThroughEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleBilinearPlainLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1024 x 1024 RGB565 to RGBA32 through the pixel engine, speed relative to a per-pixel loop",
         "ConvertThroughEngine", "ConvertPlainLoop", kAtLeast, 1.0},
        {"1024 x 1024 RGBA32 bilinear scale to 768 x 768 through the pixel engine, speed relative to a per-pixel loop",
         "ScaleBilinearThroughEngine", "ScaleBilinearPlainLoop", kAtLeast, 1.0},
    });
    // CheckAgreement is handed over as the set-up step. No tear-down is needed, since every image
    // is a local that frees itself.
    return RunBenchmarks(argc, argv, &CheckAgreement, nullptr);
}
