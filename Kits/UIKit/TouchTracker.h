#pragma once
// Turns the pointers of a back end into touches: the mouse's left button from press to release
// is one touch, and so is each finger. Each press, move and release reaches the frontmost view
// under the touch's first point in the key window (TouchesBegan, TouchesMoved, TouchesEnded or
// TouchesCancelled, with the touch alone as the changed set and every touch in progress as the
// event's). A move to the same point is not reported. A pointer that is not pressed is ignored,
// and a press beyond kCapacity touches in flight is dropped. No allocation. Main thread.

#include "Kits/UIKit/UITouch.h"

#include <cstdint>

class UIWindow;

class TouchTracker
{
public:
    // Touches in flight or still held by someone after they ended.
    static constexpr int kCapacity = 160;
    // The pointer id of the mouse; fingers use their own ids.
    static constexpr int64_t kMousePointer = INT64_MIN;

    void Press(UIWindow* window, int64_t pointer, CGPoint location, double time);
    void Move(UIWindow* window, int64_t pointer, CGPoint location, double time);
    void Release(UIWindow* window, int64_t pointer, CGPoint location, double time);
    void Cancel(UIWindow* window, int64_t pointer, double time);
    bool IsPressed(int64_t pointer) const { return FindActive(pointer) != nullptr; }
    int GetActiveCount() const;

private:
    struct Slot
    {
        UITouch touch;
        int64_t pointer = 0;
        bool active = false;
    };
    Slot* FindActive(int64_t pointer);
    const Slot* FindActive(int64_t pointer) const;
    void Deliver(Slot& slot, UITouchPhase phase);

    Slot m_Slots[kCapacity];
};
