/*
 * Exercises a gradient from setting its keys, through evaluation in blend and fixed mode, to
 * baking samples and transferring the stored form. Colour keys and alpha keys have separate counts
 * and times but share the same eight colour slots, so several tests set one kind and check that
 * the other is untouched. Times are held as 16-bit values, and expected results are therefore
 * computed from the quantised time. Blending is compared with a simple scalar reference, and a
 * small recording visitor stands in for real serialization.
 */
#include "Runtime/Core/Math/Gradient.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// The two colours differ only in red and blue, both 0 or 1, so a stepped result shows at once
// which key it came from.
const ColorRGBA kRed(1.0f, 0.0f, 0.0f, 1.0f);
const ColorRGBA kBlue(0.0f, 0.0f, 1.0f, 1.0f);

// Records every leaf field's name and byte width in order (counting the padding that Align
// adds); when reading, stores the given values into the fields they name and leaves the rest.
class FieldTransfer
{
public:
    explicit FieldTransfer(bool reading) : m_Reading(reading) {}

    bool IsReading() const { return m_Reading; }
    // The data is of the running version (older forms are read through the real transfers).
    void SetVersion(int) {}
    bool IsVersionOlderOrSame(int) const { return false; }
    bool DidReadLastProperty() const { return true; }
    // Arithmetic values are the leaves. Other types are asked to transfer themselves with this
    // same object, which is how a colour ends up as four separate fields. A field type must be
    // arithmetic or have its own Transfer, or this does not compile.
    template <class T> void Transfer(T& value, const char* name, uint32_t = 0)
    {
        if constexpr (std::is_arithmetic<T>::value)
        {
            m_Fields.push_back({name, sizeof(T)});
            m_Size += sizeof(T);
            // The lookup uses the leaf name alone, so a value given for a name that occurs in
            // several nested objects, such as "r", would be stored in each of them.
            const auto found = m_Values.find(name);
            if (m_Reading && found != m_Values.end())
                value = static_cast<T>(found->second);
        }
        else
            value.Transfer(*this);
    }
    // Rounds the running size up to a multiple of four: 166 becomes (166 + 3) & ~3 = 168. Padding
    // adds to the size but leaves no entry in the field list.
    void Align() { m_Size = (m_Size + 3) & ~size_t(3); }

    struct Field
    {
        std::string name;
        size_t size;
    };
    std::vector<Field> m_Fields;
    std::map<std::string, double> m_Values;
    size_t m_Size = 0;

private:
    bool m_Reading;
};

// Independent reference: linear interpolation between keys with times in 0..1.
struct RefKey
{
    double time;
    double value;
};
// The keys must be non-empty and sorted by time. Times outside the range take the nearest end
// value. The division cannot be by zero: when segment i is reached, t is already known to be
// greater than the previous key's time and at most this one's.
double ReferenceBlend(const std::vector<RefKey>& keys, double t)
{
    if (t <= keys.front().time)
        return keys.front().value;
    for (size_t i = 1; i < keys.size(); ++i)
        if (t <= keys[i].time)
            return keys[i - 1].value +
                   (t - keys[i - 1].time) / (keys[i].time - keys[i - 1].time) * (keys[i].value - keys[i - 1].value);
    return keys.back().value;
}

// The time a key really has after being stored in 16 bits. For 0.25 that is 16384 / 65535, about
// 0.250004, and a reference built on the plain 0.25 would be slightly off.
double Decoded(float t)
{
    return Gradient::EncodeTime(t) / 65535.0;
}
} // namespace

