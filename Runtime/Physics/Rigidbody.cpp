/*
 * Keeps a body component and its physics kit actor in step. The fields hold the wanted settings,
 * setters pass them to the actor when there is one, and Create builds the actor from them. Waking
 * and deactivating go through Create, which makes a new actor when the body enters or leaves the
 * scene and carries the running state over. Changes of mass, kinematic state, constraints or
 * centre of mass meet in UpdateMassDistribution, which calls ApplyConstraints for frozen axes. The
 * body also sits in manager lists for interpolation and depth, and must leave them before it is
 * freed.
 */
#include "Runtime/Physics/Rigidbody.h"

#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

namespace
{
// SetMass clamps into this range: 0 becomes 1e-7 and 5e9 becomes 1e9.
const float kMinimumMass = 1e-7f;
const float kMaximumMass = 1e9f;
const float kMinimumTensor = 1.1920929e-7f;

// The downcast holds because InitializeClass registers this handler for the Rigidbody type. A
// message without root motion data is ignored.
void OnAnimatorMoveHandler(Virel::Component* receiver, int32_t, MessageData& data)
{
    if (RootMotionData* motion = data.GetPointer<RootMotionData>())
        static_cast<Rigidbody*>(receiver)->ApplyAnimatorMove(*motion);
}

// The kit takes iteration counts from 1 to 255, so 0 becomes 1 and 300 becomes 255.
physx::PxU32 ClampIterations(physx::PxU32 count)
{
    return count < 1 ? 1 : (count > 255 ? 255 : count);
}

// The actor's shapes: a stack buffer for the usual few, the heap beyond.
class ShapeList
{
public:
    // Takes a snapshot of the shape pointers, which stay usable only as long as the shapes do.
    // m_Shapes may point into the object's own stack buffer, so a copied list would still read the
    // source's memory; keep it as a local.
    explicit ShapeList(const physx::PxRigidActor& actor) : m_Heap(kMemTempAlloc)
    {
        m_Count = actor.getNbShapes();
        m_Shapes = m_Stack;
        if (m_Count > kStackShapes)
        {
            m_Heap.resize_uninitialized(m_Count);
            m_Shapes = m_Heap.data();
        }
        // The count becomes the number of pointers the kit really wrote.
        m_Count = actor.getShapes(m_Shapes, m_Count, 0);
    }
    physx::PxU32 Count() const { return m_Count; }
    physx::PxShape* operator[](physx::PxU32 i) const { return m_Shapes[i]; }

private:
    static const physx::PxU32 kStackShapes = 249;
    physx::PxShape* m_Stack[kStackShapes];
    dynamic_array<physx::PxShape*> m_Heap;
    physx::PxShape** m_Shapes;
    physx::PxU32 m_Count;
};
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(Rigidbody, "", Rigidbody::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Rigidbody)

Rigidbody::Rigidbody(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Mass(1.0f), m_Drag(0.0f), m_AngularDrag(0.05f), m_UseGravity(true), m_IsKinematic(false),
      m_Interpolate(0), m_Constraints(0), m_CollisionDetection(0), m_Actor(nullptr), m_InScene(false),
      m_ImplicitTensor(true), m_ImplicitCenterOfMass(true), m_DetectCollisions(true), m_AppliedDetectCollisions(true),
      m_AppliedCollisionDetection(0), m_KinematicTargetFromTransform(false), m_Interpolation(nullptr)
{
    // The manager's depth list works with nodes, and the owner pointer leads from a node back to
    // its body.
    m_DepthNode.owner = this;
}

// Leaves the lists but does not release the actor; MainThreadCleanup has to do that first.
Rigidbody::~Rigidbody()
{
    m_DepthNode.Unlink();
    FreeInterpolationRecord();
}

void Rigidbody::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->RegisterHandler(GetTypeStatic(), kAnimatorMoveBuiltin, &OnAnimatorMoveHandler);
}

Transform* Rigidbody::GetTransform() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

// The fallbacks equal the constructor's defaults, so a damaged value loads as if it had not been
// set.
void Rigidbody::SanitizeReadValues()
{
    KeepFiniteOrWarn(m_Mass, 1.0f, *this, "m_Mass");
    KeepFiniteOrWarn(m_Drag, 0.0f, *this, "m_Drag");
    KeepFiniteOrWarn(m_AngularDrag, 0.05f, *this, "m_AngularDrag");
}

// Finds colliders through the user data of the actor's shapes, skipping shapes without one. There
// is one entry per shape, with no check for duplicates. Without an actor the list comes back
// empty.
void Rigidbody::CollectShapeColliders(dynamic_array<Collider*>& out) const
{
    out.clear();
    if (m_Actor == nullptr)
        return;
    ShapeList shapes(*m_Actor);
    for (physx::PxU32 i = 0; i < shapes.Count(); ++i)
    {
        if (Collider* collider = static_cast<Collider*>(shapes[i]->userData))
            out.push_back(collider);
    }
}

// Makes sure an actor exists with the wanted scene state. With no actor yet, the new one is filled
// from the fields. When the scene state changes, the old actor is replaced and its pose,
// velocities, limits and explicit mass data are carried over. The new actor is made before the old
// one is touched, so a failed creation leaves the body as it was.
void Rigidbody::Create(bool inScene)
{
    if (m_Actor != nullptr && m_InScene == inScene)
        return;
    physx::PxPhysics* physics = GetPhysicsKit();
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (physics == nullptr)
        return;
    physx::PxRigidDynamic* actor = physics->createRigidDynamic(physx::PxTransform());
    if (actor == nullptr)
        return;
    if (manager != nullptr)
    {
        actor->setSolverIterationCounts(
            ClampIterations(static_cast<physx::PxU32>(manager->GetDefaultSolverIterations())),
            ClampIterations(static_cast<physx::PxU32>(manager->GetDefaultSolverVelocityIterations())));
        actor->setSleepThreshold(manager->GetSleepThreshold());
    }
    actor->userData = this;
    // Set here for both paths. DestroyActor brings the applied mode level with the wanted one, so
    // the later SetCollisionDetectionMode call returns early and would not set this flag.
    actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eENABLE_CCD, m_CollisionDetection != 0);

