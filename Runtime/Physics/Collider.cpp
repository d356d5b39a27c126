/*
 * Gives an active and enabled collider one kit shape and keeps its flags, filter data, pose and
 * material up to date. A subclass computes the geometry in Create and hands it to
 * CreateWithGeometry, which hangs the shape on the actor of the nearest active Rigidbody above it,
 * or on a static actor made for this collider alone. The actor's userData tells the two apart:
 * null means the static actor, which DestroyShape releases, and otherwise it is the Rigidbody that
 * owns the actor. Setters store their value even without a shape, and AttachShape applies it when
 * a shape is made. Changes that affect a body's mass end in UpdateBodyMass.
 */
#include "Runtime/Physics/Collider.h"

#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>

MessageDescriptor kForceRecreateCollider("ForceRecreateCollider", kMessageNoOptions);

namespace
{
const physx::PxShapeFlags kCreationShapeFlags =
    physx::PxShapeFlag::eVISUALIZATION | physx::PxShapeFlag::eSCENE_QUERY_SHAPE | physx::PxShapeFlag::eSIMULATION_SHAPE;

void OnLayersChangedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<Collider*>(receiver)->OnLayersChanged();
}

void OnForceRecreateHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<Collider*>(receiver)->OnForceRecreate();
}

// The filter data have only 32-bit words, so the collider's address is split over word1 and word3.
// An address of 0x00007F1234567890 gives 0x34567890 here and 0x00007F12 in AddressHigh.
uint32_t AddressLow(const Collider* collider)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(collider) & 0xFFFFFFFFu);
}

uint32_t AddressHigh(const Collider* collider)
{
    // Widened to 64 bits before the shift, because shifting a 32-bit value by 32 is undefined;
    // with 32-bit pointers the result is 0.
    return static_cast<uint32_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(collider)) >> 32) & 0xFFFFFFFFu);
}

// Null both for no actor and for a collider's own static actor, whose userData is null.
Rigidbody* BodyOfActor(const physx::PxRigidActor* actor)
{
    return actor != nullptr ? static_cast<Rigidbody*>(actor->userData) : nullptr;
}
} // namespace

// Copies the shape's geometry into the member of the matching type and points m_Geometry at it.
// The pointer leads into this object, so it must not be used after the object is gone. A type not
// listed, or a getter that fails, leaves m_Geometry unset here.
ShapeGeometry::ShapeGeometry(const physx::PxShape& shape)
{
    switch (shape.getGeometryType())
    {
    case physx::PxGeometryType::eBOX:
        if (shape.getBoxGeometry(m_Box))
            m_Geometry = &m_Box;
        break;
    case physx::PxGeometryType::eSPHERE:
        if (shape.getSphereGeometry(m_Sphere))
            m_Geometry = &m_Sphere;
        break;
    case physx::PxGeometryType::eCAPSULE:
        if (shape.getCapsuleGeometry(m_Capsule))
            m_Geometry = &m_Capsule;
        break;
    case physx::PxGeometryType::eCONVEXMESH:
        if (shape.getConvexMeshGeometry(m_Convex))
            m_Geometry = &m_Convex;
        break;
    case physx::PxGeometryType::eTRIANGLEMESH:
        if (shape.getTriangleMeshGeometry(m_Mesh))
            m_Geometry = &m_Mesh;
        break;
    case physx::PxGeometryType::eHEIGHTFIELD:
        if (shape.getHeightFieldGeometry(m_HeightField))
            m_Geometry = &m_HeightField;
        break;
    default:
        break;
    }
}

physx::PxBounds3 GetShapeWorldBounds(const physx::PxShape& shape, const physx::PxTransform& pose)
{
    const ShapeGeometry geometry(shape);
    // The 1.0 keeps the kit from inflating the bounds. When no geometry could be read, the result
    // is a box without volume at the position of the pose.
    if (geometry.Get() != nullptr)
        return physx::PxGeometryQuery::getWorldBounds(*geometry.Get(), pose, 1.0f);
    physx::PxBounds3 bounds;
    bounds.minimum = pose.p;
    bounds.maximum = pose.p;
    return bounds;
}

