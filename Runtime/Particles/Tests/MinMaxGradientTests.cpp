/*
 * Tests a colour source that, depending on its mode, returns a constant, a gradient sample or a
 * random blend of two of either, for four lanes at a time. The evaluation tests fill a record from
 * two small gradient builders, switch its mode, and compare the lanes with the gradients' own
 * samples combined by an integer blend written out here. The storage tests write a record to bytes
 * and read it back both directly and checked against a type tree, including an older layout,
 * cut-off data and an unknown mode. Gradients are created on demand, so several tests look at
 * which ones exist after a mode change, a reset or a read.
 */
#include "Runtime/Particles/MinMaxGradient.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace SettingsTransfer;

// Red to blue over time, with alpha falling from 1 to 0.2.
Gradient RedToBlue(int mode)
{
    Gradient g;
    const GradientColorKey colors[3] = {
        {ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 1, 0, 1), 0.4f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    const GradientAlphaKey alphas[2] = {{1.0f, 0.0f}, {0.2f, 1.0f}};
    g.SetColorKeys(colors, 3);
    g.SetAlphaKeys(alphas, 2);
    g.SetMode(mode);
    return g;
}

// Grey only at its first key: the last one is 0.9, 0.8, 0.7, so a mix-up of channels changes the
// result. The last alpha key sits at 0.6, so samples at later times also cover the stretch past
// the final alpha key.
Gradient GreyRamp(int mode)
{
    Gradient g;
    const GradientColorKey colors[2] = {{ColorRGBA(0.1f, 0.1f, 0.1f, 1), 0.0f}, {ColorRGBA(0.9f, 0.8f, 0.7f, 1), 1.0f}};
    const GradientAlphaKey alphas[2] = {{0.5f, 0.0f}, {1.0f, 0.6f}};
    g.SetColorKeys(colors, 2);
    g.SetAlphaKeys(alphas, 2);
    g.SetMode(mode);
    return g;
}

// The byte blend spelled out channel by channel: lo + floor((w (hi - lo) + 128) / 256).
uint8_t ReferenceBlend(int lo, int hi, float r)
{
    // Truncates rather than rounds, so r = 0.5 gives a weight of 127. The weight is not clamped,
    // so callers must keep r within 0..1.
    const int w = static_cast<int>(r * 255.0f);
    const int numerator = w * (hi - lo) + 128;
    // Integer division in C++ rounds toward zero, so a negative numerator needs its own branch to
    // get a floor. For 255 to 0 at r = 1 the numerator is 255 * -255 + 128 = -64897, the step is
    // -254 and the result is 1. Plain division would give -253 and a result of 2.
    const int step = numerator >= 0 ? numerator / 256 : -((-numerator + 255) / 256);
    return static_cast<uint8_t>(lo + step);
}

ColorRGBA32 ReferenceBlend32(ColorRGBA32 lo, ColorRGBA32 hi, float r)
{
    return ColorRGBA32(ReferenceBlend(lo.GetR(), hi.GetR(), r), ReferenceBlend(lo.GetG(), hi.GetG(), r),
                       ReferenceBlend(lo.GetB(), hi.GetB(), r), ReferenceBlend(lo.GetA(), hi.GetA(), r));
}

// Expected bytes are literals here, so the rule is pinned independently of the reference function.
// The end value is not reached over a full range: 0 to 255 at r = 1 gives (65025 + 128) / 256 =
// 254. The last two cases need the blend to clamp r, which the reference does not do.
TEST(MinMaxGradient, ByteBlendFollowsTheIntegerRule)
{
    struct Case
    {
        uint8_t lo, hi;
        float r;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 255, 1.0f, 254}, {0, 255, 0.0f, 0},     {255, 0, 1.0f, 1},   {255, 0, 0.0f, 255},
        {0, 255, 0.5f, 127}, {100, 100, 0.7f, 100}, {10, 20, 0.5f, 15},  {200, 100, 0.3f, 170},
        {0, 1, 0.999f, 1},   {1, 0, 0.999f, 0},     {0, 255, 2.0f, 254}, {0, 255, -1.0f, 0}, // r outside 0..1
    };
    for (const Case& c : cases)
    {
        // Red and alpha carry the case, while green and blue run over the full range in opposite
        // directions. A carry leaking out of a neighbouring channel would therefore disturb a
        // checked value.
        const ColorRGBA32 lo(c.lo, 0, 255, c.lo);
        const ColorRGBA32 hi(c.hi, 255, 0, c.hi);
        const ColorRGBA32 blended = BlendColor32(lo, hi, c.r);
        EXPECT_EQ(c.expected, blended.GetR()) << int(c.lo) << ".." << int(c.hi) << " at " << c.r;
        EXPECT_EQ(c.expected, blended.GetA());
    }
    // Every pair of bytes at a spread of random values, against the rule written out.
    for (int lo = 0; lo < 256; lo += 5)
        for (int hi = 0; hi < 256; hi += 3)
            for (float r : {0.0f, 0.1f, 0.33f, 0.5f, 0.77f, 1.0f})
            {
                // The steps of 5 and 3 both divide 255, so the two extremes are included. The
                // channels mix rising and falling blends within one colour, and the assertion
                // stops at the first mismatch instead of reporting thousands.
                const ColorRGBA32 a(uint8_t(lo), uint8_t(hi), uint8_t(255 - lo), uint8_t(lo ^ hi));
                const ColorRGBA32 b(uint8_t(hi), uint8_t(lo), uint8_t(hi / 2), uint8_t(255 - hi));
                ASSERT_EQ(ReferenceBlend32(a, b, r), BlendColor32(a, b, r)) << lo << " " << hi << " " << r;
            }
}

