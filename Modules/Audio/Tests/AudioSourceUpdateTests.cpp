/*
 * Checks what an audio source works out when it is updated: distance, velocity, Doppler pitch,
 * reverb level, spread and attenuation, and how it handles ended or virtual channels. Tests place
 * sources and listeners, call UpdateParameterCache or run whole frames, then read the source's
 * cache or its channel. Values that depend on movement need two updates, the first of which sets
 * the starting position. A second fixture registers a small spatializer plugin whose callbacks
 * report through file-level state that is reset before each test.
 */
#include "Modules/Audio/Public/AudioSource.h"

#include "Modules/Audio/Public/AudioEffectDefinition.h"
#include "Modules/Audio/Tests/AudioSourceTestSupport.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using AudioTesting::AudioSourceFixture;

// Adds makers for 3D sources and listeners to the shared source fixture. The spatializer fixture
// below builds on it too.
class AudioSourceUpdateTest : public AudioSourceFixture
{
protected:
    // A 3D source: its pan-level key is 1.
    AudioSource& Make3DSource(const Vector3f& position)
    {
        AudioSource& source = MakeSource(position);
        source.GetPanLevelCurve().GetKey(0).value = 1.0f;
        return source;
    }

    AudioListener& MakeListener(const Vector3f& position)
    {
        return *Make("Ears", {"AudioListener"}, position).QueryComponent<AudioListener>();
    }
};

// The source stands away from the origin, so a listener taken to be at zero would show up as a
// distance. The second update covers the case where a previous position exists.
TEST_F(AudioSourceUpdateTest, WithoutAListenerTheSourceHearsItself)
{
    AudioSource& source = Make3DSource(Vector3f(3, 4, 5));
    source.UpdateParameterCache();
    source.UpdateParameterCache();
    const AudioSourceCache& cache = source.GetCache();
    EXPECT_EQ(0.0f, cache.distance);
    EXPECT_EQ(Vector3f(0, 0, 1), cache.direction);
    EXPECT_EQ(Vector3f::zero, cache.relativeVelocity);
    EXPECT_EQ(1.0f, cache.dopplerPitch);
    // A byte comparison: the listener matrix has to be the source's own, not merely close to it.
    // Element 12 is the x translation, here 3.
    EXPECT_EQ(0, std::memcmp(&cache.sourceMatrix, &cache.listenerMatrix, sizeof(Matrix4x4f)));
    EXPECT_EQ(3.0f, cache.sourceMatrix.m_Data[12]);
}

// The first update records the starting position. A move of 2 units then gives 2 divided by the
// step, written as 2 times the inverse step.
TEST_F(AudioSourceUpdateTest, VelocityIsTheMoveOverTheStepAndAStepOfNoTimeKeepsIt)
{
    AudioSource& source = MakeSource();
    source.UpdateParameterCache();
    TransformOf(source).SetPosition(Vector3f(0, 2, 0));
    source.UpdateParameterCache();
    const float inverse = m_Time->GetInverseDeltaTime();
    ASSERT_GT(inverse, 0.0f);
    EXPECT_NEAR(2.0f * inverse, source.GetCache().velocity.y, 1e-3f);

    // A step of no time would divide by zero: the last velocity stands, the position moves on.
    m_Time->ResetTime(false);
    ASSERT_EQ(0.0f, m_Time->GetDeltaTime());
    // Five more units in no time: the velocity must stay at the earlier value while the cached
    // position becomes 7.
    TransformOf(source).SetPosition(Vector3f(0, 7, 0));
    source.UpdateParameterCache();
    EXPECT_NEAR(2.0f * inverse, source.GetCache().velocity.y, 1e-3f);
    EXPECT_TRUE(std::isfinite(source.GetCache().velocity.y));
    EXPECT_EQ(7.0f, source.GetCache().position.y);
}

