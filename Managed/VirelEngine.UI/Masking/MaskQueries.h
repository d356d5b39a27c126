#pragma once
// VirelEngine.UI.MaskQueries: the hierarchy walks the stencil masks and the rect clip masks share.
// Both stop at canvases that override sorting, which are drawn on their own, so masks outside
// such a canvas do not reach inside it.
//
// The mask components themselves come with the masking of the UI; until then no transform
// carries a stencil mask or a rect clip mask, so every graphic sits at stencil depth 0 and has no
// clip mask. FindSortOverrideRoot is whole.
//
// Main thread only. Members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct GameObject;
struct Transform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct UIComponentBase;

struct MaskQueries
{
    static inline OzmirtClass* s_Class = nullptr;

    // The number of enclosing active stencil masks above the transform, up to and including
    // stopAfter's; the transform's own masks never count.
    static int32_t StencilDepthOf(VirelEngine::Transform* transform, VirelEngine::Transform* stopAfter);
    // The transform of the nearest enclosing canvas that overrides sorting, else of the outermost
    // enclosing canvas; null without one. Canvases on inactive objects do not count.
    static VirelEngine::Transform* FindSortOverrideRoot(VirelEngine::Transform* transform);
    // The rect clip mask that clips the target (an IClipTarget), or null.
    static UIComponentBase* FindClipMaskFor(OzmirtObject* target);

    // Whether the game object carries a stencil mask that is masking.
    static bool HasActiveMask(VirelEngine::GameObject* gameObject);
};

void DeclareMaskQueries(OzmirtImage* image);
} // namespace VirelEngineUI
