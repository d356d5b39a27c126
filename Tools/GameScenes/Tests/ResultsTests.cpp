// The scoreboard, the name banner and the end of the game on the bowling scene: the panel's slide
// and tap to close, the tabs, the results panels of each mode, the high-score table and the
// duration text. Rolls go through the controller's own handlers, as in the scoring tests.

#include "Managed/Game/BallController.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/ScriptClasses.h"
#include "Managed/Game/TurnScreen.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

// Converts a script string to std::string, so the checks compare characters and not object
// pointers.
std::string Text(OzmirtString* text)
{
    return VirelEngine::ScriptText::Utf8(text);
}

// Reads a label by its object's name. A missing object or a missing Text script comes back as a
// marker in parentheses, so a wrong name shows up as a readable mismatch while an empty label
// still reads as "".
std::string LabelOf(const char* name)
{
    GameObject* go = bowlingtest::Named(name);
    if (go == nullptr)
        return "(missing)";
    OzmirtObject* label = bowlingtest::ScriptOf(*go, VirelEngineUI::Text::s_Class);
    return label != nullptr ? Text(reinterpret_cast<VirelEngineUI::Text*>(label)->m_Text) : "(no text)";
}

// A name that finds no object counts as inactive, so an EXPECT_FALSE on this also passes when the
// object does not exist.
bool Active(const char* name)
{
    GameObject* go = bowlingtest::Named(name);
    return go != nullptr && go->IsActive();
}

class ResultsTest : public bowlingtest::SessionTest
{
protected:
    // The screen shown once the running transition arrives: the one asked for, else the current one.
    std::string RequestedScreen()
    {
        // While a transition runs, currentScreen still holds the screen being left, so the pending
        // one is preferred.
        const std::string pending = Text(m_Controller->pendingScreen);
        return pending != Bowling::screens::kNone ? pending : Text(BallController::Shared()->currentScreen);
    }
    // Fills the shared names from the first player on. A shorter list leaves the later entries as
    // they were, and a longer one than the array would write past its end.
    void SetNames(std::initializer_list<const char*> names)
    {
        int i = 0;
        for (const char* name : names)
            BallController::Shared()->playerNames[i++] = ozmirt_string_new(name);
    }
    // Switches the one-frame games on with the secret taps.
    void OneFrameGames()
    {
        for (int i = 0; i < 10; ++i)
            BowlingSession::Call(Managed(), "CountSecretTap");
        // A failed ASSERT leaves this helper alone: the failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE(m_Controller->oneFrameGames);
    }
    // The board's height in interface units, not pixels: 0 is hidden, and -202 is its rest place
    // on the tests' usual screen.
    float BoardY()
    {
        return m_Session->Scene().boardPanel->QueryComponent<UI::RectTransform>()->GetAnchoredPosition().y;
    }
    // The banner's place across in interface units: 0 is hidden, about 100 is shown.
    float BannerX()
    {
        return m_Session->Scene().nameBanner->QueryComponent<UI::RectTransform>()->GetAnchoredPosition().x;
    }
};

TEST_F(ResultsTest, TheBoardSlidesInWithItsArrowAndOutAfterAClose)
{
    StartGame(0, 1);
    EXPECT_FLOAT_EQ(0.0f, BoardY());
    EXPECT_FALSE(m_Session->Scene().board->IsActive());
    BowlingSession::Call(Managed(), "ShowScoreboard");
    EXPECT_TRUE(m_Session->Scene().board->IsActive());
    // A tenth of a second catches the board on its way. The two checks accept any place strictly
    // between the ends, not the exact middle.
    m_Session->Run(0.1f);
    const float halfway = BoardY();
    EXPECT_LT(halfway, 0.0f);
    EXPECT_GT(halfway, -202.0f);
    m_Session->Run(2.0f);
    // The slide is damped and approaches its end without landing on it exactly, hence the
    // tolerance.
    EXPECT_NEAR(-202.0f, BoardY(), 0.5f);
    EXPECT_FLOAT_EQ(1.0f, m_Session->Scene().boardPanel->QueryComponent<Transform>()->GetLocalScale().x);
    // Turned half round about z.
    Transform* arrow = bowlingtest::Named(Bowling::names::kBoardArrow)->QueryComponent<Transform>();
    // Half a turn about z takes the x axis (1, 0) to (-1, 0). Comparing the turned direction
    // avoids comparing quaternions, where q and -q are the same rotation.
    const Vector3f pointing = RotateVectorByQuat(arrow->GetWorldRotation(), Vector3f(1, 0, 0));
    EXPECT_NEAR(-1.0f, pointing.x, 1e-3f);
    EXPECT_NEAR(0.0f, pointing.y, 1e-3f);
    BowlingSession::Call(Managed(), "CloseScoreboardButton");
    // The object is switched off at the end of the slide out, so the board gets time to leave
    // before the checks.
    m_Session->Run(2.0f);
    EXPECT_FALSE(m_Controller->boardShown);
    EXPECT_FALSE(m_Session->Scene().board->IsActive());
    EXPECT_NEAR(0.0f, BoardY(), 1.0f);
}

