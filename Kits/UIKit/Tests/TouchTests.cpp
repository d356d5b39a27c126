/*
 * Tests how pointer input becomes touches on a view: through the tracker alone, through scripts
 * played by the headless backend, and through events pushed into SDL's queue. A recording view
 * fills the window and copies what it is given into a list, which the tests compare with the
 * expected order, positions and times. The backend tests put the window on screen, wait for or
 * push events, and let the application accept them before they look at the list. The last tests
 * read pixels back to check which way up a frame is shown and how it is scaled.
 */
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Kits/UIKit/TouchTracker.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One touch as it stood during one callback. The values are copied because the tracker goes on
// changing the same UITouch: a touch that began at x 10 reads 16 once it has been released there.
// The pointer is kept as well, so that a test can tell whether two callbacks were about the same
// touch object.
struct Seen
{
    const char* callback;
    const UITouch* touch;
    UITouchPhase phase;
    double x;
    double y;
    // The number of touches in the event, including the one that changed, even if it has just
    // ended.
    int all;
    double time;
};

// Stores one entry for each touch in the changed set, so a callback with two touches would leave
// two entries. The callback's name is recorded beside the touch's phase because the tests check
// that the two agree.
class RecordingView : public UIView
{
public:
    using UIView::UIView;
    std::vector<Seen> seen;

    void TouchesBegan(const UITouchSet& touches, const UIEvent& event) override { Record("began", touches, event); }
    void TouchesMoved(const UITouchSet& touches, const UIEvent& event) override { Record("moved", touches, event); }
    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override { Record("ended", touches, event); }
    void TouchesCancelled(const UITouchSet& touches, const UIEvent& event) override
    {
        Record("cancelled", touches, event);
    }

private:
    void Record(const char* callback, const UITouchSet& touches, const UIEvent& event)
    {
        for (int i = 0; i < touches.Count(); ++i)
        {
            const UITouch* touch = touches.At(i);
            // Holds for ended and cancelled touches too: the tracker has already marked them
            // inactive by then, but still puts the changed touch into the event.
            EXPECT_TRUE(event.allTouches.Contains(touch));
            seen.push_back(Seen{callback, touch, touch->phase, touch->location.x, touch->location.y,
                                event.allTouches.Count(), touch->timestamp});
        }
    }
};

TEST(TouchTracker, APressDragAndReleaseIsOneTouchAndEachFingerIsOne)
{
    UIWindow window(CGRect{{0, 0}, {200, 200}});
    RecordingView view(CGRect{{0, 0}, {200, 200}});
    window.AddSubview(&view);
    TouchTracker tracker;
    tracker.Press(&window, TouchTracker::kMousePointer, CGPoint{10, 20}, 1.0);
    tracker.Move(&window, TouchTracker::kMousePointer, CGPoint{15, 25}, 1.1);
    // The position is the same as in the move before, so the tracker drops it: no entry is made
    // and the touch keeps the timestamp 1.1.
    tracker.Move(&window, TouchTracker::kMousePointer, CGPoint{15, 25}, 1.2);
    tracker.Press(&window, 7, CGPoint{100, 100}, 1.3);
    // The finger is still down and the ending touch counts itself, so this entry has all = 2. Had
    // the tracker counted active touches only, it would be 1.
    tracker.Release(&window, TouchTracker::kMousePointer, CGPoint{16, 26}, 1.4);
    // Pointer 8 was never pressed, so the move finds no touch to change.
    tracker.Move(&window, 8, CGPoint{1, 1}, 1.5);
    // Cancel takes no location, so the touch is reported where it was last, at x 100. The mouse is
    // already up, which leaves all = 1.
    tracker.Cancel(&window, 7, 1.6);

    ASSERT_EQ(5u, view.seen.size());
    const UITouch* mouse = view.seen[0].touch;
    const UITouch* finger = view.seen[2].touch;
    EXPECT_NE(mouse, finger);
    // The seven calls leave five entries, because the repeated move and the move of pointer 8
    // report nothing.
    const struct
    {
        const char* callback;
        const UITouch* touch;
        UITouchPhase phase;
        double x;
        int all;
    } expected[] = {
        {"began", mouse, kUITouchPhaseBegan, 10, 1},           {"moved", mouse, kUITouchPhaseMoved, 15, 1},
        {"began", finger, kUITouchPhaseBegan, 100, 2},         {"ended", mouse, kUITouchPhaseEnded, 16, 2},
        {"cancelled", finger, kUITouchPhaseCancelled, 100, 1},
    };
    for (size_t i = 0; i < view.seen.size(); ++i)
    {
        EXPECT_STREQ(expected[i].callback, view.seen[i].callback) << i;
        EXPECT_EQ(expected[i].touch, view.seen[i].touch) << i;
        EXPECT_EQ(expected[i].phase, view.seen[i].phase) << i;
        EXPECT_EQ(expected[i].x, view.seen[i].x) << i;
        EXPECT_EQ(expected[i].all, view.seen[i].all) << i;
    }
    // Reads the touch itself, not a copy. The release moved 15 into previousLocation before
    // storing 16, and nothing has overwritten it since, because the finger was given a different
    // slot while the mouse was still down.
    EXPECT_EQ(15.0, mouse->previousLocation.x);
    EXPECT_EQ(0, tracker.GetActiveCount());
}

