/*
 * Hands out pieces of device vertex and index buffers for geometry that lasts a frame or two, and
 * draws from them. A chunk's record has to exist before space is reserved: reserving picks or
 * creates a buffer, notes it in the record and begins the write. CommitChunk then stores the
 * chunk's offsets, moves the shared write offsets past the bytes really used and ends the write,
 * and DrawRanges reads the record back. Since the write offsets belong to the whole object, a
 * chunk must be committed before space for the next one is reserved.
 */
#include "Runtime/GfxDevice/GenericDynamicVBO.h"

#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"

namespace
{
// The process-wide chunk records: main-thread frames by parity, then the render thread's.
dynamic_array<DynamicVBOChunkRecord> s_MainRecords[2] = {dynamic_array<DynamicVBOChunkRecord>(kMemRenderer),
                                                         dynamic_array<DynamicVBOChunkRecord>(kMemRenderer)};
dynamic_array<DynamicVBOChunkRecord> s_RenderRecords(kMemRenderer);

// The render-thread bit is tested before parity, as a render stamp has a low bit too. Main-thread
// frame 7 uses array 1 and frame 8 uses array 0.
dynamic_array<DynamicVBOChunkRecord>& RecordsFor(const DynamicVBOChunkHandle& chunk)
{
    if ((chunk.frameStamp & DynamicVBO::kRenderThreadFrameBit) != 0)
        return s_RenderRecords;
    return s_MainRecords[chunk.frameStamp & 1];
}
} // namespace

GenericDynamicVBO::GenericDynamicVBO(GfxDevice& device, uint32_t updateMode, uint32_t minVertexBytes,
                                     uint32_t minIndexBytes)
    : m_Device(device), m_UpdateMode(updateMode), m_VertexBuffers(kMemGfxDevice), m_IndexBuffers(kMemGfxDevice),
      m_VertexWriteOffset(0), m_IndexWriteOffset(0), m_CurrentVertexBuffer(-1), m_CurrentIndexBuffer(-1),
      m_MinVertexBytes(minVertexBytes), m_MinIndexBytes(minIndexBytes), m_FirstLiveMainFrame(0)
{
    for (dynamic_array<DynamicVBOChunkRecord>& records : s_MainRecords)
        records.reserve(64);
    s_RenderRecords.reserve(64);
    m_VertexBuffers.reserve(8);
    m_IndexBuffers.reserve(8);
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    for (GfxBuffer* buffer : m_VertexBuffers)
        m_Device.DeleteBuffer(buffer);
    for (GfxBuffer* buffer : m_IndexBuffers)
        m_Device.DeleteBuffer(buffer);
    // The records are static and would otherwise keep their memory after the device's buffers are
    // gone.
    for (dynamic_array<DynamicVBOChunkRecord>& records : s_MainRecords)
        records.release_storage();
    s_RenderRecords.release_storage();
}

void GenericDynamicVBO::NewFrame(int frameIndex)
{
    SetRenderThreadFrame(static_cast<uint32_t>(frameIndex) + 1);
    // The buffers start over: chunks of earlier main-thread frames lose their bytes.
    m_FirstLiveMainFrame = static_cast<uint32_t>(frameIndex) & ~kRenderThreadFrameBit;
    // Only the array of this frame's parity is emptied. The other one keeps its records, but
    // m_FirstLiveMainFrame already makes them count as dead.
    s_MainRecords[static_cast<uint32_t>(frameIndex) & 1].clear();
    s_RenderRecords.clear();
    // The buffers themselves are kept for reuse. The value -1 is left alone because it marks a
    // list that has no buffer yet, and 0 would name a missing entry.
    if (m_CurrentVertexBuffer != -1)
        m_CurrentVertexBuffer = 0;
    if (m_CurrentIndexBuffer != -1)
        m_CurrentIndexBuffer = 0;
    m_VertexWriteOffset = 0;
    m_IndexWriteOffset = 0;
}

