#pragma once
// What the touch emulation needs of the platform: this frame's touch array and the screen
// height. The platform layer installs its implementation at start-up (SetTouchSource) and
// keeps it alive until it installs null again; with none installed there are no touches and
// the screen height is 0. Main thread only.

#include <cstdint>

struct TouchRecord
{
    enum Phase : int32_t
    {
        kBegan = 0,
        kMoved = 1,
        kStationary = 2,
        kEnded = 3,
        kCanceled = 4,
    };
    // Touches of this type are not fingers on the screen and drive no mouse.
    static constexpr int32_t kIndirectType = 1;

    // Screen pixels, origin bottom-left.
    float position[2];
    int32_t phase;
    int32_t type;
    int32_t tapCount;
};

class ITouchSource
{
public:
    virtual ~ITouchSource() = default;

    // Records in this frame's touch array, ended and cancelled ones included.
    virtual int GetTouchCount() const = 0;
    // Touches still in progress (not ended or cancelled) whose type is not kIndirectType.
    virtual int GetActiveTouchCount() const = 0;
    // False when the array has no touch at the index.
    virtual bool GetTouch(int index, TouchRecord& touch) const = 0;
    virtual float GetScreenHeight() const = 0;
};

void SetTouchSource(ITouchSource* source);
// Null when none is installed.
ITouchSource* GetTouchSource();
