/*
 * Checks AnimationCurve against a Hermite formula worked out separately in double, and against
 * hand-computed results for wrapping, key editing, tangents and storage. Many tests ask the same
 * time of Evaluate, which keeps the last segment or constant in a cache, and of
 * EvaluateWithoutCache, so an error in either path shows. Others read the cache itself: a
 * timeStart of positive infinity means that it holds nothing. MakeCurve builds most curves through
 * Assign, and StreamTransfer stands in for the serializer, writing bytes that a second instance
 * reads back.
 */
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// Serves as a stepping slope, as a bad key time or factor, and as the timeStart expected of an
// emptied cache.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The cubic Hermite segment written out in double, independent of the curve's code.
double ReferenceHermite(const Keyframe& l, const Keyframe& r, double t)
{
    // Slopes are per unit of time while s runs from 0 to 1, so they are scaled by dx below. The
    // first segment of kWavy at -0.5 has dx = 1.5 and s = 1/3, which gives 16/9. The two times
    // must differ, or this divides by zero.
    const double dx = double(r.time) - l.time;
    const double s = (t - l.time) / dx;
    const double h00 = 2 * s * s * s - 3 * s * s + 1;
    const double h10 = s * s * s - 2 * s * s + s;
    const double h01 = -2 * s * s * s + 3 * s * s;
    const double h11 = s * s * s - s * s;
    return h00 * l.value + h10 * dx * l.outSlope + h01 * r.value + h11 * dx * r.inSlope;
}

// Reference value inside the key range of sorted keys with distinct times.
double ReferenceInRange(const std::vector<Keyframe>& keys, double t)
{
    // Finds the last segment that starts at or before t. A time equal to an inner key belongs to
    // the segment on its right: in kWavy, 0.5 gives i = 1. The i + 2 bound stops at the last
    // segment, so keys[i + 1] exists as long as there are at least two keys.
    size_t i = 0;
    while (i + 2 < keys.size() && keys[i + 1].time <= t)
        ++i;
    return ReferenceHermite(keys[i], keys[i + 1], t);
}

// Goes through Assign, which drops keys with a nonfinite time or value and sorts the rest. A test
// that needs such a key in the curve must use AddKey instead.
AnimationCurve MakeCurve(const std::vector<Keyframe>& keys, int pre = kCurveWrapClamp, int post = kCurveWrapClamp)
{
    AnimationCurve curve;
    curve.Assign(keys.data(), keys.data() + keys.size());
    curve.SetPreInfinityInternal(pre);
    curve.SetPostInfinityInternal(post);
    return curve;
}

// One unit wide and starting at 0, so a wrapped time can be worked out by eye: repeating takes
// 3.25 to 0.25.
const std::vector<Keyframe> kSmoothStep = {Keyframe(0.0f, 0.0f), Keyframe(1.0f, 1.0f)};
// Uneven spacing and, on the second key, different slopes on either side, so that mixing up
// neighbours or the in and out slopes changes the result.
const std::vector<Keyframe> kWavy = {Keyframe(-1.0f, 2.0f, 0.0f, 1.5f), Keyframe(0.5f, -1.0f, -2.0f, 0.5f),
                                     Keyframe(0.75f, 0.25f, 3.0f, 3.0f), Keyframe(2.0f, 4.0f, -1.0f, 0.0f)};

// A transfer writing the little-endian binary stream form, or reading it back.
class StreamTransfer
{
public:
    explicit StreamTransfer(bool reading) : m_Reading(reading) {}

    bool IsReading() const { return m_Reading; }
    void SetVersion(int) {}
    // Numbers are copied as raw bytes; other types are asked to transfer their own fields through
    // this same object, so nested names are recorded in the order they are visited, when reading
    // as well as writing.
    template <class T> void Transfer(T& value, const char* name, uint32_t = 0)
    {
        m_Names.push_back(name);
        if constexpr (std::is_arithmetic<T>::value)
            Bytes(&value, sizeof(T));
        else
            value.Transfer(*this);
    }
    // Chosen over the general overload for arrays. The stored form is a 32-bit count followed by
    // the elements.
    template <class T> void Transfer(dynamic_array<T>& array, const char* name, uint32_t = 0)
    {
        m_Names.push_back(name);
        int32_t count = static_cast<int32_t>(array.size());
        Bytes(&count, sizeof(count));
        // The array must take the stored size before the loop, since the loop visits the elements
        // it has now.
        if (m_Reading)
            array.resize_initialized(count);
        for (T& element : array)
            Transfer(element, "data");
    }
    void Align()
    {
        const size_t at = m_Reading ? m_Read : m_Bytes.size();
        // Rounds up to a multiple of four: 5 becomes 8, while 4 stays 4. A reader skips the
        // padding and a writer fills it with zeros, so both stay at the same offset.
        const size_t padded = (at + 3) & ~size_t(3);
        if (m_Reading)
            m_Read = padded;
        else
            m_Bytes.resize(padded, 0);
    }

