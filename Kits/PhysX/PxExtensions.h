#pragma once
// Helpers over the kit objects: extension start-up, mass properties from shapes, forces at a
// point, and world bounds of a geometry.

#include "Kits/PhysX/PxQuery.h"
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
    // Sweeps a sphere (geometry0; other kinds are refused with an error) from pose0 along unitDir
    // over distance against geometry1 at pose1; true on a hit. A sphere that overlaps the shape at
    // the start hits at distance 0 with the normal against the sweep, or, with eMTD, at minus the
    // depth with the normal that separates it. Non-finite input and negative distances hit nothing.
    static bool sweep(const PxVec3& unitDir, PxReal distance, const PxGeometry& geometry0, const PxTransform& pose0,
                      const PxGeometry& geometry1, const PxTransform& pose1, PxSweepHit& sweepHit,
                      PxHitFlags hitFlags = PxHitFlag::eDEFAULT, PxReal inflation = 0);
};
} // namespace physx
