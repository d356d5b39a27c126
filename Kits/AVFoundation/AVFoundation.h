#pragma once
// The media kit on Linux: assets, tracks, compositions, player items and players, the video
// output, audio mixes and the resource loader of custom URL schemes, as the engine's video
// back end and the shell's video players use them. No library here decodes movies, so the
// kit opens assets, serves custom schemes through the resource loader's delegate (content
// information with the first two bytes, then a first byte range, as the real framework asks),
// and then reports that the media cannot be played: the asset has no tracks and is not
// playable, and a player item fails with an error saying no decoder exists here.
//
// Scripted mode (AVScript.h) stands in for real media in tests: a URL registered with a script
// gives an asset with the script's tracks, durations, frame rates, format descriptions and
// key-loading outcomes, items whose status, seeks, stalls and ends are reported from the kit's
// thread, solid-colour BGRA frames, and audio-tap cycles.
//
// Threads: the owner calls the kit on any thread (the kit's state is under AVKitLock). Key
// loading completes, item status and current-item changes, seek completions and the item
// notifications are reported on the kit's own thread ("AVFoundation"), as the platform does;
// the resource loader's delegate is called on the queue given with it, and audio taps on the
// kit's audio thread. AVKitWaitIdle (tests) waits until the kit's threads have nothing due.

#include "Kits/AVFoundation/AVObject.h"
#include "Kits/AVFoundation/CoreMedia.h"
#include "Kits/AVFoundation/MediaToolbox.h"
#include "Kits/Foundation/URL.h"
#include "Kits/UIKit/UIGeometry.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DispatchQueue;
struct AVScriptedMedia;

extern const char* const AVPlayerItemDidPlayToEndTimeNotification;
extern const char* const AVPlayerItemPlaybackStalledNotification;
extern const char* const AVPlayerItemFailedToPlayToEndTimeNotification;
extern const char* const AVAudioSessionRouteChangeNotification;
extern const char* const AVAudioTimePitchAlgorithmTimeDomain;
extern const char* const AVAudioTimePitchAlgorithmVarispeed;
extern const char* const AVAudioTimePitchAlgorithmSpectral;
extern const char* const AVFoundationErrorDomain;

constexpr FourCharCode AVMediaTypeVideo = kCMMediaType_Video;
constexpr FourCharCode AVMediaTypeAudio = kCMMediaType_Audio;

enum AVKeyValueStatus
{
    AVKeyValueStatusUnknown = 0,
    AVKeyValueStatusLoading = 1,
    AVKeyValueStatusLoaded = 2,
    AVKeyValueStatusFailed = 3,
    AVKeyValueStatusCancelled = 4,
};

enum AVPlayerItemStatus
{
    AVPlayerItemStatusUnknown = 0,
    AVPlayerItemStatusReadyToPlay = 1,
    AVPlayerItemStatusFailed = 2,
};

enum AVPlayerActionAtItemEnd
{
    AVPlayerActionAtItemEndAdvance = 0,
    AVPlayerActionAtItemEndPause = 1,
    AVPlayerActionAtItemEndNone = 2,
};

// AVError codes the kit reports.
constexpr int64_t AVErrorDecodeFailed = -11821;
constexpr int64_t AVErrorFileFailedToParse = -11829;
constexpr int64_t AVErrorResourceUnavailable = -11800;

// Bytes with an optional deallocator, run when the last reference goes (on that thread).
class NSData : public AVObject
{
public:
    typedef std::function<void(void* bytes, size_t length)> Deallocator;
    static AVRef<NSData> DataWithBytesNoCopy(void* bytes, size_t length, Deallocator deallocator);
    ~NSData() override;
    const void* GetBytes() const { return m_Bytes; }
    size_t GetLength() const { return m_Length; }

private:
    NSData() = default;
    void* m_Bytes = nullptr;
    size_t m_Length = 0;
    Deallocator m_Deallocator;
};

class AVAssetTrack : public AVObject
{
public:
    int32_t trackID = 0;
    FourCharCode mediaType = 0;
    CGSize naturalSize = {0.0, 0.0};
    int32_t naturalTimeScale = 0;
    CMTimeRange timeRange = {kCMTimeZero, kCMTimeZero};
    float nominalFrameRate = 0.0f;
    std::vector<AVRef<CMFormatDescription>> formatDescriptions;
    core::string languageCode; // empty when the track has none
    uint32_t frameColour = 0;  // scripted frames: bytes B, G, R, A from the high byte down
};

