#pragma once
// The output the platform chooses for the audio kit, which a system set to
// FMOD_OUTPUTTYPE_AUTODETECT (every new system) takes at init: the shell picks it before audio
// starts (an SDL2 device in a window, the WAV writer when a file is asked for, else no sound).
// Set on the main thread while no system runs.

#include "Kits/FMOD/FMODCommon.h"

namespace FMOD
{
struct PlatformOutput
{
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_NOSOUND;
    // The WAV writer's file (copied). An update of a system on the WAV writer mixes
    // secondsPerUpdate of sound, in whole DSP blocks with the remainder carried to the next
    // update; 0 mixes exactly one block per update. The no-sound output with a step above 0 mixes
    // the same way (and writes nothing); with 0 it mixes in real time.
    const char* wavPath = nullptr;
    double secondsPerUpdate = 0.0;
    // With a step above 0, the platform's clock in seconds where it has one that steps with its
    // frames (a headless run's): an update then mixes up to the clock's time since the output
    // started instead of a step each, so updates that only move the system along within a frame
    // or after the last one (loading, releasing, shutting down) add no sound. Read on the thread
    // that updates the system; null counts the updates.
    double (*clock)(void* data) = nullptr;
    void* clockData = nullptr;
};

// AUTODETECT, UNKNOWN and out-of-range outputs are refused with FMOD_ERR_INVALID_PARAM, as is
// the WAV writer without a file or a negative step.
FMOD_RESULT Platform_SetOutput(const PlatformOutput& output);
// The choice in force; its wavPath stays valid until the next Platform_SetOutput.
PlatformOutput Platform_GetOutput();
} // namespace FMOD
