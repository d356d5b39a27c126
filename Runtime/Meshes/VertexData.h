#pragma once
// VertexData: the one container of per-vertex attributes of meshes, sprites and other geometry.
// Up to eight channels (position, normal, colour, four texture-coordinate sets, tangent), each
// with its own component format and dimension, spread over up to four interleaved streams in a
// single owned buffer. The layout rules are a format: the bytes go unchanged to the graphics
// device and into serialized files.
//   - Within a stream the present channels are packed without gaps in channel order.
//   - Used streams follow in stream order, each starting at the running end rounded up to 16;
//     the data size is the end of the last used stream.
//   - The buffer is data size + 16 bytes, 32-byte aligned, zero-filled, labelled VertexData.
// Stored form ("VertexData"): "m_CurrentChannels" int, "m_VertexCount" unsigned int,
// "m_Channels" (vector of "ChannelInfo" {stream, offset, format, dimension} bytes, aligned),
// "m_DataSize" (TypelessData: byte count and bytes, aligned). Reads accept the channel lists of
// the older forms (6 entries, or none with the channel mask alone) and recompute the layout
// from the rules; an unknown list length is logged ("Unknown shader channel count") and leaves
// no channels. A stored channel of more than four components, of an unknown format or in a
// stream beyond the fourth is logged and dropped, and so is stored data shorter than the layout
// it claims, so that no reader ever walks past the buffer.
//
// A channel view (InitChannelView) describes one packed channel in memory its caller owns; it
// never frees that memory, and resizing it copies the channel into a buffer of its own.
//
// Threads: no lock; one owner changes it, readers hold it through their owner. Failures are
// logged, nothing throws.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>

class BinaryReadTransfer;
class BinaryWriteTransfer;
class CheckedReadTransfer;
class RemapTransfer;
class TypeTreeTransfer;
class VertexData;

struct StreamInfo
{
    uint32_t channelMask;
    uint32_t offset;
    uint8_t stride;
};

// Everything in stream 0; or position, normal and tangent in stream 0 and the colour and
// texture coordinates in stream 1.
extern const uint32_t kSingleStreamLayout[kMaxVertexStreams];
extern const uint32_t kSplitStreamLayout[kMaxVertexStreams];

// Converts the masked channels of vertexCount vertices between two layouts. Equal formats are
// copied (surplus destination bytes zeroed; a float or half position that gains its fourth
// component gets w = 1). Different formats convert component by component: floats and halves
// into each other and into colour, unsigned and signed normalised bytes; those bytes into floats
// and halves; integers into integers. Missing destination components get 0 (1 for a position's
// w); integer ones zero bytes. Any other pair is logged ("Unsupported conversion of vertex data
// (format %d to %d, dimensions %d to %d)") and leaves that destination channel as it was; the
// other channels still convert.
void ConvertVertexChannels(uint32_t vertexCount, uint32_t channelMask, const StreamInfo* srcStreams,
                           const ChannelInfo* srcChannels, const uint8_t* srcData, const StreamInfo* dstStreams,
                           const ChannelInfo* dstChannels, uint8_t* dstData);
// ConvertVertexChannels between the layouts and buffers of two vertex data.
void CopyVertexChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source, VertexData& destination);

class VertexData
{
public:
    VertexData();
    // A copy of source restricted to the channel mask: the source's streams and formats, a
    // channel the source has in no stream dropped, the bytes copied whole when the size stays,
    // else channel by channel.
    VertexData(const VertexData& source, uint32_t channelMask, int ownerLabel);
    ~VertexData();
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;

    static const char* GetTypeString() { return "VertexData"; }

