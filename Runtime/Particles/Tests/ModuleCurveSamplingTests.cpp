/*
 * Checks curve sampling in groups of four lanes, and curve integration, against slow scalar
 * references. MakeCurve turns a row of kCases into a curve, PlainValue evaluates that curve
 * straight from its keys, and the tests compare the two with the variant named in the row. The
 * random streams get the same treatment through DefinedStream, a plain restatement of the
 * generator. After keys change, the cache has to be invalidated and the polynomial form rebuilt
 * before the curve is sampled.
 */
#include "Runtime/Particles/ModuleCurveSampling.h"

#include "Runtime/Particles/ParticleRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace ModuleCurveSamplingTests
{
// Sampled in blocks of four, so the count has to stay a multiple of four or the last times go
// untested.
const float kTimes[] = {0.0f, 0.1f, 0.33f, 0.5f, 0.5001f, 0.77f, 0.999f, 1.0f};
const float kRandoms[] = {0.0f, 0.3f, 1.0f};

void SetKeys(ParticleCurve* curve, const std::vector<Keyframe>& keys)
{
    curve->curve.Assign(keys.data(), keys.data() + keys.size());
    curve->curve.InvalidateCache();
}

// Three keys (the polynomial form holds them) and four keys (it does not).
const std::vector<Keyframe> kThreeKeys = {Keyframe(0.0f, 1.0f, 0.0f, -2.0f), Keyframe(0.35f, -0.5f, 1.5f, 1.5f),
                                          Keyframe(1.0f, 3.0f, 4.0f, 0.0f)};
const std::vector<Keyframe> kLowKeys = {Keyframe(0.0f, -1.0f, 3.0f, 4.0f), Keyframe(1.0f, 2.0f, -5.0f, 1.0f)};
const std::vector<Keyframe> kFourKeys = {Keyframe(0.0f, 0.0f, 1.0f, 1.0f), Keyframe(0.3f, 1.0f),
                                         Keyframe(0.6f, -1.0f, 2.0f, 2.0f), Keyframe(1.0f, 0.5f)};

struct SamplingCase
{
    const char* name;
    int mode;
    const std::vector<Keyframe>* maxKeys;
    const std::vector<Keyframe>* minKeys;
    ModuleCurveVariant variant;
};

// The thread test picks its row by index 5, so the order matters. That last row pairs four maximum
// keys with three minimum keys: a single curve outside the polynomial form is enough to send both
// to the plain variant.
const SamplingCase kCases[] = {
    {"two constants", kMinMaxCurveTwoConstants, nullptr, nullptr, kModuleCurveTwoConstants},
    {"constant", kMinMaxCurveConstant, nullptr, nullptr, kModuleCurveConstant},
    {"two curves with the polynomial form", kMinMaxCurveTwoCurves, &kThreeKeys, &kLowKeys,
     kModuleCurveOptimizedTwoCurves},
    {"curve with the polynomial form", kMinMaxCurveCurve, &kThreeKeys, nullptr, kModuleCurveOptimizedCurve},
    {"curve without it", kMinMaxCurveCurve, &kFourKeys, nullptr, kModuleCurvePlain},
    {"two curves without it", kMinMaxCurveTwoCurves, &kFourKeys, &kThreeKeys, kModuleCurvePlain},
};

void MakeCurve(const SamplingCase& c, MinMaxCurve& curve)
{
    curve.Reset(c.mode, 2.5f);
    // With a scalar of 2.5 the two constants run from -1.5 to 2.5, so a random value of 0.3 gives
    // -1.5 + 0.3 * 4 = -0.3.
    curve.minScalar = -1.5f;
    if (c.maxKeys != nullptr)
        SetKeys(curve.GetOrCreateMaxCurve(), *c.maxKeys);
    if (c.minKeys != nullptr)
        SetKeys(curve.GetOrCreateMinCurve(), *c.minKeys);
    // Built last, because the polynomials are derived from the keys set above; the result tells
    // the variant choice whether the form may be used.
    curve.polynomialValid = curve.BuildPolynomials();
}

// The value by definition: the curve's keys evaluated without any cache or polynomial form.
float PlainValue(const MinMaxCurve& c, float t, float u)
{
    switch (c.minMaxState)
    {
    case kMinMaxCurveConstant:
        return c.scalar;
    case kMinMaxCurveTwoConstants:
        return c.minScalar + u * (c.scalar - c.minScalar);
    case kMinMaxCurveCurve:
        return c.GetMaxCurve()->curve.EvaluateWithoutCache(t) * c.scalar;
    default:
    {
        // Both curves are scaled by the same scalar before blending, and minScalar plays no part.
        // A random value of 0 gives the minimum curve and 1 the maximum.
        const float lo = c.GetMinCurve()->curve.EvaluateWithoutCache(t) * c.scalar;
        return lo + u * (c.GetMaxCurve()->curve.EvaluateWithoutCache(t) * c.scalar - lo);
    }
    }
}

TEST(ModuleCurveSamplingTest, EachVariantGivesThePlainValueOfItsCurve)
{
    for (const SamplingCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        MinMaxCurve curve;
        MakeCurve(c, curve);
        EXPECT_EQ(ChooseModuleCurveVariant(curve), c.variant);
        for (float u : kRandoms)
        {
            // Four different times per call, so a lane mix-up shows.
            for (size_t first = 0; first + 4 <= sizeof(kTimes) / sizeof(kTimes[0]); first += 4)
            {
                const float randoms[4] = {u, u, u, u};
                float out[4];
                SampleModuleCurve4(curve, c.variant, kTimes + first, randoms, out);
                for (int lane = 0; lane < 4; ++lane)
                    EXPECT_NEAR(out[lane], PlainValue(curve, kTimes[first + lane], u), 1e-4f)
                        << "t " << kTimes[first + lane] << " u " << u;
            }
        }
    }
}

TEST(ModuleCurveSamplingTest, IntegralsMatchNumericIntegration)
{
    // 0.35 is the time of the middle key of kThreeKeys, so the integral is checked exactly where
    // one segment ends. Age 0 makes h zero, and the integral must then be 0.
    const float kAges[] = {0.0f, 0.2f, 0.35f, 0.6f, 1.0f};
    for (const SamplingCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        MinMaxCurve curve;
        MakeCurve(c, curve);
        const ModuleCurveIntegrator integrator(curve);
        EXPECT_EQ(integrator.GetVariant(), c.variant);
        for (float u : kRandoms)
            for (float age : kAges)
            {
                // Simpson's rule over the plain value.
                const int steps = 2000;
                const double h = age / steps;
                // End points weigh 1 and inner points alternate 4 and 2, which needs an even step
                // count. For a constant 2.5 and age 1 the weights add up to 6000, giving 6000 *
                // 2.5 * 0.0005 / 3 = 2.5.
                double sum = PlainValue(curve, 0.0f, u) + PlainValue(curve, age, u);
                for (int i = 1; i < steps; ++i)
                    sum += (i % 2 ? 4.0 : 2.0) * PlainValue(curve, static_cast<float>(i * h), u);
                const double expected = sum * h / 3.0;
                EXPECT_NEAR(integrator.Integrate(age, u), expected, 2e-3) << "age " << age << " u " << u;
            }
    }
}

TEST(ModuleCurveSamplingTest, VelocityCurvesTakeTheFormOnlyWhenAllThreeHaveIt)
{
    MinMaxCurve x;
    MinMaxCurve y;
    MinMaxCurve z;
    for (MinMaxCurve* c : {&x, &y, &z})
    {
        c->Reset(kMinMaxCurveCurve, 1.0f);
        SetKeys(c->GetOrCreateMaxCurve(), kThreeKeys);
        c->polynomialValid = c->BuildPolynomials();
    }
    EXPECT_EQ(ChooseModuleCurveVariant3(x, y, z), kModuleCurveOptimizedCurve);
    // The stored flag belongs to the old keys until BuildPolynomials runs again, so it is
    // refreshed before the choice is repeated. One axis without the form moves all three to the
    // plain variant.
    SetKeys(z.GetOrCreateMaxCurve(), kFourKeys);
    z.polynomialValid = z.BuildPolynomials();
    ASSERT_FALSE(z.polynomialValid);
    EXPECT_EQ(ChooseModuleCurveVariant3(x, y, z), kModuleCurvePlain);
    // The plain variant still gives each curve its own value.
    const float t[4] = {0.1f, 0.4f, 0.7f, 1.0f};
    const float u[4] = {0, 0, 0, 0};
    float out[4];
    SampleModuleCurve4(z, kModuleCurvePlain, t, u, out);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(out[i], PlainValue(z, t[i], 0.0f), 1e-5f);
}

TEST(ModuleCurveSamplingTest, SameParticleGetsTheSameValueOnAnyThread)
{
    MinMaxCurve curve;
    MakeCurve(kCases[5], curve);
    const uint32_t seeds[4] = {1u, 77u, 0xDEADBEEFu, 0xFFFFFFFFu};
    const float ages[4] = {0.05f, 0.3f, 0.62f, 0.97f};
    const auto sample = [&](float out[4])
    {
        float u[4];
        ModuleRandom01x4(seeds, kRandomOffsetSizeOverLifetime, u);
        SampleModuleCurve4(curve, ChooseModuleCurveVariant(curve), ages, u, out);
    };
    float here[4];
    sample(here);
    float there[4] = {};
    std::thread worker([&] { sample(there); });
    worker.join();
    // The worker has been joined, so its output is complete here. The comparison is by bits,
    // stricter than ==, which would accept 0 and -0 as equal.
    EXPECT_EQ(std::memcmp(here, there, sizeof(here)), 0);
}

// The stream by its definition: xorshift-128 seeded x = seed + offset, y = 1812433253 x + 1 and
// so on, each output's low 23 bits over 8388607.
float DefinedStream(uint32_t seed, uint32_t offset, int n)
{
    // Unsigned arithmetic wraps, so a seed near 2^32 plus an offset is well defined. A sum of 0
    // gives y = 1 and z = 1812433254, so the state is never all zero.
    uint32_t x = seed + offset;
    uint32_t y = 1812433253u * x + 1u;
    uint32_t z = 1812433253u * y + 1u;
    uint32_t w = 1812433253u * z + 1u;
    uint32_t r = 0;
    for (int i = 0; i < n; ++i)
    {
        const uint32_t t = x ^ (x << 11);
        r = w ^ (w >> 19) ^ t ^ (t >> 8);
        x = y;
        y = z;
        z = w;
        w = r;
    }
    // The divisor is 2^23 - 1, so 23 set bits give exactly 1 and both ends of 0 to 1 can occur.
    return static_cast<float>(r & 0x7FFFFFu) * (1.0f / 8388607.0f);
}

TEST(ModuleCurveSamplingTest, RandomStreamsFollowTheirDefinition)
{
    const uint32_t seeds[4] = {0u, 12345u, 0x80000000u, 0xFFFFFFF0u};
    const uint32_t offsets[] = {kRandomOffsetRotationOverLifetime, kRandomOffsetRotationBySpeed,
                                kRandomOffsetSizeOverLifetime, kRandomOffsetSizeBySpeed};
    for (uint32_t offset : offsets)
    {
        float single[4];
        ModuleRandom01x4(seeds, offset, single);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(single[i], DefinedStream(seeds[i], offset, 1)) << std::hex << offset;
    }
    float three[3][4];
    ModuleRandom01x4(seeds, kRandomOffsetVelocityOverLifetime, 3, three);
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(three[n][i], DefinedStream(seeds[i], kRandomOffsetVelocityOverLifetime, n + 1));
}

TEST(ModuleCurveSamplingTest, RotationSignFlipsByProportion)
{
    int negativeAtHalf = 0;
    for (uint32_t seed = 0; seed < 2000; ++seed)
    {
        // The sign is negative when the draw is at or below the proportion. A draw of exactly 0 is
        // therefore negative even at proportion 0, while at proportion 1 every draw is.
        const bool zero = ParticleRandom01(seed + kRandomOffsetRotationSign) == 0.0f;
        EXPECT_EQ(RotationDirectionSign(seed, 0.0f), zero ? -1.0f : 1.0f);
        EXPECT_EQ(RotationDirectionSign(seed, 1.0f), -1.0f);
        negativeAtHalf += RotationDirectionSign(seed, 0.5f) < 0.0f ? 1 : 0;
    }
    EXPECT_GT(negativeAtHalf, 800);
    EXPECT_LT(negativeAtHalf, 1200);
}

TEST(ModuleCurveSamplingTest, NormalizedSpeedClampsToTheRange)
{
    const Vector2f remap = ComputeSpeedRangeRemap(Vector2f(2.0f, 6.0f));
    // At rest, slower than the range, inside it (velocity and animated velocity summed), faster.
    const float vx[4] = {0.0f, 1.0f, 3.0f, 10.0f};
    const float vy[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float vz[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float ax[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float out[4];
    // Speed s maps to (s - 2) / 4 limited to 0..1: lane 2 has 3 + 1 = 4 and gives 0.5, lane 1
    // falls below the range, and lane 3 gives 2 before the limit. vy and vz double as zero
    // animated components.
    NormalizedSpeed4(vx, vy, vz, ax, vy, vz, remap, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], 1.0f);
    const Vector2f fromZero = ComputeSpeedRangeRemap(Vector2f(0.0f, 4.0f));
    NormalizedSpeed4(vy, vy, vy, vy, vy, vy, fromZero, out);
    EXPECT_EQ(out[0], 0.0f);
}
} // namespace ModuleCurveSamplingTests
