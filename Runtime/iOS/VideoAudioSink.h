#pragma once
// The path of a video's audio into the engine's audio system. A SampleRing carries interleaved
// float samples from the single producer (an audio tap, on the kit's audio thread) to the single
// consumer (the sink's reader, on the audio system's mixing thread): free-running byte counters,
// each side publishing its own with a full barrier after copying. Whole frames only: a frame
// never straddles the end of the ring; the bytes left at the end that hold less than a frame
// are skipped by both sides alike.
//
// A VideoAudioSink is the ring of one audio track plus a shutting-down flag. Sinks come from
// CreateVideoAudioSink, which needs the audio manager: while none exists (the audio system is
// not running) it answers null and the track plays nowhere. VideoAudioSink::Create makes one
// outside the audio system (tests, tools). Sinks are freed with DestroyVideoAudioSink.

#include <atomic>
#include <cstdint>

class Object;

struct SampleRing
{
    uint8_t* data = nullptr;
    uint32_t capacity = 0; // bytes, a power of two
    std::atomic<uint32_t> readCounter{0};
    std::atomic<uint32_t> writeCounter{0};

    // Samples written (whole frames of `channels` samples).
    static uint32_t Write(SampleRing& ring, const float* samples, uint32_t count, uint32_t channels);
    // Copies whole frames into `out` (room for `count` samples) and zero-fills the rest;
    // answers the samples copied.
    static uint32_t Read(SampleRing& ring, float* out, uint32_t count, uint32_t channels);
};

struct VideoAudioSink
{
    SampleRing ring;
    std::atomic<bool> shuttingDown{false};
    uint32_t channels = 0;
    uint32_t sampleRate = 0;

    // The ring holds the largest power of two not above channels x sampleRate x 8 - 1 bytes.
    static VideoAudioSink* Create(uint32_t channels, uint32_t sampleRate);
};

// Null when the audio manager does not exist or the sink cannot be started.
VideoAudioSink* CreateVideoAudioSink(Object* audioSource, uint32_t channels, uint32_t sampleRate);
void DestroyVideoAudioSink(VideoAudioSink* sink);
uint32_t GetVideoAudioRingCapacity(uint32_t channels, uint32_t sampleRate);
