// The controller's screens on the bowling scene: the covered transition on real time, the swap
// and the pending call at full cover, the back key on every screen, pausing, the buttons that
// leave a game for the menu, and the message screen's two modes.

#include "Managed/Game/BallController.h"
#include "Managed/Game/ScaleFade.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/Game/TurnScreen.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Bowling::BallController;
using Bowling::BallControllerShared;
using Bowling::TurnScreen;
using bowlingtest::BowlingSession;
namespace screens = Bowling::screens;

// 27 is the ASCII code of Escape, which these tests press as the back key.
constexpr int32_t kEscape = 27;

// Counts the marks of the label's material: a full refresh makes one, enabling the label makes
// some, a text change none.
int s_Refreshes = 0;
// Takes no arguments and touches only the static counter, so it can be bound as a static script
// method with no target object. The counter is not set back anywhere, so a test reads it first and
// compares later values with that reading.
void CountRefresh()
{
    ++s_Refreshes;
}
void CountRefreshesOf(VirelEngineUI::Text* label)
{
    static OzmirtMethod* count = nullptr;
    // The class and its method are declared on the first call and kept in the function's static,
    // so a later call reuses them instead of declaring a second class of the same name.
    if (count == nullptr)
        count = ozmirt::AddStaticMethod<&CountRefresh>(
            ozmirt::DeclareClass(ozmirt_image_create("ScreenTests.dll"), "ScreenTests", "RefreshCounter",
                                 ozmirt::CorlibClass("System", "Object"), sizeof(OzmirtObject)),
            "Count");
    // The delegate's target is null because the counted method is static. The listener stays on
    // the label from here on, so marks made before this call are not in the count.
    VirelEngineUI::CanvasVisual::AddMaterialDirtyListener(
        label, ozmirt::CreateDelegate(VirelEngine::Events::EventCallTarget::s_ListenerDelegateClass, nullptr, count));
}

// Fixture for the tests that begin on the uncovered main screen. Its helpers drive the controller
// by script calls, keys and touches, then read the result from the shared state and the scene's
// objects. A request only starts a transition, so a test has to run frames or settle the screens
// before it looks for the new screen.
class ScreenTest : public bowlingtest::SessionTest
{
protected:
    BallControllerShared* Shared() { return BallController::Shared(); }
    // The current screen is kept as a script string. Turning it into a std::string makes the
    // comparisons with the key constants go by text and not by pointer.
    std::string Current() { return VirelEngine::ScriptText::Utf8(Shared()->currentScreen); }
    int Index(const char* key)
    {
        // The position found here serves both kKeys and the scene's screens array, so the two have
        // to keep the same order.
        for (int i = 0; i < screens::kCount; ++i)
            if (std::string(screens::kKeys[i]) == key)
                return i;
        return -1;
    }
    // The key must be one of kKeys: Index answers -1 for an unknown one, and that is no valid
    // position in the array.
    GameObject& Screen(const char* key) { return *m_Session->Scene().screens[Index(key)]; }
    void Go(const char* key)
    {
        // Call hands back the exception that the script method raised, so null means the request
        // went through without one. The screen itself has not changed yet when this returns.
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "GoToScreen", {VirelEngine::ScriptText::New(key)}));
    }
    // Goes to the screen and waits until it is shown and uncovered.
    void Show(const char* key)
    {
        // The ASSERTs below leave just this helper when they fail, since a fatal failure in a
        // subroutine does not end the calling test.
        Go(key);
        ASSERT_TRUE(m_Session->SettleScreens());
        ASSERT_EQ(key, Current());
    }
    void Back() { m_Session->PressKey(kEscape); }
    // The active screens, in screen order.
    std::string ActiveScreens()
    {
        // Keys are joined by single spaces, with none in front of the first. With one screen
        // active the text equals that screen's key, so comparing it with a key also proves that no
        // other screen is active.
        std::string active;
        for (int i = 0; i < screens::kCount; ++i)
            if (m_Session->Scene().screens[i]->IsActive())
                active += std::string(active.empty() ? "" : " ") + screens::kKeys[i];
        return active;
    }
    void SetUp() override
    {
        // The base builds the session. A fatal failure there returns from the base's SetUp alone,
        // so it is asked for explicitly before m_Session is used below.
        SessionTest::SetUp();
        if (HasFatalFailure())
            return;
        // The level's first half second stays covered; then the main screen uncovers.
        ASSERT_TRUE(m_Session->SettleScreens());
    }
};

