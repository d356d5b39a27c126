/*
 * Keeps a mesh's vertices in one buffer split into up to four interleaved streams, and changes,
 * copies, loads and saves that arrangement. The layout (channel and stream records, strides, byte
 * size) is worked out first by ComputeLayout, which touches no vertex memory; a buffer is then
 * allocated or adopted to fit it. When a layout changes under existing vertices,
 * ConvertVertexChannels carries them over channel by channel, so the old records and old buffer
 * must both outlive that call. Loading follows the same order: stored channel records set the
 * layout, then the stored bytes are checked against its size.
 */
#include "Runtime/Meshes/VertexData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Bit c of an entry puts channel c in that stream. Here all eight channels are interleaved in
// stream 0.
const uint32_t kSingleStreamLayout[kMaxVertexStreams] = {0xFF, 0, 0, 0};
// 0x83 puts channels 0, 1 and 7 in stream 0 and 0x7C puts channels 2 to 6 in stream 1. The two
// masks share no bit and together make 0xFF, so each channel has exactly one stream.
const uint32_t kSplitStreamLayout[kMaxVertexStreams] = {0x83, 0x7C, 0, 0};

namespace
{
// Extra zeroed bytes behind the vertices of every owned buffer. m_DataSize does not count them, so
// each allocation has to add them.
const size_t kBufferPadding = 16;
const size_t kBufferAlignment = 32;
// Streams start at multiples of this from the buffer's start. Since the buffer itself is aligned
// to 32, the stream addresses are aligned to 16 as well.
const size_t kStreamAlignment = 16;
const uint8_t kMaxChannelDimension = 4;

bool IsUnsignedInteger(uint8_t format)
{
    return format == kChannelFormatUInt8 || format == kChannelFormatUInt16 || format == kChannelFormatUInt32;
}

bool IsSignedInteger(uint8_t format)
{
    return format == kChannelFormatSInt8 || format == kChannelFormatSInt16 || format == kChannelFormatSInt32;
}

bool IsInteger(uint8_t format)
{
    return IsUnsignedInteger(format) || IsSignedInteger(format);
}

bool IsFloatLike(uint8_t format)
{
    return format == kChannelFormatFloat || format == kChannelFormatFloat16;
}

bool IsUnsignedByte(uint8_t format)
{
    return format == kChannelFormatColor || format == kChannelFormatUNorm8;
}

// Whether one component converts from one format to the other (the formats differ). Colour and
// plain unsigned bytes are the same bits but different codes, and do not convert into each
// other; neither do normalised 16-bit formats, nor integers and the rest.
bool IsConvertible(uint8_t from, uint8_t to)
{
    if (IsFloatLike(from))
        return IsFloatLike(to) || IsUnsignedByte(to) || to == kChannelFormatSNorm8;
    // Bytes only widen to floats or halves here, so a signed byte does not convert to an unsigned
    // one even though both are normalised.
    if (IsUnsignedByte(from) || from == kChannelFormatSNorm8)
        return IsFloatLike(to);
    if (IsInteger(from))
        return IsInteger(to);
    return false;
}

// The half nearest to value, ties to the even half; only for the byte tables below, whose
// values are exact in double precision and never overflow.
uint16_t DoubleToNearestHalf(double value)
{
    const uint16_t sign = value < 0.0 ? 0x8000u : 0u;
    const double magnitude = value < 0.0 ? -value : value;
    // Halves are multiples of 2^-24 below 2^-14, of 2^(e-10) in [2^e, 2^(e+1)) above.
    double unit = 1.0 / 16777216.0;
    // Finds the power of two at or below magnitude, stopping at 15, the largest exponent of a
    // finite half. Magnitudes under 2^-14 leave it at -14 and keep the fixed 2^-24 unit.
    int exponent = -14;
    while (exponent < 15 && magnitude >= std::ldexp(1.0, exponent + 1))
        ++exponent;
    if (magnitude >= std::ldexp(1.0, -14))
        unit = std::ldexp(1.0, exponent - 10);
    // Counts magnitude in units of the half's last place, so rounding to a half becomes rounding
    // to a whole number. For 1/255 the exponent is -8 and the unit 2^-18, giving 1028.016 steps,
    // which round to 1028 and encode as 0x1C04.
    const double steps = magnitude / unit;
    double whole = std::floor(steps);
    const double rest = steps - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // The rounded value is already exactly a half, and a float holds it exactly, so FloatToHalf
    // has nothing left to round. Rounding up to 2048 steps is fine too: that is the next power of
    // two. The sign was taken off earlier and is put back as the top bit.
    const float rounded = static_cast<float>(whole * unit);
    return static_cast<uint16_t>(sign | FloatToHalf(rounded));
}

struct ByteToHalfTables
{
    uint16_t unsignedBytes[256]; // byte / 255
    uint16_t signedBytes[256];   // signed byte / 127, by the byte's bits
    ByteToHalfTables()
    {
        for (int b = 0; b < 256; ++b)
        {
            unsignedBytes[b] = DoubleToNearestHalf(b / 255.0);
            // The index is the raw byte, so 0xFF stands for -1 and 0x80 for -128. The latter gives
            // -128/127, slightly below -1, and is not clamped, just as ReadFloatComponent leaves
            // it.
            signedBytes[b] = DoubleToNearestHalf(static_cast<int8_t>(static_cast<uint8_t>(b)) / 127.0);
        }
    }
};

const ByteToHalfTables& GetByteToHalfTables()
{
    // Built on the first call and shared afterwards. The language runs the constructor once even
    // when several threads arrive together.
    static const ByteToHalfTables s_Tables;
    return s_Tables;
}

float ReadFloatComponent(const uint8_t* at, uint8_t format)
{
    switch (format)
    {
    case kChannelFormatFloat:
    {
        float value;
        // Components may sit at any byte offset inside a vertex, so they are copied out rather
        // than read through a float pointer, which would need alignment.
        std::memcpy(&value, at, 4);
        return value;
    }
    case kChannelFormatFloat16:
    {
        uint16_t half;
        std::memcpy(&half, at, 2);
        return HalfToFloat(half);
    }
    case kChannelFormatColor:
    case kChannelFormatUNorm8:
        return static_cast<float>(at[0]) / 255.0f;
    case kChannelFormatSNorm8:
        return static_cast<float>(static_cast<int8_t>(at[0])) * (1.0f / 127.0f);
    default:
        return 0.0f;
    }
}

// Clamps into [low, high]; not-a-number becomes 0, so no conversion below ever sees it.
float Clamp(float value, float low, float high)
{
    // Only not-a-number differs from itself. Without this test it would fail the comparison below
    // and come out as low, which is -1 for signed bytes instead of 0.
    if (value != value)
        return 0.0f;
    return value > low ? (value < high ? value : high) : low;
}

void WriteFloatComponent(uint8_t* at, uint8_t format, float value)
{
    switch (format)
    {
    case kChannelFormatFloat:
        std::memcpy(at, &value, 4);
        break;
    case kChannelFormatFloat16:
    {
        const uint16_t half = FloatToHalf(value);
        std::memcpy(at, &half, 2);
        break;
    }
    case kChannelFormatColor:
    case kChannelFormatUNorm8:
        // Adding 0.5 before the cut to an integer rounds to nearest: 0.5 becomes 127.5 + 0.5 =
        // 128. After clamping the sum lies between 0.5 and 255.5, so the cast always fits a byte.
        at[0] = static_cast<uint8_t>(Clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
        break;
    case kChannelFormatSNorm8:
    {
        // Rounds to nearest for both signs. The cast cuts towards zero, so a negative sum is first
        // moved down by almost one: -0.3 gives -38.1 + 0.5 = -37.6, then -38.6, and is stored as
        // -38. The ends 1 and -1 give 127 and -127, so -128 is never written.
        float v = Clamp(value, -1.0f, 1.0f) * 127.0f + 0.5f;
        if (v < 0.0f)
            v += -0.99999994f;
        at[0] = static_cast<uint8_t>(static_cast<int8_t>(v));
        break;
    }
    default:
        break;
    }
}

// One component between two different convertible non-integer formats. Bytes go to halves
// through their exact tables rather than through a float.
void ConvertFloatComponent(const uint8_t* from, uint8_t fromFormat, uint8_t* to, uint8_t toFormat)
{
    // Only bytes have a table; every other pair meets in the middle as a float.
    if (toFormat == kChannelFormatFloat16 && (IsUnsignedByte(fromFormat) || fromFormat == kChannelFormatSNorm8))
    {
        const ByteToHalfTables& tables = GetByteToHalfTables();
        const uint16_t half =
            fromFormat == kChannelFormatSNorm8 ? tables.signedBytes[from[0]] : tables.unsignedBytes[from[0]];
        std::memcpy(to, &half, 2);
        return;
    }
    WriteFloatComponent(to, toFormat, ReadFloatComponent(from, fromFormat));
}

// Widens to 64 bits, copying the sign bit upwards for signed formats, so that
// WriteIntegerComponent can simply cut the result to the target's width. A signed byte 0xFF (-1)
// thus becomes 0xFFFF in a 16-bit target, while an unsigned 0xFF becomes 0x00FF.
uint64_t ReadIntegerComponent(const uint8_t* at, uint8_t format)
{
    switch (format)
    {
    case kChannelFormatUInt8:
        return at[0];
    case kChannelFormatSInt8:
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(at[0])));
    case kChannelFormatUInt16:
    case kChannelFormatSInt16:
    {
        uint16_t value;
        std::memcpy(&value, at, 2);
        return format == kChannelFormatUInt16
                   ? value
                   : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(value)));
    }
    // Takes the two 32-bit formats. Nothing else arrives here, because the caller reads integers
    // only after IsConvertible has accepted the pair.
    default:
    {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return format == kChannelFormatUInt32
                   ? value
                   : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    }
    }
}

