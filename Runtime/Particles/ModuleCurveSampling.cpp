/*
 * Turns curves into values or integrals for four particles at a time. A caller picks a variant for
 * a curve and passes it to SampleModuleCurve4, which takes the constant, polynomial or general
 * path; ModuleCurveIntegrator picks its own and prepares its polynomials in the constructor, so
 * evaluation only reads them. The single-value functions fill four equal lanes and return the
 * first, which keeps them on the same arithmetic as the batches. The other helpers supply inputs:
 * random numbers rebuilt from seeds, and scaled ages and speeds.
 */
#include "Runtime/Particles/ModuleCurveSampling.h"

#include "Runtime/Particles/ParticleLanes.h"
#include "Runtime/Particles/ParticleRandom.h"

#include <algorithm>
#include <cmath>

namespace
{
bool IsCurveMode(uint16_t mode)
{
    return mode == kMinMaxCurveCurve || mode == kMinMaxCurveTwoCurves;
}

// min + u (max - min) on four lanes.
void Lerp4(const float lo[4], const float hi[4], const float u[4], float out[4])
{
#if VIREL_PARTICLE_LANES_SSE2
    // Unaligned loads and stores are needed because a plain float array promises no 16-byte
    // alignment.
    const __m128 l = _mm_loadu_ps(lo);
    _mm_storeu_ps(out, _mm_add_ps(l, _mm_mul_ps(_mm_loadu_ps(u), _mm_sub_ps(_mm_loadu_ps(hi), l))));
#else
    for (int i = 0; i < 4; ++i)
        out[i] = lo[i] + u[i] * (hi[i] - lo[i]);
#endif
}

// P1(t - s) where t > s, else P0(t), four lanes.
void EvaluatePolynomial4(const PolynomialCurve& p, const float t[4], float out[4])
{
#if VIREL_PARTICLE_LANES_SSE2
    const __m128 times = _mm_loadu_ps(t);
    const __m128 split = _mm_set1_ps(p.splitTime);
    // Each lane of the mask is all ones where t lies past the split, else zero. ANDing it with the
    // split subtracts either the split or 0: with a split of 0.5, t = 0.75 gives u = 0.25 in the
    // second segment, while t = 0.5 stays in the first with u = 0.5.
    const __m128 second = _mm_cmpgt_ps(times, split);
    const __m128 u = _mm_sub_ps(times, _mm_and_ps(second, split));
    __m128 k[4];
    // Lanes may fall in different segments, so each coefficient is picked per lane with the mask
    // instead of a branch.
    for (int c = 0; c < 4; ++c)
    {
        const __m128 k0 = _mm_set1_ps(p.segments[0][c]);
        const __m128 k1 = _mm_set1_ps(p.segments[1][c]);
        k[c] = _mm_or_ps(_mm_and_ps(second, k1), _mm_andnot_ps(second, k0));
    }
    // Horner's scheme with the highest power first: ((k0 u + k1) u + k2) u + k3.
    __m128 v = _mm_add_ps(_mm_mul_ps(k[0], u), k[1]);
    v = _mm_add_ps(_mm_mul_ps(v, u), k[2]);
    v = _mm_add_ps(_mm_mul_ps(v, u), k[3]);
    _mm_storeu_ps(out, v);
#else
    p.Evaluate4(t, out);
#endif
}
} // namespace

ModuleCurveVariant ChooseModuleCurveVariant(const MinMaxCurve& curve)
{
    if (curve.minMaxState == kMinMaxCurveTwoConstants)
        return kModuleCurveTwoConstants;
    // An unknown mode also ends here and yields the scalar.
    if (!IsCurveMode(curve.minMaxState))
        return kModuleCurveConstant;
    if (curve.polynomialValid)
        return curve.minMaxState == kMinMaxCurveTwoCurves ? kModuleCurveOptimizedTwoCurves : kModuleCurveOptimizedCurve;
    return kModuleCurvePlain;
}

