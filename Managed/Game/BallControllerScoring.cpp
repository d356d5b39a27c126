// BallController's scoring: the pins each roll knocks down, the rolls and their marks, the
// strike, spare and gutter banners of a roll, the frames scored as their bonus balls come in,
// and the end of the game once every player's frames are scored.

#include "Managed/Game/BallController.h"

#include "Managed/Game/BallControllerCommon.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/TenPinScoring.h"

#include <algorithm>

namespace Bowling
{
using namespace controller;

// Turns fallen pins into rolls, marks, banners and frame totals. OnPinDown counts the pins of a
// rack, and EndOfRoll records that count as a roll with its mark and frame kind, then passes the
// turn on. ScoreFrames lets the ten-pin rule work on the player's own rows and afterwards checks
// for the end of the game. Rolls and marks have separate indexes, because a strike before the
// tenth frame takes one roll but two mark cells. This check keeps the tables the same size as the
// rule expects.
static_assert(kFrames == tenpin::kFrames && kRolls == tenpin::kMaxRolls && kPins == tenpin::kRack,
              "the score tables hold the rule's rows");

namespace
{
using VirelEngine::AudioSource;

void ClearRollFlags(BallController* self)
{
    self->touching = false;
    self->ballThrown = false;
    self->pinsHit = false;
    self->rollEnded = false;
    self->endOfLaneRuns = 0;
}

// The kind is set before the banner is activated, so code run by the activation already finds it.
void ShowBanner(BallController* self, int32_t kind)
{
    PanelAnimator::Shared()->bannerIndex = kind;
    GameObject::SetActive(self->resultBanner, true);
}

// The game's end for every player counted: game over, the winner, the results.
void CheckEndOfGame(BallController* self)
{
    BallControllerShared* shared = BallController::Shared();
    int complete = 0;
    // A player is complete once ten frames are scored, or one frame in a one-frame game. The
    // second bound keeps the index inside the tables.
    for (int i = 0; i < shared->playerCount && i < kPlayers; ++i)
        if (self->scoredFrames[i] > 9 || (self->oneFrameGames && self->scoredFrames[i] > 0))
            ++complete;
    if (complete != shared->playerCount)
        return;
    self->gameOver = true;
    if (shared->playerCount == 1)
    {
        // A one-frame game leaves the tenth total unscored, so it cannot match here.
        if (self->frameTotals[0][kFrames - 1] == tenpin::kPerfectGame)
            BallController::ReportAchievement(self, kPerfectGame, 100.0);
        BallController::EndOfGame(self);
        return;
    }
    // Final totals: a one-frame game ends with the tenth frames unscored.
    int32_t best = self->FinalTotal(0);
    // Runs over all table rows without harm, because FinalTotal gives -1 for a player who is not
    // in the game.
    for (int i = 1; i < kPlayers; ++i)
        best = std::max(best, self->FinalTotal(i));
    // On a tie the last player with the best total is kept: totals of 120, 150 and 150 give
    // winnerIndex 2.
    for (int i = 0; i < shared->playerCount && i < kPlayers; ++i)
        if (self->FinalTotal(i) == best)
            self->winnerIndex = i;
    BallController::EndOfGame(self);
}
} // namespace

// Clears the tables only. Counters such as rollIndex, markIndex and scoredFrames are not touched,
// so a new game has to reset them as well. A roll not yet thrown is -1, since 0 is a real result.
void BallController::ResetScoreTables(BallController* self)
{
    OzmirtString* empty = ScriptText::New("");
    for (int p = 0; p < kPlayers; ++p)
    {
        for (int r = 0; r < kRolls; ++r)
        {
            self->rolls[p][r] = -1;
            self->rollMarks[p][r] = empty;
        }
        for (int f = 0; f < kFrames; ++f)
        {
            self->frameTotals[p][f] = tenpin::kUnscored;
            self->frameKinds[p][f] = tenpin::kUndecided;
        }
    }
}

// A pin can be reported more than once while it falls; pinsDown makes it count once per rack. The
// count runs on over both rolls of a frame, so 7 pins and then 3 give 10.
void BallController::OnPinDown(BallController* self, int32_t pin)
{
    if (pin < 0 || pin >= kPins || self->pinsDown[pin] != 0)
        return;
    GameObject::SetActive(self->pinIcons[pin], false);
    self->pinsDown[pin] = 1;
    self->pinsDownCount += 1;
    // The count passes 10 once per rack, so one cheer is played; secondRoll tells a spare from a
    // strike.
    if (self->pinsDownCount == 10 && Shared()->cheersOn)
        PlayOnce(self->effectsSource, RandomClip(self->secondRoll == 1 ? self->spareCheers : self->strikeCheers));
}

void BallController::EndOfRoll(BallController* self)
{
    BallControllerShared* shared = Shared();
    // Copied now, because the branches below move the counters on while the tables still need this
    // roll's own cells.
    const int p = self->currentPlayer;
    const int r = self->rollIndex[p];
    const int m = self->markIndex[p];
    const int f = self->frameIndex;
    // If the roll ended another way, the fallback would still be waiting and could fire during the
    // next roll.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    // This name makes each roll count as ten pins; RecordsResults keeps such games out of the
    // statistics.
    if (SameText(shared->playerNames[0], kAllStrikesTestName))
        self->pinsDownCount = 10;
    if (self->rollingSource != nullptr)
        AudioSource::Stop(self->rollingSource);
    // Has to run before the indexes move, since it takes rollIndex as this roll and secondRoll as
    // still describing it.
    ShowRollBanner(self);
    // The tables hold 21 rolls; a roll past them (which the rules never make) is not recorded.
    if (r >= kRolls || m >= kRolls)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("A roll past the end of the score table was not recorded.")),
                           nullptr);
    }
    else if (self->secondRoll == 1)
    {
        // pinsDownCount covers the whole frame, so the first roll is taken off: 10 down after a
        // first roll of 7 records 3.
        self->rolls[p][r] = self->pinsDownCount - (r > 0 ? self->rolls[p][r - 1] : 0);
        if (self->pinsDownCount == 10)
        {
            self->rollMarks[p][m] = ScriptText::New(kSpareMark);
            tenpin::DecideFrameKind(self->frameKinds[p][f], tenpin::kSpareFrame);
            if (shared->playerCount == 1 && RecordsResults(self))
            {
                shared->spareTotal += 1;
                StoreStatistic(self, kSparesKey, shared->spareTotal);
                ReportAchievement(self, kFirstSpare, 100.0);
                ReportAchievement(self, kSpareCount, double(shared->spareTotal));
            }
        }
        else
        {
            self->rollMarks[p][m] = ScriptText::Numbered("", self->rolls[p][r]);
            tenpin::DecideFrameKind(self->frameKinds[p][f], tenpin::kOpenFrame);
        }
        // The indexes move past this roll before ResetPins, because resetting the rack may end the
        // game.
        self->rollIndex[p] += 1;
        self->markIndex[p] += 1;
        ResetPins(self);
    }
    else if (self->pinsDownCount < 10)
    {
        // Pins already down are taken off the lane; the rest stay standing for the second roll.
        for (int i = 0; i < kPins; ++i)
            if (self->pinsDown[i] == 1)
                GameObject::SetActive(self->pins[i], false);
        self->rolls[p][r] = self->pinsDownCount;
        self->rollMarks[p][m] = ScriptText::Numbered("", self->pinsDownCount);
        self->rollIndex[p] += 1;
        self->markIndex[p] += 1;
        // This first ball may be the bonus that completes an earlier frame: after a spare, a 5
        // makes that frame worth 15. In the tenth frame the same ball can finish the player's
        // game, for example a spare followed by 6, and then the rack is reset instead of waiting
        // for a second roll.
        ScoreFrames(self);
        if (self->scoredFrames[p] > 9)
            ResetPins(self);
        else
            self->secondRoll = 1;
    }
    else
    {
        self->rolls[p][r] = 10;
        self->rollIndex[p] += 1;
        self->rollMarks[p][m] = ScriptText::New(kStrikeMark);
        self->markIndex[p] += 1;
        // In frames 0 to 8 a strike fills both mark cells of its frame, the second with the
        // filler. The tenth frame has a cell for each ball, so nine frames of two cells and one of
        // three make the 21 cells.
        if (f <= 8 && m + 1 < kRolls)
        {
            self->rollMarks[p][m + 1] = ScriptText::New(kStrikeFiller);
            self->markIndex[p] += 1;
        }
        tenpin::DecideFrameKind(self->frameKinds[p][f], tenpin::kStrikeFrame);
        // Counted before the rack is reset, which may end the game: the strike leaderboard then
        // has the game's last strike too (a spare is counted before its reset likewise).
        if (shared->playerCount == 1 && RecordsResults(self))
        {
            shared->strikeTotal += 1;
            StoreStatistic(self, kStrikesKey, shared->strikeTotal);
            ReportAchievement(self, kFirstStrike, 100.0);
            ReportAchievement(self, kStrikeCount, double(shared->strikeTotal));
        }
        ResetPins(self);
    }

    // Cleared only after the banner and the tables have used the roll's state.
    ClearRollFlags(self);
    StopBallAtStart(self);
    GameObject::SetActive(self->gutterNotice, false);
    // currentPlayer may be a different player after this, so p must not be used for the new turn.
    AdvanceTurn(self);
    if (self->computerPlaying)
        CloseScoreboard(self);
    else if (self->gameMode == 1)
        MonoBehaviour::Invoke(&self->base, ScriptText::New("CloseScoreboard"), 3.0f);
    // Comes after AdvanceTurn so that the ball wears the skin of the player now in turn.
    ApplyBallSkin(self);
}

