/*
 * Each function here puts one question or order to the platform layer: it looks in the installed
 * hook table and calls the matching hook if there is one, else gives a built-in answer. The table
 * is read afresh on every call and no result is kept, so a change of hooks takes effect at the
 * next call. Context questions without a hook fall back on EAGLContext's current context.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"

#include "Runtime/GfxDevice/GfxDeviceHooks.h"

VIREL_DEFINE_HOOK_TABLE(GfxDeviceGLESHooks, kHookTableRequired, VIREL_HOOK_SLOT(acquireMasterGLContext),
                        VIREL_HOOK_SLOT(makeMasterGLContextCurrent), VIREL_HOOK_SLOT(clearCurrentGLContext),
                        VIREL_HOOK_SLOT(releaseMasterGLContextObjects), VIREL_HOOK_SLOT(queryGLContextLost),
                        VIREL_HOOK_SLOT(isGLDeviceUsable), VIREL_HOOK_SLOT(getCurrentGLContext),
                        VIREL_HOOK_SLOT(presentGLESFrame))

bool GLESAcquireMasterContext()
{
    if (GetGfxDeviceGLESHooks().acquireMasterGLContext != nullptr)
        return GetGfxDeviceGLESHooks().acquireMasterGLContext();
    return EAGLContext::GetCurrent() != nullptr;
}

// Without a hook this reports true and leaves the context alone, so true does not prove that a
// context is current.
bool GLESMakeMasterContextCurrent()
{
    return GetGfxDeviceGLESHooks().makeMasterGLContextCurrent != nullptr
               ? GetGfxDeviceGLESHooks().makeMasterGLContextCurrent()
               : true;
}

void GLESClearCurrentContext()
{
    if (GetGfxDeviceGLESHooks().clearCurrentGLContext != nullptr)
        GetGfxDeviceGLESHooks().clearCurrentGLContext();
}

void GLESReleaseMasterContextObjects()
{
    if (GetGfxDeviceGLESHooks().releaseMasterGLContextObjects != nullptr)
        GetGfxDeviceGLESHooks().releaseMasterGLContextObjects();
}

bool GLESQueryContextLost(bool& lost)
{
    if (GetGfxDeviceGLESHooks().queryGLContextLost != nullptr)
        return GetGfxDeviceGLESHooks().queryGLContextLost(lost);
    // The flag is written here as well, so a caller that passes an uninitialised bool still gets a
    // definite value.
    lost = false;
    return true;
}

bool GLESIsDeviceUsable()
{
    return GetGfxDeviceGLESHooks().isGLDeviceUsable != nullptr ? GetGfxDeviceGLESHooks().isGLDeviceUsable() : true;
}

EAGLContextHandle GLESGetCurrentContext()
{
    return GetGfxDeviceGLESHooks().getCurrentGLContext != nullptr ? GetGfxDeviceGLESHooks().getCurrentGLContext()
                                                                  : EAGLContext::GetCurrentHandle();
}

int GLESGetSelectedRenderingAPI()
{
    // This hook sits in the general device table, not the GLES one, so installing GLES hooks alone
    // does not change the answer.
    if (GetGfxDevicePlatformHooks().getSelectedRenderingAPI != nullptr)
        return GetGfxDevicePlatformHooks().getSelectedRenderingAPI();
    const EAGLContext* current = EAGLContext::GetCurrent();
    return current != nullptr ? current->GetAPI() : 0;
}

void GLESPresentFrame()
{
    if (GetGfxDeviceGLESHooks().presentGLESFrame != nullptr)
        GetGfxDeviceGLESHooks().presentGLESFrame();
}
