// ASTC decoding through the engine's software decoder against the codec library called
// directly, for a 1024 x 1024 texture at the smallest and a large block size. The engine adds
// a lookup of the block size's shared context, its lock and the argument checks, and decodes
// straight into the caller's rows; it should stay within a few percent of the direct call.

#include "bench/BenchmarkMain.h"
#include "Runtime/GfxDevice/TextureDecompression.h"

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
const int kSide = 1024;

// Describes an existing RGBA buffer to the codec without copying it. The codec expects an array of
// slice pointers, here the caller's single pointer, so both that pointer and the vector's storage
// must stay in place while the image is in use.
astcenc_image ImageOver(std::vector<uint8_t>& rgba, void** slice)
{
    *slice = rgba.data();
    astcenc_image image;
    image.dim_x = kSide;
    image.dim_y = kSide;
    image.dim_z = 1;
    image.data_type = ASTCENC_TYPE_U8;
    image.data = slice;
    return image;
}

const astcenc_swizzle kIdentity = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

// Makes a context for one thread, with low dynamic range and the fastest preset. The caller owns
// the result and must free it with astcenc_context_free; a refused configuration aborts, so the
// result needs no null check.
astcenc_context* MakeContext(unsigned block, unsigned flags)
{
    astcenc_config config;
    astcenc_context* context = nullptr;
    if (astcenc_config_init(ASTCENC_PRF_LDR, block, block, 1, ASTCENC_PRE_FASTEST, flags, &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
    {
        std::fprintf(stderr, "the ASTC codec refused a %u x %u context\n", block, block);
        std::abort();
    }
    return context;
}

// A picture with gradients and edges, compressed once per block size.
const std::vector<uint8_t>& Blocks(unsigned block)
{
    // Keyed by block size and kept for the whole run, so both benchmarks decode identical data.
    // References into a std::map stay valid when another block size is added later.
    static std::map<unsigned, std::vector<uint8_t>> s_Blocks;
    std::vector<uint8_t>& blocks = s_Blocks[block];
    if (!blocks.empty())
        return blocks;
    std::vector<uint8_t> rgba(static_cast<size_t>(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
    {
        for (int x = 0; x < kSide; ++x)
        {
            // Red and green are ramps that gain one step every 4 texels, reaching 255 at 1023.
            // Blue alternates between 40 and 220 in cells of 37 x 23 texels, whose edges do not
            // line up with the compression blocks. Alpha is the low byte of x ^ y.
            uint8_t* texel = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
            texel[0] = static_cast<uint8_t>(x / 4);
            texel[1] = static_cast<uint8_t>(y / 4);
            texel[2] = static_cast<uint8_t>(((x / 37 + y / 23) & 1) != 0 ? 220 : 40);
            texel[3] = static_cast<uint8_t>((x ^ y) & 0xFF);
        }
    }
    astcenc_context* context = MakeContext(block, 0);
    // Rounds up so that a partly covered block at an edge still counts. For 4 x 4 this gives 256 *
    // 256 = 65536 blocks, or 1 MB at the 16 bytes every ASTC block takes; for 8 x 8 it gives 16384
    // blocks, or 256 KB.
    const size_t count = static_cast<size_t>((kSide + block - 1) / block) * ((kSide + block - 1) / block);
    blocks.resize(count * 16);
    void* slice = nullptr;
    astcenc_image image = ImageOver(rgba, &slice);
    if (astcenc_compress_image(context, &image, &kIdentity, blocks.data(), blocks.size(), 0) != ASTCENC_SUCCESS)
        std::abort();
    astcenc_context_free(context);
    return blocks;
}

// Only 4 and 8 are registered below. Any other value would fall through to 8 x 8, so a new block
// size needs its own case here.
TextureFormat FormatOf(unsigned block)
{
    return block == 4 ? kTexFormatASTC_RGBA_4x4 : kTexFormatASTC_RGBA_8x8;
}

void AstcDirect(benchmark::State& state)
{
    const unsigned block = static_cast<unsigned>(state.range(0));
    const std::vector<uint8_t>& blocks = Blocks(block);
    // Created before the timed loop and reused by every iteration. A context with a thread count
    // of one resets itself on each call, so no explicit reset is needed between images.
    astcenc_context* context = MakeContext(block, ASTCENC_FLG_DECOMPRESS_ONLY);
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
    void* slice = nullptr;
    astcenc_image image = ImageOver(out, &slice);
    for (auto _ : state)
    {
        const astcenc_error error =
            astcenc_decompress_image(context, blocks.data(), blocks.size(), &image, &kIdentity, 0);
        benchmark::DoNotOptimize(error);
        benchmark::ClobberMemory();
    }
    astcenc_context_free(context);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}

void AstcThroughEngine(benchmark::State& state)
{
    const unsigned block = static_cast<unsigned>(state.range(0));
    const std::vector<uint8_t>& blocks = Blocks(block);
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
    // Called ahead of the loop so that preparing the codec is not charged to the first decode.
    EnsureAstcCodecReady();
    for (auto _ : state)
    {
        const bool decoded = DecodeCompressedImage(FormatOf(block), kTexFormatRGBA32, kSide, kSide, blocks.data(),
                                                   kSide, kSide, out.data());
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
    }
    // Items are texels, 1048576 per iteration, the same count as in the direct benchmark.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
} // namespace

BENCHMARK(AstcDirect)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(AstcThroughEngine)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The names carry the Arg value after the slash, so they must change together with the
    // registrations above.
    DeclareBenchmarkComparisons({
        {"ASTC 4x4 decoding of 1024 x 1024 through the engine, speed relative to the codec", "AstcThroughEngine/4",
         "AstcDirect/4", kAtLeast, 0.95},
        {"ASTC 8x8 decoding of 1024 x 1024 through the engine, speed relative to the codec", "AstcThroughEngine/8",
         "AstcDirect/8", kAtLeast, 0.95},
    });
    return RunBenchmarks(argc, argv);
}
