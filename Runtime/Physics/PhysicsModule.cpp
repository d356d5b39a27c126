/*
 * Sets up the physics interface object and answers the calls made through it. A start-up record
 * leads to the registration function, which queues lifecycle callbacks; the initialise callback
 * makes the object and publishes it, and the cleanup callback withdraws and frees it. The object
 * adds no fields of its own: calls that need the physics manager or the physics kit fetch it
 * afresh and cope with its absence. The larger methods translate between forms: colliders into
 * plain shapes, contact pairs into managed collision objects, and byte blocks into kit meshes.
 */
#include "Runtime/Physics/PhysicsModule.h"

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxHeightField.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/CapsuleCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/MeshCooking.h"
#include "Runtime/Physics/PhysicsEvents.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/ScriptCollision.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>

namespace
{
// Set on the first registration and not cleared again, so the callbacks enter the lists a single
// time even after the module has been cleaned up.
bool s_Registered = false;
// Owned here from CreatePhysicsModule to CleanupPhysicsModule; the interface slot is given the
// same pointer but does not free it.
PhysicsModule* s_Module = nullptr;

void RegisteredPhysicsModule() {}

void CreatePhysicsModule()
{
    // A second initialise keeps the object already published; overwriting the pointer would leak
    // it.
    if (s_Module != nullptr)
        return;
    s_Module = VIREL_NEW(PhysicsModule, kMemPhysics)();
    SetPhysicsInterface(s_Module);
}

void CleanupPhysicsModule()
{
    if (s_Module == nullptr)
        return;
    // The slot is cleared before the delete, so that it does not point at a freed object.
    SetPhysicsInterface(nullptr);
    VIREL_DELETE(s_Module, kMemPhysics);
    // Null again, so a later initialise callback makes a new module instead of returning early.
    s_Module = nullptr;
}

// Adapts the parameterless registration function to the signature a start-up record calls. The
// data pointer is unused, which is why the record passes null.
void AddPhysicsModule(void*)
{
    RegisterPhysicsModuleInterface();
}

// An absent object gives 0, so a contact point can carry a missing collider without a null check
// at the call.
int32_t InstanceIdOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

ScriptingObjectPtr ScriptObjectOf(Object* object)
{
    return object != nullptr ? ManagedRuntime::GetOrCreateManagedObject(object) : nullptr;
}
} // namespace

void RegisterPhysicsModuleInterface()
{
    if (s_Registered)
        return;
    s_Registered = true;
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    table->registeredCallbacks.Register(&RegisteredPhysicsModule);
    table->initializeCallbacks.Register(&CreatePhysicsModule);
    table->cleanupCallbacks.Register(&CleanupPhysicsModule);
}

void RegisterPhysicsModuleInterfaceRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&AddPhysicsModule, nullptr, 0);
}

void PhysicsModule::OverlapBox(const Vector3f& centre, const Vector3f& halfExtents, const Quaternionf& rotation,
                               int32_t layerMask, int32_t triggerInteraction, PhysicsOverlapCallback& callback)
{
    // Without a manager the callback is not called, which a caller sees as no overlaps. The
    // trigger rule is cast unchecked, so it must already be a QueryTriggerInteraction value from 0
    // to 2.
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->OverlapBox(centre, halfExtents, rotation, layerMask,
                            static_cast<QueryTriggerInteraction>(triggerInteraction), callback);
}