TEST_F(AudioSourceUpdateTest, DopplerRaisesAnApproachAndLowersARetreat)
{
    MakeListener(Vector3f(0, 0, 10));
    const float inverse = m_Time->GetInverseDeltaTime();
    ASSERT_GT(inverse, 0.0f);
    struct Case
    {
        const char* name;
        float speed; // towards the listener
        float expected;
    };
    // A speed of 34 towards the listener raises the pitch by a tenth and the same speed away
    // lowers it by a tenth.
    const Case cases[] = {{"approaching", 34.0f, 1.1f}, {"receding", -34.0f, 0.9f}, {"still", 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new source for each case, so that no position or velocity carries over from the one
        // before.
        AudioSource& source = Make3DSource(Vector3f::zero);
        source.UpdateParameterCache();
        EXPECT_EQ(1.0f, source.GetCache().dopplerPitch) << "the first update has no Doppler level yet";
        // Dividing the speed by the inverse step gives the distance covered in one step, so the
        // next update measures exactly this speed.
        TransformOf(source).SetPosition(Vector3f(0, 0, c.speed / inverse));
        source.UpdateParameterCache();
        EXPECT_NEAR(c.expected, source.GetCache().dopplerPitch, 1e-4f);
    }
    // Half 3D: half the shift; 2D or a Doppler level of 0: none.
    AudioSource& half = Make3DSource(Vector3f::zero);
    // The pan level scales the shift: half of 0.1 gives a pitch of 1.05.
    half.GetPanLevelCurve().GetKey(0).value = 0.5f;
    half.UpdateParameterCache();
    TransformOf(half).SetPosition(Vector3f(0, 0, 34.0f / inverse));
    half.UpdateParameterCache();
    EXPECT_NEAR(1.05f, half.GetCache().dopplerPitch, 1e-4f);
    half.SetDopplerLevel(0.0f);
    half.UpdateParameterCache();
    EXPECT_EQ(1.0f, half.GetCache().dopplerPitch);
}

TEST_F(AudioSourceUpdateTest, ReverbLevelsGiveTheirRoom)
{
    struct Case
    {
        float level;
        bool bypass;
        int32_t room;
    };
    // Level 0.1 gives 2000 * log10(0.1) = -2000 and level 1 gives 0. Level 1.1 gives 1000, where
    // that formula would give about 83, so levels above 1 follow a steeper rule. Zero, negative
    // levels and the bypass flag end at -10000.
    const Case cases[] = {{0.1f, false, -2000}, {1.1f, false, 1000},  {0.0f, false, -10000},
                          {1.0f, false, 0},     {1.0f, true, -10000}, {-1.0f, false, -10000}};
    // One source serves the whole table, so each pass has to set both the level and the bypass
    // flag again.
    AudioSource& source = MakeSource();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        source.GetReverbZoneMixCurve().GetKey(0).value = c.level;
        source.SetBypassReverbZones(c.bypass);
        source.UpdateParameterCache();
        EXPECT_EQ(c.room, source.GetCache().reverbRoom);
    }
}

TEST_F(AudioSourceUpdateTest, CurvesAreReadAtTheFractionOfTheMaximumDistance)
{
    MakeListener(Vector3f(0, 0, 0));
    AudioSource& source = MakeSource(Vector3f(5, 0, 0));
    AnimationCurve& spread = source.GetSpreadCurve();
    spread.GetKey(0).value = 0.0f;
    spread.AddKey(Keyframe(1.0f, 1.0f));
    // Linear tangents make the curve's middle exactly 0.5. The source is 5 away with a maximum of
    // 10, so the curve is read at 0.5 and the spread is 0.5 * 360 = 180 degrees.
    spread.SetAllLinearTangents();
    // The first key was changed through a reference, which the curve cannot notice, so cached
    // values have to be dropped by hand.
    spread.InvalidateCache();
    source.SetMaxDistance(10.0f);
    source.UpdateParameterCache();
    EXPECT_NEAR(180.0f, source.GetCache().spread, 1e-3f);
    // Maximum distance 0: the first key's value.
    source.SetMaxDistance(0.0f);
    source.UpdateParameterCache();
    EXPECT_EQ(0.0f, source.GetCache().spread);
}

TEST_F(AudioSourceUpdateTest, ARigidbodySourceUpdatesInTheFixedStepWithTheBodysVelocity)
{
    GameObject& body = Make("Ball", {"Rigidbody", "AudioSource"});
    AudioSource& source = *body.QueryComponent<AudioSource>();
    Rigidbody& rigidbody = *body.QueryComponent<Rigidbody>();
    // Gravity would change the velocity of 3 that the checks below rely on.
    rigidbody.SetUseGravity(false);
    rigidbody.SetVelocity(Vector3f(0, 0, 3));
    source.SetClip(&Clip());
    source.Play(0.0);
    AudioFrame();
    EXPECT_EQ(AudioSource::kUpdateModeFixed, source.GetUpdateMode());
    TransformOf(source).SetPosition(Vector3f(0, 0, 9));
    AudioFrame();
    EXPECT_NE(9.0f, source.GetMainChannel()->GetParameters().position.z) << "the frame update leaves it";
    m_Manager->FixedUpdate();
    EXPECT_EQ(9.0f, source.GetMainChannel()->GetParameters().position.z);
    // The velocity comes from the body: the jump to 9 in one step would give a different number if
    // it were measured from the move.
    EXPECT_NEAR(3.0f, source.GetCache().velocity.z, 1e-4f);
    EXPECT_NEAR(3.0f, source.GetMainChannel()->GetParameters().velocity.z, 1e-4f);

    // A child of the body updates in the fixed step too.
    GameObject& child = Make("Child", {"AudioSource"});
    // The child has no Rigidbody of its own; being under the body in the hierarchy is what selects
    // the fixed step.
    TransformOf(*child.QueryComponent<AudioSource>()).SetParent(&TransformOf(source));
    child.QueryComponent<AudioSource>()->Update();
    EXPECT_EQ(AudioSource::kUpdateModeFixed, child.QueryComponent<AudioSource>()->GetUpdateMode());
}

