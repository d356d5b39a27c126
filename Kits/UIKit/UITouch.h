#pragma once
// One finger (or the mouse's left button) on the screen, from its press to its release. The
// same object stands for the touch in every callback of its life, so callers may compare
// touches by address. Whoever keeps a touch past the callback that handed it over retains it
// and releases it later; the back end reuses a touch object only when its touch has ended and
// nobody holds it. Locations are in the coordinates of the touch's window (the window's root
// view fills it). Main thread only.

#include "Kits/UIKit/UIGeometry.h"

#include <cstdint>

class UIView;

enum UITouchPhase : int32_t
{
    kUITouchPhaseBegan = 0,
    kUITouchPhaseMoved = 1,
    kUITouchPhaseStationary = 2,
    kUITouchPhaseEnded = 3,
    kUITouchPhaseCancelled = 4,
};

enum UITouchType : int32_t
{
    kUITouchTypeDirect = 0,
    kUITouchTypeIndirect = 1,
    kUITouchTypeStylus = 2,
};

class UITouch
{
public:
    UITouchPhase phase = kUITouchPhaseCancelled;
    UITouchType type = kUITouchTypeDirect;
    // Seconds of the run loop's clock.
    double timestamp = 0.0;
    int32_t tapCount = 0;
    CGPoint location = {0.0, 0.0};
    CGPoint previousLocation = {0.0, 0.0};
    UIView* view = nullptr;
    float majorRadius = 0.0f;
    float majorRadiusTolerance = 0.0f;
    float force = 0.0f;
    float maximumPossibleForce = 0.0f;

    CGPoint LocationInView(const UIView* inView) const;
    CGPoint PreviousLocationInView(const UIView* inView) const;

    void Retain() { ++m_RetainCount; }
    void Release()
    {
        if (m_RetainCount > 0)
            --m_RetainCount;
    }
    int32_t GetRetainCount() const { return m_RetainCount; }

private:
    int32_t m_RetainCount = 0;
};

// A fixed set of touches, in the order they were added (no allocation).
class UITouchSet
{
public:
    static constexpr int kCapacity = 32;

    // False, the set unchanged, when it is full or holds the touch already.
    bool Add(UITouch* touch);
    bool Contains(const UITouch* touch) const;
    int Count() const { return m_Count; }
    UITouch* At(int index) const { return index >= 0 && index < m_Count ? m_Touches[index] : nullptr; }
    void Clear() { m_Count = 0; }

private:
    UITouch* m_Touches[kCapacity] = {};
    int m_Count = 0;
};

struct UIEvent
{
    // Every touch in progress, the changed ones included.
    UITouchSet allTouches;
};
