#pragma once
// The full-screen movie players: MPVideoPlayback over MediaPlayer's movie player and
// AVKitVideoPlayback over AVKit's player view controller with the shell's VideoPlayer. Either
// pauses the engine from its creation until Finish, starts on the next pass of the run loop
// and can be cancelled by a touch through a clear CancelOnTouchView laid over the movie. Finish
// tears everything down once and resumes the engine when it is still in the shell's pause
// state; a second Finish finds nothing left. Freeing a playback finishes it.
//
// Neither MediaPlayer nor AVKit exists on this system: no movie player is made for any URL, so
// an MPVideoPlayback stays paused with nothing shown until Finish, and AVKitVideoPlayback's
// IsSupported answers false. Nothing in this system creates a playback; the frameworks'
// stand-ins below are for tests. Main thread.

#include "Classes/Virel/VideoPlayer.h"
#include "Classes/VirelView.h"
#include "Kits/UIKit/UIView.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cstdint>
#include <functional>
#include <memory>

// Set while a playback lives, so that work queued for it finds it gone once it is freed.
template <typename Playback> struct PlaybackLife
{
    Playback* playback;
};

// The engine's pause as the playbacks use it: the shell's entry points unless a test replaces
// them.
struct FullScreenPlaybackEngine
{
    void (*setPaused)(int paused);
    bool (*isPaused)();
};
FullScreenPlaybackEngine& GetFullScreenPlaybackEngine();

// A clear view the size of the root view that calls its block when a touch ends on it and
// keeps every touch to itself. After each layout of the root view, it and its subviews take
// the root view's bounds.
class CancelOnTouchView : public UIView, public VirelViewLayoutFollower
{
public:
    explicit CancelOnTouchView(std::function<void()> onTouch);

    void TouchesBegan(const UITouchSet&, const UIEvent&) override {}
    void TouchesMoved(const UITouchSet&, const UIEvent&) override {}
    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override;
    void TouchesCancelled(const UITouchSet&, const UIEvent&) override {}
    void OnVirelUpdateViewLayout() override;

private:
    std::function<void()> m_OnTouch;
};

// What the playback uses of MediaPlayer's movie player. Its notifications are posted on the
// default notification centre with the player as the object.
struct Notification;

class MPMoviePlayerController
{
public:
    virtual ~MPMoviePlayerController() = default;
    virtual UIView* GetView() = 0;
    virtual UIView* GetBackgroundView() = 0;
    virtual void PrepareToPlay() = 0;
    virtual void SetControlStyle(int64_t style) = 0;
    // 1 aspect fit, 2 aspect fill.
    virtual void SetScalingMode(int64_t mode) = 0;
    virtual int64_t GetScalingMode() const = 0;
    // 0 unknown.
    virtual int64_t GetMovieSourceType() const = 0;
    // 0 none.
    virtual int64_t GetMovieMediaTypes() const = 0;
    virtual CGSize GetNaturalSize() const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
};

extern const char* const MPMoviePlayerPlaybackDidFinishNotification;
extern const char* const MPMoviePlayerDidExitFullscreenNotification;
extern const char* const MPMovieSourceTypeAvailableNotification;
extern const char* const MPMovieMediaTypesAvailableNotification;
extern const char* const MPMovieNaturalSizeAvailableNotification;

// MediaPlayer's player for a URL; null here, where MediaPlayer does not exist, unless a
// stand-in maker is installed (null: none again). The playback owns what it gets.
typedef MPMoviePlayerController* (*MPMoviePlayerMaker)(const NSURL& url);
void SetMPMoviePlayerMaker(MPMoviePlayerMaker maker);

class MPVideoPlayback
{
public:
    static constexpr int64_t kScalingModeAspectFit = 1;
    static constexpr int64_t kScalingModeAspectFill = 2;

    MPVideoPlayback(const NSURL& url, const UIColor& backgroundColor, int64_t controlStyle, int64_t scalingMode,
                    bool cancelOnTouch);
    ~MPVideoPlayback();
    MPVideoPlayback(const MPVideoPlayback&) = delete;
    MPVideoPlayback& operator=(const MPVideoPlayback&) = delete;

    void Finish();

    MPMoviePlayerController* GetMoviePlayer() const { return m_MoviePlayer.get(); }
    CancelOnTouchView* GetCancelOnTouchView() const { return m_CancelOnTouchView.get(); }

    // The playback being shown, which a cancelling touch finishes; Finish clears it.
    static MPVideoPlayback* GetCurrent();
    static void SetCurrent(MPVideoPlayback* playback);

private:
    void ActuallyStartTheMovie(const NSURL& url);
    static void OnMovieNotification(const Notification& notification, void* observer);
    static void OnAudioRouteChanged(void* observer, const char* name, AVObject* object);
    static void OnViewDidLayoutSubviews(void* user);

