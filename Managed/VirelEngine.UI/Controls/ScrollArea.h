#pragma once
// VirelEngine.UI.ScrollArea ("UI/Scroll Rect" 37, needs a rect transform): moves a large content
// rect inside a smaller view rect (the viewport, or the area's own rect without one) by dragging,
// by the wheel, or through two scrollbars bound to its normalised position.
//
// Bounds are boxes in the view rect's local space: the view bounds are the view rect itself, the
// content bounds enclose the content's four world corners. An axis scrolls only where the content
// is larger than the view; a smaller content counts as view-sized, grown away from its pivot. The
// positions run 0..1 (0: left or bottom edges aligned, 1: right or top edges aligned); setting one
// moves the content only for a change above 0.01 units and stops that axis's velocity.
//
// The scrollbars follow the position and move it in turn; each may be shown always (while its
// axis scrolls) or only when needed, and with WhenNeededResizeView (bars and view children of the
// area) the view shrinks to make room for a shown bar, as the area's layout pass lays out.
//
// Movement: a left-button drag follows the pointer, past the edges with a rubber-band resistance
// under Spring, stopping at them under Clamp and exactly under Free; the wheel moves the content
// by its delta times wheelScale (a single-axis area takes the stronger wheel axis). Each
// LateUpdate, on unscaled frame times (so it works in a paused game), an overshoot springs back
// within springTime, a released content glides on with the velocity it had, kept by the fraction
// momentumRetention per second and stopped below 1 unit per second, the bars are refreshed and a
// change of position or bounds is reported once through the changed event. A frame of no time
// leaves the velocity as it was, a retention outside 0..1 counts as its nearest end, and a
// position that is not a finite number is never given to the content.
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Bounds.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct RectTransform;
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
struct PointerEventRecord;
struct Scrollbar;

enum ScrollLimit : int32_t
{
    kScrollFree = 0,
    kScrollSpring = 1,
    kScrollClamp = 2,
};

enum BarVisibility : int32_t
{
    kBarAlways = 0,
    kBarWhenNeeded = 1,
    kBarWhenNeededResizeView = 2,
};

struct ScrollArea : UIComponentBase
{
    VirelEngine::RectTransform* m_Content;
    bool m_ScrollsHorizontally;
    bool m_ScrollsVertically;
    int32_t m_Limit;
    float m_SpringTime;
    bool m_KeepsMomentum;
    float m_MomentumRetention;
    float m_WheelScale;
    VirelEngine::RectTransform* m_Viewport;
    Scrollbar* m_HorizontalBar;
    Scrollbar* m_VerticalBar;
    int32_t m_HorizontalBarVisibility;
    int32_t m_VerticalBarVisibility;
    float m_HorizontalBarGap;
    float m_VerticalBarGap;
    VirelEngine::Events::ArgumentEvent* m_Changed;

    VirelEngine::Vector2 m_DragStartCursor;
    VirelEngine::Vector2 m_DragStartContent;
    VirelEngine::RectTransform* m_ViewRect;
    VirelEngine::Bounds m_ContentBounds;
    VirelEngine::Bounds m_ViewBounds;
    VirelEngine::Vector2 m_Velocity;
    bool m_IsDragging;
    VirelEngine::Vector2 m_PreviousPosition;
    VirelEngine::Bounds m_PreviousContentBounds;
    VirelEngine::Bounds m_PreviousViewBounds;
    bool m_LayoutBuilt;
    bool m_HorizontalBarResizesView;
    bool m_VerticalBarResizesView;
    float m_HorizontalBarHeight;
    float m_VerticalBarWidth;
    VirelEngine::RectTransform* m_OwnRect;
    VirelEngine::RectTransform* m_HorizontalBarRect;
    VirelEngine::RectTransform* m_VerticalBarRect;
    OzmirtArray* m_Corners;     // four Vector3
    OzmirtString* m_MarkerName; // made once, so that a report allocates nothing

