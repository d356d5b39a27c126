/*
 * Plays one movie at a time through a kit player and, for the texture path, an asset reader.
 * LoadVideo starts key loading, PrepareAsset then builds the item and the player, and two
 * observations, the item's status and the player's current item, must both arrive before
 * BecomeReady lets playback start. Play serves the three targets, and CurFrameTexture is then
 * polled to pull decoded frames up to the player's clock. Kit callbacks reach the object through
 * OnMainQueue and a shared token, except the audio-route handler, which only sets a flag shared by
 * all players. UnloadPlayer takes everything down and leaves the object fit for another LoadVideo.
 */
#include "Classes/Virel/VideoPlayer.h"

#include "Kits/AVFoundation/AVAssetReader.h"
#include "Kits/Foundation/Dispatch.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// The observation contexts.
void* const kItemStatusContext = reinterpret_cast<void*>(1);
void* const kCurrentItemContext = reinterpret_cast<void*>(2);

// Atomic because the route handler sets it directly on the notifying thread, while CurFrameTexture
// reads it from the owner's.
std::atomic<bool> s_AudioRouteChanged{false};
} // namespace

// The player a queued report is for, while it lives and has not unloaded since. Main thread.
struct VideoPlayer::Token
{
    // Set to null to kill the token; a queued report then does nothing when its turn comes.
    VideoPlayer* player;
};

namespace
{
// The closure holds the token, not the player, so it may outlive the player. The pointer is tested
// when the closure runs, not when it is queued, and since unloading happens on the same thread, it
// cannot change between the test and the start of the report.
void OnMainQueue(const std::shared_ptr<VideoPlayer::Token>& token, std::function<void(VideoPlayer&)> report)
{
    DispatchMainAsync(
        [token, report]
        {
            if (token->player != nullptr)
                report(*token->player);
        });
}
} // namespace

void InitVideoSampling(CMVideoSampling* sampling)
{
    sampling->cvImageBuffer.Reset();
    sampling->cvTextureCacheTexture = nullptr;
    // The texture cache is the rendering surface's; none exists on this system.
    sampling->cvTextureCache = nullptr;
}

void ReleaseVideoSampling(CMVideoSampling* sampling)
{
    sampling->cvImageBuffer.Reset();
    sampling->cvTextureCacheTexture = nullptr;
    sampling->cvTextureCache = nullptr;
}

intptr_t SampleVideoBuffer(CMVideoSampling* sampling, CMSampleBufferRef buffer, int* outWidth, int* outHeight)
{
    sampling->cvImageBuffer = AVRef<CVPixelBuffer>(CMSampleBufferGetImageBuffer(buffer));
    // A sample without an image buffer counts as 0 by 0, and both sizes are still written out.
    const int width = sampling->cvImageBuffer ? sampling->cvImageBuffer->GetWidth() : 0;
    const int height = sampling->cvImageBuffer ? sampling->cvImageBuffer->GetHeight() : 0;
    if (outWidth != nullptr)
        *outWidth = width;
    if (outHeight != nullptr)
        *outHeight = height;
    // A texture is made from the image buffer through the cache; without one no texture exists.
    sampling->cvTextureCacheTexture = nullptr;
    return LastSampledVideoTexture(sampling);
}

intptr_t LastSampledVideoTexture(const CMVideoSampling* sampling)
{
    return reinterpret_cast<intptr_t>(sampling->cvTextureCacheTexture);
}

VideoPlayer::VideoPlayer()
    : m_Duration(kCMTimeZero), m_CurTime(kCMTimeZero), m_CurFrameTimestamp(kCMTimeZero),
      m_LastFrameTimestamp(kCMTimeZero), m_Token(std::make_shared<Token>(Token{this}))
{
}

VideoPlayer::~VideoPlayer()
{
    // UnloadPlayer ends by making a new live token, so killing the old one is not enough: the next
    // line kills the new one as well, before the object goes away.
    UnloadPlayer();
    m_Token->player = nullptr;
}

bool VideoPlayer::LoadVideo(const NSURL& url)
{
    AVRef<AVURLAsset> asset = AVURLAsset::URLAssetWithURL(url, false);
    if (!asset)
        return false;
    // The handler gets a copy of the token as it stands now, so an unload before the keys are
    // loaded drops this load. Capturing the asset keeps it alive until PrepareAsset has taken it
    // over.
    const std::shared_ptr<Token> token = m_Token;
    asset->LoadValuesAsynchronouslyForKeys(
        {core::string("tracks"), core::string("playable")},
        [token, asset] { OnMainQueue(token, [asset](VideoPlayer& player) { player.PrepareAsset(asset.Get()); }); });
    return true;
}

