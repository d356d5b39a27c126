#pragma once
// VirelEngine.UI.ArrangementGroup: the abstract base of the components that lay out the child
// rects of their rect transform (LinearArrangementGroup.h, GridArrangement.h). It is a layout
// source (the size its children need: the totals its subclass stores per axis, at priority 0)
// and a group driver (it places the children), run by LayoutRebuildTask: horizontal inputs of the
// children before the group's, then the horizontal layout from the root down, then the same
// vertically. ComputeHorizontalInputs first gathers the children taking part: rect transform
// children on active objects, in sibling order, unless every layout exclusion on one excludes
// it. The other three passes are the subclass's.
//
// Padding (a RectOffset) and the child anchor (0 upper left ... 8 lower right, read also under
// "m_Alignment") are stored; setting either to the value it holds does nothing, another value
// asks for a layout rebuild while the group is active (one frame later when asked during a
// layout pass). Enabling, an animation's change, a change of children and, for a root group (one
// whose parent has no group driver), a resize ask the same; disabling asks for a rebuild of the
// group's rect at once.
//
// Placement: StartOffset places a block of the required size inside the padded rect by the
// anchor (a negative surplus moves it past the leading padding); PlaceChild anchors the child to
// the group's left (x) or top (y) edge, at an inset of the position, with the given size or its
// own. Positions on y are measured downward from the top.
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct RectOffset;
struct RectTransform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct ArrangementGroup : UIComponentBase
{
    VirelEngine::RectOffset* m_Padding;
    int32_t m_ChildAlignment;
    VirelEngine::RectTransform* m_Rect;
    VirelEngine::Vector2 m_TotalMinSize;
    VirelEngine::Vector2 m_TotalPreferredSize;
    VirelEngine::Vector2 m_TotalFlexibleSize;
    VirelEngine::Events::ManagedList* m_RectChildren;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(ArrangementGroup* self);
    static VirelEngine::RectOffset* GetPadding(ArrangementGroup* self);
    static void SetPadding(ArrangementGroup* self, VirelEngine::RectOffset* padding);
    static int32_t GetChildAnchor(ArrangementGroup* self);
    static void SetChildAnchor(ArrangementGroup* self, int32_t anchor);
    static VirelEngine::RectTransform* GetGroupRect(ArrangementGroup* self);
    static bool IsRootGroup(ArrangementGroup* self);
    static void MarkGroupDirty(ArrangementGroup* self);

    // For the subclasses.
    static void GatherChildren(ArrangementGroup* self);
    static int32_t ChildCount(ArrangementGroup* self);
    static VirelEngine::RectTransform* ChildAt(ArrangementGroup* self, int32_t index);
    static float TotalMinSize(ArrangementGroup* self, int32_t axis);
    static float TotalPreferredSize(ArrangementGroup* self, int32_t axis);
    static float TotalFlexibleSize(ArrangementGroup* self, int32_t axis);
    static void StoreAxisTotals(ArrangementGroup* self, float min, float preferred, float flexible, int32_t axis);
    static float StartOffset(ArrangementGroup* self, int32_t axis, float required);
    static float AnchorFraction(ArrangementGroup* self, int32_t axis);
    // padding.horizontal on axis 0, padding.vertical on 1; 0 without a padding.
    static int32_t PaddingAlong(ArrangementGroup* self, int32_t axis);
    // padding.left on axis 0, padding.top on 1.
    static int32_t LeadingPadding(ArrangementGroup* self, int32_t axis);
    // The size of the group's rect on the axis.
    static float RectSize(ArrangementGroup* self, int32_t axis);
    static void PlaceChild(VirelEngine::RectTransform* child, int32_t axis, float position, float size);
    static void PlaceChildKeepingSize(VirelEngine::RectTransform* child, int32_t axis, float position);
    static float SizeDeltaOn(VirelEngine::RectTransform* child, int32_t axis);

    static void OnEnable(ArrangementGroup* self);
    static void OnDisable(ArrangementGroup* self);
    static void OnRectTransformDimensionsChange(ArrangementGroup* self);
};

// The coroutine a request made during a layout pass starts: it waits one frame, then asks for the
// rebuild of the rect it captured.
struct DelayedLayoutRequest
{
    OzmirtObject header;
    VirelEngine::RectTransform* rect;
    int32_t state; // 0 not started, 1 waited one frame, -1 finished

    static inline OzmirtClass* s_Class = nullptr;
    static bool MoveNext(DelayedLayoutRequest* self);
};

// Declares the base with its size-source and driver operations: the three passes the base does
// not implement are abstract.
void DeclareArrangementGroup(OzmirtImage* image);
} // namespace VirelEngineUI
