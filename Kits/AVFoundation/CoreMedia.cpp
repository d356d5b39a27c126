/*
 * Does the arithmetic on rational media times and reads format descriptions, pixel buffers and
 * sample buffers for callers that may pass null. Sums and differences first bring both times to
 * one timescale, while comparison cross-multiplies and so needs no rounding to a shared scale.
 * Invalid times pass through the arithmetic as invalid instead of raising an error. The accessors
 * answer null with a neutral value such as 0, an empty size or an invalid time, and the pointers
 * they return are not retained for the caller.
 */
#include "Kits/AVFoundation/CoreMedia.h"

#include <cmath>
#include <cstring>

// Timescale 1 makes this a valid time that can be added to any other: the larger timescale wins,
// so the sum keeps the other time's scale.
const CMTime kCMTimeZero = {0, 1, kCMTimeFlags_Valid, 0};
const CMTime kCMTimeInvalid = {0, 0, 0, 0};

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale)
{
    if (timescale <= 0)
        return kCMTimeInvalid;
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale timescale)
{
    // Infinity and NaN are refused here because llround has no defined result for them.
    if (timescale <= 0 || !std::isfinite(seconds))
        return kCMTimeInvalid;
    // Halves round away from zero. For example, 0.0333 s at timescale 600 is 19.98, stored as 20.
    return CMTime{static_cast<CMTimeValue>(std::llround(seconds * timescale)), timescale, kCMTimeFlags_Valid, 0};
}

double CMTimeGetSeconds(CMTime time)
{
    // NaN compares false with everything, itself included, so callers must test for it with isnan
    // and not with ==.
    if (CMTIME_IS_INVALID(time) || time.timescale <= 0)
        return NAN;
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

namespace
{
// a x m / d rounded to the nearest, without overflowing for the sizes media times have.
CMTimeValue ScaleValue(CMTimeValue a, int64_t m, int64_t d)
{
    // The product is formed in floating point because a x m can exceed 64 bits. The quotient then
    // passes through a double, which holds whole numbers exactly up to 2^53.
    const long double exact = static_cast<long double>(a) * static_cast<long double>(m) / static_cast<long double>(d);
    return static_cast<CMTimeValue>(std::llround(static_cast<double>(exact)));
}

// Both times at a common timescale (the larger one).
void Common(CMTime a, CMTime b, CMTimeValue& va, CMTimeValue& vb, CMTimeScale& scale)
{
    // Taking the larger scale leaves one value untouched and loses least on the other. 1/30 and
    // 20/600 meet at 600 as 20 and 20; 1/3 and 1/10 meet at 10 as 3 and 1, where 3.33 was rounded.
    scale = a.timescale > b.timescale ? a.timescale : b.timescale;
    va = a.timescale == scale ? a.value : ScaleValue(a.value, scale, a.timescale);
    vb = b.timescale == scale ? b.value : ScaleValue(b.value, scale, b.timescale);
}
} // namespace

CMTime CMTimeMultiplyByRatio(CMTime time, int32_t multiplier, int32_t divisor)
{
    if (CMTIME_IS_INVALID(time) || divisor == 0)
        return kCMTimeInvalid;
    // Copying first keeps the timescale, the epoch and any flags already set.
    CMTime result = time;
    result.value = ScaleValue(time.value, multiplier, divisor);
    // Multiplying back shows whether the division was exact. 10/600 x 1/4 gives 2.5, stored as 3,
    // and 3 x 4 differs from 10, so the flag is set; with 1/5 the value is 2 and 2 x 5 matches.
    if (static_cast<long double>(result.value) * divisor != static_cast<long double>(time.value) * multiplier)
        result.flags |= kCMTimeFlags_HasBeenRounded;
    return result;
}

CMTime CMTimeMultiply(CMTime time, int32_t multiplier)
{
    return CMTimeMultiplyByRatio(time, multiplier, 1);
}

CMTime CMTimeAdd(CMTime a, CMTime b)
{
    if (CMTIME_IS_INVALID(a) || CMTIME_IS_INVALID(b))
        return kCMTimeInvalid;
    CMTimeValue va, vb;
    CMTimeScale scale;
    Common(a, b, va, vb, scale);
    return CMTimeMake(va + vb, scale);
}

CMTime CMTimeSubtract(CMTime a, CMTime b)
{
    if (CMTIME_IS_INVALID(a) || CMTIME_IS_INVALID(b))
        return kCMTimeInvalid;
    CMTimeValue va, vb;
    CMTimeScale scale;
    Common(a, b, va, vb, scale);
    return CMTimeMake(va - vb, scale);
}

int32_t CMTimeCompare(CMTime a, CMTime b)
{
    if (CMTIME_IS_INVALID(a) || CMTIME_IS_INVALID(b))
        return CMTIME_IS_VALID(a) ? 1 : (CMTIME_IS_VALID(b) ? -1 : 0);
    // With positive timescales, cross-multiplying keeps the order without rounding either time.
    // 1/3 against 33/100 compares 100 with 99 and gives 1, although both would be 33 at the common
    // scale of 100.
    const long double la = static_cast<long double>(a.value) * b.timescale;
    const long double lb = static_cast<long double>(b.value) * a.timescale;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration)
{
    return CMTimeRange{start, duration};
}

FourCharCode CMFormatDescriptionGetMediaType(CMFormatDescriptionRef description)
{
    return description != nullptr ? description->mediaType : 0;
}

FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description)
{
    return description != nullptr ? description->mediaSubType : 0;
}

