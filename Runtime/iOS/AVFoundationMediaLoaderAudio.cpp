/*
 * Sends each enabled audio track either to an engine audio source through a processing tap or to
 * the player's own output, with volume and mute applied through the item's audio mix.
 * ConfigureAudioOutput decides per track, sets up the owner's sink before the tap and installs the
 * mix last. On the audio thread a tap pulls decoded audio, interleaves it, hands it to the owner
 * and leaves the player silent. StopOutput clears the owner pointer, raises the taps' stop flags
 * and waits for running callbacks, after which the owner can free its sinks.
 */
#include "Runtime/iOS/AVFoundationMediaLoader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/iOS/AVFoundationVideoPlayback.h"

#include <atomic>

namespace
{
// State of one tap, made in its init callback and deleted in its finalize callback, so it lives as
// long as the tap, which can outlast the loader's own reference.
struct AudioTapStorage
{
    PlayerPriv* client;
    dynamic_array<float> samples;
    // Stays 0 until ConfigureAudioOutput writes the real index, right after the tap is created.
    uint16_t trackIndex;
    std::atomic<bool> stopped;
    // Process callbacks running now; StopOutput waits for them.
    std::atomic<int> inUse;

    explicit AudioTapStorage(PlayerPriv* owner)
        : client(owner), samples(kMemVideo), trackIndex(0), stopped(false), inUse(0)
    {
    }
};

void AudioTapInit(MTAudioProcessingTapRef, void* clientInfo, void** tapStorageOut)
{
    *tapStorageOut = VIREL_NEW(AudioTapStorage, kMemVideo)(static_cast<PlayerPriv*>(clientInfo));
}

void AudioTapFinalize(MTAudioProcessingTapRef tap)
{
    AudioTapStorage* storage = static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(tap));
    VIREL_DELETE(storage, kMemVideo);
}

void AudioTapPrepare(MTAudioProcessingTapRef tap, int64_t maxFrames, const AudioStreamBasicDescription* format)
{
    AudioTapStorage* storage = static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(tap));
    // One float per channel and frame: 4096 frames of stereo need 8192. A missing format gives 0,
    // and the process callback then leaves the audio alone.
    const size_t count = static_cast<size_t>(maxFrames) * (format != nullptr ? format->mChannelsPerFrame : 0);
    storage->samples.resize_uninitialized(count);
}

void AudioTapProcess(MTAudioProcessingTapRef tap, int64_t frames, MTAudioProcessingTapFlags,
                     AudioBufferList* bufferList, int64_t* framesOut, MTAudioProcessingTapFlags* flagsOut)
{
    if (MTAudioProcessingTapGetSourceAudio(tap, frames, bufferList, flagsOut, nullptr, framesOut) != noErr)
    {
        *framesOut = 0;
        return;
    }
    AudioTapStorage* storage = static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(tap));
    // The buffers are taken as one channel each, so their number is also the interleaving stride.
    const uint32_t channels = bufferList->mNumberBuffers;
    // A cycle larger than prepared plays through untouched: the audio thread never allocates.
    if (frames < 0 || storage->samples.size() < static_cast<size_t>(channels) * static_cast<size_t>(frames))
        return;
    float* interleaved = storage->samples.data();
    for (uint32_t b = 0; b < channels; ++b)
    {
        const float* source = static_cast<const float*>(bufferList->mBuffers[b].mData);
        // Four bytes per float sample: 2048 bytes hold 512 samples, and frames past that are
        // filled with silence.
        const size_t available = bufferList->mBuffers[b].mDataByteSize / 4;
        for (int64_t k = 0; k < frames; ++k)
            interleaved[k * channels + b] = static_cast<size_t>(k) < available ? source[k] : 0.0f;
        // Emptying the buffers and reporting 0 frames keeps the player from sounding the track
        // alongside the engine's audio source.
        bufferList->mBuffers[b].mDataByteSize = 0;
    }
    *framesOut = 0;
    // The count must go up before stopped is read, because StopOutput sets stopped before it reads
    // the count. Either this callback sees the flag and skips the push, or StopOutput sees the
    // count and waits.
    storage->inUse.fetch_add(1);
    if (!storage->stopped.load() && storage->client != nullptr)
        AVFoundationVideoPlayback::PushAudioTrackSamples(storage->client->playback, storage->trackIndex, interleaved,
                                                         static_cast<uint32_t>(frames));
    storage->inUse.fetch_sub(1);
}

std::vector<AVRef<AVAssetTrack>> AudioTracks(AVPlayerItem* item)
{
    if (item == nullptr || item->GetAsset() == nullptr)
        return std::vector<AVRef<AVAssetTrack>>();
    return item->GetAsset()->GetTracksWithMediaType(AVMediaTypeAudio);
}
} // namespace

