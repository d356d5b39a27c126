/*
 * Produces timed, single-colour frames from a scripted asset's track, one per call. A reader is
 * made for an asset, takes outputs and perhaps a time range, and is then started; its status
 * drives everything after that, and a reader that has left the unknown state cannot be set up or
 * started again. The reader holds references to its outputs, while each output points back to it
 * without owning it.
 */
#include "Kits/AVFoundation/AVAssetReader.h"

#include "Kits/AVFoundation/AVKitInternal.h"

#include <cmath>

namespace
{
const float kDefaultFrameRate = 30.0f;

// Compares track objects by identity, so a composition's copy of a track does not count as the
// source asset's track.
bool HoldsTrack(const AVAsset* asset, const AVAssetTrack* track)
{
    if (asset == nullptr || track == nullptr)
        return false;
    for (const AVRef<AVAssetTrack>& own : asset->GetTracks())
        if (own.Get() == track)
            return true;
    return false;
}

CMTime RangeEnd(const CMTimeRange& range)
{
    return CMTimeAdd(range.start, range.duration);
}
} // namespace

AVRef<AVAssetReaderTrackOutput>
AVAssetReaderTrackOutput::AssetReaderTrackOutputWithTrack(AVAssetTrack* track, const AVPixelBufferAttributes& settings)
{
    AVRef<AVAssetReaderTrackOutput> output = AVRef<AVAssetReaderTrackOutput>::Adopt(new AVAssetReaderTrackOutput());
    output->m_Track = AVRef<AVAssetTrack>(track);
    output->m_Settings = settings;
    return output;
}

CMSampleBufferRef AVAssetReaderTrackOutput::CopyNextSampleBuffer()
{
    if (m_Reader == nullptr || m_Reader->m_Status != AVAssetReaderStatusReading || !m_Track)
        return nullptr;
    const float rate = m_Track->nominalFrameRate > 0.0f ? m_Track->nominalFrameRate : kDefaultFrameRate;
    const CMTimeScale scale = m_Track->naturalTimeScale > 0 ? m_Track->naturalTimeScale : 600;
    const CMTimeRange& range = m_Reader->m_TimeRange;
    // The time comes from the frame index, not from adding steps, so rounding does not build up.
    // Starting at 2 seconds, frame 15 at rate 30 and scale 600 adds 300/600 and lands on 2.5.
    const CMTime time = CMTimeAdd(range.start, CMTimeMakeWithSeconds(double(m_NextFrame) / double(rate), scale));
    const CMTime trackEnd = RangeEnd(m_Track->timeRange);
    CMTime end = CMTIME_IS_VALID(range.duration) ? RangeEnd(range) : trackEnd;
    if (CMTimeCompare(trackEnd, end) < 0)
        end = trackEnd;
    // The end is exclusive: one second from zero at rate 30 gives frames 0 to 29, and frame 30,
    // due at 1.0, completes the reader.
    if (CMTimeCompare(time, end) >= 0)
    {
        m_Reader->m_Status = AVAssetReaderStatusCompleted;
        return nullptr;
    }
    ++m_NextFrame;
    CMSampleBuffer* sample = new CMSampleBuffer();
    const int width = int(std::lround(m_Track->naturalSize.width));
    const int height = int(std::lround(m_Track->naturalSize.height));
    sample->imageBuffer = AVRef<CVPixelBuffer>::Adopt(new CVPixelBuffer(width, height, m_Track->frameColour));
    sample->presentationTime = time;
    return sample;
}

AVRef<AVAssetReader> AVAssetReader::AssetReaderWithAsset(AVAsset* asset, NSError* error)
{
    if (asset == nullptr)
    {
        if (error != nullptr)
        {
            *error = NSError();
            error->domain = AVFoundationErrorDomain;
            error->code = AVErrorResourceUnavailable;
            error->localizedDescription = "The asset reader was given no asset.";
        }
        return AVRef<AVAssetReader>();
    }
    AVRef<AVAssetReader> reader = AVRef<AVAssetReader>::Adopt(new AVAssetReader());
    reader->m_Asset = AVRef<AVAsset>(asset);
    // The duration is read once, here. A URL asset that has not loaded yet still reports zero, so
    // load it first or set the range before starting.
    reader->m_TimeRange = CMTimeRangeMake(kCMTimeZero, asset->GetDuration());
    return reader;
}

// Outputs can outlive the reader through other references. Clearing their pointer makes
// CopyNextSampleBuffer return null instead of reaching a destroyed reader.
AVAssetReader::~AVAssetReader()
{
    for (const AVRef<AVAssetReaderTrackOutput>& output : m_Outputs)
        output->m_Reader = nullptr;
}

void AVAssetReader::SetTimeRange(CMTimeRange range)
{
    if (m_Status == AVAssetReaderStatusUnknown)
        m_TimeRange = range;
}

bool AVAssetReader::CanAddOutput(const AVAssetReaderTrackOutput* output) const
{
    return output != nullptr && m_Status == AVAssetReaderStatusUnknown && output->m_Reader == nullptr &&
           HoldsTrack(m_Asset.Get(), output->GetTrack());
}

void AVAssetReader::AddOutput(AVAssetReaderTrackOutput* output)
{
    if (!CanAddOutput(output))
        return;
    output->m_Reader = this;
    m_Outputs.push_back(AVRef<AVAssetReaderTrackOutput>(output));
}

bool AVAssetReader::StartReading()
{
    if (m_Status != AVAssetReaderStatusUnknown)
        return false;
    // Checked before the outputs, so an asset without a script reports the missing decoder even
    // when no output was added.
    if (!m_Asset->GetScript())
    {
        m_Status = AVAssetReaderStatusFailed;
        m_Error = AVKitNoDecoderError();
        return false;
    }
    if (m_Outputs.empty())
    {
        m_Status = AVAssetReaderStatusFailed;
        m_Error = NSError();
        m_Error.domain = AVFoundationErrorDomain;
        m_Error.code = AVErrorResourceUnavailable;
        m_Error.localizedDescription = "The asset reader has no outputs.";
        return false;
    }
    m_Status = AVAssetReaderStatusReading;
    return true;
}

// A completed or failed reader keeps its status.
void AVAssetReader::CancelReading()
{
    if (m_Status == AVAssetReaderStatusUnknown || m_Status == AVAssetReaderStatusReading)
        m_Status = AVAssetReaderStatusCancelled;
}
