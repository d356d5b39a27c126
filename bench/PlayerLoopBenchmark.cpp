#include "bench/BenchmarkMain.h"
#include "Runtime/Player/PlayerLoop.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

// The cost of running a frame through the callback table: the frame walks every slot of its
// order, skipping the empty ones, and calls the filled ones indirectly. The reference calls the
// same callbacks (the player's frame, one fixed step) directly in the same order, so the ratio
// is what the table itself costs a frame. The callbacks do next to nothing (a counter each), so
// this is the worst case: about a third of a nanosecond per slot of the order against a couple
// of nanoseconds per callback; real frame callbacks bring the ratio close to 1.
namespace
{
uint64_t g_Counters[kPlayerLoopCallbackCount];
int g_FixedStepsLeft = 0;

template <int Slot> __attribute__((noinline)) void Work()
{
    ++g_Counters[Slot];
    benchmark::ClobberMemory();
}

__attribute__((noinline)) bool OneFixedStepPerFrame()
{
    if (g_FixedStepsLeft == 0)
        return false;
    --g_FixedStepsLeft;
    return true;
}

// The slots the player fills that the loop calls, in frame order.
using BeforeFixed = std::integer_sequence<int, 0, 1, 8, 13, 14, 16, 17, 18, 19, 21, 22, 23, 26, 29, 31>;
using FixedBlock = std::integer_sequence<int, 39, 42, 49, 50>;
using AfterFixed = std::integer_sequence<int, 55, 57, 62, 64, 70, 71, 75, 76, 78, 82, 85, 86, 87, 90, 95, 96, 97, 98,
                                         100, 101, 113, 103, 104, 105, 106, 107, 110, 112>;

template <int... Slots> void Fill(std::integer_sequence<int, Slots...>)
{
    ((GetPlayerLoopCallbacks().slots[Slots] = &Work<Slots>), ...);
}

template <int... Slots> void CallDirectly(std::integer_sequence<int, Slots...>)
{
    (Work<Slots>(), ...);
}

void TableFrame(benchmark::State& state)
{
    GetPlayerLoopCallbacks() = PlayerLoopCallbacks{};
    Fill(BeforeFixed());
    Fill(FixedBlock());
    Fill(AfterFixed());
    SetPlayerLoopStepFixedFunction(&OneFixedStepPerFrame);
    for (auto _ : state)
    {
        g_FixedStepsLeft = 1;
        PlayerLoop();
    }
    SetPlayerLoopStepFixedFunction(nullptr);
    GetPlayerLoopCallbacks() = PlayerLoopCallbacks{};
}
BENCHMARK(TableFrame);

void DirectFrame(benchmark::State& state)
{
    for (auto _ : state)
    {
        g_FixedStepsLeft = 1;
        CallDirectly(BeforeFixed());
        while (OneFixedStepPerFrame())
            CallDirectly(FixedBlock());
        CallDirectly(AfterFixed());
    }
}
BENCHMARK(DirectFrame);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a player frame through the callback table, slowdown against direct calls", "TableFrame", "DirectFrame",
         kAtMost, 1.3},
    });
    return RunBenchmarks(argc, argv);
}
