#include "Classes/Virel/FullScreenVideoPlayback.h"

#include "Classes/ShellPlatform.h"
#include "Classes/Tests/ShellWindowTest.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/VirelAppController.h"
#include "Kits/AVFoundation/AVScript.h"
#include "Kits/Foundation/MainQueue.h"
#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UITouch.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The engine's pause as the playbacks see it.
struct EngineRecord
{
    bool paused = false;
    // The counters record calls, not changes of state: a second resume leaves paused at false but
    // shows up here as 2.
    int pauses = 0;
    int resumes = 0;
};
// The engine functions are plain function pointers without a context argument, so their record has
// to be global. Tests that run several cases reset it for each one.
EngineRecord s_Engine;

void SetPaused(int paused)
{
    s_Engine.paused = paused != 0;
    (paused != 0 ? s_Engine.pauses : s_Engine.resumes)++;
}

bool IsPaused()
{
    return s_Engine.paused;
}

// MediaPlayer's player as a test stands it in.
struct StandInMoviePlayer : MPMoviePlayerController
{
    // Both views are members of the player, so pointers to them are good only as long as the
    // player itself.
    UIView* GetView() override { return &view; }
    UIView* GetBackgroundView() override { return &background; }
    // Prepare, play, pause and stop are logged in order, which lets a test show that a call was
    // not made as well as that it was.
    void PrepareToPlay() override { calls.push_back("prepare"); }
    void SetControlStyle(int64_t style) override { controlStyle = style; }
    void SetScalingMode(int64_t mode) override
    {
        scalingMode = mode;
        ++scalingChanges;
    }
    int64_t GetScalingMode() const override { return scalingMode; }
    int64_t GetMovieSourceType() const override { return sourceType; }
    int64_t GetMovieMediaTypes() const override { return mediaTypes; }
    CGSize GetNaturalSize() const override { return naturalSize; }
    void Play() override { calls.push_back("play"); }
    void Pause() override { calls.push_back("pause"); }
    void Stop() override { calls.push_back("stop"); }

    UIView view;
    UIView background;
    // The style and the mode start at -1, so a later match shows that the playback set them.
    int64_t controlStyle = -1;
    int64_t scalingMode = -1;
    int scalingChanges = 0;
    // Both types start non-zero, which lets the movie go on. A test sets one to 0 before the
    // matching notification to make the playback give up.
    int64_t sourceType = 1;
    int64_t mediaTypes = 1;
    CGSize naturalSize = {0, 0};
    std::vector<std::string> calls;
};
// Points into a player that the playback holds. The tests read through it only while the movie is
// up; once it has finished they compare or drop the pointer.
StandInMoviePlayer* s_LastMoviePlayer = nullptr;
std::string s_LastMovieURL;

MPMoviePlayerController* MakeStandInMoviePlayer(const NSURL& url)
{
    s_LastMovieURL = url.GetAbsoluteString().c_str();
    // The new player is handed over to the caller; no test deletes it.
    s_LastMoviePlayer = new StandInMoviePlayer();
    return s_LastMoviePlayer;
}

AVPlayerViewController* MakePlayerViewController()
{
    return new AVPlayerViewController();
}
// Installing this record is what makes AVKitVideoPlayback supported; the fixture's TearDown
// removes it again.
const AVKitFramework kStandInAVKit = {&MakePlayerViewController};

// Runs background and main queue work until both are quiet. Work on one side can start work on the
// other: a finished load may post a block, and that block may start another load. So a pass that
// ran anything is followed by another one. The limit of 20 passes keeps work that posts itself
// again from hanging the test; when it is reached, the function returns without a failure.
void Settle()
{
    for (int pass = 0; pass < 20; ++pass)
    {
        AVKitWaitIdle();
        if (DrainMainQueue() == 0)
        {
            // An empty queue is not enough, since background work may post a block just after the
            // drain. Waiting once more and then counting the pending blocks catches that.
            AVKitWaitIdle();
            if (GetMainQueuePendingCount() == 0)
                return;
        }
    }
}

