/*
 * Scrolls a content rect behind a view rect, turning the content's place into a position per axis
 * and back, and keeps two optional scrollbars in step with it. A rebuild first caches the bars'
 * rects and whether they take room, the horizontal layout pass then sizes the view, the vertical
 * one places the bars, and the post-layout phase measures again and updates the bars. In the other
 * direction a bar's event calls a listener that sets the position on its axis. The shared state is
 * the pair of view and content bounds, both in the view's local space; some methods measure them
 * anew and others read them as last stored. DeclareScrollArea registers the class and the two
 * listeners, without which the bars are not listened to.
 */
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Bounds;
using VirelEngine::Component;
using VirelEngine::Object;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

// Construct sizes the shared corner array by this and ContentBoundsInView reads as many entries,
// so the two must agree.
constexpr int32_t kCornerCount = 4;
// The smallest change of a position that moves the content, in view units.
constexpr float kPositionTolerance = 0.01f;

// The two listener entry points the scrollbars' value-changed events call.
OzmirtMethod* s_HorizontalListener = nullptr;
OzmirtMethod* s_VerticalListener = nullptr;

// Axis 0 is x and any other value is y, so callers pass 0 or 1. The result is a reference, which
// lets the same code read and write either axis, but a temporary cannot bind to it: that is why
// callers first copy sizes and corners into named vectors.
float& OnAxis(Vector3& v, int32_t axis)
{
    return axis == 0 ? v.x : v.y;
}
float& OnAxis(Vector2& v, int32_t axis)
{
    return axis == 0 ? v.x : v.y;
}

// The box is flat and lies in the rect's own local space. ContentBoundsInView maps the content
// into that same space, so the two boxes can be compared directly. A null or destroyed rect gives
// an empty box.
Bounds RectBounds(RectTransform* rect)
{
    if (!Object::IsTrue(rect))
        return Bounds();
    const VirelEngine::Rect r = RectTransformMembers::GetRect(rect);
    return Bounds(Vector3(r.center().x, r.center().y, 0.0f), Vector3(r.m_Width, r.m_Height, 0.0f));
}

// Adds a call to the bar's event with this scroll area as the target. A missing bar, a missing
// event or a listener that is not registered yet is passed over, so callers need not test for
// them.
void Listen(ScrollArea* self, Scrollbar* bar, OzmirtMethod* listener)
{
    if (!Object::IsTrue(bar) || bar->m_OnValueChanged == nullptr || listener == nullptr)
        return;
    // The listeners take one float, the bar's value, so the call target is made for a single
    // argument of that class.
    OzmirtClass* floatClass = ozmirt::CorlibClass("System", "Single");
    VirelEngine::Events::TypedCallTarget* record =
        VirelEngine::Events::NewTypedCallTarget(&floatClass, 1, &self->header, listener);
    if (record != nullptr)
        VirelEngine::Events::VirelEventBase::AddCall(&bar->m_OnValueChanged->base, &record->base);
}

// The removal goes by the pair of target and method, not by the record Listen created, so that
// record need not be kept anywhere.
void StopListening(ScrollArea* self, Scrollbar* bar, OzmirtMethod* listener)
{
    if (!Object::IsTrue(bar) || bar->m_OnValueChanged == nullptr || listener == nullptr)
        return;
    VirelEngine::Events::VirelEventBase::RemoveCallsFor(&bar->m_OnValueChanged->base, &self->header, listener);
}

// Serves both bars through a pointer to the field. The old bar must lose its listener before the
// slot is overwritten: afterwards it could no longer be reached from here and would go on moving
// the content. The cached bar rect is not renewed here but by the rebuild requested at the end.
void ReplaceBar(ScrollArea* self, Scrollbar** slot, Scrollbar* bar, OzmirtMethod* listener)
{
    StopListening(self, *slot, listener);
    *slot = bar;
    Listen(self, bar, listener);
    ScrollArea::MarkDirtyAndRecache(self);
}

// A destroyed bar also gives a real null, so the cached rects can later be tested with a plain
// pointer comparison.
RectTransform* BarRect(Scrollbar* bar)
{
    if (!Object::IsTrue(bar))
        return nullptr;
    return VirelEngine::generic::Cast<RectTransform>(Component::GetTransform(bar));
}

// The room a bar of that thickness and gap takes from the view, as a size delta; none when either
// is no number (a stored gap from a corrupt scene), so the view keeps a size.
float RoomFor(float thickness, float gap)
{
    // A bar 20 thick with a gap of -3 needs 17 units and gives -17. On a rect whose anchors span
    // its parent, that size delta makes the rect 17 units smaller than the parent.
    const float room = thickness + gap;
    return std::isfinite(room) ? -room : 0.0f;
}

// Only a direct child counts; a rect further down the hierarchy answers false, as does a null or
// destroyed one.
bool IsChildOf(RectTransform* rect, VirelEngine::Transform* parent)
{
    return Object::IsTrue(rect) && Object::Equal(VirelEngine::Transform::GetParent(rect), parent);
}

// Used twice: as the method the horizontal bar's event calls and as the setter of the
// horizontalPosition property.
void SetHorizontalFromBar(ScrollArea* self, float value)
{
    ScrollArea::SetAxisPosition(self, value, 0);
}
void SetVerticalFromBar(ScrollArea* self, float value)
{
    ScrollArea::SetAxisPosition(self, value, 1);
}
// Reading the position measures the bounds again, so this getter also updates the stored boxes.
float HorizontalPosition(ScrollArea* self)
{
    return ScrollArea::GetAxisPosition(self, 0);
}
float VerticalPosition(ScrollArea* self)
{
    return ScrollArea::GetAxisPosition(self, 1);
}
// Unlike the position getters, this answers from the bounds as last stored and does not measure.
bool NeedsHorizontalScroll(ScrollArea* self)
{
    return ScrollArea::NeedsScroll(self, 0);
}
bool NeedsVerticalScroll(ScrollArea* self)
{
    return ScrollArea::NeedsScroll(self, 1);
}

