/*
 * Turns emission rates and bursts into particle counts for one update step. EmitOverTime adds the
 * time rate to the bursts that AccumulateBursts finds in the window, and EmitOverDistance counts
 * from the emitter's movement. Both rates share the carry, interval and random generator in the
 * EmissionState, so the order of the calls affects the result. Validate brings stored values into
 * the ranges that the counting relies on.
 */
#include "Runtime/Particles/Modules/EmissionModule.h"

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"

#include <algorithm>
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
    // The bounds are written directly after Reset, so the polynomials are rebuilt last, from the
    // final values.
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
    // All slots are reset, not just those in use, so raising the count later exposes default
    // bursts.
    for (ParticleSystemEmissionBurst& burst : m_Bursts)
        burst.Reset();
    m_BurstCount = 0;
}

namespace
{
// Truncated toward zero through a signed 32-bit integer (saturating), at least 0.
float WholeCount(float v)
{
    return static_cast<float>(std::max(SaturatingInt32(v), 0));
}

// A continuous count split into its whole part and the fraction carried to the next step. What
// is not a number or is beyond the most one step counts is counted as that most, carrying
// nothing.
uint64_t TakeWhole(float total, float& carry)
{
    // Written as a negation so that NaN ends here too, giving 0 with no carry.
    if (!(total > 0.0f))
    {
        carry = 0.0f;
        return 0;
    }
    if (total >= static_cast<float>(EmissionModule::kMaxEmissionCount))
    {
        carry = 0.0f;
        return EmissionModule::kMaxEmissionCount;
    }
    // A total of 2.75 counts 2 and carries 0.75. The check above keeps the cast within range.
    const uint64_t whole = static_cast<uint64_t>(total);
    carry = total - static_cast<float>(whole);
    return whole;
}

// Spacing between particles as a share of the step: 4 particles give 0.25. Tiny or NaN amounts
// give 1 instead of a huge or invalid spacing.
float Interval(float g)
{
    return g < 0.0001f || !(g == g) ? 1.0f : 1.0f / g;
}
} // namespace

void EmissionModule::Validate(float duration)
{
    ClampCurveScalar(rateOverTime, 0.0f, INFINITY);
    ClampCurveScalar(rateOverDistance, 0.0f, INFINITY);
    m_BurstCount = std::min(std::max(m_BurstCount, 0), kMaxEmissionBursts);
    for (int i = 0; i < m_BurstCount; ++i)
    {
        ParticleSystemEmissionBurst& burst = m_Bursts[i];
        if (burst.time > duration)
            burst.time = duration;
        if (burst.time < 0.0f)
            burst.time = 0.0f;
        burst.countCurve.scalar = WholeCount(burst.countCurve.scalar);
        burst.countCurve.minScalar = WholeCount(burst.countCurve.minScalar);
        burst.countCurve.polynomialValid = burst.countCurve.BuildPolynomials();
        // A stored -1 has its top bit set and becomes 0, which AccumulateBursts treats as
        // repeating without end.
        if (static_cast<int32_t>(burst.cycleCount) < 0)
            burst.cycleCount = 0;
        // The negated test also replaces NaN. AccumulateBursts divides by this interval, so it
        // must stay above zero.
        if (!(burst.repeatInterval >= 0.01f))
            burst.repeatInterval = 0.01f;
    }
}

