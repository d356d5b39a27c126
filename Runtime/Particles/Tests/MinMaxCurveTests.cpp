/*
 * Checks a value that is a constant, a curve, a blend of two curves or a random pick between two
 * constants, together with the polynomial forms that speed up its evaluation. The reference is a
 * plain evaluation of the curve without a cache, and integrals are compared with tables summed by
 * the trapezoid rule. A shared list of curves feeds both kinds of comparison, and some tests pick
 * entries from it by position. The last part writes the value to bytes and reads it back,
 * including an older layout, an unknown mode and truncated data.
 */
#include "Runtime/Particles/MinMaxCurve.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Several times crowd around 0.5, where one of the shared curves steps, and both ends of the range
// are included. The tests take windows of four neighbours from this list.
const float kCurveTimes[] = {0.0f, 0.05f, 0.2f, 0.25f, 0.4999f, 0.5f, 0.5001f, 0.73f, 0.9f, 0.999f, 1.0f};
const float kCurveRandoms[] = {0.0f, 0.25f, 0.5f, 1.0f};

void AssignKeys(AnimationCurve& curve, std::initializer_list<Keyframe> keys)
{
    std::vector<Keyframe> list(keys);
    // Assign takes a pointer range, hence the copy into a vector.
    curve.Assign(list.data(), list.data() + list.size());
}

// The plain path: a copy of the curve evaluated without any cache, times the scalar.
float PlainValue(const ParticleCurve* curve, float scalar, float t)
{
    // A missing curve counts as 0 at every time, so callers need no check of their own.
    return curve != nullptr ? curve->curve.EvaluateWithoutCache(t) * scalar : 0.0f;
}

// The reference for the modes, written without any polynomial form. The scalar multiplies both
// curves in the two-curve mode, while minScalar is used by the two-constant mode alone.
float PlainMinMax(const MinMaxCurve& c, float t, float r)
{
    switch (c.minMaxState)
    {
    case kMinMaxCurveConstant:
        return c.scalar;
    case kMinMaxCurveCurve:
        return PlainValue(c.GetMaxCurve(), c.scalar, t);
    case kMinMaxCurveTwoCurves:
    {
        const float lo = PlainValue(c.GetMinCurve(), c.scalar, t);
        // A random value of 0 gives the min curve and 1 the max curve. Nothing sorts the two, so
        // the "lower" one may be the larger.
        return lo + r * (PlainValue(c.GetMaxCurve(), c.scalar, t) - lo);
    }
    default:
        // Two constants: 2 and 4 with a random value of 0.5 give 2 + 0.5 * 2 = 3.
        return c.minScalar + r * (c.scalar - c.minScalar);
    }
}

// The integral and double integral from 0 of a function of time, tabulated by the trapezoid
// rule at steps of 1 / kIntegralSteps (every time of kCurveTimes is one of them).
const int kIntegralSteps = 10000;
// Both vectors start as zeros, which supplies the integrals at time 0. For the constant function 1
// the last entries are 1 and 0.5.
struct IntegralTable
{
    std::vector<double> single;
    std::vector<double> twice;
    template <typename F> explicit IntegralTable(F&& f) : single(kIntegralSteps + 1), twice(kIntegralSteps + 1)
    {
        const double h = 1.0 / kIntegralSteps;
        // Keeps the value at the left edge of the step, so the function is evaluated once per step
        // and not twice.
        double previous = f(0.0);
        for (int i = 1; i <= kIntegralSteps; ++i)
        {
            const double value = f(i * h);
            single[i] = single[i - 1] + (previous + value) * 0.5 * h;
            // Integrates the single integral in turn, so single[i] has to be computed first.
            twice[i] = twice[i - 1] + (single[i - 1] + single[i]) * 0.5 * h;
            previous = value;
        }
    }
    // Rounds because the float times are inexact: 0.9f is slightly below 0.9 and times 10000 would
    // be cut off to 8999 instead of 9000.
    size_t Index(double t) const { return static_cast<size_t>(std::lround(t * kIntegralSteps)); }
};

// Curves the tests share: the keys, whether the polynomial form holds them, and the time of a
// step (where the forms take the left side and the curve the right), or -1.
struct CurveCase
{
    const char* name;
    std::vector<Keyframe> keys;
    // Speaks of PolynomialCurve with its at most two pieces. The segmented form is expected to
    // accept every curve in the list.
    bool representable;
    // With the default of -1 no sampled time matches, so nothing is skipped for a curve without a
    // step.
    float stepTime = -1.0f;
};

