/*
 * Opens a video through AVFoundation and brings it to a playable state in asynchronous stages.
 * Open creates the asset and starts loading its keys, Prepare builds the composition, item and
 * player, the observers wait for both the tracks and the current item, and ConfigureOutput
 * attaches the pixel output and reports readiness. Continuations hop to the main queue holding a
 * reference to the loader, and check that it was not terminated meanwhile. Close takes all of this
 * down and puts the loader back to its unopened state.
 */
#include "Runtime/iOS/AVFoundationMediaLoader.h"

#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/iOS/VideoBufferPool.h"
#include "Runtime/iOS/VideoDataProvider.h"

#include <cctype>
#include <cstdarg>

namespace
{
// Only the addresses of these two matter: they are passed as observation contexts, and
// HandleObservation compares against them to tell the item's status from the player's current
// item.
int s_ItemStatusContext;
int s_CurrentItemContext;

bool IsNetworkScheme(const core::string& scheme)
{
    return EqualsIgnoringASCIICase(scheme.c_str(), "http") || EqualsIgnoringASCIICase(scheme.c_str(), "https");
}

// Also true when no main thread has been recorded, so callers then do their work directly and do
// not dispatch to it.
bool OnMainThread()
{
    return !CurrentThread::HasMainThread() || CurrentThread::IsMainThread();
}
} // namespace

AVRef<AVFoundationMediaLoader> AVFoundationMediaLoader::Create(PlayerPriv* playerPriv, bool hasSplitAlpha)
{
    return AVRef<AVFoundationMediaLoader>::Adopt(new AVFoundationMediaLoader(playerPriv, hasSplitAlpha));
}

// Only stores values; nothing is loaded until one of the open calls. The split-alpha choice and
// the player pointer belong to the loader for its whole life, and Close leaves them alone.
AVFoundationMediaLoader::AVFoundationMediaLoader(PlayerPriv* playerPriv, bool hasSplitAlpha)
    : m_CompositionRateMultiplier(0), m_PendingSeekTime(kCMTimeInvalid), m_ChangingCompositionRateMultiplier(false),
      m_DataProvider(nullptr), m_AudioTaps(kMemVideo), m_DirectAudioInfos(kMemVideo), m_Initialized(false),
      m_PlayerReady(false), m_PlayerItemReady(false), m_AssetTracksReady(false), m_FailedLoadTracksAttempts(0),
      m_ShouldStartPlaying(false), m_TrackSize{0.0, 0.0}, m_TimeScale(0), m_Duration(0.0), m_PlaybackRate(0.0f),
      m_FrameRate(0.0), m_SourceHasAlpha(false), m_HasSplitAlpha(hasSplitAlpha), m_Status(0), m_ErrorCallback(nullptr),
      m_ReadyCallback(nullptr), m_ReachedEndCallback(nullptr), m_SeekCompletedCallback(nullptr),
      m_ErrorCallbackTarget(nullptr), m_ReadyCallbackTarget(nullptr), m_ReachedEndCallbackTarget(nullptr),
      m_SeekCompletedCallbackTarget(nullptr), m_Looping(false), m_PlayerPriv(playerPriv)
{
}

// Queued continuations hold a reference, so this cannot run while one of them is still waiting.
// Close copes with a loader that was never opened, as it checks each object before using it.
AVFoundationMediaLoader::~AVFoundationMediaLoader()
{
    Close();
}

