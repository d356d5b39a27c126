/*
 * Connects the physics classes' one-time setup and teardown to the type registry. A class that
 * needs either passes a TypeCallbacks with its function pointers; the box, sphere and capsule
 * colliders register without one. The messages follow once the classes are in.
 */
#include "Runtime/Physics/PhysicsClasses.h"

#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/CapsuleCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"

// Sent by nothing here; registered for the character controllers of a later issue.
MessageDescriptor kControllerColliderHit("OnControllerColliderHit", kSendToScripts);

void RegisterPhysicsClasses(TypeRegistry& registry)
{
    // Each class with callbacks has its own TypeCallbacks, so that no pointer set for one carries
    // over to the next.
    TypeCallbacks material;
    material.initializer = &PhysicMaterial::InitializeClass;
    PhysicMaterial::RegisterClassType(registry, material);
    TypeCallbacks manager;
    manager.initializer = &PhysicsManager::ClassInit;
    // The manager is the one class here with a cleanup besides its initialiser.
    manager.cleanup = &PhysicsManager::CleanupClass;
    PhysicsManager::RegisterClassType(registry, manager);
    TypeCallbacks collider;
    collider.initializer = &Collider::InitializeClass;
    Collider::RegisterClassType(registry, collider);
    BoxCollider::RegisterClassType(registry);
    SphereCollider::RegisterClassType(registry);
    CapsuleCollider::RegisterClassType(registry);
    TypeCallbacks meshCollider;
    meshCollider.initializer = &MeshCollider::InitializeClass;
    MeshCollider::RegisterClassType(registry, meshCollider);
    TypeCallbacks body;
    body.initializer = &Rigidbody::InitializeClass;
    Rigidbody::RegisterClassType(registry, body);
    // This message is defined elsewhere, whereas the next one is the descriptor above.
    RegisterMessage(kForceRecreateCollider);
    RegisterMessage(kControllerColliderHit);
}