// Keeps the low bits and does not saturate: 70000 written to a 16-bit format becomes 4464. Signed
// and unsigned targets of one width need the same bits, so only the size of the format matters.
void WriteIntegerComponent(uint8_t* at, uint8_t format, uint64_t value)
{
    const size_t size = GetVertexFormatSize(format);
    const uint32_t low = static_cast<uint32_t>(value);
    if (size == 1)
        at[0] = static_cast<uint8_t>(low);
    else if (size == 2)
    {
        const uint16_t v16 = static_cast<uint16_t>(low);
        std::memcpy(at, &v16, 2);
    }
    else
        std::memcpy(at, &low, 4);
}

void LogUnsupportedConversion(const ChannelInfo& src, const ChannelInfo& dst)
{
    ErrorStringMsg("Unsupported conversion of vertex data (format %d to %d, dimensions %d to %d)", src.format,
                   dst.format, src.dimension, dst.dimension);
}
} // namespace

// Handles one channel at a time, stepping a read and a write pointer by the strides of their own
// streams, so the two layouts may differ in streams, offsets, formats and dimensions. Both buffers
// must hold vertexCount vertices and must not overlap. A channel that cannot be converted is
// logged and skipped, leaving its destination bytes as they were; channels outside the mask are
// not touched either.
void ConvertVertexChannels(uint32_t vertexCount, uint32_t channelMask, const StreamInfo* srcStreams,
                           const ChannelInfo* srcChannels, const uint8_t* srcData, const StreamInfo* dstStreams,
                           const ChannelInfo* dstChannels, uint8_t* dstData)
{
    // The second condition ends the loop once the bit passes the highest one set in the mask; an
    // empty mask ends it at once.
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= channelMask; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        const ChannelInfo& src = srcChannels[c];
        const ChannelInfo& dst = dstChannels[c];
        // Layouts come from ComputeLayout, whose streams are 0-3; anything else has no stream
        // record to read.
        if (src.stream >= kMaxVertexStreams || dst.stream >= kMaxVertexStreams)
        {
            LogUnsupportedConversion(src, dst);
            continue;
        }
        const uint8_t* from = srcData + srcStreams[src.stream].offset + src.offset;
        uint8_t* to = dstData + dstStreams[dst.stream].offset + dst.offset;
        const uint32_t fromStride = srcStreams[src.stream].stride;
        const uint32_t toStride = dstStreams[dst.stream].stride;
        const size_t fromBytes = GetChannelByteSize(src);
        const size_t toBytes = GetChannelByteSize(dst);
        // Has to come before the equality test, or two equal but unknown format codes would be
        // copied as if they were valid. An unknown destination code needs no test of its own,
        // since IsConvertible accepts only formats it names.
        if (src.format >= kChannelFormatCount)
        {
            LogUnsupportedConversion(src, dst);
            continue;
        }
        if (src.format == dst.format)
        {
            // A position that gains its fourth float or half component gets w = 1, as it does
            // from any other format; every other new byte is zero.
            const size_t copied = std::min(fromBytes, toBytes);
            // Going from three floats to four copies 12 bytes, clears the last 4 and then writes
            // 1.0 at byte 12 of a position. The clearing must come first, as it covers w too.
            const bool positionW =
                c == kShaderChannelVertex && IsFloatLike(dst.format) && src.dimension <= 3 && dst.dimension >= 4;
            const uint8_t size = GetVertexFormatSize(dst.format);
            for (uint32_t v = 0; v < vertexCount; ++v, from += fromStride, to += toStride)
            {
                std::memcpy(to, from, copied);
                std::memset(to + copied, 0, toBytes - copied);
                if (positionW)
                    WriteFloatComponent(to + 3 * size, dst.format, 1.0f);
            }
            continue;
        }
        if (!IsConvertible(src.format, dst.format))
        {
            LogUnsupportedConversion(src, dst);
            continue;
        }
        const uint8_t fromSize = GetVertexFormatSize(src.format);
        const uint8_t toSize = GetVertexFormatSize(dst.format);
        // Only components present on both sides are converted. Surplus source components are
        // dropped and surplus destination ones are filled in below.
        const int converted = std::min(src.dimension, dst.dimension);
        // Testing the destination is enough: IsConvertible lets integers through only in pairs.
        const bool integers = IsInteger(dst.format);
        for (uint32_t v = 0; v < vertexCount; ++v, from += fromStride, to += toStride)
        {
            for (int k = 0; k < converted; ++k)
            {
                if (integers)
                    WriteIntegerComponent(to + k * toSize, dst.format,
                                          ReadIntegerComponent(from + k * fromSize, src.format));
                else
                    ConvertFloatComponent(from + k * fromSize, src.format, to + k * toSize, dst.format);
            }
            // Fills the components the source lacks. In a position, the fourth becomes 1 through
            // the format's own encoding, so 255 in an unsigned normalised byte; integer formats
            // get 0 there as well.
            for (int k = converted; k < dst.dimension; ++k)
            {
                if (integers)
                    std::memset(to + k * toSize, 0, toSize);
                else
                    WriteFloatComponent(to + k * toSize, dst.format, k == 3 && c == kShaderChannelVertex ? 1.0f : 0.0f);
            }
        }
    }
}

void CopyVertexChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source, VertexData& destination)
{
    if (source.GetDataPtr() == nullptr || destination.GetDataPtr() == nullptr)
        return;
    // The smallest of the three counts bounds both the reads and the writes, so a request beyond
    // either buffer is shortened rather than refused.
    vertexCount = std::min(vertexCount, std::min(source.GetVertexCount(), destination.GetVertexCount()));
    ConvertVertexChannels(vertexCount, channelMask, source.GetStreams(), source.GetChannels(), source.GetDataPtr(),
                          destination.GetStreams(), destination.GetChannels(), destination.GetDataPtr());
}

VertexData::VertexData()
    : m_Channels(), m_Streams(), m_TotalStride(0), m_Data(nullptr), m_CurrentChannels(0), m_VertexCount(0),
      m_DataSize(0), m_Batchable(true), m_ExternalData(false), m_OwnerLabel(kMemVertexData)
{
}

// Starts from the empty object, so no earlier channels mix into the layout. The source's stream
// masks limit the result to channels the source has, whatever else channelMask names. The new
// object allocates its own buffer even when the source is a view of external memory.
VertexData::VertexData(const VertexData& source, uint32_t channelMask, int ownerLabel) : VertexData()
{
    m_OwnerLabel = ownerLabel;
    uint32_t streams[kMaxVertexStreams];
    ChannelFormat formats[kShaderChannelCount];
    source.GetStreamMasks(streams);
    source.GetChannelFormats(formats);
    ComputeLayout(source.m_VertexCount, channelMask, 0, streams, formats);
    // A source with a layout but no buffer yields a copy in the same state.
    if (source.m_Data == nullptr)
        return;
    AllocateBuffer();
    if (m_DataSize == source.m_DataSize)
        std::memcpy(m_Data, source.m_Data, m_DataSize);
    else
        ConvertVertexChannels(m_VertexCount, m_CurrentChannels, source.m_Streams, source.m_Channels, source.m_Data,
                              m_Streams, m_Channels, m_Data);
}

