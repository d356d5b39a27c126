/*
 * Hands out per-frame chunks of vertex and index memory and turns a finished chunk into device
 * draw ranges. GetChunk stamps a handle, fills the chunk's record and reserves space; ReleaseChunk
 * trims the counts, converts quads where needed and commits; DrawChunk reads the record back and
 * passes ranges to the back end's DrawRanges. The record is the link between the three calls, so
 * they must come in that order with the same handle. Frame and chunk counters are shared by the
 * whole process, one pair per counter kind, while the quad index scratch array belongs to one
 * object.
 */
#include "Runtime/GfxDevice/DynamicVBO.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <atomic>

namespace
{
// Process-wide frame counters: the main thread's and the render thread's, each with the chunk
// counter that numbers the chunks of its current frame.
std::atomic<uint32_t> s_MainChunkCounter{0};
std::atomic<uint32_t> s_MainFrame{0};
std::atomic<uint32_t> s_RenderChunkCounter{0};
std::atomic<uint32_t> s_RenderFrame{0};

// Draws with up to 62 ranges are assembled on the stack; larger ones take a temporary allocation.
constexpr int kStackDrawRanges = 62;

// The presence check comes first because a dynamic VBO may be used while no real device exists;
// then there is no tracker to ask and nothing to release.
void ReleaseRealDevicePendingChunk()
{
    if (IsRealGfxDevicePresent())
    {
        GfxDevice& device = GetRealGfxDevice();
        device.GetGeometryJobTracker().ReleasePendingChunk(device);
    }
}

bool CanDrawQuads()
{
    return GetGraphicsCaps().hasNativeQuads;
}
} // namespace

// An object made before a main thread is registered counts as a main-thread one, because both
// conditions must hold for m_OtherThread. Subclasses can override the choice with
// UseMainThreadCounter or UseRenderThreadCounter.
DynamicVBO::DynamicVBO()
    : m_QuadIndices(kMemTempAlloc), m_LastChunkResult(false),
      m_OtherThread(CurrentThread::HasMainThread() && !CurrentThread::IsMainThread())
{
}

DynamicVBO::~DynamicVBO() {}

void DynamicVBO::AdvanceMainThreadFrame()
{
    // Chunk ids are unique only within a frame, so the ids restart together with the step to the
    // next frame number.
    s_MainChunkCounter.store(0);
    s_MainFrame.fetch_add(1);
}

uint32_t DynamicVBO::GetMainThreadFrame()
{
    // The counter runs over all 32 bits, but bit 31 of a stamp marks the render-thread counter, so
    // it is masked off here: a counter of 0x80000005 reads as frame 5.
    return s_MainFrame.load() & ~kRenderThreadFrameBit;
}

uint32_t DynamicVBO::GetRenderThreadFrame()
{
    return s_RenderFrame.load() & ~kRenderThreadFrameBit;
}

void DynamicVBO::SetRenderThreadFrame(uint32_t frame)
{
    s_RenderChunkCounter.store(0);
    s_RenderFrame.store(frame);
}

void DynamicVBO::NewFrame(int frameIndex)
{
    // The render frame is set from the argument rather than incremented, so frameIndex 7 gives
    // frame 8 whatever came before. Passing the same index twice reuses the frame number and
    // restarts its chunk ids.
    SetRenderThreadFrame(static_cast<uint32_t>(frameIndex) + 1);
}

DynamicVBOChunkRecord* DynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create)
{
    (void)chunk, (void)create;
    // Without an override no chunk has a record: GetChunk then answers false, and ReleaseChunk and
    // DrawChunk return without doing anything.
    return nullptr;
}

// Example: an indexed range with base vertex 10 and 4 vertices, in a chunk starting at vertex 100,
// gets base vertex 110 and reaches 114. The ranges are changed in place, so placing the same array
// twice would add the offsets twice.
uint32_t DynamicVBO::PlaceChunkRanges(GfxDrawRange* ranges, int rangeCount, bool indexed, uint32_t chunkFirstVertex,
                                      uint32_t chunkFirstIndexByte)
{
    uint64_t reached = 0;
    for (int i = 0; i < rangeCount; ++i)
    {
        GfxDrawRange& range = ranges[i];
        if (indexed)
        {
            range.firstIndexByte += chunkFirstIndexByte;
            range.baseVertex += chunkFirstVertex;
        }
        else
            range.firstVertex += chunkFirstVertex;
        // The sum is taken in 64 bits so that it cannot wrap; the answer is capped at the largest
        // 32-bit value instead.
        const uint64_t end = uint64_t(range.baseVertex) + range.firstVertex + range.vertexCount;
        reached = end > reached ? end : reached;
    }
    return reached > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(reached);
}

