#pragma once
// Helpers over the kit objects: extension start-up, mass properties from shapes, forces at a
// point, and world bounds of a geometry.

#include "Kits/PhysX/PxRigidActor.h"

namespace physx
{
class PxPhysics;

bool PxInitExtensions(PxPhysics& physics);
void PxCloseExtensions();

class PxRigidBodyExt
{
public:
    // Gives the body the mass, and the centre of mass (massLocalPose, or the shapes' own when
    // null) and inertia of its simulation shapes (plus the others when asked) scaled to that
    // mass. False (with an error, nothing changed) for a mass that is not finite and above 0.
    static bool setMassAndUpdateInertia(PxRigidBody& body, PxReal mass, const PxVec3* massLocalPose = nullptr,
                                        bool includeNonSimShapes = false);
    static void addForceAtPos(PxRigidBody& body, const PxVec3& force, const PxVec3& pos,
                              PxForceMode::Enum mode = PxForceMode::eFORCE, bool wakeup = true);
};

class PxGeometryQuery
{
public:
    // World bounds of the geometry at the pose, grown about its centre by the inflation factor.
    static PxBounds3 getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, PxReal inflation = 1.01f);
};
} // namespace physx