// Runs each mode with all four pairings of blend and fixed gradients. Times and random values
// differ from lane to lane, so a result computed from the wrong lane or the wrong input array
// shows up.
TEST(MinMaxGradient, EveryModeInEveryLane)
{
    const float times[4] = {0.0f, 0.3f, 0.55f, 1.0f};
    const float randoms[4] = {1.0f, 0.25f, 0.0f, 0.8f};
    for (int minMode : {int(kGradientModeBlend), int(kGradientModeFixed)})
        for (int maxMode : {int(kGradientModeBlend), int(kGradientModeFixed)})
        {
            SCOPED_TRACE(testing::Message() << "gradient modes " << minMode << " " << maxMode);
            MinMaxGradient g;
            // Both gradients are filled before the mode loop, and the expected samples are taken
            // once. This relies on later SetMode calls leaving existing gradients untouched.
            g.Reset(kMinMaxGradientTwoGradients);
            *g.GetOrCreateMinGradient() = GreyRamp(minMode);
            *g.GetOrCreateMaxGradient() = RedToBlue(maxMode);
            g.minColor = ColorRGBA(0.2f, 0.4f, 0.6f, 0.8f);
            g.maxColor = ColorRGBA(1.5f, -0.5f, 0.5f, 1.0f); // channels clamp on conversion
            const Gradient& lo = *g.GetMinGradient();
            const Gradient& hi = *g.GetMaxGradient();
            ColorRGBA32 loAt[4], hiAt[4], hiAtRandom[4];
            lo.EvaluateColor32x4(times, loAt);
            hi.EvaluateColor32x4(times, hiAt);
            hi.EvaluateColor32x4(randoms, hiAtRandom);
            const ColorRGBA32 minColor(g.minColor);
            const ColorRGBA32 maxColor(g.maxColor);
            // Conversion rounds to the nearest byte: 0.5 * 255 = 127.5 becomes 128, while 1.5 and
            // -0.5 end up at 255 and 0.
            EXPECT_EQ(ColorRGBA32(255, 0, 128, 255), maxColor);

            // Goes one past the last named mode, so that an out-of-range value is shown to behave
            // like mode 4.
            for (int mode = 0; mode <= 5; ++mode)
            {
                g.SetMode(mode);
                ColorRGBA32 out[4];
                g.Evaluate4(times, randoms, out);
                for (int lane = 0; lane < 4; ++lane)
                {
                    ColorRGBA32 expected;
                    switch (mode)
                    {
                    case kMinMaxGradientColor:
                        expected = maxColor;
                        break;
                    case kMinMaxGradientGradient:
                        expected = hiAt[lane];
                        break;
                    case kMinMaxGradientTwoColors:
                        // The constants are converted to bytes first and blended afterwards. In
                        // lane 1, red goes from 51 to 255 with a weight of 63: (63 * 204 + 128) /
                        // 256 = 50, giving 101. Blending the floats before converting could round
                        // differently.
                        expected = ReferenceBlend32(minColor, maxColor, randoms[lane]);
                        break;
                    case kMinMaxGradientTwoGradients:
                        expected = ReferenceBlend32(loAt[lane], hiAt[lane], randoms[lane]);
                        break;
                    default: // 4, and any mode above it
                        // The random value takes the place of time here, so the lane's time has no
                        // influence.
                        expected = hiAtRandom[lane];
                        break;
                    }
                    EXPECT_EQ(expected, out[lane]) << "mode " << mode << " lane " << lane;
                }
            }
        }
}