TEST(Gradient, DefaultIsOpaqueWhiteWithTwoKeysOfEachKind)
{
    const Gradient gradient;
    EXPECT_EQ(kGradientModeBlend, gradient.GetMode());
    EXPECT_EQ(2, gradient.GetNumColorKeys());
    EXPECT_EQ(2, gradient.GetNumAlphaKeys());
    EXPECT_EQ(ColorRGBA::white, gradient.GetKey(0));
    EXPECT_EQ(ColorRGBA::white, gradient.GetKey(1));
    EXPECT_EQ(65535, gradient.GetColorTime(1));
    EXPECT_EQ(65535, gradient.GetAlphaTime(1));
    // Slots beyond the two used keys hold transparent black and time 0.
    for (int i = 2; i < Gradient::kMaxKeys; ++i)
    {
        EXPECT_EQ(ColorRGBA::clear, gradient.GetKey(i));
        EXPECT_EQ(0, gradient.GetColorTime(i));
        EXPECT_EQ(0, gradient.GetAlphaTime(i));
    }
    // Two of the times lie outside 0..1 and must be held at the ends.
    const float times[4] = {-1.0f, 0.0f, 0.4f, 2.0f};
    ColorRGBA32 out[4];
    gradient.EvaluateColor32x4(times, out);
    for (const ColorRGBA32& c : out)
        EXPECT_EQ(0xFFFFFFFFu, c.rgba);
}

TEST(Gradient, EncodeTime)
{
    // Times are clamped to 0..1, scaled by 65535 and rounded to nearest: 0.5 gives 32767.5 and so
    // 32768, and 0.3 gives about 19660.5 and so 19661. Not-a-number maps to 0.
    const struct
    {
        float t;
        uint16_t expected;
    } cases[] = {{0.0f, 0},
                 {1.0f, 65535},
                 {0.5f, 32768},
                 {0.3f, 19661},
                 {-1.0f, 0},
                 {2.0f, 65535},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Gradient::EncodeTime(c.t)) << c.t;
}

TEST(Gradient, SetColorKeysSortsCutsAndCompletes)
{
    Gradient gradient;
    // An alpha key lists its alpha first and its time second.
    const GradientAlphaKey alpha[] = {{0.5f, 0.0f}, {0.25f, 1.0f}};
    gradient.SetAlphaKeys(alpha, 2);

    // The keys arrive in reverse time order, so red has to move to slot 0. There it takes the
    // alpha of alpha key 0, which is 0.5, and the alpha of 1 in the colour key itself is ignored.
    const GradientColorKey twoKeys[] = {{kBlue, 0.75f}, {kRed, 0.25f}};
    gradient.SetColorKeys(twoKeys, 2);
    ASSERT_EQ(2, gradient.GetNumColorKeys());
    EXPECT_EQ(Gradient::EncodeTime(0.25f), gradient.GetColorTime(0));
    EXPECT_EQ(Gradient::EncodeTime(0.75f), gradient.GetColorTime(1));
    EXPECT_EQ(ColorRGBA(1.0f, 0.0f, 0.0f, 0.5f), gradient.GetKey(0)) << "colour moves, alpha stays";
    EXPECT_EQ(ColorRGBA(0.0f, 0.0f, 1.0f, 0.25f), gradient.GetKey(1));

    // A single key is spread over both ends of the range: its colour fills slots 0 and 1 at times
    // 0 and 65535, and its own time of 0.5 is dropped.
    const GradientColorKey oneKey[] = {{ColorRGBA(0.2f, 0.4f, 0.6f, 0.0f), 0.5f}};
    gradient.SetColorKeys(oneKey, 1);
    ASSERT_EQ(2, gradient.GetNumColorKeys());
    EXPECT_EQ(0, gradient.GetColorTime(0));
    EXPECT_EQ(65535, gradient.GetColorTime(1));
    EXPECT_EQ(ColorRGBA(0.2f, 0.4f, 0.6f, 0.5f), gradient.GetKey(0));
    EXPECT_EQ(ColorRGBA(0.2f, 0.4f, 0.6f, 0.25f), gradient.GetKey(1));

    // One key more than fits. The ninth, with red 0.8 at time 1, is the one that must go.
    GradientColorKey nine[9];
    for (int i = 0; i < 9; ++i)
        nine[i] = {ColorRGBA(i / 10.0f, 0.0f, 0.0f, 1.0f), i / 8.0f};
    gradient.SetColorKeys(nine, 9);
    ASSERT_EQ(8, gradient.GetNumColorKeys());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i / 10.0f, gradient.GetKey(i).r) << i;
}

