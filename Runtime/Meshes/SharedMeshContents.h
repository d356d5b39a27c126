#pragma once
// SharedMeshContents: the geometry of a mesh (or a sprite) that render jobs, skinning and the
// render thread hold by reference count while they read it: vertex data, 16-bit indices cut into
// sub-meshes, bind poses and skin weights with the two derived skin caches. Its owner never
// changes a record someone else holds: it copies it first (Mesh::UnshareMeshData), so a held
// snapshot stays as it was.
//
// MeshBuffers: the device side of the same geometry (index buffer, up to four vertex streams,
// the vertex format they were uploaded with), held the same way by draws in flight. The owner
// makes it unique before changing it: the copy shares the buffers, each through a counted
// MeshDeviceBuffer, so that a buffer the owner replaces or lets go of stays on the device until
// the last record naming it (a render node's, say) is released.
//
// Threads: written on the main thread only, read from any thread through a reference; counts are
// atomic and the last release frees the record with the label it was made with.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Meshes/VertexData.h"

#include <cstdint>

class GfxDevice;
class MeshVertexFormat;

struct BoneWeights4
{
    float weight[4];
    int32_t boneIndex[4];

    // Stored as "weight[0]" to "weight[3]", then "boneIndex[0]" to "boneIndex[3]": 32 bytes.
    static const char* GetTypeString() { return "BoneWeights4"; }
    static constexpr bool kStoredAsInMemory = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        static const char* const kWeights[4] = {"weight[0]", "weight[1]", "weight[2]", "weight[3]"};
        static const char* const kBones[4] = {"boneIndex[0]", "boneIndex[1]", "boneIndex[2]", "boneIndex[3]"};
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(weight[i], kWeights[i]);
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(boneIndex[i], kBones[i]);
    }
};

struct BoneWeights2
{
    float weight[2];
    int32_t boneIndex[2];
};

class SharedMeshContents : public GfxSharedMeshContents
{
public:
    explicit SharedMeshContents(MemoryLabel label);
    // A copy of every member (the vertex data with its layout and bytes) holding one reference.
    SharedMeshContents(MemoryLabel label, const SharedMeshContents& source);

    const uint16_t* GetIndices() const { return reinterpret_cast<const uint16_t*>(indexBuffer.data()); }
    uint16_t* GetIndices() { return reinterpret_cast<uint16_t*>(indexBuffer.data()); }
    uint32_t GetIndexCount() const { return static_cast<uint32_t>(indexBuffer.size() / 2); }

    // Declared in this order so that destruction runs the caches first and the vertex data last.
    VertexData vertexData;
    dynamic_array<uint8_t> indexBuffer; // 16-bit indices
    dynamic_array<SubMesh> subMeshes;
    dynamic_array<Matrix4x4f> bindPoses;
    dynamic_array<BoneWeights4> skin; // empty, or one per vertex
    dynamic_array<BoneWeights2> skin2Cache;
    dynamic_array<int32_t> skin1Cache;

protected:
    ~SharedMeshContents() override = default;
};

// One device buffer of the MeshBuffers records that share it. The last reference deletes the
// buffer: through the device given to ReleaseThrough, or else, at the last Release, through the
// main-thread device when there is one. References are taken and given back on the main thread,
// except the last Release of a record held by a draw, which may come from another thread.
class MeshDeviceBuffer : public ThreadSharedObject
{
public:
    // Takes the buffer over with one reference.
    MeshDeviceBuffer(MemoryLabel label, GfxBuffer* buffer) : ThreadSharedObject(label), m_Buffer(buffer) {}

    GfxBuffer* GetBuffer() const { return m_Buffer; }
    // Drops the caller's reference; when nobody else holds one, the buffer is deleted now
    // through the device named, which may be one being released that is no longer the
    // main-thread device.
    void ReleaseThrough(GfxDevice& device);

protected:
    ~MeshDeviceBuffer() override;

private:
    GfxBuffer* m_Buffer;
};

class MeshBuffers : public ThreadSharedObject
{
public:
    explicit MeshBuffers(MemoryLabel label) : ThreadSharedObject(label) {}

    // The buffers to change: the record itself when nobody else holds it, else a copy holding a
    // reference on each of the same buffers, which replaces the caller's reference.
    static MeshBuffers* MakeUnique(MeshBuffers* buffers, MemoryLabel label);

    // What draws read, beside the owners below so that a draw reads nothing more than before.
    GfxBuffer* indexBuffer = nullptr;
    GfxVertexStream vertexStreams[kMaxVertexStreams] = {};
    MeshVertexFormat* vertexFormat = nullptr;
    // The owner of each buffer above (null where there is none).
    MeshDeviceBuffer* indexOwner = nullptr;
    MeshDeviceBuffer* streamOwners[kMaxVertexStreams] = {};

protected:
    // Lets go of the buffers: those no other record holds are deleted.
    ~MeshBuffers() override;
};

// What an upload rebuilds and how the buffers are described.
struct MeshUploadOptions
{
    bool vertices = true;
    bool indices = true;
    uint32_t updateMode = 0; // 1 or 2: buffers of an unchanged description are updated in place
    uint32_t secondFlag = 0;
    const char* name = nullptr;      // the buffers' debug name
    const char* indexName = nullptr; // the index buffer's, when it differs
};

// Creates or updates the buffers from the contents: one vertex buffer per used stream (raw
// compute data too for a skinned stream when the device skins), and the index buffer with the
// quads and strips triangulated after all of the contents' indices (the sub-meshes' triangulated
// ranges are written, so the caller owns the contents alone). A buffer is updated in place only
// when no other record holds it; otherwise the others keep it and a new one is made. Main thread.
void UploadMeshBuffers(GfxDevice& device, SharedMeshContents& contents, MeshBuffers& buffers,
                       const MeshUploadOptions& options);
// Lets go of the record's buffers and empties it: a buffer no other record holds is deleted
// through the device at once; one that others hold goes with the last of them.
void DeleteMeshBuffers(GfxDevice& device, MeshBuffers& buffers);
// The non-null vertex streams in order (at most four) and the index buffer.
int GetMeshBufferStreams(const MeshBuffers& buffers, GfxVertexStream* streams, GfxBuffer** indexBuffer);
// The draw range of a sub-mesh: quads without tessellation and strips with it draw their
// triangulated range as triangles.
GfxDrawRange GetSubMeshDrawRange(const SubMesh& subMesh, bool tessellation);

// The description batching copies vertices from.
VertexDataDescription CopyVertexDataLayout(const VertexData& vertices);
// Whether a sub-mesh of that many vertices may be copied into a dynamic batch for the requested
// channels: at most 300 vertices, CPU vertex and index data, at most 900 vertex-channel products,
// then a layout batching can copy.
bool CanDynamicBatchMesh(const SharedMeshContents& mesh, uint32_t channelMask, uint32_t vertexCount);
