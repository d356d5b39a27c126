// The shader time vectors: the time manager's clock turned into the five built-in vectors.
// Main thread (see ShaderTimeParameters.h).

#include "Runtime/Shaders/ShaderTimeParameters.h"

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/TimeManager.h"

#include <cmath>

namespace
{
const float kTimePi = 3.1415927f;
const float kMinimumShaderDelta = 0.005f;
const float kMaximumShaderDelta = 0.2f;

float ClampShaderDelta(float delta)
{
    if (delta < kMinimumShaderDelta)
        return kMinimumShaderDelta;
    return delta < kMaximumShaderDelta ? delta : kMaximumShaderDelta;
}
} // namespace

void SetShaderTimeParameters(float time)
{
    if (!IsGfxDevicePresent())
        return;
    const TimeManager* clock = GetTimeManager();
    float t = time;
    if (t < 0.0f)
    {
        // The manager's clocks restart at 0 on a reset, so its current time is the time since
        // the last reset.
        t = clock != nullptr ? static_cast<float>(clock->GetCurTime()) : 0.0f;
    }
    const float dt = ClampShaderDelta(clock != nullptr ? clock->GetDeltaTime() : 0.0f);
    const float sdt = ClampShaderDelta(clock != nullptr ? clock->GetSmoothDeltaTime() : 0.0f);

    BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    builtins.vectors[kShaderVecTime].Set(t * 0.05f, t, 2.0f * t, 3.0f * t);
    builtins.vectors[kShaderVecSinTime].Set(std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t));
    builtins.vectors[kShaderVecCosTime].Set(std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t));
    builtins.vectors[kShaderVecPiTime].Set(std::fmod(t, kTimePi), std::fmod(2.0f * t, kTimePi),
                                           std::fmod(3.0f * t, kTimePi), std::fmod(4.0f * t, kTimePi));
    builtins.vectors[kShaderVecDeltaTime].Set(dt, 1.0f / dt, sdt, 1.0f / sdt);
    builtins.dirty = true;
}

void SetShaderTimeParametersFromTimeManager()
{
    SetShaderTimeParameters(-1.0f);
}
