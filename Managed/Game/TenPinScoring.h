#pragma once
// The ten-pin scoring rule on one player's rows, apart from the game's objects. A frame is a
// strike when its first ball downs the rack, a spare when its second ball downs the rest, else
// open; its kind is decided by the first ball that decides it and never changed after (the tenth
// frame's bonus balls do not change it). A frame is scored once its balls and bonus balls are in:
// a strike's total counts the two rolls after it, a spare's the one roll after it, an open
// frame's only its own two; each frame's total is the running total of the game so far, the
// tenth's the game's score (300 for twelve strikes).
//
// The rows are the ones BallController stores: the pins of each roll (kMaxRolls, -1 where not
// rolled), the frames' kinds (kFrames FrameKind values) and running totals (kFrames, -1 where not
// scored). Pure functions; any thread; nothing is kept.

#include <cstdint>

namespace Bowling::tenpin
{
constexpr int32_t kFrames = 10;
// Nine frames of two balls and a tenth of three.
constexpr int32_t kMaxRolls = 21;
constexpr int32_t kRack = 10;
constexpr int32_t kPerfectGame = 300;
constexpr int32_t kUnscored = -1;

enum FrameKind : int32_t
{
    kUndecided = -1,
    kOpenFrame = 0,
    kStrikeFrame = 1,
    kSpareFrame = 2,
};

// The kind a ball decides, given the pins of its rack down after it: a first ball that downs the
// rack makes a strike (else nothing is decided yet), a second ball a spare or an open frame.
FrameKind KindAfterBall(bool secondBall, int32_t rackDown);
// Sets the kind when the frame's kind is still undecided.
void DecideFrameKind(int32_t& kind, FrameKind decided);

// One player's rows and where the scoring stands in them.
struct ScoreRows
{
    const int32_t* rolls;
    const int32_t* kinds;
    int32_t* totals;
    // Frames scored so far, and the first roll of the first unscored frame.
    int32_t* scoredFrames;
    int32_t* nextFrameRoll;
};

// Scores the first unscored frame when its kind is decided and its balls and bonus balls are
// among the first rollCount rolls; true when it scored one.
bool ScoreNextFrame(const ScoreRows& rows, int32_t rollCount);

// A game or its beginning scored from the pins of each roll in turn, frame kinds decided and
// frames scored as the game does it.
struct GameScore
{
    int32_t rolls[kMaxRolls];
    int32_t kinds[kFrames];
    int32_t totals[kFrames];
    int32_t scoredFrames;
    int32_t nextFrameRoll;
};
// False, leaving the score of the rolls before it, at the first roll no game can have (below
// zero, more than the pins standing, or after the tenth frame is over).
bool ScoreRolls(const int32_t* pins, int32_t count, GameScore& score);
} // namespace Bowling::tenpin