TEST(Gradient, SetAlphaKeysLeavesColoursAlone)
{
    Gradient gradient;
    const GradientColorKey colors[] = {{kRed, 0.0f}, {kBlue, 1.0f}};
    gradient.SetColorKeys(colors, 2);
    // Sorting by time reverses these keys, so the alphas land in the slots as 0.3, 0.2 and 0.1.
    const GradientAlphaKey alpha[] = {{0.1f, 0.9f}, {0.2f, 0.5f}, {0.3f, 0.1f}};
    gradient.SetAlphaKeys(alpha, 3);
    ASSERT_EQ(3, gradient.GetNumAlphaKeys());
    EXPECT_EQ(ColorRGBA(1.0f, 0.0f, 0.0f, 0.3f), gradient.GetKey(0));
    EXPECT_EQ(ColorRGBA(0.0f, 0.0f, 1.0f, 0.2f), gradient.GetKey(1));
    // Slot 2 has no colour key, yet it carries the alpha of the third alpha key.
    EXPECT_EQ(0.1f, gradient.GetKey(2).a);
    EXPECT_EQ(Gradient::EncodeTime(0.1f), gradient.GetAlphaTime(0));
    EXPECT_EQ(Gradient::EncodeTime(0.9f), gradient.GetAlphaTime(2));

    // Even an empty list leaves two keys, with equal alpha, so evaluation still has a segment to
    // work on.
    gradient.SetAlphaKeys(nullptr, 0);
    EXPECT_EQ(2, gradient.GetNumAlphaKeys());
    EXPECT_EQ(gradient.GetKey(0).a, gradient.GetKey(1).a);
}

TEST(Gradient, BlendMatchesLinearInterpolationPerLane)
{
    Gradient gradient;
    const GradientColorKey colors[] = {
        {ColorRGBA(0.0f, 1.0f, 0.2f), 0.1f}, {ColorRGBA(1.0f, 0.5f, 0.2f), 0.4f}, {ColorRGBA(0.25f, 0.0f, 0.8f), 0.9f}};
    const GradientAlphaKey alpha[] = {{0.0f, 0.2f}, {1.0f, 0.6f}};
    gradient.SetColorKeys(colors, 3);
    gradient.SetAlphaKeys(alpha, 2);
    // One key list per channel. Red, green and blue share the three colour times, while alpha has
    // only two keys at times of its own, so a lane can be in different segments for colour and
    // alpha.
    std::vector<RefKey> ref[4];
    for (const GradientColorKey& k : colors)
        for (int c = 0; c < 3; ++c)
            ref[c].push_back({Decoded(k.time), k.color[c]});
    for (const GradientAlphaKey& k : alpha)
        ref[3].push_back({Decoded(k.time), k.alpha});

    // The times within a batch are unordered and fall into different segments, so each lane has to
    // find its own keys. At 0.25, for instance, colour is halfway between its first two keys while
    // alpha is only an eighth of the way up. The values -3.0 and 0.95 lie outside the colour keys.
    const float batches[][4] = {{0.0f, 0.25f, 0.5f, 1.0f}, {0.95f, 0.15f, 0.4f, 0.39f}, {-3.0f, 0.6f, 0.7f, 0.1f}};
    for (const auto& times : batches)
    {
        GradientColor4 out;
        gradient.EvaluateBlend4(times, out);
        const float* channels[4] = {out.r, out.g, out.b, out.a};
        for (int lane = 0; lane < 4; ++lane)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(ReferenceBlend(ref[c], times[lane]), channels[c][lane], 1e-5)
                    << "time " << times[lane] << " channel " << c;
    }
}

