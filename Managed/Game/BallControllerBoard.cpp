// BallController's scoreboard and banners: the scoreboard that slides in with a tab per player,
// the name banner, the notice, the click, and the end-of-game results panels (solo, against the
// computer, draws, rankings).

#include "Managed/Game/BallController.h"

#include "Managed/Game/BallControllerCommon.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/TenPinScoring.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <algorithm>
#include <string>

namespace Bowling
{
using namespace controller;

namespace
{
using VirelEngine::AudioSource;

// Hours and minutes carry their own trailing space, so the parts can simply be appended: 3725
// seconds becomes "1h 2m 5s".
constexpr const char kHoursSuffix[] = "h ";
constexpr const char kMinutesSuffix[] = "m ";
constexpr const char kSecondsSuffix[] = "s";

// The ranking text of the players' final totals, best first; on equal totals the later player
// comes first, as the winner on equal best totals is the later player.
std::string RankingText(BallController* self)
{
    const BallControllerShared* shared = BallController::Shared();
    int order[kPlayers] = {0, 1, 2, 3};
    // Sorts player indices, not totals, so the names can be looked up afterwards. Totals of 120,
    // 150, 150 and 90 give the order 2, 1, 0, 3. The index tie-break leaves no two players equal,
    // so the result does not depend on the sort being stable.
    std::stable_sort(order, order + kPlayers,
                     [self](int a, int b)
                     {
                         const int32_t ta = self->FinalTotal(a);
                         const int32_t tb = self->FinalTotal(b);
                         return ta != tb ? ta > tb : a > b;
                     });
    // Clamped to 2..4 lines, which keeps place inside order whatever playerCount holds.
    const int lines = std::max(2, std::min(int(shared->playerCount), kPlayers));
    std::string text;
    for (int place = 0; place < lines; ++place)
    {
        if (place > 0)
            text += kLineBreak;
        text += ScriptText::Utf8(shared->playerNames[order[place]]) + kScoreSeparator +
                Decimal(self->FinalTotal(order[place]));
    }
    return text;
}
} // namespace

// Opens the board on the current player. A target of 0 is the slid-in end and 1 the closed end,
// the same scale PlaceBoard uses for boardPosition. boardPlayer has to be set before
// FillScoreboard, which reads it to choose the row.
void BallController::ShowScoreboard(BallController* self)
{
    GameObject::SetActive(self->board, true);
    self->boardShown = true;
    self->boardTarget = 0.0f;
    self->boardPlayer = self->currentPlayer;
    PlayClick(self);
    FillScoreboard(self);
}

void BallController::OpenScoreboard(BallController* self)
{
    // A board already on show keeps the tab being viewed and makes no click; only the flag below
    // changes, and it decides what closing does.
    if (!self->boardShown)
        ShowScoreboard(self);
    self->boardOpenedByButton = true;
}

// Starts the slide out by moving the target only; boardShown and the active object are left as
// they are.
void BallController::CloseScoreboard(BallController* self)
{
    self->boardTarget = 1.0f;
    // Closing a board that was not opened by the button moves the game on to the next turn. One
    // opened by the button was only being looked at, so the turn in progress must not be prepared
    // again.
    if (!self->boardOpenedByButton)
        PrepareTurn(self);
    // Cleared only after the test above has read it, so that the next board shown without the
    // button leads on to PrepareTurn.
    self->boardOpenedByButton = false;
    // Drops a delayed close still waiting under this name. With the flag now false, a second close
    // would run PrepareTurn once more.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("CloseScoreboard"));
}

void BallController::CloseScoreboardButton(BallController* self)
{
    CloseScoreboard(self);
}

void BallController::ShowPlayerScores(BallController* self, int32_t player)
{
    // Rejected before boardPlayer is stored, so a bad index leaves the board on the player it was
    // showing.
    if (player < 0 || player >= kPlayers)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("There is no player " + Decimal(player) + " to show the scores of.")),
                           nullptr);
        return;
    }
    self->boardPlayer = player;
    FillScoreboard(self);
    if (Shared()->playerCount > 1)
        PlayClick(self);
}