// The first row meets every condition for closing, and each later row breaks exactly one, so a
// failing row names the condition that went wrong.
TEST_F(ResultsTest, ATapClosesTheBoardOnlyWhenFullyInAfterTheRollAndLowOnTheScreen)
{
    struct Case
    {
        const char* what;
        float wait;     // seconds after the board was shown
        bool rollEnded; // the roll is still running
        // Touch heights count upwards from the bottom edge: 100 is low, 0.7 of the screen height
        // is high.
        float y;        // touch height
        bool closes;
    };
    const Case cases[] = {
        {"fully in, roll over, low tap", 2.0f, false, 100.0f, true},
        {"still sliding in", 0.05f, false, 100.0f, false},
        {"during the roll", 2.0f, true, 100.0f, false},
        {"a tap high on the screen", 2.0f, false, 0.7f * bowlingtest::kScreenHeight, false},
    };
    // One game serves all the rows, so each pass has to put back what it changed.
    StartGame(0, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BowlingSession::Call(Managed(), "ShowScoreboard");
        m_Session->Run(c.wait);
        // Written by hand because no ball is thrown here. It is set after the wait so that the
        // board slides in under the same conditions in every row.
        m_Controller->rollEnded = c.rollEnded;
        m_Session->TouchDown(300.0f, c.y);
        // The press and the release each get a frame of their own, so the controller can see both.
        m_Session->Frame();
        m_Session->TouchUp(300.0f, c.y);
        m_Session->Frame();
        // boardTarget is where the slide is heading: 1 is hidden, 0 is shown. A tap that is
        // ignored leaves it at 0.
        EXPECT_EQ(c.closes ? 1.0f : 0.0f, m_Controller->boardTarget);
        m_Controller->rollEnded = false;
        // Sends the board out whether or not the tap closed it, and the two seconds let it arrive.
        // Otherwise the "still sliding in" row would start with the board already in.
        m_Controller->boardTarget = 1.0f;
        m_Session->Run(2.0f);
    }
}

TEST_F(ResultsTest, ABoardOpenedByItsButtonClosesWithoutMovingTheGameOn)
{
    // The person's frame is over against the computer: a close after the roll starts the
    // computer's turn and shows the banner, a close of the button's board does neither.
    for (bool byButton : {true, false})
    {
        SCOPED_TRACE(byButton ? "by the button" : "after the roll");
        StartGame(1, 2);
        // Stands in for the person's finished frame without rolling: index 1 is the computer's
        // turn, and a banner target of 1 means hidden.
        m_Controller->currentPlayer = 1;
        m_Controller->bannerTarget = 1.0f;
        if (byButton)
        {
            // Pressing the real button sets boardOpenedByButton. The other branch calls
            // ShowScoreboard directly and leaves the flag clear, which is how the close tells the
            // two apart.
            bowlingtest::Press(Bowling::names::kBoardButton);
            EXPECT_TRUE(m_Controller->boardShown);
            EXPECT_TRUE(m_Controller->boardOpenedByButton);
            bowlingtest::Press(Bowling::names::kBoardCloseButton);
        }
        else
        {
            BowlingSession::Call(Managed(), "ShowScoreboard");
            BowlingSession::Call(Managed(), "CloseScoreboard");
        }
        m_Session->Frame();
        EXPECT_EQ(!byButton, m_Controller->computerPlaying);
        // After the roll the close brings the banner in (target 0). After the button's board the
        // target stays at the 1 set above.
        EXPECT_EQ(byButton ? 1.0f : 0.0f, m_Controller->bannerTarget);
        EXPECT_FALSE(m_Controller->boardOpenedByButton);
        // The board itself goes out in both cases; the difference lies in what the close does to
        // the game.
        EXPECT_EQ(1.0f, m_Controller->boardTarget);
        // Lets the board finish sliding out before the game is left, so the second pass starts
        // from a hidden board.
        m_Session->Run(2.5f);
        BowlingSession::Call(Managed(), "QuitToMenu");
    }
}