bool DynamicVBO::IsChunkHandleCurrent(const DynamicVBOChunkHandle& chunk) const
{
    // This test must come first: a fresh handle has frame stamp 0, which would match while the
    // counter is still at frame 0.
    if (chunk.chunkIndex == ~0u)
        return false;
    const uint32_t frame = m_OtherThread ? GetRenderThreadFrame() : GetMainThreadFrame();
    return (chunk.frameStamp & ~kRenderThreadFrameBit) == frame;
}

DynamicVBOChunkHandle DynamicVBO::NewChunkHandle() const
{
    DynamicVBOChunkHandle chunk;
    if (m_OtherThread)
    {
        chunk.chunkIndex = s_RenderChunkCounter.fetch_add(1);
        chunk.frameStamp = GetRenderThreadFrame() | kRenderThreadFrameBit;
    }
    else
    {
        chunk.chunkIndex = s_MainChunkCounter.fetch_add(1);
        chunk.frameStamp = GetMainThreadFrame();
    }
    return chunk;
}

bool DynamicVBO::GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int topology,
                          DynamicVBOChunkHandle& chunk)
{
    // This runs before the handle or any record is touched, so the pending chunk is finished
    // before new space is reserved.
    ReleaseRealDevicePendingChunk();

    if (!IsChunkHandleCurrent(chunk))
        chunk = NewChunkHandle();
    // A handle asked again in its frame starts over: nothing of its last grant is written or
    // ended through it.
    chunk.vertexWritePointer = nullptr;
    chunk.indexWritePointer = nullptr;

    bool ok = false;
    if (DynamicVBOChunkRecord* record = GetChunkRecord(chunk, true))
    {
        *record = DynamicVBOChunkRecord();
        record->indexed = indexCount != 0;
        record->stride = stride;
        record->vertexCount = vertexCount;
        record->indexCount = indexCount;
        record->topology = topology;

        const uint32_t vertexBytes = stride * vertexCount;
        // Indices are 16-bit, hence two bytes each.
        uint32_t indexBytes = 2 * indexCount;
        ok = true;
        if (topology == kPrimitiveQuads && !CanDrawQuads())
        {
            // Quad indices are collected here and become triangles at release.
            indexBytes = 0;
            if (indexCount != 0)
            {
                // The writer's index pointer leads into this object's single scratch array, so an
                // indexed quad chunk has to be released before another is requested from the same
                // object.
                ok = m_QuadIndices.resize_uninitialized(indexCount);
                chunk.indexWritePointer = ok ? m_QuadIndices.data() : nullptr;
            }
        }
        if (ok && vertexBytes != 0)
        {
            chunk.vertexWritePointer = ReserveVertexSpace(vertexBytes, chunk);
            ok = chunk.vertexWritePointer != nullptr;
        }
        if (ok && indexBytes != 0)
        {
            chunk.indexWritePointer = ReserveIndexSpace(indexBytes, chunk);
            ok = chunk.indexWritePointer != nullptr;
        }
    }
    if (!ok)
    {
        // The record must not describe memory that was never granted.
        if (DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false))
            record->vertexCount = record->indexCount = 0;
        // Space for the vertices may already have been granted when the index reservation fails,
        // so the chunk is still committed, with zero counts, to close it.
        CommitChunk(chunk, 0, 0);
        chunk.vertexWritePointer = nullptr;
        chunk.indexWritePointer = nullptr;
    }
    m_LastChunkResult = ok;
    return ok;
}

void DynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& chunk, uint32_t verticesUsed, uint32_t indicesUsed)
{
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    if (record == nullptr)
        return;
    // Never more than was reserved: the commit ends the buffer writes with these counts.
    record->vertexCount = verticesUsed < record->vertexCount ? verticesUsed : record->vertexCount;
    record->indexCount = indicesUsed < record->indexCount ? indicesUsed : record->indexCount;
    if (record->topology == kPrimitiveQuads && !CanDrawQuads())
    {
        // The conversion must precede the commit, because it reserves the triangle indices and
        // sets the index count that the commit passes on.
        ConvertQuads(chunk, *record);
        m_QuadIndices.release_storage();
    }
    CommitChunk(chunk, record->vertexCount, record->indexCount);
}

