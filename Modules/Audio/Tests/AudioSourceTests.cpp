/*
 * Exercises an audio source through its public interface, using a running manager and real clip
 * files. The settings tests store values and read them back, separating what a setter limits from
 * what CheckConsistency limits. The playback tests follow a source from Play, which leaves a
 * paused channel in the manager's scheduled list, through AudioFrame, which starts the channel and
 * moves the source to the playing list, to Stop, disabling or a system reload. The remaining tests
 * look at channel group parents, at the cached distance attenuation that reaches the channel, and
 * at warnings and script hooks. Whether AudioFrame has run between two calls often decides the
 * expected result, so the order of steps inside a test matters.
 */
#include "Modules/Audio/Public/AudioSource.h"

#include "Modules/Audio/Tests/AudioSourceTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <limits>
#include <vector>

namespace
{
using AudioTesting::AudioSourceFixture;

// Adds nothing to the fixture; it gives the suite its name. GoogleTest builds a new object for
// each test, so managers, clips and sources do not carry over from one test to the next.
class AudioSourceTest : public AudioSourceFixture
{
};

// Settings ---------------------------------------------------------------------------------

TEST_F(AudioSourceTest, ConsistencyCheckClampsEachSetting)
{
    AudioSource& source = MakeSource();
    // One row per float setting. The member pointers let a single loop drive different setters and
    // getters: stored goes in through set, and expected must come out of get after the check.
    struct Clamp
    {
        const char* name;
        void (AudioSource::*set)(float);
        float (AudioSource::*get)() const;
        float stored;
        float expected;
    };
    // A value beyond a limit lands on that limit: a doppler level of 9 becomes 5 and one of -1
    // becomes 0. The pan row is the counterexample, as 3 must come through the check unchanged.
    const Clamp floats[] = {
        {"doppler level above", &AudioSource::SetDopplerLevel, &AudioSource::GetDopplerLevel, 9.0f, 5.0f},
        {"doppler level below", &AudioSource::SetDopplerLevel, &AudioSource::GetDopplerLevel, -1.0f, 0.0f},
        {"min distance below", &AudioSource::SetMinDistance, &AudioSource::GetMinDistance, -4.0f, 0.0f},
        {"pan is not clamped here", &AudioSource::SetPan2D, &AudioSource::GetPan2D, 3.0f, 3.0f},
    };
    for (const Clamp& c : floats)
    {
        SCOPED_TRACE(c.name);
        (source.*c.set)(c.stored);
        // The getter is read after the check and not before it, so these rows do not tell whether
        // the setter had already limited the value.
        source.CheckConsistency();
        EXPECT_EQ(c.expected, (source.*c.get)());
    }
    // Priority is an integer and so needs its own loop. Its range is 0 to 256 with both ends
    // included: 300 becomes 256, -5 becomes 0, and 77 lies inside and is kept.
    for (const auto& [stored, expected] : std::vector<std::pair<int32_t, int32_t>>{{300, 256}, {-5, 0}, {77, 77}})
    {
        source.SetPriority(stored);
        source.CheckConsistency();
        EXPECT_EQ(expected, source.GetPriority()) << stored;
    }
    // The pitch's range belongs to the consistency check, not to the setter.
    source.SetPitch(5.0f);
    EXPECT_EQ(5.0f, source.GetPitch());
    source.CheckConsistency();
    EXPECT_EQ(3.0f, source.GetPitch());
    // A negative pitch is legal, and -2.9 is close to the mirror image of the upper limit of 3. It
    // must survive the check, which would fail if the range began at 0.
    source.SetPitch(-2.9f);
    source.CheckConsistency();
    EXPECT_EQ(-2.9f, source.GetPitch());
    // No consistency check runs between these calls and their getters, so the limits of 0 and 1
    // seen here come from SetVolume itself.
    source.SetVolume(4.0f);
    EXPECT_EQ(1.0f, source.GetVolume()) << "the setter clamps the volume";
    source.SetVolume(-1.0f);
    EXPECT_EQ(0.0f, source.GetVolume());
}

TEST_F(AudioSourceTest, ZeroDistancesGetTheMarginOnlyFromTheConsistencyCheck)
{
    AudioSource& source = MakeSource();
    source.SetMinDistance(0.0f);
    source.SetMaxDistance(0.0f);
    // Applying the settings has to cope with both distances at 0 and must not alter the stored
    // maximum on the way.
    source.ApplySettings();
    EXPECT_EQ(0.0f, source.GetMaxDistance());
    // The check keeps the maximum above the minimum by a small margin: with a minimum of 0, the
    // maximum of 0 is raised to 0.000001, while the minimum stays where it is.
    source.CheckConsistency();
    EXPECT_EQ(0.0f, source.GetMinDistance());
    EXPECT_EQ(1e-6f, source.GetMaxDistance());
}

TEST_F(AudioSourceTest, RefusedPitchesKeepTheOldOneWithTheirWarning)
{
    AudioSource& source = MakeSource();
    // The refusal of negative pitches needs both properties set below, a compression format other
    // than 0 and a load type that keeps the data compressed. A hundred frames are enough, as
    // nothing is played here.
    AudioClip& compressed = Clip(100);
    compressed.SetCompressionFormat(1);
    compressed.SetLoadType(SampleClip::kCompressedInMemory);
    struct Case
    {
        const char* name;
        float pitch;
        AudioClip* clip;
        const char* warning; // null: accepted
    };
    // Infinity and NaN need separate rows because they have separate warnings, and both signs of
    // infinity must be caught. The last row shows that a negative pitch with no clip to object to
    // it is accepted silently.
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"infinite", inf, nullptr, "Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!"},
        {"minus infinite", -inf, nullptr, "Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!"},
        {"not a number", std::nanf(""), nullptr, "Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!"},
        {"negative, compressed in memory", -1.0f, &compressed,
         "Attempt to set pitch to a negative value in AudioSource::SetPitch ignored! This is only supported for "
         "AudioClips which are stored in an uncompressed format or will be decompressed at load time."},
        {"negative without a clip", -1.0f, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        source.SetClip(c.clip);
        // Plants a known old value that a refusal must leave in place. It is set before the
        // console capture begins, so the counts below belong to the second SetPitch alone.
        source.SetPitch(0.5f);
        ConsoleCapture console;
        source.SetPitch(c.pitch);
        if (c.warning != nullptr)
        {
            EXPECT_EQ(0.5f, source.GetPitch());
            EXPECT_EQ(1, console.Count(c.warning)) << console.Text();
        }
        else
        {
            EXPECT_EQ(c.pitch, source.GetPitch());
            EXPECT_EQ(0u, console.Size()) << console.Text();
        }
    }
    // A negative pitch is fine when the clip is decompressed at load, or stored uncompressed.
    source.SetClip(&compressed);
    // Each half of this block lifts one of the two conditions while the other still holds: first
    // the load type changes with format 1 kept, then the format becomes 0 with the data held in
    // memory. The pitches differ, -1 and then -2, so the second expectation cannot pass on the
    // value left by the first.
    compressed.SetLoadType(SampleClip::kDecompressOnLoad);
    source.SetPitch(-1.0f);
    EXPECT_EQ(-1.0f, source.GetPitch());
    compressed.SetLoadType(SampleClip::kCompressedInMemory);
    compressed.SetCompressionFormat(0);
    source.SetPitch(-2.0f);
    EXPECT_EQ(-2.0f, source.GetPitch());
}

