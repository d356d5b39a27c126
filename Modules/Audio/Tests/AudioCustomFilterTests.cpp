/*
 * Checks how a script's audio filter runs on sample blocks, joins a listener's chain and is
 * rebuilt when the audio system reloads. One script class adds 0.25 to the samples; the other
 * overwrites the block and throws. Both note their arguments in s_Seen, which SetUp clears. Some
 * tests call the read callback directly through Read, others run the mixer or force FMOD calls to
 * fail. The fixture installs the audio module and filter hooks before a test makes objects, and
 * destroys those objects before removing them.
 */
#include "Modules/Audio/Public/AudioCustomFilter.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioModule.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// What the filter scripts saw: the length of each array and the channel count they were given.
struct Seen
{
    std::vector<int> lengths;
    std::vector<int> channels;
    std::vector<const void*> arrays;
};
// Global because the filter methods are free functions that hold no reference to the fixture.
Seen s_Seen;

void Record(OzmirtArray* data, int32_t channels)
{
    s_Seen.lengths.push_back(data != nullptr ? int(ozmirt_array_length(data)) : -1);
    s_Seen.channels.push_back(channels);
    s_Seen.arrays.push_back(data);
}

// Adds 0.25 to every sample.
void AddQuarter(ManagedObject*, OzmirtArray* data, int32_t channels)
{
    Record(data, channels);
    float* samples = static_cast<float*>(ozmirt_array_addr(data, int32_t(sizeof(float)), 0));
    for (uint32_t i = 0; i < ozmirt_array_length(data); ++i)
        samples[i] += 0.25f;
}

// Scribbles over the block, then throws.
void ScribbleAndThrow(ManagedObject*, OzmirtArray* data, int32_t channels)
{
    Record(data, channels);
    float* samples = static_cast<float*>(ozmirt_array_addr(data, int32_t(sizeof(float)), 0));
    // 9 is neither Read's input (0.5) nor its untouched output (7), so a block copied back despite
    // the exception would show.
    for (uint32_t i = 0; i < ozmirt_array_length(data); ++i)
        samples[i] = 9.0f;
    ozmirt::RaiseManaged("System", "InvalidOperationException", "clipped");
}

struct FilterClasses
{
    OzmirtClass* adder;
    OzmirtClass* thrower;
};

void DeclareFilterClasses(FilterClasses& c)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("AudioFilterTests.dll");
    const int32_t size = int32_t(sizeof(ManagedObject));
    // The parameter type float[] is the one-dimensional array class over Single; together with
    // Int32 and Void it gives the method the signature void (float[], int).
    OzmirtType* floats = ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Single"), 1));
    OzmirtType* integer = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
    OzmirtType* nothing = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    c.adder = ozmirt::DeclareClass(image, "Filters", "Adder", core.monoBehaviour, size);
    ozmirt::AddInstanceMethodTyped<&AddQuarter>(c.adder, "OnAudioFilterRead", nothing, {floats, integer});
    c.thrower = ozmirt::DeclareClass(image, "Filters", "Thrower", core.monoBehaviour, size);
    ozmirt::AddInstanceMethodTyped<&ScribbleAndThrow>(c.thrower, "OnAudioFilterRead", nothing, {floats, integer});
}

const FilterClasses& Classes()
{
    return scriptstest::DeclareOnce(&DeclareFilterClasses);
}

class AudioCustomFilterTest : public AudioTesting::SoundManagerFixture
{
protected:
    void SetUp() override
    {
        SoundManagerFixture::SetUp();
        scriptstest::GetManager();
        // Kept so that TearDown can put the previous interface back. The module and the hooks go
        // in before a test adds a script, since the tests expect a filter unit as soon as the
        // component exists.
        m_SavedAudio = GetAudioInterface();
        SetAudioInterface(&m_Module);
        InstallAudioFilterHooks();
        s_Seen = Seen();
    }

    void TearDown() override
    {
        // Objects go newest first, while the hooks, sample buffers and module are still in place.
        // Instance IDs are kept instead of pointers because a test may destroy an object itself;
        // the lookup then gives null and the entry is skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        RemoveAudioFilterHooks();
        DestroyScriptSampleBuffers();
        SetAudioInterface(m_SavedAudio);
        SoundManagerFixture::TearDown();
    }

    GameObject& Make(const char* name)
    {
        GameObject* go = scriptstest::MakeGameObjectWithTransform(name, nullptr, true);
        m_Objects.push_back(go->GetInstanceID());
        return *go;
    }

