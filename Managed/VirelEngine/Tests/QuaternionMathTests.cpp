/*
 * Checks the script quaternion's arithmetic in two ways: within a tolerance against a Hamilton
 * product worked in doubles, and exactly where rounding or the order of operations matters. The
 * double reference serves the product and the point rotation, and the bit reader serves the
 * constants, the signs of zeros and the hash. The tests share no changing state, so their order
 * does not matter.
 */
#include "Managed/VirelEngine/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using VirelEngine::Quaternion;
using VirelEngine::Vector3;

namespace
{
// Copies the bytes rather than casting the pointer, which would break C++ aliasing rules.
// Comparing patterns also tells -0.0f from 0.0f, which float equality does not.
uint32_t Bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

struct DoubleQuaternion
{
    double x, y, z, w;
};

DoubleQuaternion Multiply(DoubleQuaternion a, DoubleQuaternion b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
} // namespace

TEST(ScriptQuaternion, ConstantsHaveTheirBitPatterns)
{
    EXPECT_EQ(0x3C8EFA35u, Bits(VirelEngine::kQuaternionDegreesToRadians));
    EXPECT_EQ(0x42652EE1u, Bits(VirelEngine::kQuaternionRadiansToDegrees));
    EXPECT_EQ(0x3F7FFFEFu, Bits(VirelEngine::kQuaternionEqualityThreshold));
    EXPECT_EQ(0xBBBBBF2Fu, Bits(VirelEngine::kEulerWrapLowerBound));
    EXPECT_EQ(0x43B3FF44u, Bits(VirelEngine::kEulerWrapUpperBound));
    const Quaternion identity = Quaternion::identity();
    // The OR is zero just when x, y and z are positive zeros, since a -0.0f would leave 0x80000000
    // set.
    EXPECT_EQ(0u, Bits(identity.x) | Bits(identity.y) | Bits(identity.z));
    EXPECT_EQ(1.0f, identity.w);
}

TEST(ScriptQuaternion, ProductMatchesTheHamiltonProduct)
{
    const Quaternion a(0.1f, -0.7f, 0.3f, 0.6f);
    const Quaternion b(-0.4f, 0.2f, 0.5f, -0.75f);
    const Quaternion p = a * b;
    const DoubleQuaternion r = Multiply({0.1f, -0.7f, 0.3f, 0.6f}, {-0.4f, 0.2f, 0.5f, -0.75f});
    EXPECT_NEAR(r.x, p.x, 1e-6);
    EXPECT_NEAR(r.y, p.y, 1e-6);
    EXPECT_NEAR(r.z, p.z, 1e-6);
    EXPECT_NEAR(r.w, p.w, 1e-6);
    // Each component in the order written: ((w1 x2 + x1 w2) + y1 z2) - z1 y2 in floats.
    EXPECT_EQ(((a.w * b.x + a.x * b.w) + a.y * b.z) - a.z * b.y, p.x);
    // Float addition is not associative, so another grouping could differ in the last bit and fail
    // here while still passing the 1e-6 checks above.
    EXPECT_EQ(((a.w * b.w - a.x * b.x) - a.y * b.y) - a.z * b.z, p.w);
}

TEST(ScriptQuaternion, RotatingAPointMatchesTheSandwichProduct)
{
    const float half = 0.5f * 1.2f;
    // A turn of 1.2 radians about (0.6, 0, 0.8), a unit axis as 0.36 + 0.64 = 1. The conjugate
    // used below equals the inverse only at unit length.
    const Quaternion q(std::sin(half) * 0.6f, 0.0f, std::sin(half) * 0.8f, std::cos(half));
    const Vector3 p(1.5f, -2.0f, 0.25f);
    const Vector3 rotated = q * p;
    const DoubleQuaternion dq = {q.x, q.y, q.z, q.w};
    const DoubleQuaternion conj = {-dq.x, -dq.y, -dq.z, dq.w};
    const DoubleQuaternion r = Multiply(Multiply(dq, {p.x, p.y, p.z, 0.0}), conj);
    EXPECT_NEAR(r.x, rotated.x, 1e-5);
    EXPECT_NEAR(r.y, rotated.y, 1e-5);
    EXPECT_NEAR(r.z, rotated.z, 1e-5);

    // A quarter turn about z takes x to y.
    const float s = std::sqrt(0.5f);
    const Vector3 turned = Quaternion(0, 0, s, s) * Vector3(1, 0, 0);
    EXPECT_NEAR(0.0, turned.x, 1e-6);
    EXPECT_NEAR(1.0, turned.y, 1e-6);
    // No normalisation: a doubled quaternion scales the point by its squared length.
    const Vector3 scaled = Quaternion(0, 0, 0, 2) * Vector3(1, 0, 0);
    EXPECT_EQ(1.0f, scaled.x);
}

TEST(ScriptQuaternion, EqualityIsTheSignedDotProduct)
{
    const float s = std::sqrt(0.5f);
    const Quaternion a(s, 0, 0, s);
    const Quaternion minusA(-s, -0.0f, -0.0f, -s);
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == minusA);
    EXPECT_TRUE(a != minusA);
    const float shortLength = std::sqrt(0.9999f);
    const Quaternion shortQ(0, 0, 0, shortLength);
    // Its dot product with itself is about 0.9999, under the threshold of about 0.999999, so it
    // does not equal even itself.
    EXPECT_FALSE(shortQ == shortQ);
    EXPECT_EQ(((a.x * a.x + a.y * a.y) + a.z * a.z) + a.w * a.w, Quaternion::Dot(a, a));