bool AVFoundationMediaLoader::OpenWithURL(const core::string& url)
{
    if (url.empty())
        return false;
    core::string text = url;
    if (text.find('\\') != core::string::npos)
    {
        WarningStringMsg("URL passed to VideoPlayer contains '\\' which is explicitly forbidden by RFC 2396. They were "
                         "changed to '/'.\n%s\n",
                         url.c_str());
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\\')
                text[i] = '/';
    }
    const NSURL asURL = NSURL::URLWithString(text.c_str());
    bool opened;
    if (asURL.IsValid() && IsNetworkScheme(asURL.GetScheme()))
        opened = Open(asURL);
    else
    {
        const char* path = text.c_str();
        if (text.size() >= 7)
        {
            char prefix[8];
            // The cast matters for bytes above 127, because tolower is undefined for negative
            // values other than EOF.
            for (int i = 0; i < 7; ++i)
                prefix[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
            prefix[7] = '\0';
            if (core::string(prefix) == "file://")
                path += 7;
        }
        const core::string absolute = ResolveAbsolutePath(path);
        opened = Open(NSURL::FileURLWithPath(absolute.c_str()));
    }
    // Closing after a failure also clears the callbacks, so they have to be set again before
    // another attempt.
    if (!opened)
        Close();
    return opened;
}

// Plays a byte range of a file, such as a clip inside a larger archive. The asset gets a URL in
// the loader's own scheme, which makes AVFoundation ask the resource loader delegate for the data,
// and the delegate serves it from m_DataProvider.
bool AVFoundationMediaLoader::OpenWithFile(const core::string& path, uint64_t offset, uint64_t size)
{
    // Returns before anything is touched, so a clip already open through a provider carries on
    // undisturbed.
    if (m_DataProvider != nullptr || path.empty())
        return false;
    // Has to be set before Open, which installs the resource loader delegate only if a provider
    // exists.
    m_DataProvider = VIREL_NEW(VideoDataFileProvider, kMemVideo)();
    bool opened = false;
    if (m_DataProvider->Init(path, offset, size))
    {
        const core::string text = core::string(kVideoDataScheme) + "://" + AddPercentEscapes(path.c_str());
        opened = Open(NSURL::URLWithString(text.c_str()));
    }
    if (!opened)
        Close();
    return opened;
}

// Creates the asset and starts loading its keys. It refuses to run while an asset is held, so
// Prepare has to drop the old one before it tries again.
bool AVFoundationMediaLoader::Open(const NSURL& url)
{
    if (m_Asset)
        return false;
    AVRef<AVURLAsset> asset;
    if (OnMainThread())
        asset = AVURLAsset::URLAssetWithURL(url, true);
    else
    {
        AVRef<AVFoundationMediaLoader> self(this);
        // The asset is created on the main thread. The call is synchronous, so capturing the local
        // by reference is sound and the variable is filled, or still empty after a termination,
        // when it returns.
        DispatchMainSync(
            [&]
            {
                if (!self->IsTerminated())
                    asset = AVURLAsset::URLAssetWithURL(url, true);
            });
    }
    if (!asset)
        return false;
    m_Asset = asset;
    // Requests arrive on a global queue and not on the main thread, so the delegate methods run
    // beside the rest of the loader.
    if (m_DataProvider != nullptr)
        m_Asset->GetResourceLoader()->SetDelegate(this, DispatchGetGlobalQueue(kDispatchQueuePriorityHigh));

    // Prepare comes back through here on a retry, so results of the earlier attempt are wiped.
    // m_FailedLoadTracksAttempts is left alone on purpose: resetting it here would let the retries
    // go on for ever.
    m_PlayerReady = false;
    m_PlayerItemReady = false;
    m_AssetTracksReady = false;
    m_TrackSize = CGSize{0.0, 0.0};
    m_Duration = 0.0;
    m_FrameRate = 0.0;
    m_SourceHasAlpha = false;
    m_Initialized = true;

    std::vector<core::string> keys;
    keys.push_back("tracks");
    keys.push_back("playable");
    // For a network URL the duration is not asked for, so Prepare neither waits for it nor fails
    // over it.
    if (!IsNetworkScheme(url.GetScheme()))
        keys.push_back("duration");

    AVRef<AVFoundationMediaLoader> self(this);
    // The completion handler may run on any thread, hence the second hop to the main queue. The
    // lambda copies the key list because Open has long returned by then.
    m_Asset->LoadValuesAsynchronouslyForKeys(keys,
                                             [self, keys]
                                             {
                                                 DispatchMainAsync(
                                                     [self, keys]
                                                     {
                                                         if (!self->IsTerminated())
                                                             self->Prepare(self->m_Asset, keys);
                                                     });
                                             });
    return true;
}

// Runs on the main queue once the requested keys have finished loading, successfully or not. The
// asset is taken by value, so it stays alive here even after a retry has reset m_Asset.
void AVFoundationMediaLoader::Prepare(AVRef<AVURLAsset> asset, const std::vector<core::string>& keys)
{
    // The clip was closed while its keys loaded.
    if (!asset)
        return;
    const core::string urlText = asset->GetURL().GetAbsoluteString();
    for (const core::string& key : keys)
    {
        // The handler is called on failure too, so each key's own status has to be looked at.
        if (asset->StatusOfValueForKey(key.c_str(), nullptr) == AVKeyValueStatusLoaded)
            continue;
        if (key == "tracks")
        {
            // Tracks that fail to load get another try with a fresh asset: failures one to four
            // reopen the URL, the fifth falls through to the error below. A reopening that fails
            // at once is reported there as well.
            ++m_FailedLoadTracksAttempts;
            if (m_FailedLoadTracksAttempts <= 4)
            {
                const NSURL url = asset->GetURL();
                // The old asset must stop calling this delegate before it is let go, and m_Asset
                // must be empty or Open would return false.
                m_Asset->GetResourceLoader()->SetDelegate(nullptr, nullptr);
                m_Asset.Reset();
                if (Open(url))
                    return;
            }
        }
        m_Status = 2;
        ReportError("Player failed to load \"%s\"", urlText.c_str());
        return;
    }

    // The count covers failures in a row, so a successful load starts it afresh.
    m_FailedLoadTracksAttempts = 0;
    if (!asset->IsPlayable())
        WarningString("Video may not be playable.");

    // The whole asset is placed at time zero of a composition, and that composition is what gets
    // played. Its length can then be rescaled without touching the asset.
    m_Composition = AVMutableComposition::Composition();
    m_Composition->InsertTimeRange(CMTimeRangeMake(kCMTimeZero, asset->GetDuration()), asset.Get(), kCMTimeZero,
                                   nullptr);
    // Squeezes the content to half its length for now: a 10 second clip takes up 5 seconds until
    // HandleObservation scales it to the track's full duration.
    m_Composition->ScaleTimeRange(CMTimeRangeMake(kCMTimeZero, m_Composition->GetDuration()),
                                  CMTimeMultiplyByRatio(asset->GetDuration(), 1, 2));

    m_PlayerItem = AVPlayerItem::PlayerItemWithAsset(m_Composition.Get());
    if (!m_PlayerItem)
    {
        ReportError("Player failed to create playback item for [%s]", urlText.c_str());
        return;
    }
    m_PlayerItem->SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmTimeDomain);
    // The initial option can deliver the first status during this very call. m_PlayerItem is
    // therefore assigned beforehand, since HandleObservation ignores any other object.
    AVAddObserver(m_PlayerItem.Get(), this, "status", &AVFoundationMediaLoader::ObserveValue,
                  kAVObservingNew | kAVObservingInitial, &s_ItemStatusContext);
    AVAddNotificationObserver(this, AVPlayerItemDidPlayToEndTimeNotification, m_PlayerItem.Get(),
                              &AVFoundationMediaLoader::OnItemNotification);
    AVAddNotificationObserver(this, AVPlayerItemPlaybackStalledNotification, m_PlayerItem.Get(),
                              &AVFoundationMediaLoader::OnItemNotification);

    m_Player = AVPlayer::PlayerWithPlayerItem(m_PlayerItem.Get());
    if (!m_Player)
    {
        ReportError("Player failed to initialize with [%s]", urlText.c_str());
        return;
    }
    // The player already has its item, so the initial notification can set m_PlayerItemReady
    // straight away.
    AVAddObserver(m_Player.Get(), this, "currentItem", &AVFoundationMediaLoader::ObserveValue,
                  kAVObservingNew | kAVObservingInitial, &s_CurrentItemContext);
    m_Player->ReplaceCurrentItemWithPlayerItem(m_PlayerItem.Get());
}