// Delivers the end of a touch straight to the view, without hit testing. The touch has to be in
// both the set and the event's own list, and it lives on the stack, so it is gone once the call
// returns.
void EndTouchOn(UIView* view)
{
    UITouch touch;
    touch.phase = kUITouchPhaseEnded;
    touch.view = view;
    UITouchSet touches;
    touches.Add(&touch);
    UIEvent event;
    event.allTouches.Add(&touch);
    view->TouchesEnded(touches, event);
}

// The application's window and views, as the shell builds them, on a phone held upright.
class FullScreenPlaybackTest : public ShellWindowTest
{
protected:
    void SetUp() override
    {
        StartShell();
        BuildShellWindow(1);
        // Saved before it is replaced, since TearDown puts this copy back.
        m_SavedEngine = GetFullScreenPlaybackEngine();
        GetFullScreenPlaybackEngine() = FullScreenPlaybackEngine{&SetPaused, &IsPaused};
        s_Engine = EngineRecord();
        s_LastMoviePlayer = nullptr;
        // Blocks queued while the window was built run now, so they can't mix with those of the
        // test. The script is cleared afterwards, when nothing is loading any more.
        Settle();
        AVScriptClear();
    }
    void TearDown() override
    {
        Settle();
        AVScriptClear();
        SetMPMoviePlayerMaker(nullptr);
        InstallAVKitFramework(nullptr);
        GetFullScreenPlaybackEngine() = m_SavedEngine;
        StopShell();
    }

    UIView* RootView() const { return m_Controller.GetRootView(); }
    // Accepts direct children only: a movie inside the cancel view is not in the root view by this
    // measure. Null gives false.
    bool InRootView(const UIView* view) const { return view != nullptr && view->GetSuperview() == RootView(); }
    void Post(const char* name, const void* sender) { GetDefaultNotificationCenter()->Post(name, sender); }

    FullScreenPlaybackEngine m_SavedEngine = {};
};

const NSURL kMovie = NSURL::URLWithString("file:///movies/intro.mp4");

TEST_F(FullScreenPlaybackTest, WithoutMediaPlayerTheEngineStaysPausedUntilFinishWhichResumesItOnce)
{
    MPVideoPlayback playback(kMovie, kUIColorBlack, 1, MPVideoPlayback::kScalingModeAspectFit, false);
    EXPECT_EQ(s_Engine.pauses, 1);
    EXPECT_TRUE(s_Engine.paused);
    // Counted before the queued work runs, so the comparison below shows that a failed start adds
    // no view.
    const size_t subviews = RootView()->GetSubviewCount();
    Settle();
    EXPECT_EQ(playback.GetMoviePlayer(), nullptr) << "MediaPlayer gives no player here";
    EXPECT_EQ(RootView()->GetSubviewCount(), subviews);
    EXPECT_TRUE(s_Engine.paused);
    playback.Finish();
    // The second call finds the playback already finished and must not resume the engine again.
    playback.Finish();
    EXPECT_EQ(s_Engine.resumes, 1);
    EXPECT_FALSE(s_Engine.paused);
}