// Uses a session of its own and not the fixture, whose SetUp would already have run the opening
// cover to its end.
TEST(ScreenStart, TheLevelStartsCoveredAndUncoversIntoTheMainScreenAfterHalfASecond)
{
    BowlingSession session;
    BallControllerShared* shared = BallController::Shared();
    EXPECT_EQ(screens::kMain, VirelEngine::ScriptText::Utf8(shared->currentScreen));
    // menuTransition is the amount of cover: 1 hides the screens fully, 0 leaves them clear. Each
    // pass checks the value before it advances a frame, so the very first state is checked too.
    while (session.Time() < 0.5)
    {
        EXPECT_EQ(1.0f, shared->menuTransition);
        session.Frame();
    }
    // Two frames past the half second are enough for the uncover to have begun but not to have
    // ended, so the value is below 1 while the transition is still active.
    session.Frames(2);
    EXPECT_LT(shared->menuTransition, 1.0f) << "uncovering";
    EXPECT_TRUE(shared->transitionActive);
    ASSERT_TRUE(session.SettleScreens());
    EXPECT_EQ(0.0f, shared->menuTransition);
    EXPECT_FALSE(shared->transitionActive);
    // The main screen has index 0, so exactly that one may be active once everything has settled.
    for (int i = 0; i < screens::kCount; ++i)
        EXPECT_EQ(i == 0, session.Scene().screens[i]->IsActive()) << screens::kKeys[i];
}

// Runs the same transition at time scale 1 and then at 0. If the cover followed scaled time, the
// second pass would never reach full cover and would fail at the check that the swap happened.
TEST_F(ScreenTest, ScreensSwapOnlyAtFullCoverAndTheCoverRunsOnRealTimeWhilePaused)
{
    for (bool paused : {false, true})
    {
        SCOPED_TRACE(paused ? "time scale 0" : "time scale 1");
        BowlingSession::AsScript([&] { VirelEngine::Time::SetTimeScale(paused ? 0.0f : 1.0f); });
        // The two passes need different targets. The first goes from the main screen to the player
        // count, the second from there to the settings; with a repeated target the key would not
        // change and the swap could not be seen.
        const char* target = paused ? screens::kSettings : screens::kPlayerCount;
        Go(target);
        // The request itself does not move the cover, so the value is still 0 until a frame runs.
        EXPECT_EQ(0.0f, Shared()->menuTransition);
        float previous = 0.0f;
        bool swapped = false;
        // The limit of 300 frames turns a transition that never covers into a failed check after
        // the loop instead of an endless one.
        for (int i = 0; i < 300 && !swapped; ++i)
        {
            // Read before the frame, so a change shows exactly which frame swapped the screens,
            // and the old key is still at hand to check that its screen was switched off.
            const std::string before = Current();
            m_Session->Frame();
            if (Current() != before)
            {
                swapped = true;
                EXPECT_EQ(1.0f, Shared()->menuTransition) << "the swap happens under full cover";
                // The covering half ends in the frame of the swap. The uncovering half follows
                // later, which is why the screens are settled again after the loop.
                EXPECT_FALSE(Shared()->transitionActive);
                EXPECT_EQ(target, Current());
                EXPECT_TRUE(Screen(target).IsActive());
                EXPECT_FALSE(Screen(before.c_str()).IsActive());
            }
            else
            {
                // Equality is allowed, so a frame that does not advance the cover passes, while
                // one that lowers it before the swap fails.
                EXPECT_GE(Shared()->menuTransition, previous) << "it rises towards the cover";
                EXPECT_FALSE(Screen(target).IsActive());
            }
            previous = Shared()->menuTransition;
        }
        ASSERT_TRUE(swapped);
        ASSERT_TRUE(m_Session->SettleScreens());
        EXPECT_EQ(0.0f, Shared()->menuTransition);
    }
    // The last pass leaves the time scale at 0, so normal time is put back before the test ends.
    BowlingSession::AsScript([] { VirelEngine::Time::SetTimeScale(1.0f); });
}