TEST(Gradient, FixedModeStepsToTheNextKey)
{
    Gradient gradient;
    gradient.SetMode(kGradientModeFixed);
    const GradientColorKey colors[] = {{kRed, 0.3f}, {kBlue, 1.0f}};
    gradient.SetColorKeys(colors, 2);
    // A key's colour holds up to and including its own time, so 0.3 still gives red and 0.31
    // already gives blue. Past the last key, at 1.5, the last colour stays.
    const float times[4] = {0.2f, 0.3f, 0.31f, 1.5f};
    GradientColor4 out;
    gradient.EvaluateFixed4(times, out);
    const float expectedRed[4] = {1, 1, 0, 0};
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(expectedRed[lane], out.r[lane]) << times[lane];
        EXPECT_EQ(1.0f - expectedRed[lane], out.b[lane]) << times[lane];
        EXPECT_EQ(1.0f, out.a[lane]);
    }
    ColorRGBA32 bytes[4];
    gradient.EvaluateColor32x4(times, bytes);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), bytes[1]);
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), bytes[2]);
    // Modes other than 0 step too.
    gradient.SetMode(3);
    gradient.EvaluateColor32x4(times, bytes);
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), bytes[2]);
    // Blending at 0.31 is only about 1.4 percent of the way from red to blue, so the result can no
    // longer be the pure blue of the stepped modes.
    gradient.SetMode(kGradientModeBlend);
    gradient.EvaluateColor32x4(times, bytes);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), bytes[1]);
    EXPECT_NE(ColorRGBA32(0, 0, 255, 255), bytes[2]);
}

TEST(Gradient, BytesAreClampedAndRounded)
{
    Gradient gradient;
    // Both ends carry the same colour, so the time has no influence and only the conversion to
    // bytes is tested: 2.0 clamps to 255, -1.0 to 0, 0.5 * 255 = 127.5 rounds up to 128 and 0.2 *
    // 255 is 51.
    const GradientColorKey colors[] = {{ColorRGBA(2.0f, -1.0f, 0.5f), 0.0f}, {ColorRGBA(2.0f, -1.0f, 0.5f), 1.0f}};
    const GradientAlphaKey alpha[] = {{0.2f, 0.0f}, {0.2f, 1.0f}};
    gradient.SetColorKeys(colors, 2);
    gradient.SetAlphaKeys(alpha, 2);
    const float times[4] = {0.0f, 0.5f, 0.7f, 1.0f};
    ColorRGBA32 out[4];
    gradient.EvaluateBlendColor32x4(times, out);
    for (const ColorRGBA32& c : out)
        EXPECT_EQ(ColorRGBA32(255, 0, 128, 51), c);
}

TEST(Gradient, BakeTheDefaultGradient)
{
    const Gradient gradient;
    GradientSamples samples;
    gradient.BakeSamples(samples);
    // Both kinds of key share the times 0 and 1, which gives two samples, and a closing sample at
    // 1.0 makes three. The slot after them is filled with time 1 and a valid colour too.
    ASSERT_EQ(3, samples.count);
    EXPECT_EQ(0.0f, samples.times[0]);
    EXPECT_EQ(1.0f, samples.times[1]);
    EXPECT_EQ(1.0f, samples.times[2]);
    EXPECT_EQ(1.0f, samples.times[3]);
    // Entry i is one over the distance from sample i - 1 to sample i. The closing sample repeats
    // time 1.0, so its distance is zero and the entry is infinite.
    EXPECT_EQ(1.0f, samples.inverseSpacing[1]);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), samples.inverseSpacing[2]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0xFFFFFFFFu, samples.colors[i].rgba);
}