    MonoBehaviour& Script(GameObject& go, OzmirtClass* klass)
    {
        // As a script's AddComponent does, with the added-component message.
        MonoBehaviour* behaviour =
            dynamic_cast<MonoBehaviour*>(AddComponent(go, MonoBehaviour::GetTypeStatic(), klass));
        EXPECT_NE(nullptr, behaviour);
        return *behaviour;
    }

    static AudioCustomFilter* FilterOf(FMOD::DSP* dsp)
    {
        void* userData = nullptr;
        // Null stands both for a missing unit and for a failed getUserData, so a forced failure of
        // that call would look like a missing filter here.
        return dsp != nullptr && dsp->getUserData(&userData) == FMOD_OK ? static_cast<AudioCustomFilter*>(userData)
                                                                        : nullptr;
    }

    static bool Bypassed(FMOD::DSP* dsp)
    {
        bool bypass = false;
        EXPECT_EQ(FMOD_OK, dsp->getBypass(&bypass));
        return bypass;
    }

    // One block through the filter's read callback as the mixer hands it: frames x channels
    // input samples of 0.5 and an output block of 7 that the callback may write.
    static std::vector<float> Read(FMOD::DSP* dsp, unsigned int frames, int channels)
    {
        std::vector<float> in(size_t(frames) * size_t(channels), 0.5f);
        std::vector<float> out(in.size(), 7.0f);
        FMOD_DSP_STATE state = {};
        // The state's instance is how the callback is told which unit it runs for; the other
        // fields stay zero. FMOD_DSP is the C handle for the same object as the C++ FMOD::DSP,
        // hence the cast.
        state.instance = reinterpret_cast<FMOD_DSP*>(dsp);
        EXPECT_EQ(FMOD_OK, AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), frames, channels, channels));
        return out;
    }

    AudioModule m_Module;
    IAudio* m_SavedAudio = nullptr;
    std::vector<int32_t> m_Objects;
};

TEST_F(AudioCustomFilterTest, AnEnabledFilterRunsItsScriptOnTheBlockAndADisabledOneIsBypassedAndLeavesTheOutput)
{
    GameObject& go = Make("Filtered");
    MonoBehaviour& behaviour = Script(go, Classes().adder);
    FMOD::DSP* dsp = static_cast<FMOD::DSP*>(behaviour.GetAudioFilter());
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(&behaviour, FilterOf(dsp)->GetBehaviour());
    EXPECT_FALSE(Bypassed(dsp)) << "the enabled behaviour takes the bypass off";
    ASSERT_GT(GetScriptSampleBufferLength(), 0);

    // 4 frames of 2 channels make 8 samples, each 0.5 + 0.25 = 0.75. The script's array length is
    // this sample count, not the frame count.
    const std::vector<float> out = Read(dsp, 4, 2);
    EXPECT_EQ(std::vector<float>(8, 0.75f), out);
    EXPECT_EQ((std::vector<int>{8}), s_Seen.lengths);
    EXPECT_EQ((std::vector<int>{2}), s_Seen.channels);
    EXPECT_FALSE(FilterOf(dsp)->IsProcessing());

    behaviour.SetEnabled(false);
    EXPECT_TRUE(Bypassed(dsp));
    // This call does not come from the mixer, so the unit's bypass flag cannot hold it back: the
    // callback itself has to leave the output alone while the behaviour is disabled.
    EXPECT_EQ(std::vector<float>(8, 7.0f), Read(dsp, 4, 2)) << "a disabled filter writes nothing";
    EXPECT_EQ(1u, s_Seen.lengths.size()) << "and runs no script";
    behaviour.SetEnabled(true);
    EXPECT_FALSE(Bypassed(dsp));
}

TEST_F(AudioCustomFilterTest, ABlockOfTheOutputSizeUsesTheSharedArrayAndAnyOtherSizeAFreshOneOfExactlyItsSize)
{
    MonoBehaviour& behaviour = Script(Make("Filtered"), Classes().adder);
    FMOD::DSP* dsp = static_cast<FMOD::DSP*>(behaviour.GetAudioFilter());
    ASSERT_NE(nullptr, dsp);
    const int shared = GetScriptSampleBufferLength();
    ASSERT_GT(shared, 0);
    // The length counts samples across channels, so it must be even for shared / 2 stereo frames
    // to fill the array exactly.
    ASSERT_EQ(0, shared % 2);

    Read(dsp, unsigned(shared / 2), 2);
    Read(dsp, unsigned(shared / 2), 2);
    Read(dsp, 3, 1);
    // One frame more than fits: if the shared length were 2048, this would be 1025 x 2 = 2050
    // samples, the shared + 2 expected below.
    Read(dsp, unsigned(shared / 2) + 1, 2);
    EXPECT_EQ((std::vector<int>{shared, shared, 3, shared + 2}), s_Seen.lengths);
    EXPECT_EQ(s_Seen.arrays[0], s_Seen.arrays[1]) << "the steady state reuses the one array";
    EXPECT_NE(s_Seen.arrays[0], s_Seen.arrays[2]);
    EXPECT_NE(s_Seen.arrays[0], s_Seen.arrays[3]);
    EXPECT_EQ(shared, GetScriptSampleBufferLength()) << "the shared array keeps its length";
}

