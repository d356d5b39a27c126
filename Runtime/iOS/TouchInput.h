#pragma once
// The frame's touches as scripts read them: the 68-byte public touch record that the touch
// query copies byte for byte into the script's touch value. With the shell's touch table as the
// player's touch source (Runtime/iOS/TouchTable.h) the records are the table's snapshot; with
// another touch source (Runtime/Player/TouchSource.h), which knows position, phase, type and
// tap count, the other fields read as a touch without movement, pressure 1 and no stylus.
// Main thread only.

#include <cstdint>

struct PublicTouchRecord
{
    int32_t fingerId;
    // Screen pixels, origin bottom-left.
    float position[2];
    // View points, origin top-left.
    float rawPosition[2];
    float deltaPosition[2];
    float deltaTime;
    int32_t tapCount;
    // 0 Began, 1 Moved, 2 Stationary, 3 Ended, 4 Canceled
    int32_t phase;
    // 0 direct, 1 indirect, 2 stylus
    int32_t type;
    float pressure;
    float maximumPossiblePressure;
    float radius;
    float radiusVariance;
    float altitudeAngle;
    float azimuthAngle;
};
static_assert(sizeof(PublicTouchRecord) == 68, "scripts copy the touch record as 68 bytes");

// Touches of this frame, ended and cancelled ones included; 0 without a touch source.
uint32_t GetTouchCount();
// Copies touch `index` of this frame into out; false, out unchanged, when there is none at
// that index (the index is not below the count, or the count changed since it was read).
bool GetTouch(uint32_t index, PublicTouchRecord& out);
