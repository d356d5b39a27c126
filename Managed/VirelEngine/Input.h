#pragma once
// VirelEngine.Input, the static class over the input manager and the platform's touches, and
// VirelEngine.Cursor's lock state. Every Input member first runs the class initialiser (which
// clears the class's one static reference), then makes its internal call: key codes pass as
// their integer, value results come back through a zero-filled local the native side fills, and
// a touch is the 68-byte record the touch table copies in. The native side checks key codes,
// button and touch indices and raises for bad ones; nothing here checks them again.
//
// Mouse buttons: 0 the primary (which the platform's touch emulation presses), 1 secondary,
// 2 middle. Positions are in pixels from the screen's lower left corner. Main thread.

#include "Managed/VirelEngine/Touch.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Input
{
    static OzmirtClass* s_Class;

    // key: a VirelEngine.KeyCode.
    static bool GetKeyUp(int32_t key);
    static float GetAxisRaw(OzmirtString* axisName);
    static bool GetButtonDown(OzmirtString* buttonName);
    static bool GetMouseButton(int32_t button);
    static bool GetMouseButtonDown(int32_t button);
    static bool GetMouseButtonUp(int32_t button);
    static Vector3 GetMousePosition();
    static Vector2 GetMouseScrollDelta();
    static bool GetMousePresent();
    static Touch GetTouch(int32_t index);
    static int32_t GetTouchCount();
    static bool GetTouchSupported();
    // mode: a VirelEngine.IMECompositionMode.
    static int32_t GetIMECompositionMode();
    static void SetIMECompositionMode(int32_t mode);
    static OzmirtString* GetCompositionString();
    static Vector2 GetCompositionCursorPos();
    static void SetCompositionCursorPos(Vector2 position);
};

struct Cursor
{
    // A VirelEngine.CursorLockState, as the native side numbers them.
    static int32_t GetLockState();
};
} // namespace VirelEngine