template <typename T, T ScrollArea::*F> T Get(ScrollArea* self)
{
    return self->*F;
}
// A plain store that neither requests a rebuild nor measures. A new content, for example, is first
// taken into account when the bounds are next computed. Settings that the bar layout depends on
// have setters of their own instead.
template <typename T, T ScrollArea::*F> void Set(ScrollArea* self, T value)
{
    self->*F = value;
}

void RebuildTarget(ScrollArea* self, int32_t phase)
{
    ScrollArea::Rebuild(self, phase);
}
// Body for the interface methods that have nothing to do here: the two layout input computations
// and the two notices that a rebuild is done.
void Nothing(ScrollArea*) {}
// The six minimum, preferred and flexible sizes share this constant, so the size of the content
// never shows in what the scroll area reports about itself.
float NoHint(ScrollArea*)
{
    return -1.0f;
}
int32_t NoPriority(ScrollArea*)
{
    return -1;
}
OzmirtObject* OwnTransform(ScrollArea* self)
{
    return &Component::GetTransform(self)->header;
}
} // namespace

void ScrollArea::Construct(ScrollArea* self)
{
    self->m_ScrollsHorizontally = true;
    self->m_ScrollsVertically = true;
    self->m_Limit = kScrollSpring;
    self->m_SpringTime = 0.1f;
    self->m_KeepsMomentum = true;
    self->m_MomentumRetention = 0.135f;
    self->m_WheelScale = 1.0f;
    self->m_HorizontalBarVisibility = kBarAlways;
    self->m_VerticalBarVisibility = kBarAlways;
    self->m_Changed = controls::NewArgumentEvent(s_EventClass);
    // Allocated once and reused, because the corners are fetched on every measurement, including
    // each read of a position.
    self->m_Corners = ozmirt_array_new(Vector3::s_Class, kCornerCount);
    self->m_MarkerName = ozmirt_string_new("ScrollArea.position");
    // The base constructor comes last, as in managed code, where a class's own field initialisers
    // run before the base constructor.
    UIComponentBase::Construct(self);
}

// An area without content counts as inactive even while the component itself is active, since
// there is nothing to lay out or move. A destroyed content counts as none.
bool ScrollArea::IsActive(ScrollArea* self)
{
    return UIComponentBase::IsActive(self) && Object::IsTrue(self->m_Content);
}

void ScrollArea::SetViewport(ScrollArea* self, RectTransform* viewport)
{
    self->m_Viewport = viewport;
    MarkDirtyAndRecache(self);
}

void ScrollArea::SetHorizontalBar(ScrollArea* self, Scrollbar* bar)
{
    ReplaceBar(self, &self->m_HorizontalBar, bar, s_HorizontalListener);
}

void ScrollArea::SetVerticalBar(ScrollArea* self, Scrollbar* bar)
{
    ReplaceBar(self, &self->m_VerticalBar, bar, s_VerticalListener);
}

// The visibility mode decides whether the bar takes room from the view, and that flag is worked
// out in RecacheLayoutData. The change therefore needs the area's own rebuild as well as a layout
// request.
void ScrollArea::SetHorizontalBarVisibility(ScrollArea* self, int32_t visibility)
{
    self->m_HorizontalBarVisibility = visibility;
    MarkDirtyAndRecache(self);
}

void ScrollArea::SetVerticalBarVisibility(ScrollArea* self, int32_t visibility)
{
    self->m_VerticalBarVisibility = visibility;
    MarkDirtyAndRecache(self);
}

// The layout passes read the gap straight from the field and no cached value depends on it, so a
// layout request alone is enough.
void ScrollArea::SetHorizontalBarGap(ScrollArea* self, float gap)
{
    self->m_HorizontalBarGap = gap;
    MarkDirty(self);
}

void ScrollArea::SetVerticalBarGap(ScrollArea* self, float gap)
{
    self->m_VerticalBarGap = gap;
    MarkDirty(self);
}

// Resolves the view in order of preference: the cached rect while it lives, then the assigned
// viewport, then this object's own rect. The last step means that an area without a viewport
// scrolls its content within itself.
RectTransform* ScrollArea::GetViewRect(ScrollArea* self)
{
    if (!Object::IsTrue(self->m_ViewRect))
        self->m_ViewRect = self->m_Viewport;
    if (!Object::IsTrue(self->m_ViewRect))
        self->m_ViewRect = VirelEngine::generic::Cast<RectTransform>(Component::GetTransform(self));
    return self->m_ViewRect;
}

// The lookup is cached, as each layout request needs the rect, and is repeated when the cached one
// is null or destroyed.
RectTransform* ScrollArea::GetOwnRect(ScrollArea* self)
{
    if (!Object::IsTrue(self->m_OwnRect))
        self->m_OwnRect = VirelEngine::GetComponent<RectTransform>(self);
    return self->m_OwnRect;
}

// Requests the layout passes only. The area's own rebuild phases are not queued, so the cached bar
// rects and flags stay as they are.
void ScrollArea::MarkDirty(ScrollArea* self)
{
    if (UIComponentBase::CallIsActive(self))
        LayoutRebuildTask::RequestLayoutRebuild(GetOwnRect(self));
}

// Queues the area itself besides the layout request, so that the pre-layout phase renews the
// cached bar rects, sizes and flags that the layout passes read. An inactive area queues nothing;
// OnEnable queues it when it becomes enabled.
void ScrollArea::MarkDirtyAndRecache(ScrollArea* self)
{
    if (!UIComponentBase::CallIsActive(self))
        return;
    CanvasRebuildQueue::QueueLayoutRebuild(&self->header);
    LayoutRebuildTask::RequestLayoutRebuild(GetOwnRect(self));
}

// Until the first post-layout phase the rects may still have sizes from before the layout, and a
// position set then would be worked out from them. Updating the canvases at once builds the layout
// first. While a layout rebuild is running this is skipped, because it would start an update from
// within one.
void ScrollArea::EnsureLayoutBuilt(ScrollArea* self)
{
    if (!self->m_LayoutBuilt && !CanvasRebuildQueue::IsRebuildingLayout())
        VirelEngine::Canvas::UpdateCanvasesNow();
}