    if (m_Actor == nullptr)
    {
        m_Actor = actor;
        m_InScene = inScene;
        // The new actor has no shapes to derive a tensor from, so it starts with a unit one.
        m_Actor->setMassSpaceInertiaTensor(physx::PxVec3(1, 1, 1));
        m_Actor->setMass(m_Mass);
        m_Actor->setLinearDamping(m_Drag);
        m_Actor->setAngularDamping(m_AngularDrag);
        m_Actor->setActorFlag(physx::PxActorFlag::eDISABLE_GRAVITY, !m_UseGravity);
        m_Actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eKINEMATIC, m_IsKinematic);
        m_AppliedCollisionDetection = m_CollisionDetection;
    }
    else
    {
        // Whatever lives only in the old actor has to be read now, because DestroyActor releases
        // it.
        const physx::PxTransform massPose = m_Actor->getCMassLocalPose();
        const physx::PxVec3 tensor = m_Actor->getMassSpaceInertiaTensor();
        const physx::PxVec3 velocity = m_Actor->getLinearVelocity();
        const physx::PxVec3 angularVelocity = m_Actor->getAngularVelocity();
        physx::PxU32 positionIterations = 0;
        physx::PxU32 velocityIterations = 0;
        m_Actor->getSolverIterationCounts(positionIterations, velocityIterations);
        const float sleepThreshold = m_Actor->getSleepThreshold();
        const float maxAngularVelocity = m_Actor->getMaxAngularVelocity();
        const float maxDepenetration = m_Actor->getMaxDepenetrationVelocity();
        const physx::PxTransform pose = m_Actor->getGlobalPose();
        DestroyActor(true);
        m_Actor = actor;
        m_InScene = inScene;
        m_Actor->setGlobalPose(pose, false);
        // An implicit tensor is not copied; SetMass below derives it again from the shapes.
        if (!m_ImplicitTensor)
        {
            SetInertiaTensorRotation(FromPx(massPose.q));
            SetInertiaTensor(FromPx(tensor));
        }
        if (!m_ImplicitCenterOfMass)
            SetCenterOfMass(FromPx(massPose.p));
        // Velocities go in before SetIsKinematic, because the kit accepts them on a dynamic actor
        // but not on a kinematic one.
        SetVelocity(FromPx(velocity));
        SetAngularVelocity(FromPx(angularVelocity));
        m_Actor->setSolverIterationCounts(ClampIterations(positionIterations), ClampIterations(velocityIterations));
        m_Actor->setSleepThreshold(sleepThreshold);
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        m_Actor->setLinearDamping(m_Drag);
        m_Actor->setAngularDamping(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        SetDetectCollisions(m_DetectCollisions);
        m_Actor->setMaxAngularVelocity(maxAngularVelocity);
        m_Actor->setMaxDepenetrationVelocity(maxDepenetration);
        // The actor joins the scene after its settings are in place, so it is not simulated half
        // configured.
        if (inScene)
        {
            if (physx::PxScene* scene = GetPhysicsScene())
                scene->addActor(*m_Actor);
            if (GameObject* gameObject = GetGameObjectPtr())
                SetSpecialMessageMask(gameObject->GetSupportedMessages());
        }
        // DestroyActor freed the interpolation record, so a body that interpolates needs a new one
        // here.
        UpdateInterpolationRegistration();
        return;
    }
    if (inScene)
    {
        if (physx::PxScene* scene = GetPhysicsScene())
            scene->addActor(*m_Actor);
        if (GameObject* gameObject = GetGameObjectPtr())
            SetSpecialMessageMask(gameObject->GetSupportedMessages());
    }
    UpdateInterpolationRegistration();
}

