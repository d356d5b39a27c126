/*
 * Checks how the loader routes a clip's audio, and how the sample ring beneath it keeps frames
 * whole. Tests add records to m_Playback and open a scripted movie; the loader then taps each
 * audio track into a sink, leaves it to the player or switches it off. Records and the audio
 * interface must be in place before the open, because sinks are made during it. Scripted cycles
 * push samples through a tap into the ring, where they are read back. The last three tests need no
 * loader.
 */
#include "Runtime/iOS/Tests/MediaLoaderTestFixture.h"

#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/iOS/VideoAudioSink.h"

#include <cstring>

namespace
{
// The sink only asks whether the audio slot is filled; any address stands in for the module.
IAudio* StandInAudio()
{
    static int s_Token;
    return reinterpret_cast<IAudio*>(&s_Token);
}

class MediaLoaderAudioTest : public MediaLoaderTest
{
protected:
    void SetUp() override
    {
        MediaLoaderTest::SetUp();
        ObjectTestSupport::PrepareTypeRegistry();
        m_Source = Object::Produce<GameObject>();
        ASSERT_NE(m_Source, nullptr);
    }
    void TearDown() override
    {
        // The base goes down first, while the source still exists; deleting the source earlier
        // would leave a targeted record referring to a deleted object.
        MediaLoaderTest::TearDown();
        SetAudioInterface(nullptr);
        Object::Delete(m_Source);
    }

    // Record i belongs to audio track i, so the order of calls matters. A targeted record asks for
    // a tap and a sink, a null target leaves the track to the player. Sink and channel count start
    // empty so that a test can see the loader fill them.
    void AddRecord(bool targeted, bool enabled = true)
    {
        VideoAudioTrackInfo info;
        info.targetAudioSource = PPtr<Object>(targeted ? m_Source : nullptr);
        info.sink = nullptr;
        info.channelCount = 0;
        info.enabled = enabled;
        info.outputActive = true;
        m_Playback.GetAudioTracks().push_back(info);
    }

    // Audio tracks are appended behind the one track that Movie() brings, so audio track i is
    // media.tracks[i + 1].
    static AVScriptedMedia MovieWithAudio(size_t tracks)
    {
        AVScriptedMedia media = Movie();
        for (size_t i = 0; i < tracks; ++i)
            media.tracks.push_back(AudioTrack());
        return media;
    }

    // The second channel is the negative of the first and both move by 1 per frame, so a value
    // tells its channel and frame: with base 5, frame 10 holds 15 and -15.
    static std::vector<std::vector<float>> Stereo(int frames, float base)
    {
        std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(frames)));
        for (int k = 0; k < frames; ++k)
        {
            channels[0][static_cast<size_t>(k)] = base + k;
            channels[1][static_cast<size_t>(k)] = -(base + k);
        }
        return channels;
    }

    AVMutableAudioMix* Mix() const { return m_Loader->GetPlayerItem()->GetAudioMix().Get(); }

    GameObject* m_Source = nullptr;
};

TEST_F(MediaLoaderAudioTest, AClipWithoutAudioTracksInstallsNoMix)
{
    ASSERT_TRUE(OpenScripted(Movie()));
    EXPECT_TRUE(m_Loader->IsReady());
    EXPECT_EQ(m_Loader->GetNumAudioTracks(), 0);
    EXPECT_EQ(Mix(), nullptr);
    EXPECT_EQ(m_Loader->GetPlayerItem()->GetAudioMixChangeCount(), 0);
    EXPECT_TRUE(m_Loader->ConfigureAudioOutput());
}

