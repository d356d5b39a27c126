#include "Runtime/iOS/ScreenManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

namespace
{
// Constant-initialised: valid before any start-up record runs.
struct IOSScreenState
{
    int32_t currentWidth;
    int32_t currentHeight;
    float dotsPerInch;
};
IOSScreenState s_Screen = {0, 0, 0.0f};
ScreenManager* s_ScreenManager = nullptr;
} // namespace

int32_t ScreenManagerIPhone::GetWidth() const
{
    return s_Screen.currentWidth;
}

int32_t ScreenManagerIPhone::GetHeight() const
{
    return s_Screen.currentHeight;
}

float ScreenManagerIPhone::GetDPI() const
{
    return s_Screen.dotsPerInch;
}

ScreenManager* GetScreenManager()
{
    return s_ScreenManager;
}

void CreateScreenManager()
{
    if (s_ScreenManager == nullptr)
        s_ScreenManager = VIREL_NEW(ScreenManagerIPhone, kMemManager)();
}

void DestroyScreenManager()
{
    if (s_ScreenManager == nullptr)
        return;
    VIREL_DELETE(s_ScreenManager, kMemManager);
    s_ScreenManager = nullptr;
}

void SetIOSScreenSizeFromSurface(int32_t width, int32_t height)
{
    s_Screen.currentWidth = width;
    s_Screen.currentHeight = height;
}

void SetIOSScreenDensity(float dotsPerInch)
{
    s_Screen.dotsPerInch = dotsPerInch;
}