// Describes a collider as a box, sphere, capsule or mesh. The result is built in a local record
// and copied out at the end, so on a false return out keeps what the caller had in it.
bool PhysicsModule::GetColliderPrimitive(Object* object, ColliderPrimitive& out)
{
    if (object == nullptr || !object->Is<Collider>())
        return false;
    Collider& collider = static_cast<Collider&>(*object);
    Transform* transform = collider.GetTransform();
    if (transform == nullptr)
        return false;
    const Quaternionf rotation = transform->GetWorldRotation();
    // The kind starts as mesh, so the mesh branch leaves it alone and the other branches overwrite
    // it.
    ColliderPrimitive record = {&collider, kColliderPrimitiveMesh, Vector3f(0, 0, 0),
                                rotation,  Vector3f(0, 0, 0),      nullptr};
    if (collider.Is<BoxCollider>())
    {
        BoxCollider& box = static_cast<BoxCollider&>(collider);
        record.kind = kColliderPrimitiveBox;
        record.centre = box.GetGlobalCenter();
        // Half extents doubled give full edge lengths: (0.5, 1, 2) becomes (1, 2, 4).
        record.size = box.ComputeHalfExtents(Vector3f(1, 1, 1)) * 2.0f;
    }
    else if (collider.Is<SphereCollider>())
    {
        SphereCollider& sphere = static_cast<SphereCollider&>(collider);
        const Vector3f scale = transform->GetLossyWorldScale();
        // A sphere stays round under uneven scale, so the largest absolute axis counts. Scale (1,
        // -3, 2) gives 3, and radius 0.5 then gives a diameter of 2 * 0.5 * 3 = 3.
        const float largest = std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
        const float diameter = 2.0f * std::fabs(sphere.GetRadius()) * largest;
        record.kind = kColliderPrimitiveSphere;
        record.centre = sphere.GetGlobalCenter();
        record.size = Vector3f(diameter, diameter, diameter);
    }
    else if (collider.Is<CapsuleCollider>())
    {
        CapsuleCollider& capsule = static_cast<CapsuleCollider&>(collider);
        float radius = 0.0f;
        float length = 0.0f;
        capsule.ComputeRadiusAndHeight(Vector3f(1, 1, 1), radius, length);
        record.kind = kColliderPrimitiveCapsule;
        record.centre = capsule.GetGlobalCenter();
        // The primitive stands along Y; the capsule's own axis is X, Y or Z.
        if (capsule.GetDirection() == 0)
            record.rotation = rotation * AxisAngleToQuaternion(Vector3f(0, 0, 1), -1.5707964f);
        else if (capsule.GetDirection() == 2)
            record.rotation = rotation * AxisAngleToQuaternion(Vector3f(1, 0, 0), 1.5707964f);
        // The length leaves out the round ends, so a radius is added back at both: radius 0.5 and
        // length 1 give (1, 2, 1). The quarter turns above lay this Y axis along X for direction 0
        // and along Z for direction 2.
        record.size = Vector3f(2.0f * radius, length + 2.0f * radius, 2.0f * radius);
    }
    else if (collider.Is<MeshCollider>())
    {
        Mesh* mesh = static_cast<MeshCollider&>(collider).GetMeshPtr();
        if (mesh == nullptr)
            return false;
        Vector3f position;
        Quaternionf worldRotation;
        transform->GetWorldPositionAndRotation(position, worldRotation);
        const Matrix3x3f scale = transform->GetWorldScaleMatrix();
        record.centre = position;
        record.rotation = worldRotation;
        // The diagonal of the scale matrix is kept and the other terms are dropped, so skew from a
        // rotated child under an uneven parent scale is lost.
        record.size = Vector3f(scale.Get(0, 0), scale.Get(1, 1), scale.Get(2, 2));
        record.mesh = mesh;
    }
    else
        return false;
    out = record;
    return true;
}