// Covers the places a request can arrive: part way through a cover, exactly at full cover, at rest
// for the screen already shown, and with a key that does not exist.
TEST_F(ScreenTest, ARequestRetargetsARunningCoverAndOneAtFullCoverStartsFromZero)
{
    Go(screens::kPlayerCount);
    m_Session->Frames(5);
    const float midway = Shared()->menuTransition;
    // These bounds prove that the next request arrives in the middle of a cover. At 0 or at 1 it
    // would test one of the other cases.
    EXPECT_GT(midway, 0.0f);
    EXPECT_LT(midway, 0.95f);
    // A second request keeps the value and replaces the screen and the call.
    Go(screens::kFirstExtra);
    // No frame runs between the two readings, so the value must be exactly the same and not merely
    // close.
    EXPECT_EQ(midway, Shared()->menuTransition);
    // A pending call waits for full cover, so neither of these acts now. RaisePanel leaves
    // panelTarget at 1, which is looked at after the screens have settled.
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "SetPendingCall", {VirelEngine::ScriptText::New("LowerPanel")}));
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "SetPendingCall", {VirelEngine::ScriptText::New("RaisePanel")}));
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kFirstExtra, Current());
    EXPECT_EQ(1.0f, m_Controller->panelTarget) << "only the last call ran";
    EXPECT_EQ(ActiveScreens(), screens::kFirstExtra);
    // Exactly covered (as at the start of a level): a request starts again from 0.
    Shared()->menuTransition = 1.0f;
    // The value was set to 1 by hand. If it were kept, the cover would already be at its goal;
    // starting from 0 gives the new request a whole cover to run.
    Go(screens::kMain);
    EXPECT_EQ(0.0f, Shared()->menuTransition);
    // transitionTarget is the value the cover is heading for: 1 once a request has been taken, 0
    // when the screens are clear or uncovering.
    EXPECT_EQ(1.0f, m_Controller->transitionTarget);
    ASSERT_TRUE(m_Session->SettleScreens());
    // The screen already shown still gets a whole cover and uncover.
    Go(screens::kMain);
    // The current key stays the same here, so a swap cannot be seen. The loop looks for the frame
    // that holds exactly 1 instead.
    bool covered = false;
    for (int i = 0; i < 300 && !covered; ++i)
    {
        m_Session->Frame();
        covered = Shared()->menuTransition == 1.0f;
    }
    EXPECT_TRUE(covered);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kMain, Current());
    EXPECT_EQ(ActiveScreens(), screens::kMain);
    // An unknown key is refused and logged; nothing moves.
    Go("no such screen");
    // Go has already checked that the call raised nothing, so the refusal is not an exception. A
    // target still at 0 shows that no cover was started.
    EXPECT_EQ(0.0f, m_Controller->transitionTarget);
}

TEST_F(ScreenTest, PauseStopsTimeAndResumeStartsItAtTheCoveredPoint)
{
    // With firstGame set, StartGame would lead to the how-to-play screen instead of straight into
    // the game.
    m_Controller->firstGame = false;
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "StartGame"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(screens::kInGame, Current());
    Back();
    // Pausing does not wait for the cover: the flag, the stopped clock, the hidden HUD and the
    // backdrop are all checked before the screens settle. Resuming is different and keeps the game
    // paused until the cover is complete.
    EXPECT_TRUE(m_Controller->paused);
    // Starts at 1 so that the 0 expected below has to come from the clock. The same variable then
    // holds 0 when the resumed scale is read.
    float scale = 1.0f;
    BowlingSession::AsScript([&] { scale = VirelEngine::Time::GetTimeScale(); });
    EXPECT_EQ(0.0f, scale);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->hud));
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->menuBackdrop));
    ASSERT_TRUE(m_Session->SettleScreens()) << "the cover runs while paused";
    EXPECT_EQ(screens::kPause, Current());
    // Back on the pause screen resumes, at the covered point.
    Back();
    EXPECT_TRUE(m_Controller->paused) << "not before the cover";
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kInGame, Current());
    EXPECT_FALSE(m_Controller->paused);
    BowlingSession::AsScript([&] { scale = VirelEngine::Time::GetTimeScale(); });
    EXPECT_EQ(1.0f, scale);
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->hud));
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->menuOverlay));
    // Ignored while choosing a ball or after the game.
    for (bool selecting : {true, false})
    {
        // One condition is set at a time: the first pass has ball selection on and game over off,
        // the second the reverse. Each must therefore block the pause by itself.
        m_Controller->selectingBall = selecting;
        m_Controller->gameOver = !selecting;
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Pause"));
        EXPECT_FALSE(m_Controller->paused);
        // The refusal must also leave the screens alone, so no cover may be on its way.
        EXPECT_EQ(0.0f, m_Controller->transitionTarget);
    }
}

