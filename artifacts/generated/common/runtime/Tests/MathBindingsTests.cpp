// The random and rotation bindings against the generator and the conversions written out here.
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Random.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using Bindings::ManagedQuaternion;
using Bindings::ManagedVector3;

// These pointer types are written by hand and must agree with the bindings, because Resolve is
// given only a text signature and the type to return. Quaternions and vectors travel by pointer,
// and the last pointer receives the result.
typedef float (*RangeFunction)(float, float);
typedef int32_t (*RangeIntFunction)(int32_t, int32_t);
typedef void (*InverseFunction)(const ManagedQuaternion*, ManagedQuaternion*);
typedef void (*ToEulerFunction)(const ManagedQuaternion*, ManagedVector3*);
typedef void (*FromEulerFunction)(const ManagedVector3*, ManagedQuaternion*);

// Comparing bits tells -0.0f from 0.0f, which compare equal as floats, and it shows a difference
// of a single rounding step.
uint32_t Bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

float FromBits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// One xorshift-128 step as the generator is specified: the state becomes (y, z, w, w').
uint32_t Step(uint32_t state[4])
{
    // Unsigned shifts drop the bits that leave the word, so the step is defined for every state.
    // It also advances the caller's array, which keeps the test's copy level with the global
    // generator.
    uint32_t t = state[0] ^ (state[0] << 11);
    t = t ^ (t >> 8);
    const uint32_t w = state[3] ^ (state[3] >> 19) ^ t;
    state[0] = state[1];
    state[1] = state[2];
    state[2] = state[3];
    state[3] = w;
    return w;
}

void SetGlobal(const uint32_t state[4])
{
    GetGlobalRandom() = RandomState{state[0], state[1], state[2], state[3]};
}

bool GlobalEquals(const uint32_t state[4])
{
    const RandomState& s = GetGlobalRandom();
    // All four words are compared, so a call that draws once too often or not at all is noticed.
    return s.x == state[0] && s.y == state[1] && s.z == state[2] && s.w == state[3];
}

class MathBindingsTest : public testing::Test
{
protected:
    // The generator is global, so its state is put back after each test; otherwise the seeds used
    // here would change what later tests draw.
    void SetUp() override { m_Saved = GetGlobalRandom(); }
    void TearDown() override { GetGlobalRandom() = m_Saved; }
    RandomState m_Saved;
};

TEST_F(MathBindingsTest, FloatRangeFollowsTheGeneratorBitForBit)
{
    RangeFunction range =
        bindingstest::Resolve<RangeFunction>("VirelEngine.Random::Range(System.Single,System.Single)");
    ASSERT_NE(nullptr, range);
    // This float is one step above 2^-23. The largest draw, 0x7FFFFF, times plain 2^-23 would give
    // 1 - 2^-23; with this scale the product rounds to exactly 1, so the first bound can be
    // reached.
    const float scale = FromBits(0x34000001u);
    uint32_t state[4] = {123456789u, 362436069u, 521288629u, 88675123u};
    SetGlobal(state);
    // Forty rounds use each pair eight times. The pairs include reversed and equal bounds; the
    // equal pair still moves the generator, unlike equal bounds in the integer range.
    const float bounds[][2] = {{0.0f, 1.0f}, {-5.0f, 5.0f}, {10.0f, -3.5f}, {1e30f, -1e30f}, {2.0f, 2.0f}};
    for (int round = 0; round < 40; ++round)
    {
        const float a = bounds[round % 5][0], b = bounds[round % 5][1];
        const float t = static_cast<float>(Step(state) & 0x7FFFFFu) * scale;
        // The weight t belongs to the first bound. Rewriting this as b + t * (a - b) could round
        // differently and fail the bit comparison.
        const float expected = t * a + (1.0f - t) * b;
        EXPECT_EQ(Bits(expected), Bits(range(a, b))) << round;
        EXPECT_TRUE(GlobalEquals(state)) << round;
    }

    // With x = 0 the step's output is w ^ (w >> 19): all low 23 bits set gives exactly a, none b.
    const uint32_t allSet[4] = {0u, 1u, 2u, 0x7FFFF0u};
    // With x = 0, t is 0. 0x7FFFF0 >> 19 is 15, and 0x7FFFF0 ^ 15 is 0x7FFFFF, so the scaled draw
    // is exactly 1.
    SetGlobal(allSet);
    EXPECT_EQ(3.25f, range(3.25f, -8.0f));
    const uint32_t noneSet[4] = {0u, 1u, 2u, 0u};
    SetGlobal(noneSet);
    EXPECT_EQ(-8.0f, range(3.25f, -8.0f));
}

TEST_F(MathBindingsTest, IntegerRangeFollowsTheGeneratorAndItsBounds)
{
    RangeIntFunction range =
        bindingstest::Resolve<RangeIntFunction>("VirelEngine.Random::RandomRangeInt(System.Int32,System.Int32)");
    ASSERT_NE(nullptr, range);
    uint32_t state[4] = {0xDEADBEEFu, 0x01234567u, 0x89ABCDEFu, 0x0F1E2D3Cu};
    SetGlobal(state);

    // Equal bounds: the bound, and the generator does not move.
    EXPECT_EQ(5, range(5, 5));
    EXPECT_TRUE(GlobalEquals(state));

    // The INT_MIN and INT_MAX pairs have a width of 0xFFFFFFFF, which fits uint32_t but not
    // int32_t.
    const int32_t bounds[][2] = {{0, 1},   {1, 0}, {-10, 10}, {10, -10}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN},
                                 {7, 1000}};
    for (int round = 0; round < 70; ++round)
    {
        const int32_t a = bounds[round % 7][0], b = bounds[round % 7][1];
        const uint32_t r = Step(state);
        const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
        // Working in unsigned values avoids signed overflow. The first bound is included and the
        // second is not: from 10 to -10 the width is 20, r % 20 is 0 to 19, and the results run
        // from 10 down to -9.
        const int32_t expected =
            a < b ? static_cast<int32_t>(ua + r % (ub - ua)) : static_cast<int32_t>(ua - r % (ua - ub));
        const int32_t got = range(a, b);
        EXPECT_EQ(expected, got) << a << " " << b;
        if (a < b)
            EXPECT_TRUE(got >= a && got < b) << got;
        else
            EXPECT_TRUE(got > b && got <= a) << got;
        EXPECT_TRUE(GlobalEquals(state)) << round;
    }
}

