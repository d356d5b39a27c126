#pragma once
// DynamicVBO: the device's vertex and index memory for geometry written by the CPU each frame
// (immediate mode, dynamic batches, particles, canvases). A writer asks for a chunk, writes
// vertices and indices through the chunk's pointers, releases it with the counts it used and
// then draws it. Chunks live until the frame that wrote them has been recycled by NewFrame.
// A device creates its one dynamic VBO on first use (GfxDevice::GetDynamicVBO); the back ends
// implement it. Used on the thread that owns the device.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

// One chunk: where to write, which chunk of which frame it is. A chunk index of -1 is none.
struct DynamicVBOChunkHandle
{
    void* vertexWritePointer = nullptr;
    void* indexWritePointer = nullptr;
    uint32_t chunkIndex = ~0u;
    uint32_t frameStamp = 0;
};

// One range of a drawn chunk: five 32-bit words.
struct DynamicVBODrawRange
{
    uint32_t topology;
    uint32_t firstIndex;
    uint32_t indexCount;
    uint32_t baseVertex;
    uint32_t vertexCount;
};

class DynamicVBO
{
public:
    virtual ~DynamicVBO() {}

    // False when no chunk of that size can be given; the chunk's pointers are then null.
    virtual bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int topology,
                          DynamicVBOChunkHandle& chunk) = 0;
    virtual void ReleaseChunk(DynamicVBOChunkHandle& chunk, uint32_t verticesUsed, uint32_t indicesUsed) = 0;
    // Null ranges draw the whole chunk.
    virtual void DrawChunk(const DynamicVBOChunkHandle& chunk, uint32_t channelMask, VertexDeclaration* declaration,
                           const DynamicVBODrawRange* ranges, int rangeCount) = 0;
    // Starts frame frameIndex, recycling the chunks of frames that have finished.
    virtual void NewFrame(int frameIndex) = 0;
};
