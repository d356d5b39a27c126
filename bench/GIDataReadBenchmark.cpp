// Loading the baked GI data of 16 systems through the data store (the kit's readers over the paged
// GI stream: headers and block frames a page at a time, block contents straight from the file)
// against reading the same files whole with plain fread. The store also checks every length,
// allocates the kit's objects and runs its finish checks; it should stay within 1.5 times the
// plain reads.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/GIDataWriter.h"
#include "Runtime/RealtimeGI/RadiosityDataStore.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr int kSystemCount = 16;

struct Fixture
{
    core::string folder;
    std::vector<Hash128> systems;
    std::vector<std::string> files;
    uint64_t bytes = 0;
};

// The fixture, empty until a benchmark first asks for it.
Fixture& FixtureStore()
{
    static Fixture fixture;
    return fixture;
}

Fixture& GetFixture()
{
    Fixture& fixture = FixtureStore();
    if (!fixture.systems.empty())
        return fixture;
    char pattern[] = "/tmp/virel-bench-gidata-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    fixture.folder = pattern;
    GISampleSystem system;
    system.outputWidth = 128;
    system.outputHeight = 128;
    system.clusterCount = 16384;
    system.materialCount = 8;
    for (int i = 0; i < kSystemCount; ++i)
    {
        const Hash128 hash(uint64_t(i + 1) * 0x9E3779B97F4A7C15ull, uint64_t(i));
        if (!WriteGISampleSystem(fixture.folder, hash, system))
            std::abort();
        fixture.systems.push_back(hash);
        for (GIDataTag tag : {kGIDataInputWorkspace, kGIDataVisibility, kGIDataCore, kGIDataRGBTexture, kGIDataChartIds,
                              kGIDataMaterialData})
        {
            const core::string relative = GetGIDataFilePath(hash, GetGIDataFileExtension(tag, -1).c_str());
            fixture.files.push_back(std::string(pattern) + "/" + relative.c_str());
        }
    }
    return fixture;
}

void GIDataStoreLoad(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    for (auto _ : state)
    {
        RadiosityDataStore store;
        for (const Hash128& hash : fixture.systems)
        {
            bool loaded = store.LoadInputWorkspace(fixture.folder, hash);
            loaded = store.LoadVisibility(fixture.folder, hash) && loaded;
            loaded = store.LoadCore(fixture.folder, hash) && loaded;
            loaded = store.LoadMaterialData(fixture.folder, hash) && loaded;
            if (!loaded)
                std::abort();
        }
        benchmark::DoNotOptimize(store.GetSystemRecordCount());
    }
    state.counters["systems"] = kSystemCount;
}

void PlainFreadWholeFiles(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    uint64_t bytes = 0;
    std::vector<void*> buffers;
    buffers.reserve(fixture.files.size());
    for (auto _ : state)
    {
        bytes = 0;
        for (const std::string& path : fixture.files)
        {
            FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr)
                std::abort();
            std::fseek(file, 0, SEEK_END);
            const long size = std::ftell(file);
            std::fseek(file, 0, SEEK_SET);
            // A fresh block per file, held until every system is read, as the store holds what it
            // loaded: a block freed at once would come back warm for the next file.
            void* buffer = std::malloc(size_t(size));
            if (buffer == nullptr || std::fread(buffer, 1, size_t(size), file) != size_t(size))
                std::abort();
            std::fclose(file);
            bytes += uint64_t(size);
            benchmark::DoNotOptimize(buffer);
            buffers.push_back(buffer);
        }
        for (void* buffer : buffers)
            std::free(buffer);
        buffers.clear();
    }
    state.counters["files"] = double(fixture.files.size());
    state.counters["data_bytes"] = double(bytes);
}
} // namespace

BENCHMARK(GIDataStoreLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainFreadWholeFiles)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"GI data load through the store, time relative to plain fread of the files", "GIDataStoreLoad",
         "PlainFreadWholeFiles", kAtMost, 1.5},
    });
    return RunBenchmarks(
        argc, argv, [] { CreateFileSystem(); },
        []
        {
            // The fixture's folder goes with the run that made it.
            const Fixture& fixture = FixtureStore();
            if (!fixture.folder.empty() && !GetFileSystem()->Delete(fixture.folder.c_str(), true))
                std::fprintf(stderr, "could not remove %s\n", fixture.folder.c_str());
            DestroyFileSystem();
        });
}