std::vector<CurveCase> CurveCases()
{
    // Tests pick entries by index: 2, 3, 5 and 7 are the two keys with slopes, the three keys, the
    // four keys and the keys inside. New cases belong at the end. An infinite slope makes the
    // step. The small form fails on a fourth key and on two keys that do not reach from 0 to 1,
    // but it holds a single key, as that is a constant.
    return {
        {"one key", {Keyframe(0.3f, 2.5f)}, true},
        {"ramp", {Keyframe(0.0f, 0.0f, 0.0f, 1.0f), Keyframe(1.0f, 1.0f, 1.0f, 0.0f)}, true},
        {"two keys with slopes", {Keyframe(0.0f, -1.0f, 3.0f, 4.0f), Keyframe(1.0f, 2.0f, -5.0f, 1.0f)}, true},
        {"three keys",
         {Keyframe(0.0f, 1.0f, 0.0f, -2.0f), Keyframe(0.35f, -0.5f, 1.5f, 1.5f), Keyframe(1.0f, 3.0f, 4.0f, 0.0f)},
         true},
        {"stepped middle",
         {Keyframe(0.0f, 1.0f), Keyframe(0.5f, 4.0f, std::numeric_limits<float>::infinity(), 0.0f),
          Keyframe(1.0f, 2.0f)},
         true,
         0.5f},
        {"four keys",
         {Keyframe(0.0f, 0.0f, 1.0f, 1.0f), Keyframe(0.3f, 1.0f), Keyframe(0.6f, -1.0f, 2.0f, 2.0f),
          Keyframe(1.0f, 0.5f)},
         false},
        {"first key late", {Keyframe(0.001f, 1.0f, 0.0f, 2.0f), Keyframe(1.0f, 3.0f)}, false},
        {"keys inside", {Keyframe(0.2f, 1.0f, 0.0f, 3.0f), Keyframe(0.8f, 2.0f, -1.0f, 0.0f)}, false},
    };
}

void SetCurve(MinMaxCurve& c, int mode, float scalar, const std::vector<Keyframe>& maxKeys,
              const std::vector<Keyframe>& minKeys)
{
    // Must come first: it sets the mode and would replace keys assigned earlier.
    c.Reset(mode, scalar);
    if (mode == kMinMaxCurveCurve || mode == kMinMaxCurveTwoCurves)
    {
        c.GetOrCreateMaxCurve()->curve.Assign(maxKeys.data(), maxKeys.data() + maxKeys.size());
        // The keys were replaced directly on the curve, so nothing cached for the keys from Reset
        // may remain.
        c.GetOrCreateMaxCurve()->curve.InvalidateCache();
    }
    if (mode == kMinMaxCurveTwoCurves)
    {
        c.GetOrCreateMinCurve()->curve.Assign(minKeys.data(), minKeys.data() + minKeys.size());
        c.GetOrCreateMinCurve()->curve.InvalidateCache();
    }
    // The polynomials from Reset still describe the old ramp. They have to be rebuilt from the new
    // keys, and the flag decides whether evaluation uses them or the plain curve.
    c.polynomialValid = c.BuildPolynomials();
}

TEST(MinMaxCurve, ResetGivesAConstantOrARampAndOwnsOnlyWhatTheModeUses)
{
    MinMaxCurve constant;
    constant.Reset(kMinMaxCurveConstant, 1.0f);
    EXPECT_EQ(nullptr, constant.GetMaxCurve());
    EXPECT_EQ(nullptr, constant.GetMinCurve());
    EXPECT_FALSE(constant.polynomialValid);
    // A constant ignores both the time and the random value.
    for (float t : kCurveTimes)
        EXPECT_EQ(1.0f, constant.Evaluate(t, 0.7f));

    MinMaxCurve ramp;
    ramp.Reset(kMinMaxCurveCurve, 5.0f);
    ASSERT_NE(nullptr, ramp.GetMaxCurve());
    EXPECT_EQ(nullptr, ramp.GetMinCurve());
    EXPECT_TRUE(ramp.polynomialValid);
    // The ramp runs from 0 to 1 and the scalar stretches it, so it ends at 5.
    EXPECT_FLOAT_EQ(0.0f, ramp.Evaluate(0.0f, 0.0f));
    EXPECT_FLOAT_EQ(5.0f, ramp.Evaluate(1.0f, 0.0f));
    EXPECT_FLOAT_EQ(PlainMinMax(ramp, 0.3f, 0.0f), ramp.Evaluate(0.3f, 0.0f));

    MinMaxCurve two;
    two.Reset(kMinMaxCurveTwoCurves, 2.0f);
    ASSERT_NE(nullptr, two.GetMinCurve());
    EXPECT_EQ(two.GetMaxCurve()->curve.GetKeys().size(), two.GetMinCurve()->curve.GetKeys().size());
    EXPECT_TRUE(two.polynomialValid);

    // A reset keeps the curves it owns but flattens them: 1, or 0 under a scalar near zero.
    ramp.Reset(kMinMaxCurveConstant, 0.0f);
    // The curve survives the change to a constant, so a non-null pointer does not mean the mode
    // uses it. The scalar of 0 leaves both keys at 0.
    ASSERT_NE(nullptr, ramp.GetMaxCurve());
    ASSERT_EQ(2, ramp.GetMaxCurve()->curve.GetKeyCount());
    EXPECT_EQ(Keyframe(0.0f, 0.0f), ramp.GetMaxCurve()->curve.GetKey(0));
    EXPECT_EQ(Keyframe(1.0f, 0.0f), ramp.GetMaxCurve()->curve.GetKey(1));
    // This one never owned a curve. Asking for one creates it with the flat value 1, since the
    // scalar of 3 is not near zero.
    MinMaxCurve flat;
    flat.Reset(kMinMaxCurveConstant, 3.0f);
    EXPECT_EQ(Keyframe(1.0f, 1.0f), flat.GetOrCreateMinCurve()->curve.GetKey(1));
}

