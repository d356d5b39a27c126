// A managed method called through ManagedCall::Invoke against a direct C++ call of the same
// function (compare the two timings for the ratio), and small managed allocations.
// Last figures (Release, load average 37 on 15 cores, medians of three): 13.2 ns against 1.64 ns,
// a ratio of 8.0 (7.9 in a single run at a load average of 53).
#include "bench/BenchmarkMain.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Scripting/ManagedCall.h"

#include <benchmark/benchmark.h>

namespace
{
OzmirtClass* s_Class = nullptr;
OzmirtMethod* s_Add = nullptr;

__attribute__((noinline)) int32_t Add(int32_t a, int32_t b)
{
    return a + b;
}

void SetUpAssembly()
{
    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtImage* image = ozmirt_image_create("Bench.dll");
    s_Class = ozmirt::DeclareClass(image, "Bench", "Small", ozmirt::CorlibClass("System", "Object"),
                                   kOzmirtObjectHeaderSize + 8);
    s_Add = ozmirt::AddStaticMethod<&Add>(s_Class, "Add");
}

void BM_DirectCall(benchmark::State& state)
{
    int32_t value = 0;
    for (auto _ : state)
    {
        value = Add(value, 1);
        benchmark::DoNotOptimize(value);
    }
    state.SetLabel("2 int arguments, int result");
}
BENCHMARK(BM_DirectCall);

void BM_ManagedCallInvoke(benchmark::State& state)
{
    int32_t value = 0;
    for (auto _ : state)
    {
        ManagedCall call(s_Add);
        call.AddInt(value);
        call.AddInt(1);
        value = call.InvokeInt();
        benchmark::DoNotOptimize(value);
    }
    state.SetLabel("2 int arguments, int result");
}
BENCHMARK(BM_ManagedCallInvoke);

// Ten million small objects a run; the collector reclaims them as it goes.
void BM_SmallManagedAllocations(benchmark::State& state)
{
    constexpr int kCount = 10000000;
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
            benchmark::DoNotOptimize(ManagedRuntime::NewObjectNoThrow(s_Class));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SmallManagedAllocations)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"managed call of a static two-int method against a direct call", "BM_ManagedCallInvoke", "BM_DirectCall",
         kAtMost, 10.0},
    });
    return RunBenchmarks(argc, argv, &SetUpAssembly, &ManagedRuntime::Shutdown);
}
