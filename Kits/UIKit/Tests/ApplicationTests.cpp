/*
 * Runs a UIApplication on scripted headless events and compares what its delegate and display
 * links saw with literal expectations. The application tests either let UIApplicationMain do the
 * launch and the teardown, or start the back end and build the application themselves when they
 * need the object in hand. RecordingDelegate appends one word for each callback, so comparing the
 * whole vector catches missing, extra and misplaced calls alike. The view test needs no
 * application, and the last two tests check which lines of an event script are kept and which are
 * logged.
 */
#include "Kits/QuartzCore/DisplayLink.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Records every lifecycle call and, on the first activation, queues work for later passes.
class RecordingDelegate : public UIApplicationDelegate
{
public:
    std::vector<std::string> calls;
    bool queueOnActivation = false;

    bool DidFinishLaunching() override
    {
        calls.push_back("launched");
        return true;
    }
    // The flag is cleared before anything is queued, so a later activation records only "active".
    // "queued" goes in after both PerformLater calls; finding it ahead of "first" shows that
    // PerformLater returns without running the call.
    void DidBecomeActive() override
    {
        calls.push_back("active");
        if (queueOnActivation)
        {
            queueOnActivation = false;
            UIApplication::Shared()->PerformLater(&First, this);
            UIApplication::Shared()->PerformLater(&Second, this);
            calls.push_back("queued");
        }
    }
    void WillResignActive() override { calls.push_back("resign"); }
    void DidEnterBackground() override { calls.push_back("background"); }
    void WillEnterForeground() override { calls.push_back("foreground"); }
    void DidReceiveMemoryWarning() override { calls.push_back("memory"); }
    void WillTerminate() override { calls.push_back("terminate"); }

    static void First(void* self)
    {
        RecordingDelegate& delegate = *static_cast<RecordingDelegate*>(self);
        delegate.calls.push_back("first");
        // Queued from inside a queued call: runs on the pass after.
        UIApplication::Shared()->PerformLater(&Third, self);
    }
    static void Second(void* self) { static_cast<RecordingDelegate*>(self)->calls.push_back("second"); }
    static void Third(void* self) { static_cast<RecordingDelegate*>(self)->calls.push_back("third"); }
};

HeadlessEvent Event(double time, HeadlessEvent::Kind kind)
{
    return HeadlessEvent{time, kind, 0, 0.0, 0.0};
}

TEST(Application, LifecycleCallsFollowTheStateChangesOnly)
{
    RecordingDelegate delegate;
    HeadlessBackend backend(320, 480, 2.0);
    // Repeated or impossible transitions are not passed on; background from active resigns
    // first, and becoming active from the background comes back through the foreground.
    backend.AddEvent(Event(0.1, HeadlessEvent::kBecomeActive));
    // The launch itself already made the application active, so the event at 0.1 adds no call.
    // This one gives "resign", and its repeat at 0.3 gives nothing.
    backend.AddEvent(Event(0.2, HeadlessEvent::kResignActive));
    backend.AddEvent(Event(0.3, HeadlessEvent::kResignActive));
    backend.AddEvent(Event(0.4, HeadlessEvent::kBecomeActive));
    backend.AddEvent(Event(0.5, HeadlessEvent::kEnterBackground));
    backend.AddEvent(Event(0.6, HeadlessEvent::kMemoryWarning));
    backend.AddEvent(Event(0.7, HeadlessEvent::kBecomeActive));
    backend.AddEvent(Event(0.8, HeadlessEvent::kQuit));
    backend.AddEvent(Event(0.9, HeadlessEvent::kMemoryWarning));
    EXPECT_EQ(0, UIApplicationMain(delegate, backend));
    // The background event at 0.5 accounts for "resign" and "background", the activation at 0.7
    // for "foreground" and "active", and the quit at 0.8 for "resign" and "terminate". There is
    // one "memory", from 0.6: the warning at 0.9 comes after the quit and is not delivered.
    const std::vector<std::string> expected = {"launched", "active",     "resign", "active", "resign",   "background",
                                               "memory",   "foreground", "active", "resign", "terminate"};
    EXPECT_EQ(expected, delegate.calls);
    EXPECT_EQ(320.0, UIScreen::Main().GetBounds().size.width);
    EXPECT_EQ(2.0, UIScreen::Main().GetScale());
    EXPECT_EQ(nullptr, UIApplication::Shared());
}

