/*
 * Checks playback on an opened loader: rates, seeks, looping, stalls and steps. A fast rate is
 * split in two: the composition is shortened by a multiplier and the player runs at the rest, so
 * the player's times are asset times divided by the multiplier. Changing the multiplier takes a
 * seek, and the loader counts as changing until that seek completes. Scripted events and
 * completions reach the loader in Pump, so tests post, pump and then look; with holdSeeks a seek
 * also waits for AVScriptCompleteSeek.
 */
#include "Runtime/iOS/Tests/MediaLoaderTestFixture.h"

#include <cmath>
#include <limits>

namespace
{
class MediaLoaderPlaybackTest : public MediaLoaderTest
{
protected:
    void OpenReady(AVScriptedMedia media = Movie())
    {
        ASSERT_TRUE(OpenScripted(media));
        ASSERT_TRUE(m_Loader->IsReady());
    }
    AVSeekRecord LastSeek() const { return m_Loader->GetPlayer()->GetSeeks().back(); }
    size_t SeekCount() const { return m_Loader->GetPlayer()->GetSeeks().size(); }
};

// The player rate is rate / multiplier, and the tolerance is half its size in seconds, on the side
// playback heads for: 3 gives 4, 0.75 and 0.375 after, -3 the same before. A multiplier in place
// may be kept: from 8, a rate of 5 plays at 0.625, but 3 would need 0.375 and moves to 4. The
// limit 2^30 is the largest power of two an int32_t holds.
TEST_F(MediaLoaderPlaybackTest, RatesArePlayedByAPowerOfTwoMultiplierAndTheRemainingPlayerRate)
{
    struct Case
    {
        float first; // brings the multiplier where the case starts; 0 leaves it at 1
        int32_t startMultiplier;
        float rate;
        int32_t multiplier;
        float playerRate;
        double toleranceBefore;
        double toleranceAfter;
    } cases[] = {
        {0.0f, 1, 1.0f, 1, 1.0f, 0.0, 0.5},
        {0.0f, 1, 8.0f, 8, 1.0f, 0.0, 0.5},
        {0.0f, 1, 3.0f, 4, 0.75f, 0.0, 0.375},
        {2.5f, 2, 2.9f, 2, 1.45f, 0.0, 0.725},
        {2.5f, 2, 0.9f, 1, 0.9f, 0.0, 0.45},
        {0.0f, 1, -2.0f, 1, -2.0f, 1.0, 0.0},
        {0.0f, 1, -3.0f, 4, -0.75f, 0.375, 0.0},
        {0.0f, 1, 0.25f, 1, 0.25f, 0.0, 0.125},
        {3.0f, 4, 0.25f, 1, 0.25f, 0.0, 0.125},
        {0.0f, 1, 2.0f, 1, 2.0f, 0.0, 1.0},
        {0.0f, 1, 16.0f, 16, 1.0f, 0.0, 0.5},
        {8.0f, 8, 5.0f, 8, 0.625f, 0.0, 0.3125},
        {8.0f, 8, 3.0f, 4, 0.75f, 0.0, 0.375},
        // Rates of any size: the multiplier stops at 2^30 and the player runs at the rest; the
        // seek tolerance stops at the clip's length (10 s).
        {0.0f, 1, 1.5e9f, 1 << 30, 1.5e9f / 1073741824.0f, 0.0, double(1.5e9f) * 0.5 / 1073741824.0},
        {0.0f, 1, 1e20f, 1 << 30, 1e20f / 1073741824.0f, 0.0, 10.0},
        {0.0f, 1, -3e38f, 1 << 30, -3e38f / 1073741824.0f, 10.0, 0.0},
    };
    for (const Case& c : cases)
    {
        // Each case opens its movie anew, so that the multiplier starts at 1 whatever the case
        // before left.
        m_Loader->Close();
        Register();
        AVScriptClear();
        OpenReady();
        if (c.first != 0.0f)
        {
            m_Loader->SetPlaybackRate(c.first);
            m_Loader->Play();
            Pump();
        }
        ASSERT_EQ(m_Loader->GetCompositionRateMultiplier(), c.startMultiplier) << c.first;
        ASSERT_FALSE(m_Loader->IsChangingCompositionRateMultiplier());
        // After a first rate the loader is already playing and this acts at once; otherwise the
        // rate is just stored and Play applies it.
        m_Loader->SetPlaybackRate(c.rate);
        if (c.first == 0.0f)
            m_Loader->Play();
        EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), c.multiplier) << c.rate;
        EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), c.playerRate) << c.rate;
        const AVSeekRecord seek = LastSeek();
        // Tolerances are at the track's time scale (600).
        EXPECT_NEAR(CMTimeGetSeconds(seek.toleranceBefore), c.toleranceBefore, 1.0 / 600) << c.rate;
        EXPECT_NEAR(CMTimeGetSeconds(seek.toleranceAfter), c.toleranceAfter, 1.0 / 600) << c.rate;
        EXPECT_EQ((c.rate > 0.0f ? seek.toleranceAfter : seek.toleranceBefore).timescale, 600);
        // The whole 10 s clip is squeezed: a multiplier of 8 leaves a composition of 1.25 s.
        EXPECT_NEAR(CMTimeGetSeconds(m_Loader->GetComposition()->GetDuration()), 10.0 / c.multiplier, 1e-6) << c.rate;
        EXPECT_EQ(m_Loader->IsChangingCompositionRateMultiplier(), c.multiplier != c.startMultiplier) << c.rate;
        Pump();
        EXPECT_FALSE(m_Loader->IsChangingCompositionRateMultiplier());
        EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), c.multiplier) << c.rate;
        EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), c.playerRate) << c.rate;
        EXPECT_TRUE(m_Loader->IsPlaying());
    }
}

