// Showing one cached 512 x 512 procedural output: the cache file read, its header checked against
// the image it describes and its LZ4 block decoded into a buffer of the output's own, against
// LZ4_decompress_safe over the same block already in memory. The cache path adds a file open and
// read, an allocation and the checks; it should stay within twice the bare decode.
//
// The block used to be read into a buffer of its own: in the profile 67% of the path was the
// kernel's copy of the block into that fresh megabyte and 28% the decode, a ratio of 3.6 to 4.
// A block smaller than its pixels is now read into the tail of the output's buffer and decoded
// in place. Last figures (Release, load average 53 on 15 cores): 210 to 222 us against 154 us,
// a ratio of 1.36 to 1.44.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Player/CachingManager.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace
{
constexpr int kSide = 512;

struct Fixture
{
    ScopedTempDirectory home;
    std::unique_ptr<ScopedEnvironment> environment;
    core::string folder;
    SubstanceState state;
    ProceduralOutputDesc output;
    std::vector<char> compressed;
    size_t raw = 0;
};

Fixture& GetFixture()
{
    static Fixture* fixture = nullptr;
    if (fixture != nullptr)
        return *fixture;
    fixture = new Fixture();
    fixture->home.Create("procedural-cache-bench");
    fixture->environment.reset(new ScopedEnvironment("XDG_CONFIG_HOME", fixture->home.Path().c_str()));
    fixture->folder = GetCachingManager().GetCurrentCache()->GetItemFolder(core::string("bench"), true);
    fixture->output.textureID = 2;
    fixture->output.m_SubstanceTextureUID = uint64_t(10) << 32;

    // A smooth pattern with a little noise, as generated textures tend to be.
    GeneratedOutput generated;
    generated.width = generated.height = kSide;
    generated.mipCount = 1;
    fixture->raw = size_t(kSide) * kSide * 4;
    std::vector<uint8_t> pixels(fixture->raw);
    uint32_t noise = 7;
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        pixels[i] = uint8_t((i / 4) % kSide / 2 + ((noise >> 29) & 3));
    }
    generated.buffer = pixels.data();
    core::string path;
    WriteCachedOutput(fixture->state, path, fixture->folder, fixture->output, generated);
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() <= 20)
    {
        std::fprintf(stderr, "the cached output could not be written to '%s'\n", path.c_str());
        std::abort();
    }
    fixture->compressed.assign(file.begin() + 20, file.end());
    return *fixture;
}

void CachedOutputRead(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    for (auto _ : state)
    {
        GeneratedOutputMap outputs;
        core::string path;
        const bool read = ReadCachedOutput(fixture.state, path, outputs, fixture.folder, fixture.output);
        benchmark::DoNotOptimize(read);
        for (auto& entry : outputs)
            SubstanceSystem::FreeOutput(entry.second);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.raw));
}

void Lz4InMemory(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    std::vector<char> out(fixture.raw);
    for (auto _ : state)
    {
        const int produced =
            LZ4_decompress_safe(fixture.compressed.data(), out.data(), int(fixture.compressed.size()), int(out.size()));
        benchmark::DoNotOptimize(produced);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.raw));
}
} // namespace

BENCHMARK(CachedOutputRead);
BENCHMARK(Lz4InMemory);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"cached procedural output shown, time relative to LZ4 in memory", "CachedOutputRead", "Lz4InMemory", kAtMost,
         2.0},
    });
    static bool s_OwnsFileSystem = false;
    return RunBenchmarks(
        argc, argv,
        []
        {
            // The download cache lives in the file system's Library folder.
            s_OwnsFileSystem = GetFileSystem() == nullptr;
            if (s_OwnsFileSystem)
                CreateFileSystem();
        },
        []
        {
            DestroyCachingManager();
            GetFixture().environment.reset();
            if (s_OwnsFileSystem)
                DestroyFileSystem();
        });
}
