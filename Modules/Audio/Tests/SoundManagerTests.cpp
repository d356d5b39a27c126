/*
 * Exercises the life of a sound in the manager: how it is shared, loaded, played, disposed and
 * destroyed. Tests get a handle, open channels on it and call Frame() to let the manager update;
 * handles and channels turn null once the instance behind them is gone. The loading, loaded and
 * disposed counts show which list a sound is in. Slow or failing kit calls are staged with
 * Testing_HoldLoading and Testing_FailCall, which must be set before the call they are to affect.
 */
#include "Modules/Audio/Public/sound/SoundManager.h"

#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using AudioTesting::SoundManagerFixture;

// Looping is off, so a channel left playing ends by itself, which the end callback test relies on.
const FMOD_MODE kSampleMode = FMOD_LOOP_OFF | FMOD_3D | FMOD_SOFTWARE | FMOD_CREATESAMPLE;
// FMOD_NONBLOCKING lets the open return before the data is loaded, so a handle can be seen in its
// loading state.
const FMOD_MODE kBackgroundMode = kSampleMode | FMOD_NONBLOCKING;

class SoundManagerTest : public SoundManagerFixture
{
protected:
    void SetUp() override
    {
        SoundManagerFixture::SetUp();
        // Two sub-sounds of different length, so that tests can ask for a second sound from the
        // same file.
        m_Name = WriteContainer("ramp.clip", {RampEntry(4800), RampEntry(2400)});
    }

    void TearDown() override
    {
        for (AudioClip* clip : m_Clips)
            Object::Delete(clip);
        SoundManagerFixture::TearDown();
    }

    // The defaults give a shareable sample of sub-sound 0 that belongs to no clip; forceNew asks
    // for a separate sound even if a matching one exists.
    SoundHandle Handle(FMOD_MODE mode = kSampleMode, int32_t subsound = 0, uint32_t flags = 0,
                       SampleClip* clip = nullptr, bool forceNew = false)
    {
        return Sounds().GetHandle(Resource(m_Name), subsound, mode, flags, clip, forceNew);
    }

    AudioClip& Clip()
    {
        AudioClip* clip = Object::Produce<AudioClip>();
        m_Clips.push_back(clip);
        return *clip;
    }

    // Lets held background opens finish and runs one frame, in which they are seen loaded.
    void FinishLoading()
    {
        // The order counts: the hold is lifted first, the kit's update then lets the opens
        // complete, and the frame comes last so that the manager finds them done.
        FMOD::Testing_HoldLoading(false);
        Kit()->update();
        Frame();
    }

    std::string m_Name;
    std::vector<AudioClip*> m_Clips;
};

TEST_F(SoundManagerTest, ClipsOfOneResourceSubSoundAndModeShareOneKitSound)
{
    SoundHandle first = Handle();
    SoundHandle second = Handle();
    ASSERT_FALSE(first.IsNull());
    EXPECT_EQ(first, second);
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoaded, first->GetLoadState());
    EXPECT_NE(first, Handle(kSampleMode, 1)) << "another sub-sound";
    EXPECT_NE(first, Handle(kSampleMode | FMOD_LOOP_NORMAL)) << "another mode";
    EXPECT_NE(first, Handle(kSampleMode, 0, 0, nullptr, true)) << "asked for a new one";
    const FMOD_MODE streamMode = kSampleMode | FMOD_CREATESTREAM;
    // The second request repeats the mode, sub-sound and flags exactly, so the streamed flag alone
    // must keep the two apart. An FMOD stream can play on one channel at a time.
    SoundHandle streamed = Handle(streamMode, 0, SoundHandle::kInstanceFlagStreamed);
    EXPECT_NE(streamed, Handle(streamMode, 0, SoundHandle::kInstanceFlagStreamed)) << "a streamed sound is not shared";
}