// Runs on the main queue once both keys have an outcome. A failure returns before DropItem, so an
// item that was already loaded stays in place.
void VideoPlayer::PrepareAsset(AVURLAsset* asset)
{
    for (const char* key : {"tracks", "playable"})
    {
        NSError error;
        if (asset->StatusOfValueForKey(key, &error) == AVKeyValueStatusFailed)
        {
            ReportError(error, "prepareAsset");
            return;
        }
    }
    if (!asset->IsPlayable())
    {
        ReportErrorWithString("Item cannot be played", "prepareAsset");
        return;
    }
    // The old item's observers have to come off while m_PlayerItem still points to it, so this
    // goes before the assignment.
    DropItem();
    m_PlayerItem = AVPlayerItem::PlayerItemWithAsset(asset);
    // The initial option reports the present value at registration too, so a status reached before
    // this line is not missed.
    AVAddObserver(m_PlayerItem.Get(), this, "status", &OnObservedValue, kAVObservingNew | kAVObservingInitial,
                  kItemStatusContext);
    AVAddNotificationObserver(this, AVPlayerItemDidPlayToEndTimeNotification, m_PlayerItem.Get(), &OnItemEnd);
    // The player is made for the first item and reused for later ones until UnloadPlayer, so its
    // own two observers are added only here.
    if (!m_Player)
    {
        m_Player = AVPlayer::PlayerWithPlayerItem(m_PlayerItem.Get());
        AVAddObserver(m_Player.Get(), this, "currentItem", &OnObservedValue, kAVObservingNew | kAVObservingInitial,
                      kCurrentItemContext);
        m_Player->SetAllowsExternalPlayback(false);
        AVAudioSession::SharedInstance()->SetActive(true, nullptr);
        AVAddNotificationObserver(this, AVAudioSessionRouteChangeNotification, nullptr, &OnAudioRouteChange);
    }
    // A player just made already holds the item and is only sent to the start. On a second load
    // without an unload it still holds the previous item, so the new one is swapped in.
    if (m_Player->GetCurrentItem() != m_PlayerItem.Get())
        m_Player->ReplaceCurrentItemWithPlayerItem(m_PlayerItem.Get());
    else
        m_Player->SeekToTime(kCMTimeZero);
}

// Only plain values are copied out of the change into the closures, as the closures run after this
// call has returned. The context tells the two observations apart.
void VideoPlayer::OnObservedValue(void* observer, const char*, AVObject*, const AVChange& change, void* context)
{
    VideoPlayer* self = static_cast<VideoPlayer*>(observer);
    if (context == kItemStatusContext)
    {
        const int64_t status = change.newValue;
        OnMainQueue(self->m_Token, [status](VideoPlayer& player) { player.ObserveItemStatus(status); });
    }
    else if (context == kCurrentItemContext)
    {
        const bool isNull = change.newIsNull || change.newObject == nullptr;
        OnMainQueue(self->m_Token, [isNull](VideoPlayer& player) { player.ObserveCurrentItem(isNull); });
    }
}

void VideoPlayer::ObserveItemStatus(int64_t status)
{
    if (!m_PlayerItem)
        return;
    if (status == AVPlayerItemStatusReadyToPlay)
    {
        std::vector<AVRef<AVAssetTrack>> video = m_PlayerItem->GetAsset()->GetTracksWithMediaType(AVMediaTypeVideo);
        // A movie with sound only has no video track and leaves the size as it was.
        if (!video.empty())
            m_VideoSize = video[0]->naturalSize;
        // Taken before readiness is announced, since PrepareReader limits its time range to this
        // duration.
        m_Duration = m_PlayerItem->GetDuration();
        m_AssetReady = true;
        if (m_ItemReady)
            BecomeReady();
    }
    else if (status == AVPlayerItemStatusFailed)
        ReportError(m_PlayerItem->GetError(), "prepareAsset");
}

