#pragma once
// VirelEngine.UI.GraphicHitTester (menu "Event/Graphic Raycaster"; needs a Canvas on its object):
// the raycaster that finds the canvas graphics under a pointer. Candidates are the canvas's
// graphics in the canvas graphic index that the canvas has drawn (depth not -1), that accept
// hits, are not culled, whose rect holds the point as the event camera sees it and whose own
// HitTest accepts it; they are reported deepest first (equal depths in no defined order), each
// result's index counting every result already in the caller's list.
//
// The event camera: none for an overlay canvas and for a screen-space camera canvas without a
// world camera, else the canvas's world camera or the main camera. A pointer outside the
// viewport, or on another display than the canvas's, adds nothing. Graphics facing away from
// the camera are skipped when ignoreReversedGraphics is set (edge-on ones too); an overlay canvas
// reports distance 0 and is never blocked. On other canvases the physics objects selected by
// blockingObjects and blockingMask block the graphics behind the nearest of their hits along
// the camera's ray (PhysicsQueryCache; with All a 2D hit decides over a 3D one).
//
// Main thread only; the class-wide sorting list makes Raycast non-reentrant. Members run under a
// managed-call boundary; a null pointer record raises NullReferenceException.

#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"

#include <cstdint>

namespace VirelEngine
{
struct Canvas;
}

namespace VirelEngineUI
{
enum HitBlockers : int32_t
{
    kBlockNone = 0,
    kBlockPhysics2D = 1,
    kBlockPhysics3D = 2,
    kBlockAll = 3,
};

struct GraphicHitTester : RaycasterBase
{
    bool m_IgnoreReversedGraphics;
    int32_t m_BlockingObjects;
    int32_t m_BlockingMask;
    VirelEngine::Canvas* m_Canvas;
    ManagedList* m_RaycastResults; // List<CanvasVisual>

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(GraphicHitTester* self);
    static VirelEngine::Canvas* GetCanvas(GraphicHitTester* self);
    static void Raycast(GraphicHitTester* self, PointerEventRecord* record, ManagedList* results);
    static VirelEngine::Camera* GetEventCamera(GraphicHitTester* self);
    static int32_t GetSortOrderPriority(GraphicHitTester* self);
    static int32_t GetRenderOrderPriority(GraphicHitTester* self);
};

void DeclareGraphicHitTester(OzmirtImage* image);
} // namespace VirelEngineUI