    EXPECT_TRUE(Quaternion(NAN, 0, NAN, 1).EqualsValue(Quaternion(NAN, 0, NAN, 1)));
    EXPECT_FALSE(Quaternion(NAN, 0, 0, 1).EqualsValue(Quaternion(0, 0, NAN, 1)));
    EXPECT_TRUE(Quaternion(0.0f, 0, 0, 1).EqualsValue(Quaternion(-0.0f, 0, 0, 1)));
}

TEST(ScriptQuaternion, EulerDegreesWrapOnce)
{
    // -0.001 radians is about -0.0573 degrees and gains a turn; -0.0000999 is about -0.0057238,
    // just above the lower bound of about -0.0057296, and stays negative. 6.2831 is about
    // 359.9951, past the upper bound of about 359.9943, and becomes about -0.0049.
    struct Case
    {
        float radians;
        float degrees;
    } cases[] = {
        {-0.001f, -0.001f * 57.29578f + 360.0f},
        {-0.0000999f, -0.0000999f * 57.29578f},
        {6.2831f, 6.2831f * 57.29578f - 360.0f},
        {1.0f, 57.29578f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.degrees, Quaternion::EulerDegreesFromRadians(Vector3(c.radians, 0, 0)).x) << c.radians;
    EXPECT_NEAR(359.94272, Quaternion::EulerDegreesFromRadians(Vector3(-0.001f, 0, 0)).x, 1e-4);
    EXPECT_NEAR(-0.0057238, Quaternion::EulerDegreesFromRadians(Vector3(0, -0.0000999f, 0)).y, 1e-7);
    EXPECT_TRUE(std::isnan(Quaternion::WrapEulerDegrees(Vector3(0, 0, NAN)).z));
    // Only one wrap: an angle two turns below stays below the range.
    EXPECT_EQ(-720.0f + 360.0f, Quaternion::WrapEulerDegrees(Vector3(-720.0f, 0, 0)).x);

    const Vector3 radians = Quaternion::EulerRadiansFromDegrees(Vector3(90, 0, 0));
    EXPECT_EQ(1.5707964f, radians.x);
    EXPECT_EQ(90.0f * 0.017453292f, radians.x);
    EXPECT_EQ(0u, Bits(Quaternion::EulerRadiansFromDegrees(Vector3(0, 0, 0)).z));
}

TEST(ScriptQuaternion, HashCombinesTheFourPatterns)
{
    const Quaternion q(1, -2, -2, -2);
    // -2.0f is 0xC0000000. Shifting left by 2 pushes out both set bits and leaves 0, while signed
    // right shifts by 2 and 1 copy the sign bit and give 0xF0000000 and 0xE0000000. The expected
    // hash is 0x2F800000.
    const int32_t expected = static_cast<int32_t>(Bits(1.0f) ^ (Bits(-2.0f) << 2) ^ 0xF0000000u ^ 0xE0000000u);
    EXPECT_EQ(expected, q.GetHashCode());
}
