#pragma once
// The shell's video player: loads a movie URL into a player of the media kit, tells its
// delegate when the movie is ready, has played to its end or has failed, and plays either for a
// layer someone else shows (PlayVideoPlayer), into a VideoPlayerView, or into a texture: for a
// file URL an asset reader decodes BGRA frames in step with the player's clock, and each new
// frame would become a GPU texture through the rendering surface's CoreVideo texture cache.
// That cache belongs to the Metal surface; none exists on this system, so the texture path
// reads its frames and answers texture 0.
//
// Errors are printed to standard output as "[<category>]Error: <description>" (and the failure
// reason on a line of its own when the error has one), then sent to the delegate: the error of
// a failed key or item and "Item cannot be played" under "prepareAsset", the reader's failures
// under "prepareReader". They leave the player as it is.
//
// Threads: the owner calls the player on the main thread. The media kit reports key loading,
// the item's status, the player's current item, the end of the item and audio-route changes
// on its own thread; the player moves each of them to the main queue, where its state changes
// and its delegate is called, so the delegate may use UIKit. A report still queued when the
// player is unloaded or freed is dropped.

#include "Kits/AVFoundation/AVFoundation.h"
#include "Kits/AVFoundation/AVPlayerLayer.h"
#include "Kits/UIKit/UIView.h"

#include <cstdint>
#include <memory>

class AVAssetReader;
class AVAssetReaderTrackOutput;

class VideoPlayerDelegate
{
public:
    virtual ~VideoPlayerDelegate() = default;
    virtual void OnPlayerReady() = 0;
    virtual void OnPlayerDidFinishPlayingVideo() = 0;
    // Null when the error is only a text.
    virtual void OnPlayerError(const NSError* error) = 0;
};

// A view whose layer shows a player; freeing the view lets go of the player.
class VideoPlayerView : public UIView
{
public:
    explicit VideoPlayerView(const CGRect& frame) : UIView(frame) {}
    ~VideoPlayerView() override { m_Layer.SetPlayer(nullptr); }
    AVPlayerLayer& GetPlayerLayer() { return m_Layer; }
    AVPlayer* GetPlayer() const { return m_Layer.GetPlayer(); }
    void SetPlayer(AVPlayer* player) { m_Layer.SetPlayer(player); }

private:
    AVPlayerLayer m_Layer;
};

// The frame-to-texture state: the texture cache (none on this system), the cache's texture of
// the last sampled frame and that frame's image buffer.
struct CMVideoSampling
{
    void* cvTextureCache = nullptr;
    void* cvTextureCacheTexture = nullptr;
    AVRef<CVPixelBuffer> cvImageBuffer;
};

void InitVideoSampling(CMVideoSampling* sampling);
void ReleaseVideoSampling(CMVideoSampling* sampling);
// The texture of the sample buffer's frame, 0 when none could be made; outWidth and outHeight
// receive the frame's size.
intptr_t SampleVideoBuffer(CMVideoSampling* sampling, CMSampleBufferRef buffer, int* outWidth, int* outHeight);
intptr_t LastSampledVideoTexture(const CMVideoSampling* sampling);

class VideoPlayer
{
public:
    VideoPlayer();
    // Unloads the player.
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Not owned; it must outlive the player or be cleared.
    void SetDelegate(VideoPlayerDelegate* delegate) { m_Delegate = delegate; }
    VideoPlayerDelegate* GetDelegate() const { return m_Delegate; }

    // Starts loading the movie's tracks; false when no asset can be made of the URL.
    bool LoadVideo(const NSURL& url);
    // Each plays from the start once the player is ready (false before, starting nothing).
    bool PlayVideoPlayer();
    bool PlayToView(VideoPlayerView* view);
    bool PlayToTexture();
    // The texture of the player's current frame; 0 without a reader, at the end of the frames,
    // and here always, as no texture cache exists.
    intptr_t CurFrameTexture();

    bool IsPlaying() const;
    void Pause();
    void Resume();
    void Rewind();
    // Whole seconds: the time is rounded to the nearest second.
    void SeekTo(float seconds);
    void SeekToTimestamp(CMTime time);
    // False when not ready; else every audio track of the movie plays at the volume.
    bool SetAudioVolume(float volume);

    bool ReadyToPlay() const { return m_PlayerReady; }
    CGSize GetVideoSize() const { return m_VideoSize; }
    CMTime GetDuration() const { return m_Duration; }
    // 0 while the duration is not valid.
    float DurationSeconds() const;
    AVPlayer* GetPlayer() const { return m_Player.Get(); }
    AVPlayerItem* GetPlayerItem() const { return m_PlayerItem.Get(); }
    // The texture path's frame source; null without a reader.
    AVAssetReaderTrackOutput* GetReaderOutput() const { return m_VideoOut.Get(); }

    // Lets go of the player, its item and the reader, and forgets the movie's facts.
    void UnloadPlayer();

    static bool CanPlayToTexture(const NSURL& url);
    // Whether a video of that size fills a screen of that size without cropping anything
    // visible: its aspect ratio equals the screen's or lies a hair below it.
    static bool CheckScalingModeAspectFill(CGSize videoSize, CGSize screenSize);

    void ReportError(const NSError& error, const char* category);
    void ReportErrorWithString(const char* text, const char* category);

    // Whether any player has seen the audio route change; never cleared.
    static bool HasSeenAudioRouteChange();

    // What a report queued for the main thread holds of the player.
    struct Token;

private:
    enum PlayTarget
    {
        kPlayForLayer,
        kPlayToView,
        kPlayToTexture,
    };

    void PrepareAsset(AVURLAsset* asset);
    void ObserveItemStatus(int64_t status);
    void ObserveCurrentItem(bool isNull);
    void BecomeReady();
    bool Play(PlayTarget target, VideoPlayerView* view);
    bool PrepareReader();
    void DropItem();
    void CleanupCVTextureCache();
    void CleanupAssetReader();
    void CleanupPlayer();

    static void OnObservedValue(void* observer, const char* keyPath, AVObject* object, const AVChange& change,
                                void* context);
    static void OnItemEnd(void* observer, const char* name, AVObject* object);
    static void OnAudioRouteChange(void* observer, const char* name, AVObject* object);

    VideoPlayerDelegate* m_Delegate = nullptr;
    AVRef<AVPlayerItem> m_PlayerItem;
    AVRef<AVPlayer> m_Player;
    AVRef<AVAssetReader> m_Reader;
    AVRef<AVAssetReaderTrackOutput> m_VideoOut;
    AVRef<CMSampleBuffer> m_CMSampleBuffer;
    CMVideoSampling m_VideoSampling;
    CMTime m_Duration;
    CMTime m_CurTime;
    CMTime m_CurFrameTimestamp;
    CMTime m_LastFrameTimestamp;
    CGSize m_VideoSize = {0.0, 0.0};
    bool m_PlayerReady = false;
    bool m_AssetReady = false;
    bool m_ItemReady = false;
    // Reports queued on the main queue hold it; a new one is made on unload, so that reports
    // for what was unloaded find their token dead.
    std::shared_ptr<Token> m_Token;
};
