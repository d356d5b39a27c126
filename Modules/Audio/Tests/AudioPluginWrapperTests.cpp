/*
 * Wraps made-up native audio effects in the plugin wrapper, turns them into FMOD units and checks
 * what arrives on both sides. The fake callbacks note their arguments in the global s_Log, and a
 * FakeEffect supplies a definition that points at those callbacks. Later tests hand tables of such
 * definitions to the native plugin registry through getter functions and look at what AudioManager
 * lists and finds. The log, the registry and the shared plugin timing outlive a single test, so
 * the fixture resets or restores them around it.
 */
#include "Modules/Audio/Public/AudioPluginWrapper.h"

#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// What the fake effect's callbacks saw.
struct FakeEffectLog
{
    int creates = 0;
    int releases = 0;
    int resets = 0;
    int processes = 0;
    // A copy of the state as it stood inside the create callback, so a test can still check it
    // after the unit has been released.
    AudioEffectState created = {};
    // This address and the next are kept for comparison, to show that create and release were
    // given the same state.
    AudioEffectState* createdState = nullptr;
    AudioEffectState* releasedState = nullptr;
    // Starts at -1 so that a call for parameter 0 can be told from no call.
    int32_t setIndex = -1;
    float setValue = 0.0f;
    // the side-chain buffer's first sample at each process call
    std::vector<float> sideChainSeen;
    // What FakeCreate returns. A test sets it to a non-zero value to have the unit refused.
    int32_t createResult = 0;
};
// Global because the callbacks are plain functions that receive no pointer to the test.
FakeEffectLog s_Log;

int32_t FakeCreate(AudioEffectState* state)
{
    // Counted before the result is returned, so a refused creation still shows as one call.
    ++s_Log.creates;
    s_Log.created = *state;
    s_Log.createdState = state;
    return s_Log.createResult;
}

int32_t FakeRelease(AudioEffectState* state)
{
    ++s_Log.releases;
    s_Log.releasedState = state;
    return 0;
}

int32_t FakeReset(AudioEffectState*)
{
    ++s_Log.resets;
    return 0;
}

int32_t FakeProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inputChannels,
                    int32_t)
{
    ++s_Log.processes;
    // Effects created without a side chain have a null buffer here, and nothing is noted for them.
    // With one, the first sample is enough to tell a cleared buffer (0) from a filled one (1).
    if (state->sideChainBuffer != nullptr)
        s_Log.sideChainSeen.push_back(state->sideChainBuffer[0]);
    // The size follows the input channels, so the output must have room for as many. With 4 frames
    // of 2 channels, 8 floats are copied.
    std::memcpy(output, input, sizeof(float) * length * uint32_t(inputChannels));
    return 0;
}

int32_t FakeSetFloat(AudioEffectState*, int32_t index, float value)
{
    s_Log.setIndex = index;
    s_Log.setValue = value;
    return 0;
}

int32_t FakeGetFloat(AudioEffectState*, int32_t index, float* value, char*)
{
    // The answer depends on the index, so a test can tell which parameter was asked for: index 0
    // gives 10, index 1 gives 11. The text buffer is left as it was.
    if (value != nullptr)
        *value = 10.0f + float(index);
    return 0;
}