TEST_F(FullScreenPlaybackTest, TheMovieStartsOnTheNextPassWithTheKeptSettings)
{
    SetMPMoviePlayerMaker(&MakeStandInMoviePlayer);
    const UIColor red = {1.0, 0.0, 0.0, 1.0};
    for (bool cancelOnTouch : {false, true})
    {
        SCOPED_TRACE(cancelOnTouch ? "cancel on touch" : "no cancel");
        MPVideoPlayback playback(kMovie, red, 2, MPVideoPlayback::kScalingModeAspectFit, cancelOnTouch);
        EXPECT_EQ(playback.GetMoviePlayer(), nullptr) << "not within the call that made the playback";
        Settle();
        StandInMoviePlayer* player = s_LastMoviePlayer;
        ASSERT_EQ(playback.GetMoviePlayer(), player);
        EXPECT_EQ(s_LastMovieURL, "file:///movies/intro.mp4");
        EXPECT_EQ(player->background.GetBackgroundColor(), red);
        EXPECT_EQ(player->controlStyle, 2);
        EXPECT_EQ(player->scalingMode, MPVideoPlayback::kScalingModeAspectFit);
        EXPECT_EQ(player->calls, std::vector<std::string>{"prepare"}) << "no explicit play";
        EXPECT_EQ(player->view.GetFrame().size, RootView()->GetBounds().size);
        if (cancelOnTouch)
        {
            ASSERT_NE(playback.GetCancelOnTouchView(), nullptr);
            EXPECT_TRUE(InRootView(playback.GetCancelOnTouchView()));
            // With cancelling on, the cancel view sits between the root view and the movie;
            // without it the movie hangs directly under the root view.
            EXPECT_EQ(player->view.GetSuperview(), playback.GetCancelOnTouchView());
            EXPECT_EQ(playback.GetCancelOnTouchView()->GetBackgroundColor(), kUIColorClear);
        }
        else
        {
            EXPECT_EQ(playback.GetCancelOnTouchView(), nullptr);
            EXPECT_TRUE(InRootView(&player->view));
        }
    }
}

