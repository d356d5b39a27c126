#pragma once
// SubMesh: one index range of a mesh's (or a sprite's) index buffer with its topology, the range
// of vertices it references and its local bounds. Stored form "SubMesh", version 2: "firstByte",
// "indexCount" (unsigned int), "topology" (int), "firstVertex", "vertexCount" (unsigned int),
// "localAABB" (AABB); 5 x 4 bytes and six floats, no alignment. Version 1 stored no topology but
// "isTriStrip" after the bounds (non-zero: a triangle strip), which the checked read turns into
// the topology. Plain value; copied freely.
// Primitive counts by topology, for n indices: triangles n / 3, strip n - 2, quads n / 4 x 2,
// lines n / 2, line strip n - 1, points n; any other topology none.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

// Mesh topologies are the device's primitive types.
typedef GfxPrimitiveType MeshTopology;

struct SubMesh
{
    static constexpr int kSerializedVersion = 2;

    // Where the upload put this sub-mesh's quads or strip as triangles in the device index
    // buffer (after all of the mesh's own indices); not stored.
    uint32_t triangulatedFirstByte = 0;
    uint32_t triangulatedIndexCount = 0;
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    int32_t topology = kPrimitiveTriangles;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    AABB localAABB = AABB::zero;

    static const char* GetTypeString() { return "SubMesh"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(kSerializedVersion);
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(topology, "topology");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
        if (transfer.IsOldVersion(1))
        {
            uint32_t isTriStrip = 0;
            transfer.Transfer(isTriStrip, "isTriStrip");
            topology = isTriStrip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles;
        }
    }
};

uint32_t GetPrimitiveCount(int32_t topology, uint32_t indexCount);