int64_t EmissionModule::EmitOverTime(EmissionState& state, uint64_t& rateCount, float t0, float t1,
                                     float duration) const
{
    // Drawn on every call, so the sequence does not depend on whether a rate applied.
    const uint32_t r = RandomNext(state.random);
    const float a = std::max(t0, 0.0f);
    const float b = std::max(t1, 0.0f);
    float g = 0.0f;
    if (rateOverTime.scalar > 0.0f)
    {
        // The rate is sampled at the end of each window, not integrated over it.
        const float u = RandomBitsToFloat01(r);
        float end = b;
        // On a wrap the head and tail are rated separately. With a duration of 5, going from 4.9
        // to 0.1 takes 0.1 at the rate of time 0.1 plus 0.1 at the rate of the cycle's end.
        if (b < a)
        {
            g = b * AtLeast(rateOverTime.Evaluate(b / duration, u), 0.0f);
            end = duration;
        }
        g += (end - a) * AtLeast(rateOverTime.Evaluate(end / duration, u), 0.0f);
    }
    int64_t bursts = 0;
    if (b < a)
    {
        // The window is half open, so the tail reaches slightly past the end to catch a burst
        // placed exactly at the duration.
        bursts += AccumulateBursts(state, true, duration, 0.0f, b);
        bursts += AccumulateBursts(state, false, duration, a, duration + 0.0001f);
    }
    else
        bursts += AccumulateBursts(state, true, duration, a, b);
    // The interval comes from this step's amount alone, without the carried fraction.
    rateCount = TakeWhole(g + state.carry, state.carry);
    state.interval = Interval(g);
    return static_cast<int64_t>(rateCount) + bursts;
}

int64_t EmissionModule::AccumulateBursts(EmissionState& state, bool withRepeats, float duration, float from,
                                         float to) const
{
    const int count = std::min(std::max(m_BurstCount, 0), kMaxEmissionBursts);
    if (count == 0)
        return 0;
    const float tn = to / duration;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystemEmissionBurst& burst = m_Bursts[i];
        bool fires = from <= burst.time && burst.time < to;
        // Repeats are found by comparing whole intervals elapsed at both ends. With time 1,
        // interval 0.5 and 3 cycles, the window 1.4 to 1.6 goes from 0.8 to 1.2 intervals, so a
        // repeat fires. From 2 intervals on, all repeats are past. Zero cycles skips that limit,
        // where subtracting 1 would wrap.
        if (!fires && withRepeats && burst.time < from && burst.cycleCount != 1)
        {
            const float k = (from - burst.time) / burst.repeatInterval;
            if (burst.cycleCount != 0 && k >= static_cast<float>(burst.cycleCount - 1u))
                fires = false; // every repeat is past
            else
                fires = SaturatingInt32((to - burst.time) / burst.repeatInterval) > SaturatingInt32(k);
        }
        if (fires)
            sum += EvaluateBurstCount(state, burst.countCurve, tn);
    }
    return sum;
}

// A constant draws no random number; the other modes draw one per firing.
int32_t EmissionModule::EvaluateBurstCount(EmissionState& state, const MinMaxCurve& curve, float t)
{
    switch (curve.minMaxState)
    {
    case kMinMaxCurveConstant:
        return SaturatingInt32(curve.scalar);
    case kMinMaxCurveTwoConstants:
    {
        const int64_t lo = SaturatingInt32(std::min(curve.minScalar, curve.scalar));
        // Both ends are included: 10 and 20 give a range of 11 values.
        const int64_t hi = SaturatingInt32(std::max(curve.minScalar, curve.scalar));
        // In 64 bits: the whole 32-bit range has 2^32 values, which 32 bits cannot count.
        const uint64_t range = static_cast<uint64_t>(hi - lo) + 1u;
        const uint64_t r = RandomNext(state.random);
        return static_cast<int32_t>(lo + static_cast<int64_t>(r % range));
    }
    default:
    {
        const uint32_t r = RandomNext(state.random);
        return SaturatingInt32(curve.Evaluate(t, RandomBitsToFloat01(r)));
    }
    }
}

uint64_t EmissionModule::EmitOverDistance(EmissionState& state, const Vector3f& emitterVelocity, float t,
                                          float deltaTime, float duration) const
{
    // Returning here leaves the carry, interval and generator untouched.
    if (rateOverDistance.scalar == 0.0f)
        return 0;
    const float u = RandomBitsToFloat01(RandomNext(state.random));
    // A rate of 2 at speed 3 over 0.5 seconds gives 3 particles.
    const float g = AtLeast(rateOverDistance.Evaluate(t / duration, u), 0.0f) * deltaTime * Magnitude(emitterVelocity);
    const uint64_t count = TakeWhole(state.carry + g, state.carry);
    state.interval = Interval(g);
    return count;
}
