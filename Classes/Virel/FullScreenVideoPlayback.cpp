/*
 * Pauses the engine, plays one movie over the whole screen and resumes the engine when the movie
 * ends, fails or is cancelled. Both playback classes follow one path: the constructor pauses and
 * queues the start on the main queue, the start builds the player and hooks up its callbacks, and
 * those callbacks lead to Finish. File-level state holds the replaceable engine, maker and
 * framework hooks and one current playback per class. A cancelling touch goes through that current
 * pointer, so SetCurrent has to be called before a touch can end the movie. Destruction runs
 * Finish, then clears the shared life record, which turns work still queued into a no-op.
 */
#include "Classes/Virel/FullScreenVideoPlayback.h"

#include "Classes/UI/OrientationSupport.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/Dispatch.h"
#include "Kits/Foundation/NotificationCenter.h"
#include "Runtime/iOS/ShellEntry.h"

#include <cstring>

// The five movie notifications are told apart in OnMovieNotification by their text, so the strings
// have to stay distinct.
const char* const MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
const char* const MPMoviePlayerDidExitFullscreenNotification = "MPMoviePlayerDidExitFullscreenNotification";
const char* const MPMovieSourceTypeAvailableNotification = "MPMovieSourceTypeAvailableNotification";
const char* const MPMovieMediaTypesAvailableNotification = "MPMovieMediaTypesAvailableNotification";
const char* const MPMovieNaturalSizeAvailableNotification = "MPMovieNaturalSizeAvailableNotification";
const char* const AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
const char* const AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
const char* const AVLayerVideoGravityResize = "AVLayerVideoGravityResize";
// A const array at namespace scope is private to its translation unit by default; the extern
// declaration in the header is what lets other units link to it.
const char kAVKitFrameworkPath[] = "/System/Library/Frameworks/AVKit.framework";

namespace
{
// GetFullScreenPlaybackEngine hands this out by reference, so either pointer can be replaced or
// set to null; the pause and resume helpers check before they call.
FullScreenPlaybackEngine s_Engine = {&SetPausedFromShell, &IsPausedFromShell};
MPMoviePlayerMaker s_MoviePlayerMaker = nullptr;
const AVKitFramework* s_AVKit = nullptr;
// Kept apart from the class pointer because null is also a valid result of the lookup: a failed
// lookup is remembered and not repeated.
bool s_AVKitLookedUp = false;
AVPlayerViewController* (*s_PlayerViewControllerClass)() = nullptr;
// Plain pointers that own nothing. The constructors do not set them; SetCurrent does, and Finish
// clears them.
MPVideoPlayback* s_CurrentMPVideoPlayback = nullptr;
AVKitVideoPlayback* s_CurrentAVKitVideoPlayback = nullptr;

UIView* RootView()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetRootView() : nullptr;
}

// Without an application controller or a root view this is an empty rectangle, so views sized from
// it get a zero frame instead of a crash.
CGRect RootBounds()
{
    UIView* root = RootView();
    return root != nullptr ? root->GetBounds() : CGRect{{0.0, 0.0}, {0.0, 0.0}};
}

UIViewController* RootViewController()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetRootViewController() : nullptr;
}

UIViewController* TopMostController()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->TopMostController() : nullptr;
}

// The engine is asked first, so one that something else has already resumed gets no further call.
void ResumeEngineIfPausedByShell()
{
    if (s_Engine.isPaused != nullptr && s_Engine.isPaused() && s_Engine.setPaused != nullptr)
        s_Engine.setPaused(0);
}

void PauseEngine()
{
    if (s_Engine.setPaused != nullptr)
        s_Engine.setPaused(1);
}

// The movie starts on the next pass of the run loop, after the call that made the playback.
template <typename Playback>
void QueueStart(const std::shared_ptr<PlaybackLife<Playback>>& life, const NSURL& url,
                void (Playback::*start)(const NSURL&))
{
    // The block shares ownership of the life record and not of the playback. The destructor nulls
    // the record's pointer, so a playback freed before the next pass is skipped instead of being
    // called through a dangling pointer.
    DispatchMainAsync(
        [life, url, start]
        {
            if (life->playback != nullptr)
                (life->playback->*start)(url);
        });
}