// Needs a size of at least 1, since size - 1 would wrap around for 0. Clearing the whole field
// first also removes the tail of a longer earlier name, as when "Changed" replaces "Fake Echo".
void SetName(char* field, size_t size, const char* text)
{
    // The last byte stays the terminator, however long the text.
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// A definition with two parameters, laid out as a plugin would.
struct FakeEffect
{
    // Holds raw pointers into this same object, so the FakeEffect has to stay alive while its
    // definition is read. A copied FakeEffect would still point at the parameters of the first
    // one.
    AudioEffectDefinition definition = {};
    AudioEffectParameterDefinition parameters[2] = {};
    // A writable array rather than a literal, so a test can overwrite the text after wrapping.
    char description[32] = "How much is wet";

    // With no flags the effect is a plain one; the flags make it a side-chain target, a
    // spatializer or an ambisonic decoder.
    explicit FakeEffect(const char* name, uint64_t flags = 0)
    {
        // Both sizes are checked when a wrapper is created, so a definition that is to be accepted
        // has to state them.
        definition.structSize = AudioEffectDefinition::kSize;
        definition.parameterStructSize = AudioEffectParameterDefinition::kSize;
        definition.channels = 2;
        definition.parameterCount = 2;
        definition.flags = flags;
        SetName(definition.name, sizeof(definition.name), name);
        definition.create = &FakeCreate;
        definition.release = &FakeRelease;
        definition.reset = &FakeReset;
        definition.process = &FakeProcess;
        definition.parameters = parameters;
        definition.setFloatParameter = &FakeSetFloat;
        definition.getFloatParameter = &FakeGetFloat;
        SetName(parameters[0].name, sizeof(parameters[0].name), "Wet");
        SetName(parameters[0].unit, sizeof(parameters[0].unit), "%");
        parameters[0].description = description;
        parameters[0].minimum = 0.0f;
        parameters[0].maximum = 100.0f;
        parameters[0].defaultValue = 50.0f;
        // This parameter gets no description, which leaves a null pointer for the wrapping test to
        // follow through.
        SetName(parameters[1].name, sizeof(parameters[1].name), "Delay");
        SetName(parameters[1].unit, sizeof(parameters[1].unit), "ms");
        parameters[1].minimum = 1.0f;
        parameters[1].maximum = 2000.0f;
        parameters[1].defaultValue = 20.0f;
    }
};

// Starting the manager is left to the tests, through Start or System(), so those that just wrap a
// definition do without an FMOD system.
class AudioPluginWrapperTest : public AudioTesting::AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        s_Log = FakeEffectLog();
        // Saved by value because tests write the status and the tick straight into the shared
        // object.
        m_SavedTiming = GetPluginSharedTiming();
        // Effects registered earlier would otherwise turn up in the lists that the tests compare
        // entry by entry.
        ClearNativePlugins();
    }

    void TearDown() override
    {
        // The FakeEffects were locals of the test body and are gone by now, while the getters'
        // tables still point at them. The registry is therefore emptied before the base teardown.
        ClearNativePlugins();
        AudioManagerFixture::TearDown();
        // Restored last, so anything the base teardown might write to the timing is replaced as
        // well.
        GetPluginSharedTiming() = m_SavedTiming;
    }

    // A system on the WAV writer, which mixes only inside its updates: nothing moves the shared
    // clock while a test reads or sets it.
    FMOD::System* System()
    {
        // Started on first use and then kept, so a test that loops over several cases works on one
        // system. The writer is chosen before Start brings the manager up.
        if (m_System == nullptr)
        {
            UseWavWriter();
            AudioManager& manager = Start();
            m_System = manager.GetFMODSystem();
        }
        return m_System;
    }

    PluginSharedTiming m_SavedTiming = {};
    // Borrowed from the manager, so the fixture does not release it.
    FMOD::System* m_System = nullptr;
};