TEST_F(ScreenTest, TheBackKeyActsOnEveryScreen)
{
    // One row gives the screen and the state in which the key is pressed, then the screen and the
    // panel target expected afterwards.
    struct Case
    {
        const char* screen;
        bool gameOver, paused;
        int32_t gameMode, players;
        const char* after; // null: nothing happens
        float panelTarget;
    };
    // Some screens need several rows because the state picks the way back. Name entry returns to
    // the player count with 2 players in mode 0, but to the main screen with 1 player or in mode
    // 1. High scores depend on gameOver and settings on paused.
    const Case cases[] = {
        {screens::kMain, false, false, 0, 1, screens::kMessage, 1.0f},
        {screens::kPlayerCount, false, false, 0, 1, screens::kMain, 0.0f},
        {screens::kNameEntry, false, false, 0, 2, screens::kPlayerCount, 0.0f},
        {screens::kNameEntry, false, false, 0, 1, screens::kMain, 0.0f},
        {screens::kNameEntry, false, false, 1, 2, screens::kMain, 0.0f},
        {screens::kFirstExtra, false, false, 0, 1, screens::kMain, 1.0f},
        {screens::kBallSelection, false, false, 0, 1, nullptr, 1.0f},
        {screens::kHighScores, true, false, 0, 1, screens::kGameOver, 1.0f},
        {screens::kHighScores, false, false, 0, 1, screens::kMain, 0.0f},
        {screens::kGameOver, true, false, 0, 1, screens::kMain, 0.0f},
        {screens::kSettings, false, true, 0, 1, screens::kPause, 1.0f},
        {screens::kSettings, false, false, 0, 1, screens::kMain, 0.0f},
        {screens::kSecondExtra, false, false, 0, 1, screens::kMain, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.screen << (c.gameOver ? ", game over" : "") << (c.paused ? ", paused" : "")
                                        << ", mode " << c.gameMode << ", " << c.players << " players");
        // The screen is reached before the row's state is set, so gameOver or paused cannot affect
        // the way there, only the key press.
        Show(c.screen);
        m_Controller->gameOver = c.gameOver;
        m_Controller->paused = c.paused;
        m_Controller->gameMode = c.gameMode;
        Shared()->playerCount = c.players;
        // Starting at 1 makes both results visible: 0 afterwards means that the key lowered the
        // panel, 1 that it left it alone.
        m_Controller->panelTarget = 1.0f;
        Back();
        if (c.after == nullptr)
        {
            EXPECT_EQ(0.0f, m_Controller->transitionTarget) << "no transition";
            // A target of 0 shows that nothing started at once; the 60 frames give a delayed
            // change time to appear.
            m_Session->Frames(60);
            EXPECT_EQ(c.screen, Current());
        }
        else
        {
            ASSERT_TRUE(m_Session->SettleScreens());
            EXPECT_EQ(c.after, Current());
        }
        EXPECT_EQ(c.panelTarget, m_Controller->panelTarget);
        // Cleared before the next row calls Show, which would otherwise travel with the game over
        // or paused state of this row.
        m_Controller->gameOver = m_Controller->paused = false;
        Shared()->playerCount = 1;
    }
}

// Both halves press or imitate the back key where it does more than change screens: on the
// settings it also folds the panels, on how to play it lets the game begin.
TEST_F(ScreenTest, BackOnSettingsCollapsesItsPanelsAndOnHowToPlayStartsPlay)
{
    Show(screens::kSettings);
    for (GameObject* panel : m_Session->Scene().settingsPanels)
    {
        auto* fade = reinterpret_cast<Bowling::ScaleFade*>(bowlingtest::ScriptOf(*panel, Bowling::ScaleFade::s_Class));
        ASSERT_NE(nullptr, fade);
        // Each panel is opened by setting its target directly, so the 0 found after the key press
        // must come from the key.
        fade->target = 1.0f;
    }
    Back();
    for (GameObject* panel : m_Session->Scene().settingsPanels)
        EXPECT_EQ(
            0.0f,
            reinterpret_cast<Bowling::ScaleFade*>(bowlingtest::ScriptOf(*panel, Bowling::ScaleFade::s_Class))->target);
    // The panel targets were read before this point, so they drop with the key press and do not
    // wait for the cover.
    ASSERT_TRUE(m_Session->SettleScreens());
    // The first game shows how to play; a tap there (a release) acts as the back key.
    m_Controller->firstGame = true;
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "StartGame"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(screens::kHowToPlay, Current());
    // Press and release get a frame each, so the input is seen going down first and then up.
    m_Session->TouchDown(320, 480);
    m_Session->Frame();
    m_Session->TouchUp(320, 480);
    m_Session->Frame();
    // The flag is already down before the screens settle. With it down, the next StartGame skips
    // the how-to-play screen.
    EXPECT_FALSE(m_Controller->firstGame);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kInGame, Current());
}

