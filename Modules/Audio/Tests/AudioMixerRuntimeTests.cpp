/*
 * Builds a small mixer constant byte by byte, then checks how a view opens such a block and how
 * mixer values are evaluated from it. BuildConstant supplies the well-formed block; the refusal
 * test damages a fresh copy for each case, while the value tests open an undamaged one in their
 * fixture. Two further tests check the decibel and transition arithmetic without any block. The
 * value tests run Init, Evaluate and then Commit, since HasChanged reports what moved since the
 * last Commit.
 */
#include "Modules/Audio/Public/mixer/AudioMixerConstant.h"
#include "Modules/Audio/Public/mixer/AudioMixerValues.h"

#include "Runtime/Core/Testing/AppendBytes.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace AudioMixerTesting
{
// A mixer constant laid out in memory: a master group and a child, four values (master volume
// and pitch, child volume and pitch), one Send effect on the child with the child's volume as
// mix level, two snapshots and one exposed parameter. Where each corruptible field lies is kept.
struct BuiltConstant
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(AudioMixerConstantView::kHeaderSize, 0);
    // Positions are kept as offsets from the start of the block, because Append can reallocate the
    // vector and would leave pointers dangling.
    size_t groups = 0;
    size_t effects = 0;
    size_t snapshots = 0;
    size_t overrideIndices = 0;
    size_t exposed = 0;
    size_t names = 0;

    // Copies through memcpy, so a field needs no particular alignment. The whole value must
    // already lie inside bytes, as Put never grows the block.
    template <typename T> void Put(size_t at, T value) { std::memcpy(&bytes[at], &value, sizeof(T)); }
    size_t Append(const void* data, size_t size)
    {
        const size_t at = bytes.size();
        AppendBytes(bytes, data, size);
        return at;
    }
    // Offsets count from the field that holds them.
    void Link(size_t field, size_t target) { Put<uint64_t>(field, uint64_t(target - field)); }
};

BuiltConstant BuildConstant()
{
    BuiltConstant c;
    // Four words per group: parent, volume index, pitch index and flags. The child therefore has
    // parent 0, volume 2 and pitch 3, and its last word is what makes BypassesEffects true.
    const uint32_t groupRecords[8] = {0, 0, 1, 0, 0, 2, 3, 0x00010000};
    c.Put<uint32_t>(0x00, 2);
    c.groups = c.Append(groupRecords, sizeof(groupRecords));
    c.Link(0x08, c.groups);
    uint8_t guids[32] = {};
    // One 16-byte identifier per group, in group order. Only the first byte of each is set, which
    // is enough to tell the two apart.
    guids[0] = 0xA0;
    guids[16] = 0xB1;
    c.Link(0x10, c.Append(guids, sizeof(guids)));

    uint8_t effect[40] = {};
    const int32_t send = AudioMixerConstantView::kTypeSend;
    // In order: type, owning group, send target, mix level value and linked effect. The two
    // kNoIndex entries are valid as "none", whereas any other index has to exist in its table.
    const uint32_t effectFields[5] = {uint32_t(send), 1, AudioMixerConstantView::kNoIndex, 2,
                                      AudioMixerConstantView::kNoIndex};
    std::memcpy(effect, effectFields, sizeof(effectFields));
    c.Put<uint32_t>(0x18, 1);
    c.effects = c.Append(effect, sizeof(effect));
    c.Link(0x20, c.effects);

    // Two records of 40 bytes, so the second snapshot's fields are addressed from snapshots + 40.
    // Anything not written below stays zero.
    uint8_t snapshotRecords[80] = {};
    c.Put<uint32_t>(0x38, 2);
    c.snapshots = c.Append(snapshotRecords, sizeof(snapshotRecords));
    c.Link(0x40, c.snapshots);
    // Value order is master volume, master pitch, child volume, child pitch. The child's pitch is
    // equal in both snapshots, so a transition must leave it unchanged.
    const float first[4] = {0.0f, 1.0f, -10.0f, 1.0f};
    const float second[4] = {-80.0f, 2.0f, 0.0f, 1.0f};
    // The second snapshot overrides the curve of value 1, the master pitch, with type 5, which
    // holds the old value until the transition ends.
    const uint32_t overrideTypes[1] = {5};
    const uint32_t overrideIndices[1] = {1};
    c.Put<uint32_t>(c.snapshots + 4, 4);
    c.Link(c.snapshots + 8, c.Append(first, sizeof(first)));
    c.Put<uint32_t>(c.snapshots + 16, 0);
    c.Put<uint32_t>(c.snapshots + 40 + 4, 4);
    c.Link(c.snapshots + 40 + 8, c.Append(second, sizeof(second)));
    // Both words are 1: the default curve is type 1, the smooth step, and there is one override.
    c.Put<uint32_t>(c.snapshots + 40 + 16, 1);
    c.Put<uint32_t>(c.snapshots + 40 + 20, 1);
    c.Link(c.snapshots + 40 + 24, c.Append(overrideTypes, sizeof(overrideTypes)));
    c.overrideIndices = c.Append(overrideIndices, sizeof(overrideIndices));
    c.Link(c.snapshots + 40 + 32, c.overrideIndices);

    // Names are packed one after another, each closed by a zero. The literal's own terminator
    // closes "Child", and sizeof includes it.
    const char names[] = "Master\0Child";
    c.names = c.Append(names, sizeof(names));
    c.Link(0x58, c.names);
    const char plugins[] = "Lowpass\0Echo";
    c.Link(0x78, c.Append(plugins, sizeof(plugins)));
    // The only exposed parameter drives value 3, the child's pitch.
    const uint32_t exposed[1] = {3};
    c.Put<uint32_t>(0x80, 1);
    c.exposed = c.Append(exposed, sizeof(exposed));
    c.Link(0x90, c.exposed);
    return c;
}