// Maps the content's four world corners into the view's local space and encloses them, so a
// content that is rotated or scaled against the view gets the upright box around it. Without a
// content, a corner array or a view the result is an empty box.
Bounds ScrollArea::ContentBoundsInView(ScrollArea* self)
{
    if (!Object::IsTrue(self->m_Content) || self->m_Corners == nullptr)
        return Bounds();
    RectTransform* view = GetViewRect(self);
    if (!Object::IsTrue(view))
        return Bounds();
    RectTransformMembers::GetCornersInWorldSpace(self->m_Content, self->m_Corners);
    const VirelEngine::Matrix4x4 toView = VirelEngine::Transform::GetWorldToLocalMatrix(view);
    const auto* corners = static_cast<const Vector3*>(ozmirt_array_addr(self->m_Corners, int32_t(sizeof(Vector3)), 0));
    // The extremes start inverted, so the first corner replaces both of them.
    Vector3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int32_t i = 0; i < kCornerCount; ++i)
    {
        const Vector3 p = toView.MultiplyPointAffine(corners[i]);
        min = Vector3::Min(p, min);
        max = Vector3::Max(p, max);
    }
    // Starts as a box of no size at the low corner and grows to the high one, which yields centre
    // and size. Corners from (-50, -300) to (150, 0) give the centre (50, -150) and the size (200,
    // 300).
    Bounds bounds(min, Vector3());
    bounds.GrowToInclude(max);
    return bounds;
}

// Widens a content smaller than the view to the view's size, so that nothing counts as hidden on
// that axis. The pivot decides which side the added room goes to. For a view 200 wide and a
// content from 0 to 100 the excess is 100: pivot 0 moves the centre from 50 to 100 and the box
// becomes 0 to 200, while pivot 1 moves it to 0 and the box becomes -100 to 100. An axis on which
// the content already fills the view is untouched.
void ScrollArea::PadContentBounds(const Bounds& view, Vector2 pivot, Vector3* size, Vector3* centre)
{
    const Vector3 viewSize = view.size();
    const Vector3 excess = viewSize - *size;
    if (excess.x > 0.0f)
    {
        centre->x -= excess.x * (pivot.x - 0.5f);
        size->x = viewSize.x;
    }
    if (excess.y > 0.0f)
    {
        centre->y -= excess.y * (pivot.y - 0.5f);
        size->y = viewSize.y;
    }
}

// Measures both boxes anew and stores the content's padded to at least the view's size. Position
// reads and writes go through here, so they see moves made by other code since the last
// measurement. Without content its box stays empty, and the padding, which needs the content's
// pivot, is skipped.
void ScrollArea::RecomputeBounds(ScrollArea* self)
{
    self->m_ViewBounds = RectBounds(GetViewRect(self));
    self->m_ContentBounds = ContentBoundsInView(self);
    if (!Object::IsTrue(self->m_Content))
        return;
    Vector3 size = self->m_ContentBounds.size();
    Vector3 centre = self->m_ContentBounds.m_Center;
    PadContentBounds(self->m_ViewBounds, RectTransformMembers::GetPivot(self->m_Content), &size, &centre);
    self->m_ContentBounds.set_size(size);
    self->m_ContentBounds.m_Center = centre;
}

// Compares the stored bounds without measuring, so a caller that has just changed a rect must
// measure first.
bool ScrollArea::NeedsScroll(ScrollArea* self, int32_t axis)
{
    // Outside play the tools show every bar.
    if (!VirelEngine::Application::GetIsPlaying())
        return true;
    Vector3 content = self->m_ContentBounds.size(), view = self->m_ViewBounds.size();
    // The tolerance keeps rounding from calling for a bar: with a view of 200, a content of
    // 200.005 needs no scrolling and one of 200.02 does.
    return OnAxis(content, axis) > OnAxis(view, axis) + kPositionTolerance;
}

// The position is the hidden part below the view's low edge divided by all that is hidden: 0 with
// the low edges together, 1 with the high edges together. For a view from 0 to 100 and a content
// from -50 to 250 it is 50 / 200 = 0.25. The result is not clamped, so a content moved past its
// edge gives a value below 0 or above 1.
float ScrollArea::GetAxisPosition(ScrollArea* self, int32_t axis)
{
    RecomputeBounds(self);
    Vector3 contentSize = self->m_ContentBounds.size(), viewSize = self->m_ViewBounds.size();
    Vector3 contentMin = self->m_ContentBounds.lowCorner(), viewMin = self->m_ViewBounds.lowCorner();
    const float content = OnAxis(contentSize, axis), view = OnAxis(viewSize, axis);
    // With nothing hidden the division below would be by zero or less, so the answer is one of the
    // two ends: 1 if the content starts below the view's low edge, otherwise 0.
    if (content <= view)
        return OnAxis(viewMin, axis) > OnAxis(contentMin, axis) ? 1.0f : 0.0f;
    return (OnAxis(viewMin, axis) - OnAxis(contentMin, axis)) / (content - view);
}

// The inverse of GetAxisPosition: finds where the content's low edge must lie and moves the
// content by the difference. With a view from 0 to 100 and a content from -50 to 250, the value
// 0.75 gives 200 hidden, a target edge of 0 - 150 = -150 and a move of -100. The value is not
// clamped. A move of 0.01 or less is dropped before anything is written, so the velocity stays as
// well.
void ScrollArea::SetAxisPosition(ScrollArea* self, float value, int32_t axis)
{
    // The layout has to be built before the measurement, or the sizes used below would be those
    // from before it.
    EnsureLayoutBuilt(self);
    RecomputeBounds(self);
    if (!Object::IsTrue(self->m_Content))
        return;
    Vector3 contentSize = self->m_ContentBounds.size(), viewSize = self->m_ViewBounds.size();
    Vector3 contentMin = self->m_ContentBounds.lowCorner(), viewMin = self->m_ViewBounds.lowCorner();
    const float hidden = OnAxis(contentSize, axis) - OnAxis(viewSize, axis);
    const float targetMin = OnAxis(viewMin, axis) - value * hidden;
    // The content's local position and its anchored position differ by what its anchors make of
    // the parent, which moving it leaves alone: the anchored one moves by the same amount and the
    // rect is placed at once.
    const float moved = targetMin - OnAxis(contentMin, axis);
    // A position that is no number (a NaN or infinite value from a script) never reaches the content.
    if (!std::isfinite(moved) || !(std::fabs(moved) > kPositionTolerance))
        return;
    Vector2 anchored = RectTransformMembers::GetAnchoredPosition(self->m_Content);
    OnAxis(anchored, axis) += moved;
    RectTransformMembers::SetAnchoredPosition(self->m_Content, anchored);
    // Only the velocity on this axis is cleared; the other axis keeps its own.
    OnAxis(self->m_Velocity, axis) = 0.0f;
    // Measured again so that the stored boxes, which NeedsScroll and the bounds properties read as
    // they stand, match the content's new place.
    RecomputeBounds(self);
}

