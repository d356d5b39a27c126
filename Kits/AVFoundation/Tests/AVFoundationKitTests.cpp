/*
 * Tests the kit from time arithmetic up to playback: loading asset keys, key-value observing,
 * custom-scheme resource loading, compositions, video output and seeking. Real files show what
 * happens without a decoder, while scripted media stands in where tracks, frames and held seeks
 * are needed. Asynchronous work is started, then AVKitWaitIdle lets it finish, and only then are
 * results read. Callbacks write into locals of the test, so that wait also has to come before
 * those locals go away.
 */
#include "Kits/AVFoundation/AVFoundation.h"
#include "Kits/AVFoundation/AVScript.h"
#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Keeps a log of change notifications in three parallel vectors: entry i of each belongs to the
// same notification, so they must always be pushed together.
struct Recorder
{
    std::vector<std::string> keys;
    std::vector<int64_t> values;
    std::vector<bool> nulls;
    // Static because observers are registered as a plain function pointer; the recorder itself
    // comes back through self.
    static void Observe(void* self, const char* keyPath, AVObject*, const AVChange& change, void*)
    {
        Recorder* recorder = static_cast<Recorder*>(self);
        recorder->keys.push_back(keyPath);
        recorder->values.push_back(change.newValue);
        recorder->nulls.push_back(change.newIsNull);
    }
};

class AVFoundationKit : public testing::Test
{
protected:
    void TearDown() override
    {
        // Draining the kit first keeps work left over from one test from running while the scripts
        // are cleared or during the next test.
        AVKitWaitIdle();
        AVScriptClear();
    }

    // The callback captures a local by reference, so the idle wait must stay ahead of the return.
    // It is expected to run for failed loads as well; callers look at each key's status to tell
    // the outcomes apart.
    AVRef<AVURLAsset> LoadAsset(const NSURL& url, const std::vector<core::string>& keys)
    {
        AVRef<AVURLAsset> asset = AVURLAsset::URLAssetWithURL(url, true);
        EXPECT_TRUE(asset);
        bool done = false;
        asset->LoadValuesAsynchronouslyForKeys(keys, [&done] { done = true; });
        AVKitWaitIdle();
        EXPECT_TRUE(done);
        return asset;
    }
};

TEST_F(AVFoundationKit, TimesScaleRoundAndRefuseADivisorOfZero)
{
    const CMTime second = CMTimeMake(600, 600);
    // 600 x 1 / 4 = 150 and 600 x 3 / 1 = 1800, both still in 600ths of a second.
    EXPECT_EQ(CMTimeMultiplyByRatio(second, 1, 4).value, 150);
    EXPECT_EQ(CMTimeMultiplyByRatio(second, 3, 1).value, 1800);
    // A zero divisor yields an invalid time instead of a division by zero.
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMultiplyByRatio(second, 1, 0)));
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMakeWithSeconds(2.5, 1000)), 2.5);
    // With one unit a second, 2.7 is rounded to 3 rather than cut to 2.
    EXPECT_EQ(CMTimeMakeWithSeconds(2.7, 1).value, 3);
    // Comparison goes by the time meant, not the raw fields: 1/2 equals 2/4, and an invalid time
    // sorts before zero.
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 2), CMTimeMake(2, 4)), 0);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 3), CMTimeMake(1, 2)), -1);
    EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, kCMTimeZero), -1);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeAdd(CMTimeMake(1, 2), CMTimeMake(1, 4))), 0.75);
}

TEST_F(AVFoundationKit, ARealMovieFileOpensButItsItemFailsForWantOfADecoder)
{
    ScopedTempDirectory directory;
    ASSERT_TRUE(directory.Create("avkit"));
    const std::string path = directory.WriteFile("clip.mp4", "not really a movie", 18);
    ASSERT_FALSE(path.empty());

    AVRef<AVURLAsset> asset = LoadAsset(NSURL::FileURLWithPath(path.c_str()), {"tracks", "playable", "duration"});
    // Loaded means only that the key has an answer. For these bytes the answers are an empty track
    // list and not playable.
    EXPECT_EQ(asset->StatusOfValueForKey("tracks", nullptr), AVKeyValueStatusLoaded);
    EXPECT_EQ(asset->StatusOfValueForKey("playable", nullptr), AVKeyValueStatusLoaded);
    EXPECT_FALSE(asset->IsPlayable());
    EXPECT_TRUE(asset->GetTracks().empty());

    AVRef<AVPlayerItem> item = AVPlayerItem::PlayerItemWithAsset(asset.Get());
    Recorder recorder;
    // The initial option reports the present value at once and the new option reports later
    // changes. Observing begins before a player takes the item, so Unknown is logged first and
    // Failed second.
    AVAddObserver(item.Get(), &recorder, "status", &Recorder::Observe, kAVObservingNew | kAVObservingInitial, nullptr);
    AVRef<AVPlayer> player = AVPlayer::PlayerWithPlayerItem(item.Get());
    AVKitWaitIdle();
    ASSERT_EQ(recorder.values.size(), 2u);
    EXPECT_EQ(recorder.values[0], AVPlayerItemStatusUnknown);
    EXPECT_EQ(recorder.values[1], AVPlayerItemStatusFailed);
    EXPECT_NE(std::string(item->GetError().localizedDescription.c_str()).find("no decoder exists here"),
              std::string::npos);
    // The recorder is a local that is destroyed before the item, so it must be removed while both
    // still exist.
    AVRemoveObserver(item.Get(), &recorder, "status");
    EXPECT_EQ(AVGetObserverCount(item.Get()), 0u);
}