// Both flags are ignored: the stored width and height are returned as they are.
CGSize CMVideoFormatDescriptionGetPresentationDimensions(CMFormatDescriptionRef description, bool, bool)
{
    if (description == nullptr)
        return CGSize{0.0, 0.0};
    return CGSize{static_cast<double>(description->width), static_cast<double>(description->height)};
}

bool CMFormatDescriptionGetDepthExtension(CMFormatDescriptionRef description, int32_t* depth)
{
    // A depth of 0 counts as present. When absent, the caller's variable is not written; a null
    // pointer may be passed to test for presence alone.
    if (description == nullptr || description->depthExtension < 0)
        return false;
    if (depth != nullptr)
        *depth = description->depthExtension;
    return true;
}

const AudioFormatListItem* CMAudioFormatDescriptionGetRichestDecodableFormat(CMFormatDescriptionRef description)
{
    if (description == nullptr || description->mediaType != kCMMediaType_Audio)
        return nullptr;
    // The returned pointer refers to one slot per thread. The next call on the same thread
    // overwrites it, so copy the item if it must last longer.
    static thread_local AudioFormatListItem s_Item;
    s_Item.mASBD = description->audioFormat;
    s_Item.mChannelLayoutTag = 0;
    return &s_Item;
}

// Negative sizes become 0 and give an empty buffer. The pixel storage is sized from the clamped
// members, so they must stay declared before it.
CVPixelBuffer::CVPixelBuffer(int width, int height, uint32_t bgra)
    : m_Width(width > 0 ? width : 0), m_Height(height > 0 ? height : 0),
      m_Pixels(static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height) * 4)
{
    // The highest byte goes first in memory whatever the host's byte order: 0xFF0000FF becomes B
    // 255, G 0, R 0, A 255, an opaque blue.
    const uint8_t pixel[4] = {static_cast<uint8_t>(bgra >> 24), static_cast<uint8_t>(bgra >> 16),
                              static_cast<uint8_t>(bgra >> 8), static_cast<uint8_t>(bgra)};
    for (size_t i = 0; i < m_Pixels.size(); i += 4)
        std::memcpy(&m_Pixels[i], pixel, 4);
}

void CVPixelBufferRelease(CVPixelBufferRef buffer)
{
    if (buffer != nullptr)
        buffer->Release();
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer)
{
    // The pointer is borrowed from the sample buffer; retain it to use it after that buffer is
    // gone.
    return buffer != nullptr ? buffer->imageBuffer.Get() : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer)
{
    return buffer != nullptr ? buffer->presentationTime : kCMTimeInvalid;
}

void CFRelease(AVObject* object)
{
    if (object != nullptr)
        object->Release();
}

AVObject* CFRetain(AVObject* object)
{
    if (object != nullptr)
        object->Retain();
    return object;
}
