// Decompressing one platform's program blob and reading every entry of it into a sub-program,
// as loading a shader and creating its variants does, against liblz4's LZ4_decompress_safe
// alone over the same compressed bytes. The blob holds 200 entries shaped like a lit surface
// shader's variants: two to four keywords, 300 to 700 bytes of program text, five vertex
// bindings, eight global uniforms and a constant buffer of four, four textures, samplers and a
// constant-buffer binding; like a real shader's variants they share most of their bytes, so the
// blob compresses about tenfold and LZ4 runs at several GB/s. Reading the entries allocates every
// record and longer name, so it costs a small multiple of the decompression (about 12 times, on
// the machine this was written on); the target caps that multiple.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderBlobWriter.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
const int kBlobBenchEntries = 200;

struct BenchBlob
{
    ShaderBlobTestBytes raw;
    ShaderBlobTestBytes compressed;
};

// Program text whose lines repeat with varying names and constants.
ShaderBlobTestBytes BenchProgramText(uint32_t seed, size_t length)
{
    static const char* const kLines[] = {"uniform highp vec4 _MainTex_ST;\n",
                                         "varying mediump vec2 v_uv%u;\n",
                                         "  gl_Position = _ModelViewProj * a_position;\n",
                                         "  lowp vec4 c%u = texture2D(_MainTex, v_uv%u);\n",
                                         "  c.xyz = c.xyz * _Color.xyz * (_LightColor0.xyz * ndl%u);\n",
                                         "  highp float t%u = %u.%u * t%u + ndl;\n",
                                         "  gl_FragColor = c%u;\n",
                                         "  n%u = normalize((_WorldToObject * vec4(a_normal, 0.%u)).xyz);\n"};
    ShaderBlobTestBytes text;
    uint32_t state = seed * 2654435761u + 1;
    char line[128];
    while (text.size() < length)
    {
        state = state * 1664525u + 1013904223u;
        const uint32_t a = (state >> 8) % 97, b = (state >> 4) % 1000, c = state % 13, d = (state >> 20) % 61;
        const int written = std::snprintf(line, sizeof(line), kLines[(state >> 16) % 8], a, b, c, d);
        for (int i = 0; i < written && text.size() < length; ++i)
            text.push_back(static_cast<uint8_t>(line[i]));
    }
    return text;
}

ShaderBlobTestBytes BenchEntry(uint32_t i)
{
    static const char* const kKeywords[] = {"DIRECTIONAL", "SHADOWS_SCREEN", "LIGHTMAP_ON", "DIRLIGHTMAP_COMBINED",
                                            "_NORMALMAP",  "_EMISSION",      "FOG_LINEAR",  "VERTEXLIGHT_ON"};
    std::vector<std::string> keywords;
    for (uint32_t k = 0; k < 2 + i % 3; ++k)
        keywords.push_back(kKeywords[(i + k * 3) % 8]);
    ShaderBlobEntryWriter writer;
    writer.Header(i % 2 == 0 ? 9 : 10).Keywords(keywords).Code(BenchProgramText(i, 300 + (i * 37) % 400));
    writer.Word(0).Word(5);
    const uint32_t channels[][2] = {{0, 12}, {1, 13}, {2, 14}, {3, 15}, {4, 16}};
    for (const auto& channel : channels)
        writer.Word(channel[0]).Word(channel[1]);
    writer.Word(2).Text("Globals").Word(320).Word(8);
    writer.Uniform("_ModelViewProj", 0, 4, 4, true, 0, 0).Uniform("_ObjectToWorld", 0, 4, 4, true, 0, 64);
    writer.Uniform("_WorldToObject", 0, 4, 4, true, 0, 128).Uniform("_MainTex_ST", 0, 1, 4, false, 0, 192);
    writer.Uniform("_Color", 0, 1, 4, false, 0, 208).Uniform("_LightColor0", 0, 1, 4, false, 0, 224);
    writer.Uniform("_WorldSpaceLightPos0", 0, 1, 4, false, 0, 240).Uniform("_Glossiness", 0, 1, 1, false, 0, 256);
    writer.Text("PerDraw").Word(64).Word(4);
    writer.Uniform("_LightmapST", 0, 1, 4, false, 0, 0).Uniform("_ShadowOffsets", 0, 1, 4, false, 4, 16);
    writer.Uniform("_Cutoff", 0, 1, 1, false, 0, 32).Uniform("_BumpScale", 0, 1, 1, false, 0, 36);
    writer.Word(8);
    writer.Binding("_MainTex", 0, 0, (0u << 8) | 2u).Binding("_BumpMap", 0, 1, (1u << 8) | 2u);
    writer.Binding("_ShadowMapTexture", 0, 2, 0xFFFFFF02u).Binding("_LightmapTex", 0, 3, (3u << 8) | 2u);
    writer.Binding("PerDraw", 1, 1, 0).Binding("sampler_MainTex", 4, 0, 0x2u);
    writer.Binding("sampler_BumpMap", 4, 1, 0x2u).Binding("sampler_Lightmap", 4, 3, 0x1u);
    return writer.Bytes();
}