TEST_F(MediaLoaderAudioTest, ATargetedTrackIsTappedIntoItsSinkAndTheOtherPlaysDirect)
{
    SetAudioInterface(StandInAudio());
    AddRecord(true);
    AddRecord(false);
    ASSERT_TRUE(OpenScripted(MovieWithAudio(2)));
    ASSERT_TRUE(m_Loader->IsReady());
    ASSERT_EQ(m_Loader->GetNumAudioTracks(), 2);
    EXPECT_NE(m_Loader->GetAudioTaps()[0], nullptr);
    EXPECT_EQ(m_Loader->GetAudioTaps()[1], nullptr);
    // Entries are indexed by track, so the list must reach index 1 and has two entries although
    // one track plays direct.
    ASSERT_EQ(m_Loader->GetDirectAudioInfoCount(), 2u);
    EXPECT_EQ(m_Loader->GetDirectAudioVolume(1), 1.0f);
    EXPECT_FALSE(m_Loader->GetDirectAudioMute(1));
    ASSERT_NE(Mix(), nullptr);
    ASSERT_EQ(Mix()->inputParameters.size(), 1u);
    EXPECT_EQ(Mix()->inputParameters[0]->GetAudioTapProcessor(), m_Loader->GetAudioTaps()[0]);

    VideoAudioTrackInfo& record = m_Playback.GetAudioTracks()[0];
    EXPECT_EQ(record.channelCount, 2);
    ASSERT_NE(record.sink, nullptr);
    EXPECT_EQ(record.sink->ring.capacity, 524288u) << "largest power of two not above 2 x 44100 x 8 - 1";

    // One cycle: the tap takes the samples, interleaved, and the player plays silence.
    std::vector<std::vector<float>> played;
    ASSERT_TRUE(AVScriptRunAudioCycle(m_Loader->GetPlayerItem(), 0, 1024, Stereo(1024, 1.0f), &played));
    ASSERT_EQ(played.size(), 2u);
    EXPECT_TRUE(played[0].empty());
    std::vector<float> ring(2048);
    // 1024 stereo frames are 2048 samples; the last frame holds 1 + 1023 = 1024 and its negative.
    // Reading them all empties the ring for the overflow step below.
    EXPECT_EQ(SampleRing::Read(record.sink->ring, ring.data(), 2048, 2), 2048u);
    EXPECT_EQ(ring[0], 1.0f);
    EXPECT_EQ(ring[1], -1.0f);
    EXPECT_EQ(ring[2046], 1024.0f);
    EXPECT_EQ(ring[2047], -1024.0f);
    EXPECT_FALSE(AVScriptRunAudioCycle(m_Loader->GetPlayerItem(), 1, 1024, Stereo(1024, 1.0f), &played))
        << "the direct track has no tap";

    // A cycle larger than prepared plays through untouched.
    ASSERT_TRUE(AVScriptRunAudioCycle(m_Loader->GetPlayerItem(), 0, 1024, Stereo(2048, 5.0f), &played));
    ASSERT_EQ(played[0].size(), 2048u);
    EXPECT_EQ(played[1][10], -15.0f);
    // A failed fetch of the source is a silent cycle.
    ASSERT_TRUE(AVScriptRunAudioCycle(m_Loader->GetPlayerItem(), 0, 1024, Stereo(512, 5.0f), &played, true));
    EXPECT_TRUE(played[0].empty());
    // Still the 2048 floats of 4 bytes from the first cycle: neither the oversized nor the failed
    // cycle pushed anything.
    EXPECT_EQ(record.sink->ring.writeCounter.load(), 2048u * 4);

    // A ring with room for only 1000 frames takes 1000 and drops the rest with a warning.
    const uint32_t frames = record.sink->ring.capacity / 8 - 1000;
    std::vector<float> filler(frames * 2, 0.0f);
    ASSERT_EQ(SampleRing::Write(record.sink->ring, filler.data(), frames * 2, 2), frames * 2);
    {
        ConsoleCapture capture;
        ASSERT_TRUE(AVScriptRunAudioCycle(m_Loader->GetPlayerItem(), 0, 1024, Stereo(1024, 1.0f), &played));
        EXPECT_EQ(capture.Count("VideoPlayback audio buffer overflow.  24 sample frames discarded."), 1);
    }
    // The counters are not reduced to the capacity, so their unsigned difference is the number of
    // bytes held; a difference equal to the capacity means full.
    EXPECT_EQ(record.sink->ring.writeCounter.load() - record.sink->ring.readCounter.load(), record.sink->ring.capacity);

    // Stopped: cycles are still silenced but push nothing.
    const uint32_t written = record.sink->ring.writeCounter.load();
    m_Loader->StopOutput();
    ASSERT_TRUE(AVScriptRunAudioCycle(m_Loader->GetPlayerItem(), 0, 1024, Stereo(1024, 1.0f), &played));
    EXPECT_TRUE(played[0].empty());
    EXPECT_EQ(record.sink->ring.writeCounter.load(), written);
}