TEST_F(MediaLoaderPlaybackTest, TheSameRateAgainChangesNothing)
{
    OpenReady();
    m_Loader->Play();
    EXPECT_FLOAT_EQ(m_Loader->GetPlaybackRate(), 1.0f) << "a rate of 0 becomes 1";
    EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), 1.0f);
    Pump();
    const int pauses = m_Loader->GetPlayer()->GetPauseCount();
    const size_t seeks = SeekCount();
    // The counts were taken after the pump, so a further pause or seek could come from this call
    // alone.
    m_Loader->SetEffectivePlayerRate(1.0f);
    EXPECT_EQ(m_Loader->GetPlayer()->GetPauseCount(), pauses);
    EXPECT_EQ(SeekCount(), seeks);
    m_Loader->Pause();
    EXPECT_FALSE(m_Loader->IsPlaying());
    m_Loader->SetPlaybackRate(4.0f);
    EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 1) << "a paused loader only stores the rate";
}

TEST_F(MediaLoaderPlaybackTest, ARateThatIsNotFiniteIsRefusedAndTheCurrentOneStays)
{
    OpenReady();
    m_Loader->SetPlaybackRate(3.0f);
    m_Loader->Play();
    Pump();
    ASSERT_EQ(m_Loader->GetCompositionRateMultiplier(), 4);
    ASSERT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), 0.75f);
    const int pauses = m_Loader->GetPlayer()->GetPauseCount();
    const size_t seeks = SeekCount();
    const float kInfinity = std::numeric_limits<float>::infinity();
    // NaN differs from every number, itself included, so a check for an unchanged rate would let
    // it through. Both entry points are tried, each call with a fresh capture, so that one message
    // per call can be counted.
    for (const float rate : {std::numeric_limits<float>::quiet_NaN(), kInfinity, -kInfinity})
    {
        for (const bool effective : {false, true})
        {
            ConsoleCapture capture;
            if (effective)
                m_Loader->SetEffectivePlayerRate(rate);
            else
                m_Loader->SetPlaybackRate(rate);
            EXPECT_EQ(capture.Count("is not a finite number; the playback rate stays 3.000000."), 1)
                << rate << " " << effective << capture.Text();
            EXPECT_FLOAT_EQ(m_Loader->GetPlaybackRate(), 3.0f);
            EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 4);
            EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), 0.75f);
            EXPECT_EQ(m_Loader->GetPlayer()->GetPauseCount(), pauses);
            EXPECT_EQ(SeekCount(), seeks);
        }
    }
    m_Loader->Pause();
    m_Loader->Play();
    EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), 0.75f) << "playing again uses the kept rate";
}

