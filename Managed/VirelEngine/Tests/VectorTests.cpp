/*
 * Checks the script vector types against exact expected floats: two kinds of equality,
 * normalising, interpolation, component access, conversions and hash codes. The tests share no
 * state, so they can run in any order. Results are compared without a margin, so a change in
 * rounding or in the order of operations can fail here.
 */
#include "Managed/VirelEngine/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using VirelEngine::Vector2;
using VirelEngine::Vector3;
using VirelEngine::Vector4;

namespace
{
// Copies the representation with memcpy, since reading a float through an int32_t pointer breaks
// the aliasing rules; 1.0f gives 0x3F800000.
int32_t Bits(float f)
{
    int32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}
} // namespace

TEST(ScriptVectors, ToleranceEqualityAgainstExactEquals)
{
    struct Case
    {
        Vector3 a, b;
        // The expected results of operator== and of EqualsValue, which disagree on tiny
        // differences and on NaN.
        bool tolerant, exact;
    } cases[] = {
        {Vector3(0, 0, 0), Vector3(0.000001f, 0, 0), true, false},
        {Vector3(0, 0, 0), Vector3(0.00001f, 0, 0), false, false},
        {Vector3(1, 2, 3), Vector3(1, 2, 3), true, true},
        {Vector3(0.0f, 0, 0), Vector3(-0.0f, 0, 0), true, true},
        {Vector3(NAN, 0, 0), Vector3(NAN, 0, 0), false, true},
        {Vector3(NAN, 0, 0), Vector3(1, 0, 0), false, false},
    };
    // The tolerance applies to the squared distance and is strict: 0.000001 squares to about 1e-12
    // and passes, while 0.00001 squares to exactly the tolerance and fails. NaN fails every
    // ordered comparison, yet EqualsValue accepts NaN against NaN.
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.tolerant, c.a == c.b) << c.a.x << " " << c.b.x;
        EXPECT_EQ(!c.tolerant, c.a != c.b) << c.a.x << " " << c.b.x;
        EXPECT_EQ(c.exact, c.a.EqualsValue(c.b)) << c.a.x << " " << c.b.x;
    }
    EXPECT_TRUE(Vector2(0, 0) == Vector2(0.000001f, 0));
    EXPECT_FALSE(Vector2(0, 0) == Vector2(0, 0.00001f));
    EXPECT_TRUE(Vector4(0, 0, 0, 0) == Vector4(0, 0, 0, 0.000001f));
    EXPECT_FALSE(Vector4(0, 0, 0, 0) == Vector4(0, 0, 0, 0.00001f));
    EXPECT_TRUE(Vector4(NAN, 1, 2, 3).EqualsValue(Vector4(NAN, 1, 2, 3)));
    EXPECT_FALSE(Vector4(NAN, 1, 2, 3) == Vector4(NAN, 1, 2, 3));
    // The tolerance is the float product 1e-5 * 1e-5.
    EXPECT_EQ(1e-5f * 1e-5f, VirelEngine::kVectorEqualityTolerance);
}

TEST(ScriptVectors, NormalizeDividesOrGivesZero)
{
    const Vector3 n = Vector3::Normalize(Vector3(3, 0, 4));
    EXPECT_EQ(3.0f / 5.0f, n.x);
    EXPECT_EQ(0.0f, n.y);
    EXPECT_EQ(4.0f / 5.0f, n.z);
    // A length of 1e-6 is too short to normalise, so the result is zero and not (1, 0, 0).
    const Vector3 small = Vector3::Normalize(Vector3(1e-6f, 0, 0));
    EXPECT_TRUE(small.EqualsValue(Vector3(0, 0, 0)));
    EXPECT_TRUE(Vector3::Normalize(Vector3(NAN, 0, 0)).EqualsValue(Vector3(0, 0, 0)));
    // Division, not a reciprocal multiply: the two differ in the last bit for this vector.
    const Vector3 v(4 * 0.37f, 1, 2);
    const float m = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Guards the premise: if both formulas agreed here, the next check could not tell them apart.
    ASSERT_NE(v.x / m, v.x * (1.0f / m));
    EXPECT_EQ(v.x / m, v.normalized().x);
    EXPECT_EQ(5.0f, Vector3(3, 4, 0).magnitude());
    EXPECT_EQ(25.0f, Vector3(3, 4, 0).sqrMagnitude());
    EXPECT_EQ(5.0f, Vector3::Distance(Vector3(1, 1, 1), Vector3(4, 5, 1)));
    EXPECT_EQ(5.0f, Vector2::Distance(Vector2(1, 1), Vector2(4, 5)));
}