TEST_F(AudioSourceTest, CurvesGetTheirDefaultKeysAndSingleKeysAreClamped)
{
    // Constructed: pan level (0, 1), no rolloff key until the consistency check.
    AudioSource* constructed = Object::Produce<AudioSource>();
    // The object comes straight from Produce, with no game object and no Reset, which is why its
    // pan level is 1 here and 0 after the Reset further down.
    ASSERT_EQ(1, constructed->GetPanLevelCurve().GetKeyCount());
    EXPECT_EQ(1.0f, constructed->GetPanLevelCurve().GetKey(0).value);
    EXPECT_EQ(0, constructed->GetRolloffCurve().GetKeyCount());
    constructed->CheckConsistency();
    ASSERT_EQ(2, constructed->GetRolloffCurve().GetKeyCount());
    EXPECT_EQ(Keyframe(0.0f, 1.0f), constructed->GetRolloffCurve().GetKey(0));
    EXPECT_EQ(Keyframe(1.0f, 0.0f), constructed->GetRolloffCurve().GetKey(1));
    // TearDown destroys the game objects made through Make and the clips, and this source belongs
    // to neither group, so the test has to delete it.
    Object::Delete(constructed);

    // Reset empties the curves; the check then makes the source 2D with full reverb mix.
    AudioSource& source = MakeSource();
    source.Reset();
    ASSERT_EQ(1, source.GetPanLevelCurve().GetKeyCount());
    EXPECT_EQ(0.0f, source.GetPanLevelCurve().GetKey(0).value);
    ASSERT_EQ(1, source.GetReverbZoneMixCurve().GetKeyCount());
    EXPECT_EQ(1.0f, source.GetReverbZoneMixCurve().GetKey(0).value);
    ASSERT_EQ(1, source.GetSpreadCurve().GetKeyCount());
    EXPECT_EQ(0.0f, source.GetSpreadCurve().GetKey(0).value);

    // Puts each single key outside its range. The upper limit of the reverb mix is 1.1, not 1, so
    // 2 becomes 1.1; the pan level of -3 rises to 0 and the spread of 1.5 drops to 1.
    source.GetReverbZoneMixCurve().GetKey(0).value = 2.0f;
    source.GetPanLevelCurve().GetKey(0).value = -3.0f;
    source.GetSpreadCurve().GetKey(0).value = 1.5f;
    source.CheckConsistency();
    EXPECT_FLOAT_EQ(1.1f, source.GetReverbZoneMixCurve().GetKey(0).value);
    EXPECT_EQ(0.0f, source.GetPanLevelCurve().GetKey(0).value);
    EXPECT_EQ(1.0f, source.GetSpreadCurve().GetKey(0).value);

    // Two keys are left as they are.
    source.GetSpreadCurve().AddKey(Keyframe(1.0f, 7.0f));
    // The limits apply to a curve holding a single key. With a second key the curve counts as
    // authored data, so the value 7 stays although it is far above 1.
    source.CheckConsistency();
    EXPECT_EQ(7.0f, source.GetSpreadCurve().GetKey(1).value);
}

