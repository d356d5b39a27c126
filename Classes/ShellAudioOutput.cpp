#include "Classes/ShellAudioOutput.h"

#include "Kits/FMOD/FMODPlatform.h"

FMOD_OUTPUTTYPE ChooseShellAudioOutput(bool window, const char* wavPath)
{
    FMOD::PlatformOutput output;
    if (wavPath != nullptr && wavPath[0] != '\0')
    {
        output.output = FMOD_OUTPUTTYPE_WAVWRITER;
        output.wavPath = wavPath;
        output.secondsPerUpdate = kShellAudioSecondsPerUpdate;
    }
    else
        output.output = window ? FMOD_OUTPUTTYPE_SDL : FMOD_OUTPUTTYPE_NOSOUND;
    if (FMOD::Platform_SetOutput(output) != FMOD_OK)
    {
        output = FMOD::PlatformOutput();
        FMOD::Platform_SetOutput(output);
    }
    return output.output;
}
