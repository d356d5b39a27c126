/*
 * Checks the native value types for matrices, bounds, colours and layer masks: their memory
 * layout, arithmetic, hashes and conversions. Two kinds of equality are kept apart: EqualsValue
 * compares exactly but lets NaN match NaN, while == on Bounds and Color forgives tiny differences.
 * Expected values are small enough to work out by hand, or come from sums taken in double
 * precision. Each test builds its own values.
 */
#include "Managed/VirelEngine/Bounds.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Matrix4x4.h"

#include <gtest/gtest.h>

#include <cmath>

using VirelEngine::Bounds;
using VirelEngine::Color;
using VirelEngine::Color32;
using VirelEngine::Matrix4x4;
using VirelEngine::Vector3;
using VirelEngine::Vector4;

namespace
{
// Gives all 16 cells different values, so mixed-up rows and columns show. With base 1, row 2,
// column 3 holds 1 + 5.5 - 9 = -2.5.
Matrix4x4 Sample(float base)
{
    Matrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.At(r, c) = base + static_cast<float>(r * 4 + c) * 0.5f - static_cast<float>(c * c);
    return m;
}
} // namespace

TEST(ScriptMatrix, LayoutIsColumnOrder)
{
    const Matrix4x4 m(Vector4(1, 2, 3, 4), Vector4(5, 6, 7, 8), Vector4(9, 10, 11, 12), Vector4(13, 14, 15, 16));
    // Walks the floats in memory order. Whole columns follow one another, so index 1 is m10 and
    // index 4 is m01.
    const float* raw = &m.m00;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<float>(i + 1), raw[i]);
    EXPECT_EQ(2.0f, m.m10);
    EXPECT_EQ(5.0f, m.m01);
    EXPECT_TRUE(m.ColumnAt(2).EqualsValue(Vector4(9, 10, 11, 12)));
    EXPECT_TRUE(Matrix4x4::IsColumnIndex(3));
    EXPECT_FALSE(Matrix4x4::IsColumnIndex(4));
    EXPECT_FALSE(Matrix4x4::IsColumnIndex(-1));
    const Matrix4x4 zero = Matrix4x4::zero();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0.0f, (&zero.m00)[i]);
}

TEST(ScriptMatrix, ProductAndPointTransforms)
{
    const Matrix4x4 a = Sample(1.0f), b = Sample(-2.0f);
    const Matrix4x4 p = a * b;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a.At(r, k)) * b.At(k, c);
            // The tolerance covers the rounding of the float product against the sum in double.
            EXPECT_NEAR(sum, p.At(r, c), 1e-4) << r << "," << c;
        }
    EXPECT_TRUE((Matrix4x4::identity() * a).EqualsValue(a));

    const Vector3 point(1.5f, -2.0f, 3.0f);
    EXPECT_TRUE(Matrix4x4::identity().MultiplyPoint(point).EqualsValue(point));
    Matrix4x4 projective = Matrix4x4::identity();
    projective.m03 = 10.0f; // translation x
    projective.m32 = 1.0f;  // w = z + 1
    const Vector3 projected = projective.MultiplyPoint(point);
    // The point has z = 3, so w is 4 and x becomes (1.5 + 10) / 4 = 2.875.
    EXPECT_EQ((1.5f + 10.0f) * (1.0f / 4.0f), projected.x);
    EXPECT_EQ(-2.0f * (1.0f / 4.0f), projected.y);
    // The affine form adds the translation but does not divide by w, so x is 11.5. MultiplyVector
    // leaves out the translation too.
    EXPECT_TRUE(projective.MultiplyPointAffine(point).EqualsValue(Vector3(11.5f, -2.0f, 3.0f)));
    EXPECT_TRUE(projective.MultiplyVector(point).EqualsValue(point));
    // A zero w gives infinities, not an error.
    Matrix4x4 flat = Matrix4x4::zero();
    // With this as the only non-zero cell, x comes out as 1 and w as 0.
    flat.m00 = 1.0f;
    EXPECT_TRUE(std::isinf(flat.MultiplyPoint(Vector3(1, 0, 0)).x));
}

TEST(ScriptMatrix, HashAndEqualsByColumn)
{
    const Matrix4x4 m = Sample(3.0f);
    EXPECT_EQ(VirelEngine::HashCombine(m.ColumnAt(0).GetHashCode(), m.ColumnAt(1).GetHashCode(),
                                       m.ColumnAt(2).GetHashCode(), m.ColumnAt(3).GetHashCode()),
              m.GetHashCode());
    Matrix4x4 other = m;
    EXPECT_TRUE(other.EqualsValue(m));
    // NaN is unequal to itself under ==, so the copy below matches only because EqualsValue treats
    // two NaNs as equal.
    other.m23 = NAN;
    EXPECT_FALSE(other.EqualsValue(m));
    Matrix4x4 sameNaN = other;
    EXPECT_TRUE(sameNaN.EqualsValue(other));
}