TEST_F(AudioSourceUpdateTest, AnEndedOneShotIsFreedByTheNextUpdate)
{
    AudioSource& source = MakeSource();
    AudioClip& shortClip = Clip(300);
    source.PlayOneShot(shortClip, 1.0f);
    ASSERT_EQ(1, source.GetOneShotCount());
    // A copy of the handle, which turns null when the channel ends. It lets the test see the end
    // while the source still counts the one-shot.
    const SoundChannel channel = source.GetOneShotChannel(0);
    // These frames must not update the source, or the ended one-shot would be gone before the
    // count is checked. The limit of 8 keeps a channel that does not end from hanging the test.
    for (int frame = 0; frame < 8 && channel.IsValid(); ++frame)
        Frame();
    ASSERT_TRUE(channel.IsNull()) << "a one-shot ends by itself";
    EXPECT_EQ(1, source.GetOneShotCount()) << "until the next update";
    source.Update();
    EXPECT_EQ(0, source.GetOneShotCount());
    EXPECT_TRUE(m_Manager->IsSourcePlaying(source)) << "a source whose channels ended stays listed";
}

TEST_F(AudioSourceUpdateTest, APlayingSourceHoldsNoFrameTemporaryMemoryAcrossFrames)
{
    // The channel list a source gathers every update keeps its storage between updates, so it
    // must not come from the allocator of memory that lives for a few frames only.
    AudioSource& source = MakeSource();
    source.Play(0.0);
    source.PlayOneShot(Clip(44100), 1.0f);
    ConsoleCapture console;
    // Several passes, with the memory manager's maintenance in each, give a block held over from
    // an earlier frame time to be reported on the console.
    for (int frame = 0; frame < 8; ++frame)
    {
        AudioFrame();
        source.Update();
        GetMemoryManager().FrameMaintenance(false);
    }
    // Without playing channels there would be nothing to gather, and the search for the message
    // would prove nothing.
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_EQ(std::string::npos, console.Text().find("JobTempAlloc")) << console.Text();
}

// A spatializer effect for the tests: it records its state and may take the attenuation over.
struct SpatializerLog
{
    // Zero makes the source take callbackOut as its attenuation; the tests use 1 for an answer
    // that leaves the rolloff in place.
    int32_t callbackAnswer = 0;
    float callbackOut = 0.0f;
    int calls = 0;
};
// File-level because the plugin callbacks are plain functions with no pointer to the fixture.
// SetUp resets it so that counts do not leak between tests.
SpatializerLog s_Spatializer;

int32_t SpatializerCreate(AudioEffectState*)
{
    return 0;
}

// Passes the sound through unchanged, copying length * channels interleaved floats.
int32_t SpatializerProcess(AudioEffectState*, float* input, float* output, uint32_t length, int32_t channels, int32_t)
{
    std::memcpy(output, input, sizeof(float) * length * uint32_t(channels));
    return 0;
}

// Writes the output value whatever it answers, so a test can show that the answer, not the written
// value, decides.
int32_t SpatializerAttenuation(void*, float, float, float* out)
{
    ++s_Spatializer.calls;
    *out = s_Spatializer.callbackOut;
    return s_Spatializer.callbackAnswer;
}

AudioEffectDefinition* s_Definitions[1];

// The output argument is the address of the caller's list pointer. It receives the list, and the
// return value is the number of entries.
int32_t SpatializerPluginEffects(void* output)
{
    *static_cast<AudioEffectDefinition***>(output) = s_Definitions;
    return 1;
}

class AudioSourceSpatializerTest : public AudioSourceUpdateTest
{
protected:
    // The base comes first because it makes the manager. The definition must be filled in and
    // listed before the plugin is registered, and the manager's setting must match the name
    // "Spatial" for the effect to be found.
    void SetUp() override
    {
        AudioSourceUpdateTest::SetUp();
        s_Spatializer = SpatializerLog();
        // Leaves the callbacks that are not set below null and the name terminated after its
        // copied characters.
        std::memset(&m_Definition, 0, sizeof(m_Definition));
        m_Definition.structSize = AudioEffectDefinition::kSize;
        m_Definition.parameterStructSize = AudioEffectParameterDefinition::kSize;
        m_Definition.channels = 2;
        m_Definition.flags = AudioEffectDefinition::kSpatializer;
        std::strncpy(m_Definition.name, "Spatial", sizeof(m_Definition.name));
        m_Definition.create = &SpatializerCreate;
        m_Definition.process = &SpatializerProcess;
        s_Definitions[0] = &m_Definition;
        NativePluginEntry entry;
        entry.audioEffectDefinitions = &SpatializerPluginEffects;
        ASSERT_TRUE(RegisterNativePlugin(entry));
        m_Manager->SetSpatializerPluginSetting("Spatial");
    }

