#pragma once
// The physics script API of the physics module (PhysicsModule.h). Physics casts rays into the
// physics scene through three internal calls (whether anything is hit, the closest hit, every
// hit) behind overloads that fill in the defaults: an unlimited distance, every layer but 2
// ("Ignore Raycast", kDefaultRaycastLayers) and the project's trigger setting. The native side
// makes the direction unit length and casts nothing for one of length 1e-5 or less. Rigidbody
// reads and sets velocities and its position and applies explosion forces; Collider and its
// kinds are the classes the native colliders are handed to scripts as. RaycastHit and
// RaycastHit2D are the hit records the native side fills byte for byte. The wrappers check
// nothing: a null or destroyed body is the native binding's to report.
//
// Threads: the main thread, as every script; the queries refuse other threads on the native side.

#include "Managed/VirelEngine/Plane.h"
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

    static Vector3 GetVelocity(Rigidbody* self);
    static void SetVelocity(Rigidbody* self, Vector3 value);
    static void SetAngularVelocity(Rigidbody* self, Vector3 value);
    static Vector3 GetPosition(Rigidbody* self);
    static void SetPosition(Rigidbody* self, Vector3 value);
    // Always in the first force mode (a force).
    static void AddExplosionForce(Rigidbody* self, float force, Vector3 position, float radius, float upwardsModifier);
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

    static Vector3 GetPoint(RaycastHit* self);
    static Vector3 GetNormal(RaycastHit* self);
    static float GetDistance(RaycastHit* self);
    static Collider* GetCollider(RaycastHit* self);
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

    static Vector2 GetPoint(RaycastHit2D* self);
    static Vector2 GetNormal(RaycastHit2D* self);
    static float GetDistance(RaycastHit2D* self);
    static OzmirtObject* GetCollider(RaycastHit2D* self);
};

struct ControllerColliderHit
{
    OzmirtObject header;
    OzmirtObject* m_Controller;
    Collider* m_Collider;
    static OzmirtClass* s_Class;
};

struct Physics
{
    // Every layer but 2.
    static constexpr int32_t kDefaultRaycastLayers = -5;

    static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask,
                        QueryTriggerInteraction interaction);
    static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask);
    static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance);
    static bool Raycast(Vector3 origin, Vector3 direction);
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit* hit, float maxDistance, int32_t layerMask,
                        QueryTriggerInteraction interaction);
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit* hit, float maxDistance, int32_t layerMask);
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit* hit, float maxDistance);
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit* hit);
    static bool Raycast(Ray ray, float maxDistance, int32_t layerMask, QueryTriggerInteraction interaction);
    static bool Raycast(Ray ray, float maxDistance, int32_t layerMask);
    static bool Raycast(Ray ray, float maxDistance);
    static bool Raycast(Ray ray);
    static bool Raycast(Ray ray, RaycastHit* hit, float maxDistance, int32_t layerMask,
                        QueryTriggerInteraction interaction);
    static bool Raycast(Ray ray, RaycastHit* hit, float maxDistance, int32_t layerMask);
    static bool Raycast(Ray ray, RaycastHit* hit, float maxDistance);
    static bool Raycast(Ray ray, RaycastHit* hit);
    // A RaycastHit[] of every hit.
    static OzmirtArray* RaycastAll(Ray ray, float maxDistance, int32_t layerMask, QueryTriggerInteraction interaction);
    static OzmirtArray* RaycastAll(Ray ray, float maxDistance, int32_t layerMask);
    static OzmirtArray* RaycastAll(Ray ray, float maxDistance);
    static OzmirtArray* RaycastAll(Ray ray);
    static OzmirtArray* RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask,
                                   QueryTriggerInteraction interaction);
    static OzmirtArray* RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask);
    static OzmirtArray* RaycastAll(Vector3 origin, Vector3 direction, float maxDistance);
    static OzmirtArray* RaycastAll(Vector3 origin, Vector3 direction);
    // The nearest hits along the ray written into results (a RaycastHit[]), at most its length
    // of them and in no order, allocating nothing; how many were written.
    static int32_t RaycastNonAlloc(Ray ray, OzmirtArray* results, float maxDistance, int32_t layerMask,
                                   QueryTriggerInteraction interaction);
    static int32_t RaycastNonAlloc(Ray ray, OzmirtArray* results, float maxDistance, int32_t layerMask);
};
} // namespace VirelEngine
