/*
 * Gives the trail settings their defaults and brings out-of-range values back within limits. The
 * constructor goes through Reset, so new and reset modules start alike.
 */
#include "Runtime/Particles/Modules/TrailModule.h"

#include <cmath>

TrailModule::TrailModule()
{
    Reset();
}

void TrailModule::Reset()
{
    enabled = false;
    ratio = 1.0f;
    lifetime.Reset(kMinMaxCurveConstant, 1.0f);
    minVertexDistance = 0.2f;
    textureMode = 0;
    worldSpace = false;
    dieWithParticles = true;
    sizeAffectsWidth = true;
    sizeAffectsLifetime = false;
    inheritParticleColor = true;
    generateLightingData = false;
    // Cleared along with worldSpace, so a change marked by an earlier transfer does not outlive
    // the reset.
    m_WorldSpaceChanged = 0;
    colorOverLifetime.Reset(kMinMaxGradientColor);
    widthOverTrail.Reset(kMinMaxCurveConstant, 1.0f);
    colorOverTrail.Reset(kMinMaxGradientColor);
    m_ElapsedTime = 0.0f;
}

void TrailModule::Validate()
{
    ratio = ClampParticleValue(ratio, 0.0f, 1.0f);
    ClampCurveScalar(lifetime, 0.0f, 1.0f);
    if (minVertexDistance < 0.0f)
        minVertexDistance = 0.0f;
    // The infinite upper bound leaves the width limited from below only.
    ClampCurveScalar(widthOverTrail, 0.0f, INFINITY);
}
