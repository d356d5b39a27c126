/*
 * Takes VideoPlayer through loading, playing, seeking, errors and unloading, mostly with media
 * scripted for a URL instead of real files. The media kit works on its own and posts reports to
 * the main queue, so a test registers a script, loads its URL, settles until kit and queue are
 * both quiet, and then reads the player's state and the calls the delegate recorded. Scripts are
 * shared between tests, so the fixture clears them before and after. The order matters: a script
 * must be registered before its URL is loaded, and playing is refused until the ready report has
 * been handled.
 */
#include "Classes/Virel/VideoPlayer.h"

#include "Kits/AVFoundation/AVAssetReader.h"
#include "Kits/AVFoundation/AVScript.h"
#include "Kits/Foundation/MainQueue.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What the delegate heard, in order.
struct RecordingDelegate : VideoPlayerDelegate
{
    void OnPlayerReady() override { calls.push_back("ready"); }
    void OnPlayerDidFinishPlayingVideo() override { calls.push_back("finished"); }
    void OnPlayerError(const NSError* error) override
    {
        // A report without an NSError gets its own text, so the tests can tell it from an error
        // with an empty description.
        calls.push_back(error != nullptr ? std::string("error: ") + error->localizedDescription.c_str()
                                         : std::string("error without NSError"));
    }
    std::vector<std::string> calls;
};

// Lets the media kit's reports reach the main queue and runs them, until nothing more comes.
void SettleThePlayer()
{
    // Running a queued report can start new work in the kit, which can queue another report. So an
    // empty queue counts only if it is still empty after a second wait. The limit of 20 passes
    // keeps a player that reports without end from hanging the test.
    for (int pass = 0; pass < 20; ++pass)
    {
        AVKitWaitIdle();
        if (DrainMainQueue() == 0 && GetMainQueuePendingCount() == 0)
        {
            AVKitWaitIdle();
            if (GetMainQueuePendingCount() == 0)
                return;
        }
    }
}

// Describes a movie with one video track and no sound; tests that need audio add tracks to the
// result. The track and the whole movie get the same length.
AVScriptedMedia Movie(double width, double height, double seconds, float frameRate)
{
    AVScriptedMedia media;
    AVScriptedTrack video;
    video.mediaType = AVMediaTypeVideo;
    video.naturalSize = CGSize{width, height};
    video.width = int32_t(width);
    video.height = int32_t(height);
    video.durationSeconds = seconds;
    video.nominalFrameRate = frameRate;
    media.tracks.push_back(video);
    media.durationSeconds = seconds;
    return media;
}

AVScriptedTrack AudioTrack(double seconds)
{
    AVScriptedTrack audio;
    audio.mediaType = AVMediaTypeAudio;
    audio.durationSeconds = seconds;
    audio.mediaSubType = kAudioFormatMPEG4AAC;
    audio.channels = 2;
    audio.sampleRate = 44100.0;
    return audio;
}

class VideoPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reports left over from an earlier test are run off before the delegate is attached, so
        // they cannot appear in this test's calls.
        SettleThePlayer();
        AVScriptClear();
        m_Player.SetDelegate(&m_Delegate);
    }
    void TearDown() override
    {
        // Unloading first makes reports still on their way stale. The scripts are cleared only
        // once the kit is idle and no longer working from them.
        m_Player.UnloadPlayer();
        SettleThePlayer();
        AVScriptClear();
    }

    // Loads a scripted movie at the URL and lets every report arrive.
    void LoadScripted(const char* url, const AVScriptedMedia& media)
    {
        AVScriptRegister(url, media);
        // A failed ASSERT leaves only this helper, not the test that called it, so tests go on to
        // check the player themselves.
        ASSERT_TRUE(m_Player.LoadVideo(NSURL::URLWithString(url)));
        SettleThePlayer();
    }

    std::string PrintedWhileSettling(const std::function<void()>& action)
    {
        // The capture has to span the settling as well, because load errors are printed when their
        // report is handled, after LoadVideo has returned.
        testing::internal::CaptureStdout();
        action();
        SettleThePlayer();
        return testing::internal::GetCapturedStdout();
    }

    // Declared before the player, which is given its address, so it is destroyed after the player.
    RecordingDelegate m_Delegate;
    VideoPlayer m_Player;
};