// Removes the actor together with the shapes of its colliders. With recreateColliders set, the
// same colliders are asked to build their shapes again once the actor is gone; cleanup passes
// false because the body is going away.
void Rigidbody::DestroyActor(bool recreateColliders)
{
    if (m_Actor != nullptr)
    {
        // Collected first, since the shapes are the way to the colliders and they are destroyed
        // below.
        dynamic_array<Collider*> colliders(kMemTempAlloc);
        CollectShapeColliders(colliders);
        // Out of the scene first: the shapes then leave an actor the scene no longer simulates,
        // so the kit does not rebuild the body's collision once per shape.
        if (m_InScene)
        {
            if (physx::PxScene* scene = GetPhysicsScene())
                scene->removeActor(*m_Actor, true);
        }
        for (Collider* collider : colliders)
            collider->DestroyShape();
        m_Actor->release();
        m_Actor = nullptr;
        m_InScene = false;
        if (recreateColliders)
        {
            for (Collider* collider : colliders)
                collider->CreateIfActive(this);
        }
        FreeInterpolationRecord();
        // With no actor left there is nothing to bring up to date, so the applied values are set
        // level with the wanted ones.
        m_AppliedCollisionDetection = m_CollisionDetection;
        m_AppliedDetectCollisions = m_DetectCollisions;
    }
    m_DepthNode.Unlink();
}

void Rigidbody::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    const bool active = gameObject != nullptr && gameObject->IsActiveInHierarchy();
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->SetRigidbodyTransformInterest(*this, active);
    // An inactive body still gets an actor, but one outside the scene.
    Create(active);
    if (m_Actor == nullptr)
        return;
    // Create returns early when a fitting actor already exists, and that actor may lag behind
    // fields that were changed directly. The setters bring it level.
    if ((mode & kDidLoadFromDisk) == 0)
    {
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        m_Actor->setLinearDamping(m_Drag);
        m_Actor->setAngularDamping(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        SetDetectCollisions(m_DetectCollisions);
    }
    UpdateInterpolationRegistration();
    if (active)
        PlaceAtTransform();
    if (!m_IsKinematic)
        m_KinematicTargetFromTransform = false;
    // On activation the transform's hierarchy is told to rebuild its colliders, now that the body
    // has its actor.
    if ((mode & kActivateAwakeFromLoad) != 0)
    {
        if (Transform* transform = GetTransform())
        {
            MessageData data;
            transform->SendMessageToHierarchy(kForceRecreateCollider, data);
        }
    }
    // Comes after Create because it reads m_InScene.
    UpdateDepthRegistration();
}

