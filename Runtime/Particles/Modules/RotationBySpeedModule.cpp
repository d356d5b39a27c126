/*
 * Sets the defaults and keeps the speed range from being empty or reversed.
 */
#include "Runtime/Particles/Modules/RotationBySpeedModule.h"

RotationBySpeedModule::RotationBySpeedModule()
{
    Reset();
}

void RotationBySpeedModule::Reset()
{
    enabled = false;
    x.Reset(kMinMaxCurveConstant, 0.0f);
    y.Reset(kMinMaxCurveConstant, 0.0f);
    curve.Reset(kMinMaxCurveConstant, 0.7853982f);
    separateAxes = false;
    range = Vector2f(0.0f, 1.0f);
}

void RotationBySpeedModule::Validate()
{
    const float t = range.x + 0.001f;
    // The negated test also replaces a NaN range.y; (2, 1) becomes (2, 2.001).
    if (!(t < range.y))
        range.y = t;
}