VertexData::~VertexData()
{
    FreeBuffer();
}

// Releases only memory this object owns; a view's memory is merely forgotten. The layout and
// m_DataSize stay as they were, so callers that want an empty object must reset those separately.
void VertexData::FreeBuffer()
{
    if (m_Data != nullptr && !m_ExternalData)
        FreeWithLabel(m_Data, kMemVertexData);
    m_Data = nullptr;
    m_ExternalData = false;
}

// Sizes the buffer from m_DataSize, so ComputeLayout has to run first. It overwrites m_Data
// without freeing it, so the caller must already have released or saved the old pointer. The zero
// fill gives a defined value to channels that no conversion writes.
void VertexData::AllocateBuffer()
{
    m_Data = static_cast<uint8_t*>(
        AllocateWithLabel(m_DataSize + kBufferPadding, kBufferAlignment, kMemVertexData, 0, __FILE__, __LINE__));
    std::memset(m_Data, 0, m_DataSize + kBufferPadding);
    m_ExternalData = false;
}

void VertexData::ComputeLayout(uint32_t vertexCount, uint32_t channelsToSet, uint32_t channelsToRemove,
                               const uint32_t streamMasks[kMaxVertexStreams],
                               const ChannelFormat formats[kShaderChannelCount])
{
    // Kept because the loop rebuilds m_CurrentChannels from nothing while still needing to know
    // which channels existed before.
    const uint32_t old = m_CurrentChannels;
    m_CurrentChannels = 0;
    m_VertexCount = vertexCount;
    m_TotalStride = 0;
    size_t running = 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        StreamInfo& stream = m_Streams[s];
        stream = StreamInfo();
        // A channel stays if it is being set, or existed and is not being removed; setting wins
        // when both masks name it. It also needs a bit in a stream mask, otherwise it disappears.
        // Each channel should appear in one stream mask only, because it has a single record and a
        // later stream would overwrite the earlier placement.
        const uint32_t wanted = (channelsToSet | (old & ~channelsToRemove)) & streamMasks[s] & 0xFFu;
        stream.channelMask = wanted;
        if (wanted == 0)
            continue;
        m_CurrentChannels |= wanted;
        uint32_t stride = 0;
        for (int c = 0; c < kShaderChannelCount; ++c)
        {
            if ((wanted & (1u << c)) == 0)
                continue;
            ChannelInfo& channel = m_Channels[c];
            // Channels that are merely kept retain their old format and dimension; the formats
            // argument counts only for those being set.
            if ((channelsToSet & (1u << c)) != 0)
            {
                channel.format = formats[c].format;
                channel.dimension = formats[c].dimension;
            }
            channel.stream = static_cast<uint8_t>(s);
            // Channels are packed in index order without gaps. Offsets and strides are 8 bits
            // wide, which is enough for eight channels of four 4-byte components, 128 bytes in
            // all.
            channel.offset = static_cast<uint8_t>(stride);
            stride += GetChannelByteSize(channel);
        }
        stream.stride = static_cast<uint8_t>(stride);
        // Rounds the start of the stream up to the next multiple of 16. With three vertices of
        // stride 12 the first stream ends at 36, so the second starts at (36 + 15) / 16 * 16 = 48.
        // The end of the last stream is not rounded.
        running = (running + kStreamAlignment - 1) / kStreamAlignment * kStreamAlignment;
        stream.offset = static_cast<uint32_t>(running);
        running += static_cast<size_t>(stream.stride) * vertexCount;
        m_TotalStride += stream.stride;
    }
    // Resets the records of channels that fell out, so no stale stream, offset or format remains.
    // This must precede the batching test below, which looks at all the records.
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((m_CurrentChannels & (1u << c)) == 0)
            m_Channels[c] = ChannelInfo();
    }
    m_DataSize = running;
    m_Batchable = IsVertexLayoutBatchable(m_Channels);
}