namespace
{
void WarnNonFinite(const Object& owner, const char* field)
{
    core::string message(owner.GetClassName(), kMemTempAlloc);
    message += ": the stored ";
    message += field;
    message += " is not finite; its default is used";
    WarningStringObject(message.c_str(), owner.GetInstanceID());
}
} // namespace

bool KeepFiniteOrWarn(float& value, float fallback, const Object& owner, const char* field)
{
    if (std::isfinite(value))
        return true;
    value = fallback;
    WarnNonFinite(owner, field);
    return false;
}

bool KeepFiniteOrWarn(Vector3f& value, const Vector3f& fallback, const Object& owner, const char* field)
{
    // One bad component replaces the whole vector: (NaN, 2, 3) becomes the fallback, not a mix of
    // the two. The return value tells whether the stored value was kept.
    if (IsFiniteVector(value))
        return true;
    value = fallback;
    WarnNonFinite(owner, field);
    return false;
}

// Picks the contact report bits for a set of supported messages. Stay is tested first because its
// value holds all the bits of the enter and exit value plus one more. The low byte is zero in each
// result, which leaves room for the layer: 0x21C00 with layer 5 makes a word0 of 0x21C05.
uint32_t ContactReportFlagsForMask(uint32_t mask)
{
    if ((mask & kStayContact.GetMaskBit()) != 0)
        return 0x21C00;
    if ((mask & (kEnterContact.GetMaskBit() | kExitContact.GetMaskBit())) != 0)
        return 0x21400;
    return 0;
}

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Collider, "", Collider::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Collider)

Collider::Collider(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Shape(nullptr), m_IsTrigger(false), m_Enabled(true), m_Registered(false),
      m_ContactOffset(0.0f), m_IgnoredColliders(label)
{
    // Taken once: later changes of the setting reach only new colliders.
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        m_ContactOffset = manager->GetDefaultContactOffset();
}

Collider::~Collider() = default;

// Registered for the Collider type with handlers that call the collider's own methods. Without a
// dispatch table nothing is registered.
void Collider::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kLayersChanged, &OnLayersChangedHandler);
        table->RegisterHandler(GetTypeStatic(), kForceRecreateCollider, &OnForceRecreateHandler);
    }
}

Transform* Collider::GetTransform() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

bool Collider::IsActiveAndEnabled() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr && gameObject->IsActiveInHierarchy() && GetEnabled();
}

void Collider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // An inactive or disabled collider must have no shape, so one left from before is removed and
    // nothing else is done.
    if (!IsActiveAndEnabled())
    {
        DestroyShape();
        return;
    }
    // m_Registered keeps repeated loads from registering the interest twice. It stays false when
    // there is no manager, so a later call tries again.
    if (!m_Registered)
    {
        if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        {
            manager->RegisterColliderTransformInterest(*this, true);
            m_Registered = true;
        }
    }
    // CreateIfNeeded skips a collider that has a shape, so the loaded material and trigger state
    // are applied to it here.
    if (m_Shape != nullptr)
    {
        SetMaterial(m_Material.GetInstanceID());
        SetIsTrigger(m_IsTrigger);
    }
    CreateIfNeeded();
    UpdateBodyMass();
}

void Collider::MainThreadCleanup()
{
    // Copy: each of them removes this collider from its own list, never from ours.
    dynamic_array<Collider*> ignored(m_IgnoredColliders, kMemTempAlloc);
    // The other colliders hold plain pointers to this one, which would dangle after its deletion,
    // so each one listed here is told to drop it.
    for (Collider* other : ignored)
        other->IgnoreCollision(this, false);
    m_IgnoredColliders.clear();
    // A collider deleted without being deactivated first must not leave its shape behind with
    // a pointer to it, nor trigger pairs that name it.
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->ForgetTriggerPairsOfCollider(*this);
    DestroyShape();
    Super::MainThreadCleanup();
}

void Collider::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    if (m_Registered && GetGameObjectPtr() != nullptr)
    {
        if (PhysicsManager* manager = GetPhysicsManagerIfExists())
            manager->RegisterColliderTransformInterest(*this, false);
    }
    // Cleared even when no interest was withdrawn, so that the next AwakeFromLoad registers the
    // collider again.
    m_Registered = false;
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->ForgetTriggerPairsOfCollider(*this);
    DestroyShape();
}