// Chooses one banner from the pin count and, for a strike, from the rolls since streakStart. The
// present roll is not in the table yet, so index r - 1 is the roll before it.
void BallController::ShowRollBanner(BallController* self)
{
    const int p = self->currentPlayer;
    const int r = self->rollIndex[p];
    const int k = self->streakStart[p];
    const bool solo = Shared()->playerCount == 1;
    // Gives -1 outside the table, so the first rolls of a game find no strike before them.
    auto rolled = [&](int index) { return index >= 0 && index < kRolls ? self->rolls[p][index] : -1; };
    if (self->pinsDownCount == 10 && self->secondRoll == 1)
    {
        ShowBanner(self, kSpareBanner);
    }
    else if (self->pinsDownCount == 10)
    {
        // At least two rolls lie between the start of the streak and this one, so a third strike
        // in a row is possible.
        if (k + 1 < r)
        {
            if (rolled(r - 1) != 10)
            {
                ShowBanner(self, kStrikeBanner);
            }
            else if (rolled(r - 2) == 10)
            {
                ShowBanner(self, kThreeStrikesBanner);
                // The next streak starts after this roll. With strikes at rolls 0 to 5, roll 2
                // shows three strikes and sets the start to 3; roll 3 then shows a single strike,
                // roll 4 two and roll 5 three again.
                self->streakStart[p] = r + 1;
                if (solo)
                    ReportAchievement(self, kThreeInARow, 100.0);
            }
            else
            {
                ShowBanner(self, kTwoStrikesBanner);
                if (solo)
                    ReportAchievement(self, kTwoInARow, 100.0);
            }
        }
        else if (k >= r || rolled(r - 1) != 10)
        {
            ShowBanner(self, kStrikeBanner);
        }
        else
        {
            ShowBanner(self, kTwoStrikesBanner);
            if (solo)
                ReportAchievement(self, kTwoInARow, 100.0);
        }
    }
    else if (self->gutterBall)
    {
        ShowBanner(self, kGutterBanner);
        if (solo)
            ReportAchievement(self, kGutterBallAchievement, 100.0);
    }
}

