/*
 * Pins down the numeric results of Mathf, mainly at the edges: NaN, infinities, halves, empty
 * ranges and conversions beyond the int32_t range. Many expectations are exact, while tolerances
 * serve where a float result is held against one worked out in double precision. The damping tests
 * use ReferenceDamp for that, passing the velocity from step to result as Mathf does. The tests
 * share no state and can run in any order.
 */
#include "Managed/VirelEngine/Mathf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using VirelEngine::Mathf;

namespace
{
uint32_t Bits(float f)
{
    // Copying the bytes avoids reading a float through an integer pointer, which the aliasing
    // rules forbid.
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}
} // namespace

TEST(Mathf, EpsilonIsTheSmallestNormalFloat)
{
    // Exponent field 1 with an empty mantissa is 2^-126, about 1.18e-38. This is not FLT_EPSILON,
    // which is far larger.
    EXPECT_EQ(0x00800000u, Bits(Mathf::epsilon));
}

TEST(Mathf, ClampingAndInterpolation)
{
    // Lerp limits its factor to 0..1, so 1.5 ends at 20, while 0.25 gives 10 + 10 * 0.25 = 12.5.
    // Unlerp goes the other way, (5 - 2) / (6 - 2) = 0.75, and gives 0 for an empty range. Sign is
    // 1 for negative zero and NaN, as neither is less than zero.
    struct Case
    {
        float got;
        float expected;
    } cases[] = {
        {Mathf::Saturate(-0.5f), 0.0f},
        {Mathf::Saturate(2.0f), 1.0f},
        {Mathf::Saturate(0.25f), 0.25f},
        {Mathf::Lerp(10.0f, 20.0f, 1.5f), 20.0f},
        {Mathf::Lerp(10.0f, 20.0f, -1.0f), 10.0f},
        {Mathf::Lerp(10.0f, 20.0f, 0.25f), 12.5f},
        {Mathf::Unlerp(5.0f, 5.0f, 7.0f), 0.0f},
        {Mathf::Unlerp(2.0f, 6.0f, 5.0f), 0.75f},
        {Mathf::Unlerp(2.0f, 6.0f, 9.0f), 1.0f},
        {Mathf::Clamp(-3.0f, -2.0f, 2.0f), -2.0f},
        {Mathf::Clamp(3.0f, -2.0f, 2.0f), 2.0f},
        {Mathf::Sign(-0.0f), 1.0f},
        {Mathf::Sign(NAN), 1.0f},
        {Mathf::Sign(-1e-30f), -1.0f},
        {Mathf::Min(1.0f, 2.0f), 1.0f},
        {Mathf::Max(1.0f, 2.0f), 2.0f},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].expected, cases[i].got) << "case " << i;
    EXPECT_EQ(-2, Mathf::Clamp(-5, -2, 2));
    EXPECT_EQ(7, Mathf::Max(7, -7));
    // Min and Max pick by one comparison; Saturate keeps a NaN, so nothing turns it into 1.
    EXPECT_EQ(1.0f, Mathf::Min(NAN, 1.0f));
    EXPECT_TRUE(std::isnan(Mathf::Saturate(NAN)));
}

