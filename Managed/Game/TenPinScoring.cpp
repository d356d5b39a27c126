/*
 * Scores bowling rolls frame by frame. ScoreRolls replays a list of pins: each roll is checked and
 * stored, may decide its frame's kind, and then lets ScoreNextFrame close the frames it completes.
 * ScoreNextFrame works through the pointers in ScoreRows, so it can also run on rows that a caller
 * keeps between rolls.
 */
#include "Managed/Game/TenPinScoring.h"

namespace Bowling::tenpin
{
FrameKind KindAfterBall(bool secondBall, int32_t rackDown)
{
    if (secondBall)
        return rackDown == kRack ? kSpareFrame : kOpenFrame;
    return rackDown == kRack ? kStrikeFrame : kUndecided;
}

void DecideFrameKind(int32_t& kind, FrameKind decided)
{
    if (kind == kUndecided)
        kind = decided;
}

bool ScoreNextFrame(const ScoreRows& rows, int32_t rollCount)
{
    const int32_t frame = *rows.scoredFrames;
    if (frame < 0 || frame >= kFrames)
        return false;
    const int32_t first = *rows.nextFrameRoll;
    // The rolls the frame's total counts and where the next frame begins.
    int32_t counted = 0;
    int32_t next = 0;
    switch (rows.kinds[frame])
    {
    case kStrikeFrame:
        // A strike counts its own roll and two more, but uses up only one, so the next frame
        // starts inside the counted rolls.
        counted = 3;
        next = first + 1;
        break;
    case kSpareFrame:
        counted = 3;
        next = first + 2;
        break;
    case kOpenFrame:
        counted = 2;
        next = first + 2;
        break;
    default:
        return false;
    }
    // Nothing has been written yet, so a call that comes too early can simply be repeated after
    // the next roll. A strike at roll 0 needs a rollCount of 3.
    if (first < 0 || first + counted > rollCount || first + counted > kMaxRolls)
        return false;
    int32_t total = frame > 0 ? rows.totals[frame - 1] : 0;
    for (int32_t i = first; i < first + counted; ++i)
        total += rows.rolls[i];
    rows.totals[frame] = total;
    *rows.scoredFrames = frame + 1;
    *rows.nextFrameRoll = next;
    return true;
}

bool ScoreRolls(const int32_t* pins, int32_t count, GameScore& score)
{
    for (int32_t& roll : score.rolls)
        roll = -1;
    for (int32_t i = 0; i < kFrames; ++i)
    {
        score.kinds[i] = kUndecided;
        score.totals[i] = kUnscored;
    }
    score.scoredFrames = 0;
    score.nextFrameRoll = 0;
    const ScoreRows rows{score.rolls, score.kinds, score.totals, &score.scoredFrames, &score.nextFrameRoll};
    int32_t frame = 0;
    int32_t ball = 0;
    int32_t rackDown = 0;
    for (int32_t n = 0; n < count; ++n)
    {
        // The tenth frame ends after two balls, or three after a strike or spare.
        const bool over = frame >= kFrames ||
                          (frame == kFrames - 1 && (ball == 3 || (ball == 2 && score.kinds[frame] == kOpenFrame)));
        // With 7 pins down, only 0 to 3 are accepted.
        if (over || n >= kMaxRolls || pins[n] < 0 || pins[n] > kRack - rackDown)
            return false;
        score.rolls[n] = pins[n];
        rackDown += pins[n];
        // Only a frame's first two balls decide its kind; in the tenth a downed rack is set again.
        if (ball < 2)
            DecideFrameKind(score.kinds[frame], KindAfterBall(ball == 1, rackDown));
        ++ball;
        if (frame < kFrames - 1)
        {
            if (rackDown == kRack || ball == 2)
            {
                ++frame;
                ball = 0;
                rackDown = 0;
            }
        }
        else if (rackDown == kRack)
        {
            rackDown = 0;
        }
        // One roll can complete two frames. After 10, 9, 0 the last roll closes the strike at 19
        // and the open frame at 28. The frame's kind must be decided before this loop, as an
        // undecided frame stops it.
        while (ScoreNextFrame(rows, n + 1))
        {
        }
    }
    return true;
}
} // namespace Bowling::tenpin
