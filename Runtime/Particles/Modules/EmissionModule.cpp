#include "Runtime/Particles/Modules/EmissionModule.h"

#include <cmath>

ParticleSystemEmissionBurst::ParticleSystemEmissionBurst()
{
    Reset();
}

void ParticleSystemEmissionBurst::Reset()
{
    time = 0.0f;
    countCurve.Reset(kMinMaxCurveConstant, 30.0f);
    cycleCount = 1;
    repeatInterval = 0.01f;
}

void ParticleSystemEmissionBurst::SetCountRange(MinMaxCurve& curve, float lo, float hi)
{
    if (lo == hi)
    {
        curve.Reset(kMinMaxCurveConstant, lo);
        return;
    }
    curve.Reset(kMinMaxCurveTwoConstants, 1.0f);
    curve.minScalar = lo;
    curve.scalar = hi;
    curve.polynomialValid = curve.BuildPolynomials();
}

EmissionModule::EmissionModule() : ParticleSystemModule(true)
{
    Reset();
}

void EmissionModule::Reset()
{
    enabled = true;
    rateOverTime.Reset(kMinMaxCurveConstant, 10.0f);
    rateOverDistance.Reset(kMinMaxCurveConstant, 0.0f);
    for (ParticleSystemEmissionBurst& burst : m_Bursts)
        burst.Reset();
    m_BurstCount = 0;
}

namespace
{
// Truncated toward zero through a signed 32-bit integer, at least 0. Values outside the integer
// range (and NaN) count as 0 rather than overflowing the conversion.
float WholeCount(float v)
{
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0.0f;
    const int32_t whole = static_cast<int32_t>(v);
    return whole > 0 ? static_cast<float>(whole) : 0.0f;
}
} // namespace

void EmissionModule::Validate(float duration)
{
    ClampCurveScalar(rateOverTime, 0.0f, INFINITY);
    ClampCurveScalar(rateOverDistance, 0.0f, INFINITY);
    for (int i = 0; i < m_BurstCount && i < kMaxEmissionBursts; ++i)
    {
        ParticleSystemEmissionBurst& burst = m_Bursts[i];
        if (burst.time > duration)
            burst.time = duration;
        if (burst.time < 0.0f)
            burst.time = 0.0f;
        burst.countCurve.scalar = WholeCount(burst.countCurve.scalar);
        burst.countCurve.minScalar = WholeCount(burst.countCurve.minScalar);
        burst.countCurve.polynomialValid = burst.countCurve.BuildPolynomials();
        if (static_cast<int32_t>(burst.cycleCount) < 0)
            burst.cycleCount = 0;
        if (burst.repeatInterval < 0.01f)
            burst.repeatInterval = 0.01f;
    }
}
