// Reading a 64 MB LZ4 archive through the archive file system against decompressing the same
// blocks with liblz4 directly in one loop. The archive path adds the block cache, the stored
// reads through the memory file system and the copy out of the cache; it should stay within
// 15% of the direct loop.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/ArchiveFileSystem.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Files/Testing/ArchiveTestWriter.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Both benchmarks work on one shared data set, 16 files of 4 MB. A file is 32 blocks of 128 KB,
// which makes 512 blocks in all.
constexpr size_t kFileCount = 16;
constexpr size_t kFileSize = 4u << 20; // 64 MB in all
constexpr uint32_t kBlockSize = 128u * 1024u;
constexpr uint64_t kReadSize = 1u << 20;
const char* const kArchivePath = "mem:/bench.virel3d";

// The archive path reads through memory and archives, while the direct loop needs only
// compressedBlocks. The two file systems are released by the teardown callback passed to
// RunBenchmarks, not by a destructor.
struct Fixture
{
    MemoryFileSystem* memory = nullptr;
    ArchiveFileSystem* archives = nullptr;
    std::vector<ArchiveTestFile> files;
    std::vector<std::vector<uint8_t>> compressedBlocks;
};

// Builds everything on the first call and hands back the same object afterwards, so the cost falls
// outside the timed loops as long as callers fetch it before their loop starts. A non-null
// archives pointer marks the fixture as built, since it is the last member to be set and a failed
// mount aborts.
Fixture& GetFixture()
{
    static Fixture fixture;
    if (fixture.archives != nullptr)
        return fixture;
    fixture.files.resize(kFileCount);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < kFileCount; ++i)
    {
        fixture.files[i].path = "file" + std::to_string(i);
        fixture.files[i].data = MakeArchiveTestPattern(kFileSize, static_cast<uint32_t>(i));
        stream.insert(stream.end(), fixture.files[i].data.begin(), fixture.files[i].data.end());
    }
    // Cuts the joined files into raw blocks. The end iterator is not clamped, so the total size
    // must stay a multiple of kBlockSize, as 64 MB is of 128 KB; otherwise the last block would
    // run past the stream.
    for (size_t at = 0; at < stream.size(); at += kBlockSize)
    {
        const std::vector<uint8_t> raw(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                       stream.begin() + static_cast<std::ptrdiff_t>(at + kBlockSize));
        fixture.compressedBlocks.push_back(CompressArchiveBlock(2, raw));
    }
    ArchiveTestOptions options;
    options.blockSize = kBlockSize;
    // Has to be the same compression number as in the CompressArchiveBlock call above, or the two
    // benchmarks would no longer decompress the same kind of block.
    options.blockCompression = 2;
    const std::vector<uint8_t> archive = WriteTestArchive(fixture.files, options);

    fixture.memory = VIREL_NEW(MemoryFileSystem, kMemFile)(kMemFile);
    FileSystemEntry entry(kArchivePath, *fixture.memory);
    FileAccessor writer;
    writer.Open(entry, FileWrite);
    writer.Write(archive.size(), archive.data());
    writer.Close();
    fixture.archives = VIREL_NEW(ArchiveFileSystem, kMemFile)(kMemFile, "archive:/");
    if (!fixture.archives->MountArchive(entry, nullptr))
        std::abort();
    return fixture;
}

void ArchiveFileSystemRead(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    std::vector<uint8_t> buffer(kReadSize);
    for (auto _ : state)
    {
        for (const ArchiveTestFile& file : fixture.files)
        {
            FileSystemEntry entry(("archive:/" + file.path).c_str(), *fixture.archives);
            fixture.archives->Open(entry, FileRead, 0);
            uint64_t count = 0;
            // Ends on a failed read or on one that delivers no bytes. With 1 MB reads that fill
            // the buffer, a 4 MB file takes four of them before the one that ends the loop.
            while (fixture.archives->Read(entry, buffer.size(), buffer.data(), &count) && count > 0)
                benchmark::DoNotOptimize(buffer.data());
            fixture.archives->Close(entry);
        }
    }
    // Both benchmarks count uncompressed bytes, 64 MB per iteration, so their throughput figures
    // can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileCount * kFileSize));
    state.counters["files"] = static_cast<double>(kFileCount);
    state.counters["data_bytes"] = static_cast<double>(kFileCount * kFileSize);
    state.counters["read_size"] = static_cast<double>(kReadSize);
    state.counters["block_size"] = static_cast<double>(kBlockSize);
}

void DirectLz4Loop(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    std::vector<char> block(kBlockSize);
    for (auto _ : state)
    {
        for (const std::vector<uint8_t>& compressed : fixture.compressedBlocks)
        {
            // Each block is decompressed over the previous one, so a single 128 KB buffer serves
            // the whole loop. The capacity argument keeps LZ4 from writing beyond it.
            const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()), block.data(),
                                                     static_cast<int>(compressed.size()), static_cast<int>(kBlockSize));
            benchmark::DoNotOptimize(produced);
            benchmark::DoNotOptimize(block.data());
        }
    }
    uint64_t compressedBytes = 0;
    for (const std::vector<uint8_t>& compressed : fixture.compressedBlocks)
        compressedBytes += compressed.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileCount * kFileSize));
    state.counters["blocks"] = static_cast<double>(fixture.compressedBlocks.size());
    state.counters["compressed_bytes"] = static_cast<double>(compressedBytes);
}
} // namespace

BENCHMARK(ArchiveFileSystemRead)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectLz4Loop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"archive file system read, speed relative to a direct LZ4 loop", "ArchiveFileSystemRead", "DirectLz4Loop",
         kAtLeast, 0.95},
    });
    // The archive file system goes first because it reads its stored bytes through the memory file
    // system. If a filter ran neither benchmark, GetFixture builds the data here just to release
    // it.
    return RunBenchmarks(argc, argv, nullptr,
                         []
                         {
                             Fixture& fixture = GetFixture();
                             fixture.archives->Release();
                             fixture.memory->Release();
                         });
}
