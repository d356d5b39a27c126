#pragma once
// The owner side of a video's audio tracks: one record per audio track, in track order, that
// the media loader's configuration and its audio taps read and write. The record functions
// take the owner (null answers false). PushAudioTrackSamples runs on the kit's audio thread
// and reads the records without a lock: the owner changes them only on the main thread while
// no tap can run (before the loader's output is configured, or after StopOutput returned).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

struct VideoAudioSink;

struct VideoAudioTrackInfo
{
    // The AudioSource that plays the track (instance id 0 for none).
    PPtr<Object> targetAudioSource;
    VideoAudioSink* sink;
    uint16_t channelCount;
    bool enabled;
    bool outputActive;
};

class AVFoundationVideoPlayback
{
public:
    AVFoundationVideoPlayback();
    ~AVFoundationVideoPlayback();
    AVFoundationVideoPlayback(const AVFoundationVideoPlayback&) = delete;
    AVFoundationVideoPlayback& operator=(const AVFoundationVideoPlayback&) = delete;

    dynamic_array<VideoAudioTrackInfo>& GetAudioTracks() { return m_AudioTracks; }
    // Frees every track's sink.
    void ReleaseAudioSinks();

    static bool IsAudioTrackEnabled(const AVFoundationVideoPlayback* owner, uint16_t track);
    static bool HasAudioSourceTarget(const AVFoundationVideoPlayback* owner, uint16_t track);
    static bool SetupAudioTrackSink(AVFoundationVideoPlayback* owner, uint16_t track, uint32_t channels,
                                    uint32_t sampleRate);
    static bool PushAudioTrackSamples(AVFoundationVideoPlayback* owner, uint16_t track, const float* samples,
                                      uint32_t frames);

private:
    dynamic_array<VideoAudioTrackInfo> m_AudioTracks;
};