TEST(MinMaxGradient, ModesCreateTheGradientsTheyUseAndResetKeepsThem)
{
    MinMaxGradient g;
    EXPECT_EQ(nullptr, g.GetMaxGradient());
    g.SetMode(kMinMaxGradientTwoColors);
    EXPECT_EQ(nullptr, g.GetMaxGradient());
    // Needs only the max gradient; the min gradient appears once the two-gradient mode is set.
    g.SetMode(kMinMaxGradientRandomColor);
    EXPECT_NE(nullptr, g.GetMaxGradient());
    EXPECT_EQ(nullptr, g.GetMinGradient());
    g.SetMode(kMinMaxGradientTwoGradients);
    ASSERT_NE(nullptr, g.GetMinGradient());

    *g.GetOrCreateMaxGradient() = RedToBlue(kGradientModeFixed);
    g.minColor = ColorRGBA(0, 0, 0, 0);
    // Reset must refill the existing gradient object rather than replace it, so a pointer obtained
    // earlier stays valid. The checks below confirm that its contents go back to blend mode with
    // two keys, the first of them white.
    const Gradient* kept = g.GetMaxGradient();
    g.Reset(kMinMaxGradientColor);
    EXPECT_EQ(kept, g.GetMaxGradient());
    EXPECT_EQ(kGradientModeBlend, g.GetMaxGradient()->GetMode());
    EXPECT_EQ(2, g.GetMaxGradient()->GetNumColorKeys());
    EXPECT_EQ(ColorRGBA::white, g.GetMaxGradient()->GetKey(0));
    EXPECT_EQ(ColorRGBA::white, g.minColor);
    EXPECT_EQ(kMinMaxGradientColor, g.minMaxState);

    MinMaxGradient copy(g);
    EXPECT_NE(g.GetMaxGradient(), copy.GetMaxGradient()) << "a copy owns gradients of its own";
}

TEST(MinMaxGradient, AModeSetWithoutItsGradientsSamplesTheDefaultOne)
{
    const float times[4] = {0.0f, 0.3f, 0.6f, 1.0f};
    for (uint16_t mode : {uint16_t(kMinMaxGradientGradient), uint16_t(kMinMaxGradientTwoGradients),
                          uint16_t(kMinMaxGradientRandomColor)})
    {
        MinMaxGradient g;
        // Writing the field directly bypasses SetMode, which would have created the gradients.
        // Evaluation then has to fall back to opaque white in each lane.
        g.minMaxState = mode;
        ColorRGBA32 out[4];
        g.Evaluate4(times, times, out);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(ColorRGBA32(0xFFFFFFFFu), out[lane]) << "mode " << mode;
        GradientSamples samples[2];
        // Only has to complete without gradients present; the baked samples are not compared.
        g.BuildOptimized(samples);
    }
}

