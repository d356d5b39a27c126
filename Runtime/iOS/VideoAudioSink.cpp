/*
 * Moves audio samples through a ring buffer and manages the sink that owns it. Write and Read each
 * compute their span from both counters, copy up to the end of the ring, continue at its start if
 * needed, and then advance only their own counter. Creation sizes the ring from the channel count
 * and sample rate, and destruction frees the ring memory together with the sink.
 */
#include "Runtime/iOS/VideoAudioSink.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"

#include <cstring>

namespace
{
// One span of whole frames at `position`, at most `room` bytes of the `bytes` wanted.
uint32_t WholeFrames(uint32_t room, uint32_t bytes, uint32_t frameSize)
{
    const uint32_t taken = room < bytes ? room : bytes;
    // Rounds down to whole frames: room 30, 40 bytes wanted and a frame of 12 give 24.
    return taken - taken % frameSize;
}
} // namespace

// Writes what fits and returns that number, which can be less than count; the caller has to deal
// with the rest.
uint32_t SampleRing::Write(SampleRing& ring, const float* samples, uint32_t count, uint32_t channels)
{
    if (ring.data == nullptr || ring.capacity == 0 || channels == 0 || count == 0)
        return 0;
    const uint32_t frameSize = channels * 4;
    const uint32_t bytes = count * 4;
    const uint32_t write = ring.writeCounter.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counters wrap: write 16 and read 0xFFFFFFF0 give
    // 32 bytes in use. The acquire pairs with the reader's update, so its copy is finished before
    // the space is reused.
    const uint32_t used = write - ring.readCounter.load(std::memory_order_acquire);
    const uint32_t free = ring.capacity - used;
    // The mask replaces a modulo and needs a power-of-two capacity.
    const uint32_t position = write & (ring.capacity - 1);
    const uint32_t toEnd = ring.capacity - position;

    const uint32_t first = WholeFrames(toEnd < free ? toEnd : free, bytes, frameSize);
    std::memcpy(ring.data + position, samples, first);
    if (first == bytes)
    {
        ring.writeCounter.fetch_add(bytes, std::memory_order_seq_cst);
        return count;
    }
    // Only a span that ran to the end of the ring skips the bytes there that hold less than a
    // frame; when the free space ended first, the ring is full.
    const bool reachedEnd = free >= toEnd && toEnd - first < frameSize;
    if (!reachedEnd)
    {
        ring.writeCounter.fetch_add(first, std::memory_order_seq_cst);
        return first / 4;
    }
    // Counts the unused tail as written. With capacity 64, three channels and position 48, one
    // 12-byte frame is copied, 4 bytes are skipped and the next frame goes to offset 0. Read
    // applies the same remainder test; changing only one side would shift the samples.
    ring.writeCounter.fetch_add(toEnd, std::memory_order_seq_cst);
    const uint32_t second = WholeFrames(free - toEnd, bytes - first, frameSize);
    if (second == 0)
        return first / 4;
    std::memcpy(ring.data, reinterpret_cast<const uint8_t*>(samples) + first, second);
    ring.writeCounter.fetch_add(second, std::memory_order_seq_cst);
    return (first + second) / 4;
}

uint32_t SampleRing::Read(SampleRing& ring, float* out, uint32_t count, uint32_t channels)
{
    if (out == nullptr || count == 0)
        return 0;
    uint32_t copied = 0;
    if (ring.data != nullptr && ring.capacity != 0 && channels != 0)
    {
        const uint32_t frameSize = channels * 4;
        const uint32_t bytes = count * 4;
        const uint32_t read = ring.readCounter.load(std::memory_order_relaxed);
        const uint32_t available = ring.writeCounter.load(std::memory_order_acquire) - read;
        const uint32_t position = read & (ring.capacity - 1);
        const uint32_t toEnd = ring.capacity - position;

        const uint32_t first = WholeFrames(toEnd < available ? toEnd : available, bytes, frameSize);
        std::memcpy(out, ring.data + position, first);
        copied = first;
        uint32_t consumed = first;
        // The writer went past the end of the ring: it skipped the remainder there.
        if (first < bytes && available >= toEnd && toEnd - first < frameSize)
        {
            // The skipped tail counts as consumed but not as copied.
            consumed = toEnd;
            const uint32_t second = WholeFrames(available - toEnd, bytes - first, frameSize);
            std::memcpy(reinterpret_cast<uint8_t*>(out) + first, ring.data, second);
            copied += second;
            consumed += second;
        }
        // Advanced only after copying, since this hands the space back to the writer.
        ring.readCounter.fetch_add(consumed, std::memory_order_seq_cst);
    }
    // Whatever the ring could not supply becomes silence, also when the ring has no memory.
    std::memset(reinterpret_cast<uint8_t*>(out) + copied, 0, count * 4 - copied);
    return copied / 4;
}

uint32_t GetVideoAudioRingCapacity(uint32_t channels, uint32_t sampleRate)
{
    // The minus 1 keeps the capacity strictly below the product: 2 channels at 48000 give a limit
    // of 767999 and a capacity of 524288, while 2 at 32768 give exactly 524288 and so only 262144.
    const uint64_t limit = static_cast<uint64_t>(channels) * sampleRate * 8 - 1;
    uint64_t capacity = 1;
    while (capacity * 2 <= limit && capacity < (1u << 31))
        capacity *= 2;
    return static_cast<uint32_t>(capacity);
}

VideoAudioSink* VideoAudioSink::Create(uint32_t channels, uint32_t sampleRate)
{
    // A zero would wrap the limit in GetVideoAudioRingCapacity and ask for 2^31 bytes.
    if (channels == 0 || sampleRate == 0)
        return nullptr;
    VideoAudioSink* sink = VIREL_NEW(VideoAudioSink, kMemVideo)();
    sink->channels = channels;
    sink->sampleRate = sampleRate;
    sink->ring.capacity = GetVideoAudioRingCapacity(channels, sampleRate);
    sink->ring.data = static_cast<uint8_t*>(VIREL_MALLOC(kMemAudio, sink->ring.capacity));
    return sink;
}

VideoAudioSink* CreateVideoAudioSink(Object* audioSource, uint32_t channels, uint32_t sampleRate)
{
    // The "Video Audio" DSP that reads the ring lives in the audio manager; without one the
    // samples would have nowhere to go.
    if (GetAudioInterface() == nullptr || audioSource == nullptr)
        return nullptr;
    return VideoAudioSink::Create(channels, sampleRate);
}

// Waits for nobody: producer and consumer must both have stopped using the ring before this call.
void DestroyVideoAudioSink(VideoAudioSink* sink)
{
    if (sink == nullptr)
        return;
    VIREL_FREE(kMemAudio, sink->ring.data);
    VIREL_DELETE(sink, kMemVideo);
}