// Turns the plain callback back into a method call. The pointer holds no reference, so Close must
// remove the observers before the loader goes away.
void AVFoundationMediaLoader::ObserveValue(void* self, const char* keyPath, AVObject* object, const AVChange& change,
                                           void* context)
{
    static_cast<AVFoundationMediaLoader*>(self)->HandleObservation(keyPath, object, change, context);
}

// Collects the two conditions for playback, which may come in either order: the tracks have been
// read and the player has a current item. Whichever arrives last queues ConfigureOutput.
void AVFoundationMediaLoader::HandleObservation(const char* keyPath, AVObject* object, const AVChange& change,
                                                void* context)
{
    // Taken before the flags change, so the check at the end sees the step from not ready to ready
    // and repeated notifications do not queue the output again.
    const bool wasReady = m_PlayerItemReady && m_AssetTracksReady;
    if (context == &s_ItemStatusContext)
    {
        // Drops a notification from an item that is no longer the current one, or one that arrives
        // after the asset was released.
        if (object != m_PlayerItem.Get() || core::string(keyPath) != "status" || !m_Asset)
            return;
        const core::string urlText = m_Asset->GetURL().GetAbsoluteString();
        if (change.newValue == AVPlayerItemStatusFailed)
            ReportError("Error decoding %s\n%s", urlText.c_str(),
                        m_PlayerItem->GetError().localizedDescription.c_str());
        else if (change.newValue == AVPlayerItemStatusReadyToPlay && !m_AssetTracksReady)
        {
            // Reached on the first ready status only; once m_AssetTracksReady is set, later ones
            // change nothing.
            std::vector<AVRef<AVAssetTrack>> video = m_Asset->GetTracksWithMediaType(AVMediaTypeVideo);
            if (video.empty())
                ReportError("No video tracks found in %s", urlText.c_str());
            else
            {
                AVAssetTrack* track = video[0].Get();
                // The size comes from the first format description where there is one, with both
                // the pixel aspect ratio and the clean aperture left out, and from the track's
                // natural size otherwise.
                m_TrackSize = track->formatDescriptions.empty() ? track->naturalSize
                                                                : CMVideoFormatDescriptionGetPresentationDimensions(
                                                                      track->formatDescriptions[0].Get(), false, false);
                m_TimeScale = track->naturalTimeScale;
                m_Duration = CMTimeGetSeconds(track->timeRange.duration);
                m_FrameRate = track->nominalFrameRate;
                m_SourceHasAlpha = TrackFormatHasAlpha(track);
                m_AssetTracksReady = true;
                m_CompositionRateMultiplier = 1;
                // Undoes the halving done in Prepare. With the multiplier at 1 the content gets
                // the video track's own duration, so a 10 second track goes from 5 back to 10
                // seconds.
                m_Composition->ScaleTimeRange(
                    CMTimeRangeMake(kCMTimeZero, m_Composition->GetDuration()),
                    CMTimeMultiplyByRatio(track->timeRange.duration, 1, m_CompositionRateMultiplier));
                // The item already uses the time-domain algorithm, so setting that alone would
                // change nothing. Passing through varispeed makes it a real change after the
                // rescaling, and the item ends as it began.
                m_PlayerItem->SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmVarispeed);
                m_PlayerItem->SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmTimeDomain);
            }
        }
    }
    else if (context == &s_CurrentItemContext)
    {
        // A null item, as when the player's item is taken away, does not clear the flag; Open and
        // Close do that.
        if (!change.newIsNull)
            m_PlayerItemReady = true;
    }
    else
        return;

    if (m_PlayerItemReady && m_AssetTracksReady && !wasReady)
    {
        AVRef<AVFoundationMediaLoader> self(this);
        // Queued instead of called, so the output is set up after the observer has returned.
        DispatchMainAsync(
            [self]
            {
                if (!self->IsTerminated())
                    self->ConfigureOutput();
            });
    }
}

