/*
 * Helpers that stand between the controller's plain C++ values and the engine's script objects.
 * Keys, names and labels are built as std::string and become script strings only at the engine
 * call. Stored numbers pass a range check on the way in, so a slot read here can serve as an
 * index. No state is kept in this code; the functions that move things work on the controller they
 * are given.
 */
#include "Managed/Game/BallControllerCommon.h"

#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <string>

namespace Bowling::controller
{
using VirelEngine::AudioClip;
using VirelEngine::AudioSource;
using VirelEngineUI::Text;

std::string KeyOf(const char* prefix, int index)
{
    return prefix + std::to_string(index);
}
std::string Decimal(int32_t value)
{
    return std::to_string(value);
}

void SetLabel(Text* label, const std::string& text)
{
    if (label != nullptr)
        Text::SetText(label, ScriptText::New(text));
}
void SetLabel(Text* label, OzmirtString* text)
{
    if (label != nullptr)
        Text::SetText(label, text);
}
Text* TextOf(GameObject* object)
{
    return VirelEngine::GetComponent<Text>(object);
}
Text* FindText(const std::string& name)
{
    return TextOf(GameObject::Find(ScriptText::New(name)));
}
RectTransform* FindRect(const std::string& name)
{
    return VirelEngine::GetComponent<RectTransform>(GameObject::Find(ScriptText::New(name)));
}
GameObject* FindHidden(const char* name)
{
    GameObject* object = GameObject::Find(ScriptText::New(name));
    GameObject::SetActive(object, false);
    return object;
}
OzmirtString* StoredText(const std::string& key, const std::string& fallback)
{
    // The trip through c_str() ends the text at its first zero character.
    return ScriptText::New(
        ScriptText::Utf8(PlayerPrefs::GetString(ScriptText::New(key), ScriptText::New(fallback))).c_str());
}
int32_t StoredInRange(const std::string& key, int32_t lo, int32_t hi, int32_t fallback)
{
    const int32_t value = PlayerPrefs::GetInt(ScriptText::New(key), fallback);
    // Both bounds are inclusive. The fallback is returned unchecked, so callers must pass one that
    // is valid. The stored value is not corrected, so each later read warns again.
    if (value >= lo && value <= hi)
        return value;
    ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ScriptText::New("The stored preference '" + key +
                                                                       "' is out of range; its default is used.")),
                       nullptr);
    return fallback;
}
int32_t StoredSkinSlot(const std::string& key, int32_t fallback)
{
    return StoredInRange(key, 0, kSkinSlots - 1, fallback);
}
std::string DefaultName(int player)
{
    // Players are counted from 0 but named from 1: index 0 gives "Player 1".
    return kDefaultNamePrefix + std::to_string(player + 1);
}
std::string AverageText(const BallControllerShared* shared)
{
    if (shared->scoreSum < 1)
        return kNoScoreText;
    // Integer division drops the fraction: 550 over 4 games shows 137. The test on the count
    // prevents a division by zero when a sum is stored without games.
    return Decimal(shared->gamesPlayed > 0 ? shared->scoreSum / shared->gamesPlayed : 0);
}
void PlaceBoard(BallController* self)
{
    // Position 0 puts the panel at boardRestY and 1 puts it at 0. With a rest height of 400,
    // position 0.25 gives 300 and turns the arrow to -135 degrees.
    if (self->boardRect != nullptr)
        AxisSetters::SetAnchoredPositionY(self->boardRect, self->boardRestY - self->boardPosition * self->boardRestY);
    if (self->boardArrow != nullptr)
        AxisSetters::SetEulerAnglesZ(self->boardArrow, (1.0f - self->boardPosition) * -180.0f);
}

float Abs(float v)
{
    return v < 0.0f ? -v : v;
}
float Magnitude(Vector3 v)
{
    return Vector3::Magnitude(v);
}
bool SameText(OzmirtString* a, const char* b)
{
    // Compares contents exactly, including case and surrounding blanks.
    return ScriptText::Utf8(a) == b;
}
std::string Trimmed(OzmirtString* text)
{
    const std::string s = ScriptText::Utf8(text);
    const size_t first = s.find_first_not_of(" \t\r\n");
    // Empty or all-blank text has no first character to keep, and npos must not reach substr.
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

AudioClip* RandomClip(OzmirtArray* clips)
{
    if (clips == nullptr)
        return nullptr;
    const int32_t count = int32_t(ozmirt_array_length(clips));
    if (count <= 0)
        return nullptr;
    // The index is used directly, so the upper bound has to be exclusive: three clips give 0, 1 or
    // 2. The chosen entry may itself be null, which PlayOnce skips.
    const int32_t index = Random::Range(0, count);
    return *static_cast<AudioClip**>(ozmirt_array_addr(clips, int32_t(sizeof(void*)), uint32_t(index)));
}

void PlayOnce(AudioSource* source, AudioClip* clip)
{
    if (source != nullptr && clip != nullptr)
        AudioSource::PlayOneShot(source, clip);
}

void StopBallAtStart(BallController* self)
{
    // The speed is cleared as well as the place, otherwise the ball would leave the start with the
    // motion of its last roll.
    if (self->ballBody != nullptr)
        Rigidbody::SetVelocity(self->ballBody, Vector3::zero());
    if (self->ballTransform != nullptr)
        Transform::SetPosition(self->ballTransform, self->ballStart);
}
} // namespace Bowling::controller
