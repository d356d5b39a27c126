#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Math/AnimationCurve.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Assigning 100 000 keys given in descending time to a curve (which sorts them by time, stably)
// against std::stable_sort of the same keys in a std::vector. The key array is copied afresh
// (untimed) before every run. The ratio is the curve's time over the plain sort's.
namespace
{
const size_t kKeyCount = 100000;

std::vector<Keyframe> DescendingKeys()
{
    std::vector<Keyframe> keys;
    keys.reserve(kKeyCount);
    for (size_t i = 0; i < kKeyCount; ++i)
        keys.push_back(Keyframe(static_cast<float>(kKeyCount - i), static_cast<float>(i)));
    return keys;
}

void CurveAssign(benchmark::State& state)
{
    const std::vector<Keyframe> keys = DescendingKeys();
    AnimationCurve curve;
    for (auto _ : state)
    {
        curve.Assign(keys.data(), keys.data() + keys.size());
        benchmark::DoNotOptimize(curve.GetKeys().data());
    }
    if (curve.GetKeyCount() != static_cast<int>(kKeyCount) || curve.GetKey(0).time != 1.0f)
        state.SkipWithError("the curve did not keep its keys sorted");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kKeyCount));
}
BENCHMARK(CurveAssign)->Unit(benchmark::kMillisecond);

void PlainStableSort(benchmark::State& state)
{
    const std::vector<Keyframe> source = DescendingKeys();
    std::vector<Keyframe> keys;
    for (auto _ : state)
    {
        state.PauseTiming();
        keys = source;
        state.ResumeTiming();
        std::stable_sort(keys.begin(), keys.end(),
                         [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kKeyCount));
}
BENCHMARK(PlainStableSort)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"assigning 100 000 descending curve keys, curve time over std::stable_sort", "CurveAssign", "PlainStableSort",
         kAtMost, 2.0},
    });
    return RunBenchmarks(argc, argv);
}
