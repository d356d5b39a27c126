#pragma once
// The names of the game's sounds: the clips the game scene gives its sources and its ball
// controller, and the music track the music player loads from the resources. The data builder
// makes a sound for each (Tools/DataBuilder/GameSounds.h).

namespace Bowling
{
namespace sounds
{
inline constexpr const char kRollingLoop[] = "RollingLoop";
inline constexpr const char* const kPinHits[] = {"PinHit1", "PinHit2", "PinHit3"};
inline constexpr const char kLightHit[] = "LightHit";
inline constexpr const char* const kGutters[] = {"Gutter1", "Gutter2"};
inline constexpr const char kClick[] = "Click";
// Strikes take the first two, spares the second, the game's end the third.
inline constexpr const char* const kCheers[] = {"Cheer1", "Cheer2", "Cheer3"};
inline constexpr const char kJingle[] = "Jingle";
} // namespace sounds
} // namespace Bowling
