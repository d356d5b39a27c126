#pragma once
// The engine's video back end over the media kit: opens a movie from a URL, a local path or a
// region of a file (served through the private "virelvideo" scheme), wraps the asset in a
// composition that is time-scaled to realise large playback rates, plays it through a player,
// hands out BGRA frames and routes audio tracks to engine audio sources through taps or lets
// the player play them with per-track volume and mute.
//
// The owner (AVFoundationVideoPlayback, through its PlayerPriv record) calls the loader on the
// main thread and hears from it through function pointers with a target, always on the main
// thread: ready (exactly once per opened clip), error, reached end, seek completed. Reports
// from the kit's threads are moved to the main queue; every such block holds the loader and
// does nothing once StopOutput has terminated it. The resource loader's requests are answered
// on the high-priority global queue; the audio taps run on the kit's audio thread.
//
// Lifecycle: closed -> loading keys (a failed "tracks" key reopens up to four times) ->
// preparing (item and player made, waiting for the item's status and the current item in
// either order) -> ready; errors leave the state until Close. A new clip needs Close first.
// Close forgets the callbacks; it may be called any number of times. Allocation is under
// kMemVideo.

#include "Kits/AVFoundation/AVFoundation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <atomic>
#include <cstdint>

class AVFoundationVideoPlayback;
class Texture2D;
class VideoDataFileProvider;

struct PixelBufferBlitter
{
    unsigned state;
    char name[32];
    Texture2D* texture;
};

// The owner's record the loader and its taps reach the owner through.
struct PlayerPriv
{
    void* object;
    AVFoundationVideoPlayback* playback;
    bool flag;
    PixelBufferBlitter blitter;
};

struct DirectAudioInfo
{
    float volume;
    float mute;
};

typedef void (*VideoErrorCallback)(void* target, const core::string& message);
typedef void (*VideoCallback)(void* target);

class AVFoundationMediaLoader : public AVObject, public AVAssetResourceLoaderDelegate
{
public:
    static AVRef<AVFoundationMediaLoader> Create(PlayerPriv* playerPriv, bool hasSplitAlpha);
    ~AVFoundationMediaLoader() override;

    bool OpenWithURL(const core::string& url);
    bool OpenWithFile(const core::string& path, uint64_t offset, uint64_t size);
    bool Open(const NSURL& url);
    void Close();
    bool IsReady() const;
    bool IsTerminated() const { return m_PlayerPriv.load() == nullptr; }

    void SetErrorCallback(VideoErrorCallback callback, void* target);
    void SetReadyCallback(VideoCallback callback, void* target);
    void SetReachedEndCallback(VideoCallback callback, void* target);
    void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A new buffer the caller releases (CVPixelBufferRelease), or null.
    CVPixelBufferRef CopyPixelBufferForItemTime(CMTime assetTime);
    unsigned GetWidth() const;
    unsigned GetHeight() const;
    int GetPixelFormat() const;
    bool HasSplitAlpha() const { return m_HasSplitAlpha; }
    double GetFrameRate() const;
    double GetDuration() const;
    int GetTimeScale() const;
    int GetStatus() const { return m_Status; }
    void SetStatus(int status) { m_Status = status; }

    // Playback; times are asset times.
    void Play();
    void Pause();
    void Stop();
    bool IsPlaying() const;
    void SeekTo(CMTime time);
    void SeekTo(CMTime time, bool doCallbacks, VideoCallback completion, void* completionTarget, CMTime toleranceBefore,
                CMTime toleranceAfter);
    bool CanStep() const;
    void StepForwards();
    void SetPlaybackRate(float rate);
    float GetPlaybackRate() const { return m_PlaybackRate; }
    void SetEffectivePlayerRate(float rate);
    CMTime GetCurrentTime() const;
    bool GetLoop() const { return m_Looping; }
    void SetLoop(bool loop);
    void PlayerReachedEnd();
    void HandleStallNotification();

    // Audio.
    bool ConfigureAudioOutput();
    void StopOutput();
    uint16_t GetNumAudioTracks() const { return static_cast<uint16_t>(m_AudioTaps.size()); }
    core::string GetAudioLanguageCode(uint16_t track) const;
    uint16_t GetNumAudioChannels(uint16_t track) const;
    void SetDirectAudioVolume(float volume, uint16_t track);
    float GetDirectAudioVolume(uint16_t track) const;
    void SetDirectAudioMute(bool mute, uint16_t track);
    bool GetDirectAudioMute(uint16_t track) const;

