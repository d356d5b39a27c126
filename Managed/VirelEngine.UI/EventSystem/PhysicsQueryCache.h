#pragma once
// VirelEngine.UI.PhysicsQueryCache: the physics ray casts the hit testers use, resolved once by
// name and exact parameter types from the engine's physics script classes, so the UI library
// works in a build without either physics module. Each handle is the resolved method, or null
// when its module or its operation is absent; each call below tests the handle it calls (and a
// null cache) and answers nothing without it, so a caller skips physics by what it gets back.
//   Raycast3D              (Ray, ref RaycastHit, float, int) -> bool   nearest 3D hit
//   RaycastAll3D           (Ray, float, int) -> RaycastHit[]           every 3D hit, in no order
//   Raycast2D              (Vector2, Vector2, float, int) -> RaycastHit2D
//   RayIntersectionAll2D   (Ray, float, int) -> RaycastHit2D[]
//   RayIntersectionInto2D  (Ray, RaycastHit2D[], float, int) -> int
//   RaycastInto3D          (Ray, RaycastHit[], float, int) -> int
// The one instance is made on the first Instance call (which does the six lookups) and kept.
// Main thread only; made lazily without a lock. Members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Plane.h"

#include <cstdint>

namespace VirelEngine
{
struct RaycastHit;
}

namespace VirelEngineUI
{
struct PhysicsQueryCache
{
    OzmirtObject header;
    OzmirtMethod* m_Raycast3D;
    OzmirtMethod* m_RaycastAll3D;
    OzmirtMethod* m_Raycast2D;
    OzmirtMethod* m_RayIntersectionAll2D;
    OzmirtMethod* m_RayIntersectionInto2D;
    OzmirtMethod* m_RaycastInto3D;

    static inline OzmirtClass* s_Class = nullptr;

    // The instance, made on first use; null after raising.
    static PhysicsQueryCache* Instance();
    // How many times the lookups ran since the library was declared.
    static int32_t LookupRuns();

    // False or null without the cache or the query; the array results are null when the call
    // answers none.
    static bool Raycast3D(PhysicsQueryCache* self, VirelEngine::Ray ray, VirelEngine::RaycastHit* hit,
                          float maxDistance, int32_t layerMask);
    static OzmirtArray* RaycastAll3D(PhysicsQueryCache* self, VirelEngine::Ray ray, float maxDistance,
                                     int32_t layerMask);
    static OzmirtArray* RayIntersectionAll2D(PhysicsQueryCache* self, VirelEngine::Ray ray, float maxDistance,
                                             int32_t layerMask);
    // The counts the queries answer, 0 without the query.
    static int32_t RaycastInto3D(PhysicsQueryCache* self, VirelEngine::Ray ray, OzmirtArray* results, float maxDistance,
                                 int32_t layerMask);
    static int32_t RayIntersectionInto2D(PhysicsQueryCache* self, VirelEngine::Ray ray, OzmirtArray* results,
                                         float maxDistance, int32_t layerMask);
};

void DeclarePhysicsQueryCache(OzmirtImage* image);
} // namespace VirelEngineUI