// Changes the vertex count and the channels while keeping the vertices that fit. An owned buffer
// whose layout is unchanged is reallocated; any other case takes a new buffer and converts into
// it. New vertices and newly added channels start as zero.
void VertexData::Resize(uint32_t vertexCount, uint32_t channelsToSet, uint32_t channelsToRemove,
                        const uint32_t streamMasks[kMaxVertexStreams], const ChannelFormat formats[kShaderChannelCount])
{
    ChannelInfo oldChannels[kShaderChannelCount];
    StreamInfo oldStreams[kMaxVertexStreams];
    // ComputeLayout overwrites the records in place, yet the old ones are still needed afterwards
    // to compare the layouts and to find the old vertices.
    std::memcpy(oldChannels, m_Channels, sizeof(oldChannels));
    std::memcpy(oldStreams, m_Streams, sizeof(oldStreams));
    uint8_t* oldData = m_Data;
    const bool oldExternal = m_ExternalData;
    const uint32_t oldCount = m_VertexCount;
    const uint32_t oldChannelsMask = m_CurrentChannels;
    const size_t oldSize = m_DataSize;

    ComputeLayout(vertexCount, channelsToSet, channelsToRemove, streamMasks, formats);
    // The layout computed above is kept, so the channels survive a resize to nothing; only the
    // memory goes.
    if (vertexCount == 0)
    {
        FreeBuffer();
        return;
    }
    // Stream offsets are part of the comparison. A single stream always starts at 0, so changing
    // only the count passes, whereas with two streams the second one usually moves and the data
    // has to be converted.
    const bool sameLayout = std::memcmp(oldChannels, m_Channels, sizeof(oldChannels)) == 0 &&
                            std::memcmp(oldStreams, m_Streams, sizeof(oldStreams)) == 0;
    // A channel view's memory is not ours to reallocate: it is copied into an owned buffer.
    if (oldData != nullptr && sameLayout && !oldExternal)
    {
        m_Data = static_cast<uint8_t*>(ReallocateWithLabel(oldData, m_DataSize + kBufferPadding, kBufferAlignment,
                                                           kMemVertexData, 0, __FILE__, __LINE__));
        // Clears the new vertices and the padding. Growing from 10 to 12 vertices of stride 12
        // clears bytes 120 to 159: 24 bytes of vertices and 16 of padding.
        if (m_DataSize + kBufferPadding > oldSize)
            std::memset(m_Data + oldSize, 0, m_DataSize + kBufferPadding - oldSize);
        return;
    }
    AllocateBuffer();
    if (oldData != nullptr)
    {
        // Only channels present both before and after are carried over, for as many vertices as
        // both buffers hold. The old buffer is the source here, so it is freed only afterwards.
        ConvertVertexChannels(std::min(oldCount, vertexCount), oldChannelsMask & m_CurrentChannels, oldStreams,
                              oldChannels, oldData, m_Streams, m_Channels, m_Data);
        if (!oldExternal)
            FreeWithLabel(oldData, kMemVertexData);
    }
}

// Exchanges the pointers without copying vertices. The ownership flag has to travel with its
// pointer, or one object would free a view's memory and the other would leak its own.
void VertexData::Swap(VertexData& other)
{
    std::swap(m_Channels, other.m_Channels);
    std::swap(m_Streams, other.m_Streams);
    std::swap(m_TotalStride, other.m_TotalStride);
    std::swap(m_Data, other.m_Data);
    std::swap(m_CurrentChannels, other.m_CurrentChannels);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
    std::swap(m_Batchable, other.m_Batchable);
    std::swap(m_ExternalData, other.m_ExternalData);
    std::swap(m_OwnerLabel, other.m_OwnerLabel);
}

