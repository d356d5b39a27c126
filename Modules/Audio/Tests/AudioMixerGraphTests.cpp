/*
 * Builds audio mixers from small descriptions and checks the sound graph they produce. Lay turns a
 * MixerDescription into the binary constant, Create opens a view on it and builds the runtime
 * memory, Attach connects the master group, PlayInto feeds a constant tone, and MixAndReadLast
 * renders to a WAV file and returns one settled sample. MixAndReadLast also destroys the mixer and
 * shuts the system down, so a test that loops clears m_Manager to start afresh. The tests at the
 * end skip the graph and call the built-in effects' process functions directly on small blocks.
 */
#include "Modules/Audio/Public/AudioPluginWrapper.h"
#include "Modules/Audio/Public/mixer/AudioMixerRuntime.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"

#include "Runtime/Core/Testing/AppendBytes.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace AudioMixerGraphTesting
{
constexpr uint32_t kNone = AudioMixerConstantView::kNoIndex;

// A mixer described field by field, laid out as a constant by Lay.
struct MixerDescription
{
    // The tests fill these structs by position, so a reordered or inserted field silently changes
    // the meaning of their braces. New fields belong at the end, with a default.
    struct Group
    {
        const char* name;
        uint32_t parent;
        // Volume and pitch are indices into a snapshot's targets, not values. Several groups may
        // name the same index and then share that value.
        uint32_t volume;
        uint32_t pitch;
        uint8_t guid;
        bool bypassEffects = false;
    };
    struct Effect
    {
        // Chooses between a send, a receive, an effect of the kit and a plugin. From
        // kTypeFirstPlugin on, the distance from that constant is the index into the plugins list.
        int32_t type;
        uint32_t group;
        // Index of the receiving effect in the effects list, or kNone if there is no target.
        uint32_t sendTarget = kNone;
        // Index of the value that holds the effect's level in decibels, or kNone for an effect
        // without one.
        uint32_t mixLevel = kNone;
        uint32_t linked = kNone;
        uint8_t bypass = 0;
        // Each entry is the index of a value, and its position in the list is the parameter
        // number: {5, 6} feeds parameter 0 from value 5 and parameter 1 from value 6.
        std::vector<uint32_t> parameters = {};
    };
    struct Snapshot
    {
        // One float for each value index used by the groups and effects, so its length must cover
        // the highest of them.
        std::vector<float> targets;
        uint32_t transition = 0;
    };
    std::vector<Group> groups;
    std::vector<Effect> effects;
    std::vector<Snapshot> snapshots;
    std::vector<std::string> plugins;
    uint32_t sidechainBuffers = 0;
};

class Layout
{
public:
    // Starts as a zeroed header, so a count or link that Lay does not set reads as zero.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(AudioMixerConstantView::kHeaderSize, 0);

    // Addresses by offset instead of by pointer, because Append may move the vector's storage. The
    // field must already lie inside the bytes.
    template <typename T> void Put(size_t at, T value) { std::memcpy(&bytes[at], &value, sizeof(T)); }
    size_t Append(const void* data, size_t size)
    {
        const size_t at = bytes.size();
        AppendBytes(bytes, data, size);
        return at;
    }
    // Stores the distance from the field itself to the target, not an offset from the start. A
    // field at 0x20 pointing to 0x100 holds 0xE0.
    void Link(size_t field, size_t target) { Put<uint64_t>(field, uint64_t(target - field)); }
};

// Lays the header first, then the groups, guids, effects, snapshots and finally the text.
// Fixed-size records are reserved as one zeroed run before their variable arrays are appended, so
// the records stay contiguous and their links can be filled in afterwards.
std::vector<uint8_t> Lay(const MixerDescription& mixer)
{
    Layout c;
    c.Put<uint32_t>(0x00, uint32_t(mixer.groups.size()));
    // A group record takes 16 bytes: parent, volume and pitch at 0, 4 and 8, and the bypass flag
    // at 14.
    std::vector<uint8_t> groups(16 * mixer.groups.size(), 0);
    std::vector<uint8_t> guids(16 * mixer.groups.size(), 0);
    std::string names;
    for (size_t g = 0; g < mixer.groups.size(); ++g)
    {
        const MixerDescription::Group& group = mixer.groups[g];
        const uint32_t fields[3] = {group.parent, group.volume, group.pitch};
        std::memcpy(&groups[16 * g], fields, sizeof(fields));
        groups[16 * g + 14] = group.bypassEffects ? 1 : 0;
        // Only the first of the 16 guid bytes is set. The fixture's Group builds its lookup key in
        // the same way.
        guids[16 * g] = group.guid;
        names.append(group.name).push_back('\0');
    }
    // Append finishes before Link runs, so Link writes into the storage as it is after any growth.
    c.Link(0x08, c.Append(groups.data(), groups.size()));
    c.Link(0x10, c.Append(guids.data(), guids.size()));

    c.Put<uint32_t>(0x18, uint32_t(mixer.effects.size()));
    c.Put<uint32_t>(0x30, mixer.sidechainBuffers);
    // Reserves 40 bytes for each effect at once. Appending a parameter list between two records
    // would break the fixed stride that the index arithmetic below relies on.
    const size_t effects =
        c.Append(std::vector<uint8_t>(40 * mixer.effects.size(), 0).data(), 40 * mixer.effects.size());
    if (!mixer.effects.empty())
        c.Link(0x20, effects);
    for (size_t e = 0; e < mixer.effects.size(); ++e)
    {
        const MixerDescription::Effect& effect = mixer.effects[e];
        const size_t at = effects + 40 * e;
        const uint32_t fields[5] = {uint32_t(effect.type), effect.group, effect.sendTarget, effect.mixLevel,
                                    effect.linked};
        std::memcpy(&c.bytes[at], fields, sizeof(fields));
        c.bytes[at + 20] = effect.bypass;
        // The parameter count sits at 24 and the link to the list at 32. With no parameters the
        // link stays zero instead of pointing at whatever is appended next.
        c.Put<uint32_t>(at + 24, uint32_t(effect.parameters.size()));
        if (!effect.parameters.empty())
            c.Link(at + 32, c.Append(effect.parameters.data(), 4 * effect.parameters.size()));
    }

    c.Put<uint32_t>(0x38, uint32_t(mixer.snapshots.size()));
    const size_t snapshots =
        c.Append(std::vector<uint8_t>(40 * mixer.snapshots.size(), 0).data(), 40 * mixer.snapshots.size());
    c.Link(0x40, snapshots);
    for (size_t s = 0; s < mixer.snapshots.size(); ++s)
    {
        const MixerDescription::Snapshot& snapshot = mixer.snapshots[s];
        // In each 40-byte snapshot record the number of targets is at 4, the link to them at 8 and
        // the transition at 16.
        c.Put<uint32_t>(snapshots + 40 * s + 4, uint32_t(snapshot.targets.size()));
        c.Link(snapshots + 40 * s + 8, c.Append(snapshot.targets.data(), 4 * snapshot.targets.size()));
        c.Put<uint32_t>(snapshots + 40 * s + 16, snapshot.transition);
    }
    // The names are zero-terminated strings in group order. They come after the numeric arrays, so
    // their odd lengths cannot shift those off a four-byte boundary.
    c.Link(0x58, c.Append(names.data(), names.size()));
    if (!mixer.plugins.empty())
    {
        std::string plugins;
        for (const std::string& name : mixer.plugins)
            plugins.append(name).push_back('\0');
        // Plugin names use the same run of zero-terminated strings, in the order the effect types
        // count them.
        c.Link(0x78, c.Append(plugins.data(), plugins.size()));
    }
    return c.bytes;
}

// Counts what the mixer takes and gives back, and can refuse from a given allocation on.
class CountingAllocator final : public AudioMixerAllocator
{
public:
    void* Allocate(size_t size, size_t alignment) override
    {
        // Refused calls are not counted, so once the limit is reached each later call is refused
        // as well. With m_FailFrom at 2 the first two allocations succeed and the third fails.
        if (m_FailFrom >= 0 && m_Allocations >= m_FailFrom)
            return nullptr;
        ++m_Allocations;
        ++m_Live;
        // A power of two has a single bit set, so it shares no bit with the number below it: 16 &
        // 15 is 0, while 12 & 11 is 8.
        EXPECT_EQ(0u, alignment & (alignment - 1));
        return m_Label.Allocate(size, alignment);
    }
    void Free(void* pointer) override
    {
        // Counts down for each call, null included, so m_Live returns to zero only if each Free
        // matches an allocation that succeeded.
        --m_Live;
        m_Label.Free(pointer);
    }

    int m_Allocations = 0;
    int m_Live = 0;
    // Negative means never refuse.
    int m_FailFrom = -1;

private:
    AudioMixerLabelAllocator m_Label{kMemAudio};
};

// Fills every channel with 0.25, a value with an exact binary form that can be doubled without
// reaching full scale. The expected levels in the graph tests are multiples of it.
FMOD_RESULT ConstantRead(FMOD_DSP_STATE*, float*, float* output, unsigned int length, int, int outputChannels)
{
    for (unsigned int i = 0; i < length * unsigned(outputChannels); ++i)
        output[i] = 0.25f;
    return FMOD_OK;
}

// A native effect that doubles its input and records the parameters it is sent.
std::vector<std::pair<int32_t, float>> s_ParametersSent;
// Samples are interleaved, so frames times channels covers the block. The same index is used on
// both sides, which requires input and output to have equal channel counts.
int32_t DoubleProcess(AudioEffectState*, float* input, float* output, uint32_t length, int32_t, int32_t channels)
{
    for (uint32_t i = 0; i < length * uint32_t(channels); ++i)
        output[i] = 2.0f * input[i];
    return 0;
}
// The callback has no access to the fixture, so it records into a global. SetUp clears that
// global, and the parameter test clears it again for each case.
int32_t RecordParameter(AudioEffectState*, int32_t index, float value)
{
    s_ParametersSent.emplace_back(index, value);
    return 0;
}
AudioEffectParameterDefinition s_DoubleParameters[2] = {
    {"Amount", "", nullptr, -100.0f, 100.0f, 0.0f, {}},
    {"Other", "", nullptr, -100.0f, 100.0f, 0.0f, {}},
};
AudioEffectDefinition MakeDouble()
{
    // Zeroing leaves the callbacks not set below null and keeps a terminator after the copied
    // name.
    AudioEffectDefinition definition{};
    definition.structSize = AudioEffectDefinition::kSize;
    definition.parameterStructSize = AudioEffectParameterDefinition::kSize;
    // The name must equal the entry in the mixer's plugins list, since that is how the effect is
    // found.
    std::strncpy(definition.name, "Double", sizeof(definition.name) - 1);
    definition.process = &DoubleProcess;
    definition.parameterCount = 2;
    definition.parameters = s_DoubleParameters;
    definition.setFloatParameter = &RecordParameter;
    return definition;
}
AudioEffectDefinition s_Double = MakeDouble();
AudioEffectDefinition* s_DoubleList[1] = {&s_Double};
// Hands back a pointer to an array of definition pointers and returns the number of entries. The
// array has static storage, so it stays valid after the call.
int32_t DoublePluginEffects(void* output)
{
    *static_cast<AudioEffectDefinition***>(output) = s_DoubleList;
    return 1;
}

// A null group and a failed query both give an empty string, so a missing group shows up as a name
// mismatch instead of a crash.
std::string GroupName(FMOD::ChannelGroup* group)
{
    char name[64] = {};
    if (group == nullptr || group->getName(name, sizeof(name)) != FMOD_OK)
        return "";
    return name;
}

FMOD::ChannelGroup* ParentOf(FMOD::ChannelGroup* group)
{
    FMOD::ChannelGroup* parent = nullptr;
    EXPECT_EQ(FMOD_OK, group->getParentGroup(&parent));
    return parent;
}

class AudioMixerGraphTest : public AudioTesting::AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        ClearNativePlugins();
        // The plugin timing is shared by the whole process. It is saved here and put back at the
        // end of TearDown, so these tests do not affect others.
        m_SavedTiming = GetPluginSharedTiming();
        s_ParametersSent.clear();
    }
    void TearDown() override
    {
        // Goes first because destroying the mixer still needs the manager's sound system. It does
        // nothing if the test has already destroyed it.
        DestroyMixer();
        // The table holds a plain pointer, so it is cleared before the base fixture takes down
        // what it started.
        SetManagerInTable(ManagerContext::kAudioManager, nullptr);
        ClearNativePlugins();
        AudioManagerFixture::TearDown();
        GetPluginSharedTiming() = m_SavedTiming;
    }

    // The audio manager on the WAV writer, one block a kit update, known to the engine so that
    // plugin effects are found through it.
    FMOD::System* System()
    {
        // Starts the manager on first use, or again after a test has set m_Manager to null. The
        // WAV writer has to be chosen before Start, since the output is fixed once the system
        // runs.
        if (m_Manager == nullptr)
        {
            UseWavWriter();
            m_Manager = &Start();
            SetManagerInTable(ManagerContext::kAudioManager, m_Manager);
        }
        return m_Manager->GetFMODSystem();
    }

    // Any earlier mixer must have been destroyed before this call, because m_Memory is
    // overwritten. The result may be null, and the callers assert on it.
    AudioMixerMemory* Create(const MixerDescription& mixer, uint32_t flags = 0, int32_t start = 0)
    {
        FMOD::System* system = System();
        // Kept in a member so that the bytes outlive this call together with the view, which the
        // group lookups and DestroyMixer use again.
        m_Bytes = Lay(mixer);
        EXPECT_TRUE(m_View.Open(m_Bytes.data(), m_Bytes.size()));
        m_Memory = AudioMixerRuntime::CreateMemory(m_View, system, m_Allocator, start, flags);
        return m_Memory;
    }

    // Can be called repeatedly, since a null m_Memory returns at once. The leak check afterwards
    // covers each mixer made by Create.
    void DestroyMixer()
    {
        if (m_Memory == nullptr)
            return;
        AudioMixerRuntime::DestroyMemory(m_Memory, m_View, m_Manager->GetFMODSystem(), m_Allocator);
        m_Memory = nullptr;
        EXPECT_EQ(0, m_Allocator.m_Live) << "every array goes back to the allocator";
    }

    // A channel playing 0.25 on every sample into the group.
    FMOD::Channel* PlayInto(FMOD::ChannelGroup* group)
    {
        FMOD_DSP_DESCRIPTION description = {};
        std::strcpy(description.name, "Constant");
        description.read = &ConstantRead;
        FMOD::DSP* tone = nullptr;
        EXPECT_EQ(FMOD_OK, System()->createDSP(&description, &tone));
        m_Tones.push_back(tone);
        FMOD::Channel* channel = nullptr;
        // The channel starts paused, so that it can be moved into its group before it is heard.
        // Otherwise its first samples could reach the master group directly.
        EXPECT_EQ(FMOD_OK, System()->playDSP(FMOD_CHANNEL_FREE, tone, true, &channel));
        EXPECT_EQ(FMOD_OK, channel->setChannelGroup(group));
        EXPECT_EQ(FMOD_OK, channel->setPaused(false));
        return channel;
    }

    // Mixes that many blocks and answers the last sample of the last one. Releasing the mixer
    // mixes one block more, in which its groups' channels have gone back to the kit's master.
    float MixAndReadLast(int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            EXPECT_EQ(FMOD_OK, System()->update());
        unsigned int block = 0;
        int count = 0;
        EXPECT_EQ(FMOD_OK, System()->getDSPBufferSize(&block, &count));
        // The mixer goes before the tones and the tones before the system, so each is released
        // while what it depends on still exists.
        DestroyMixer();
        for (FMOD::DSP* tone : m_Tones)
            tone->release();
        m_Tones.clear();
        // Shutting down finishes the WAV file, so the samples are read only after this.
        m_Manager->ShutdownSystem();
        const std::vector<float> samples = AudioTesting::ReadWavSamples(m_WavPath);
        // The file is interleaved stereo, hence two samples a frame. With a block of 1024 frames
        // the last 2048 samples belong to the release and are skipped: out of 10240 samples, the
        // one at index 8191 is returned.
        const size_t releaseBlock = size_t(block) * 2;
        // A file too short to hold a mixed block gives -1, which no expected level equals.
        return samples.size() > releaseBlock ? samples[samples.size() - releaseBlock - 1] : -1.0f;
    }

    // The mixer's master group goes under the manager's output group that ignores its volume.
    void Attach() { AudioMixerRuntime::AttachToParent(*m_Memory, m_Manager->GetChannelGroup_NoFX_IgnoreVolume()); }

    // The remaining 15 bytes are zero, as in the guids that Lay writes.
    FMOD::ChannelGroup* Group(uint8_t guid) const
    {
        uint8_t id[16] = {guid};
        return AudioMixerRuntime::GetGroupChannelGroup(m_View, *m_Memory, id);
    }

    // Null means that System starts a new manager at its next call. Tests that render several
    // cases set it to null after each.
    AudioManager* m_Manager = nullptr;
    CountingAllocator m_Allocator;
    std::vector<uint8_t> m_Bytes;
    AudioMixerConstantView m_View;
    AudioMixerMemory* m_Memory = nullptr;
    // Kept because the fixture has to release the tones itself, after their channels' mixer is
    // gone.
    std::vector<FMOD::DSP*> m_Tones;
    PluginSharedTiming m_SavedTiming = {};
};