// Redraws the whole board from the tables of boardPlayer, so it can be called again after each
// change of player or score.
void BallController::FillScoreboard(BallController* self)
{
    // An index outside 0..3 shows the first player instead of reading past the tables.
    const int p = self->boardPlayer >= 0 && self->boardPlayer < kPlayers ? self->boardPlayer : 0;
    OzmirtString* empty = ScriptText::New("");
    for (int i = 0; i < kRolls; ++i)
    {
        // Blanked first, so that a roll not yet thrown does not keep the mark of the player shown
        // before.
        SetLabel(self->markCells[i], empty);
        if (!ScriptText::Utf8(self->rollMarks[p][i]).empty())
            SetLabel(self->markCells[i], self->rollMarks[p][i]);
    }
    for (int i = 0; i < kFrames; ++i)
    {
        SetLabel(self->totalCells[i], empty);
        // -1 stands for a frame without a total yet and stays blank, while a total of 0 is a real
        // score and is written.
        if (self->frameTotals[p][i] != -1)
            SetLabel(self->totalCells[i], Decimal(self->frameTotals[p][i]));
    }
    // The tab shown is the one that cannot be pressed.
    const int32_t count = Shared()->playerCount;
    // Every tab in play is enabled first, which releases the one disabled by the previous call;
    // the shown tab is then disabled after the loop. Reversing the two steps would leave it
    // enabled.
    for (int i = 0; i < count && i < kPlayers; ++i)
        if (self->playerTabs[i] != nullptr)
            if (auto* tab = VirelEngine::GetComponent<VirelEngineUI::Selectable>(self->playerTabs[i]))
                VirelEngineUI::Selectable::SetInteractable(tab, true);
    if (self->playerTabs[p] != nullptr)
        if (auto* tab = VirelEngine::GetComponent<VirelEngineUI::Selectable>(self->playerTabs[p]))
            VirelEngineUI::Selectable::SetInteractable(tab, false);
}

void BallController::ShowNameBanner(BallController* self)
{
    SetLabel(self->bannerLabel, self->currentName != nullptr ? self->currentName : ScriptText::New(""));
    self->bannerTarget = 0.0f;
}

void BallController::HideNameBanner(BallController* self)
{
    self->bannerTarget = 1.0f;
}

void BallController::ShowNotice(BallController* self, OzmirtString* text)
{
    GameObject::SetActive(self->notice, true);
    if (self->noticeLabel != nullptr)
        VirelEngineUI::Text::SetText(reinterpret_cast<VirelEngineUI::Text*>(self->noticeLabel), text);
}

void BallController::HideNotice(BallController* self)
{
    GameObject::SetActive(self->notice, false);
}

void BallController::PlayClick(BallController* self)
{
    if (Shared()->soundOn)
        PlayOnce(self->effectsSource, self->clickClip);
}

