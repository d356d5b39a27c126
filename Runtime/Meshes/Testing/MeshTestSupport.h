/*
 * Gives tests meshes that clean up after themselves, and records that stand in for stored data.
 * The two record types use the type strings and field names of the real SubMesh and Mesh, so what
 * they write can be read back as those types. A test fills a StoredMeshRecord directly or through
 * AddSubMesh and SetPositions, then stores it. The helpers do not check indices against positions
 * and leave bounds alone, so a test that needs these to agree sets them itself.
 */
#pragma once
// Test support: meshes owned by a test and deleted as objects when it ends.
#include "Runtime/Meshes/Mesh.h"

#include <cstring>
#include <memory>
#include <vector>

struct MeshDeleter
{
    // Objects go through Object::Delete instead of a plain delete. unique_ptr does not call this
    // for a null pointer.
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

// A sub-mesh record of the first stored version: no topology, a strip flag after the bounds.
struct SubMeshVersion1
{
    // Byte 6 is the fourth 16-bit index, so the range covers indices 3 to 6, a strip of two
    // triangles.
    uint32_t firstByte = 6;
    uint32_t indexCount = 4;
    uint32_t firstVertex = 1;
    uint32_t vertexCount = 3;
    AABB localAABB = AABB(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f));
    uint32_t isTriStrip = 1;
    static const char* GetTypeString() { return "SubMesh"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // Version 1 sends SubMesh::Transfer into its old-version branch, where the flag of 1
        // becomes kPrimitiveTriangleStrip. The names must match those read there.
        transfer.SetVersion(1);
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
        transfer.Transfer(isTriStrip, "isTriStrip");
    }
};

// The mesh's stored form as a plain record, so that a test can store any content (counts and
// ranges a mesh would refuse, baked physics bytes), under any version.
#include "Runtime/Meshes/CompressedMesh.h"

struct StoredMeshRecord
{
    // Changes only the number that is announced: Transfer writes the same fields whatever the
    // version.
    int version = Mesh::kSerializedVersion;
    core::string name = core::string("Pin");
    dynamic_array<SubMesh> subMeshes;
    BlendShapeData shapes;
    dynamic_array<Matrix4x4f> bindPoses;
    dynamic_array<uint32_t> boneNameHashes;
    uint32_t rootBoneNameHash = 0;
    uint8_t compression = 0;
    bool readable = true;
    bool keepVertices = false;
    bool keepIndices = false;
    dynamic_array<uint8_t> indexBuffer;
    dynamic_array<BoneWeights4> skin;
    VertexData vertexData;
    CompressedMesh compressed;
    AABB bounds = AABB::zero;
    int32_t usage = 0;
    dynamic_array<uint8_t> bakedConvex;
    dynamic_array<uint8_t> bakedTriangles;

    static const char* GetTypeString() { return "Mesh"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The order, names and Align calls below form the layout, so a change to one shifts what
        // follows. Three 16-bit indices take 6 bytes, for example, and without the Align after
        // them the skin would start right behind.
        transfer.SetVersion(version);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(subMeshes, "m_SubMeshes");
        transfer.Align();
        transfer.Transfer(shapes, "m_Shapes");
        transfer.Transfer(bindPoses, "m_BindPose");
        transfer.Align();
        transfer.Transfer(boneNameHashes, "m_BoneNameHashes");
        transfer.Align();
        transfer.Transfer(rootBoneNameHash, "m_RootBoneNameHash");
        // This byte and the three flags are written back to back, with one Align after the last.
        transfer.Transfer(compression, "m_MeshCompression");
        transfer.Transfer(readable, "m_IsReadable");
        transfer.Transfer(keepVertices, "m_KeepVertices");
        transfer.Transfer(keepIndices, "m_KeepIndices");
        transfer.Align();
        transfer.Transfer(indexBuffer, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(skin, "m_Skin");
        transfer.Align();
        transfer.Transfer(vertexData, "m_VertexData");
        transfer.Align();
        transfer.Transfer(compressed, "m_CompressedMesh");
        transfer.Transfer(bounds, "m_LocalAABB");
        transfer.Transfer(usage, "m_MeshUsageFlags");
        transfer.Transfer(bakedConvex, "m_BakedConvexCollisionMesh");
        transfer.Align();
        transfer.Transfer(bakedTriangles, "m_BakedTriangleCollisionMesh");
        transfer.Align();
    }

    // One sub-mesh of 16-bit triangle indices at the end of the index buffer.
    void AddSubMesh(const std::vector<uint16_t>& indices, int topology = kPrimitiveTriangles)
    {
        SubMesh entry;
        // Read before the indices are appended, so it is the byte where this sub-mesh begins.
        entry.firstByte = static_cast<uint32_t>(indexBuffer.size());
        entry.indexCount = static_cast<uint32_t>(indices.size());
        entry.topology = topology;
        // Start values that the first index replaces. Indices 4, 6, 5 end with 4 and 6, so
        // firstVertex is 4 and vertexCount 3; unused vertices between the two are counted as well.
        uint32_t lowest = 0xFFFFu, highest = 0;
        for (uint16_t index : indices)
        {
            // The index is stored as its two bytes in the machine's own order.
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&index);
            indexBuffer.insert(indexBuffer.end(), bytes, bytes + 2);
            lowest = index < lowest ? index : lowest;
            highest = index > highest ? index : highest;
        }
        // Without indices the start values are still in place and the subtraction below would wrap
        // around, so both fields are set to 0.
        entry.firstVertex = indices.empty() ? 0 : lowest;
        entry.vertexCount = indices.empty() ? 0 : highest - lowest + 1;
        subMeshes.push_back(entry);
    }

    // Positions (float x 3) for the given points.
    void SetPositions(const std::vector<Vector3f>& points)
    {
        // Position is the only channel asked for, in a single stream.
        vertexData.Resize(static_cast<uint32_t>(points.size()), 1u << kShaderChannelVertex, 0, kSingleStreamLayout,
                          kDefaultChannelFormats);
        uint32_t stride = 0;
        uint8_t* out = vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
        // Steps by the stride the vertex data reports, not by the size of a point, and copies
        // nothing when there is no channel pointer.
        for (size_t i = 0; out != nullptr && i < points.size(); ++i)
            std::memcpy(out + i * stride, &points[i], sizeof(Vector3f));
    }
};