TEST(Gradient, BakeMergesSharedTimesAndSortsTheRest)
{
    Gradient gradient;
    const GradientColorKey colors[] = {{kRed, 0.0f}, {kBlue, 0.5f}, {kRed, 1.0f}};
    const GradientAlphaKey alpha[] = {{1.0f, 0.0f}, {0.0f, 0.25f}, {1.0f, 1.0f}};
    gradient.SetColorKeys(colors, 3);
    gradient.SetAlphaKeys(alpha, 3);
    GradientSamples samples;
    gradient.BakeSamples(samples);
    // 0 and 1 are shared; 0.25 and 0.5 each give a sample; then the closing 1.0.
    ASSERT_EQ(5, samples.count);
    const double expected[] = {0.0, Decoded(0.25f), Decoded(0.5f), 1.0, 1.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(expected[i], samples.times[i], 1e-6) << i;
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(1.0f, samples.times[i]);
    // The two times are about a quarter apart, so the value is near 4.
    EXPECT_NEAR(1.0 / (expected[2] - expected[1]), samples.inverseSpacing[2], 1e-2);
    // Blue, with alpha a third of the way from 0 at 0.25 to 1 at 1.0.
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 85), samples.colors[2]);
    EXPECT_EQ(0, samples.colors[1].GetA());

    gradient.SetMode(kGradientModeFixed);
    gradient.BakeSamples(samples);
    ASSERT_EQ(5, samples.count);
    // In fixed mode the inner sample moves one 16-bit step earlier, here from about 0.500008 to
    // 0.499992, while the count and the closing 1.0 stay as they were.
    EXPECT_NEAR(expected[2] - 1.0 / 65535.0, samples.times[2], 1e-6);
    EXPECT_EQ(1.0f, samples.times[4]);
}

TEST(Gradient, BakeWithSixteenDistinctTimesEndsAtOne)
{
    Gradient gradient;
    GradientColorKey colors[8];
    GradientAlphaKey alpha[8];
    // Colour times run 0, 0.1 to 0.7 and alpha times 0.05, 0.15 to 0.75, so no two coincide.
    for (int i = 0; i < 8; ++i)
    {
        colors[i] = {kRed, 0.1f * i};
        alpha[i] = {1.0f, 0.05f + 0.1f * i};
    }
    gradient.SetColorKeys(colors, 8);
    gradient.SetAlphaKeys(alpha, 8);
    GradientSamples samples;
    gradient.BakeSamples(samples);
    ASSERT_EQ(16, samples.count);
    // The count stays at sixteen and the last sample is at 1.0, although the largest key time is
    // only 0.75. A gradient this full gets no seventeenth closing sample.
    EXPECT_EQ(1.0f, samples.times[15]);
    for (int i = 1; i < 16; ++i)
        EXPECT_LT(samples.times[i - 1], samples.times[i]) << i;
}

TEST(Gradient, StoredForm)
{
    Gradient gradient;
    FieldTransfer writer(false);
    gradient.Transfer(writer);
    // Eight colours of four floats take 128 bytes, sixteen 2-byte times 32, the mode 4 and the two
    // counts 1 each.
    EXPECT_EQ(168u, writer.m_Size) << "166 bytes and two of padding";
    ASSERT_EQ(8u * 4u + 8u + 8u + 3u, writer.m_Fields.size());
    // Fields 0 to 31 are the colour channels, 32 to 39 the colour times, 40 to 47 the alpha times,
    // then the mode and the counts. Changing a name, width or position changes the stored form.
    EXPECT_EQ("r", writer.m_Fields[0].name);
    EXPECT_EQ("a", writer.m_Fields[31].name);
    EXPECT_EQ("ctime0", writer.m_Fields[32].name);
    EXPECT_EQ(2u, writer.m_Fields[32].size);
    EXPECT_EQ("atime7", writer.m_Fields[47].name);
    EXPECT_EQ("m_Mode", writer.m_Fields[48].name);
    EXPECT_EQ(4u, writer.m_Fields[48].size);
    EXPECT_EQ("m_NumColorKeys", writer.m_Fields[49].name);
    EXPECT_EQ(1u, writer.m_Fields[49].size);
    EXPECT_EQ("m_NumAlphaKeys", writer.m_Fields[50].name);
}

TEST(Gradient, ReadingValidatesTheKeyCounts)
{
    Gradient gradient;
    FieldTransfer reader(true);
    // Only the two counts are supplied, so colours and times keep their defaults. Too large a
    // count is cut to 8, and a count of zero becomes the usual two keys ending at 65535.
    reader.m_Values["m_NumColorKeys"] = 200;
    reader.m_Values["m_NumAlphaKeys"] = 0;
    // The capture has to exist before the transfer, because the message is written while reading.
    ConsoleCapture capture;
    gradient.Transfer(reader);
    EXPECT_EQ(8, gradient.GetNumColorKeys());
    EXPECT_EQ(2, gradient.GetNumAlphaKeys());
    EXPECT_EQ(65535, gradient.GetAlphaTime(1));
    EXPECT_NE(std::string::npos, capture.Text().find("Gradient has 200 colour keys; only the first 8 are kept."));
    // Evaluation stays inside the eight stored keys.
    const float times[4] = {0.0f, 0.5f, 1.0f, 0.9f};
    ColorRGBA32 out[4];
    gradient.EvaluateColor32x4(times, out);
    EXPECT_EQ(255, out[0].GetA());
}

