// The main menu of the bowling scene pressed by real taps: a finger goes down and up on the
// centre of each button, found from its rect transform through the interface's canvas, through
// the shell's touch table, the scene's event hub and the canvas's graphic hit tester; the
// button's action runs, and the stored scores, statistics and leaderboards stay as they were.

#include "Managed/Game/BallController.h"
#include "Managed/Game/ScaleFade.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using Bowling::BallControllerShared;
using bowlingtest::BowlingSession;

std::string TappedText(OzmirtString* text)
{
    return VirelEngine::ScriptText::Utf8(text);
}

// What a menu tap must leave alone: the high-score table, the statistics and the game service's
// store.
struct ScoreTables
{
    std::vector<int32_t> highScores;
    std::vector<std::string> highNames;
    std::vector<int32_t> statistics;
    std::string leaderboards;
    bool operator==(const ScoreTables& other) const
    {
        return highScores == other.highScores && highNames == other.highNames && statistics == other.statistics &&
               leaderboards == other.leaderboards;
    }
};

class MenuTapTest : public bowlingtest::SessionTest
{
protected:
    // A first game behind the player: a high score by Ann and its statistics.
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_TRUE(m_Session->SettleScreens());
        m_Controller->highScores[0] = 187;
        m_Controller->highNames[0] = ozmirt_string_new("Ann");
        BallControllerShared* shared = BallController::Shared();
        shared->gamesPlayed = 1;
        shared->scoreSum = shared->bestScore = 187;
        shared->strikeTotal = 5;
        shared->spareTotal = 3;
        shared->throwTotal = 17;
    }
    ScoreTables Tables()
    {
        const BallControllerShared* shared = BallController::Shared();
        ScoreTables tables;
        for (int i = 0; i < Bowling::kHighScoreEntries; ++i)
        {
            tables.highScores.push_back(m_Controller->highScores[i]);
            tables.highNames.push_back(TappedText(m_Controller->highNames[i]));
        }
        tables.statistics = {shared->gamesPlayed, shared->scoreSum,   shared->bestScore,
                             shared->strikeTotal, shared->spareTotal, shared->throwTotal};
        tables.leaderboards = m_Session->GameKitStore();
        return tables;
    }
    // A finger down on the button's centre for a frame, then up.
    void Tap(const char* name)
    {
        GameObject* button = bowlingtest::Named(name);
        ASSERT_NE(nullptr, button) << name;
        Tap(*button);
    }
    void Tap(GameObject& button)
    {
        const std::string name = button.GetName();
        ASSERT_TRUE(button.IsActiveInHierarchy()) << name;
        const Rectf shown = bowlingtest::ScreenRect(button);
        ASSERT_GT(shown.width, 0.0f) << name;
        const float x = shown.x + shown.width * 0.5f;
        const float y = shown.y + shown.height * 0.5f;
        m_Session->TouchDown(x, y);
        m_Session->Frame();
        m_Session->TouchUp(x, y);
        m_Session->Frame();
    }
    // The screen shown once the running transition arrives.
    std::string RequestedScreen()
    {
        const std::string pending = TappedText(m_Controller->pendingScreen);
        return pending != Bowling::screens::kNone ? pending : TappedText(BallController::Shared()->currentScreen);
    }
};

