#pragma once
// GenericDynamicVBO: the dynamic VBO on top of a device's own buffer operations (CreateBuffer,
// BeginBufferWrite, EndBufferWrite, DrawBuffers); the OpenGL ES device makes one.
//
// Chunks are written into lists of vertex and index buffers. Update mode 2 packs the chunks of
// a frame one after another into buffers of at least the minimum sizes (powers of two), each
// chunk starting on a multiple of its vertex stride; any other mode gives every chunk the next
// buffer of the list, made exactly as large as the chunk. NewFrame starts the lists over.
//
// Chunk records are process-wide: two arrays for main-thread chunks, chosen by the parity of
// the frame (so the previous frame's records survive while it is drawn), and one for
// render-thread chunks. A chunk draws while its record and bytes last: a main-thread chunk in
// its frame and the next, until NewFrame starts the buffers over; a render-thread chunk in its
// render frame.
//
// Channels a draw needs but the chunk's vertices lack read the device's default streams, added
// after the chunk's own.
//
// Threads: used by the thread that owns the device.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

class GfxDevice;

class GenericDynamicVBO : public DynamicVBO
{
public:
    GenericDynamicVBO(GfxDevice& device, uint32_t updateMode, uint32_t minVertexBytes, uint32_t minIndexBytes);
    ~GenericDynamicVBO() override;

    void NewFrame(int frameIndex) override;
    DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& chunk, bool create) override;

    uint32_t GetUpdateMode() const { return m_UpdateMode; }
    const dynamic_array<GfxBuffer*>& GetVertexBuffers() const { return m_VertexBuffers; }
    const dynamic_array<GfxBuffer*>& GetIndexBuffers() const { return m_IndexBuffers; }
    uint32_t GetVertexWriteOffset() const { return m_VertexWriteOffset; }
    uint32_t GetIndexWriteOffset() const { return m_IndexWriteOffset; }

protected:
    void* ReserveVertexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override;
    void* ReserveIndexSpace(uint32_t bytes, DynamicVBOChunkHandle& chunk) override;
    void DrawRanges(const DynamicVBOChunkHandle& chunk, uint32_t neededChannels, uint32_t presentChannels,
                    VertexDeclaration* declaration, GfxDrawRange* ranges, int rangeCount, uint32_t stride) override;
    void CommitChunk(const DynamicVBOChunkHandle& chunk, uint32_t vertices, uint32_t indices) override;

private:
    struct BufferList
    {
        dynamic_array<GfxBuffer*>* buffers;
        uint32_t* writeOffset;
        int32_t* current;
        uint32_t minimumBytes;
        uint32_t target;
    };
    void* ReserveSpace(const BufferList& list, uint32_t bytes, DynamicVBOChunkHandle& chunk, bool vertices);
    // Whether the handle's chunk still has its record and bytes.
    bool IsChunkLive(const DynamicVBOChunkHandle& chunk) const;

    GfxDevice& m_Device;
    uint32_t m_UpdateMode;
    dynamic_array<GfxBuffer*> m_VertexBuffers;
    dynamic_array<GfxBuffer*> m_IndexBuffers;
    uint32_t m_VertexWriteOffset;
    uint32_t m_IndexWriteOffset;
    int32_t m_CurrentVertexBuffer;
    int32_t m_CurrentIndexBuffer;
    uint32_t m_MinVertexBytes;
    uint32_t m_MinIndexBytes;
    // The main-thread frame the buffers last started over in; earlier chunks draw nothing.
    uint32_t m_FirstLiveMainFrame;
};
