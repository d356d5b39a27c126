// The clock of the time manager's active set (the fixed-step set while a fixed step runs),
// narrowed to float. Without a time manager every value reads 0 and setting does nothing.
#include "Runtime/Player/TimeManager.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
float GetTime()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? static_cast<float>(time->GetCurTime()) : 0.0f;
}

float GetTimeSinceLevelLoad()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? static_cast<float>(time->GetTimeSinceLevelLoad()) : 0.0f;
}

float GetDeltaTime()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetDeltaTime() : 0.0f;
}

float GetUnscaledTime()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? static_cast<float>(time->GetUnscaledTime()) : 0.0f;
}

float GetUnscaledDeltaTime()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetUnscaledDeltaTime() : 0.0f;
}

float GetTimeScale()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetTimeScale() : 0.0f;
}

// Out of range is the time manager's logged refusal.
void SetTimeScale(float scale)
{
    if (TimeManager* time = GetTimeManager())
        time->SetTimeScale(scale);
}

float GetRealtimeSinceStartup()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? static_cast<float>(time->GetRealtimeSinceStartup()) : 0.0f;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Time::get_time", GetTime),
    VIREL_BINDING("VirelEngine.Time::get_timeSinceLevelLoad", GetTimeSinceLevelLoad),
    VIREL_BINDING("VirelEngine.Time::get_deltaTime", GetDeltaTime),
    VIREL_BINDING("VirelEngine.Time::get_unscaledTime", GetUnscaledTime),
    VIREL_BINDING("VirelEngine.Time::get_unscaledDeltaTime", GetUnscaledDeltaTime),
    VIREL_BINDING("VirelEngine.Time::get_timeScale", GetTimeScale),
    VIREL_BINDING("VirelEngine.Time::set_timeScale", SetTimeScale),
    VIREL_BINDING("VirelEngine.Time::get_realtimeSinceStartup", GetRealtimeSinceStartup),
};
} // namespace

void RegisterTimeBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