TEST_F(AudioCustomFilterTest, AnExceptionInTheScriptIsLoggedForTheBehaviourAndLeavesTheBlockAsItCame)
{
    MonoBehaviour& behaviour = Script(Make("Clipping"), Classes().thrower);
    FMOD::DSP* dsp = static_cast<FMOD::DSP*>(behaviour.GetAudioFilter());
    ASSERT_NE(nullptr, dsp);
    ConsoleCapture console;
    // 3 x 2 = 6 samples still at 7: neither the 9s written before the throw nor the 0.5 input
    // reach the output.
    EXPECT_EQ(std::vector<float>(6, 7.0f), Read(dsp, 3, 2));
    EXPECT_NE(std::string::npos, console.Text().find("InvalidOperationException: clipped")) << console.Text();
    EXPECT_EQ(1u, s_Seen.lengths.size());
    // The processing mark has to be cleared when the script throws too, or the filter would look
    // busy from then on.
    EXPECT_FALSE(FilterOf(dsp)->IsProcessing());
}

TEST_F(AudioCustomFilterTest, AListenersFiltersSitOnTheIgnoreVolumeGroupAndAreHeardInTheMix)
{
    GameObject& ears = Make("Ears");
    AddComponentsByName(ears, {"AudioListener"});
    MonoBehaviour& behaviour = Script(ears, Classes().adder);
    FMOD::DSP* dsp = static_cast<FMOD::DSP*>(behaviour.GetAudioFilter());
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(ears.QueryComponent<AudioListener>(), FilterOf(dsp)->GetListener())
        << "the filter added after the listener joined its chain";

    FMOD::DSP* head = nullptr;
    ASSERT_EQ(FMOD_OK, m_Manager->GetChannelGroup_FX_IgnoreVolume()->getDSPHead(&head));
    FMOD::DSP* input = nullptr;
    // The group's head unit is the filter's first input, so the filter works on what the group has
    // already mixed.
    ASSERT_EQ(FMOD_OK, dsp->getInput(0, &input, nullptr));
    EXPECT_EQ(head, input);

    // Nothing plays: what the WAV writer gets is the filter's own quarter on silence.
    const uint64_t start = m_Manager->GetDSPClock();
    Frame();
    Frame();
    const std::vector<float> mixed = AudioTesting::ReadWavSamples(m_WavPath);
    // The clock counts frames and the file interleaves two channels, so a clock of 1024 means
    // sample index 2048; samples before the start are skipped. Requiring 2048 more, 1024 per
    // channel, keeps the loop below from passing without comparing anything.
    ASSERT_GE(mixed.size(), size_t(start * 2 + 2048));
    for (size_t i = size_t(start * 2); i < mixed.size(); ++i)
        ASSERT_FLOAT_EQ(0.25f, mixed[i]) << i;
    EXPECT_FALSE(s_Seen.channels.empty());
}

