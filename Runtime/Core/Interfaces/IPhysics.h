#pragma once
// IPhysics: what code outside the physics integration (the scripting bridge, meshes, particles,
// audio, networking, culling) asks of physics, through the physics slot of ModuleInterfaces.h.
// The physics module stores its one implementation there after the global managers have loaded
// and clears it at shutdown; callers ask GetPhysicsInterface() every time and skip their physics
// work when it is null. Every operation forwards to the physics integration, which keeps the
// state; none keeps any of its own.
//
// Threads: main thread, except where the cooking operations say otherwise (they may also run on
// a loading thread). Ownership: kit meshes and height fields handed out belong to the caller,
// who gives them back through the release operations; a block handed out goes back through
// DeleteBlock. Failure: operations on missing or unfit objects answer false, null or zero and
// log what their owner logs.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

class Collider;
class GameObject;
class Mesh;
class Object;
class Rigidbody;
struct ContactPairRecord;
struct OzmirtObject;
namespace physx
{
class PxConvexMesh;
class PxHeightField;
class PxTriangleMesh;
struct PxHeightFieldDesc;
struct PxOverlapHit;
} // namespace physx

// Receives the colliders an overlap query meets, each once, with the kit's hit; called on the
// querying thread during the query. Its answer is nothing the query uses.
struct PhysicsOverlapCallback
{
    virtual void OnOverlap(Collider& collider, const physx::PxOverlapHit& hit) = 0;

protected:
    ~PhysicsOverlapCallback() = default;
};

// What a collider's primitive is, for modules that place things by it.
enum ColliderPrimitiveKind : int32_t
{
    kColliderPrimitiveMesh = 0,
    kColliderPrimitiveBox = 1,
    kColliderPrimitiveSphere = 2,
    kColliderPrimitiveCapsule = 3,
};

struct ColliderPrimitive
{
    Collider* collider;
    int32_t kind;
    // World centre and rotation of the primitive; a capsule's rotation takes Y onto its axis.
    Vector3f centre;
    Quaternionf rotation;
    // Full world size: the box's edges, the sphere's diameter on all axes, the capsule's
    // (2r, length + 2r, 2r), the mesh collider's world scale.
    Vector3f size;
    Mesh* mesh;
};

// 13 floats, in this order.
struct RigidbodyState
{
    Vector3f position;
    Quaternionf rotation;
    Vector3f velocity;
    Vector3f angularVelocity;
};

class IPhysics
{
public:
    IPhysics() = default;
    IPhysics(const IPhysics&) = delete;
    IPhysics& operator=(const IPhysics&) = delete;

    // Calls back once for every collider whose shape overlaps the oriented box, with the scene
    // queries' layer mask and trigger interaction (0 the physics setting, 1 ignore triggers, 2
    // hit them); nothing for non-finite values or without a physics scene.
    virtual void OverlapBox(const Vector3f& centre, const Vector3f& halfExtents, const Quaternionf& rotation,
                            int32_t layerMask, int32_t triggerInteraction, PhysicsOverlapCallback& callback) = 0;
    // False for null, an object that is not a collider, a mesh collider whose mesh does not
    // resolve, and kinds it does not know; otherwise the record is filled.
    virtual bool GetColliderPrimitive(Object* collider, ColliderPrimitive& out) = 0;
    // The colliders of the game object and its descendants, depth first; inactive game objects
    // only when asked, and disabled colliders only when asked (taken out by moving the last
    // element into their place).
    virtual void GetCollidersOfGameObject(GameObject& gameObject, bool includeInactive, bool includeDisabled,
                                          dynamic_array<Collider*>& out) = 0;
    virtual void SetRigidbodyState(Rigidbody& body, const RigidbodyState& state) = 0;
    virtual RigidbodyState GetRigidbodyState(Rigidbody& body) = 0;
    virtual Vector3f GetRigidbodyVelocity(Rigidbody& body) = 0;
    virtual Vector3f GetGravity() = 0;
    virtual bool IsRigidbodyKinematic(Rigidbody& body) = 0;
    // Nothing for a collider that is not a capsule.
    virtual void SetCapsuleHeight(Collider& capsule, float height) = 0;
    // The script Collision object of a collision message's record, as its receiving side sees
    // it; null when the script classes are missing.
    virtual OzmirtObject* CreateScriptCollision(const ContactPairRecord& record) = 0;
    virtual int32_t GetColliderMaterialInstanceID(Collider& collider) = 0;
    // 0 for a collider that is not a mesh collider.
    virtual int32_t GetMeshColliderMeshInstanceID(Collider& collider) = 0;
    // A kit convex mesh (convex set) or triangle mesh cooked from the mesh, or null.
    virtual void* CreateKitMeshFromMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix,
                                        uint32_t transformType, float skinWidth) = 0;
    // The cooked bytes of the mesh; false (and nothing written) on failure.
    virtual bool CookMeshToBytes(const Mesh& mesh, bool convex, bool inflate, bool otherByteOrder,
                                 dynamic_array<uint8_t>& out) = 0;
    virtual void ReleaseKitHeightField(physx::PxHeightField* heightField) = 0;
    // Null (with the kit's error) for an invalid description.
    virtual physx::PxHeightField* CreateKitHeightField(const physx::PxHeightFieldDesc& description) = 0;
    virtual void ReleaseKitTriangleMesh(physx::PxTriangleMesh* mesh) = 0;
    virtual void ReleaseKitConvexMesh(physx::PxConvexMesh* mesh) = 0;
    // A kit convex mesh (convex set) or triangle mesh read from cooked bytes; without bytes a
    // zeroed block of that length is read (and refused by the kit). Null on failure.
    virtual void* CreateKitMeshFromData(bool convex, const uint8_t* bytes, uint32_t length) = 0;
    // Frees a block this interface handed out; nothing for null.
    virtual void DeleteBlock(void* block) = 0;
    virtual void SyncTransformsIfAuto() = 0;
    virtual bool GetAutoSyncTransforms() = 0;
    // Takes effect at the next sync request; nothing is synchronised now.
    virtual void SetAutoSyncTransforms(bool on) = 0;
    // The physics manager's after-load pass with the mode (an AwakeFromLoadMode): the kit's scene
    // takes the manager's gravity, bounce threshold and default material again. Scene loading
    // runs it with 0 once a single load or the first scene is active; nothing without a manager.
    virtual void AwakePhysicsManagerFromLoad(int32_t mode) = 0;

protected:
    // The module frees its own implementation.
    ~IPhysics() = default;
};