TEST_F(AudioPluginWrapperTest, WrapsACopyOfTheDefinitionAsAKitDescription)
{
    FakeEffect effect("Fake Echo");
    AudioPluginWrapper* wrapper = AudioPluginWrapper::Create(effect.definition);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(1, wrapper->GetReferenceCount());
    // What the plugin changes later is not seen.
    SetName(effect.definition.name, sizeof(effect.definition.name), "Changed");
    // The definition holds just a pointer to this text, so copying the records alone would let the
    // change show through. The check for "How much is wet" below needs the characters themselves
    // to be copied.
    std::strcpy(effect.description, "Changed");
    effect.parameters[0].maximum = 1.0f;

    EXPECT_STREQ("Fake Echo", wrapper->GetName());
    const FMOD_DSP_DESCRIPTION& description = wrapper->GetDescription();
    EXPECT_STREQ("Fake Echo", description.name);
    EXPECT_EQ(2, description.channels);
    ASSERT_EQ(2, description.numparameters);
    const FMOD_DSP_PARAMETERDESC& wet = description.paramdesc[0];
    EXPECT_EQ(0.0f, wet.min);
    EXPECT_EQ(100.0f, wet.max);
    EXPECT_EQ(50.0f, wet.defaultval);
    EXPECT_STREQ("Wet", wet.name);
    EXPECT_STREQ("%", wet.label);
    EXPECT_STREQ("How much is wet", wet.description);
    const FMOD_DSP_PARAMETERDESC& delay = description.paramdesc[1];
    EXPECT_STREQ("Delay", delay.name);
    EXPECT_STREQ("ms", delay.label);
    // A missing description stays null instead of becoming an empty string.
    EXPECT_EQ(nullptr, delay.description);
    EXPECT_EQ(2000.0f, delay.max);
    // The kit's callbacks are filled in by the wrapper. FakeEffect sets nothing for the position,
    // yet setposition has to be there too.
    EXPECT_NE(nullptr, description.create);
    EXPECT_NE(nullptr, description.release);
    EXPECT_NE(nullptr, description.reset);
    EXPECT_NE(nullptr, description.read);
    EXPECT_NE(nullptr, description.setposition);
    EXPECT_NE(nullptr, description.setparameter);
    EXPECT_NE(nullptr, description.getparameter);
    // Still 100, although the plugin's own record was set to 1 above. The pointer check that
    // follows confirms that the wrapper walks its own array.
    EXPECT_EQ(100.0f, wrapper->GetDefinition().parameters[0].maximum);
    EXPECT_NE(effect.parameters, wrapper->GetDefinition().parameters);
    // Gives back the single reference that Create returned.
    wrapper->Release();
}

TEST_F(AudioPluginWrapperTest, ANameThatFillsItsFieldIsKeptWholeAndEnded)
{
    FakeEffect effect("");
    // Fills the field to its last byte, leaving no terminator. A plain string read of it would run
    // on into the fields behind.
    std::memset(effect.definition.name, 'N', sizeof(effect.definition.name));
    AudioPluginWrapper* wrapper = AudioPluginWrapper::Create(effect.definition);
    ASSERT_NE(nullptr, wrapper);
    // The wrapper's own name keeps all 32 characters. The kit's name field must end in a
    // terminator within its 32 bytes, so 31 characters are left there.
    EXPECT_EQ(std::string(32, 'N'), wrapper->GetName());
    EXPECT_EQ(std::string(31, 'N'), wrapper->GetDescription().name);
    wrapper->Release();
}

// Starts from a valid definition in each case and spoils one field, so a refusal can be put down
// to that field.
TEST_F(AudioPluginWrapperTest, RefusesDefinitionsWhoseSizesOrPartsDoNotHold)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(AudioEffectDefinition&);
    };
    // In the case with null parameters the count is still 2, and it is this mismatch that must be
    // refused.
    const Case cases[] = {
        {"short record", [](AudioEffectDefinition& d) { d.structSize = 100; }},
        {"no record size", [](AudioEffectDefinition& d) { d.structSize = 0; }},
        {"short parameter records", [](AudioEffectDefinition& d) { d.parameterStructSize = 32; }},
        {"parameters without definitions", [](AudioEffectDefinition& d) { d.parameters = nullptr; }},
        {"no process callback", [](AudioEffectDefinition& d) { d.process = nullptr; }},
    };
    for (const Case& c : cases)
    {
        // Built anew for each case, so that spoiled fields do not add up.
        FakeEffect effect("Broken");
        c.spoil(effect.definition);
        ConsoleCapture console;
        ErrorLogCounter errors;
        EXPECT_EQ(nullptr, AudioPluginWrapper::Create(effect.definition)) << c.name;
        // Exactly one error per refusal: a silent null fails the test, and so does a second
        // message.
        EXPECT_EQ(1, errors.Count()) << c.name;
    }
}