TEST_F(MenuTapTest, EachMenuButtonTappedWhereItShowsRunsItsActionAndLeavesTheScoresAlone)
{
    ConsoleCapture console;
    const struct
    {
        const char* button;
        // Puts the game where the action shows, before the tap.
        std::function<void()> before;
        std::function<bool()> ran;
    } cases[] = {
        {Bowling::kTwoPlayersButton, [] { BallController::Shared()->playerCount = 1; },
         [] { return BallController::Shared()->playerCount == 2; }},
        {Bowling::kOnePlayerButton,
         [this]
         {
             BallController::Shared()->playerCount = 2;
             m_Controller->gameMode = 1;
         },
         [this] { return BallController::Shared()->playerCount == 1 && m_Controller->gameMode == 0; }},
        {Bowling::names::kGameCenterButton, [] {},
         [&console] { return console.Text().find("Not authenticated with the game service") != std::string::npos; }},
        {Bowling::kStartGameButton, [] {},
         [this] { return RequestedScreen() != Bowling::screens::kMain && m_Controller->gameOver == false; }},
        {Bowling::kNamesButton, [] {}, [this] { return RequestedScreen() == Bowling::screens::kNameEntry; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        ASSERT_EQ(Bowling::screens::kMain, RequestedScreen());
        c.before();
        const ScoreTables tables = Tables();
        EXPECT_FALSE(c.ran()) << "the action has not run before the tap";
        Tap(c.button);
        EXPECT_TRUE(c.ran());
        EXPECT_TRUE(Tables() == tables) << "the scores stay as they were";
        // Back to the menu for the next button, as a new run of the game would show it.
        SetUp();
    }
}

// The finger held on a button tints its picture the darker orange of a press; lifted, the press
// goes. A settings toggle shows its check mark only while it is on.
// Both fade on real time, so they change a few frames later.
TEST_F(MenuTapTest, AHeldButtonShowsItsPressAndAToggleItsMark)
{
    GameObject* button = bowlingtest::Named(Bowling::kStartGameButton);
    ASSERT_NE(nullptr, button);
    const UI::CanvasRenderer* picture = button->QueryComponent<UI::CanvasRenderer>();
    ASSERT_NE(nullptr, picture);
    const Rectf shown = bowlingtest::ScreenRect(*button);
    const float x = shown.x + shown.width * 0.5f;
    const float y = shown.y + shown.height * 0.5f;
    EXPECT_NEAR(1.0f, picture->GetColor().b, 1e-3f);
    m_Session->TouchDown(x, y);
    m_Session->Run(0.3f);
    EXPECT_NEAR(0.78f, picture->GetColor().r, 0.02f);
    EXPECT_NEAR(0.5f, picture->GetColor().b, 0.02f);
    // Lifted, the press goes: the button, selected by the tap, shows the light highlight.
    m_Session->TouchUp(x, y);
    m_Session->Run(0.3f);
    EXPECT_NEAR(1.0f, picture->GetColor().r, 0.02f);
    EXPECT_NEAR(0.9f, picture->GetColor().b, 0.02f);

    GameObject* toggle = bowlingtest::Named(Bowling::names::kSoundToggle);
    ASSERT_NE(nullptr, toggle);
    // The toggles are on the settings screen.
    Tap(Bowling::names::kSettingsButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_TRUE(toggle->IsActiveInHierarchy());
    Transform* mark = toggle->QueryComponent<Transform>()->Find("Checkmark");
    ASSERT_NE(nullptr, mark);
    const UI::CanvasRenderer* check = mark->GetGameObject().QueryComponent<UI::CanvasRenderer>();
    ASSERT_NE(nullptr, check);
    auto* control =
        reinterpret_cast<VirelEngineUI::Toggle*>(bowlingtest::ScriptOf(*toggle, VirelEngineUI::Toggle::s_Class));
    ASSERT_NE(nullptr, control);
    const bool was = control->m_IsOn;
    for (bool on : {!was, was})
    {
        SCOPED_TRACE(on);
        EXPECT_EQ(nullptr, BowlingSession::AsScript([&] { VirelEngineUI::Toggle::SetIsOn(control, on); }));
        m_Session->Run(0.3f);
        EXPECT_NEAR(on ? 1.0f : 0.0f, check->GetColor().a, 0.02f);
    }
}

// The settings screen by real taps: the main menu's button leads there, each panel opens under
// its button, a tap on a toggle (or on its caption) flips the setting at once, the control
// modes switch one another off, and the back key stores the settings, collapses the panels and
// returns to the menu; the next run shows what was stored. From a paused game the back key
// returns to the pause screen.
TEST_F(MenuTapTest, TheSettingsScreenIsTappedThroughAndItsBackKeyStoresTheSettings)
{
    using namespace Bowling::names;
    const auto toggleOf = [](const char* name)
    {
        GameObject* go = bowlingtest::Named(name);
        return go != nullptr ? reinterpret_cast<VirelEngineUI::Toggle*>(
                                   bowlingtest::ScriptOf(*go, VirelEngineUI::Toggle::s_Class))
                             : nullptr;
    };
    const BallControllerShared* shared = BallController::Shared();
    Tap(Bowling::names::kSettingsButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kSettings, RequestedScreen());
    for (const char* opener : {kSettingsSoundButton, kSettingsControlsButton})
        Tap(opener);
    // The panels open on real time.
    m_Session->Run(0.5f);
    for (const char* toggle : {kSoundToggle, kCrowdToggle, kSteerToggle, kHookToggle})
        ASSERT_NE(nullptr, toggleOf(toggle)) << toggle;
    EXPECT_TRUE(toggleOf(kSoundToggle)->m_IsOn);
    EXPECT_TRUE(toggleOf(kSteerToggle)->m_IsOn);
    EXPECT_FALSE(toggleOf(kHookToggle)->m_IsOn);

    Tap(kSoundToggle);
    EXPECT_FALSE(shared->soundOn);
    EXPECT_FALSE(toggleOf(kSoundToggle)->m_IsOn);
    Transform* hookCaption = bowlingtest::Named(kHookToggle)->QueryComponent<Transform>()->Find("Caption");
    ASSERT_NE(nullptr, hookCaption);
    Tap(hookCaption->GetGameObject());
    EXPECT_FALSE(m_Controller->steerMode);
    EXPECT_TRUE(toggleOf(kHookToggle)->m_IsOn);
    EXPECT_FALSE(toggleOf(kSteerToggle)->m_IsOn) << "the modes are a radio set";
    // A tap on the mode that is on leaves it on.
    Tap(kHookToggle);
    EXPECT_FALSE(m_Controller->steerMode);
    EXPECT_TRUE(toggleOf(kHookToggle)->m_IsOn);
    EXPECT_EQ(std::string::npos, m_Session->StoredPreferences().find("soundEffects")) << "stored only on leaving";

    m_Session->PressKey(27);
    for (GameObject* panel : m_Session->Scene().settingsPanels)
        EXPECT_EQ(
            0.0f,
            reinterpret_cast<Bowling::ScaleFade*>(bowlingtest::ScriptOf(*panel, Bowling::ScaleFade::s_Class))->target);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(Bowling::screens::kMain, RequestedScreen());

    bowlingtest::SessionOptions options;
    options.storedPreferences = m_Session->StoredPreferences();
    Open(options);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_FALSE(BallController::Shared()->soundOn);
    EXPECT_TRUE(BallController::Shared()->cheersOn);
    EXPECT_FALSE(m_Controller->steerMode);
    Tap(Bowling::names::kSettingsButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_FALSE(toggleOf(kSoundToggle)->m_IsOn) << "the toggle shows the stored setting";
    EXPECT_TRUE(toggleOf(kCrowdToggle)->m_IsOn);
    EXPECT_TRUE(toggleOf(kHookToggle)->m_IsOn);
    EXPECT_FALSE(toggleOf(kSteerToggle)->m_IsOn);

    // From a paused game and back to it.
    m_Session->PressKey(27);
    ASSERT_TRUE(m_Session->SettleScreens());
    m_Controller->firstGame = false;
    Tap(Bowling::kStartGameButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Pause"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kPause, RequestedScreen());
    Tap(Bowling::names::kPauseSettingsButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kSettings, RequestedScreen());
    Tap(kSettingsBackButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(Bowling::screens::kPause, RequestedScreen());
}
} // namespace