Vector2 ScrollArea::GetScrollPosition(ScrollArea* self)
{
    const float x = GetAxisPosition(self, 0);
    return Vector2(x, GetAxisPosition(self, 1));
}

// The axes are set one after the other, and the second measures again after the first has moved
// the content. Each is checked separately, so an x that is no number is ignored while a valid y
// still takes effect.
void ScrollArea::SetScrollPosition(ScrollArea* self, Vector2 position)
{
    SetAxisPosition(self, position.x, 0);
    SetAxisPosition(self, position.y, 1);
}

// Clears the velocity only: the content stays where it is at this moment, even outside its limits.
void ScrollArea::StopMoving(ScrollArea* self)
{
    self->m_Velocity = Vector2(0.0f, 0.0f);
}

// Runs in the pre-layout phase, because the layout passes rely on what it stores. A bar may take
// room from the view only if the view and the bars present are direct children of this object: the
// layout stretches them across their parent, which gives matching edges only when that parent is
// shared.
void ScrollArea::RecacheLayoutData(ScrollArea* self)
{
    self->m_HorizontalBarRect = BarRect(self->m_HorizontalBar);
    self->m_VerticalBarRect = BarRect(self->m_VerticalBar);
    VirelEngine::Transform* own = Component::GetTransform(self);
    // With no viewport assigned the view is this object's own rect, which is not its own child, so
    // neither bar then resizes the view.
    const bool viewIsChild = IsChildOf(GetViewRect(self), own);
    // A bar that is absent does not stand in the way of the other one, so null passes the test.
    const bool horizontalIsChild = self->m_HorizontalBarRect == nullptr || IsChildOf(self->m_HorizontalBarRect, own);
    const bool verticalIsChild = self->m_VerticalBarRect == nullptr || IsChildOf(self->m_VerticalBarRect, own);
    const bool all = viewIsChild && horizontalIsChild && verticalIsChild;
    self->m_HorizontalBarResizesView =
        all && self->m_HorizontalBarRect != nullptr && self->m_HorizontalBarVisibility == kBarWhenNeededResizeView;
    self->m_VerticalBarResizesView =
        all && self->m_VerticalBarRect != nullptr && self->m_VerticalBarVisibility == kBarWhenNeededResizeView;
    // The thickness is measured across each bar, height for the horizontal and width for the
    // vertical one, and is 0 for a missing bar. The layout passes combine it with the gap in
    // RoomFor.
    self->m_HorizontalBarHeight =
        self->m_HorizontalBarRect != nullptr ? RectTransformMembers::GetRect(self->m_HorizontalBarRect).m_Height : 0.0f;
    self->m_VerticalBarWidth =
        self->m_VerticalBarRect != nullptr ? RectTransformMembers::GetRect(self->m_VerticalBarRect).m_Width : 0.0f;
}

// A bar that is always visible follows whether its axis may scroll at all; in the other modes it
// is shown while the content exceeds the view, judged from the bounds as last stored.
void ScrollArea::ApplyBarVisibility(ScrollArea* self)
{
    struct Axis
    {
        Scrollbar* bar;
        int32_t visibility;
        bool scrolls;
        int32_t index;
    };
    // The table holds what differs between the axes, so one loop body serves both.
    const Axis axes[] = {{self->m_VerticalBar, self->m_VerticalBarVisibility, self->m_ScrollsVertically, 1},
                         {self->m_HorizontalBar, self->m_HorizontalBarVisibility, self->m_ScrollsHorizontally, 0}};
    for (const Axis& axis : axes)
    {
        if (!Object::IsTrue(axis.bar))
            continue;
        const bool shown = axis.visibility == kBarAlways ? axis.scrolls : NeedsScroll(self, axis.index);
        VirelEngine::GameObject* go = Component::GetGameObject(axis.bar);
        // The object's own flag is compared, not the state that also depends on its parents. Below
        // an inactive parent the flag therefore still matches after one write, and the bar is not
        // set again on each call.
        if (VirelEngine::GameObject::GetActiveSelf(go) != shown)
            VirelEngine::GameObject::SetActive(go, shown);
    }
}

// Sets each handle to the fraction of the content that can be seen: a view of 100 and a content of
// 400 give 0.25. The offset shortens the handle by its absolute amount, so 20 makes it 80 / 400 =
// 0.2. The clamp keeps a content smaller than the view at 1, and an empty content, which cannot be
// divided by, gets 1 too.
void ScrollArea::RefreshBars(ScrollArea* self, Vector2 offset)
{
    Scrollbar* bars[] = {self->m_HorizontalBar, self->m_VerticalBar};
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        Scrollbar* bar = bars[axis];
        if (!Object::IsTrue(bar))
            continue;
        // Read anew for each axis, because GetAxisPosition at the end of the first turn measures
        // the bounds again.
        Vector3 contentSize = self->m_ContentBounds.size(), viewSize = self->m_ViewBounds.size();
        const float content = OnAxis(contentSize, axis);
        const float size =
            content > 0.0f
                ? std::clamp((OnAxis(viewSize, axis) - std::fabs(OnAxis(offset, axis))) / content, 0.0f, 1.0f)
                : 1.0f;
        Scrollbar::SetSize(bar, size);
        Scrollbar::SetValue(bar, GetAxisPosition(self, axis), true);
    }
}