TEST_F(AudioPluginWrapperTest, LargerParameterRecordsAreSteppedThroughByTheirSize)
{
    // Parameter records that begin with the known fields and carry 16 more bytes. Stepping by the
    // known size would land in the extra bytes of the first record, which are zero, and miss
    // "Second".
    struct WideParameter
    {
        AudioEffectParameterDefinition parameter;
        uint8_t more[16];
    };
    WideParameter wide[2] = {};
    SetName(wide[0].parameter.name, sizeof(wide[0].parameter.name), "First");
    wide[0].parameter.maximum = 1.0f;
    SetName(wide[1].parameter.name, sizeof(wide[1].parameter.name), "Second");
    wide[1].parameter.maximum = 2.0f;
    FakeEffect effect("Wide");
    // The stride is the size of the whole struct, including any padding the compiler adds.
    effect.definition.parameterStructSize = sizeof(WideParameter);
    effect.definition.parameters = &wide[0].parameter;
    AudioPluginWrapper* wrapper = AudioPluginWrapper::Create(effect.definition);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_STREQ("Second", wrapper->GetDescription().paramdesc[1].name);
    EXPECT_EQ(2.0f, wrapper->GetDescription().paramdesc[1].max);
    // The wrapper's copy is packed to the known record size, so its readers step by that and not
    // by the plugin's stride.
    EXPECT_EQ(AudioEffectParameterDefinition::kSize, wrapper->GetDefinition().parameterStructSize);
    wrapper->Release();
}

// Creates and releases a unit for each kind of effect, following the state passed to the callbacks
// and the wrapper's reference count: 1 with the entry alone, 2 while the unit lives, then 1 again.
TEST_F(AudioPluginWrapperTest, EachUnitGetsAnEffectStateWithTheSharedTiming)
{
    struct Case
    {
        const char* name;
        uint64_t flags;
    };
    const Case cases[] = {{"plain", 0},
                          {"side-chain target", AudioEffectDefinition::kSideChainTarget},
                          {"spatializer", AudioEffectDefinition::kSpatializer}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp clears the log just once per test, while the counts below are expected to start at
        // zero in every case.
        s_Log = FakeEffectLog();
        FakeEffect effect("Stateful", c.flags);
        // The entry takes over the reference that Create returned, so the test does not release
        // the wrapper itself.
        AudioPluginEntry* entry = AudioPluginEntry::Create(AudioPluginWrapper::Create(effect.definition));
        ASSERT_NE(nullptr, entry->GetWrapper());
        // Fetched before the status is written, so nothing that starting the manager stores in the
        // timing can undo it.
        FMOD::System* system = System();
        PluginSharedTiming& timing = GetPluginSharedTiming();
        timing.status = PluginSharedTiming::kAudioUpdated | PluginSharedTiming::kPlayerPaused;
        int data = 0, extra = 0;
        float sideChain[8] = {};
        AudioPluginDSPParameters parameters;
        parameters.effectData = &data;
        parameters.sideChainBuffer = sideChain;
        parameters.extraData = &extra;
        // A junk value that is not null, so the plain cases prove that the call really writes null
        // to it.
        void* spatializer = reinterpret_cast<void*>(1);
        FMOD::DSP* dsp = CreateAudioPluginDSP(*entry, system, parameters, &spatializer);
        ASSERT_NE(nullptr, dsp);
        EXPECT_EQ(2, entry->GetWrapper()->GetReferenceCount());
        ASSERT_EQ(1, s_Log.creates);
        const AudioEffectState& state = s_Log.created;
        // Both values are spelled out as numbers, so a change of the state's size or of the
        // reported version fails here.
        EXPECT_EQ(80u, state.structSize);
        EXPECT_EQ(0x10400u, state.hostVersion);
        // The timing is shared by address, while sample rate, block length and tick are compared
        // as values held in the state.
        EXPECT_EQ(&timing, state.timing);
        EXPECT_EQ(&data, state.effectData);
        EXPECT_EQ(sideChain, state.sideChainBuffer);
        EXPECT_EQ(&extra, state.extraData);
        EXPECT_EQ(timing.sampleRate, state.sampleRate);
        EXPECT_EQ(timing.blockLength, state.blockLength);
        EXPECT_EQ(timing.dspTick, state.currentTick);
        const bool sideChainTarget = (c.flags & AudioEffectDefinition::kSideChainTarget) != 0;
        // The two status bits set above give 0x3. A side-chain target adds 0x8, which makes 0xB; a
        // spatializer adds nothing here.
        EXPECT_EQ(sideChainTarget ? 0xBu : 0x3u, state.flags);
        EXPECT_EQ(s_Log.createdState, GetAudioPluginDSPState(dsp));
        if ((c.flags & AudioEffectDefinition::kSpatializer) != 0)
        {
            // An ASSERT, because the data is dereferenced just below.
            ASSERT_NE(nullptr, state.spatializerData);
            EXPECT_EQ(state.spatializerData, spatializer);
            const AudioSpatializerData& spatial = *static_cast<const AudioSpatializerData*>(state.spatializerData);
            for (int i = 0; i < 16; ++i)
            {
                // Both matrices start as identity: in a 4x4 array of 16 floats the diagonal sits
                // at 0, 5, 10 and 15, the multiples of 5.
                EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, spatial.listenerMatrix[i]);
                EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, spatial.sourceMatrix[i]);
            }
            for (uint8_t byte : spatial.rest)
                EXPECT_EQ(0, byte);
        }
        else
            EXPECT_EQ(nullptr, spatializer);

        // The unit goes before its entry, so its release callback and its reference can be checked
        // while the wrapper still exists.
        ASSERT_EQ(FMOD_OK, dsp->release());
        EXPECT_EQ(1, s_Log.releases);
        EXPECT_EQ(s_Log.createdState, s_Log.releasedState);
        EXPECT_EQ(1, entry->GetWrapper()->GetReferenceCount());
        AudioPluginEntry::Destroy(entry);
    }
}