// Does not touch m_Data, so the buffer must have been released beforehand; otherwise it would
// remain without a size or layout.
void VertexData::ClearLayout()
{
    std::memset(m_Channels, 0, sizeof(m_Channels));
    std::memset(m_Streams, 0, sizeof(m_Streams));
    m_CurrentChannels = 0;
    m_VertexCount = 0;
    m_TotalStride = 0;
    m_DataSize = 0;
    m_Batchable = true;
}

// Presents the caller's memory as a vertex buffer with one tightly packed channel in stream 0. The
// memory is neither copied nor ever freed here, so it must outlive the view. An invalid channel
// index leaves the object empty, with its previous buffer already released.
void VertexData::InitChannelView(uint8_t* data, uint32_t vertexCount, int channel, ChannelFormat format)
{
    FreeBuffer();
    ClearLayout();
    if (channel < 0 || channel >= kShaderChannelCount)
        return;
    const uint8_t stride = GetChannelByteSize(format.format, format.dimension);
    m_Data = data;
    m_ExternalData = true;
    m_VertexCount = vertexCount;
    m_TotalStride = stride;
    m_DataSize = static_cast<size_t>(vertexCount) * stride;
    m_CurrentChannels = 1u << channel;
    m_Streams[0].channelMask = 1u << channel;
    m_Streams[0].stride = stride;
    m_Channels[channel] = ChannelInfo{0, 0, format.format, format.dimension};
    m_Batchable = IsVertexLayoutBatchable(m_Channels);
}

void VertexData::ClearChannels(uint32_t firstVertex, uint32_t count, uint32_t channelMask)
{
    if (count == 0 || m_Data == nullptr)
        return;
    // Never past the vertices the buffer holds.
    if (firstVertex >= m_VertexCount)
        return;
    // Subtracting, rather than adding firstVertex to count, cannot wrap around: a start of 90 with
    // the largest possible count in a buffer of 100 vertices gives 10. The check above keeps the
    // difference above zero.
    count = std::min(count, m_VertexCount - firstVertex);
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= channelMask; ++c)
    {
        if ((channelMask & (1u << c)) == 0 || m_Channels[c].dimension == 0)
            continue;
        uint32_t stride = 0;
        uint8_t* at = GetChannelPointer(c, firstVertex, stride);
        const size_t size = GetChannelByteSize(m_Channels[c]);
        // Cleared colours get every bit set, which in the byte formats reads back as 1.0 in each
        // component, while other channels become zero.
        const int fill = c == kShaderChannelColor ? 0xFF : 0;
        for (uint32_t v = 0; v < count; ++v, at += stride)
            std::memset(at, fill, size);
    }
}

void VertexData::GetChannelFormats(ChannelFormat formats[kShaderChannelCount]) const
{
    for (int c = 0; c < kShaderChannelCount; ++c)
        formats[c] = ChannelFormat{m_Channels[c].format, m_Channels[c].dimension};
}

// Together with GetChannelFormats this yields the arguments ComputeLayout needs to repeat this
// object's arrangement, as the copying constructor does.
void VertexData::GetStreamMasks(uint32_t masks[kMaxVertexStreams]) const
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        masks[s] = m_Streams[s].channelMask;
}

// Steps from the stream's start to the vertex and then to the channel. With a stream at 48, a
// stride of 16 and a channel offset of 12, vertex 2 is at 48 + 12 + 32 = 92. A missing channel or
// buffer gives null and a stride of 1. The vertex index is not checked, and the pointer is good
// only until the buffer is replaced.
uint8_t* VertexData::GetChannelPointer(int channel, uint32_t firstVertex, uint32_t& stride) const
{
    stride = 1;
    if (channel < 0 || channel >= kShaderChannelCount || m_Data == nullptr || m_Channels[channel].dimension == 0)
        return nullptr;
    const ChannelInfo& info = m_Channels[channel];
    const StreamInfo& stream = m_Streams[info.stream];
    stride = stream.stride;
    return m_Data + stream.offset + info.offset + static_cast<size_t>(firstVertex) * stream.stride;
}

