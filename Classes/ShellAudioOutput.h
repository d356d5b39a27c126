#pragma once
// Where the player's sound goes, chosen before audio starts: the WAV writer when a file is asked
// for ("-audio-wav <file>"; a headless run is then mixed in step with its frames), an SDL2 audio
// device in a window, else no sound. A device that then fails to open falls back to no sound when
// the audio manager starts. Main thread, before the engine loads its managers.

#include "Kits/FMOD/FMODCommon.h"

// 60 frames a second: what one update of a run on the WAV writer mixes.
constexpr double kShellAudioSecondsPerUpdate = 1.0 / 60.0;

class DisplayLinkClock;

// Sets the kit's platform output and answers it. An empty or null path asks for no file. A run
// whose clock steps with its frames gives it: the WAV file (and the no-sound output) then holds
// the clock's time, whatever the engine updates the audio for besides its frames.
FMOD_OUTPUTTYPE ChooseShellAudioOutput(bool window, const char* wavPath, DisplayLinkClock* clock = nullptr);
