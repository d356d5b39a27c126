#pragma once
// PhysicsModule: the physics module's IPhysics. Its registration adds three callbacks to the
// runtime lifecycle lists: on module registration nothing, once the engine initialises the
// module object is made (memory label Physics) and stored in the physics slot, at shutdown it
// is freed and the slot cleared. Every operation forwards to the collider, rigidbody, manager,
// cooking or kit code that owns the behaviour. Main thread, as IPhysics says.

#include "Runtime/Core/Interfaces/IPhysics.h"

class PhysicsModule final : public IPhysics
{
public:
    void OverlapBox(const Vector3f& centre, const Vector3f& halfExtents, const Quaternionf& rotation, int32_t layerMask,
                    int32_t triggerInteraction, PhysicsOverlapCallback& callback) override;
    bool GetColliderPrimitive(Object* collider, ColliderPrimitive& out) override;
    void GetCollidersOfGameObject(GameObject& gameObject, bool includeInactive, bool includeDisabled,
                                  dynamic_array<Collider*>& out) override;
    void SetRigidbodyState(Rigidbody& body, const RigidbodyState& state) override;
    RigidbodyState GetRigidbodyState(Rigidbody& body) override;
    Vector3f GetRigidbodyVelocity(Rigidbody& body) override;
    Vector3f GetGravity() override;
    bool IsRigidbodyKinematic(Rigidbody& body) override;
    void SetCapsuleHeight(Collider& capsule, float height) override;
    OzmirtObject* CreateScriptCollision(const ContactPairRecord& record) override;
    int32_t GetColliderMaterialInstanceID(Collider& collider) override;
    int32_t GetMeshColliderMeshInstanceID(Collider& collider) override;
    void* CreateKitMeshFromMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix,
                                uint32_t transformType, float skinWidth) override;
    bool CookMeshToBytes(const Mesh& mesh, bool convex, bool inflate, bool otherByteOrder,
                         dynamic_array<uint8_t>& out) override;
    void ReleaseKitHeightField(physx::PxHeightField* heightField) override;
    physx::PxHeightField* CreateKitHeightField(const physx::PxHeightFieldDesc& description) override;
    void ReleaseKitTriangleMesh(physx::PxTriangleMesh* mesh) override;
    void ReleaseKitConvexMesh(physx::PxConvexMesh* mesh) override;
    void* CreateKitMeshFromData(bool convex, const uint8_t* bytes, uint32_t length) override;
    void DeleteBlock(void* block) override;
    void SyncTransformsIfAuto() override;
    bool GetAutoSyncTransforms() override;
    void SetAutoSyncTransforms(bool on) override;
    void AwakePhysicsManagerFromLoad(int32_t mode) override;
};

// Adds the module's lifecycle callbacks (once).
void RegisterPhysicsModuleInterface();
// The start-up record that calls RegisterPhysicsModuleInterface; added by the physics library.
void RegisterPhysicsModuleInterfaceRecords();