    std::vector<unsigned char> m_Bytes;
    std::vector<std::string> m_Names;
    size_t m_Read = 0;

private:
    void Bytes(void* value, size_t size)
    {
        if (m_Reading)
        {
            // On a short stream this fails the test and returns from Bytes alone: the value keeps
            // what it held, and the transfer goes on.
            ASSERT_LE(m_Read + size, m_Bytes.size());
            std::memcpy(value, m_Bytes.data() + m_Read, size);
            m_Read += size;
        }
        else
        {
            const unsigned char* p = static_cast<const unsigned char*>(value);
            m_Bytes.insert(m_Bytes.end(), p, p + size);
        }
    }
    bool m_Reading;
};
} // namespace

TEST(AnimationCurve, DefaultCurveHasNoKeysClampModesAndRotationOrder4)
{
    AnimationCurve curve;
    EXPECT_EQ(0, curve.GetKeyCount());
    EXPECT_EQ(kMemDynamicArray, curve.GetKeys().get_memory_label());
    EXPECT_EQ(kCurveWrapClamp, curve.GetPreInfinityInternal());
    EXPECT_EQ(kCurveWrapClamp, curve.GetPostInfinityInternal());
    EXPECT_EQ(4, curve.GetRotationOrder());
    EXPECT_EQ(0.0f, curve.Evaluate(0.5f));
    EXPECT_EQ(0.0f, curve.EvaluateWithoutCache(0.5f));
}

TEST(AnimationCurve, OneKeyGivesItsValueWhateverTheModes)
{
    // Mode 7 has no meaning of its own, and the steep slopes on the key would show if a curve with
    // a single key were extrapolated.
    for (int mode : {0, 1, 2, 7})
        for (float t : {-100.0f, 0.0f, 3.0f, 1e6f})
        {
            AnimationCurve curve = MakeCurve({Keyframe(3.0f, 42.0f, 5.0f, -5.0f)}, mode, mode);
            EXPECT_EQ(42.0f, curve.Evaluate(t)) << "mode " << mode << " t " << t;
            EXPECT_EQ(42.0f, curve.EvaluateWithoutCache(t)) << "mode " << mode << " t " << t;
        }
}

TEST(AnimationCurve, SegmentsMatchTheHermiteFormulaCachedAndUncached)
{
    AnimationCurve curve = MakeCurve(kWavy);
    EXPECT_FLOAT_EQ(0.5f, MakeCurve(kSmoothStep).Evaluate(0.5f));
    // Forward, then backward, so the neighbour walk is used in both directions.
    std::vector<float> times;
    // 121 times, 0.025 apart, from the first key to the last.
    for (int i = 0; i <= 120; ++i)
        times.push_back(-1.0f + 3.0f * i / 120.0f);
    // Every seventh time from index 119 down to 0, so 18 more samples that step back across the
    // segments.
    for (int i = 119; i >= 0; i -= 7)
        times.push_back(times[i]);
    for (float t : times)
    {
        // Only times before the last key are compared, since from that key on the wrap mode
        // decides the value.
        if (t >= 2.0f)
            continue;
        const double expected = ReferenceInRange(kWavy, t);
        EXPECT_NEAR(expected, curve.Evaluate(t), 2e-4) << "t " << t;
        EXPECT_NEAR(expected, curve.EvaluateWithoutCache(t), 2e-4) << "t " << t;
    }
}

