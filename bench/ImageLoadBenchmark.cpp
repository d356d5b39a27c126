// A 512 x 512 PNG (RGB, no alpha) and JPEG (quality 90) loaded into a texture through the
// engine's loader, against libpng and libjpeg-turbo decoding the same bytes directly into a
// buffer of the texture's layout (ARGB32 bottom row first for the PNG, RGB24 for the JPEG).
// The loader adds the signature test, the header checks, the texture's re-use check and the
// apply; it decodes straight into the texture's rows, so it should stay within a few percent
// of the libraries.

#include "bench/BenchmarkMain.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/Testing/ImageFixtures.h"
#include "Runtime/Textures/Texture2D.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const int kSide = 512;
Texture2D* s_Texture = nullptr;

// Gradients with edges and a little texture, so that both codecs have real work.
std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            noise = noise * 1103515245u + 12345u;
            uint8_t* p = &rgb[(size_t(y) * kSide + size_t(x)) * 3];
            p[0] = uint8_t(x / 2 + ((noise >> 16) & 7));
            p[1] = uint8_t(y / 2);
            p[2] = uint8_t(((x / 41 + y / 29) & 1) != 0 ? 210 : 50);
        }
    return rgb;
}

const std::vector<uint8_t>& Png()
{
    static const std::vector<uint8_t> s_Png = imagefixtures::EncodePng8(kSide, kSide, false, Picture());
    return s_Png;
}

const std::vector<uint8_t>& Jpeg()
{
    static const std::vector<uint8_t> s_Jpeg = imagefixtures::EncodeJpeg(kSide, kSide, Picture(), 90);
    return s_Jpeg;
}

struct PngSource
{
    const uint8_t* data;
    size_t remaining;
};

void ReadPngSource(png_structp png, png_bytep out, size_t length)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->remaining)
        png_error(png, "Read Error");
    std::memcpy(out, source->data, length);
    source->data += length;
    source->remaining -= length;
}

// libpng alone: ARGB with an opaque filler, rows bottom up, checksums as the loader takes them.
bool DecodePngDirect(const std::vector<uint8_t>& bytes, png_bytepp rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source = {bytes.data(), bytes.size()};
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, &ReadPngSource);
    // The loader uses the data of chunks whose checksums fail, which also spares computing them.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    png_read_update_info(png, info);
    png_read_rows(png, rows, nullptr, png_get_image_height(png, info));
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct JpegJump
{
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

void JpegJumpExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegJump*>(info->err)->jump, 1);
}

// libjpeg-turbo alone: RGB, rows bottom up.
bool DecodeJpegDirect(const std::vector<uint8_t>& bytes, uint8_t* pixels)
{
    jpeg_decompress_struct info;
    JpegJump error;
    info.err = jpeg_std_error(&error.library);
    error.library.error_exit = &JpegJumpExit;
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + size_t(kSide - 1 - int(info.output_scanline)) * kSide * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

void PngDirect(benchmark::State& state)
{
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    std::vector<png_bytep> rows(kSide);
    for (int y = 0; y < kSide; ++y)
        rows[size_t(y)] = pixels.data() + size_t(kSide - 1 - y) * kSide * 4;
    for (auto _ : state)
    {
        const bool decoded = DecodePngDirect(Png(), rows.data());
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
    }
}

void JpegDirect(benchmark::State& state)
{
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 3);
    for (auto _ : state)
    {
        const bool decoded = DecodeJpegDirect(Jpeg(), pixels.data());
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
    }
}

void LoadThroughEngine(benchmark::State& state, const std::vector<uint8_t>& bytes, TextureFormat format)
{
    if (!LoadImageIntoTexture(*s_Texture, bytes.data(), bytes.size(), 0, false) ||
        s_Texture->GetTextureFormat() != format || s_Texture->GetDataWidth() != kSide)
    {
        state.SkipWithError("the image did not load");
        return;
    }
    for (auto _ : state)
    {
        const bool loaded = LoadImageIntoTexture(*s_Texture, bytes.data(), bytes.size(), 0, false);
        benchmark::DoNotOptimize(loaded);
        benchmark::ClobberMemory();
    }
}

void PngThroughEngine(benchmark::State& state)
{
    LoadThroughEngine(state, Png(), kTexFormatARGB32);
}

void JpegThroughEngine(benchmark::State& state)
{
    LoadThroughEngine(state, Jpeg(), kTexFormatRGB24);
}

void SetUp()
{
    InitializeEngine();
    s_Texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    if (s_Texture == nullptr || Png().empty() || Jpeg().empty())
    {
        std::fprintf(stderr, "the image benchmark could not set up its texture or images\n");
        std::abort();
    }
}

void TearDown()
{
    Object::Delete(s_Texture);
    s_Texture = nullptr;
    CleanupEngine();
}
} // namespace

BENCHMARK(PngDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(PngThroughEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegThroughEngine)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"512 x 512 PNG loaded into a texture, time relative to libpng decoding it", "PngThroughEngine", "PngDirect",
         kAtMost, 1.10},
        {"512 x 512 JPEG loaded into a texture, time relative to libjpeg-turbo decoding it", "JpegThroughEngine",
         "JpegDirect", kAtMost, 1.10},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