TEST_F(MediaLoaderPlaybackTest, TheTimeWhileTheMultiplierChangesIsThePendingSeek)
{
    AVScriptedMedia media = Movie();
    media.holdSeeks = true;
    OpenReady(media);
    m_Loader->SeekTo(CMTimeMake(4000, 1000));
    AVScriptCompleteSeek(m_Loader->GetPlayer());
    Pump();
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(m_Loader->GetCurrentTime()), 4.0);
    // The asset time of 4 s becomes 4 / 8 = 0.5 s in the composition. While that seek is held, the
    // current time is taken from its target: 0.5 x 8 = 4 s.
    m_Loader->SetPlaybackRate(8.0f);
    m_Loader->Play();
    EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 8);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(LastSeek().time), 0.5) << "composition time";
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(m_Loader->GetCurrentTime()), 4.0);
    Pump();
    EXPECT_TRUE(m_Loader->IsChangingCompositionRateMultiplier()) << "the seek is held";
    // The next change waits for the held seek, so meanwhile the player takes up the difference: 20
    // / 8 = 2.5. The completion then moves to 16, leaving 20 / 16 = 1.25, with a new seek that has
    // to be completed in turn.
    m_Loader->SetPlaybackRate(20.0f);
    EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 8) << "a waiting change keeps the multiplier";
    EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), 2.5f);
    AVScriptCompleteSeek(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 16) << "the completion picks the new rate's multiplier";
    AVScriptCompleteSeek(m_Loader->GetPlayer());
    Pump();
    EXPECT_FALSE(m_Loader->IsChangingCompositionRateMultiplier());
    EXPECT_NEAR(CMTimeGetSeconds(m_Loader->GetCurrentTime()), 4.0, 1e-3);
}

TEST_F(MediaLoaderPlaybackTest, ASeekBeforeTheTracksAreKnownUsesTheAssetTime)
{
    AVScriptedMedia media = Movie();
    media.itemStatus = AVPlayerItemStatusUnknown;
    ASSERT_TRUE(OpenScripted(media));
    ASSERT_NE(m_Loader->GetPlayer(), nullptr);
    // The multiplier is 0 until the tracks are known. Dividing the seek time by it would give no
    // valid time, so the time must go to the player unchanged.
    ASSERT_EQ(m_Loader->GetCompositionRateMultiplier(), 0);
    m_Loader->SeekTo(CMTimeMake(2, 1));
    ASSERT_TRUE(CMTIME_IS_VALID(LastSeek().time));
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(LastSeek().time), 2.0);
    EXPECT_EQ(m_Loader->CopyPixelBufferForItemTime(CMTimeMake(1, 1)), nullptr);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(m_Loader->GetCurrentTime()), 0.0) << "not ready";
    AVScriptReportItemStatus(m_Loader->GetPlayerItem(), AVPlayerItemStatusReadyToPlay, nullptr);
    Pump();
    EXPECT_EQ(m_Ready, 1);
}

TEST_F(MediaLoaderPlaybackTest, LoopingSeeksToTheStartAndStillReportsEachEnd)
{
    m_Loader->SetLoop(true);
    OpenReady();
    EXPECT_FALSE(m_Loader->GetLoop()) << "before readiness SetLoop does nothing";
    m_Loader->SetLoop(false);
    EXPECT_EQ(m_Loader->GetPlayer()->GetActionAtItemEnd(), AVPlayerActionAtItemEndPause);
    AVScriptReachEnd(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Ends, 1);
    const size_t seeks = SeekCount();
    m_Loader->SetLoop(true);
    EXPECT_TRUE(m_Loader->GetLoop());
    EXPECT_EQ(m_Loader->GetPlayer()->GetActionAtItemEnd(), AVPlayerActionAtItemEndNone);
    // Each end is pumped before the next is posted, so each is reported and answered by its own
    // seek to 0. With the end before looping that makes 3 ends, but 2 new seeks.
    AVScriptReachEnd(m_Loader->GetPlayer());
    Pump();
    AVScriptReachEnd(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Ends, 3);
    EXPECT_EQ(SeekCount(), seeks + 2);
    EXPECT_EQ(CMTimeGetSeconds(LastSeek().time), 0.0);
}

