#pragma once
// The game's sounds (their names: Tools/GameScenes/GameSoundNames.h and the music player's
// track), made at build time from fixed recipes (tones, envelopes and a seeded noise,
// no clock and no randomness of the machine), so the same sources give the same bytes every
// build. Each sound is one clip container of the audio kit appended to a resource file of the
// data folder, and an AudioClip that points at its bytes there:
//   "LaneTheme"     the music player's track: 12 s of stereo music at 44 100 Hz, Ogg Vorbis,
//                   kept compressed and decoded as it plays; its end joins its start, so it
//                   loops without a dip or a click;
//   "RollingLoop"   the rolling ball's loop: 2 s of low rumble, PCM16;
//   "PinHit1".."PinHit3", "LightHit"  pin hits, heavy and light;
//   "Gutter1", "Gutter2"  a ball in the gutter;
//   "Click"         a button press;
//   "Cheer1".."Cheer3"  crowd cheers (strikes, spares and the game's end);
//   "Jingle"        the game's end.
// The effects are mono 44 100 Hz PCM16, decompressed on load.
//
// Threads: main thread, as the data builder. Failure: false (logged) when a sound's recipe is not
// known or its container cannot be written.

#include "Managed/Game/MusicPlayer.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Tools/GameScenes/GameSoundNames.h"

#include <cstdint>

class AudioClip;

namespace GameSounds
{

// Makes the named sound, appends its container to the resource file (whose name, relative to the
// data folder, the clip's resource keeps) and fills the clip's format, load settings and
// resource range. The clip's name is left to the caller.
bool FillClip(AudioClip& clip, const char* name, const char* resourceFileName, dynamic_array<uint8_t>& resourceFile);

// The interleaved 16-bit samples of the sound, its channel count and rate (tests).
bool Synthesize(const char* name, int& channels, int& rate, dynamic_array<int16_t>& samples);
} // namespace GameSounds
