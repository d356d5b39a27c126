/*
 * Gives size over age its default state, disabled and without separate axes, through a Reset
 * shared with construction.
 */
#include "Runtime/Particles/Modules/SizeModule.h"

SizeModule::SizeModule()
{
    Reset();
}

void SizeModule::Reset()
{
    enabled = false;
    curve.Reset(kMinMaxCurveCurve, 1.0f);
    y.Reset(kMinMaxCurveCurve, 1.0f);
    z.Reset(kMinMaxCurveCurve, 1.0f);
    separateAxes = false;
}