// With create set, the liveness test is skipped and the array grows to reach the index; an
// existing record comes back unchanged. Growth may move the array, so a returned pointer must not
// be kept across a call that creates.
DynamicVBOChunkRecord* GenericDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create)
{
    if (chunk.chunkIndex == ~0u || (!create && !IsChunkLive(chunk)))
        return nullptr;
    dynamic_array<DynamicVBOChunkRecord>& records = RecordsFor(chunk);
    if (chunk.chunkIndex >= records.size())
    {
        if (!create)
            return nullptr;
        // Capacity at least doubles, so that adding chunks one by one does not reallocate each
        // time: index 64 with capacity 64 needs 65 records and reserves 128.
        const size_t needed = static_cast<size_t>(chunk.chunkIndex) + 1;
        if (records.capacity() < needed)
            records.reserve(needed > records.capacity() * 2 ? needed : records.capacity() * 2);
        if (!records.resize_initialized(needed, DynamicVBOChunkRecord()))
            return nullptr;
    }
    return &records[chunk.chunkIndex];
}

bool GenericDynamicVBO::IsChunkLive(const DynamicVBOChunkHandle& chunk) const
{
    const uint32_t frame = chunk.frameStamp & ~kRenderThreadFrameBit;
    if ((chunk.frameStamp & kRenderThreadFrameBit) != 0)
        return frame == GetRenderThreadFrame();
    // Main-thread records are kept by frame parity, so the frame before the current one is still
    // there while the render side draws it, until NewFrame restarts the buffers.
    const uint32_t current = GetMainThreadFrame();
    // With current frame 8 and the buffers last restarted in frame 7, chunks of 7 and 8 are live;
    // once NewFrame(8) has run, only those of 8 are.
    return (frame == current || frame + 1 == current) && frame >= m_FirstLiveMainFrame;
}

void* GenericDynamicVBO::ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk)
{
    // The list carries pointers to the offset and current position, so that ReserveSpace can serve
    // both kinds of buffer and still update the right members.
    const BufferList list = {&m_VertexBuffers, &m_VertexWriteOffset, &m_CurrentVertexBuffer, m_MinVertexBytes,
                             kGfxBufferTargetVertex};
    return ReserveSpace(list, bytes, chunk, true);
}

void* GenericDynamicVBO::ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk)
{
    const BufferList list = {&m_IndexBuffers, &m_IndexWriteOffset, &m_CurrentIndexBuffer, m_MinIndexBytes,
                             kGfxBufferTargetIndex};
    return ReserveSpace(list, bytes, chunk, false);
}