TEST_F(AudioPluginWrapperTest, AFailingCreateCallbackMakesTheKitRefuseTheUnitWithCode80)
{
    // Set in the test body because SetUp has just replaced the log.
    s_Log.createResult = 1;
    FakeEffect effect("Refusing");
    AudioPluginEntry* entry = AudioPluginEntry::Create(AudioPluginWrapper::Create(effect.definition));
    ConsoleCapture console;
    EXPECT_EQ(nullptr, CreateAudioPluginDSP(*entry, System(), AudioPluginDSPParameters()));
    // The callback returned 1, but the message has to carry FMOD's text for an unsupported
    // operation.
    EXPECT_NE(std::string::npos, console.Text().find(std::string("(") + FMOD_ErrorString(FMOD_ERR_UNSUPPORTED) + ")"))
        << console.Text();
    EXPECT_EQ(1, s_Log.creates);
    // A unit whose creation failed is not released through the plugin, and it leaves no reference
    // on the wrapper.
    EXPECT_EQ(0, s_Log.releases);
    EXPECT_EQ(1, entry->GetWrapper()->GetReferenceCount());
    AudioPluginEntry::Destroy(entry);
}

TEST_F(AudioPluginWrapperTest, ParameterAndResetCallsReachTheDefinition)
{
    FakeEffect effect("Knobs");
    AudioPluginEntry* entry = AudioPluginEntry::Create(AudioPluginWrapper::Create(effect.definition));
    FMOD::DSP* dsp = CreateAudioPluginDSP(*entry, System(), AudioPluginDSPParameters());
    ASSERT_NE(nullptr, dsp);
    // 300 lies inside the second parameter's range of 1 to 2000, so it can arrive unchanged.
    ASSERT_EQ(FMOD_OK, dsp->setParameter(1, 300.0f));
    EXPECT_EQ(1, s_Log.setIndex);
    EXPECT_EQ(300.0f, s_Log.setValue);
    float value = 0.0f;
    char text[16] = {};
    ASSERT_EQ(FMOD_OK, dsp->getParameter(0, &value, text, sizeof(text)));
    // FakeGetFloat answers 10 plus the index, so 10 shows that index 0 was passed on.
    EXPECT_EQ(10.0f, value);
    ASSERT_EQ(FMOD_OK, dsp->reset());
    EXPECT_EQ(1, s_Log.resets);
    ASSERT_EQ(FMOD_OK, dsp->release());
    AudioPluginEntry::Destroy(entry);
}

