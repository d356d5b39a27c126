/*
 * Sets the defaults of a speed limit with drag and forces its settings into their allowed ranges.
 */
#include "Runtime/Particles/Modules/ClampVelocityModule.h"

#include <cmath>

ClampVelocityModule::ClampVelocityModule()
{
    // The limit curves get their start values here because Reset, called last for the remaining
    // fields, skips them.
    x.Reset(kMinMaxCurveConstant, 1.0f);
    y.Reset(kMinMaxCurveConstant, 1.0f);
    z.Reset(kMinMaxCurveConstant, 1.0f);
    magnitude.Reset(kMinMaxCurveConstant, 1.0f);
    Reset();
}

void ClampVelocityModule::Reset()
{
    enabled = false;
    // The limit curves keep what they hold.
    separateAxis = false;
    inWorldSpace = false;
    multiplyDragByParticleSize = true;
    multiplyDragByParticleVelocity = true;
    dampen = 0.0f;
    drag.Reset(kMinMaxCurveConstant, 0.0f);
}

void ClampVelocityModule::Validate()
{
    dampen = ClampParticleValue(dampen, 0.0f, 1.0f);
    // An infinite upper bound leaves large limits alone.
    ClampCurveScalar(x, 0.0f, INFINITY);
    ClampCurveScalar(y, 0.0f, INFINITY);
    ClampCurveScalar(z, 0.0f, INFINITY);
    ClampCurveScalar(magnitude, 0.0f, INFINITY);
    ClampCurveScalar(drag, 0.0f, 100000.0f);
}
