#include "Runtime/iOS/RenderingSurfaceBridge.h"

#include "Runtime/GfxDevice/GfxDevice.h"

void FinishRenderingFromShell()
{
    if (IsGfxDevicePresent())
        GetGfxDevice().FinishRendering();
}