// Master (volume value 0, pitch 1) and a child (volume 2, pitch 3).
MixerDescription TwoGroups(float childVolume = 0.0f)
{
    MixerDescription mixer;
    mixer.groups = {{"Master", 0, 0, 1, 0xA0}, {"Music", 0, 2, 3, 0xB1}};
    // Snapshot 0 plays both groups at pitch 1, with the child at the given volume. Snapshot 1
    // silences the child with -80 dB and halves its pitch.
    mixer.snapshots = {{{0.0f, 1.0f, childVolume, 1.0f}}, {{0.0f, 1.0f, -80.0f, 0.5f}}};
    return mixer;
}

TEST_F(AudioMixerGraphTest, GroupsBecomeChannelGroupsUnderAMutedGroupUntilAttached)
{
    AudioMixerMemory* memory = Create(TwoGroups());
    ASSERT_NE(nullptr, memory);
    FMOD::ChannelGroup* master = Group(0xA0);
    FMOD::ChannelGroup* music = Group(0xB1);
    EXPECT_EQ("Master", GroupName(master));
    EXPECT_EQ("Music", GroupName(music));
    EXPECT_EQ(master, ParentOf(music));
    FMOD::ChannelGroup* muteGroup = ParentOf(master);
    EXPECT_EQ("MuteGroup", GroupName(muteGroup));
    bool muted = false;
    ASSERT_EQ(FMOD_OK, muteGroup->getMute(&muted));
    EXPECT_TRUE(muted);
    // Neither group's guid begins with this byte, so both lookups must report a miss: null for the
    // channel group, -1 for the index.
    uint8_t unknown[16] = {0x77};
    EXPECT_EQ(nullptr, AudioMixerRuntime::GetGroupChannelGroup(m_View, *memory, unknown));
    EXPECT_EQ(-1, AudioMixerRuntime::FindGroupIndex(m_View, unknown));

    // Both groups apply their volume, so both have a fader; the master's meters.
    EXPECT_NE(nullptr, memory->groupFaderUnits[0]);
    EXPECT_NE(nullptr, memory->groupFaderUnits[1]);
    EXPECT_NE(0u, memory->groupFaderStates[0].flags.load() & AudioMixerFaderState::kMeter);
    EXPECT_EQ(0u, memory->groupFaderStates[1].flags.load() & AudioMixerFaderState::kMeter);
    // The first evaluation ran: the pitch is the snapshot's, the child's gain 0 dB.
    float pitch = 0.0f;
    ASSERT_EQ(FMOD_OK, music->getPitch(&pitch));
    EXPECT_EQ(1.0f, pitch);
    EXPECT_EQ(1.0f, memory->groupFaderStates[1].targetGain.load());

    Attach();
    EXPECT_EQ(m_Manager->GetChannelGroup_NoFX_IgnoreVolume(), ParentOf(master));
    AudioMixerRuntime::MuteGroupByIndex(m_View, *memory, 1, true);
    EXPECT_EQ(muteGroup, Group(0xB1)) << "a muted group hands out the muted group";
    AudioMixerRuntime::MuteGroupByIndex(m_View, *memory, 1, false);
    EXPECT_EQ(music, Group(0xB1));
    ErrorLogCounter errors;
    // With two groups, 2 is the first index out of range. It must be refused with one logged
    // error.
    AudioMixerRuntime::MuteGroupByIndex(m_View, *memory, 2, true);
    EXPECT_EQ(1, errors.Count());

    int before = 0;
    // Counted while the master is still attached. Only the master hangs directly under this group,
    // so destroying the mixer lowers the count by one although it had two groups.
    ASSERT_EQ(FMOD_OK, m_Manager->GetChannelGroup_NoFX_IgnoreVolume()->getNumGroups(&before));
    DestroyMixer();
    int after = 0;
    ASSERT_EQ(FMOD_OK, m_Manager->GetChannelGroup_NoFX_IgnoreVolume()->getNumGroups(&after));
    EXPECT_EQ(before - 1, after);
}