void* GenericDynamicVBO::ReserveSpace(const BufferList& list, uint32_t bytes, DynamicVBOChunkHandle& chunk,
                                      bool vertices)
{
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    if (record == nullptr)
        return nullptr;
    dynamic_array<GfxBuffer*>& buffers = *list.buffers;
    int32_t position;
    uint32_t offset;
    if (m_UpdateMode != 2)
    {
        position = *list.current + 1;
        offset = 0;
    }
    else if (*list.current < 0)
    {
        position = 0;
        offset = 0;
    }
    else
    {
        // Chunks start on whole vertices of their own stride (index space too), so the base
        // vertex of a draw is a whole number.
        const uint32_t stride = record->stride != 0 ? record->stride : 1;
        position = *list.current;
        // With a write offset of 100 and a stride of 24 the chunk starts at 120, which is vertex
        // 5.
        offset = (*list.writeOffset + stride - 1) / stride * stride;
        const GfxBuffer* current = static_cast<size_t>(position) < buffers.size() ? buffers[position] : nullptr;
        // The sum is made in 64 bits so that a large request cannot wrap and seem to fit. A chunk
        // that would end exactly at the buffer's end also moves on to the next buffer.
        if (current == nullptr || static_cast<uint64_t>(offset) + bytes >= current->desc.size)
        {
            ++position;
            offset = 0;
        }
    }

    // The minimum applies in each mode. With a minimum of 65536, a request of 70000 bytes asks for
    // 70000 in mode 1 and 131072 in the others.
    const uint32_t least = bytes > list.minimumBytes ? bytes : list.minimumBytes;
    const uint32_t wanted = m_UpdateMode == 1 ? least : NextPowerOfTwo(least);
    GfxBuffer* buffer = static_cast<size_t>(position) < buffers.size() ? buffers[position] : nullptr;
    // Mode 1 wants the exact size, so a larger buffer is replaced as well; the other modes keep a
    // buffer that is large enough.
    const bool replace =
        buffer == nullptr || (m_UpdateMode == 1 ? buffer->desc.size != wanted : buffer->desc.size < wanted);
    if (replace)
    {
        if (buffer != nullptr)
            m_Device.DeleteBuffer(buffer);
        GfxBufferDesc desc = {wanted, list.target, m_UpdateMode, 1, ComputeBufferHandle(), 0};
        buffer = m_Device.CreateBuffer(desc, nullptr, 0);
        // The current position names an existing entry or is -1, so the new position is at most
        // one past the end and push_back lands exactly on it.
        if (static_cast<size_t>(position) < buffers.size())
            buffers[position] = buffer;
        else
            buffers.push_back(buffer);
    }
    // Leaves the position and write offset as they were, so a failed reservation does not disturb
    // chunks already packed. A null entry in the list is made again when its position is next
    // used.
    if (buffer == nullptr || buffer->desc.size < least)
        return nullptr;

    *list.current = position;
    *list.writeOffset = offset;
    if (vertices)
        record->vertexBuffer = buffer;
    else
        record->indexBuffer = buffer;
    // The write offset still points at the chunk's start here; CommitChunk relies on that and
    // moves it on.
    return m_Device.BeginBufferWrite(buffer, offset, bytes);
}

void GenericDynamicVBO::CommitChunk(const DynamicVBOChunkHandle& chunk, uint32_t vertices, uint32_t indices)
{
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    if (record == nullptr)
        return;
    // Advancing by the vertices used, not the bytes reserved, hands the unused tail to the next
    // chunk. At offset 64, 100 vertices of stride 32 move the offset to 3264. Indices count 2
    // bytes each.
    record->vertexOffset = m_VertexWriteOffset;
    m_VertexWriteOffset += record->stride * vertices;
    record->indexOffset = m_IndexWriteOffset;
    m_IndexWriteOffset += 2 * indices;
    // A null write pointer in the handle means no write was begun for that buffer, so there is
    // none to end.
    if (record->vertexBuffer != nullptr && chunk.vertexWritePointer != nullptr)
        m_Device.EndBufferWrite(record->vertexBuffer, record->stride * vertices);
    if (record->indexBuffer != nullptr && chunk.indexWritePointer != nullptr)
        m_Device.EndBufferWrite(record->indexBuffer, 2 * indices);
}

void GenericDynamicVBO::DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels,
                                   uint32_t presentChannels, VertexDeclaration* declaration, GfxDrawRange* ranges,
                                   int rangeCount, uint32_t stride)
{
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    // The stride is a divisor below, so zero has to be turned away here.
    if (record == nullptr || record->vertexBuffer == nullptr || stride == 0)
        return;
    GfxVertexStream streams[kMaxVertexStreams] = {{record->vertexBuffer, stride}};
    int streamCount = 1;
    GfxBuffer* indexBuffer = record->indexed ? record->indexBuffer : nullptr;
    // The chunk's first vertex in the buffer, rounded up to whole vertices; a range's own base
    // (or first) vertex counts from there.
    const uint32_t chunkVertex = (record->vertexOffset + stride - 1) / stride;
    // Has to run before the default streams are added, because they are given the reach computed
    // here.
    const uint32_t reached =
        PlaceChunkRanges(ranges, rangeCount, indexBuffer != nullptr, chunkVertex, record->indexOffset);
    // Channels the shader needs but the vertices lack read the device's default streams.
    AddDefaultVertexStreams(m_Device, streams, streamCount, reached, neededChannels, presentChannels);
    m_Device.DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, neededChannels);
}