TEST(AnimationCurve, WrapModesOutsideTheKeyRange)
{
    const float at25 = float(ReferenceInRange(kSmoothStep, 0.25));
    const float at75 = float(ReferenceInRange(kSmoothStep, 0.75));
    struct Case
    {
        // Stored mode numbers, for times before the first key and after the last. As the rows
        // show, 2 holds the end value, 1 repeats and 0 runs back and forth, so 1.25 becomes 0.25
        // under 1 and 0.75 under 0. An unknown number such as 5 repeats: -0.25 becomes 0.75.
        int pre, post;
        float t, expected;
        // False leaves EvaluateWithoutCache out of the comparison for that row.
        bool uncachedAgrees;
    } cases[] = {
        {2, 2, 2.0f, 1.0f, true},
        {2, 2, -5.0f, 0.0f, true},
        {2, 1, 1.25f, at25, true},
        {2, 1, 3.25f, at25, true},
        {2, 0, 1.25f, at75, true},
        {2, 0, 2.25f, at25, true},
        {1, 2, -0.25f, at75, true},
        {1, 2, -2.75f, at25, true},
        {0, 2, -0.25f, at25, true},
        {0, 2, -1.25f, at75, true},
        {5, 5, 1.25f, at25, true},
        {5, 5, -0.25f, at75, true},
        // Exactly at the last key: repeat starts the next repetition, the others hold the end.
        {2, 1, 1.0f, 0.0f, false},
        {2, 2, 1.0f, 1.0f, true},
        {2, 0, 1.0f, 1.0f, true},
    };
    for (const Case& c : cases)
    {
        // A new curve for each row, so the first Evaluate cannot be answered from a range cached
        // by an earlier row.
        AnimationCurve curve = MakeCurve(kSmoothStep, c.pre, c.post);
        EXPECT_NEAR(c.expected, curve.Evaluate(c.t), 1e-5) << "pre " << c.pre << " post " << c.post << " t " << c.t;
        // Again, now served by whatever the first call cached.
        EXPECT_NEAR(c.expected, curve.Evaluate(c.t), 1e-5) << "cached, t " << c.t;
        if (c.uncachedAgrees)
        {
            EXPECT_NEAR(c.expected, curve.EvaluateWithoutCache(c.t), 1e-5) << "uncached, t " << c.t;
        }
    }
}

TEST(AnimationCurve, ClampCachesTheConstantBeforeTheFirstKey)
{
    AnimationCurve curve = MakeCurve({Keyframe(1.0f, 3.0f), Keyframe(2.0f, 5.0f)});
    EXPECT_EQ(3.0f, curve.Evaluate(-5.0f));
    // The constant is cached from 1000 before the requested time, -5 - 1000 = -1005, up to the
    // first key at 1.
    EXPECT_EQ(-1005.0f, curve.GetEvalCache().timeStart);
    EXPECT_EQ(1.0f, curve.GetEvalCache().timeEnd);
    // Changing a key without invalidating shows that -5.5 is answered from the cache.
    curve.GetKey(0).value = 7.0f;
    EXPECT_EQ(3.0f, curve.Evaluate(-5.5f));
    // GetKey gives a reference, so the curve does not notice a key changed through it; whoever
    // writes a key that way must call this before evaluating again.
    curve.InvalidateCache();
    EXPECT_EQ(7.0f, curve.Evaluate(-5.5f));
}

TEST(AnimationCurve, RepeatCachesEachRepetitionByShiftingTheRange)
{
    AnimationCurve curve = MakeCurve(kSmoothStep, kCurveWrapRepeat, kCurveWrapRepeat);
    // The time 3.25 falls in the repetition from 3 to 4, and the segment is cached under those
    // unwrapped times, so later calls in that repetition need no wrapping. The values returned are
    // not looked at here.
    curve.Evaluate(3.25f);
    EXPECT_FLOAT_EQ(3.0f, curve.GetEvalCache().timeStart);
    EXPECT_FLOAT_EQ(4.0f, curve.GetEvalCache().timeEnd);
    // Rounds towards the earlier repetition for negative times: -1.5 lies between -2 and -1.
    curve.Evaluate(-1.5f);
    EXPECT_FLOAT_EQ(-2.0f, curve.GetEvalCache().timeStart);
    EXPECT_FLOAT_EQ(-1.0f, curve.GetEvalCache().timeEnd);
}

