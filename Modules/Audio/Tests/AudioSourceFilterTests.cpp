/*
 * Checks how an AudioSource treats a script filter on its own game object: chained behind the wet
 * group while a clip plays, played by itself when there is no clip, and left alone when a listener
 * holds it. The fixture declares a managed class with a filter method, installs the audio module
 * and the filter hooks, and puts everything back afterwards. AddFilter adds such a script and
 * returns its FMOD unit, and FilterOf leads from that unit back to the filter object.
 */
#include "Modules/Audio/Public/AudioSource.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Modules/Audio/Public/AudioCustomFilter.h"
#include "Modules/Audio/Public/AudioModule.h"
#include "Modules/Audio/Tests/AudioSourceTestSupport.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using scriptstest::ManagedObject;

// Does nothing, as the tests look at how units are connected and not at the samples.
void PassThrough(ManagedObject*, OzmirtArray*, int32_t) {}

OzmirtClass* s_FilterClass = nullptr;

// Builds a script class derived from MonoBehaviour. Its instance size is that of the bare managed
// object because it adds no fields.
void DeclareFilterClass(OzmirtClass*& klass)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("AudioSourceFilterTests.dll");
    // A one-dimensional array of Single, that is float[].
    OzmirtType* floats = ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Single"), 1));
    OzmirtType* integer = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
    OzmirtType* nothing = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    klass =
        ozmirt::DeclareClass(image, "SourceFilters", "PassThrough", core.monoBehaviour, int32_t(sizeof(ManagedObject)));
    // The declared parameters, float[] and int, have to match those of PassThrough after the
    // object itself.
    ozmirt::AddInstanceMethodTyped<&PassThrough>(klass, "OnAudioFilterRead", nothing, {floats, integer});
}

// Sources with script filters on their game objects: the audio module is the audio interface
// and the filter hooks are installed, as the player has them.
class AudioSourceFilterTest : public AudioTesting::AudioSourceFixture
{
protected:
    void SetUp() override
    {
        AudioSourceFixture::SetUp();
        scriptstest::GetManager();
        s_FilterClass = scriptstest::DeclareOnce(&DeclareFilterClass);
        // Read before the module replaces it, so TearDown can put the earlier interface back.
        m_SavedAudio = GetAudioInterface();
        SetAudioInterface(&m_Module);
        InstallAudioFilterHooks();
    }

    void TearDown() override
    {
        // Objects go in reverse order of creation while the hooks are still installed. They are
        // looked up by ID, so one that a test has already destroyed is skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        m_Objects.clear();
        RemoveAudioFilterHooks();
        DestroyScriptSampleBuffers();
        // m_Module belongs to the fixture and dies with it, so the interface must not go on
        // pointing there.
        SetAudioInterface(m_SavedAudio);
        AudioSourceFixture::TearDown();
    }

    // As a script's AddComponent does, with the added-component message.
    FMOD::DSP* AddFilter(GameObject& go)
    {
        MonoBehaviour* behaviour =
            dynamic_cast<MonoBehaviour*>(AddComponent(go, MonoBehaviour::GetTypeStatic(), s_FilterClass));
        EXPECT_NE(nullptr, behaviour);
        // Null if the component could not be added. The EXPECT above does not end the test, so
        // callers assert on the result.
        return behaviour != nullptr ? static_cast<FMOD::DSP*>(behaviour->GetAudioFilter()) : nullptr;
    }

    static AudioCustomFilter* FilterOf(FMOD::DSP* dsp)
    {
        // The unit's user data is its AudioCustomFilter. A null unit or a failed query gives null.
        void* userData = nullptr;
        return dsp != nullptr && dsp->getUserData(&userData) == FMOD_OK ? static_cast<AudioCustomFilter*>(userData)
                                                                        : nullptr;
    }

    static bool FeedsFromHeadOf(FMOD::DSP* dsp, FMOD::ChannelGroup* group)
    {
        // Looks at the unit's first input alone. A null group or a unit without inputs gives
        // false.
        FMOD::DSP* head = nullptr;
        FMOD::DSP* input = nullptr;
        return group != nullptr && group->getDSPHead(&head) == FMOD_OK &&
               dsp->getInput(0, &input, nullptr) == FMOD_OK && input == head;
    }