TEST_F(AudioMixerGraphTest, GroupVolumesInDecibelsScaleWhatTheGroupPlays)
{
    struct Case
    {
        float childVolume;
        float expected;
    };
    // -6 dB is a gain of about 0.501, which turns 0.25 into about 0.125. A level of -80 dB counts
    // as silence.
    const Case cases[] = {{0.0f, 0.25f}, {-6.0f, 0.25f * AudioMixerRuntime::DecibelToGain(-6.0f)}, {-80.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.childVolume);
        ASSERT_NE(nullptr, Create(TwoGroups(c.childVolume)));
        Attach();
        PlayInto(Group(0xB1));
        EXPECT_NEAR(c.expected, MixAndReadLast(4), 1e-4f);
        // MixAndReadLast has shut this system down, so the next case needs a new one with a new
        // file.
        m_Manager = nullptr;
    }
}

TEST_F(AudioMixerGraphTest, ASnapshotChangeMovesTheGroupVolumeAndPitchAtTheNextEvaluation)
{
    AudioMixerMemory* memory = Create(TwoGroups());
    ASSERT_NE(nullptr, memory);
    Attach();
    FMOD::ChannelGroup* music = Group(0xB1);
    PlayInto(music);
    // Switches the snapshot directly in the runtime values. Nothing in the graph changes until
    // Update evaluates them.
    memory->values.m_Snapshot = 1;
    // Makes the values read under the new snapshot the starting values as well, so the evaluation
    // below lands on the targets at once.
    for (uint32_t i = 0; i < memory->values.GetCount(); ++i)
        memory->values.m_Start[i] = memory->values.GetValue(i);
    AudioMixerRuntime::Update(m_View, *memory, System(), 0.02f, 0.0f);
    // The floor of -80 dB gives a gain of exactly 0, where the plain formula would leave 0.0001.
    EXPECT_EQ(0.0f, memory->groupFaderStates[1].targetGain.load());
    float pitch = 0.0f;
    ASSERT_EQ(FMOD_OK, music->getPitch(&pitch));
    EXPECT_EQ(0.5f, pitch);
    // The fader ramps to its new gain during a block, so the sample is taken after several blocks,
    // when the ramp is over.
    EXPECT_NEAR(0.0f, MixAndReadLast(3), 1e-6f);
}