TEST(AnimationCurve, InfiniteSlopeMakesTheSegmentConstant)
{
    // An infinite slope on either side of the segment is enough. The left key's value 2 then holds
    // right up to the next key, as the sample at 0.99 shows.
    const std::vector<Keyframe> outStep = {Keyframe(0.0f, 2.0f, 0.0f, kInf), Keyframe(1.0f, 6.0f, 1.0f, 1.0f)};
    const std::vector<Keyframe> inStep = {Keyframe(0.0f, 2.0f, 0.0f, 1.0f), Keyframe(1.0f, 6.0f, kInf, 1.0f)};
    // The check on this curve asks only that the result is not the held value 2; it makes no claim
    // about what the result is.
    const std::vector<Keyframe> negative = {Keyframe(0.0f, 2.0f, 0.0f, -kInf), Keyframe(1.0f, 6.0f, 1.0f, 1.0f)};
    for (const auto* keys : {&outStep, &inStep})
        for (float t : {0.0f, 0.3f, 0.99f})
        {
            AnimationCurve curve = MakeCurve(*keys);
            EXPECT_EQ(2.0f, curve.Evaluate(t)) << t;
            EXPECT_EQ(2.0f, curve.EvaluateWithoutCache(t)) << t;
        }
    // Only +infinity steps.
    EXPECT_NE(2.0f, MakeCurve(negative).EvaluateWithoutCache(0.5f));
}

TEST(AnimationCurve, KeysAtTheSameTimeStayFinite)
{
    AnimationCurve curve = MakeCurve({Keyframe(0.0f, 0.0f, 1.0f, 1.0f), Keyframe(0.0f, 1.0f, 2.0f, 2.0f)});
    AnimationCurveCache cache;
    curve.CalculateCacheData(cache, 0, 1, 0.0f);
    // The zero width is replaced by 0.0001. With a value step of 1, the cubic coefficient is
    // (0.0003 - 2) / 1e-12, about -2e12, and the quadratic one is 2.9996 / 1e-8, about 3e8.
    // Coefficients are stored from the highest power down, so the last two are the left slope and
    // the left value.
    const double dx = 0.0001, dy = 1.0, m1 = 1.0, m2 = 2.0;
    // The tolerance only looks wide: near 2e12 neighbouring floats are 131072 apart, so 1e6 is
    // fewer than eight steps.
    EXPECT_NEAR((m1 * dx + m2 * dx - 2 * dy) / (dx * dx * dx), cache.coeff[0], 1e6);
    EXPECT_NEAR((3 * dy - 2 * m1 * dx - m2 * dx) / (dx * dx), cache.coeff[1], 1e3);
    EXPECT_EQ(1.0f, cache.coeff[2]);
    EXPECT_EQ(0.0f, cache.coeff[3]);
    EXPECT_TRUE(std::isfinite(cache.coeff[0]) && std::isfinite(cache.coeff[1]));

    // The uncached path treats the zero-width segment as its left key.
    AnimationCurve three = MakeCurve({Keyframe(0.0f, 0.0f), Keyframe(0.0f, 1.0f), Keyframe(1.0f, 2.0f)});
    EXPECT_EQ(0.0f, three.EvaluateWithoutCache(0.0f));
    EXPECT_EQ(0.0f, three.Evaluate(0.0f));
}

TEST(AnimationCurve, WrappingARangeOfZeroWidthGivesFiniteValues)
{
    // The modes that wrap, with 5 behaving as repeat. With both keys at time 1 the period is zero,
    // and dividing by it would give NaN. The values themselves are left open; they only have to be
    // finite.
    for (int mode : {0, 1, 5})
    {
        AnimationCurve curve = MakeCurve({Keyframe(1.0f, 3.0f), Keyframe(1.0f, 5.0f)}, mode, mode);
        for (float t : {-2.0f, 0.5f, 1.0f, 4.0f})
        {
            EXPECT_TRUE(std::isfinite(curve.Evaluate(t))) << "mode " << mode << " t " << t;
            EXPECT_TRUE(std::isfinite(curve.EvaluateWithoutCache(t))) << "mode " << mode << " t " << t;
        }
        // With no width to wrap into, the time becomes that of the keys.
        EXPECT_EQ(1.0f, curve.WrapTime(-3.0f));
    }
}

