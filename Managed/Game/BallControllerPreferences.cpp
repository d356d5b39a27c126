// BallController's preferences: the names, settings, statistics, ball choices and high scores
// read once at start, the names and settings saved, and the settings' setters.

#include "Managed/Game/BallController.h"

#include "Managed/Game/BallControllerCommon.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/PreferenceWrites.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

namespace Bowling
{
using namespace controller;

namespace
{
using VirelEngine::AudioSource;
} // namespace

// Reads the stored preferences into the shared state and the controller at start, and writes names
// and settings back when asked. LoadPreferences counts the launch and stores the new count at
// once. The setters change only memory, so a changed setting outlasts the session only after
// SaveSettings has run. The loudness of the music is the product of the player's volume and a
// level for the present state, and ApplyMusicLevel is where the two meet.
void BallController::LoadPreferences(BallController* self)
{
    BallControllerShared* shared = Shared();
    shared->launchCount = PlayerPrefs::GetInt(ScriptText::New(kLaunchCountKey), 0) + 1;
    StoreInt(kLaunchCountKey, shared->launchCount);
    for (int i = 0; i < kPlayers; ++i)
        shared->playerNames[i] = StoredText(KeyOf(kNameKeyPrefix, i), DefaultName(i));
    // Switches are stored as 0 or 1. A key never written counts as on, and a value other than 1
    // reads as off.
    shared->soundOn = PlayerPrefs::GetInt(ScriptText::New(kSoundKey), 1) == 1;
    shared->cheersOn = PlayerPrefs::GetInt(ScriptText::New(kCheersKey), 1) == 1;
    shared->musicVolume = PlayerPrefs::GetFloat(ScriptText::New(kMusicVolumeKey), 0.55f);
    self->steerMode = PlayerPrefs::GetInt(ScriptText::New(kControlModeKey), 1) == 1;
    shared->spareTotal = PlayerPrefs::GetInt(ScriptText::New(kSparesKey), 0);
    shared->strikeTotal = PlayerPrefs::GetInt(ScriptText::New(kStrikesKey), 0);
    shared->throwTotal = PlayerPrefs::GetInt(ScriptText::New(kThrowsKey), 0);
    shared->gamesPlayed = PlayerPrefs::GetInt(ScriptText::New(kGamesKey), 0);
    shared->scoreSum = PlayerPrefs::GetInt(ScriptText::New(kScoreSumKey), 0);
    shared->bestScore = PlayerPrefs::GetInt(ScriptText::New(kBestScoreKey), 0);
    // Made from the shared totals, so it has to come after they are read.
    shared->averageText = ScriptText::New(AverageText(shared));
    for (int p = 0; p < kPlayers; ++p)
    {
        // With no stored slot, player 0 starts at slot 0 and the others get a random slot from 0
        // to kSkinSlots - 1.
        const int32_t fallback = p == 0 ? 0 : Random::Range(0, kSkinSlots);
        self->skinSlot[p] = StoredSkinSlot(KeyOf(prefs::kBallSlotPrefix, p), fallback);
    }
    for (int p = 0; p < kPlayers; ++p)
        self->skinPage[p] = StoredInRange(KeyOf(prefs::kBallPagePrefix, p), 0, kSkinPages - 1, 0);
    for (int p = 0; p < kPlayers; ++p)
        self->randomSkin[p] = PlayerPrefs::GetInt(ScriptText::New(KeyOf(prefs::kRandomBallPrefix, p)), 1);
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        self->highNames[i] = StoredText(KeyOf(kHighNameKeyPrefix, i), kNoHighScoreName);
        self->highScores[i] = PlayerPrefs::GetInt(ScriptText::New(KeyOf(kHighScoreKeyPrefix, i)), 0);
    }
}

void BallController::SaveNames(BallController* self)
{
    BallControllerShared* shared = Shared();
    // A missing field leaves the name in memory as it was; the loop below still stores it.
    for (int i = 0; i < kPlayers; ++i)
        if (self->nameFields[i] != nullptr)
            shared->playerNames[i] =
                ScriptText::New(Trimmed(VirelEngineUI::TextEntryField::GetText(self->nameFields[i])));
    for (int i = 0; i < kPlayers; ++i)
        StoreString(KeyOf(kNameKeyPrefix, i).c_str(), ScriptText::Utf8(shared->playerNames[i]));
}

void BallController::SaveSettings(BallController* self)
{
    const BallControllerShared* shared = Shared();
    StoreInt(kSoundKey, shared->soundOn ? 1 : 0);
    StoreInt(kCheersKey, shared->cheersOn ? 1 : 0);
    StoreFloat(kMusicVolumeKey, shared->musicVolume);
    StoreInt(kControlModeKey, self->steerMode ? 1 : 0);
}

void BallController::SetSoundOn(BallController*, bool on)
{
    Shared()->soundOn = on;
}

void BallController::SetCheersOn(BallController*, bool on)
{
    Shared()->cheersOn = on;
}

// Keeps the volume unscaled and applies it at once. While paused the game level is used, so a
// change made from the pause screen is heard at the loudness of the game.
void BallController::SetMusicVolume(BallController* self, float volume)
{
    Shared()->musicVolume = volume;
    ApplyMusicLevel(self, self->paused ? self->gameMusicLevel : self->menuMusicLevel);
}

// The two toggles are kept opposite: whichever mode is chosen, one is set on and the other off.
void BallController::SetControlMode(BallController* self, bool steer)
{
    self->steerMode = steer;
    if (self->steerModeToggle != nullptr)
        VirelEngineUI::Toggle::SetIsOn(self->steerModeToggle, steer);
    if (self->hookModeToggle != nullptr)
        VirelEngineUI::Toggle::SetIsOn(self->hookModeToggle, !steer);
}

// A volume of 0.5 at a level of 0.4 plays at 0.2.
void BallController::ApplyMusicLevel(BallController* self, float level)
{
    if (self->musicSource == nullptr)
        return;
    AudioSource::SetVolume(self->musicSource, Shared()->musicVolume * level);
    // A source that is silent although the volume is above zero is left to the MusicPlayer, which
    // is touched only once its class exists.
    if (Shared()->musicVolume > 0.0f && !AudioSource::GetIsPlaying(self->musicSource) &&
        MusicPlayer::s_Class != nullptr)
        MusicPlayer::Shared()->musicEnabled = true;
}
} // namespace Bowling