// Settles a finished game: scores are submitted first, then sounds, badges and statistics follow,
// and last the one fitting panel is chosen and the screen switched. The badges depend on running
// before the statistics.
void BallController::EndOfGame(BallController* self)
{
    BallControllerShared* shared = Shared();
    const int32_t t0 = self->FinalTotal(0);
    // Solo means mode 0 with one player; a game against the computer is mode 1 and gets neither
    // badge.
    const bool solo = self->gameMode == 0 && shared->playerCount == 1;
    const bool records = RecordsResults(self);
    if (solo && RecordsHighScores(self))
        SubmitHighScore(self, self->currentName, t0);
    ReportScore(self, t0, self->leaderboardIds[0]);
    ReportScore(self, shared->strikeTotal, self->leaderboardIds[1]);
    // The music source is reused for the jingle, so its music is stopped and its volume set first.
    // At a music volume of 0 the whole block is skipped, jingle included.
    if (shared->musicVolume > 0.0f && self->musicSource != nullptr)
    {
        AudioSource::Stop(self->musicSource);
        if (MusicPlayer::s_Class != nullptr)
            MusicPlayer::Shared()->musicEnabled = false;
        AudioSource::SetVolume(self->musicSource, self->menuMusicLevel * shared->musicVolume);
        PlayOnce(self->musicSource, self->endJingle);
    }
    if (shared->cheersOn)
        PlayOnce(self->effectsSource, self->endCheer);
    GameObject::SetActive(self->newBestBadge, false);
    GameObject::SetActive(self->perfectBadge, false);
    if (solo)
    {
        // Compared with the old best, before the block below raises it; afterwards the test could
        // no longer succeed. With a best of 180, a 200 shows the badge and another 180 does not.
        GameObject::SetActive(self->newBestBadge, t0 > shared->bestScore);
        GameObject::SetActive(self->perfectBadge, t0 == tenpin::kPerfectGame);
    }
    if (records)
    {
        shared->gamesPlayed += 1;
        StoreStatistic(self, kGamesKey, shared->gamesPlayed);
        shared->scoreSum += t0;
        StoreStatistic(self, kScoreSumKey, shared->scoreSum);
        if (t0 > shared->bestScore)
        {
            shared->bestScore = t0;
            StoreStatistic(self, kBestScoreKey, shared->bestScore);
        }
        // Built after both the count and the sum include this game, as AverageText divides one by
        // the other.
        shared->averageText = ScriptText::New(AverageText(shared));
    }
    GameObject::SetActive(self->congratsObject, true);
    // All four are hidden first because a panel from an earlier game may still be on; each path
    // below then shows exactly one.
    for (GameObject* panel : {self->drawPanel, self->soloPanel, self->versusPanel, self->rankingPanel})
        GameObject::SetActive(panel, false);
    // In mode 1 the second player's total is the computer's.
    const int32_t t1 = self->FinalTotal(1);
    if (self->gameMode == 1)
    {
        if (t0 == t1)
        {
            GameObject::SetActive(self->drawPanel, true);
        }
        else
        {
            GameObject::SetActive(self->versusPanel, true);
            SetLabel(self->versusNameLabel, shared->playerNames[0]);
            SetLabel(self->versusScoreLabel, Decimal(t0));
            SetLabel(self->computerScoreLabel, Decimal(t1));
            if (t0 > t1)
            {
                SetLabel(self->versusWinnerLabel, shared->playerNames[0]);
            }
            else
            {
                SetLabel(self->versusWinnerLabel, kComputerName);
                // Takes back the congratulations switched on above, since the computer won.
                GameObject::SetActive(self->congratsObject, false);
            }
        }
    }
    else if (shared->playerCount == 1)
    {
        GameObject::SetActive(self->soloPanel, true);
        SetLabel(self->soloScoreLabel, Decimal(t0));
    }
    else if (shared->playerCount == 2 && t0 == t1)
    {
        GameObject::SetActive(self->drawPanel, true);
    }
    else
    {
        GameObject::SetActive(self->rankingPanel, true);
        SetLabel(self->rankingLabel, RankingText(self));
        // The name comes from winnerIndex, not from the sorted ranking, so both must settle ties
        // the same way. An index out of range falls back to the first player.
        const int32_t winner = self->winnerIndex >= 0 && self->winnerIndex < kPlayers ? self->winnerIndex : 0;
        SetLabel(self->rankingWinnerLabel, shared->playerNames[winner]);
    }
    GameObject::SetActive(self->resultsGroupA, false);
    GoToScreen(self, ScriptText::New(screens::kGameOver));
    GameObject::SetActive(self->menuBackdrop, true);
    GameObject::SetActive(self->menuOverlay, true);
    GameObject::SetActive(self->hud, false);
    FinishResults(self);
}

void BallController::FinishResults(BallController* self)
{
    GameObject::SetActive(self->resultsGroupB, false);
    GameObject::SetActive(self->resultsGroupA, true);
}

void BallController::ShowHighScores(BallController* self)
{
    GameObject::SetActive(self->congratsObject, false);
    GoToScreen(self, ScriptText::New(screens::kHighScores));
}

// Parts that are zero are left out, so 3605 seconds reads "1h 5s"; zero or negative durations give
// the no-score text.
OzmirtString* BallController::FormatDuration(BallController*, int32_t seconds)
{
    if (seconds <= 0)
        return ScriptText::New(kNoScoreText);
    std::string text;
    if (seconds >= 3600)
        text += Decimal(seconds / 3600) + kHoursSuffix;
    // The remainder removes the minutes already counted as hours: 3725 / 60 is 62, which leaves 2.
    if ((seconds / 60) % 60 != 0)
        text += Decimal((seconds / 60) % 60) + kMinutesSuffix;
    if (seconds % 60 != 0)
        text += Decimal(seconds % 60) + kSecondsSuffix;
    return ScriptText::New(text);
}
} // namespace Bowling