void BallController::ScoreFrames(BallController* self)
{
    const int p = self->currentPlayer;
    if (self->scoredFrames[p] > 9)
        return;
    // Holds pointers into the controller's own tables and counters, so what the rule writes needs
    // no copying back.
    const tenpin::ScoreRows rows{self->rolls[p], self->frameKinds[p], self->frameTotals[p], &self->scoredFrames[p],
                                 &self->nextFrameRoll[p]};
    // rollIndex has already moved past the last roll, so it equals the number of rolls recorded.
    tenpin::ScoreNextFrame(rows, self->rollIndex[p]);
    FillScoreboard(self);
    CheckEndOfGame(self);
}

// Gives -1 for a player outside the game, the tenth frame's total when it is scored, otherwise the
// last scored frame's total, or 0 with no frame scored. In a one-frame game with 9 pins scored,
// scoredFrames is 1 and the result is frameTotals[player][0], which is 9.
int32_t BallController::FinalTotal(int32_t player) const
{
    if (player < 0 || player >= kPlayers || player >= Shared()->playerCount)
        return -1;
    if (frameTotals[player][kFrames - 1] != -1)
        return frameTotals[player][kFrames - 1];
    const int32_t scored = scoredFrames[player];
    return scored > 0 && scored <= kFrames ? frameTotals[player][scored - 1] : 0;
}

// Stricter than RecordsHighScores: a one-frame game is kept out of the statistics here, but does
// not fail the high-score test by itself.
bool BallController::RecordsResults(BallController* self)
{
    return !self->oneFrameGames && RecordsHighScores(self);
}

bool BallController::RecordsHighScores(BallController*)
{
    return !SameText(Shared()->playerNames[0], kAllStrikesTestName);
}
} // namespace Bowling
