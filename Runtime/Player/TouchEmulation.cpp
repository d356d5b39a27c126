/*
 * Derives mouse keys, position, movement and GUI events from the current touches.
 * EmulateMouseFromTouches writes keys, position and delta to the input manager first, and
 * PostEmulatedMouseEvents then reads position and delta back from there, so that order matters.
 * s_State carries the finger count, average position and posted button states from one frame to
 * the next; changes are found by comparing against it.
 */
#include "Runtime/Player/TouchEmulation.h"

#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyCodeNames.h"
#include "Runtime/Player/TouchSource.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int kEmulatedButtons = 3;
// Only buttons 0 and 1 post events; button 2 is a key only.
constexpr int kPostedButtons = 2;

struct EmulationState
{
    int previousActiveTouchCount = 0;
    float lastEmulatedPosition[2] = {0.0f, 0.0f};
    bool lastButtonState[kPostedButtons] = {false, false};
};

EmulationState s_State;

int ActiveTouchCount()
{
    const ITouchSource* source = GetTouchSource();
    return source != nullptr ? source->GetActiveTouchCount() : 0;
}

InputEventRecord MakeMouseEvent(int32_t display, const InputManager& input)
{
    const ITouchSource* source = GetTouchSource();
    InputEventRecord event(display);
    const float screenHeight = source != nullptr ? source->GetScreenHeight() : 0.0f;
    event.mousePosition[0] = input.GetMousePositionX();
    // Flips y from one screen edge to the other: at a height of 1080, a mouse y of 200 becomes
    // 880.
    event.mousePosition[1] = screenHeight - input.GetMousePositionY();
    event.delta[0] = input.GetMouseDelta()[InputManager::kMouseX];
    event.delta[1] = input.GetMouseDelta()[InputManager::kMouseY];
    event.pressure = 1.0f;
    int clickCount = 1;
    const int active = ActiveTouchCount();
    for (int i = 0; i < active; ++i)
    {
        TouchRecord touch;
        // source needs no null check here, because active is 0 without one. The highest tap count
        // among the touches wins, and it is at least 1.
        if (source->GetTouch(i, touch))
            clickCount = std::max(clickCount, touch.tapCount);
    }
    event.clickCount = clickCount;
    return event;
}

void PostButtonEvent(int32_t display, const InputManager& input, GUIEventManager& queue, int button, bool down)
{
    InputEventRecord event = MakeMouseEvent(display, input);
    event.button = button;
    event.rawType = down ? InputEventRecord::kMouseDown : InputEventRecord::kMouseUp;
    queue.Push(event);
    if (down)
        return;
    // A release far outside every window, so no GUI control keeps a hot state after the finger
    // has gone.
    InputEventRecord away(display);
    away.rawType = InputEventRecord::kMouseUp;
    away.mousePosition[0] = std::numeric_limits<float>::max();
    away.mousePosition[1] = std::numeric_limits<float>::max();
    queue.Push(away);
}
} // namespace

void ResetTouchEmulationState()
{
    s_State = EmulationState();
}

void EmulateMouseFromTouches(int32_t display)
{
    InputManager* input = GetInputManager();
    bool pressed[kEmulatedButtons] = {false, false, false};
    for (int i = 0; i < kEmulatedButtons; ++i)
    {
        const int active = ActiveTouchCount();
        pressed[i] = i < active;
        if (input == nullptr)
            continue;
        // Going from three fingers to one leaves key 0 held and releases keys 1 and 2. Keys at or
        // above the previous count are not touched, so a release is sent once.
        if (i < active)
            input->SetKeyState(KeyCodes::kMouse0 + i, true);
        else if (i < s_State.previousActiveTouchCount)
            input->SetKeyState(KeyCodes::kMouse0 + i, false);
    }
    // Updated after the loop, which still compares against the previous frame's count.
    s_State.previousActiveTouchCount = ActiveTouchCount();

    const ITouchSource* source = GetTouchSource();
    const int touchCount = source != nullptr ? source->GetTouchCount() : 0;
    float sum[2] = {0.0f, 0.0f};
    int counted = 0;
    for (int i = 0; i < touchCount; ++i)
    {
        TouchRecord touch;
        if (!source->GetTouch(i, touch) || touch.type == TouchRecord::kIndirectType)
            continue;
        sum[0] += touch.position[0];
        sum[1] += touch.position[1];
        ++counted;
    }
    if (counted > 0 && input != nullptr)
    {
        const float x = sum[0] / static_cast<float>(counted);
        const float y = sum[1] / static_cast<float>(counted);
        input->SetMousePosition(x, y);
        // A finger added or lifted shifts the average and so produces movement: one finger at
        // (100, 200) joined by another at (300, 200) moves the mouse to (200, 200), a delta of 100
        // in x.
        input->SetMouseDelta(x - s_State.lastEmulatedPosition[0], y - s_State.lastEmulatedPosition[1], 0.0f, 0.0f);
        s_State.lastEmulatedPosition[0] = x;
        s_State.lastEmulatedPosition[1] = y;
    }

    PostEmulatedMouseEvents(display, pressed);
}

void PostEmulatedMouseEvents(int32_t display, const bool pressed[3])
{
    const InputManager* input = GetInputManager();
    GUIEventManager* queue = GetGUIEventManager();
    // Leaves lastButtonState as it was, so a button change still pending is posted once both
    // managers exist.
    if (input == nullptr || queue == nullptr)
        return;
    const float* delta = input->GetMouseDelta();
    float lengthSquared = 0.0f;
    for (int i = 0; i < InputManager::kMouseDeltaCount; ++i)
        lengthSquared += delta[i] * delta[i];
    // The sum is a squared length, so the threshold equals a movement of 0.001 over all delta
    // components together.
    if (static_cast<double>(lengthSquared) > 0.000001)
    {
        InputEventRecord event = MakeMouseEvent(display, *input);
        event.rawType = InputEventRecord::kMouseMove;
        event.button = 0;
        // A drag needs the button held in this frame and the last, so the frame of the press
        // itself posts a move. With both buttons held, button 1 overrides button 0. The button
        // states are therefore updated only after this event.
        if (pressed[0] && s_State.lastButtonState[0])
            event.rawType = InputEventRecord::kMouseDrag;
        if (pressed[1] && s_State.lastButtonState[1])
        {
            event.rawType = InputEventRecord::kMouseDrag;
            event.button = 1;
        }
        queue->Push(event);
    }
    for (int b = 0; b < kPostedButtons; ++b)
    {
        if (pressed[b] == s_State.lastButtonState[b])
            continue;
        PostButtonEvent(display, *input, *queue, b, pressed[b]);
        s_State.lastButtonState[b] = pressed[b];
    }
}
