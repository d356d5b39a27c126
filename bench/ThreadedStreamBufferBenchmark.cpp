/*
 * Measures how fast one thread can pass data to another through a 256 KB ThreadedStreamBuffer.
 * Each benchmark starts a thread in ReadUntilStop and then writes command ids, each followed by
 * its data. The stream carries no sizes: the reader takes them from ReaderContext, so both sides
 * must agree on them and on the order of reads and writes. StopReader ends the run, and only after
 * it has joined the thread is the checksum read.
 */
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Core/Threads/Thread.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// The benchmark thread writes, an engine thread reads, as the main and render threads do.
namespace
{
enum Command : uint32_t
{
    kCommandStop = 0,
    kCommandItem = 1,
    kCommandStream = 2,
};

// Lives on the benchmark's stack and is filled before the thread starts. The reader stores
// checksum once, on its way out, so it may be read only after the join.
struct ReaderContext
{
    ThreadedStreamBuffer* buffer;
    uint32_t payloadSize;
    std::vector<uint8_t>* target;
    uint64_t checksum;
};

void* ReadUntilStop(void* data)
{
    ReaderContext* context = static_cast<ReaderContext*>(data);
    ThreadedStreamBuffer& buffer = *context->buffer;
    uint64_t checksum = 0;
    for (;;)
    {
        const uint32_t command = buffer.ReadValueType<uint32_t>();
        if (command == kCommandStop)
            break;
        if (command == kCommandItem)
        {
            const uint8_t* payload = static_cast<const uint8_t*>(buffer.GetReadDataPointer(context->payloadSize, 4));
            // Touch the payload before ReadReleaseData, which gives its space back to the writer.
            checksum += payload[0];
            buffer.ReadReleaseData();
        }
        else
        {
            // Must equal the size the writer streams, and must not be zero, since the last byte is
            // read below.
            const uint32_t size = static_cast<uint32_t>(context->target->size());
            buffer.ReadStreamingData(context->target->data(), size);
            checksum += (*context->target)[size - 1];
        }
    }
    buffer.ReadReleaseData();
    context->checksum = checksum;
    return nullptr;
}

void StopReader(ThreadedStreamBuffer& buffer, Thread& reader)
{
    // The stop command has to be submitted as well, or the reader would keep waiting for it and
    // the join would not return.
    buffer.WriteValueType<uint32_t>(kCommandStop);
    buffer.WriteSubmitData();
    reader.WaitForExit(kThreadWaitNone);
}
} // namespace

// Small commands: a command id and a payload of state.range(0) bytes, published in batches of 64.
static void BM_ThreadedStreamBufferSmallItems(benchmark::State& state)
{
    const uint32_t payloadSize = static_cast<uint32_t>(state.range(0));
    constexpr int kItemsPerIteration = 1024;
    ThreadedStreamBuffer buffer;
    buffer.Create(ThreadedStreamBuffer::kModeThreaded, 256 * 1024);
    std::vector<uint8_t> unused;
    ReaderContext context{&buffer, payloadSize, &unused, 0};
    Thread reader;
    reader.SetName("BenchReader");
    reader.Run(&ReadUntilStop, &context);

    for (auto _ : state)
    {
        for (int i = 0; i < kItemsPerIteration; ++i)
        {
            buffer.WriteValueType<uint32_t>(kCommandItem);
            uint8_t* payload = static_cast<uint8_t*>(buffer.GetWriteDataPointer(payloadSize, 4));
            std::memset(payload, i, payloadSize);
            // Submits at i = 63, 127 and so on up to 1023: 16 times per iteration, with nothing
            // left unpublished at its end.
            if ((i & 63) == 63)
                buffer.WriteSubmitData();
        }
    }
    StopReader(buffer, reader);
    benchmark::DoNotOptimize(context.checksum);
    state.SetItemsProcessed(state.iterations() * kItemsPerIteration);
    state.SetBytesProcessed(state.iterations() * kItemsPerIteration * (payloadSize + 4));
}
// Real time, because the writer's CPU time would leave out any time it spends blocked on the
// reader.
BENCHMARK(BM_ThreadedStreamBufferSmallItems)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->UseRealTime();

// Large transfers of state.range(0) bytes through a 256 KB ring in its default chunks.
static void BM_ThreadedStreamBufferStreaming(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    ThreadedStreamBuffer buffer;
    buffer.Create(ThreadedStreamBuffer::kModeThreaded, 256 * 1024);
    std::vector<uint8_t> source(size, 0x5A);
    std::vector<uint8_t> target(size);
    ReaderContext context{&buffer, 0, &target, 0};
    Thread reader;
    reader.SetName("BenchReader");
    reader.Run(&ReadUntilStop, &context);

    for (auto _ : state)
    {
        buffer.WriteValueType<uint32_t>(kCommandStream);
        buffer.WriteStreamingData(source.data(), size);
    }
    StopReader(buffer, reader);
    benchmark::DoNotOptimize(context.checksum);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
// The two larger sizes exceed the ring (16 MB is 64 times its size), so they can finish only while
// the reader drains it.
BENCHMARK(BM_ThreadedStreamBufferStreaming)->Arg(64 * 1024)->Arg(1024 * 1024)->Arg(16 * 1024 * 1024)->UseRealTime();

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