void VideoPlayer::ObserveCurrentItem(bool isNull)
{
    if (isNull)
        return;
    // The two reports may come in either order. If the status comes first, m_AssetReady is set and
    // nothing else happens; this call then finds both flags true and announces readiness. In the
    // other order ObserveItemStatus does it.
    m_ItemReady = true;
    if (m_AssetReady)
        BecomeReady();
}

// The m_PlayerReady test makes the delegate hear of readiness once; only UnloadPlayer clears the
// flag for another round.
void VideoPlayer::BecomeReady()
{
    if (m_PlayerReady)
        return;
    m_PlayerReady = true;
    if (m_Delegate != nullptr)
        m_Delegate->OnPlayerReady();
}

void VideoPlayer::OnItemEnd(void* observer, const char*, AVObject*)
{
    OnMainQueue(static_cast<VideoPlayer*>(observer)->m_Token,
                [](VideoPlayer& player)
                {
                    if (player.m_Delegate != nullptr)
                        player.m_Delegate->OnPlayerDidFinishPlayingVideo();
                });
}

void VideoPlayer::OnAudioRouteChange(void*, const char*, AVObject*)
{
    // Needs no token or main queue, because it touches no player, only the shared flag.
    s_AudioRouteChanged.store(true);
}

bool VideoPlayer::HasSeenAudioRouteChange()
{
    return s_AudioRouteChanged.load();
}

// The target's own preparation comes first, and a failure there returns before playback is
// started. kPlayForLayer needs none, as its caller attaches the player to a layer itself.
bool VideoPlayer::Play(PlayTarget target, VideoPlayerView* view)
{
    if (!m_PlayerReady)
        return false;
    if (target == kPlayToView)
    {
        if (view == nullptr)
            return false;
        view->SetPlayer(m_Player.Get());
    }
    else if (target == kPlayToTexture && !PrepareReader())
        return false;
    // With both times at zero, the first frame later than zero counts as new in CurFrameTexture.
    m_CurFrameTimestamp = kCMTimeZero;
    m_LastFrameTimestamp = kCMTimeZero;
    m_Player->Play();
    return true;
}

bool VideoPlayer::PlayVideoPlayer()
{
    return Play(kPlayForLayer, nullptr);
}

bool VideoPlayer::PlayToView(VideoPlayerView* view)
{
    return Play(kPlayToView, view);
}

bool VideoPlayer::PlayToTexture()
{
    return Play(kPlayToTexture, nullptr);
}

bool VideoPlayer::PrepareReader()
{
    if (!m_PlayerReady)
        return false;
    // An asset reader runs forward through its range once, so each start of the texture path needs
    // a new one.
    CleanupAssetReader();
    // Only a URL asset has an address to test; the cast gives null for another kind of asset,
    // which is reported the same way as a URL that is not a file.
    AVURLAsset* asset = dynamic_cast<AVURLAsset*>(m_PlayerItem->GetAsset());
    if (asset == nullptr || !CanPlayToTexture(asset->GetURL()))
    {
        ReportErrorWithString("non-file url. no video to texture.", "prepareReader");
        return false;
    }
    NSError error;
    m_Reader = AVAssetReader::AssetReaderWithAsset(asset, &error);
    if (!m_Reader)
    {
        // Without a reader no output can be added either; one report says why.
        ReportError(error, "prepareReader");
        return false;
    }
    std::vector<AVRef<AVAssetTrack>> video = asset->GetTracksWithMediaType(AVMediaTypeVideo);
    if (video.empty())
    {
        // Nothing to decode: the movie has sound only.
        ReportErrorWithString("no video track. no video to texture.", "prepareReader");
        CleanupAssetReader();
        return false;
    }
    AVPixelBufferAttributes settings;
    settings.pixelFormat = kCVPixelFormatType_32BGRA;
    m_VideoOut = AVAssetReaderTrackOutput::AssetReaderTrackOutputWithTrack(video[0].Get(), settings);
    // Lets the output hand over its own buffers without a copy, so the frames must be treated as
    // read-only.
    m_VideoOut->SetAlwaysCopiesSampleData(false);
    if (!m_Reader->CanAddOutput(m_VideoOut.Get()))
    {
        ReportErrorWithString("canAddOutput returned false", "prepareReader");
        return false;
    }
    // The time range and the output must be set before StartReading; a reader accepts neither once
    // it is reading.
    m_Reader->SetTimeRange(CMTimeRangeMake(kCMTimeZero, m_Duration));
    m_Reader->AddOutput(m_VideoOut.Get());
    if (!m_Reader->StartReading())
    {
        ReportError(m_Reader->GetError(), "prepareReader");
        return false;
    }
    ReleaseVideoSampling(&m_VideoSampling);
    InitVideoSampling(&m_VideoSampling);
    return true;
}

