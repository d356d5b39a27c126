#pragma once
// VirelEngine.Time and VirelEngine.SystemInfo, each member one internal call the native side
// answers (the wrappers check nothing), and the yield instructions a coroutine hands the engine's
// scheduler: WaitForSeconds (its float the first and only field, which the scheduler reads in
// place), WaitForEndOfFrame and WaitForFixedUpdate. The clocks are in seconds: time and
// timeSinceLevelLoad stop while the time scale is 0, the unscaled ones and
// realtimeSinceStartup do not. Main thread, like every script.

#include "Managed/VirelEngine/Coroutine.h"

#include <cstdint>

namespace VirelEngine
{
struct Time
{
    static float GetTime();
    static float GetTimeSinceLevelLoad();
    static float GetDeltaTime();
    static float GetUnscaledTime();
    static float GetUnscaledDeltaTime();
    static float GetTimeScale();
    static void SetTimeScale(float scale);
    static float GetRealtimeSinceStartup();
};

struct SystemInfo
{
    static int32_t GetOperatingSystemFamily();
};

struct WaitForSeconds
{
    OzmirtObject header;
    float m_Seconds;
    static OzmirtClass* s_Class;

    static void Construct(WaitForSeconds* self, float seconds);
    // new WaitForSeconds(seconds); null when the class is missing.
    static WaitForSeconds* Create(float seconds);
};

// One frame step: the coroutine goes on after the frame has been drawn.
struct WaitForEndOfFrame
{
    OzmirtObject header;
    static OzmirtClass* s_Class;

    static void Construct(WaitForEndOfFrame* self);
    static WaitForEndOfFrame* Create();
};

struct WaitForFixedUpdate
{
    OzmirtObject header;
    static OzmirtClass* s_Class;

    static void Construct(WaitForFixedUpdate* self);
};
} // namespace VirelEngine