ModuleCurveVariant ChooseModuleCurveVariant3(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z)
{
    const ModuleCurveVariant variant = ChooseModuleCurveVariant(x);
    // The modes of y and z count only when x is optimised. The mode is tested beside the flag
    // because polynomialValid alone does not show that a curve's mode uses its curves.
    if ((variant == kModuleCurveOptimizedTwoCurves || variant == kModuleCurveOptimizedCurve) &&
        !(y.polynomialValid && z.polynomialValid && IsCurveMode(y.minMaxState) && IsCurveMode(z.minMaxState)))
        return kModuleCurvePlain;
    return variant;
}

void SampleModuleCurve4(const MinMaxCurve& curve, ModuleCurveVariant variant, const float t[4], const float u[4],
                        float out[4])
{
    // Cases that produce a value return; a break leads to the general evaluation after the switch.
    switch (variant)
    {
    case kModuleCurveTwoConstants:
    {
        // u = 0 gives minScalar and u = 1 gives scalar: with 2 and 6, u = 0.25 gives 3.
        const float lo[4] = {curve.minScalar, curve.minScalar, curve.minScalar, curve.minScalar};
        const float hi[4] = {curve.scalar, curve.scalar, curve.scalar, curve.scalar};
        Lerp4(lo, hi, u, out);
        return;
    }
    case kModuleCurveConstant:
        for (int i = 0; i < 4; ++i)
            out[i] = curve.scalar;
        return;
    case kModuleCurveOptimizedTwoCurves:
    case kModuleCurveOptimizedCurve:
    {
        // The variant may have been chosen for a sibling curve (the velocity module's three): a
        // curve here without its own form takes the plain road.
        const ParticleCurve* maxCurve = curve.GetMaxCurve();
        const ParticleCurve* minCurve = curve.GetMinCurve();
        // A missing min curve matters only to the two-curve variant; the single-curve one never
        // reads it.
        if (maxCurve == nullptr || !curve.polynomialValid ||
            (variant == kModuleCurveOptimizedTwoCurves && minCurve == nullptr))
            break;
        if (variant == kModuleCurveOptimizedCurve)
        {
            EvaluatePolynomial4(maxCurve->polynomial, t, out);
            return;
        }
        float hi[4];
        float lo[4];
        EvaluatePolynomial4(maxCurve->polynomial, t, hi);
        EvaluatePolynomial4(minCurve->polynomial, t, lo);
        Lerp4(lo, hi, u, out);
        return;
    }
    case kModuleCurvePlain:
        break;
    }
    // The curve's own evaluation, with caches of the call's own (jobs share the curve).
    curve.Evaluate4(t, u, out);
}

float SampleModuleCurve(const MinMaxCurve& curve, float t, float u)
{
    // The variant is chosen anew on each call, so a loop over many particles should choose it once
    // and use SampleModuleCurve4.
    const float times[4] = {t, t, t, t};
    const float randoms[4] = {u, u, u, u};
    float out[4];
    SampleModuleCurve4(curve, ChooseModuleCurveVariant(curve), times, randoms, out);
    return out[0];
}

// Only a reference to the curve is kept, so the curve must outlive the integrator: Integrate4
// still reads its scalars and mode. The polynomials are prepared here alone and do not follow
// later edits of the curve.
ModuleCurveIntegrator::ModuleCurveIntegrator(const MinMaxCurve& curve)
    : m_Curve(curve), m_Variant(ChooseModuleCurveVariant(curve)), m_SegmentsBuilt(false)
{
    if (m_Variant == kModuleCurveOptimizedTwoCurves || m_Variant == kModuleCurveOptimizedCurve)
    {
        // FromCurve has to come first, since Integrate works on the polynomials it stored.
        m_Polynomials.FromCurve(curve);
        m_Polynomials.Integrate();
    }
    else if (m_Variant == kModuleCurvePlain)
    {
        // A curve of more than eight segments is held as its scalar by the segmented form: the
        // integral is then that of the constant, which is what the form can give.
        m_SegmentsBuilt = m_Segments.Build(curve);
        m_Segments.Integrate();
    }
}