TEST_F(AudioSourceTest, ExtensionPropertiesReadZeroOutsideAndClearByName)
{
    AudioSource& source = MakeSource();
    source.AddExtensionProperty(1, 10, 0.5f);
    source.AddExtensionProperty(2, 20, 1.5f);
    source.AddExtensionProperty(1, 11, 2.5f);
    source.AddExtensionProperty(3, 30, 3.5f);
    // Valid indices are 0 to 3 here, so -1 and 4 probe just outside both ends. Reading there must
    // give 0 rather than touch memory outside the list.
    EXPECT_EQ(0, source.GetExtensionName(-1));
    EXPECT_EQ(0.0f, source.GetExtensionPropertyValue(-1));
    EXPECT_EQ(0, source.GetExtensionPropertyName(4));
    // No entry carries the name 9, so clearing it must leave all four in place.
    source.ClearExtensionProperties(9);
    EXPECT_EQ(4, source.GetExtensionPropertyCount());
    // Removal fills the gap with the last entry and so does not keep the order. By extension name
    // the list 1, 2, 1, 3 becomes 1, 2, 3 when index 2 goes, and then 3, 2 when index 0 goes. Code
    // that holds an index across this call would read a different entry.
    source.ClearExtensionProperties(1);
    ASSERT_EQ(2, source.GetExtensionPropertyCount());
    // From the last entry down: index 2 takes entry 3, then index 0 takes it in turn.
    EXPECT_EQ(3, source.GetExtensionName(0));
    EXPECT_EQ(30, source.GetExtensionPropertyName(0));
    EXPECT_EQ(2, source.GetExtensionName(1));
    source.Reset();
    EXPECT_EQ(0, source.GetExtensionPropertyCount());
}

TEST_F(AudioSourceTest, SpatializeWithoutASpatializerRefreshesEveryApply)
{
    AudioSource& source = MakeSource();
    // The counter is compared with its value at the start, so the test does not depend on how
    // often making the source has already raised it.
    const int32_t before = source.GetCache().spatializeCounter;
    source.SetSpatialize(false);
    EXPECT_EQ(before, source.GetCache().spatializeCounter) << "no change, nothing to refresh";
    source.SetSpatialize(true);
    EXPECT_EQ(before + 1, source.GetCache().spatializeCounter);
    {
        ConsoleCapture console;
        // Applied twice to show that the refresh repeats while no spatializer exists: one step
        // came from SetSpatialize and one comes from each apply, which gives the before + 3
        // expected below.
        source.ApplySettings();
        source.ApplySettings();
        EXPECT_EQ(0u, console.Size()) << "no spatializer configured: no warning\n" << console.Text();
    }
    EXPECT_EQ(before + 3, source.GetCache().spatializeCounter);
    EXPECT_EQ(nullptr, source.GetSpatializerDSP());
}

// Playback ---------------------------------------------------------------------------------

TEST_F(AudioSourceTest, PlayLeavesAPausedChannelThatStartsInTheNextUpdate)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    source.Play(0.0);
    // The channel exists as soon as Play returns but is held paused. IsPlaying already answers
    // true in this state, so callers cannot use it to tell a waiting channel from an audible one.
    SoundChannelInstance* channel = source.GetMainChannel().GetInstance();
    ASSERT_NE(nullptr, channel);
    EXPECT_TRUE(channel->IsPaused());
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_TRUE(m_Manager->IsSourceScheduled(source));
    EXPECT_EQ(source.GetDryGroup(), channel->GetParameters().channelGroup);

    // This frame is what starts the channel. The source leaves the scheduled list and enters the
    // playing list in the same step, so the two queries swap their answers.
    AudioFrame();
    EXPECT_FALSE(channel->IsPaused());
    EXPECT_FALSE(m_Manager->IsSourceScheduled(source));
    EXPECT_TRUE(m_Manager->IsSourcePlaying(source));
    EXPECT_FALSE(source.HasScheduledStart()) << "a start time of 0 has no delay";
    EXPECT_TRUE(source.IsPlaying());
}

TEST_F(AudioSourceTest, ASecondPlayBeforeTheUpdateStartsTheWaitingChannel)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    source.Play(0.0);
    // Copies the handle so that the instance can be compared after the second Play, which must
    // resume the waiting channel instead of replacing it.
    const SoundChannel first = source.GetMainChannel();
    source.Play(0.0);
    EXPECT_EQ(first.GetInstance(), source.GetMainChannel().GetInstance()) << "no new channel";
    ASSERT_NE(nullptr, first.GetInstance());
    EXPECT_FALSE(first->IsPaused());
    // The channel is already running when the frame comes, and the frame must neither pause it
    // again nor make another.
    AudioFrame();
    EXPECT_EQ(first.GetInstance(), source.GetMainChannel().GetInstance());
    EXPECT_FALSE(first->IsPaused());
}