TEST_F(SoundManagerTest, AStreamedSoundPlaysEveryFurtherChannelOnANewSoundAndTheHandleMovesToTheNewest)
{
    // The mode is still the plain sample mode; the instance flag by itself brings about the
    // one-channel-per-sound behaviour.
    SoundHandle handle = Handle(kSampleMode, 0, SoundHandle::kInstanceFlagStreamed);
    SoundHandle::Instance* first = handle.GetInstance();
    SoundChannel one = handle.CreateChannel(true);
    ASSERT_TRUE(one.IsValid());
    EXPECT_EQ(first, handle.GetInstance());
    // The first channel used the instance the handle already had. This one needs a sibling, and
    // the handle then points at that sibling while the first channel keeps its own sound.
    SoundChannel two = handle.CreateChannel(true);
    ASSERT_TRUE(two.IsValid());
    SoundHandle::Instance* second = handle.GetInstance();
    EXPECT_NE(first, second);
    EXPECT_EQ(second, first->GetNextSibling()) << "linked right after the first";
    EXPECT_EQ(second, two->GetSound().GetInstance());
    EXPECT_NE(nullptr, two->GetFMODChannel());
}

TEST_F(SoundManagerTest, ASoundWithoutSubSoundsPlaysTheFileItself)
{
    // A plain WAV file: 16-bit mono, 100 frames.
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0xBB, 0,   0,   0,   0x77,
                                1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  200,  0,   0,   0};
    // The header is 44 bytes and the data 200 bytes, which is 100 frames of 2 bytes. The file is
    // thus 244 bytes long, and the RIFF size, which leaves out the first 8, becomes 236.
    wav.resize(wav.size() + 200, 0);
    const uint32_t riffSize = static_cast<uint32_t>(wav.size() - 8);
    std::memcpy(&wav[4], &riffSize, 4);
    ASSERT_FALSE(m_Folder.WriteFile("plain.wav", wav.data(), wav.size()).empty());
    // The file is not written through WriteContainer, so its size is entered by hand before
    // Resource() is asked for it.
    m_FileSizes["plain.wav"] = wav.size();

    // Sub-sound 0 is requested although the file has none; the handle must then play the opened
    // sound itself.
    SoundHandle handle = Sounds().GetHandle(Resource("plain.wav"), 0, kSampleMode, 0, nullptr, false);
    ASSERT_FALSE(handle.IsNull());
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoaded, handle->GetLoadState());
    unsigned int length = 0;
    ASSERT_NE(nullptr, handle->GetFMODSound());
    EXPECT_EQ(FMOD_OK, handle->GetFMODSound()->getLength(&length, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(100u, length);
    EXPECT_TRUE(handle.CreateChannel(true).IsValid());
}

TEST_F(SoundManagerTest, AChannelAskedForWhileTheSoundLoadsStartsAtTheFirstUpdateAfterItLoaded)
{
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle = Handle(kBackgroundMode);
    ASSERT_FALSE(handle.IsNull());
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoading, handle->GetLoadState());
    SoundChannel playing = handle.CreateChannel(false);
    SoundChannel paused = handle.CreateChannel(true);
    ASSERT_TRUE(playing.IsValid());
    // The channel instance exists before its kit channel does. Until then the setters below store
    // their values, mark them pending and still return FMOD_OK.
    EXPECT_EQ(nullptr, playing->GetFMODChannel());
    EXPECT_EQ(FMOD_OK, playing->setPan(-0.5f));
    EXPECT_EQ(FMOD_OK, playing->setPriority(7));
    EXPECT_EQ(FMOD_OK, playing->setMute(true));
    EXPECT_EQ(FMOD_OK, playing->set3DPanLevel(1.5f));
    typedef SoundChannelInstance::ParameterBuffer Buffer;
    // The comparison is for equality, so the four setters must mark their own bits and the common
    // one, and no others.
    EXPECT_EQ(uint32_t(Buffer::kPan | Buffer::kPriority | Buffer::kMute | Buffer::kPanLevel | Buffer::kAnyPending),
              playing->GetParameters().pending);

    Frame();
    EXPECT_EQ(nullptr, playing->GetFMODChannel()) << "still held";

    FinishLoading();
    EXPECT_EQ(SoundHandleAPI::kLoadStateLoaded, handle->GetLoadState());
    FMOD::Channel* channel = playing->GetFMODChannel();
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(0u, playing->GetParameters().pending);
    // The starting values differ from the expected ones, so a getter that wrote nothing would be
    // noticed.
    float pan = 0.0f;
    int priority = 0;
    bool mute = false;
    bool kitPaused = true;
    EXPECT_EQ(FMOD_OK, channel->getPan(&pan));
    EXPECT_EQ(FMOD_OK, channel->getPriority(&priority));
    EXPECT_EQ(FMOD_OK, channel->getMute(&mute));
    EXPECT_EQ(FMOD_OK, channel->getPaused(&kitPaused));
    EXPECT_FLOAT_EQ(-0.5f, pan);
    EXPECT_EQ(7, priority);
    EXPECT_TRUE(mute);
    EXPECT_FALSE(kitPaused) << "asked for unpaused, although the kit opened it paused";
    ASSERT_NE(nullptr, paused->GetFMODChannel());
    EXPECT_EQ(FMOD_OK, paused->GetFMODChannel()->getPaused(&kitPaused));
    EXPECT_TRUE(kitPaused);
}

