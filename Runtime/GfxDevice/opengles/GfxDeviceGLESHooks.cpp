#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"

#include "Runtime/GfxDevice/GfxDeviceHooks.h"

namespace
{
GfxDeviceGLESHooks s_Hooks = {};
}

void InstallGfxDeviceGLESHooks(const GfxDeviceGLESHooks* hooks)
{
    s_Hooks = hooks != nullptr ? *hooks : GfxDeviceGLESHooks{};
}

const GfxDeviceGLESHooks& GetGfxDeviceGLESHooks()
{
    return s_Hooks;
}

bool GLESAcquireMasterContext()
{
    if (s_Hooks.acquireMasterGLContext != nullptr)
        return s_Hooks.acquireMasterGLContext();
    return EAGLContext::GetCurrent() != nullptr;
}

bool GLESMakeMasterContextCurrent()
{
    return s_Hooks.makeMasterGLContextCurrent != nullptr ? s_Hooks.makeMasterGLContextCurrent() : true;
}

void GLESClearCurrentContext()
{
    if (s_Hooks.clearCurrentGLContext != nullptr)
        s_Hooks.clearCurrentGLContext();
}

void GLESReleaseMasterContextObjects()
{
    if (s_Hooks.releaseMasterGLContextObjects != nullptr)
        s_Hooks.releaseMasterGLContextObjects();
}

bool GLESQueryContextLost(bool& lost)
{
    if (s_Hooks.queryGLContextLost != nullptr)
        return s_Hooks.queryGLContextLost(lost);
    lost = false;
    return true;
}

bool GLESIsDeviceUsable()
{
    return s_Hooks.isGLDeviceUsable != nullptr ? s_Hooks.isGLDeviceUsable() : true;
}

EAGLContextHandle GLESGetCurrentContext()
{
    return s_Hooks.getCurrentGLContext != nullptr ? s_Hooks.getCurrentGLContext() : EAGLContext::GetCurrentHandle();
}

int GLESGetSelectedRenderingAPI()
{
    const GfxDeviceHooks& hooks = GetGfxDeviceHooks();
    if (hooks.getSelectedRenderingAPI != nullptr)
        return hooks.getSelectedRenderingAPI();
    const EAGLContext* current = EAGLContext::GetCurrent();
    return current != nullptr ? current->GetAPI() : 0;
}

void GLESPresentFrame()
{
    if (s_Hooks.presentGLESFrame != nullptr)
        s_Hooks.presentGLESFrame();
}
