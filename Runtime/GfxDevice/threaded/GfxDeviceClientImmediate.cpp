// The client's part of immediate mode. Its slots are forwarded commands (GfxCommandTable.h),
// recorded while serializing; the client's own immediate state stays unused.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

// The end of a batch is a draw for the targets' usage.
bool GfxDeviceClient::KeepEndImmediate()
{
    BeforeDrawCall();
    return true;
}
