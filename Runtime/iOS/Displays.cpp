#include "Runtime/iOS/Displays.h"

#include "Runtime/iOS/ScreenManager.h"

namespace
{
// Only its address is used: it names the main display.
const char s_MainDisplay = 0;

bool GetMainScreenSize(const void* display, int32_t& width, int32_t& height)
{
    const ScreenManager* screen = GetScreenManager();
    if (display != &s_MainDisplay || screen == nullptr)
        return false;
    width = screen->GetWidth();
    height = screen->GetHeight();
    return true;
}
} // namespace

const void* GetMainDisplayHandle()
{
    return &s_MainDisplay;
}

void GetDisplaySystemSize(const void* display, int32_t& width, int32_t& height)
{
    GetMainScreenSize(display, width, height);
}

void GetDisplayRenderingSize(const void* display, int32_t& width, int32_t& height)
{
    GetMainScreenSize(display, width, height);
}

int32_t RelativeMouseAt(int32_t, int32_t, int32_t& relativeX, int32_t& relativeY)
{
    relativeX = 0;
    relativeY = 0;
    return 0;
}