// Rebuilds the layout from stored records and releases any buffer still attached; the bytes follow
// through AdoptStoredData. Only the stream, format and dimension of a record take effect, since
// ComputeLayout works out the offsets again.
void VertexData::ApplyStoredChannels(const StoredChannel* entries, size_t count, uint32_t storedMask,
                                     uint32_t vertexCount)
{
    ChannelInfo channels[kShaderChannelCount] = {};
    // Matters only if no record proves usable. When there are no records at all, the mask uses the
    // six-channel numbering, so bit 5 moves to bit 7: 0x23 becomes 0x83.
    uint32_t mask = storedMask;
    if (count == kShaderChannelCount)
    {
        for (size_t c = 0; c < count; ++c)
            channels[c] = ChannelInfo{entries[c].stream, entries[c].offset, entries[c].format, entries[c].dimension};
    }
    else if (count == 6)
    {
        // The form without the third and fourth texture-coordinate sets: its sixth entry is the
        // tangent, and colours were one 4-byte component.
        for (size_t c = 0; c < 5; ++c)
            channels[c] = ChannelInfo{entries[c].stream, entries[c].offset, entries[c].format, entries[c].dimension};
        channels[kShaderChannelTangent] =
            ChannelInfo{entries[5].stream, entries[5].offset, entries[5].format, entries[5].dimension};
        // Raising the dimension to 4 makes the channel take up four single bytes in the layout,
        // the same space as the one 4-byte component.
        if (channels[kShaderChannelColor].format == kChannelFormatColor)
            channels[kShaderChannelColor].dimension = 4;
    }
    else if (count == 0)
        mask = (storedMask & 0x1Fu) | ((storedMask & 0x20u) != 0 ? 0x80u : 0u);
    else
    {
        ErrorString("Unknown shader channel count");
        // An empty mask leads to a layout without channels, which needs no bytes.
        mask = 0;
    }

    uint32_t streams[kMaxVertexStreams] = {};
    uint32_t present = 0;
    ChannelFormat formats[kShaderChannelCount];
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        formats[c] = ChannelFormat{channels[c].format, channels[c].dimension};
        if (channels[c].dimension == 0)
            continue;
        // A vertex attribute has at most four components; larger stored sizes would not fit the
        // 8-bit offsets and strides of the layout.
        if (channels[c].stream >= kMaxVertexStreams || GetVertexFormatSize(channels[c].format) == 0 ||
            channels[c].dimension > kMaxChannelDimension)
        {
            ErrorStringMsg("Vertex channel %d is stored in stream %d with format %d and %d components; the channel is "
                           "dropped.",
                           c, channels[c].stream, channels[c].format, channels[c].dimension);
            // Nor does the stored mask bring it back with its default format.
            mask &= ~(1u << c);
            continue;
        }
        // Each record names one stream, so no channel can end up in two stream masks.
        streams[channels[c].stream] |= 1u << c;
        present |= 1u << c;
    }
    FreeBuffer();
    m_CurrentChannels = 0;
    std::memset(m_Channels, 0, sizeof(m_Channels));
    // Usable records decide the channels on their own and the stored mask is ignored. Otherwise
    // the mask picks channels with default formats, all in one stream.
    if (present != 0)
        ComputeLayout(vertexCount, present, ~present, streams, formats);
    else
        ComputeLayout(vertexCount, mask, ~mask, kSingleStreamLayout, kDefaultChannelFormats);
}

// Takes ownership of bytes whatever the outcome: they are either kept or freed here. The layout
// must already be set, because m_DataSize still holds the size it needs when the check is made.
void VertexData::AdoptStoredData(uint8_t* bytes, size_t size)
{
    FreeBuffer();
    if (size < m_DataSize)
    {
        ErrorStringMsg("Vertex data of %u vertices needs %zu bytes but %zu are stored; the vertices are dropped.",
                       m_VertexCount, m_DataSize, size);
        FreeWithLabel(bytes, kMemVertexData);
        ClearLayout();
        return;
    }
    m_Data = bytes;
    // Takes the stored size, which may be larger than the layout needs, so surplus bytes are kept
    // and written out again on saving.
    m_DataSize = size;
}

// Reverses the bytes of float and half components in place, using the current layout to find them.
// A second call would undo the first, so it runs once per load.
void VertexData::SwapEndianness()
{
    if (m_Data == nullptr)
        return;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = m_Streams[s];
        if (stream.stride == 0 || m_VertexCount == 0)
            continue;
        for (uint32_t v = 0; v < m_VertexCount; ++v)
        {
            uint8_t* vertex = m_Data + stream.offset + static_cast<size_t>(v) * stream.stride;
            // Follows the gapless index order in which ComputeLayout packs a stream. It has to
            // advance past channels that are not swapped too, or the next one would start at the
            // wrong byte.
            size_t offset = 0;
            for (int c = 0; c < kShaderChannelCount; ++c)
            {
                if ((stream.channelMask & (1u << c)) == 0)
                    continue;
                const ChannelInfo& channel = m_Channels[c];
                const size_t width = GetVertexFormatSize(channel.format);
                if (channel.format == kChannelFormatFloat || channel.format == kChannelFormatFloat16)
                    SwapBytesOfUnits(vertex + offset, width * channel.dimension, width);
                offset += width * channel.dimension;
            }
        }
    }
}

namespace
{
// The stored bytes into a new zero-padded buffer; null for none.
uint8_t* AllocateStoredBytes(size_t size)
{
    if (size == 0)
        return nullptr;
    uint8_t* bytes = static_cast<uint8_t*>(
        AllocateWithLabel(size + kBufferPadding, kBufferAlignment, kMemVertexData, 0, __FILE__, __LINE__));
    // Covers the padding, and also any bytes the payload read might leave unwritten.
    std::memset(bytes, 0, size + kBufferPadding);
    return bytes;
}
} // namespace