TEST_F(ResultsTest, AGameFromTheNameScreenNeedsEveryNameAndLaysOutTheTabs)
{
    struct Case
    {
        const char* what;
        int mode, players;
        std::vector<const char*> names;
        bool starts;
        std::vector<const char*> tabs; // the labels of the shown tabs
    };
    // All four name fields must hold text whatever the player count, so an empty fourth name stops
    // even a two-player game. Spaces alone count as empty. Against the computer the second tab
    // shows the computer's name, although "Ben" was entered.
    const Case cases[] = {
        {"an empty fourth name in a two-player game", 0, 2, {"Ann", "Ben", "Cat", ""}, false, {}},
        {"a blank second name", 0, 3, {"Ann", "   ", "Cat", "Dan"}, false, {}},
        {"two players", 0, 2, {" Ann ", "Ben", "Cat", "Dan"}, true, {"Ann", "Ben"}},
        {"three players", 0, 3, {"Ann", "Ben", "Cat", "Dan"}, true, {"Ann", "Ben", "Cat"}},
        {"against the computer", 1, 2, {"Ann", "Ben", "Cat", "Dan"}, true, {"Ann", Bowling::kComputerName}},
    };
    m_Controller->firstGame = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BowlingSession::Call(Managed(), "GoToScreen", {VirelEngine::ScriptText::New(Bowling::screens::kNameEntry)});
        // The change of screen takes time, and the assertion below makes sure the names are typed
        // on the name screen and not during the transition.
        m_Session->Run(2.0f);
        ASSERT_EQ(Bowling::screens::kNameEntry, Text(BallController::Shared()->currentScreen));
        // Call takes value arguments by address and strings as objects, so the numbers are copied
        // from the const row into locals.
        int32_t mode = c.mode;
        int32_t players = c.players;
        BowlingSession::Call(Managed(), "SetGameMode", {&mode});
        BowlingSession::Call(Managed(), "SetPlayerCount", {&players});
        BowlingSession::AsScript(
            [&]()
            {
                for (int i = 0; i < Bowling::kPlayers; ++i)
                    VirelEngineUI::TextEntryField::SetText(
                        reinterpret_cast<VirelEngineUI::TextEntryField*>(
                            bowlingtest::ScriptOf(*bowlingtest::Named(("NameField" + std::to_string(i)).c_str()),
                                                  VirelEngineUI::TextEntryField::s_Class)),
                        VirelEngine::ScriptText::New(c.names[size_t(i)]));
            });
        BowlingSession::Call(Managed(), "StartGame");
        m_Session->Run(2.0f);
        // A refused start ends on the message screen with no game running, so the pass skips the
        // tab checks and the quit.
        if (!c.starts)
        {
            EXPECT_EQ(Bowling::screens::kMessage, Text(BallController::Shared()->currentScreen));
            EXPECT_EQ(Bowling::kEmptyNameMessage, Text(Bowling::TurnScreen::Shared()->message));
            EXPECT_FALSE(Active(Bowling::names::kHud));
            continue;
        }
        EXPECT_EQ(Bowling::screens::kInGame, Text(BallController::Shared()->currentScreen));
        // The name is stored without the spaces around it: the row that enters " Ann " expects
        // "Ann" as well.
        EXPECT_EQ("Ann", Text(BallController::Shared()->playerNames[0]));
        for (int i = 0; i < Bowling::kPlayers; ++i)
        {
            const std::string tab = "Tab" + std::to_string(i);
            GameObject* go = bowlingtest::Named(tab.c_str());
            EXPECT_EQ(i < c.players, go->IsActive()) << tab;
            if (i >= c.players)
                continue;
            EXPECT_EQ(c.tabs[size_t(i)], LabelOf((tab + "Label").c_str()));
            const UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>();
            // The tabs share a width of 600 by whole-number division, and each starts at its index
            // times that width. Two players give 300 at 0 and 300; three give 200 at 0, 200 and
            // 400.
            EXPECT_FLOAT_EQ(float(600 / c.players), rect->GetSizeDelta().x) << tab;
            EXPECT_FLOAT_EQ(float(600 / c.players * i), rect->GetAnchoredPosition().x) << tab;
        }
        BowlingSession::Call(Managed(), "QuitToMenu");
        m_Session->Run(2.0f);
    }
}