// Returns true when there is no audio and false when a sink or tap cannot be made; the item then
// keeps the mix it had, since the new one is set at the end.
bool AVFoundationMediaLoader::ConfigureAudioOutput()
{
    const std::vector<AVRef<AVAssetTrack>> tracks = AudioTracks(m_PlayerItem.Get());
    const size_t count = tracks.size();
    if (count < 1)
        return true;
    // Entries from an earlier call are kept so their taps can be released below; added ones are
    // uninitialized after the resize and must be nulled before that test.
    const size_t before = m_AudioTaps.size();
    m_AudioTaps.resize_uninitialized(count);
    for (size_t i = before; i < count; ++i)
        m_AudioTaps[i] = nullptr;

    PlayerPriv* priv = m_PlayerPriv.load();
    AVFoundationVideoPlayback* owner = priv != nullptr ? priv->playback : nullptr;
    std::vector<AVRef<AVMutableAudioMixInputParameters>> parameters;
    bool direct = false;
    for (size_t i = 0; i < count; ++i)
    {
        const uint16_t index = static_cast<uint16_t>(i);
        const bool enabled = AVFoundationVideoPlayback::IsAudioTrackEnabled(owner, index);
        for (const AVRef<AVPlayerItemTrack>& itemTrack : m_PlayerItem->GetTracks())
        {
            if (itemTrack->assetTrack.Get() == tracks[i].Get() && itemTrack->assetTrack->mediaType == AVMediaTypeAudio)
            {
                itemTrack->SetEnabled(enabled);
                break;
            }
        }
        if (!enabled)
            continue;
        // Without an audio source the player sounds the track itself: it gets no sink and no tap,
        // just an entry in m_DirectAudioInfos.
        if (!AVFoundationVideoPlayback::HasAudioSourceTarget(owner, index))
        {
            direct = true;
            continue;
        }
        const AudioFormatListItem* format =
            tracks[i]->formatDescriptions.empty()
                ? nullptr
                : CMAudioFormatDescriptionGetRichestDecodableFormat(tracks[i]->formatDescriptions[0].Get());
        // With no decodable format both values are 0, which SetupAudioTrackSink accepts without
        // creating a sink.
        const uint32_t channels = format != nullptr ? format->mASBD.mChannelsPerFrame : 0;
        const uint32_t sampleRate = format != nullptr ? static_cast<uint32_t>(format->mASBD.mSampleRate) : 0;
        if (!AVFoundationVideoPlayback::SetupAudioTrackSink(owner, index, channels, sampleRate))
            return false;
        MTAudioProcessingTapCallbacks callbacks = {};
        callbacks.version = 0;
        callbacks.clientInfo = priv;
        callbacks.init = &AudioTapInit;
        callbacks.finalize = &AudioTapFinalize;
        callbacks.prepare = &AudioTapPrepare;
        callbacks.unprepare = nullptr;
        callbacks.process = &AudioTapProcess;
        // The loader holds one reference per entry, so a tap from an earlier call is released
        // before its slot is reused.
        if (m_AudioTaps[i] != nullptr)
        {
            CFRelease(m_AudioTaps[i]);
            m_AudioTaps[i] = nullptr;
        }
        if (MTAudioProcessingTapCreate(nullptr, &callbacks, kMTAudioProcessingTapCreationFlag_PostEffects,
                                       &m_AudioTaps[i]) != noErr ||
            m_AudioTaps[i] == nullptr)
            return false;
        // The init callback receives only the shared PlayerPriv, so the index is filled in here,
        // before the mix is installed and processing can start.
        static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(m_AudioTaps[i]))->trackIndex = index;
        AVRef<AVMutableAudioMixInputParameters> input =
            AVMutableAudioMixInputParameters::AudioMixInputParametersWithTrack(tracks[i].Get());
        input->SetAudioTapProcessor(m_AudioTaps[i]);
        parameters.push_back(input);
    }
    if (direct)
    {
        // Sized for all tracks so that track numbers index it directly. Settings from an earlier
        // call survive; new entries start at full volume, unmuted.
        const size_t existing = m_DirectAudioInfos.size();
        m_DirectAudioInfos.resize_uninitialized(count);
        for (size_t i = existing; i < count; ++i)
            m_DirectAudioInfos[i] = DirectAudioInfo{1.0f, 0.0f};
    }
    AVRef<AVMutableAudioMix> mix = AVMutableAudioMix::AudioMix();
    mix->inputParameters = parameters;
    m_PlayerItem->SetAudioMix(mix);
    return true;
}

