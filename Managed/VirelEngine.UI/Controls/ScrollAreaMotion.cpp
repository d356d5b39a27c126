// The movement of a scroll area: drags, the wheel and the per-frame spring, momentum and reports.
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Time.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;
using VirelEngine::RectTransformMembers;
using VirelEngine::RectTransformUtility;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

// How strongly a drag past the edge is resisted under Spring.
constexpr float kRubberStiffness = 0.55f;
// Speeds below this many units per second stop.
constexpr float kRestingSpeed = 1.0f;

float& OnAxis(Vector2& v, int32_t axis)
{
    return axis == 0 ? v.x : v.y;
}

bool IsLeft(PointerEventRecord* record)
{
    return managed::Require(record) && record->m_Button == kPointerLeft;
}

Vector2 AnchoredContent(ScrollArea* self)
{
    return Object::IsTrue(self->m_Content) ? RectTransformMembers::GetAnchoredPosition(self->m_Content)
                                           : Vector2(0.0f, 0.0f);
}

// The retention is a fraction of the speed kept per second; outside 0..1 (or no number) it would
// grow the speed without end or make it NaN.
float Retention(float stored)
{
    return std::isnan(stored) ? 0.0f : std::clamp(stored, 0.0f, 1.0f);
}
} // namespace

// The correction that, added to a move of delta, puts the content's edge back on the view's edge;
// it stays zero while the content covers the view. With a view from 0 to 100 and content from 10
// to 210 on x, the low edge is 10 too far in and the offset is -10. One edge is corrected per
// axis: on x the low edge is tested first, on y the high one.
Vector2 ScrollArea::OutOfBoundsOffset(ScrollArea* self, Vector2 delta)
{
    Vector2 offset(0.0f, 0.0f);
    if (self->m_Limit == kScrollFree)
        return offset;
    const Vector3 low = self->m_ContentBounds.lowCorner(), high = self->m_ContentBounds.highCorner();
    const Vector3 viewLow = self->m_ViewBounds.lowCorner(), viewHigh = self->m_ViewBounds.highCorner();
    Vector2 min(low.x, low.y), max(high.x, high.y);
    if (self->m_ScrollsHorizontally)
    {
        min.x += delta.x;
        max.x += delta.x;
        if (min.x > viewLow.x)
            offset.x = viewLow.x - min.x;
        else if (max.x < viewHigh.x)
            offset.x = viewHigh.x - max.x;
    }
    if (self->m_ScrollsVertically)
    {
        min.y += delta.y;
        max.y += delta.y;
        if (max.y < viewHigh.y)
            offset.y = viewHigh.y - max.y;
        else if (min.y > viewLow.y)
            offset.y = viewLow.y - min.y;
    }
    return offset;
}

// Turns an overshoot into the distance the content is let past the edge. It grows ever more slowly
// and stays below viewSize: 100 units over a view of 100 give 1 - 1 / 1.55 of 100, about 35.5. The
// sign of the overshoot is kept.
float ScrollArea::RubberOffset(float overshoot, float viewSize)
{
    const float pulled = (1.0f - 1.0f / (std::fabs(overshoot) * kRubberStiffness / viewSize + 1.0f)) * viewSize;
    return overshoot >= 0.0f ? pulled : -pulled;
}

void ScrollArea::MoveContentTo(ScrollArea* self, Vector2 position)
{
    if (!Object::IsTrue(self->m_Content))
        return;
    const Vector2 anchored = RectTransformMembers::GetAnchoredPosition(self->m_Content);
    // An axis that does not scroll keeps its present position, whatever the caller worked out for
    // it.
    if (!self->m_ScrollsHorizontally)
        position.x = anchored.x;
    if (!self->m_ScrollsVertically)
        position.y = anchored.y;
    // A position that is no number would leave the content where nothing can bring it back.
    if (!std::isfinite(position.x) || !std::isfinite(position.y))
    {
        // The speed goes as well, since a speed that is no number would lead to the same position
        // on the next frame.
        self->m_Velocity = Vector2(0.0f, 0.0f);
        return;
    }
    if (position == anchored)
        return;
    RectTransformMembers::SetAnchoredPosition(self->m_Content, position);
    // OutOfBoundsOffset and the change test in LateUpdate read the stored bounds, which are stale
    // once the content has moved.
    RecomputeBounds(self);
}