// Started from the menu's buttons, with no name screen on the way, the game still gives each
// player a tab of its own named as the stored names say, the default name where none was entered,
// and shows no tab for an absent player; a game of one after one of four hides the other three.
TEST_F(ResultsTest, AGameFromTheMenuNamesATabForEachPlayerAndNoMore)
{
    struct Case
    {
        const char* what;
        int mode, players;
        std::vector<const char*> stored; // the names as a previous run stored them
        std::vector<const char*> tabs;   // the labels of the shown tabs
    };
    // A blank stored name gets the default with the player's number, index plus one, so " " in
    // second place reads "Player 2". The order of the rows matters: the game of one must follow
    // the game of four to show that the extra tabs go away.
    const Case cases[] = {
        {"two players, no names entered", 0, 2, {"", "", "", ""}, {"Player 1", "Player 2"}},
        {"four players, two named", 0, 4, {"Ann", " ", "Cat", ""}, {"Ann", "Player 2", "Cat", "Player 4"}},
        {"one player after four", 0, 1, {"Ann", "Ben", "Cat", "Dan"}, {"Ann"}},
        {"against the computer", 1, 2, {"", "Ben", "", ""}, {"Player 1", Bowling::kComputerName}},
    };
    ASSERT_TRUE(m_Session->SettleScreens());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // All four names are set on each pass, so none is left over from the row before.
        SetNames({c.stored[0], c.stored[1], c.stored[2], c.stored[3]});
        ASSERT_EQ(Bowling::screens::kMain, Text(BallController::Shared()->currentScreen));
        StartGame(c.mode, c.players);
        m_Session->Run(2.0f);
        ASSERT_EQ(Bowling::screens::kInGame, Text(BallController::Shared()->currentScreen));
        for (int i = 0; i < Bowling::kPlayers; ++i)
        {
            const std::string tab = "Tab" + std::to_string(i);
            GameObject* go = bowlingtest::Named(tab.c_str());
            ASSERT_NE(nullptr, go) << tab;
            EXPECT_EQ(i < c.players, go->IsActive()) << tab;
            if (i >= c.players)
                continue;
            EXPECT_EQ(c.tabs[size_t(i)], LabelOf((tab + "Label").c_str()));
            const UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>();
            // Four players get tabs 150 wide at 0, 150, 300 and 450; a single player's tab takes
            // the whole 600.
            EXPECT_FLOAT_EQ(float(600 / c.players), rect->GetSizeDelta().x) << tab;
            EXPECT_FLOAT_EQ(float(600 / c.players * i), rect->GetAnchoredPosition().x) << tab;
        }
        BowlingSession::Call(Managed(), "QuitToMenu");
        // The next pass asserts the main screen at once, so the return to the menu has to finish
        // here.
        ASSERT_TRUE(m_Session->SettleScreens());
    }
}

TEST_F(ResultsTest, TabsShowEachPlayersRowsAndMarkTheShownTab)
{
    SetNames({"Ann", "Ben", "Cat", "Dan"});
    StartGame(0, 3);
    // A strike ends Ann's frame in one roll, so the next two rolls are Ben's.
    RollAndClose(10); // Ann: strike
    RollAndClose(3);  // Ben: 3, 4
    RollAndClose(4);
    BowlingSession::Call(Managed(), "ShowScoreboard");
    bowlingtest::Press("Tab1");
    // Cell0 and Cell1 are the two rolls of the first frame, Cell2 the first roll of the second.
    // Ben's open frame is worth 3 + 4 = 7 at once, so its total is already shown.
    EXPECT_EQ("3", LabelOf("Cell0"));
    EXPECT_EQ("4", LabelOf("Cell1"));
    EXPECT_EQ("", LabelOf("Cell2"));
    EXPECT_EQ("7", LabelOf("Total0"));
    EXPECT_EQ("", LabelOf("Total1"));
    // The tab being shown is the one that cannot be pressed, which is what marks it. The script is
    // found by its Button class and the flag read through Selectable.
    auto interactable = [](int tab)
    {
        OzmirtObject* selectable = bowlingtest::ScriptOf(*bowlingtest::Named(("Tab" + std::to_string(tab)).c_str()),
                                                         VirelEngineUI::Button::s_Class);
        return reinterpret_cast<VirelEngineUI::Selectable*>(selectable)->m_Interactable;
    };
    EXPECT_TRUE(interactable(0));
    EXPECT_FALSE(interactable(1));
    EXPECT_TRUE(interactable(2));
    bowlingtest::Press("Tab0");
    EXPECT_EQ("X", LabelOf("Cell0"));
    EXPECT_EQ("-", LabelOf("Cell1"));
    // A strike's total waits for Ann's next two rolls, which she has not made, so it stays blank
    // and not 10.
    EXPECT_EQ("", LabelOf("Total0"));
    EXPECT_FALSE(interactable(0));
    EXPECT_TRUE(interactable(1));
}

