#pragma once
// VirelEngine.UI.RectClipMask, "UI/Rect Mask 2D" (menu order 13; needs a rect transform, one per
// object): clips the graphics below it to its own rectangle without the stencil. Each
// mask-aware graphic below registers with the nearest such mask (MaskQueries::FindClipMaskFor);
// once a frame, when ClipperIndex runs it, the mask intersects its rectangle with those of every
// rect clip mask that encloses it (up to a canvas that overrides sorting), hands the result to its
// targets for the canvas renderer's rectangle clipping (switched off when the intersection is
// invalid) and culls the targets that lie wholly outside it. A target is culled again only when
// the rectangle changed or its canvas renderer moved; once a target was added or removed, every
// later pass hands the rectangle to all of them again. Disabling the mask lets each graphic below
// find its clip parent again, which switches its clipping off and unculls it.
//
// As a raycast location filter it lets through only points inside its rect while active and
// enabled.
//
// VirelEngine.UI.RectVertexClipper: a rect transform's rectangle in a canvas's local space (zero
// without a canvas), through two scratch arrays of corners.
//
// Main thread only; targets must not add or remove themselves while PerformClipping walks them.
// Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Camera;
struct Canvas;
struct RectTransform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct ListBackedSet;

struct RectVertexClipper
{
    OzmirtObject header;
    OzmirtArray* m_WorldCorners;
    OzmirtArray* m_CanvasCorners;

    static inline OzmirtClass* s_Class = nullptr;

    static RectVertexClipper* New();
    static VirelEngine::Rect CanvasRectOf(RectVertexClipper* self, VirelEngine::RectTransform* rect,
                                          VirelEngine::Canvas* canvas);
};

struct RectClipMask : UIComponentBase
{
    RectVertexClipper* m_VertexClipper;
    VirelEngine::RectTransform* m_RectTransform;
    ListBackedSet* m_ClipTargets;
    bool m_ShouldRecalculateClipRects;
    VirelEngine::Events::ManagedList* m_Clippers;
    VirelEngine::Rect m_LastClipRectCanvasSpace;
    bool m_LastValidClipRect;
    bool m_ForceClip;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(RectClipMask* self);
    static VirelEngine::RectTransform* GetRectTransform(RectClipMask* self);
    static VirelEngine::Rect GetCanvasRect(RectClipMask* self);
    static void AddClipTarget(RectClipMask* self, OzmirtObject* target);
    static void RemoveClipTarget(RectClipMask* self, OzmirtObject* target);
    static void PerformClipping(RectClipMask* self);
    static bool IsValid(RectClipMask* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera);
    static void OnEnable(RectClipMask* self);
    static void OnDisable(RectClipMask* self);
    static void OnTransformParentChanged(RectClipMask* self);
    static void OnCanvasHierarchyChanged(RectClipMask* self);
};

void DeclareRectClipMask(OzmirtImage* image);
} // namespace VirelEngineUI
