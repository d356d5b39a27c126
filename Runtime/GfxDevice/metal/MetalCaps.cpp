#include "Runtime/GfxDevice/metal/MetalCaps.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"

#include <cctype>
#include <string>

namespace
{
bool NameContains(const char* name, const char* word)
{
    std::string lower(name != nullptr ? name : "");
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

// A quarter of the physical memory, rounded up to a power of two first.
float VideoMemoryMB(int physicalMemoryMB)
{
    if (physicalMemoryMB <= 0)
        return 0.0f;
    uint64_t rounded = 1;
    while (rounded < uint64_t(physicalMemoryMB))
        rounded <<= 1;
    return float(rounded / 4);
}

void SetRange(bool* table, int first, int last, bool value)
{
    for (int i = first; i <= last; ++i)
        table[i] = value;
}
} // namespace

uint64_t MetalSampleCountMask(const MTLDevice& device)
{
    const bool answers = device.RespondsToSupportsTextureSampleCount();
    uint64_t mask = 0;
    for (int count = 1; count <= 32; ++count)
        if (!answers || device.SupportsTextureSampleCount(count))
            mask |= uint64_t(1) << count;
    return mask;
}

void InitMetalGraphicsCaps(GraphicsCaps& caps)
{
    const MTLDevice* device = GetMetalDevice();
    if (device == nullptr)
        return;
    const int physical = GetGfxDevicePlatformHooks().getPhysicalMemoryMB != nullptr
                             ? GetGfxDevicePlatformHooks().getPhysicalMemoryMB()
                             : 0;
    InitMetalGraphicsCaps(caps, *device, GetMetalOSVersionNumber(), physical);
}

void InitMetalGraphicsCaps(GraphicsCaps& caps, const MTLDevice& device, int osVersion, int physicalMemoryMB)
{
    const bool f2 = device.SupportsFeatureSet(1);
    const bool f3 = device.SupportsFeatureSet(4);
    const bool f3v2 = device.SupportsFeatureSet(7);
    // Family 1 v3 is asked as well, and nothing follows from it.
    device.SupportsFeatureSet(5);
    PrintConsole("Initializing Metal device caps: %s\n", device.GetName());

    caps.rendererName = device.GetName();
    caps.vendorName = "Apple";
    caps.driverVersionText = "Metal";
    caps.apiDescription = caps.driverVersionText;
    caps.apiVersionText = caps.apiDescription;
    caps.hardwareIds = 0;
    caps.shaderCapabilityBits = 0xCFF7u | (f2 ? 0x200000u : 0u);
    caps.shaderHardwareTier = 1;
    caps.suppliedVertexChannels = 0x86;
    caps.videoMemoryMB = VideoMemoryMB(physicalMemoryMB);
    caps.usesReversedDepth = true;
    caps.deviceFilledMarker = 1;
    caps.maxAnisotropy = 16;
    caps.maxTextureUnits = 31;
    caps.maxTextureSize = 4096;
    caps.maxCubemapSize = 4096;
    caps.maxRenderTextureSize = 4096;
    caps.maxTextureArraySlices = 2048;
    caps.maxRenderTargets = f2 ? 8 : 4;
    caps.maxRandomWriteTargets = 8;
    caps.hasAnisotropicFiltering = true;
    caps.hasTextureMaxLevel = true;
    caps.hasMultisampledRenderTargets = true;
    caps.supportsIndependentBlend = true;
    caps.hasTimerQueries = false;
    caps.isOS10OrLater = osVersion >= 100000;

    SetRange(caps.supportsTextureFormat, 1, 9, true);
    SetRange(caps.supportsTextureFormat, 13, 22, true);
    SetRange(caps.supportsTextureFormat, 30, 33, true);
    SetRange(caps.supportsTextureFormat, 41, 47, true);
    SetRange(caps.supportsTextureFormat, 62, 63, true);
    SetRange(caps.supportsTextureFormat, 10, 12, false);
    SetRange(caps.supportsTextureFormat, 24, 27, false);
    SetRange(caps.supportsTextureFormat, 48, 59, f2);
    SetRange(caps.supportsRenderTextureFormat, 0, 6, true);
    SetRange(caps.supportsRenderTextureFormat, 8, 8, true);
    SetRange(caps.supportsRenderTextureFormat, 10, 19, true);
    SetRange(caps.supportsRenderTextureFormat, 22, 25, true);
    SetRange(caps.supportsRenderTextureFormat, 26, 27, f3v2);

    // Counts up to 32 fill bits 1 to 32: the mask is 64 bits wide.
    const uint64_t sampleCounts = MetalSampleCountMask(device);
    for (uint64_t& counts : caps.renderTextureSampleCounts)
        counts = sampleCounts;
    for (uint64_t& counts : caps.renderTextureSampleCountsAlt)
        counts = sampleCounts;
    for (uint64_t& counts : caps.depthSampleCounts)
        counts = sampleCounts;

    caps.addressModeFlags[3] = false; // no mirror-once addressing
    caps.has3DTextures = true;
    caps.hasTexture2DArrays = device.SupportsTextureType(MTLTextureType2DArray);
    caps.hasCubemapArrays = device.SupportsTextureType(MTLTextureTypeCubeArray);
    // A render pass draws into one face of a cube texture as into one of its slices.
    caps.hasCubeRenderTextures = true;
    // A render pass attachment names any level of its texture, and a blit pass builds a render
    // texture's mips: render textures keep the mips they ask for, and probes filter theirs.
    caps.hasRenderTextureMipmaps = true;
    caps.hasRenderToMipLevels = true;
    caps.npotSupport = 2;
    caps.npotRenderTargetSupport = 2;
    caps.hasSRGBTextures = true;
    caps.supportsWideColor = f3v2;
    caps.clearTargetFlag = false;
    caps.volumeRenderFlag = true;
    caps.hasDepthTextures = true;
    caps.hasFullDepthTextures = true;
    // The camera's depth-stencil texture is sampled as it is (no copy is made on Metal): the
    // deferred paths publish it as the camera depth texture and draw forward objects into it.
    caps.hasDepthStencilTextures = true;
    // Metal samplers compare a reference with the stored depth themselves (a sampler's compare
    // function), so a shadow map is a depth texture sampled through a comparison sampler, as
    // shadow samplers sample it on OpenGL ES; a depth render texture is a Depth32Float texture
    // too, there being no colour format that holds depth.
    caps.hasNativeShadowMaps = true;
    caps.hasNativeDepthTextures = true;
    caps.cameraClearFlag = true;
    caps.renderLoopFlag = true;
    caps.renderLoopFlagB = false;
    caps.glesFlag = false;
    caps.meshComputeFlag = false;
    // No one-component vertex formats.
    caps.vertexFormatDimensions[0] = 15;
    for (int format = 1; format <= 10; ++format)
        caps.vertexFormatDimensions[format] = 14;
    caps.vertexFormatDimensions[11] = 15;
    caps.vertexFormatDimensions[12] = 15;
    caps.vertexLayoutFlag = false;
    caps.spareMetalFlag = true;
    caps.supportsRenderPasses = true;
    caps.cameraModeValue = 0;
    caps.copyTextureSupport = 31;
    caps.noShadowCascades = false;

    caps.hasStoreAndMultisampleResolve = f3v2;
    // Render-texture creation keeps a multisampled texture's memoryless MSAA bit by this flag:
    // it follows this device's store-and-resolve support, from OS 10 on.
    caps.renderTextureSetupFlag = caps.isOS10OrLater && caps.hasStoreAndMultisampleResolve;
    caps.hasDeferredStoreActions = false;
    caps.msaaReloadOnTargetChange = f3v2 ? false : !f3;
    caps.hasMSAADepthResolve = f3;
    caps.hasIndirectArguments = f3;
    caps.swapsStencilFacesForFlip = osVersion < 80100;
    caps.hasBufferOffsetRebind =
        MTLProtocolHasRequiredInstanceMethod("MTLRenderCommandEncoder", "setVertexBufferOffset:atIndex:");
    caps.hasTextureViewsWithLevels =
        MTLProtocolHasRequiredInstanceMethod("MTLTexture", "newTextureViewWithPixelFormat:textureType:levels:slices:");
    caps.hasTextureUsage = MTLClassHasProperty("MTLTextureDescriptor", "usage");
    const char* name = device.GetName();
    caps.isAMDGPU = NameContains(name, "amd");
    caps.isAppleGPU = NameContains(name, "apple");
    caps.isIntelGPU = NameContains(name, "intel");
    caps.isNvidiaGPU = NameContains(name, "nvidia");
    caps.isGPUFamily2 = f2;
}