TEST_F(ResultsTest, TheNameBannerMovesOnlyWithTwoOrMorePlayers)
{
    SetNames({"Ann", "Ben"});
    StartGame(0, 1);
    m_Session->Run(1.0f);
    EXPECT_FLOAT_EQ(0.0f, BannerX());
    // Even after a second of play the solo game's banner has not left its hidden position of 1.
    EXPECT_FLOAT_EQ(1.0f, m_Controller->bannerPosition);
    BowlingSession::Call(Managed(), "QuitToMenu");

    StartGame(0, 2);
    m_Session->Run(1.0f);
    EXPECT_NEAR(100.0f, BannerX(), 1.0f);
    EXPECT_EQ("Ann", LabelOf(Bowling::names::kNameBannerLabel));
    // Ann's first roll sends the banner away, to target 1, before her frame is over.
    Roll(3);
    EXPECT_EQ(1.0f, m_Controller->bannerTarget);
    m_Session->Run(1.0f);
    EXPECT_NEAR(0.0f, BannerX(), 1.0f);
    BowlingSession::Call(Managed(), "CloseScoreboard");
    // 3 and 4 make an open frame, so closing the board after this roll passes the turn: the banner
    // returns with Ben's name.
    RollAndClose(4);
    m_Session->Run(1.0f);
    EXPECT_EQ("Ben", LabelOf(Bowling::names::kNameBannerLabel));
    EXPECT_NEAR(100.0f, BannerX(), 1.0f);
}

// Where the game hides them between turns the board and the name banner lie beyond the screen's
// edges, so they cover nothing of the lane while the ball rolls; shown, they lie wholly on the
// screen. On screens of the phone's shape, of the tests' and 4:3 alike, with the interface scaled
// to each.
TEST_F(ResultsTest, TheBoardAndTheBannerHideBeyondTheScreensEdgesAndShowWhollyOnIt)
{
    const struct
    {
        int width, height;
    } screens[] = {{640, 960}, {750, 1334}, {768, 1024}};
    for (const auto& screen : screens)
    {
        SCOPED_TRACE(std::to_string(screen.width) + " x " + std::to_string(screen.height));
        bowlingtest::SessionOptions options;
        options.screenWidth = screen.width;
        options.screenHeight = screen.height;
        // Opens a session with this screen size. Names, game and object references belong to that
        // session, so they are all set or fetched after this line.
        Open(options);
        SetNames({"Ann", "Ben"});
        StartGame(0, 2);
        m_Session->Run(1.0f);
        // The slides damp towards their places: a pixel short of them counts as there.
        const float slack = 1.0f;
        // Works in screen pixels with y counted upwards from the bottom edge; all four edges may
        // overshoot by the slack.
        const auto onScreen = [&](const Rectf& r)
        {
            return r.x >= -slack && r.y >= -slack && r.x + r.width <= float(screen.width) + slack &&
                   r.y + r.height <= float(screen.height) + slack;
        };
        GameObject& board = *m_Session->Scene().boardPanel;
        GameObject& banner = *m_Session->Scene().nameBanner;
        EXPECT_TRUE(onScreen(bowlingtest::ScreenRect(banner)));
        // The rectangle's y is its lower edge, so at or above the screen height nothing of the
        // board is in view.
        EXPECT_GE(bowlingtest::ScreenRect(board).y, float(screen.height) - slack)
            << "the board hidden above the top edge";

        BowlingSession::Call(Managed(), "ShowScoreboard");
        m_Session->Run(2.0f);
        EXPECT_TRUE(onScreen(bowlingtest::ScreenRect(board)));
        // Guards against a board shrunk to nothing, which would pass the check for being on the
        // screen.
        EXPECT_GT(bowlingtest::ScreenRect(board).width, 0.5f * float(screen.width));
        Roll(3);
        m_Session->Run(1.0f);
        // x plus width is the banner's right edge; once that is at the screen's left edge, the
        // whole banner is out.
        EXPECT_LE(bowlingtest::ScreenRect(banner).x + bowlingtest::ScreenRect(banner).width, slack)
            << "the banner hidden beyond the left edge";
    }
}

