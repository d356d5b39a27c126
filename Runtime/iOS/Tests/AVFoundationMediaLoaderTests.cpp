/*
 * Runs the iOS video loader against scripted media and checks what it reports from opening to
 * closing. A test registers an AVScriptedMedia under a URL and opens the loader, which only queues
 * the work; once the queue is pumped, m_Ready and m_Errors show how the load ended. Tests that go
 * through OpenScripted do not pump themselves, while those that must look or act between the two
 * stages call OpenWithURL and Pump separately. Loops reuse the fixture's loader, so a round starts
 * by closing it, and where the counts matter it also calls Register again and resets them.
 */
#include "Runtime/iOS/Tests/MediaLoaderTestFixture.h"

#include "Runtime/Files/FileUtilities.h"

namespace
{
TEST_F(MediaLoaderTest, OpeningTurnsUrlsPathsAndBackslashesIntoTheRightAsset)
{
    // Relative names are resolved against the current directory, so it is fixed to /game to make
    // the expected URLs predictable and put back at the end.
    const core::string previousDirectory = GetFileSystem()->GetCurrentDirectory();
    SetCurrentDirectory("/game");
    struct Case
    {
        const char* given;
        std::string url;
        bool network;
        int backslashWarnings;
    } cases[] = {
        {"http://example.org/clip.mp4", "http://example.org/clip.mp4", true, 0},
        {"HTTP://example.org/clip.mp4", "HTTP://example.org/clip.mp4", true, 0},
        {"https://example.org/a.mp4", "https://example.org/a.mp4", true, 0},
        {"file:///movies/clip.mp4", "file:///movies/clip.mp4", false, 0},
        {"FILE:///movies/clip.mp4", "file:///movies/clip.mp4", false, 0},
        {"/movies/clip.mp4", "file:///movies/clip.mp4", false, 0},
        {"clip.mp4", "file:///game/clip.mp4", false, 0},
        {"file://clip.mp4", "file:///game/clip.mp4", false, 0},
        {"movies\\clip.mp4", "file:///game/movies/clip.mp4", false, 1},
        {"ftp://example.org/clip.mp4", "file:///game/ftp://example.org/clip.mp4", false, 0},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture capture;
        // A loader that is already open refuses another clip, so the previous round's clip has to
        // go first.
        m_Loader->Close();
        ASSERT_TRUE(m_Loader->OpenWithURL(c.given)) << c.given;
        ASSERT_NE(m_Loader->GetAsset(), nullptr);
        EXPECT_EQ(std::string(m_Loader->GetAsset()->GetURL().GetAbsoluteString().c_str()), c.url) << c.given;
        Pump();
        ASSERT_NE(m_Loader->GetAsset(), nullptr);
        // The status stays Unknown until someone asks for the key. Comparing it with c.network
        // checks both directions: a local clip must have left Unknown, an http clip must still be
        // there.
        EXPECT_EQ(m_Loader->GetAsset()->StatusOfValueForKey("duration", nullptr) == AVKeyValueStatusUnknown, c.network)
            << c.given << ": network movies do not load their duration";
        EXPECT_EQ(capture.Count(
                      "URL passed to VideoPlayer contains '\\' which is explicitly forbidden by RFC 2396. They were "
                      "changed to '/'.\n"),
                  c.backslashWarnings)
            << c.given;
        if (c.backslashWarnings > 0)
        {
            EXPECT_TRUE(capture.Contains(std::string(c.given) + "\n")) << "the warning shows the string as given";
        }
    }
    m_Loader->Close();
    // An empty string is an error, not the current directory, and leaves no asset behind.
    EXPECT_FALSE(m_Loader->OpenWithURL(""));
    EXPECT_EQ(m_Loader->GetAsset(), nullptr);
    SetCurrentDirectory(previousDirectory.c_str());
}

TEST_F(MediaLoaderTest, ReadyIsCalledExactlyOnceWhicheverReportComesLast)
{
    // The flag moves the player's current-item report behind the others, so both orders are run.
    // Counting to exactly 1 catches a ready call made too early and repeated, as well as one that
    // never comes.
    for (bool currentItemLate : {false, true})
    {
        m_Loader->Close();
        Register();
        m_Ready = 0;
        AVScriptedMedia media = Movie(8.0);
        media.currentItemLate = currentItemLate;
        AVScriptRegister(kMovieURL, media);
        ASSERT_TRUE(m_Loader->OpenWithURL("/movies/clip.mp4"));
        // Nothing has been pumped yet, so the getters must answer their resting values. The time
        // scale rests at 1000000000, not 0, and becomes the clip's 600 only after loading.
        EXPECT_FALSE(m_Loader->IsReady());
        EXPECT_EQ(m_Loader->GetTimeScale(), 1000000000);
        EXPECT_EQ(m_Loader->GetWidth(), 0u);
        EXPECT_EQ(m_Loader->GetHeight(), 0u);
        EXPECT_EQ(m_Loader->GetDuration(), 0.0);
        EXPECT_EQ(m_Loader->GetFrameRate(), 0.0);
        EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 0);
        Pump();
        EXPECT_EQ(m_Ready, 1) << currentItemLate;
        EXPECT_TRUE(m_Loader->IsReady());
        EXPECT_EQ(m_Loader->GetWidth(), 640u);
        EXPECT_EQ(m_Loader->GetHeight(), 360u);
        EXPECT_DOUBLE_EQ(m_Loader->GetDuration(), 8.0);
        EXPECT_DOUBLE_EQ(m_Loader->GetFrameRate(), 25.0);
        EXPECT_EQ(m_Loader->GetTimeScale(), 600);
        EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 1);
        // With a multiplier of 1 the composition is as long as the clip itself, 8 seconds.
        EXPECT_DOUBLE_EQ(CMTimeGetSeconds(m_Loader->GetComposition()->GetDuration()), 8.0);
        // The history keeps each value the item has held, in order. Varispeed has to come before
        // TimeDomain, so the item ends up on TimeDomain; checking only the final value would miss
        // the step between.
        const std::vector<core::string> pitch = m_Loader->GetPlayerItem()->GetAudioTimePitchAlgorithmHistory();
        ASSERT_EQ(pitch.size(), 3u);
        EXPECT_EQ(pitch[1], AVAudioTimePitchAlgorithmVarispeed);
        EXPECT_EQ(pitch[2], AVAudioTimePitchAlgorithmTimeDomain);
        EXPECT_TRUE(m_Errors.empty());
        AVScriptClear();
    }
}