TEST_F(AudioSourceTest, PlayWhilePlayingMakesANewMainChannelAndLeavesOneShots)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    source.SetClip(&clip);
    source.Play(0.0);
    // Needed to get the channel out of its waiting state. Without this frame the second Play would
    // merely resume the same channel, as in the test above, and nothing would be replaced.
    AudioFrame();
    // A copy of the handle, not the instance pointer, because a handle can report that its channel
    // has been stopped, while a raw pointer would simply dangle.
    const SoundChannel first = source.GetMainChannel();
    source.PlayOneShot(clip, 0.5f);
    ASSERT_EQ(1, source.GetOneShotCount());
    const SoundChannel oneShot = source.GetOneShotChannel(0);
    source.Play(0.0);
    EXPECT_TRUE(first.IsNull()) << "the playing channel was stopped";
    EXPECT_TRUE(source.GetMainChannel().IsValid());
    EXPECT_TRUE(oneShot.IsValid());
    EXPECT_EQ(1, source.GetOneShotCount());
}

TEST_F(AudioSourceTest, OneShotsStartAtOnceAndTakeAWaitingMainChannelAlong)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    source.SetClip(&clip);
    // Looping is switched on so that the one-shot's missing loop flag below is a real difference
    // from the source's setting and not just the default.
    source.SetLoop(true);
    source.Play(0.0);
    ASSERT_TRUE(source.GetMainChannel()->IsPaused());
    // No AudioFrame runs in this test. Starting the one-shot is enough to unpause the waiting main
    // channel and to put the source into the manager's playing list.
    source.PlayOneShot(clip, 0.25f);
    const SoundChannel oneShot = source.GetOneShotChannel(0);
    ASSERT_TRUE(oneShot.IsValid());
    EXPECT_FALSE(oneShot->IsPaused());
    EXPECT_FALSE(source.GetMainChannel()->IsPaused());
    EXPECT_FALSE(oneShot->GetParameters().loop) << "a one-shot never loops";
    EXPECT_TRUE(source.GetMainChannel()->GetParameters().loop);
    EXPECT_EQ(source.GetDryGroup(), oneShot->GetParameters().channelGroup);
    EXPECT_TRUE(m_Manager->IsSourcePlaying(source));
}

TEST_F(AudioSourceTest, StopLeavesOrEndsTheOneShots)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    source.SetClip(&clip);
    source.Play(0.0);
    source.PlayOneShot(clip, 1.0f);
    source.PlayOneShot(clip, 1.0f);
    const SoundChannel main = source.GetMainChannel();
    // With false, the main channel alone ends; with true, as further down, the one-shots end as
    // well. The source counts as playing until both kinds are gone.
    source.Stop(false);
    EXPECT_TRUE(main.IsNull()) << "every copy of the handle reads empty";
    EXPECT_EQ(2, source.GetOneShotCount());
    EXPECT_TRUE(source.IsPlaying()) << "the one-shots play on";
    const SoundChannel oneShot = source.GetOneShotChannel(1);
    source.Stop(true);
    EXPECT_EQ(0, source.GetOneShotCount());
    EXPECT_TRUE(oneShot.IsNull());
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_FALSE(m_Manager->IsSourcePlaying(source)) << "an idle source leaves the manager";
}

TEST_F(AudioSourceTest, SettingTheSameClipStopsNothingAndAnotherStopsEverything)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    source.SetClip(&clip);
    source.Play(0.0);
    source.PlayOneShot(clip, 1.0f);
    source.SetClip(&clip);
    EXPECT_TRUE(source.GetMainChannel().IsValid());
    EXPECT_EQ(1, source.GetOneShotCount());
    // Clip numbers its containers by how many clips exist, so this second call gives a different
    // clip object with a file of its own, and changing to it must stop the one-shot along with the
    // main channel.
    source.SetClip(&Clip());
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    EXPECT_EQ(0, source.GetOneShotCount());
    source.SetClip(nullptr);
    EXPECT_EQ(nullptr, source.GetClip());
}

TEST_F(AudioSourceTest, ADisabledSourceWarnsAndPlaysNothing)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    source.SetClip(&clip);
    source.SetEnabled(false);
    ConsoleCapture console;
    source.Play(0.0);
    source.PlayOneShot(clip, 1.0f);
    // Two warnings, one from Play and one from PlayOneShot, as each call checks the enabled state
    // for itself.
    EXPECT_EQ(2, console.Count("Can not play a disabled audio source")) << console.Text();
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    EXPECT_EQ(0, source.GetOneShotCount());
    EXPECT_FALSE(m_Manager->IsSourceScheduled(source));
}

