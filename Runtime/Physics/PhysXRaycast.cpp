/*
 * Answers ray queries for other subsystems by passing them to the physics manager, which is looked
 * up again on each call and never kept. The two free functions own the instance in the raycast
 * slot.
 */
#include "Runtime/Physics/PhysXRaycast.h"

#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"

bool PhysXRaycast::Raycast(const Ray& ray, int32_t layerMask, QueryTriggerInteraction interaction, RaycastHit& hit,
                           float maxDistance)
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    return manager != nullptr && manager->Raycast(ray, hit, maxDistance, layerMask, interaction);
}

void PhysXRaycast::RaycastAll(const Ray& ray, int32_t layerMask, QueryTriggerInteraction interaction,
                              dynamic_array<RaycastHit>& out, float maxDistance)
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (manager == nullptr)
        return;
    const dynamic_array<RaycastHit>& hits = manager->RaycastAll(ray, maxDistance, layerMask, interaction);
    // Room is made once for both sets: 3 hits held and 5 found reserve 8.
    out.reserve(out.size() + hits.size());
    for (const RaycastHit& hit : hits)
        out.push_back(hit);
}

GameObject* PhysXRaycast::GetHitGameObject(const RaycastHit& hit)
{
    if (hit.collider == nullptr)
        return nullptr;
    // The body comes first, so a collider on a child object reports the object that carries the
    // rigidbody.
    if (Rigidbody* body = hit.collider->GetRigidbody())
        return body->GetGameObjectPtr();
    return hit.collider->GetGameObjectPtr();
}

void InitializeRaycastInterface()
{
    // A repeated call deletes the earlier instance instead of leaking it.
    CleanupRaycastInterface();
    SetRaycastInterface(new PhysXRaycast());
}

void CleanupRaycastInterface()
{
    IRaycast* raycast = GetRaycastInterface();
    // The slot is emptied before the delete, so it does not point at a deleted object.
    SetRaycastInterface(nullptr);
    delete raycast;
}
