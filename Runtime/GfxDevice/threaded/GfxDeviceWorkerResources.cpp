#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

// Surfaces, textures, plug-ins, compute, stereo and render passes.
const GfxWorkerHandlerEntry* GetGfxWorkerResourceHandlers(size_t& count)
{
    count = 0;
    return nullptr;
}
