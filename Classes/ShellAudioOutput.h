#pragma once
// Where the player's sound goes, chosen before audio starts: the WAV writer when a file is asked
// for ("-audio-wav <file>"; a headless run is then mixed in step with its frames), an SDL2 audio
// device in a window, else no sound. A device that then fails to open falls back to no sound when
// the audio manager starts. Main thread, before the engine loads its managers.

#include "Kits/FMOD/FMODCommon.h"

// 60 frames a second: what one update of a run on the WAV writer mixes.
constexpr double kShellAudioSecondsPerUpdate = 1.0 / 60.0;

// Sets the kit's platform output and answers it. An empty or null path asks for no file.
FMOD_OUTPUTTYPE ChooseShellAudioOutput(bool window, const char* wavPath);