TEST(AnimationCurve, NonfiniteEndTimesOrEvaluationTime)
{
    AnimationCurve curve;
    // Added one by one because Assign would drop the key at infinity. With an end time that is not
    // finite both paths answer 0, not one of the key values.
    curve.AddKey(Keyframe(0.0f, 1.0f));
    curve.AddKey(Keyframe(kInf, 2.0f));
    EXPECT_EQ(0.0f, curve.Evaluate(0.5f));
    EXPECT_EQ(0.0f, curve.EvaluateWithoutCache(0.5f));

    AnimationCurve wavy = MakeCurve(kWavy, kCurveWrapRepeat, kCurveWrapPingPong);
    EXPECT_TRUE(std::isnan(wavy.Evaluate(kNaN)));
    // The cache filled for the NaN time does not capture later times.
    EXPECT_NEAR(ReferenceInRange(kWavy, 0.6), wavy.Evaluate(0.6f), 2e-4);
}

TEST(AnimationCurve, FindIndexForSamplingAgreesWithAnySensibleOrStaleHint)
{
    const AnimationCurve curve = MakeCurve(kWavy);
    // Key times are -1, 0.5, 0.75 and 2. A time on an inner key selects the segment that starts
    // there, a time before the first key gives the first segment, and a time at or past the last
    // key gives that key for both sides.
    struct Case
    {
        float t;
        int lhs, rhs;
    } cases[] = {{-1.0f, 0, 1}, {0.0f, 0, 1}, {0.5f, 1, 2}, {0.6f, 1, 2}, {0.75f, 2, 3},
                 {1.9f, 2, 3},  {2.0f, 3, 3}, {9.0f, 3, 3}, {-4.0f, 0, 1}};
    for (const Case& c : cases)
        for (int hintIndex : {-1, 0, 1, 2, 3, 4, 100, -7})
        {
            AnimationCurveCache hint;
            hint.segmentIndex = hintIndex;
            // Starting values that no case expects, so an output left unset fails the test.
            int lhs = -99, rhs = -99;
            curve.FindIndexForSampling(hint, c.t, lhs, rhs);
            EXPECT_EQ(c.lhs, lhs) << "t " << c.t << " hint " << hintIndex;
            EXPECT_EQ(c.rhs, rhs) << "t " << c.t << " hint " << hintIndex;
        }
}

TEST(AnimationCurve, CallerCacheIsUsedInsteadOfTheCurvesOwn)
{
    AnimationCurve curve = MakeCurve(kWavy);
    AnimationCurveCache mine;
    // A cache left over from a longer curve: its segment index is out of range here.
    mine.segmentIndex = 9;
    EXPECT_NEAR(ReferenceInRange(kWavy, 1.0), curve.Evaluate(1.0f, &mine), 2e-4);
    // Time 1 lies between the keys at 0.75 and 2, so the stale 9 is replaced by segment 2.
    EXPECT_EQ(2, mine.segmentIndex);
    // The curve's own cache must still be empty after a call that brought its own.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), curve.GetEvalCache().timeStart);
    // The auxiliary cache belongs to the curve but is passed like a caller's, and again the main
    // one stays untouched.
    EXPECT_NEAR(ReferenceInRange(kWavy, 0.0), curve.Evaluate(0.0f, &curve.GetAuxCache()), 2e-4);
    EXPECT_EQ(0, curve.GetAuxCache().segmentIndex);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), curve.GetEvalCache().timeStart);
}

TEST(AnimationCurve, AddKeyKeepsTimesSortedAndRefusesDuplicates)
{
    AnimationCurve curve;
    // AddKey returns the index where the key landed, not the count: 0 goes in front of 1, and 2
    // goes in at index 2, moving 3 up to index 3.
    EXPECT_EQ(0, curve.AddKey(Keyframe(1.0f, 10.0f)));
    EXPECT_EQ(0, curve.AddKey(Keyframe(0.0f, 0.0f)));
    EXPECT_EQ(2, curve.AddKey(Keyframe(3.0f, 30.0f)));
    EXPECT_EQ(2, curve.AddKey(Keyframe(2.0f, 20.0f)));
    // A time that is already present gives -1. The loop below finds value 20 at time 2, so the
    // refused key did not overwrite the old one either.
    EXPECT_EQ(-1, curve.AddKey(Keyframe(2.0f, 99.0f)));
    ASSERT_EQ(4, curve.GetKeyCount());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(float(i), curve.GetKey(i).time);
        EXPECT_EQ(10.0f * i, curve.GetKey(i).value);
    }

    // Adding invalidates the cache: the new key shows at once.
    EXPECT_EQ(30.0f, curve.Evaluate(5.0f));
    curve.AddKey(Keyframe(4.0f, 40.0f));
    EXPECT_EQ(40.0f, curve.Evaluate(5.0f));
}