// Slot 0 receives the max gradient and slot 1 the min gradient, the reverse of the low-to-high
// order used when blending.
TEST(MinMaxGradient, BuildOptimizedBakesTheGradientsOfTheMode)
{
    MinMaxGradient g;
    g.Reset(kMinMaxGradientTwoGradients);
    *g.GetOrCreateMaxGradient() = RedToBlue(kGradientModeBlend);
    *g.GetOrCreateMinGradient() = GreyRamp(kGradientModeBlend);
    GradientSamples expectedMax, expectedMin;
    g.GetMaxGradient()->BakeSamples(expectedMax);
    g.GetMinGradient()->BakeSamples(expectedMin);
    const struct
    {
        int mode;
        bool first;
        bool second;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, false}, {3, true, true}, {4, true, false}};
    for (const auto& c : cases)
    {
        g.SetMode(c.mode);
        GradientSamples out[2];
        // A count of -1 marks a slot as untouched, which is how the test tells that a mode using
        // no gradient, or only one, leaves the remaining output alone.
        out[0].count = -1;
        out[1].count = -1;
        g.BuildOptimized(out);
        EXPECT_EQ(c.first ? expectedMax.count : -1, out[0].count) << "mode " << c.mode;
        EXPECT_EQ(c.second ? expectedMin.count : -1, out[1].count) << "mode " << c.mode;
        if (c.first)
        {
            EXPECT_EQ(expectedMax.colors[1], out[0].colors[1]);
        }
    }
}

// Stored form.

std::vector<uint8_t> WriteGradient(MinMaxGradient& g)
{
    return WriteWith([&](BinaryWriteTransfer& transfer) { g.Transfer(transfer); });
}

// Describes the record's layout under its own type name, as the checked read needs it to match
// stored fields against current ones.
TypeTree GradientTree(MinMaxGradient& g)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(g, MinMaxGradient::GetTypeString());
    return tree;
}

TEST(MinMaxGradient, StoredFormRoundTripsEveryMode)
{
    const size_t kGradientBytes = 168;
    for (int mode = 0; mode <= 4; ++mode)
    {
        MinMaxGradient source;
        source.Reset(kMinMaxGradientTwoGradients);
        *source.GetOrCreateMaxGradient() = RedToBlue(kGradientModeFixed);
        *source.GetOrCreateMinGradient() = GreyRamp(kGradientModeBlend);
        source.minColor = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
        source.maxColor = ColorRGBA(0.5f, 0.6f, 0.7f, 0.8f);
        source.SetMode(mode);
        const std::vector<uint8_t> bytes = WriteGradient(source);
        // Two bytes of mode padded to 4, two colours of four floats, and both gradients. The size
        // is the same in each mode, so unused gradients still take up their place in the stream.
        EXPECT_EQ(4 + 32 + 2 * kGradientBytes, bytes.size());

        MinMaxGradient streamed, checked;
        ASSERT_TRUE(ReadStoredRecord(bytes, streamed));
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, GradientTree(source), checked));
        const float times[4] = {0.1f, 0.5f, 0.7f, 0.95f};
        const float randoms[4] = {0.3f, 0.9f, 0.0f, 0.6f};
        ColorRGBA32 expected[4];
        source.Evaluate4(times, randoms, expected);
        for (MinMaxGradient* read : {&streamed, &checked})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode);
            // In modes that don't use the min gradient, the streamed record ends up without one,
            // yet must write the same bytes as a source that holds one. The contents of an unused
            // gradient are therefore not stored.
            EXPECT_EQ(bytes, WriteGradient(*read));
            EXPECT_EQ(mode, read->minMaxState);
            ColorRGBA32 out[4];
            read->Evaluate4(times, randoms, out);
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(expected[lane], out[lane]);
        }
        // An unused slot is read into a temporary, not into a gradient of the record.
        if (mode != kMinMaxGradientTwoGradients)
        {
            EXPECT_EQ(nullptr, streamed.GetMinGradient());
        }
    }

    MinMaxGradient g;
    const TypeTree tree = GradientTree(g);
    // Field names, types and their order make up the stored format. Changing any of them calls for
    // a new version and a conversion like the one tested below.
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"minMaxState:UInt16", "minColor:ColorRGBA", "maxColor:ColorRGBA",
                                        "maxGradient:Gradient", "minGradient:Gradient"}),
              RootFields(tree));
}

