// LZ4 block decompression through the decompressor factory's interface against calling
// liblz4 directly, for block sizes typical of archive and shader blobs. The factory path
// should stay within a few percent of the direct call: it adds one virtual call and the
// size checks.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <vector>

namespace
{
// One test input in both forms. The size of raw is the exact decompressed size, so both benchmarks
// size their output buffer from it.
struct Block
{
    std::vector<char> raw;
    std::vector<char> compressed;
};

// Text-like data: repeated words with some noise, so the block compresses as real data does.
Block MakeBlock(size_t size)
{
    static const char* const kWords[] = {"pin ", "lane ", "strike ", "spare ", "gutter ", "frame "};
    Block block;
    // The fixed seed makes every call with the same size return the same bytes, so both benchmarks
    // decompress identical blocks.
    uint32_t state = 17;
    while (block.raw.size() < size)
    {
        state = state * 1664525u + 1013904223u;
        // The size test inside the loop cuts the last word short, so raw ends at exactly the
        // requested size.
        for (const char* p = kWords[(state >> 16) % 6]; *p != 0 && block.raw.size() < size; ++p)
            block.raw.push_back(*p);
        // The low four bits of state run through all 16 values before repeating, so a noise byte
        // follows one word in sixteen, the first after the fifth word.
        if ((state & 0xF) == 0 && block.raw.size() < size)
            block.raw.push_back(static_cast<char>(state >> 24));
    }
    // The bound is LZ4's worst case, so compression cannot run out of room; the buffer is then
    // trimmed to the bytes written, or emptied if LZ4 returns 0.
    block.compressed.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
    const int written = LZ4_compress_default(block.raw.data(), block.compressed.data(), static_cast<int>(size),
                                             static_cast<int>(block.compressed.size()));
    block.compressed.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return block;
}

void Lz4Direct(benchmark::State& state)
{
    const Block block = MakeBlock(static_cast<size_t>(state.range(0)));
    std::vector<char> out(block.raw.size());
    for (auto _ : state)
    {
        const int produced =
            LZ4_decompress_safe(block.compressed.data(), out.data(), static_cast<int>(block.compressed.size()),
                                static_cast<int>(out.size()));
        benchmark::DoNotOptimize(produced);
        // Forces the writes to out to count as observed, so the decompression cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.raw.size()));
}

void Lz4ThroughFactory(benchmark::State& state)
{
    const Block block = MakeBlock(static_cast<size_t>(state.range(0)));
    std::vector<char> out(block.raw.size());
    // Created once outside the timed loop, so only Decompress is measured. The deletion below must
    // name the same memory label.
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4, kMemFile);
    for (auto _ : state)
    {
        // Both sizes are passed by pointer, so they are set again for each call and nothing
        // written back carries over.
        size_t sourceSize = block.compressed.size();
        size_t destinationSize = out.size();
        const bool ok = decompressor->Decompress(block.compressed.data(), &sourceSize, out.data(), &destinationSize);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.raw.size()));
    VIREL_DELETE(decompressor, kMemFile);
}
} // namespace

// The argument becomes part of the benchmark's name: 64 << 10 gives Lz4Direct/65536, the name main
// compares by. The 4 KiB runs are reported without a limit.
BENCHMARK(Lz4Direct)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(Lz4ThroughFactory)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"LZ4 through the decompressor factory, 64 KiB, speed relative to liblz4", "Lz4ThroughFactory/65536",
         "Lz4Direct/65536", kAtLeast, 0.95},
        {"LZ4 through the decompressor factory, 1 MiB, speed relative to liblz4", "Lz4ThroughFactory/1048576",
         "Lz4Direct/1048576", kAtLeast, 0.95},
    });
    return RunBenchmarks(argc, argv);
}