TEST(Gradient, BakeKeepsTimesWhoseTwoConversionsDiffer)
{
    // Colour times are scaled by a rounded 1/65535 and alpha times divided by 65535; for some
    // times (257 is one, 256 is not) the two floats differ and both samples stay.
    const struct
    {
        uint16_t time;
        int expectedCount;
    } cases[] = {{256, 4}, {257, 5}};
    // The samples are 0, t, 1 and the closing 1.0, which makes four. When the two conversions of t
    // differ, t appears twice and there are five.
    for (const auto& c : cases)
    {
        Gradient gradient;
        const float t = c.time / 65535.0f;
        // Makes sure that the float really encodes to the 16-bit time under test, since the count
        // depends on that exact value.
        ASSERT_EQ(c.time, Gradient::EncodeTime(t));
        const GradientColorKey colors[] = {{kRed, 0.0f}, {kBlue, t}, {kRed, 1.0f}};
        const GradientAlphaKey alpha[] = {{1.0f, 0.0f}, {0.5f, t}, {1.0f, 1.0f}};
        gradient.SetColorKeys(colors, 3);
        gradient.SetAlphaKeys(alpha, 3);
        GradientSamples samples;
        gradient.BakeSamples(samples);
        EXPECT_EQ(c.expectedCount, samples.count) << c.time;
    }
}

TEST(Gradient, SingleEvaluationMatchesItsLaneAndFollowsTheMode)
{
    Gradient gradient;
    const GradientColorKey colors[] = {{ColorRGBA::white, 0.0f}, {ColorRGBA::black, 1.0f}};
    gradient.SetColorKeys(colors, 2);
    const GradientAlphaKey alpha[] = {{1.2f, 0.0f}, {-0.1f, 1.0f}};
    gradient.SetAlphaKeys(alpha, 2);
    struct Case
    {
        int mode;
        float time;
        ColorRGBA32 expected;
    };
    // Alpha is blended before it is clamped: halfway from 1.2 to -0.1 is 0.55, which gives 140.
    // Clamping the keys first would give 0.5 and 128. Fixed mode at 0.5 takes the next key, black
    // with alpha -0.1 clamped to 0, and mode 7 steps in the same way.
    const Case cases[] = {
        {kGradientModeBlend, 0.5f, ColorRGBA32(128, 128, 128, 140)},
        {kGradientModeFixed, 0.5f, ColorRGBA32(0, 0, 0, 0)},
        {kGradientModeFixed, 0.0f, ColorRGBA32(255, 255, 255, 255)}, // exactly at a key: that key
        {kGradientModeBlend, -3.0f, ColorRGBA32(255, 255, 255, 255)},
        {kGradientModeBlend, 4.0f, ColorRGBA32(0, 0, 0, 0)},
        {7, 0.25f, ColorRGBA32(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        gradient.SetMode(c.mode);
        EXPECT_EQ(c.expected, gradient.EvaluateColor32(c.time)) << "mode " << c.mode << " time " << c.time;
    }

    // Four lanes of different times give what four single evaluations give.
    const float times[4] = {0.1f, 0.9f, 0.37f, 0.5f};
    for (int mode : {int(kGradientModeBlend), int(kGradientModeFixed)})
    {
        gradient.SetMode(mode);
        ColorRGBA32 lanes[4];
        gradient.EvaluateColor32x4(times, lanes);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(gradient.EvaluateColor32(times[lane]), lanes[lane]) << "mode " << mode << " lane " << lane;
    }
}