TEST(MinMaxCurve, EveryModeAgreesWithThePlainCurveInEveryLane)
{
    const std::vector<CurveCase> cases = CurveCases();
    // The min curve in every case. Its three keys fit the small form, so whether the pair fits
    // depends on the case's own curve.
    const std::vector<Keyframe>& other = cases[3].keys;
    for (const CurveCase& curveCase : cases)
    {
        for (int mode = 0; mode < 4; ++mode)
        {
            SCOPED_TRACE(testing::Message() << curveCase.name << ", mode " << mode);
            MinMaxCurve c;
            SetCurve(c, mode, -2.5f, curveCase.keys, other);
            // Set after SetCurve, whose Reset might otherwise decide the value. It matters for the
            // two-constant mode.
            c.minScalar = 0.75f;
            const bool curveMode = mode == kMinMaxCurveCurve || mode == kMinMaxCurveTwoCurves;
            EXPECT_EQ(curveMode && curveCase.representable, bool(c.polynomialValid));
            for (float r : kCurveRandoms)
            {
                // Windows overlap and move on by one: eleven times give eight windows, so a time
                // in the middle of the list passes through all four lanes.
                for (size_t first = 0; first + 4 <= sizeof(kCurveTimes) / sizeof(float); ++first)
                {
                    const float* times = kCurveTimes + first;
                    // Different random values in the lanes, so a value used for the wrong lane
                    // changes the result.
                    const float randoms[4] = {r, 1.0f - r, r * 0.5f, 0.9f};
                    float out[4];
                    c.Evaluate4(times, randoms, out);
                    for (int lane = 0; lane < 4; ++lane)
                    {
                        // At the step itself the polynomial gives the left value and the plain
                        // curve the right one; both are accepted. Without valid polynomials the
                        // plain path is used and the time is compared.
                        if (times[lane] == curveCase.stepTime && c.polynomialValid)
                            continue;
                        const float expected = PlainMinMax(c, times[lane], randoms[lane]);
                        // The tolerance grows with the size of the expected value but never falls
                        // below 2e-5, which keeps results near 0 testable.
                        EXPECT_NEAR(expected, out[lane], 2e-5f * (1.0f + std::fabs(expected)))
                            << "t " << times[lane] << " r " << randoms[lane];
                        // The single evaluation must match the four-lane one bit for bit, so code
                        // can switch between them without a jump.
                        EXPECT_EQ(out[lane], c.Evaluate(times[lane], randoms[lane]));
                    }
                }
            }
        }
    }
}