TEST_F(AudioMixerGraphTest, ASendAddsItsGroupToTheReceiversGroupAtItsLevel)
{
    struct Case
    {
        float sendLevel;
        float expected;
        bool sendBypassed;
    };
    // The dry group always contributes 0.25, and the return group adds 0.25 times the send's gain:
    // 0.5 at 0 dB and about 0.375 at -6 dB. At -80 dB the send is bypassed and only the dry part
    // remains.
    const Case cases[] = {{0.0f, 0.5f, false},
                          {-6.0f, 0.25f + 0.25f * AudioMixerRuntime::DecibelToGain(-6.0f), false},
                          {-80.0f, 0.25f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sendLevel);
        MixerDescription mixer;
        mixer.groups = {{"Master", 0, 0, 1, 0xA0}, {"Dry", 0, 0, 1, 0xB1}, {"Return", 0, 0, 1, 0xC2}};
        // Effect 0 receives on group 2. Effect 1 sends from group 1 to effect 0, with its level in
        // value 2, the third target of the snapshot.
        mixer.effects = {{AudioMixerConstantView::kTypeReceive, 2}, {AudioMixerConstantView::kTypeSend, 1, 0, 2}};
        mixer.snapshots = {{{0.0f, 1.0f, c.sendLevel}}};
        mixer.sidechainBuffers = 1;
        AudioMixerMemory* memory = Create(mixer);
        ASSERT_NE(nullptr, memory);
        ASSERT_NE(nullptr, memory->effects[0].sidechain);
        EXPECT_EQ(memory->effects[0].sidechain, memory->effects[1].sidechain) << "the send shares its target's buffer";
        bool bypassed = false;
        ASSERT_EQ(FMOD_OK, memory->effects[1].unit->getBypass(&bypassed));
        EXPECT_EQ(c.sendBypassed, bypassed);
        Attach();
        PlayInto(Group(0xB1));
        EXPECT_NEAR(c.expected, MixAndReadLast(6), 1e-4f);
        m_Manager = nullptr;
    }
}

