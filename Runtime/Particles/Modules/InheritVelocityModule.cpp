/*
 * Starts disabled in initial mode with a zero curve; Validate bounds the curve's scalar.
 */
#include "Runtime/Particles/Modules/InheritVelocityModule.h"

InheritVelocityModule::InheritVelocityModule()
{
    Reset();
}

void InheritVelocityModule::Reset()
{
    enabled = false;
    mode = kModeInitial;
    curve.Reset(kMinMaxCurveConstant, 0.0f);
}

void InheritVelocityModule::Validate()
{
    ClampCurveScalar(curve, -1e5f, 1e5f);
}