// A clip whose data cannot make a sound is opened once: a source asked to play it every frame
// while it stays silent (as the game's music player does) does not open and decode it again
// until the clip changes.
TEST_F(AudioSourceTest, AClipThatFailedToOpenIsNotOpenedAgainUntilItChanges)
{
    // A Vorbis payload whose pages are damaged past the first: it decodes to too few frames.
    FMOD::ClipEntry entry;
    entry.channels = 1;
    entry.codec = 1;
    for (int f = 0; f < 48000; ++f)
        entry.samples.push_back(static_cast<int16_t>(12000 * std::sin(f * 0.05)));
    std::vector<unsigned char> bytes;
    ASSERT_EQ(FMOD_OK, FMOD::ClipContainer_Write(&entry, 1, &bytes));
    // Damage begins half way through the file, so the front of the container stays readable and
    // the failure shows up in decoding. An exclusive or with a value other than 0 is certain to
    // change each byte it touches.
    for (size_t i = bytes.size() / 2; i < bytes.size(); i += 7)
        bytes[i] ^= 0x5A;
    ASSERT_FALSE(m_Folder.WriteFile("damaged.clip", bytes.data(), bytes.size()).empty());
    StreamedResource damaged;
    damaged.m_Source = "damaged.clip";
    damaged.m_Size = bytes.size();
    const char kOpenError[] = "Cannot create FMOD::Sound instance for resource damaged.clip";

    struct Case
    {
        const char* name;
        int32_t loadType;
    };
    const Case cases[] = {{"decompressed on load", SampleClip::kDecompressOnLoad},
                          {"compressed in memory", SampleClip::kCompressedInMemory}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioClip& clip = Clip();
        // Keeps the resource of the intact PCM16 container, which the last part of the loop gives
        // back to the clip to show that it can recover.
        const StreamedResource good = clip.GetResource();
        clip.SetResource(damaged);
        clip.SetCompressionFormat(1);
        clip.SetLoadType(c.loadType);
        AudioSource& source = MakeSource();
        ConsoleCapture console;
        // Play fails each time, so all four rounds set the clip and try again. A single error in
        // the console therefore shows that the clip remembers its failure, and also that setting
        // the same clip again does not clear it.
        for (int frame = 0; frame < 4; ++frame)
        {
            if (!source.IsPlaying())
            {
                source.SetClip(&clip);
                source.Play(0.0);
            }
            AudioFrame();
        }
        EXPECT_FALSE(source.IsPlaying());
        EXPECT_EQ(1, console.Count(kOpenError)) << console.Text();

        // Loaded again (its data may be other now), it is tried once more.
        clip.AwakeFromLoad(kDefaultAwakeFromLoad);
        source.Play(0.0);
        source.Play(0.0);
        EXPECT_EQ(2, console.Count(kOpenError)) << console.Text();
        // Given other data, it plays.
        clip.SetResource(good);
        // The restored data is plain PCM, so the format set for the damaged payload has to go back
        // to 0 along with the resource.
        clip.SetCompressionFormat(0);
        source.Play(0.0);
        EXPECT_TRUE(source.IsPlaying());
        EXPECT_EQ(2, console.Count(kOpenError)) << console.Text();
        source.Stop(true);
    }
}

TEST_F(AudioSourceTest, PlayWithoutClipOrFilterPlaysNothing)
{
    AudioSource& source = MakeSource();
    ConsoleCapture console;
    source.Play(0.0);
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    EXPECT_FALSE(source.IsPlaying());
    // Having nothing to play is not an error and stays silent, unlike playing a disabled source,
    // which warns.
    EXPECT_EQ(0u, console.Size()) << console.Text();
}

TEST_F(AudioSourceTest, PlayOnAwakeWithoutAListenerWaitsForTheNextUpdate)
{
    SetPlayModeActive(true);
    AudioClip& clip = Clip();
    GameObject& go = Make("Late", {});
    // The object is inactive while the component is added, so the source does not awake before it
    // has its clip. Activating it afterwards is what triggers play on awake.
    go.SetActive(false);
    AddComponentsByName(go, {"AudioSource"});
    AudioSource& source = *go.QueryComponent<AudioSource>();
    source.SetClip(&clip);
    go.SetActive(true);
    EXPECT_TRUE(source.IsPlayOnAwakePending());
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    // A source with a pending play is already held in the playing list although it has no channel
    // yet, so membership of that list does not prove that anything can be heard.
    EXPECT_TRUE(m_Manager->IsSourcePlaying(source));
    AudioFrame();
    EXPECT_FALSE(source.IsPlayOnAwakePending());
    EXPECT_TRUE(source.GetMainChannel().IsValid());
    EXPECT_TRUE(source.IsPlaying());

    // A pending play that does not play takes the source out of the lists.
    GameObject& silent = Make("Silent", {});
    silent.SetActive(false);
    AddComponentsByName(silent, {"AudioSource"});
    // This source has play on awake but no clip, so its pending play comes to nothing in the next
    // frame. It must then be in neither list, or the manager would go on holding an idle source.
    silent.SetActive(true);
    AudioSource& empty = *silent.QueryComponent<AudioSource>();
    ASSERT_TRUE(m_Manager->IsSourcePlaying(empty));
    AudioFrame();
    EXPECT_FALSE(m_Manager->IsSourcePlaying(empty));
    EXPECT_FALSE(m_Manager->IsSourceScheduled(empty));
}

