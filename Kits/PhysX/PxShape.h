#pragma once
// Shapes: one geometry and one material placed on an actor at a local pose. A shape is made by
// its actor (PxRigidActor::createShape) and belongs to it: detachShape or the actor's release
// frees it. A simulation shape collides and, on a dynamic actor, gives the body its mass; a
// trigger shape only reports overlaps; a scene-query shape is found by queries. Shapes carry two
// filter records of four words for the engine; setting the simulation record again makes the
// scene filter the shape's pairs anew at the next step. Changes are refused while the scene
// simulates; non-finite poses and invalid geometries are refused with an error.

#include "Kits/PhysX/PxGeometry.h"

namespace physx
{
class PxHeightFieldGeometry;
class PxMaterial;
class PxRigidActor;

struct PxShapeFlag
{
    enum Enum : PxU8
    {
        eSIMULATION_SHAPE = 1 << 0,
        eSCENE_QUERY_SHAPE = 1 << 1,
        eTRIGGER_SHAPE = 1 << 2,
        eVISUALIZATION = 1 << 3,
    };
};
typedef PxU8 PxShapeFlags;

struct PxFilterData
{
    PxU32 word0 = 0, word1 = 0, word2 = 0, word3 = 0;

    PxFilterData() = default;
    PxFilterData(PxU32 w0, PxU32 w1, PxU32 w2, PxU32 w3) : word0(w0), word1(w1), word2(w2), word3(w3) {}
    bool operator==(const PxFilterData& o) const
    {
        return word0 == o.word0 && word1 == o.word1 && word2 == o.word2 && word3 == o.word3;
    }
};

class PxShape
{
public:
    virtual PxGeometryType::Enum getGeometryType() const = 0;
    // Replaces the geometry; a geometry of another type is refused.
    virtual void setGeometry(const PxGeometry& geometry) = 0;
    // False (and the argument untouched) when the shape's geometry is of another type.
    virtual bool getBoxGeometry(PxBoxGeometry& geometry) const = 0;
    virtual bool getSphereGeometry(PxSphereGeometry& geometry) const = 0;
    virtual bool getCapsuleGeometry(PxCapsuleGeometry& geometry) const = 0;
    virtual bool getConvexMeshGeometry(PxConvexMeshGeometry& geometry) const = 0;
    virtual bool getTriangleMeshGeometry(PxTriangleMeshGeometry& geometry) const = 0;
    virtual bool getHeightFieldGeometry(PxHeightFieldGeometry& geometry) const = 0;

    // Relative to the actor's frame.
    virtual void setLocalPose(const PxTransform& pose) = 0;
    virtual PxTransform getLocalPose() const = 0;

    virtual void setFlag(PxShapeFlag::Enum flag, bool value) = 0;
    virtual void setFlags(PxShapeFlags flags) = 0;
    virtual PxShapeFlags getFlags() const = 0;

    // Exactly one material; the count must be 1.
    virtual void setMaterials(PxMaterial* const* materials, PxU16 count) = 0;
    virtual PxU16 getNbMaterials() const = 0;
    virtual PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize) const = 0;

    virtual void setSimulationFilterData(const PxFilterData& data) = 0;
    virtual PxFilterData getSimulationFilterData() const = 0;
    virtual void setQueryFilterData(const PxFilterData& data) = 0;
    virtual PxFilterData getQueryFilterData() const = 0;

    // Contact offset must be above the rest offset; both are finite.
    virtual void setContactOffset(PxReal offset) = 0;
    virtual PxReal getContactOffset() const = 0;
    virtual void setRestOffset(PxReal offset) = 0;
    virtual PxReal getRestOffset() const = 0;

    virtual PxRigidActor* getActor() const = 0;

    void* userData = nullptr;

protected:
    virtual ~PxShape() {}
};
} // namespace physx
