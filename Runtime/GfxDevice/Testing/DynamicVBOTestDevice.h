#pragma once
// A test device whose buffers are host memory: writes go straight into the buffer's bytes, so
// the tests read back what a dynamic VBO or a geometry job wrote. Draws are kept with the bytes
// of their ranges; a mapping can be made to fail. Its dynamic VBO is a GenericDynamicVBO of the
// chosen mode, and it becomes the real device while it lives.

#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <vector>

class HostBufferDevice : public TestDevice
{
public:
    struct Draw
    {
        GfxBuffer* indexBuffer;
        GfxVertexStream stream;
        std::vector<GfxVertexStream> streams;
        std::vector<GfxDrawRange> ranges;
        uint32_t channelMask;
    };

    explicit HostBufferDevice(uint32_t mode = 2, uint32_t minVertexBytes = 0x100000, uint32_t minIndexBytes = 0x10000,
                              GfxCallLog* log = nullptr)
        : TestDevice(log), m_Mode(mode), m_MinVertex(minVertexBytes), m_MinIndex(minIndexBytes)
    {
        SetRealGfxDevice(this);
    }
    ~HostBufferDevice() override
    {
        ReleaseDeviceResources();
        SetRealGfxDevice(nullptr);
    }

    DynamicVBO* CreateDynamicVBO() override { return new GenericDynamicVBO(*this, m_Mode, m_MinVertex, m_MinIndex); }
    GenericDynamicVBO& VBO() { return *static_cast<GenericDynamicVBO*>(GetDynamicVBO()); }

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        GfxBuffer* buffer = TestDevice::CreateBuffer(desc, initialData, flags);
        static_cast<TestBuffer*>(buffer)->contents.resize(desc.size);
        ++created;
        return buffer;
    }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        TestDevice::BeginBufferWrite(buffer, offset, size);
        if (failMappings || buffer == nullptr || offset + size > buffer->desc.size)
            return nullptr;
        ++openWrites;
        return static_cast<TestBuffer*>(buffer)->contents.data() + offset;
    }
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override
    {
        TestDevice::EndBufferWrite(buffer, bytesWritten);
        --openWrites;
        endedWrites.push_back(bytesWritten);
    }
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        TestDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
        GetFrameStats().AddDrawBuffers(ranges, rangeCount, indexBuffer != nullptr);
        draws.push_back(Draw{indexBuffer, streamCount > 0 ? streams[0] : GfxVertexStream{nullptr, 0},
                             std::vector<GfxVertexStream>(streams, streams + streamCount),
                             std::vector<GfxDrawRange>(ranges, ranges + rangeCount), channelMask});
    }
    bool UsesGraphicsJobs() override
    {
        TestDevice::UsesGraphicsJobs();
        return graphicsJobs;
    }

    // The bytes of a buffer.
    static const uint8_t* Bytes(GfxBuffer* buffer) { return static_cast<TestBuffer*>(buffer)->contents.data(); }
    // The 16-bit indices a drawn range reads.
    static std::vector<uint16_t> RangeIndices(const Draw& draw, size_t range = 0)
    {
        const GfxDrawRange& r = draw.ranges[range];
        const uint16_t* first = reinterpret_cast<const uint16_t*>(Bytes(draw.indexBuffer) + r.firstIndexByte);
        return std::vector<uint16_t>(first, first + r.indexCount);
    }
    // Vertex v of a drawn range (after its base vertex), as floats.
    static const float* RangeVertex(const Draw& draw, uint32_t v, size_t range = 0)
    {
        const GfxDrawRange& r = draw.ranges[range];
        const uint32_t first = draw.indexBuffer != nullptr ? r.baseVertex : r.firstVertex;
        return reinterpret_cast<const float*>(Bytes(draw.stream.buffer) + (first + v) * draw.stream.stride);
    }

    bool failMappings = false;
    bool graphicsJobs = false;
    int openWrites = 0;
    int created = 0;
    std::vector<size_t> endedWrites;
    std::vector<Draw> draws;

private:
    uint32_t m_Mode;
    uint32_t m_MinVertex;
    uint32_t m_MinIndex;
};
