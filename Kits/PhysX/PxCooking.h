#pragma once
// Meshes and cooking. Cooking turns points (and triangles) into the kit's own cooked stream:
// a versioned little-endian format that PxPhysics::createConvexMesh / createTriangleMesh read
// back. A stream of another kind, version or byte order, a truncated one or one whose values
// are out of range is refused with an error and no mesh is made. A convex mesh is the hull of
// its points, at most 256 vertices, pulled in by the kit's collision margin so that the hull
// plus margin keeps the points' nominal size. Meshes count references: creation gives one,
// each shape using a mesh holds one, release() drops one, and the last one frees the mesh.
// One cooking object may be used by one thread at a time.

#include "Kits/PhysX/PxStreams.h"
#include "Kits/PhysX/PxPhysics.h"

namespace physx
{
struct PxBoundedData
{
    PxU32 count = 0;
    PxU32 stride = 0;
    const void* data = nullptr;
};

struct PxMeshFlag
{
    enum Enum : PxU16
    {
        eFLIPNORMALS = 1 << 0,
        e16_BIT_INDICES = 1 << 1,
    };
};
typedef PxU16 PxMeshFlags;

struct PxTriangleMeshDesc
{
    PxBoundedData points;
    // count is the number of triangles; each has three indices of 16 or 32 bits.
    PxBoundedData triangles;
    PxMeshFlags flags = 0;
    PxBoundedData materialIndices;
    PxReal convexEdgeThreshold = 0.001f;
    bool isValid() const;
};

struct PxConvexFlag
{
    enum Enum : PxU16
    {
        e16_BIT_INDICES = 1 << 0,
        eCOMPUTE_CONVEX = 1 << 2,
        eINFLATE_CONVEX = 1 << 3,
    };
};
typedef PxU16 PxConvexFlags;

struct PxConvexMeshDesc
{
    PxBoundedData points;
    PxBoundedData polygons;
    PxBoundedData indices;
    PxConvexFlags flags = 0;
    PxU16 vertexLimit = 256;
    bool isValid() const;
};

struct PxPlatform
{
    enum Enum : PxI32
    {
        ePC = 0,
        eXENON = 1,
        ePLAYSTATION3 = 2,
        eARM = 3,
        eWIIU = 4,
    };
};

struct PxMeshPreprocessingFlag
{
    enum Enum : PxU32
    {
        eWELD_VERTICES = 1 << 0,
        eREMOVE_UNREFERENCED_VERTICES = 1 << 1,
        eREMOVE_DUPLICATED_TRIANGLES = 1 << 2,
        eDISABLE_CLEAN_MESH = 1 << 3,
    };
};

struct PxMeshCookingHint
{
    enum Enum : PxI32
    {
        eSIM_PERFORMANCE = 0,
        eCOOKING_PERFORMANCE = 1,
    };
};

struct PxCookingParams
{
    explicit PxCookingParams(const PxTolerancesScale& scale);

    // ePLAYSTATION3 asks for the other byte order, which the kit's format does not have: such
    // cooking is refused with an error.
    PxPlatform::Enum targetPlatform = PxPlatform::ePC;
    PxReal skinWidth;
    PxReal areaTestEpsilon;
    PxU32 meshPreprocessParams = 0;
    PxReal meshSizePerformanceTradeOff = 0.55f;
    PxMeshCookingHint::Enum meshCookingHint = PxMeshCookingHint::eSIM_PERFORMANCE;
    PxReal meshWeldTolerance = 0;
};

class PxConvexMesh
{
public:
    virtual void release() = 0;
    virtual void acquireReference() = 0;
    virtual PxU32 getReferenceCount() const = 0;
    virtual PxU32 getNbVertices() const = 0;
    // The hull's vertices, already pulled in by the collision margin.
    virtual const PxVec3* getVertices() const = 0;
    virtual PxBounds3 getLocalBounds() const = 0;
    // Mass 1 at density 1 per volume: the hull's centre of mass and inertia about it.
    virtual void getMassInformation(PxReal& mass, PxVec3& localInertiaDiagonal, PxVec3& localCenterOfMass) const = 0;

protected:
    virtual ~PxConvexMesh() {}
};

class PxTriangleMesh
{
public:
    virtual void release() = 0;
    virtual void acquireReference() = 0;
    virtual PxU32 getReferenceCount() const = 0;
    virtual PxU32 getNbVertices() const = 0;
    virtual const PxVec3* getVertices() const = 0;
    virtual PxU32 getNbTriangles() const = 0;
    // Three indices per triangle, 16-bit when has16BitIndices(), else 32-bit.
    virtual const void* getTriangles() const = 0;
    virtual bool has16BitIndices() const = 0;
    // For each cooked triangle, the index of the triangle it came from.
    virtual const PxU32* getTrianglesRemap() const = 0;
    virtual PxBounds3 getLocalBounds() const = 0;

protected:
    virtual ~PxTriangleMesh() {}
};

class PxCooking
{
public:
    virtual void release() = 0;
    virtual void setParams(const PxCookingParams& params) = 0;
    virtual const PxCookingParams& getParams() const = 0;
    // False (with an error) for an invalid description, degenerate input or a failed write.
    virtual bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) = 0;
    virtual bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream) = 0;

protected:
    virtual ~PxCooking() {}
};

// Null when the version differs or the foundation is not the kit's.
PxCooking* PxCreateCooking(PxU32 version, PxFoundation& foundation, const PxCookingParams& params);
} // namespace physx