TEST_F(AVFoundationKit, AMissingFileFailsTheTracksKey)
{
    AVRef<AVURLAsset> asset = LoadAsset(NSURL::FileURLWithPath("/nonexistent/clip.mp4"), {"tracks", "playable"});
    NSError error;
    EXPECT_EQ(asset->StatusOfValueForKey("tracks", &error), AVKeyValueStatusFailed);
    EXPECT_FALSE(error.localizedDescription.empty());
    // A key nobody asked to load stays Unknown, which is distinct from Failed.
    EXPECT_EQ(asset->StatusOfValueForKey("never asked", nullptr), AVKeyValueStatusUnknown);
}

// Answers each loading request at once, inside the callback, and keeps the requests so the test
// can inspect them after the load. The queue must be set before a request arrives, because each
// callback compares the current queue with it.
struct ServingDelegate : AVAssetResourceLoaderDelegate
{
    std::vector<AVRef<AVAssetResourceLoadingRequest>> requests;
    // Stays false once any callback has run on another queue.
    bool onQueue = true;
    DispatchQueue* queue = nullptr;
    bool ResourceLoaderShouldWaitForLoadingOfRequestedResource(AVAssetResourceLoader*,
                                                               AVAssetResourceLoadingRequest* request) override
    {
        onQueue = onQueue && DispatchIsCurrentQueue(queue);
        requests.push_back(AVRef<AVAssetResourceLoadingRequest>(request));
        // Only a request that asks for content information has this part. The length given here,
        // 5000, is what the kit asks for in its second request.
        if (AVAssetResourceLoadingContentInformationRequest* info = request->GetContentInformationRequest())
            info->contentLength = 5000;
        AVAssetResourceLoadingDataRequest* data = request->GetDataRequest();
        // The data object is made without copying, so the bytes need storage that outlives this
        // call. 5000 covers both expected lengths, 2 and 5000.
        static char bytes[5000];
        request->RespondWithData(
            NSData::DataWithBytesNoCopy(bytes, static_cast<size_t>(data->requestedLength), nullptr));
        request->FinishLoading();
        return true;
    }
    // Nothing is left to cancel, as each request is finished before the callback that brought it
    // returns.
    void ResourceLoaderDidCancelLoadingRequest(AVAssetResourceLoader*, AVAssetResourceLoadingRequest*) override {}
};

TEST_F(AVFoundationKit, ACustomSchemeIsAskedForItsInformationAndAFirstRangeOnTheDelegatesQueue)
{
    // Declared before the asset so that it is destroyed after it; the loader is given a bare
    // pointer.
    ServingDelegate delegate;
    delegate.queue = DispatchGetGlobalQueue(kDispatchQueuePriorityHigh);
    AVRef<AVURLAsset> asset = AVURLAsset::URLAssetWithURL(NSURL::URLWithString("virelvideo:///data/clip.mp4"), true);
    // The delegate has to be in place before loading starts; the unserved asset below shows the
    // load failing without one.
    asset->GetResourceLoader()->SetDelegate(&delegate, delegate.queue);
    bool done = false;
    asset->LoadValuesAsynchronouslyForKeys({"tracks", "playable"}, [&done] { done = true; });
    AVKitWaitIdle();
    ASSERT_TRUE(done);
    // First comes a 2-byte request that also asks for content information, then one for all 5000
    // bytes from offset 0.
    ASSERT_EQ(delegate.requests.size(), 2u);
    EXPECT_TRUE(delegate.onQueue);
    EXPECT_NE(delegate.requests[0]->GetContentInformationRequest(), nullptr);
    EXPECT_EQ(delegate.requests[0]->GetDataRequest()->requestedLength, 2);
    EXPECT_EQ(delegate.requests[1]->GetContentInformationRequest(), nullptr);
    EXPECT_EQ(delegate.requests[1]->GetDataRequest()->requestedOffset, 0);
    EXPECT_EQ(delegate.requests[1]->GetDataRequest()->requestedLength, 5000);
    EXPECT_EQ(asset->StatusOfValueForKey("tracks", nullptr), AVKeyValueStatusLoaded);
    EXPECT_FALSE(asset->IsPlayable());

    AVRef<AVURLAsset> unserved = LoadAsset(NSURL::URLWithString("virelvideo:///data/other.mp4"), {"tracks"});
    EXPECT_EQ(unserved->StatusOfValueForKey("tracks", nullptr), AVKeyValueStatusFailed);
}

