#pragma once
// Rigidbody: makes its game object a moving body. It owns one kit dynamic actor from its first
// after-load until its cleanup (replaced, never dropped, in between) that carries the shapes of
// its game object's colliders and of descendants without a body of their own. It keeps mass and
// its distribution (computed from the shapes, or explicit centre of mass and inertia), damping,
// gravity, the kinematic switch, freeze constraints, continuous collision and the
// collision-detection switch in step with the actor, and registers with the physics manager for
// parents-first pose write-back, interpolation and transform synchronisation. Motion (velocities,
// forces, poses, kinematic targets, root motion) is in RigidbodyMotion.cpp.
//
// Stored form, version 2, after the Component part: "m_Mass", "m_Drag", "m_AngularDrag",
// "m_UseGravity", "m_IsKinematic", "m_Interpolate" (UInt8), alignment, "m_Constraints" (meta
// flags 0x400001), "m_CollisionDetection". Version-1 data hold a bool "m_FreezeRotation" in place
// of the constraints (true freezes the three rotations). Stored values that are not finite are
// replaced by the defaults with a warning (a mass not above 1e-7 becomes 1e-7).
//
// Main thread only.

#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsLists.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

namespace physx
{
class PxRigidDynamic;
}

class Collider;
class Transform;
struct RigidbodyInterpolationRecord;

// ForceMode values as scripts pass them.
enum ForceMode : int32_t
{
    kForceModeForce = 0,
    kForceModeImpulse = 1,
    kForceModeVelocityChange = 2,
    kForceModeAcceleration = 5,
};

// The animator's root motion for one step.
struct RootMotionData
{
    Vector3f deltaPosition;
    Quaternionf targetRotation;
    float gravityWeight;
    bool didApply;
};

class Rigidbody : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(Rigidbody, Virel::Component)
    VIREL_DECLARE_SERIALIZE(Rigidbody)
    static constexpr int32_t kPersistentTypeID = 54;

    enum : int32_t
    {
        kFreezePositionX = 0x02,
        kFreezePositionY = 0x04,
        kFreezePositionZ = 0x08,
        kFreezeRotationX = 0x10,
        kFreezeRotationY = 0x20,
        kFreezeRotationZ = 0x40,
        kFreezeRotation = 0x70,
    };

    Rigidbody(MemoryLabel label, ObjectCreationMode mode);
    ~Rigidbody() override;

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(DeactivateOperation operation) override;
    void MainThreadCleanup() override;
    void Reset() override;
    void CheckConsistency() override;
    void SupportedMessagesDidChange(uint32_t mask) override { SetSpecialMessageMask(mask); }

    // Actor management.
    void Create(bool inScene);
    void DestroyActor(bool recreateColliders);
    physx::PxRigidDynamic* GetActor() const { return m_Actor; }
    bool IsInScene() const { return m_InScene; }
    Transform* GetTransform() const;

    // Properties.
    void SetMass(float mass);
    float GetMass() const { return m_Mass; }
    void SetDrag(float drag);
    void SetAngularDrag(float drag);
    float GetDrag() const { return m_Drag; }
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetIsKinematic(bool kinematic);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetConstraints(int32_t constraints);
    int32_t GetConstraints() const { return m_Constraints; }
    void SetUseGravity(bool use);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetCollisionDetectionMode(int32_t mode);
    int32_t GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetDetectCollisions(bool detect);
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetInterpolation(uint8_t mode);
    uint8_t GetInterpolation() const { return m_Interpolate; }
    void SetCenterOfMass(const Vector3f& position);
    void SetInertiaTensor(const Vector3f& tensor);
    void SetInertiaTensorRotation(const Quaternionf& rotation);
    void UpdateMassDistribution();
    void ApplyConstraints();
    void SetSpecialMessageMask(uint32_t mask);

    // Registrations.
    void UpdateInterpolationRegistration();
    void UpdateDepthRegistration();
    void WakeUpIfSleeping();
    bool IsSleeping() const;
    bool IsKinematicTargetFromTransform() const { return m_KinematicTargetFromTransform; }
    RigidbodyInterpolationRecord* GetInterpolationRecord() const { return m_Interpolation; }
    // The attached-collider list: non-convex mesh colliders on this body link themselves in.
    PhysicsList<Collider>& GetAttachedColliders() { return m_AttachedColliders; }

    // Motion (RigidbodyMotion.cpp).
    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    void AddForce(const Vector3f& force, int32_t mode);
    void AddForceAtPosition(const Vector3f& force, const Vector3f& position, int32_t mode);
    void AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier, int32_t mode);
    Vector3f GetPosition() const;
    void SetPosition(const Vector3f& position);
    Quaternionf GetRotation() const;
    void SetRotation(const Quaternionf& rotation);
    void MovePosition(const Vector3f& position);
    void MoveRotation(const Quaternionf& rotation);
    void GetActorPose(Vector3f& position, Quaternionf& rotation) const;
    Vector3f GetWorldCenterOfMass() const;
    // The closest point on the shapes' world bounds; the squared distance goes to distanceSquared.
    Vector3f ClosestPointOnBounds(const Vector3f& point, float& distanceSquared) const;
    void UpdateFromTransform(bool teleport);
    void PlaceAtTransform();
    void ApplyAnimatorMove(RootMotionData& motion);

    PhysicsListNode<Rigidbody>& GetDepthNode() { return m_DepthNode; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(2);
        transfer.Transfer(m_Mass, "m_Mass");
        transfer.Transfer(m_Drag, "m_Drag");
        transfer.Transfer(m_AngularDrag, "m_AngularDrag");
        transfer.Transfer(m_UseGravity, "m_UseGravity");
        transfer.Transfer(m_IsKinematic, "m_IsKinematic");
        transfer.Transfer(m_Interpolate, "m_Interpolate");
        transfer.Align();
        if (transfer.IsVersionOlderOrSame(1))
        {
            bool freezeRotation = false;
            transfer.Transfer(freezeRotation, "m_FreezeRotation");
            m_Constraints = freezeRotation ? kFreezeRotation : 0;
        }
        else
            transfer.Transfer(m_Constraints, "m_Constraints", 0x400001);
        transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
        if (transfer.IsReading())
            SanitizeReadValues();
    }

private:
    void SanitizeReadValues();
    void FreeInterpolationRecord();
    // The actor's shapes' colliders, in shape order.
    void CollectShapeColliders(dynamic_array<Collider*>& out) const;

    float m_Mass;
    float m_Drag;
    float m_AngularDrag;
    bool m_UseGravity;
    bool m_IsKinematic;
    uint8_t m_Interpolate;
    int32_t m_Constraints;
    int32_t m_CollisionDetection;

    physx::PxRigidDynamic* m_Actor;
    bool m_InScene;
    bool m_ImplicitTensor;
    bool m_ImplicitCenterOfMass;
    bool m_DetectCollisions;
    bool m_AppliedDetectCollisions;
    int32_t m_AppliedCollisionDetection;
    bool m_KinematicTargetFromTransform;
    PhysicsList<Collider> m_AttachedColliders;
    PhysicsListNode<Rigidbody> m_DepthNode;
    RigidbodyInterpolationRecord* m_Interpolation;
};