TEST_F(AudioSourceTest, PlayOnAwakeWithAListenerPlaysAtOnce)
{
    // The listener has to exist before the source becomes active; its presence is the difference
    // from the test above. The channel then appears at once, though it still waits in the
    // scheduled list for the next frame.
    Make("Ears", {"AudioListener"});
    SetPlayModeActive(true);
    AudioClip& clip = Clip();
    GameObject& go = Make("Music", {});
    go.SetActive(false);
    AddComponentsByName(go, {"AudioSource"});
    AudioSource& source = *go.QueryComponent<AudioSource>();
    source.SetClip(&clip);
    go.SetActive(true);
    EXPECT_FALSE(source.IsPlayOnAwakePending());
    EXPECT_TRUE(source.GetMainChannel().IsValid());
    EXPECT_TRUE(m_Manager->IsSourceScheduled(source));
    // Disabling stops it and releases its groups.
    source.SetEnabled(false);
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    EXPECT_EQ(nullptr, source.GetDryGroup());
    EXPECT_FALSE(m_Manager->IsSourceScheduled(source));
}

// Reads the start time stored on the main channel. FMOD hands out the 64-bit DSP clock value as
// two 32-bit halves, so a high of 1 and a low of 2 join to 4294967298. The source must have a main
// channel, as the handle is dereferenced without a check.
uint64_t StartDelay(const AudioSource& source)
{
    uint32_t high = 0;
    uint32_t low = 0;
    source.GetMainChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &high, &low);
    return (static_cast<uint64_t>(high) << 32) | low;
}

TEST_F(AudioSourceTest, AManagerPauseMovesADelayedStartLater)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    // A negative time is a delay in seconds counted from now, so -1 asks for a start one second
    // ahead. On the DSP clock, which counts samples, that is one output sample rate: 48000 ticks
    // at 48000 Hz.
    source.Play(-1.0);
    // Read before the frame, because frames move the clock on and the expected start counts from
    // this value.
    const uint64_t clock = m_Manager->GetDSPClock();
    AudioFrame();
    ASSERT_TRUE(source.HasScheduledStart());
    const uint64_t start = StartDelay(source);
    EXPECT_EQ(clock + uint64_t(m_Manager->GetOutputSampleRate()), start);

    m_Manager->SetPlayerPause(true);
    const uint64_t pausedAt = m_Manager->GetDSPClock();
    // The clock keeps running through these frames although the player is paused. Without a
    // correction, the delay would be used up during the pause.
    AudioFrame();
    AudioFrame();
    EXPECT_TRUE(source.GetMainChannel()->IsPaused());
    m_Manager->SetPlayerPause(false);
    const uint64_t resumedAt = m_Manager->GetDSPClock();
    ASSERT_GT(resumedAt, pausedAt);
    // The start moves by exactly the length of the pause. For example, a start at 50000 with a
    // pause from 1000 to 3000 becomes 52000, so the remaining wait is the same as before.
    EXPECT_EQ(start + (resumedAt - pausedAt), StartDelay(source));
    EXPECT_FALSE(source.GetMainChannel()->IsPaused());
}

TEST_F(AudioSourceTest, ANegativeZeroDelayStartsAtOnce)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    // Negative zero compares equal to 0 and is not less than it, so it must count as no delay. A
    // test of the sign bit would wrongly take it for a relative start.
    source.Play(-0.0);
    AudioFrame();
    EXPECT_FALSE(source.HasScheduledStart());
    EXPECT_EQ(0u, StartDelay(source));
    EXPECT_FALSE(source.GetMainChannel()->IsPaused());
}

TEST_F(AudioSourceTest, PlayWhileTheManagerIsPausedKeepsTheChannelHeld)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    source.Play(0.0);
    AudioFrame();
    const SoundChannel channel = source.GetMainChannel();
    m_Manager->SetPlayerPause(true);
    ASSERT_TRUE(channel->IsPaused());
    // With the manager paused, Play must neither replace the channel, as it would for one that is
    // playing, nor resume it, as it would for one that waits. The channel starts again when the
    // manager's pause ends.
    source.Play(0.0);
    EXPECT_EQ(channel.GetInstance(), source.GetMainChannel().GetInstance()) << "not restarted";
    EXPECT_TRUE(channel->IsPaused());
    m_Manager->SetPlayerPause(false);
    EXPECT_FALSE(channel->IsPaused());
}

// Groups and effects -----------------------------------------------------------------------

FMOD::ChannelGroup* ParentGroupOf(FMOD::ChannelGroup* group)
{
    FMOD::ChannelGroup* parent = nullptr;
    // GoogleTest's ASSERT macros need a function that returns void, so a failure is recorded with
    // EXPECT and the caller then compares against the null parent.
    EXPECT_EQ(FMOD_OK, group->getParentGroup(&parent));
    return parent;
}

TEST_F(AudioSourceTest, GroupsRouteToTheListenerEffectsUnlessBypassed)
{
    AudioSource& source = MakeSource();
    source.SetClip(&Clip());
    source.Play(0.0);
    ASSERT_NE(nullptr, source.GetDryGroup());
    ASSERT_NE(nullptr, source.GetWetGroup());
    // Sound runs from the dry group into the wet group and from there into the manager's group
    // with listener effects. The expectations below change one link of this chain at a time.
    EXPECT_EQ(source.GetWetGroup(), ParentGroupOf(source.GetDryGroup()));
    EXPECT_EQ(m_Manager->GetChannelGroup_FX_UseVolume(), ParentGroupOf(source.GetWetGroup()));

    source.SetBypassListenerEffects(true);
    source.ApplySettings();
    EXPECT_EQ(m_Manager->GetChannelGroup_NoFX_UseVolume(), ParentGroupOf(source.GetWetGroup()));

    // Bypassing the effects moves the dry group under the output, and back.
    source.SetBypassEffects(true);
    source.ApplySettings();
    // Listener effects are still bypassed from the step above, so the dry group lands under the
    // group without effects, skipping the wet group altogether.
    EXPECT_EQ(m_Manager->GetChannelGroup_NoFX_UseVolume(), ParentGroupOf(source.GetDryGroup()));
    source.SetBypassEffects(false);
    source.ApplySettings();
    EXPECT_EQ(source.GetWetGroup(), ParentGroupOf(source.GetDryGroup()));
}

