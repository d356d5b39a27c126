/*
 * Turns a failed FMOD call into one error entry and a bool to branch on; success logs nothing.
 */
#include "Modules/Audio/Public/AudioErrors.h"

#include "Kits/FMOD/FMODCommon.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

const char* GetAudioResultText(int32_t result)
{
    return FMOD_ErrorString(static_cast<FMOD_RESULT>(result));
}

const char* AudioSourcePathForLog(const char* file)
{
    // Cuts at the first match: "/src/Modules/Audio/Public/A.cpp" becomes
    // "Modules/Audio/Public/A.cpp".
    const char* found = std::strstr(file, "Modules/Audio/Public");
    return found != nullptr ? found : file;
}

bool CheckAudioCall(int32_t result, const char* file, int line, const char* call)
{
    if (result == 0)
        return true;
    LogMessageFormat(kLogModeError, 0, file, line, "%s(%d) : Error executing %s (%s)", AudioSourcePathForLog(file),
                     line, call, GetAudioResultText(result));
    return false;
}