// "third" is queued while "first" runs, yet it still comes before "resign": the run counts as idle
// only once the queue is empty, and then it ends with the same two calls as a quit.
TEST(Application, QueuedCallsRunOnLaterPassesInOrderAndAnIdleHeadlessRunEnds)
{
    RecordingDelegate delegate;
    delegate.queueOnActivation = true;
    HeadlessBackend backend(320, 480, 1.0);
    EXPECT_EQ(0, UIApplicationMain(delegate, backend));
    const std::vector<std::string> expected = {"launched", "active", "queued", "first",
                                               "second",   "third",  "resign", "terminate"};
    EXPECT_EQ(expected, delegate.calls);
}

// Reaches Tick as its user pointer. The link's constructor needs the address of this struct, so
// the link pointer is filled in afterwards, and must be before the run starts.
struct LinkRun
{
    UIApplication* application = nullptr;
    CADisplayLink* link = nullptr;
    std::vector<double> times;
    int stopAfter = 3;
};

// Notes the clock on each tick. The tick that brings the count to stopAfter takes the link down
// and stops the application from inside the callback, which is what makes Run return.
void Tick(void* user)
{
    LinkRun& run = *static_cast<LinkRun*>(user);
    run.times.push_back(run.application->GetClock().Now());
    if (int(run.times.size()) == run.stopAfter)
    {
        run.link->Invalidate();
        run.application->RemoveDisplayLink(run.link);
        run.application->Stop();
    }
}

TEST(Application, DisplayLinksFireOnTheBackEndsClockUntilStopped)
{
    RecordingDelegate delegate;
    HeadlessBackend backend(320, 480, 1.0);
    core::string failure;
    ASSERT_TRUE(backend.Start(failure));
    UIApplication application(delegate, backend);
    LinkRun run;
    run.application = &application;
    CADisplayLink link(&Tick, &run);
    run.link = &link;
    // The link fires on every second frame: at 60 frames a second the ticks are 2/60 s apart,
    // about 0.0333 s. Only the gaps are checked, not when the first tick comes.
    link.SetFrameInterval(2);
    application.AddDisplayLink(&link);
    EXPECT_EQ(0, application.Run());
    ASSERT_EQ(3u, run.times.size());
    EXPECT_NEAR(2.0 / 60.0, run.times[1] - run.times[0], 1e-9);
    EXPECT_NEAR(2.0 / 60.0, run.times[2] - run.times[1], 1e-9);
    // A stop ends the run without a lifecycle call.
    const std::vector<std::string> expected = {"launched", "active"};
    EXPECT_EQ(expected, delegate.calls);
}

TEST(View, HitTestFindsTheFrontmostViewAndLayoutRunsOnSizeChanges)
{
    struct CountingView : UIView
    {
        using UIView::UIView;
        int layouts = 0;
        void LayoutSubviews() override { ++layouts; }
    };
    // back fills the window and front covers (50, 50) to (100, 100) over it. The point (60, 60)
    // lies in both, so the subview added later wins; (10, 60) lies in back alone.
    UIWindow window(CGRect{{0, 0}, {100, 100}});
    CountingView back(CGRect{{0, 0}, {100, 100}});
    CountingView front(CGRect{{50, 50}, {50, 50}});
    window.AddSubview(&back);
    window.AddSubview(&front);
    EXPECT_EQ(&front, window.HitTest(CGPoint{60, 60}));
    EXPECT_EQ(&back, window.HitTest(CGPoint{10, 60}));
    // A frame that starts at 0 and is 100 wide ends before x = 100: the far edge does not belong
    // to the view.
    EXPECT_EQ(nullptr, window.HitTest(CGPoint{100, 10}));
    window.BringSubviewToFront(&back);
    EXPECT_EQ(&back, window.HitTest(CGPoint{60, 60}));
    EXPECT_EQ(50.0, front.ConvertToWindow(CGPoint{0, 0}).x);

    window.LayoutIfNeeded();
    EXPECT_EQ(1, back.layouts);
    window.LayoutIfNeeded();
    EXPECT_EQ(1, back.layouts) << "no layout without a change";
    back.SetFrame(CGRect{{0, 0}, {100, 100}});
    window.LayoutIfNeeded();
    EXPECT_EQ(1, back.layouts) << "the same size asks for no layout";
    back.SetFrame(CGRect{{0, 0}, {80, 100}});
    window.LayoutIfNeeded();
    EXPECT_EQ(2, back.layouts);
    back.RemoveFromSuperview();
    EXPECT_EQ(1u, window.GetSubviewCount());
}
} // namespace

