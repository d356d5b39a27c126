// Screen size, density and cursor lock from the screen manager, and display sizes. Without a
// screen manager the screen reads 0.
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/ScreenManager.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Screen and display values are read on demand and nothing is cached here: the screen manager is
// fetched again on every call that needs it, so a script sees its current values. The display
// calls bypass the manager and go to free functions that write their results through the caller's
// pointers.
int32_t GetWidth()
{
    const ScreenManager* screen = GetScreenManager();
    return screen != nullptr ? screen->GetWidth() : 0;
}

int32_t GetHeight()
{
    const ScreenManager* screen = GetScreenManager();
    return screen != nullptr ? screen->GetHeight() : 0;
}

float GetDPI()
{
    const ScreenManager* screen = GetScreenManager();
    return screen != nullptr ? screen->GetDPI() : 0.0f;
}

int32_t GetLockState()
{
    const ScreenManager* screen = GetScreenManager();
    return screen != nullptr ? screen->GetCursorLockMode() : 0;
}

void GetSystemExtImpl(void* display, int32_t* width, int32_t* height)
{
    // The display handle is passed on untouched, while width and height are bound to references,
    // so both must point to real storage.
    GetDisplaySystemSize(display, *width, *height);
}

void GetRenderingExtImpl(void* display, int32_t* width, int32_t* height)
{
    GetDisplayRenderingSize(display, *width, *height);
}

int32_t RelativeMouseAtImpl(int32_t x, int32_t y, int32_t* relativeX, int32_t* relativeY)
{
    // Two results come back by different routes: the relative position through the pointers, the
    // int as the return value.
    return RelativeMouseAt(x, y, *relativeX, *relativeY);
}

// One table serves three script classes, Screen, Cursor and Display.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Screen::get_width", GetWidth),
    VIREL_BINDING("VirelEngine.Screen::get_height", GetHeight),
    VIREL_BINDING("VirelEngine.Screen::get_dpi", GetDPI),
    VIREL_BINDING("VirelEngine.Cursor::get_lockState", GetLockState),
    VIREL_BINDING("VirelEngine.Display::GetSystemExtImpl", GetSystemExtImpl),
    VIREL_BINDING("VirelEngine.Display::GetRenderingExtImpl", GetRenderingExtImpl),
    VIREL_BINDING("VirelEngine.Display::RelativeMouseAtImpl", RelativeMouseAtImpl),
};
} // namespace

void RegisterScreenBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
