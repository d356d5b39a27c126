#include "bench/BenchmarkMain.h"
#include "Runtime/Player/VertexWelding.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>

// Welding a large render mesh (a grid of quads, four corners per quad, so every inner position
// appears four times) with the engine's chained power-of-two table against the same weld through
// std::unordered_map keyed by the position's bits. The arrays are copied afresh (untimed) for
// every weld. The ratio is the engine's time over the plain weld's.
namespace
{
const int kGrid = 256; // 256 x 256 quads: 262 144 vertices, 66 049 distinct positions

void MakeGrid(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices)
{
    for (int y = 0; y < kGrid; ++y)
    {
        for (int x = 0; x < kGrid; ++x)
        {
            const uint32_t base = static_cast<uint32_t>(vertices.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                const int cx = x + (corner & 1);
                const int cy = y + (corner >> 1);
                vertices.push_back(
                    Vector3f(static_cast<float>(cx), 0.25f * static_cast<float>(cx ^ cy), static_cast<float>(cy)));
            }
            const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
            for (uint32_t q : quad)
                indices.push_back(base + q);
        }
    }
}

struct PositionKey
{
    uint32_t bits[3];
    bool operator==(const PositionKey& other) const { return std::memcmp(bits, other.bits, sizeof(bits)) == 0; }
};

struct PositionKeyHash
{
    size_t operator()(const PositionKey& key) const
    {
        return (static_cast<size_t>(key.bits[0]) * 73856093u) ^ (static_cast<size_t>(key.bits[1]) * 19349663u) ^
               (static_cast<size_t>(key.bits[2]) * 83492791u);
    }
};

// The plain weld: merge bit-equal positions through a standard hash map.
void PlainWeld(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices, dynamic_array<uint32_t>& remap)
{
    std::unordered_map<PositionKey, uint32_t, PositionKeyHash> seen;
    seen.reserve(vertices.size());
    remap.resize_uninitialized(vertices.size());
    size_t kept = 0;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        PositionKey key;
        std::memcpy(key.bits, &vertices[i], sizeof(key.bits));
        auto inserted = seen.emplace(key, static_cast<uint32_t>(kept));
        if (inserted.second)
            vertices[kept++] = vertices[i];
        remap[i] = inserted.first->second;
    }
    vertices.resize_uninitialized(kept);
    for (uint32_t& index : indices)
        index = remap[index];
}

template <typename Weld> void RunWeld(benchmark::State& state, Weld weld)
{
    dynamic_array<Vector3f> sourceVertices;
    dynamic_array<uint32_t> sourceIndices;
    MakeGrid(sourceVertices, sourceIndices);
    dynamic_array<Vector3f> vertices;
    dynamic_array<uint32_t> indices;
    dynamic_array<uint32_t> remap;
    for (auto _ : state)
    {
        state.PauseTiming();
        vertices = sourceVertices;
        indices = sourceIndices;
        state.ResumeTiming();
        weld(vertices, indices, remap);
        benchmark::DoNotOptimize(vertices.data());
    }
    if (vertices.size() != static_cast<size_t>((kGrid + 1) * (kGrid + 1)))
        state.SkipWithError("the weld kept the wrong number of vertices");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sourceVertices.size()));
}

void EngineWeld(benchmark::State& state)
{
    RunWeld(state, [](dynamic_array<Vector3f>& v, dynamic_array<uint32_t>& i, dynamic_array<uint32_t>& r)
            { WeldVertices(v, i, r); });
}
BENCHMARK(EngineWeld)->Unit(benchmark::kMillisecond);

void HashMapWeld(benchmark::State& state)
{
    RunWeld(state, &PlainWeld);
}
BENCHMARK(HashMapWeld)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"welding a 262 144-vertex grid, engine time over a std::unordered_map weld", "EngineWeld", "HashMapWeld",
         kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv);
}