namespace
{
TEST(HeadlessBackend, AnEventScriptAddsItsGoodLinesAndLogsTheBadOnesWithTheirNumbers)
{
    const std::string script = "# comment\n"
                               "\n"
                               "0.5 press 3 10 20\r\n"
                               "0.25 resign\n"
                               "0.75 release 3 10\n"
                               "x quit\n"
                               "-1 quit\n"
                               "nan quit\n"
                               "1 quit now\n"
                               "1 fly\n"
                               "1.5 quit\n" +
                               std::string("2 qu\0it\n", 8) + std::string(300, 'x') + "\n" +
                               "0.1 tap 10 20\n"
                               "0.1 tap 10.5 20\n"
                               "0.1 swipe 0 0 10 21 0.5\n"
                               "0.1 move 3 -1 0\n";
    // The screen's edges are on it.
    HeadlessBackend backend(10, 20, 1.0);
    ConsoleCapture console;
    // Four good lines make five events because the tap counts as two.
    EXPECT_EQ(5, backend.AddEventScript(script.data(), script.size(), "events"));
    EXPECT_EQ(5u, backend.GetPendingEventCount());
    EXPECT_EQ(11, backend.GetScriptErrorCount());
    EXPECT_EQ(11, backend.GetLastScriptLine()) << "the quit at 1.5 s is the last event";
    EXPECT_DOUBLE_EQ(1.5, backend.GetLastEventTime());
    const std::string text = console.Text();
    for (const char* expected :
         {"events:5: a pointer event takes a pointer and x and y", "events:6: expected a time and an event",
          "events:7: the time must be", "events:8: the time must be", "events:9: this event takes nothing",
          "events:10: unknown event", "events:12: the line holds a NUL byte", "events:13: the line is too long",
          "events:15: the point is off the screen", "events:16: the swipe ends off the screen",
          "events:17: the point is off the screen"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("events:3:")) << "a CR before the newline is part of the line end";

    // The events play in time order: the resign at 0.25 first.
    RecordingDelegate delegate;
    core::string failure;
    backend.Start(failure);
    UIApplication application(delegate, backend);
    UIWindow window(CGRect{{0, 0}, {10, 10}});
    window.MakeKeyAndVisible();
    application.Run();
    // The resign at 0.25 already left the application inactive, so the quit at 1.5 adds
    // "terminate" without a second "resign".
    const std::vector<std::string> expected = {"launched", "active", "resign", "terminate"};
    EXPECT_EQ(expected, delegate.calls);
    EXPECT_EQ(0u, backend.GetPendingEventCount());
}

// A file that cannot be read counts as one script error and returns 0 events.
TEST(HeadlessBackend, AnUnreadableScriptIsLoggedAndAddsNothing)
{
    HeadlessBackend backend(10, 10, 1.0);
    ConsoleCapture console;
    EXPECT_EQ(0, backend.LoadEventScript("/no/such/events.txt"));
    EXPECT_EQ(1, backend.GetScriptErrorCount());
    EXPECT_NE(std::string::npos, console.Text().find("The event script '/no/such/events.txt' cannot be read"));
}
} // namespace
