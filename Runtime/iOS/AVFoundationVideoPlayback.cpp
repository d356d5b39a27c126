/*
 * Keeps the owner's table of audio tracks and moves samples from the loader's taps into each
 * track's sink. The loader asks here whether a track is enabled and has an audio source, then has
 * the sink made before the tap that feeds it. The static functions check for a null owner and an
 * unknown track themselves, so their callers need not.
 */
#include "Runtime/iOS/AVFoundationVideoPlayback.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/iOS/VideoAudioSink.h"

AVFoundationVideoPlayback::AVFoundationVideoPlayback() : m_AudioTracks(kMemVideo) {}

AVFoundationVideoPlayback::~AVFoundationVideoPlayback()
{
    // The loader's StopOutput must have returned first, or a tap could still be writing into a
    // sink.
    ReleaseAudioSinks();
}

void AVFoundationVideoPlayback::ReleaseAudioSinks()
{
    for (size_t i = 0; i < m_AudioTracks.size(); ++i)
    {
        DestroyVideoAudioSink(m_AudioTracks[i].sink);
        m_AudioTracks[i].sink = nullptr;
    }
}

bool AVFoundationVideoPlayback::IsAudioTrackEnabled(const AVFoundationVideoPlayback* owner, uint16_t track)
{
    return owner != nullptr && track < owner->m_AudioTracks.size() && owner->m_AudioTracks[track].enabled;
}

bool AVFoundationVideoPlayback::HasAudioSourceTarget(const AVFoundationVideoPlayback* owner, uint16_t track)
{
    return owner != nullptr && track < owner->m_AudioTracks.size() &&
           owner->m_AudioTracks[track].targetAudioSource.Get() != nullptr;
}

bool AVFoundationVideoPlayback::SetupAudioTrackSink(AVFoundationVideoPlayback* owner, uint16_t track, uint32_t channels,
                                                    uint32_t sampleRate)
{
    // An unknown format is not an error: the track simply gets no new sink.
    if (channels == 0 || sampleRate == 0)
        return true;
    if (owner == nullptr || track >= owner->m_AudioTracks.size())
        return false;
    VideoAudioTrackInfo& info = owner->m_AudioTracks[track];
    info.channelCount = static_cast<uint16_t>(channels);
    Object* source = info.targetAudioSource.Get();
    if (source == nullptr)
        return true;
    // A repeated setup replaces the sink, so the old one is destroyed first.
    DestroyVideoAudioSink(info.sink);
    info.sink = CreateVideoAudioSink(source, channels, sampleRate);
    return info.sink != nullptr;
}

bool AVFoundationVideoPlayback::PushAudioTrackSamples(AVFoundationVideoPlayback* owner, uint16_t track,
                                                      const float* samples, uint32_t frames)
{
    if (owner == nullptr || track >= owner->m_AudioTracks.size())
        return false;
    VideoAudioTrackInfo& info = owner->m_AudioTracks[track];
    if (!info.outputActive || info.sink == nullptr || info.sink->shuttingDown.load())
        return false;
    // Counts floats, not frames: 512 stereo frames make 1024.
    const uint32_t count = frames * info.channelCount;
    if (count == 0)
        return true;
    // What the ring does not take is dropped, not retried. With 1024 floats offered and 800
    // written, 112 stereo frames are lost, and the result is still true.
    const uint32_t written = SampleRing::Write(info.sink->ring, samples, count, info.channelCount);
    if (written < count)
        WarningStringMsg("VideoPlayback audio buffer overflow.  %u sample frames discarded.",
                         (count - written) / info.channelCount);
    return true;
}
