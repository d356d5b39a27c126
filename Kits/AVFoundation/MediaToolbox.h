#pragma once
// Audio processing taps. MTAudioProcessingTapCreate calls the init callback at once (on the
// creating thread) and hands back a tap with one reference; the tap's storage is what init
// returned. When the last reference goes, unprepare (when prepared) and finalize run. The
// prepare and process callbacks run on the kit's audio thread during the item's processing
// cycles (scripted mode, AVScript.h); MTAudioProcessingTapGetSourceAudio, called from process,
// fills the buffer list with that cycle's source samples (float, one buffer per channel).

#include "Kits/AVFoundation/CoreMedia.h"

#include <cstdint>
#include <vector>

typedef int32_t OSStatus;
constexpr OSStatus noErr = 0;
constexpr OSStatus kMTAudioProcessingTapError_InvalidArgument = -12780;

class MTAudioProcessingTap;
typedef MTAudioProcessingTap* MTAudioProcessingTapRef;
typedef uint32_t MTAudioProcessingTapFlags;
typedef uint32_t MTAudioProcessingTapCreationFlags;
constexpr MTAudioProcessingTapCreationFlags kMTAudioProcessingTapCreationFlag_PreEffects = 1 << 0;
constexpr MTAudioProcessingTapCreationFlags kMTAudioProcessingTapCreationFlag_PostEffects = 1 << 1;

typedef void (*MTAudioProcessingTapInitCallback)(MTAudioProcessingTapRef tap, void* clientInfo, void** tapStorageOut);
typedef void (*MTAudioProcessingTapFinalizeCallback)(MTAudioProcessingTapRef tap);
typedef void (*MTAudioProcessingTapPrepareCallback)(MTAudioProcessingTapRef tap, int64_t maxFrames,
                                                    const AudioStreamBasicDescription* processingFormat);
typedef void (*MTAudioProcessingTapUnprepareCallback)(MTAudioProcessingTapRef tap);
typedef void (*MTAudioProcessingTapProcessCallback)(MTAudioProcessingTapRef tap, int64_t numberFrames,
                                                    MTAudioProcessingTapFlags flags, AudioBufferList* bufferListInOut,
                                                    int64_t* numberFramesOut, MTAudioProcessingTapFlags* flagsOut);

struct MTAudioProcessingTapCallbacks
{
    int version;
    void* clientInfo;
    MTAudioProcessingTapInitCallback init;
    MTAudioProcessingTapFinalizeCallback finalize;
    MTAudioProcessingTapPrepareCallback prepare;
    MTAudioProcessingTapUnprepareCallback unprepare;
    MTAudioProcessingTapProcessCallback process;
};

class MTAudioProcessingTap : public AVObject
{
public:
    explicit MTAudioProcessingTap(const MTAudioProcessingTapCallbacks& callbacks);
    ~MTAudioProcessingTap() override;

    void* GetStorage() const { return m_Storage; }
    // One processing cycle (the kit's audio thread): prepares on first use (maxFrames,
    // format), gives `source` (one vector per channel, equal lengths) as the source audio and
    // runs process. `buffers` receives what process left in the list, `framesOut` its count.
    void RunCycle(int64_t maxFrames, const AudioStreamBasicDescription& format,
                  const std::vector<std::vector<float>>& source, std::vector<std::vector<float>>& buffers,
                  int64_t& framesOut);
    // The source-audio call of a cycle; false outside a cycle.
    bool GetSourceAudio(int64_t frames, AudioBufferList* list, int64_t* framesOut);
    void SetSourceFailure(bool fails) { m_SourceFails = fails; }

private:
    MTAudioProcessingTapCallbacks m_Callbacks;
    void* m_Storage = nullptr;
    bool m_Prepared = false;
    bool m_SourceFails = false;
    const std::vector<std::vector<float>>* m_Source = nullptr;
};

OSStatus MTAudioProcessingTapCreate(const void* allocator, const MTAudioProcessingTapCallbacks* callbacks,
                                    MTAudioProcessingTapCreationFlags flags, MTAudioProcessingTapRef* tapOut);
void* MTAudioProcessingTapGetStorage(MTAudioProcessingTapRef tap);
OSStatus MTAudioProcessingTapGetSourceAudio(MTAudioProcessingTapRef tap, int64_t numberFrames,
                                            AudioBufferList* bufferListInOut, MTAudioProcessingTapFlags* flagsOut,
                                            CMTimeRange* timeRangeOut, int64_t* numberFramesOut);
