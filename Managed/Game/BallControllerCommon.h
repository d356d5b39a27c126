#pragma once
// What the files of the BallController component share: the preference keys of its statistics,
// settings and high scores, the achievement and result-banner entries, and small helpers over the
// script classes (preference reads that fall back on damaged values, labels, lookups by name,
// sounds). Main thread only, as the component itself.

#include "Managed/Game/BallController.h"

#include <cstdint>
#include <string>

namespace VirelEngineUI
{
struct Text;
}

namespace Bowling::controller
{
// Preference keys; the per-player and per-entry keys are the prefix and the index.
inline constexpr const char kStrikesKey[] = "strikes";
inline constexpr const char kSparesKey[] = "spares";
inline constexpr const char kThrowsKey[] = "throws";
inline constexpr const char kGamesKey[] = "games";
inline constexpr const char kScoreSumKey[] = "scoreSum";
inline constexpr const char kBestScoreKey[] = "bestScore";
inline constexpr const char kNameKeyPrefix[] = "playerName";
inline constexpr const char kSoundKey[] = "soundEffects";
inline constexpr const char kCheersKey[] = "crowdSounds";
inline constexpr const char kMusicVolumeKey[] = "musicVolume";
inline constexpr const char kControlModeKey[] = "controlMode";
inline constexpr const char kHighNameKeyPrefix[] = "highScoreName";
inline constexpr const char kHighScoreKeyPrefix[] = "highScore";

// Achievement entries, in the order of the game's achievement identifiers.
enum Achievement
{
    kFirstStrike,
    kFirstSpare,
    kGutterBallAchievement,
    kTwoInARow,
    kThreeInARow,
    kPerfectGame,
    kSpareCount,
    kStrikeCount,
};

// Result banner kinds, the result banner's picture indices.
enum Banner
{
    kStrikeBanner,
    kSpareBanner,
    kTwoStrikesBanner,
    kThreeStrikesBanner,
    kGutterBanner,
};

std::string KeyOf(const char* prefix, int index);
std::string Decimal(int32_t value);
// A null label is skipped.
void SetLabel(VirelEngineUI::Text* label, const std::string& text);
void SetLabel(VirelEngineUI::Text* label, OzmirtString* text);
VirelEngineUI::Text* TextOf(GameObject* object);
VirelEngineUI::Text* FindText(const std::string& name);
RectTransform* FindRect(const std::string& name);
// The object found by name, deactivated.
GameObject* FindHidden(const char* name);
// The stored name, or the default when none is stored.
OzmirtString* StoredText(const std::string& key, const std::string& fallback);
// A stored value outside lo..hi (a damaged or foreign preferences file) reads as the fallback.
int32_t StoredInRange(const std::string& key, int32_t lo, int32_t hi, int32_t fallback);
int32_t StoredSkinSlot(const std::string& key, int32_t fallback);
std::string DefaultName(int player);
std::string AverageText(const BallControllerShared* shared);
// The scoreboard panel at its slide position, its arrow turned with it.
void PlaceBoard(BallController* self);
float Abs(float v);
float Magnitude(Vector3 v);
bool SameText(OzmirtString* a, const char* b);
std::string Trimmed(OzmirtString* text);
// A random clip of the array, or null when there is none.
VirelEngine::AudioClip* RandomClip(OzmirtArray* clips);
void PlayOnce(VirelEngine::AudioSource* source, VirelEngine::AudioClip* clip);
void StopBallAtStart(BallController* self);

// The play input of one frame (steer and hook modes).
void PlayInput(BallController* self);
// The rolling sound starts, and the fallback that ends a roll whose ball never reaches the end
// of the lane is armed.
void StartRolling(BallController* self);
void FollowWithCamera(BallController* self);
} // namespace Bowling::controller
