#pragma once
// Collider: the abstract base of the box, sphere, capsule and mesh colliders. It gives its game
// object one kit shape, on the dynamic actor of the nearest active Rigidbody up the hierarchy
// or on a static actor of its own, and owns everything the kinds share: the material, trigger
// and enabled switches, the shape flags, the two filter records the filter shader and queries
// read (layer and contact-report flags in word 0, the collider's address in words 1 and 3, the
// actor kind, collision-detection mode and collisions-disabled bit in word 2 of the simulation
// record), the shape's pose relative to its body, and the ignore list of colliders whose pairs
// with this one never collide. The kinds supply the geometry.
//
// Stored form, after the Component part: "m_Material" (PPtr<PhysicMaterial>), "m_IsTrigger",
// "m_Enabled" (meta flags 0x101), alignment to 4; the kinds append their own fields.
//
// Main thread only; the kit's tasks read the filter data and ignore lists during a step, when
// nothing writes them. Failures (the kit's shape limit, an actor the kit refuses, a pose that is
// not finite) are logged with the collider's instance id and leave it without a shape.

#include "Kits/PhysX/PxGeometry.h"
#include "Kits/PhysX/PxHeightField.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Serialize/TransferBase.h"

namespace physx
{
struct PxBounds3;
struct PxTransform;
class PxGeometry;
class PxMaterial;
class PxRigidActor;
class PxShape;
} // namespace physx

class Rigidbody;
class Transform;

// The contact-report pair flags (shifted left by 8, as word 0 carries them) that a game
// object's special-message mask asks for: touch found, lost and contact points for enter or
// exit, plus touch persists for stay.
uint32_t ContactReportFlagsForMask(uint32_t specialMessageMask);

// A kit shape's geometry as its own type, for the kit's geometry queries; Get() is null for a
// kind the kit does not answer.
class ShapeGeometry
{
public:
    explicit ShapeGeometry(const physx::PxShape& shape);
    const physx::PxGeometry* Get() const { return m_Geometry; }

private:
    physx::PxBoxGeometry m_Box;
    physx::PxSphereGeometry m_Sphere;
    physx::PxCapsuleGeometry m_Capsule;
    physx::PxConvexMeshGeometry m_Convex;
    physx::PxTriangleMeshGeometry m_Mesh;
    physx::PxHeightFieldGeometry m_HeightField;
    const physx::PxGeometry* m_Geometry = nullptr;
};

// World bounds of a shape's geometry at a pose (inflation 1).
physx::PxBounds3 GetShapeWorldBounds(const physx::PxShape& shape, const physx::PxTransform& pose);

// Values read from files that are not finite never reach the kit: the fallback replaces them,
// with a warning naming the class and field. True when the value was kept.
bool KeepFiniteOrWarn(float& value, float fallback, const Object& owner, const char* field);
bool KeepFiniteOrWarn(Vector3f& value, const Vector3f& fallback, const Object& owner, const char* field);

extern MessageDescriptor kForceRecreateCollider; // "ForceRecreateCollider"

class Collider : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(Collider, Virel::Component)
    VIREL_DECLARE_SERIALIZE(Collider)
    static constexpr int32_t kPersistentTypeID = 56;
    static constexpr uint32_t kMaxShapes = 262143;

    // Word 2 bits of the simulation filter data.
    enum : uint32_t
    {
        kStaticActorBit = 0x1,
        kDynamicActorBit = 0x2,
        kContinuousStaticBits = 0x4,
        kContinuousDynamicBits = 0xC,
        kCollisionsDisabledBit = 0x10,
    };

    Collider(MemoryLabel label, ObjectCreationMode mode);
    ~Collider() override;

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Deactivate(DeactivateOperation operation) override;
    bool CanBeEnabled() const override { return true; }
    bool GetEnabled() const override { return m_Enabled; }
    void SetEnabled(bool enabled) override;
    void SupportedMessagesDidChange(uint32_t mask) override { SetSpecialMessageMask(mask); }

    virtual bool SupportsMaterial() const { return true; }
    virtual bool SupportsTrigger() const { return true; }
    virtual void SetIsTrigger(bool trigger);
    virtual bool GetIsTrigger() const { return m_IsTrigger; }
    virtual Rigidbody* GetRigidbody() const;
    virtual AABB GetBounds();
    // Makes the shape (destroying an existing one first); the excluded body is skipped in the
    // search for a rigidbody.
    virtual void Create(Rigidbody* excluded) = 0;
    virtual void DestroyShape();
    virtual void ReCreate();
    virtual void CreateIfNeeded();
    virtual void ReCreateIfRigidbodyChanged();
    virtual void ScaleChanged() {}
    virtual void TransformChanged(int forceMassUpdate);
    // The shape's world pose for this transform: the transform's position and rotation.
    virtual void GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const;
    virtual void UpdateStaticActorPose();

    void SetMaterial(int32_t instanceId);
    int32_t GetMaterial() const { return m_Material.GetInstanceID(); }
    void SetSpecialMessageMask(uint32_t mask);
    void OnLayersChanged();
    void OnForceRecreate();
    void IgnoreCollision(Collider* other, bool ignore);
    bool IsIgnoring(const Collider* other) const;
    Rigidbody* FindAttachedRigidbody(Rigidbody* excluded) const;
    void CreateIfActive(Rigidbody* excluded);
    void SetCollisionsDisabled(bool disabled);
    void SetCollisionDetectionBits(int32_t mode);
    void UpdateBodyMass();
    physx::PxShape* GetShape() const { return m_Shape; }
    float GetContactOffset() const { return m_ContactOffset; }
    bool IsRegistered() const { return m_Registered; }
    Transform* GetTransform() const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        if (SupportsMaterial())
            transfer.Transfer(m_Material, "m_Material");
        if (SupportsTrigger())
            transfer.Transfer(m_IsTrigger, "m_IsTrigger");
        transfer.Transfer(m_Enabled, "m_Enabled", 0x101);
        transfer.Align();
    }

protected:
    // The common end of every kind's Create.
    void CreateWithGeometry(const physx::PxGeometry& geometry, Rigidbody* excluded);
    // Sets the shape's local pose from a pose relative to its body, waking a moving body.
    void SetShapeLocalPose(const Vector3f& position, const Quaternionf& rotation);
    // The shape's pose relative to the body's transform (scale ignored); false, with an error,
    // when it is not finite.
    bool ComputePoseRelativeToBody(const Transform& bodyTransform, Vector3f& position, Quaternionf& rotation);
    physx::PxMaterial* ResolveKitMaterial() const;
    // The kinds' size changes: the shape's geometry replaced, the body's mass updated.
    void ReplaceGeometry(const physx::PxGeometry& geometry);
    bool IsActiveAndEnabled() const;

    physx::PxShape* m_Shape;

private:
    void AttachShape(const physx::PxGeometry& geometry, physx::PxRigidActor& actor, int32_t mode, bool disabled);
    void RewriteShapeFlags(bool trigger);

    PPtr<PhysicMaterial> m_Material;
    bool m_IsTrigger;
    bool m_Enabled;
    bool m_Registered;
    float m_ContactOffset;
    // Sorted by address, no duplicates.
    dynamic_array<Collider*> m_IgnoredColliders;
};