class AVAsset : public AVObject
{
public:
    std::vector<AVRef<AVAssetTrack>> GetTracks() const;
    std::vector<AVRef<AVAssetTrack>> GetTracksWithMediaType(FourCharCode mediaType) const;
    CMTime GetDuration() const;
    bool IsPlayable() const;
    // Set by the kit (and by compositions): the asset as loaded.
    void SetContents(std::vector<AVRef<AVAssetTrack>> tracks, CMTime duration, bool playable);
    // The script of a scripted asset (AVScript.h), or null.
    const std::shared_ptr<const AVScriptedMedia>& GetScript() const { return m_Script; }

protected:
    std::shared_ptr<const AVScriptedMedia> m_Script;
    std::vector<AVRef<AVAssetTrack>> m_Tracks;
    CMTime m_Duration = kCMTimeZero;
    bool m_Playable = false;
};

class AVAssetResourceLoader;
class AVAssetResourceLoadingRequest;

// The delegate of a custom URL scheme's resource loader; called on the queue set with it.
class AVAssetResourceLoaderDelegate
{
public:
    virtual ~AVAssetResourceLoaderDelegate() = default;
    virtual bool ResourceLoaderShouldWaitForLoadingOfRequestedResource(AVAssetResourceLoader* loader,
                                                                       AVAssetResourceLoadingRequest* request) = 0;
    virtual void ResourceLoaderDidCancelLoadingRequest(AVAssetResourceLoader* loader,
                                                       AVAssetResourceLoadingRequest* request) = 0;
};

// Setting the delegate waits for a call of the delegate in progress, so once a delegate is
// detached it is never called again.
class AVAssetResourceLoader
{
public:
    void SetDelegate(AVAssetResourceLoaderDelegate* delegate, DispatchQueue* queue);
    AVAssetResourceLoaderDelegate* GetDelegate() const;
    DispatchQueue* GetDelegateQueue() const;
    // The kit's side: asks the delegate on its queue and waits; false without a delegate.
    bool AskDelegate(AVAssetResourceLoadingRequest* request);

private:
    std::mutex m_CallMutex;
    AVAssetResourceLoaderDelegate* m_Delegate = nullptr;
    DispatchQueue* m_Queue = nullptr;
};

struct AVAssetResourceLoadingContentInformationRequest
{
    core::string contentType;
    int64_t contentLength = 0;
    bool byteRangeAccessSupported = false;
};

struct AVAssetResourceLoadingDataRequest
{
    int64_t requestedOffset = 0;
    int64_t requestedLength = 0;
    int64_t currentOffset = 0;
};

class AVAssetResourceLoadingRequest : public AVObject
{
public:
    AVAssetResourceLoadingRequest(const NSURL& url, bool wantsContentInformation, bool wantsData, int64_t offset,
                                  int64_t length);
    const NSURL& GetURL() const { return m_URL; }
    // Null when the request does not ask for it.
    AVAssetResourceLoadingContentInformationRequest* GetContentInformationRequest();
    AVAssetResourceLoadingDataRequest* GetDataRequest();
    void RespondWithData(const AVRef<NSData>& data);
    void FinishLoading();
    bool IsFinished() const { return m_Finished; }
    bool IsCancelled() const { return m_Cancelled; }
    void Cancel() { m_Cancelled = true; }
    // What the delegate answered: the length of each response and their bytes, in order.
    const std::vector<size_t>& GetResponseLengths() const { return m_ResponseLengths; }
    const std::vector<uint8_t>& GetReceivedBytes() const { return m_Received; }

private:
    NSURL m_URL;
    bool m_HasInformation;
    bool m_HasData;
    AVAssetResourceLoadingContentInformationRequest m_Information;
    AVAssetResourceLoadingDataRequest m_Data;
    std::vector<size_t> m_ResponseLengths;
    std::vector<uint8_t> m_Received;
    bool m_Finished = false;
    bool m_Cancelled = false;
};

class AVURLAsset : public AVAsset
{
public:
    // Null for an invalid URL. preferPreciseTiming is AVURLAssetPreferPreciseDurationAndTimingKey.
    static AVRef<AVURLAsset> URLAssetWithURL(const NSURL& url, bool preferPreciseTiming);
    const NSURL& GetURL() const { return m_URL; }
    bool PrefersPreciseTiming() const { return m_PreciseTiming; }
    AVAssetResourceLoader* GetResourceLoader() { return &m_ResourceLoader; }

    // Loads the keys on the kit's thread and then calls the handler there.
    void LoadValuesAsynchronouslyForKeys(const std::vector<core::string>& keys, std::function<void()> handler);
    // error (may be null) receives the failure of a failed key.
    AVKeyValueStatus StatusOfValueForKey(const char* key, NSError* error) const;
    // Cancels the loading still to come (the handler then sees cancelled keys).
    void CancelLoading();

private:
    AVURLAsset() = default;
    void LoadOnKitThread(const std::vector<core::string>& keys);