TEST(MinMaxCurve, ThePlainPathNeverWritesTheCurvesOwnCache)
{
    // Jobs evaluate one curve at once: the curve's own cache must stay as the curve left it.
    MinMaxCurve c;
    // Both curves are ones the polynomial form cannot hold, which forces the plain path. The times
    // below spread over several segments, so a cache in use would be refilled.
    SetCurve(c, kMinMaxCurveTwoCurves, 1.0f, CurveCases()[5].keys, CurveCases()[7].keys);
    ASSERT_FALSE(c.polynomialValid);
    const float before = c.GetMaxCurve()->curve.GetEvalCache().timeStart;
    const float beforeMin = c.GetMinCurve()->curve.GetEvalCache().timeStart;
    const float times[4] = {0.1f, 0.4f, 0.7f, 0.95f};
    const float randoms[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float out[4];
    c.Evaluate4(times, randoms, out);
    // Infinity marks the cache as unused. Had an evaluation written to it, the start time would be
    // finite and the comparisons below would fail.
    EXPECT_TRUE(std::isinf(before));
    EXPECT_EQ(before, c.GetMaxCurve()->curve.GetEvalCache().timeStart);
    EXPECT_EQ(beforeMin, c.GetMinCurve()->curve.GetEvalCache().timeStart);
}

TEST(MinMaxCurve, ThePolynomialFormHoldsTheScalarItWasBuiltWith)
{
    MinMaxCurve c;
    c.Reset(kMinMaxCurveCurve, 2.0f);
    // The scalar is multiplied into the coefficients when they are built, so a write to the field
    // alone does not reach Evaluate.
    c.scalar = 4.0f; // without a rebuild the form keeps the old multiplier
    EXPECT_FLOAT_EQ(2.0f, c.Evaluate(1.0f, 0.0f));
    // Sets the scalar and rebuilds, so the end of the ramp moves from 2 to 4.
    c.SetScalar(4.0f);
    EXPECT_FLOAT_EQ(4.0f, c.Evaluate(1.0f, 0.0f));

    // Three keys split at the middle key; two keys at 1.
    AnimationCurve curve;
    // The two pieces meet at the middle key, here 0.4. With only two keys the first piece covers
    // the whole range, so the split lies at 1.
    AssignKeys(curve, {Keyframe(0.0f, 0.0f), Keyframe(0.4f, 1.0f), Keyframe(1.0f, 0.0f)});
    PolynomialCurve form;
    ASSERT_TRUE(form.Build(curve, 1.0f));
    EXPECT_EQ(0.4f, form.splitTime);
    AssignKeys(curve, {Keyframe(0.0f, 0.0f), Keyframe(1.0f, 1.0f)});
    ASSERT_TRUE(form.Build(curve, 1.0f));
    EXPECT_EQ(1.0f, form.splitTime);
    // A curve it cannot hold leaves the record as it was.
    AssignKeys(curve, {Keyframe(0.0f, 0.0f), Keyframe(0.9f, 1.0f)});
    // The last key at 0.9 leaves the end of the range uncovered. A failed Build must not leave a
    // half-written form behind, so the split from the previous build is still there.
    EXPECT_FALSE(form.Build(curve, 3.0f));
    EXPECT_EQ(1.0f, form.splitTime);
    EXPECT_EQ(0.0f, form.segments[0][3]);
}

TEST(SegmentedPolynomialCurve, CheckCurveCountsSegmentsAndRefusesRepeats)
{
    struct Case
    {
        std::vector<float> times;
        int pre;
        int post;
        // The result is a code: 0 for a curve the form can hold, 3 for too many segments, and 1 or
        // 2 when the curve would have to wrap before its first or after its last key.
        int expected;
    };
    // Needs n of at least 2, as it divides by n - 1. With n = 9 from 0 to 1 the gap is 0.125.
    const auto spaced = [](int n, float first, float last)
    {
        std::vector<float> times;
        for (int i = 0; i < n; ++i)
            times.push_back(first + (last - first) * float(i) / float(n - 1));
        return times;
    };
    // Eight segments are the limit. Nine keys from 0 to 1 make 8 and pass, ten make 9 and fail.
    // Keys inside the range cost two more, so seven make 6 + 2 = 8 and eight make 9.
    const Case cases[] = {
        {{}, kCurveWrapClamp, kCurveWrapClamp, 0},
        {spaced(9, 0.0f, 1.0f), kCurveWrapClamp, kCurveWrapClamp, 0},
        {spaced(10, 0.0f, 1.0f), kCurveWrapClamp, kCurveWrapClamp, 3},
        {spaced(7, 0.1f, 0.9f), kCurveWrapClamp, kCurveWrapClamp, 0}, // lead-in and tail: 8
        {spaced(8, 0.1f, 0.9f), kCurveWrapClamp, kCurveWrapClamp, 3},
        {{0.2f, 1.0f}, kCurveWrapRepeat, kCurveWrapClamp, 1},
        {{0.2f, 1.0f}, kCurveWrapPingPong, kCurveWrapClamp, 1},
        {{0.0f, 0.8f}, kCurveWrapClamp, kCurveWrapPingPong, 2},
        {{0.0f, 0.8f}, kCurveWrapClamp, kCurveWrapRepeat, 2},
        {{0.0f, 1.0f}, kCurveWrapRepeat, kCurveWrapRepeat, 0}, // keys at both ends never wrap
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve;
        std::vector<Keyframe> keys;
        for (float t : c.times)
            keys.push_back(Keyframe(t, t * t));
        curve.Assign(keys.data(), keys.data() + keys.size());
        // Repeat and ping-pong matter only on a side where the keys stop short of the end of the
        // range. A flat lead-in or tail cannot stand in for a repeated curve.
        curve.SetPreInfinityInternal(c.pre);
        curve.SetPostInfinityInternal(c.post);
        EXPECT_EQ(c.expected, SegmentedPolynomialCurve::CheckCurve(curve)) << c.times.size() << " keys";
    }
}

TEST(SegmentedPolynomialCurve, FormsAgreeWithThePlainCurveAndTheirIntegrals)
{
    for (const CurveCase& curveCase : CurveCases())
    {
        SCOPED_TRACE(curveCase.name);
        AnimationCurve curve;
        curve.Assign(curveCase.keys.data(), curveCase.keys.data() + curveCase.keys.size());
        const float scale = 1.5f;
        // The scale belongs to the reference because Build multiplies it into the coefficients.
        // Slow but independent of both forms.
        const auto plain = [&](double t) { return double(curve.EvaluateWithoutCache(float(t))) * scale; };
        const IntegralTable table(plain);
        ASSERT_EQ(0, SegmentedPolynomialCurve::CheckCurve(curve));

        SegmentedPolynomialCurve value, integral, doubleIntegral;
        ASSERT_TRUE(value.Build(curve, scale));
        // Integrate and DoubleIntegrate change the coefficients in place, so each works on its own
        // copy. An integrated form no longer gives values, and each kind has its matching
        // evaluation call.
        integral = value;
        integral.Integrate();
        doubleIntegral = value;
        doubleIntegral.DoubleIntegrate();

        PolynomialCurve polyValue, polyIntegral, polyDouble;
        // May fail for some of the curves. The copies and evaluations that follow run all the
        // same, but their results are compared only when this is true.
        const bool poly = polyValue.Build(curve, scale);
        EXPECT_EQ(curveCase.representable, poly);
        polyIntegral = polyValue;
        polyIntegral.Integrate();
        polyDouble = polyValue;
        polyDouble.DoubleIntegrate();

        for (size_t first = 0; first + 4 <= sizeof(kCurveTimes) / sizeof(float); first += 4)
        {
            const float* times = kCurveTimes + first;
            float v[4], i1[4], i2[4], p[4], p1[4], p2[4];
            value.Evaluate4(times, v);
            integral.EvaluateIntegral4(times, i1);
            doubleIntegral.EvaluateDoubleIntegral4(times, i2);
            polyValue.Evaluate4(times, p);
            polyIntegral.EvaluateIntegral4(times, p1);
            polyDouble.EvaluateDoubleIntegral4(times, p2);
            for (int lane = 0; lane < 4; ++lane)
            {
                const double t = times[lane];
                // Leaves out 0.4999, 0.5 and 0.5001 for the stepped curve, where left and right
                // values differ.
                if (std::fabs(t - curveCase.stepTime) < 1e-3)
                    continue;
                const double expected = plain(t);
                // Both tables integrate from time 0, as the forms do, so no constant of
                // integration has to be matched.
                const double expectedIntegral = table.single[table.Index(t)];
                const double expectedDouble = table.twice[table.Index(t)];
                SCOPED_TRACE(testing::Message() << "t " << t);
                EXPECT_NEAR(expected, v[lane], 3e-5 * (1.0 + std::fabs(expected)));
                // The trapezoids are coarse across a step.
                const double tolerance = curveCase.stepTime >= 0.0f ? 2e-3 : 2e-4;
                // At the step the value jumps from 1.5 to 6. The trapezoid that ends there is too
                // large by 2.25 * 0.0001 = 2.25e-4, which is already over the normal 2e-4, hence
                // the wider tolerance.
                EXPECT_NEAR(expectedIntegral, i1[lane], tolerance);
                EXPECT_NEAR(expectedDouble, i2[lane], tolerance);
                if (poly)
                {
                    EXPECT_NEAR(expected, p[lane], 3e-5 * (1.0 + std::fabs(expected)));
                    EXPECT_NEAR(expectedIntegral, p1[lane], tolerance);
                    EXPECT_NEAR(expectedDouble, p2[lane], tolerance);
                }
            }
        }
    }
}

TEST(SegmentedPolynomialCurve, KeysInsideGetALeadInAndATail)
{
    AnimationCurve curve;
    AssignKeys(curve, {Keyframe(0.2f, 1.0f), Keyframe(0.8f, 3.0f)});
    SegmentedPolynomialCurve form;
    ASSERT_TRUE(form.Build(curve, 2.0f));
    // Flat before the first key, the curve itself, and flat after the last key.
    ASSERT_EQ(3, form.segmentCount);
    EXPECT_EQ(0.2f, form.endTimes[0]);
    EXPECT_EQ(0.8f, form.endTimes[1]);
    // The last segment ends a little past 1, so that a time of exactly 1 still falls inside it.
    EXPECT_EQ(1.01f, form.endTimes[2]);
    // Coefficients run from the cubic term at 0 to the constant at 3. The lead-in is the first
    // key's value times the scale, 1 * 2 = 2, with slope 0, and the tail is 3 * 2 = 6.
    EXPECT_EQ(2.0f, form.segments[0][3]);
    EXPECT_EQ(0.0f, form.segments[0][2]);
    EXPECT_EQ(6.0f, form.segments[2][3]);
    EXPECT_EQ(0.0f, form.segments[2][0]);

    // More segments than the record holds is refused rather than written past its end.
    std::vector<Keyframe> many;
    for (int i = 0; i < 12; ++i)
        many.push_back(Keyframe(float(i) / 11.0f, float(i)));
    curve.Assign(many.data(), many.data() + many.size());
    // Twelve keys make eleven segments against a limit of eight. After the refusal the count is 1,
    // so unlike PolynomialCurve this record does not keep its former contents.
    EXPECT_FALSE(form.Build(curve, 1.0f));
    EXPECT_EQ(1, form.segmentCount);
}

TEST(SolveCubic, FindsTheRealRootsLargestFirst)
{
    struct Case
    {
        float a, b, c, d;
        std::vector<float> roots;
    };
    // A repeated root is returned as often as it occurs. When the leading coefficient is below a
    // threshold the degree drops: 0.00001 is ignored and 2x - 1 = 0 gives 0.5.
    const Case cases[] = {
        {1.0f, -6.0f, 11.0f, -6.0f, {3.0f, 2.0f, 1.0f}}, // (x-1)(x-2)(x-3)
        {2.0f, 0.0f, 0.0f, -16.0f, {2.0f}},              // one real root
        {1.0f, -3.0f, 3.0f, -1.0f, {1.0f, 1.0f, 1.0f}},  // triple root
        {-1.0f, 0.0f, 4.0f, 0.0f, {2.0f, 0.0f, -2.0f}},  // negative leading coefficient
        {0.0f, 1.0f, -1.0f, -2.0f, {2.0f, -1.0f}},       // quadratic
        {0.00001f, 0.0f, 2.0f, -1.0f, {0.5f}},           // a below the threshold: linear
        {0.0f, 0.0f, 0.0f, 5.0f, {}},                    // constant
        {0.0f, 1.0f, 0.0f, 1.0f, {}},                    // no real root
    };
    for (const Case& c : cases)
    {
        // Room for the three roots a cubic can have. Only the first count entries are read.
        float roots[3];
        const int count = SolveCubic(c.a, c.b, c.c, c.d, roots);
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
        ASSERT_EQ(static_cast<int>(c.roots.size()), count);
        std::vector<float> found(roots, roots + count);
        // Only the first root has a fixed place, as the largest. The others may come in either
        // order, so they are sorted before the comparison while the first stays where it was.
        if (count > 1)
            std::sort(found.begin() + 1, found.end(), [](float x, float y) { return x > y; });
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(c.roots[i], found[i], 2e-3f);
    }
}

TEST(MinMaxCurve, RangesOfConstantsFollowTheirModes)
{
    struct Case
    {
        int mode;
        float minScalar;
        float scalar;
        Vector2f range;
        Vector2f integral;
        Vector2f doubleIntegral;
    };
    // Over times 0 to 1 a constant c integrates to c and, integrated twice, to c / 2, so 2..4
    // becomes 1..2. The ends are sorted when minScalar is the larger, and a single constant of -3
    // gives the range -3..0.
    const Case cases[] = {
        {kMinMaxCurveTwoConstants, 2.0f, 4.0f, {2.0f, 4.0f}, {2.0f, 4.0f}, {1.0f, 2.0f}},
        {kMinMaxCurveTwoConstants, 4.0f, -2.0f, {-2.0f, 4.0f}, {-2.0f, 4.0f}, {-1.0f, 2.0f}},
        {kMinMaxCurveConstant, 0.0f, -3.0f, {-3.0f, 0.0f}, {-3.0f, 0.0f}, {-1.5f, 0.0f}},
        {kMinMaxCurveConstant, 0.0f, 3.0f, {0.0f, 3.0f}, {0.0f, 3.0f}, {0.0f, 1.5f}},
    };
    for (const Case& c : cases)
    {
        MinMaxCurve curve;
        curve.Reset(c.mode, c.scalar);
        // Follows Reset so that the case's own value is the one in effect.
        curve.minScalar = c.minScalar;
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.minScalar << ".." << c.scalar);
        EXPECT_EQ(c.range, curve.GetRange());
        EXPECT_EQ(c.integral, curve.GetIntegralRange());
        EXPECT_EQ(c.doubleIntegral, curve.GetDoubleIntegralRange());
    }
    MinMaxCurve threeConstants;
    threeConstants.Reset(kMinMaxCurveTwoConstants, 4.0f);
    threeConstants.minScalar = 2.0f;
    // Half way from 2 to 4, whatever the time: 2 + 0.5 * (4 - 2) = 3.
    EXPECT_EQ(3.0f, threeConstants.Evaluate(0.3f, 0.5f));
}

