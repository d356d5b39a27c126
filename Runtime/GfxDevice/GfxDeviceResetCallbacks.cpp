#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"

namespace
{
CallbackArray0 s_ResetCallbacks;
}

CallbackArray0& GetGfxDeviceResetCallbacks()
{
    return s_ResetCallbacks;
}