    // Sources and managers go first, since their effects use the plugin's functions; the plugin
    // list is cleared once nothing needs it.
    void TearDown() override
    {
        AudioSourceUpdateTest::TearDown();
        ClearNativePlugins();
    }

    static bool IsActive(FMOD::DSP* dsp)
    {
        bool active = false;
        EXPECT_EQ(FMOD_OK, dsp->getActive(&active));
        return active;
    }

    // s_Definitions points at this member, so the pointer is good for the length of one test and
    // is set again by the next SetUp.
    AudioEffectDefinition m_Definition;
};

TEST_F(AudioSourceSpatializerTest, ASpatializedSourceMakesItsSpatializerAndCanLoseIt)
{
    AudioSource& source = MakeSource();
    source.SetSpatialize(true);
    ASSERT_NE(nullptr, source.GetSpatializerDSP());
    EXPECT_NE(nullptr, source.GetDryGroup());
    source.SetSpatialize(false);
    EXPECT_EQ(nullptr, source.GetSpatializerDSP());

    // No registered plugin has this name, so switching spatialization on leaves the source without
    // an effect and logs the message below.
    m_Manager->SetSpatializerPluginSetting("Elsewhere");
    ConsoleCapture console;
    source.SetSpatialize(true);
    EXPECT_EQ(nullptr, source.GetSpatializerDSP());
    EXPECT_TRUE(console.Contains("Audio source failed to initialize audio spatializer. An audio spatializer is "
                                 "specified in the audio project settings, but the associated plugin was not found"))
        << console.Text();
}

TEST_F(AudioSourceSpatializerTest, TheSpatializersAttenuationReplacesTheRolloffOnlyWhenItAnswersZero)
{
    MakeListener(Vector3f::zero);
    AudioSource& source = MakeSource(Vector3f(4, 0, 0));
    source.SetSpatialize(true);
    ASSERT_NE(nullptr, source.GetSpatializerDSP());
    AudioSourcePluginData* data =
        static_cast<AudioSourcePluginData*>(GetAudioPluginDSPState(source.GetSpatializerDSP())->spatializerData);
    ASSERT_NE(nullptr, data);
    data->distanceAttenuationCallback = &SpatializerAttenuation;
    s_Spatializer.callbackOut = 0.7f;
    s_Spatializer.callbackAnswer = 1;
    source.UpdateParameterCache();
    // At distance 4 the ordinary rolloff gives 1/4. The callback was called and wrote 0.7, but its
    // answer of 1 leaves that value unused.
    EXPECT_FLOAT_EQ(0.25f, source.GetCache().distanceAttenuation);
    EXPECT_EQ(1, s_Spatializer.calls);
    s_Spatializer.callbackAnswer = 0;
    source.UpdateParameterCache();
    EXPECT_FLOAT_EQ(0.7f, source.GetCache().distanceAttenuation);
}

TEST_F(AudioSourceSpatializerTest, AllVirtualChannelsSwitchTheSpatializerOff)
{
    AudioSource& source = MakeSource();
    source.SetSpatialize(true);
    AudioClip& clip = Clip();
    clip.SetLoadInBackground(true);
    // Holds the background load open, which gives a valid channel without an FMOD channel for as
    // long as the test needs it.
    FMOD::Testing_HoldLoading(true);
    source.SetClip(&clip);
    source.Play(0.0);
    ASSERT_TRUE(source.GetMainChannel().IsValid());
    ASSERT_NE(nullptr, source.GetSpatializerDSP());
    ASSERT_TRUE(IsActive(source.GetSpatializerDSP()));
    // Its sound is still opening: the channel has no kit channel and counts as virtual.
    AudioFrame();
    EXPECT_TRUE(source.AreAllChannelsVirtual());
    EXPECT_FALSE(IsActive(source.GetSpatializerDSP()));

    FMOD::Testing_HoldLoading(false);
    // Loading ends at its own pace, so the wait is bounded: a sound that does not open fails the
    // check below instead of looping forever.
    for (int frame = 0; frame < 50 && source.GetMainChannel()->GetFMODChannel() == nullptr; ++frame)
        AudioFrame();
    ASSERT_NE(nullptr, source.GetMainChannel()->GetFMODChannel());
    // One more frame lets the source's update see the real channel and switch the effect on again.
    AudioFrame();
    EXPECT_FALSE(source.AreAllChannelsVirtual());
    EXPECT_TRUE(IsActive(source.GetSpatializerDSP()));
}
} // namespace