TEST(MinMaxCurve, RangesOfCurvesHoldEverySampleTightly)
{
    const std::vector<CurveCase> cases = CurveCases();
    for (const CurveCase& curveCase : cases)
    {
        for (int mode : {int(kMinMaxCurveCurve), int(kMinMaxCurveTwoCurves)})
        {
            SCOPED_TRACE(testing::Message() << curveCase.name << ", mode " << mode);
            MinMaxCurve c;
            SetCurve(c, mode, 1.5f, curveCase.keys, cases[2].keys);
            // Sample the value, its integral and its double integral of every curve the mode
            // uses over 0..1.
            Vector2f values(1e30f, -1e30f), integrals(0.0f, 0.0f), doubles(0.0f, 0.0f);
            // The value range starts inverted so that the first sample sets both ends, while the
            // integral ranges start at 0 because an integral from 0 begins there. In the
            // single-curve mode the max curve is visited twice, which changes nothing.
            for (const ParticleCurve* pc : {c.GetMaxCurve(), mode == 2 ? c.GetMinCurve() : c.GetMaxCurve()})
            {
                const auto plain = [&](double t) { return double(pc->curve.EvaluateWithoutCache(float(t))) * 1.5; };
                double sum = 0.0, doubleSum = 0.0;
                const int n = 4000;
                for (int i = 0; i <= n; ++i)
                {
                    const double t = double(i) / n;
                    const float v = float(plain(t));
                    values = Vector2f(std::min(values.x, v), std::max(values.y, v));
                    // Recorded before the step is added, so sum is the integral up to t. The step
                    // made at i = n reaches past 1 and is never recorded.
                    integrals = Vector2f(std::min(integrals.x, float(sum)), std::max(integrals.y, float(sum)));
                    doubles = Vector2f(std::min(doubles.x, float(doubleSum)), std::max(doubles.y, float(doubleSum)));
                    const double next = plain(t + 1.0 / n);
                    const double step = (plain(t) + next) * 0.5 / n;
                    // The area under the straight line from sum to sum + step. It needs the old
                    // sum, so it has to come before the next line.
                    doubleSum += sum / n + step / (2.0 * n);
                    sum += step;
                }
            }
            const Vector2f range = c.GetRange();
            EXPECT_NEAR(values.x, range.x, 1e-3f);
            EXPECT_NEAR(values.y, range.y, 1e-3f);
            const Vector2f integral = c.GetIntegralRange();
            // The last segment is integrated to 1.01: a little past the sampled range.
            EXPECT_LE(integral.x, integrals.x + 2e-3f);
            EXPECT_GE(integral.y, integrals.y - 2e-3f);
            EXPECT_NEAR(integrals.x, integral.x, 0.05f);
            EXPECT_NEAR(integrals.y, integral.y, 0.05f);
            const Vector2f doubleIntegral = c.GetDoubleIntegralRange();
            // Sampled at twenty times: what lies between them may reach a little further.
            EXPECT_NEAR(doubles.x, doubleIntegral.x, 0.02f);
            EXPECT_NEAR(doubles.y, doubleIntegral.y, 0.02f);
        }
    }

    // A negative scalar scales both ends without reordering them.
    MinMaxCurve ramp;
    ramp.Reset(kMinMaxCurveCurve, -2.0f);
    // The ramp's 0..1 times -2 gives x = 0 and y = -2, so for curves x is not always the smaller
    // end. Callers that need a sorted pair have to sort it.
    EXPECT_EQ(Vector2f(0.0f, -2.0f), ramp.GetRange());

    // A curve neither form can hold is bounded by its value range.
    std::vector<Keyframe> many;
    // The values cycle through -0.5, 0.5 and 1.5 over eleven segments, too many for either form.
    for (int i = 0; i < 12; ++i)
        many.push_back(Keyframe(float(i) / 11.0f, float(i % 3) - 0.5f));
    MinMaxCurve wiggly;
    SetCurve(wiggly, kMinMaxCurveCurve, 1.0f, many, many);
    EXPECT_FALSE(wiggly.SupportsSegmentedForm());
    const Vector2f bound = wiggly.GetIntegralRange();
    // An integral over a time span of at most 1 cannot leave the range of the values extended to
    // 0, so -0.5 and 1.5 are enough as a bound, if not a tight one.
    EXPECT_LE(bound.x, -0.5f);
    EXPECT_GE(bound.y, 1.5f);
}

