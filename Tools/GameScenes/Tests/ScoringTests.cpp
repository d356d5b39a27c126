// Full games scored roll by roll through the controller's own handlers: the pin trigger reports
// the pins of each roll, the ball reaches the end-of-lane trigger, and the frame loop runs the
// scheduled end of roll, the rack reset and the turns.

#include "Managed/Game/BallController.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/Collider.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

struct Player
{
    std::vector<int> rolls;
    std::vector<int> totals;
    std::vector<std::string> cells;
};

struct Game
{
    const char* name;
    std::vector<Player> players;
    std::vector<int> banners; // the banner shown after each roll of the game, -1 for none
    int winner;
};

std::string MarkText(OzmirtString* text)
{
    return VirelEngine::ScriptText::Utf8(text);
}

class ScoringTest : public bowlingtest::SessionTest
{
protected:
    // A roll with the banner it showed; the person closes the scoreboard with a tap once the
    // roll is over.
    void Roll(int pins, int reports = 1)
    {
        Bowling::PanelAnimator::Shared()->bannerIndex = -1;
        SessionTest::Roll(pins, reports);
        m_Banners.push_back(Bowling::PanelAnimator::Shared()->bannerIndex);
        BowlingSession::Call(Managed(), "CloseScoreboard");
        m_Session->Frame();
    }
    std::vector<int> m_Banners;
};

const std::vector<std::string> kGutterCells(20, "0");

Player Perfect()
{
    Player p{std::vector<int>(12, 10), {30, 60, 90, 120, 150, 180, 210, 240, 270, 300}, {}};
    for (int f = 0; f < 9; ++f)
        p.cells.insert(p.cells.end(), {"X", "-"});
    p.cells.insert(p.cells.end(), {"X", "X", "X"});
    return p;
}

std::vector<Game> Games()
{
    std::vector<Game> games;
    {
        Game g{"the perfect game", {Perfect()}, {0, 2, 3, 0, 2, 3, 0, 2, 3, 0, 2, 3}, 0};
        games.push_back(g);
    }
    games.push_back(Game{"a gutter game",
                         {Player{std::vector<int>(20, 0), std::vector<int>(10, 0), kGutterCells}},
                         std::vector<int>(20, -1),
                         0});
    {
        // Nine spares of 5 and 5, the tenth with its bonus ball of 5.
        Player p{std::vector<int>(21, 5), {15, 30, 45, 60, 75, 90, 105, 120, 135, 150}, {}};
        for (int f = 0; f < 10; ++f)
            p.cells.insert(p.cells.end(), {"5", "/"});
        p.cells.push_back("5");
        std::vector<int> banners;
        for (int f = 0; f < 10; ++f)
            banners.insert(banners.end(), {-1, 1});
        banners.push_back(-1);
        games.push_back(Game{"all spares", {p}, banners, 0});
    }
    {
        // Strike and spare (7 and 3) in turn; the tenth frame's spare earns a bonus ball, a ten.
        Player p{{}, {20, 40, 60, 80, 100, 120, 140, 160, 180, 200}, {}};
        std::vector<int> banners;
        for (int pair = 0; pair < 5; ++pair)
        {
            p.rolls.insert(p.rolls.end(), {10, 7, 3});
            p.cells.insert(p.cells.end(), {"X", "-", "7", "/"});
            banners.insert(banners.end(), {0, -1, 1});
        }
        p.rolls.push_back(10);
        p.cells.push_back("X");
        banners.push_back(0);
        games.push_back(Game{"strikes and spares in turn", {p}, banners, 0});
    }
    {
        Player p{{3, 4, 2, 5, 0, 9, 8, 1, 6, 3, 4, 4, 7, 2, 1, 1, 0, 0, 9, 0},
                 {7, 14, 23, 32, 41, 49, 58, 60, 60, 69},
                 {"3", "4", "2", "5", "0", "9", "8", "1", "6", "3", "4", "4", "7", "2", "1", "1", "0", "0", "9", "0"}};
        games.push_back(Game{"open frames, the tenth ending the game", {p}, std::vector<int>(20, -1), 0});
    }
    {
        // Strike, strike, then 3 and 4: 23, 40, 47; the rest open.
        Player p{{10, 10, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                 {23, 40, 47, 49, 51, 53, 55, 57, 59, 61},
                 {"X", "-", "X", "-", "3", "4", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"}};
        std::vector<int> banners = {0, 2};
        banners.resize(18, -1);
        games.push_back(Game{"strikes before open frames", {p}, banners, 0});
    }
    {
        // A tenth-frame strike followed by a ten on a fresh rack and then 4.
        Player p{
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 4}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 24}, {}};
        p.cells = std::vector<std::string>(18, "0");
        p.cells.insert(p.cells.end(), {"X", "X", "4"});
        std::vector<int> banners(18, -1);
        banners.insert(banners.end(), {0, 2, -1});
        games.push_back(Game{"a ten after a tenth-frame strike", {p}, banners, 0});
    }
    {
        // Two players on equal totals: the later one wins.
        Player p{std::vector<int>(20, 1), std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20},
                 std::vector<std::string>(20, "1")};
        std::vector<int> banners(40, -1);
        games.push_back(Game{"two players on equal totals", {p, p}, banners, 1});
    }
    {
        Player low{std::vector<int>(20, 1), std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20},
                   std::vector<std::string>(20, "1")};
        Player high{std::vector<int>(20, 2), std::vector<int>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40},
                    std::vector<std::string>(20, "2")};
        games.push_back(Game{"three players", {low, high, low}, std::vector<int>(60, -1), 1});
        games.push_back(Game{"four players", {low, low, low, high}, std::vector<int>(80, -1), 3});
    }
    return games;
}