// Works out how much of the view the bars leave free. The view starts at full size, gives up room
// for the vertical bar if the content is too tall, then for the horizontal bar if it is too wide,
// and then the vertical bar is considered once more. Measurements come between the steps because
// NeedsScroll only looks at the stored bounds.
void ScrollArea::ApplyHorizontalLayout(ScrollArea* self)
{
    RectTransform* view = GetViewRect(self);
    if (!Object::IsTrue(view))
        return;
    // Stores the content's box without the padding RecomputeBounds adds. That makes no difference
    // to NeedsScroll: padding raises a smaller content to exactly the view's size, which still
    // needs no scrolling.
    auto measure = [self, view]
    {
        self->m_ViewBounds = RectBounds(view);
        self->m_ContentBounds = ContentBoundsInView(self);
    };
    const float verticalRoom = RoomFor(self->m_VerticalBarWidth, self->m_VerticalBarGap);
    // The view is first stretched over its whole parent. Otherwise the room taken in an earlier
    // pass would still be missing, and a bar could be judged necessary only because of the space
    // it had already taken itself.
    if (self->m_HorizontalBarResizesView || self->m_VerticalBarResizesView)
    {
        RectTransformMembers::SetAnchorMin(view, Vector2(0.0f, 0.0f));
        RectTransformMembers::SetAnchorMax(view, Vector2(1.0f, 1.0f));
        RectTransformMembers::SetSizeDelta(view, Vector2(0.0f, 0.0f));
        RectTransformMembers::SetAnchoredPosition(view, Vector2(0.0f, 0.0f));
        LayoutRebuildTask::RebuildNow(self->m_Content);
        measure();
    }
    // The content is laid out again after the view is narrowed, because its height can depend on
    // its width, as with wrapped text. The next test then works with the new sizes.
    if (self->m_VerticalBarResizesView && NeedsScroll(self, 1))
    {
        RectTransformMembers::SetSizeDelta(view, Vector2(verticalRoom, RectTransformMembers::GetSizeDelta(view).y));
        LayoutRebuildTask::RebuildNow(self->m_Content);
        measure();
    }
    // Only the height is reduced here and the width delta from the step before is kept. The
    // measurement is needed for the last test below, which asks about the vertical axis again.
    if (self->m_HorizontalBarResizesView && NeedsScroll(self, 0))
    {
        RectTransformMembers::SetSizeDelta(view,
                                           Vector2(RectTransformMembers::GetSizeDelta(view).x,
                                                   RoomFor(self->m_HorizontalBarHeight, self->m_HorizontalBarGap)));
        measure();
    }
    // Room made for the horizontal bar can make the vertical one needed after all.
    const Vector2 sizeDelta = RectTransformMembers::GetSizeDelta(view);
    // A width delta of 0 means the vertical bar has taken no room yet, and a negative height delta
    // that the horizontal one has. Take a view of 100 by 100, a content of 150 by 95 and bars 20
    // thick without gaps: 95 fits at first, the horizontal bar leaves a height of 80, and 95 no
    // longer fits, so the vertical bar gets its 20 as well.
    if (self->m_VerticalBarResizesView && NeedsScroll(self, 1) && sizeDelta.x == 0.0f && sizeDelta.y < 0.0f)
        RectTransformMembers::SetSizeDelta(view, Vector2(verticalRoom, sizeDelta.y));
}

// Has to follow the horizontal pass, whose view size and bounds decide the lengths of the bars.
// The view is measured again afterwards because the last step of that pass can narrow it without
// measuring.
void ScrollArea::ApplyVerticalLayout(ScrollArea* self)
{
    LayOutBars(self);
    self->m_ViewBounds = RectBounds(GetViewRect(self));
    self->m_ContentBounds = ContentBoundsInView(self);
}

// Stretches each bar along the parent and shortens it by the room the other bar takes, so the two
// do not overlap in their shared corner. Each block therefore depends on the other bar's resize
// flag, not on its own. Anchors, position and thickness across the bar are kept as the designer
// set them.
void ScrollArea::LayOutBars(ScrollArea* self)
{
    RectTransform* horizontal = self->m_HorizontalBarRect;
    if (self->m_VerticalBarResizesView && Object::IsTrue(self->m_HorizontalBar) && Object::IsTrue(horizontal))
    {
        const Vector2 min = RectTransformMembers::GetAnchorMin(horizontal);
        const Vector2 max = RectTransformMembers::GetAnchorMax(horizontal);
        const Vector2 at = RectTransformMembers::GetAnchoredPosition(horizontal);
        RectTransformMembers::SetAnchorMin(horizontal, Vector2(0.0f, min.y));
        RectTransformMembers::SetAnchorMax(horizontal, Vector2(1.0f, max.y));
        RectTransformMembers::SetAnchoredPosition(horizontal, Vector2(0.0f, at.y));
        // While the vertical bar is not needed the horizontal one runs the full width.
        const float width = NeedsScroll(self, 1) ? RoomFor(self->m_VerticalBarWidth, self->m_VerticalBarGap) : 0.0f;
        RectTransformMembers::SetSizeDelta(horizontal,
                                           Vector2(width, RectTransformMembers::GetSizeDelta(horizontal).y));
    }
    RectTransform* vertical = self->m_VerticalBarRect;
    if (self->m_HorizontalBarResizesView && Object::IsTrue(self->m_VerticalBar) && Object::IsTrue(vertical))
    {
        const Vector2 min = RectTransformMembers::GetAnchorMin(vertical);
        const Vector2 max = RectTransformMembers::GetAnchorMax(vertical);
        const Vector2 at = RectTransformMembers::GetAnchoredPosition(vertical);
        RectTransformMembers::SetAnchorMin(vertical, Vector2(min.x, 0.0f));
        RectTransformMembers::SetAnchorMax(vertical, Vector2(max.x, 1.0f));
        RectTransformMembers::SetAnchoredPosition(vertical, Vector2(at.x, 0.0f));
        // The same for the vertical bar: it is shortened only while the content is too wide and
        // the horizontal bar takes its strip.
        const float height =
            NeedsScroll(self, 0) ? RoomFor(self->m_HorizontalBarHeight, self->m_HorizontalBarGap) : 0.0f;
        RectTransformMembers::SetSizeDelta(vertical, Vector2(RectTransformMembers::GetSizeDelta(vertical).x, height));
    }
}

