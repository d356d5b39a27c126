/*
 * Gives the lights settings their defaults and brings edited or loaded values back into range.
 */
#include "Runtime/Particles/Modules/LightsModule.h"

#include <cmath>

LightsModule::LightsModule()
{
    // Seeded only on construction: Reset clears ratioAccumulator but leaves the generator and the
    // template light as they are.
    SeedRandom(random, 0u);
    Reset();
}

void LightsModule::Reset()
{
    enabled = false;
    ratio = 0.0f;
    randomDistribution = true;
    color = true;
    range = true;
    intensity = true;
    rangeCurve.Reset(kMinMaxCurveConstant, 1.0f);
    intensityCurve.Reset(kMinMaxCurveConstant, 1.0f);
    maxLights = 20;
    ratioAccumulator = 0.0f;
}

void LightsModule::Validate()
{
    ratio = ClampParticleValue(ratio, 0.0f, 1.0f);
    ClampCurveScalar(rangeCurve, 0.0f, INFINITY);
    ClampCurveScalar(intensityCurve, 0.0f, INFINITY);
    if (maxLights < 0)
        maxLights = 0;
}
