/*
 * Pins down the layout, arithmetic, edge cases and stored names of the small math types. The
 * layout is checked at compile time by static_assert, so a changed field stops the build before a
 * test runs. The runtime tests compare against results worked out by hand, using exact equality
 * where the result is exactly representable or a limit matters, and a tolerance where rounding
 * enters. For the stored names a recorder takes the place of a serializer and notes the order in
 * which a type hands over its fields.
 */
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// The value types are read and written field by field by serialization, the script side and
// the device: their layout is part of their contract.
template <typename T, size_t Size> constexpr bool IsPlainValue()
{
    // The size alone does not prove the layout. Trivial copying allows copies with memcpy, and
    // standard layout makes the offsetof checks below well defined.
    return sizeof(T) == Size && std::is_trivially_copyable<T>::value && std::is_standard_layout<T>::value &&
           std::is_trivially_destructible<T>::value;
}
static_assert(IsPlainValue<Vector2f, 8>(), "Vector2f layout");
static_assert(IsPlainValue<Vector3f, 12>(), "Vector3f layout");
static_assert(IsPlainValue<Vector4f, 16>(), "Vector4f layout");
static_assert(IsPlainValue<Quaternionf, 16>(), "Quaternionf layout");
static_assert(IsPlainValue<Matrix3x3f, 36>(), "Matrix3x3f layout");
static_assert(IsPlainValue<Matrix4x4f, 64>(), "Matrix4x4f layout");
static_assert(IsPlainValue<AABB, 24>(), "AABB layout");
static_assert(IsPlainValue<MinMaxAABB, 24>(), "MinMaxAABB layout");
static_assert(IsPlainValue<Plane, 16>(), "Plane layout");
// 96 bytes is exactly six planes of 16 bytes, with no room for further data.
static_assert(IsPlainValue<Frustum, 96>(), "Frustum layout");
static_assert(IsPlainValue<Rectf, 16>(), "Rectf layout");
static_assert(IsPlainValue<ColorRGBA, 16>(), "ColorRGBA layout");
static_assert(IsPlainValue<ColorRGBA32, 4>(), "ColorRGBA32 layout");
// A matrix declared without an initializer therefore holds unset values and must be filled before
// it is read.
static_assert(std::is_trivially_default_constructible<Matrix4x4f>::value, "no work in default construction");
// The size checks cannot see two swapped fields of equal type, so the offsets of selected fields
// are checked as well.
static_assert(offsetof(Quaternionf, w) == 12, "w is the last component");
static_assert(offsetof(AABB, m_Extent) == 12, "centre then extents");
static_assert(offsetof(Plane, distance) == 12, "normal then distance");
static_assert(offsetof(Rectf, height) == 12, "x, y, width, height");

TEST(MathVector, ConstantsAndBasicOperations)
{
    EXPECT_EQ(Vector3f(0, 0, 1), Cross(Vector3f::xAxis, Vector3f::yAxis));
    EXPECT_EQ(Vector3f(1, 0, 0), Cross(Vector3f::yAxis, Vector3f::zAxis));
    EXPECT_EQ(Vector3f(0, -1, 0), Cross(Vector3f::xAxis, Vector3f::zAxis));
    // In two dimensions the cross product is a single number: 1 * 1 - 2 * 2 = -3.
    EXPECT_EQ(-3.0f, Cross(Vector2f(1, 2), Vector2f(2, 1)));

    EXPECT_FLOAT_EQ(5.0f, Magnitude(Vector3f(3, 4, 0)));
    EXPECT_FLOAT_EQ(32.0f, Dot(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));
    EXPECT_FLOAT_EQ(70.0f, Dot(Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8)));
    EXPECT_TRUE(CompareApproximately(Vector3f(0.6f, 0.8f, 0), Normalize(Vector3f(3, 4, 0))));
    EXPECT_TRUE(CompareApproximately(Vector2f(0, 1), Normalize(Vector2f(0, 7))));
    EXPECT_EQ(Vector3f(2, -4, 9), Scale(Vector3f(1, 2, 3), Vector3f(2, -2, 3)));
    EXPECT_EQ(Vector3f(1, 5, 2), Max(Vector3f(1, 2, -3), Vector3f(0, 5, 2)));
    EXPECT_EQ(Vector3f(0, 2, -3), Min(Vector3f(1, 2, -3), Vector3f(0, 5, 2)));
    EXPECT_EQ(Vector3f(2, 3, 4), Lerp(Vector3f(0, 2, 4), Vector3f(4, 4, 4), 0.5f));
    // Projection keeps the part along the second vector whatever its length: 10 / 25 * 5 = 2 for
    // y. The zero vector on the next line has no direction, and the result is zero instead of NaN.
    EXPECT_EQ(Vector3f(0, 2, 0), Project(Vector3f(3, 2, -1), Vector3f(0, 5, 0)));
    EXPECT_EQ(Vector3f(0, 0, 0), Project(Vector3f(3, 2, -1), Vector3f::zero));

    Vector3f v(1, 2, 3);
    v[1] = 7;
    EXPECT_EQ(7.0f, v.y);
    EXPECT_EQ(3.0f, Vector4f(Vector3f(1, 2, 3), 4)[2]);
    // Empty braces zero the fields, unlike a plain declaration without them.
    EXPECT_EQ(Vector3f(0, 0, 0), Vector3f{});
}