TEST_F(MediaLoaderTest, TheTracksKeyIsReopenedFourTimesBeforeTheLoadFails)
{
    struct Case
    {
        // Number of loads in which the "tracks" key fails. With 4, the fifth load succeeds and the
        // clip becomes ready; with 5, the last permitted load fails too and the error is reported.
        int failures;
        bool ready;
    } cases[] = {{4, true}, {5, false}};
    for (const Case& c : cases)
    {
        m_Loader->Close();
        Register();
        m_Errors.clear();
        m_Ready = 0;
        AVScriptedMedia media = Movie();
        media.tracksFailures = c.failures;
        ASSERT_TRUE(OpenScripted(media));
        // Both rows come to 5 loads: 4 failures plus the one that works, or the limit of one first
        // load and four reopenings.
        EXPECT_EQ(AVScriptGetLoadCount(kMovieURL), c.failures < 5 ? c.failures + 1 : 5);
        EXPECT_EQ(m_Ready, c.ready ? 1 : 0);
        if (c.ready)
        {
            EXPECT_TRUE(m_Errors.empty());
            EXPECT_EQ(m_Loader->GetStatus(), 0);
        }
        else
        {
            // The four failed attempts before the last stay silent, so a single error arrives
            // however often the asset was reopened.
            ASSERT_EQ(m_Errors.size(), 1u);
            EXPECT_EQ(m_Errors[0], "Player failed to load \"file:///movies/clip.mp4\"");
            EXPECT_EQ(m_Loader->GetStatus(), 2);
        }
        AVScriptClear();
    }
    // Closing also wipes the failure status, so the loader can be used for another clip.
    m_Loader->Close();
    EXPECT_EQ(m_Loader->GetStatus(), 0);
}

TEST_F(MediaLoaderTest, AnotherKeyFailingFailsAtOnce)
{
    AVScriptedMedia media = Movie();
    // Reopening is reserved for the "tracks" key. A failing "duration" ends the load after the
    // first attempt, with the same message that the exhausted retries give.
    media.failingKeys.push_back("duration");
    ASSERT_TRUE(OpenScripted(media));
    EXPECT_EQ(AVScriptGetLoadCount(kMovieURL), 1);
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0], "Player failed to load \"file:///movies/clip.mp4\"");
}