TEST(AnimationCurve, AssignDropsNonfiniteKeysAndSortsByTime)
{
    // Two keys share time 1: the sort is stable, so they keep the order they were given in.
    const Keyframe keys[] = {Keyframe(3.0f, 4.0f, kInf, kInf),
                             Keyframe(2.0f, kNaN),
                             Keyframe(1.0f, 2.0f),
                             Keyframe(kInf, 3.0f),
                             Keyframe(0.0f, 1.0f),
                             Keyframe(1.0f, 5.0f)};
    AnimationCurve curve;
    curve.Evaluate(0.5f);
    curve.Assign(keys, keys + 6);
    // The NaN value and the infinite time are dropped, which leaves 4 of 6. The first key stays
    // although both its slopes are infinite: only time and value decide.
    ASSERT_EQ(4, curve.GetKeyCount());
    EXPECT_EQ(keys[4], curve.GetKey(0));
    EXPECT_EQ(keys[2], curve.GetKey(1));
    EXPECT_EQ(keys[5], curve.GetKey(2));
    EXPECT_EQ(keys[0], curve.GetKey(3));
    EXPECT_EQ(kInf, curve.GetEvalCache().timeStart);
    // Sorted keys evaluate as a curve: the value at a key is that key's.
    EXPECT_EQ(1.0f, curve.Evaluate(0.0f));
    EXPECT_EQ(4.0f, curve.Evaluate(3.0f));
}

TEST(AnimationCurve, AssignSortsAnyOrderStablyKeepingTheOrderOfEqualTimes)
{
    // Each key's value is its position in the given order, so the order of keys sharing a
    // time shows after the sort.
    struct Case
    {
        const char* what;
        size_t count;
        float (*time)(size_t index, size_t count);
    };
    // 100000 descending keys would cost a plain insertion sort about five billion moves. The runs
    // come from integer division: (4099 - i) / 7 is 585 for the first five keys, then 584 for the
    // next seven. Times and positions stay far below 2^24, so float holds each of them exactly.
    const Case cases[] = {
        {"descending", 100000, [](size_t i, size_t n) { return float(n - i); }},
        {"descending in runs of equal times", 4099, [](size_t i, size_t n) { return float((n - i) / 7); }},
        {"two interleaved times", 1001, [](size_t i, size_t) { return i % 2 == 0 ? 2.0f : 1.0f; }},
        {"sorted with equal neighbours", 513, [](size_t i, size_t) { return float(i / 3); }},
        {"sawtooth", 3000, [](size_t i, size_t) { return float(i % 17); }},
    };
    for (const Case& c : cases)
    {
        std::vector<Keyframe> keys;
        for (size_t i = 0; i < c.count; ++i)
            keys.push_back(Keyframe(c.time(i, c.count), float(i)));
        AnimationCurve curve;
        curve.Assign(keys.data(), keys.data() + keys.size());
        ASSERT_EQ(int(c.count), curve.GetKeyCount()) << c.what;
        // The key count matches, each position is in range and none comes twice, so together the
        // checks prove that no key was lost or duplicated.
        std::vector<bool> seen(c.count, false);
        for (int i = 0; i < curve.GetKeyCount(); ++i)
        {
            const Keyframe& key = curve.GetKey(i);
            const size_t given = size_t(key.value);
            // Must stop the test rather than merely record a failure, because given indexes seen
            // on the next lines.
            ASSERT_LT(given, c.count) << c.what;
            ASSERT_FALSE(seen[given]) << c.what << ": key " << given << " twice";
            seen[given] = true;
            if (i == 0)
                continue;
            const Keyframe& previous = curve.GetKey(i - 1);
            ASSERT_LE(previous.time, key.time) << c.what << " at " << i;
            if (previous.time == key.time)
            {
                ASSERT_LT(previous.value, key.value) << c.what << ": equal times out of their given order at " << i;
            }
        }
    }
}