// (The other tests run on a 2:3 screen, where the board keeps its size and rest position.)
TEST_F(ResultsTest, AFourToThreeScreenShowsTheBoardSmaller)
{
    bowlingtest::SessionOptions options;
    options.screenWidth = 768;
    options.screenHeight = 1024;
    Open(options);
    const Vector3f scale = m_Session->Scene().boardPanel->QueryComponent<Transform>()->GetLocalScale();
    EXPECT_FLOAT_EQ(0.8f, scale.x);
    EXPECT_FLOAT_EQ(0.8f, scale.y);
    EXPECT_FLOAT_EQ(1.0f, scale.z);
    // The rest place shrinks with the board: -202 * 0.8 = -161.6. Left at -202, the smaller board
    // would stop too low.
    EXPECT_FLOAT_EQ(-202.0f * 0.8f, m_Controller->boardRestY);
    BowlingSession::Call(Managed(), "ShowScoreboard");
    m_Session->Run(2.0f);
    EXPECT_NEAR(-202.0f * 0.8f, BoardY(), 0.5f);
}

TEST_F(ResultsTest, OneFrameGamesEndWithTheResultsOfEachMode)
{
    struct Case
    {
        const char* what;
        int players;
        std::vector<std::vector<int>> rolls; // each player's frame
        const char* panel;
        // One line for each player, best total first. Among equal totals the later player comes
        // first, so three nines read Cat, Ben, Ann and Cat is the winner. With two players a tie
        // goes to the draw panel instead, and no ranking is checked.
        const char* ranking;
        const char* winner;
    };
    const Case cases[] = {
        {"solo", 1, {{3, 4}}, Bowling::names::kSoloPanel, "", ""},
        {"two-player draw", 2, {{3, 4}, {5, 2}}, Bowling::names::kDrawPanel, "", ""},
        {"two players", 2, {{3, 4}, {5, 3}}, Bowling::names::kRankingPanel, "Ben  8\nAnn  7", "Ben"},
        {"three players", 3, {{2, 3}, {4, 5}, {3, 4}}, Bowling::names::kRankingPanel, "Ben  9\nCat  7\nAnn  5", "Ben"},
        {"three equal totals",
         3,
         {{4, 5}, {6, 3}, {8, 1}},
         Bowling::names::kRankingPanel,
         "Cat  9\nBen  9\nAnn  9",
         "Cat"},
        {"four players",
         4,
         {{1, 1}, {6, 3}, {2, 6}, {0, 0}},
         Bowling::names::kRankingPanel,
         "Ben  9\nCat  8\nAnn  2\nDan  0",
         "Ben"},
    };
    // Switched on once before the loop: the setting outlasts QuitToMenu and holds for every row.
    OneFrameGames();
    SetNames({"Ann", "Ben", "Cat", "Dan"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StartGame(0, c.players);
        // The rolls go in player by player. No frame here reaches ten, so each takes two rolls
        // before the turn passes, and the last player's second roll ends the game.
        for (const std::vector<int>& frame : c.rolls)
            for (int pins : frame)
                RollAndClose(pins);
        ASSERT_TRUE(m_Controller->gameOver);
        // The transition may still be running at this point, so the requested screen is checked
        // and not the current one.
        EXPECT_EQ(Bowling::screens::kGameOver, RequestedScreen());
        // Exactly one of the four result panels may be active. The names are compared as strings,
        // because comparing the constants directly would compare pointers.
        for (const char* panel : {Bowling::names::kSoloPanel, Bowling::names::kDrawPanel, Bowling::names::kVersusPanel,
                                  Bowling::names::kRankingPanel})
            EXPECT_EQ(std::string(panel) == c.panel, Active(panel)) << panel;
        EXPECT_TRUE(Active(Bowling::names::kCongrats));
        EXPECT_TRUE(Active(Bowling::names::kResultsGroupA));
        EXPECT_FALSE(Active(Bowling::names::kResultsGroupB));
        EXPECT_TRUE(Active(Bowling::names::kMenuBackdrop));
        EXPECT_FALSE(Active(Bowling::names::kHud));
        if (std::string(c.panel) == Bowling::names::kSoloPanel)
        {
            EXPECT_EQ("7", LabelOf(Bowling::names::kSoloScore));
            // The high score of a one-frame game is its last scored total.
            EXPECT_EQ(7, m_Controller->highScores[0]);
        }
        if (std::string(c.panel) == Bowling::names::kRankingPanel)
        {
            EXPECT_EQ(c.ranking, LabelOf(Bowling::names::kRanking));
            EXPECT_EQ(c.winner, LabelOf(Bowling::names::kRankingWinner));
        }
        BowlingSession::Call(Managed(), "QuitToMenu");
    }
}

TEST_F(ResultsTest, AgainstTheComputerTheResultNamesTheWinnerAndAComputerWinHidesTheCongratulation)
{
    struct Case
    {
        int person, computer;
        const char* panel;
        const char* winner;
        bool congrats;
    };
    SetNames({"Ann"});
    // A draw keeps the congratulation; it is hidden when the computer wins.
    for (const Case& c : {Case{120, 90, Bowling::names::kVersusPanel, "Ann", true},
                          Case{90, 120, Bowling::names::kVersusPanel, Bowling::kComputerName, false},
                          Case{100, 100, Bowling::names::kDrawPanel, "", true}})
    {
        SCOPED_TRACE(c.person);
        StartGame(1, 2);
        // Both games complete: the tenth frames hold the final totals.
        m_Controller->frameTotals[0][9] = c.person;
        m_Controller->frameTotals[1][9] = c.computer;
        // No rolls are made, so the end is staged by hand: the totals and gameOver must be in
        // place before EndOfGame reads them.
        m_Controller->gameOver = true;
        BowlingSession::Call(Managed(), "EndOfGame");
        EXPECT_TRUE(Active(c.panel));
        EXPECT_EQ(c.congrats, Active(Bowling::names::kCongrats));
        if (std::string(c.panel) == Bowling::names::kVersusPanel)
        {
            EXPECT_FALSE(Active(Bowling::names::kDrawPanel));
            EXPECT_EQ("Ann", LabelOf(Bowling::names::kVersusName));
            EXPECT_EQ(std::to_string(c.person), LabelOf(Bowling::names::kVersusScore));
            EXPECT_EQ(std::to_string(c.computer), LabelOf(Bowling::names::kComputerScore));
            EXPECT_EQ(c.winner, LabelOf(Bowling::names::kVersusWinner));
        }
        else
        {
            EXPECT_FALSE(Active(Bowling::names::kVersusPanel));
        }
        // Against the computer no high score is entered.
        EXPECT_EQ(0, m_Controller->highScores[0]);
        BowlingSession::Call(Managed(), "QuitToMenu");
    }
}

TEST_F(ResultsTest, APerfectSoloGameShowsBothBadgesAndEntersTheTable)
{
    SetNames({"Ann"});
    StartGame(0, 1);
    // Twelve strikes are one in each of the first nine frames and three in the tenth. Each frame
    // scores 30, which makes 300.
    for (int i = 0; i < 12; ++i)
        RollAndClose(10);
    ASSERT_TRUE(m_Controller->gameOver);
    EXPECT_EQ("300", LabelOf(Bowling::names::kSoloScore));
    EXPECT_TRUE(Active(Bowling::names::kNewBestBadge));
    EXPECT_TRUE(Active(Bowling::names::kPerfectBadge));
    EXPECT_EQ(300, m_Controller->highScores[0]);
    // An empty slot shows "---" for the name and "-" for the score, and the table lists all five
    // slots even when one is filled.
    EXPECT_EQ("Ann  300\n---  -\n---  -\n---  -\n---  -", LabelOf(Bowling::names::kHighScoreLabel));
    const Bowling::BallControllerShared* shared = BallController::Shared();
    // This is the session's first finished game, so the best and the average both equal its score.
    EXPECT_EQ(1, shared->gamesPlayed);
    EXPECT_EQ(300, shared->bestScore);
    EXPECT_EQ("300", Text(shared->averageText));
    // The high-score screen hides the congratulation; its button is on the game-over screen.
    ASSERT_TRUE(m_Session->SettleScreens());
    bowlingtest::Press(Bowling::names::kHighScoresButton);
    EXPECT_FALSE(Active(Bowling::names::kCongrats));
    EXPECT_EQ(Bowling::screens::kHighScores, RequestedScreen());
}

TEST_F(ResultsTest, HighScoresAreInsertedInOrderWithTiesAboveAndNoZeroInAnEmptySlot)
{
    struct Case
    {
        const char* what;
        std::vector<int> table;
        int score;
        std::vector<int> expected;
        int newPlace; // where "New" lands, -1 for nowhere
    };
    // In the tie row the new 150 takes index 1 and pushes the old 150 to index 2. In the full
    // table 45 goes in under 50, and the last score, 10, drops out.
    const Case cases[] = {
        {"a tie goes above", {200, 150, 100}, 150, {200, 150, 150, 100, 0}, 1},
        {"into an empty table", {}, 90, {90, 0, 0, 0, 0}, 0},
        {"a zero never enters", {}, 0, {0, 0, 0, 0, 0}, -1},
        {"a zero under a table", {50}, 0, {50, 0, 0, 0, 0}, -1},
        {"below a full table", {50, 40, 30, 20, 10}, 5, {50, 40, 30, 20, 10}, -1},
        {"into a full table", {50, 40, 30, 20, 10}, 45, {50, 45, 40, 30, 20}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh table, with no keys at all: a session of its own.
        Open(bowlingtest::SessionOptions());
        // The starting table goes in through the same call that is under test, highest score
        // first. The "Old" names keep these entries apart from the "New" one.
        for (size_t i = 0; i < c.table.size(); ++i)
        {
            OzmirtString* name = VirelEngine::ScriptText::New(("Old" + std::to_string(i)));
            int32_t score = c.table[i];
            BowlingSession::Call(Managed(), "SubmitHighScore", {name, &score});
        }
        int32_t score = c.score;
        BowlingSession::Call(Managed(), "SubmitHighScore", {VirelEngine::ScriptText::New("New"), &score});
        std::string text;
        for (int i = 0; i < Bowling::kHighScoreEntries; ++i)
        {
            EXPECT_EQ(c.expected[size_t(i)], m_Controller->highScores[i]) << i;
            // Checks each slot, so the new name must be at its place and nowhere else. The tie
            // needs this: its two 150s cannot be told apart by score.
            EXPECT_EQ(i == c.newPlace, Text(m_Controller->highNames[i]) == "New") << i;
            // Builds the expected label from the stored names, with a score below 1 written as
            // "-".
            text += (i > 0 ? "\n" : "") + Text(m_Controller->highNames[i]) + "  " +
                    (c.expected[size_t(i)] < 1 ? std::string("-") : std::to_string(c.expected[size_t(i)]));
        }
        EXPECT_EQ(text, LabelOf(Bowling::names::kHighScoreLabel));
    }
}

TEST_F(ResultsTest, DurationsReadAsHoursMinutesAndSeconds)
{
    struct Case
    {
        int32_t seconds;
        const char* text;
    };
    // Parts that are zero are left out, but hours and minutes keep their trailing space, so 60
    // reads "1m " and 3600 "1h ". 7322 is 2 * 3600 + 2 * 60 + 2. Hours do not turn into days:
    // 90000 / 3600 gives "25h ". Zero and negative times read "-".
    const Case cases[] = {{0, "-"},      {-5, "-"},          {59, "59s"},        {60, "1m "},    {61, "1m 1s"},
                          {3600, "1h "}, {3661, "1h 1m 1s"}, {7322, "2h 2m 2s"}, {90000, "25h "}};
    for (const Case& c : cases)
    {
        std::string text;
        // The result is a script string, so it is copied into a std::string while still inside the
        // script call.
        BowlingSession::AsScript([&]() { text = Text(BallController::FormatDuration(m_Controller, c.seconds)); });
        EXPECT_EQ(c.text, text) << c.seconds;
    }
}
} // namespace