void AVFoundationMediaLoader::StopOutput()
{
    // Makes IsTerminated true, so blocks already waiting on the main queue return without touching
    // the owner.
    m_PlayerPriv.store(nullptr);
    // Every tap the loader made, whether or not the item's current mix still holds it.
    for (size_t i = 0; i < m_AudioTaps.size(); ++i)
        if (m_AudioTaps[i] != nullptr)
            static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(m_AudioTaps[i]))->stopped.store(true);
    if (AVRef<AVMutableAudioMix> mix = m_PlayerItem ? m_PlayerItem->GetAudioMix() : AVRef<AVMutableAudioMix>())
        for (const AVRef<AVMutableAudioMixInputParameters>& input : mix->inputParameters)
            if (input->GetAudioTapProcessor() != nullptr)
                static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(input->GetAudioTapProcessor()))
                    ->stopped.store(true);
    // A cycle that began before the flag was set may still push; the owner may free its track
    // records once none runs.
    for (size_t i = 0; i < m_AudioTaps.size(); ++i)
    {
        if (m_AudioTaps[i] == nullptr)
            continue;
        // Polling is enough because a callback holds the count for just one push, and later
        // callbacks see stopped and skip theirs.
        AudioTapStorage* storage = static_cast<AudioTapStorage*>(MTAudioProcessingTapGetStorage(m_AudioTaps[i]));
        while (storage->inUse.load() != 0)
            Thread::Sleep(0.0001);
    }
}

core::string AVFoundationMediaLoader::GetAudioLanguageCode(uint16_t track) const
{
    const std::vector<AVRef<AVAssetTrack>> tracks = AudioTracks(m_PlayerItem.Get());
    if (track >= tracks.size() || tracks[track]->languageCode.empty())
        return core::string(kMemString);
    return core::string(tracks[track]->languageCode.c_str(), kMemVideo);
}

// Counts the channels of the richest decodable format; 0 means an unknown track or format.
uint16_t AVFoundationMediaLoader::GetNumAudioChannels(uint16_t track) const
{
    const std::vector<AVRef<AVAssetTrack>> tracks = AudioTracks(m_PlayerItem.Get());
    if (track >= tracks.size() || tracks[track]->formatDescriptions.empty())
        return 0;
    const AudioFormatListItem* format =
        CMAudioFormatDescriptionGetRichestDecodableFormat(tracks[track]->formatDescriptions[0].Get());
    return format != nullptr ? static_cast<uint16_t>(format->mASBD.mChannelsPerFrame) : 0;
}

void AVFoundationMediaLoader::InstallDirectAudioMix(uint16_t track, float volume)
{
    const std::vector<AVRef<AVAssetTrack>> tracks = AudioTracks(m_PlayerItem.Get());
    if (track >= tracks.size())
        return;
    AVRef<AVMutableAudioMixInputParameters> input =
        AVMutableAudioMixInputParameters::AudioMixInputParametersWithTrack(tracks[track].Get());
    input->SetVolume(volume, kCMTimeZero);
    AVRef<AVMutableAudioMix> mix = AVMutableAudioMix::AudioMix();
    mix->inputParameters.push_back(input);
    m_PlayerItem->SetAudioMix(mix);
}

// While muted, the volume is only stored: 0.5 set on a muted track is not heard until
// SetDirectAudioMute(false) installs it.
void AVFoundationMediaLoader::SetDirectAudioVolume(float volume, uint16_t track)
{
    if (track >= m_DirectAudioInfos.size() || m_DirectAudioInfos[track].volume == volume)
        return;
    m_DirectAudioInfos[track].volume = volume;
    if (m_DirectAudioInfos[track].mute == 0.0f)
        InstallDirectAudioMix(track, volume);
}

// Gives the stored volume even while the track is muted, and 0 for a track without an entry.
float AVFoundationMediaLoader::GetDirectAudioVolume(uint16_t track) const
{
    return track < m_DirectAudioInfos.size() ? m_DirectAudioInfos[track].volume : 0.0f;
}

void AVFoundationMediaLoader::SetDirectAudioMute(bool mute, uint16_t track)
{
    if (track >= m_DirectAudioInfos.size())
        return;
    const float value = mute ? 1.0f : 0.0f;
    if (m_DirectAudioInfos[track].mute == value)
        return;
    m_DirectAudioInfos[track].mute = value;
    InstallDirectAudioMix(track, mute ? 0.0f : m_DirectAudioInfos[track].volume);
}

bool AVFoundationMediaLoader::GetDirectAudioMute(uint16_t track) const
{
    return track < m_DirectAudioInfos.size() && m_DirectAudioInfos[track].mute != 0.0f;
}
