// The main menu of the bowling scene pressed by real taps: a finger goes down and up on the
// centre of each button, found from its rect transform through the interface's canvas, through
// the shell's touch table, the scene's event hub and the canvas's graphic hit tester; the
// button's action runs, and the stored scores, statistics and leaderboards stay as they were. The
// game choices start their games, the names screen names their tabs, and a game is paused, resumed
// and its ball changed by the in-game and pause screens' buttons.

#include "Managed/Game/BallController.h"
#include "Managed/Game/ScaleFade.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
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
// Each of the menu's game choices tapped, then its start: one to four people, or one person
// against the computer (the computer is the second of two players), each game with a named tab
// for each player on its scoreboard and no more.
TEST_F(MenuTapTest, EachGameChoiceOfTheMenuStartsItsGameWithATabForEachPlayer)
{
    const struct
    {
        const char* button;
        int32_t mode;
        int32_t players;
        std::vector<std::string> tabs;
    } cases[] = {
        {Bowling::kOnePlayerButton, 0, 1, {"Player 1"}},
        {Bowling::kTwoPlayersButton, 0, 2, {"Player 1", "Player 2"}},
        {Bowling::kThreePlayersButton, 0, 3, {"Player 1", "Player 2", "Player 3"}},
        {Bowling::kFourPlayersButton, 0, 4, {"Player 1", "Player 2", "Player 3", "Player 4"}},
        {Bowling::kComputerButton, 1, 2, {"Player 1", Bowling::kComputerName}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        // A choice other than the one tapped, so that the tap shows.
        BallController::Shared()->playerCount = c.players == 1 ? 3 : 1;
        m_Controller->gameMode = 1 - c.mode;
        Tap(c.button);
        EXPECT_EQ(c.mode, m_Controller->gameMode);
        EXPECT_EQ(c.players, BallController::Shared()->playerCount);
        EXPECT_EQ(Bowling::screens::kMain, RequestedScreen()) << "a choice does not leave the menu";
        m_Controller->firstGame = false;
        Tap(Bowling::kStartGameButton);
        ASSERT_TRUE(m_Session->SettleScreens());
        EXPECT_EQ(Bowling::screens::kInGame, RequestedScreen());
        std::vector<std::string> tabs;
        for (int i = 0; i < Bowling::kPlayers; ++i)
            if (m_Controller->playerTabs[i] != nullptr &&
                bowlingtest::Named(("Tab" + std::to_string(i)).c_str())->IsActive())
                tabs.push_back(TappedText(m_Controller->tabLabels[i]->m_Text));
        EXPECT_EQ(c.tabs, tabs);
        SetUp();
    }
}

// The scoreboard after a roll shows the table of the player who rolled, and that player's tab is
// the one that stands out: drawn brighter than the others, which read as tabs to press. A tab
// tapped shows its player's table and stands out in turn.
TEST_F(MenuTapTest, TheTabThatStandsOutIsThePlayerWhoseTableTheScoreboardShows)
{
    Tap(Bowling::kTwoPlayersButton);
    m_Controller->firstGame = false;
    Tap(Bowling::kStartGameButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(2, BallController::Shared()->playerCount);
    // How bright a tab draws: its picture's tint, faded by its alpha.
    const auto brightness = [](int tab)
    {
        GameObject* go = bowlingtest::Named(("Tab" + std::to_string(tab)).c_str());
        EXPECT_NE(nullptr, go) << tab;
        const UI::CanvasRenderer* picture = go != nullptr ? go->QueryComponent<UI::CanvasRenderer>() : nullptr;
        EXPECT_NE(nullptr, picture) << tab;
        if (picture == nullptr)
            return 0.0f;
        const auto colour = picture->GetColor();
        return (0.3f * colour.r + 0.59f * colour.g + 0.11f * colour.b) * colour.a;
    };
    const auto expectStandsOut = [&](int shown)
    {
        EXPECT_EQ(shown, m_Controller->boardPlayer) << "the table shown";
        const int other = 1 - shown;
        EXPECT_GT(brightness(shown), brightness(other) + 0.15f) << "tab " << shown << " (shown) against tab " << other;
    };
    const struct
    {
        int pins;
        int roller;
    } rolls[] = {
        {10, 0}, // a strike ends the first player's frame
        {4, 1},
        {3, 1},
        {2, 0},
    };
    for (const auto& r : rolls)
    {
        SCOPED_TRACE("player " + std::to_string(r.roller) + " rolls " + std::to_string(r.pins));
        ASSERT_EQ(r.roller, m_Controller->currentPlayer);
        Roll(r.pins);
        ASSERT_TRUE(m_Controller->boardShown);
        expectStandsOut(r.roller);
        BowlingSession::Call(Managed(), "CloseScoreboard");
        m_Session->Run(1.0f);
    }
    // Opened by its button between rolls, then the other tab tapped.
    Tap(Bowling::names::kBoardButton);
    m_Session->Run(1.0f);
    ASSERT_TRUE(m_Controller->boardShown);
    expectStandsOut(0);
    Tap(*bowlingtest::Named("Tab1"));
    m_Session->Run(0.5f);
    expectStandsOut(1);
}

// In a game the pause button, in the bottom-left corner where a press throws nothing, pauses it;
// the pause screen's resume button returns to the lane and plays on, and its change-ball button
// goes to the ball's choice.
TEST_F(MenuTapTest, ThePauseButtonPausesAndThePauseScreenResumesOrChangesTheBall)
{
    m_Controller->firstGame = false;
    Tap(Bowling::kStartGameButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kInGame, RequestedScreen());
    const Vector3f start = m_Session->Scene().ball->QueryComponent<Transform>()->GetWorldPosition();
    for (const char* leave : {Bowling::kResumeButton, Bowling::kChangeBallButton})
    {
        SCOPED_TRACE(leave);
        Tap(Bowling::kPauseButton);
        EXPECT_TRUE(m_Controller->paused);
        EXPECT_FALSE(m_Controller->ballThrown) << "the press threw nothing";
        ASSERT_TRUE(m_Session->SettleScreens());
        ASSERT_EQ(Bowling::screens::kPause, RequestedScreen());
        EXPECT_FALSE(bowlingtest::Named(Bowling::kPauseButton)->IsActiveInHierarchy()) << "hidden while paused";
        Tap(leave);
        ASSERT_TRUE(m_Session->SettleScreens());
        EXPECT_FALSE(m_Controller->paused);
        if (leave == Bowling::kResumeButton)
        {
            EXPECT_EQ(Bowling::screens::kInGame, RequestedScreen());
            EXPECT_TRUE(bowlingtest::Named(Bowling::kPauseButton)->IsActiveInHierarchy());
        }
        else
        {
            EXPECT_EQ(Bowling::screens::kBallSelection, RequestedScreen());
            EXPECT_TRUE(m_Controller->selectingBall);
        }
    }
    const Vector3f after = m_Session->Scene().ball->QueryComponent<Transform>()->GetWorldPosition();
    EXPECT_NEAR(start.z, after.z, 1e-3f) << "the ball stays at the foul line";
}

// The names screen reached from the menu: the player count chosen shows a name field for each
// player, each with its default name; names typed there head the tabs of the game its start
// begins.
TEST_F(MenuTapTest, TheNamesScreenFromTheMenuNamesTheTabsOfTheGameItStarts)
{
    Tap(Bowling::kThreePlayersButton);
    Tap(Bowling::kNamesButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kNameEntry, RequestedScreen());
    const char* const typed[] = {"Ann", "Ben", "Cat"};
    for (int i = 0; i < Bowling::kPlayers; ++i)
    {
        SCOPED_TRACE(i);
        GameObject* field =
            bowlingtest::Named((std::string(Bowling::names::kNameFieldPrefix) + std::to_string(i)).c_str());
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(i < 3, field->IsActiveInHierarchy()) << "a field for each player";
        auto* entry = reinterpret_cast<VirelEngineUI::TextEntryField*>(
            bowlingtest::ScriptOf(*field, VirelEngineUI::TextEntryField::s_Class));
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ("Player " + std::to_string(i + 1), TappedText(entry->m_Text));
        if (i < 3)
        {
            EXPECT_EQ(nullptr,
                      BowlingSession::AsScript(
                          [&] { VirelEngineUI::TextEntryField::SetText(entry, ozmirt_string_new(typed[i])); }));
        }
    }
    m_Controller->firstGame = false;
    Tap(Bowling::kNamesStartButton);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kInGame, RequestedScreen());
    for (int i = 0; i < Bowling::kPlayers; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(i < 3, bowlingtest::Named(("Tab" + std::to_string(i)).c_str())->IsActive());
        if (i < 3)
        {
            EXPECT_EQ(typed[i], TappedText(m_Controller->tabLabels[i]->m_Text));
        }
    }
}
} // namespace
