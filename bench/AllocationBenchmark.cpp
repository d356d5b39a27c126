// Labelled allocation through the memory manager against the platform heap, per size and
// label, one block at a time and in batches that keep many blocks alive.
//
// Last figures (Release, on 13 cores shared with other builds): allocate + free under the
// default label 19.7 to 20.7 ns for 16 and 256 B against malloc + free's 10.7 ns, ratios 1.75
// to 1.9 (2.6 and 2.5 before the small blocks were kept in the freeing thread's cache, where
// malloc + free came on top of the labelled path's own work). A kept block goes to the
// platform heap neither way; what is left is the allocators' lock (two uncontended exchanges,
// about 2 ns, as MallocFreeWithLocks shows), the address table, the statistics and the routing
// calls, which keep every block's ownership and every label's count and bytes exact.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/AllocatorLock.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{
const int kBatch = 256;

void LabelledAllocateFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const MemoryLabel label = static_cast<MemoryLabel>(state.range(1));
    for (auto _ : state)
    {
        void* block = AllocateWithLabel(size, kDefaultMemoryAlignment, label);
        benchmark::DoNotOptimize(block);
        FreeWithLabel(block, label);
    }
    state.SetLabel(GetMemoryLabelName(label));
}

void MallocFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

// What an allocator that keeps an exact record of its blocks, shared by all threads, cannot
// go below: malloc + free plus one uncontended round trip of the allocators' lock for the
// allocation and one for the release, with nothing done inside. The labelled path adds its
// routing, header and record to this.
void MallocFreeWithLocks(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    AllocatorLock lock;
    for (auto _ : state)
    {
        void* block = std::malloc(size);
        lock.Lock();
        benchmark::DoNotOptimize(block);
        lock.Unlock();
        lock.Lock();
        benchmark::DoNotOptimize(block);
        lock.Unlock();
        std::free(block);
    }
}

void LabelledBatch(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const MemoryLabel label = static_cast<MemoryLabel>(state.range(1));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state)
    {
        for (void*& block : blocks)
            block = AllocateWithLabel(size, kDefaultMemoryAlignment, label);
        benchmark::ClobberMemory();
        // Freed in allocation order: the worst order for a stack, the usual one for a heap.
        for (void* block : blocks)
            FreeWithLabel(block, label);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(GetMemoryLabelName(label));
}

void MallocBatch(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state)
    {
        for (void*& block : blocks)
            block = std::malloc(size);
        benchmark::ClobberMemory();
        for (void* block : blocks)
            std::free(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void LabelledArguments(benchmark::internal::Benchmark* benchmark)
{
    const MemoryLabel labels[] = {kMemDefault, kMemTempAlloc, kMemNewDelete, kMemTexture};
    for (int64_t size : {16, 256, 4096, 65536})
        for (MemoryLabel label : labels)
            benchmark->Args({size, label});
}

void SizeArguments(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t size : {16, 256, 4096, 65536})
        benchmark->Arg(size);
}
} // namespace

BENCHMARK(LabelledAllocateFree)->Apply(LabelledArguments);
BENCHMARK(MallocFree)->Apply(SizeArguments);
BENCHMARK(MallocFreeWithLocks)->Apply(SizeArguments);
BENCHMARK(LabelledBatch)->Apply(LabelledArguments);
BENCHMARK(MallocBatch)->Apply(SizeArguments);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"labelled allocate + free, 16 B, default label, against malloc + free", "LabelledAllocateFree/16/6",
         "MallocFree/16", kAtMost, 2.0},
        {"labelled allocate + free, 256 B, default label, against malloc + free", "LabelledAllocateFree/256/6",
         "MallocFree/256", kAtMost, 2.0},
    });
    return RunBenchmarks(argc, argv);
}