TEST(VideoPlayerAspect, FillIsChosenExactlyWhenTheVideoMatchesTheScreenOrIsAHairNarrower)
{
    struct Case
    {
        CGSize video;
        CGSize screen;
        bool fill;
    };
    // The ratios decide. 1920 x 1080 is 1.7778; on 1334 x 750 (1.7787) the video is narrower by
    // 0.0009, so it fills. On 1136 x 640 (1.7750) it is slightly wider and does not. 640 x 480
    // (1.3333) fills 1024 x 768 exactly but is far too narrow for 1280 x 720.
    const Case cases[] = {
        {{1920, 1080}, {1280, 720}, true},  {{1920, 1080}, {1334, 750}, true}, {{1920, 1080}, {1136, 640}, false},
        {{1920, 1080}, {1024, 768}, false}, {{750, 1334}, {375, 667}, true},   {{640, 480}, {1024, 768}, true},
        {{640, 480}, {1280, 720}, false},
    };
    for (const Case& row : cases)
        EXPECT_EQ(VideoPlayer::CheckScalingModeAspectFill(row.video, row.screen), row.fill)
            << row.video.width << "x" << row.video.height << " on " << row.screen.width << "x" << row.screen.height;
}

TEST_F(VideoPlayerTest, NothingPlaysBeforeTheMovieIsReady)
{
    AVScriptedMedia media = Movie(640, 360, 4.0, 25.0f);
    media.itemStatus = AVPlayerItemStatusUnknown; // held back
    LoadScripted("file:///movies/held.mov", media);
    // The player object already exists here, so the refusals below come from the movie not being
    // ready and not from a missing player.
    ASSERT_NE(m_Player.GetPlayer(), nullptr);
    EXPECT_FALSE(m_Player.ReadyToPlay());
    EXPECT_FALSE(m_Player.PlayVideoPlayer());
    EXPECT_FALSE(m_Player.PlayToTexture());
    VideoPlayerView view(CGRect{{0, 0}, {64, 64}});
    EXPECT_FALSE(m_Player.PlayToView(&view));
    // A refused PlayToView must not leave the view attached to the player.
    EXPECT_EQ(view.GetPlayer(), nullptr);
    EXPECT_FALSE(m_Player.SetAudioVolume(0.5f));
    EXPECT_FALSE(m_Player.IsPlaying());
    EXPECT_EQ(m_Player.DurationSeconds(), 0.0f);
    EXPECT_EQ(m_Player.GetPlayer()->GetRate(), 0.0f) << "nothing started";
    EXPECT_TRUE(m_Delegate.calls.empty());
}

TEST_F(VideoPlayerTest, TheMovieIsReadyOnceBothTheItemStatusAndTheCurrentItemAreSeen)
{
    struct Case
    {
        const char* name;
        bool currentItemLate;
        bool statusHeld;
    };
    // A late current item arrives after the item's status.
    const Case cases[] = {
        {"both at once", false, false}, {"current item last", true, false}, {"status last", false, true}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        m_Delegate.calls.clear();
        AVScriptedMedia media = Movie(1280, 720, 6.5, 30.0f);
        media.currentItemLate = row.currentItemLate;
        media.itemStatus = row.statusHeld ? AVPlayerItemStatusUnknown : AVPlayerItemStatusReadyToPlay;
        // The row's index in the table gives each case a URL of its own. This needs row to be a
        // reference; the address of a copy would not lie in the array.
        const std::string url = "file:///movies/ready" + std::to_string(&row - cases) + ".mov";
        LoadScripted(url.c_str(), media);
        if (row.statusHeld)
        {
            EXPECT_FALSE(m_Player.ReadyToPlay()) << "the current item alone is not enough";
            // The script now delivers the status that was held back. It travels as a report like
            // any other, so the player has to settle before it is ready.
            AVScriptReportItemStatus(m_Player.GetPlayerItem(), AVPlayerItemStatusReadyToPlay, nullptr);
            SettleThePlayer();
        }
        EXPECT_TRUE(m_Player.ReadyToPlay());
        // Readiness has two conditions that can arrive in either order, but the delegate hears of
        // it exactly once.
        EXPECT_EQ(m_Delegate.calls, std::vector<std::string>{"ready"});
        EXPECT_EQ(m_Player.GetVideoSize(), (CGSize{1280, 720}));
        EXPECT_FLOAT_EQ(m_Player.DurationSeconds(), 6.5f);
        EXPECT_TRUE(m_Player.PlayVideoPlayer());
        EXPECT_TRUE(m_Player.IsPlaying());
        m_Player.Pause();
        EXPECT_FALSE(m_Player.IsPlaying());
        m_Player.Resume();
        EXPECT_TRUE(m_Player.IsPlaying());
        // The same player is used for the next case, so unloading must bring everything back to
        // the empty state: no player, zero size and zero duration.
        m_Player.UnloadPlayer();
        EXPECT_FALSE(m_Player.ReadyToPlay());
        EXPECT_EQ(m_Player.GetPlayer(), nullptr);
        EXPECT_EQ(m_Player.GetVideoSize(), (CGSize{0, 0}));
        EXPECT_EQ(m_Player.DurationSeconds(), 0.0f);
    }
}