    // A new layout for vertexCount vertices: the channels to set take the given formats, the
    // other present channels not removed keep theirs; a channel in no stream mask is dropped.
    // The buffer is not touched.
    void ComputeLayout(uint32_t vertexCount, uint32_t channelsToSet, uint32_t channelsToRemove,
                       const uint32_t streamMasks[kMaxVertexStreams], const ChannelFormat formats[kShaderChannelCount]);
    // The same, with a buffer for it that keeps the data of the channels that stay (new channels
    // and vertices start zeroed). Only the vertex count changing on an unchanged layout keeps the
    // block and grows it in place.
    void Resize(uint32_t vertexCount, uint32_t channelsToSet, uint32_t channelsToRemove,
                const uint32_t streamMasks[kMaxVertexStreams], const ChannelFormat formats[kShaderChannelCount]);
    // Frees an owned buffer (a channel view's memory stays its owner's); the layout stays.
    void FreeBuffer();
    void Swap(VertexData& other);
    // On an empty vertex data: a view of vertexCount vertices of one tightly packed channel in
    // memory the caller owns and keeps alive while the view reads it; the view never frees it.
    void InitChannelView(uint8_t* data, uint32_t vertexCount, int channel, ChannelFormat format);
    // Opaque white colours, zeros in every other channel of the mask, for count vertices from
    // firstVertex.
    void ClearChannels(uint32_t firstVertex, uint32_t count, uint32_t channelMask);
    // Reverses the bytes of every float and half component (data of the other byte order).
    void SwapEndianness();

    // The first byte of the channel at firstVertex and the stream's stride; null (stride 1) when
    // the channel is absent or there is no buffer.
    uint8_t* GetChannelPointer(int channel, uint32_t firstVertex, uint32_t& stride) const;
    bool HasChannel(int channel) const
    {
        return channel >= 0 && channel < kShaderChannelCount && m_Channels[channel].dimension != 0;
    }
    void GetChannelFormats(ChannelFormat formats[kShaderChannelCount]) const;
    void GetStreamMasks(uint32_t masks[kMaxVertexStreams]) const;

    uint32_t GetChannelMask() const { return m_CurrentChannels; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    size_t GetDataSize() const { return m_DataSize; }
    const uint8_t* GetDataPtr() const { return m_Data; }
    uint8_t* GetDataPtr() { return m_Data; }
    uint32_t GetTotalStride() const { return m_TotalStride; }
    const ChannelInfo& GetChannel(int channel) const { return m_Channels[channel]; }
    const ChannelInfo* GetChannels() const { return m_Channels; }
    const StreamInfo& GetStream(int stream) const { return m_Streams[stream]; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    // Whether batching can copy this layout (IsVertexLayoutBatchable); true when empty.
    bool IsBatchable() const { return m_Batchable; }
    int GetOwnerLabel() const { return m_OwnerLabel; }
    void SetOwnerLabel(int label) { m_OwnerLabel = label; }

    // Remapping finds no reference here.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { TransferStored(transfer); }

private:
    void TransferStored(BinaryWriteTransfer& transfer);
    void TransferStored(BinaryReadTransfer& transfer);
    void TransferStored(CheckedReadTransfer& transfer);
    void TransferStored(TypeTreeTransfer& transfer);
    void TransferStored(RemapTransfer&) {}

    // The stored form of one channel entry.
    struct StoredChannel
    {
        uint8_t stream = 0;
        uint8_t offset = 0;
        uint8_t format = 0;
        uint8_t dimension = 0;
        static const char* GetTypeString() { return "ChannelInfo"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(stream, "stream");
            transfer.Transfer(offset, "offset");
            transfer.Transfer(format, "format");
            transfer.Transfer(dimension, "dimension");
        }
    };

    void AllocateBuffer();
    // No channels, no vertices (the buffer is the caller's to free first).
    void ClearLayout();
    // The layout from stored channel entries (or the stored mask alone for the oldest form).
    void ApplyStoredChannels(const StoredChannel* entries, size_t count, uint32_t storedMask, uint32_t vertexCount);
    // Takes read bytes as the buffer; drops them (logged) when they cannot hold the layout.
    void AdoptStoredData(uint8_t* bytes, size_t size);

    ChannelInfo m_Channels[kShaderChannelCount];
    StreamInfo m_Streams[kMaxVertexStreams];
    uint32_t m_TotalStride;
    uint8_t* m_Data;
    uint32_t m_CurrentChannels;
    uint32_t m_VertexCount;
    size_t m_DataSize;
    bool m_Batchable;
    // The buffer is a channel view's memory, which is not freed here.
    bool m_ExternalData;
    int m_OwnerLabel;
};
