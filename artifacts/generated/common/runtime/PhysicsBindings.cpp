// The bindings of the physics script API: rays cast into the physics scene (the closest hit,
// any hit, every hit, the nearest into a caller's array) and a rigidbody's velocities, position and explosion force. A
// ray's direction is made unit length here; one not longer than 1e-5 casts nothing (false, or an empty array) and
// touches no physics state. Without a loaded physics manager nothing is hit.
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cmath>
#include <cstring>

namespace
{
using Bindings::FromManaged;
using Bindings::GetNative;
using Bindings::GetValueProperty;
using Bindings::ManagedVector3;
using Bindings::SetValueProperty;

// The script RaycastHit: the native record with the collider's managed object in place of its
// pointer.
struct ManagedRaycastHit
{
    ManagedVector3 point;
    ManagedVector3 normal;
    int32_t faceID;
    float distance;
    float u, v;
    ScriptingObjectPtr collider;
};
static_assert(sizeof(ManagedRaycastHit) == sizeof(RaycastHit) &&
                  offsetof(ManagedRaycastHit, collider) == offsetof(RaycastHit, collider),
              "the script hit record copies the native one");

const double kMinDirectionLength = 1e-5;

// The ray with its direction at unit length (worked out in double, so that no finite direction
// overflows or underflows); false for a direction not longer than 1e-5 or not a number.
bool MakeRay(const ManagedVector3& origin, const ManagedVector3& direction, Ray& ray)
{
    const double x = direction.x, y = direction.y, z = direction.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > kMinDirectionLength))
        return false;
    ray = Ray(FromManaged(origin), Vector3f(float(x / length), float(y / length), float(z / length)));
    return true;
}

void ToManagedHit(const RaycastHit& hit, ManagedRaycastHit& out)
{
    memcpy(&out, &hit, offsetof(RaycastHit, collider));
    out.collider = Bindings::ObjectOut(hit.collider);
}

// A script array of the hits, each collider replaced by its managed object; null when the
// script RaycastHit class is missing.
ScriptingArrayPtr HitsToManagedArray(const RaycastHit* hits, size_t count)
{
    const PhysicsModuleClassCache* cache = GetPhysicsModuleClassCache();
    ScriptingClassPtr element = cache != nullptr ? cache->m_RaycastHit : nullptr;
    if (element == nullptr)
        return nullptr;
    ScriptingArrayPtr array = ManagedRuntime::NewArray(element, int(sizeof(ManagedRaycastHit)), int(count));
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        ToManagedHit(hits[i], *static_cast<ManagedRaycastHit*>(ManagedRuntime::GetArrayElementAddress(
                                  array, int(i), int(sizeof(ManagedRaycastHit)))));
    return array;
}

QueryTriggerInteraction Interaction(int32_t value)
{
    return static_cast<QueryTriggerInteraction>(value);
}

ScriptingArrayPtr CallRaycastAll(const ManagedVector3* origin, const ManagedVector3* direction, float maxDistance,
                                 int32_t layerMask, int32_t interaction)
{
    Ray ray;
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (!MakeRay(*origin, *direction, ray) || manager == nullptr)
        return HitsToManagedArray(nullptr, 0);
    const dynamic_array<RaycastHit>& hits = manager->RaycastAll(ray, maxDistance, layerMask, Interaction(interaction));
    return HitsToManagedArray(hits.data(), hits.size());
}

// The nearest hits, as many as the results hold, written in no order: the first ones found fill
// the array, and each later one takes the place of the farthest held when it is nearer.
int32_t CallRaycastNonAlloc(const ManagedVector3* origin, const ManagedVector3* direction, ScriptingArrayPtr results,
                            float maxDistance, int32_t layerMask, int32_t interaction)
{
    Ray ray;
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    const int capacity = results != nullptr ? ManagedRuntime::GetArrayLength(results) : 0;
    if (capacity <= 0 || !MakeRay(*origin, *direction, ray) || manager == nullptr)
        return 0;
    const auto slot = [&](int i)
    {
        return static_cast<ManagedRaycastHit*>(
            ManagedRuntime::GetArrayElementAddress(results, i, int(sizeof(ManagedRaycastHit))));
    };
    const dynamic_array<RaycastHit>& hits = manager->RaycastAll(ray, maxDistance, layerMask, Interaction(interaction));
    int written = 0;
    for (const RaycastHit& hit : hits)
    {
        if (written < capacity)
        {
            ToManagedHit(hit, *slot(written++));
            continue;
        }
        int farthest = 0;
        for (int i = 1; i < capacity; ++i)
            if (slot(i)->distance > slot(farthest)->distance)
                farthest = i;
        if (hit.distance < slot(farthest)->distance)
            ToManagedHit(hit, *slot(farthest));
    }
    return written;
}

bool CallInternalRaycast(const ManagedVector3* origin, const ManagedVector3* direction, ManagedRaycastHit* hit,
                         float maxDistance, int32_t layerMask, int32_t interaction)
{
    hit->collider = nullptr;
    Ray ray;
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (!MakeRay(*origin, *direction, ray) || manager == nullptr)
        return false;
    RaycastHit found;
    if (!manager->Raycast(ray, found, maxDistance, layerMask, Interaction(interaction)))
        return false;
    ToManagedHit(found, *hit);
    return true;
}

bool CallInternalRaycastTest(const ManagedVector3* origin, const ManagedVector3* direction, float maxDistance,
                             int32_t layerMask, int32_t interaction)
{
    Ray ray;
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    return MakeRay(*origin, *direction, ray) && manager != nullptr &&
           manager->RaycastTest(ray, maxDistance, layerMask, Interaction(interaction));
}

void CallAddExplosionForce(ScriptingObjectPtr body, float force, const ManagedVector3* position, float radius,
                           float upwardsModifier, int32_t mode)
{
    if (Rigidbody* rigidbody = GetNative<Rigidbody>(body))
        rigidbody->AddExplosionForce(force, FromManaged(*position), radius, upwardsModifier, mode);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Physics::INTERNAL_CALL_RaycastAll", CallRaycastAll),
    VIREL_BINDING("VirelEngine.Physics::INTERNAL_CALL_RaycastNonAlloc", CallRaycastNonAlloc),
    VIREL_BINDING("VirelEngine.Physics::INTERNAL_CALL_Internal_Raycast", CallInternalRaycast),
    VIREL_BINDING("VirelEngine.Physics::INTERNAL_CALL_Internal_RaycastTest", CallInternalRaycastTest),
    VIREL_BINDING("VirelEngine.Rigidbody::INTERNAL_get_velocity",
                  GetValueProperty<Rigidbody, &Rigidbody::GetVelocity, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Rigidbody::INTERNAL_set_velocity",
                  SetValueProperty<Rigidbody, &Rigidbody::SetVelocity, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Rigidbody::INTERNAL_set_angularVelocity",
                  SetValueProperty<Rigidbody, &Rigidbody::SetAngularVelocity, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Rigidbody::INTERNAL_CALL_AddExplosionForce", CallAddExplosionForce),
    VIREL_BINDING("VirelEngine.Rigidbody::INTERNAL_get_position",
                  GetValueProperty<Rigidbody, &Rigidbody::GetPosition, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Rigidbody::INTERNAL_set_position",
                  SetValueProperty<Rigidbody, &Rigidbody::SetPosition, ManagedVector3>),
};
} // namespace

void RegisterPhysicsBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
