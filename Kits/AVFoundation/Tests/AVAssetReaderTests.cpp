/*
 * Checks the asset reader on a scripted video track, on a file of junk bytes and on readers with
 * no output, no asset or a foreign track. Each test follows the same path: an asset is registered
 * or written, its tracks are loaded, then a reader and a track output are made, joined and
 * started. Frames are pulled from the output one by one until it gives null. The kit's background
 * work is waited for rather than polled, so results are ready when a helper returns.
 */
#include "Kits/AVFoundation/AVAssetReader.h"

#include "Kits/AVFoundation/AVScript.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class AVAssetReaderKit : public testing::Test
{
protected:
    void TearDown() override
    {
        // Kit work must finish before the scripts are cleared, so nothing one test started is
        // still running when the next begins.
        AVKitWaitIdle();
        AVScriptClear();
    }

    // The completion callback is empty because the idle wait is what guarantees the load is over.
    // The load's outcome is not checked, so files that hold no real media can come through here
    // too.
    AVRef<AVURLAsset> Loaded(const NSURL& url)
    {
        AVRef<AVURLAsset> asset = AVURLAsset::URLAssetWithURL(url, false);
        EXPECT_TRUE(asset);
        asset->LoadValuesAsynchronouslyForKeys({core::string("tracks")}, [] {});
        AVKitWaitIdle();
        return asset;
    }

    // A scripted movie: one video track of 8 x 4 at 4 frames a second lasting `seconds`.
    AVRef<AVURLAsset> ScriptedMovie(double seconds)
    {
        AVScriptedMedia media;
        AVScriptedTrack video;
        video.naturalSize = CGSize{8, 4};
        video.durationSeconds = seconds;
        video.nominalFrameRate = 4.0f;
        // The top byte, 0x10, is the one the frame test expects first in pixel memory.
        video.frameColour = 0x10203040u;
        media.tracks.push_back(video);
        media.durationSeconds = seconds;
        // The media has to be registered before the asset for its URL is loaded.
        AVScriptRegister("file:///movies/reader.mov", media);
        return Loaded(NSURL::URLWithString("file:///movies/reader.mov"));
    }

    // Takes the first video track without a check, so the asset must already have its tracks
    // loaded and own at least one.
    static AVRef<AVAssetReaderTrackOutput> VideoOutput(AVAsset* asset)
    {
        return AVAssetReaderTrackOutput::AssetReaderTrackOutputWithTrack(
            asset->GetTracksWithMediaType(AVMediaTypeVideo)[0].Get(), AVPixelBufferAttributes());
    }
};

TEST_F(AVAssetReaderKit, AScriptedTrackGivesItsFramesInOrderOverTheTimeRangeThenCompletes)
{
    struct Case
    {
        double start;
        double duration; // negative: the reader's default range
        std::vector<double> times;
    };
    // One second at 4 frames a second gives frames at 0, 0.25, 0.5 and 0.75, with none at 1.0. A
    // range of 0.6 stops between 0.5 and 0.75, and a range running 10 seconds past its start is
    // cut at the track's end.
    const Case cases[] = {
        {0.0, -1.0, {0.0, 0.25, 0.5, 0.75}},
        {0.0, 0.6, {0.0, 0.25, 0.5}},
        {0.5, 10.0, {0.5, 0.75}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.start);
        AVRef<AVURLAsset> asset = ScriptedMovie(1.0);
        NSError error;
        AVRef<AVAssetReader> reader = AVAssetReader::AssetReaderWithAsset(asset.Get(), &error);
        ASSERT_TRUE(reader);
        if (row.duration >= 0.0)
            reader->SetTimeRange(
                CMTimeRangeMake(CMTimeMakeWithSeconds(row.start, 600), CMTimeMakeWithSeconds(row.duration, 600)));
        AVRef<AVAssetReaderTrackOutput> output = VideoOutput(asset.Get());
        EXPECT_EQ(output->CopyNextSampleBuffer(), nullptr) << "not added yet";
        ASSERT_TRUE(reader->CanAddOutput(output.Get()));
        reader->AddOutput(output.Get());
        EXPECT_FALSE(reader->CanAddOutput(output.Get())) << "an output has one reader";
        EXPECT_EQ(output->CopyNextSampleBuffer(), nullptr) << "not reading yet";
        ASSERT_TRUE(reader->StartReading());
        EXPECT_FALSE(reader->StartReading());
        std::vector<double> times;
        // Null ends the loop. Each sample is owned by the caller and released below, while its
        // image buffer is only borrowed and must be read before that release.
        while (CMSampleBufferRef sample = output->CopyNextSampleBuffer())
        {
            times.push_back(CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sample)));
            CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample);
            EXPECT_EQ(pixels->GetWidth(), 8);
            EXPECT_EQ(pixels->GetHeight(), 4);
            EXPECT_EQ(pixels->GetBaseAddress()[0], 0x10) << "blue first";
            CFRelease(sample);
        }
        // Quarter seconds are exact in binary, so plain equality is enough here.
        EXPECT_EQ(times, row.times);
        EXPECT_EQ(reader->GetStatus(), AVAssetReaderStatusCompleted);
        // Calls that gave null are not counted: the first row asks seven times, twice too early
        // and once past the end, and still counts 4.
        EXPECT_EQ(output->GetCopiedSampleCount(), int(row.times.size()));
    }
}

