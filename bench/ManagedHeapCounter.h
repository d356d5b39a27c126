#pragma once
// A benchmark's count of what its run allocated on the managed heap, reported as the
// "managed bytes" counter: the steady state of a managed path should show 0.

#include <benchmark/benchmark.h>
#include <gc/gc.h>

#include <cstddef>

class ManagedBytes
{
public:
    explicit ManagedBytes(benchmark::State& state) : m_State(state), m_Start(GC_get_total_bytes()) {}
    ~ManagedBytes() { m_State.counters["managed bytes"] = double(GC_get_total_bytes() - m_Start); }

private:
    benchmark::State& m_State;
    size_t m_Start;
};