// The order of mask, count, channel records, alignment, size and payload is the stored form, and
// the reading overloads depend on it. A record is written for every channel, present or not, so
// loading takes the full-count path of ApplyStoredChannels.
void VertexData::TransferStored(BinaryWriteTransfer& transfer)
{
    int32_t channels = static_cast<int32_t>(m_CurrentChannels);
    transfer.Transfer(channels, "m_CurrentChannels");
    transfer.Transfer(m_VertexCount, "m_VertexCount");
    dynamic_array<StoredChannel> entries(kMemTempAlloc);
    entries.resize_initialized(kShaderChannelCount);
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& channel = m_Channels[c];
        entries[c].stream = channel.stream;
        entries[c].offset = channel.offset;
        entries[c].format = channel.format;
        entries[c].dimension = channel.dimension;
    }
    transfer.Transfer(entries, "m_Channels");
    transfer.Align();
    // Without a buffer the size is written as 0, even if the layout describes vertices.
    const uint32_t size = m_Data != nullptr ? static_cast<uint32_t>(m_DataSize) : 0u;
    transfer.TransferTypelessData(size);
    transfer.TransferTypelessDataPayload(size, m_Data);
}

void VertexData::TransferStored(BinaryReadTransfer& transfer)
{
    int32_t channels = 0;
    uint32_t vertexCount = 0;
    transfer.Transfer(channels, "m_CurrentChannels");
    transfer.Transfer(vertexCount, "m_VertexCount");
    dynamic_array<StoredChannel> entries(kMemTempAlloc);
    transfer.Transfer(entries, "m_Channels");
    transfer.Align();
    // Must run before the bytes are adopted, since it sets the size they are checked against.
    ApplyStoredChannels(entries.data(), entries.size(), static_cast<uint32_t>(channels), vertexCount);
    uint32_t size = 0;
    transfer.TransferTypelessData(size);
    uint8_t* bytes = AllocateStoredBytes(size);
    transfer.TransferTypelessDataPayload(size, bytes);
    // After a failed read the bytes may be incomplete, so they are discarded and an empty buffer
    // is handed on. If the layout needs any bytes, AdoptStoredData then drops the vertices.
    if (transfer.HasError())
    {
        if (bytes != nullptr)
            FreeWithLabel(bytes, kMemVertexData);
        bytes = nullptr;
        size = 0;
    }
    AdoptStoredData(bytes, size);
}

void VertexData::TransferStored(CheckedReadTransfer& transfer)
{
    // Starting from the current values means that a property absent from the stored data leaves
    // them unchanged.
    int32_t channels = static_cast<int32_t>(m_CurrentChannels);
    uint32_t vertexCount = m_VertexCount;
    transfer.Transfer(channels, "m_CurrentChannels");
    transfer.Transfer(vertexCount, "m_VertexCount");
    dynamic_array<StoredChannel> entries(kMemTempAlloc);
    transfer.Transfer(entries, "m_Channels");
    transfer.Align();
    // The layout always follows the stored channels, so a buffer kept from before must still fit
    // it; otherwise it is dropped with the vertices. A channel view's memory is never kept.
    if (m_ExternalData)
        FreeBuffer();
    // The buffer is detached before the layout is rebuilt, because ApplyStoredChannels frees
    // whatever m_Data points to. Its size is saved as well, since the new layout overwrites
    // m_DataSize.
    uint8_t* kept = m_Data;
    const size_t keptSize = m_DataSize;
    m_Data = nullptr;
    ApplyStoredChannels(entries.data(), entries.size(), static_cast<uint32_t>(channels), vertexCount);
    int32_t size = 0;
    transfer.TransferTypelessData(size, "m_DataSize");
    // The stored data had no vertex bytes, so the earlier buffer is offered back and goes through
    // the same size check as a loaded one.
    if (!transfer.DidReadLastProperty())
    {
        AdoptStoredData(kept, kept != nullptr ? keptSize : 0);
        return;
    }
    if (kept != nullptr)
        FreeWithLabel(kept, kMemVertexData);
    // The size is signed here, and a negative one counts as empty.
    const size_t stored = size > 0 ? static_cast<size_t>(size) : 0;
    uint8_t* bytes = AllocateStoredBytes(stored);
    transfer.TransferTypelessDataPayload(size, bytes);
    AdoptStoredData(bytes, stored);
    // Swapping needs both the layout and the adopted buffer, so it comes last. If the vertices
    // were dropped, m_Data is null and the call does nothing.
    if (transfer.HasOtherByteOrder())
        SwapEndianness();
}

// Describes the stored fields rather than moving vertices, hence the placeholder mask and the
// empty record array. Names and order must match the other overloads, or the description would no
// longer fit the written data.
void VertexData::TransferStored(TypeTreeTransfer& transfer)
{
    int32_t channels = 0;
    transfer.Transfer(channels, "m_CurrentChannels");
    transfer.Transfer(m_VertexCount, "m_VertexCount");
    dynamic_array<StoredChannel> entries(kMemTempAlloc);
    transfer.Transfer(entries, "m_Channels");
    transfer.Align();
    transfer.TransferTypelessData("m_DataSize", 0);
    transfer.TransferTypelessDataPayload();
}