    // The private scheme.
    static bool SchemeSupported(const char* scheme);
    bool ResourceLoaderShouldWaitForLoadingOfRequestedResource(AVAssetResourceLoader* loader,
                                                               AVAssetResourceLoadingRequest* request) override;
    void ResourceLoaderDidCancelLoadingRequest(AVAssetResourceLoader* loader,
                                               AVAssetResourceLoadingRequest* request) override;

    // What tests look at.
    AVPlayer* GetPlayer() const { return m_Player.Get(); }
    AVPlayerItem* GetPlayerItem() const { return m_PlayerItem.Get(); }
    AVMutableComposition* GetComposition() const { return m_Composition.Get(); }
    AVURLAsset* GetAsset() const { return m_Asset.Get(); }
    int32_t GetCompositionRateMultiplier() const { return m_CompositionRateMultiplier; }
    bool IsChangingCompositionRateMultiplier() const { return m_ChangingCompositionRateMultiplier; }
    CMTime GetPendingSeekTime() const { return m_PendingSeekTime; }
    bool HasDataProvider() const { return m_DataProvider != nullptr; }
    bool AreAssetTracksReady() const { return m_AssetTracksReady; }
    const dynamic_array<MTAudioProcessingTapRef>& GetAudioTaps() const { return m_AudioTaps; }
    size_t GetDirectAudioInfoCount() const { return m_DirectAudioInfos.size(); }

private:
    AVFoundationMediaLoader(PlayerPriv* playerPriv, bool hasSplitAlpha);
    void Prepare(AVRef<AVURLAsset> asset, const std::vector<core::string>& keys);
    void ConfigureOutput();
    bool TrackFormatHasAlpha(AVAssetTrack* track) const;
    static void ObserveValue(void* self, const char* keyPath, AVObject* object, const AVChange& change, void* context);
    static void OnItemNotification(void* self, const char* name, AVObject* object);
    void HandleObservation(const char* keyPath, AVObject* object, const AVChange& change, void* context);
    void DeliverError(const core::string& message);
    // The multiplier that converts asset time to composition time: 1 until the tracks are known.
    int32_t GetTimeMultiplier() const { return m_CompositionRateMultiplier > 0 ? m_CompositionRateMultiplier : 1; }
    void InstallDirectAudioMix(uint16_t track, float volume);

    AVRef<AVURLAsset> m_Asset;
    AVRef<AVPlayerItem> m_PlayerItem;
    AVRef<AVMutableComposition> m_Composition;
    int32_t m_CompositionRateMultiplier;
    CMTime m_PendingSeekTime;
    bool m_ChangingCompositionRateMultiplier;
    AVRef<AVPlayer> m_Player;
    AVRef<AVPlayerItemVideoOutput> m_VideoOutput;
    VideoDataFileProvider* m_DataProvider;
    dynamic_array<MTAudioProcessingTapRef> m_AudioTaps;
    dynamic_array<DirectAudioInfo> m_DirectAudioInfos;
    bool m_Initialized;
    bool m_PlayerReady;
    bool m_PlayerItemReady;
    bool m_AssetTracksReady;
    int32_t m_FailedLoadTracksAttempts;
    bool m_ShouldStartPlaying;
    CGSize m_TrackSize;
    int32_t m_TimeScale;
    double m_Duration;
    float m_PlaybackRate;
    double m_FrameRate;
    bool m_SourceHasAlpha;
    bool m_HasSplitAlpha;
    int32_t m_Status;
    VideoErrorCallback m_ErrorCallback;
    VideoCallback m_ReadyCallback;
    VideoCallback m_ReachedEndCallback;
    VideoCallback m_SeekCompletedCallback;
    void* m_ErrorCallbackTarget;
    void* m_ReadyCallbackTarget;
    void* m_ReachedEndCallbackTarget;
    void* m_SeekCompletedCallbackTarget;
    bool m_Looping;
    std::atomic<PlayerPriv*> m_PlayerPriv;
};

void RegisterVideoRecords();