TEST(TouchTracker, AHeldTouchObjectIsNotReusedUntilReleased)
{
    UIWindow window(CGRect{{0, 0}, {200, 200}});
    RecordingView view(CGRect{{0, 0}, {200, 200}});
    window.AddSubview(&view);
    TouchTracker tracker;
    tracker.Press(&window, 1, CGPoint{1, 1}, 0.0);
    // The event hands out const touches, but retaining one changes its count, hence the cast.
    UITouch* first = const_cast<UITouch*>(view.seen[0].touch);
    first->Retain();
    tracker.Release(&window, 1, CGPoint{1, 1}, 0.1);
    // The first slot is inactive again, but its touch still has a retain count, so the search
    // passes over it and takes another. Reusing it would change the object under its holder.
    tracker.Press(&window, 1, CGPoint{2, 2}, 0.2);
    EXPECT_NE(first, view.seen.back().touch);
    tracker.Release(&window, 1, CGPoint{2, 2}, 0.3);
    // Must come before the next press: with the count back at 0 the first slot is free, and the
    // search, which starts from the front, finds it before the second one.
    first->Release();
    tracker.Press(&window, 1, CGPoint{3, 3}, 0.4);
    EXPECT_EQ(first, view.seen.back().touch) << "the first free object is taken again";
}

// Plays every event of the backend's script into the window, whatever its time.
void PlayScript(HeadlessBackend& backend, UIWindow& window)
{
    // The application takes the delegate by reference, so the delegate is declared first and is
    // destroyed last.
    UIApplicationDelegate delegate;
    UIApplication application(delegate, backend);
    window.MakeKeyAndVisible();
    // A pass waits until something in the script is due and then has the application deliver it.
    // One pass need not empty the script, because the events of a tap or swipe lie at different
    // times.
    while (backend.GetPendingEventCount() > 0)
    {
        backend.WaitForEvents(-1.0);
        application.AcceptWaitingInput();
    }
}

struct ExpectedTouch
{
    const char* callback;
    double x, y, time;
};

