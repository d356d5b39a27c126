#pragma once
// The path from a Mesh to a kit triangle or convex mesh: extract positions and triangles (32-bit
// indices throughout, so meshes above 65 535 vertices or with 32-bit indices are never wrapped),
// weld equal positions, cook into a memory stream and create the kit mesh from it.
//
// Threads: the main thread and a loading thread (the mesh's prebake) may cook at once. They
// share the kit's one cooking object, so every cooking holds one lock around changing its
// parameters, cooking and putting the parameters back.
// Failures are logged with the mesh's instance id and give false or null; indices beyond the
// vertex count and non-finite positions never reach the kit.

#include "Kits/PhysX/PxStreams.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstdint>

class Mesh;

// A growable byte buffer that the cooking writes into and the kit reads a mesh from.
class MemoryStream : public physx::PxOutputStream, public physx::PxInputStream
{
public:
    explicit MemoryStream(MemoryLabel label);
    // Reads existing bytes without owning them.
    MemoryStream(const uint8_t* bytes, uint32_t size);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    physx::PxU32 write(const void* source, physx::PxU32 count) override;
    physx::PxU32 read(void* destination, physx::PxU32 count) override;

    const uint8_t* GetData() const { return m_Buffer; }
    uint32_t GetWrittenSize() const { return m_Written; }
    uint32_t GetCapacity() const { return m_Capacity; }
    void Rewind() { m_ReadPosition = 0; }

private:
    bool m_OwnsBuffer;
    MemoryLabel m_Label;
    uint32_t m_ReadPosition;
    uint32_t m_Written;
    uint32_t m_Capacity;
    uint8_t* m_Buffer;
};

// "Scene hierarchy path ..." of the mesh's owner, the asset path text and "Mesh name ...".
core::string DescribeMeshForMessage(const Mesh& mesh);

bool ExtractCollisionMeshData(const Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint32_t>& indices,
                              dynamic_array<uint32_t>& remap);
// The transform type's bits: 0x1 uniform scale, 0x2 non-uniform, 0x4 mirrored.
bool CookMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix, uint32_t transformType,
              physx::PxOutputStream& stream);
// A kit convex mesh (convex) or triangle mesh, or null.
void* CreateKitMeshFromMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix,
                            uint32_t transformType, float skinWidth);
// The cooked bytes without a transform; empty on failure.
bool CookMeshToBytes(const Mesh& mesh, bool convex, bool inflate, bool otherByteOrder, dynamic_array<uint8_t>& out);
void ReleaseKitMesh(void* kitMesh, bool convex);

// Made and dropped with the physics class.
void InitializeMeshCooking();
void CleanupMeshCooking();
