#include "Classes/ShellAudioOutput.h"

#include "Kits/FMOD/FMODPlatform.h"
#include "Kits/QuartzCore/DisplayLinkClock.h"

namespace
{
double ReadClock(void* clock)
{
    return static_cast<DisplayLinkClock*>(clock)->Now();
}
} // namespace

FMOD_OUTPUTTYPE ChooseShellAudioOutput(bool window, const char* wavPath, DisplayLinkClock* clock)
{
    FMOD::PlatformOutput output;
    if (clock != nullptr)
    {
        output.clock = &ReadClock;
        output.clockData = clock;
    }
    if (wavPath != nullptr && wavPath[0] != '\0')
    {
        output.output = FMOD_OUTPUTTYPE_WAVWRITER;
        output.wavPath = wavPath;
        output.secondsPerUpdate = kShellAudioSecondsPerUpdate;
    }
    else if (window)
        output.output = FMOD_OUTPUTTYPE_SDL;
    else
    {
        // Without a window the sound follows the game's frames, as it does into a WAV file, so
        // that what plays (and what the scripts do when it ends) is the same either way.
        output.output = FMOD_OUTPUTTYPE_NOSOUND;
        output.secondsPerUpdate = kShellAudioSecondsPerUpdate;
    }
    if (FMOD::Platform_SetOutput(output) != FMOD_OK)
    {
        output = FMOD::PlatformOutput();
        FMOD::Platform_SetOutput(output);
    }
    return output.output;
}