void ModuleCurveIntegrator::Integrate4(const float ages[4], const float u[4], float out[4]) const
{
    switch (m_Variant)
    {
    case kModuleCurveTwoConstants:
        // The integral of a constant from 0 to age is age times that constant: with 2 and 6, u =
        // 0.5 and age 0.25 give 0.25 * 4 = 1.
        for (int i = 0; i < 4; ++i)
            out[i] = ages[i] * (m_Curve.minScalar + u[i] * (m_Curve.scalar - m_Curve.minScalar));
        return;
    case kModuleCurveConstant:
        for (int i = 0; i < 4; ++i)
            out[i] = ages[i] * m_Curve.scalar;
        return;
    case kModuleCurveOptimizedTwoCurves:
    case kModuleCurveOptimizedCurve:
    {
        float hi[4];
        m_Polynomials.max.EvaluateIntegral4(ages, hi);
        if (m_Variant == kModuleCurveOptimizedCurve)
        {
            for (int i = 0; i < 4; ++i)
                out[i] = hi[i];
            return;
        }
        float lo[4];
        m_Polynomials.min.EvaluateIntegral4(ages, lo);
        // Blending the two integrals equals integrating the blended curve, because u is fixed for
        // the particle's whole life.
        Lerp4(lo, hi, u, out);
        return;
    }
    case kModuleCurvePlain:
    {
        float hi[4];
        m_Segments.max.EvaluateIntegral4(ages, hi);
        // The plain variant covers one curve and two, so the mode is tested again before the min
        // integral is used.
        if (m_Curve.minMaxState != kMinMaxCurveTwoCurves)
        {
            for (int i = 0; i < 4; ++i)
                out[i] = hi[i];
            return;
        }
        float lo[4];
        m_Segments.min.EvaluateIntegral4(ages, lo);
        Lerp4(lo, hi, u, out);
        return;
    }
    }
}

float ModuleCurveIntegrator::Integrate(float age, float u) const
{
    const float ages[4] = {age, age, age, age};
    const float randoms[4] = {u, u, u, u};
    float out[4];
    Integrate4(ages, randoms, out);
    return out[0];
}

float IntegrateModuleCurve(const MinMaxCurve& curve, float age, float u)
{
    // The integrated form is rebuilt on every call; for many particles, build one integrator and
    // reuse it.
    return ModuleCurveIntegrator(curve).Integrate(age, u);
}

void ModuleRandom01x4(const uint32_t seeds[4], uint32_t offset, float out[4])
{
    // The unsigned sum wraps modulo 2^32, so the large module offsets are well defined for any
    // seed.
    for (int i = 0; i < 4; ++i)
        out[i] = ParticleRandom01(seeds[i] + offset);
}

void ModuleRandom01x4(const uint32_t seeds[4], uint32_t offset, int count, float out[][4])
{
    for (int i = 0; i < 4; ++i)
    {
        // Each particle gets a state of its own, so its numbers do not depend on which others
        // share the batch. The first index of out is the draw and the second the particle.
        RandomState state;
        SeedRandom(state, seeds[i] + offset);
        for (int n = 0; n < count; ++n)
            out[n][i] = RandomBitsToFloat01(RandomNext(state));
    }
}

float RotationDirectionSign(uint32_t seed, float flipProportion)
{
    // The sign is recomputed from the seed, so it stays the same from call to call while the
    // proportion does.
    return ParticleRandom01(seed + kRandomOffsetRotationSign) > flipProportion ? 1.0f : -1.0f;
}

Vector2f ComputeSpeedRangeRemap(const Vector2f& range)
{
    // The two ends must differ, or this divides by zero. A range of 2 to 6 gives scale 0.25 and
    // offset -0.5, so speed 4 maps to 0.5.
    const float scale = 1.0f / (range.y - range.x);
    return Vector2f(scale, -range.x * scale);
}

void NormalizedAge4(const float agePercent[4], float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = agePercent[i] * 0.01f;
}

void NormalizedSpeed4(const float vx[4], const float vy[4], const float vz[4], const float ax[4], const float ay[4],
                      const float az[4], const Vector2f& remap, float out[4])
{
    for (int i = 0; i < 4; ++i)
    {
        // The velocities are summed before the length is taken, so opposite ones cancel. With the
        // remap (0.25, -0.5), speed 10 gives 2 and is clamped to 1.
        const float x = vx[i] + ax[i];
        const float y = vy[i] + ay[i];
        const float z = vz[i] + az[i];
        const float speed = std::sqrt(x * x + y * y + z * z);
        out[i] = std::min(std::max(remap.y + remap.x * speed, 0.0f), 1.0f);
    }
}
