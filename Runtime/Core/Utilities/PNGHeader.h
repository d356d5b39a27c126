#pragma once
// PNGHeader: what a PNG stream's header says about the image, read straight from the bytes, and
// the check every PNG decoder makes before it sizes a pixel buffer by the header: a header may
// claim any size, and a decoder that trusts it fills gigabytes before the data runs out.
//
// An image passes when both sides are 1 to maxSide pixels (the caller's largest: the device's
// largest texture, or the largest image it shows) and its rows, filter bytes included, could
// come out of the bytes given: deflate yields at most 1032 bytes per byte it reads, so fewer
// bytes than the rows need at that rate cannot hold the image. The check allocates nothing and
// never reads outside [data, data + size). Any thread.

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstddef>
#include <cstdint>

struct PNGHeaderInfo
{
    uint32_t width;
    uint32_t height;
    uint8_t bitDepth;
    uint8_t colorType;
};

// False when the bytes do not begin with the PNG signature and a whole header chunk.
bool ReadPNGHeader(const uint8_t* data, size_t size, PNGHeaderInfo& header);
// True when the image can be decoded into a buffer of its claimed size; else false, with why in
// reason (for the caller's log, which names the image).
bool CheckPNGImageSize(const uint8_t* data, size_t size, uint32_t maxSide, core::string& reason);
