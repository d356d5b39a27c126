/*
 * Clamps a curve's scalar, then refreshes its polynomial form and validity flag.
 */
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

void ClampCurveScalar(MinMaxCurve& curve, float low, float high)
{
    curve.scalar = ClampParticleValue(curve.scalar, low, high);
    curve.polynomialValid = curve.BuildPolynomials();
}