// Acts on two phases and ignores the others. Before the layout it renews the cached bar data that
// the passes use; after it, when the rects have their final sizes, it measures them and sets the
// bars.
void ScrollArea::Rebuild(ScrollArea* self, int32_t phase)
{
    if (phase == kRebuildPreLayout)
        RecacheLayoutData(self);
    else if (phase == kRebuildPostLayout)
    {
        RecomputeBounds(self);
        RefreshBars(self, Vector2(0.0f, 0.0f));
        RememberFrameState(self);
        // From here on EnsureLayoutBuilt no longer forces a canvas update, until OnDisable clears
        // the flag.
        self->m_LayoutBuilt = true;
    }
}

// Adds the listeners that OnDisable removes and queues the area's own rebuild, whose pre-layout
// phase fills the cached bar data and whose post-layout phase sets the bars.
void ScrollArea::OnEnable(ScrollArea* self)
{
    Listen(self, self->m_HorizontalBar, s_HorizontalListener);
    Listen(self, self->m_VerticalBar, s_VerticalListener);
    CanvasRebuildQueue::QueueLayoutRebuild(&self->header);
}

// The area leaves the rebuild queue first, so that a pending rebuild does not run on it while it
// is disabled. Clearing the layout flag makes a position set after the next enabling wait for a
// fresh layout, and the velocity is dropped so that old motion does not resume then.
void ScrollArea::OnDisable(ScrollArea* self)
{
    CanvasRebuildQueue::DequeueRebuild(&self->header);
    StopListening(self, self->m_HorizontalBar, s_HorizontalListener);
    StopListening(self, self->m_VerticalBar, s_VerticalListener);
    self->m_LayoutBuilt = false;
    self->m_Velocity = Vector2(0.0f, 0.0f);
    // Requested directly instead of through MarkDirty, which does nothing for an area that no
    // longer counts as active.
    LayoutRebuildTask::RequestLayoutRebuild(GetOwnRect(self));
}

// A new size of this object changes neither who the view's parent is nor the visibility modes, so
// the resize flags still hold and the layout passes are enough.
void ScrollArea::OnRectTransformDimensionsChange(ScrollArea* self)
{
    MarkDirty(self);
}

