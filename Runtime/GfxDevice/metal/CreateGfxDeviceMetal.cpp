#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"

GfxDevice* CreateGfxDeviceMetal(int)
{
    return nullptr;
}