TEST_F(SoundManagerTest, PendingParametersReachTheKitBeforeVolumePitchAndPause)
{
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle = Handle(kBackgroundMode);
    SoundChannel channel = handle.CreateChannel(false);
    // Pan is set before priority on purpose: the log must show priority first, so the pending
    // values are sent in a fixed order and not in the order of the setter calls.
    channel->setPan(0.25f);
    channel->setPriority(3);
    // Each kit call fails once, so the log shows the order of the calls.
    for (const char* call : {"Channel::setPan", "Channel::setPriority", "Channel::setVolume", "Channel::setFrequency",
                             "Channel::setPaused"})
        FMOD::Testing_FailCall(call, FMOD_ERR_INTERNAL);
    // The capture starts before the frame that opens the kit channel, so it holds the failures of
    // that whole sequence. Each failure logs the text of its call, and the position of that text
    // gives the order.
    ConsoleCapture console;
    FinishLoading();
    const std::string text = console.Text();
    const size_t priority = text.find("channel->setPriority(priority)");
    const size_t pan = text.find("channel->setPan(pan)");
    const size_t volume = text.find("m_FMODChannel->setVolume(mixVolume)");
    const size_t pitch = text.find("m_FMODChannel->setFrequency(");
    const size_t pause = text.find("m_FMODChannel->setPaused(paused)");
    // Priority and pause are checked for presence because npos is the largest size_t and would
    // pass on the right of a less-than. A missing pan, volume or pitch fails the comparison that
    // has it on the left.
    ASSERT_NE(std::string::npos, priority) << text;
    ASSERT_NE(std::string::npos, pause) << text;
    EXPECT_LT(priority, pan);
    EXPECT_LT(pan, volume);
    EXPECT_LT(volume, pitch);
    EXPECT_LT(pitch, pause);
    EXPECT_NE(std::string::npos, text.find("Modules/Audio/Public/sound/SoundChannel.cpp(")) << text;
}

TEST_F(SoundManagerTest, APanLevelIsClampedOnTheKitButKeptAsGivenInTheBuffer)
{
    SoundHandle handle = Handle();
    SoundChannel channel = handle.CreateChannel(true);
    ASSERT_NE(nullptr, channel->GetFMODChannel());
    EXPECT_EQ(FMOD_OK, channel->set3DPanLevel(1.5f));
    float level = 0.0f;
    EXPECT_EQ(FMOD_OK, channel->GetFMODChannel()->get3DPanLevel(&level));
    EXPECT_FLOAT_EQ(1.0f, level);
    EXPECT_FLOAT_EQ(1.5f, channel->GetParameters().panLevel);
    // Both negative distances must arrive as 0. The variables start at 1 so that a read that did
    // nothing could not pass.
    EXPECT_EQ(FMOD_OK, channel->set3DMinMaxDistance(-2.0f, -5.0f));
    float minDistance = 1.0f;
    float maxDistance = 1.0f;
    EXPECT_EQ(FMOD_OK, channel->GetFMODChannel()->get3DMinMaxDistance(&minDistance, &maxDistance));
    EXPECT_FLOAT_EQ(0.0f, minDistance);
    EXPECT_FLOAT_EQ(0.0f, maxDistance);
}