// Registers the scroll area with the managed runtime: its event class, fields, properties, event
// handlers, interfaces and component hooks. The classes and interfaces it builds on must have been
// declared before; if one tested here is missing, nothing is registered.
void DeclareScrollArea(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    using A = ScrollArea;
    if (UIComponentBase::s_Class == nullptr || Scrollbar::s_Class == nullptr ||
        CanvasRebuildTarget::s_Interface == nullptr || LayoutSource::s_Interface == nullptr ||
        LayoutDriver::s_GroupInterface == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* vectorType = TypeOf(Vector2::s_Class);
    OzmirtType* boundsType = TypeOf(Bounds::s_Class);
    OzmirtType* rectType = TypeOf(RectTransform::s_Class);
    OzmirtType* barType = TypeOf(Scrollbar::s_Class);
    // The event class comes before the fields, as m_Changed is stored under its type. It carries a
    // two-component vector, one component for each axis.
    OzmirtClass* event = A::s_EventClass =
        controls::DeclareArgumentEvent(image, "ScrollChangedEvent", Vector2::s_Class, &A::s_RaiseChanged);
    OzmirtClass* k = A::s_Class = DeclareClass(image, kNamespace, "ScrollArea", UIComponentBase::s_Class, sizeof(A));
    if (event == nullptr || k == nullptr)
        return;
    OzmirtType* eventType = TypeOf(event);

    managed::SetMenuPath(k, "UI/Scroll Rect", 37);
    managed::RequireComponents(k, RectTransform::s_Class);
    // These are the settings kept with the scene, registered under the names of the native fields.
    managed::AddStoredField(k, "m_Content", rectType, FieldOffset(&A::m_Content));
    managed::AddStoredField(k, "m_ScrollsHorizontally", boolType, FieldOffset(&A::m_ScrollsHorizontally));
    managed::AddStoredField(k, "m_ScrollsVertically", boolType, FieldOffset(&A::m_ScrollsVertically));
    managed::AddStoredField(k, "m_Limit", intType, FieldOffset(&A::m_Limit));
    managed::AddStoredField(k, "m_SpringTime", floatType, FieldOffset(&A::m_SpringTime));
    managed::AddStoredField(k, "m_KeepsMomentum", boolType, FieldOffset(&A::m_KeepsMomentum));
    managed::AddStoredField(k, "m_MomentumRetention", floatType, FieldOffset(&A::m_MomentumRetention));
    managed::AddStoredField(k, "m_WheelScale", floatType, FieldOffset(&A::m_WheelScale));
    managed::AddStoredField(k, "m_Viewport", rectType, FieldOffset(&A::m_Viewport));
    managed::AddStoredField(k, "m_HorizontalBar", barType, FieldOffset(&A::m_HorizontalBar));
    managed::AddStoredField(k, "m_VerticalBar", barType, FieldOffset(&A::m_VerticalBar));
    managed::AddStoredField(k, "m_HorizontalBarVisibility", intType, FieldOffset(&A::m_HorizontalBarVisibility));
    managed::AddStoredField(k, "m_VerticalBarVisibility", intType, FieldOffset(&A::m_VerticalBarVisibility));
    managed::AddStoredField(k, "m_HorizontalBarGap", floatType, FieldOffset(&A::m_HorizontalBarGap));
    managed::AddStoredField(k, "m_VerticalBarGap", floatType, FieldOffset(&A::m_VerticalBarGap));
    managed::AddStoredField(k, "m_Changed", eventType, FieldOffset(&A::m_Changed));
    // From here on come working values such as the cached rects, the bounds and the drag
    // positions, registered as state apart from the stored settings above.
    managed::AddStateField(k, "m_DragStartCursor", vectorType, FieldOffset(&A::m_DragStartCursor));
    managed::AddStateField(k, "m_DragStartContent", vectorType, FieldOffset(&A::m_DragStartContent));
    managed::AddStateField(k, "m_ViewRect", rectType, FieldOffset(&A::m_ViewRect));
    managed::AddStateField(k, "m_ContentBounds", boundsType, FieldOffset(&A::m_ContentBounds));
    managed::AddStateField(k, "m_ViewBounds", boundsType, FieldOffset(&A::m_ViewBounds));
    managed::AddStateField(k, "m_Velocity", vectorType, FieldOffset(&A::m_Velocity));
    managed::AddStateField(k, "m_IsDragging", boolType, FieldOffset(&A::m_IsDragging));
    managed::AddStateField(k, "m_PreviousPosition", vectorType, FieldOffset(&A::m_PreviousPosition));
    managed::AddStateField(k, "m_PreviousContentBounds", boundsType, FieldOffset(&A::m_PreviousContentBounds));
    managed::AddStateField(k, "m_PreviousViewBounds", boundsType, FieldOffset(&A::m_PreviousViewBounds));
    managed::AddStateField(k, "m_LayoutBuilt", boolType, FieldOffset(&A::m_LayoutBuilt));
    managed::AddStateField(k, "m_HorizontalBarResizesView", boolType, FieldOffset(&A::m_HorizontalBarResizesView));
    managed::AddStateField(k, "m_VerticalBarResizesView", boolType, FieldOffset(&A::m_VerticalBarResizesView));
    managed::AddStateField(k, "m_HorizontalBarHeight", floatType, FieldOffset(&A::m_HorizontalBarHeight));
    managed::AddStateField(k, "m_VerticalBarWidth", floatType, FieldOffset(&A::m_VerticalBarWidth));
    managed::AddStateField(k, "m_OwnRect", rectType, FieldOffset(&A::m_OwnRect));
    managed::AddStateField(k, "m_HorizontalBarRect", rectType, FieldOffset(&A::m_HorizontalBarRect));
    managed::AddStateField(k, "m_VerticalBarRect", rectType, FieldOffset(&A::m_VerticalBarRect));
    managed::AddStateField(k, "m_Corners", TypeOf(ozmirt_array_class_get(Vector3::s_Class, 1)),
                           FieldOffset(&A::m_Corners));
    managed::AddStateField(k, "m_MarkerName", TypeOf(CorlibClass("System", "String")), FieldOffset(&A::m_MarkerName));

    AddInstanceMethod<&A::Construct>(k, ".ctor");
    AddInstanceMethod<&A::IsActive>(k, "IsActive", kVirtual);
    AddInstanceMethodTyped<&Get<RectTransform*, &A::m_Content>>(k, "get_content", rectType, {});
    AddInstanceMethodTyped<&Set<RectTransform*, &A::m_Content>>(k, "set_content", voidType, {rectType});
    AddInstanceMethodTyped<&Get<bool, &A::m_ScrollsHorizontally>>(k, "get_scrollsHorizontally", boolType, {});
    AddInstanceMethodTyped<&Set<bool, &A::m_ScrollsHorizontally>>(k, "set_scrollsHorizontally", voidType, {boolType});
    AddInstanceMethodTyped<&Get<bool, &A::m_ScrollsVertically>>(k, "get_scrollsVertically", boolType, {});
    AddInstanceMethodTyped<&Set<bool, &A::m_ScrollsVertically>>(k, "set_scrollsVertically", voidType, {boolType});
    // The limit and the bar visibilities are plain integers to managed code, so the type does not
    // confine a caller to the named constants.
    AddInstanceMethodTyped<&Get<int32_t, &A::m_Limit>>(k, "get_limit", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &A::m_Limit>>(k, "set_limit", voidType, {intType});
    AddInstanceMethodTyped<&Get<float, &A::m_SpringTime>>(k, "get_springTime", floatType, {});
    AddInstanceMethodTyped<&Set<float, &A::m_SpringTime>>(k, "set_springTime", voidType, {floatType});
    AddInstanceMethodTyped<&Get<bool, &A::m_KeepsMomentum>>(k, "get_keepsMomentum", boolType, {});
    AddInstanceMethodTyped<&Set<bool, &A::m_KeepsMomentum>>(k, "set_keepsMomentum", voidType, {boolType});
    AddInstanceMethodTyped<&Get<float, &A::m_MomentumRetention>>(k, "get_momentumRetention", floatType, {});
    AddInstanceMethodTyped<&Set<float, &A::m_MomentumRetention>>(k, "set_momentumRetention", voidType, {floatType});
    AddInstanceMethodTyped<&Get<float, &A::m_WheelScale>>(k, "get_wheelScale", floatType, {});
    AddInstanceMethodTyped<&Set<float, &A::m_WheelScale>>(k, "set_wheelScale", voidType, {floatType});
    AddInstanceMethodTyped<&Get<RectTransform*, &A::m_Viewport>>(k, "get_viewport", rectType, {});
    AddInstanceMethodTyped<&A::SetViewport>(k, "set_viewport", voidType, {rectType});
    AddInstanceMethodTyped<&Get<Scrollbar*, &A::m_HorizontalBar>>(k, "get_horizontalBar", barType, {});
    AddInstanceMethodTyped<&A::SetHorizontalBar>(k, "set_horizontalBar", voidType, {barType});
    AddInstanceMethodTyped<&Get<Scrollbar*, &A::m_VerticalBar>>(k, "get_verticalBar", barType, {});
    AddInstanceMethodTyped<&A::SetVerticalBar>(k, "set_verticalBar", voidType, {barType});
    AddInstanceMethodTyped<&Get<int32_t, &A::m_HorizontalBarVisibility>>(k, "get_horizontalBarVisibility", intType, {});
    AddInstanceMethodTyped<&A::SetHorizontalBarVisibility>(k, "set_horizontalBarVisibility", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &A::m_VerticalBarVisibility>>(k, "get_verticalBarVisibility", intType, {});
    AddInstanceMethodTyped<&A::SetVerticalBarVisibility>(k, "set_verticalBarVisibility", voidType, {intType});
    AddInstanceMethodTyped<&Get<float, &A::m_HorizontalBarGap>>(k, "get_horizontalBarGap", floatType, {});
    AddInstanceMethodTyped<&A::SetHorizontalBarGap>(k, "set_horizontalBarGap", voidType, {floatType});
    AddInstanceMethodTyped<&Get<float, &A::m_VerticalBarGap>>(k, "get_verticalBarGap", floatType, {});
    AddInstanceMethodTyped<&A::SetVerticalBarGap>(k, "set_verticalBarGap", voidType, {floatType});
    AddInstanceMethodTyped<&Get<VirelEngine::Events::ArgumentEvent*, &A::m_Changed>>(k, "get_changed", eventType, {});
    AddInstanceMethodTyped<&Set<VirelEngine::Events::ArgumentEvent*, &A::m_Changed>>(k, "set_changed", voidType,
                                                                                     {eventType});
    AddInstanceMethodTyped<&Get<Vector2, &A::m_Velocity>>(k, "get_velocity", vectorType, {});
    AddInstanceMethodTyped<&Set<Vector2, &A::m_Velocity>>(k, "set_velocity", voidType, {vectorType});
    // The two bounds can only be read and are given as last measured. A caller that has moved the
    // content itself can renew them with the RecomputeBounds method registered below.
    AddInstanceMethodTyped<&Get<Bounds, &A::m_ContentBounds>>(k, "get_contentBounds", boundsType, {});
    AddInstanceMethodTyped<&Get<Bounds, &A::m_ViewBounds>>(k, "get_viewBounds", boundsType, {});
    AddInstanceMethodTyped<&Get<bool, &A::m_IsDragging>>(k, "get_isDragging", boolType, {});
    AddInstanceMethodTyped<&A::GetViewRect>(k, "get_viewRect", rectType, {});
    AddInstanceMethodTyped<&A::GetScrollPosition>(k, "get_scrollPosition", vectorType, {});
    AddInstanceMethodTyped<&A::SetScrollPosition>(k, "set_scrollPosition", voidType, {vectorType});
    AddInstanceMethodTyped<&HorizontalPosition>(k, "get_horizontalPosition", floatType, {});
    AddInstanceMethodTyped<&SetHorizontalFromBar>(k, "set_horizontalPosition", voidType, {floatType});
    AddInstanceMethodTyped<&VerticalPosition>(k, "get_verticalPosition", floatType, {});
    AddInstanceMethodTyped<&SetVerticalFromBar>(k, "set_verticalPosition", voidType, {floatType});
    // The returned method handles are kept because Listen and StopListening identify the listeners
    // by them. The native functions are the same ones that serve as the position properties'
    // setters; these private entries exist for the bars' events.
    s_HorizontalListener = AddInstanceMethodTyped<&SetHorizontalFromBar>(k, "HorizontalBarMoved", voidType, {floatType},
                                                                         kOzmirtMethodAttrPrivate);
    s_VerticalListener = AddInstanceMethodTyped<&SetVerticalFromBar>(k, "VerticalBarMoved", voidType, {floatType},
                                                                     kOzmirtMethodAttrPrivate);
    AddInstanceMethodTyped<&NeedsHorizontalScroll>(k, "get_needsHorizontalScroll", boolType, {});
    AddInstanceMethodTyped<&NeedsVerticalScroll>(k, "get_needsVerticalScroll", boolType, {});
    AddInstanceMethodTyped<&A::StopMoving>(k, "StopMoving", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&A::RecomputeBounds>(k, "RecomputeBounds", voidType, {});

    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);
    AddInstanceMethodTyped<&A::OnInitializePotentialDrag>(k, "OnInitializePotentialDrag", voidType, {pointerType},
                                                          kVirtual);
    AddInstanceMethodTyped<&A::OnBeginDrag>(k, "OnBeginDrag", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&A::OnEndDrag>(k, "OnEndDrag", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&A::OnDrag>(k, "OnDrag", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&A::OnScroll>(k, "OnScroll", voidType, {pointerType}, kVirtual);
    // One receiver interface for each of the five pointer handlers registered above.
    for (EventKind kind :
         {kIInitializePotentialDragReceiver, kIBeginDragReceiver, kIEndDragReceiver, kIDragReceiver, kIScrollReceiver})
        AddInterface(k, UIEventDispatch::ReceiverInterface(kind));

    // As a rebuild target the area can be put in the canvas rebuild queue, as OnEnable and
    // MarkDirtyAndRecache do, and have Rebuild called with the phase.
    AddInterface(k, CanvasRebuildTarget::s_Interface);
    AddInstanceMethodTyped<&RebuildTarget>(k, "Rebuild", voidType, {TypeOf(CanvasRebuildTarget::s_PhaseClass)},
                                           kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "LayoutRebuildDone", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "GraphicRebuildDone", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&OwnTransform>(k, "get_rebuildTransform", TypeOf(VirelEngine::Transform::s_Class), {},
                                          kVirtual);

    // The area plays both layout roles: as a source it only reports constants, and as a group
    // driver it sizes the view and places the bars in the two Apply methods.
    AddInterface(k, LayoutSource::s_Interface);
    AddInterface(k, LayoutDriver::s_GroupInterface);
    // The general driver interface is added only if it exists, whereas the group interface is
    // required at the top of this function.
    if (LayoutDriver::s_Interface != nullptr)
        AddInterface(k, LayoutDriver::s_Interface);
    AddInstanceMethodTyped<&Nothing>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "ComputeVerticalInputs", voidType, {}, kVirtual);
    for (const char* hint : {"get_MinWidth", "get_PreferredWidth", "get_FlexibleWidth", "get_MinHeight",
                             "get_PreferredHeight", "get_FlexibleHeight"})
        AddInstanceMethodTyped<&NoHint>(k, hint, floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoPriority>(k, "get_LayoutPriority", intType, {}, kVirtual);
    AddInstanceMethodTyped<&A::ApplyHorizontalLayout>(k, "ApplyHorizontalLayout", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&A::ApplyVerticalLayout>(k, "ApplyVerticalLayout", voidType, {}, kVirtual);

    // Family access and virtual: subclasses can override the component hooks, but unrelated
    // managed code cannot call them.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&A::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&A::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&A::OnRectTransformDimensionsChange>(k, "OnRectTransformDimensionsChange", voidType, {},
                                                                hook);
    AddInstanceMethodTyped<&A::LateUpdate>(k, "LateUpdate", voidType, {}, hook);
}
} // namespace VirelEngineUI
