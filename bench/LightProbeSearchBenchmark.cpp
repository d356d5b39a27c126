#include "bench/BenchmarkMain.h"
#include "Runtime/GI/LightProbeSearch.h"
#include "Runtime/GI/Testing/LightProbeTestMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// 100 000 light-probe cell searches over a 10 x 10 x 10 grid of cubes (6000 tetrahedra and the
// outer cells of its hull) along a slow path, each from the cell the previous search ended in,
// against a brute-force test of every cell in turn until one holds the point. The path runs
// inside the grid and out past its hull. The ratio is the brute force's time over the walk's.
namespace
{
const size_t kQueryCount = 100000;

const LightProbeTestMeshes::Mesh& BenchMesh()
{
    static const LightProbeTestMeshes::Mesh mesh = LightProbeTestMeshes::MakeGridMesh(10, 10, 10, 1.0f);
    return mesh;
}

std::vector<Vector3f> SlowPath()
{
    std::vector<Vector3f> points;
    points.reserve(kQueryCount);
    for (size_t i = 0; i < kQueryCount; ++i)
    {
        const float s = float(i) * 0.0005f;
        points.push_back(
            Vector3f(5.0f + 6.0f * std::sin(s), 5.0f + 4.0f * std::cos(s * 0.7f), 5.0f + 5.5f * std::sin(s * 1.3f)));
    }
    return points;
}

bool Holds(const float w[4])
{
    return w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f && w[3] >= 0.0f;
}

void WarmStartSearch(benchmark::State& state)
{
    const LightProbeData data = BenchMesh().Data();
    const std::vector<Vector3f> points = SlowPath();
    size_t misses = 0;
    for (auto _ : state)
    {
        int32_t cell = 0;
        misses = 0;
        for (const Vector3f& point : points)
        {
            LightProbeCellWeights found;
            FindLightProbeCell(data, point, cell, found);
            misses += Holds(found.weights) ? 0 : 1;
            benchmark::DoNotOptimize(found);
        }
    }
    if (misses > kQueryCount / 100)
        state.SkipWithError("the walk left too many points outside the cell it ended in");
    state.SetItemsProcessed(state.iterations() * int64_t(kQueryCount));
}
BENCHMARK(WarmStartSearch)->Unit(benchmark::kMillisecond);

void BruteForceSearch(benchmark::State& state)
{
    const LightProbeTestMeshes::Mesh& mesh = BenchMesh();
    const LightProbeData data = mesh.Data();
    const std::vector<Vector3f> points = SlowPath();
    for (auto _ : state)
    {
        for (const Vector3f& point : points)
        {
            // Each cell tested alone: a walk limited to the cell it starts in.
            LightProbeData single = data;
            int32_t found = -1;
            for (int32_t c = 0; c < data.tetrahedronCount && found < 0; ++c)
            {
                single.tetrahedra = data.tetrahedra + c;
                single.tetrahedronCount = 1;
                int32_t cell = 0;
                LightProbeCellWeights weights;
                FindLightProbeCell(single, point, cell, weights);
                if (Holds(weights.weights))
                    found = c;
            }
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kQueryCount));
}
BENCHMARK(BruteForceSearch)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"100 000 light-probe cell searches, brute force over the warm-started walk", "WarmStartSearch",
         "BruteForceSearch", kAtLeast, 10.0},
    });
    return RunBenchmarks(argc, argv);
}
