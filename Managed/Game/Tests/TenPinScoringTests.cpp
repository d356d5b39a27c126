// The ten-pin rule on whole and partial games: the frames' kinds and running totals from the
// pins of each roll, and the rolls no game can have.

#include "Managed/Game/TenPinScoring.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using namespace Bowling::tenpin;

// One row of the table: the rolls in order and the score expected from them. The name becomes part
// of the test's name, so it must be unique and made only of letters, digits and underscores.
struct GameCase
{
    const char* name;
    std::vector<int32_t> pins;
    // One character a frame: 'X' strike, '/' spare, 'o' open, '.' undecided.
    const char* kinds;
    // The running totals, -1 where a frame is not scored yet.
    std::vector<int32_t> totals;
    // False when a roll is refused: the score is then that of the rolls before it.
    bool accepted = true;
};

// Builds the group of rolls `times` over and then adds the tail: Repeated({5, 5}, 10, {5}) gives
// 21 rolls, ten spares and the last one's bonus ball.
std::vector<int32_t> Repeated(std::initializer_list<int32_t> rolls, int times, std::initializer_list<int32_t> tail = {})
{
    std::vector<int32_t> pins;
    for (int i = 0; i < times; ++i)
        pins.insert(pins.end(), rolls);
    pins.insert(pins.end(), tail);
    return pins;
}

