/*
 * Defines the factory as a constant null, with no probing or logging.
 */
#include "Kits/Metal/MetalDevice.h"

GfxDevice* CreateGfxDeviceMetal()
{
    return nullptr;
}