TEST(MathVector, NormalizeSafeRejectsDegenerateInput)
{
    const Vector3f fallback(0, 1, 0);
    EXPECT_EQ(fallback, NormalizeSafe(Vector3f::zero, fallback));
    // Not zero, but too short for a reliable direction, so the fallback is returned as well.
    EXPECT_EQ(fallback, NormalizeSafe(Vector3f(1e-7f, 0, 0), fallback));
    EXPECT_EQ(fallback, NormalizeSafe(Vector3f(NAN, 0, 0), fallback));
    EXPECT_EQ(fallback, NormalizeSafe(Vector3f(HUGE_VALF, 0, 0), fallback));
    EXPECT_TRUE(CompareApproximately(Vector3f(0, 0, -1), NormalizeSafe(Vector3f(0, 0, -3), fallback)));
    // Without a fallback argument a quaternion falls back to the identity, and a vector to zero.
    EXPECT_EQ(Quaternionf::identity, NormalizeSafe(Quaternionf(0, 0, 0, 0)));
    EXPECT_EQ(Vector2f::zero, NormalizeSafe(Vector2f::zero));
}

TEST(MathUtility, ScalarHelpers)
{
    // NaN fails every ordered comparison, so a clamp has to be written to end at a bound; here it
    // is the lower one.
    EXPECT_EQ(0.0f, Clamp(NAN, 0.0f, 1.0f));
    EXPECT_EQ(1.0f, Clamp01(3.0f));
    EXPECT_EQ(0.25f, Clamp01(0.25f));
    EXPECT_EQ(-2, Clamp(-5, -2, 2));
    EXPECT_FLOAT_EQ(0.75f, InverseLerp(2, 6, 5));
    // Equal ends would divide by zero; the answer is 0 wherever the value lies.
    EXPECT_EQ(0.0f, InverseLerp(2, 2, 5));
    EXPECT_FLOAT_EQ(1.5f, Repeat(-0.5f, 2.0f));
    // The difference takes the short way round: from 0.1 back across zero to a full turn minus 0.1
    // is -0.2, not nearly a full turn forward.
    EXPECT_NEAR(-0.2, DeltaAngleRad(0.1f, kTwoPI - 0.1f), 1e-5);
    EXPECT_NEAR(0.2, DeltaAngleRad(kTwoPI - 0.1f, 0.1f), 1e-5);
    EXPECT_NEAR(kPI / 2, Deg2Rad(90), 1e-7);
    EXPECT_TRUE(CompareApproximately(1.0f, 1.0000005f));
    EXPECT_FALSE(CompareApproximately(1.0f, 1.00001f));
    EXPECT_TRUE(CompareApproximatelyRelative(1000000.0f, 1000000.5f));
    EXPECT_EQ(-3, FloorfToInt(-2.5f));
    // The half goes up to -2 and not away from zero to -3.
    EXPECT_EQ(-2, RoundfToInt(-2.5f));
    // 3e9 lies above the int range, so the result stops at the largest int.
    EXPECT_EQ(INT32_MAX, FloorfToInt(3e9f));
    EXPECT_EQ(0, RoundfToInt(NAN));

    // Fractions are cut toward zero before the range matters: 2147483647.9 still fits and gives
    // INT32_MAX, as does 2147483648.0, which is out of range and saturates. NaN becomes 0.
    const struct
    {
        double value;
        int32_t expected;
    } conversions[] = {{2.9, 2},
                       {-2.9, -2},
                       {2147483647.9, INT32_MAX},
                       {2147483648.0, INT32_MAX},
                       {-2147483648.9, INT32_MIN},
                       {-2147483649.0, INT32_MIN},
                       {1e30, INT32_MAX},
                       {-INFINITY, INT32_MIN},
                       {INFINITY, INT32_MAX},
                       {NAN, 0},
                       {-0.0, 0}};
    for (const auto& c : conversions)
        EXPECT_EQ(c.expected, SaturatingToInt32(c.value)) << c.value;

    // Exact powers stay as they are and zero becomes 1. The last row reaches the top bit, the
    // largest power that 32 bits can hold.
    const uint32_t powers[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {17, 32}, {1024, 1024}, {0x40000001u, 0x80000000u}};
    for (const auto& p : powers)
        EXPECT_EQ(p[1], NextPowerOfTwo(p[0])) << p[0];
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(64));
    EXPECT_FALSE(IsPowerOfTwo(96));
}