TEST(AnimationCurve, RemoveKeysErasesTheRangeAndInvalidates)
{
    AnimationCurve curve = MakeCurve({Keyframe(0, 0), Keyframe(1, 1), Keyframe(2, 4), Keyframe(3, 9)});
    // Time 5 is past the last key, so this caches the end value 9 and gives the removal something
    // to throw away.
    EXPECT_EQ(9.0f, curve.Evaluate(5.0f));
    // The end of the range is exclusive: this removes the keys at times 1 and 2 and leaves those
    // at 0 and 3.
    curve.RemoveKeys(curve.GetKeys().begin() + 1, curve.GetKeys().begin() + 3);
    ASSERT_EQ(2, curve.GetKeyCount());
    EXPECT_EQ(kInf, curve.GetEvalCache().timeStart);
    EXPECT_EQ(0.0f, curve.GetKey(0).time);
    EXPECT_EQ(3.0f, curve.GetKey(1).time);
    // A range may reach the end of the keys. The one key left answers for all times, so 5 now
    // gives 0.
    curve.RemoveKeys(curve.GetKeys().end() - 1, curve.GetKeys().end());
    EXPECT_EQ(0.0f, curve.Evaluate(5.0f));
    // A range that is not this curve's keys is left alone.
    const Keyframe other[2] = {Keyframe(0, 0), Keyframe(1, 1)};
    curve.RemoveKeys(other, other + 2);
    EXPECT_EQ(1, curve.GetKeyCount());
}

TEST(AnimationCurve, ScaleTimeStretchesTheCurve)
{
    AnimationCurve original = MakeCurve(kWavy);
    AnimationCurve scaled = MakeCurve(kWavy);
    // Fills the cache, so that finding it empty after the scaling means something.
    scaled.Evaluate(0.0f);
    scaled.ScaleTime(2.0f);
    EXPECT_EQ(kInf, scaled.GetEvalCache().timeStart);
    EXPECT_EQ(-2.0f, scaled.GetKey(0).time);
    // Slopes are divided by the factor, 1.5 / 2 = 0.75, so that slope times segment width, and
    // with it the shape, stays the same.
    EXPECT_EQ(0.75f, scaled.GetKey(0).outSlope);
    for (float t : {-0.8f, 0.1f, 0.6f, 1.5f})
        EXPECT_NEAR(original.Evaluate(t), scaled.Evaluate(2.0f * t), 1e-4) << t;
}

TEST(AnimationCurve, ScaleTimeRefusesFactorsThatWouldBreakTheKeys)
{
    const AnimationCurve original = MakeCurve(kWavy);
    // Zero of either sign would put all the keys at one time, a negative factor would reverse
    // their order, and infinity or NaN would leave times that are not finite.
    for (float factor : {0.0f, -0.0f, -2.0f, kInf, kNaN})
    {
        AnimationCurve curve = MakeCurve(kWavy);
        // Made anew for each factor, so the count covers one refusal. The error text also stays
        // out of the test log.
        ConsoleCapture capture;
        curve.ScaleTime(factor);
        EXPECT_EQ(1, capture.Count("AnimationCurve::ScaleTime")) << factor;
        ASSERT_EQ(original.GetKeyCount(), curve.GetKeyCount());
        for (int i = 0; i < curve.GetKeyCount(); ++i)
            EXPECT_EQ(original.GetKey(i), curve.GetKey(i)) << factor << " key " << i;
    }
}