    NSURL m_URL;
    bool m_PreciseTiming = false;
    AVAssetResourceLoader m_ResourceLoader;
    std::vector<core::string> m_LoadedKeys;
    std::vector<AVKeyValueStatus> m_KeyStatus;
    std::vector<NSError> m_KeyErrors;
    bool m_Cancelled = false;
};

class AVMutableComposition : public AVAsset
{
public:
    static AVRef<AVMutableComposition> Composition();
    // Inserts the asset's tracks (copies) for the range at `at`. False (error set) for an
    // empty or invalid range or no asset.
    bool InsertTimeRange(CMTimeRange range, AVAsset* asset, CMTime at, NSError* error);
    // The range of the composition now lasts `duration`.
    void ScaleTimeRange(CMTimeRange range, CMTime duration);
    int GetScaleCount() const { return m_ScaleCount; }

private:
    AVMutableComposition() = default;
    int m_ScaleCount = 0;
};

class AVPlayerItemTrack : public AVObject
{
public:
    AVRef<AVAssetTrack> assetTrack;
    void SetEnabled(bool enabled);
    bool IsEnabled() const;

private:
    bool m_Enabled = true;
};

class AVMutableAudioMixInputParameters : public AVObject
{
public:
    static AVRef<AVMutableAudioMixInputParameters> AudioMixInputParametersWithTrack(AVAssetTrack* track);
    AVAssetTrack* GetTrack() const { return m_Track.Get(); }
    int32_t GetTrackID() const { return m_TrackID; }
    void SetTrackID(int32_t trackID) { m_TrackID = trackID; }
    void SetVolume(float volume, CMTime time);
    // The last volume set (1 when none was) and whether one was set.
    float GetVolume() const { return m_Volume; }
    bool HasVolume() const { return m_HasVolume; }
    void SetAudioTapProcessor(MTAudioProcessingTapRef tap);
    MTAudioProcessingTapRef GetAudioTapProcessor() const { return m_Tap.Get(); }

private:
    AVMutableAudioMixInputParameters() = default;
    AVRef<AVAssetTrack> m_Track;
    int32_t m_TrackID = 0;
    float m_Volume = 1.0f;
    bool m_HasVolume = false;
    AVRef<MTAudioProcessingTap> m_Tap;
};

class AVMutableAudioMix : public AVObject
{
public:
    static AVRef<AVMutableAudioMix> AudioMix();
    std::vector<AVRef<AVMutableAudioMixInputParameters>> inputParameters;

private:
    AVMutableAudioMix() = default;
};
typedef AVMutableAudioMix AVAudioMix;

class AVPlayerItem;

class AVPlayerItemOutput : public AVObject
{
public:
    AVPlayerItem* GetItem() const { return m_Item; }

protected:
    AVPlayerItem* m_Item = nullptr; // not owned; set by AddOutput, cleared by RemoveOutput
    friend class AVPlayerItem;
};

struct AVPixelBufferAttributes
{
    FourCharCode pixelFormat = kCVPixelFormatType_32BGRA;
    bool metalCompatible = false;
    bool openGLESCompatible = false;
    bool ioSurface = false;
};

class AVPlayerItemVideoOutput : public AVPlayerItemOutput
{
public:
    // Null when outputs cannot be made (scripted: AVScriptSetVideoOutputsFail).
    static AVRef<AVPlayerItemVideoOutput> Create(const AVPixelBufferAttributes& attributes);
    const AVPixelBufferAttributes& GetAttributes() const { return m_Attributes; }
    // A frame exists for the item time (composition time) and differs from the one last
    // copied. Never with real media.
    bool HasNewPixelBufferForItemTime(CMTime itemTime);
    // A new BGRA buffer owned by the caller (CVPixelBufferRelease), or null.
    CVPixelBufferRef CopyPixelBufferForItemTime(CMTime itemTime, CMTime* displayTime);

private:
    AVPlayerItemVideoOutput() = default;
    AVPixelBufferAttributes m_Attributes;
    CMTime m_LastCopied = kCMTimeInvalid;
};

