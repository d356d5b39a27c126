#pragma once
// Media times, format descriptions, pixel and sample buffers and audio buffer lists, as the
// media kit hands them out. CMTime is a rational time (value / timescale) with validity flags;
// arithmetic on invalid times gives an invalid time, and a ratio with divisor 0 is invalid.
// Pixel buffers are 32-bit BGRA, rows of width x 4 bytes. Plain values and kit objects; any
// thread.

#include "Kits/AVFoundation/AVObject.h"
#include "Kits/UIKit/UIGeometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef uint32_t FourCharCode;

enum CMTimeFlags : uint32_t
{
    kCMTimeFlags_Valid = 1,
    kCMTimeFlags_HasBeenRounded = 2,
    kCMTimeFlags_PositiveInfinity = 4,
    kCMTimeFlags_NegativeInfinity = 8,
    kCMTimeFlags_Indefinite = 16,
};

struct CMTime
{
    CMTimeValue value;
    CMTimeScale timescale;
    uint32_t flags;
    int64_t epoch;
};

struct CMTimeRange
{
    CMTime start;
    CMTime duration;
};

extern const CMTime kCMTimeZero;
extern const CMTime kCMTimeInvalid;

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
// Rounds to the nearest value at the timescale.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale timescale);
double CMTimeGetSeconds(CMTime time);
// time x multiplier / divisor at time's timescale, rounded to the nearest; divisor 0: invalid.
CMTime CMTimeMultiplyByRatio(CMTime time, int32_t multiplier, int32_t divisor);
CMTime CMTimeMultiply(CMTime time, int32_t multiplier);
CMTime CMTimeAdd(CMTime a, CMTime b);
CMTime CMTimeSubtract(CMTime a, CMTime b);
// -1, 0 or 1; an invalid time compares below every valid one, two invalid times are equal.
int32_t CMTimeCompare(CMTime a, CMTime b);
inline bool CMTIME_IS_VALID(CMTime time)
{
    return (time.flags & kCMTimeFlags_Valid) != 0;
}
inline bool CMTIME_IS_INVALID(CMTime time)
{
    return !CMTIME_IS_VALID(time);
}
CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);

constexpr FourCharCode MakeFourCharCode(const char (&code)[5])
{
    return (static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

constexpr FourCharCode kCMMediaType_Video = MakeFourCharCode("vide");
constexpr FourCharCode kCMMediaType_Audio = MakeFourCharCode("soun");
constexpr FourCharCode kCVPixelFormatType_32ARGB = 32;
constexpr FourCharCode kCVPixelFormatType_32BGRA = MakeFourCharCode("BGRA");
constexpr FourCharCode kCMVideoCodecType_H264 = MakeFourCharCode("avc1");
constexpr FourCharCode kCMVideoCodecType_AppleProRes4444 = MakeFourCharCode("ap4h");
constexpr FourCharCode kAudioFormatLinearPCM = MakeFourCharCode("lpcm");
constexpr FourCharCode kAudioFormatMPEG4AAC = MakeFourCharCode("aac ");

struct AudioStreamBasicDescription
{
    double mSampleRate;
    FourCharCode mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};

struct AudioFormatListItem
{
    AudioStreamBasicDescription mASBD;
    uint32_t mChannelLayoutTag;
};

// A format description: media type and subtype, video dimensions, the depth extension (absent
// when negative) and, for audio, the richest decodable format.
class CMFormatDescription : public AVObject
{
public:
    FourCharCode mediaType = 0;
    FourCharCode mediaSubType = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depthExtension = -1;
    AudioStreamBasicDescription audioFormat = {};
};
typedef CMFormatDescription* CMFormatDescriptionRef;

FourCharCode CMFormatDescriptionGetMediaType(CMFormatDescriptionRef description);
FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);
CGSize CMVideoFormatDescriptionGetPresentationDimensions(CMFormatDescriptionRef description, bool usePixelAspectRatio,
                                                         bool useCleanAperture);
// The depth extension (kCMFormatDescriptionExtension_Depth): false when absent.
bool CMFormatDescriptionGetDepthExtension(CMFormatDescriptionRef description, int32_t* depth);
// Null for a description that is not audio.
const AudioFormatListItem* CMAudioFormatDescriptionGetRichestDecodableFormat(CMFormatDescriptionRef description);

class CVPixelBuffer : public AVObject
{
public:
    CVPixelBuffer(int width, int height, uint32_t bgra);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    FourCharCode GetPixelFormatType() const { return kCVPixelFormatType_32BGRA; }
    size_t GetBytesPerRow() const { return static_cast<size_t>(m_Width) * 4; }
    const uint8_t* GetBaseAddress() const { return m_Pixels.data(); }
    uint8_t* GetBaseAddress() { return m_Pixels.data(); }

private:
    int m_Width;
    int m_Height;
    std::vector<uint8_t> m_Pixels;
};
typedef CVPixelBuffer* CVPixelBufferRef;
typedef CVPixelBuffer* CVImageBufferRef;
void CVPixelBufferRelease(CVPixelBufferRef buffer);

// A decoded frame with its presentation time.
class CMSampleBuffer : public AVObject
{
public:
    AVRef<CVPixelBuffer> imageBuffer;
    CMTime presentationTime = kCMTimeInvalid;
};
typedef CMSampleBuffer* CMSampleBufferRef;
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);
void CFRelease(AVObject* object);
AVObject* CFRetain(AVObject* object);

struct AudioBuffer
{
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

// Non-interleaved audio as the taps see it: one buffer per channel. At most kMaxBuffers.
struct AudioBufferList
{
    static constexpr uint32_t kMaxBuffers = 16;
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[kMaxBuffers];
};