TEST_F(FullScreenPlaybackTest, TheMovieNotificationsFinishTheMovieOnceAndResumeTheEngineOnce)
{
    SetMPMoviePlayerMaker(&MakeStandInMoviePlayer);
    struct Case
    {
        const char* notification;
        int64_t sourceType;
        int64_t mediaTypes;
        bool finishes;
    };
    // A source type or media types of 0 end the movie when their notification arrives, while 1 or
    // 2 let it run. The first two notifications end it whatever the types are.
    const Case cases[] = {
        {MPMoviePlayerPlaybackDidFinishNotification, 1, 1, true},
        {MPMoviePlayerDidExitFullscreenNotification, 1, 1, true},
        {MPMovieSourceTypeAvailableNotification, 0, 1, true},
        {MPMovieSourceTypeAvailableNotification, 1, 1, false},
        {MPMovieMediaTypesAvailableNotification, 1, 0, true},
        {MPMovieMediaTypesAvailableNotification, 1, 2, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(std::string(row.notification) + " " + std::to_string(row.sourceType) + " " +
                     std::to_string(row.mediaTypes));
        // Reset for each row, because the rows share one record and a row that does not finish
        // leaves its playback to be destroyed at the end of the loop body.
        s_Engine = EngineRecord();
        MPVideoPlayback playback(kMovie, kUIColorBlack, 1, 1, false);
        Settle();
        StandInMoviePlayer* player = s_LastMoviePlayer;
        ASSERT_NE(player, nullptr);
        // Set after the player is made and before the notification, which is when the playback
        // looks at them.
        player->sourceType = row.sourceType;
        player->mediaTypes = row.mediaTypes;
        Post(row.notification, player);
        if (!row.finishes)
        {
            EXPECT_EQ(playback.GetMoviePlayer(), player);
            EXPECT_EQ(s_Engine.resumes, 0);
            continue;
        }
        EXPECT_EQ(playback.GetMoviePlayer(), nullptr);
        EXPECT_EQ(s_Engine.resumes, 1);
        // The end notification after a touch finished it finds nothing left.
        Post(MPMoviePlayerPlaybackDidFinishNotification, nullptr);
        playback.Finish();
        EXPECT_EQ(s_Engine.resumes, 1);
    }
}

// 750 x 1334 is exactly twice the 375 x 667 root view, so filling crops nothing and fit becomes
// fill. 1920 x 1080 has other proportions and stays fitted. Modes 0 and 3 are kept even when the
// proportions match, since only a fitted movie is switched.
TEST_F(FullScreenPlaybackTest, AFittedMovieThatFillsTheScreenIsSwitchedToAspectFill)
{
    SetMPMoviePlayerMaker(&MakeStandInMoviePlayer);
    struct Case
    {
        CGSize naturalSize;
        int64_t scalingMode;
        int64_t expected;
    };
    // The root view is 375 x 667 points.
    const Case cases[] = {
        {{750, 1334}, MPVideoPlayback::kScalingModeAspectFit, MPVideoPlayback::kScalingModeAspectFill},
        {{1920, 1080}, MPVideoPlayback::kScalingModeAspectFit, MPVideoPlayback::kScalingModeAspectFit},
        {{750, 1334}, 0, 0},
        {{750, 1334}, 3, 3},
    };
    for (const Case& row : cases)
    {
        MPVideoPlayback playback(kMovie, kUIColorBlack, 1, row.scalingMode, false);
        Settle();
        StandInMoviePlayer* player = s_LastMoviePlayer;
        ASSERT_NE(player, nullptr);
        player->naturalSize = row.naturalSize;
        // The size is judged when this notification arrives, so it has to be in the player before
        // the post.
        Post(MPMovieNaturalSizeAvailableNotification, player);
        EXPECT_EQ(player->scalingMode, row.expected) << row.naturalSize.width << " mode " << row.scalingMode;
    }
}

TEST_F(FullScreenPlaybackTest, ATouchOnTheCancelViewFinishesTheCurrentPlayback)
{
    SetMPMoviePlayerMaker(&MakeStandInMoviePlayer);
    MPVideoPlayback playback(kMovie, kUIColorBlack, 1, 1, true);
    // The touch must also clear the current playback; otherwise the global would keep pointing at
    // this local object after the test.
    MPVideoPlayback::SetCurrent(&playback);
    Settle();
    CancelOnTouchView* cancel = playback.GetCancelOnTouchView();
    ASSERT_NE(cancel, nullptr);
    // The touch lands on the movie's view and goes on to the cancel view around it.
    UIView* hit = RootView()->HitTest(CGPoint{100, 100});
    ASSERT_EQ(hit, playback.GetMoviePlayer()->GetView());
    ASSERT_EQ(hit->GetSuperview(), cancel);
    EndTouchOn(hit);
    EXPECT_EQ(playback.GetMoviePlayer(), nullptr);
    EXPECT_EQ(playback.GetCancelOnTouchView(), nullptr);
    EXPECT_EQ(MPVideoPlayback::GetCurrent(), nullptr);
    EXPECT_EQ(s_Engine.resumes, 1);
}

TEST_F(FullScreenPlaybackTest, TheMovieFollowsTheRootViewsLayout)
{
    SetMPMoviePlayerMaker(&MakeStandInMoviePlayer);
    MPVideoPlayback playback(kMovie, kUIColorBlack, 1, 1, true);
    Settle();
    StandInMoviePlayer* player = s_LastMoviePlayer;
    ASSERT_NE(player, nullptr);
    // Turns the root view to landscape by size alone. The cancel view and the movie inside it must
    // both take the new size.
    RootView()->SetFrame(CGRect{{0, 0}, {667, 375}});
    RootView()->LayoutIfNeeded();
    EXPECT_EQ(playback.GetCancelOnTouchView()->GetFrame().size, (CGSize{667, 375}));
    EXPECT_EQ(player->view.GetFrame().size, (CGSize{667, 375}));
    RootView()->SetFrame(CGRect{{0, 0}, {375, 667}});
    // Posted by hand in place of a layout pass, to show that the movie follows the notification
    // itself.
    PostViewControllerNotification(kVirelViewDidLayoutSubviews);
    EXPECT_EQ(player->view.GetFrame().size, (CGSize{375, 667}));
}

TEST_F(FullScreenPlaybackTest, WithoutAVKitThePlayerViewControllerIsNotSupported)
{
    EXPECT_FALSE(AVKitVideoPlayback::IsSupported());
    AVKitVideoPlayback playback(kMovie, kUIColorBlack, true, AVLayerVideoGravityResizeAspect, false);
    Settle();
    EXPECT_EQ(playback.GetViewController(), nullptr);
    EXPECT_TRUE(s_Engine.paused);
    playback.Finish();
    EXPECT_EQ(s_Engine.resumes, 1);
    // Support is looked up at each call and not remembered: the same process answered false above.
    InstallAVKitFramework(&kStandInAVKit);
    EXPECT_TRUE(AVKitVideoPlayback::IsSupported());
}

class AVKitPlaybackTest : public FullScreenPlaybackTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it starts the shell and clears the script. Its TearDown
        // also removes the framework installed here, so this class needs none of its own.
        FullScreenPlaybackTest::SetUp();
        InstallAVKitFramework(&kStandInAVKit);
    }
    // A movie of that size that the media kit's script makes ready.
    NSURL ScriptedMovie(const char* url, double width, double height)
    {
        AVScriptedMedia media;
        AVScriptedTrack video;
        video.naturalSize = CGSize{width, height};
        video.durationSeconds = 3.0;
        video.nominalFrameRate = 30.0f;
        media.tracks.push_back(video);
        media.durationSeconds = 3.0;
        AVScriptRegister(url, media);
        return NSURL::URLWithString(url);
    }
};