TEST_F(MediaLoaderAudioTest, WithoutAnAudioManagerATargetedTrackEndsTheAudioSetUpAndTheVideoStillPlays)
{
    // No audio interface is set, so no sink can be made. That fails the audio set-up alone:
    // ConfigureAudioOutput returns false, yet the loader becomes ready.
    AddRecord(true);
    ASSERT_TRUE(OpenScripted(MovieWithAudio(1)));
    EXPECT_TRUE(m_Loader->IsReady());
    EXPECT_EQ(m_Playback.GetAudioTracks()[0].sink, nullptr);
    EXPECT_EQ(Mix(), nullptr);
    EXPECT_FALSE(m_Loader->ConfigureAudioOutput());
}

TEST_F(MediaLoaderAudioTest, ADisabledTrackIsDisabledOnTheItemAndGetsNothing)
{
    SetAudioInterface(StandInAudio());
    AddRecord(true, false);
    ASSERT_TRUE(OpenScripted(MovieWithAudio(1)));
    EXPECT_EQ(m_Loader->GetAudioTaps()[0], nullptr);
    EXPECT_EQ(m_Loader->GetDirectAudioInfoCount(), 0u);
    // A mix is installed even so, with no parameters in it, whereas a clip without audio tracks
    // gets none at all.
    ASSERT_NE(Mix(), nullptr);
    EXPECT_TRUE(Mix()->inputParameters.empty());
    for (const AVRef<AVPlayerItemTrack>& track : m_Loader->GetPlayerItem()->GetTracks())
        EXPECT_EQ(track->IsEnabled(), track->assetTrack->mediaType == AVMediaTypeVideo);
}

TEST_F(MediaLoaderAudioTest, DirectVolumeAndMuteInstallOneTracksMix)
{
    AddRecord(false);
    AddRecord(false);
    AVScriptedMedia media = MovieWithAudio(2);
    media.tracks[1].languageCode = "eng";
    media.tracks[2].hasFormatDescription = false;
    ASSERT_TRUE(OpenScripted(media));
    EXPECT_EQ(std::string(m_Loader->GetAudioLanguageCode(0).c_str()), "eng");
    EXPECT_TRUE(m_Loader->GetAudioLanguageCode(1).empty());
    EXPECT_TRUE(m_Loader->GetAudioLanguageCode(9).empty());
    EXPECT_EQ(m_Loader->GetNumAudioChannels(0), 2);
    EXPECT_EQ(m_Loader->GetNumAudioChannels(1), 0) << "no format description";
    EXPECT_EQ(m_Loader->GetNumAudioChannels(9), 0);

    AVPlayerItem* item = m_Loader->GetPlayerItem();
    const int installed = item->GetAudioMixChangeCount();
    m_Loader->SetDirectAudioMute(true, 0);
    ASSERT_EQ(item->GetAudioMixChangeCount(), installed + 1);
    ASSERT_EQ(Mix()->inputParameters.size(), 1u);
    EXPECT_EQ(Mix()->inputParameters[0]->GetVolume(), 0.0f);
    m_Loader->SetDirectAudioMute(true, 0);
    EXPECT_EQ(item->GetAudioMixChangeCount(), installed + 1) << "unchanged";
    // The track must stay silent while muted, so the new volume is just kept; unmuting installs
    // it, which is why the next mix carries 0.5 and not 1.
    m_Loader->SetDirectAudioVolume(0.5f, 0);
    EXPECT_EQ(item->GetAudioMixChangeCount(), installed + 1) << "muted: stored only";
    EXPECT_EQ(m_Loader->GetDirectAudioVolume(0), 0.5f);
    m_Loader->SetDirectAudioMute(false, 0);
    ASSERT_EQ(item->GetAudioMixChangeCount(), installed + 2);
    EXPECT_EQ(Mix()->inputParameters[0]->GetVolume(), 0.5f);
    m_Loader->SetDirectAudioVolume(0.25f, 1);
    ASSERT_EQ(item->GetAudioMixChangeCount(), installed + 3);
    EXPECT_EQ(Mix()->inputParameters[0]->GetTrack(),
              item->GetAsset()->GetTracksWithMediaType(AVMediaTypeAudio)[1].Get());
    // Index 2 is past the last audio track: the getters answer 0 and false, the setters install no
    // mix.
    EXPECT_EQ(m_Loader->GetDirectAudioVolume(2), 0.0f);
    EXPECT_FALSE(m_Loader->GetDirectAudioMute(2));
    m_Loader->SetDirectAudioVolume(0.1f, 2);
    m_Loader->SetDirectAudioMute(true, 2);
    EXPECT_EQ(item->GetAudioMixChangeCount(), installed + 3);
}

