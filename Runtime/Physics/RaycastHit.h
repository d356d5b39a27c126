#pragma once
// The records of the physics scene queries: the hit record shared with scripts (48 bytes, its
// layout fixed: the script side copies it byte for byte and swaps the collider pointer at
// offset 40 for the collider's managed object), the trigger rule a query follows, and the
// manager's scratch that every all-hits query reuses.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"

#include "Kits/PhysX/PxQuery.h"

#include <cstddef>
#include <cstdint>

class Collider;

struct RaycastHit
{
    Vector3f point;
    Vector3f normal;
    // The source mesh's triangle for a triangle-mesh collider; -1 for every other shape.
    int32_t faceID;
    float distance;
    Vector2f barycentricCoordinate;
    Collider* collider;
};
static_assert(sizeof(RaycastHit) == 48 && offsetof(RaycastHit, faceID) == 24 && offsetof(RaycastHit, distance) == 28 &&
                  offsetof(RaycastHit, barycentricCoordinate) == 32 && offsetof(RaycastHit, collider) == 40,
              "RaycastHit keeps the layout scripts copy");

// Whether a query hits trigger colliders. Callers pass only these three values.
enum QueryTriggerInteraction : int32_t
{
    kQueryTriggerInteractionUseGlobal = 0, // the physics setting m_QueriesHitTriggers
    kQueryTriggerInteractionIgnore = 1,
    kQueryTriggerInteractionCollide = 2,
};

// Owned by the physics manager: kit hit buffers of 128 entries each and the list of converted
// hits that the all-hits queries fill (room for 128 reserved, grown as needed). The list of one
// all-hits query stays valid until the next one.
struct PhysicsQueryScratch
{
    static constexpr size_t kBufferSize = 128;

    explicit PhysicsQueryScratch(MemoryLabel label);

    dynamic_array<physx::PxSweepHit> sweepHits;
    dynamic_array<physx::PxRaycastHit> raycastHits;
    dynamic_array<physx::PxOverlapHit> overlapHits;
    dynamic_array<void*> pointers;
    dynamic_array<RaycastHit> hits;
};
