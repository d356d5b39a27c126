/*
 * Keeps a table from URL strings to scripted media, counts the loads of each, and lets tests
 * trigger player and item events. The table and the video output switch are process-wide and
 * touched only under the kit's lock. The event calls do not act at once: they take a reference and
 * queue a block on the kit's queue, so the effect comes after the call returns. The audio cycles
 * instead find the tap through the item's audio mix and run it on the audio queue, either waiting
 * for the result or leaving the block behind.
 */
#include "Kits/AVFoundation/AVScript.h"

#include "Kits/AVFoundation/AVKitInternal.h"
#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <map>
#include <string>

namespace
{
struct ScriptEntry
{
    std::shared_ptr<const AVScriptedMedia> media;
    int loads = 0;
};

struct Scripts
{
    // Keyed by the exact absolute URL string, so two spellings of one address are two entries.
    std::map<std::string, ScriptEntry> entries;
    bool outputsFail = false;
};

Scripts& GetScripts()
{
    // Allocated on first use and never deleted, so a late call from another thread during process
    // exit still finds a live table.
    static Scripts* s_Scripts = new Scripts();
    return *s_Scripts;
}

// The tap of the item's audio track, from the item's audio mix.
AVRef<MTAudioProcessingTap> FindTap(AVPlayerItem* item, size_t audioTrack, double* sampleRate)
{
    if (item == nullptr)
        return AVRef<MTAudioProcessingTap>();
    // The index counts audio tracks only: with tracks video, audio, audio, index 1 picks the third
    // track of the asset.
    std::vector<AVRef<AVAssetTrack>> audio = item->GetAsset()->GetTracksWithMediaType(AVMediaTypeAudio);
    AVRef<AVMutableAudioMix> mix = item->GetAudioMix();
    if (audioTrack >= audio.size() || !mix)
        return AVRef<MTAudioProcessingTap>();
    // The rate is written once the track is found, even if no tap turns up afterwards; the early
    // returns above leave the caller's value alone.
    const AVRef<AVAssetTrack>& track = audio[audioTrack];
    *sampleRate = track->formatDescriptions.empty() ? 44100.0 : track->formatDescriptions[0]->audioFormat.mSampleRate;
    // Parameters belong to a track by object identity, not by track ID. The first match that has a
    // tap wins, and entries without one are passed over.
    for (const AVRef<AVMutableAudioMixInputParameters>& parameters : mix->inputParameters)
        if (parameters->GetTrack() == track.Get() && parameters->GetAudioTapProcessor() != nullptr)
            return AVRef<MTAudioProcessingTap>(parameters->GetAudioTapProcessor());
    return AVRef<MTAudioProcessingTap>();
}

// Describes 32-bit samples with one buffer per channel. The byte counts therefore cover a single
// channel: 32 bits are 4 bytes per frame for mono and for stereo alike, and one frame makes a
// packet.
AudioStreamBasicDescription FloatFormat(double sampleRate, size_t channels)
{
    AudioStreamBasicDescription format = {};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mChannelsPerFrame = static_cast<uint32_t>(channels);
    format.mBitsPerChannel = 32;
    format.mBytesPerFrame = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerPacket = 4;
    return format;
}
} // namespace

// Counts the load and hands out the media in one locked step, so concurrent loads get distinct
// numbers starting at 1. For an unknown URL the result is null and loadNumber is not written. The
// shared pointer keeps the media alive for its holder after the script is cleared or replaced.
std::shared_ptr<const AVScriptedMedia> AVKitTakeScriptForLoad(const core::string& absoluteURL, int* loadNumber)
{
    ScopedMutexLock lock(AVKitLock());
    std::map<std::string, ScriptEntry>::iterator found = GetScripts().entries.find(absoluteURL.c_str());
    if (found == GetScripts().entries.end())
        return std::shared_ptr<const AVScriptedMedia>();
    *loadNumber = ++found->second.loads;
    return found->second.media;
}

bool AVKitVideoOutputsFail()
{
    ScopedMutexLock lock(AVKitLock());
    return GetScripts().outputsFail;
}

void AVScriptRegister(const char* absoluteURL, const AVScriptedMedia& media)
{
    ScopedMutexLock lock(AVKitLock());
    ScriptEntry entry;
    // The script is copied, so later changes to the caller's object have no effect on loads.
    entry.media = std::make_shared<const AVScriptedMedia>(media);
    // Registering a URL again replaces the whole entry, which also sets its load count back to 0.
    GetScripts().entries[absoluteURL] = entry;
}

void AVScriptClear()
{
    ScopedMutexLock lock(AVKitLock());
    GetScripts().entries.clear();
    GetScripts().outputsFail = false;
}

