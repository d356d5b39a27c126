/*
 * Packs the channels of a mask into one vertex stream and compares or inspects the resulting
 * layouts. The two builders and the offset query run the same PackChannels walk and differ only in
 * what their callback stores, so the offsets they give agree. Sizes, offsets and strides are kept
 * to 8 bits throughout. The remaining functions work on finished arrays of eight entries, where a
 * dimension of zero marks an absent channel.
 */
#include "Runtime/GfxDevice/ChannelLayout.h"

#include <cstring>
#include <initializer_list>

const ChannelFormat kDefaultChannelFormats[kShaderChannelCount] = {
    {kChannelFormatFloat, 3}, {kChannelFormatFloat, 3}, {kChannelFormatColor, 4}, {kChannelFormatFloat, 2},
    {kChannelFormatFloat, 2}, {kChannelFormatFloat, 2}, {kChannelFormatFloat, 2}, {kChannelFormatFloat, 4},
};

static_assert(sizeof(ChannelFormat) == 2, "a channel format is {format, dimension} bytes");
static_assert(sizeof(VertexChannelLayout) == sizeof(ChannelInfo) * kShaderChannelCount, "a layout key is 32 bytes");

namespace
{
bool InMask(uint32_t mask, int channel)
{
    return (mask & (1u << channel)) != 0;
}

// The packing walk shared by the layout builders: the stride, and per channel of the mask its
// offset and {format, dimension} when asked for.
template <typename Visit>
uint32_t PackChannels(uint32_t firstMask, const ChannelFormat* first, uint32_t secondMask, const ChannelFormat* second,
                      Visit visit)
{
    const uint32_t mask = firstMask | secondMask;
    // Zero and masks with bit 31 set end here, before any visit, so the caller's output stays
    // untouched.
    if (static_cast<int32_t>(mask) <= 0)
        return 0;
    uint32_t stride = 0;
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= mask; ++c)
    {
        if (!InMask(mask, c))
            continue;
        // The first mask wins for a channel present in both, and the channel takes up space only
        // once.
        const ChannelFormat& format = InMask(firstMask, c) ? first[c] : second[c];
        visit(c, static_cast<uint8_t>(stride), format);
        // The visit comes before the stride grows, so the callback sees where the channel starts.
        // Default formats with mask 0x0B give position at 0, normal at 12, the first texture set
        // at 24 and a stride of 32; a sum of 256 would wrap to 0.
        stride = static_cast<uint8_t>(stride + GetChannelByteSize(format.format, format.dimension));
    }
    return stride;
}
} // namespace

uint32_t BuildChannelLayoutFromMask(uint32_t mask, const ChannelFormat formats[kShaderChannelCount],
                                    ChannelInfo out[kShaderChannelCount])
{
    return PackChannels(mask, formats, 0, formats,
                        [&](int c, uint8_t offset, const ChannelFormat& format) {
                            out[c] = ChannelInfo{0, offset, format.format, format.dimension};
                        });
}

uint32_t BuildChannelLayoutFromTwoMasks(uint32_t firstMask, const ChannelFormat firstFormats[kShaderChannelCount],
                                        uint32_t secondMask, const ChannelFormat secondFormats[kShaderChannelCount],
                                        ChannelInfo out[kShaderChannelCount])
{
    return PackChannels(firstMask, firstFormats, secondMask, secondFormats,
                        [&](int c, uint8_t offset, const ChannelFormat& format) {
                            out[c] = ChannelInfo{0, offset, format.format, format.dimension};
                        });
}

uint32_t ComputeChannelOffsets(uint32_t mask, const ChannelFormat formats[kShaderChannelCount],
                               uint8_t offsets[kShaderChannelCount])
{
    return PackChannels(mask, formats, 0, formats,
                        [&](int c, uint8_t offset, const ChannelFormat&)
                        {
                            if (offsets != nullptr)
                                offsets[c] = offset;
                        });
}

void CopyChannelLayout(const ChannelInfo source[kShaderChannelCount], ChannelInfo destination[kShaderChannelCount])
{
    // With memmove the two arrays may overlap or be the same.
    std::memmove(destination, source, sizeof(ChannelInfo) * kShaderChannelCount);
}

bool ChannelLayoutLess(const ChannelInfo a[kShaderChannelCount], const ChannelInfo b[kShaderChannelCount])
{
    // Entries a builder skipped count too, so an array used as a key has to hold known values
    // before it is built.
    return std::memcmp(a, b, sizeof(ChannelInfo) * kShaderChannelCount) < 0;
}

bool ChannelLayoutLess(const VertexChannelLayout& a, const VertexChannelLayout& b)
{
    return ChannelLayoutLess(a.channels, b.channels);
}

uint32_t GetChannelLayoutMask(const ChannelInfo channels[kShaderChannelCount])
{
    uint32_t mask = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (channels[c].dimension != 0)
            mask |= 1u << c;
    return mask;
}

uint32_t GetChannelLayoutMask(const VertexChannelLayout& layout)
{
    return GetChannelLayoutMask(layout.channels);
}

bool IsVertexLayoutBatchable(const ChannelInfo channels[kShaderChannelCount])
{
    for (int c : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTangent})
        if (channels[c].dimension != 0 && channels[c].format != kChannelFormatFloat)
            return false;
    // Wrapping at 256 does not change the test, since 256 is itself a multiple of 4. Sets of 2 and
    // 6 bytes pass together although neither would alone.
    uint8_t texCoordBytes = 0;
    for (int c = kShaderChannelTexCoord0; c <= kShaderChannelTexCoord3; ++c)
        texCoordBytes = static_cast<uint8_t>(texCoordBytes + GetChannelByteSize(channels[c]));
    return texCoordBytes % 4 == 0;
}
