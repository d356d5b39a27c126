#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalCaps.h"
#include "Runtime/GfxDevice/metal/MetalClasses.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"
#include "Kits/Metal/MTLTexture.h"

GfxDevice* CreateGfxDeviceMetal(int)
{
    LoadMetalClasses(GetShellMetalBundle());
    // The compressed formats lavapipe cannot sample are stored decoded by the engine's decoders.
    MTLSetTextureDecoder(&DecodeMetalTextureBlocks);
    InitMainDisplayRendering();
    MTLDevice* device = GetShellMetalDevice();
    SetMetalDevice(device);
    // The device creation reports the renderer it could not make.
    if (device == nullptr)
        return nullptr;
    InitMetalGraphicsCaps(GetGraphicsCaps());
    return VIREL_NEW(GfxDeviceMetal, kMemGfxDevice)();
}