TEST_F(VideoPlayerTest, SeeksGoToWholeSecondsAndMoveBothFrameTimes)
{
    LoadScripted("file:///movies/seek.mov", Movie(320, 240, 10.0, 24.0f));
    ASSERT_TRUE(m_Player.ReadyToPlay());
    // Times are rounded to the nearest second, with halves going up: 2.7 becomes 3, 2.4 becomes 2
    // and 0.5 becomes 1. A timescale of 1 makes the value itself the number of seconds.
    const struct
    {
        float seconds;
        int64_t value;
    } cases[] = {{2.7f, 3}, {2.4f, 2}, {0.5f, 1}, {9.49f, 9}};
    for (const auto& row : cases)
    {
        m_Player.SeekTo(row.seconds);
        const std::vector<AVSeekRecord> seeks = m_Player.GetPlayer()->GetSeeks();
        ASSERT_FALSE(seeks.empty());
        EXPECT_EQ(seeks.back().time.value, row.value) << row.seconds;
        EXPECT_EQ(seeks.back().time.timescale, 1) << row.seconds;
    }
    m_Player.Rewind();
    EXPECT_EQ(CMTimeGetSeconds(m_Player.GetPlayer()->GetSeeks().back().time), 0.0);
}

TEST_F(VideoPlayerTest, ErrorsArePrintedWithTheirCategoryAndToldToTheDelegate)
{
    struct Case
    {
        const char* name;
        AVScriptedMedia media;
        const char* printed; // null: the delegate's error description follows the category
    };
    // The three failures come at different stages: an asset key that does not load, an asset that
    // loads but is not playable, and an item that fails after it was made.
    AVScriptedMedia failingKey = Movie(320, 240, 1.0, 24.0f);
    failingKey.failingKeys = {"tracks"};
    AVScriptedMedia unplayable = Movie(320, 240, 1.0, 24.0f);
    unplayable.playable = false;
    AVScriptedMedia failingItem = Movie(320, 240, 1.0, 24.0f);
    failingItem.itemStatus = AVPlayerItemStatusFailed;
    failingItem.itemError = "The decoder gave up";
    const Case cases[] = {
        {"failing key", failingKey, nullptr},
        {"unplayable", unplayable, "[prepareAsset]Error: Item cannot be played\n"},
        {"failing item", failingItem, "[prepareAsset]Error: The decoder gave up\n"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // The previous case's player is unloaded before the calls are cleared, so its late reports
        // cannot be counted here.
        m_Player.UnloadPlayer();
        m_Delegate.calls.clear();
        const std::string url = "file:///movies/error" + std::to_string(&row - cases) + ".mov";
        AVScriptRegister(url.c_str(), row.media);
        const std::string printed =
            PrintedWhileSettling([&] { ASSERT_TRUE(m_Player.LoadVideo(NSURL::URLWithString(url.c_str()))); });
        ASSERT_EQ(m_Delegate.calls.size(), 1u) << printed;
        if (row.printed != nullptr)
            EXPECT_EQ(printed, row.printed);
        else
        {
            // The first seven characters are the recorder's own prefix. Without them the text is
            // the error's description, which must directly follow the category in the output; more
            // output may come after it.
            ASSERT_EQ(m_Delegate.calls[0].rfind("error: ", 0), 0u) << m_Delegate.calls[0];
            EXPECT_EQ(printed.rfind("[prepareAsset]Error: " + m_Delegate.calls[0].substr(7) + "\n", 0), 0u) << printed;
        }
        EXPECT_FALSE(m_Player.ReadyToPlay());
    }
    // The calls of the last case are still there after the loop, and show that the item's own
    // error text reaches the delegate unchanged.
    EXPECT_EQ(m_Delegate.calls, std::vector<std::string>{"error: The decoder gave up"});
}

TEST_F(VideoPlayerTest, AMovieFileOfTheRealKitReportsOnceThatItCannotBePlayed)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("video-player"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the f
    // of ftyp is one. Joined together, the escape would swallow it.
    const char bytes[] = "\0\0\0\x18"
                         "ftypmp42 not really a movie";
    const std::string path = folder.WriteFile("lane.mp4", bytes, sizeof(bytes));
    const std::string printed =
        PrintedWhileSettling([&] { ASSERT_TRUE(m_Player.LoadVideo(NSURL::FileURLWithPath(path.c_str()))); });
    EXPECT_EQ(printed, "[prepareAsset]Error: Item cannot be played\n");
    EXPECT_EQ(m_Delegate.calls, std::vector<std::string>{"error without NSError"});
    EXPECT_FALSE(m_Player.ReadyToPlay());
    // A URL that cannot be used is refused by the return value straight away, instead of through a
    // later report.
    EXPECT_FALSE(m_Player.LoadVideo(NSURL::URLWithString("not a url")));
}

TEST_F(VideoPlayerTest, OnlyFileURLsPlayToATexture)
{
    EXPECT_TRUE(VideoPlayer::CanPlayToTexture(NSURL::FileURLWithPath("/movies/a.mov")));
    EXPECT_FALSE(VideoPlayer::CanPlayToTexture(NSURL::URLWithString("https://example.org/a.mov")));
    LoadScripted("https://example.org/a.mov", Movie(320, 240, 2.0, 24.0f));
    // The scripted remote movie does become ready, so only its URL scheme can be the reason for
    // the refusal that follows.
    ASSERT_TRUE(m_Player.ReadyToPlay());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m_Player.PlayToTexture());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[prepareReader]Error: non-file url. no video to texture.\n");
    EXPECT_EQ(m_Delegate.calls, (std::vector<std::string>{"ready", "error without NSError"}));
    EXPECT_EQ(m_Player.CurFrameTexture(), 0);
    EXPECT_EQ(m_Player.GetPlayer()->GetRate(), 0.0f);
}