// The rolls of each player frame by frame, in the order the turns take them.
struct Turn
{
    int player;
    int pins;
};
std::vector<Turn> TurnOrder(const Game& game)
{
    std::vector<Turn> order;
    std::vector<size_t> next(game.players.size(), 0);
    for (int frame = 0; frame < 10; ++frame)
        for (size_t p = 0; p < game.players.size(); ++p)
        {
            const std::vector<int>& rolls = game.players[p].rolls;
            size_t& r = next[p];
            if (frame < 9)
            {
                order.push_back({int(p), rolls[r]});
                if (rolls[r++] != 10)
                    order.push_back({int(p), rolls[r++]});
                continue;
            }
            while (r < rolls.size())
                order.push_back({int(p), rolls[r++]});
        }
    return order;
}

class FullGameTest : public ScoringTest, public testing::WithParamInterface<Game>
{
};

// Each row a game: every frame total, every cell, the banner after each roll (one player), the
// end of the game and the winner.
TEST_P(FullGameTest, ScoresEveryFrameCellAndBanner)
{
    const Game& game = GetParam();
    {
        StartGame(0, int(game.players.size()));
        std::vector<Turn> order = TurnOrder(game);
        int standing = 10;
        for (size_t i = 0; i < order.size(); ++i)
        {
            ASSERT_FALSE(m_Controller->gameOver) << "the game ended before roll " << i;
            EXPECT_EQ(order[i].player, m_Controller->currentPlayer) << "roll " << i;
            // A roll knocks down pins of the current rack: on a fresh rack all ten stand.
            if (m_Controller->secondRoll == 0)
                standing = 10;
            ASSERT_LE(order[i].pins, standing);
            Roll(order[i].pins);
            standing -= order[i].pins;
        }
        EXPECT_TRUE(m_Controller->gameOver);
        EXPECT_EQ(game.winner, m_Controller->winnerIndex);
        for (size_t p = 0; p < game.players.size(); ++p)
        {
            const Player& player = game.players[p];
            for (int f = 0; f < 10; ++f)
                EXPECT_EQ(player.totals[size_t(f)], m_Controller->frameTotals[p][f])
                    << "player " << p << " frame " << f;
            for (size_t c = 0; c < 21; ++c)
                EXPECT_EQ(c < player.cells.size() ? player.cells[c] : std::string(),
                          MarkText(m_Controller->rollMarks[p][c]))
                    << "player " << p << " cell " << c;
        }
        if (game.players.size() == 1)
        {
            EXPECT_EQ(game.banners, m_Banners);
        }
    }
}

std::string GameName(const testing::TestParamInfo<Game>& info)
{
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c != '\0'; ++c)
    {
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0)
        {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}
INSTANTIATE_TEST_SUITE_P(Games, FullGameTest, testing::ValuesIn(Games()), GameName);

TEST_F(ScoringTest, APinReportedTwiceCountsOnceAndTheSecondRollCountsOnlyStandingPins)
{
    StartGame(0, 1);
    Roll(3, 2);
    EXPECT_EQ(3, m_Controller->rolls[0][0]);
    EXPECT_EQ(1, m_Controller->secondRoll);
    // The same three pins again, then four new ones.
    OzmirtObject* end = bowlingtest::ManagedOf(m_Session->Scene().laneEnd->QueryComponent<Collider>());
    OzmirtObject* trigger = bowlingtest::ScriptOf(*m_Session->Scene().pinTrigger, Bowling::PinTrigger::s_Class);
    for (int i = 0; i < 7; ++i)
        BowlingSession::Call(trigger, "OnTriggerExit",
                             {bowlingtest::ManagedOf(m_Session->Scene().pins[i]->QueryComponent<Collider>())});
    BowlingSession::Call(Managed(), "OnTriggerEnter", {end});
    BowlingSession::Call(Managed(), "OnTriggerEnter", {end});
    EXPECT_EQ(1, m_Controller->endOfLaneRuns) << "the end of the lane is handled once per roll";
    m_Session->Run(3.6f);
    EXPECT_EQ(4, m_Controller->rolls[0][1]);
    EXPECT_EQ(7, m_Controller->frameTotals[0][0]);
    EXPECT_EQ(2, m_Controller->rollIndex[0]) << "one roll recorded for the two reports";
}

TEST_F(ScoringTest, TheTestNameCountsTenPinsForEveryRoll)
{
    Bowling::BallControllerShared* shared = BallController::Shared();
    OzmirtString* saved = shared->playerNames[0];
    shared->playerNames[0] = VirelEngine::ScriptText::New(Bowling::kAllStrikesTestName);
    StartGame(0, 1);
    for (int i = 0; i < 12; ++i)
        Roll(0);
    EXPECT_TRUE(m_Controller->gameOver);
    EXPECT_EQ(300, m_Controller->frameTotals[0][9]);
    shared->playerNames[0] = saved;
}

TEST_F(ScoringTest, OneFrameGamesEndAfterEveryPlayersFirstFrame)
{
    for (int i = 0; i < 10; ++i)
        BowlingSession::Call(Managed(), "CountSecretTap");
    EXPECT_TRUE(m_Controller->oneFrameGames);
    StartGame(0, 4);
    for (int player = 0; player < 4; ++player)
    {
        Roll(4);
        Roll(4);
    }
    EXPECT_TRUE(m_Controller->gameOver);
    for (int player = 0; player < 4; ++player)
        EXPECT_EQ(8, m_Controller->frameTotals[player][0]);
    m_Controller->oneFrameGames = false;
}
} // namespace
