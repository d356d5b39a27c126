/*
 * Drives audio clips through a real sound manager and checks both what is mixed and how a clip's
 * sound is loaded and unloaded. The playback tests write a container, note the DSP clock, play a
 * clip, run a few frames and compare the WAV output from that clock on, sample by sample. The
 * loading tests look at the clip's handle, its load state and the manager's lists instead. The DSP
 * clock must be read before the clip is played, since it marks where in the output the comparison
 * begins.
 */
#include "Modules/Audio/Public/AudioClip.h"

#include "Kits/FMOD/Testing/VorbisReference.h"

#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using AudioTesting::SoundManagerFixture;

class ClipPlaybackTest : public SoundManagerFixture
{
protected:
    void TearDown() override
    {
        // The clips are deleted before the base fixture's teardown, so they do not outlive what
        // that teardown takes down.
        for (AudioClip* clip : m_Clips)
            Object::Delete(clip);
        SoundManagerFixture::TearDown();
    }

    // A clip of the whole container, decompressed on load, its sub-sound 0.
    AudioClip& Clip(const std::string& name, int channels, float seconds)
    {
        AudioClip* clip = Object::Produce<AudioClip>();
        // The fixture keeps the pointer and deletes it in TearDown; callers get a reference and
        // must not delete it.
        m_Clips.push_back(clip);
        clip->SetResource(Resource(name));
        clip->SetChannelCount(channels);
        clip->SetFrequency(48000);
        clip->SetLength(seconds);
        return *clip;
    }

    // Plays the clip unpaused and placed in 2D, so that what is mixed is the clip's own samples.
    SoundChannel Play(AudioClip& clip, uint64_t startTick = 0)
    {
        // The channel is created paused so that its pan level is in place before the first sample
        // is mixed, and it is unpaused afterwards.
        SoundChannel channel = clip.CreateChannel(true, startTick);
        EXPECT_TRUE(channel.IsValid());
        // EXPECT_TRUE does not end the function, so this check keeps a null channel from being
        // dereferenced.
        if (channel.IsValid())
        {
            channel->set3DPanLevel(0.0f);
            channel->SetPaused(false);
            channel->UpdatePauseState();
        }
        return channel;
    }

    // The stereo frames written from the DSP tick on.
    std::vector<float> WrittenFrom(uint64_t tick)
    {
        const std::vector<float> all = AudioTesting::ReadWavSamples(m_WavPath);
        // Samples are interleaved stereo, so tick 1024 skips 2048 floats. The clamp makes a tick
        // past the end of the file give an empty vector instead of an iterator beyond end().
        return std::vector<float>(all.begin() + std::ptrdiff_t(std::min<size_t>(all.size(), size_t(tick) * 2)),
                                  all.end());
    }

    std::vector<AudioClip*> m_Clips;
};

TEST_F(ClipPlaybackTest, APCM16ClipPlaysItsSamplesExactlyAndLoops)
{
    // 1500 is no multiple of the ramp's period of 200 frames, so a restart shows. Output frame
    // 1500 must be -10000, where a ramp running on would have reached 0.
    const int frames = 1500;
    const std::string name = WriteContainer("ramp.clip", {RampEntry(frames)});
    AudioClip& clip = Clip(name, 1, frames / 48000.0f);
    const uint64_t start = m_Manager->GetDSPClock();
    SoundChannel channel = Play(clip);
    for (int frame = 0; frame < 4; ++frame)
        Frame();
    const std::vector<float> out = WrittenFrom(start);
    // Four blocks of 1024 stereo frames make 4096 frames, enough for the 1500-frame clip to wrap
    // twice.
    ASSERT_EQ(4u * 1024u * 2u, out.size());
    for (size_t f = 0; f < 4 * 1024; ++f)
    {
        // The clip's mode loops: after its last frame it starts again.
        const float expected = static_cast<float>(static_cast<int16_t>(((f % frames) % 200) * 100 - 10000)) / 32768.0f;
        ASSERT_EQ(expected, out[f * 2]) << f;
        ASSERT_EQ(expected, out[f * 2 + 1]) << f;
    }
    EXPECT_TRUE(channel.IsValid()) << "a looping channel plays on";
}