void Rigidbody::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
    {
        manager->ForgetTriggerPairsOfBody(*this);
        manager->SetRigidbodyTransformInterest(*this, false);
    }
    // Swaps the scene actor for one outside the scene, which keeps the body's state for a later
    // activation. When the game object is being destroyed this is skipped, as MainThreadCleanup
    // destroys the actor anyway.
    if (operation != kWillDestroyGameObjectDeactivate)
        Create(false);
    m_DepthNode.Unlink();
}

void Rigidbody::MainThreadCleanup()
{
    DestroyActor(false);
    m_AttachedColliders.Clear();
    Super::MainThreadCleanup();
}

void Rigidbody::Reset()
{
    Super::Reset();
    // With an actor the setters are used so that the kit follows; without one the fields are
    // enough, because Create reads them later.
    if (m_Actor != nullptr)
    {
        SetMass(1.0f);
        m_AngularDrag = 0.05f;
        m_Actor->setAngularDamping(0.05f);
        m_Drag = 0.0f;
        m_Actor->setLinearDamping(0.0f);
        SetConstraints(0);
        SetIsKinematic(false);
        SetUseGravity(true);
        SetCollisionDetectionMode(0);
    }
    else
    {
        m_Mass = 1.0f;
        m_AngularDrag = 0.05f;
        m_Drag = 0.0f;
        m_Constraints = 0;
        m_IsKinematic = false;
        m_UseGravity = true;
        m_CollisionDetection = 0;
        m_DetectCollisions = true;
        m_AppliedDetectCollisions = true;
        m_AppliedCollisionDetection = 0;
    }
    m_Interpolate = 0;
}

void Rigidbody::CheckConsistency()
{
    Super::CheckConsistency();
    // The negated comparison also catches NaN, which a plain less-than test would let through.
    if (!(m_Mass > kMinimumMass))
        m_Mass = kMinimumMass;
}

void Rigidbody::SetMass(float mass)
{
    // NaN fails the first comparison and so becomes the minimum mass.
    m_Mass = !(mass > kMinimumMass) ? kMinimumMass : (mass > kMaximumMass ? kMaximumMass : mass);
    if (m_Actor == nullptr)
        return;
    // An implicit tensor depends on the mass and is derived again; an explicit one is kept and
    // just the mass changes.
    if (m_ImplicitTensor)
        UpdateMassDistribution();
    else
        m_Actor->setMass(m_Mass);
}

void Rigidbody::SetDrag(float drag)
{
    // A value that is not finite is ignored and the old drag stays.
    if (!std::isfinite(drag))
        return;
    m_Drag = drag;
    if (m_Actor != nullptr)
        m_Actor->setLinearDamping(drag);
}

void Rigidbody::SetAngularDrag(float drag)
{
    if (!std::isfinite(drag))
        return;
    m_AngularDrag = drag;
    if (m_Actor != nullptr)
        m_Actor->setAngularDamping(drag);
}

void Rigidbody::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (m_Actor == nullptr)
        return;
    // Compared with the actor's flag, not the field: Create passes the field's own value in and
    // needs it applied to a fresh actor.
    const bool current = (m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0;
    if (current == kinematic)
        return;
    dynamic_array<Collider*> attached(kMemTempAlloc);
    attached.reserve(32);
    // Copied out first, so that rebuilding a collider cannot disturb the walk through the list.
    for (PhysicsListNode<Collider>* node = m_AttachedColliders.First(); node != m_AttachedColliders.End();
         node = node->next)
        attached.push_back(node->owner);
    // In both directions the shapes are rebuilt while the actor is kinematic: here before the flag
    // is cleared, below after it is set. This matters for triangle meshes, which the kit does not
    // simulate on a non-kinematic dynamic actor.
    if (!kinematic && m_InScene)
    {
        for (Collider* collider : attached)
            collider->CreateIfActive(nullptr);
    }
    m_Actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eKINEMATIC, kinematic);
    if (kinematic && m_InScene)
    {
        for (Collider* collider : attached)
            collider->CreateIfActive(nullptr);
    }
    UpdateInterpolationRegistration();
    // A kinematic actor receives just its mass, so one that turns dynamic needs its tensor and
    // centre derived now.
    UpdateMassDistribution();
    m_IsKinematic = (m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0;
    m_KinematicTargetFromTransform = false;
    if (!m_IsKinematic)
        WakeUpIfSleeping();
}

