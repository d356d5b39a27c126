/*
 * Checks how an emission module turns a window of cycle time into a particle count, and how it
 * clamps, reads and exposes its settings. The rate and burst tests start from a seeded state and
 * pass windows that may wrap past the cycle's end; the total EmitOverTime returns holds rate
 * particles and bursts together, while its reference argument receives the rate part alone. The
 * state carries the fraction of a particle and the random generator from call to call, so a
 * sequence of steps shares one state and an independent case takes a new one.
 */
#include "Runtime/Particles/Modules/EmissionModule.h"

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace EmissionModuleTests
{
using namespace SettingsTransfer;

// The fixed seed makes every random draw repeatable, and two states made with the same seed start
// equal, which the tests that count draws rely on.
EmissionState SeededState(uint32_t seed = 7u)
{
    EmissionState state;
    state.Reset(seed);
    return state;
}

// Sets only the rate over time. Tests that expect the total to equal the rate part depend on a
// default module firing no bursts.
EmissionModule RateOnly(float rate)
{
    EmissionModule m;
    m.rateOverTime.Reset(kMinMaxCurveConstant, rate);
    return m;
}

// rate(t) = scale * t over the normalised cycle.
void SetRamp(MinMaxCurve& curve, float scale)
{
    // Both keys have slope 1 on each side, so the curve is the straight line from 0 to 1 and the
    // scalar stretches it: with scale 100 it gives 75 at 0.75. The polynomials are built after the
    // keys are assigned, since they derive from them.
    curve.Reset(kMinMaxCurveCurve, scale);
    const Keyframe keys[2] = {Keyframe(0.0f, 0.0f, 1.0f, 1.0f), Keyframe(1.0f, 1.0f, 1.0f, 1.0f)};
    curve.GetOrCreateMaxCurve()->curve.Assign(keys, keys + 2);
    curve.polynomialValid = curve.BuildPolynomials();
}

TEST(EmissionModuleRate, ConstantRateCarriesItsFractionFromStepToStep)
{
    const EmissionModule m = RateOnly(10.0f);
    EmissionState state = SeededState();
    // The tenth step's carry lands within rounding of a whole particle, so the table stops short.
    const uint64_t expected[9] = {0, 0, 0, 1, 0, 0, 1, 0, 0};
    // Each step is worth 10 * 0.03 = 0.3 particles. The carry grows 0.3, 0.6, 0.9 and reaches 1.2
    // in the fourth step, which emits one and keeps 0.2; the seventh step reaches 1.1 and emits
    // the next.
    for (int step = 0; step < 9; ++step)
    {
        // Starts at a wrong value to show that the call overwrites the count and does not add to
        // it.
        uint64_t rate = 99;
        const int64_t total = m.EmitOverTime(state, rate, 0.03f * step, 0.03f * (step + 1), 5.0f);
        EXPECT_EQ(expected[step], rate) << "step " << step;
        EXPECT_EQ(static_cast<int64_t>(rate), total);
        // The interval is the reciprocal of the particles due in the step, here 1 / 0.3, so it is
        // the spacing between two particles measured in steps.
        EXPECT_NEAR(1.0f / 0.3f, state.interval, 1e-5f);
        EXPECT_GE(state.carry, 0.0f);
        EXPECT_LT(state.carry, 1.0f);
    }
}

TEST(EmissionModuleRate, StepsOfAnyLengthAndTheCycleWrapLoseNoFraction)
{
    // 2.5 particles a second over uneven steps through three wraps of a 1.3 s cycle.
    const EmissionModule m = RateOnly(2.5f);
    EmissionState state = SeededState();
    const float steps[] = {0.013f, 0.4f, 0.0f, 0.21f, 0.77f, 0.05f, 0.333f, 0.9f, 0.001f, 0.6f, 0.17f};
    const float duration = 1.3f;
    double elapsed = 0.0;
    uint64_t emitted = 0;
    float t = 0.0f;
    for (int pass = 0; pass < 2; ++pass)
        for (float dt : steps)
        {
            float next = t + dt;
            // Every step is shorter than the cycle, so one subtraction is enough to bring the time
            // back into it.
            if (next >= duration)
                next -= duration;
            uint64_t rate = 0;
            m.EmitOverTime(state, rate, t, next, duration);
            emitted += rate;
            elapsed += dt;
            t = next;
        }
    // Whole particles plus the remaining carry must equal rate times elapsed time. The two passes
    // last 6.894 s, which at 2.5 a second is 17.235: 17 emitted and about 0.235 carried. The
    // tolerance covers float rounding.
    EXPECT_NEAR(static_cast<double>(emitted) + state.carry, elapsed * 2.5, 1e-3);
}

// The rate at the window's end applies to the whole window. From 0.25 to 0.75 that is 75 * 0.5 =
// 37.5, hence 37, where the average rate of 50 would give 25.
TEST(EmissionModuleRate, TheRateIsSampledAtEachWindowsEnd)
{
    struct Case
    {
        const char* name;
        float t0, t1;
        uint64_t expected;
    };
    // rate(x) = 100 x / duration over a cycle of 1 s.
    const Case cases[] = {
        {"one long step takes the end value", 0.0f, 1.0f, 100},
        {"half a cycle", 0.25f, 0.75f, 37},
        {"a wrapped step counts both windows", 0.9f, 0.1f, 11}, // 0.1 * 10 + 0.1 * 100
        {"no time, no particles", 0.4f, 0.4f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EmissionModule m;
        SetRamp(m.rateOverTime, 100.0f);
        EmissionState state = SeededState();
        uint64_t rate = 0;
        m.EmitOverTime(state, rate, c.t0, c.t1, 1.0f);
        EXPECT_EQ(c.expected, rate);
    }
}

TEST(EmissionModuleRate, NoRateStillDrawsAndLeavesTheIntervalAtOne)
{
    const EmissionModule m = RateOnly(0.0f);
    EmissionState state = SeededState();
    EmissionState replay = SeededState();
    // One draw on the twin state: the generators match afterwards only if EmitOverTime also drew
    // exactly once, although it had nothing to emit. Skipping that draw would shift the random
    // sequence that follows.
    RandomNext(replay.random);
    uint64_t rate = 5;
    EXPECT_EQ(0, m.EmitOverTime(state, rate, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(0u, rate);
    // With no particles due the reciprocal would divide by zero, so the interval is 1 instead.
    EXPECT_EQ(1.0f, state.interval);
    EXPECT_EQ(replay.random.w, state.random.w);
}

TEST(EmissionModuleRate, RateOverDistanceCountsTheEmittersPath)
{
    EmissionModule m = RateOnly(0.0f);
    EmissionState state = SeededState();
    EXPECT_EQ(0u, m.EmitOverDistance(state, Vector3f(3, 4, 0), 0.5f, 0.5f, 1.0f));
    // Unlike the rate over time, a zero rate over distance leaves the generator untouched.
    EXPECT_EQ(SeededState().random.w, state.random.w) << "no draw without a rate";
    m.rateOverDistance.Reset(kMinMaxCurveConstant, 0.7f);
    // 0.7 per unit, 5 units a second, steps of 0.1 s: 0.35 a step.
    uint64_t total = 0;
    for (int step = 0; step < 20; ++step)
        total += m.EmitOverDistance(state, Vector3f(3, 4, 0), 0.5f, 0.1f, 1.0f);
    // The velocity (3, 4, 0) has length 5, so a step covers 0.5 units and is worth 0.35 particles;
    // twenty steps make 7.
    EXPECT_EQ(7u, total);
    EXPECT_FLOAT_EQ(1.0f / 0.35f, state.interval);
    // An emitter that stands still covers no distance and emits nothing, whatever its rate.
    EXPECT_EQ(0u, m.EmitOverDistance(state, Vector3f(0, 0, 0), 0.5f, 0.1f, 1.0f));
}

TEST(EmissionModuleRate, RatesThatAreNoNumbersOrHugeStayBounded)
{
    const float rates[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e38f,
                           1e12f};
    for (float rate : rates)
    {
        SCOPED_TRACE(rate);
        EmissionModule m = RateOnly(rate);
        m.rateOverDistance.Reset(kMinMaxCurveConstant, rate);
        EmissionState state = SeededState();
        for (int step = 0; step < 3; ++step)
        {
            uint64_t count = 0;
            const int64_t total = m.EmitOverTime(state, count, 0.1f * step, 0.1f * step + 0.1f, 1.0f);
            EXPECT_LE(count, EmissionModule::kMaxEmissionCount);
            EXPECT_EQ(static_cast<int64_t>(count), total);
            // A velocity and a step of 1e30 overflow a float when multiplied, so the path itself
            // becomes unbounded, not just the rate. Both calls share one state, so a bad carry
            // left by either would reach the next.
            EXPECT_LE(m.EmitOverDistance(state, Vector3f(1e30f, 0, 0), 0.5f, 1e30f, 1.0f),
                      EmissionModule::kMaxEmissionCount);
            // A NaN fails both comparisons, so this also proves that the carry is still a number.
            EXPECT_TRUE(state.carry >= 0.0f && state.carry < 1.0f) << state.carry;
            EXPECT_TRUE(std::isfinite(state.interval));
        }
    }
}

// The steps of a 1 s cycle at 0.04 s in which a burst fires.
std::vector<int> FiringSteps(const EmissionModule& m, float duration = 1.0f, float dt = 0.04f)
{
    EmissionState state = SeededState();
    std::vector<int> steps;
    // Rounds because the float quotient of 1 and 0.04 need not be exactly 25, and truncating could
    // lose the wrapping step.
    const int count = static_cast<int>(std::lround(duration / dt));
    for (int step = 0; step < count; ++step)
    {
        const float t0 = dt * step;
        const float t1 = step + 1 == count ? 0.0f : dt * (step + 1); // the last step wraps
        uint64_t rate = 0;
        if (m.EmitOverTime(state, rate, t0, t1, duration) > 0)
            steps.push_back(step);
    }
    return steps;
}

// Step n covers 0.04n up to 0.04(n + 1). Firings at 0.5, 0.7 and 0.9 therefore land in steps 12,
// 17 and 22, and a fourth at 1.1 would lie beyond the cycle. A burst at 0 does not fire again in
// step 24, whose window after the wrap is empty. In the last case that wrapping step fires no
// repeats, so the list ends at 23.
TEST(EmissionModuleBursts, FireAtTheirTimesWithRepeatsAndCycleCounts)
{
    struct Case
    {
        const char* name;
        float time;
        uint32_t cycleCount;
        float repeatInterval;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {"at time 0, on the first step", 0.0f, 1, 0.01f, {0}},
        {"three firings", 0.5f, 3, 0.2f, {12, 17, 22}},
        {"without limit until the cycle wraps", 0.5f, 0, 0.2f, {12, 17, 22}},
        {"at the duration, in the wrapping step", 1.0f, 1, 0.01f, {24}},
        {"repeats closer than a step fire once a step", 0.1f, 0, 0.01f, {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                                         13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EmissionModule m = RateOnly(0.0f);
        m.m_BurstCount = 1;
        m.m_Bursts[0].time = c.time;
        m.m_Bursts[0].cycleCount = c.cycleCount;
        m.m_Bursts[0].repeatInterval = c.repeatInterval;
        m.m_Bursts[0].countCurve.Reset(kMinMaxCurveConstant, 4.0f);
        EXPECT_EQ(c.steps, FiringSteps(m));
    }
}

TEST(EmissionModuleBursts, EightSlotsAddUpAndTheWrapTestsBothWindows)
{
    EmissionModule m = RateOnly(10.0f);
    m.m_BurstCount = 8;
    for (int i = 0; i < 8; ++i)
    {
        m.m_Bursts[i].time = 0.1f * static_cast<float>(i);
        // Each slot's count is its own power of two, so the total tells exactly which slots fired.
        m.m_Bursts[i].countCurve.Reset(kMinMaxCurveConstant, static_cast<float>(1 << i));
    }
    EmissionState state = SeededState();
    uint64_t rate = 0;
    // [0.25, 0.55): slots 3, 4 and 5; plus 3 rate particles.
    EXPECT_EQ(3 + 8 + 16 + 32, m.EmitOverTime(state, rate, 0.25f, 0.55f, 1.0f));
    EXPECT_EQ(3u, rate);
    // A wrapped step from 0.65 to 0.05: slots 7 in the tail and 0 in the head.
    state = SeededState();
    // The wrapped step lasts 0.35 + 0.05 = 0.4 s, which gives 4 rate particles. Slot 6, at 0.6,
    // lies before the window and stays out.
    EXPECT_EQ(128 + 1 + 4, m.EmitOverTime(state, rate, 0.65f, 0.05f, 1.0f));
}

TEST(EmissionModuleBursts, CountsInEveryCurveMode)
{
    EmissionState state = SeededState();
    MinMaxCurve constant;
    constant.Reset(kMinMaxCurveConstant, 2.9f);
    const uint32_t w = state.random.w;
    // The count is truncated, not rounded: 2.9 gives 2.
    EXPECT_EQ(2, EmissionModule::EvaluateBurstCount(state, constant, 0.0f));
    EXPECT_EQ(w, state.random.w) << "a constant draws nothing";

    MinMaxCurve range;
    range.Reset(kMinMaxCurveTwoConstants, 5.0f);
    range.minScalar = 2.0f;
    std::set<int32_t> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(EmissionModule::EvaluateBurstCount(state, range, 0.0f));
    // Both ends can be drawn, so the range from 2 to 5 has four outcomes. The fixed seed makes the
    // 200 draws the same on every run.
    EXPECT_EQ((std::set<int32_t>{2, 3, 4, 5}), seen);

    // The whole 32-bit range (2^32 values) and more: no wrap, no remainder by zero.
    struct Ends
    {
        float minScalar, scalar;
        int64_t lo, hi;
    };
    // The float 2147483647.0f is really 2147483648, one past INT32_MAX, so the second row needs
    // saturation too. The first two rows admit any int32_t and exercise the draw itself; the last
    // two pin the result to a single value.
    const Ends ends[] = {{-3e9f, 3e9f, INT32_MIN, INT32_MAX},
                         {-2147483648.0f, 2147483647.0f, INT32_MIN, INT32_MAX},
                         {1e20f, 1e20f, INT32_MAX, INT32_MAX},
                         {-1e20f, -1e20f, INT32_MIN, INT32_MIN}};
    for (const Ends& e : ends)
    {
        range.minScalar = e.minScalar;
        range.scalar = e.scalar;
        for (int i = 0; i < 20; ++i)
        {
            const int32_t count = EmissionModule::EvaluateBurstCount(state, range, 0.0f);
            EXPECT_GE(count, e.lo);
            EXPECT_LE(count, e.hi);
        }
    }

    MinMaxCurve curve;
    SetRamp(curve, 10.0f);
    // The ramp gives 7.5 here, truncated to 7.
    EXPECT_EQ(7, EmissionModule::EvaluateBurstCount(state, curve, 0.75f));
    MinMaxCurve curves;
    SetRamp(curves, 10.0f);
    curves.SetMode(kMinMaxCurveTwoCurves);
    const Keyframe low[2] = {Keyframe(0.0f, 0.0f), Keyframe(1.0f, 0.0f)};
    curves.GetOrCreateMinCurve()->curve.Assign(low, low + 2);
    // SetRamp built the polynomials before the low curve had its keys, so they are built again for
    // the pair.
    curves.polynomialValid = curves.BuildPolynomials();
    for (int i = 0; i < 50; ++i)
    {
        const int32_t count = EmissionModule::EvaluateBurstCount(state, curves, 1.0f);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 10);
    }
}

TEST(EmissionModuleValidate, StoredValuesAreClamped)
{
    EmissionModule m;
    m.rateOverTime.Reset(kMinMaxCurveConstant, -4.0f);
    m.m_BurstCount = 20;
    for (ParticleSystemEmissionBurst& burst : m.m_Bursts)
    {
        burst.time = 7.0f;
        burst.repeatInterval = 0.0f;
        // Negative when taken as a signed number. Validate turns it into 0, the value that means
        // no limit in the firing cases above.
        burst.cycleCount = 0x80000001u;
        burst.countCurve.Reset(kMinMaxCurveTwoConstants, 2.7f);
        burst.countCurve.minScalar = -3.0f;
    }
    m.m_Bursts[1].time = -1.0f;
    m.m_Bursts[2].countCurve.scalar = 1e20f;
    // NaN compares false with everything, so a plain less-than test against the minimum interval
    // would let it through.
    m.m_Bursts[3].repeatInterval = NAN;
    m.Validate(5.0f);
    // Times are held between 0 and the duration passed in, here 5; repeat intervals are at least
    // 0.01; burst counts lose their fraction and their sign, so 2.7 becomes 2 and -3 becomes 0.
    EXPECT_EQ(0.0f, m.rateOverTime.scalar);
    EXPECT_EQ(8, m.m_BurstCount);
    EXPECT_EQ(5.0f, m.m_Bursts[0].time);
    EXPECT_EQ(0.0f, m.m_Bursts[1].time);
    EXPECT_EQ(0.01f, m.m_Bursts[0].repeatInterval);
    EXPECT_EQ(0.01f, m.m_Bursts[3].repeatInterval);
    EXPECT_EQ(0u, m.m_Bursts[0].cycleCount);
    EXPECT_EQ(2.0f, m.m_Bursts[0].countCurve.scalar);
    EXPECT_EQ(0.0f, m.m_Bursts[0].countCurve.minScalar);
    EXPECT_EQ(2147483648.0f, m.m_Bursts[2].countCurve.scalar) << "saturated, not wrapped to 0";
    m.m_BurstCount = -3;
    m.Validate(5.0f);
    EXPECT_EQ(0, m.m_BurstCount);
}

// A system's bursts as a file with more than eight stored: the count and the array both say 12.
struct StoredManyBursts
{
    int32_t count = 12;
    std::vector<ParticleSystemEmissionBurst> bursts;
    StoredManyBursts() : bursts(12)
    {
        // The time doubles as the burst's index, so the reader's slots show which stored bursts
        // they received: 0 to 7, with 8 to 11 dropped.
        for (int i = 0; i < 12; ++i)
            bursts[i].time = static_cast<float>(i);
    }
    static const char* GetTypeString() { return "EmissionModule"; }
    template <class T> void Transfer(T& transfer)
    {
        // The streamed read gets only the bytes, without the type tree, so the order, widths and
        // alignment here have to match what EmissionModule reads at this version.
        transfer.SetVersion(4);
        bool enabled = true;
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        MinMaxCurve rate;
        rate.Reset(kMinMaxCurveConstant, 10.0f);
        transfer.Transfer(rate, "rateOverTime");
        transfer.Transfer(rate, "rateOverDistance");
        transfer.Transfer(count, "m_BurstCount");
        transfer.Align();
        transfer.Transfer(bursts, "m_Bursts");
        transfer.Align();
    }
};

TEST(EmissionModuleValidate, MoreThanEightStoredBurstsReadIntoTheSlotsAndTheRestIsDropped)
{
    StoredManyBursts stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(stored, "EmissionModule", bytes, tree);
    EmissionModule checked;
    ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, checked));
    EmissionModule streamed;
    ASSERT_TRUE(ReadStoredRecord(bytes, streamed));
    for (const EmissionModule* m : {&checked, &streamed})
    {
        EXPECT_EQ(8, m->m_BurstCount);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(static_cast<float>(i), m->m_Bursts[i].time);
    }
}

TEST(EmissionModuleProperties, IndicesReadAndWriteTheirFields)
{
    EmissionModule m;
    struct Case
    {
        int index;
        const char* name;
        float value;
        float read;
    };
    // The cases fit a layout with the enabled flag at 0, the two rates at 1 to 4, a scalar and
    // minimum pair per slot from 5, then eight times from 21, eight cycle counts from 29 and eight
    // repeat intervals from 37. Slot 3's cycle count is thus 29 + 3 = 32. The -2 is kept, so
    // setting a property does not clamp that rate.
    const Case cases[] = {
        {1, "EmissionModule.rateOverTime.scalar", 3.5f, 3.5f},
        {4, "EmissionModule.rateOverDistance.minScalar", -2.0f, -2.0f},
        {5, "EmissionModule.m_Bursts.Array.data[0].countCurve.scalar", 9.0f, 9.0f},
        {20, "EmissionModule.m_Bursts.Array.data[7].countCurve.minScalar", 4.0f, 4.0f},
        {23, "EmissionModule.m_Bursts.Array.data[2].time", 1.25f, 1.25f},
        {32, "EmissionModule.m_Bursts.Array.data[3].cycleCount", 6.7f, 6.0f},
        {33, "EmissionModule.m_Bursts.Array.data[4].cycleCount", 1e20f, 4294967296.0f},
        {34, "EmissionModule.m_Bursts.Array.data[5].cycleCount", -5.0f, 0.0f},
        {44, "EmissionModule.m_Bursts.Array.data[7].repeatInterval", 0.5f, 0.5f},
        {45, "EmissionModule.m_BurstCount", 3.9f, 3.0f},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.name, EmissionModule::GetPropertyName(c.index));
        m.SetPropertyValue(c.index, c.value);
        EXPECT_EQ(c.read, m.GetPropertyValue(c.index)) << c.name;
    }
    EXPECT_EQ(6u, m.m_Bursts[3].cycleCount);
    // The stored count saturates at 4294967295, which a float cannot hold; reading it back gives
    // 4294967296, as the table expects.
    EXPECT_EQ(UINT32_MAX, m.m_Bursts[4].cycleCount);
    // An animated count beyond the slots, or below them, stays within them.
    m.SetPropertyValue(45, 1e9f);
    EXPECT_EQ(8, m.m_BurstCount);
    m.SetPropertyValue(45, -4.0f);
    EXPECT_EQ(0, m.m_BurstCount);
    m.SetPropertyValue(0, 0.0005f);
    // The flag is driven by a float, and a value as close to 0 as 0.0005 counts as off.
    EXPECT_FALSE(m.enabled);
    EXPECT_EQ(0.0f, m.GetPropertyValue(0));
    // Index 46 is one past the last property: it reads as 0 and has no name.
    EXPECT_EQ(0.0f, m.GetPropertyValue(46));
    EXPECT_EQ(nullptr, EmissionModule::GetPropertyName(46));
}
} // namespace EmissionModuleTests
