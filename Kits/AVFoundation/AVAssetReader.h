#pragma once
// Asset readers: the decoded frames of an asset's video track, in presentation order, for
// whoever turns them into textures. No decoder exists here: a reader of real media does not
// start (it fails with the kit's no-decoder error). A scripted asset's video track gives
// solid-colour BGRA frames of the track's natural size in its frame colour, one per frame at
// its nominal frame rate (30 when it has none), from the start of the reader's time range to
// its end or the track's, whichever comes first. The owner uses a reader and its outputs on one
// thread at a time.

#include "Kits/AVFoundation/AVFoundation.h"

enum AVAssetReaderStatus
{
    AVAssetReaderStatusUnknown = 0,
    AVAssetReaderStatusReading = 1,
    AVAssetReaderStatusCompleted = 2,
    AVAssetReaderStatusFailed = 3,
    AVAssetReaderStatusCancelled = 4,
};

class AVAssetReader;

class AVAssetReaderTrackOutput : public AVObject
{
public:
    // The frames of a video track in the settings' pixel format (only BGRA exists here).
    static AVRef<AVAssetReaderTrackOutput> AssetReaderTrackOutputWithTrack(AVAssetTrack* track,
                                                                           const AVPixelBufferAttributes& settings);
    AVAssetTrack* GetTrack() const { return m_Track.Get(); }
    void SetAlwaysCopiesSampleData(bool copies) { m_AlwaysCopies = copies; }
    bool GetAlwaysCopiesSampleData() const { return m_AlwaysCopies; }
    // The next frame, owned by the caller (CFRelease); null while its reader is not reading,
    // and at the end, where the reader completes.
    CMSampleBufferRef CopyNextSampleBuffer();
    // The frames handed out so far (tests).
    int GetCopiedSampleCount() const { return m_NextFrame; }

private:
    AVAssetReaderTrackOutput() = default;
    friend class AVAssetReader;

    AVRef<AVAssetTrack> m_Track;
    AVPixelBufferAttributes m_Settings;
    AVAssetReader* m_Reader = nullptr; // not owned: set when added
    bool m_AlwaysCopies = true;
    int m_NextFrame = 0;
};

class AVAssetReader : public AVObject
{
public:
    // Null, with the error set, without an asset.
    static AVRef<AVAssetReader> AssetReaderWithAsset(AVAsset* asset, NSError* error);
    ~AVAssetReader() override;
    AVAsset* GetAsset() const { return m_Asset.Get(); }
    // The whole asset unless set; only before reading starts.
    void SetTimeRange(CMTimeRange range);
    CMTimeRange GetTimeRange() const { return m_TimeRange; }
    // Before reading starts, for an output of one of this asset's tracks that no reader has.
    bool CanAddOutput(const AVAssetReaderTrackOutput* output) const;
    void AddOutput(AVAssetReaderTrackOutput* output);
    // False, the status failed and the error set, for real media and for a reader without
    // outputs; false for a reader that started before.
    bool StartReading();
    void CancelReading();
    AVAssetReaderStatus GetStatus() const { return m_Status; }
    NSError GetError() const { return m_Error; }

private:
    AVAssetReader() = default;
    friend class AVAssetReaderTrackOutput;

    AVRef<AVAsset> m_Asset;
    CMTimeRange m_TimeRange = {kCMTimeZero, kCMTimeInvalid};
    std::vector<AVRef<AVAssetReaderTrackOutput>> m_Outputs;
    AVAssetReaderStatus m_Status = AVAssetReaderStatusUnknown;
    NSError m_Error;
};
