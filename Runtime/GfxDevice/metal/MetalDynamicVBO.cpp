#include "Runtime/GfxDevice/metal/MetalDynamicVBO.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"

namespace
{
constexpr size_t kReservedChunks = 64;
}

MetalDynamicVBO::MetalDynamicVBO(GfxDevice& device, MetalScratchBuffer& pool)
    : m_Device(device), m_Pool(pool), m_Chunks(kMemRenderer)
{
    UseRenderThreadCounter();
    m_Chunks.reserve(kReservedChunks);
}

MetalDynamicVBO::~MetalDynamicVBO() {}

void MetalDynamicVBO::NewFrame(int frameIndex)
{
    DynamicVBO::NewFrame(frameIndex);
    m_Chunks.clear();
}

DynamicVBOChunkRecord* MetalDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create)
{
    // Records are per frame: an index of another frame would name this frame's chunk.
    if (!IsChunkHandleCurrent(chunk))
        return nullptr;
    const size_t index = chunk.chunkIndex;
    if (index >= m_Chunks.size())
    {
        if (!create)
            return nullptr;
        const size_t needed = index + 1;
        if (m_Chunks.capacity() < needed &&
            !m_Chunks.reserve(needed > 2 * m_Chunks.capacity() ? needed : 2 * m_Chunks.capacity()))
            return nullptr;
        if (!m_Chunks.resize_initialized(needed))
            return nullptr;
    }
    return &m_Chunks[index];
}

const MetalDynamicVBOChunk* MetalDynamicVBO::GetMetalChunk(const DynamicVBOChunkHandle& chunk) const
{
    if (!IsChunkHandleCurrent(chunk) || chunk.chunkIndex >= m_Chunks.size())
        return nullptr;
    return &m_Chunks[chunk.chunkIndex];
}

void* MetalDynamicVBO::Reserve(uint32_t bytes, DynamicVBOChunkHandle& chunk, bool vertices)
{
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    if (record == nullptr)
        return nullptr;
    MetalDynamicVBOChunk& metal = static_cast<MetalDynamicVBOChunk&>(*record);
    MetalScratchAllocation& allocation = vertices ? metal.vertices : metal.indices;
    // Indices too start on a whole vertex, so both begin at an even byte offset.
    void* address = m_Pool.Allocate(bytes, &allocation, metal.stride);
    if (address == nullptr)
        allocation.Clear();
    return address;
}

void* MetalDynamicVBO::ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk)
{
    return Reserve(bytes, chunk, true);
}

void* MetalDynamicVBO::ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk)
{
    return Reserve(bytes, chunk, false);
}

void MetalDynamicVBO::DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                                 VertexDeclaration* declaration, GfxDrawRange* ranges, int rangeCount, uint32_t stride)
{
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    if (record == nullptr || stride == 0)
        return;
    const MetalDynamicVBOChunk& metal = static_cast<const MetalDynamicVBOChunk&>(*record);
    if (!metal.vertices.buffer || (metal.indexed && !metal.indices.buffer))
        return;
    // The ranges count their vertices and index bytes from the start of the page (below), so
    // the wrappers stand for whole pages: a draw adds a buffer's offset to its ranges' own.
    auto wholePage = [](const MetalScratchAllocation& allocation)
    {
        // The allocation's contents are already its page's.
        MetalScratchAllocation page = allocation;
        page.size += page.offset;
        page.offset = 0;
        return page;
    };
    const MetalScratchAllocation vertexPage = wholePage(metal.vertices);
    const MetalScratchAllocation indexPage = wholePage(metal.indices);
    GfxBufferDesc description = {};
    description.size = vertexPage.size;
    description.target = kGfxBufferTargetVertex;
    description.updateMode = 1;
    BufferMetal vertexBuffer(description, vertexPage);
    description.target = kGfxBufferTargetIndex;
    BufferMetal indexBuffer(description, indexPage);

    GfxVertexStream streams[kMaxVertexStreams] = {{&vertexBuffer, stride}};
    int streamCount = 1;
    // The allocation starts on a multiple of the stride: its byte offset is a whole number of
    // vertices, which the ranges' own vertex numbers count on from.
    const uint32_t reached = PlaceChunkRanges(ranges, rangeCount, metal.indexed, metal.vertices.offset / stride,
                                              metal.indexed ? metal.indices.offset : 0);
    AddDefaultVertexStreams(m_Device, streams, streamCount, reached, neededChannels, presentChannels);
    m_Device.DrawBuffers(metal.indexed ? &indexBuffer : nullptr, streams, streamCount, ranges, rangeCount, declaration,
                         neededChannels);
}