TEST_F(VideoPlayerTest, TheTexturePathReadsTheFramesInStepWithThePlayerClockAndAnswersNoTexture)
{
    LoadScripted("file:///movies/frames.mov", Movie(64, 32, 1.0, 10.0f));
    ASSERT_TRUE(m_Player.PlayToTexture());
    EXPECT_TRUE(m_Player.IsPlaying());
    AVPlayerItem* item = m_Player.GetPlayerItem();
    // Answers -1 when there is no reader output, so a missing reader is not taken for one that has
    // copied nothing.
    const auto copied = [&]
    { return m_Player.GetReaderOutput() != nullptr ? m_Player.GetReaderOutput()->GetCopiedSampleCount() : -1; };
    EXPECT_EQ(m_Player.CurFrameTexture(), 0) << "no texture cache exists";
    EXPECT_EQ(copied(), 0) << "the clock has not moved";
    // Ten frames lie 0.1 s apart. Asking again at 0.25 reads nothing new; 0.35 needs the frame at
    // 0.4, the fifth; 0.38 is still before that frame. At 2.0 the movie is over, and the count
    // stops at all ten.
    struct Step
    {
        double seconds;
        int copiedAfter;
    };
    // The frame kept is the first after the player's time: 0.25 s reads 0, 0.1, 0.2 and 0.3.
    const Step steps[] = {{0.25, 4}, {0.25, 4}, {0.35, 5}, {0.38, 5}, {2.0, 10}};
    for (const Step& step : steps)
    {
        item->SetCurrentTime(CMTimeMakeWithSeconds(step.seconds, 600));
        EXPECT_EQ(m_Player.CurFrameTexture(), 0);
        EXPECT_EQ(copied(), step.copiedAfter) << step.seconds;
    }
    EXPECT_EQ(m_Player.GetVideoSize(), (CGSize{64, 32}));
}

