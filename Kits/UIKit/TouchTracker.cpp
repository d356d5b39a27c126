/*
 * Turns presses, moves, releases and cancels of numbered pointers into touch callbacks on views. A
 * press claims a free slot and picks the view under it; later calls find that slot by its pointer
 * number, update its touch and deliver the new phase to the same view. Calls for a pointer that is
 * not down are ignored.
 */
#include "Kits/UIKit/TouchTracker.h"

#include "Kits/UIKit/UIView.h"

TouchTracker::Slot* TouchTracker::FindActive(int64_t pointer)
{
    for (Slot& slot : m_Slots)
    {
        if (slot.active && slot.pointer == pointer)
            return &slot;
    }
    return nullptr;
}

const TouchTracker::Slot* TouchTracker::FindActive(int64_t pointer) const
{
    return const_cast<TouchTracker*>(this)->FindActive(pointer);
}

int TouchTracker::GetActiveCount() const
{
    int count = 0;
    for (const Slot& slot : m_Slots)
        count += slot.active ? 1 : 0;
    return count;
}

// Without a view nothing is sent, yet the slot stays claimed until the pointer is released or
// cancelled.
void TouchTracker::Deliver(Slot& slot, UITouchPhase phase)
{
    UITouch& touch = slot.touch;
    touch.phase = phase;
    UIView* view = touch.view;
    if (view == nullptr)
        return;
    UITouchSet changed;
    changed.Add(&touch);
    UIEvent event;
    for (Slot& other : m_Slots)
    {
        // A touch that is ending is already inactive, so it is added by identity.
        if (other.active || &other == &slot)
            event.allTouches.Add(&other.touch);
    }
    switch (phase)
    {
    case kUITouchPhaseBegan:
        view->TouchesBegan(changed, event);
        break;
    case kUITouchPhaseMoved:
    case kUITouchPhaseStationary:
        view->TouchesMoved(changed, event);
        break;
    case kUITouchPhaseEnded:
        view->TouchesEnded(changed, event);
        break;
    case kUITouchPhaseCancelled:
        view->TouchesCancelled(changed, event);
        break;
    }
}

void TouchTracker::Press(UIWindow* window, int64_t pointer, CGPoint location, double time)
{
    // A second press of a pointer that is down counts as a move, which keeps one touch per
    // pointer.
    if (FindActive(pointer) != nullptr)
    {
        Move(window, pointer, location, time);
        return;
    }
    if (window == nullptr)
        return;
    Slot* free = nullptr;
    for (Slot& slot : m_Slots)
    {
        // A touch someone still retains must not be overwritten. If no slot qualifies, the press
        // is dropped, and so are its later moves and release.
        if (!slot.active && slot.touch.GetRetainCount() == 0)
        {
            free = &slot;
            break;
        }
    }
    if (free == nullptr)
        return;
    free->active = true;
    free->pointer = pointer;
    UITouch& touch = free->touch;
    touch.type = kUITouchTypeDirect;
    touch.timestamp = time;
    touch.tapCount = 1;
    touch.location = location;
    touch.previousLocation = location;
    // Chosen once: a drag that leaves the view still reports to it.
    touch.view = window->HitTest(location);
    touch.majorRadius = 0.0f;
    touch.majorRadiusTolerance = 0.0f;
    touch.force = 0.0f;
    touch.maximumPossibleForce = 0.0f;
    Deliver(*free, kUITouchPhaseBegan);
}

void TouchTracker::Move(UIWindow*, int64_t pointer, CGPoint location, double time)
{
    Slot* slot = FindActive(pointer);
    // A move to the same position is no change and leaves the timestamp alone too.
    if (slot == nullptr || (slot->touch.location.x == location.x && slot->touch.location.y == location.y))
        return;
    slot->touch.previousLocation = slot->touch.location;
    slot->touch.location = location;
    slot->touch.timestamp = time;
    Deliver(*slot, kUITouchPhaseMoved);
}

void TouchTracker::Release(UIWindow*, int64_t pointer, CGPoint location, double time)
{
    Slot* slot = FindActive(pointer);
    if (slot == nullptr)
        return;
    slot->touch.previousLocation = slot->touch.location;
    slot->touch.location = location;
    slot->touch.timestamp = time;
    // Cleared before delivery, so the view's callback already finds this pointer up.
    slot->active = false;
    Deliver(*slot, kUITouchPhaseEnded);
}

void TouchTracker::Cancel(UIWindow*, int64_t pointer, double time)
{
    Slot* slot = FindActive(pointer);
    if (slot == nullptr)
        return;
    // There is no new location, so both positions become the last known one.
    slot->touch.previousLocation = slot->touch.location;
    slot->touch.timestamp = time;
    slot->active = false;
    Deliver(*slot, kUITouchPhaseCancelled);
}