TEST_F(AudioPluginWrapperTest, AGapInTheTicksClearsTheSideChainBeforeTheBlock)
{
    FakeEffect effect("Ducker", AudioEffectDefinition::kSideChainTarget);
    AudioPluginEntry* entry = AudioPluginEntry::Create(AudioPluginWrapper::Create(effect.definition));
    const unsigned int length = 4;
    // Left unset here because every step fills it before the read.
    float sideChain[length * 2];
    AudioPluginDSPParameters parameters;
    parameters.sideChainBuffer = sideChain;
    // A unit that is never added to a group stays out of the mix, so the test drives its reads.
    FMOD::DSP* dsp = CreateAudioPluginDSP(*entry, System(), parameters);
    ASSERT_NE(nullptr, dsp);
    // Just the instance is given, so the read callback has to find the effect's state through the
    // unit.
    FMOD_DSP_STATE dspState = {dsp, nullptr, 0};
    float input[length * 2] = {};
    float output[length * 2] = {};
    const FMOD_DSP_READCALLBACK read = entry->GetWrapper()->GetDescription().read;
    PluginSharedTiming& timing = GetPluginSharedTiming();

    struct Step
    {
        uint64_t tick;
        float seen;
    };
    // The first read follows no block; the second follows the first; the third skips ahead.
    const Step steps[] = {{1000, 0.0f}, {1000 + length, 1.0f}, {2000, 0.0f}};
    // Blocks are 4 ticks long. After the block at 1000 the next is due at 1004, so the second step
    // keeps its side chain and the effect sees 1. The one after is due at 1008, but the clock says
    // 2000, so the old samples are cleared and the effect sees 0.
    for (const Step& step : steps)
    {
        // Refilled for every step, since the read leaves the buffer cleared.
        for (float& sample : sideChain)
            sample = 1.0f;
        timing.dspTick = step.tick;
        ASSERT_EQ(FMOD_OK, read(&dspState, input, output, length, 2, 2));
        for (float sample : sideChain)
            EXPECT_EQ(0.0f, sample) << "cleared after the block as well";
    }
    EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 0.0f}), s_Log.sideChainSeen);
    // The state remembers the tick at which the last block began, not the 2004 at which it ended.
    EXPECT_EQ(2000u, GetAudioPluginDSPState(dsp)->previousTick);
    ASSERT_EQ(FMOD_OK, dsp->release());
    AudioPluginEntry::Destroy(entry);
}

