/*
 * Holds the device's callback lists as file-level objects and hands each out by reference, so that
 * whoever registers and whoever raises an event work on the same list; nothing here invokes or
 * locks them.
 */
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"

namespace
{
CallbackArray1<GfxDevice&> s_CreatedCallbacks;
CallbackArray1<GfxDevice&> s_ReleasingCallbacks;
CallbackArray0 s_ResetCallbacks;
CallbackArray0 s_FontTextureResetCallbacks;
CallbackArray0 s_MeshReleaseCallbacks;
} // namespace

CallbackArray1<GfxDevice&>& GetGfxDeviceCreatedCallbacks()
{
    return s_CreatedCallbacks;
}

CallbackArray1<GfxDevice&>& GetGfxDeviceReleasingCallbacks()
{
    return s_ReleasingCallbacks;
}

CallbackArray0& GetGfxDeviceResetCallbacks()
{
    return s_ResetCallbacks;
}

CallbackArray0& GetGfxFontTextureResetCallbacks()
{
    return s_FontTextureResetCallbacks;
}

CallbackArray0& GetGfxMeshReleaseCallbacks()
{
    return s_MeshReleaseCallbacks;
}