TEST(Mathf, RoundingHalvesToEvenAndConversionsSaturate)
{
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values beyond int32_t, such
    // as 3e9, stop at the nearest limit, where a plain cast would be undefined.
    struct Case
    {
        float value;
        float round;
        int32_t roundInt, ceilInt, floorInt;
    } cases[] = {
        {2.5f, 2.0f, 2, 3, 2},
        {3.5f, 4.0f, 4, 4, 3},
        {-2.5f, -2.0f, -2, -2, -3},
        {0.5f, 0.0f, 0, 1, 0},
        {-0.2f, -0.0f, 0, 0, -1},
        {3e9f, 3e9f, INT32_MAX, INT32_MAX, INT32_MAX},
        {-3e9f, -3e9f, INT32_MIN, INT32_MIN, INT32_MIN},
        {INFINITY, INFINITY, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases)
    {
        // Positive and negative zero compare equal, so the -0.2 row accepts either.
        EXPECT_EQ(c.round, Mathf::Round(c.value)) << c.value;
        EXPECT_EQ(c.roundInt, Mathf::RoundAsInt(c.value)) << c.value;
        EXPECT_EQ(c.ceilInt, Mathf::CeilingAsInt(c.value)) << c.value;
        EXPECT_EQ(c.floorInt, Mathf::FloorAsInt(c.value)) << c.value;
    }
    EXPECT_EQ(0, Mathf::RoundAsInt(NAN));
    EXPECT_EQ(0, Mathf::CeilingAsInt(NAN));
    EXPECT_EQ(0, Mathf::FloorAsInt(NAN));
}

TEST(Mathf, WrapBounceAndAngleDifference)
{
    // The result lies from 0 up to the length: -1 + 360 = 359 and 370 - 360 = 10.
    EXPECT_EQ(359.0f, Mathf::Wrap(-1.0f, 360.0f));
    EXPECT_EQ(10.0f, Mathf::Wrap(370.0f, 360.0f));
    EXPECT_TRUE(std::isnan(Mathf::Wrap(5.0f, 0.0f)));
    // Bounce runs up to the length and back again: 3 is one past 2, so it returns to 1.
    EXPECT_EQ(1.0f, Mathf::Bounce(3.0f, 2.0f));
    EXPECT_EQ(2.0f, Mathf::Bounce(2.0f, 2.0f));
    EXPECT_EQ(20.0f, Mathf::AngleDifference(350.0f, 10.0f));
    EXPECT_EQ(-20.0f, Mathf::AngleDifference(10.0f, 350.0f));
    // A half turn stays positive, but 181 is shorter the other way round: 181 - 360 = -179.
    EXPECT_EQ(180.0f, Mathf::AngleDifference(0.0f, 180.0f));
    EXPECT_EQ(-179.0f, Mathf::AngleDifference(0.0f, 181.0f));
}

TEST(Mathf, NearlyEqualScalesWithMagnitude)
{
    EXPECT_TRUE(Mathf::NearlyEqual(0.0f, 1e-40f));
    // A gap of about 1.1e-6 is too much at 1, yet a gap of about 0.9 passes at a million. Near
    // zero a tiny fixed allowance takes over, between 1e-40 and 1e-36.
    EXPECT_FALSE(Mathf::NearlyEqual(1.0f, 1.0000011f));
    EXPECT_TRUE(Mathf::NearlyEqual(1000000.0f, 1000000.9f));
    EXPECT_FALSE(Mathf::NearlyEqual(0.0f, 1e-36f));
    EXPECT_FALSE(Mathf::NearlyEqual(NAN, NAN));
}

TEST(Mathf, DoubleFunctionsAndLogarithm)
{
    EXPECT_EQ(static_cast<float>(std::sin(0.5)), Mathf::Sin(0.5f));
    EXPECT_EQ(static_cast<float>(std::cos(0.5)), Mathf::Cos(0.5f));
    // The base is widened from 1.1f, because the double 1.1 is a slightly different number.
    EXPECT_EQ(static_cast<float>(std::pow(static_cast<double>(1.1f), 2.5)), Mathf::Pow(1.1f, 2.5f));
    EXPECT_FLOAT_EQ(3.0f, Mathf::Log(8.0f, 2.0f));
    EXPECT_TRUE(std::isnan(Mathf::Log(8.0f, 1.0f)));
    EXPECT_TRUE(std::isnan(Mathf::Log(8.0f, 0.0f)));
    EXPECT_TRUE(std::isnan(Mathf::Log(8.0f, INFINITY)));
    EXPECT_EQ(0.0f, Mathf::Log(1.0f, 0.0f));
    EXPECT_EQ(3.0f, Mathf::Sqrt(9.0f));
    EXPECT_EQ(-2.0f, Mathf::Floor(-1.5f));
}

TEST(Mathf, MaxOf)
{
    EXPECT_EQ(0, Mathf::MaxOf(nullptr, 0));
    // All values are negative, so a maximum that started from 0 would be wrong.
    const int32_t values[] = {-5, -9, -2, -7};
    EXPECT_EQ(-2, Mathf::MaxOf(values, 4));
    EXPECT_EQ(-5, Mathf::MaxOf(values, 1));
}

namespace
{
// The damping steps computed in double precision, as a reference for the float code.
double ReferenceDamp(double current, double target, double& velocity, double smoothTime, double deltaTime)
{
    // The lower limit keeps the division below away from zero.
    smoothTime = std::max(0.0001, smoothTime);
    const double omega = 2.0 / smoothTime;
    const double x = omega * deltaTime;
    // A rational approximation of exp(-x), close for small x. Here x = 2 / 0.3 * 0.02, about
    // 0.133, gives a decay of about 0.875.
    const double decay = 1.0 / (1.0 + x + 0.48 * x * x + 0.235 * x * x * x);
    const double change = current - target;
    const double temp = (velocity + omega * change) * deltaTime;
    velocity = (velocity - omega * temp) * decay;
    return target + (change + temp) * decay;
}
} // namespace

TEST(Mathf, DampTowardsFollowsTheCriticallyDampedSteps)
{
    float velocity = 0.0f;
    const float output = Mathf::DampTowards(0.0f, 10.0f, &velocity, 0.3f, INFINITY, 0.02f);
    double referenceVelocity = 0.0;
    const double reference = ReferenceDamp(0.0, 10.0, referenceVelocity, 0.3, 0.02);
    // About 0.0796 and 7.78: the steps, not a rounder figure, decide the value.
    EXPECT_NEAR(reference, output, 1e-5);
    EXPECT_NEAR(0.0796, output, 1e-4);
    EXPECT_NEAR(referenceVelocity, velocity, 1e-4);
    EXPECT_NEAR(7.78, velocity, 0.01);

    // Smooth time 0 is raised to 0.0001, so both calls must agree exactly. Each needs its own
    // velocity, since the call writes to it.
    float v0 = 1.5f, v1 = 1.5f;
    EXPECT_EQ(Mathf::DampTowards(2.0f, 7.0f, &v1, 0.0001f, INFINITY, 0.016f),
              Mathf::DampTowards(2.0f, 7.0f, &v0, 0.0f, INFINITY, 0.016f));
    EXPECT_EQ(v1, v0);
}

TEST(Mathf, DampTowardsLimitsSpeedAndStopsAtTheTarget)
{
    // A max speed of 1 over smooth time 1 lets the change be at most 1 per call's reach.
    float velocity = 0.0f;
    const float limited = Mathf::DampTowards(0.0f, 100.0f, &velocity, 1.0f, 1.0f, 0.1f);
    double referenceVelocity = 0.0;
    // The reach is speed times smooth time, 1 * 1, so the distance of 100 is cut to 1 and the step
    // equals one from 0 towards 1.
    const double reference = ReferenceDamp(0.0, 1.0, referenceVelocity, 1.0, 0.1);
    EXPECT_NEAR(reference, limited, 1e-5);

    // A step that would overshoot ends on the target with no velocity left.
    velocity = 500.0f;
    EXPECT_EQ(10.0f, Mathf::DampTowards(9.99f, 10.0f, &velocity, 0.3f, INFINITY, 0.02f));
    EXPECT_EQ(0.0f, velocity);

    // A paused frame (delta time 0) at the target keeps the velocity a number.
    velocity = 0.0f;
    EXPECT_EQ(5.0f, Mathf::DampTowards(5.0f, 5.0f, &velocity, 0.3f, INFINITY, 0.0f));
    EXPECT_EQ(0.0f, velocity);
}

TEST(Mathf, DampAngleTowardsTakesTheShortWayRound)
{
    float angleVelocity = 0.0f;
    float plainVelocity = 0.0f;
    // From 350 to 10 is +20 degrees: the same as damping from 350 towards 370.
    EXPECT_EQ(Mathf::DampTowards(350.0f, 370.0f, &plainVelocity, 0.2f, INFINITY, 0.02f),
              Mathf::DampAngleTowards(350.0f, 10.0f, &angleVelocity, 0.2f, INFINITY, 0.02f));
    EXPECT_EQ(plainVelocity, angleVelocity);
    // A positive velocity rules out the long way, 340 degrees downwards.
    EXPECT_GT(angleVelocity, 0.0f);
}
