#pragma once
// The image "VirelEngine.PhysicsModule.dll": the engine's physics script classes, declared when
// the managed runtime starts (the start-up record adds DeclarePhysicsModule to the runtime's
// image declarations), after the core module, whose classes they name.
//
// Adding classes: a source of this folder defines `void Declare<Area>Classes(OzmirtImage* image)`
// and adds one line `AREA(<Area>)` to VIREL_PHYSICS_MODULE_AREAS, after every area whose classes
// it names. DeclarePhysicsModule calls them in list order on the main thread.
//
// The Physics area: Physics casts rays into the physics scene through three internal calls
// (whether anything is hit, the closest hit, every hit) behind overloads that fill in the defaults (an unlimited distance, every layer but
// 2, the project's trigger setting); the native side makes the direction unit length and casts
// nothing for one of length 1e-5 or less. Rigidbody reads and sets velocities and its position
// and applies explosion forces (always in the first force mode); Collider and its kinds are the
// classes the native colliders are handed to scripts as. RaycastHit and RaycastHit2D are the hit
// records the native side fills byte for byte.
//
// Records holding a reference field cannot be marshalled to native code as plain records:
// either direction raises System.NotSupportedException naming the record's first reference
// field; cleaning up does nothing.
//
// Threads: the main thread, as every script; the queries refuse other threads on the native side.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Collider : Component
{
    static OzmirtClass* s_Class;
};
struct BoxCollider : Collider
{
    static OzmirtClass* s_Class;
};
struct SphereCollider : Collider
{
    static OzmirtClass* s_Class;
};
struct CapsuleCollider : Collider
{
    static OzmirtClass* s_Class;
};
struct MeshCollider : Collider
{
    static OzmirtClass* s_Class;
};
struct Rigidbody : Component
{
    static OzmirtClass* s_Class;
};

// VirelEngine.QueryTriggerInteraction and VirelEngine.ForceMode: int32 enums.
struct QueryTriggerInteraction
{
    int32_t value__;
    static OzmirtClass* s_Class;
};
struct ForceMode
{
    int32_t value__;
    static OzmirtClass* s_Class;
};

struct RaycastHit
{
    Vector3 m_Point;
    Vector3 m_Normal;
    int32_t m_FaceID;
    float m_Distance;
    Vector2 m_UV;
    Collider* m_Collider;
    static OzmirtClass* s_Class;
};

struct RaycastHit2D
{
    Vector2 m_Centroid;
    Vector2 m_Point;
    Vector2 m_Normal;
    float m_Distance;
    float m_Fraction;
    OzmirtObject* m_Collider;
    static OzmirtClass* s_Class;
};

struct ControllerColliderHit
{
    OzmirtObject header;
    OzmirtObject* m_Controller;
    Collider* m_Collider;
    static OzmirtClass* s_Class;
};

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