// Follows one message object through both modes. The first half asks with two choices, the second
// shows a single button on the same object, so leftovers of the first mode would show up in the
// second.
TEST_F(ScreenTest, TheMessageScreenShowsOneButtonOrTwoChoicesAndReturnsToTheAskingScreen)
{
    const bowlingtest::BowlingScene& scene = m_Session->Scene();
    GameObject& message = Screen(screens::kMessage);
    // The message text and the selectable that takes the focus are scripts on the screen's own
    // object, while the button captions sit on children.
    auto* label = reinterpret_cast<VirelEngineUI::Text*>(bowlingtest::ScriptOf(message, VirelEngineUI::Text::s_Class));
    auto* focus = reinterpret_cast<VirelEngineUI::Selectable*>(
        bowlingtest::ScriptOf(message, VirelEngineUI::Selectable::s_Class));
    ASSERT_NE(nullptr, label);
    ASSERT_NE(nullptr, focus);
    // The selection is the event hub's.
    if (VirelEngineUI::UIEventHub::GetCurrent() == nullptr)
        bowlingtest::AddScript(bowlingtest::MakeObject(m_Session->Scene(), "EventSystem"),
                               VirelEngineUI::UIEventHub::s_Class);
    // A choice button carries its caption on its first child, hence the step through the
    // transform.
    auto* firstCaption = reinterpret_cast<VirelEngineUI::Text*>(
        bowlingtest::ScriptOf(scene.messageFirstChoice->QueryComponent<::Transform>()->GetChild(0)->GetGameObject(),
                              VirelEngineUI::Text::s_Class));
    ASSERT_NE(nullptr, firstCaption);

    // Two choices asked from the player-count screen: the second runs its action and returns.
    Show(screens::kPlayerCount);
    // Set to 0 so that the 1 found at the end proves that RaisePanel ran.
    m_Controller->panelTarget = 0.0f;
    // The arguments are the message, the actions of the first and second choice, and then the two
    // captions in the same order.
    EXPECT_EQ(nullptr,
              BowlingSession::Call(Managed(), "ShowChoice",
                                   {VirelEngine::ScriptText::New("Sure?"), VirelEngine::ScriptText::New(""),
                                    VirelEngine::ScriptText::New("RaisePanel"), VirelEngine::ScriptText::New("Nope"),
                                    VirelEngine::ScriptText::New("Yep")}));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(screens::kMessage, Current());
    EXPECT_TRUE(scene.messageFirstChoice->IsActive());
    EXPECT_TRUE(scene.messageSecondChoice->IsActive());
    EXPECT_FALSE(scene.messageConfirm->IsActive());
    EXPECT_EQ("Nope", VirelEngine::ScriptText::Utf8(firstCaption->m_Text));
    EXPECT_EQ("Sure?", VirelEngine::ScriptText::Utf8(label->m_Text));
    EXPECT_EQ(focus, VirelEngineUI::Selectable::GetCurrentSelection()) << "selected a frame later";
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "OnMessageSecondChoice"));
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kPlayerCount, Current()) << "back to the screen that asked";
    EXPECT_EQ(1.0f, m_Controller->panelTarget);

    // One button, from the first extra screen: the captions stay as they were.
    Show(screens::kFirstExtra);
    // Added before the message is shown, so the marks made while it appears are counted.
    CountRefreshesOf(label);
    const int refreshes = s_Refreshes;
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "ShowMessage",
                                            {VirelEngine::ScriptText::New("Names must not be empty."),
                                             VirelEngine::ScriptText::New("")}));
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_FALSE(scene.messageFirstChoice->IsActive());
    EXPECT_FALSE(scene.messageSecondChoice->IsActive());
    EXPECT_TRUE(scene.messageConfirm->IsActive());
    // The choice buttons are hidden in this mode and their captions are not rewritten, so the text
    // of the earlier question is still there.
    EXPECT_EQ("Nope", VirelEngine::ScriptText::Utf8(firstCaption->m_Text));
    EXPECT_EQ("Names must not be empty.", VirelEngine::ScriptText::Utf8(label->m_Text));
    // Only an increase is asked for, because enabling the label adds marks of its own besides the
    // refresh.
    EXPECT_LT(refreshes, s_Refreshes);
    // Shown again, the presentation starts again with the message of that moment; enabling marks
    // the label at once, the refresh comes a frame later, once.
    TurnScreen::Shared()->message = VirelEngine::ScriptText::New("again");
    // Switching the object off and on replays the presentation without a transition, so no
    // settling is needed before the text is read.
    message.SetActive(false);
    message.SetActive(true);
    EXPECT_EQ("again", VirelEngine::ScriptText::Utf8(label->m_Text));
    // Taken after the marks made by enabling, so what the next two frames add is the delayed
    // refresh alone: from n to n + 1, neither none nor two.
    const int enabled = s_Refreshes;
    m_Session->Frames(2);
    EXPECT_EQ(enabled + 1, s_Refreshes) << "the refresh waits a frame";
    // The back key takes the first choice.
    Back();
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kFirstExtra, Current());
}