TEST(MinMaxCurve, SupportsTheSegmentedFormByMode)
{
    MinMaxCurve c;
    c.Reset(kMinMaxCurveConstant, 1.0f);
    EXPECT_TRUE(c.SupportsSegmentedForm());
    c.Reset(kMinMaxCurveTwoConstants, 1.0f);
    EXPECT_TRUE(c.SupportsSegmentedForm());
    // Ten keys make nine segments, one too many for the segmented form.
    std::vector<Keyframe> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(Keyframe(float(i) / 9.0f, float(i)));
    // The max curve has three keys and fits, so the refusal can only come from the min curve.
    SetCurve(c, kMinMaxCurveTwoCurves, 1.0f, CurveCases()[3].keys, ten);
    EXPECT_FALSE(c.SupportsSegmentedForm()) << "the min curve counts in mode 2";
    // SetCurve does not assign the min keys in this mode, so the long curve plays no part.
    SetCurve(c, kMinMaxCurveCurve, 1.0f, CurveCases()[3].keys, ten);
    EXPECT_TRUE(c.SupportsSegmentedForm()) << "and only there";
}

// Stored form.

std::vector<uint8_t> WriteCurve(MinMaxCurve& c)
{
    // Gives the bytes without any description of the layout; CurveTree supplies that separately
    // for the checked read.
    return WriteWith([&](BinaryWriteTransfer& transfer) { c.Transfer(transfer); });
}