TEST_F(MediaLoaderAudioTest, StopOutputWaitsForRunningCyclesSoTheRecordsMayGo)
{
    SetAudioInterface(StandInAudio());
    AddRecord(true);
    ASSERT_TRUE(OpenScripted(MovieWithAudio(1)));
    ASSERT_NE(m_Loader->GetAudioTaps()[0], nullptr);
    // Starting a cycle does not wait for its end, so some may still run when StopOutput is called.
    // If it returned before they had left the sink, the release below would free a ring still
    // being written.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(AVScriptStartAudioCycle(m_Loader->GetPlayerItem(), 0, 256, Stereo(256, 0.0f)));
    m_Loader->StopOutput();
    // Once StopOutput returned no cycle touches the records: free them while cycles still run.
    m_Playback.ReleaseAudioSinks();
    // The sinks are released first, since clearing the list discards the records that point to
    // them.
    m_Playback.GetAudioTracks().clear();
    AVKitWaitIdle();
    EXPECT_TRUE(m_Loader->IsTerminated());
}

TEST_F(MediaLoaderAudioTest, CloseReleasesEachTapOnce)
{
    SetAudioInterface(StandInAudio());
    AddRecord(true);
    AddRecord(true);
    ASSERT_TRUE(OpenScripted(MovieWithAudio(2)));
    ASSERT_NE(m_Loader->GetAudioTaps()[1], nullptr);
    m_Loader->Close();
    ASSERT_EQ(m_Loader->GetAudioTaps().size(), 2u) << "the list keeps its length";
    EXPECT_EQ(m_Loader->GetAudioTaps()[0], nullptr);
    EXPECT_EQ(m_Loader->GetAudioTaps()[1], nullptr);
    m_Loader->Close();
    m_Loader.Reset();
    m_Loader = AVFoundationMediaLoader::Create(&m_Priv, false);
}