    AudioModule m_Module;
    IAudio* m_SavedAudio = nullptr;
};

TEST_F(AudioSourceFilterTest, AFilterAddedWhileTheSourcePlaysJoinsTheWetGroupsChain)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    source.Play(0.0);
    AudioFrame();
    GameObject& go = *source.GetGameObjectPtr();
    // Added after Play, so the filter has to be linked into a chain that is already running.
    FMOD::DSP* dsp = AddFilter(go);
    ASSERT_NE(nullptr, dsp);
    EXPECT_TRUE(FeedsFromHeadOf(dsp, source.GetWetGroup()));

    // Once the source is idle the filter leaves its chain.
    source.Stop(true);
    FMOD::DSP* input = nullptr;
    // Asking for input 0 fails once nothing is connected, which is how the test sees that the
    // filter has left.
    EXPECT_NE(FMOD_OK, dsp->getInput(0, &input, nullptr)) << "no input after the stop";
}

TEST_F(AudioSourceFilterTest, WithoutAClipTheSourcePlaysItsFilterOnItsOwn)
{
    AudioSource& source = MakeSource();
    FMOD::DSP* dsp = AddFilter(*source.GetGameObjectPtr());
    ASSERT_NE(nullptr, dsp);
    // No clip was set, so the source has just the filter's unit to play.
    source.Play(0.0);
    EXPECT_EQ(dsp, source.GetPlayingDSP());
    // Source and filter refer to each other while playing, and Stop has to clear both sides.
    EXPECT_EQ(&source, FilterOf(dsp)->GetPlayingSource());
    ASSERT_TRUE(source.GetMainChannel().IsValid());
    EXPECT_NE(nullptr, source.GetMainChannel()->GetFMODChannel());
    EXPECT_FALSE(FeedsFromHeadOf(dsp, source.GetWetGroup())) << "a played filter is not in the chain";
    AudioFrame();
    EXPECT_TRUE(source.IsPlaying());

    source.Stop(true);
    EXPECT_EQ(nullptr, source.GetPlayingDSP());
    EXPECT_EQ(nullptr, FilterOf(dsp)->GetPlayingSource());
    EXPECT_TRUE(source.GetMainChannel().IsNull());
}

TEST_F(AudioSourceFilterTest, ReleasingAPlayedFiltersUnitStopsTheSource)
{
    AudioSource& source = MakeSource();
    FMOD::DSP* dsp = AddFilter(*source.GetGameObjectPtr());
    ASSERT_NE(nullptr, dsp);
    source.Play(0.0);
    ASSERT_EQ(dsp, source.GetPlayingDSP());
    // Takes the unit away without calling Stop; the source must drop its playing unit and its
    // channel by itself. The test does not use dsp after this.
    FilterOf(dsp)->Cleanup();
    EXPECT_EQ(nullptr, source.GetPlayingDSP());
    EXPECT_TRUE(source.GetMainChannel().IsNull());
}

TEST_F(AudioSourceFilterTest, AFilterTheListenerHoldsIsNotPlayedByTheSource)
{
    // The listener is named first, and the filter is added once both components exist.
    GameObject& go = Make("Both", {"AudioListener", "AudioSource"});
    FMOD::DSP* dsp = AddFilter(go);
    ASSERT_NE(nullptr, dsp);
    // The case rests on the listener holding the filter before Play is called.
    ASSERT_NE(nullptr, FilterOf(dsp)->GetListener());
    AudioSource& source = *go.QueryComponent<AudioSource>();
    ConsoleCapture console;
    source.Play(0.0);
    EXPECT_TRUE(console.Contains("GameObject has both an AudioSource and an AudioListener attached. While built-in "
                                 "filters like lowpass are instantiated separately, the custom script DSP filter "
                                 "components may only be used by either the AudioSource or AudioListener at a time. "
                                 "In this case it was attached to the AudioListener first, so it remains connected "
                                 "to this."))
        << console.Text();
    // The refusal has no fallback: the source gets no channel at all.
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    EXPECT_EQ(nullptr, source.GetPlayingDSP());
}
} // namespace