TEST_F(ClipPlaybackTest, AVorbisClipPlaysAsLibvorbisfileDecodesIt)
{
    FMOD::ClipEntry entry;
    entry.channels = 2;
    entry.rate = 48000;
    entry.codec = 1;
    for (int f = 0; f < 1000; ++f)
    {
        entry.samples.push_back(static_cast<int16_t>(12000 * std::sin(f * 0.05)));
        entry.samples.push_back(static_cast<int16_t>(9000 * std::sin(f * 0.013)));
    }
    const std::string name = WriteContainer("music.clip", {entry});
    std::vector<unsigned char> bytes;
    // The same entry is written a second time, into memory, and the reference is decoded from that
    // copy. The exact comparison below therefore relies on both writes encoding alike.
    ASSERT_EQ(FMOD_OK, FMOD::ClipContainer_Write(&entry, 1, &bytes));
    const std::vector<float> reference = FMODTesting::DecodeFirstVorbisPayload(bytes);
    ASSERT_EQ(2000u, reference.size());

    AudioClip& clip = Clip(name, 2, 1000 / 48000.0f);
    clip.SetCompressionFormat(1);
    clip.SetLoadType(SampleClip::kCompressedInMemory);
    const uint64_t start = m_Manager->GetDSPClock();
    SoundChannel channel = Play(clip);
    // A clip's channel loops unless told otherwise. With the loop on, the sound would start again
    // after frame 1000 and the zeros expected below would not be there.
    channel->SetLoop(false);
    for (int frame = 0; frame < 2; ++frame)
        Frame();
    const std::vector<float> out = WrittenFrom(start);
    // Two blocks hold 4096 floats: the first 2000 must equal the reference and the remaining 2096
    // must be silence.
    ASSERT_EQ(2u * 1024u * 2u, out.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(i < reference.size() ? reference[i] : 0.0f, out[i]) << i;
    EXPECT_TRUE(channel.IsNull()) << "without its loop the channel ended after its last frame";
}

TEST_F(ClipPlaybackTest, AClipStartsOnItsExactDSPTick)
{
    const std::string name = WriteContainer("ramp.clip", {RampEntry(4800)});
    AudioClip& clip = Clip(name, 1, 0.1f);
    const uint64_t clock = m_Manager->GetDSPClock();
    // 1500 falls inside the second block, 476 frames after its start at 1024, so a start rounded
    // to a block boundary would fail.
    const uint64_t tick = clock + 1500;
    SoundChannel channel = Play(clip, tick);
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    const std::vector<float> out = WrittenFrom(clock);
    ASSERT_EQ(3u * 1024u * 2u, out.size());
    for (size_t f = 0; f < 1500; ++f)
        ASSERT_EQ(0.0f, out[f * 2]) << f;
    // The ramp's first two values, -10000 and -9900, must land on frames 1500 and 1501; the factor
    // 2 picks the left channel.
    EXPECT_EQ(-10000 / 32768.0f, out[1500 * 2]);
    EXPECT_EQ(-9900 / 32768.0f, out[1501 * 2]);
}

TEST_F(ClipPlaybackTest, AClipWithoutResourcePathStaysSilent)
{
    AudioClip* clip = Object::Produce<AudioClip>();
    m_Clips.push_back(clip);
    ConsoleCapture console;
    // With nothing to load, EnsureSound still reports success while LoadSound reports failure, and
    // neither may log anything.
    EXPECT_TRUE(clip->EnsureSound());
    EXPECT_TRUE(clip->CreateChannel(false).IsNull());
    EXPECT_TRUE(clip->GetSoundHandle().IsNull());
    EXPECT_FALSE(clip->LoadSound());
    EXPECT_EQ(0, clip->GetLoadState());
    EXPECT_EQ(0u, console.Size()) << console.Text();
}
} // namespace