// The snapshot LateUpdate compares against to find out whether something changed, and from which
// it measures the drag speed.
void ScrollArea::RememberFrameState(ScrollArea* self)
{
    self->m_PreviousPosition = AnchoredContent(self);
    self->m_PreviousViewBounds = self->m_ViewBounds;
    self->m_PreviousContentBounds = self->m_ContentBounds;
}

void ScrollArea::OnInitializePotentialDrag(ScrollArea* self, PointerEventRecord* record)
{
    if (IsLeft(record))
        self->m_Velocity = Vector2(0.0f, 0.0f);
}

// Fixes the cursor, in the view's local space, and the content's position as the two origins from
// which OnDrag works out each later position.
void ScrollArea::OnBeginDrag(ScrollArea* self, PointerEventRecord* record)
{
    if (!IsLeft(record) || !UIComponentBase::CallIsActive(self))
        return;
    RecomputeBounds(self);
    self->m_DragStartCursor = Vector2(0.0f, 0.0f);
    // Taken whether or not the point meets the view's plane.
    RectTransformUtility::ScreenPointToLocalPointInRectangle(GetViewRect(self), record->m_Position,
                                                             PointerEventRecord::GetPressEventCamera(record),
                                                             &self->m_DragStartCursor);
    self->m_DragStartContent = RectTransformMembers::GetAnchoredPosition(self->m_Content);
    self->m_IsDragging = true;
}

void ScrollArea::OnEndDrag(ScrollArea* self, PointerEventRecord* record)
{
    if (IsLeft(record))
        self->m_IsDragging = false;
}

void ScrollArea::OnDrag(ScrollArea* self, PointerEventRecord* record)
{
    if (!IsLeft(record) || !UIComponentBase::CallIsActive(self))
        return;
    Vector2 cursor(0.0f, 0.0f);
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(
            GetViewRect(self), record->m_Position, PointerEventRecord::GetPressEventCamera(record), &cursor))
        return;
    RecomputeBounds(self);
    // Measured from the start of the drag rather than from the last event, so no error adds up: a
    // start at 0 and a cursor moved from 10 to 40 give 30.
    Vector2 position = self->m_DragStartContent + (cursor - self->m_DragStartCursor);
    // The stored bounds describe the content where it is now, so the offset is asked for the move
    // from there to the new position.
    const Vector2 offset =
        OutOfBoundsOffset(self, position - RectTransformMembers::GetAnchoredPosition(self->m_Content));
    position = position + offset;
    if (self->m_Limit == kScrollSpring)
    {
        const Vector3 view = self->m_ViewBounds.size();
        // At this point the position lies on the edge, and the subtraction lets it out again by
        // the damped amount: an offset of -100 in a view of 100 ends about 35.5 past the edge. The
        // test for zero also keeps RubberOffset from dividing zero by zero in a view without size.
        if (offset.x != 0.0f)
            position.x -= RubberOffset(offset.x, view.x);
        if (offset.y != 0.0f)
            position.y -= RubberOffset(offset.y, view.y);
    }
    MoveContentTo(self, position);
}

void ScrollArea::OnScroll(ScrollArea* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || !UIComponentBase::CallIsActive(self))
        return;
    EnsureLayoutBuilt(self);
    RecomputeBounds(self);
    Vector2 delta(record->m_ScrollDelta.x, -record->m_ScrollDelta.y);
    // With a single scrolling axis the stronger wheel component drives it, so a sideways wheel
    // still scrolls a vertical list: (3, -1) becomes (0, 3).
    if (self->m_ScrollsVertically && !self->m_ScrollsHorizontally)
    {
        if (std::fabs(delta.x) > std::fabs(delta.y))
            delta.y = delta.x;
        delta.x = 0.0f;
    }
    if (self->m_ScrollsHorizontally && !self->m_ScrollsVertically)
    {
        if (std::fabs(delta.y) > std::fabs(delta.x))
            delta.x = delta.y;
        delta.y = 0.0f;
    }
    const Vector2 anchored = RectTransformMembers::GetAnchoredPosition(self->m_Content);
    Vector2 position = anchored + delta * self->m_WheelScale;
    // Only Clamp is corrected here; under Spring the overshoot stays and LateUpdate pulls it back.
    if (self->m_Limit == kScrollClamp)
        position = position + OutOfBoundsOffset(self, position - anchored);
    MoveContentTo(self, position);
    RecomputeBounds(self);
}