// The component search handles inactive objects; disabled colliders are filtered here afterwards.
// Earlier contents of out are discarded, and the filter does not keep the search order.
void PhysicsModule::GetCollidersOfGameObject(GameObject& gameObject, bool includeInactive, bool includeDisabled,
                                             dynamic_array<Collider*>& out)
{
    dynamic_array<Virel::Component*> found(kMemTempAlloc);
    CollectComponentsInChildren(gameObject, includeInactive, Collider::GetTypeStatic(), found);
    out.clear();
    // The search asked for the Collider type, which is what makes this downcast valid.
    for (Virel::Component* component : found)
        out.push_back(static_cast<Collider*>(component));
    if (includeDisabled)
        return;
    for (size_t i = 0; i < out.size();)
    {
        if (out[i]->GetEnabled())
        {
            ++i;
            continue;
        }
        // The last entry fills the gap, and i stays put so that the moved entry is tested next.
        // With [A off, B on, C on], C replaces A and the result is [C, B].
        out[i] = out.back();
        out.pop_back();
    }
}

void PhysicsModule::SetRigidbodyState(Rigidbody& body, const RigidbodyState& state)
{
    body.SetPosition(state.position);
    body.SetRotation(state.rotation);
    body.SetVelocity(state.velocity);
    body.SetAngularVelocity(state.angularVelocity);
}

RigidbodyState PhysicsModule::GetRigidbodyState(Rigidbody& body)
{
    return RigidbodyState{body.GetPosition(), body.GetRotation(), body.GetVelocity(), body.GetAngularVelocity()};
}

Vector3f PhysicsModule::GetRigidbodyVelocity(Rigidbody& body)
{
    return body.GetVelocity();
}

Vector3f PhysicsModule::GetGravity()
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    // No manager reads as zero gravity, which a caller cannot tell from gravity set to zero.
    return manager != nullptr ? manager->GetGravity() : Vector3f(0, 0, 0);
}

bool PhysicsModule::IsRigidbodyKinematic(Rigidbody& body)
{
    return body.GetIsKinematic();
}

void PhysicsModule::SetCapsuleHeight(Collider& capsule, float height)
{
    if (capsule.Is<CapsuleCollider>())
        static_cast<CapsuleCollider&>(capsule).SetHeight(height);
}

// Builds the managed collision as the receiving side sees it, with the partner's body and
// collider. Returns null when the script classes are not loaded or the collision object cannot be
// allocated.
OzmirtObject* PhysicsModule::CreateScriptCollision(const ContactPairRecord& record)
{
    const PhysicsModuleClassCache* classes = GetPhysicsModuleClassCache();
    if (classes == nullptr || classes->m_Collision == nullptr || classes->m_ContactPoint == nullptr)
        return nullptr;
    ScriptingObjectPtr collision = ManagedRuntime::NewObjectNoThrow(classes->m_Collision);
    if (collision == nullptr)
        return nullptr;
    // A nonzero side counts as 1, which keeps both array indices within 0 and 1. Receiving side 0
    // gives other = 1, so the script sees owners[1] and colliders[1].
    const int side = record.receivingSide != 0 ? 1 : 0;
    const int other = 1 - side;
    ScriptCollisionFields& fields = ScriptCollisionFieldsOf(collision);
    fields.impulse = record.impulse;
    // The signs depend on the side: side 0 gets the velocity negated and the normals as stored,
    // side 1 the velocity as stored and the normals negated.
    fields.relativeVelocity = side == 0 ? -record.relativeVelocity : record.relativeVelocity;
    fields.rigidbody = ScriptObjectOf(record.owners[other]);
    fields.collider = ScriptObjectOf(record.colliders[other]);
    ScriptingArrayPtr contacts =
        ManagedRuntime::NewArray(classes->m_ContactPoint, int(sizeof(ScriptContactPoint)), int(record.pointCount));
    fields.contacts = contacts;
    // If the array could not be made the loop is skipped, and the collision is still returned with
    // null contacts.
    for (uint32_t i = 0; contacts != nullptr && i < record.pointCount; ++i)
    {
        const ContactPointNode& node = record.points[i];
        ScriptContactPoint point;
        point.point = node.point;
        point.normal = side == 0 ? node.normal : -node.normal;
        point.thisColliderInstanceID = InstanceIdOf(side == 0 ? node.thisCollider : node.otherCollider);
        point.otherColliderInstanceID = InstanceIdOf(side == 0 ? node.otherCollider : node.thisCollider);
        point.separation = node.separation;
        *static_cast<ScriptContactPoint*>(
            ManagedRuntime::GetArrayElementAddress(contacts, int(i), int(sizeof(ScriptContactPoint)))) = point;
    }
    return collision;
}

