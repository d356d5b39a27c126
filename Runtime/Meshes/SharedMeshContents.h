#pragma once
// SharedMeshContents: the geometry of a mesh (or a sprite) that render jobs, skinning and the
// render thread hold by reference count while they read it: vertex data, 16-bit indices cut into
// sub-meshes, bind poses and skin weights with the two derived skin caches. Its owner never
// changes a record someone else holds: it copies it first (Mesh::UnshareMeshData), so a held
// snapshot stays as it was.
//
// MeshBuffers: the device side of the same geometry (index buffer, up to four vertex streams,
// the vertex format they were uploaded with), held the same way by draws in flight. The owner
// makes it unique before changing it; the last holder frees the record, never the buffers, which
// the owner deletes through the device.
//
// Threads: written on the main thread only, read from any thread through a reference; counts are
// atomic and the last release frees the record with the label it was made with.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Meshes/VertexData.h"

#include <cstdint>

class MeshVertexFormat;

struct BoneWeights4
{
    float weight[4];
    int32_t boneIndex[4];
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

class MeshBuffers : public ThreadSharedObject
{
public:
    explicit MeshBuffers(MemoryLabel label) : ThreadSharedObject(label) {}

    // The buffers to change: the record itself when nobody else holds it, else a copy with the
    // same buffers that replaces the caller's reference.
    static MeshBuffers* MakeUnique(MeshBuffers* buffers, MemoryLabel label);

    GfxBuffer* indexBuffer = nullptr;
    GfxVertexStream vertexStreams[kMaxVertexStreams] = {};
    MeshVertexFormat* vertexFormat = nullptr;

protected:
    ~MeshBuffers() override = default;
};