void Collider::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    // Trigger pairs that name this collider are dropped while the collider still has its shape.
    if (!enabled)
    {
        if (PhysicsManager* manager = GetPhysicsManagerIfExists())
            manager->ForgetTriggerPairsOfCollider(*this);
    }
    // Any old shape goes in both cases; CreateIfNeeded then builds a new one only if the collider
    // is active and enabled.
    DestroyShape();
    CreateIfNeeded();
}

// The body whose actor holds the shape now. FindAttachedRigidbody gives the one the hierarchy
// calls for, and the two can differ after a change of parent or of components.
Rigidbody* Collider::GetRigidbody() const
{
    return m_Shape != nullptr ? BodyOfActor(m_Shape->getActor()) : nullptr;
}

Rigidbody* Collider::FindAttachedRigidbody(Rigidbody* excluded) const
{
    // The walk starts at the collider's own object, so a body there wins over one on a parent. A
    // body that is excluded or inactive is passed over and the walk goes on: with bodies on B and
    // its parent A, excluding B gives A.
    for (const Transform* t = GetTransform(); t != nullptr; t = t->GetParent())
    {
        GameObject* gameObject = t->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        Rigidbody* body = gameObject->QueryComponent<Rigidbody>();
        if (body != nullptr && body != excluded && gameObject->IsActiveInHierarchy())
            return body;
    }
    return nullptr;
}

// Calls Create even when there is a shape, leaving it to the subclass to remove the old one;
// CreateIfNeeded acts only when there is none.
void Collider::CreateIfActive(Rigidbody* excluded)
{
    if (IsActiveAndEnabled())
        Create(excluded);
}

void Collider::CreateIfNeeded()
{
    if (m_Shape == nullptr && IsActiveAndEnabled())
        Create(nullptr);
}

void Collider::ReCreate()
{
    if (m_Shape == nullptr)
        return;
    DestroyShape();
    Create(nullptr);
}

void Collider::ReCreateIfRigidbodyChanged()
{
    // Rebuilds only if the body found in the hierarchy is not the one that holds the shape. A
    // collider without a shape is left alone, as it looks for its body when it is created.
    if (m_Shape != nullptr && GetRigidbody() != FindAttachedRigidbody(nullptr))
        ReCreate();
}

// Unlike ReCreate, this also makes a shape for an active collider that has none.
void Collider::OnForceRecreate()
{
    if (IsActiveAndEnabled())
        Create(nullptr);
}

// Falls back to the default both when no material is set and when the set one has no kit material.
// The result can still be null, in which case AttachShape makes no shape.
physx::PxMaterial* Collider::ResolveKitMaterial() const
{
    if (PhysicMaterial* material = m_Material.Get())
    {
        if (material->GetKitMaterial() != nullptr)
            return material->GetKitMaterial();
    }
    return GetDefaultKitMaterial();
}

