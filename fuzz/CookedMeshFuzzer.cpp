// Feeds arbitrary bytes to the physics kit's cooked-mesh readers, as a convex and as a triangle
// mesh, as they come and once more with their last four bytes set to the checksum of the rest,
// so that the readers' checks behind the checksum are reached too. A stream is refused or gives
// a mesh whose values are all usable: finite vertices, at most 256 of them in a hull, triangle
// indices within the vertices, a shape built on it. A refused stream leaves no mesh behind. Any
// break of that is a finding.

#include "Kits/PhysX/KitInternal.h"
#include "Kits/PhysX/PhysicsKitCallbacks.h"
#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using namespace physx;

PxPhysics* s_Physics = nullptr;
PxMaterial* s_Material = nullptr;

class BytesInput : public PxInputStream
{
public:
    BytesInput(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    PxU32 read(void* dest, PxU32 count) override
    {
        const size_t n = count < m_Size - m_Position ? count : m_Size - m_Position;
        if (n)
            std::memcpy(dest, m_Data + m_Position, n);
        m_Position += n;
        return PxU32(n);
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

bool Finite(const PxVec3* vertices, PxU32 count)
{
    for (PxU32 i = 0; i < count; ++i)
        if (!vertices[i].isFinite())
            return false;
    return true;
}

void UseOnShape(const PxGeometry& geometry)
{
    PxRigidStatic* actor = s_Physics->createRigidStatic(PxTransform(PxVec3(0.0f)));
    FuzzCheck(actor != nullptr);
    FuzzCheck(actor->createShape(geometry, *s_Material) != nullptr);
    const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(geometry, PxTransform(PxVec3(1, 2, 3)));
    FuzzCheck(bounds.minimum.isFinite() && bounds.maximum.isFinite());
    actor->release();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, GetNovodexAllocator(), GetPhysicsErrorStream());
    s_Physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
    s_Material = s_Physics->createMaterial(0.5f, 0.5f, 0);
    return 0;
}

namespace
{
void ReadBoth(const uint8_t* data, size_t size)
{
    {
        BytesInput input(data, size);
        if (PxConvexMesh* mesh = s_Physics->createConvexMesh(input))
        {
            FuzzCheck(mesh->getNbVertices() >= 4 && mesh->getNbVertices() <= 256);
            FuzzCheck(Finite(mesh->getVertices(), mesh->getNbVertices()));
            PxReal volume;
            PxVec3 inertia, centre;
            mesh->getMassInformation(volume, inertia, centre);
            FuzzCheck(volume > 0 && inertia.isFinite() && centre.isFinite());
            UseOnShape(PxConvexMeshGeometry(mesh));
            mesh->release();
        }
    }
    {
        BytesInput input(data, size);
        if (PxTriangleMesh* mesh = s_Physics->createTriangleMesh(input))
        {
            const PxU32 vertices = mesh->getNbVertices();
            FuzzCheck(Finite(mesh->getVertices(), vertices));
            for (PxU32 i = 0; i < mesh->getNbTriangles() * 3; ++i)
            {
                const PxU32 index = mesh->has16BitIndices() ? static_cast<const PxU16*>(mesh->getTriangles())[i]
                                                            : static_cast<const PxU32*>(mesh->getTriangles())[i];
                FuzzCheck(index < vertices);
            }
            UseOnShape(PxTriangleMeshGeometry(mesh));
            mesh->release();
        }
    }
    FuzzCheck(s_Physics->getNbConvexMeshes() == 0 && s_Physics->getNbTriangleMeshes() == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadBoth(data, size);
    if (size >= 8)
    {
        std::vector<uint8_t> sealed(data, data + size);
        const PxU32 checksum = kit::CookedStreamChecksum(sealed.data(), PxU32(size - 4));
        for (int i = 0; i < 4; ++i)
            sealed[size - 4 + size_t(i)] = uint8_t(checksum >> (8 * i));
        ReadBoth(sealed.data(), sealed.size());
    }
    return 0;
}
