#pragma once
// SharedMeshData: a mesh's vertices, 16-bit indices and sub-meshes as the renderers and the
// batcher read them, shared by reference count with the device (which drops its references
// after drawing, GfxDevice::ReleaseSharedMeshContents). PreparedMeshBuffers: the same mesh
// uploaded into device buffers, with the layout its draws are declared with.
//
// Threads: filled by its owner before it is shared; read-only while shared (geometry jobs read
// it on the job workers).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Meshes/VertexData.h"

class GfxDevice;

// The index range of a sub-mesh drawn as plain triangles (for quads and strips).
struct TriangulatedRange
{
    uint32_t firstByte;
    uint32_t indexCount;
};

class SharedMeshData : public GfxSharedMeshContents
{
public:
    explicit SharedMeshData(MemoryLabel label);

    // Recomputes the cached batchable flag and the triangulated ranges of quad and strip
    // sub-meshes, appended to the indices in place of those an earlier call appended; call
    // after changing the contents.
    void ContentsChanged();

    bool IsDynamicBatchable() const { return m_DynamicBatchable; }
    uint32_t GetIndexCount() const { return static_cast<uint32_t>(indices.size()); }

    VertexData vertexData;
    dynamic_array<uint16_t> indices;
    dynamic_array<SubMesh> subMeshes;
    dynamic_array<TriangulatedRange> triangulated; // one per sub-mesh
    bool hasCPUData = true;

protected:
    ~SharedMeshData() override = default;

private:
    bool m_DynamicBatchable = false;
    size_t m_TriangulatedStart = ~size_t(0);
};

// The description batching copies vertices from.
VertexDataDescription CopyVertexDataLayout(const VertexData& vertices);

// Vertices, index count (for strips plus one) and batchability of a sub-mesh against the
// requested channels: at most 300 vertices, CPU data, at most 900 vertex-channel products, then
// the mesh's batchable flag.
bool CanDynamicBatchMesh(const SharedMeshData& mesh, uint32_t channelMask, uint32_t vertexCount);

class PreparedMeshBuffers
{
public:
    PreparedMeshBuffers() = default;
    PreparedMeshBuffers(const PreparedMeshBuffers&) = delete;
    PreparedMeshBuffers& operator=(const PreparedMeshBuffers&) = delete;

    // Uploads the mesh's vertex bytes and indices into new device buffers.
    bool Prepare(GfxDevice& device, const SharedMeshData& mesh);
    void Release(GfxDevice& device);

    // The vertex streams (at most 4) and the index buffer; 0 streams when not prepared.
    int GetVertexStreams(GfxVertexStream* streams, GfxBuffer** indexBuffer) const;
    // The draw range of the sub-mesh.
    static GfxDrawRange GetDrawRange(const SubMesh& subMesh);
    const ChannelInfo* GetChannels() const { return m_Channels; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    // The declaration for a shader reading the channels (float defaults for what the mesh lacks).
    VertexDeclaration* GetDeclaration(uint32_t channelMask) const;
    // Appends to the streams (streamCount of them, at most 4) the default-value streams that
    // GetDeclaration's declaration for the same channels reads; answers the new count.
    int AddDefaultStreams(GfxDevice& device, GfxVertexStream* streams, int streamCount, uint32_t channelMask) const;

private:
    GfxBuffer* m_IndexBuffer = nullptr;
    GfxVertexStream m_Streams[4] = {};
    int m_StreamCount = 0;
    uint32_t m_VertexCount = 0;
    ChannelInfo m_Channels[8] = {};
    uint32_t m_ChannelMask = 0;
};

// What a mesh renderer's render node points to.
struct MeshRenderNodeData
{
    SharedMeshData* mesh = nullptr;
    PreparedMeshBuffers* buffers = nullptr;
    GfxBuffer* additionalStreams = nullptr;
};
