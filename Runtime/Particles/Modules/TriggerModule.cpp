/*
 * Starts disabled, set to kill particles inside and ignore the other three cases.
 */
#include "Runtime/Particles/Modules/TriggerModule.h"

TriggerModule::TriggerModule()
{
    Reset();
}

void TriggerModule::Reset()
{
    enabled = false;
    inside = kTriggerKill;
    outside = kTriggerIgnore;
    enter = kTriggerIgnore;
    exit = kTriggerIgnore;
    radiusScale = 1.0f;
}

void TriggerModule::Validate()
{
    // Negated so that NaN, too, becomes 0.01.
    if (!(radiusScale >= 0.01f))
        radiusScale = 0.01f;
}