// Runs the same Transfer as writing does, but records names and types instead of values. The
// checked read needs this tree to match fields.
TypeTree CurveTree(MinMaxCurve& c)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(c, MinMaxCurve::GetTypeString());
    return tree;
}

TEST(MinMaxCurve, StoredFormRoundTripsEveryModeInEveryRead)
{
    const std::vector<CurveCase> cases = CurveCases();
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MinMaxCurve source;
        // The four-key curve does not fit the polynomial form and the three-key one does.
        SetCurve(source, mode, 2.5f, cases[5].keys, cases[3].keys);
        source.minScalar = -1.25f;
        const std::vector<uint8_t> bytes = WriteCurve(source);

        MinMaxCurve streamed;
        ASSERT_TRUE(ReadStoredRecord(bytes, streamed));
        // Writing the copy again must give the same bytes, which compares every stored field at
        // once.
        EXPECT_EQ(bytes, WriteCurve(streamed));
        MinMaxCurve checked;
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, CurveTree(source), checked));
        EXPECT_EQ(bytes, WriteCurve(checked));
        for (MinMaxCurve* read : {&streamed, &checked})
        {
            EXPECT_EQ(source.minMaxState, read->minMaxState);
            // The flag is not among the stored fields, so the reader has to rebuild the
            // polynomials itself to arrive at the same answer.
            EXPECT_EQ(source.polynomialValid, read->polynomialValid);
            for (float t : kCurveTimes)
                EXPECT_EQ(source.Evaluate(t, 0.3f), read->Evaluate(t, 0.3f));
        }
        // Slots the mode does not use travel as empty curves.
        const size_t emptyCurve = 4 + 12;
        // The 16-bit mode is padded to 4 bytes and two floats follow. A curve without keys takes
        // 16 bytes and each key 16 more, so mode 0 needs 12 + 32 = 44 bytes and mode 2 needs 44 +
        // 64 + 48 = 156.
        const size_t header = 4 + 8;
        size_t expected = header + 2 * emptyCurve;
        if (mode == 1 || mode == 2)
            expected += 16 * cases[5].keys.size();
        if (mode == 2)
            expected += 16 * cases[3].keys.size();
        EXPECT_EQ(expected, bytes.size());
    }
}

TEST(MinMaxCurve, TypeTreeNamesItsFieldsInOrder)
{
    MinMaxCurve c;
    c.Reset(kMinMaxCurveConstant, 1.0f);
    const TypeTree tree = CurveTree(c);
    // Version 1 has the same fields but keeps the constants of mode 3 elsewhere, so only this
    // number tells the two apart.
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"minMaxState:UInt16", "scalar:float", "minScalar:float",
                                        "maxCurve:AnimationCurve", "minCurve:AnimationCurve"}),
              RootFields(tree));
    // The mode takes two bytes, and without the alignment the floats after it would be read two
    // bytes too early.
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "minMaxState")));
}