Vector2 ScrollArea::DragVelocity(Vector2 kept, Vector2 moved, float dt)
{
    // The measured speed is the move over the step: with no time between two frames there is
    // nothing to measure, and dividing would make the content's position NaN from then on.
    if (!(dt > 0.0f))
        return kept;
    const Vector2 measured = moved / dt;
    // The weight grows with the step and reaches 1 at a tenth of a second. With a step of 0.02, a
    // move of 4 and a kept speed of 100, the measured 200 counts for 0.2 and the result is 120,
    // which evens out jerky pointer input.
    const float t = std::min(dt * 10.0f, 1.0f);
    return Vector2(kept.x + (measured.x - kept.x) * t, kept.y + (measured.y - kept.y) * t);
}

void ScrollArea::LateUpdate(ScrollArea* self)
{
    if (!Object::IsTrue(self->m_Content))
        return;
    EnsureLayoutBuilt(self);
    ApplyBarVisibility(self);
    RecomputeBounds(self);
    // Unscaled, so scrolling goes on while the game's time scale is zero.
    const float dt = VirelEngine::Time::GetUnscaledDeltaTime();
    Vector2 offset = OutOfBoundsOffset(self, Vector2(0.0f, 0.0f));
    if (!self->m_IsDragging && (offset != Vector2(0.0f, 0.0f) || self->m_Velocity != Vector2(0.0f, 0.0f)))
    {
        const Vector2 anchored = RectTransformMembers::GetAnchoredPosition(self->m_Content);
        Vector2 position = anchored;
        const float step = dt > 0.0f ? dt : 0.0f;
        // No number as the spring time springs back as fast as the damping allows.
        const float springTime = std::isnan(self->m_SpringTime) ? 0.0f : self->m_SpringTime;
        // Each axis is handled by itself: one may spring back while the other still glides.
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            float& velocity = OnAxis(self->m_Velocity, axis);
            Vector2 from = anchored;
            if (self->m_Limit == kScrollSpring && OnAxis(offset, axis) != 0.0f)
            {
                float speed = velocity;
                OnAxis(position, axis) =
                    VirelEngine::Mathf::DampTowards(OnAxis(from, axis), OnAxis(from, axis) + OnAxis(offset, axis),
                                                    &speed, springTime, std::numeric_limits<float>::infinity(), step);
                velocity = std::fabs(speed) < kRestingSpeed ? 0.0f : speed;
            }
            else if (self->m_KeepsMomentum)
            {
                // Raising to the step makes the decay independent of the frame rate: a retention
                // of 0.25 over half a second halves the speed. A step of zero leaves it as it is.
                velocity *= std::pow(Retention(self->m_MomentumRetention), step);
                if (std::fabs(velocity) < kRestingSpeed)
                    velocity = 0.0f;
                OnAxis(position, axis) += velocity * step;
            }
            else
                velocity = 0.0f;
        }
        if (self->m_Velocity != Vector2(0.0f, 0.0f))
        {
            if (self->m_Limit == kScrollClamp)
            {
                // Kept in the outer offset, because RefreshBars is given it below.
                offset = OutOfBoundsOffset(self, position - anchored);
                position = position + offset;
            }
            MoveContentTo(self, position);
        }
    }
    // Has to run before RememberFrameState replaces the previous position it measures from; the
    // speed found here is what the content glides with after the release.
    if (self->m_IsDragging && self->m_KeepsMomentum)
        self->m_Velocity = DragVelocity(self->m_Velocity, AnchoredContent(self) - self->m_PreviousPosition, dt);
    if (self->m_ViewBounds != self->m_PreviousViewBounds || self->m_ContentBounds != self->m_PreviousContentBounds ||
        AnchoredContent(self) != self->m_PreviousPosition)
    {
        RefreshBars(self, offset);
        VirelEngine::UISystemProfilerApi::AddMarker(self->m_MarkerName, self);
        if (self->m_Changed != nullptr && s_RaiseChanged != nullptr)
        {
            Vector2 position = GetScrollPosition(self);
            void* args[] = {&position};
            ozmirt::CallManaged(s_RaiseChanged, self->m_Changed, args);
        }
        // Taken after the report, so a move made by a listener is part of the snapshot and does
        // not by itself cause a report on the next frame.
        RememberFrameState(self);
    }
}
} // namespace VirelEngineUI