TEST(SampleRing, FramesNeverStraddleTheEndOfTheRing)
{
    struct Case
    {
        uint32_t channels;
        uint32_t start; // both counters
        uint32_t count; // samples offered
        uint32_t written;
        // Counters are in bytes and run past the capacity: 76 is offset 12 in the 64-byte ring.
        // Skipped end bytes count too, so a three-channel frame offered at 60 gives 60 + 4 + 12 =
        // 76.
        uint32_t writeCounterAfter;
    } cases[] = {
        {3, 60, 3, 3, 76},  // 4 bytes left at the end: skipped, the frame goes to the start
        {3, 48, 6, 6, 76},  // one frame before the end, one after the skipped 4 bytes
        {2, 0, 20, 16, 64}, // a full ring takes what fits
        {2, 56, 4, 4, 72},  // wraps exactly at the end
        {3, 0, 18, 15, 64}, // five frames fit before the end, the sixth finds the ring full
        {1, 10, 0, 0, 10},
    };
    for (const Case& c : cases)
    {
        uint8_t storage[64];
        SampleRing ring;
        ring.data = storage;
        ring.capacity = 64;
        ring.readCounter = c.start;
        ring.writeCounter = c.start;
        std::vector<float> samples(c.count);
        for (uint32_t i = 0; i < c.count; ++i)
            samples[i] = static_cast<float>(i + 1);
        EXPECT_EQ(SampleRing::Write(ring, samples.data(), c.count, c.channels), c.written)
            << c.channels << " " << c.start;
        EXPECT_EQ(ring.writeCounter.load(), c.writeCounterAfter) << c.channels << " " << c.start;
        // Asking for four samples more than offered forces an underrun. The -1 filling proves that
        // Read itself writes the zeros, and samples start at 1 so that none looks like padding.
        std::vector<float> out(c.count + 4, -1.0f);
        EXPECT_EQ(SampleRing::Read(ring, out.data(), c.count + 4, c.channels), c.written);
        for (uint32_t i = 0; i < c.written; ++i)
            EXPECT_EQ(out[i], samples[i]) << c.channels << " " << c.start << " sample " << i;
        for (uint32_t i = c.written; i < c.count + 4; ++i)
            EXPECT_EQ(out[i], 0.0f);
        // The reader must skip the same end bytes as the writer, or the counters would not meet:
        // after five three-channel frames both go from 60 to 64.
        EXPECT_EQ(ring.readCounter.load(), ring.writeCounter.load());
    }
}

TEST(SampleRing, AStreamOfOddFramesSurvivesManyWraps)
{
    uint8_t storage[256];
    SampleRing ring;
    ring.data = storage;
    ring.capacity = 256;
    // A frame of 5 floats is 20 bytes and 256 is 12 x 20 + 16, so 16 bytes at the end have to be
    // skipped on each wrap.
    const uint32_t channels = 5;
    float next = 0.0f;
    float expected = 0.0f;
    for (int round = 0; round < 500; ++round)
    {
        const uint32_t frames = static_cast<uint32_t>(round % 7) + 1;
        std::vector<float> samples(frames * channels);
        for (float& sample : samples)
            sample = next++;
        const uint32_t written = SampleRing::Write(ring, samples.data(), frames * channels, channels);
        ASSERT_EQ(written % channels, 0u);
        // More is offered than read on average, so the ring fills and Write takes just a part.
        // Taking the refused samples back keeps the stored stream without gaps, as the comparison
        // with expected needs.
        next -= static_cast<float>(frames * channels - written);
        std::vector<float> out((round % 3 + 1) * channels);
        const uint32_t read = SampleRing::Read(ring, out.data(), static_cast<uint32_t>(out.size()), channels);
        ASSERT_EQ(read % channels, 0u);
        for (uint32_t i = 0; i < read; ++i)
            ASSERT_EQ(out[i], expected++) << "round " << round;
    }
}

TEST(VideoAudioSink, TheRingIsTheLargestPowerOfTwoBelowEightSecondsOfBytes)
{
    // Channels x rate x 8 bounds the size: 1 x 48000 x 8 = 384000 gives 262144, and 6 x 48000 x 8
    // = 2304000 gives 2097152.
    EXPECT_EQ(GetVideoAudioRingCapacity(2, 44100), 524288u);
    EXPECT_EQ(GetVideoAudioRingCapacity(1, 48000), 262144u);
    EXPECT_EQ(GetVideoAudioRingCapacity(6, 48000), 2097152u);
    EXPECT_EQ(CreateVideoAudioSink(nullptr, 2, 44100), nullptr);
}
} // namespace