TEST_F(AudioMixerGraphTest, EffectsThatCannotBeMadeAreLoggedAndLeftWithoutUnit)
{
    // The effect's type only: each effect is made in the loop, on group 1.
    struct Case
    {
        const char* name;
        int32_t type;
        // The messages in the order they are logged. The last one is compared in full, and each
        // must also occur in the console text.
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"a send without target", AudioMixerConstantView::kTypeSend, {}},
        {"a kit effect the kit lacks",
         5,
         {"Could not initialise internal audio effect",
          "AudioMixer: Instantiation of DSP effect of type 5 failed. The target platform does not seem to support "
          "it.\n"}},
        {"a plugin nobody registered",
         AudioMixerConstantView::kTypeFirstPlugin + 1,
         {"Audio effect Missing could not be found. Check that the project contains the correct native audio plugin "
          "libraries and that the importer settings are set up correctly."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MixerDescription mixer = TwoGroups();
        mixer.effects = {MixerDescription::Effect{c.type, 1}};
        mixer.plugins = {"Double", "Missing"};
        ConsoleCapture console;
        std::vector<std::string> logged;
        {
            // Its scope covers only the creation, so errors from the later steps are not counted.
            ErrorLogCounter errors;
            // An effect that cannot be made does not fail the mixer. Creation still succeeds and
            // the effect's entry keeps a null unit.
            ASSERT_NE(nullptr, Create(mixer));
            EXPECT_EQ(int(c.errors.size()), errors.Count());
            if (!c.errors.empty())
            {
                EXPECT_EQ(c.errors.back(), errors.Last());
            }
        }
        for (const std::string& error : c.errors)
            EXPECT_NE(std::string::npos, console.Text().find(error)) << console.Text();
        EXPECT_EQ(nullptr, m_Memory->effects[0].unit);
        EXPECT_EQ(0.0f, m_Memory->effects[0].mixGain.load()) << "no unit, no mix";
        // This loop keeps the sound system running, so the mixer has to go before the next case
        // overwrites m_Memory.
        DestroyMixer();
    }
    // Type -1 is the kit's own effect 1.
    MixerDescription mixer = TwoGroups();
    mixer.effects = {{-1, 1}};
    ASSERT_NE(nullptr, Create(mixer));
    EXPECT_NE(nullptr, m_Memory->effects[0].unit);
    EXPECT_EQ(1.0f, m_Memory->effects[0].mixGain.load());
}

TEST_F(AudioMixerGraphTest, APluginEffectWithAMixLevelBlendsWithItsDryPathAndGetsItsParameters)
{
    NativePluginEntry plugin;
    plugin.audioEffectDefinitions = &DoublePluginEffects;
    // Done before Create starts the manager. The registration then lasts through all cases, each
    // of which starts its own manager.
    ASSERT_TRUE(RegisterNativePlugin(plugin));
    struct Case
    {
        float level;
        float expected;
        bool bypassed;
    };
    const float half = AudioMixerRuntime::DecibelToGain(-6.0f);
    // The wet path gives 0.5 and the dry path 0.25, weighted by the gain and its remainder. At -6
    // dB that is 0.5 * 0.501 + 0.25 * 0.499, about 0.375. At -80 dB the effect is bypassed and the
    // input passes unchanged.
    const Case cases[] = {
        {0.0f, 0.5f, false}, {-6.0f, 0.5f * half + 0.25f * (1.0f - half), false}, {-80.0f, 0.25f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        s_ParametersSent.clear();
        MixerDescription mixer = TwoGroups();
        // Values: 0 master volume, 1 pitch, 2 child volume, 3 pitch, 4 the effect's level, 5 and 6 its parameters.
        mixer.snapshots = {{{0.0f, 1.0f, 0.0f, 1.0f, c.level, 7.0f, 9.0f}}};
        // The first plugin on group 1, with no send target, its level in value 4, nothing linked,
        // not bypassed, and values 5 and 6 as parameters.
        mixer.effects = {{AudioMixerConstantView::kTypeFirstPlugin, 1, kNone, 4, kNone, 0, {5, 6}}};
        mixer.plugins = {"Double"};
        AudioMixerMemory* memory = Create(mixer);
        ASSERT_NE(nullptr, memory);
        ASSERT_NE(nullptr, memory->effects[0].unit);
        EXPECT_NE(nullptr, memory->effects[0].dry);
        EXPECT_NE(nullptr, memory->effects[0].wet);
        bool bypassed = false;
        ASSERT_EQ(FMOD_OK, memory->effects[0].unit->getBypass(&bypassed));
        EXPECT_EQ(c.bypassed, bypassed);
        // Creating the mixer already runs one evaluation, so both parameters arrive before the
        // first explicit Update, in parameter order.
        EXPECT_EQ((std::vector<std::pair<int32_t, float>>{{0, 7.0f}, {1, 9.0f}}), s_ParametersSent);

        // Only a changed parameter is sent again.
        s_ParametersSent.clear();
        AudioMixerRuntime::Update(m_View, *memory, System(), 0.0f, 0.0f);
        EXPECT_TRUE(s_ParametersSent.empty());

        // Muting the group marks its plugin effect's state.
        AudioMixerRuntime::MuteGroupByIndex(m_View, *memory, 1, true);
        EXPECT_NE(0u, GetAudioPluginDSPState(memory->effects[0].unit)->flags & 4u);
        AudioMixerRuntime::MuteGroupByIndex(m_View, *memory, 1, false);
        EXPECT_EQ(0u, GetAudioPluginDSPState(memory->effects[0].unit)->flags & 4u);

        Attach();
        PlayInto(Group(0xB1));
        EXPECT_NEAR(c.expected, MixAndReadLast(4), 1e-4f);
        m_Manager = nullptr;
    }
}

TEST_F(AudioMixerGraphTest, AnIdleMixerSuspendsAndWakesForAPlayingChannelForAtLeastASecond)
{
    AudioMixerMemory* memory = Create(TwoGroups(), AudioMixerRuntime::kAutoSuspend);
    ASSERT_NE(nullptr, memory);
    Attach();
    FMOD::DSP* head = nullptr;
    // Suspending works on the head of the master group's chain, so its active flag shows whether
    // the whole mixer runs.
    ASSERT_EQ(FMOD_OK, Group(0xA0)->getDSPHead(&head));
    bool active = true;
    ASSERT_EQ(FMOD_OK, head->getActive(&active));
    EXPECT_FALSE(active) << "nothing plays at creation";
    // -1 marks a suspended mixer, as distinct from 0, a countdown that has run out.
    EXPECT_EQ(-1, memory->groupFaderStates[0].resumeCountdown.load());

    FMOD::Channel* channel = PlayInto(Group(0xB1));
    AudioMixerRuntime::Update(m_View, *memory, System(), 0.02f, 1e-6f);
    ASSERT_EQ(FMOD_OK, head->getActive(&active));
    EXPECT_TRUE(active);
    // The countdown is in sample frames, so one sample rate's worth is one second.
    EXPECT_EQ(memory->sampleRate, memory->groupFaderStates[0].resumeCountdown.load());

    ASSERT_EQ(FMOD_OK, channel->stop());
    unsigned int block = 0;
    int blocks = 0;
    ASSERT_EQ(FMOD_OK, System()->getDSPBufferSize(&block, &blocks));
    // Rounded down to whole blocks. At 48000 Hz and 1024 frames this is 46, and the loop below
    // runs 45 times: 46080 frames, still short of a second.
    const int blocksPerSecond = int(memory->sampleRate / int(block));
    // Within the second after the last playing evaluation the mixer stays awake however quiet.
    for (int i = 0; i + 1 < blocksPerSecond; ++i)
    {
        ASSERT_EQ(FMOD_OK, System()->update());
        AudioMixerRuntime::Update(m_View, *memory, System(), 0.02f, 1.0f);
    }
    ASSERT_EQ(FMOD_OK, head->getActive(&active));
    EXPECT_TRUE(active);
    // Four more blocks pass the full second: in the same example 49 blocks are 50176 frames, more
    // than 48000. The mixer may then suspend.
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(FMOD_OK, System()->update());
        AudioMixerRuntime::Update(m_View, *memory, System(), 0.02f, 1.0f);
    }
    ASSERT_EQ(FMOD_OK, head->getActive(&active));
    EXPECT_FALSE(active);
}

TEST_F(AudioMixerGraphTest, AnAllocatorThatRunsOutLeavesNothingBehind)
{
    MixerDescription mixer = TwoGroups();
    mixer.effects = {{AudioMixerConstantView::kTypeReceive, 1}};
    mixer.sidechainBuffers = 1;
    // Starts the system first, so that groups made by the manager itself are already part of the
    // count taken below.
    System();
    m_Bytes = Lay(mixer);
    ASSERT_TRUE(m_View.Open(m_Bytes.data(), m_Bytes.size()));
    AudioMixerMemory* whole = AudioMixerRuntime::CreateMemory(m_View, System(), m_Allocator, 0, 0);
    ASSERT_NE(nullptr, whole);
    // A complete creation shows how many allocations there are. The loop then makes each of them
    // in turn the first one to be refused.
    const int needed = m_Allocator.m_Allocations;
    AudioMixerRuntime::DestroyMemory(whole, m_View, System(), m_Allocator);
    int groups = 0;
    FMOD::ChannelGroup* master = nullptr;
    ASSERT_EQ(FMOD_OK, System()->getMasterChannelGroup(&master));
    // The baseline is taken after the complete mixer is destroyed, so groups left over from a
    // failed creation would raise it.
    ASSERT_EQ(FMOD_OK, master->getNumGroups(&groups));
    for (int failAt = 0; failAt < needed; ++failAt)
    {
        SCOPED_TRACE(failAt);
        // The count restarts for each attempt, since m_FailFrom is compared with it.
        m_Allocator.m_Allocations = 0;
        m_Allocator.m_FailFrom = failAt;
        EXPECT_EQ(nullptr, AudioMixerRuntime::CreateMemory(m_View, System(), m_Allocator, 0, 0));
        // A failed creation returns no memory to destroy, so it has to give back by itself
        // whatever it had already taken.
        EXPECT_EQ(0, m_Allocator.m_Live);
        int now = 0;
        ASSERT_EQ(FMOD_OK, master->getNumGroups(&now));
        EXPECT_EQ(groups, now) << "no channel group is left behind";
    }
}

// The built-in effects' processes on blocks of their own.
struct ProcessFixture
{
    explicit ProcessFixture(AudioMixerEffects::Kind kind) : definition(AudioMixerEffects::GetDefinition(kind))
    {
        state.structSize = AudioEffectState::kSize;
        // At 1000 Hz one frame is one millisecond, which keeps the numbers in these tests small.
        state.sampleRate = 1000;
    }
    void Run(std::vector<float>& samples, int32_t channels)
    {
        // Filled with -1, so samples the process does not write show up in the comparison.
        std::vector<float> output(samples.size(), -1.0f);
        // The samples are interleaved and the process takes a length in frames, so the size must
        // be a multiple of the channel count.
        ASSERT_EQ(0, definition.process(&state, samples.data(), output.data(),
                                        uint32_t(samples.size() / size_t(channels)), channels, channels));
        samples = output;
    }

    const AudioEffectDefinition& definition;
    AudioEffectState state = {};
};

TEST(AudioMixerEffectsTest, TheFaderRampsToItsTargetAndMetersItsOutput)
{
    ProcessFixture fader(AudioMixerEffects::kVUFader);
    AudioMixerFaderState faderState;
    faderState.InitForSampleRate(1000.0f);
    faderState.flags = AudioMixerFaderState::kApplyGain | AudioMixerFaderState::kMeter;
    faderState.currentGain = 1.0f;
    faderState.targetGain = 0.5f;
    fader.state.effectData = &faderState;
    std::vector<float> block(2 * 4, 1.0f);
    fader.Run(block, 2);
    // The gain falls by (1 - 0.5) / 4 = 0.125 a frame, and the step comes before the sample. The
    // first frame is therefore already at 0.875 and the last is exactly on target; both channels
    // of a frame share one gain.
    EXPECT_EQ((std::vector<float>{0.875f, 0.875f, 0.75f, 0.75f, 0.625f, 0.625f, 0.5f, 0.5f}), block);
    EXPECT_EQ(0.5f, faderState.currentGain);
    EXPECT_FLOAT_EQ(0.875f, faderState.maxPeakHold) << "the hold keeps the loudest peak";
    EXPECT_GT(faderState.maxPeak, 0.5f) << "a falling peak decays instead of following";
    EXPECT_LT(faderState.maxPeak, 0.875f);

    // A gain within a thousandth of 1 copies.
    faderState.targetGain = 0.9995f;
    // The gain is still 0.5 from the block before, so a ramp up to the new target would show.
    // Unchanged samples prove that the copy ignores it.
    std::vector<float> copied(2 * 4, 0.3f);
    fader.Run(copied, 2);
    EXPECT_EQ(std::vector<float>(8, 0.3f), copied);

    // Metering alone leaves the samples; a steady level settles peak and RMS power.
    AudioMixerFaderState meterOnly;
    meterOnly.InitForSampleRate(1000.0f);
    meterOnly.flags = AudioMixerFaderState::kMeter;
    fader.state.effectData = &meterOnly;
    // 4000 frames are four seconds at this rate, long enough for the smoothed power to settle.
    std::vector<float> steady(2 * 4000, 0.5f);
    fader.Run(steady, 2);
    EXPECT_EQ(std::vector<float>(8000, 0.5f), steady);
    EXPECT_FLOAT_EQ(0.5f, meterOnly.maxPeak);
    // Power is the squared level, so a steady 0.5 gives 0.25.
    EXPECT_NEAR(0.25f, meterOnly.maxRMSPower, 1e-3f);
    EXPECT_NEAR(0.25f, meterOnly.meters[1].rmsPower, 1e-3f);
    EXPECT_EQ(0.0f, meterOnly.meters[2].rmsPower) << "only the block's channels are metered";
}

TEST(AudioMixerEffectsTest, TheTrackedLevelCountsTheResumeCountdownDownToZero)
{
    ProcessFixture fader(AudioMixerEffects::kVUFader);
    AudioMixerFaderState faderState;
    faderState.InitForSampleRate(1000.0f);
    faderState.flags = AudioMixerFaderState::kTrackLevel;
    faderState.resumeCountdown = 6;
    fader.state.effectData = &faderState;
    std::vector<float> block(2 * 4, 0.5f);
    fader.Run(block, 2);
    // The countdown falls by frames, not by samples: 6 minus a block of 4 leaves 2, although the
    // block holds 8 samples.
    EXPECT_EQ(2, faderState.resumeCountdown.load());
    fader.Run(block, 2);
    // 2 minus 4 would be negative, so the count stops at zero. Going below would confuse a
    // finished countdown with the -1 of a suspended mixer.
    EXPECT_EQ(0, faderState.resumeCountdown.load());
    EXPECT_GT(faderState.smoothedPower.load(), 0.0f);
    faderState.resumeCountdown = -1;
    fader.Run(block, 2);
    EXPECT_EQ(-1, faderState.resumeCountdown.load()) << "a suspended mixer's countdown stays";
}

TEST(AudioMixerEffectsTest, ASendRampsItsLevelIntoTheSharedBufferAndAReceiveAddsIt)
{
    std::vector<float> buffer(8, 0.0f);
    AudioMixerEffectRuntime record;
    record.sidechain = buffer.data();
    // The length counts single samples over all channels, so these 8 are four stereo frames.
    record.sidechainLength = uint32_t(buffer.size());
    record.mixGain = 1.0f;
    ProcessFixture send(AudioMixerEffects::kSend);
    send.state.effectData = &record;
    std::vector<float> block(8, 1.0f);
    send.Run(block, 2);
    EXPECT_EQ(std::vector<float>(8, 1.0f), block) << "a send passes its input on";
    // The send ramps by sample, not by frame: from 0 to 1 in eight steps of 0.125. It starts at
    // the old level and stops one step short of the new one, so left and right of a frame differ
    // slightly.
    EXPECT_EQ((std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f}), buffer);
    // The reached level is remembered, so the next block continues at 1 without another ramp.
    EXPECT_EQ(1.0f, record.sendRampLevel);

    ProcessFixture receive(AudioMixerEffects::kReceive);
    receive.state.effectData = &record;
    std::vector<float> quiet(8, 0.5f);
    receive.Run(quiet, 2);
    // Each value is the input of 0.5 plus the buffer's sample at the same place, for instance 0.5
    // + 0.875 = 1.375 at the end.
    EXPECT_EQ((std::vector<float>{0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f}), quiet);

    // A block longer than the buffer sends and receives only what fits.
    std::vector<float> longer(16, 1.0f);
    send.Run(longer, 2);
    receive.Run(longer, 2);
    EXPECT_EQ(16u, longer.size());
}