TEST_F(MediaLoaderPlaybackTest, AnEndWhileTheMultiplierChangesIsIgnored)
{
    AVScriptedMedia media = Movie();
    media.holdSeeks = true;
    OpenReady(media);
    // Moving to a multiplier of 8 starts a seek that is held, so the end below arrives in the
    // middle of the change and must not be counted.
    m_Loader->SetPlaybackRate(8.0f);
    m_Loader->Play();
    AVScriptReachEnd(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Ends, 0);
}

TEST_F(MediaLoaderPlaybackTest, AStallIsLoggedAndAnsweredByASeekToTheCurrentTime)
{
    OpenReady();
    m_Loader->SetPlaybackRate(1.0f);
    m_Loader->Play();
    m_Loader->SeekTo(CMTimeMake(2, 1));
    Pump();
    const size_t seeks = SeekCount();
    ConsoleCapture capture;
    // The multiplier is 1, so the player's 2 s are also the asset's. Zero tolerances resume at
    // exactly that time, and the rate of 1 is kept.
    AVScriptPostStall(m_Loader->GetPlayerItem());
    Pump();
    EXPECT_EQ(capture.Count(
                  "Video playback stalled at 2.00s. Forcing resume.\n\nUnable to maintain real-time playback of clip."),
              1);
    ASSERT_EQ(SeekCount(), seeks + 1);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(LastSeek().time), 2.0);
    EXPECT_EQ(CMTimeGetSeconds(LastSeek().toleranceBefore), 0.0);
    EXPECT_EQ(CMTimeGetSeconds(LastSeek().toleranceAfter), 0.0);
    EXPECT_FLOAT_EQ(m_Loader->GetPlayer()->GetRate(), 1.0f);
}

TEST_F(MediaLoaderPlaybackTest, SeekCallbacksAndStop)
{
    AVScriptedMedia media = Movie();
    media.holdSeeks = true;
    OpenReady(media);
    m_Loader->SeekTo(CMTimeMake(3, 1), true, &OnSeek, this, kCMTimeZero, kCMTimeZero);
    m_Loader->SeekTo(CMTimeMake(5, 1), false, nullptr, nullptr, kCMTimeZero, kCMTimeZero);
    // The second seek replaced the first together with its callback. The second one completes, and
    // it was asked to report nothing, so the count stays 0.
    AVScriptCompleteSeek(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Seeks, 0) << "the completed seek did not ask for callbacks, the interrupted one reports nothing";

    m_Loader->SeekTo(CMTimeMake(3, 1), true, &OnSeek, this, kCMTimeZero, kCMTimeZero);
    AVScriptCompleteSeek(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Seeks, 1);

    m_Loader->SeekTo(CMTimeMake(4, 1), true, &OnSeek, this, kCMTimeZero, kCMTimeZero);
    m_Loader->Play();
    // Stop itself seeks to 0. Completing that seek must not fire the callback stored for the seek
    // to 4 s.
    m_Loader->Stop();
    EXPECT_FALSE(m_Loader->IsPlaying());
    EXPECT_EQ(CMTimeGetSeconds(LastSeek().time), 0.0);
    AVScriptCompleteSeek(m_Loader->GetPlayer());
    Pump();
    EXPECT_EQ(m_Seeks, 1) << "Stop cleared the stored seek callback";
}

TEST_F(MediaLoaderPlaybackTest, StepsGoOneFrameForward)
{
    OpenReady();
    ASSERT_TRUE(m_Loader->CanStep());
    m_Loader->StepForwards();
    EXPECT_EQ(m_Loader->GetPlayerItem()->GetStepCount(), 1);
    m_Loader->Close();
    EXPECT_FALSE(m_Loader->CanStep());
    // After Close there is nothing to step, and the call has to return without needing an item.
    m_Loader->StepForwards();
}
} // namespace