TEST_F(AudioCustomFilterTest, AReloadOfTheAudioSystemMakesTheDSPsAgainWithTheirBypassAndTheListenerChain)
{
    GameObject& ears = Make("Ears");
    AddComponentsByName(ears, {"AudioListener"});
    MonoBehaviour& enabled = Script(ears, Classes().adder);
    MonoBehaviour& disabled = Script(ears, Classes().thrower);
    disabled.SetEnabled(false);
    m_Manager->ReloadSystem();
    // Fetched after the reload because it makes new units; pointers taken earlier would refer to
    // the old ones.
    FMOD::DSP* enabledDSP = static_cast<FMOD::DSP*>(enabled.GetAudioFilter());
    FMOD::DSP* disabledDSP = static_cast<FMOD::DSP*>(disabled.GetAudioFilter());
    ASSERT_NE(nullptr, enabledDSP);
    ASSERT_NE(nullptr, disabledDSP);
    EXPECT_FALSE(Bypassed(enabledDSP));
    EXPECT_TRUE(Bypassed(disabledDSP));
    EXPECT_EQ(ears.QueryComponent<AudioListener>(), FilterOf(enabledDSP)->GetListener());
    EXPECT_GT(GetScriptSampleBufferLength(), 0);
}
// A failed save or restore of a unit's bypass across a reload is logged with the call it made,
// and the unit still ends up with a bypass that matches its behaviour.
TEST_F(AudioCustomFilterTest, AFailedBypassSaveOrRestoreIsLoggedWithItsCallAndTheUnitFollowsItsBehaviour)
{
    struct Forced
    {
        const char* call;
        int times;
    };
    struct Case
    {
        const char* name;
        std::vector<Forced> forced;
        // The failing call as the log spells it. It also tells the paths apart: a restore from the
        // saved state and one that falls back on the behaviour log different expressions.
        const char* logged;
        // Whether the forced calls leave the unit's own bypass calls to work.
        bool bypassWorks;
    };
    // The reload's own unit is made bypassed first (one setBypass), then restored (the second).
    const Case cases[] = {
        {"user data at shutdown", {{"DSP::getUserData", 1}}, "result = dsp->getUserData((void**)&customFilter)", true},
        {"bypass at shutdown",
         {{"DSP::getBypass", 1}},
         "result = dsp->getBypass(&customFilter->m_SavedBypassState)",
         true},
        {"restore", {{"DSP::setBypass", 2}}, "dsp->setBypass(customFilter->m_SavedBypassState)", false},
        {"restore without a saved state",
         {{"DSP::getBypass", 1}, {"DSP::setBypass", 2}},
         "dsp->setBypass(!behaviour->GetEnabled())",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& go = Make(c.name);
        MonoBehaviour& behaviour = Script(go, Classes().adder);
        behaviour.SetEnabled(false);
        // Armed only after the script is added and disabled, so the failures are spent on the
        // reload and not on setting up the case.
        for (const Forced& forced : c.forced)
            FMOD::Testing_FailCall(forced.call, FMOD_ERR_INVALID_HANDLE, forced.times);
        ConsoleCapture capture;
        m_Manager->ReloadSystem();
        EXPECT_TRUE(capture.Contains(std::string("Error executing ") + c.logged + " (")) << capture.Text();
        // Drops the forced failures, so that the bypass calls below give real results.
        FMOD::Testing_Reset();
        FMOD::DSP* dsp = static_cast<FMOD::DSP*>(behaviour.GetAudioFilter());
        ASSERT_NE(nullptr, dsp);
        if (c.bypassWorks)
        {
            EXPECT_TRUE(Bypassed(dsp)) << "a disabled behaviour's unit is bypassed after the reload";
        }
        behaviour.SetEnabled(true);
        EXPECT_FALSE(Bypassed(dsp));
        // Destroyed within the loop so that the next case's reload does not meet this filter as
        // well, whose calls could use up the failures meant for the new one.
        DestroyObjectImmediate(&go);
    }
}

// The reload reads the new unit's user data before restoring its bypass; without it the unit
// follows its behaviour.
TEST_F(AudioCustomFilterTest, AReloadThatCannotReadItsUnitsUserDataLogsItAndFollowsTheBehaviour)
{
    GameObject& go = Make("Filter");
    MonoBehaviour& on = Script(go, Classes().adder);
    MonoBehaviour& off = Script(go, Classes().thrower);
    off.SetEnabled(false);
    // As ReloadSystem goes: the old units go with the system, the new ones are made once it runs
    // again (its start mixes one update, whose units read their user data too).
    m_Manager->ShutdownSystem();
    ASSERT_TRUE(m_Manager->StartSystem());
    // The saved states now disagree with the behaviours: only a restore would bring them back.
    on.SetEnabled(false);
    off.SetEnabled(true);
    // Two failures, one for each unit's read. Armed before StartSystem, they could be used up by
    // the update it mixes.
    FMOD::Testing_FailCall("DSP::getUserData", FMOD_ERR_INVALID_HANDLE, 2);
    ConsoleCapture capture;
    AudioCustomFilter::RecreateAllDSPs();
    EXPECT_TRUE(capture.Contains("Error executing result = dsp->getUserData((void**)&customFilter) ("))
        << capture.Text();
    FMOD::DSP* onDSP = static_cast<FMOD::DSP*>(on.GetAudioFilter());
    FMOD::DSP* offDSP = static_cast<FMOD::DSP*>(off.GetAudioFilter());
    ASSERT_NE(nullptr, onDSP);
    ASSERT_NE(nullptr, offDSP);
    // A restore would give the reverse: at shutdown the first unit was running and the second
    // bypassed, and the behaviours were switched only afterwards.
    EXPECT_TRUE(Bypassed(onDSP));
    EXPECT_FALSE(Bypassed(offDSP));
}
} // namespace