TEST(ScriptBounds, CornersGrowAndCompare)
{
    // The constructor takes a centre and a full size and stores half the size: (2, 4, 6) becomes
    // extents (1, 2, 3).
    Bounds b(Vector3(1, 2, 3), Vector3(2, 4, 6));
    EXPECT_TRUE(b.m_Extents.EqualsValue(Vector3(1, 2, 3)));
    EXPECT_TRUE(b.size().EqualsValue(Vector3(2, 4, 6)));
    EXPECT_TRUE(b.lowCorner().EqualsValue(Vector3(0, 0, 0)));
    EXPECT_TRUE(b.highCorner().EqualsValue(Vector3(2, 4, 6)));

    const Bounds before = b;
    b.GrowToInclude(Vector3(1, 1, 1));
    EXPECT_TRUE(b.EqualsValue(before));
    // Moves only the sides that the point lies beyond: the low x goes from 0 to -2 and the high y
    // from 4 to 5, while z is already inside.
    b.GrowToInclude(Vector3(-2, 5, 3));
    EXPECT_TRUE(b.lowCorner().EqualsValue(Vector3(-2, 0, 0)));
    EXPECT_TRUE(b.highCorner().EqualsValue(Vector3(2, 5, 6)));

    Bounds near = before;
    // Large enough to change the float at 1, yet within the tolerance of ==. The 0.001 added
    // further down is beyond it.
    near.m_Center.x += 0.000001f;
    EXPECT_TRUE(near == before);
    EXPECT_FALSE(near.EqualsValue(before));
    near.m_Extents.y += 0.001f;
    EXPECT_TRUE(near != before);
    // The shift matters here: centre and extents are both (1, 2, 3), so a plain xor of their equal
    // hashes would be 0.
    EXPECT_EQ(before.m_Center.GetHashCode() ^ VirelEngine::HashShiftLeft(before.m_Extents.GetHashCode(), 2),
              before.GetHashCode());
    b.set_size(Vector3(8, 8, 8));
    EXPECT_TRUE(b.m_Extents.EqualsValue(Vector3(4, 4, 4)));
}

TEST(ScriptColor, MixScaleAndComparison)
{
    EXPECT_EQ(1.0f, Color(0.1f, 0.2f, 0.3f).a);
    // The factor is limited to 1, so 2 gives the second colour and does not run past it.
    const Color mixed = Color::Mix(Color(0, 0, 0, 0), Color(1, 0.5f, 0.25f, 1), 2.0f);
    EXPECT_TRUE(mixed.EqualsValue(Color(1, 0.5f, 0.25f, 1)));
    EXPECT_TRUE(Color::Mix(Color(0, 0, 0, 0), Color(1, 1, 1, 1), 0.25f).EqualsValue(Color(0.25f, 0.25f, 0.25f, 0.25f)));
    // Scaling includes alpha, so 4 becomes 2, and nothing is limited to 1.
    EXPECT_TRUE((Color(0.5f, 1, 2, 4) * 0.5f).EqualsValue(Color(0.25f, 0.5f, 1, 2)));
    EXPECT_TRUE(Color::opaqueBlack().EqualsValue(Color(0, 0, 0, 1)));
    EXPECT_TRUE(Color(0, 0, 0, 0) == Color(0.000001f, 0, 0, 0));
    EXPECT_FALSE(Color(0, 0, 0, 0).EqualsValue(Color(0.000001f, 0, 0, 0)));
    EXPECT_TRUE(Color(NAN, 0, 0, 1).EqualsValue(Color(NAN, 0, 0, 1)));
    EXPECT_EQ(Vector4(0.1f, 0.2f, 0.3f, 0.4f).GetHashCode(), Color(0.1f, 0.2f, 0.3f, 0.4f).GetHashCode());
}

TEST(ScriptColor, Color32ConversionSaturatesAndTruncates)
{
    struct Case
    {
        float channel;
        // The channel is limited to 0..1, multiplied by 255 and cut off, not rounded: 0.5 gives
        // 127.5 and so 127, 0.999 gives about 254.7 and so 254. NaN becomes 0.
        uint8_t expected;
    } cases[] = {{1.2f, 255},   {-0.1f, 0}, {0.5f, 127},     {1.0f, 255},
                 {0.999f, 254}, {NAN, 0},   {INFINITY, 255}, {-INFINITY, 0}};
    for (const Case& c : cases)
    {
        const Color32 converted = Color(c.channel, c.channel, c.channel, c.channel);
        EXPECT_EQ(c.expected, converted.r) << c.channel;
        EXPECT_EQ(c.expected, converted.a) << c.channel;
    }
    const Color32 mixed = Color(1.2f, -0.1f, 0.5f, 1.0f);
    EXPECT_EQ(255, mixed.r);
    EXPECT_EQ(0, mixed.g);
    EXPECT_EQ(127, mixed.b);
    EXPECT_EQ(255, mixed.a);
    // The way back divides by 255, so 51 becomes 0.2.
    const Color back = Color32(255, 0, 51, 102);
    EXPECT_TRUE(back.EqualsValue(Color(1.0f, 0.0f, 51 / 255.0f, 102 / 255.0f)));
}

TEST(ScriptColor, LayerMaskKeepsItsBits)
{
    // Sets the highest and lowest bits, which makes the int32_t negative; both ways of reading the
    // mask must keep the sign bit.
    const VirelEngine::LayerMask mask = VirelEngine::LayerMask::FromInt(static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(static_cast<int32_t>(0x80000001u), mask.maskBits());
    EXPECT_EQ(static_cast<int32_t>(0x80000001u), static_cast<int32_t>(mask));
}