TEST_F(MediaLoaderTest, FailuresAreReportedOnceWordForWordAndLeaveTheLoaderNotReady)
{
    struct Case
    {
        const char* name;
        AVScriptedMedia media;
        bool outputsFail;
        std::string error;
    };
    // The keys load normally here; it is the player item that fails afterwards, and its own error
    // text becomes the second line of the message.
    AVScriptedMedia failing = Movie();
    failing.itemStatus = AVPlayerItemStatusFailed;
    failing.itemError = "The operation could not be completed";
    AVScriptedMedia noVideo = Movie();
    // Movie() puts its video track first, so overwriting that entry leaves a clip with no picture.
    noVideo.tracks[0] = AudioTrack();
    std::vector<Case> cases = {
        {"item failed", failing, false, "Error decoding file:///movies/clip.mp4\nThe operation could not be completed"},
        {"no video", noVideo, false, "No video tracks found in file:///movies/clip.mp4"},
        {"no output", Movie(), true, "Player failed to create video output."},
    };
    for (const Case& c : cases)
    {
        m_Loader->Close();
        Register();
        m_Errors.clear();
        m_Ready = 0;
        // Set in each round, before opening, so that the value of one case does not carry over
        // into the next.
        AVScriptSetVideoOutputsFail(c.outputsFail);
        // Opening still succeeds in these cases: the failure appears only while the queued steps
        // run and is delivered through m_Errors.
        ASSERT_TRUE(OpenScripted(c.media)) << c.name;
        ASSERT_EQ(m_Errors.size(), 1u) << c.name;
        EXPECT_EQ(m_Errors[0], c.error) << c.name;
        EXPECT_EQ(m_Ready, 0) << c.name;
        EXPECT_FALSE(m_Loader->IsReady()) << c.name;
        // Unlike a failed key load, which leaves status 2, these failures leave the status at 0,
        // so the status alone does not tell that a clip failed.
        EXPECT_EQ(m_Loader->GetStatus(), 0) << c.name;
        AVScriptClear();
    }
}

TEST_F(MediaLoaderTest, AClipThatMayNotPlayWarnsAndGoesOn)
{
    ConsoleCapture capture;
    AVScriptedMedia media = Movie();
    media.playable = false;
    ASSERT_TRUE(OpenScripted(media));
    EXPECT_EQ(capture.Count("Video may not be playable."), 1);
    EXPECT_EQ(m_Ready, 1);
}

TEST_F(MediaLoaderTest, SplitAlphaAndTrackFormatsDecideThePixelFormat)
{
    // Split alpha halves the reported width, 1024 to 512, because the picture and its alpha share
    // one frame side by side; the height stays 512. Pixel format 1 goes with clips that carry
    // alpha: split ones, the two 32-bit raw formats, and ProRes 4444 with a depth of 32. ProRes
    // with depth 24 or -1 gives 0.
    struct Case
    {
        FourCharCode subtype;
        int32_t depth;
        bool split;
        unsigned width;
        int pixelFormat;
    } cases[] = {
        {kCMVideoCodecType_H264, -1, true, 512, 1},
        {kCMVideoCodecType_H264, -1, false, 1024, 0},
        {kCMVideoCodecType_AppleProRes4444, 24, false, 1024, 0},
        {kCMVideoCodecType_AppleProRes4444, 32, false, 1024, 1},
        {kCMVideoCodecType_AppleProRes4444, -1, false, 1024, 0},
        {kCVPixelFormatType_32BGRA, -1, false, 1024, 1},
        {kCVPixelFormatType_32ARGB, -1, false, 1024, 1},
    };
    for (const Case& c : cases)
    {
        m_Loader->Close();
        // Split alpha is fixed when a loader is created, so each case needs a new loader, and the
        // new one needs Register again.
        m_Loader = AVFoundationMediaLoader::Create(&m_Priv, c.split);
        Register();
        AVScriptedMedia media = Movie();
        media.tracks[0].mediaSubType = c.subtype;
        media.tracks[0].depthExtension = c.depth;
        media.tracks[0].width = 1024;
        media.tracks[0].height = 512;
        media.tracks[0].naturalSize = CGSize{1.0, 1.0}; // the format description's size counts
        ASSERT_TRUE(OpenScripted(media));
        EXPECT_TRUE(m_Loader->HasSplitAlpha() == c.split);
        EXPECT_EQ(m_Loader->GetWidth(), c.width);
        EXPECT_EQ(m_Loader->GetHeight(), 512u);
        EXPECT_EQ(m_Loader->GetPixelFormat(), c.pixelFormat) << c.subtype << " " << c.depth;
        AVScriptClear();
    }
}