// A version-1 gradient: its two colours as 32-bit colours.
struct StoredGradientColorsVersion1
{
    uint16_t mode = kMinMaxGradientTwoColors;
    // When false, the min colour is left out of the stored record altogether, to exercise the
    // reader's default for a missing field.
    bool withMin = true;
    ColorRGBA32 minColor = ColorRGBA32(0, 0, 255, 128);
    ColorRGBA32 maxColor = ColorRGBA32(255, 51, 0, 255);
    Gradient maxGradient;
    Gradient minGradient;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(mode, "minMaxState");
        // The 16-bit mode is padded so that the colours start on a four-byte boundary.
        transfer.Align();
        if (withMin)
            transfer.Transfer(minColor, "minColor");
        transfer.Transfer(maxColor, "maxColor");
        transfer.Transfer(maxGradient, "maxGradient");
        transfer.Transfer(minGradient, "minGradient");
    }
};

TEST(MinMaxGradient, VersionOneColoursAreWidenedFromBytes)
{
    for (bool withMin : {true, false})
    {
        StoredGradientColorsVersion1 stored;
        stored.withMin = withMin;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        // Stored under the current type's name, so the reader takes it for an older record of the
        // same type and converts it.
        StoredForm(stored, MinMaxGradient::GetTypeString(), bytes, tree);
        MinMaxGradient read;
        // Starts as transparent black, so finding white afterwards proves that the reader assigned
        // the default instead of leaving the field alone.
        read.minColor = ColorRGBA(0, 0, 0, 0);
        ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, read));
        EXPECT_EQ(kMinMaxGradientTwoColors, read.minMaxState);
        if (withMin)
        {
            EXPECT_EQ(0.0f, read.minColor.r);
            EXPECT_EQ(0.0f, read.minColor.g);
            EXPECT_EQ(1.0f, read.minColor.b);
            // 128 / 255 = 0.5019608; the tolerance covers the shortened literal.
            EXPECT_NEAR(0.50196f, read.minColor.a, 1e-5f);
        }
        else
            EXPECT_EQ(ColorRGBA::white, read.minColor) << "a missing colour counts as opaque white";
        EXPECT_EQ(1.0f, read.maxColor.r);
        EXPECT_NEAR(0.2f, read.maxColor.g, 1e-7f);
        EXPECT_EQ(0.0f, read.maxColor.b);
        EXPECT_EQ(1.0f, read.maxColor.a);
    }
}

TEST(MinMaxGradient, TruncatedDataIsReportedAndLeavesAGradientThatEvaluates)
{
    MinMaxGradient source;
    source.Reset(kMinMaxGradientTwoGradients);
    const std::vector<uint8_t> bytes = WriteGradient(source);
    const TypeTree tree = GradientTree(source);
    // A step of 17 is not a multiple of four, so the cuts fall at varying offsets inside fields as
    // well as between them, starting with an empty buffer.
    for (size_t size = 0; size < bytes.size(); size += 17)
    {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        // Created anew for each size, so the text checked below comes from this cut and not from
        // an earlier one.
        ConsoleCapture capture;
        MinMaxGradient streamed, checked;
        EXPECT_FALSE(ReadStoredRecord(cut, streamed)) << size;
        EXPECT_FALSE(CheckedReadStoredRecord(cut, tree, checked)) << size;
        const float times[4] = {0.0f, 0.5f, 1.0f, 0.2f};
        ColorRGBA32 out[4];
        // The colours are not compared; a record left half read only has to remain usable.
        streamed.Evaluate4(times, times, out);
        checked.Evaluate4(times, times, out);
        EXPECT_FALSE(capture.Text().empty());
    }
    // A stored mode above 4 samples the max gradient at the random values, which it creates.
    std::vector<uint8_t> unknown = bytes;
    // The first byte belongs to the 16-bit mode, which was 3. The read must still succeed, keeping
    // data with an unknown mode loadable.
    unknown[0] = 7;
    MinMaxGradient read;
    ASSERT_TRUE(ReadStoredRecord(unknown, read));
    EXPECT_NE(nullptr, read.GetMaxGradient());
}
} // namespace