// Each quad 0, 1, 2, 3 becomes the triangles 0, 1, 2 and 0, 2, 3. Quads without indices get
// consecutive ones, so quad 1 uses vertices 4 to 7.
void DynamicVBO::ConvertQuads(DynamicVBOChunkHandle& chunk, DynamicVBOChunkRecord& record)
{
    const uint32_t n = record.indexed ? record.indexCount : record.vertexCount;
    if (n == 0)
        return;
    // Leftover corners are dropped: 7 corners give one quad. Fewer than 4 give an indexed chunk
    // with no indices, which DrawChunk skips.
    const uint32_t quads = n / 4;
    if (n >= 4)
    {
        // Six indices of two bytes each make 12 bytes per quad, so 8 corners need 24 bytes.
        chunk.indexWritePointer = ReserveIndexSpace(quads * 12, chunk);
        if (chunk.indexWritePointer == nullptr)
        {
            // No room for the triangles: the chunk draws nothing rather than garbage.
            record.indexed = true;
            record.topology = kPrimitiveTriangles;
            record.indexCount = 0;
            return;
        }
        uint16_t* out = static_cast<uint16_t*>(chunk.indexWritePointer);
        const uint16_t* source = m_QuadIndices.data();
        for (uint32_t k = 0; k < quads; ++k)
        {
            uint16_t i[4];
            for (uint32_t c = 0; c < 4; ++c)
                i[c] = record.indexed ? source[4 * k + c] : static_cast<uint16_t>(4 * k + c);
            out[0] = i[0];
            out[1] = i[1];
            out[2] = i[2];
            out[3] = i[0];
            out[4] = i[2];
            out[5] = i[3];
            out += 6;
        }
    }
    record.indexed = true;
    record.topology = kPrimitiveTriangles;
    record.indexCount = quads * 6;
}

void DynamicVBO::DrawChunk(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                           VertexDeclaration* declaration, const DynamicVBODrawRange* ranges, int rangeCount)
{
    ReleaseRealDevicePendingChunk();
    // The record answers only while the chunk's bytes are still there (the back end decides:
    // the previous frame's chunks may still be drawn until the buffers start over).
    DynamicVBOChunkRecord* record = GetChunkRecord(chunk, false);
    if (record == nullptr || record->topology < 0)
        return;
    if ((record->indexed && record->indexCount == 0) || record->vertexCount == 0)
        return;

    // The default range takes its counts from the record, so it already reflects the trimming and
    // quad conversion done at release.
    DynamicVBODrawRange whole = {record->stride, 0, record->vertexCount, 0, record->indexCount};
    if (ranges == nullptr || rangeCount <= 0)
    {
        ranges = &whole;
        rangeCount = 1;
    }
    GfxDrawRange stackRanges[kStackDrawRanges];
    GfxDrawRange* drawRanges = stackRanges;
    if (rangeCount > kStackDrawRanges)
        drawRanges = static_cast<GfxDrawRange*>(
            VIREL_MALLOC_ALIGNED(kMemTempAlloc, sizeof(GfxDrawRange) * static_cast<size_t>(rangeCount), 16));
    for (int i = 0; i < rangeCount; ++i)
    {
        const DynamicVBODrawRange& in = ranges[i];
        GfxDrawRange& out = drawRanges[i];
        out.topology = record->topology;
        out.firstIndexByte = in.firstIndexByte;
        out.indexCount = in.indexCount;
        // An indexed range keeps its start as the base vertex added to the indices, the other kind
        // as the first vertex. The unused field is zero, which lets PlaceChunkRanges add both
        // without counting the start twice.
        out.baseVertex = record->indexed ? in.baseVertex : 0;
        out.firstVertex = record->indexed ? 0 : in.baseVertex;
        out.vertexCount = in.vertexCount;
        out.instanceCount = 0;
    }
    // One stride goes along for the whole draw, taken from the first range, so the ranges of one
    // call must share it.
    DrawRanges(chunk, neededChannels, presentChannels, declaration, drawRanges, rangeCount, ranges[0].stride);
    if (drawRanges != stackRanges)
        FreeWithLabel(drawRanges, kMemTempAlloc);
}