TEST(AudioMixerConstantTest, OpensAWellFormedConstant)
{
    const BuiltConstant built = BuildConstant();
    AudioMixerConstantView view;
    ErrorLogCounter errors;
    ASSERT_TRUE(view.Open(built.bytes.data(), built.bytes.size()));
    EXPECT_EQ(0, errors.Count());
    EXPECT_EQ(2u, view.GetGroupCount());
    EXPECT_EQ(4u, view.GetValueCount());
    EXPECT_STREQ("Master", view.GetGroupName(0));
    EXPECT_STREQ("Child", view.GetGroupName(1));
    EXPECT_EQ(0u, view.GetGroup(1).parent);
    EXPECT_EQ(2u, view.GetGroup(1).volumeIndex);
    EXPECT_TRUE(view.GetGroup(1).BypassesEffects());
    EXPECT_FALSE(view.GetGroup(0).BypassesEffects());
    EXPECT_EQ(AudioMixerConstantView::kTypeSend, view.GetEffect(0).type);
    // The plugin name table is present, but the lone effect is a Send, so no plugin name is
    // reported.
    EXPECT_EQ(nullptr, view.GetPluginName(0));
    EXPECT_EQ(2u, view.GetEffect(0).mixLevelIndex);
    uint8_t guid[16] = {0xB1};
    EXPECT_EQ(1, view.FindGroupIndex(guid));
    guid[0] = 0xC2;
    EXPECT_EQ(-1, view.FindGroupIndex(guid));

    // A plugin effect of type 1000 + n names the n-th plugin name.
    BuiltConstant plugin = BuildConstant();
    plugin.Put<int32_t>(plugin.effects, 1001);
    ASSERT_TRUE(view.Open(plugin.bytes.data(), plugin.bytes.size()));
    EXPECT_STREQ("Lowpass", view.GetPluginName(0));
    EXPECT_STREQ("Echo", view.GetPluginName(1));
    EXPECT_EQ(nullptr, view.GetPluginName(2));
}

// One way to damage a good constant. The name identifies the case when an expectation fails.
struct Corruption
{
    const char* name;
    std::function<void(BuiltConstant&)> apply;
};

