#pragma once
// DynamicVBO: the device's vertex and index memory for geometry written by the CPU each frame
// (immediate mode, dynamic batches, particles, canvases). A writer takes a fresh handle, asks
// for a chunk, writes at most the requested vertices and 16-bit indices through the handle's
// pointers, releases it with the counts it wrote and then draws it, once or more, in the same
// frame. A handle from an earlier frame is replaced by a fresh chunk at the next GetChunk.
//
// The base class keeps what every back end shares: handles stamped with a frame number, the
// per-frame chunk records (through GetChunkRecord), quads turned into triangles where the device
// cannot draw them, and draw ranges assembled for the device. Back ends supply the storage
// (GenericDynamicVBO on the device's own buffers).
//
// Frames: the main thread's frame number moves on with AdvanceMainThreadFrame; NewFrame is the
// render side's boundary. A dynamic VBO made on a thread other than the main thread stamps its
// chunks with the render-thread counter (bit 31 of the frame stamp set).
//
// Geometry jobs: GetChunk and DrawChunk first give back the chunk that geometry jobs of the
// real device may still be filling (GeometryJobTracker::ReleasePendingChunk), so that chunk is
// complete before anything else uses the dynamic VBO.
//
// Threads: chunk ids come from atomic counters; everything else belongs to the thread that owns
// the device. Failures answer false with null pointers; an empty chunk draws nothing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

// One chunk as its writer holds it. A chunk index of ~0 is a fresh handle.
struct DynamicVBOChunkHandle
{
    void* vertexWritePointer = nullptr;
    void* indexWritePointer = nullptr;
    uint32_t chunkIndex = ~0u;
    uint32_t frameStamp = 0; // bits 0-30 the frame, bit 31 taken on the render-thread counter
};

// One chunk's bookkeeping, kept per frame.
struct DynamicVBOChunkRecord
{
    bool indexed = false;
    uint32_t stride = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    int32_t topology = -1; // -1: created, never filled
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    uint32_t vertexOffset = 0; // bytes into the buffers
    uint32_t indexOffset = 0;
};

// One range of a drawn chunk, as callers give it.
struct DynamicVBODrawRange
{
    uint32_t stride;
    uint32_t baseVertex; // the first vertex of a chunk without indices
    uint32_t vertexCount;
    uint32_t firstIndexByte;
    uint32_t indexCount;
};

class DynamicVBO
{
public:
    static constexpr uint32_t kRenderThreadFrameBit = 0x80000000u;

    DynamicVBO();
    virtual ~DynamicVBO();
    DynamicVBO(const DynamicVBO&) = delete;
    DynamicVBO& operator=(const DynamicVBO&) = delete;

    // False when no chunk of that size can be given; the handle's pointers are then null.
    virtual bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int topology,
                          DynamicVBOChunkHandle& chunk);
    // The counts written (at most those requested); closes the chunk's writes.
    virtual void ReleaseChunk(DynamicVBOChunkHandle& chunk, uint32_t verticesUsed, uint32_t indicesUsed);
    // neededChannels: what the shader reads; presentChannels: what the chunk's vertices carry
    // (the others come from default streams). Null ranges, or none, draw the whole chunk. A chunk
    // whose record the back end no longer keeps draws nothing.
    virtual void DrawChunk(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                           VertexDeclaration* declaration, const DynamicVBODrawRange* ranges, int rangeCount);
    // The render side's frame boundary: the render-thread frame becomes frameIndex + 1.
    virtual void NewFrame(int frameIndex);
    // The record of the handle's chunk, made when asked to; null when there is none.
    virtual DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create);

    // True while the handle's chunk belongs to the current frame of this object's counter.
    bool IsChunkHandleCurrent(const DynamicVBOChunkHandle& chunk) const;
    bool IsOnOtherThread() const { return m_OtherThread; }
    bool GetLastChunkResult() const { return m_LastChunkResult; }

    // The main thread's frame boundary: its chunk counter restarts at 0 and its frame moves on.
    static void AdvanceMainThreadFrame();
    static uint32_t GetMainThreadFrame();
    static uint32_t GetRenderThreadFrame();

protected:
    virtual void* ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) = 0;
    virtual void* ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) = 0;
    virtual void DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                            VertexDeclaration* declaration, GfxDrawRange* ranges, int rangeCount, uint32_t stride) = 0;
    virtual void CommitChunk(const DynamicVBOChunkHandle& chunk, uint32_t vertices, uint32_t indices) = 0;

    static void SetRenderThreadFrame(uint32_t frame);
    // A fresh handle with the next chunk id of this object's counter and the current frame.
    DynamicVBOChunkHandle NewChunkHandle() const;
    // Numbers this object's chunks with the main thread's counter wherever it was made.
    void UseMainThreadCounter() { m_OtherThread = false; }
    // Numbers them with the render-thread counter, which NewFrame starts over.
    void UseRenderThreadCounter() { m_OtherThread = true; }
    // Moves a chunk's ranges to where the chunk lies in its buffers: indexed ranges by the
    // chunk's first index byte and first vertex (their base vertex), the others by its first
    // vertex. Answers the vertex span the ranges reach, for the default streams.
    static uint32_t PlaceChunkRanges(GfxDrawRange* ranges, int rangeCount, bool indexed, uint32_t chunkFirstVertex,
                                     uint32_t chunkFirstIndexByte);

private:
    void ConvertQuads(DynamicVBOChunkHandle& chunk, DynamicVBOChunkRecord& record);

    dynamic_array<uint16_t> m_QuadIndices;
    bool m_LastChunkResult;
    bool m_OtherThread;
};