TEST(AudioMixerEffectsTest, TheDuckSettlesOnTheGainItsCurveGivesTheSidechainLevel)
{
    // Threshold -10 dB and knee 10 dB: a level of 1 sits at the knee's top, 0.25 inside it,
    // 0.0001 below it; ratio 2.
    struct Case
    {
        float sidechain;
        float expectedGain;
    };
    // As powers, the side-chain levels are -40, about -6 and 0 dB, and the knee spans -20 to 0 dB.
    // Below it the gain is 1. At its top, 10 dB above the threshold at ratio 2 give -5 dB, or
    // 0.56234. Inside it, 14 dB above the bottom give 13.98 * 13.98 / 40 / 2, about -2.44 dB, or
    // 0.75504.
    const Case cases[] = {{0.01f, 1.0f}, {0.5f, 0.75504f}, {1.0f, 0.56234f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sidechain);
        ProcessFixture duck(AudioMixerEffects::kDuckVolume);
        // The effect's own state is made here and must exist before parameters are set. The
        // release at the end of the loop pairs with it.
        ASSERT_EQ(0, duck.definition.create(&duck.state));
        // Instant detector; the parameters are clamped into their ranges.
        ASSERT_EQ(0, duck.definition.setFloatParameter(&duck.state, AudioMixerEffects::kDuckAttackTime, -5.0f));
        // With attack and release both at zero the detector follows the level immediately, so a
        // single block of 64 frames is enough to settle.
        ASSERT_EQ(0, duck.definition.setFloatParameter(&duck.state, AudioMixerEffects::kDuckReleaseTime, 0.0f));
        float attack = 1.0f;
        ASSERT_EQ(0,
                  duck.definition.getFloatParameter(&duck.state, AudioMixerEffects::kDuckAttackTime, &attack, nullptr));
        EXPECT_EQ(0.0f, attack);
        std::vector<float> buffer(2 * 64, c.sidechain);
        AudioMixerEffectRuntime record;
        record.sidechain = buffer.data();
        record.sidechainLength = uint32_t(buffer.size());
        // The buffer is a bare pointer, so the record passed in extraData supplies its length.
        duck.state.sideChainBuffer = buffer.data();
        duck.state.extraData = &record;
        std::vector<float> block(2 * 64, 1.0f);
        duck.Run(block, 2);
        // The input is 1 throughout, so an output sample is the gain itself. The last one is
        // taken, once the level has settled.
        EXPECT_NEAR(c.expectedGain, block.back(), 1e-3f);
        EXPECT_EQ(block[block.size() - 2], block.back()) << "every channel gets the same gain";
        float metering[2] = {};
        ASSERT_EQ(0, duck.definition.getFloatBuffer(&duck.state, "", metering, 2));
        // The second metering value is the gain in decibels, about -5 for a gain of 0.56234.
        EXPECT_NEAR(20.0f * std::log10(c.expectedGain), metering[1], 0.02f);
        char text[16] = {};
        float mix = 0.0f;
        ASSERT_EQ(0, duck.definition.getFloatParameter(&duck.state, AudioMixerEffects::kDuckSidechainMix, &mix, text));
        EXPECT_STREQ("100.00", text) << "the side-chain mix shows as a percentage";
        ASSERT_EQ(0, duck.definition.release(&duck.state));
    }
}
} // namespace AudioMixerGraphTesting
