/*
 * Sets the noise defaults and limits the settings to the ranges the module accepts. The
 * constructor relies on Reset for every field, so a new field needs its default there. Validate
 * also rebuilds the polynomials of the curves it clamps, through ClampCurveScalar.
 */
#include "Runtime/Particles/Modules/NoiseModule.h"

NoiseModule::NoiseModule()
{
    Reset();
}

void NoiseModule::Reset()
{
    enabled = false;
    strength.Reset(kMinMaxCurveConstant, 1.0f);
    strengthY.Reset(kMinMaxCurveConstant, 1.0f);
    strengthZ.Reset(kMinMaxCurveConstant, 1.0f);
    separateAxes = false;
    frequency = 0.5f;
    damping = true;
    octaves = 1;
    octaveMultiplier = 0.5f;
    octaveScale = 2.0f;
    quality = 2;
    scrollSpeed.Reset(kMinMaxCurveConstant, 0.0f);
    scrollOffset = 0.0f;
    // The remap curves run straight from -1 to 1.
    const Keyframe line[2] = {Keyframe(0.0f, -1.0f, 2.0f, 2.0f), Keyframe(1.0f, 1.0f, 2.0f, 2.0f)};
    // Both tangents are the line's slope, (1 - -1) / (1 - 0) = 2. The keys are replaced after
    // Reset, so the cache is dropped and the polynomials are built last, from the new keys.
    for (MinMaxCurve* curve : {&remap, &remapY, &remapZ})
    {
        curve->Reset(kMinMaxCurveCurve, 1.0f);
        curve->GetOrCreateMaxCurve()->curve.Assign(line, line + 2);
        curve->GetOrCreateMaxCurve()->curve.InvalidateCache();
        curve->polynomialValid = curve->BuildPolynomials();
    }
    remapEnabled = false;
    positionAmount.Reset(kMinMaxCurveConstant, 1.0f);
    rotationAmount.Reset(kMinMaxCurveConstant, 0.0f);
    sizeAmount.Reset(kMinMaxCurveConstant, 0.0f);
}

void NoiseModule::Validate()
{
    ClampCurveScalar(strength, -1e5f, 1e5f);
    ClampCurveScalar(strengthY, -1e5f, 1e5f);
    ClampCurveScalar(strengthZ, -1e5f, 1e5f);
    if (frequency < 1e-4f)
        frequency = 1e-4f;
    if (frequency > 1e5f)
        frequency = 1e5f;
    // Out-of-range counts go to the nearest end: 0 becomes 1 and 9 becomes 4.
    octaves = octaves <= 0 ? 1 : (octaves > 4 ? 4 : octaves);
    octaveMultiplier = ClampParticleValue(octaveMultiplier, 0.0f, 1.0f);
    octaveScale = ClampParticleValue(octaveScale, 1.0f, 4.0f);
    quality = quality < 0 ? 0 : (quality > 2 ? 2 : quality);
    ClampCurveScalar(scrollSpeed, -1e5f, 1e5f);
    ClampCurveScalar(remap, -1e5f, 1e5f);
    ClampCurveScalar(remapY, -1e5f, 1e5f);
    ClampCurveScalar(remapZ, -1e5f, 1e5f);
}