    static inline OzmirtClass* s_Class = nullptr;
    static inline OzmirtClass* s_EventClass = nullptr;
    static inline OzmirtMethod* s_RaiseChanged = nullptr;

    static void Construct(ScrollArea* self);
    static bool IsActive(ScrollArea* self);

    // Configuration (ScrollArea.cpp).
    static void SetViewport(ScrollArea* self, VirelEngine::RectTransform* viewport);
    static void SetHorizontalBar(ScrollArea* self, Scrollbar* bar);
    static void SetVerticalBar(ScrollArea* self, Scrollbar* bar);
    static void SetHorizontalBarVisibility(ScrollArea* self, int32_t visibility);
    static void SetVerticalBarVisibility(ScrollArea* self, int32_t visibility);
    static void SetHorizontalBarGap(ScrollArea* self, float gap);
    static void SetVerticalBarGap(ScrollArea* self, float gap);
    static VirelEngine::RectTransform* GetViewRect(ScrollArea* self);
    static VirelEngine::RectTransform* GetOwnRect(ScrollArea* self);
    static void MarkDirty(ScrollArea* self);
    static void MarkDirtyAndRecache(ScrollArea* self);
    static void EnsureLayoutBuilt(ScrollArea* self);

    // Bounds and positions.
    static VirelEngine::Bounds ContentBoundsInView(ScrollArea* self);
    static void PadContentBounds(const VirelEngine::Bounds& view, VirelEngine::Vector2 pivot,
                                 VirelEngine::Vector3* size, VirelEngine::Vector3* centre);
    static void RecomputeBounds(ScrollArea* self);
    static bool NeedsScroll(ScrollArea* self, int32_t axis);
    static float GetAxisPosition(ScrollArea* self, int32_t axis);
    static void SetAxisPosition(ScrollArea* self, float value, int32_t axis);
    static VirelEngine::Vector2 GetScrollPosition(ScrollArea* self);
    static void SetScrollPosition(ScrollArea* self, VirelEngine::Vector2 position);
    static void StopMoving(ScrollArea* self);

    // Scrollbars and layout.
    static void RecacheLayoutData(ScrollArea* self);
    static void ApplyBarVisibility(ScrollArea* self);
    static void RefreshBars(ScrollArea* self, VirelEngine::Vector2 offset);
    static void ApplyHorizontalLayout(ScrollArea* self);
    static void ApplyVerticalLayout(ScrollArea* self);
    static void LayOutBars(ScrollArea* self);
    static void Rebuild(ScrollArea* self, int32_t phase);

    // Movement (ScrollAreaMotion.cpp).
    static VirelEngine::Vector2 OutOfBoundsOffset(ScrollArea* self, VirelEngine::Vector2 delta);
    static float RubberOffset(float overshoot, float viewSize);
    static void MoveContentTo(ScrollArea* self, VirelEngine::Vector2 position);
    static void RememberFrameState(ScrollArea* self);
    static void OnInitializePotentialDrag(ScrollArea* self, PointerEventRecord* record);
    static void OnBeginDrag(ScrollArea* self, PointerEventRecord* record);
    static void OnEndDrag(ScrollArea* self, PointerEventRecord* record);
    static void OnDrag(ScrollArea* self, PointerEventRecord* record);
    static void OnScroll(ScrollArea* self, PointerEventRecord* record);
    static void LateUpdate(ScrollArea* self);
    // The velocity a frame of the drag measures, smoothed into the one kept; a step that is not
    // positive leaves it as it was.
    static VirelEngine::Vector2 DragVelocity(VirelEngine::Vector2 kept, VirelEngine::Vector2 moved, float dt);

    static void OnEnable(ScrollArea* self);
    static void OnDisable(ScrollArea* self);
    static void OnRectTransformDimensionsChange(ScrollArea* self);
};

void DeclareScrollArea(OzmirtImage* image);
} // namespace VirelEngineUI