// The view saw exactly these touches, in order, one finger at a time.
void ExpectTouches(const std::vector<Seen>& seen, const std::vector<ExpectedTouch>& expected)
{
    // Guards the indexing below. A failed ASSERT returns from this helper only, so the calling
    // test goes on with its own checks.
    ASSERT_EQ(expected.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(expected[i].callback, seen[i].callback);
        // Times such as 2.0 + 0.05 / 3 have no exact binary form and may be computed in another
        // order by the backend, so they are compared with a tolerance.
        EXPECT_NEAR(expected[i].x, seen[i].x, 1e-9);
        EXPECT_NEAR(expected[i].y, seen[i].y, 1e-9);
        EXPECT_NEAR(expected[i].time, seen[i].time, 1e-9);
        EXPECT_EQ(1, seen[i].all) << "one finger at a time";
    }
}

// Finds the buttons "Players2" at (30, 40) and "Start Game" at (60, 70), and "Far" off the
// screen; any other name is no button.
struct Located
{
    std::vector<std::string> names;
    std::vector<double> times;
    HeadlessBackend* backend = nullptr;
    // Static, so that it can be passed as a plain function pointer; self carries the Located
    // object back in. It returns true with the centre filled in, or false with the centre left
    // alone when no button has that name.
    static bool Locate(const char* name, CGPoint& centre, void* self)
    {
        Located& located = *static_cast<Located*>(self);
        located.names.push_back(name);
        // Noting the clock here shows when the backend asks: when the button's line is due, not
        // when the script is added.
        located.times.push_back(located.backend->GetClock().Now());
        const std::string button = name;
        if (button == "Players2")
            centre = CGPoint{30, 40};
        else if (button == "Start Game")
            centre = CGPoint{60, 70};
        else if (button == "Far")
            centre = CGPoint{130, 40};
        else
            return false;
        return true;
    }
};

// The tap gives two events, down and up. The first swipe gives four: down, two moves and up. The
// second lasts 0.001 s and gives only down and up. The moves lie on the straight line between the
// ends: a third of the way from (100, 300) to (40, 0) is (80, 200), and two thirds is (60, 100).
TEST(HeadlessScript, TapsAndSwipesAreAFingerDownMovedAndUpAtTheirTimes)
{
    const char script[] = "1 tap 10 20\n"
                          "2 swipe 100 300 40 0 0.05\n"
                          "3 swipe 0 0 60 0 1e-3\n";
    HeadlessBackend backend(200, 400, 1.0);
    // The size leaves out the string's terminating zero. The script's name is what log messages
    // about its lines begin with.
    EXPECT_EQ(2 + 4 + 2, backend.AddEventScript(script, sizeof(script) - 1, "gestures"));
    UIWindow window(CGRect{{0, 0}, {200, 400}});
    RecordingView view(CGRect{{0, 0}, {200, 400}});
    window.AddSubview(&view);
    PlayScript(backend, window);

    // 0.05 s is three steps of 1/60 s: two moves inside it; a swipe shorter than a step has none.
    ExpectTouches(view.seen, {{"began", 10, 20, 1.0},
                              {"ended", 10, 20, 1.0 + HeadlessBackend::kTapHold},
                              {"began", 100, 300, 2.0},
                              {"moved", 80, 200, 2.0 + 0.05 / 3},
                              {"moved", 60, 100, 2.0 + 0.1 / 3},
                              {"ended", 40, 0, 2.05},
                              {"began", 0, 0, 3.0},
                              {"ended", 60, 0, 3.001}});
}