TEST_F(AVAssetReaderKit, RealMediaAndReadersWithoutOutputsDoNotStart)
{
    ScopedTempDirectory directory;
    ASSERT_TRUE(directory.Create("reader"));
    // 18 is the length of the text without its terminating zero.
    const std::string path = directory.WriteFile("clip.mp4", "not really a movie", 18);
    AVRef<AVURLAsset> real = Loaded(NSURL::FileURLWithPath(path.c_str()));
    NSError error;
    AVRef<AVAssetReader> reader = AVAssetReader::AssetReaderWithAsset(real.Get(), &error);
    // Making a reader succeeds even for media it cannot read; the failure shows up only in
    // StartReading.
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->StartReading());
    EXPECT_EQ(reader->GetStatus(), AVAssetReaderStatusFailed);
    EXPECT_FALSE(reader->GetError().localizedDescription.empty());

    AVRef<AVURLAsset> scripted = ScriptedMovie(1.0);
    AVRef<AVAssetReader> empty = AVAssetReader::AssetReaderWithAsset(scripted.Get(), &error);
    // This asset is readable, as the first test shows, so the missing output alone causes the
    // refusal.
    EXPECT_FALSE(empty->StartReading());
    EXPECT_EQ(empty->GetStatus(), AVAssetReaderStatusFailed);

    EXPECT_FALSE(AVAssetReader::AssetReaderWithAsset(nullptr, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    // An output of another asset's track does not fit this reader.
    AVRef<AVAssetReader> other = AVAssetReader::AssetReaderWithAsset(real.Get(), &error);
    EXPECT_FALSE(other->CanAddOutput(VideoOutput(scripted.Get()).Get()));
}

TEST_F(AVAssetReaderKit, ACancelledOrFreedReaderGivesNoMoreFrames)
{
    AVRef<AVURLAsset> asset = ScriptedMovie(1.0);
    NSError error;
    // Held outside the inner scope so that the output outlives its reader.
    AVRef<AVAssetReaderTrackOutput> output = VideoOutput(asset.Get());
    {
        AVRef<AVAssetReader> reader = AVAssetReader::AssetReaderWithAsset(asset.Get(), &error);
        reader->AddOutput(output.Get());
        ASSERT_TRUE(reader->StartReading());
        // Only one of the four frames is taken, so the null after cancelling cannot be mistaken
        // for the end of the track.
        CFRelease(output->CopyNextSampleBuffer());
        reader->CancelReading();
        EXPECT_EQ(reader->GetStatus(), AVAssetReaderStatusCancelled);
        EXPECT_EQ(output->CopyNextSampleBuffer(), nullptr);
    }
    EXPECT_EQ(output->CopyNextSampleBuffer(), nullptr) << "its reader is gone";
}
} // namespace