const BenchBlob& GetBenchBlob()
{
    static const BenchBlob blob = []
    {
        std::vector<ShaderBlobTestBytes> entries;
        for (uint32_t i = 0; i < kBlobBenchEntries; ++i)
            entries.push_back(BenchEntry(i));
        BenchBlob made;
        made.raw = MakeShaderBlobTestTable(entries);
        made.compressed = CompressShaderBlobTestBytes(made.raw);
        return made;
    }();
    return blob;
}

void BM_ShaderBlobLz4Only(benchmark::State& state)
{
    const BenchBlob& blob = GetBenchBlob();
    std::vector<char> out(blob.raw.size());
    for (auto _ : state)
    {
        const int produced =
            LZ4_decompress_safe(reinterpret_cast<const char*>(blob.compressed.data()), out.data(),
                                static_cast<int>(blob.compressed.size()), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(produced);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blob.raw.size()));
    state.counters["compression"] = static_cast<double>(blob.raw.size()) / static_cast<double>(blob.compressed.size());
}

void BM_ShaderBlobDecompressAndRead(benchmark::State& state)
{
    const BenchBlob& blob = GetBenchBlob();
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    int64_t programs = 0;
    for (auto _ : state)
    {
        ShaderProgramBlobBytes bytes;
        DecompressPlatformBlob(*decompressor, blob.compressed.data(), blob.compressed.size(), bytes,
                               static_cast<uint32_t>(blob.raw.size()), static_cast<uint32_t>(blob.compressed.size()),
                               0);
        ShaderProgramBlobTable table(bytes.data(), bytes.size());
        for (uint32_t i = 0; i < table.GetEntryCount(); ++i)
        {
            const uint8_t* first = nullptr;
            const uint8_t* end = nullptr;
            table.GetEntry(i, first, end);
            SerializedSubProgram* program = ReadBinarySubProgram(first, end);
            programs += program != nullptr ? 1 : 0;
            benchmark::DoNotOptimize(program);
            DeleteBinarySubProgram(program);
        }
    }
    VIREL_DELETE(decompressor, kMemTempAlloc);
    if (programs != static_cast<int64_t>(state.iterations()) * kBlobBenchEntries)
        state.SkipWithError("an entry of the benchmark blob did not read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(GetBenchBlob().raw.size()));
}

void SetUpShaderBlobBenchmark()
{
    InitializeShaderKeywords();
}

void TearDownShaderBlobBenchmark()
{
    CleanupShaderKeywords();
}
} // namespace

BENCHMARK(BM_ShaderBlobLz4Only);
BENCHMARK(BM_ShaderBlobDecompressAndRead);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"Shader program blob of 200 entries, decompressed and read, time relative to LZ4 alone",
         "BM_ShaderBlobDecompressAndRead", "BM_ShaderBlobLz4Only", kAtMost, 15.0},
    });
    return RunBenchmarks(argc, argv, &SetUpShaderBlobBenchmark, &TearDownShaderBlobBenchmark);
}