    std::unique_ptr<MPMoviePlayerController> m_MoviePlayer;
    std::unique_ptr<CancelOnTouchView> m_CancelOnTouchView;
    UIColor m_BackgroundColor;
    int64_t m_ControlMode;
    int64_t m_ScalingMode;
    bool m_CancelOnTouch;
    bool m_Listening = false;
    Mutex m_Lock;
    std::shared_ptr<PlaybackLife<MPVideoPlayback>> m_Life;
};

extern const char* const AVLayerVideoGravityResizeAspect;
extern const char* const AVLayerVideoGravityResizeAspectFill;
extern const char* const AVLayerVideoGravityResize;

class AVKitVideoPlayback;

// AVKit's player view controller as the playback uses it. Once AVKit is loaded, the controller
// answers the orientations of the application's root view controller, and hides the status
// bar exactly when the current AVKit playback's controller shows no playback controls (with no
// current playback, as the root view controller does).
class AVPlayerViewController : public UIViewController
{
public:
    void SetShowsPlaybackControls(bool shows) { m_ShowsPlaybackControls = shows; }
    bool ShowsPlaybackControls() const { return m_ShowsPlaybackControls; }
    void SetVideoGravity(const char* gravity) { m_VideoGravity.assign(gravity != nullptr ? gravity : ""); }
    const char* GetVideoGravity() const { return m_VideoGravity.c_str(); }
    void SetPlayer(AVPlayer* player) { m_Player = AVRef<AVPlayer>(player); }
    AVPlayer* GetPlayer() const { return m_Player.Get(); }
    // Older versions lack picture in picture: they answer false and keep no setting.
    virtual bool RespondsToAllowsPictureInPicturePlayback() const { return true; }
    void SetAllowsPictureInPicturePlayback(bool allows) { m_AllowsPictureInPicture = allows; }
    bool AllowsPictureInPicturePlayback() const { return m_AllowsPictureInPicture; }

    unsigned SupportedInterfaceOrientations() const override;
    bool PrefersStatusBarHidden() const override;

private:
    bool m_ShowsPlaybackControls = true;
    core::string m_VideoGravity{AVLayerVideoGravityResizeAspect, kMemUtility};
    AVRef<AVPlayer> m_Player;
    bool m_AllowsPictureInPicture = true;
};

// AVKit as the shell loads it at run time from its framework bundle: its player view
// controller class. Null here, where AVKit does not exist, unless a stand-in is installed
// (null: none again); the next IsSupported looks again.
struct AVKitFramework
{
    AVPlayerViewController* (*makePlayerViewController)();
};
void InstallAVKitFramework(const AVKitFramework* framework);
extern const char kAVKitFrameworkPath[];

class AVKitVideoPlayback : public VideoPlayerDelegate, public UIViewControllerTransitioningDelegate
{
public:
    AVKitVideoPlayback(const NSURL& url, const UIColor& backgroundColor, bool showControls, const char* videoGravity,
                       bool cancelOnTouch);
    ~AVKitVideoPlayback() override;
    AVKitVideoPlayback(const AVKitVideoPlayback&) = delete;
    AVKitVideoPlayback& operator=(const AVKitVideoPlayback&) = delete;

    // Whether AVKit and its player view controller class were found.
    static bool IsSupported();

    void Finish();
    // Passed on when the controller knows the setting.
    void SetAllowsPictureInPicturePlayback(bool allows);

    void OnPlayerReady() override;
    void OnPlayerDidFinishPlayingVideo() override { Finish(); }
    void OnPlayerError(const NSError*) override { Finish(); }
    void AnimationControllerForDismissedController(UIViewController* dismissed) override;
    // A tap recogniser's action (state 3: ended); the shell attaches none.
    void HandleTap(int recognizerState);

    AVPlayerViewController* GetViewController() const { return m_VideoViewController.get(); }
    VideoPlayer* GetVideoPlayer() const { return m_VideoPlayer.get(); }
    CancelOnTouchView* GetCancelOnTouchView() const { return m_CancelOnTouchView.get(); }
    const char* GetVideoGravity() const { return m_VideoGravity.c_str(); }

    static AVKitVideoPlayback* GetCurrent();
    static void SetCurrent(AVKitVideoPlayback* playback);

private:
    void ActuallyStartTheMovie(const NSURL& url);

    std::unique_ptr<AVPlayerViewController> m_VideoViewController;
    std::unique_ptr<VideoPlayer> m_VideoPlayer;
    std::unique_ptr<CancelOnTouchView> m_CancelOnTouchView;
    UIColor m_BackgroundColor;
    core::string m_VideoGravity;
    bool m_ShowControls;
    bool m_CancelOnTouch;
    Mutex m_Lock;
    std::shared_ptr<PlaybackLife<AVKitVideoPlayback>> m_Life;
};