TEST(HeadlessScript, ButtonsAreTappedAtTheirCentresInTimeOrderAndBadGestureLinesAreSkippedWithTheirNumbers)
{
    const char script[] = "2 button Start Game\n"
                          "1 button Players2\n"
                          "1 button\n"
                          "1 button   \n"
                          "1 tap 10\n"
                          "1 tap 10 20 30\n"
                          "1 tap 10 inf\n"
                          "1 swipe 0 0 10 10\n"
                          "1 swipe 0 0 10 10 0\n"
                          "1 swipe 0 0 10 10 10.5\n"
                          "1 swipe 0 0 10 10 nan\n"
                          "3 button Missing\n"
                          "4 button Far\n"
                          "5 button Players2\n";
    HeadlessBackend backend(100, 100, 1.0);
    ConsoleCapture console;
    // Of the 14 lines nine are skipped and five are kept. A button line counts as one event at
    // this point, since its centre is not looked up until it is due.
    EXPECT_EQ(5, backend.AddEventScript(script, sizeof(script) - 1, "buttons"));
    const std::string text = console.Text();
    for (const char* line :
         {"buttons:3: a button's name follows", "buttons:4: a button's name follows", "buttons:5: a tap takes x and y",
          "buttons:6: a tap takes x and y", "buttons:7: a tap takes x and y", "buttons:8: a swipe takes",
          "buttons:9: a swipe's duration must be", "buttons:10: a swipe's duration must be",
          "buttons:11: a swipe takes"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;

    Located located;
    located.backend = &backend;
    backend.SetButtonLocator(&Located::Locate, &located);
    UIWindow window(CGRect{{0, 0}, {100, 100}});
    RecordingView view(CGRect{{0, 0}, {100, 100}});
    window.AddSubview(&view);
    UIApplicationDelegate delegate;
    UIApplication application(delegate, backend);
    window.MakeKeyAndVisible();
    // Stops with one event left, the button at time 5, so that the locator can be taken away
    // before that button is looked up.
    while (backend.GetPendingEventCount() > 1)
    {
        backend.WaitForEvents(-1.0);
        application.AcceptWaitingInput();
    }
    // The last one finds no locator: it is logged and taps nothing.
    backend.SetButtonLocator(nullptr, nullptr);
    backend.WaitForEvents(-1.0);
    application.AcceptWaitingInput();
    // Lookups follow the times, not the order of the lines. Missing and Far were asked for as
    // well; they fail only after the lookup, one for having no centre and the other because x 130
    // is beyond a screen 100 wide.
    EXPECT_EQ((std::vector<std::string>{"Players2", "Start Game", "Missing", "Far"}), located.names);
    EXPECT_EQ((std::vector<double>{1.0, 2.0, 3.0, 4.0}), located.times);
    // Each button found on the screen is a tap of the script's finger on its centre.
    ExpectTouches(view.seen, {{"began", 30, 40, 1.0},
                              {"ended", 30, 40, 1.0 + HeadlessBackend::kTapHold},
                              {"began", 60, 70, 2.0},
                              {"ended", 60, 70, 2.0 + HeadlessBackend::kTapHold}});
    EXPECT_NE(std::string::npos, console.Text().find("The button 'Far' lies off the screen at (130, 40)"));
    EXPECT_NE(std::string::npos, console.Text().find("the button 'Players2' is not tapped"));
}

// SDL's offscreen video driver: events pushed into SDL's queue reach the view as touches and
// the delegate as lifecycle calls.
class SDLEventsTest : public testing::Test
{
protected:
    // SDL reads this variable when its video starts, so it has to be set before a test calls
    // Start. It is removed afterwards so that the choice does not carry over into later tests in
    // the same process.
    void SetUp() override { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void TearDown() override { unsetenv("SDL_VIDEODRIVER"); }
};

// Logs lifecycle calls by short names, so that a whole sequence can be compared as one list.
struct ActivityDelegate : UIApplicationDelegate
{
    std::vector<std::string> calls;
    void WillResignActive() override { calls.push_back("resign"); }
    void DidBecomeActive() override { calls.push_back("active"); }
    void DidReceiveMemoryWarning() override { calls.push_back("memory"); }
    void WillTerminate() override { calls.push_back("terminate"); }
};

// The held argument matters for motion only, where it sets the left button's bit in the state; for
// a press or release the event's type already says it. SDL copies the event into its queue, so a
// local variable is enough.
void PushMouse(Uint32 type, int x, int y, bool held)
{
    SDL_Event event = {};
    event.type = type;
    if (type == SDL_MOUSEMOTION)
    {
        event.motion.x = x;
        event.motion.y = y;
        event.motion.state = held ? SDL_BUTTON_LMASK : 0;
    }
    else
    {
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
    }
    SDL_PushEvent(&event);
}

// SDL gives finger positions as fractions of the window, not pixels: 0.5 across a window 200 wide
// is x 100.
void PushFinger(Uint32 type, SDL_FingerID finger, float x, float y)
{
    SDL_Event event = {};
    event.type = type;
    event.tfinger.fingerId = finger;
    event.tfinger.x = x;
    event.tfinger.y = y;
    SDL_PushEvent(&event);
}

void PushWindow(Uint8 kind)
{
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = kind;
    SDL_PushEvent(&event);
}

TEST_F(SDLEventsTest, PushedEventsBecomeTouchesAndLifecycleCalls)
{
    SDLBackend backend(200, 100, "test");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    EXPECT_STREQ("offscreen", backend.GetVideoDriver());
    EXPECT_EQ(200.0, UIScreen::Main().GetBounds().size.width);
    ActivityDelegate delegate;
    {
        // The inner scope destroys the view, the window and the application before the backend is
        // stopped.
        UIApplication application(delegate, backend);
        UIWindow window(CGRect{{0, 0}, {200, 100}});
        RecordingView view(CGRect{{0, 0}, {200, 100}});
        window.AddSubview(&view);
        window.MakeKeyAndVisible();
        application.BecomeActive();
        // Delivers whatever starting up has queued, so that the two clears below leave only what
        // the test pushes itself.
        application.AcceptWaitingInput();
        delegate.calls.clear();
        view.seen.clear();

        PushMouse(SDL_MOUSEBUTTONDOWN, 10, 20, true);
        PushMouse(SDL_MOUSEMOTION, 30, 40, true);
        PushMouse(SDL_MOUSEMOTION, 50, 60, false); // not held: no touch
        PushMouse(SDL_MOUSEBUTTONUP, 31, 41, false);
        PushFinger(SDL_FINGERDOWN, 5, 0.5f, 0.5f);
        PushFinger(SDL_FINGERUP, 5, 0.25f, 0.5f);
        PushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
        PushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
        SDL_Event low = {};
        low.type = SDL_APP_LOWMEMORY;
        SDL_PushEvent(&low);
        SDL_Event quit = {};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        application.AcceptWaitingInput();

        // The mouse gives began, moved and ended, and the finger gives began and ended. The motion
        // without a held button adds nothing, even though it arrives while the mouse's touch is
        // still down.
        ASSERT_EQ(5u, view.seen.size());
        EXPECT_STREQ("began", view.seen[0].callback);
        EXPECT_STREQ("moved", view.seen[1].callback);
        EXPECT_EQ(30.0, view.seen[1].x);
        EXPECT_STREQ("ended", view.seen[2].callback);
        EXPECT_EQ(view.seen[0].touch, view.seen[2].touch);
        EXPECT_STREQ("began", view.seen[3].callback);
        EXPECT_EQ(100.0, view.seen[3].x);
        EXPECT_EQ(50.0, view.seen[3].y);
        EXPECT_STREQ("ended", view.seen[4].callback);
        EXPECT_EQ(50.0, view.seen[4].x);
        // Losing and regaining the focus gives resign and active. Because the application is
        // active again when the quit arrives, it resigns a second time before it terminates.
        const std::vector<std::string> expected = {"resign", "active", "memory", "resign", "terminate"};
        EXPECT_EQ(expected, delegate.calls);
    }
    backend.Stop();
}

TEST_F(SDLEventsTest, TheOffscreenDriverIsNoRealDisplayAndABadDriverSaysWhy)
{
    core::string detail;
    // The detail names the driver that was found, so a caller can say why there is no display to
    // use.
    EXPECT_FALSE(SDLHasRealDisplay(detail));
    EXPECT_STREQ("offscreen", detail.c_str());
    // Replaces the fixture's choice before Start, which is then expected to fail and fill in the
    // reason. TearDown removes this value too.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    SDLBackend backend(10, 10, "test");
    core::string failure;
    EXPECT_FALSE(backend.Start(failure));
    EXPECT_NE(nullptr, std::strstr(failure.c_str(), "No usable display: SDL's video did not start")) << failure.c_str();
}
TEST_F(SDLEventsTest, APresentedFrameIsBlittedIntoTheWindowUpsideUpAndScaled)
{
    SDLBackend backend(8, 4, "test");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    // A 4 x 2 frame, bottom row first: the bottom row red, the top row blue.
    uint8_t frame[4 * 2 * 4];
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            // Rows are packed without padding, 4 pixels of 4 bytes each. Row 0 is the bottom of
            // the picture, so red belongs at the bottom of the window.
            uint8_t* pixel = frame + (y * 4 + x) * 4;
            pixel[0] = y == 0 ? 255 : 0;
            pixel[1] = 0;
            pixel[2] = y == 0 ? 0 : 255;
            pixel[3] = 255;
        }
    }
    backend.PresentFrame(frame, 4, 2);
    EXPECT_EQ(1, backend.GetPresentedFrameCount());
    SDL_Surface* shown = SDL_GetWindowSurface(backend.GetWindow());
    ASSERT_NE(nullptr, shown) << SDL_GetError();
    // SDL requires some surfaces to be locked while their pixels are accessed directly.
    ASSERT_EQ(0, SDL_LockSurface(shown));
    // Reads one window pixel as red, green and blue. Rows are stepped by the pitch, since a
    // surface may pad them, and SDL_GetRGB decodes the value because the order of the channels
    // depends on the surface's format. The 4-byte copy relies on the window having 32-bit pixels.
    auto at = [&](int x, int y)
    {
        Uint32 value = 0;
        std::memcpy(&value, static_cast<const uint8_t*>(shown->pixels) + y * shown->pitch + x * 4, 4);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(value, shown->format, &r, &g, &b);
        return std::vector<int>{r, g, b};
    };
    // The 4 x 2 frame is doubled to fill 8 x 4, so window pixel (1, 0) comes from column 0 of the
    // top row and (6, 3) from column 3 of the bottom row.
    EXPECT_EQ((std::vector<int>{0, 0, 255}), at(1, 0)) << "the frame's top row at the window's top";
    EXPECT_EQ((std::vector<int>{255, 0, 0}), at(6, 3)) << "scaled to the whole window";
    // Has to come before the next frame is presented, since SDL does not blit to a locked surface.
    SDL_UnlockSurface(shown);

    // A frame of no size, or no pixels, is not shown.
    backend.PresentFrame(nullptr, 4, 2);
    backend.PresentFrame(frame, 0, 2);
    EXPECT_EQ(1, backend.GetPresentedFrameCount());
    backend.Stop();
    backend.PresentFrame(frame, 4, 2);
    EXPECT_EQ(1, backend.GetPresentedFrameCount()) << "no window after Stop";
}

// Played as a headless run, the window shows each point as two pixels, the mouse's pixels become
// points, the clock jumps to each time waited for unless an event waits, and the window's pixels
// read back are the frame shown, upright.
TEST_F(SDLEventsTest, PlayedAsHeadlessTheWindowHasTwoPixelsAPointAndASteppedClock)
{
    HeadlessBackend headless(200, 100, 2.0);
    core::string failure;
    ASSERT_TRUE(headless.Start(failure));
    // Both backends describe their screen through the same UIScreen::Main(), so the headless value
    // is saved before the second backend starts.
    const double headlessDensity = UIScreen::Main().GetDotsPerInch();
    SDLBackend backend(200, 100, "test");
    // Called before Start, which then opens a window of 400 x 200 pixels for a screen that still
    // measures 200 x 100 points.
    backend.PlayAsHeadless(2.0);
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(backend.GetWindow(), &width, &height);
    EXPECT_EQ(400, width);
    EXPECT_EQ(200, height);
    EXPECT_EQ(200.0, UIScreen::Main().GetBounds().size.width);
    EXPECT_EQ(2.0, UIScreen::Main().GetScale());
    EXPECT_EQ(headlessDensity, UIScreen::Main().GetDotsPerInch()) << "the headless screen's default density";

    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    {
        ConsoleCapture console;
        EXPECT_FALSE(backend.ReadShownFrame(pixels, width, height));
        EXPECT_NE(std::string::npos, console.Text().find("no frame has been shown in it yet"));
    }

    ActivityDelegate delegate;
    {
        UIApplication application(delegate, backend);
        UIWindow window(CGRect{{0, 0}, {200, 100}});
        RecordingView view(CGRect{{0, 0}, {200, 100}});
        window.AddSubview(&view);
        window.MakeKeyAndVisible();
        application.BecomeActive();
        // Empties SDL's queue of what opening the window put there. An event left waiting would
        // make the first wait return at once, and the clock would stay at 0 instead of jumping to
        // 0.5.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

        DisplayLinkClock& clock = backend.GetClock();
        EXPECT_EQ(0.0, clock.Now());
        EXPECT_TRUE(backend.WaitForEvents(0.5));
        EXPECT_EQ(0.5, clock.Now()) << "no event waits: the clock jumps";
        PushMouse(SDL_MOUSEBUTTONDOWN, 40, 60, true);
        EXPECT_TRUE(backend.WaitForEvents(1.0));
        EXPECT_EQ(0.5, clock.Now()) << "an event waits: it is delivered at the time shown";
        // These two join the press that is already waiting, and all three are delivered together
        // with the clock still at 0.5. Positions are halved: pixel (40, 60) is point (20, 30) and
        // x 52 is 26.
        PushMouse(SDL_MOUSEMOTION, 50, 70, true);
        PushMouse(SDL_MOUSEBUTTONUP, 52, 72, false);
        application.AcceptWaitingInput();
        ASSERT_EQ(3u, view.seen.size());
        EXPECT_STREQ("began", view.seen[0].callback);
        EXPECT_EQ(20.0, view.seen[0].x);
        EXPECT_EQ(30.0, view.seen[0].y);
        EXPECT_EQ(0.5, view.seen[0].time);
        EXPECT_EQ(25.0, view.seen[1].x);
        EXPECT_EQ(35.0, view.seen[1].y);
        EXPECT_STREQ("ended", view.seen[2].callback);
        EXPECT_EQ(26.0, view.seen[2].x);
    }

    // A 2 x 2 frame, bottom row first: the bottom row red, the top row blue.
    const uint8_t frame[2 * 2 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    backend.PresentFrame(frame, 2, 2);
    // Returns the window's pixels, not the frame's: the 2 x 2 frame comes back as 400 x 200 with 4
    // bytes a pixel.
    ASSERT_TRUE(backend.ReadShownFrame(pixels, width, height));
    ASSERT_EQ(400, width);
    ASSERT_EQ(200, height);
    ASSERT_EQ(size_t(400 * 200 * 4), pixels.size());
    // The rows read back run from the top down, the reverse of the frame passed in. Row 10 is
    // therefore in the blue half and row 190 in the red half.
    const uint8_t* top = &pixels[(10 * 400 + 10) * 4];
    const uint8_t* bottom = &pixels[(190 * 400 + 390) * 4];
    EXPECT_EQ((std::vector<int>{0, 0, 255}), (std::vector<int>{top[0], top[1], top[2]}));
    EXPECT_EQ((std::vector<int>{255, 0, 0}), (std::vector<int>{bottom[0], bottom[1], bottom[2]}));
    backend.Stop();
}

} // namespace