int32_t PhysicsModule::GetColliderMaterialInstanceID(Collider& collider)
{
    return collider.GetMaterial();
}

int32_t PhysicsModule::GetMeshColliderMeshInstanceID(Collider& collider)
{
    return collider.Is<MeshCollider>() ? static_cast<MeshCollider&>(collider).GetMesh() : 0;
}

void* PhysicsModule::CreateKitMeshFromMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix,
                                           uint32_t transformType, float skinWidth)
{
    // The leading :: reaches the free function of the same name; without it the method would call
    // itself without end.
    return ::CreateKitMeshFromMesh(mesh, convex, inflate, matrix, transformType, skinWidth);
}

bool PhysicsModule::CookMeshToBytes(const Mesh& mesh, bool convex, bool inflate, bool otherByteOrder,
                                    dynamic_array<uint8_t>& out)
{
    return ::CookMeshToBytes(mesh, convex, inflate, otherByteOrder, out);
}

void PhysicsModule::ReleaseKitHeightField(physx::PxHeightField* heightField)
{
    if (heightField != nullptr)
        heightField->release();
}

physx::PxHeightField* PhysicsModule::CreateKitHeightField(const physx::PxHeightFieldDesc& description)
{
    physx::PxPhysics* physics = GetPhysicsKit();
    return physics != nullptr ? physics->createHeightField(description) : nullptr;
}

// A mesh given back after the kit has gone went with the kit.
void PhysicsModule::ReleaseKitTriangleMesh(physx::PxTriangleMesh* mesh)
{
    if (mesh != nullptr && GetPhysicsKit() != nullptr)
        mesh->release();
}

void PhysicsModule::ReleaseKitConvexMesh(physx::PxConvexMesh* mesh)
{
    if (mesh != nullptr && GetPhysicsKit() != nullptr)
        mesh->release();
}

// The result is a convex or a triangle mesh behind a bare pointer, so the caller must remember the
// convex flag to cast it back and to choose the matching release method.
void* PhysicsModule::CreateKitMeshFromData(bool convex, const uint8_t* bytes, uint32_t length)
{
    physx::PxPhysics* physics = GetPhysicsKit();
    if (physics == nullptr)
        return nullptr;
    // Without bytes the stream reads a zeroed block of its own, which the kit refuses.
    dynamic_array<uint8_t> zeroes(kMemPhysics);
    if (bytes == nullptr)
    {
        // The block is declared outside this branch because bytes points into it until the stream
        // has been read.
        zeroes.resize_initialized(length, 0);
        bytes = zeroes.data();
    }
    MemoryStream stream(bytes, length);
    if (convex)
        return physics->createConvexMesh(stream);
    return physics->createTriangleMesh(stream);
}

// Runs no destructor and uses the global operator delete, so the block must come from the matching
// operator new and not from a memory label. Null is accepted.
void PhysicsModule::DeleteBlock(void* block)
{
    ::operator delete(block);
}

void PhysicsModule::SyncTransformsIfAuto()
{
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->SyncTransformsIfAuto();
}

bool PhysicsModule::GetAutoSyncTransforms()
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    return manager != nullptr && manager->GetAutoSyncTransforms();
}

void PhysicsModule::SetAutoSyncTransforms(bool on)
{
    // Without a manager the request is dropped, not remembered for later.
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->SetAutoSyncTransforms(on);
}

void PhysicsModule::AwakePhysicsManagerFromLoad(int32_t mode)
{
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->AwakeFromLoad(static_cast<AwakeFromLoadMode>(mode));
}
