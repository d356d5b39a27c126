/*
 * Keeps one process-wide output choice behind a mutex: setting validates and copies it, getting
 * returns a copy of the struct.
 */
#include "Kits/FMOD/FMODPlatform.h"

#include <mutex>
#include <string>

namespace FMOD
{
namespace
{
struct PlatformState
{
    std::mutex lock;
    PlatformOutput output;
    std::string wavPath;
};

PlatformState& State()
{
    static PlatformState s_State;
    return s_State;
}
} // namespace

FMOD_RESULT Platform_SetOutput(const PlatformOutput& output)
{
    const bool known = output.output == FMOD_OUTPUTTYPE_NOSOUND || output.output == FMOD_OUTPUTTYPE_WAVWRITER ||
                       output.output == FMOD_OUTPUTTYPE_SDL;
    // The negated test also refuses a NaN step, which no >= comparison passes.
    if (!known || !(output.secondsPerUpdate >= 0.0))
        return FMOD_ERR_INVALID_PARAM;
    if (output.output == FMOD_OUTPUTTYPE_WAVWRITER && (output.wavPath == nullptr || output.wavPath[0] == '\0'))
        return FMOD_ERR_INVALID_PARAM;
    PlatformState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.wavPath = output.wavPath != nullptr ? output.wavPath : "";
    state.output = output;
    // The struct just copied still holds the caller's pointer; it must point to the kept string
    // before the lock is released.
    state.output.wavPath = state.wavPath.c_str();
    return FMOD_OK;
}

PlatformOutput Platform_GetOutput()
{
    PlatformState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.output;
}
} // namespace FMOD