intptr_t VideoPlayer::CurFrameTexture()
{
    if (!m_Reader)
        return 0;
    const intptr_t lastTexture = LastSampledVideoTexture(&m_VideoSampling);
    AVPlayerItem* item = m_Player ? m_Player->GetCurrentItem() : nullptr;
    const CMTime time = item != nullptr ? item->GetCurrentTime() : kCMTimeZero;
    if (HasSeenAudioRouteChange() && m_Player && m_Player->GetRate() == 0.0f)
        m_Player->SetRate(1.0f);
    // An unmoved clock needs no new frame, and a reader that has finished, failed or been
    // cancelled has none to give.
    if (CMTimeCompare(time, m_CurTime) == 0 || m_Reader->GetStatus() != AVAssetReaderStatusReading)
        return lastTexture;
    // With frames at 0, 0.033 and 0.067 s and the clock at 0.05, the loop reads all three and
    // stops at 0.067. At 0.06 on the next call the loop does not run, the two frame times are
    // equal, and the last texture is returned.
    m_CurTime = time;
    // The frame kept is the first whose time lies after the player's.
    while (m_Reader->GetStatus() == AVAssetReaderStatusReading && CMTimeCompare(m_CurFrameTimestamp, m_CurTime) <= 0)
    {
        // The copy call hands its reference to the caller, so Adopt takes it over.
        m_CMSampleBuffer = AVRef<CMSampleBuffer>::Adopt(m_VideoOut->CopyNextSampleBuffer());
        // No sample means the reader has reached its end or failed. The last frame is released
        // here, so later calls that return early answer 0 as well.
        if (!m_CMSampleBuffer)
        {
            CleanupCVTextureCache();
            return 0;
        }
        m_CurFrameTimestamp = CMSampleBufferGetPresentationTimeStamp(m_CMSampleBuffer.Get());
    }
    if (CMTimeCompare(m_LastFrameTimestamp, m_CurFrameTimestamp) >= 0)
        return lastTexture;
    m_LastFrameTimestamp = m_CurFrameTimestamp;
    int width = 0;
    int height = 0;
    const intptr_t texture = SampleVideoBuffer(&m_VideoSampling, m_CMSampleBuffer.Get(), &width, &height);
    // From the first sampled frame on, the size is that of the decoded image, not the track's
    // natural size.
    m_VideoSize = CGSize{double(width), double(height)};
    return texture;
}

bool VideoPlayer::IsPlaying() const
{
    return m_PlayerReady && m_Player && m_Player->GetRate() != 0.0f;
}

void VideoPlayer::Pause()
{
    if (m_PlayerReady && IsPlaying())
        m_Player->Pause();
}

void VideoPlayer::Resume()
{
    if (m_PlayerReady && !IsPlaying())
        m_Player->Play();
}

void VideoPlayer::Rewind()
{
    SeekToTimestamp(kCMTimeZero);
}

void VideoPlayer::SeekTo(float seconds)
{
    // A timescale of 1 can only express whole seconds; SeekToTimestamp takes finer times.
    SeekToTimestamp(CMTimeMakeWithSeconds(seconds, 1));
}

void VideoPlayer::SeekToTimestamp(CMTime time)
{
    if (m_Player)
        m_Player->SeekToTime(time);
    // Both frame times move to the target, so the next frame handed out must be later than it.
    m_CurFrameTimestamp = time;
    m_LastFrameTimestamp = time;
}

bool VideoPlayer::SetAudioVolume(float volume)
{
    if (!m_PlayerReady)
        return false;
    // Each call builds a new mix that replaces the previous one, with one entry per audio track,
    // matched by track ID and in force from time zero. A movie without sound gets an empty mix and
    // still returns true.
    AVRef<AVMutableAudioMix> mix = AVMutableAudioMix::AudioMix();
    for (const AVRef<AVAssetTrack>& track : m_PlayerItem->GetAsset()->GetTracksWithMediaType(AVMediaTypeAudio))
    {
        AVRef<AVMutableAudioMixInputParameters> parameters =
            AVMutableAudioMixInputParameters::AudioMixInputParametersWithTrack(track.Get());
        parameters->SetVolume(volume, kCMTimeZero);
        parameters->SetTrackID(track->trackID);
        mix->inputParameters.push_back(parameters);
    }
    m_PlayerItem->SetAudioMix(mix);
    return true;
}