// Reports "status" (its AVPlayerItemStatus) to observers.
class AVPlayerItem : public AVObject
{
public:
    static AVRef<AVPlayerItem> PlayerItemWithAsset(AVAsset* asset);
    ~AVPlayerItem() override;
    AVAsset* GetAsset() const { return m_Asset.Get(); }
    AVPlayerItemStatus GetStatus() const;
    NSError GetError() const;
    std::vector<AVRef<AVPlayerItemTrack>> GetTracks() const;
    // Composition time.
    CMTime GetCurrentTime() const;
    CMTime GetDuration() const;
    void SetAudioTimePitchAlgorithm(const char* algorithm);
    const char* GetAudioTimePitchAlgorithm() const;
    // Each algorithm set, in order (tests).
    std::vector<core::string> GetAudioTimePitchAlgorithmHistory() const;
    void AddOutput(AVPlayerItemOutput* output);
    void RemoveOutput(AVPlayerItemOutput* output);
    std::vector<AVRef<AVPlayerItemOutput>> GetOutputs() const;
    void SetAudioMix(const AVRef<AVMutableAudioMix>& mix);
    AVRef<AVMutableAudioMix> GetAudioMix() const;
    int GetAudioMixChangeCount() const;
    bool CanStepForward() const;
    void StepByCount(int count);
    int GetStepCount() const;

    bool GetValueForKeyPath(const char* keyPath, AVChange& change) const override;

    // The kit's side: status reports, seeks landing, the end of the clip.
    void ReportStatus(AVPlayerItemStatus status, const NSError& error);
    void SetCurrentTime(CMTime time);

private:
    AVPlayerItem() = default;
    AVRef<AVAsset> m_Asset;
    std::vector<AVRef<AVPlayerItemTrack>> m_Tracks;
    std::vector<AVRef<AVPlayerItemOutput>> m_Outputs;
    AVRef<AVMutableAudioMix> m_AudioMix;
    int m_AudioMixChanges = 0;
    AVPlayerItemStatus m_Status = AVPlayerItemStatusUnknown;
    NSError m_Error;
    CMTime m_CurrentTime = kCMTimeZero;
    core::string m_PitchAlgorithm;
    std::vector<core::string> m_PitchHistory;
    int m_Steps = 0;
    bool m_StatusScheduled = false;
    friend class AVPlayer;
};

struct AVSeekRecord
{
    CMTime time;
    CMTime toleranceBefore;
    CMTime toleranceAfter;
    bool hasCompletion;
};

// Reports "currentItem" (the item, or NSNull) to observers.
class AVPlayer : public AVObject
{
public:
    typedef std::function<void(bool finished)> SeekCompletion;

    static AVRef<AVPlayer> PlayerWithPlayerItem(AVPlayerItem* item);
    ~AVPlayer() override;
    AVPlayerItem* GetCurrentItem() const;
    void ReplaceCurrentItemWithPlayerItem(AVPlayerItem* item);
    void Play();
    void Pause();
    float GetRate() const;
    void SetRate(float rate);
    void SeekToTime(CMTime time);
    // The completion runs on the kit's thread: finished true when the seek landed, false when
    // a later seek interrupted it.
    void SeekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter, SeekCompletion completion);
    void SetActionAtItemEnd(AVPlayerActionAtItemEnd action);
    AVPlayerActionAtItemEnd GetActionAtItemEnd() const;
    void SetAllowsExternalPlayback(bool allows);
    bool GetAllowsExternalPlayback() const;

    // What the player was asked (tests).
    int GetPauseCount() const;
    int GetRateChangeCount() const;
    std::vector<AVSeekRecord> GetSeeks() const;
    bool HasPendingSeek() const;
    // Completes the seek in progress (finished), as the kit's thread does unless seeks are
    // held by the script. False when none is in progress.
    bool CompletePendingSeek();

    bool GetValueForKeyPath(const char* keyPath, AVChange& change) const override;

    // The kit's side: the item reached its end; a current item held back is reported.
    void ItemReachedEnd(AVPlayerItem* item);
    bool AttachLateItem();

private:
    AVPlayer() = default;
    void SetCurrentItemNow(AVPlayerItem* item);
    void AttachItem(AVPlayerItem* item);

    AVRef<AVPlayerItem> m_CurrentItem;
    AVRef<AVPlayerItem> m_ItemToAttach; // scripted late current item
    float m_Rate = 0.0f;
    AVPlayerActionAtItemEnd m_ActionAtEnd = AVPlayerActionAtItemEndAdvance;
    bool m_AllowsExternalPlayback = true;
    int m_Pauses = 0;
    int m_RateChanges = 0;
    std::vector<AVSeekRecord> m_Seeks;
    bool m_SeekPending = false;
    CMTime m_PendingSeekTime = kCMTimeInvalid;
    SeekCompletion m_PendingCompletion;
};

class AVAudioSession
{
public:
    static AVAudioSession* SharedInstance();
    bool SetActive(bool active, NSError* error);
    bool IsActive() const { return m_Active; }

private:
    bool m_Active = false;
};

// The kit's own threads; tests wait for them.
DispatchQueue* AVKitQueue();
DispatchQueue* AVKitAudioQueue();
void AVKitWaitIdle();