TEST(ScriptVectors, LerpClampsAndMinMaxPickPerComponent)
{
    const Vector3 a(0, 10, -4), b(2, 20, 4);
    // Factors outside 0 to 1 give the end points themselves, with no extrapolation.
    EXPECT_TRUE(Vector3::Lerp(a, b, -1.0f).EqualsValue(a));
    EXPECT_TRUE(Vector3::Lerp(a, b, 2.0f).EqualsValue(b));
    EXPECT_TRUE(Vector3::Lerp(a, b, 0.5f).EqualsValue(Vector3(1, 15, 0)));
    EXPECT_TRUE(Vector3::Min(Vector3(1, 5, -2), Vector3(2, 4, -3)).EqualsValue(Vector3(1, 4, -3)));
    EXPECT_TRUE(Vector3::Max(Vector3(1, 5, -2), Vector3(2, 4, -3)).EqualsValue(Vector3(2, 5, -2)));
    EXPECT_EQ(32.0f, Vector3::Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)));
    EXPECT_EQ(70.0f, Vector4::Dot(Vector4(1, 2, 3, 4), Vector4(5, 6, 7, 8)));
    EXPECT_TRUE(Vector2::Scale(Vector2(2, 3), Vector2(4, -1)).EqualsValue(Vector2(8, -3)));
}

TEST(ScriptVectors, IndexersConversionsAndConstructors)
{
    Vector2 v2(1, 2);
    Vector3 v3(1, 2, 3);
    Vector4 v4(1, 2, 3, 4);
    EXPECT_EQ(2.0f, *v2.At(1));
    // An index outside the components yields null, negative ones included.
    EXPECT_EQ(nullptr, v2.At(2));
    EXPECT_EQ(nullptr, v2.At(-1));
    EXPECT_EQ(3.0f, *v3.At(2));
    EXPECT_EQ(nullptr, v3.At(3));
    EXPECT_EQ(4.0f, *v4.At(3));
    EXPECT_EQ(nullptr, v4.At(4));
    *v3.At(0) = 9.0f;
    // At points into the vector itself, so the write shows up in x.
    EXPECT_EQ(9.0f, v3.x);

    // Copy initialisation compiles only while the conversion stays implicit; z becomes 0.
    const Vector3 widened = Vector2(1, 2);
    EXPECT_TRUE(widened.EqualsValue(Vector3(1, 2, 0)));
    const Vector2 narrowed = Vector3(1, 2, 3);
    EXPECT_TRUE(narrowed.EqualsValue(Vector2(1, 2)));
    EXPECT_EQ(0.0f, Vector3(5, 6).z);
    EXPECT_TRUE((-Vector3(1, -2, 3)).EqualsValue(Vector3(-1, 2, -3)));
    EXPECT_TRUE(Vector3::back().EqualsValue(Vector3(0, 0, -1)));
}

TEST(ScriptVectors, HashCodesShiftBitPatterns)
{
    const int32_t one = Bits(1.0f);
    EXPECT_EQ(one, Vector2(1, 0).GetHashCode());
    // The shift goes through uint32_t because a signed left shift may overflow: 0x3F800000 becomes
    // 0xFE000000.
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(one) << 2), Vector2(0, 1).GetHashCode());
    // A negative pattern shifts right with its sign: -2.0 is 0xC0000000, >> 2 is 0xF0000000.
    EXPECT_EQ(static_cast<int32_t>(0xF0000000u), Vector3(0, 0, -2.0f).GetHashCode());
    // The w component shifts by one, so 0xC0000000 becomes 0xE0000000.
    EXPECT_EQ(static_cast<int32_t>(0xE0000000u), Vector4(0, 0, 0, -2.0f).GetHashCode());
    // -2.0 << 2 drops the top bits instead of overflowing.
    EXPECT_EQ(0, Vector2(0, -2.0f).GetHashCode());
    EXPECT_EQ(Bits(1.0f) ^ static_cast<int32_t>(static_cast<uint32_t>(Bits(2.0f)) << 2) ^ (Bits(3.0f) >> 2) ^
                  (Bits(4.0f) >> 1),
              Vector4(1, 2, 3, 4).GetHashCode());
}