std::vector<GameCase> Games()
{
    // In Mix the first frame is 10 + 7 + 3 = 20, the spare adds 7 + 3 + 9 to make 39, and the open
    // frame adds 9 to make 48. A refused game still expects the score so far: BelowZero keeps the
    // 7 of its first frame, while MoreThanTheRack stops at its second ball, which leaves the frame
    // undecided. Partial games show the wait for bonus balls: after 10, 10, 10, 4 the second
    // strike is scored at 54, but the third has only one of its two bonus rolls.
    return {
        {"AllStrikes", Repeated({10}, 12), "XXXXXXXXXX", {30, 60, 90, 120, 150, 180, 210, 240, 270, 300}},
        {"AllSpares", Repeated({5, 5}, 10, {5}), "//////////", {15, 30, 45, 60, 75, 90, 105, 120, 135, 150}},
        {"GutterGame", Repeated({0}, 20), "oooooooooo", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"NinesAndMisses", Repeated({9, 0}, 10), "oooooooooo", {9, 18, 27, 36, 45, 54, 63, 72, 81, 90}},
        {"Mix",
         {10, 7, 3, 9, 0, 10, 0, 8, 8, 2, 0, 6, 10, 10, 10, 8, 1},
         "X/oXo/oXXX",
         {20, 39, 48, 66, 74, 84, 90, 120, 148, 167}},
        {"MixEndingOnAStrikeAndAGutterBall",
         {3, 0, 10, 9, 0, 7, 0, 10, 6, 0, 10, 7, 0, 10, 10, 0, 8},
         "oXooXoXoXX",
         {3, 22, 31, 38, 54, 60, 77, 84, 104, 122}},
        {"SpareThenOpenInTheTenth",
         {10, 7, 0, 3, 7, 6, 0, 9, 0, 6, 3, 0, 9, 9, 0, 6, 4, 7, 0},
         "Xo/ooooo/o",
         {17, 24, 40, 46, 55, 64, 73, 82, 99, 106}},
        {"TenthSpareThenStrike", Repeated({0, 0}, 9, {5, 5, 10}), "ooooooooo/", {0, 0, 0, 0, 0, 0, 0, 0, 0, 20}},
        {"TenthStrikeStrikeSeven", Repeated({0, 0}, 9, {10, 10, 7}), "oooooooooX", {0, 0, 0, 0, 0, 0, 0, 0, 0, 27}},
        // The bonus balls after a tenth-frame strike share a rack: their spare does not make the
        // frame a spare.
        {"TenthStrikeThenBonusSpare", Repeated({0, 0}, 9, {10, 3, 7}), "oooooooooX", {0, 0, 0, 0, 0, 0, 0, 0, 0, 20}},
        {"TenthOpenHasNoThirdBall",
         Repeated({0, 0}, 9, {3, 4, 5}),
         "oooooooooo",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
         false},
        {"ElevenStrikesThenNine",
         Repeated({10}, 11, {9}),
         "XXXXXXXXXX",
         {30, 60, 90, 120, 150, 180, 210, 240, 270, 299}},
        {"NoBallAfterThePerfectGame",
         Repeated({10}, 13),
         "XXXXXXXXXX",
         {30, 60, 90, 120, 150, 180, 210, 240, 270, 300},
         false},
        {"NoRolls", {}, "..........", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"FirstBallOfAnOpenFrame", {7}, "..........", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"StrikeWaitsForTwoBalls", {10, 10}, "XX........", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"StrikesScoredAsTheirBonusComesIn", {10, 10, 10, 4}, "XXX.......", {30, 54, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"SpareWaitsForOneBall", {7, 3}, "/.........", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"SpareThenFirstBall", {7, 3, 4}, "/.........", {14, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"MoreThanTheRack", {7, 4}, "..........", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, false},
        {"MoreThanTenInOneBall", {11}, "..........", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, false},
        {"BelowZero", {3, 4, -1}, "o.........", {7, -1, -1, -1, -1, -1, -1, -1, -1, -1}, false},
    };
}

// Puts the kinds into the notation of GameCase::kinds, so a mismatch prints the whole row of
// frames at once.
std::string KindText(const GameScore& score)
{
    std::string text;
    for (int32_t kind : score.kinds)
        text += kind == kStrikeFrame ? 'X' : kind == kSpareFrame ? '/' : kind == kOpenFrame ? 'o' : '.';
    return text;
}

class TenPinGameTest : public testing::TestWithParam<GameCase>
{
};

TEST_P(TenPinGameTest, KindsAndRunningTotals)
{
    const GameCase& game = GetParam();
    GameScore score;
    // The score needs no initial values, because ScoreRolls resets every row before it looks at a
    // roll, and so the checks below also hold for refused games.
    EXPECT_EQ(ScoreRolls(game.pins.data(), int32_t(game.pins.size()), score), game.accepted);
    EXPECT_EQ(KindText(score), game.kinds);
    EXPECT_EQ(std::vector<int32_t>(score.totals, score.totals + kFrames), game.totals);
    // Frames are scored in order, so the scored ones form an unbroken run from the first, and its
    // length must equal scoredFrames. The bound on kFrames ends the count for a finished game,
    // which has no unscored entry to stop at.
    int32_t scored = 0;
    while (scored < kFrames && score.totals[scored] != kUnscored)
        ++scored;
    EXPECT_EQ(score.scoredFrames, scored);
}

INSTANTIATE_TEST_SUITE_P(Games, TenPinGameTest, testing::ValuesIn(Games()),
                         [](const testing::TestParamInfo<GameCase>& info) { return std::string(info.param.name); });

// The game calls the rule after single rolls, with rows it keeps: a frame is scored once, and
// not before its bonus balls are among the rolls counted.
TEST(TenPinScoringTest, ScoresOneFrameACallAndOnlyOnceItsBonusBallsAreCounted)
{
    // The rolls after the fifth are zero here, not -1, but no call below counts more than five.
    int32_t rolls[kMaxRolls] = {10, 10, 10, 3, 4};
    int32_t kinds[kFrames] = {kStrikeFrame, kStrikeFrame, kStrikeFrame, kOpenFrame, kUndecided,
                              kUndecided,   kUndecided,   kUndecided,   kUndecided, kUndecided};
    int32_t totals[kFrames] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t scored = 0;
    int32_t next = 0;
    const ScoreRows rows{rolls, kinds, totals, &scored, &next};
    // The third roll is already in the row, yet the first strike must wait, because only rollCount
    // says how many rolls are in.
    EXPECT_FALSE(ScoreNextFrame(rows, 2));
    // Five counted rolls are enough for four frames, but each call scores just one, so it takes
    // four calls to reach them all.
    EXPECT_TRUE(ScoreNextFrame(rows, 5));
    EXPECT_EQ(scored, 1);
    EXPECT_EQ(next, 1);
    EXPECT_TRUE(ScoreNextFrame(rows, 5));
    EXPECT_TRUE(ScoreNextFrame(rows, 5));
    EXPECT_TRUE(ScoreNextFrame(rows, 5));
    // The fifth frame is undecided, which ends the scoring.
    EXPECT_FALSE(ScoreNextFrame(rows, 5));
    // The totals grow by 10 + 10 + 10, 10 + 10 + 3, 10 + 3 + 4 and 3 + 4. The next frame's first
    // roll goes 1, 2, 3 for the strikes and then 5 after the open frame's two balls.
    EXPECT_EQ(std::vector<int32_t>(totals, totals + 4), (std::vector<int32_t>{30, 53, 70, 77}));
    EXPECT_EQ(next, 5);
}

TEST(TenPinScoringTest, AFrameKindOnceDecidedStays)
{
    int32_t kind = kUndecided;
    // A first ball that leaves pins standing yields kUndecided, so storing it leaves the frame
    // free for the second ball to decide.
    DecideFrameKind(kind, KindAfterBall(false, 4));
    EXPECT_EQ(kind, kUndecided);
    DecideFrameKind(kind, KindAfterBall(false, kRack));
    EXPECT_EQ(kind, kStrikeFrame);
    // On its own this ball would make a spare. The strike stays, which is what keeps the tenth
    // frame's kind when its bonus balls clear the rack.
    DecideFrameKind(kind, KindAfterBall(true, kRack));
    EXPECT_EQ(kind, kStrikeFrame);
    EXPECT_EQ(KindAfterBall(true, 9), kOpenFrame);
    EXPECT_EQ(KindAfterBall(true, kRack), kSpareFrame);
}
} // namespace
