/*
 * Starts disabled with three constant zero curves, so by default it adds no velocity.
 */
#include "Runtime/Particles/Modules/VelocityModule.h"

VelocityModule::VelocityModule()
{
    Reset();
}

void VelocityModule::Reset()
{
    enabled = false;
    x.Reset(kMinMaxCurveConstant, 0.0f);
    y.Reset(kMinMaxCurveConstant, 0.0f);
    z.Reset(kMinMaxCurveConstant, 0.0f);
    inWorldSpace = false;
}
