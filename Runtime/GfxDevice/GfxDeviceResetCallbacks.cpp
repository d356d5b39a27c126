#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"

namespace
{
CallbackArray0 s_ResetCallbacks;
CallbackArray0 s_FontTextureResetCallbacks;
CallbackArray0 s_MeshReleaseCallbacks;
} // namespace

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
