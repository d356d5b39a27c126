#pragma once
// Actors: a static actor never moves by itself; a dynamic actor is a rigid body whose mass,
// inertia and centre of mass are its own (set them, or derive them from the shapes with
// PxRigidBodyExt::setMassAndUpdateInertia). Its frame is the actor's; the centre-of-mass pose
// is relative to it, and a zero component of the mass-space inertia locks rotation about that
// axis of the mass frame. A kinematic body follows its target, reaching it over the next step.
// Actors are made by PxPhysics at a given pose, outside any scene, and freed by release() (which
// takes them out of their scene). While their scene simulates, getters of the pose answer the
// pose before the step and every setter is refused with an error. Non-finite values are refused
// with an error and change nothing.

#include "Kits/PhysX/PxShape.h"

namespace physx
{
class PxScene;

struct PxConcreteType
{
    enum Enum : PxU16
    {
        eUNDEFINED = 0,
        eRIGID_DYNAMIC = 5,
        eRIGID_STATIC = 6,
    };
};

struct PxActorFlag
{
    enum Enum : PxU8
    {
        eVISUALIZATION = 1 << 0,
        eDISABLE_GRAVITY = 1 << 1,
        eSEND_SLEEP_NOTIFIES = 1 << 2,
        eDISABLE_SIMULATION = 1 << 3,
    };
};
typedef PxU8 PxActorFlags;

struct PxRigidBodyFlag
{
    enum Enum : PxU8
    {
        eKINEMATIC = 1 << 0,
        eUSE_KINEMATIC_TARGET_FOR_SCENE_QUERIES = 1 << 1,
        eENABLE_CCD = 1 << 2,
    };
};
typedef PxU8 PxRigidBodyFlags;

struct PxForceMode
{
    enum Enum : PxI32
    {
        eFORCE = 0,
        eIMPULSE = 1,
        eVELOCITY_CHANGE = 2,
        eACCELERATION = 3,
    };
};

class PxRigidActor
{
public:
    virtual void release() = 0;
    virtual PxConcreteType::Enum getConcreteType() const = 0;
    virtual PxScene* getScene() const = 0;

    virtual PxTransform getGlobalPose() const = 0;
    virtual void setGlobalPose(const PxTransform& pose, bool autowake = true) = 0;

    virtual void setActorFlag(PxActorFlag::Enum flag, bool value) = 0;
    virtual PxActorFlags getActorFlags() const = 0;

    // Null (with an error) for an invalid geometry, a null material or the kit's shape limit.
    virtual PxShape* createShape(const PxGeometry& geometry, const PxMaterial& material,
                                 PxShapeFlags flags = PxShapeFlag::eVISUALIZATION | PxShapeFlag::eSCENE_QUERY_SHAPE |
                                                      PxShapeFlag::eSIMULATION_SHAPE) = 0;
    // Frees the shape; bodies that lose contact with it wake when asked.
    virtual void detachShape(PxShape& shape, bool wakeOnLostTouch = true) = 0;
    virtual PxU32 getNbShapes() const = 0;
    virtual PxU32 getShapes(PxShape** buffer, PxU32 bufferSize, PxU32 startIndex = 0) const = 0;

    void* userData = nullptr;

protected:
    virtual ~PxRigidActor() {}
};

class PxRigidStatic : public PxRigidActor
{
protected:
    ~PxRigidStatic() override {}
};

class PxRigidBody : public PxRigidActor
{
public:
    virtual void setCMassLocalPose(const PxTransform& pose) = 0;
    virtual PxTransform getCMassLocalPose() const = 0;
    // Mass must be finite and not negative; 0 makes the body immovable by contacts.
    virtual void setMass(PxReal mass) = 0;
    virtual PxReal getMass() const = 0;
    virtual void setMassSpaceInertiaTensor(const PxVec3& m) = 0;
    virtual PxVec3 getMassSpaceInertiaTensor() const = 0;

    virtual void setLinearDamping(PxReal damping) = 0;
    virtual PxReal getLinearDamping() const = 0;
    virtual void setAngularDamping(PxReal damping) = 0;
    virtual PxReal getAngularDamping() const = 0;

    virtual PxVec3 getLinearVelocity() const = 0;
    virtual void setLinearVelocity(const PxVec3& velocity, bool autowake = true) = 0;
    virtual PxVec3 getAngularVelocity() const = 0;
    virtual void setAngularVelocity(const PxVec3& velocity, bool autowake = true) = 0;
    virtual void setMaxAngularVelocity(PxReal maxAngularVelocity) = 0;
    virtual PxReal getMaxAngularVelocity() const = 0;
    virtual void setMaxDepenetrationVelocity(PxReal velocity) = 0;
    virtual PxReal getMaxDepenetrationVelocity() const = 0;

    // At the centre of mass; ignored for kinematic bodies and bodies outside a scene.
    virtual void addForce(const PxVec3& force, PxForceMode::Enum mode = PxForceMode::eFORCE, bool autowake = true) = 0;
    virtual void addTorque(const PxVec3& torque, PxForceMode::Enum mode = PxForceMode::eFORCE,
                           bool autowake = true) = 0;
    virtual void clearForce() = 0;

    virtual void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value) = 0;
    virtual PxRigidBodyFlags getRigidBodyFlags() const = 0;

protected:
    ~PxRigidBody() override {}
};

class PxRigidDynamic : public PxRigidBody
{
public:
    // Kinematic bodies in a scene only; the target holds until reached.
    virtual void setKinematicTarget(const PxTransform& destination) = 0;
    virtual bool getKinematicTarget(PxTransform& target) const = 0;

    virtual bool isSleeping() const = 0;
    virtual void wakeUp() = 0;
    virtual void putToSleep() = 0;
    // Mass-normalised kinetic energy below which the body may sleep.
    virtual void setSleepThreshold(PxReal threshold) = 0;
    virtual PxReal getSleepThreshold() const = 0;
    virtual void setSolverIterationCounts(PxU32 positionIters, PxU32 velocityIters = 1) = 0;
    virtual void getSolverIterationCounts(PxU32& positionIters, PxU32& velocityIters) const = 0;

protected:
    ~PxRigidDynamic() override {}
};
} // namespace physx