TEST_F(AVKitPlaybackTest, AReadyMovieIsPresentedOverTheTopControllerAndPlays)
{
    struct Case
    {
        CGSize video;
        const char* gravity;
        const char* expected;
    };
    // The same rule as for the other player: a resize-aspect movie with the screen's proportions
    // becomes aspect fill, one with other proportions stays, and plain resize is never changed.
    const Case cases[] = {
        {{750, 1334}, AVLayerVideoGravityResizeAspect, AVLayerVideoGravityResizeAspectFill},
        {{1920, 1080}, AVLayerVideoGravityResizeAspect, AVLayerVideoGravityResizeAspect},
        {{750, 1334}, AVLayerVideoGravityResize, AVLayerVideoGravityResize},
    };
    for (const Case& row : cases)
    {
        // The row's index goes into the name, giving avkit0, avkit1 and avkit2, so no row meets
        // the media registered for another.
        const std::string url = "file:///movies/avkit" + std::to_string(&row - cases) + ".mp4";
        s_Engine = EngineRecord();
        AVKitVideoPlayback playback(ScriptedMovie(url.c_str(), row.video.width, row.video.height), kUIColorBlack, false,
                                    row.gravity, true);
        EXPECT_EQ(s_Engine.pauses, 1);
        Settle();
        AVPlayerViewController* controller = playback.GetViewController();
        ASSERT_NE(controller, nullptr);
        EXPECT_FALSE(controller->ShowsPlaybackControls());
        EXPECT_FALSE(controller->AllowsPictureInPicturePlayback());
        // As transitioning delegate the playback can learn that its controller was dismissed by
        // someone else.
        EXPECT_EQ(controller->GetTransitioningDelegate(), &playback);
        EXPECT_EQ(m_Controller.TopMostController(), controller);
        ASSERT_NE(playback.GetVideoPlayer(), nullptr);
        EXPECT_EQ(controller->GetPlayer(), playback.GetVideoPlayer()->GetPlayer());
        EXPECT_TRUE(playback.GetVideoPlayer()->IsPlaying());
        EXPECT_STREQ(controller->GetVideoGravity(), row.expected);
        EXPECT_EQ(controller->SupportedInterfaceOrientations(),
                  m_Controller.GetRootViewController()->SupportedInterfaceOrientations());
        // No current playback: the root controller's wish; with one, the controls decide.
        EXPECT_EQ(controller->PrefersStatusBarHidden(), m_Controller.GetRootViewController()->PrefersStatusBarHidden());
        AVKitVideoPlayback::SetCurrent(&playback);
        // Hidden controls hide the status bar as well; turning the controls on below brings it
        // back.
        EXPECT_TRUE(controller->PrefersStatusBarHidden());
        controller->SetShowsPlaybackControls(true);
        EXPECT_FALSE(controller->PrefersStatusBarHidden());

        // The end of the movie is handled through queued work, so the controller is gone only
        // after Settle.
        AVScriptReachEnd(playback.GetVideoPlayer()->GetPlayer());
        Settle();
        EXPECT_EQ(playback.GetViewController(), nullptr);
        EXPECT_EQ(playback.GetVideoPlayer(), nullptr);
        EXPECT_EQ(AVKitVideoPlayback::GetCurrent(), nullptr);
        EXPECT_EQ(m_Controller.TopMostController(), m_Controller.GetRootViewController()) << "dismissed";
        playback.Finish();
        EXPECT_EQ(s_Engine.resumes, 1);
    }
}

