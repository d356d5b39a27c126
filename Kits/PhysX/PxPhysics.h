#pragma once
// The physics object: the factory of scenes, actors, materials and meshes, and the counter of
// the kit's limits (65 535 materials, 262 143 shapes; creation past a limit answers null with an
// error). One physics object exists at a time, under the foundation. The first material created
// stays the first in getMaterials until released.

#include "Kits/PhysX/PxFoundation.h"

namespace physx
{
class PxConvexMesh;
class PxHeightField;
struct PxHeightFieldDesc;
class PxInputStream;
class PxMaterial;
class PxRigidDynamic;
class PxRigidStatic;
class PxScene;
class PxTriangleMesh;
class PxProfileZoneManager;
struct PxSceneDesc;

struct PxTolerancesScale
{
    PxReal length = 1.0f;
    PxReal mass = 1000.0f;
    PxReal speed = 10.0f;
    bool isValid() const { return length > 0 && mass > 0 && speed > 0; }
};

const PxU32 kPxMaxMaterialCount = 65535;
const PxU32 kPxMaxShapeCount = 262143;

class PxPhysics
{
public:
    virtual void release() = 0;
    virtual PxFoundation& getFoundation() = 0;
    virtual const PxTolerancesScale& getTolerancesScale() const = 0;

    // Null (with an error) for an invalid description (no filter shader or dispatcher).
    virtual PxScene* createScene(const PxSceneDesc& desc) = 0;
    virtual PxU32 getNbScenes() const = 0;

    virtual PxRigidStatic* createRigidStatic(const PxTransform& pose) = 0;
    virtual PxRigidDynamic* createRigidDynamic(const PxTransform& pose) = 0;

    virtual PxMaterial* createMaterial(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution) = 0;
    virtual PxU32 getNbMaterials() const = 0;
    virtual PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize, PxU32 startIndex = 0) const = 0;

    // Null (with an error) for a stream that is not a cooked mesh of that kind.
    virtual PxTriangleMesh* createTriangleMesh(PxInputStream& stream) = 0;
    virtual PxConvexMesh* createConvexMesh(PxInputStream& stream) = 0;
    virtual PxU32 getNbTriangleMeshes() const = 0;
    virtual PxU32 getNbConvexMeshes() const = 0;
    // Null (with an error) for an invalid description or a grid that is all holes.
    virtual PxHeightField* createHeightField(const PxHeightFieldDesc& desc) = 0;
    virtual PxU32 getNbHeightFields() const = 0;

    virtual PxU32 getNbShapes() const = 0;

protected:
    virtual ~PxPhysics() {}
};

// Null when the version differs, the scale is invalid, or a physics object exists already.
PxPhysics* PxCreateBasePhysics(PxU32 version, PxFoundation& foundation, const PxTolerancesScale& scale,
                               bool trackOutstandingAllocations = false,
                               PxProfileZoneManager* profileZoneManager = nullptr);
// Height fields are always available; registering them changes nothing.
void PxRegisterHeightFields(PxPhysics& physics);
} // namespace physx