TEST_F(MathBindingsTest, InverseFlipsTheSignsOfTheVectorPart)
{
    InverseFunction inverse = bindingstest::Resolve<InverseFunction>(
        "VirelEngine.Quaternion::INTERNAL_CALL_Inverse(VirelEngine.Quaternion&,VirelEngine.Quaternion&)");
    ASSERT_NE(nullptr, inverse);
    // Expected values are bit patterns because negating 0.0f gives 0x80000000, which a float
    // comparison would accept as plain zero.
    struct Case
    {
        ManagedQuaternion in;
        uint32_t bits[4];
    } cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, {Bits(-0.5f), Bits(-0.5f), Bits(-0.5f), Bits(0.5f)}},
        {{0.0f, 0.0f, 0.0f, 1.0f}, {0x80000000u, 0x80000000u, 0x80000000u, Bits(1.0f)}},
        // Not normalised: a long quaternion stays long.
        {{2.0f, -4.0f, 0.0f, 3.0f}, {Bits(-2.0f), Bits(4.0f), 0x80000000u, Bits(3.0f)}},
    };
    for (const Case& c : cases)
    {
        // The nines make a component that the call leaves unwritten fail its check.
        ManagedQuaternion out = {9, 9, 9, 9};
        inverse(&c.in, &out);
        EXPECT_EQ(c.bits[0], Bits(out.x));
        EXPECT_EQ(c.bits[1], Bits(out.y));
        EXPECT_EQ(c.bits[2], Bits(out.z));
        EXPECT_EQ(c.bits[3], Bits(out.w));
    }
}

TEST_F(MathBindingsTest, EulerConversionsNormaliseAndUseTheDefaultOrder)
{
    ToEulerFunction toEuler = bindingstest::Resolve<ToEulerFunction>(
        "VirelEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad(VirelEngine.Quaternion&,VirelEngine.Vector3&)");
    FromEulerFunction fromEuler = bindingstest::Resolve<FromEulerFunction>(
        "VirelEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(VirelEngine.Vector3&,VirelEngine.Quaternion&)");
    ASSERT_TRUE(toEuler != nullptr && fromEuler != nullptr);

    // Z first, then X, then Y: qy * qx * qz of the half angles.
    const ManagedVector3 angles = {0.3f, -1.1f, 2.0f};
    // A turn about one axis has the sine of the half angle on that axis and the cosine in w.
    const Quaternionf qx(std::sin(angles.x * 0.5f), 0, 0, std::cos(angles.x * 0.5f));
    const Quaternionf qy(0, std::sin(angles.y * 0.5f), 0, std::cos(angles.y * 0.5f));
    const Quaternionf qz(0, 0, std::sin(angles.z * 0.5f), std::cos(angles.z * 0.5f));
    const Quaternionf composed = qy * qx * qz;
    ManagedQuaternion q = {};
    fromEuler(&angles, &q);
    EXPECT_NEAR(composed.x, q.x, 1e-6);
    EXPECT_NEAR(composed.y, q.y, 1e-6);
    EXPECT_NEAR(composed.z, q.z, 1e-6);
    EXPECT_NEAR(composed.w, q.w, 1e-6);

    // A long quaternion is divided by its length before the conversion.
    const ManagedQuaternion doubled = {q.x * 2.0f, q.y * 2.0f, q.z * 2.0f, q.w * 2.0f};
    // Doubling all four components keeps the rotation but makes the length about 2, so the angles
    // come out right only if the length is divided out.
    ManagedVector3 back = {};
    toEuler(&doubled, &back);
    const Quaternionf asNative(doubled.x, doubled.y, doubled.z, doubled.w);
    // Repeating the native steps allows a bit-exact comparison; the looser checks after it show
    // that the round trip returns the starting angles.
    const Vector3f expected = EulerFromQuaternion(asNative / Magnitude(asNative), kOrderZXY);
    EXPECT_EQ(Bits(expected.x), Bits(back.x));
    EXPECT_EQ(Bits(expected.y), Bits(back.y));
    EXPECT_EQ(Bits(expected.z), Bits(back.z));
    EXPECT_NEAR(angles.x, back.x, 1e-5);
    EXPECT_NEAR(angles.y, back.y, 1e-5);
    EXPECT_NEAR(angles.z, back.z, 1e-5);

    // Too short to normalise: the identity's angles.
    const ManagedQuaternion shortQuaternions[] = {{0, 0, 0, 0}, {0, 0, 0, 9e-6f}};
    for (const ManagedQuaternion& s : shortQuaternions)
    {
        // The fives show that the call writes its result. Dividing the all-zero quaternion by its
        // length would give NaN, which fails these comparisons.
        ManagedVector3 zero = {5, 5, 5};
        toEuler(&s, &zero);
        EXPECT_EQ(0.0f, zero.x);
        EXPECT_EQ(0.0f, zero.y);
        EXPECT_EQ(0.0f, zero.z);
    }
}
} // namespace
