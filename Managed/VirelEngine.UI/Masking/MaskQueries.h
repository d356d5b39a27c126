#pragma once
// VirelEngine.UI.MaskQueries: the hierarchy walks the stencil masks (Mask.h) and the rect clip
// masks (RectClipMask.h) share. Both stop at canvases that override sorting, which are drawn on
// their own, so masks outside such a canvas do not reach inside it. Components on inactive
// objects are never counted; lists come from the shared list pool and go back on every exit.
//
// Main thread only. Members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Behaviour;
struct Camera;
struct Component;
struct RectTransform;
struct GameObject;
struct Transform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct UIComponentBase;
struct RectClipMask;

struct MaskQueries
{
    static inline OzmirtClass* s_Class = nullptr;

    // The number of enclosing masking stencil masks whose graphic is active, at most one per
    // level, from the transform's parent up to and including stopAfter; the transform's own
    // masks never count, and nothing above stopAfter is looked at.
    static int32_t StencilDepthOf(VirelEngine::Transform* transform, VirelEngine::Transform* stopAfter);
    // The transform of the nearest enclosing canvas that overrides sorting, else of the outermost
    // enclosing canvas; null without one.
    static VirelEngine::Transform* FindSortOverrideRoot(VirelEngine::Transform* transform);
    // The rect clip mask that clips the target (an IClipTarget) directly: the nearest active and
    // enabled one above it or on its ancestors, not on the target's own object, unless an
    // override-sorting canvas between them cuts it off. Null when none.
    static RectClipMask* FindClipMaskFor(OzmirtObject* target);
    // Every active rect clip mask that applies to the mask, outermost first, itself included.
    static void CollectClipMasks(RectClipMask* mask, VirelEngine::Events::ManagedList* list);
    static bool IsSelfOrDescendant(VirelEngine::Transform* ancestor, VirelEngine::Transform* transform);
    // RefreshMasking on every IMaskTarget on the component's object and below it (active objects
    // only), those on the component's own object left out.
    static void NotifyStencilChanged(VirelEngine::Component* component);
    // RefreshClipping on every IClipTarget the same way.
    static void NotifyClipChanged(VirelEngine::Component* component);

    // The masks' hit filter: every point while the mask is not active and enabled, else the points
    // inside its rect as seen from the event camera.
    static bool RectAcceptsPoint(VirelEngine::Behaviour* mask, VirelEngine::RectTransform* rect,
                                 VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera);
    // Whether the game object carries a stencil mask that is active.
    static bool HasActiveMask(VirelEngine::GameObject* gameObject);
};

void DeclareMaskQueries(OzmirtImage* image);
} // namespace VirelEngineUI
