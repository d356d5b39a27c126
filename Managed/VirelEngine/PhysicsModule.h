#pragma once
// The image "VirelEngine.PhysicsModule.dll": the engine's physics script classes, declared when
// the managed runtime starts (the start-up record adds DeclarePhysicsModule to the runtime's
// image declarations), after the core module, whose classes they name.
//
// Adding classes: a source of this folder defines `void Declare<Area>Classes(OzmirtImage* image)`
// and adds one line `AREA(<Area>)` to VIREL_PHYSICS_MODULE_AREAS, after every area whose classes
// it names. DeclarePhysicsModule calls them in list order on the main thread.
//
// The Physics area (Physics.h): Physics casts rays into the physics scene, Rigidbody reads and
// sets velocities and positions and applies explosion forces, Collider and its kinds are the
// classes the native colliders are handed to scripts as, RaycastHit and RaycastHit2D the hit
// records the native side fills byte for byte.
//
// Records holding a reference field cannot be marshalled to native code as plain records:
// either direction raises System.NotSupportedException naming the record's first reference
// field; cleaning up does nothing.
//
// Threads: the main thread, as every script; the queries refuse other threads on the native side.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Physics.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <cstdint>

namespace VirelEngine
{
// The records of this module that refuse marshalling (RuntimeChecks.h).
inline constexpr ReferenceFieldRecord kRaycastHitRecord = {"RaycastHit", "m_Collider"};
inline constexpr ReferenceFieldRecord kRaycastHit2DRecord = {"RaycastHit2D", "m_Collider"};
inline constexpr ReferenceFieldRecord kCollisionRecord = {"Collision", "m_Rigidbody"};
inline constexpr ReferenceFieldRecord kControllerColliderHitRecord = {"ControllerColliderHit", "m_Controller"};
} // namespace VirelEngine

#define VIREL_PHYSICS_MODULE_AREAS(AREA) AREA(Physics) AREA(Collision)

#define VIREL_DECLARE_PHYSICS_MODULE_AREA(area) void Declare##area##Classes(OzmirtImage* image);
VIREL_PHYSICS_MODULE_AREAS(VIREL_DECLARE_PHYSICS_MODULE_AREA)
#undef VIREL_DECLARE_PHYSICS_MODULE_AREA

// Creates the image and declares every area into it. When an image of that name already exists
// it logs an error and declares nothing.
void DeclarePhysicsModule();

// The start-up record that adds DeclarePhysicsModule to the runtime's image declarations.
void RegisterPhysicsModuleRecords();