int AVScriptGetLoadCount(const char* absoluteURL)
{
    ScopedMutexLock lock(AVKitLock());
    std::map<std::string, ScriptEntry>::iterator found = GetScripts().entries.find(absoluteURL);
    // A URL that was never registered and one that was never loaded both give 0.
    return found == GetScripts().entries.end() ? 0 : found->second.loads;
}

void AVScriptSetVideoOutputsFail(bool fail)
{
    ScopedMutexLock lock(AVKitLock());
    GetScripts().outputsFail = fail;
}

void AVScriptReportItemStatus(AVPlayerItem* item, AVPlayerItemStatus status, const char* error)
{
    AVRef<AVPlayerItem> kept(item);
    // The text is copied because the caller's pointer may be gone by the time the block runs.
    const std::string text = error != nullptr ? error : "";
    DispatchAsync(AVKitQueue(),
                  [kept, status, text]
                  {
                      NSError failure;
                      // Only a failed status carries error details; for the others the text is
                      // dropped and a default NSError is passed.
                      if (status == AVPlayerItemStatusFailed)
                      {
                          failure.domain = AVFoundationErrorDomain;
                          failure.code = AVErrorDecodeFailed;
                          failure.localizedDescription = text.c_str();
                      }
                      kept->ReportStatus(status, failure);
                  });
}

void AVScriptAttachCurrentItem(AVPlayer* player)
{
    // The reference keeps the player alive until the block has run, even if the test lets go of it
    // first.
    AVRef<AVPlayer> kept(player);
    DispatchAsync(AVKitQueue(), [kept] { kept->AttachLateItem(); });
}

void AVScriptCompleteSeek(AVPlayer* player)
{
    AVRef<AVPlayer> kept(player);
    DispatchAsync(AVKitQueue(), [kept] { kept->CompletePendingSeek(); });
}

void AVScriptPostStall(AVPlayerItem* item)
{
    AVRef<AVPlayerItem> kept(item);
    DispatchAsync(AVKitQueue(), [kept] { AVPostNotification(AVPlayerItemPlaybackStalledNotification, kept.Get()); });
}

void AVScriptReachEnd(AVPlayer* player)
{
    AVRef<AVPlayer> kept(player);
    // The current item is looked up when the block runs, so an item change delivered before it
    // decides which item ends.
    DispatchAsync(AVKitQueue(), [kept] { kept->ItemReachedEnd(kept->GetCurrentItem()); });
}

bool AVScriptRunAudioCycle(AVPlayerItem* item, size_t audioTrack, int64_t maxFrames,
                           const std::vector<std::vector<float>>& source, std::vector<std::vector<float>>* output,
                           bool sourceFails)
{
    double sampleRate = 0.0;
    AVRef<MTAudioProcessingTap> tap = FindTap(item, audioTrack, &sampleRate);
    if (!tap)
        return false;
    std::vector<std::vector<float>> played;
    // Capturing locals by reference works only because this call waits for the block to finish.
    DispatchSync(AVKitAudioQueue(),
                 [&]
                 {
                     int64_t framesOut = 0;
                     // The failure is switched on and off inside the block, next to the cycle it
                     // is meant for, so it does not stay set for the tap's later cycles.
                     tap->SetSourceFailure(sourceFails);
                     tap->RunCycle(maxFrames, FloatFormat(sampleRate, source.size()), source, played, framesOut);
                     tap->SetSourceFailure(false);
                 });
    if (output != nullptr)
        *output = played;
    return true;
}

bool AVScriptStartAudioCycle(AVPlayerItem* item, size_t audioTrack, int64_t maxFrames,
                             std::vector<std::vector<float>> source)
{
    double sampleRate = 0.0;
    AVRef<MTAudioProcessingTap> tap = FindTap(item, audioTrack, &sampleRate);
    if (!tap)
        return false;
    // Nobody waits for this cycle, so the samples must outlive the call. Behind a shared pointer,
    // copies of the block share one set of samples.
    std::shared_ptr<std::vector<std::vector<float>>> kept =
        std::make_shared<std::vector<std::vector<float>>>(std::move(source));
    // The result is that of the dispatch, so true means the cycle was queued, not that it has run.
    // Its output is discarded.
    return DispatchAsync(AVKitAudioQueue(),
                         [tap, kept, maxFrames, sampleRate]
                         {
                             std::vector<std::vector<float>> played;
                             int64_t framesOut = 0;
                             tap->RunCycle(maxFrames, FloatFormat(sampleRate, kept->size()), *kept, played, framesOut);
                         });
}
