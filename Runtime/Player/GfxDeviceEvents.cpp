/*
 * Stores the renderer type before invoking the callbacks, so a listener handling the initialise
 * event can already read the new one.
 */
#include "Runtime/Player/GfxDeviceEvents.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

namespace
{
int s_RendererType = 0;
}

void InvokeGfxDeviceEventCallbacks(int event, int rendererType)
{
    if (event == kGfxDeviceEventInitialize)
        s_RendererType = rendererType;
    GetGlobalCallbackTable().gfxDeviceEvent.Invoke(event);
}

int GetGfxDeviceEventRendererType()
{
    return s_RendererType;
}