TEST(AudioMixerConstantTest, RefusesArraysOutsideTheBlockAndIndexesOutsideTheirTables)
{
    // Each entry breaks one rule. Missing indexes are often the first one past the table: 4 for
    // four values, 2 for two groups, 1 for one effect. The group count 0x10000000 times 16 bytes
    // is 0x100000000, which would wrap to 0 in 32 bits and slip through a size check done that
    // way.
    const Corruption cases[] = {
        {"block shorter than the header", [](BuiltConstant& c) { c.bytes.resize(0x50); }},
        {"group count past the block", [](BuiltConstant& c) { c.Put<uint32_t>(0x00, 0x10000000); }},
        {"group offset past the block", [](BuiltConstant& c) { c.Put<uint64_t>(0x08, 0x7FFFFFFFFFFFFFFFull); }},
        {"no group records", [](BuiltConstant& c) { c.Put<uint64_t>(0x08, 0); }},
        {"no snapshot", [](BuiltConstant& c) { c.Put<uint32_t>(0x38, 0); }},
        {"snapshot values past the block", [](BuiltConstant& c) { c.Put<uint32_t>(c.snapshots + 4, 4000); }},
        {"parent group missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.groups + 16, 2); }},
        {"volume value missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.groups + 4, 4); }},
        {"pitch value missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.groups + 24, 99); }},
        {"effect group missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.effects + 4, 2); }},
        {"send target missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.effects + 8, 1); }},
        {"mix level missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.effects + 12, 4); }},
        {"linked effect missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.effects + 16, 7); }},
        {"effect type 0", [](BuiltConstant& c) { c.Put<int32_t>(c.effects, 0); }},
        {"effect parameters without indexes", [](BuiltConstant& c) { c.Put<uint32_t>(c.effects + 24, 3); }},
        {"plugin effect without names",
         [](BuiltConstant& c)
         {
             c.Put<int32_t>(c.effects, 1000);
             c.Put<uint64_t>(0x78, 0);
         }},
        {"plugin effect past the names", [](BuiltConstant& c) { c.Put<int32_t>(c.effects, 1005); }},
        {"override value missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.overrideIndices, 4); }},
        {"exposed value missing", [](BuiltConstant& c) { c.Put<uint32_t>(c.exposed, 4); }},
        {"group names not ended",
         [](BuiltConstant& c)
         {
             // Nine bytes keep "Master", its zero and "Ch", so the second name runs into the end
             // of the block. The cut also removes the plugin names and exposed indexes, so their
             // fields are zeroed to leave the names as the only defect.
             c.bytes.resize(c.names + 9);
             c.Put<uint64_t>(0x90, 0);
             c.Put<uint32_t>(0x80, 0);
             c.Put<uint64_t>(0x78, 0);
         }},
    };
    for (const Corruption& corruption : cases)
    {
        SCOPED_TRACE(corruption.name);
        // Rebuilt for each case, so that no damage carries over into the next.
        BuiltConstant built = BuildConstant();
        corruption.apply(built);
        AudioMixerConstantView view;
        ConsoleCapture console;
        ErrorLogCounter errors;
        EXPECT_FALSE(view.Open(built.bytes.data(), built.bytes.size()));
        // A refusal logs exactly one error, so checking has to stop at the first defect reported.
        EXPECT_EQ(1, errors.Count());
        EXPECT_NE(std::string::npos, errors.Last().find("AudioMixer")) << errors.Last();
    }
}

TEST(AudioMixerRuntimeTest, DecibelsBecomeGainsThroughTheFastPowerOfTwo)
{
    // From -80 dB downwards the gain is exactly zero, and NaN gives silence too instead of
    // spreading into the mix.
    EXPECT_EQ(0.0f, AudioMixerRuntime::DecibelToGain(-80.0f));
    EXPECT_EQ(0.0f, AudioMixerRuntime::DecibelToGain(-200.0f));
    EXPECT_EQ(0.0f, AudioMixerRuntime::DecibelToGain(std::nanf("")));
    EXPECT_EQ(1.0f, AudioMixerRuntime::DecibelToGain(0.0f));
    // The ratio is compared, not the difference: at -79 dB the gain is about 0.0001, and an
    // absolute tolerance of 0.01 would accept even zero.
    for (float decibels : {-79.0f, -40.0f, -6.0f, -0.5f, 3.0f, 12.0f, 24.0f})
        EXPECT_NEAR(1.0f, AudioMixerRuntime::DecibelToGain(decibels) / std::pow(10.0f, decibels / 20.0f), 0.01f)
            << decibels;
    // Power divides decibels by 10 where gain divides by 20, so -40 dB is 0.0001 as power but 0.01
    // as gain.
    EXPECT_NEAR(1.0f, AudioMixerRuntime::DecibelToPower(-40.0f) / 1e-4f, 0.01f);
    EXPECT_EQ(4.0f, AudioMixerRuntime::FastPowerOfTwo(2.0f));
    EXPECT_EQ(0.0f, AudioMixerRuntime::FastPowerOfTwo(-1000.0f));
}

TEST(AudioMixerRuntimeTest, TransitionTypesFollowTheirCurves)
{
    struct Case
    {
        uint32_t type;
        float t;
        float expected;
    };
    // All cases run from 10 to 20. Type 0 is linear, 1 the smooth step (3 * 0.0625 - 2 * 0.015625
    // = 0.15625 at a quarter), 2 the square and 3 the square root. Type 4 jumps as soon as t
    // leaves 0, and type 5 only when t reaches 1. The unknown type 9 yields 0, not the start
    // value.
    const Case cases[] = {
        {0, 0.25f, 12.5f}, {1, 0.5f, 15.0f},  {1, 0.25f, 10.0f + 10.0f * 0.15625f},
        {2, 0.5f, 12.5f},  {3, 0.25f, 15.0f}, {4, 0.0f, 10.0f},
        {4, 1e-6f, 20.0f}, {5, 0.99f, 10.0f}, {5, 1.0f, 20.0f},
        {9, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, AudioMixerRuntime::EvaluateTransition(c.type, 10.0f, 20.0f, c.t), 1e-5f)
            << "type " << c.type << " at " << c.t;
}

// Gives each test an open view on a fresh constant. The values are released through the same
// allocator that Init received, so the allocator is declared before them and outlives them.
class AudioMixerValuesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Built = BuildConstant();
        ASSERT_TRUE(m_View.Open(m_Built.bytes.data(), m_Built.bytes.size()));
    }
    void TearDown() override { m_Values.Release(m_Allocator); }

    void Init(int32_t startSnapshot)
    {
        // Lets one test call Init repeatedly without keeping the previous allocation. A failed
        // assertion below leaves only this helper, not the calling test.
        m_Values.Release(m_Allocator);
        ASSERT_TRUE(m_Values.Init(m_View, startSnapshot, m_Allocator));
    }

    BuiltConstant m_Built;
    AudioMixerConstantView m_View;
    AudioMixerLabelAllocator m_Allocator{kMemAudio};
    AudioMixerValues m_Values;
};

TEST_F(AudioMixerValuesTest, FirstEvaluationChangesEveryValueAndTheNextNone)
{
    Init(0);
    m_Values.Evaluate(m_View, 0.0f);
    const float expected[4] = {0.0f, 1.0f, -10.0f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(expected[i], m_Values.GetValue(i)) << i;
        // Value 0 is 0.0 here and must still count as changed, so a first evaluation cannot be
        // judged by comparing with zero.
        EXPECT_TRUE(m_Values.HasChanged(i)) << i;
    }
    m_Values.Commit();
    m_Values.Evaluate(m_View, 0.1f);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_FALSE(m_Values.HasChanged(i)) << i;
}

TEST_F(AudioMixerValuesTest, StartSnapshotIsClampedAndAZeroDurationReachesTheTargetAtOnce)
{
    // With two snapshots, -3 is clamped to 0 and 7 to 1. The last pass leaves snapshot 1 as the
    // target for the checks after the loop.
    for (int32_t start : {-3, 1, 7})
    {
        Init(start);
        EXPECT_EQ(start < 0 ? 0 : 1, m_Values.GetSnapshot()) << start;
    }
    // From snapshot 0's values straight to snapshot 1's.
    m_Values.Evaluate(m_View, 0.0f);
    EXPECT_EQ(-80.0f, m_Values.GetValue(0));
    EXPECT_EQ(2.0f, m_Values.GetValue(1));
    EXPECT_EQ(0.0f, m_Values.GetValue(2));
}

TEST_F(AudioMixerValuesTest, SnapshotTransitionUsesItsDefaultCurveAndItsOverrides)
{
    Init(1);
    // Opens a two-second transition by hand. Progress is a fraction, so one second brings it to
    // 0.5.
    m_Values.m_Progress = 0.0f;
    m_Values.m_Duration = 2.0f;
    m_Values.Evaluate(m_View, 1.0f);
    // Smooth step at one half: half-way; the overridden pitch holds until the end (type 5).
    EXPECT_NEAR(-40.0f, m_Values.GetValue(0), 1e-4f);
    EXPECT_EQ(1.0f, m_Values.GetValue(1));
    EXPECT_NEAR(-5.0f, m_Values.GetValue(2), 1e-4f);
    EXPECT_EQ(1.0f, m_Values.GetValue(3));
    m_Values.Commit();
    // 0.5 + 1.5 / 2 would be 1.25; progress stops at 1, where the held pitch finally jumps to its
    // target.
    m_Values.Evaluate(m_View, 1.5f);
    EXPECT_EQ(1.0f, m_Values.m_Progress);
    EXPECT_EQ(-80.0f, m_Values.GetValue(0));
    EXPECT_EQ(2.0f, m_Values.GetValue(1));
    EXPECT_TRUE(m_Values.HasChanged(1));
    EXPECT_FALSE(m_Values.HasChanged(3));
}

TEST_F(AudioMixerValuesTest, BlendMovesLinearlyAndExposedOverridesWin)
{
    Init(0);
    // Blending heads for m_BlendTarget instead of a snapshot. One second of four gives a quarter:
    // 0 towards -20 is -5, and -10 towards 10 is -5 as well.
    m_Values.m_Blend = true;
    m_Values.m_Progress = 0.0f;
    m_Values.m_Duration = 4.0f;
    const float targets[4] = {-20.0f, 1.0f, 10.0f, 3.0f};
    for (uint32_t i = 0; i < 4; ++i)
        m_Values.m_BlendTarget[i] = targets[i];
    // Indexed by exposed parameter, not by value: entry 0 maps to value 3. Without it, the blend
    // would give 1 + 2 / 4 = 1.5 there.
    m_Values.m_Exposed[0] = 0.25f;
    m_Values.Evaluate(m_View, 1.0f);
    EXPECT_NEAR(-5.0f, m_Values.GetValue(0), 1e-5f);
    EXPECT_EQ(1.0f, m_Values.GetValue(1));
    EXPECT_NEAR(-5.0f, m_Values.GetValue(2), 1e-5f);
    // Value 3 is exposed.
    EXPECT_EQ(0.25f, m_Values.GetValue(3));
}
} // namespace AudioMixerTesting
