#pragma once
// PhysXRaycast: the physics module's IRaycast, through which subsystems that must not depend
// on the physics manager (cameras' pointer events, lens flares, particles) reach the scene
// queries. It holds no data; InitializeRaycastInterface makes it and stores it in the raycast
// slot from the physics class initialiser, CleanupRaycastInterface deletes it and clears the
// slot at physics shutdown. Callers take GetRaycastInterface() each time and skip their query
// when it is null (no manager loaded behind it also finds nothing). Raycast may be called from
// worker threads while the main thread waits for them and nothing changes the physics world
// (PhysicsManager's rays); RaycastAll and GetHitGameObject are main thread only.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Physics/RaycastHit.h"

#include <cstdint>

class GameObject;

class PhysXRaycast : public IRaycast
{
public:
    // The closest hit along a ray with a unit direction (PhysicsManager::Raycast).
    virtual bool Raycast(const Ray& ray, int32_t layerMask, QueryTriggerInteraction interaction, RaycastHit& hit,
                         float maxDistance);
    // Every hit appended to out, which is not emptied first (PhysicsManager::RaycastAll).
    virtual void RaycastAll(const Ray& ray, int32_t layerMask, QueryTriggerInteraction interaction,
                            dynamic_array<RaycastHit>& out, float maxDistance);
    // The game object of the hit collider's rigidbody when it has one, else the collider's own;
    // null when the record has no collider.
    virtual GameObject* GetHitGameObject(const RaycastHit& hit);
};

void InitializeRaycastInterface();
void CleanupRaycastInterface();
