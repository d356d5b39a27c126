#pragma once
// VirelEngine.UI.AspectFitter, "Layout/Aspect Ratio Fitter" (142): keeps its rect at a width to
// height ratio. Modes (AspectMode): None 0; WidthControlsHeight 1 and HeightControlsWidth 2 set
// one side from the other, keeping the anchors; FitInParent 3 and EnvelopeParent 4 stretch the
// anchors over the parent, centre the rect and make it as large as fits inside the parent, or as
// small as covers it (a parent that is no rect transform counts as zero size). The rule runs when
// the fitter is enabled, changed or resized, only while it is active; setting a value it holds
// does nothing; disabling asks for a layout rebuild of its rect. It drives its own rect as a
// self driver whose layout passes do nothing.
//
// A ratio of 0 or less (or NaN) is never divided by: stored data is raised to a small positive
// ratio when loaded, and a script's such ratio is used as that small ratio.
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct RectTransform;
}

namespace VirelEngineUI
{
struct AspectFitter : UIComponentBase
{
    int32_t m_AspectMode;
    float m_AspectRatio;
    VirelEngine::RectTransform* m_Rect;

    static inline OzmirtClass* s_Class = nullptr;
    static constexpr float kMinimumRatio = 0.001f;

    static void Construct(AspectFitter* self);
    static VirelEngine::RectTransform* GetRect(AspectFitter* self);
    static void UpdateRect(AspectFitter* self);
    static void OnAfterDeserialize(AspectFitter* self);
    static void OnDisable(AspectFitter* self);
};

// VirelEngine.UI.ContentFitter, "Layout/Content Size Fitter" (141; needs a rect transform): sizes
// its rect on each axis to the minimum (FitRule 1) or preferred (2, or any other value but 0)
// size its layout sources report, or leaves it (Unconstrained 0), keeping the anchors, so with
// stretched anchors the rect's size still equals the queried size. A self driver: the layout
// rebuild applies it before the other drivers of its element. A changed rule, enabling and a
// resize ask for a layout rebuild while active; disabling asks for one at once.
struct ContentFitter : UIComponentBase
{
    int32_t m_HorizontalFit;
    int32_t m_VerticalFit;
    VirelEngine::RectTransform* m_Rect;

    static inline OzmirtClass* s_Class = nullptr;

    static VirelEngine::RectTransform* GetRect(ContentFitter* self);
    static void MarkDirty(ContentFitter* self);
    static void FitAxis(ContentFitter* self, int32_t axis);
    static void OnDisable(ContentFitter* self);
};

void DeclareFitters(OzmirtImage* image);
} // namespace VirelEngineUI