TEST_F(VideoPlayerTest, APausedTexturePlayerRestartsAfterAnAudioRouteChange)
{
    LoadScripted("file:///movies/route.mov", Movie(64, 32, 1.0, 10.0f));
    ASSERT_TRUE(m_Player.PlayToTexture());
    m_Player.Pause();
    // The flag lives as long as the process: only a first run sees the player stay paused.
    if (!VideoPlayer::HasSeenAudioRouteChange())
    {
        m_Player.CurFrameTexture();
        EXPECT_EQ(m_Player.GetPlayer()->GetRate(), 0.0f) << "no route change seen yet";
    }
    // The notification sets the static flag. The paused player is looked at only after the next
    // frame has been asked for, and by then it must run at rate 1 with the audio session active
    // and external playback off.
    AVPostNotification(AVAudioSessionRouteChangeNotification, nullptr);
    EXPECT_TRUE(VideoPlayer::HasSeenAudioRouteChange());
    m_Player.CurFrameTexture();
    EXPECT_EQ(m_Player.GetPlayer()->GetRate(), 1.0f);
    EXPECT_TRUE(AVAudioSession::SharedInstance()->IsActive());
    EXPECT_FALSE(m_Player.GetPlayer()->GetAllowsExternalPlayback());
}

TEST_F(VideoPlayerTest, AViewShowsThePlayerAndLetsGoOfItWhenFreed)
{
    LoadScripted("file:///movies/view.mov", Movie(64, 32, 1.0, 10.0f));
    AVPlayer* player = m_Player.GetPlayer();
    // Others already hold the player, so the count is compared with this starting value and not
    // with a fixed number.
    const int references = player->GetReferenceCount();
    {
        VideoPlayerView view(CGRect{{0, 0}, {64, 32}});
        ASSERT_TRUE(m_Player.PlayToView(&view));
        EXPECT_EQ(view.GetPlayer(), player);
        EXPECT_EQ(player->GetReferenceCount(), references + 1);
    }
    // The view has been destroyed at the end of the block and must have given back exactly the one
    // reference it took.
    EXPECT_EQ(player->GetReferenceCount(), references);
}

TEST_F(VideoPlayerTest, TheVolumeReachesEveryAudioTrackThroughANewAudioMix)
{
    AVScriptedMedia media = Movie(64, 32, 1.0, 10.0f);
    // Two audio tracks beside the video track show that the volume is not applied to the first one
    // alone, and that the video track gets no entry in the mix.
    media.tracks.push_back(AudioTrack(1.0));
    media.tracks.push_back(AudioTrack(1.0));
    LoadScripted("file:///movies/volume.mov", media);
    ASSERT_TRUE(m_Player.SetAudioVolume(0.25f));
    AVRef<AVMutableAudioMix> mix = m_Player.GetPlayerItem()->GetAudioMix();
    ASSERT_TRUE(mix);
    const std::vector<AVRef<AVAssetTrack>> audio =
        m_Player.GetPlayerItem()->GetAsset()->GetTracksWithMediaType(AVMediaTypeAudio);
    ASSERT_EQ(mix->inputParameters.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
    {
        EXPECT_EQ(mix->inputParameters[i]->GetTrackID(), audio[i]->trackID);
        EXPECT_TRUE(mix->inputParameters[i]->HasVolume());
        EXPECT_EQ(mix->inputParameters[i]->GetVolume(), 0.25f);
    }
}

TEST_F(VideoPlayerTest, TheEndIsToldAndReportsQueuedBeforeAnUnloadAreDropped)
{
    LoadScripted("file:///movies/end.mov", Movie(64, 32, 1.0, 10.0f));
    ASSERT_TRUE(m_Player.PlayVideoPlayer());
    AVScriptReachEnd(m_Player.GetPlayer());
    SettleThePlayer();
    EXPECT_EQ(m_Delegate.calls, (std::vector<std::string>{"ready", "finished"}));

    m_Delegate.calls.clear();
    m_Player.UnloadPlayer();
    AVScriptRegister("file:///movies/late.mov", Movie(64, 32, 1.0, 10.0f));
    ASSERT_TRUE(m_Player.LoadVideo(NSURL::URLWithString("file:///movies/late.mov")));
    // Waits for the kit but does not drain the main queue, so the reports of this load are still
    // queued when the player is unloaded.
    AVKitWaitIdle();
    m_Player.UnloadPlayer();
    // The queued reports run now, for a load that has been given up. They must neither bring the
    // player back nor reach the delegate.
    SettleThePlayer();
    EXPECT_EQ(m_Player.GetPlayer(), nullptr) << "the load finished after the unload";
    EXPECT_TRUE(m_Delegate.calls.empty());
}
} // namespace