TEST_F(AVKitPlaybackTest, ADismissalOrAnErrorFinishesThePlaybackOnce)
{
    {
        // The inner block destroys this playback before the next check, which shows that the
        // destructor does not resume the engine a second time.
        AVKitVideoPlayback playback(ScriptedMovie("file:///movies/dismissed.mp4", 640, 480), kUIColorBlack, true,
                                    AVLayerVideoGravityResizeAspect, false);
        Settle();
        ASSERT_EQ(m_Controller.TopMostController(), playback.GetViewController());
        // No Settle follows, so the dismissal has to finish the playback within this call.
        m_Controller.GetRootViewController()->DismissViewController(false);
        EXPECT_EQ(playback.GetViewController(), nullptr);
        EXPECT_EQ(s_Engine.resumes, 1);
    }
    EXPECT_EQ(s_Engine.resumes, 1) << "freeing the finished playback resumes nothing";

    s_Engine = EngineRecord();
    AVScriptedMedia unplayable;
    unplayable.playable = false;
    AVScriptRegister("file:///movies/unplayable.mp4", unplayable);
    // Capturing starts before the playback is made, so the message is caught whether it is printed
    // in the constructor or while settling.
    testing::internal::CaptureStdout();
    AVKitVideoPlayback failing(NSURL::URLWithString("file:///movies/unplayable.mp4"), kUIColorBlack, true,
                               AVLayerVideoGravityResizeAspect, false);
    Settle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[prepareAsset]Error: Item cannot be played\n");
    EXPECT_EQ(failing.GetViewController(), nullptr);
    EXPECT_EQ(m_Controller.TopMostController(), m_Controller.GetRootViewController()) << "never presented";
    EXPECT_EQ(s_Engine.resumes, 1);
}

TEST_F(AVKitPlaybackTest, ATapOrATouchCancelsOnlyWhenCancellingByTouchIsOn)
{
    for (bool cancelOnTouch : {false, true})
    {
        s_Engine = EngineRecord();
        AVKitVideoPlayback playback(ScriptedMovie("file:///movies/tap.mp4", 640, 480), kUIColorBlack, true,
                                    AVLayerVideoGravityResizeAspect, cancelOnTouch);
        AVKitVideoPlayback::SetCurrent(&playback);
        Settle();
        ASSERT_NE(playback.GetViewController(), nullptr);
        EXPECT_EQ(playback.GetCancelOnTouchView() != nullptr, cancelOnTouch);
        // In UIKit's gesture states 1 is began and 3 is ended; only the ended tap may cancel.
        playback.HandleTap(1);
        EXPECT_NE(playback.GetViewController(), nullptr) << "a tap that has not ended";
        playback.HandleTap(3);
        EXPECT_EQ(playback.GetViewController() == nullptr, cancelOnTouch);
        // Without cancelling the tap leaves the movie running, so the test ends it itself and both
        // rounds expect one resume.
        if (!cancelOnTouch)
            playback.Finish();
        EXPECT_EQ(s_Engine.resumes, 1);
        // The playback is about to go out of scope, so the global must not keep its address for
        // the next round or test.
        AVKitVideoPlayback::SetCurrent(nullptr);
    }
}
} // namespace