// The loader subscribes to two notifications with this handler, so a name other than the end of
// playback means a stall.
void AVFoundationMediaLoader::OnItemNotification(void* self, const char* name, AVObject*)
{
    AVFoundationMediaLoader* loader = static_cast<AVFoundationMediaLoader*>(self);
    if (core::string(name) == AVPlayerItemDidPlayToEndTimeNotification)
        loader->PlayerReachedEnd();
    else
        loader->HandleStallNotification();
}

void AVFoundationMediaLoader::ConfigureOutput()
{
    // An existing output means the setup is done. An item that is gone means the clip was closed
    // while this call was queued.
    if (m_VideoOutput || !m_PlayerItem)
        return;
    AVPixelBufferAttributes attributes;
    attributes.pixelFormat = kCVPixelFormatType_32BGRA;
    attributes.metalCompatible = true;
    attributes.openGLESCompatible = true;
    attributes.ioSurface = true;
    m_VideoOutput = AVPlayerItemVideoOutput::Create(attributes);
    if (!m_VideoOutput)
    {
        ReportError("Player failed to create video output.");
        return;
    }
    m_PlayerItem->AddOutput(m_VideoOutput.Get());
    ConfigureAudioOutput();

    bool videoEnabled = false;
    // Leaves only the first video track enabled. For an audio track followed by two video tracks,
    // the audio is left as it was, the first video is switched on and the second off.
    for (const AVRef<AVPlayerItemTrack>& track : m_PlayerItem->GetTracks())
    {
        if (!track->assetTrack || track->assetTrack->mediaType != AVMediaTypeVideo)
            continue;
        track->SetEnabled(!videoEnabled);
        videoEnabled = true;
    }

    // Set before the callback, so that IsReady already answers true inside it. Playback starts
    // only after the callback has returned.
    m_PlayerReady = true;
    if (m_ReadyCallback != nullptr)
        m_ReadyCallback(m_ReadyCallbackTarget);
    if (m_ShouldStartPlaying)
        Play();
}