TEST_F(AVFoundationKit, AScriptedAssetLoadsItsTracksAndReportsItsItemAndSeeksFromTheKitThread)
{
    AVScriptedMedia media;
    AVScriptedTrack video;
    video.naturalSize = CGSize{640.0, 360.0};
    video.nominalFrameRate = 30.0f;
    video.durationSeconds = 4.0;
    video.frameColour = 0x11223344u;
    media.tracks.push_back(video);
    media.durationSeconds = 4.0;
    // The first load of the tracks fails and the next succeeds, which is why two assets are made
    // from the same URL below. The load count of 2 spans both.
    media.tracksFailures = 1;
    // Seeks stay pending until AVScriptCompleteSeek is called, so the test can catch one in
    // flight.
    media.holdSeeks = true;
    AVScriptRegister("file:///movies/scripted.mp4", media);

    AVRef<AVURLAsset> first = LoadAsset(NSURL::URLWithString("file:///movies/scripted.mp4"), {"tracks", "playable"});
    EXPECT_EQ(first->StatusOfValueForKey("tracks", nullptr), AVKeyValueStatusFailed);
    AVRef<AVURLAsset> asset = LoadAsset(NSURL::URLWithString("file:///movies/scripted.mp4"), {"tracks", "playable"});
    EXPECT_EQ(asset->StatusOfValueForKey("tracks", nullptr), AVKeyValueStatusLoaded);
    EXPECT_EQ(AVScriptGetLoadCount("file:///movies/scripted.mp4"), 2);
    ASSERT_EQ(asset->GetTracksWithMediaType(AVMediaTypeVideo).size(), 1u);

    AVRef<AVMutableComposition> composition = AVMutableComposition::Composition();
    ASSERT_TRUE(composition->InsertTimeRange(CMTimeRangeMake(kCMTimeZero, asset->GetDuration()), asset.Get(),
                                             kCMTimeZero, nullptr));
    // The inserted 4 seconds are squeezed into 4 x 1/2 = 2 seconds.
    composition->ScaleTimeRange(CMTimeRangeMake(kCMTimeZero, composition->GetDuration()),
                                CMTimeMultiplyByRatio(asset->GetDuration(), 1, 2));
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(composition->GetDuration()), 2.0);

    AVRef<AVPlayerItem> item = AVPlayerItem::PlayerItemWithAsset(composition.Get());
    AVRef<AVPlayer> player = AVPlayer::PlayerWithPlayerItem(item.Get());
    Recorder recorder;
    // Only the initial value is asked for, and it is delivered during this call: the log is
    // checked before any idle wait.
    AVAddObserver(player.Get(), &recorder, "currentItem", &Recorder::Observe, kAVObservingInitial, nullptr);
    ASSERT_EQ(recorder.nulls.size(), 1u);
    EXPECT_FALSE(recorder.nulls[0]);
    AVKitWaitIdle();
    EXPECT_EQ(item->GetStatus(), AVPlayerItemStatusReadyToPlay);

    AVRef<AVPlayerItemVideoOutput> output = AVPlayerItemVideoOutput::Create(AVPixelBufferAttributes());
    item->AddOutput(output.Get());
    EXPECT_TRUE(output->HasNewPixelBufferForItemTime(CMTimeMake(1, 1)));
    CVPixelBufferRef frame = output->CopyPixelBufferForItemTime(CMTimeMake(1, 1), nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 640);
    // Pixel bytes follow the colour from its top byte down, so 0x11223344 starts with 0x11 and
    // ends with 0x44.
    EXPECT_EQ(frame->GetBaseAddress()[0], 0x11);
    EXPECT_EQ(frame->GetBaseAddress()[3], 0x44);
    // The copied frame belongs to the caller. Copying also uses it up, so the same time no longer
    // counts as new.
    CVPixelBufferRelease(frame);
    EXPECT_FALSE(output->HasNewPixelBufferForItemTime(CMTimeMake(1, 1)));

    std::vector<bool> finished;
    player->SeekToTime(CMTimeMake(1, 1), kCMTimeZero, kCMTimeZero, [&](bool done) { finished.push_back(done); });
    // A second seek overtakes the first, whose callback gets false without any help from the
    // script. The second waits for AVScriptCompleteSeek, so one result is logged before that call
    // and two after.
    player->SeekToTime(CMTimeMake(3, 2), kCMTimeZero, kCMTimeZero, [&](bool done) { finished.push_back(done); });
    AVKitWaitIdle();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0]);
    AVScriptCompleteSeek(player.Get());
    AVKitWaitIdle();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_TRUE(finished[1]);
    // The item ends at the second seek's target, 3/2 = 1.5 seconds.
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(item->GetCurrentTime()), 1.5);
    AVRemoveObserver(player.Get(), &recorder, nullptr);
}

} // namespace
