#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

// Playing and ending display lists.
const GfxWorkerHandlerEntry* GetGfxWorkerDisplayListHandlers(size_t& count)
{
    count = 0;
    return nullptr;
}
