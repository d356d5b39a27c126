#pragma once
// The vocabulary of vertex channel layouts shared by vertex data, vertex formats and the device:
// {format, dimension} pairs, the default format of each channel, single-stream layouts packed
// from channel masks, and the 32-byte layout key (the eight ChannelInfo entries) with its byte
// order. A channel's byte size is component size x dimension in 8 bits, like the 8-bit offsets
// and strides of a layout. Every walk over a mask stops after channel 7 and as soon as the next
// bit is above the mask.
//
// Pure functions over their arguments, callable from any thread.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

constexpr int kMaxVertexStreams = 4;
constexpr uint32_t kTexCoordChannelMask = 0x78;

struct ChannelFormat
{
    uint8_t format;
    uint8_t dimension;
};

// Position float x 3, normal float x 3, colour bytes x 4, four float x 2 sets, tangent float x 4.
extern const ChannelFormat kDefaultChannelFormats[kShaderChannelCount];

inline uint8_t GetChannelByteSize(uint8_t format, uint8_t dimension)
{
    return static_cast<uint8_t>(GetVertexFormatSize(format) * dimension);
}
inline uint8_t GetChannelByteSize(const ChannelInfo& channel)
{
    return GetChannelByteSize(channel.format, channel.dimension);
}

// Writes {stream 0, packed offset, format, dimension} for each channel of the mask in channel
// order and answers the stride; entries outside the mask are left as they are. A mask that is
// not positive as a signed number writes nothing and answers 0.
uint32_t BuildChannelLayoutFromMask(uint32_t mask, const ChannelFormat formats[kShaderChannelCount],
                                    ChannelInfo out[kShaderChannelCount]);
// The same over the union of the masks; a channel takes its format from the first formats when
// it is in the first mask, else from the second.
uint32_t BuildChannelLayoutFromTwoMasks(uint32_t firstMask, const ChannelFormat firstFormats[kShaderChannelCount],
                                        uint32_t secondMask, const ChannelFormat secondFormats[kShaderChannelCount],
                                        ChannelInfo out[kShaderChannelCount]);
// The offsets BuildChannelLayoutFromMask would give, by channel index into offsets when given;
// answers the stride.
uint32_t ComputeChannelOffsets(uint32_t mask, const ChannelFormat formats[kShaderChannelCount],
                               uint8_t offsets[kShaderChannelCount]);

void CopyChannelLayout(const ChannelInfo source[kShaderChannelCount], ChannelInfo destination[kShaderChannelCount]);
// Orders layouts by their 32 bytes, the first differing byte deciding, lower first.
bool ChannelLayoutLess(const ChannelInfo a[kShaderChannelCount], const ChannelInfo b[kShaderChannelCount]);
bool ChannelLayoutLess(const VertexChannelLayout& a, const VertexChannelLayout& b);
// The channels whose dimension is not zero.
uint32_t GetChannelLayoutMask(const ChannelInfo channels[kShaderChannelCount]);
uint32_t GetChannelLayoutMask(const VertexChannelLayout& layout);

// Whether batching can copy vertices of this layout: position, normal and tangent each absent or
// 32-bit float, and the texture-coordinate sets together a whole number of 4-byte words.
bool IsVertexLayoutBatchable(const ChannelInfo channels[kShaderChannelCount]);
