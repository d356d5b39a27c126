#pragma once
// VirelEngine.UI.PhysicsHitTester ("Event/Physics Raycaster") and Physics2DHitTester ("Event/
// Physics 2D Raycaster"): raycasters that let pointer events reach scene objects with colliders.
// The event camera is the camera component of the tester's object (looked up again while there
// is none), else the main camera; without one the testers find nothing. A pointer casts the
// camera's screen ray as far as the camera's clip range along the ray (unbounded for a ray
// across the view), against the layers both the camera's culling mask and eventMask allow,
// through the physics query cache, so a build without a physics module finds nothing.
//
// The 3D tester skips pointers outside the camera's pixel rectangle and reports its hits
// nearest first: with maxRayIntersections 0 (or below) every hit, else at most that many, the
// nearest, cast into one buffer made again only when the setting changes. The 2D tester casts
// from any pointer, reports its hits in the order cast, each at its distance from the camera,
// with the sorting layer and order of the hit object's renderer (0 without one).
//
// depth: the event camera's depth as an integer, 16777215 without a camera. Main thread, under
// a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine/Plane.h"

#include <cstdint>

namespace VirelEngine
{
struct Camera;
}

namespace VirelEngineUI
{
struct PhysicsHitTester : RaycasterBase
{
    VirelEngine::Camera* m_EventCamera;
    int32_t m_EventMask;
    int32_t m_MaxRayIntersections;
    int32_t m_LastMaxRayIntersections;
    OzmirtArray* m_Hits; // RaycastHit[]

    static OzmirtClass* s_Class;
    static constexpr int32_t kNoCameraDepth = 0xFFFFFF;

    static void Construct(PhysicsHitTester* self);
    static VirelEngine::Camera* GetEventCamera(PhysicsHitTester* self);
    static int32_t GetDepth(PhysicsHitTester* self);
    static int32_t GetFinalEventMask(PhysicsHitTester* self);
    // False without an event camera.
    static bool ComputeRayAndDistance(PhysicsHitTester* self, PointerEventRecord* record, VirelEngine::Ray* ray,
                                      float* distance);
    static void Raycast(PhysicsHitTester* self, PointerEventRecord* record, ManagedList* results);
};

struct Physics2DHitTester : PhysicsHitTester
{
    OzmirtArray* m_Hits2D; // RaycastHit2D[]

    static OzmirtClass* s_Class;

    static void Construct(Physics2DHitTester* self);
    static void Raycast(Physics2DHitTester* self, PointerEventRecord* record, ManagedList* results);
};

void DeclarePhysicsHitTesters(OzmirtImage* image);
} // namespace VirelEngineUI