float VideoPlayer::DurationSeconds() const
{
    return CMTIME_IS_VALID(m_Duration) ? float(CMTimeGetSeconds(m_Duration)) : 0.0f;
}

bool VideoPlayer::CanPlayToTexture(const NSURL& url)
{
    return url.IsFileURL();
}

bool VideoPlayer::CheckScalingModeAspectFill(CGSize videoSize, CGSize screenSize)
{
    const float videoWidth = float(videoSize.width);
    const float videoHeight = float(videoSize.height);
    // The ratio of the two aspect ratios. Equal ratios give 1 and pass. A 1000x1000 video on a
    // 2001x2000 screen gives about 0.9995, and 999.5 rounds up to 1000 on both sides, so it passes
    // too. A 1440x1080 video on 1920x1080 gives 0.75 and fails, as does a ratio clearly above 1.
    const float f = (videoWidth / videoHeight) / (float(screenSize.width) / float(screenSize.height));
    return videoWidth == ceilf(videoWidth * f) && videoHeight == ceilf(videoHeight * f);
}

void VideoPlayer::ReportError(const NSError& error, const char* category)
{
    std::printf("[%s]Error: %s\n", category, error.localizedDescription.c_str());
    if (!error.localizedFailureReason.empty())
        std::printf("%s\n", error.localizedFailureReason.c_str());
    // Flushed before the delegate runs, so the text is out whatever the delegate does. The error
    // passed on may be a local of the caller, as in PrepareAsset, so the delegate must not keep
    // the pointer.
    std::fflush(stdout);
    if (m_Delegate != nullptr)
        m_Delegate->OnPlayerError(&error);
}

void VideoPlayer::ReportErrorWithString(const char* text, const char* category)
{
    std::printf("[%s]Error: %s\n", category, text);
    std::fflush(stdout);
    if (m_Delegate != nullptr)
        m_Delegate->OnPlayerError(nullptr);
}

// Undoes the two registrations PrepareAsset makes on the item, then releases it; what is added
// there must be removed here.
void VideoPlayer::DropItem()
{
    if (!m_PlayerItem)
        return;
    AVRemoveObserver(m_PlayerItem.Get(), this, "status");
    AVRemoveNotificationObserver(this, AVPlayerItemDidPlayToEndTimeNotification, m_PlayerItem.Get());
    m_PlayerItem.Reset();
}

void VideoPlayer::CleanupCVTextureCache()
{
    m_CMSampleBuffer.Reset();
    ReleaseVideoSampling(&m_VideoSampling);
}

void VideoPlayer::CleanupAssetReader()
{
    // Reading is stopped before the reader and its output are released.
    if (m_Reader)
        m_Reader->CancelReading();
    m_Reader.Reset();
    m_VideoOut.Reset();
}

void VideoPlayer::CleanupPlayer()
{
    if (m_Player)
    {
        AVRemoveNotificationObserver(this, AVAudioSessionRouteChangeNotification, nullptr);
        if (AVPlayerItem* current = m_Player->GetCurrentItem())
            AVRemoveObserver(current, this, "status");
        AVRemoveObserver(m_Player.Get(), this, "currentItem");
        m_Player->Pause();
        m_Player.Reset();
    }
    // Stands outside the test because PrepareAsset makes the item before the player.
    DropItem();
}

// Works from the decoded frame back to its sources: sample, reader, then player and item. The
// delegate and the audio-route flag are kept.
void VideoPlayer::UnloadPlayer()
{
    CleanupCVTextureCache();
    CleanupAssetReader();
    CleanupPlayer();
    m_VideoSize = CGSize{0.0, 0.0};
    m_Duration = kCMTimeZero;
    m_CurTime = kCMTimeZero;
    m_CurFrameTimestamp = kCMTimeZero;
    m_LastFrameTimestamp = kCMTimeZero;
    m_PlayerReady = false;
    m_AssetReady = false;
    m_ItemReady = false;
    // Reports still queued were for what is gone.
    m_Token->player = nullptr;
    // A live token again, so that the same object can load another movie.
    m_Token = std::make_shared<Token>(Token{this});
}