TEST_F(AudioPluginWrapperTest, WithoutPluginsTheListsAreEmptyAndTheNamesTooButTheMasterDSPRuns)
{
    AudioManager& manager = Start(
        [](AudioManager& m)
        {
            m.SetSpatializerPluginSetting("Spatial");
            m.SetAmbisonicDecoderPluginSetting("Decoder");
        });
    // Starts at -1 so the check for 0 shows that the call wrote the count.
    int32_t count = -1;
    EXPECT_EQ(nullptr, manager.GetAudioPlugins(count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, manager.FindSpatializerPlugin());
    EXPECT_EQ(nullptr, manager.FindAmbisonicDecoderPlugin());
    EXPECT_TRUE(manager.GetSpatializerPluginName().empty());
    EXPECT_TRUE(manager.GetAmbisonicDecoderPluginName().empty());
    // True with no plugin registered, so the answer does not depend on the spatializer being
    // found.
    EXPECT_TRUE(manager.IsSpatializerConfigured());
    EXPECT_NE(nullptr, manager.GetMasterDSP());
}

// The plugins' definition tables, answered by their getters.
AudioEffectDefinition* s_FirstPlugin[2];
// Kept apart from the table so a test can shorten what the plugin offers without touching the
// array's size.
int32_t s_FirstPluginCount = 0;
AudioEffectDefinition* s_SecondPlugin[1];

// The caller passes the address of its table pointer as void*. The getter stores the table there
// and returns how many definitions it holds.
int32_t FirstPluginEffects(void* output)
{
    *static_cast<AudioEffectDefinition***>(output) = s_FirstPlugin;
    return s_FirstPluginCount;
}

int32_t SecondPluginEffects(void* output)
{
    *static_cast<AudioEffectDefinition***>(output) = s_SecondPlugin;
    // The count is fixed, so a test has to fill the table's one slot before this getter is
    // registered and read.
    return 1;
}

// Asks the manager afresh on each call, so the names follow what the plugins offer at that moment.
// The array stays the manager's and is not freed here.
std::vector<std::string> EntryNames(AudioManager& manager)
{
    int32_t count = 0;
    AudioPluginEntry** entries = manager.GetAudioPlugins(count);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        names.push_back(entries[i]->GetName());
    return names;
}

TEST_F(AudioPluginWrapperTest, RegisteredEffectsAreListedLookedUpAndDroppedWhenTheyGo)
{
    FakeEffect spatial("Spatial", AudioEffectDefinition::kSpatializer);
    FakeEffect decoder("Decoder", AudioEffectDefinition::kAmbisonicDecoder);
    FakeEffect plain("Plain");
    s_FirstPlugin[0] = &spatial.definition;
    s_FirstPlugin[1] = &decoder.definition;
    s_FirstPluginCount = 2;
    s_SecondPlugin[0] = &plain.definition;
    NativePluginEntry first;
    first.audioEffectDefinitions = &FirstPluginEffects;
    NativePluginEntry second;
    second.audioEffectDefinitions = &SecondPluginEffects;
    // A plugin without an effect getter, registered between the other two to show that it adds
    // nothing and does not disturb their order.
    NativePluginEntry graphicsOnly;
    ASSERT_TRUE(RegisterNativePlugin(first));
    ASSERT_TRUE(RegisterNativePlugin(graphicsOnly));
    ASSERT_TRUE(RegisterNativePlugin(second));

    AudioManager& manager = Start(
        [](AudioManager& m)
        {
            m.SetSpatializerPluginSetting("Spatial");
            m.SetAmbisonicDecoderPluginSetting("Decoder");
        });
    // Entries come in the order of registration, and within a plugin in the order of its table.
    EXPECT_EQ((std::vector<std::string>{"Spatial", "Decoder", "Plain"}), EntryNames(manager));
    EXPECT_EQ((std::vector<std::string>{"Spatial", "Decoder", "Plain"}), EntryNames(manager)) << "re-read keeps them";
    ASSERT_EQ(1u, manager.GetAudioPluginsWithFlags(AudioEffectDefinition::kSpatializer).size());
    // An effect matches if it has any of the flags asked for: these two carry one each, and both
    // are counted.
    EXPECT_EQ(
        2u,
        manager.GetAudioPluginsWithFlags(AudioEffectDefinition::kSpatializer | AudioEffectDefinition::kAmbisonicDecoder)
            .size());
    ASSERT_NE(nullptr, manager.FindSpatializerPlugin());
    EXPECT_STREQ("Spatial", manager.FindSpatializerPlugin()->GetName());
    EXPECT_EQ("Spatial", std::string(manager.GetSpatializerPluginName().c_str()));
    EXPECT_EQ("Spatial", std::string(manager.GetSpatializerPluginName().c_str())) << "from the cached name";
    EXPECT_EQ("Decoder", std::string(manager.GetAmbisonicDecoderPluginName().c_str()));

    // A name whose effect lacks the flag is not found.
    manager.SetSpatializerPluginSetting("Plain");
    EXPECT_EQ(nullptr, manager.FindSpatializerPlugin());
    EXPECT_TRUE(manager.GetSpatializerPluginName().empty());

    // The first plugin now offers only its decoder: the spatializer's entry goes and the last
    // entry takes its place.
    s_FirstPlugin[0] = &decoder.definition;
    // The second slot still holds the decoder but is no longer read. From Spatial, Decoder, Plain
    // the first entry is dropped and Plain moves into its place, which gives Plain, Decoder.
    s_FirstPluginCount = 1;
    EXPECT_EQ((std::vector<std::string>{"Plain", "Decoder"}), EntryNames(manager));
    ClearNativePlugins();
    EXPECT_TRUE(EntryNames(manager).empty());
}

TEST_F(AudioPluginWrapperTest, AudioDisabledListsNoEffect)
{
    FakeEffect plain("Plain");
    // A valid effect is registered, so the empty list can come only from audio being disabled.
    s_SecondPlugin[0] = &plain.definition;
    NativePluginEntry second;
    second.audioEffectDefinitions = &SecondPluginEffects;
    ASSERT_TRUE(RegisterNativePlugin(second));
    AudioManager& manager = Start([](AudioManager& m) { m.SetAudioDisabled(true); });
    int32_t count = -1;
    EXPECT_EQ(nullptr, manager.GetAudioPlugins(count));
    EXPECT_EQ(0, count);
}
} // namespace