// The AVKit bundle and its player view controller class, looked up once.
void LookUpAVKit()
{
    if (s_AVKitLookedUp)
        return;
    s_AVKitLookedUp = true;
    s_PlayerViewControllerClass = s_AVKit != nullptr ? s_AVKit->makePlayerViewController : nullptr;
}
} // namespace

FullScreenPlaybackEngine& GetFullScreenPlaybackEngine()
{
    return s_Engine;
}

CancelOnTouchView::CancelOnTouchView(std::function<void()> onTouch)
    : UIView(RootBounds()), m_OnTouch(std::move(onTouch))
{
    SetBackgroundColor(kUIColorClear);
}

void CancelOnTouchView::TouchesEnded(const UITouchSet&, const UIEvent&)
{
    if (m_OnTouch)
        m_OnTouch();
}

// MPVideoPlayback puts the movie's view inside this one, so the loop is what keeps the movie at
// full size after a rotation.
void CancelOnTouchView::OnVirelUpdateViewLayout()
{
    const CGRect bounds = RootBounds();
    SetFrame(bounds);
    for (size_t i = 0; i < GetSubviewCount(); ++i)
        GetSubview(i)->SetFrame(bounds);
}

void SetMPMoviePlayerMaker(MPMoviePlayerMaker maker)
{
    s_MoviePlayerMaker = maker;
}