TEST_F(ScreenTest, TheMainScreensBackKeyAsksWhetherToQuitAndItsSecondChoiceQuits)
{
    Back();
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(screens::kMessage, Current());
    // The question is held in the shared TurnScreen state, where each action is the name of a
    // method. Reading it here checks what the back key asked for before either choice is taken.
    EXPECT_EQ(1, TurnScreen::Shared()->twoChoices);
    EXPECT_EQ("", VirelEngine::ScriptText::Utf8(TurnScreen::Shared()->firstAction));
    EXPECT_EQ("QuitGame", VirelEngine::ScriptText::Utf8(TurnScreen::Shared()->secondAction));
    // The first choice returns to the main screen.
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "OnMessageFirstChoice"));
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kMain, Current());
    // Checked before the second round, so the request found at the end can only come from the
    // second choice.
    EXPECT_FALSE(GetInputManager()->GetQuitRequested());
    // Asked again, the second choice quits.
    Back();
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "OnMessageSecondChoice"));
    m_Session->Frame();
    EXPECT_TRUE(GetInputManager()->GetQuitRequested());
}
// Leaves a game in both ways through the real buttons and checks that the menu looks as it did
// before: flags cleared, backdrop on, HUD off and panel down.
TEST_F(ScreenTest, TheQuitButtonsOfThePauseAndGameOverScreensLeaveForTheMenuWithItsPanelLowered)
{
    struct Case
    {
        const char* screen;
        const char* button;
        bool paused; // reached by pausing, else by the end of the game
    };
    const Case cases[] = {{screens::kPause, Bowling::kPauseQuitButton, true},
                          {screens::kGameOver, Bowling::kGameOverQuitButton, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        // The player-count screen raised the menu's panel before the game.
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "RaisePanel"));
        m_Controller->firstGame = false;
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "StartGame"));
        ASSERT_TRUE(m_Session->SettleScreens());
        if (c.paused)
            EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Pause"));
        else
        {
            // The end of the game is set by hand and the screen requested directly, which spares
            // the test from playing a whole game.
            m_Controller->gameOver = true;
            Go(c.screen);
        }
        ASSERT_TRUE(m_Session->SettleScreens());
        ASSERT_EQ(c.screen, Current());
        // The button is pressed by name instead of calling the controller, so the link from the
        // button to its action is tested as well.
        bowlingtest::Press(c.button);
        ASSERT_TRUE(m_Session->SettleScreens());
        EXPECT_EQ(screens::kMain, Current());
        EXPECT_FALSE(m_Controller->paused);
        EXPECT_FALSE(m_Controller->gameOver);
        EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->menuBackdrop));
        EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->hud));
        EXPECT_EQ(0.0f, m_Controller->panelTarget);
        // The target drops to 0 at once, but the shared panel value moves towards it over time. It
        // gets a second to arrive and is compared with a tolerance.
        m_Session->Run(1.0f);
        EXPECT_NEAR(0.0f, Shared()->panelTransition, 0.01f) << "the menu's panels back in place";
    }
}
} // namespace
