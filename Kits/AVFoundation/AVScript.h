#pragma once
// Scripted media for tests. A script registered for a URL's absolute string makes every asset
// of that URL a scripted one: its keys load with the script's outcomes, its tracks are the
// script's, and items made from it (or from a composition of it) report the script's status
// from the kit's thread once a player holds them. What the script holds back (a status, the
// current item, seek completions) a test releases with the calls below, which deliver from the
// kit's thread; AVKitWaitIdle waits for the delivery. Any thread; scripts are kept until
// AVScriptClear.

#include "Kits/AVFoundation/AVFoundation.h"

#include <string>
#include <vector>

struct AVScriptedTrack
{
    FourCharCode mediaType = AVMediaTypeVideo;
    CGSize naturalSize = {0.0, 0.0};
    int32_t naturalTimeScale = 600;
    double durationSeconds = 0.0;
    float nominalFrameRate = 0.0f;
    bool hasFormatDescription = true;
    FourCharCode mediaSubType = kCMVideoCodecType_H264;
    int32_t width = 0; // of the format description
    int32_t height = 0;
    int32_t depthExtension = -1;
    uint32_t channels = 0; // audio: richest decodable format
    double sampleRate = 0.0;
    std::string languageCode;
    uint32_t frameColour = 0xFF0000FFu; // B, G, R, A
};

struct AVScriptedMedia
{
    std::vector<AVScriptedTrack> tracks;
    double durationSeconds = 0.0; // of the asset
    bool playable = true;
    int tracksFailures = 0;               // the "tracks" key fails on this many loads first
    std::vector<std::string> failingKeys; // keys that always fail
    // The status items report once a player holds them; Unknown holds it back for
    // AVScriptReportItemStatus.
    AVPlayerItemStatus itemStatus = AVPlayerItemStatusReadyToPlay;
    std::string itemError;        // description of a failed status
    bool currentItemLate = false; // the player reports its current item only after the status
    bool holdSeeks = false;       // seeks complete only through AVScriptCompleteSeek
    bool canStepForward = true;
};

void AVScriptRegister(const char* absoluteURL, const AVScriptedMedia& media);
void AVScriptClear();
// Loads of the URL's assets so far.
int AVScriptGetLoadCount(const char* absoluteURL);
// Video outputs made from now on are null while set.
void AVScriptSetVideoOutputsFail(bool fail);

// Delivered from the kit's thread.
void AVScriptReportItemStatus(AVPlayerItem* item, AVPlayerItemStatus status, const char* error);
void AVScriptAttachCurrentItem(AVPlayer* player);
void AVScriptCompleteSeek(AVPlayer* player);
void AVScriptPostStall(AVPlayerItem* item);
void AVScriptReachEnd(AVPlayer* player);

// One audio processing cycle of the item's audio track (its index among the item asset's audio
// tracks) on the kit's audio thread, waiting for it: the track's tap (from the item's audio
// mix) processes `source` (one vector per channel). False when the track has no tap. `output`
// receives what the player would play.
bool AVScriptRunAudioCycle(AVPlayerItem* item, size_t audioTrack, int64_t maxFrames,
                           const std::vector<std::vector<float>>& source, std::vector<std::vector<float>>* output,
                           bool sourceFails = false);
// The same without waiting; AVKitWaitIdle waits for it.
bool AVScriptStartAudioCycle(AVPlayerItem* item, size_t audioTrack, int64_t maxFrames,
                             std::vector<std::vector<float>> source);