// Looks at the first format description only. Uncompressed 32-bit ARGB and BGRA count as having
// alpha; ProRes 4444 may come with or without it, and the depth decides: 32 means alpha, while 24
// or no depth entry means none.
bool AVFoundationMediaLoader::TrackFormatHasAlpha(AVAssetTrack* track) const
{
    if (track == nullptr || track->formatDescriptions.empty())
        return false;
    CMFormatDescriptionRef description = track->formatDescriptions[0].Get();
    const FourCharCode subtype = CMFormatDescriptionGetMediaSubType(description);
    if (subtype == kCVPixelFormatType_32ARGB || subtype == kCVPixelFormatType_32BGRA)
        return true;
    if (subtype == kCMVideoCodecType_AppleProRes4444)
    {
        int32_t depth = 0;
        return CMFormatDescriptionGetDepthExtension(description, &depth) && depth == 32;
    }
    return false;
}

bool AVFoundationMediaLoader::IsReady() const
{
    return m_Player && m_PlayerReady;
}

// The target is handed back as the callback's first argument and is not owned, so it must outlive
// its registration. Close clears both.
void AVFoundationMediaLoader::SetErrorCallback(VideoErrorCallback callback, void* target)
{
    m_ErrorCallback = callback;
    m_ErrorCallbackTarget = target;
}

void AVFoundationMediaLoader::SetReadyCallback(VideoCallback callback, void* target)
{
    m_ReadyCallback = callback;
    m_ReadyCallbackTarget = target;
}

void AVFoundationMediaLoader::SetReachedEndCallback(VideoCallback callback, void* target)
{
    m_ReachedEndCallback = callback;
    m_ReachedEndCallbackTarget = target;
}

// Formats at once, because the argument list and the strings it points to do not outlast this
// call. Off the main thread only the finished text travels, and the error is dropped if the loader
// was terminated before the main queue got to it.
void AVFoundationMediaLoader::ReportError(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const core::string message = VFormatString(format, arguments);
    va_end(arguments);
    if (OnMainThread())
    {
        DeliverError(message);
        return;
    }
    AVRef<AVFoundationMediaLoader> self(this);
    DispatchMainAsync(
        [self, message]
        {
            if (!self->IsTerminated())
                self->DeliverError(message);
        });
}

void AVFoundationMediaLoader::DeliverError(const core::string& message)
{
    if (m_ErrorCallback != nullptr)
        m_ErrorCallback(m_ErrorCallbackTarget, core::string(message.c_str(), kMemString));
}

// Converts a time in the asset to one in the rescaled composition by dividing by the time
// multiplier: with a multiplier of 2, second 6 of the asset is second 3 of the item. Null means
// there is no output yet or no new frame for that time. The caller owns the returned buffer and
// must release it.
CVPixelBufferRef AVFoundationMediaLoader::CopyPixelBufferForItemTime(CMTime assetTime)
{
    if (!m_VideoOutput)
        return nullptr;
    const CMTime itemTime = CMTimeMultiplyByRatio(assetTime, 1, GetTimeMultiplier());
    if (!m_VideoOutput->HasNewPixelBufferForItemTime(itemTime))
        return nullptr;
    return m_VideoOutput->CopyPixelBufferForItemTime(itemTime, nullptr);
}

unsigned AVFoundationMediaLoader::GetWidth() const
{
    if (!m_AssetTracksReady)
        return 0;
    const unsigned width = static_cast<unsigned>(m_TrackSize.width);
    // With split alpha only half of the frame's width counts as picture: a track 3840 wide reports
    // 1920. The height is not reduced.
    return m_HasSplitAlpha ? width >> 1 : width;
}

unsigned AVFoundationMediaLoader::GetHeight() const
{
    return m_AssetTracksReady ? static_cast<unsigned>(m_TrackSize.height) : 0;
}

// 1 stands for a picture with alpha and 0 for one without. Split alpha is known from construction,
// so it answers before the tracks are ready; the source's own alpha counts only afterwards.
int AVFoundationMediaLoader::GetPixelFormat() const
{
    if (m_HasSplitAlpha)
        return 1;
    return m_AssetTracksReady && m_SourceHasAlpha ? 1 : 0;
}

double AVFoundationMediaLoader::GetFrameRate() const
{
    return m_AssetTracksReady ? m_FrameRate : 0.0;
}

double AVFoundationMediaLoader::GetDuration() const
{
    return m_AssetTracksReady ? m_Duration : 0.0;
}