// The layout listener is registered here, before a player exists, so its callback has to cope with
// a null player. The queued start gets a pointer to a private method, which is allowed because
// access is checked here, where the method is named.
MPVideoPlayback::MPVideoPlayback(const NSURL& url, const UIColor& backgroundColor, int64_t controlStyle,
                                 int64_t scalingMode, bool cancelOnTouch)
    : m_BackgroundColor(backgroundColor), m_ControlMode(controlStyle), m_ScalingMode(scalingMode),
      m_CancelOnTouch(cancelOnTouch),
      m_Life(std::make_shared<PlaybackLife<MPVideoPlayback>>(PlaybackLife<MPVideoPlayback>{this}))
{
    PauseEngine();
    // Static because the listener list is given its address; one table serves all playbacks, and
    // the user pointer tells them apart.
    static const ViewControllerListener kListener = {
        nullptr, &OnViewDidLayoutSubviews, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    AddViewControllerListener(&kListener, this);
    m_Listening = true;
    QueueStart(m_Life, url, &MPVideoPlayback::ActuallyStartTheMovie);
}

// Finish unregisters the raw pointers to this object before its memory goes; nulling the life
// record then disarms a start or route change that is still queued.
MPVideoPlayback::~MPVideoPlayback()
{
    Finish();
    m_Life->playback = nullptr;
}

MPVideoPlayback* MPVideoPlayback::GetCurrent()
{
    return s_CurrentMPVideoPlayback;
}

void MPVideoPlayback::SetCurrent(MPVideoPlayback* playback)
{
    s_CurrentMPVideoPlayback = playback;
}

// When there is no maker, or it returns null, nothing is observed or shown, and the engine stays
// paused until Finish.
void MPVideoPlayback::ActuallyStartTheMovie(const NSURL& url)
{
    m_MoviePlayer.reset(s_MoviePlayerMaker != nullptr ? s_MoviePlayerMaker(url) : nullptr);
    if (!m_MoviePlayer)
        return;
    m_MoviePlayer->GetBackgroundView()->SetBackgroundColor(m_BackgroundColor);
    m_MoviePlayer->PrepareToPlay();
    m_MoviePlayer->SetControlStyle(m_ControlMode);
    m_MoviePlayer->SetScalingMode(m_ScalingMode);
    if (NotificationCenter* center = GetDefaultNotificationCenter())
    {
        // Passing the player as sender limits the notifications to this movie, so another player's
        // end does not finish this playback.
        const void* sender = m_MoviePlayer.get();
        for (const char* name : {MPMoviePlayerPlaybackDidFinishNotification, MPMoviePlayerDidExitFullscreenNotification,
                                 MPMovieSourceTypeAvailableNotification, MPMovieMediaTypesAvailableNotification,
                                 MPMovieNaturalSizeAvailableNotification})
            center->AddObserver(this, &OnMovieNotification, name, sender);
    }
    AVAddNotificationObserver(this, AVAudioSessionRouteChangeNotification, nullptr, &OnAudioRouteChanged);
    UIView* movieView = m_MoviePlayer->GetView();
    movieView->SetFrame(RootBounds());
    UIView* shown = movieView;
    if (m_CancelOnTouch)
    {
        // The block captures nothing and looks up the current playback at the moment of the touch.
        // It therefore finishes whichever one SetCurrent named last, and does nothing when there
        // is none.
        m_CancelOnTouchView.reset(new CancelOnTouchView(
            []
            {
                if (MPVideoPlayback* current = GetCurrent())
                    current->Finish();
            }));
        m_CancelOnTouchView->AddSubview(movieView);
        shown = m_CancelOnTouchView.get();
    }
    if (UIView* root = RootView())
        root->AddSubview(shown);
}

// Finishes on the end of playback, on leaving full screen, or when the movie turns out to have an
// unknown source or no media. The natural size can instead switch the scaling: a playback made
// with mode 1 goes to 2 when the size check agrees, while one made with mode 3 keeps 3.
void MPVideoPlayback::OnMovieNotification(const Notification& notification, void* observer)
{
    MPVideoPlayback* self = static_cast<MPVideoPlayback*>(observer);
    MPMoviePlayerController* player = self->m_MoviePlayer.get();
    if (player == nullptr)
        return;
    const char* name = notification.name;
    if (std::strcmp(name, MPMoviePlayerPlaybackDidFinishNotification) == 0 ||
        std::strcmp(name, MPMoviePlayerDidExitFullscreenNotification) == 0)
        self->Finish();
    else if (std::strcmp(name, MPMovieSourceTypeAvailableNotification) == 0)
    {
        if (player->GetMovieSourceType() == 0)
            self->Finish();
    }
    else if (std::strcmp(name, MPMovieMediaTypesAvailableNotification) == 0)
    {
        if (player->GetMovieMediaTypes() == 0)
            self->Finish();
    }
    else if (std::strcmp(name, MPMovieNaturalSizeAvailableNotification) == 0)
    {
        if (VideoPlayer::CheckScalingModeAspectFill(player->GetNaturalSize(), RootBounds().size) &&
            player->GetScalingMode() == kScalingModeAspectFit)
            player->SetScalingMode(kScalingModeAspectFill);
    }
}

// The life record is copied on the calling thread, and the playback is looked at again on the main
// thread, where it may have been finished or freed in the meantime.
void MPVideoPlayback::OnAudioRouteChanged(void* observer, const char*, AVObject*)
{
    // The media kit tells of the route on its own thread; the player is the main thread's.
    const std::shared_ptr<PlaybackLife<MPVideoPlayback>> alive = static_cast<MPVideoPlayback*>(observer)->m_Life;
    DispatchMainAsync(
        [alive]
        {
            if (alive->playback != nullptr && alive->playback->m_MoviePlayer)
                alive->playback->m_MoviePlayer->Play();
        });
}

void MPVideoPlayback::OnViewDidLayoutSubviews(void* user)
{
    MPVideoPlayback* self = static_cast<MPVideoPlayback*>(user);
    if (self->m_MoviePlayer)
        self->m_MoviePlayer->GetView()->SetFrame(RootBounds());
}

// The player and the listener are tested separately because they start at different times: a
// Finish before the queued start has no player yet but still has a listener to remove.
void MPVideoPlayback::Finish()
{
    ScopedMutexLock lock(m_Lock);
    if (m_MoviePlayer)
    {
        // Observers go first. Pause and Stop can themselves cause a did-finish notification, which
        // would otherwise come back into Finish while the lock is held.
        if (NotificationCenter* center = GetDefaultNotificationCenter())
            center->RemoveObserver(this);
        AVRemoveNotificationObserver(this, nullptr, nullptr);
        m_MoviePlayer->GetView()->RemoveFromSuperview();
        if (m_CancelOnTouchView)
            m_CancelOnTouchView->RemoveFromSuperview();
        m_CancelOnTouchView.reset();
        m_MoviePlayer->Pause();
        m_MoviePlayer->Stop();
        m_MoviePlayer.reset();
    }
    if (m_Listening)
    {
        RemoveViewControllerListener(this);
        m_Listening = false;
    }
    // Another playback may have become current already; finishing an older one must not clear it.
    if (s_CurrentMPVideoPlayback == this)
        s_CurrentMPVideoPlayback = nullptr;
    ResumeEngineIfPausedByShell();
}

unsigned AVPlayerViewController::SupportedInterfaceOrientations() const
{
    UIViewController* root = RootViewController();
    return root != nullptr ? root->SupportedInterfaceOrientations()
                           : UIViewController::SupportedInterfaceOrientations();
}

// The answer comes from the current playback's controller, which need not be this object. A
// current playback that has not started, or has finished, has no controller, and then the root
// view controller decides.
bool AVPlayerViewController::PrefersStatusBarHidden() const
{
    if (AVKitVideoPlayback* current = AVKitVideoPlayback::GetCurrent())
        if (AVPlayerViewController* controller = current->GetViewController())
            return !controller->ShowsPlaybackControls();
    UIViewController* root = RootViewController();
    return root != nullptr ? root->PrefersStatusBarHidden() : UIViewController::PrefersStatusBarHidden();
}

// The pointer is kept and read at the next lookup, so the structure has to outlive this call.
// Clearing the flag and the class together makes that lookup start afresh.
void InstallAVKitFramework(const AVKitFramework* framework)
{
    s_AVKit = framework;
    s_AVKitLookedUp = false;
    s_PlayerViewControllerClass = nullptr;
}

// A null gravity becomes resize aspect, the one value that OnPlayerReady may later change to
// aspect fill.
AVKitVideoPlayback::AVKitVideoPlayback(const NSURL& url, const UIColor& backgroundColor, bool showControls,
                                       const char* videoGravity, bool cancelOnTouch)
    : m_BackgroundColor(backgroundColor),
      m_VideoGravity(videoGravity != nullptr ? videoGravity : AVLayerVideoGravityResizeAspect, kMemUtility),
      m_ShowControls(showControls), m_CancelOnTouch(cancelOnTouch),
      m_Life(std::make_shared<PlaybackLife<AVKitVideoPlayback>>(PlaybackLife<AVKitVideoPlayback>{this}))
{
    PauseEngine();
    QueueStart(m_Life, url, &AVKitVideoPlayback::ActuallyStartTheMovie);
}

AVKitVideoPlayback::~AVKitVideoPlayback()
{
    Finish();
    m_Life->playback = nullptr;
}

bool AVKitVideoPlayback::IsSupported()
{
    LookUpAVKit();
    return s_PlayerViewControllerClass != nullptr;
}

AVKitVideoPlayback* AVKitVideoPlayback::GetCurrent()
{
    return s_CurrentAVKitVideoPlayback;
}

void AVKitVideoPlayback::SetCurrent(AVKitVideoPlayback* playback)
{
    s_CurrentAVKitVideoPlayback = playback;
}

// Prepares the controller and starts loading, but presents nothing: that waits for OnPlayerReady.
// If AVKit or the controller is unavailable it returns early, and the engine stays paused until
// Finish.
void AVKitVideoPlayback::ActuallyStartTheMovie(const NSURL& url)
{
    if (!IsSupported())
        return;
    m_VideoViewController.reset(s_PlayerViewControllerClass());
    if (!m_VideoViewController)
        return;
    m_VideoViewController->SetShowsPlaybackControls(m_ShowControls);
    if (UIView* view = m_VideoViewController->GetView())
        view->SetBackgroundColor(m_BackgroundColor);
    m_VideoViewController->SetVideoGravity(m_VideoGravity.c_str());
    m_VideoViewController->SetTransitioningDelegate(this);
    SetAllowsPictureInPicturePlayback(false);
    if (m_CancelOnTouch)
    {
        m_CancelOnTouchView.reset(new CancelOnTouchView(
            []
            {
                if (AVKitVideoPlayback* current = GetCurrent())
                    current->Finish();
            }));
        if (UIView* view = m_VideoViewController->GetView())
            view->AddSubview(m_CancelOnTouchView.get());
    }
    m_VideoPlayer.reset(new VideoPlayer());
    // The delegate is set before LoadVideo so that no ready or error report from the load is lost.
    m_VideoPlayer->SetDelegate(this);
    m_VideoPlayer->LoadVideo(url);
}

void AVKitVideoPlayback::SetAllowsPictureInPicturePlayback(bool allows)
{
    if (m_VideoViewController && m_VideoViewController->RespondsToAllowsPictureInPicturePlayback())
        m_VideoViewController->SetAllowsPictureInPicturePlayback(allows);
}

// Hands the loaded player to the controller, settles the gravity, starts playing and then
// presents. The first test drops a ready report that arrives when Finish has already freed the
// objects.
void AVKitVideoPlayback::OnPlayerReady()
{
    if (!m_VideoViewController || !m_VideoPlayer)
        return;
    m_VideoViewController->SetPlayer(m_VideoPlayer->GetPlayer());
    if (VideoPlayer::CheckScalingModeAspectFill(m_VideoPlayer->GetVideoSize(), RootBounds().size) &&
        m_VideoGravity == AVLayerVideoGravityResizeAspect)
    {
        m_VideoGravity.assign(AVLayerVideoGravityResizeAspectFill);
        m_VideoViewController->SetVideoGravity(AVLayerVideoGravityResizeAspectFill);
    }
    m_VideoPlayer->PlayVideoPlayer();
    // These tests keep a repeated ready report from presenting the controller twice.
    UIViewController* top = TopMostController();
    if (top != nullptr && top != m_VideoViewController.get() && !m_VideoViewController->IsBeingPresented())
        top->PresentViewController(m_VideoViewController.get(), false);
}

// UIKit asks for an animator when a dismissal begins; the question serves here as the signal that
// the movie screen is closing.
void AVKitVideoPlayback::AnimationControllerForDismissedController(UIViewController* dismissed)
{
    if (dismissed != nullptr && dismissed == m_VideoViewController.get())
        Finish();
}

void AVKitVideoPlayback::HandleTap(int recognizerState)
{
    if (m_CancelOnTouch && recognizerState == 3)
        Finish();
}

// Each owned object is tested for null and reset, so a repeated call skips the teardown.
void AVKitVideoPlayback::Finish()
{
    ScopedMutexLock lock(m_Lock);
    AVPlayerViewController* controller = m_VideoViewController.get();
    // Dismisses when the movie is on top and not already on its way out; a dismissal begun
    // elsewhere is left to complete by itself.
    if (controller != nullptr && TopMostController() == controller && !controller->IsBeingDismissed())
    {
        // Finished from here, not again from the dismissal.
        controller->SetTransitioningDelegate(nullptr);
        controller->DismissViewController(false);
    }
    // The cancel view is taken out of the controller's view before either of them is freed.
    if (m_CancelOnTouchView)
        m_CancelOnTouchView->RemoveFromSuperview();
    if (m_VideoPlayer)
        m_VideoPlayer->UnloadPlayer();
    m_CancelOnTouchView.reset();
    m_VideoPlayer.reset();
    m_VideoViewController.reset();
    if (s_CurrentAVKitVideoPlayback == this)
        s_CurrentAVKitVideoPlayback = nullptr;
    ResumeEngineIfPausedByShell();
}
