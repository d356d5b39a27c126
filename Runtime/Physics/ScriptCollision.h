#pragma once
// The memory layout of the script classes that collision messages carry, shared by the physics
// module, which fills them, and their declaration in the engine's script classes:
// VirelEngine.Collision (a reference class: the object header, then these fields) and
// VirelEngine.ContactPoint (a value type, the element of Collision's contact array).

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

struct ScriptContactPoint
{
    Vector3f point;
    Vector3f normal;
    int32_t thisColliderInstanceID;
    int32_t otherColliderInstanceID;
    float separation;
};
static_assert(sizeof(ScriptContactPoint) == 36, "ContactPoint is 36 bytes");

// Collision's fields after the object header, in declaration order.
struct ScriptCollisionFields
{
    Vector3f impulse;
    // The other body's velocity minus the receiving body's.
    Vector3f relativeVelocity;
    ScriptingObjectPtr rigidbody;
    ScriptingObjectPtr collider;
    ScriptingArrayPtr contacts;
};

inline ScriptCollisionFields& ScriptCollisionFieldsOf(ScriptingObjectPtr collision)
{
    return *reinterpret_cast<ScriptCollisionFields*>(reinterpret_cast<uint8_t*>(collision) + kManagedObjectHeaderSize);
}