TEST_F(AudioSourceTest, RolloffModesAttenuateByDistance)
{
    Make("Ears", {"AudioListener"});
    struct Case
    {
        const char* name;
        int32_t mode;
        float minDistance;
        float maxDistance;
        float distance;
        float expected;
    };
    // Logarithmic rolloff is the minimum divided by the distance, 1 / 4 = 0.25. Linear falls from
    // 1 at the minimum to 0 at the maximum, (10 - 5) / (10 - 0) = 0.5. Custom reads the curve at
    // distance over maximum, 5 / 10. Equal linear distances and a custom maximum of 0 would divide
    // by 0, so they must give full volume, as must an unknown mode.
    const Case cases[] = {
        {"logarithmic at the source", AudioSource::kRolloffLogarithmic, 1.0f, 500.0f, 0.0f, 1.0f},
        {"logarithmic at 4", AudioSource::kRolloffLogarithmic, 1.0f, 500.0f, 4.0f, 0.25f},
        {"linear half way", AudioSource::kRolloffLinear, 0.0f, 10.0f, 5.0f, 0.5f},
        {"linear past the end", AudioSource::kRolloffLinear, 0.0f, 10.0f, 20.0f, 0.0f},
        {"linear with equal distances", AudioSource::kRolloffLinear, 3.0f, 3.0f, 1.0f, 1.0f},
        {"linear with equal distances, far", AudioSource::kRolloffLinear, 3.0f, 3.0f, 50.0f, 1.0f},
        {"custom at the half", AudioSource::kRolloffCustom, 0.0f, 10.0f, 5.0f, 0.5f},
        {"custom with maximum 0", AudioSource::kRolloffCustom, 0.0f, 0.0f, 5.0f, 1.0f},
        {"unknown mode", 7, 1.0f, 500.0f, 100.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The listener sits at the origin, where Make puts it by default, so the x coordinate is
        // the distance itself.
        AudioSource& source = MakeSource(Vector3f(c.distance, 0, 0));
        source.CheckConsistency(); // the rolloff curve: (0, 1) to (1, 0), flat ends
        // Slopes of -1 at both ends turn the eased curve into a straight line, whose value at x is
        // 1 - x.
        source.GetRolloffCurve().GetKey(0).outSlope = -1.0f;
        source.GetRolloffCurve().GetKey(1).inSlope = -1.0f;
        // The keys were edited in place through references, which the curve cannot notice, so
        // values cached for the old slopes have to be dropped by hand.
        source.GetRolloffCurve().InvalidateCache();
        source.SetRolloffMode(c.mode);
        source.SetMinDistance(c.minDistance);
        source.SetMaxDistance(c.maxDistance);
        source.UpdateParameterCache();
        EXPECT_FLOAT_EQ(c.distance, source.GetCache().distance);
        EXPECT_NEAR(c.expected, source.GetCache().distanceAttenuation, 1e-5f);
    }
}

TEST_F(AudioSourceTest, TheRolloffScaleStretchesTheLogarithmicDistance)
{
    Make("Ears", {"AudioListener"});
    m_Manager->SetRolloffScale(2.0f);
    AudioSource& source = MakeSource(Vector3f(3, 0, 0));
    // Fills the cache without playing anything. The minimum distance was not set, so the sum below
    // uses its default of 1, and the attenuation is 1 / 5.
    source.UpdateParameterCache();
    // 1 + 2 x (3 - 1) = 5.
    EXPECT_FLOAT_EQ(0.2f, source.GetCache().distanceAttenuation);
}

TEST_F(AudioSourceTest, TheChannelTakesTheCachedParameters)
{
    Make("Ears", {"AudioListener"});
    AudioSource& source = MakeSource(Vector3f(0, 0, 4));
    source.GetPanLevelCurve().GetKey(0).value = 1.0f;
    source.SetClip(&Clip());
    source.SetVolume(0.5f);
    source.SetPriority(7);
    source.SetMute(true);
    source.SetPan2D(-0.25f);
    source.Play(0.0);
    AudioFrame();
    const SoundChannelInstance& channel = *source.GetMainChannel().GetInstance();
    const SoundChannelInstance::ParameterBuffer& p = channel.GetParameters();
    EXPECT_FLOAT_EQ(4.0f, p.position.z);
    EXPECT_FLOAT_EQ(1.0f, p.panLevel);
    EXPECT_FLOAT_EQ(-0.25f, p.pan);
    // Neither distance was set in this test, so these are the source's defaults arriving at the
    // channel.
    EXPECT_FLOAT_EQ(1.0f, p.minDistance);
    EXPECT_FLOAT_EQ(500.0f, p.maxDistance);
    EXPECT_EQ(7, p.priority);
    EXPECT_TRUE(p.mute);
    EXPECT_EQ(0, p.reverbProperties.Room) << "reverb mix 1 is room 0";
    // Volume and distance attenuation reach the channel as separate factors, 0.5 and 1 / 4, not as
    // their product. Muting has its own flag and leaves the stored volume alone.
    EXPECT_FLOAT_EQ(0.5f, channel.GetSourceVolume());
    EXPECT_FLOAT_EQ(0.25f, channel.GetDistanceAttenuation());
}
} // namespace