TEST_F(MediaLoaderTest, FramesComeOnlyWhenTheOutputHasANewOne)
{
    AVScriptedMedia media = Movie();
    // The four bytes differ, so checking the first byte of the frame for 0x10 also checks that the
    // colour's top byte comes first in memory.
    media.tracks[0].frameColour = 0x10203040u;
    // Asking before anything is open must give null instead of reaching for an output that does
    // not exist.
    EXPECT_EQ(m_Loader->CopyPixelBufferForItemTime(CMTimeMake(1, 1)), nullptr);
    ASSERT_TRUE(OpenScripted(media));
    CVPixelBufferRef frame = m_Loader->CopyPixelBufferForItemTime(CMTimeMake(1, 1));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 640);
    EXPECT_EQ(frame->GetPixelFormatType(), kCVPixelFormatType_32BGRA);
    EXPECT_EQ(frame->GetBaseAddress()[0], 0x10);
    // Following the Core Foundation rule for Copy functions, the caller owns the frame and has to
    // release it.
    CVPixelBufferRelease(frame);
    // The frame for this time was already handed out, so the same request now gives null. Callers
    // must read null as "nothing new", not as an error.
    EXPECT_EQ(m_Loader->CopyPixelBufferForItemTime(CMTimeMake(1, 1)), nullptr);
    EXPECT_EQ(m_Loader->CopyPixelBufferForItemTime(CMTimeMake(60, 1)), nullptr) << "past the end";
}

TEST_F(MediaLoaderTest, ASecondOpenIsRefusedAndCloseIsHarmlessAnyNumberOfTimes)
{
    ASSERT_TRUE(OpenScripted(Movie()));
    AVURLAsset* first = m_Loader->GetAsset();
    EXPECT_FALSE(m_Loader->Open(NSURL::URLWithString("file:///movies/other.mp4")));
    // A failing OpenWithURL also closes the clip that was open. That is why the loader can be
    // opened again below without a Close in between.
    EXPECT_FALSE(m_Loader->OpenWithURL("/movies/other.mp4"));
    EXPECT_EQ(m_Loader->GetAsset(), nullptr) << "a failed OpenWithURL closes the loader";
    (void)first;

    AVRef<AVFoundationMediaLoader> fresh = AVFoundationMediaLoader::Create(&m_Priv, false);
    // Closing a loader that was never opened, and closing it twice, must both work.
    fresh->Close();
    fresh->Close();
    ASSERT_TRUE(OpenScripted(Movie()));
    EXPECT_TRUE(m_Loader->IsReady());
    m_Loader->Close();
    m_Loader->Close();
    EXPECT_FALSE(m_Loader->IsReady());
    EXPECT_EQ(m_Loader->GetPlayer(), nullptr);
    EXPECT_EQ(m_Loader->GetCompositionRateMultiplier(), 0);
    EXPECT_TRUE(CMTIME_IS_INVALID(m_Loader->GetPendingSeekTime()));
    // An observer left behind would go on delivering notifications for a clip that is gone.
    EXPECT_EQ(AVGetNotificationObserverCount(), 0u);
}

TEST_F(MediaLoaderTest, QueuedStepsDoNothingOnceTheOutputIsStopped)
{
    // OpenScripted is not used because the stop has to fall between opening and pumping.
    AVScriptRegister(kMovieURL, Movie());
    ASSERT_TRUE(m_Loader->OpenWithURL("/movies/clip.mp4"));
    m_Loader->StopOutput();
    EXPECT_TRUE(m_Loader->IsTerminated());
    // The step queued by the open is still run; it has to notice the stop by itself and return
    // before creating a player.
    Pump();
    EXPECT_EQ(m_Ready, 0);
    EXPECT_EQ(m_Loader->GetPlayer(), nullptr) << "the key-loading step was dropped";
}

TEST_F(MediaLoaderTest, ARegionOfAFileOpensThroughThePrivateScheme)
{
    ScopedTempDirectory directory;
    ASSERT_TRUE(directory.Create("video-open"));
    std::vector<uint8_t> bytes(300000, 7);
    const std::string path = directory.WriteFile("data.pack", bytes.data(), bytes.size());
    // The script is looked up by URL, so it must be registered under the same escaped address the
    // loader builds from the path.
    const std::string url = std::string("virelvideo://") + AddPercentEscapes(path.c_str()).c_str();
    AVScriptRegister(url.c_str(), Movie());
    // The region covers bytes 1000 to 200999 and lies inside the file's 300000.
    ASSERT_TRUE(m_Loader->OpenWithFile(path.c_str(), 1000, 200000));
    EXPECT_TRUE(m_Loader->HasDataProvider());
    EXPECT_EQ(std::string(m_Loader->GetAsset()->GetURL().GetAbsoluteString().c_str()), url);
    Pump();
    EXPECT_EQ(m_Ready, 1);
    EXPECT_FALSE(m_Loader->OpenWithFile(path.c_str(), 0, 0)) << "one provider per clip";

    m_Loader->Close();
    ConsoleCapture capture;
    // Offset 400000 lies beyond the 300000 bytes, so the open fails and must not leave a half-made
    // provider behind.
    EXPECT_FALSE(m_Loader->OpenWithFile(path.c_str(), 400000, 0));
    EXPECT_FALSE(m_Loader->HasDataProvider());
    EXPECT_FALSE(m_Loader->OpenWithFile("", 0, 0));
}
} // namespace