// Until the tracks are ready this gives a large non-zero scale, so it can be used as a divisor at
// any time.
int AVFoundationMediaLoader::GetTimeScale() const
{
    return m_AssetTracksReady ? m_TimeScale : 1000000000;
}

// Takes the clip down in an order that first cuts off every source of callbacks and only then
// releases the objects. It can be called on an unopened or partly opened loader, and again after
// an earlier close.
void AVFoundationMediaLoader::Close()
{
    // Fetched first, because the player's item is replaced with null further down.
    AVPlayerItem* current = m_Player ? m_Player->GetCurrentItem() : nullptr;
    if (m_Player)
        m_Player->Pause();
    if (current != nullptr)
        AVRemoveObserver(current, this, "status");
    if (m_PlayerItem)
        AVRemoveObserver(m_PlayerItem.Get(), this, "status");
    if (m_Player)
        AVRemoveObserver(m_Player.Get(), this, "currentItem");
    // A null object removes the subscription whichever item it was made for.
    AVRemoveNotificationObserver(this, AVPlayerItemDidPlayToEndTimeNotification, nullptr);
    AVRemoveNotificationObserver(this, AVPlayerItemPlaybackStalledNotification, nullptr);
    // Has to come before the provider is deleted below, as the delegate reads from it.
    if (m_Asset)
        m_Asset->GetResourceLoader()->SetDelegate(nullptr, nullptr);
    if (m_PlayerItem && m_VideoOutput)
        m_PlayerItem->RemoveOutput(m_VideoOutput.Get());
    // The currentItem observer is already gone, so this change is not reported back to the loader.
    if (m_Player)
        m_Player->ReplaceCurrentItemWithPlayerItem(nullptr);
    for (size_t i = 0; i < m_AudioTaps.size(); ++i)
    {
        // CFRelease must not be given null. The slots stay in the array but are emptied, so a
        // second Close does not release a tap twice.
        if (m_AudioTaps[i] != nullptr)
            CFRelease(m_AudioTaps[i]);
        m_AudioTaps[i] = nullptr;
    }
    m_VideoOutput.Reset();
    m_Asset.Reset();
    m_PlayerItem.Reset();
    m_Composition.Reset();
    m_CompositionRateMultiplier = 0;
    m_PendingSeekTime = kCMTimeInvalid;
    m_ChangingCompositionRateMultiplier = false;
    m_Player.Reset();
    if (m_DataProvider != nullptr)
    {
        VIREL_DELETE(m_DataProvider, kMemVideo);
        m_DataProvider = nullptr;
    }
    m_TrackSize = CGSize{0.0, 0.0};
    m_Duration = 0.0;
    m_SourceHasAlpha = false;
    m_PlayerReady = false;
    m_PlayerItemReady = false;
    m_AssetTracksReady = false;
    m_FailedLoadTracksAttempts = 0;
    m_ShouldStartPlaying = false;
    m_Status = 0;
    m_Looping = false;
    // From here on no callback reaches the former targets: DeliverError, for one, does nothing
    // when its callback is null.
    m_ErrorCallback = nullptr;
    m_ReadyCallback = nullptr;
    m_ReachedEndCallback = nullptr;
    m_SeekCompletedCallback = nullptr;
    m_ErrorCallbackTarget = nullptr;
    m_ReadyCallbackTarget = nullptr;
    m_ReachedEndCallbackTarget = nullptr;
    m_SeekCompletedCallbackTarget = nullptr;
    m_Initialized = false;
}

// An exact, case-sensitive match, unlike the test for network schemes.
bool AVFoundationMediaLoader::SchemeSupported(const char* scheme)
{
    return scheme != nullptr && core::string(scheme) == kVideoDataScheme;
}

bool AVFoundationMediaLoader::ResourceLoaderShouldWaitForLoadingOfRequestedResource(
    AVAssetResourceLoader*, AVAssetResourceLoadingRequest* request)
{
    // False tells AVFoundation that this delegate will not supply the resource. That holds for
    // each scheme but the loader's own.
    if (request == nullptr || !SchemeSupported(request->GetURL().GetScheme().c_str()))
        return false;
    return ServeVideoResourceRequest(request, m_DataProvider, m_AssetTracksReady);
}

void AVFoundationMediaLoader::ResourceLoaderDidCancelLoadingRequest(AVAssetResourceLoader*,
                                                                    AVAssetResourceLoadingRequest*)
{
}

void RegisterVideoRecords()
{
    RegisterVideoBufferPoolRecords();
}
