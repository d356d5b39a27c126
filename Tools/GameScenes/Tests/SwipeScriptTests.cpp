// The default swipe script of the headless player, played on the bowling scene as the player
// plays it: the script's taps and swipes become touches of a finger on a view of the player's
// headless screen (375 x 667 points at scale 2), delivered where the shell's view delivers
// them, one frame at a time at the fixed step; its taps press the menu buttons where they show.
// The physics bowls every roll: the game must end with ten frames scored for both
// players, and the totals must follow from the rolls by the ten-pin rules.

#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/RatePopup.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Runtime/iOS/TouchTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

// The shell's view: its touches go to the engine's touch table.
class ShellLikeView : public UIView
{
public:
    using UIView::UIView;
    void TouchesBegan(const UITouchSet& touches, const UIEvent& event) override
    {
        TouchesBeganFromShell(touches, event);
    }
    void TouchesMoved(const UITouchSet& touches, const UIEvent& event) override
    {
        TouchesMovedFromShell(touches, event);
    }
    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override
    {
        TouchesEndedFromShell(touches, event);
    }
    void TouchesCancelled(const UITouchSet& touches, const UIEvent& event) override
    {
        TouchesCancelledFromShell(touches, event);
    }
};

// The script's buttons are tapped where the player's window shows them: the centre of the button
// of that name, in the window's points (half its pixels, from the top-left).
bool LocateNamedButton(const char* name, CGPoint& centre, void*)
{
    GameObject* button = bowlingtest::Named(name);
    if (button == nullptr)
        return false;
    const Rectf shown = bowlingtest::ScreenRect(*button);
    centre = CGPoint{double(shown.x + shown.width * 0.5f) / 2.0, 667.0 - double(shown.y + shown.height * 0.5f) / 2.0};
    return true;
}

// The frame totals by the ten-pin rules from the pins of each ball.
std::vector<int> TenPinTotals(const std::vector<int>& balls)
{
    std::vector<int> totals;
    size_t at = 0;
    int total = 0;
    for (int frame = 0; frame < 10 && at < balls.size(); ++frame)
    {
        const int first = balls[at];
        const int second = at + 1 < balls.size() ? balls[at + 1] : 0;
        const int third = at + 2 < balls.size() ? balls[at + 2] : 0;
        if (first == 10)
        {
            total += 10 + second + third;
            at += 1;
        }
        else if (first + second == 10)
        {
            total += 10 + third;
            at += 2;
        }
        else
        {
            total += first + second;
            at += 2;
        }
        totals.push_back(total);
    }
    return totals;
}

TEST(SwipeScript, TheDefaultScriptBowlsAWholeTwoPlayerGameWithThePhysics)
{
    bowlingtest::SessionOptions options;
    options.screenWidth = 750;
    options.screenHeight = 1334;
    BowlingSession session(options);
    BallController* controller = session.Controller();
    ASSERT_NE(nullptr, controller);

    std::ifstream file(VIREL_DEFAULT_SWIPE_SCRIPT, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    HeadlessBackend backend(375, 667, 2.0);
    ASSERT_GT(backend.AddEventScript(text.str().data(), text.str().size(), "BowlingSwipes.txt"), 0);
    backend.SetButtonLocator(&LocateNamedButton, nullptr);
    UIApplicationDelegate delegate;
    UIApplication application(delegate, backend);
    UIWindow window(CGRect{{0, 0}, {375, 667}});
    ShellLikeView view(CGRect{{0, 0}, {375, 667}});
    view.SetContentScaleFactor(2.0);
    window.AddSubview(&view);
    window.MakeKeyAndVisible();

    // The script's clock runs with the session's: each frame gets the events up to its time.
    const double start = session.Time();
    bool over = false;
    while (!over && session.Time() - start < 400.0)
    {
        backend.GetClock().WaitUntil(session.Time() - start + double(bowlingtest::kFrameTime));
        application.AcceptWaitingInput();
        session.Frame();
        over = controller->gameOver &&
               VirelEngine::ScriptText::Utf8(BallController::Shared()->currentScreen) == Bowling::screens::kGameOver;
    }
    ASSERT_TRUE(over) << "at " << session.Time() << " s: frame " << controller->frameIndex << ", player "
                      << controller->currentPlayer;
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE(p);
        EXPECT_EQ(10, controller->scoredFrames[p]);
        std::vector<int> balls;
        for (int r = 0; r < controller->rollIndex[p]; ++r)
            balls.push_back(controller->rolls[p][r]);
        const std::vector<int> expected = TenPinTotals(balls);
        ASSERT_EQ(10u, expected.size());
        for (int f = 0; f < 10; ++f)
            EXPECT_EQ(expected[size_t(f)], controller->frameTotals[p][f]) << "frame " << f + 1;
    }
    // Not every ball a gutter ball: the physics knocked pins down.
    EXPECT_GT(controller->frameTotals[0][9] + controller->frameTotals[1][9], 0);
    window.RemoveFromSuperview();
    // The rate popup's download is released now, not whenever the collector finds it unreachable.
    auto* popup = reinterpret_cast<Bowling::RatePopup*>(
        bowlingtest::ScriptOf(*session.Scene().ratePopup, Bowling::RatePopup::s_Class));
    ASSERT_NE(nullptr, popup);
    if (popup->linkRequest != nullptr)
    {
        EXPECT_EQ(nullptr, BowlingSession::Call(popup->linkRequest, "Dispose"));
    }
}
} // namespace
