#pragma once
// What a benchmark's run allocated per iteration: engine blocks still live afterwards and
// managed bytes ever allocated meanwhile. A path that must not allocate reports both as 0 and
// fails its run (with the given text) when either is not.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <gc/gc.h>

#include <cstdint>

struct AllocationCount
{
    int64_t engineBlocks = 0;
    int64_t managedBytes = 0;

    static AllocationCount Now()
    {
        AllocationCount count;
        MemoryManager& memory = GetMemoryManager();
        for (int i = 0; i < memory.GetAllocatorCount(); ++i)
            if (BaseAllocator* allocator = memory.GetAllocatorAt(i))
                count.engineBlocks += allocator->GetAllocationCount();
        count.managedBytes = int64_t(GC_get_total_bytes());
        return count;
    }
};

// Sets the per-call counters "engineBlocksPerCall" and "managedBytesPerCall" since `before`.
inline void ReportAllocations(benchmark::State& state, const AllocationCount& before, const char* failure)
{
    const AllocationCount after = AllocationCount::Now();
    const double calls = double(state.iterations());
    state.counters["engineBlocksPerCall"] = double(after.engineBlocks - before.engineBlocks) / calls;
    state.counters["managedBytesPerCall"] = double(after.managedBytes - before.managedBytes) / calls;
    if (after.engineBlocks != before.engineBlocks || after.managedBytes != before.managedBytes)
        state.SkipWithError(failure);
}