TEST(AnimationCurve, LinearTangents)
{
    AnimationCurve curve = MakeCurve({Keyframe(0, 0), Keyframe(1, 2), Keyframe(3, 3), Keyframe(3, 5)});
    curve.SetAllLinearTangents();
    // Each slope is the rise over the run to the next key: (2 - 0) / 1 = 2, then (3 - 2) / (3 - 1)
    // = 0.5. A key's in slope takes the line on its left and its out slope the one on its right.
    EXPECT_EQ(2.0f, curve.GetKey(0).outSlope);
    EXPECT_EQ(2.0f, curve.GetKey(1).inSlope);
    EXPECT_EQ(0.5f, curve.GetKey(1).outSlope);
    EXPECT_EQ(0.5f, curve.GetKey(2).inSlope);
    // Keys at one time get a flat tangent rather than an infinite one.
    EXPECT_EQ(0.0f, curve.GetKey(2).outSlope);
    EXPECT_EQ(0.0f, curve.GetKey(3).inSlope);
    curve.InvalidateCache();
    // With both tangents equal to the slope of the line, the cubic becomes that line: 0.25 * 2 =
    // 0.5, and 2 + 1 * 0.5 = 2.5 in the next segment.
    EXPECT_NEAR(0.5f, curve.Evaluate(0.25f), 1e-6);
    EXPECT_NEAR(2.5f, curve.Evaluate(2.0f), 1e-6);

    // Indices without a following key are ignored.
    const Keyframe before = curve.GetKey(3);
    curve.SetLinearTangents(3);
    curve.SetLinearTangents(-1);
    EXPECT_EQ(before, curve.GetKey(3));
}

TEST(AnimationCurve, ScriptWrapModes)
{
    // Stored mode, then the value given to scripts. Stored numbers outside 0 to 3, here 4 and -1,
    // give 8, the same as stored mode 2.
    const int expected[][2] = {{0, 4}, {1, 2}, {2, 8}, {3, 0}, {4, 8}, {-1, 8}};
    for (const auto& e : expected)
    {
        AnimationCurve curve;
        curve.SetPreInfinityInternal(e[0]);
        curve.SetPostInfinityInternal(e[0]);
        EXPECT_EQ(e[1], curve.GetPreInfinityWrapMode()) << e[0];
        EXPECT_EQ(e[1], curve.GetPostInfinityWrapMode()) << e[0];
    }
}

TEST(AnimationCurve, StoredFormRoundTripsAndInvalidatesOnRead)
{
    AnimationCurve source = MakeCurve(kWavy, kCurveWrapPingPong, kCurveWrapRepeat);
    // Differs from the default of 4, so the value read back cannot be right by accident.
    source.SetRotationOrder(1);
    StreamTransfer writer(false);
    source.Transfer(writer);
    // A count of 4 bytes, four floats for each of the 4 keys and three 32-bit settings: 4 + 64 +
    // 12 = 80. Since each piece is a multiple of four, alignment adds nothing.
    EXPECT_EQ(4u + 16u * kWavy.size() + 12u, writer.m_Bytes.size());
    // The names are part of the stored form. These are the array, its first element and that
    // element's four fields, in the order they are written.
    const std::vector<std::string> names = {"m_Curve", "data", "time", "value", "inSlope", "outSlope"};
    ASSERT_GE(writer.m_Names.size(), names.size());
    EXPECT_EQ(names, std::vector<std::string>(writer.m_Names.begin(), writer.m_Names.begin() + names.size()));
    const std::vector<std::string> tail = {"m_PreInfinity", "m_PostInfinity", "m_RotationOrder"};
    EXPECT_EQ(tail, std::vector<std::string>(writer.m_Names.end() - 3, writer.m_Names.end()));
    int32_t count;
    std::memcpy(&count, writer.m_Bytes.data(), 4);
    EXPECT_EQ(int32_t(kWavy.size()), count);

    AnimationCurve target = MakeCurve(kSmoothStep);
    // Caches the constant 0 for times from about -1000 up to 0. That range includes -0.5, so the
    // last check would get 0 instead of 16/9 if reading the new keys kept the old cache.
    EXPECT_EQ(0.0f, target.Evaluate(-0.5f));
    StreamTransfer reader(true);
    reader.m_Bytes = writer.m_Bytes;
    target.Transfer(reader);
    // The reader must use up every byte that was written, so both directions agree on the layout.
    EXPECT_EQ(writer.m_Bytes.size(), reader.m_Read);
    ASSERT_EQ(int(kWavy.size()), target.GetKeyCount());
    for (size_t i = 0; i < kWavy.size(); ++i)
        EXPECT_EQ(kWavy[i], target.GetKey(int(i)));
    EXPECT_EQ(kCurveWrapPingPong, target.GetPreInfinityInternal());
    EXPECT_EQ(kCurveWrapRepeat, target.GetPostInfinityInternal());
    EXPECT_EQ(1, target.GetRotationOrder());
    EXPECT_NEAR(ReferenceInRange(kWavy, -0.5), target.Evaluate(-0.5f), 2e-4);
}