// A version-1 curve: the constants of mode 3 lay in the curves' first keys.
struct StoredCurveVersion1
{
    // The scalars 2 and 7 differ from the results expected for the two-constant mode, so a reader
    // that took them as they stand would be noticed.
    uint16_t mode = kMinMaxCurveTwoConstants;
    float scalar = 2.0f;
    float minScalar = 7.0f;
    AnimationCurve maxCurve;
    AnimationCurve minCurve;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(mode, "minMaxState");
        transfer.Align();
        transfer.Transfer(scalar, "scalar");
        transfer.Transfer(minScalar, "minScalar");
        transfer.Transfer(maxCurve, "maxCurve");
        transfer.Transfer(minCurve, "minCurve");
    }
};

TEST(MinMaxCurve, VersionOneConstantsComeFromTheFirstKeys)
{
    struct Case
    {
        uint16_t mode;
        bool minKeys;
        bool maxKeys;
        float expectedMin;
        float expectedMax;
    };
    // The first key's value is multiplied by the stored scalar: 0.5 * 2 = 1 and 1.5 * 2 = 3. A
    // curve without keys gives 0, and the stored minScalar of 7 is ignored in this mode.
    const Case cases[] = {
        {kMinMaxCurveTwoConstants, true, true, 1.0f, 3.0f},
        {kMinMaxCurveTwoConstants, false, true, 0.0f, 3.0f},
        {kMinMaxCurveTwoConstants, true, false, 1.0f, 0.0f},
        {kMinMaxCurveConstant, true, true, 7.0f, 2.0f}, // other modes read the scalars as stored
    };
    for (const Case& c : cases)
    {
        StoredCurveVersion1 stored;
        stored.mode = c.mode;
        if (c.minKeys)
            AssignKeys(stored.minCurve, {Keyframe(0.0f, 0.5f), Keyframe(1.0f, 9.0f)});
        if (c.maxKeys)
            AssignKeys(stored.maxCurve, {Keyframe(0.0f, 1.5f)});
        std::vector<uint8_t> bytes;
        TypeTree tree;
        // Stored under the type name of the real curve, so the record looks like one of its own
        // from an earlier version.
        StoredForm(stored, MinMaxCurve::GetTypeString(), bytes, tree);
        MinMaxCurve read;
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, read));
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.minKeys << c.maxKeys);
        EXPECT_EQ(c.mode, read.minMaxState);
        EXPECT_FLOAT_EQ(c.expectedMin, read.minScalar);
        EXPECT_FLOAT_EQ(c.expectedMax, read.scalar);
    }
}

TEST(MinMaxCurve, BadStoredDataLeavesAUsableCurve)
{
    MinMaxCurve source;
    SetCurve(source, kMinMaxCurveTwoCurves, 1.0f, CurveCases()[5].keys, CurveCases()[3].keys);
    std::vector<uint8_t> bytes = WriteCurve(source);

    // An unknown mode reads as a constant.
    bytes[0] = 9;
    // Modes run from 0 to 3, so 9 is unknown; it was written to the low byte of the 16-bit mode.
    MinMaxCurve unknown;
    // Begins in a curve mode with valid polynomials, so the constant found after the read must
    // come from the reader, which also has to drop the flag.
    unknown.Reset(kMinMaxCurveCurve, 1.0f);
    // An unknown mode is repaired and does not count as a failed read; the bytes after it are
    // still well formed.
    EXPECT_TRUE(ReadStoredRecord(bytes, unknown));
    EXPECT_EQ(kMinMaxCurveConstant, unknown.minMaxState);
    EXPECT_FALSE(unknown.polynomialValid);

    // Every truncation is reported and leaves something that evaluates.
    bytes[0] = kMinMaxCurveTwoCurves;
    // The valid mode is back, so the missing end is the only thing wrong. Steps of 3 against
    // fields of 4 bytes cut inside fields as well as between them.
    for (size_t size = 0; size < bytes.size(); size += 3)
    {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        MinMaxCurve read;
        // Starting from a curve, the reader may stop with some fields new and others old, and that
        // mixture has to be usable too.
        read.Reset(kMinMaxCurveCurve, 1.0f);
        ConsoleCapture capture;
        EXPECT_FALSE(ReadStoredRecord(cut, read)) << size;
        const float times[4] = {0.0f, 0.3f, 0.6f, 1.0f};
        const float randoms[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        float out[4];
        // The results are not compared. What counts is that evaluation gets through whatever a
        // read that stopped early has left, such as a mode whose curve was never filled.
        read.Evaluate4(times, randoms, out);
        MinMaxCurve checked;
        checked.Reset(kMinMaxCurveCurve, 1.0f);
        EXPECT_FALSE(CheckedReadStoredRecord(cut, CurveTree(source), checked)) << size;
        checked.Evaluate4(times, randoms, out);
        // One capture spans both readers, so a message from either satisfies the check.
        EXPECT_FALSE(capture.Text().empty()) << "the reader says what went wrong";
    }
}
} // namespace