namespace
{
TEST_F(AudioSourceTest, AReloadOfTheSystemReleasesTheGroupsAndTheSourcePlaysAgain)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    source.SetClip(&clip);
    source.Play(0.0);
    AudioFrame();
    ASSERT_NE(nullptr, source.GetDryGroup());
    // The frame before this put the source into the playing list, so the reload has to take it out
    // again as well as drop its channel and groups.
    m_Manager->ReloadSystem();
    EXPECT_EQ(nullptr, source.GetDryGroup()) << "groups of the old system are not kept";
    EXPECT_TRUE(source.GetMainChannel().IsNull());
    EXPECT_FALSE(m_Manager->IsSourcePlaying(source));
    // The source keeps its clip across the reload, so Play alone is enough, and it builds new
    // groups under those of the new system.
    source.Play(0.0);
    ASSERT_NE(nullptr, source.GetDryGroup());
    EXPECT_EQ(m_Manager->GetChannelGroup_FX_UseVolume(), ParentGroupOf(source.GetWetGroup()));
    AudioFrame();
    EXPECT_TRUE(source.IsPlaying());
}
} // namespace

namespace
{
TEST_F(AudioSourceTest, AnAmbisonicClipWarnsOnASpatializedSourceAndWithoutADecoder)
{
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    clip.SetAmbisonic(true);
    source.SetClip(&clip);
    const char* noDecoder = "Audio source is playing an ambisonic audio clip, but an ambisonic decoder could not be "
                            "created successfully. Make sure an ambisonic decoder is selected in the audio settings.";
    {
        ConsoleCapture console;
        source.Play(0.0);
        EXPECT_EQ(1, console.Count(noDecoder)) << console.Text();
        EXPECT_FALSE(console.Contains("Playing an ambisonic audio clip")) << "not spatialized";
        EXPECT_TRUE(source.GetMainChannel().IsValid()) << "it plays without the decoder";
    }
    // The source is now spatialized, and a second capture begins so that messages from the first
    // part cannot satisfy the expectations below.
    source.SetSpatialize(true);
    ConsoleCapture console;
    source.Play(0.0);
    source.PlayOneShot(clip, 1.0f);
    // The two messages differ in one word, "may not" here and "will not" in the next. Both must
    // turn up after the pair of calls, and the one-shot is still played in spite of them.
    EXPECT_TRUE(console.Contains("Playing an ambisonic audio clip on a spatialized audio source is not expected. "
                                 "Spatialization, distance attenuation, and SetSpatializerFloat script calls may not "
                                 "work as expected."))
        << console.Text();
    EXPECT_TRUE(console.Contains("Playing an ambisonic audio clip on a spatialized audio source is not expected. "
                                 "Spatialization, distance attenuation, and SetSpatializerFloat script calls will not "
                                 "work as expected."))
        << console.Text();
    EXPECT_EQ(1, source.GetOneShotCount());
}
} // namespace

namespace
{
TEST_F(AudioSourceTest, ThePlayHookRunsAfterEachStartedOrFailedPlayButNotForARefusedOrResumedOne)
{
    AudioTesting::DeclareScriptAudioSettings();
    // A reference to a list that all the steps share, which is why it is cleared before each one.
    std::vector<std::string>& calls = AudioTesting::ScriptAudioCalls();
    AudioSource& source = MakeSource();
    AudioClip& clip = Clip();
    struct Step
    {
        const char* name;
        std::function<void()> act;
        size_t hooks;
    };
    // The steps use one source and depend on their order: the third needs the channel that the
    // second left waiting, and the last disables the source for good. A play that finds nothing to
    // play still runs the hook, while resuming or refusing does not.
    const Step steps[] = {
        {"play without clip or filter", [&] { source.Play(0.0); }, 1},
        {"play of the clip", [&] { source.SetClip(&clip), source.Play(0.0); }, 1},
        {"play while the channel still waits", [&] { source.Play(0.0); }, 0},
        {"one-shot", [&] { source.PlayOneShot(clip, 1.0f); }, 1},
        {"disabled", [&] { source.SetEnabled(false), source.Play(0.0), source.PlayOneShot(clip, 1.0f); }, 0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        calls.clear();
        ConsoleCapture console;
        step.act();
        EXPECT_EQ(step.hooks, calls.size());
        // A find result of 0 means the recorded call begins with "play"; the same word later in
        // the text would not pass.
        for (const std::string& call : calls)
            EXPECT_EQ(0u, call.find("play")) << call;
    }
}
} // namespace
