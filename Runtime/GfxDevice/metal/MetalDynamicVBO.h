#pragma once
// MetalDynamicVBO: the dynamic VBO of the Metal device. A chunk's vertices and indices are
// allocated from the device's scratch pool, both aligned to the chunk's vertex stride, so they
// are GPU-visible as soon as they are written and a chunk's first vertex is a whole one. Chunks
// are numbered with the render-thread counter; NewFrame drops the frame's records, and a handle
// of another frame finds none. A draw wraps the chunk's allocations in non-owning buffers for
// the device's DrawBuffers.
//
// Threads: the thread that owns the device.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"

class GfxDevice;

struct MetalDynamicVBOChunk : DynamicVBOChunkRecord
{
    MetalScratchAllocation vertices;
    MetalScratchAllocation indices;
};

class MetalDynamicVBO : public DynamicVBO
{
public:
    MetalDynamicVBO(GfxDevice& device, MetalScratchBuffer& pool);
    ~MetalDynamicVBO() override;

    void NewFrame(int frameIndex) override;
    DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create) override;
    const MetalDynamicVBOChunk* GetMetalChunk(const DynamicVBOChunkHandle& chunk) const;
    size_t GetChunkRecordCount() const { return m_Chunks.size(); }

protected:
    void* ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override;
    void* ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override;
    void DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                    VertexDeclaration* declaration, GfxDrawRange* ranges, int rangeCount, uint32_t stride) override;
    void CommitChunk(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

private:
    void* Reserve(uint32_t bytes, DynamicVBOChunkHandle& chunk, bool vertices);

    GfxDevice& m_Device;
    MetalScratchBuffer& m_Pool;
    dynamic_array<MetalDynamicVBOChunk> m_Chunks;
};
