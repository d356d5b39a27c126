#pragma once
// The render-thread client's dynamic VBO. While the client serializes (it runs threaded, or
// records a display list) a chunk's vertices and indices are written into staging memory of the
// main thread; releasing the chunk copies them into the command stream (streamed in 4096-byte
// pieces) and frees the staging memory, and drawing it writes a draw command. On the reading
// side they become GetChunk, the copy, ReleaseChunk and DrawChunk on the real device's dynamic
// VBO. While the client does not serialize, every operation goes to the real device's dynamic
// VBO at once.
//
// Threads: main thread only; the staging bytes are in the stream before ReleaseChunk returns, so
// the reading side never sees them. Chunk ids come from the main thread's counter. Failure:
// GetChunk answers false with null pointers when staging memory cannot be had; a chunk released
// empty (or without the indices it asked for) is dropped, and a draw of nothing, or of a chunk
// other than the one sent last, writes nothing. A chunk that geometry jobs fill on the render
// thread (TakeRenderThreadChunk) is sent by the jobs' command and drawn like a released one.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

class GfxDeviceClient;
class ThreadedStreamBuffer;

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client);

    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int topology,
                  DynamicVBOChunkHandle& chunk) override;
    void ReleaseChunk(DynamicVBOChunkHandle& chunk, uint32_t verticesUsed, uint32_t indicesUsed) override;
    void DrawChunk(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                   VertexDeclaration* declaration, const DynamicVBODrawRange* ranges, int rangeCount) override;

    // While serializing: the chunk of a geometry-job call, whose vertices and indices the jobs
    // write into the real chunk the render thread takes for it. The handle has no write pointers
    // (nothing is staged here); it becomes the chunk sent last, so that it can be drawn, with the
    // vertex and index counts the jobs fill.
    DynamicVBOChunkHandle TakeRenderThreadChunk(uint32_t vertexCount, uint32_t indexCount);

    // What the open or last chunk looks like, for the client and the tests.
    bool IsChunkValid() const { return m_ChunkValid; }
    uint32_t GetLastVertexCount() const { return m_LastVertexCount; }
    uint32_t GetLastIndexCount() const { return m_LastIndexCount; }
    size_t GetVertexStagingCapacity() const { return m_VertexStaging.capacity(); }
    size_t GetIndexStagingCapacity() const { return m_IndexStaging.capacity(); }
    ThreadId GetCreatorThread() const { return m_CreatorThread; }

protected:
    // The threaded object offers no persistent reservations; the rest is done on the real side.
    void* ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override;
    void* ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override;
    void DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                    VertexDeclaration* declaration, GfxDrawRange* ranges, int rangeCount, uint32_t stride) override;
    void CommitChunk(const DynamicVBOChunkHandle& chunk, uint32_t vertices, uint32_t indices) override;

private:
    void FreeStaging();

    GfxDeviceClient& m_Client;
    dynamic_array<uint8_t, 32> m_VertexStaging;
    dynamic_array<uint16_t> m_IndexStaging;
    uint32_t m_LastVertexCount = 0;
    uint32_t m_LastIndexCount = 0;
    uint32_t m_Stride = 0;
    int32_t m_Topology = 0;
    bool m_ChunkValid = false;
    ThreadId m_CreatorThread;
    // The chunk the last ReleaseChunk sent, the only one the reading side can draw.
    uint32_t m_SentChunkIndex = ~0u;
    uint32_t m_SentFrameStamp = 0;
};