void Rigidbody::SetConstraints(int32_t constraints)
{
    if (constraints == m_Constraints)
        return;
    // Wakes the body only when a constraint is released, since it may now be free to move. From 6
    // to 2 the test gives 4 and wakes it; from 2 to 6 it gives 0.
    if ((m_Constraints & ~constraints) != 0)
        WakeUpIfSleeping();
    m_Constraints = constraints;
    // For a dynamic body with an implicit tensor this first derives the full tensor again, which
    // frees released axes, and then zeroes those still frozen.
    UpdateMassDistribution();
}

void Rigidbody::SetUseGravity(bool use)
{
    // A sleeping body would otherwise stay where it is when gravity comes on. The test needs the
    // old value, so the field is written last.
    if (use && !m_UseGravity)
        WakeUpIfSleeping();
    if (m_Actor != nullptr)
        m_Actor->setActorFlag(physx::PxActorFlag::eDISABLE_GRAVITY, !use);
    m_UseGravity = use;
}

void Rigidbody::SetCollisionDetectionMode(int32_t mode)
{
    // Compared with the applied mode, not the wanted one, so a field changed by loading still
    // reaches the actor.
    if (mode == m_AppliedCollisionDetection)
        return;
    m_CollisionDetection = mode;
    m_AppliedCollisionDetection = mode;
    if (m_Actor == nullptr)
        return;
    m_Actor->setRigidBodyFlag(physx::PxRigidBodyFlag::eENABLE_CCD, mode != 0);
    dynamic_array<Collider*> colliders(kMemTempAlloc);
    CollectShapeColliders(colliders);
    for (Collider* collider : colliders)
        collider->SetCollisionDetectionBits(mode);
}

void Rigidbody::SetDetectCollisions(bool detect)
{
    if (detect == m_AppliedDetectCollisions)
        return;
    m_DetectCollisions = detect;
    m_AppliedDetectCollisions = detect;
    if (m_Actor == nullptr)
        return;
    // Collision switching is done shape by shape, through the colliders found on the actor.
    dynamic_array<Collider*> colliders(kMemTempAlloc);
    CollectShapeColliders(colliders);
    for (Collider* collider : colliders)
        collider->SetCollisionsDisabled(!detect);
}

void Rigidbody::SetInterpolation(uint8_t mode)
{
    m_Interpolate = mode;
    UpdateInterpolationRegistration();
}