// Makes the shape on a body's actor or on a new static actor. On any failure m_Shape stays null,
// so callers must test it afterwards. A shape the collider already has must be destroyed before
// the call, since m_Shape is overwritten.
void Collider::CreateWithGeometry(const physx::PxGeometry& geometry, Rigidbody* excluded)
{
    physx::PxPhysics* physics = GetPhysicsKit();
    physx::PxScene* scene = GetPhysicsScene();
    if (physics == nullptr || scene == nullptr)
        return;
    Rigidbody* body = FindAttachedRigidbody(excluded);
    if (physics->getNbShapes() >= kMaxShapes)
    {
        ErrorStringObject("Could not create Collider. You cannot have more than 262143 Colliders enabled in total, "
                          "including Tree Colliders. Try to disable some Colliders or merge adjacent Colliders "
                          "together.",
                          GetInstanceID());
        return;
    }
    const char* kActorError =
        "Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?";
    if (body == nullptr)
    {
        physx::PxRigidStatic* actor = physics->createRigidStatic(physx::PxTransform());
        if (actor == nullptr)
        {
            ErrorStringObject(kActorError, GetInstanceID());
            return;
        }
        // Set before AttachShape, which reads it through BodyOfActor to decide whether a body's
        // messages count too. DestroyShape later relies on the null to release the actor.
        actor->userData = nullptr;
        AttachShape(geometry, *actor, 0, false);
        // Without a shape nothing would refer to the new actor any more, so it is released at
        // once.
        if (m_Shape == nullptr)
        {
            actor->release();
            return;
        }
        // Posed before it is added, so the actor enters the scene at its final place and not at
        // the identity pose it was created with.
        UpdateStaticActorPose();
        scene->addActor(*actor);
        if (GameObject* gameObject = GetGameObjectPtr())
            SetSpecialMessageMask(gameObject->GetSupportedMessages());
        return;
    }
    body->Create(true);
    physx::PxRigidDynamic* actor = body->GetActor();
    if (actor == nullptr)
    {
        ErrorStringObject(kActorError, GetInstanceID());
        return;
    }
    AttachShape(geometry, *actor, body->GetCollisionDetectionMode(), !body->GetDetectCollisions());
    if (m_Shape == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    if (Transform* bodyTransform = body->GetTransform())
    {
        // If the relative pose cannot be computed, the shape keeps the local pose it was created
        // with.
        if (ComputePoseRelativeToBody(*bodyTransform, position, rotation))
            m_Shape->setLocalPose(ToPxPose(position, rotation));
    }
    // Comes last, when the body has the shape with its final geometry and pose.
    body->UpdateMassDistribution();
}

// Creates the shape and writes its whole state. In the simulation data, word0 holds the layer in
// its low byte and the contact report bits above it, word1 and word3 hold the collider's address,
// and word2 holds the kind of actor and the collision switches. The query data carry the same
// word0 and address but a zero word2.
void Collider::AttachShape(const physx::PxGeometry& geometry, physx::PxRigidActor& actor, int32_t mode, bool disabled)
{
    physx::PxMaterial* material = ResolveKitMaterial();
    if (material == nullptr)
        return;
    m_Shape = actor.createShape(geometry, *material, kCreationShapeFlags);
    if (m_Shape == nullptr)
        return;
    // The way back from a kit shape to its collider.
    m_Shape->userData = this;
    RewriteShapeFlags(m_IsTrigger);

    GameObject* gameObject = GetGameObjectPtr();
    const uint32_t layer = gameObject != nullptr ? gameObject->GetLayer() & 0xFF : 0;
    uint32_t mask = gameObject != nullptr ? gameObject->GetSupportedMessages() : 0;
    // Contacts of this shape concern the body's object as well, so reports are asked for if either
    // object supports the message.
    if (Rigidbody* body = BodyOfActor(&actor))
    {
        if (GameObject* bodyObject = body->GetGameObjectPtr())
            mask |= bodyObject->GetSupportedMessages();
    }
    const uint32_t word0 = layer | ContactReportFlagsForMask(mask);
    const uint32_t word2 =
        actor.getConcreteType() == physx::PxConcreteType::eRIGID_DYNAMIC ? kDynamicActorBit : kStaticActorBit;
    m_Shape->setSimulationFilterData(physx::PxFilterData(word0, AddressLow(this), word2, AddressHigh(this)));
    m_Shape->setQueryFilterData(physx::PxFilterData(word0, AddressLow(this), 0, AddressHigh(this)));
    m_Shape->setRestOffset(0.0f);
    // The kit requires a contact offset above the rest offset, which is 0 here. An offset of 0,
    // left when no manager existed at construction, keeps the kit's own value.
    if (m_ContactOffset > 0.0f)
        m_Shape->setContactOffset(m_ContactOffset);
    // These two change bits inside word2, so they must follow the call that writes the filter data
    // as a whole.
    SetCollisionsDisabled(disabled);
    SetCollisionDetectionBits(mode);
}

// Works out the flags in a local value and sets them in one call, because the kit does not allow a
// shape to be a simulation shape and a trigger at the same time. Both kinds stay visible to scene
// queries.
void Collider::RewriteShapeFlags(bool trigger)
{
    if (m_Shape == nullptr)
        return;
    physx::PxShapeFlags flags = m_Shape->getFlags();
    if (trigger)
    {
        flags &= static_cast<physx::PxShapeFlags>(
            ~(physx::PxShapeFlag::eSIMULATION_SHAPE | physx::PxShapeFlag::eTRIGGER_SHAPE));
        flags |= physx::PxShapeFlag::eSCENE_QUERY_SHAPE | physx::PxShapeFlag::eTRIGGER_SHAPE;
    }
    else
    {
        flags |= physx::PxShapeFlag::eSIMULATION_SHAPE;
        physx::PxRigidActor* actor = m_Shape->getActor();
        const physx::PxGeometryType::Enum type = m_Shape->getGeometryType();
        // The kit does not simulate triangle meshes or height fields on a dynamic body that is not
        // kinematic. Such a shape loses the simulation flag and serves scene queries only.
        if (actor != nullptr && actor->getConcreteType() == physx::PxConcreteType::eRIGID_DYNAMIC &&
            (static_cast<physx::PxRigidDynamic*>(actor)->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) ==
                0 &&
            (type == physx::PxGeometryType::eTRIANGLEMESH || type == physx::PxGeometryType::eHEIGHTFIELD))
            flags &= static_cast<physx::PxShapeFlags>(~physx::PxShapeFlag::eSIMULATION_SHAPE);
        flags &= static_cast<physx::PxShapeFlags>(~physx::PxShapeFlag::eTRIGGER_SHAPE);
        flags |= physx::PxShapeFlag::eSCENE_QUERY_SHAPE;
    }
    m_Shape->setFlags(flags);
}

void Collider::SetCollisionsDisabled(bool disabled)
{
    if (m_Shape == nullptr)
        return;
    physx::PxFilterData data = m_Shape->getSimulationFilterData();
    data.word2 = disabled ? (data.word2 | kCollisionsDisabledBit) : (data.word2 & ~kCollisionsDisabledBit);
    m_Shape->setSimulationFilterData(data);
}

void Collider::SetCollisionDetectionBits(int32_t mode)
{
    if (m_Shape == nullptr)
        return;
    physx::PxFilterData data = m_Shape->getSimulationFilterData();
    data.word2 &= ~kContinuousDynamicBits;
    // Mode 1 and mode 2 each add their own bits; any other mode, such as the 0 passed for static
    // actors, adds none.
    if (mode == 1)
        data.word2 |= kContinuousStaticBits;
    else if (mode == 2)
        data.word2 |= kContinuousDynamicBits;
    m_Shape->setSimulationFilterData(data);
}

void Collider::DestroyShape()
{
    if (m_Shape == nullptr)
        return;
    physx::PxRigidActor* actor = m_Shape->getActor();
    // A null userData marks the static actor made for this collider alone, and releasing it takes
    // the shape with it. A body's actor stays alive and only loses the shape.
    if (actor != nullptr && actor->userData == nullptr)
        actor->release();
    else if (actor != nullptr)
    {
        // The kit keeps a body it changed in a list until its next step, and a shape detached
        // from a body in a scene can leave the body listed twice, so that a later release
        // leaves it listed: the shape leaves while the body is out of the scene instead.
        physx::PxScene* scene = actor->getScene();
        if (scene != nullptr)
            scene->removeActor(*actor, true);
        actor->detachShape(*m_Shape, true);
        if (scene != nullptr)
            scene->addActor(*actor);
    }
    m_Shape = nullptr;
}

// Expresses the shape's world pose in the body's space by undoing the body's translation and then
// its rotation. A shape at (12, 1, 0) on an unrotated body at (10, 0, 0) gets (2, 1, 0). The
// outputs are written before they are checked, so they must not be used when the result is false.
bool Collider::ComputePoseRelativeToBody(const Transform& bodyTransform, Vector3f& position, Quaternionf& rotation)
{
    Transform* own = GetTransform();
    if (own == nullptr)
        return false;
    Vector3f worldPosition;
    Quaternionf worldRotation;
    GetShapeWorldPose(*own, worldPosition, worldRotation);
    Vector3f bodyPosition;
    Quaternionf bodyRotation;
    bodyTransform.GetWorldPositionAndRotation(bodyPosition, bodyRotation);
    const Quaternionf inverse = Inverse(bodyRotation);
    position = RotateVectorByQuat(inverse, worldPosition - bodyPosition);
    rotation = inverse * worldRotation;
    if (!IsFiniteVector(position) || !IsFiniteQuaternion(rotation))
    {
        const core::string path = GetHierarchyPathMessage(this);
        core::string message("Infinity or NaN floating point numbers appear when calculating the transform matrix "
                             "for a Collider. ",
                             kMemTempAlloc);
        message += path;
        ErrorStringObject(message.c_str(), GetInstanceID());
        return false;
    }
    return true;
}

void Collider::SetShapeLocalPose(const Vector3f& position, const Quaternionf& rotation)
{
    if (m_Shape == nullptr)
        return;
    m_Shape->setLocalPose(ToPxPose(position, rotation));
    physx::PxRigidActor* actor = m_Shape->getActor();
    // The kit accepts wakeUp only for a body that is in a scene and not kinematic. A sleeping body
    // is woken because its shape has moved.
    if (actor != nullptr && actor->getConcreteType() == physx::PxConcreteType::eRIGID_DYNAMIC &&
        actor->getScene() != nullptr)
    {
        physx::PxRigidDynamic* dynamic = static_cast<physx::PxRigidDynamic*>(actor);
        if ((dynamic->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) == 0)
            dynamic->wakeUp();
    }
}

// The pose of a collider without an offset; the box and the capsule override it to add their
// centre.
void Collider::GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const
{
    transform.GetWorldPositionAndRotation(position, rotation);
}

void Collider::UpdateStaticActorPose()
{
    Transform* transform = GetTransform();
    if (m_Shape == nullptr || transform == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    GetShapeWorldPose(*transform, position, rotation);
    if (!IsFiniteVector(position) || !IsFiniteQuaternion(rotation))
        return; // the kit never sees a pose that is not finite
    // The static actor itself moves, while the shape's local pose stays as it was created.
    if (physx::PxRigidActor* actor = m_Shape->getActor())
        actor->setGlobalPose(ToPxPose(position, rotation), true);
}

void Collider::TransformChanged(int forceMassUpdate)
{
    if (m_Shape == nullptr)
        return;
    Rigidbody* body = GetRigidbody();
    if (body == nullptr)
    {
        UpdateStaticActorPose();
        return;
    }
    Vector3f position;
    Quaternionf rotation;
    if (Transform* bodyTransform = body->GetTransform())
    {
        if (ComputePoseRelativeToBody(*bodyTransform, position, rotation))
            SetShapeLocalPose(position, rotation);
    }
    // A collider on a child object can move relative to the body, which shifts the mass. One on
    // the body's own object moves along with it, so the mass is redone only on request, as when
    // the centre changes.
    if (body->GetGameObjectPtr() != GetGameObjectPtr() || forceMassUpdate != 0)
        UpdateBodyMass();
}

void Collider::UpdateBodyMass()
{
    if (Rigidbody* body = GetRigidbody())
        body->UpdateMassDistribution();
}

// Swaps the geometry in place, so the shape keeps its actor, flags and filter data. The kit
// requires the new geometry to be of the same type as the old one.
void Collider::ReplaceGeometry(const physx::PxGeometry& geometry)
{
    if (m_Shape == nullptr)
        return;
    m_Shape->setGeometry(geometry);
    UpdateBodyMass();
}

void Collider::SetMaterial(int32_t instanceId)
{
    // Stored even without a shape; AttachShape resolves it when one is made.
    m_Material = PPtr<PhysicMaterial>(instanceId);
    if (m_Shape == nullptr)
        return;
    physx::PxMaterial* material = ResolveKitMaterial();
    if (material != nullptr)
        m_Shape->setMaterials(&material, 1);
}

void Collider::SetIsTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    if (m_Shape == nullptr)
        return;
    RewriteShapeFlags(trigger);
    UpdateBodyMass();
}

void Collider::SetSpecialMessageMask(uint32_t mask)
{
    // Only for colliders without a body. On a body the report bits also cover the messages of the
    // body's object, and writing this object's mask alone would lose them.
    if (m_Shape == nullptr || GetRigidbody() != nullptr)
        return;
    if ((mask & kStayTrigger.GetMaskBit()) != 0)
    {
        if (PhysicsManager* manager = GetPhysicsManagerIfExists())
            manager->PromoteTriggerPairsOfCollider(*this);
    }
    physx::PxFilterData data = m_Shape->getSimulationFilterData();
    // The report bits are replaced and the layer in the low byte is kept.
    data.word0 = ContactReportFlagsForMask(mask) | (data.word0 & 0xFF);
    m_Shape->setSimulationFilterData(data);
}

void Collider::OnLayersChanged()
{
    if (m_Shape == nullptr)
        return;
    GameObject* gameObject = GetGameObjectPtr();
    const uint32_t layer = gameObject != nullptr ? gameObject->GetLayer() & 0xFF : 0;
    physx::PxFilterData simulation = m_Shape->getSimulationFilterData();
    physx::PxFilterData query = m_Shape->getQueryFilterData();
    // The reverse of SetSpecialMessageMask: the layer changes and the report bits stay. A word0 of
    // 0x21C05 moved to layer 8 becomes 0x21C08.
    const uint32_t word0 = layer | (simulation.word0 & 0xFFFFFF00u);
    m_Shape->setSimulationFilterData(physx::PxFilterData(word0, AddressLow(this), simulation.word2, AddressHigh(this)));
    m_Shape->setQueryFilterData(physx::PxFilterData(word0, AddressLow(this), query.word2, AddressHigh(this)));
}

// Changes only this collider's list, so a caller that wants both sides to know must call it on
// each of them. The list is sorted by address and holds no duplicates, which the binary search
// here and in IsIgnoring depends on.
void Collider::IgnoreCollision(Collider* other, bool ignore)
{
    if (other == this || other == nullptr)
        return;
    // Setting the data again makes the kit filter the shape's pairs anew.
    if (m_Shape != nullptr)
        m_Shape->setSimulationFilterData(m_Shape->getSimulationFilterData());
    Collider** begin = m_IgnoredColliders.begin();
    Collider** end = m_IgnoredColliders.end();
    Collider** at = std::lower_bound(begin, end, other);
    const bool present = at != end && *at == other;
    if (ignore && !present)
    {
        // Taken as an index because push_back may move the storage and leave the pointers invalid.
        // Inserting B into [A, C, D] grows the list by one, shifts D and C up and writes B at
        // index 1.
        const size_t index = static_cast<size_t>(at - begin);
        m_IgnoredColliders.push_back(nullptr);
        for (size_t i = m_IgnoredColliders.size() - 1; i > index; --i)
            m_IgnoredColliders[i] = m_IgnoredColliders[i - 1];
        m_IgnoredColliders[index] = other;
    }
    else if (!ignore && present)
    {
        const size_t index = static_cast<size_t>(at - begin);
        // Closes the gap by shifting, since moving the last entry into it would break the order.
        for (size_t i = index; i + 1 < m_IgnoredColliders.size(); ++i)
            m_IgnoredColliders[i] = m_IgnoredColliders[i + 1];
        m_IgnoredColliders.pop_back();
    }
}

bool Collider::IsIgnoring(const Collider* other) const
{
    Collider* const* begin = m_IgnoredColliders.begin();
    Collider* const* end = m_IgnoredColliders.end();
    // The cast only gives the key the element type of the list; nothing is changed through it. A
    // null key is never found, as null is not added to the list.
    Collider* key = const_cast<Collider*>(other);
    Collider* const* at = std::lower_bound(begin, end, key);
    return at != end && *at == other;
}

AABB Collider::GetBounds()
{
    Transform* transform = GetTransform();
    // Without a shape the result is an empty box at the transform's position, or at the origin
    // when there is no transform.
    if (m_Shape == nullptr)
        return AABB(transform != nullptr ? transform->GetWorldPosition() : Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // Must come before the actor's pose is read, so that the bounds follow transform changes this
    // call passes on.
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->SyncTransformsIfAuto();
    physx::PxRigidActor* actor = m_Shape->getActor();
    const physx::PxTransform pose = actor->getGlobalPose() * m_Shape->getLocalPose();
    const physx::PxBounds3 bounds = GetShapeWorldBounds(*m_Shape, pose);
    // The box is given as centre and half size: bounds from (1, 0, 0) to (3, 4, 6) give centre (2,
    // 2, 3) and extents (1, 2, 3).
    return AABB(FromPx(bounds.getCenter()), FromPx(bounds.getExtents()));
}
