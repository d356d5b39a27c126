#include "Runtime/GfxDevice/GraphicsCaps.h"

#include "Runtime/Core/Startup/StaticHeapHolder.h"

#include <cstring>

namespace
{
StaticHeapHolder<GraphicsCaps> s_GraphicsCaps(kMemGfxDevice, 16);

template <typename First, typename Last> void ZeroFields(First& first, Last& last)
{
    char* begin = reinterpret_cast<char*>(&first);
    char* end = reinterpret_cast<char*>(&last + 1);
    std::memset(begin, 0, static_cast<size_t>(end - begin));
}
} // namespace

GraphicsCaps::GraphicsCaps()
{
    ZeroFields(hardwareIds, hasThreadedRenderJobs);
    shaderCapabilityBits = 1;
    shaderHardwareTier = 2;
    suppliedVertexChannels = 4;
    videoMemoryMB = 16.0f;
    maxAnisotropy = 1;
    maxTextureUnits = 8;
    maxTextureSize = 256;
    maxCubemapSize = 64;
    maxRenderTextureSize = 128;
    maxTextureArraySlices = 1;
    maxRenderTargets = 1;
    hasDesktopGLLevel = true;
    supportsBlendMinMax = true;
    spareCapsFlag = true;
    renderTextureFlag = true;
    supportsRenderTextureFormat[7] = true;
    supportsRenderTextureFormat[9] = true;
    for (bool& supported : supportsRenderTextureFormatAlt)
        supported = true;
    for (uint64_t& counts : renderTextureSampleCounts)
        counts = ~uint64_t(0);
    for (uint64_t& counts : renderTextureSampleCountsAlt)
        counts = ~uint64_t(0);
    for (uint64_t& counts : depthSampleCounts)
        counts = ~uint64_t(0);
    for (bool& mode : addressModeFlags)
        mode = true;
    clearTargetFlag = true;
    shadowFlagA = true;
    hasShadowComparison = true;
    shadowComparisonCopy = true;
    shadowFlagB = true;
    renderLoopFlagB = true;
    depthBiasScale = 1.0f;
    ClearGLESBlock();
}

void GraphicsCaps::ClearGLESBlock()
{
    driverVersion.clear();
    driverBuild.clear();
    ZeroFields(glContextLevel, glMinorVersion);
}

GraphicsCaps& GetGraphicsCaps()
{
    if (!s_GraphicsCaps.IsCreated())
        s_GraphicsCaps.Create();
    return *s_GraphicsCaps.Get();
}

void RegisterGraphicsCapsRecords()
{
    StaticHeapHolderBase::Register(&s_GraphicsCaps, "GraphicsCaps", "gGraphicsCaps", kStaticHeapLazy, 0);
}
