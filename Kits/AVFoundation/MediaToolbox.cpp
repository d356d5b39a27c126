/*
 * Runs a client's audio callbacks over one block of samples at a time and reports what would be
 * heard. A cycle prepares the tap if needed, exposes the source for the length of the process
 * callback, and trims each channel afterwards. Inside that callback the client pulls the samples
 * through MTAudioProcessingTapGetSourceAudio, which leads back to the same tap. The buffer list's
 * byte sizes carry the result between these steps, so whoever fills a buffer must also set its
 * size.
 */
#include "Kits/AVFoundation/MediaToolbox.h"

#include <cstring>

// The callbacks are copied, so the caller's struct may go away, but clientInfo is passed on as a
// bare pointer. Init already receives this tap while it is still being constructed.
MTAudioProcessingTap::MTAudioProcessingTap(const MTAudioProcessingTapCallbacks& callbacks) : m_Callbacks(callbacks)
{
    if (m_Callbacks.init != nullptr)
        m_Callbacks.init(this, m_Callbacks.clientInfo, &m_Storage);
}

MTAudioProcessingTap::~MTAudioProcessingTap()
{
    // Unprepare must come before finalize, the last callback the tap makes. The tap never frees
    // its storage itself, so finalize is the client's last chance to do so.
    if (m_Prepared && m_Callbacks.unprepare != nullptr)
        m_Callbacks.unprepare(this);
    if (m_Callbacks.finalize != nullptr)
        m_Callbacks.finalize(this);
}

void MTAudioProcessingTap::RunCycle(int64_t maxFrames, const AudioStreamBasicDescription& format,
                                    const std::vector<std::vector<float>>& source,
                                    std::vector<std::vector<float>>& buffers, int64_t& framesOut)
{
    // Prepare runs once in the tap's life. A later cycle with another maxFrames or format does not
    // call it again.
    if (!m_Prepared)
    {
        if (m_Callbacks.prepare != nullptr)
            m_Callbacks.prepare(this, maxFrames, &format);
        m_Prepared = true;
    }
    // The first channel sets the frame count for all. Without channels, process still runs, with 0
    // frames and no buffers.
    const int64_t frames = source.empty() ? 0 : static_cast<int64_t>(source[0].size());
    // Starting from zeros means that frames process leaves unwritten are silent.
    buffers.assign(source.size(), std::vector<float>(static_cast<size_t>(frames), 0.0f));
    AudioBufferList list = {};
    // The list has a fixed number of slots, so with 20 channels only the first 16 reach process.
    list.mNumberBuffers = static_cast<uint32_t>(
        source.size() < AudioBufferList::kMaxBuffers ? source.size() : AudioBufferList::kMaxBuffers);
    for (uint32_t b = 0; b < list.mNumberBuffers; ++b)
    {
        list.mBuffers[b].mNumberChannels = 1;
        list.mBuffers[b].mDataByteSize = static_cast<uint32_t>(frames * 4);
        // The list points straight into these vectors, so they must not be resized until process
        // has returned.
        list.mBuffers[b].mData = buffers[b].data();
    }
    framesOut = 0;
    MTAudioProcessingTapFlags flagsOut = 0;
    // Set only around the callback: the source belongs to the caller, and a null pointer is what
    // makes GetSourceAudio refuse outside a cycle.
    m_Source = &source;
    if (m_Callbacks.process != nullptr)
        m_Callbacks.process(this, frames, 0, &list, &framesOut, &flagsOut);
    m_Source = nullptr;
    // What the player would output: the frames process reported, from buffers still holding data.
    for (uint32_t b = 0; b < list.mNumberBuffers; ++b)
    {
        // The smaller count wins. If process reports 512 frames but a buffer's size was cut to
        // 1200 bytes, 1200 / 4 leaves 300 samples.
        const size_t kept = list.mBuffers[b].mDataByteSize / 4;
        const size_t reported = framesOut > 0 ? static_cast<size_t>(framesOut) : 0;
        buffers[b].resize(kept < reported ? kept : reported);
    }
}

bool MTAudioProcessingTap::GetSourceAudio(int64_t frames, AudioBufferList* list, int64_t* framesOut)
{
    if (m_Source == nullptr || list == nullptr || m_SourceFails)
        return false;
    int64_t copied = 0;
    for (uint32_t b = 0; b < list->mNumberBuffers && b < m_Source->size(); ++b)
    {
        const std::vector<float>& channel = (*m_Source)[b];
        // Copies the least of the frames asked for, those in the source and those that fit. Asking
        // for 512 from a source of 400 with 2048 bytes of room copies 400 and sets the size to
        // 1600.
        const int64_t count =
            frames < static_cast<int64_t>(channel.size()) ? frames : static_cast<int64_t>(channel.size());
        const int64_t room = list->mBuffers[b].mDataByteSize / 4;
        const int64_t n = count < room ? count : room;
        if (n > 0)
            std::memcpy(list->mBuffers[b].mData, channel.data(), static_cast<size_t>(n) * 4);
        list->mBuffers[b].mDataByteSize = static_cast<uint32_t>(n * 4);
        // Holds the count of the last channel copied, which stands for all of them as long as
        // channels and buffers have equal lengths.
        copied = n;
    }
    if (framesOut != nullptr)
        *framesOut = copied;
    return true;
}

OSStatus MTAudioProcessingTapCreate(const void*, const MTAudioProcessingTapCallbacks* callbacks,
                                    MTAudioProcessingTapCreationFlags, MTAudioProcessingTapRef* tapOut)
{
    // The output is cleared before the callbacks are checked, so a refused call leaves null there.
    // Only process is required; the tap tests the other callbacks before calling them.
    if (tapOut == nullptr)
        return kMTAudioProcessingTapError_InvalidArgument;
    *tapOut = nullptr;
    if (callbacks == nullptr || callbacks->version != 0 || callbacks->process == nullptr)
        return kMTAudioProcessingTapError_InvalidArgument;
    *tapOut = new MTAudioProcessingTap(*callbacks);
    return noErr;
}

void* MTAudioProcessingTapGetStorage(MTAudioProcessingTapRef tap)
{
    return tap != nullptr ? tap->GetStorage() : nullptr;
}

OSStatus MTAudioProcessingTapGetSourceAudio(MTAudioProcessingTapRef tap, int64_t numberFrames,
                                            AudioBufferList* bufferListInOut, MTAudioProcessingTapFlags* flagsOut,
                                            CMTimeRange* timeRangeOut, int64_t* numberFramesOut)
{
    // Flags and time range are written even when the call then fails; the range is invalid because
    // a cycle carries no timing. The frame count is written only on success.
    if (flagsOut != nullptr)
        *flagsOut = 0;
    if (timeRangeOut != nullptr)
        *timeRangeOut = CMTimeRangeMake(kCMTimeInvalid, kCMTimeInvalid);
    if (tap == nullptr || !tap->GetSourceAudio(numberFrames, bufferListInOut, numberFramesOut))
        return kMTAudioProcessingTapError_InvalidArgument;
    return noErr;
}