TEST(MathColor, PackedChannelOrder)
{
    // Red is the lowest byte of the number and alpha the highest, so opaque red reads 0xFF0000FF.
    const ColorRGBA32 red(0xFF0000FFu);
    EXPECT_EQ(255, red.GetR());
    EXPECT_EQ(0, red.GetG());
    EXPECT_EQ(0, red.GetB());
    EXPECT_EQ(255, red.GetA());
    const ColorRGBA asFloat(red);
    EXPECT_EQ(ColorRGBA(1, 0, 0, 1), asFloat);
    // The same order seen from the other side: 1 + (2 << 8) + (3 << 16) + (4 << 24).
    EXPECT_EQ(0x04030201u, ColorRGBA32(1, 2, 3, 4).rgba);
}

TEST(MathColor, FloatToByteConversion)
{
    struct Case
    {
        float value;
        uint8_t expected;
    };
    // value * 255 + 0.5, truncated, after clamping to 0..1.
    const Case cases[] = {{0.0f, 0}, {1.0f, 255},      {0.5f, 128},     {0.25f, 64}, {-3.0f, 0}, {7.0f, 255},
                          {NAN, 0},  {HUGE_VALF, 255}, {-HUGE_VALF, 0}, {0.001f, 0}, {0.002f, 1}};
    for (const Case& c : cases)
    {
        // For example 0.5 gives 127.5 + 0.5 = 128, 0.001 gives about 0.76 and is cut to 0, and
        // 0.002 gives about 1.01 and is cut to 1.
        EXPECT_EQ(c.expected, NormalizedToByte(c.value)) << c.value;
        const ColorRGBA32 packed(ColorRGBA(c.value, 0, 1, c.value));
        EXPECT_EQ(c.expected, packed.GetR()) << c.value;
        EXPECT_EQ(c.expected, packed.GetA()) << c.value;
        EXPECT_EQ(255, packed.GetB());
    }

    // Every byte survives the trip through float.
    for (int v = 0; v < 256; ++v)
    {
        // The channels get different values, so a swap of two of them would be noticed. The added
        // half absorbs the rounding of v / 255 * 255, which could otherwise be cut to v - 1.
        const ColorRGBA32 c(uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(v));
        EXPECT_EQ(c, ColorRGBA32(ColorRGBA(c))) << v;
    }
}

namespace
{
// Stands in for a serializer: the template accepts a field of any type, ignores its value and
// keeps the name in call order.
struct NameRecorder
{
    std::vector<std::string> names;
    template <typename T> void Transfer(T&, const char* name) { names.push_back(name); }
};

template <typename T> std::vector<std::string> StoredNames()
{
    // Zeroed with braces, because Transfer binds references to the fields and the types do not
    // have to initialize themselves.
    T value{};
    NameRecorder recorder;
    value.Transfer(recorder);
    return recorder.names;
}
} // namespace

TEST(MathVector, StoredFieldNames)
{
    typedef std::vector<std::string> Names;
    // The extra parentheses keep the macro from splitting the brace list at its commas. Order
    // counts as well as spelling, since whole lists are compared.
    EXPECT_EQ((Names{"x", "y"}), StoredNames<Vector2f>());
    EXPECT_EQ((Names{"x", "y", "z"}), StoredNames<Vector3f>());
    EXPECT_EQ((Names{"x", "y", "z", "w"}), StoredNames<Vector4f>());
    EXPECT_EQ((Names{"x", "y", "z", "w"}), StoredNames<Quaternionf>());
    EXPECT_EQ((Names{"m_Center", "m_Extent"}), StoredNames<AABB>());
    EXPECT_EQ((Names{"x", "y", "width", "height"}), StoredNames<Rectf>());
    EXPECT_EQ((Names{"r", "g", "b", "a"}), StoredNames<ColorRGBA>());
    EXPECT_EQ((Names{"rgba"}), StoredNames<ColorRGBA32>());

    EXPECT_STREQ("Vector3f", Vector3f::GetTypeString());
    EXPECT_STREQ("Quaternionf", Quaternionf::GetTypeString());
    EXPECT_STREQ("AABB", AABB::GetTypeString());
    EXPECT_STREQ("Plane", Plane::GetTypeString());
    EXPECT_STREQ("Rectf", Rectf::GetTypeString());
    EXPECT_STREQ("ColorRGBA", ColorRGBA::GetTypeString());
}
