/*
 * Gives size over speed its default state, disabled with a speed range of 0 to 1, and keeps that
 * range from collapsing.
 */
#include "Runtime/Particles/Modules/SizeBySpeedModule.h"

SizeBySpeedModule::SizeBySpeedModule()
{
    Reset();
}

void SizeBySpeedModule::Reset()
{
    enabled = false;
    curve.Reset(kMinMaxCurveCurve, 1.0f);
    y.Reset(kMinMaxCurveCurve, 1.0f);
    z.Reset(kMinMaxCurveCurve, 1.0f);
    range = Vector2f(0.0f, 1.0f);
    separateAxes = false;
}

void SizeBySpeedModule::Validate()
{
    // Only the lower end moves: a range of 2 to 2 becomes 1.999 to 2.
    const float t = range.y - 0.001f;
    if (t < range.x)
        range.x = t;
}
