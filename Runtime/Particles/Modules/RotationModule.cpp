/*
 * Sets the defaults: disabled, with a constant turn in curve and none in x or y.
 */
#include "Runtime/Particles/Modules/RotationModule.h"

RotationModule::RotationModule()
{
    Reset();
}

void RotationModule::Reset()
{
    enabled = false;
    x.Reset(kMinMaxCurveConstant, 0.0f);
    y.Reset(kMinMaxCurveConstant, 0.0f);
    curve.Reset(kMinMaxCurveConstant, 0.7853982f);
    separateAxes = false;
}
