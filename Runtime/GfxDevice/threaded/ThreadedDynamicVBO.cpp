/*
 * Routes each dynamic vertex chunk one of two ways, asking the client on every call whether it is
 * serializing. On the serializing path GetChunk sizes the two staging arrays and notes stride and
 * topology, ReleaseChunk packs a fixed head and the used bytes into one command, and DrawChunk
 * names the chunk in a second command. The staging arrays are shared state, so only one chunk can
 * be open at a time. The index and frame stamp noted at release connect it to its draw, so a chunk
 * has to be drawn before the next one is sent.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <cstdint>

namespace
{
// Command 10121's head: {stride at 0, vertices at 4, indices at 8, topology at 12, chunk at 16}.
struct ReleaseChunkHead
{
    uint32_t stride;
    uint32_t vertexCount;
    uint32_t indexCount;
    int32_t topology;
    // The handle travels whole, 24 bytes of the 40, but its write pointers refer to staging memory
    // that ReleaseChunk frees, so only the index and frame stamp identify the chunk afterwards.
    DynamicVBOChunkHandle chunk;
};
static_assert(sizeof(ReleaseChunkHead) == 40, "the chunk-release head is 40 bytes");

// Command 10122's head: {two draw arguments at 0 and 4, declaration at 8, chunk at 16, range count at 40}.
struct DrawChunkHead
{
    uint32_t neededChannels;
    uint32_t presentChannels;
    // The client's proxy, not the real declaration: that one is made and read only by the side
    // that executes draws, so it cannot be looked up while the command is written.
    const void* declaration;
    DynamicVBOChunkHandle chunk;
    uint32_t rangeCount;
};
// The handle ends at 40 and the range count at 44; alignment to the 8-byte pointers rounds the
// size up to 48.
static_assert(sizeof(DrawChunkHead) == 48, "the chunk-draw head is 48 bytes");
static_assert(sizeof(DynamicVBODrawRange) == 20, "a draw range is five 32-bit words");

DynamicVBO* RealDynamicVBO(GfxDeviceClient& client)
{
    GfxDevice* real = client.GetRealDevice();
    return real != nullptr ? real->GetDynamicVBO() : nullptr;
}
} // namespace

ThreadedDynamicVBO::ThreadedDynamicVBO(GfxDeviceClient& client)
    : m_Client(client), m_VertexStaging(kMemGfxThread), m_IndexStaging(kMemGfxThread),
      m_CreatorThread(CurrentThread::GetID())
{
    UseMainThreadCounter();
}

// Hands out memory for at most the given counts; the caller may use less and says how much in
// ReleaseChunk. A count of zero leaves that write pointer unset and is no failure.
bool ThreadedDynamicVBO::GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int topology,
                                  DynamicVBOChunkHandle& chunk)
{
    if (!m_Client.IsSerializing())
    {
        DynamicVBO* real = RealDynamicVBO(m_Client);
        if (real == nullptr)
        {
            chunk = DynamicVBOChunkHandle();
            return false;
        }
        return real->GetChunk(stride, vertexCount, indexCount, topology, chunk);
    }

    // ReleaseChunk gets neither stride nor topology, so both are kept here until the command's
    // head is built.
    m_Stride = stride;
    m_Topology = topology;
    chunk = NewChunkHandle();
    bool ok = true;
    if (vertexCount != 0)
    {
        // Multiplied in 64 bits so that the limit check sees the true size: a stride of 64 with
        // 67,108,864 vertices is 2^32 bytes, which would wrap to 0 in 32 bits and pass.
        const uint64_t vertexBytes = static_cast<uint64_t>(stride) * vertexCount;
        // The bytes travel as one streamed item, whose length is a 32-bit word.
        ok = vertexBytes <= UINT32_MAX && m_VertexStaging.resize_uninitialized(static_cast<size_t>(vertexBytes));
        if (ok)
            chunk.vertexWritePointer = m_VertexStaging.data();
    }
    if (ok && indexCount != 0)
    {
        ok = m_IndexStaging.resize_uninitialized(indexCount);
        if (ok)
            chunk.indexWritePointer = m_IndexStaging.data();
    }
    // If the index array fails after the vertex array succeeded, both pointers are cleared,
    // because FreeStaging takes away the memory the first one points to.
    if (!ok)
    {
        chunk.vertexWritePointer = nullptr;
        chunk.indexWritePointer = nullptr;
        FreeStaging();
    }
    m_ChunkValid = ok;
    return ok;
}

void ThreadedDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& chunk, uint32_t verticesUsed, uint32_t indicesUsed)
{
    if (!m_Client.IsSerializing())
    {
        if (DynamicVBO* real = RealDynamicVBO(m_Client))
            real->ReleaseChunk(chunk, verticesUsed, indicesUsed);
        return;
    }

    // Tells a chunk that asked for indices from one that never did, as both can arrive with
    // indicesUsed at 0: the first is dropped below, the second is sent without an index block.
    const bool hadIndices = !m_IndexStaging.empty();
    // Never more than the staging memory holds: the stream copies that many bytes out of it.
    const uint64_t vertexCapacity = m_Stride != 0 ? m_VertexStaging.size() / m_Stride : 0;
    // With a stride of 24 and 100 vertices the staging array holds 2400 bytes, so the capacity is
    // 100 and a release with 120 is cut to 100.
    if (verticesUsed > vertexCapacity || indicesUsed > m_IndexStaging.size())
    {
        WarningStringMsg("Dynamic VBO chunk released with %u vertices and %u indices, more than the %llu and %zu "
                         "it was given; the counts are cut down to those.",
                         verticesUsed, indicesUsed, static_cast<unsigned long long>(vertexCapacity),
                         m_IndexStaging.size());
        if (verticesUsed > vertexCapacity)
            verticesUsed = static_cast<uint32_t>(vertexCapacity);
        if (indicesUsed > m_IndexStaging.size())
            indicesUsed = static_cast<uint32_t>(m_IndexStaging.size());
    }
    m_LastVertexCount = verticesUsed;
    m_LastIndexCount = indicesUsed;
    m_ChunkValid = false;
    // A dropped chunk does not touch the sent index and stamp, so its handle fails the comparison
    // in DrawChunk.
    if (verticesUsed == 0 || (indicesUsed == 0 && hadIndices))
    {
        FreeStaging();
        return;
    }

    const ReleaseChunkHead head = {m_Stride, verticesUsed, indicesUsed, m_Topology, chunk};
    GfxCommandValues values;
    // The sizes of both blocks follow from the head: 4 vertices at a stride of 20 make 80 bytes,
    // and 6 indices of 16 bits make 12. The order is head, vertices, indices.
    values.Record(head).Block(m_VertexStaging.data(), static_cast<uint64_t>(verticesUsed) * m_Stride);
    if (indicesUsed != 0)
        values.Block(m_IndexStaging.data(), static_cast<uint64_t>(indicesUsed) * 2);
    // Has to come before FreeStaging, because the stream copies the blocks out of the staging
    // arrays.
    m_Client.WriteCommand(kGfxCmdReleaseDynamicVBOChunk, values);
    m_SentChunkIndex = chunk.chunkIndex;
    m_SentFrameStamp = chunk.frameStamp;
    FreeStaging();
}

// Marks the chunk as sent although nothing is written to the stream here, so the command that
// fills it must be written before a DrawChunk that uses the handle.
DynamicVBOChunkHandle ThreadedDynamicVBO::TakeRenderThreadChunk(uint32_t vertexCount, uint32_t indexCount)
{
    // A chunk still open here is given up: the render thread's chunk replaces it.
    FreeStaging();
    m_ChunkValid = false;
    const DynamicVBOChunkHandle chunk = NewChunkHandle();
    m_LastVertexCount = vertexCount;
    m_LastIndexCount = indexCount;
    m_SentChunkIndex = chunk.chunkIndex;
    m_SentFrameStamp = chunk.frameStamp;
    return chunk;
}

void ThreadedDynamicVBO::DrawChunk(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels,
                                   uint32_t presentChannels, VertexDeclaration* declaration,
                                   const DynamicVBODrawRange* ranges, int rangeCount)
{
    if (!m_Client.IsSerializing())
    {
        DynamicVBO* real = RealDynamicVBO(m_Client);
        if (real == nullptr)
            return;
        real->DrawChunk(chunk, neededChannels, presentChannels,
                        ThreadedVertexDeclaration::Translate(declaration, *m_Client.GetRealDevice()), ranges,
                        rangeCount);
        return;
    }

    // Runs ahead of the checks below, so it also happens for a draw that ends up writing nothing.
    m_Client.BeforeDrawCall();
    // The reading side holds only the chunk sent last; any other (dropped, never released, or
    // replaced since) would draw that one's vertices.
    if (chunk.chunkIndex != m_SentChunkIndex || chunk.frameStamp != m_SentFrameStamp)
        return;
    if (ranges == nullptr || rangeCount <= 0)
    {
        // The whole chunk: the reading side draws it without ranges.
        ranges = nullptr;
        rangeCount = 0;
        if (m_LastVertexCount == 0)
            return;
    }
    else if (ranges[0].vertexCount == 0)
    {
        // Only the first range is tested; later ranges go into the command as they are, whatever
        // their counts.
        return;
    }

    const DrawChunkHead head = {neededChannels, presentChannels, declaration, chunk, static_cast<uint32_t>(rangeCount)};
    GfxCommandValues values;
    // Three ranges make a block of 60 bytes; a draw of the whole chunk has a range count of 0 and
    // a block of 0 bytes.
    values.Record(head).Block(ranges, static_cast<uint64_t>(rangeCount) * sizeof(DynamicVBODrawRange));
    m_Client.WriteCommand(kGfxCmdDrawDynamicVBOChunk, values);
}

void* ThreadedDynamicVBO::ReserveVertexSpace(uint32_t, DynamicVBOChunkHandle&)
{
    return nullptr;
}

void* ThreadedDynamicVBO::ReserveIndexSpace(uint32_t, DynamicVBOChunkHandle&)
{
    return nullptr;
}

void ThreadedDynamicVBO::DrawRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, GfxDrawRange*,
                                    int, uint32_t)
{
}

void ThreadedDynamicVBO::CommitChunk(const DynamicVBOChunkHandle&, uint32_t, uint32_t) {}

// Gives the memory back instead of just emptying the arrays, so no staging capacity stays behind
// between chunks. The index array must be empty again for the next chunk's hadIndices test to be
// right.
void ThreadedDynamicVBO::FreeStaging()
{
    m_VertexStaging.release_storage();
    m_IndexStaging.release_storage();
}
