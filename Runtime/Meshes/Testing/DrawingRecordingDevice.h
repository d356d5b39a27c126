#pragma once
// A recording device for draw tests: device buffers that are distinct addresses, so that draws
// name them, the DrawBuffers calls with copies of their streams, ranges, channels and world
// matrix, and a dynamic VBO whose chunks live in CPU memory and whose chunk draws are kept.
// Install makes it the main-thread and real device of an OpenGL ES 3 renderer until Uninstall.

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <cstdint>
#include <map>
#include <vector>

// Chunks in CPU memory; the chunk draws it was asked for, with the bytes the chunk held.
class MemoryDynamicVBO : public DynamicVBO
{
public:
    struct Drawn
    {
        uint32_t needed;
        uint32_t present;
        uint32_t stride;
        std::vector<GfxDrawRange> ranges;
        std::vector<uint8_t> vertices;
        std::vector<uint8_t> indices;
    };

    DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create) override
    {
        if (chunk.chunkIndex == ~0u)
            return nullptr;
        auto found = m_Chunks.find(chunk.chunkIndex);
        if (found == m_Chunks.end())
        {
            if (!create)
                return nullptr;
            found = m_Chunks.emplace(chunk.chunkIndex, Chunk()).first;
        }
        return &found->second.record;
    }

    std::vector<Drawn> drawn;

protected:
    void* ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override
    {
        std::vector<uint8_t>& vertices = m_Chunks[chunk.chunkIndex].vertices;
        vertices.assign(bytes, 0xEE);
        return vertices.data();
    }
    void* ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override
    {
        std::vector<uint8_t>& indices = m_Chunks[chunk.chunkIndex].indices;
        indices.assign(bytes, 0xEE);
        return indices.data();
    }
    void DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                    VertexDeclaration*, GfxDrawRange* ranges, int rangeCount, uint32_t stride) override
    {
        const Chunk& held = m_Chunks[chunk.chunkIndex];
        drawn.push_back(Drawn{neededChannels, presentChannels, stride,
                              std::vector<GfxDrawRange>(ranges, ranges + rangeCount), held.vertices, held.indices});
    }
    void CommitChunk(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

private:
    struct Chunk
    {
        DynamicVBOChunkRecord record;
        std::vector<uint8_t> vertices;
        std::vector<uint8_t> indices;
    };
    std::map<uint32_t, Chunk> m_Chunks;
};

// Buffers that are distinct addresses, so that draws name them, and the draws with copies of
// their ranges (the callers' ranges live on their stacks).
class DrawingRecordingDevice : public RecordingGfxDevice
{
public:
    struct Draw
    {
        GfxBuffer* indexBuffer;
        std::vector<GfxVertexStream> streams;
        std::vector<GfxDrawRange> ranges;
        uint32_t channelMask;
        Matrix4x4f world;
    };
    ~DrawingRecordingDevice() override
    {
        for (GfxBuffer* buffer : m_Buffers)
            delete buffer;
    }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        RecordingGfxDevice::CreateBuffer(desc, initialData, flags);
        m_Buffers.push_back(new GfxBuffer());
        m_Buffers.back()->desc = desc;
        return m_Buffers.back();
    }
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        RecordingGfxDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration,
                                        channelMask);
        draws.push_back(Draw{indexBuffer, std::vector<GfxVertexStream>(streams, streams + streamCount),
                             std::vector<GfxDrawRange>(ranges, ranges + rangeCount), channelMask, GetWorldMatrix()});
    }

    // Released mesh contents are freed, and the world matrix is the base device's, so that
    // draws see what was set.
    void Install()
    {
        m_Previous = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        m_PreviousCaps = GetGraphicsCaps();
        SetPassThrough(84, true);
        SetPassThrough(28, true);
        SetPassThrough(29, true);
        SetPassThrough(43, true);
        BecomeRenderer(kGfxRendererOpenGLES3x);
        SetGfxDevice(this);
        SetRealGfxDevice(this);
    }
    void Uninstall()
    {
        SetGfxDevice(m_Previous);
        SetRealGfxDevice(m_Previous);
        GetGraphicsCaps() = m_PreviousCaps;
    }

    DynamicVBO* CreateDynamicVBO() override { return new MemoryDynamicVBO(); }
    MemoryDynamicVBO& VBO() { return *static_cast<MemoryDynamicVBO*>(GetDynamicVBO()); }
    void BecomeRenderer(GfxRendererType renderer) { SetRendererType(renderer); }

    std::vector<Draw> draws;

private:
    std::vector<GfxBuffer*> m_Buffers; // freed with the device: deleted ones are only forgotten
    GfxDevice* m_Previous = nullptr;
    GraphicsCaps m_PreviousCaps;
};