TEST_F(SoundManagerTest, AChannelWithoutKitChannelIsVirtualNotPlayingAndStopDestroysItAtOnce)
{
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle = Handle(kBackgroundMode);
    SoundChannel channel = handle.CreateChannel(false);
    // A second reference to the same instance, to show that destroying the instance nulls every
    // copy and not just the one Stop was called on.
    SoundChannel copy = channel;
    bool flag = false;
    EXPECT_EQ(FMOD_OK, channel->isVirtual(&flag));
    EXPECT_TRUE(flag);
    flag = true;
    EXPECT_EQ(FMOD_OK, channel->isPlaying(&flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(1u, Sounds().GetChannels().Size());
    // There is no kit channel whose end callback could clean up, so Stop itself must take the
    // instance out of the manager's list and out of the sound's pending list.
    channel->Stop();
    EXPECT_TRUE(channel.IsNull());
    EXPECT_TRUE(copy.IsNull());
    EXPECT_TRUE(Sounds().GetChannels().IsEmpty());
    EXPECT_TRUE(handle.GetInstance()->GetPendingChannels().IsEmpty());
}

TEST_F(SoundManagerTest, AStoppedOrEndedKitChannelDestroysItsInstanceThroughTheEndCallback)
{
    SoundHandle handle = Handle();
    SoundChannel stopped = handle.CreateChannel(true);
    SoundChannel ending = handle.CreateChannel(false);
    ASSERT_TRUE(stopped.IsValid() && ending.IsValid());
    // Here a kit channel exists and its end callback destroys the instance. That happens before
    // Stop returns, as no frame runs before the next check.
    stopped->Stop();
    EXPECT_TRUE(stopped.IsNull());
    // 4800 frames at the mix rate end within a few blocks.
    for (int frame = 0; frame < 10 && ending.IsValid(); ++frame)
        Frame();
    EXPECT_TRUE(ending.IsNull());
    EXPECT_TRUE(Sounds().GetChannels().IsEmpty());
}

TEST_F(SoundManagerTest, ReleasingTheLastHandleOfALoadedSoundDisposesItAndTheNextUpdateDestroysIt)
{
    SoundHandle handle = Handle();
    EXPECT_EQ(1u, Sounds().GetLoadedCount());
    // Giving up the last handle moves a loaded sound to the disposed list at once, but it is
    // destroyed in the next update and not here.
    handle.Release();
    EXPECT_EQ(1u, Sounds().GetDisposedCount());
    EXPECT_EQ(0u, Sounds().GetLoadedCount());
    Frame();
    EXPECT_EQ(0u, Sounds().GetDisposedCount());
}

TEST_F(SoundManagerTest, ReleasingTheLastHandleOfALoadingSoundLeavesItLoadedAndShareable)
{
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle = Handle(kBackgroundMode);
    // The raw pointer does not keep the sound alive; it is kept to recognise the same instance
    // later.
    SoundHandle::Instance* instance = handle.GetInstance();
    // Unlike a loaded sound, one that is still loading is not disposed here. It goes on to the
    // loaded list without a handle, and a later request with the same mode picks it up.
    handle.Release();
    EXPECT_EQ(0u, Sounds().GetDisposedCount());
    EXPECT_EQ(1u, Sounds().GetLoadingCount());
    FinishLoading();
    EXPECT_EQ(1u, Sounds().GetLoadedCount());
    EXPECT_EQ(instance, Handle(kBackgroundMode).GetInstance());
}

TEST_F(SoundManagerTest, ADisposedSoundStopsItsChannelsNullsItsHandlesAndIsDestroyedByTheNextUpdate)
{
    SoundHandle handle = Handle();
    SoundHandle other = handle;
    SoundChannel channel = handle.CreateChannel(true);
    ASSERT_TRUE(channel.IsValid());
    // Dispose works on the instance however many handles still refer to it, so both handles and
    // the channel turn null together.
    handle.GetInstance()->Dispose();
    EXPECT_TRUE(handle.IsNull());
    EXPECT_TRUE(other.IsNull());
    EXPECT_TRUE(channel.IsNull());
    // Asking a null handle for a channel is allowed and gives a null channel.
    EXPECT_TRUE(handle.CreateChannel(true).IsNull());
    EXPECT_EQ(1u, Sounds().GetDisposedCount());
    Frame();
    EXPECT_EQ(0u, Sounds().GetDisposedCount());
    EXPECT_EQ(0u, Sounds().GetLoadedCount());
}

TEST_F(SoundManagerTest, WaitingForADisposedSoundThatStaysLoadingGivesUpAfterTwoSecondsAndALaterUpdateDestroysIt)
{
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle = Handle(kBackgroundMode);
    // The sound is disposed while its open is still held, so it cannot be destroyed yet and stays
    // in the disposed list.
    handle.GetInstance()->Dispose();
    ConsoleCapture console;
    const auto start = std::chrono::steady_clock::now();
    // The flush has to run into its time limit, so this test takes about two seconds. It returns
    // false and leaves the sound in the list for a later update.
    EXPECT_FALSE(Sounds().FlushDisposedSounds());
    const float waited = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, SoundManager::kFlushTimeoutSeconds);
    EXPECT_TRUE(console.Contains("were still loading after 2 seconds")) << console.Text();
    EXPECT_EQ(1u, Sounds().GetDisposedCount());
    FinishLoading();
    Frame();
    EXPECT_EQ(0u, Sounds().GetDisposedCount());
}

TEST_F(SoundManagerTest, AChannelTheKitDefersOnALoadedSoundIsRetriedAtEachUpdate)
{
    AudioClip& clip = Clip();
    SoundHandle handle = Handle(kSampleMode, 0, 0, &clip);
    // The two failures are used up by CreateChannel and by the first Frame, so the retry in the
    // second Frame gets through.
    FMOD::Testing_FailCall("System::playSound", FMOD_ERR_NOTREADY, 2);
    ConsoleCapture console;
    SoundChannel channel = handle.CreateChannel(false);
    // A kit that is not ready does not fail the call: the caller gets a valid channel without a
    // kit channel, and the sound keeps it among its pending channels.
    ASSERT_TRUE(channel.IsValid());
    EXPECT_EQ(nullptr, channel->GetFMODChannel());
    EXPECT_EQ(1, console.Count("Streaming system overload -- deferring playback. FMOD Error: "));
    Frame();
    EXPECT_EQ(nullptr, channel->GetFMODChannel()) << "deferred a second time";
    EXPECT_EQ(1, console.Count("Streaming system overload")) << "a retry's deferral is quiet";
    Frame();
    ASSERT_NE(nullptr, channel->GetFMODChannel());
    EXPECT_TRUE(handle.GetInstance()->GetPendingChannels().IsEmpty());
}

TEST_F(SoundManagerTest, PlayFailuresAreLoggedForTheClipAndGiveNoChannel)
{
    struct Case
    {
        FMOD_RESULT result;
        const char* message;
    };
    const Case cases[] = {
        {FMOD_ERR_CHANNEL_ALLOC, "Ran out of virtual channels. Sound will not be played."},
        {FMOD_ERR_INTERNAL, "Sound could not be played. FMOD Error: "},
    };
    AudioClip& clip = Clip();
    SoundHandle handle = Handle(kSampleMode, 0, 0, &clip);
    for (const Case& c : cases)
    {
        // One failure per case, used up by the CreateChannel below. Unlike FMOD_ERR_NOTREADY,
        // these results are final: no channel is left behind to be retried.
        FMOD::Testing_FailCall("System::playSound", c.result, 1);
        ConsoleCapture console;
        EXPECT_TRUE(handle.CreateChannel(false).IsNull());
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        EXPECT_TRUE(Sounds().GetChannels().IsEmpty());
    }
}

TEST_F(SoundManagerTest, APCMPositionTheKitIsNotReadyForIsSentAgainEveryFrameUntilTaken)
{
    SoundHandle handle = Handle();
    // The channel stays paused, so the position read at the end is still exactly the one that was
    // set.
    SoundChannel channel = handle.CreateChannel(true);
    // The first failure meets SetPositionPCM itself, which still returns FMOD_OK, and the second
    // meets the first Frame. The second Frame then delivers the position and clears the bit.
    FMOD::Testing_FailCall("Channel::setPosition", FMOD_ERR_NOTREADY, 2);
    EXPECT_EQ(FMOD_OK, channel->SetPositionPCM(1000));
    typedef SoundChannelInstance::ParameterBuffer Buffer;
    EXPECT_NE(0u, channel->GetParameters().pending & Buffer::kPositionPCM);
    Frame();
    EXPECT_NE(0u, channel->GetParameters().pending & Buffer::kPositionPCM);
    Frame();
    EXPECT_EQ(0u, channel->GetParameters().pending & Buffer::kPositionPCM);
    unsigned int position = 0;
    EXPECT_EQ(FMOD_OK, channel->GetFMODChannel()->getPosition(&position, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(1000u, position);
}

TEST_F(SoundManagerTest, AResourceBeyondTheKitsThirtyTwoBitRangeIsRefusedAndLogged)
{
    StreamedResource resource = Resource(m_Name);
    // This is 2^32, one more than 32 bits can hold. Cut down to 32 bits it would become 0 and
    // point at the start of the file, so the manager must refuse it before calling the kit.
    resource.m_Offset = 0x100000000ull;
    ConsoleCapture console;
    EXPECT_TRUE(Sounds().GetHandle(resource, 0, kSampleMode, 0, nullptr, false).IsNull());
    EXPECT_TRUE(console.Contains("lie beyond the 4 GiB")) << console.Text();
    EXPECT_EQ(0u, Sounds().GetLoadedCount());
}

TEST_F(SoundManagerTest, ACorruptOrMissingFileIsLoggedWithItsResourceAndGivesNoSound)
{
    const char garbage[] = "VCLP\x01\x00\x00\x00\xff\xff\xff\xff";
    ASSERT_FALSE(m_Folder.WriteFile("bad.clip", garbage, sizeof(garbage)).empty());
    // sizeof counts the closing zero of the literal as well, the same length that was written. The
    // missing.clip of the loop below has neither a file nor an entry here.
    m_FileSizes["bad.clip"] = sizeof(garbage);
    for (const char* name : {"bad.clip", "missing.clip"})
    {
        ConsoleCapture console;
        EXPECT_TRUE(Sounds().GetHandle(Resource(name), 0, kSampleMode, 0, nullptr, false).IsNull());
        EXPECT_TRUE(console.Contains(std::string("Error: Cannot create FMOD::Sound instance for resource ") + name))
            << console.Text();
    }
}

TEST_F(SoundManagerTest, ABackgroundOpenThatFailsDisposesItsSoundAndItsWaitingChannels)
{
    const char garbage[] = "VCLP\x01\x00\x00\x00\xff\xff\xff\xff";
    ASSERT_FALSE(m_Folder.WriteFile("bad.clip", garbage, sizeof(garbage)).empty());
    m_FileSizes["bad.clip"] = sizeof(garbage);
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle = Sounds().GetHandle(Resource("bad.clip"), 0, kBackgroundMode, 0, nullptr, false);
    // A blocking open would have returned a null handle for this file. In the background the
    // failure is not known yet, so both the handle and the channel are valid until loading
    // finishes.
    ASSERT_FALSE(handle.IsNull());
    SoundChannel channel = handle.CreateChannel(false);
    FinishLoading();
    EXPECT_TRUE(handle.IsNull());
    EXPECT_TRUE(channel.IsNull());
    Frame();
    EXPECT_EQ(0u, Sounds().GetDisposedCount());
}

TEST_F(SoundManagerTest, AnMP3ClipLoopsFromItsPrimingSamplesAndAStoredLengthThatIsNoNumberIsRefused)
{
    // The shared ramp of 4800 frames is too short for a loop end of 46212, so a longer container
    // takes its place.
    m_Name = WriteContainer("long.clip", {RampEntry(96000)});
    struct Case
    {
        float length;
        unsigned int start;
        unsigned int end;
        bool logged;
    };
    // The loop end is the start plus length times frequency: 2112 + 1.0 * 44100 = 46212. A length
    // of -5 would end before the start and is raised to 2112. NaN fails every ordered comparison,
    // so clamping cannot catch it; the sound keeps its full range of 0 to 95999 and a message is
    // logged.
    const Case cases[] = {
        {1.0f, 2112, 46212, false},
        // Clamped first: the kit then takes the sound's last frame.
        {1.0e12f, 2112, 95999, false},
        {-5.0f, 2112, 2112, false},
        {std::numeric_limits<float>::quiet_NaN(), 0, 95999, true},
    };
    for (const Case& c : cases)
    {
        AudioClip& clip = Clip();
        clip.SetCompressionFormat(7);
        clip.SetFrequency(44100);
        clip.SetLength(c.length);
        ConsoleCapture console;
        // A new sound is forced so that a case cannot get the sound of an earlier one, with the
        // loop points already set on it.
        SoundHandle handle = Handle(kSampleMode, 0, 0, &clip, true);
        ASSERT_FALSE(handle.IsNull());
        unsigned int start = 1;
        unsigned int end = 1;
        EXPECT_EQ(FMOD_OK, handle->GetFMODSound()->getLoopPoints(&start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCM));
        EXPECT_EQ(c.start, start) << c.length;
        EXPECT_EQ(c.end, end) << c.length;
        EXPECT_EQ(c.logged, console.Contains("loop end is not a number")) << console.Text();
    }
}

TEST_F(SoundManagerTest, UnloadingAClipDisposesItsSoundsAndWaitsForThemToBeDestroyed)
{
    AudioClip& clip = Clip();
    AudioClip& other = Clip();
    // The three sounds differ in sub-sound or mode, so none is shared: one belongs to the clip,
    // one to no clip and one to another clip.
    SoundHandle handle = Handle(kSampleMode, 0, 0, &clip);
    SoundHandle unowned = Handle(kSampleMode, 1);
    SoundHandle others = Handle(kSampleMode | FMOD_LOOP_NORMAL, 0, 0, &other);
    // The clip gets its resource just now, which lets UnloadClip match the sound without an owner
    // by resource.
    clip.SetResource(Resource(m_Name));
    Sounds().RegisterModifiedClip(clip);
    EXPECT_TRUE(Sounds().IsModifiedClip(clip));
    Sounds().UnloadClip(clip);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_TRUE(unowned.IsNull()) << "a sound of no clip with the clip's resource goes too";
    EXPECT_FALSE(others.IsNull()) << "another clip's sound stays";
    // No frame has run, so UnloadClip itself must have waited until its disposed sounds were
    // destroyed.
    EXPECT_EQ(0u, Sounds().GetDisposedCount());
    EXPECT_FALSE(Sounds().IsModifiedClip(clip));
}

TEST_F(SoundManagerTest, TheRolloffCallbackAnswersTheChannelInstancesAttenuation)
{
    SoundHandle handle = Handle();
    SoundChannel channel = handle.CreateChannel(false);
    // Set before the first frame, since the whole output file is checked and one block at full
    // volume would fail it. The sound is opened as 3D, so the kit asks for its rolloff.
    channel->SetDistanceAttenuation(0.0f);
    Frame();
    Frame();
    const std::vector<float> samples = AudioTesting::ReadWavSamples(m_WavPath);
    // The loop below would pass on an empty file, so there must be output to check.
    ASSERT_FALSE(samples.empty());
    for (float sample : samples)
        ASSERT_EQ(0.0f, sample);
}

TEST_F(SoundManagerTest, SoundManagerOperationsOffTheMainThreadHaltOnTheTrapNamingTheOperation)
{
    // The threadsafe style runs the test binary anew for the child instead of carrying on from a
    // bare fork, which matters as the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SoundManager* manager = &Sounds();
    // EXPECT_DEATH matches the pattern against the child's stderr, so the capture has to echo
    // there. The join keeps the child in the statement until Update has halted it.
    EXPECT_DEATH(
        {
            ConsoleCapture console(ConsoleCapture::kEchoStderr);
            std::thread other([manager] { manager->Update(); });
            other.join();
        },
        "Function void SoundManager::Update\\(\\) may only be called from main thread!");
}
} // namespace