// Derives mass, centre and tensor from the shapes, leaving explicitly set parts alone. A kinematic
// body gets just its mass. A body without solid shapes gets a centre at the origin and a unit
// tensor for the parts that are implicit.
void Rigidbody::UpdateMassDistribution()
{
    if (m_Actor == nullptr)
        return;
    if ((m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0)
    {
        m_Actor->setMass(m_Mass);
        return;
    }
    if (!m_ImplicitTensor && !m_ImplicitCenterOfMass)
        return;
    ShapeList shapes(*m_Actor);
    // Triggers do not count: they add no mass, so a body with nothing else takes the fallback
    // below.
    bool hasSolid = false;
    for (physx::PxU32 i = 0; i < shapes.Count() && !hasSolid; ++i)
        hasSolid = (shapes[i]->getFlags() & physx::PxShapeFlag::eTRIGGER_SHAPE) == 0;
    if (hasSolid)
    {
        // Saved because the inertia call overwrites them. A null centre lets the kit work it out;
        // otherwise the saved one is passed in.
        const physx::PxTransform massPose = m_Actor->getCMassLocalPose();
        const physx::PxVec3 tensor = m_Actor->getMassSpaceInertiaTensor();
        const physx::PxVec3 centre = massPose.p;
        physx::PxRigidBodyExt::setMassAndUpdateInertia(*m_Actor, m_Mass, m_ImplicitCenterOfMass ? nullptr : &centre,
                                                       false);
        if (!m_ImplicitTensor)
        {
            // The explicit tensor and its rotation are put back, while the position comes from the
            // fresh result.
            const physx::PxTransform updated = m_Actor->getCMassLocalPose();
            m_Actor->setCMassLocalPose(physx::PxTransform(updated.p, massPose.q));
            m_Actor->setMassSpaceInertiaTensor(tensor);
        }
        // Must come after the tensor is written, or the zeroes for frozen axes would be lost.
        if (m_Constraints != 0)
            ApplyConstraints();
        return;
    }
    if (m_ImplicitCenterOfMass)
    {
        const physx::PxTransform massPose = m_Actor->getCMassLocalPose();
        m_Actor->setCMassLocalPose(physx::PxTransform(physx::PxVec3(0, 0, 0), massPose.q));
    }
    if (m_ImplicitTensor)
    {
        m_Actor->setMass(m_Mass);
        m_Actor->setMassSpaceInertiaTensor(physx::PxVec3(1, 1, 1));
        if (m_Constraints != 0)
            ApplyConstraints();
    }
}

void Rigidbody::SetCenterOfMass(const Vector3f& position)
{
    if (m_Actor == nullptr || !IsFiniteVector(position))
        return;
    const physx::PxTransform massPose = m_Actor->getCMassLocalPose();
    // Written to the actor before the update, because UpdateMassDistribution reads the explicit
    // centre back from there.
    m_Actor->setCMassLocalPose(physx::PxTransform(ToPx(position), massPose.q));
    m_ImplicitCenterOfMass = false;
    UpdateMassDistribution();
}

void Rigidbody::SetInertiaTensorRotation(const Quaternionf& rotation)
{
    m_ImplicitTensor = false;
    if (m_Actor == nullptr || !IsFiniteQuaternion(rotation))
        return;
    const physx::PxTransform massPose = m_Actor->getCMassLocalPose();
    m_Actor->setCMassLocalPose(physx::PxTransform(massPose.p, ToPx(rotation)));
}

void Rigidbody::SetInertiaTensor(const Vector3f& tensor)
{
    m_ImplicitTensor = false;
    // The negated test rejects NaN as well as small values; the finite check then catches
    // infinity.
    if (!(tensor.x > kMinimumTensor && tensor.y > kMinimumTensor && tensor.z > kMinimumTensor) ||
        !IsFiniteVector(tensor))
    {
        ErrorStringObject("Inertia tensor must be larger then zero in all coordinates.", GetInstanceID());
        return;
    }
    if (m_Actor != nullptr)
        m_Actor->setMassSpaceInertiaTensor(ToPx(tensor));
}

// Holds frozen position axes at the transform's place and stops motion along them, then freezes
// rotation axes through the inertia tensor. Needs both an actor and a transform.
void Rigidbody::ApplyConstraints()
{
    Transform* transform = GetTransform();
    if (m_Actor == nullptr || transform == nullptr)
        return;
    const physx::PxTransform massPose = m_Actor->getCMassLocalPose();
    Vector3f transformPosition;
    Quaternionf transformRotation;
    transform->GetWorldPositionAndRotation(transformPosition, transformRotation);
    const physx::PxTransform actorPose = m_Actor->getGlobalPose();
    physx::PxVec3 velocity = m_Actor->getLinearVelocity();

    // Both points are the world centre of mass, once by the transform and once by the actor.
    // Frozen axes take the first, free axes keep the second.
    const physx::PxVec3 fromTransform = ToPx(transformPosition) + ToPx(transformRotation).rotate(massPose.p);
    const physx::PxVec3 fromActor = actorPose.p + actorPose.q.rotate(massPose.p);
    physx::PxVec3 wanted = fromActor;
    const int32_t positionBits[3] = {kFreezePositionX, kFreezePositionY, kFreezePositionZ};
    for (int axis = 0; axis < 3; ++axis)
    {
        if ((m_Constraints & positionBits[axis]) != 0)
        {
            wanted[axis] = fromTransform[axis];
            velocity[axis] = 0.0f;
        }
    }
    const bool kinematic = (m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0;
    if (!kinematic)
        m_Actor->setLinearVelocity(velocity, false);

    if ((m_Constraints & kFreezeRotation) != 0)
    {
        // Angular velocity is in world space but the tensor is diagonal in the mass frame, so the
        // velocity is turned into that frame and back. Frozen rotation axes are therefore those of
        // the mass frame.
        const physx::PxQuat massFrame = actorPose.q * massPose.q;
        physx::PxVec3 w = massFrame.rotateInv(m_Actor->getAngularVelocity());
        physx::PxVec3 tensor = m_Actor->getMassSpaceInertiaTensor();
        const int32_t rotationBits[3] = {kFreezeRotationX, kFreezeRotationY, kFreezeRotationZ};
        bool changed = false;
        for (int axis = 0; axis < 3; ++axis)
        {
            // An axis already at zero is skipped, so repeated calls do not write the tensor and
            // velocity again.
            if ((m_Constraints & rotationBits[axis]) != 0 && tensor[axis] > 0.0f)
            {
                // The kit reads a zero component as infinite inertia, so no torque turns the body
                // about this axis. Freezing the second axis turns tensor (4, 5, 6) into (4, 0, 6)
                // and velocity (1, 2, 3) into (1, 0, 3).
                tensor[axis] = 0.0f;
                w[axis] = 0.0f;
                changed = true;
            }
        }
        if (changed)
        {
            m_Actor->setMassSpaceInertiaTensor(tensor);
            if (!kinematic)
                m_Actor->setAngularVelocity(massFrame.rotate(w), true);
        }
    }
    // Goes back from centre of mass to actor origin. With no rotation, an offset of 0.5, the
    // transform at x = 2 and the actor at 2.3, a frozen X gives 2.5 - 0.5 = 2.
    const physx::PxVec3 position = wanted - actorPose.q.rotate(massPose.p);
    m_Actor->setGlobalPose(physx::PxTransform(position, actorPose.q), false);
}

void Rigidbody::SetSpecialMessageMask(uint32_t mask)
{
    if (m_Actor == nullptr)
        return;
    const uint32_t bits = ContactReportFlagsForMask(mask);
    if ((mask & kStayTrigger.GetMaskBit()) != 0)
    {
        if (PhysicsManager* manager = GetPhysicsManagerIfExists())
            manager->PromoteTriggerPairsOfBody(*this);
    }
    ShapeList shapes(*m_Actor);
    for (physx::PxU32 i = 0; i < shapes.Count(); ++i)
    {
        physx::PxFilterData data = shapes[i]->getSimulationFilterData();
        // Keeps the low byte and replaces the upper 24 bits, so flags of an earlier mask do not
        // linger: 0x105 with bits 0x200 becomes 0x205.
        data.word0 = (data.word0 & 0xFF) | bits;
        shapes[i]->setSimulationFilterData(data);
    }
}

void Rigidbody::FreeInterpolationRecord()
{
    if (m_Interpolation == nullptr)
        return;
    // The list node lies inside the record, so it has to be unlinked before the memory goes.
    m_Interpolation->node.Unlink();
    DeleteWithLabel(m_Interpolation, kMemPhysics);
    m_Interpolation = nullptr;
}

void Rigidbody::UpdateInterpolationRegistration()
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    // A record exists only for an interpolating body in the scene, so this can be called after any
    // change to either condition.
    if (m_Interpolate == 0 || !m_InScene || manager == nullptr)
    {
        FreeInterpolationRecord();
        return;
    }
    if (m_Interpolation == nullptr)
    {
        m_Interpolation = VIREL_NEW(RigidbodyInterpolationRecord, kMemPhysics)();
        m_Interpolation->body = this;
        m_Interpolation->node.owner = m_Interpolation;
    }
    manager->LinkInterpolation(*m_Interpolation);
}

void Rigidbody::UpdateDepthRegistration()
{
    // Unlinked first, so a body whose depth changed leaves its old bucket, and one outside the
    // scene ends up in none.
    m_DepthNode.Unlink();
    Transform* transform = GetTransform();
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (m_InScene && transform != nullptr && manager != nullptr)
        manager->PlaceInDepthBucket(transform->GetDepth(), m_DepthNode);
}

void Rigidbody::WakeUpIfSleeping()
{
    // Create sets m_InScene before it adds the actor, so the actor's own scene is tested too; the
    // kit allows waking only for actors in a scene.
    if (m_Actor == nullptr || !m_InScene || m_Actor->getScene() == nullptr)
        return;
    if ((m_Actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0)
        return;
    if (m_Actor->isSleeping())
        m_Actor->wakeUp();
}

bool Rigidbody::IsSleeping() const
{
    return m_Actor != nullptr && m_Actor->isSleeping();
}