namespace
{
TEST_F(ClipPlaybackTest, TheAfterLoadMakesThePreloadedSoundAndLeavesStreamsAndNonPreloadedClipsToTheirFirstUse)
{
    const std::string name = WriteContainer("ramp.clip", {RampEntry(48000)});
    struct Case
    {
        int32_t loadType;
        bool preload;
        bool soundAfterLoad;
    };
    // A sound is expected right after loading just for clips that preload and do not stream. The
    // other two get theirs from the EnsureSound call below.
    const Case cases[] = {
        {SampleClip::kDecompressOnLoad, true, true},
        {SampleClip::kCompressedInMemory, true, true},
        {SampleClip::kStreaming, true, false},
        {SampleClip::kDecompressOnLoad, false, false},
    };
    for (const Case& c : cases)
    {
        AudioClip& clip = Clip(name, 1, 1.0f);
        clip.SetLoadType(c.loadType);
        clip.SetPreloadAudioData(c.preload);
        clip.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(c.soundAfterLoad, !clip.GetSoundHandle().IsNull()) << c.loadType << c.preload;
        EXPECT_TRUE(clip.EnsureSound());
        EXPECT_FALSE(clip.GetSoundHandle().IsNull());
        EXPECT_EQ(!c.preload, Sounds().IsModifiedClip(clip)) << "a clip that does not preload is remembered";
        const uint32_t mode = clip.GetSoundHandle()->GetMode();
        EXPECT_EQ(c.loadType == SampleClip::kStreaming, (mode & FMOD_CREATESTREAM) != 0);
    }
}

TEST_F(ClipPlaybackTest, AThreadedLoadCreatesTheSoundOnTheLoadingThreadAndTheAfterLoadHandsItToTheManager)
{
    const std::string name = WriteContainer("ramp.clip", {RampEntry(4800)});
    AudioClip& clip = Clip(name, 1, 0.1f);
    // The threaded step runs on the test's own thread here. What counts is that it leaves the
    // clip's handle null and the manager's lists untouched until AwakeFromLoad.
    clip.AwakeFromLoadThreaded();
    EXPECT_TRUE(clip.GetSoundHandle().IsNull());
    EXPECT_EQ(0u, Sounds().GetLoadedCount()) << "the loading thread touches no list";
    clip.AwakeFromLoad(kDidLoadThreaded);
    ASSERT_FALSE(clip.GetSoundHandle().IsNull());
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoaded, clip.GetLoadState());
    EXPECT_EQ(&clip, clip.GetSoundHandle().GetInstance()->GetOwnerClip());
    EXPECT_TRUE(clip.CreateChannel(true).IsValid());
}

TEST_F(ClipPlaybackTest, UnloadingAClipStillLoadingWarnsAndWaitsForTheKit)
{
    const std::string name = WriteContainer("ramp.clip", {RampEntry(4800)});
    AudioClip& clip = Clip(name, 1, 0.1f);
    clip.SetLoadInBackground(true);
    clip.SetPreloadAudioData(false);
    // The hold must be in place before EnsureSound, or the background open could finish before the
    // load state is checked.
    FMOD::Testing_HoldLoading(true);
    clip.EnsureSound();
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoading, clip.GetLoadState());
    // The hold is lifted without a frame in between, so the clip still counts as loading when it
    // is unloaded, yet the unload has an open that can finish.
    FMOD::Testing_HoldLoading(false);
    ConsoleCapture console;
    EXPECT_TRUE(clip.UnloadAudioData());
    EXPECT_TRUE(console.Contains("Dynamically unloading a sound that hasn't finished loading yet.")) << console.Text();
    EXPECT_TRUE(clip.GetSoundHandle().IsNull());
    // The counts are unsigned, so a sum of zero means that the sound is in none of the three
    // lists.
    EXPECT_EQ(0u, Sounds().GetLoadingCount() + Sounds().GetLoadedCount() + Sounds().GetDisposedCount());
    EXPECT_TRUE(Sounds().IsModifiedClip(clip));
    Sounds().OnExitPlayMode();
    EXPECT_TRUE(Sounds().IsModifiedClip(clip)) << "a clip that does not preload stays remembered";
}

TEST_F(ClipPlaybackTest, ATrackerClipLoadingInTheBackgroundIsLoggedAndLoadsBlocking)
{
    const std::string name = WriteContainer("ramp.clip", {RampEntry(4800)});
    AudioClip& clip = Clip(name, 1, 0.1f);
    clip.SetTrackerFormat(true);
    clip.SetLoadInBackground(true);
    ConsoleCapture console;
    EXPECT_TRUE(clip.LoadSound());
    EXPECT_TRUE(console.Contains("At present background loading of tracked music files is not supported"))
        << console.Text();
    // No frame runs between LoadSound and this check, so a background open would still show as
    // loading.
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoaded, clip.GetLoadState()) << "blocking: loaded at once";
}

TEST_F(ClipPlaybackTest, WithAudioDisabledTheClipDoesNothing)
{
    const std::string name = WriteContainer("ramp.clip", {RampEntry(4800)});
    AudioClip& clip = Clip(name, 1, 0.1f);
    // The clip has a valid resource, so the results below come from the disabled manager put into
    // the table. They match those of a clip without a path, and m_Manager goes back into the table
    // at the end.
    AudioManager& off = Start([](AudioManager& manager) { manager.SetAudioDisabled(true); });
    SetManagerInTable(ManagerContext::kAudioManager, &off);
    EXPECT_TRUE(clip.EnsureSound());
    EXPECT_FALSE(clip.LoadSound());
    EXPECT_TRUE(clip.CreateChannel(false).IsNull());
    EXPECT_TRUE(clip.UnloadAudioData());
    EXPECT_EQ(0, clip.GetLoadState());
    SetManagerInTable(ManagerContext::kAudioManager, m_Manager);
}
} // namespace
