// BallController's turns: the game mode and the players, the start of a game, the rack reset
// after each frame, whose turn comes next, the computer opponent's rolls, leaving a game for the
// menu and the secret taps that switch on one-frame games.

#include "Managed/Game/BallController.h"

#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallControllerCommon.h"
#include "Managed/Game/ComputerTurn.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/Game/TenPinScoring.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstring>

namespace Bowling
{
using namespace controller;

namespace
{
using VirelEngine::AudioSource;
} // namespace

// Must come before SetPlayerCount, which reads the mode to decide how many name fields to show.
void BallController::SetGameMode(BallController* self, int32_t mode)
{
    self->gameMode = mode;
}

void BallController::SetPlayerCount(BallController* self, int32_t count)
{
    BallControllerShared* shared = Shared();
    // The count is held between 1 and kPlayers, so later loops and divisions can rely on it.
    shared->playerCount = count < 1 ? 1 : (count > kPlayers ? kPlayers : count);
    for (int i = 0; i < kPlayers; ++i)
    {
        // Empty slots are named even beyond the chosen count, because StartGame refuses to start
        // while one is blank. The number is one-based: slot 0 gets 1.
        if (Trimmed(shared->playerNames[i]).empty())
        {
            shared->playerNames[i] = ScriptText::Numbered(kDefaultNamePrefix, i + 1);
            if (self->nameFields[i] != nullptr)
                VirelEngineUI::TextEntryField::SetText(self->nameFields[i], shared->playerNames[i]);
        }
        GameObject::SetActive(Component::GetGameObject(self->nameFields[i]), false);
    }
    // Against the computer only the first field is shown, as the second player's name is not typed
    // in.
    const int shown = self->gameMode == 1 ? 1 : shared->playerCount;
    for (int i = 0; i < shown; ++i)
        GameObject::SetActive(Component::GetGameObject(self->nameFields[i]), true);
}

// Settles the names first, then lays out the tabs, clears the last game's state and opens the
// screen. Game state is untouched until the names are accepted.
void BallController::StartGame(BallController* self)
{
    BallControllerShared* shared = Shared();
    if (SameText(shared->currentScreen, screens::kNameEntry))
    {
        SaveNames(self);
        // Every name must be there, the unused slots' too.
        for (int i = 0; i < kPlayers; ++i)
            if (Trimmed(shared->playerNames[i]).empty())
            {
                // Leaves the player on the name entry screen with the message.
                ShowMessage(self, ScriptText::New(kEmptyNameMessage), ScriptText::New(""));
                return;
            }
    }
    else
    {
        // A game started from the menu keeps the stored names; a slot left empty gets the default
        // name, as the choice of the player count gives it.
        for (int i = 0; i < kPlayers; ++i)
            if (Trimmed(shared->playerNames[i]).empty())
                shared->playerNames[i] = ScriptText::Numbered(kDefaultNamePrefix, i + 1);
    }
    // Whichever screen started it, the scoreboard has a named tab for each player and no more.
    for (int i = 0; i < kPlayers; ++i)
        SetLabel(self->tabLabels[i], shared->playerNames[i]);
    if (self->gameMode == 1)
        SetLabel(self->tabLabels[1], kComputerName);
    const int32_t count = shared->playerCount >= 1 ? shared->playerCount : 1;
    // The tabs share a width of 600: three players get 200 each, at 0, 200 and 400. The count was
    // raised to at least 1 above, so this cannot divide by zero.
    const int32_t width = 600 / count;
    for (int i = 0; i < kPlayers; ++i)
    {
        GameObject::SetActive(Component::GetGameObject(self->playerTabs[i]), i < count);
        if (i < count && self->playerTabs[i] != nullptr)
        {
            AxisSetters::SetSizeDeltaX(self->playerTabs[i], float(width));
            AxisSetters::SetAnchoredPositionX(self->playerTabs[i], float(width * i));
        }
    }
    // Timers from a game that was broken off would otherwise end a roll in the new one.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfRoll"));
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    // Has to come before gameOver is cleared below, since it shows whether the last game's end
    // music needs stopping.
    if (self->gameOver && self->musicSource != nullptr)
    {
        AudioSource::Stop(self->musicSource);
        MusicPlayer::Shared()->musicEnabled = true;
    }
    ApplyMusicLevel(self, self->gameMusicLevel);
    self->pinsDownCount = 0;
    self->touching = self->computerPlaying = self->rollEnded = self->gutterBall = false;
    self->paused = self->gameOver = self->ballThrown = self->pinsHit = false;
    std::memset(self->rollIndex, 0, sizeof(self->rollIndex));
    std::memset(self->markIndex, 0, sizeof(self->markIndex));
    std::memset(self->scoredFrames, 0, sizeof(self->scoredFrames));
    std::memset(self->nextFrameRoll, 0, sizeof(self->nextFrameRoll));
    std::memset(self->streakStart, 0, sizeof(self->streakStart));
    self->secondRoll = self->frameIndex = self->currentPlayer = self->winnerIndex = 0;
    self->boardShown = false;
    // Position and target are set alike, so the board starts in place and does not slide in.
    self->boardPosition = self->boardTarget = 1.0f;
    GameObject::SetActive(self->board, false);
    PlaceBoard(self);
    StopBallAtStart(self);
    ApplyBallSkin(self);
    if (self->cameraTransform != nullptr)
    {
        AxisSetters::SetPositionZ(self->cameraTransform, 45.0f);
        AxisSetters::SetPositionX(self->cameraTransform, 0.0f);
    }
    if (self->ballModelTransform != nullptr)
        Transform::SetLocalEulerAngles(self->ballModelTransform, Vector3(0.0f, 296.0f, 0.0f));
    GameObject::SetActive(self->gutterNotice, false);
    GameObject::SetActive(self->resultBanner, false);
    // The tables are emptied before ResetPins, which scores the current frame and would otherwise
    // start from the last game's values.
    ResetScoreTables(self);
    ResetPins(self);
    GameObject::SetActive(self->hud, true);
    GameObject::SetActive(self->menuBackdrop, false);
    GameObject::SetActive(self->menuOverlay, false);
    HideNotice(self);
    self->currentName = shared->playerNames[0];
    if (shared->playerCount != 1)
        ShowNameBanner(self);
    // The computer bowls a ball of its own each game; player index 1 otherwise keeps its stored one.
    const int32_t drawn = Random::Range(0, kSkinSlots);
    // The draw is made in both modes: against the computer it is the ball itself, otherwise it is
    // the fallback when player index 1 has none stored.
    self->skinSlot[1] = self->gameMode == 1 ? drawn : StoredSkinSlot(KeyOf(prefs::kBallSlotPrefix, 1), drawn);
    GoToScreen(self, ScriptText::New(self->firstGame ? screens::kHowToPlay : screens::kInGame));
}

// Closes the frame and then sets up the rack. Scoring runs first, while the pin counts and
// secondRoll still hold the finished frame's values.
void BallController::ResetPins(BallController* self)
{
    ScoreFrames(self);
    // An open frame is scored a second time, also before the counts are cleared.
    if (self->frameKinds[self->currentPlayer][self->frameIndex] == tenpin::kOpenFrame)
        ScoreFrames(self);
    self->pinsDownCount = 0;
    std::memset(self->pinsDown, 0, sizeof(self->pinsDown));
    self->secondRoll = 0;
    for (int i = 0; i < kPins; ++i)
    {
        GameObject::SetActive(self->pins[i], true);
        // A pin that fell may still be moving; without stopping it, it would drift or spin away
        // from its spot once put back.
        if (Rigidbody* body = self->pinBodies[i])
        {
            Rigidbody::SetVelocity(body, Vector3::zero());
            Rigidbody::SetAngularVelocity(body, Vector3::zero());
        }
        if (self->pins[i] != nullptr)
        {
            Transform* pin = GameObject::GetTransform(self->pins[i]);
            Transform::SetRotation(pin, Quaternion::identity());
            Transform::SetPosition(pin, self->pinStarts[i]);
        }
        GameObject::SetActive(self->pinIcons[i], true);
    }
}

// With 1 in secondRoll the same player still has a roll to make and nothing moves.
void BallController::AdvanceTurn(BallController* self)
{
    if (self->secondRoll == 1)
        return;
    // In the first nine frames the turn passes after each frame. In the tenth, index 9, the player
    // stays until ten frames are scored, which leaves room for the bonus rolls.
    if (self->frameIndex <= 8 || self->scoredFrames[self->currentPlayer] >= 10)
        self->currentPlayer += 1;
    // After the last player the first one follows in the next frame. With two players in frame
    // index 3, player 1 is followed by player 0 in index 4. The index stops at 9, the last frame.
    if (self->currentPlayer >= Shared()->playerCount)
    {
        self->currentPlayer = 0;
        if (self->frameIndex <= 8)
            self->frameIndex += 1;
    }
}

// Expects AdvanceTurn to have settled the player. A second roll keeps the name and starts the
// computer again if it is the one playing; a new turn picks both afresh.
void BallController::PrepareTurn(BallController* self)
{
    BallControllerShared* shared = Shared();
    if (self->secondRoll == 1)
    {
        if (self->computerPlaying)
            StartComputerTurn(self);
    }
    else
    {
        self->currentName = shared->playerNames[self->currentPlayer];
        // In this mode player index 1 is the computer. For anyone else the flag is cleared, so
        // input goes back to the player.
        if (self->gameMode == 1 && self->currentPlayer == 1)
            StartComputerTurn(self);
        else
            self->computerPlaying = false;
    }
    if (shared->playerCount != 1)
        ShowNameBanner(self);
}

void BallController::StartComputerTurn(BallController* self)
{
    if (ComputerTurn* turn = ComputerTurn::Create(self))
    {
        // The coroutine is kept so that QuitToMenu can stop this very one.
        self->computerTurn = reinterpret_cast<OzmirtObject*>(turn);
        MonoBehaviour::StartCoroutine(&self->base, self->computerTurn);
    }
}

void BallController::QuitToMenu(BallController* self)
{
    // As in StartGame, this must read gameOver before it is cleared below.
    if (self->gameOver && self->musicSource != nullptr)
    {
        AudioSource::Stop(self->musicSource);
        MusicPlayer::Shared()->musicEnabled = true;
    }
    ApplyMusicLevel(self, self->menuMusicLevel);
    self->paused = self->gameOver = false;
    // Leaving from a paused game must set time going again, or timers and physics in the menu
    // would stand still.
    Time::SetTimeScale(1.0f);
    StopBallAtStart(self);
    self->bannerTarget = 1.0f;
    // Without this a roll in progress would end behind the menu and bring up its result there.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfRoll"));
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    // A computer's roll left waiting (the game was paused) would otherwise throw behind the menu.
    if (self->computerPlaying)
    {
        MonoBehaviour::StopCoroutine(&self->base, self->computerTurn);
        // The handle is dropped along with the flag, so neither still points to a turn that has
        // been stopped.
        self->computerTurn = nullptr;
        self->computerPlaying = false;
        HideNotice(self);
    }
    GameObject::SetActive(self->menuBackdrop, true);
    GameObject::SetActive(self->menuOverlay, true);
    GameObject::SetActive(self->hud, false);
    GoToScreen(self, ScriptText::New(screens::kMain));
    self->panelTarget = 0.0f;
    if (self->ratePopup != nullptr)
        RatePopup::ShowIfDue(self->ratePopup);
}

void BallController::QuitToMenuButton(BallController* self)
{
    QuitToMenu(self);
}

// Ten taps switch the mode on. After that the first test ignores further taps, so the message
// appears once and tapping again does not switch it off.
void BallController::CountSecretTap(BallController* self)
{
    if (self->oneFrameGames)
        return;
    self->tapCount += 1;
    if (self->tapCount >= 10)
    {
        self->oneFrameGames = true;
        ShowMessage(self, ScriptText::New(kTestModeMessage), ScriptText::New(""));
    }
}
} // namespace Bowling
