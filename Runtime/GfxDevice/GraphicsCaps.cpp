/*
 * Keeps the process-wide record of device capabilities and answers questions from it. The
 * constructor sets starting values that a device back end overwrites; ResolveRenderingPathSupport
 * has to run after that, because it derives the deferred flags from the filled fields. Format
 * questions test formatUsageBits and walk a chain of fallbacks when the caller accepts a
 * substitute, while the requirement check turns other fields into a message for the player. A
 * separate table maps built-in constant buffers to property-name ids, which hold only between its
 * registration and cleanup callbacks.
 */
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/Player/PlayerSettings.h"

#include <cstring>

namespace
{
StaticHeapHolder<GraphicsCaps> s_GraphicsCaps(kMemGfxDevice, 16);

// Shader capability bit both deferred paths need.
const uint32_t kDeferredShaderCapability = 0x80;
// Physical memory at or below this (in MB) is too little for a deferred path.
const int kDeferredMemoryThresholdMB = 449;

// Indexed by BuiltinConstantBuffer, so the order must match the enumeration: value 7,
// kBuiltinCBDrawCallInfo, has to find the eighth name.
const char* const kBuiltinConstantBufferNames[kBuiltinConstantBufferCount] = {
    "VirelStereoGlobals",
    "VirelStereoGlobals_LeftRight",
    "VirelStereoEyeIndex",
    "VirelEyeIndex_Left",
    "VirelEyeIndex_Right",
    "VirelStereoEyeIndices",
    "VirelStereoEyeIndices_LeftRight",
    "VirelDrawCallInfo",
};
// Constant-initialised to -1. Names asked for before the property-name registry starts are
// queued and filled when it does, so the targets are statics.
FastPropertyName s_BuiltinConstantBuffers[kBuiltinConstantBufferCount];

void RegisterBuiltinConstantBufferNames(void*)
{
    for (int i = 0; i < kBuiltinConstantBufferCount; ++i)
    {
        s_BuiltinConstantBuffers[i].index = -1;
        s_BuiltinConstantBuffers[i].SetFromName(kBuiltinConstantBufferNames[i]);
    }
}

// The registry's ids end with its cleanup; a later start registers the names again.
void ForgetBuiltinConstantBufferNames(void*)
{
    for (FastPropertyName& name : s_BuiltinConstantBuffers)
        name.index = -1;
}

// The player's GPU check answers through a plain pointer: the text stays here until the next
// check. Static data, so that no constructor runs before the runtime.
const size_t kRequirementTextCapacity = 1024;
char s_RequirementText[kRequirementTextCapacity];

void ReleaseString(core::string& text)
{
    // Swapping with an empty string frees the block, which clear() would keep.
    core::string empty(text.get_memory_label());
    text.swap(empty);
}

GfxFormat FormatTableFallback(GfxFormat format)
{
    return GetGfxFormatDesc(format).fallbackFormat;
}

// Zeroes the bytes from first to the end of last, padding included, so what is cleared depends on
// declaration order in the header. Both must belong to one object, with first declared earlier,
// and no string may lie between them, as its internals would be wiped.
template <typename First, typename Last> void ZeroFields(First& first, Last& last)
{
    char* begin = reinterpret_cast<char*>(&first);
    char* end = reinterpret_cast<char*>(&last + 1);
    std::memset(begin, 0, static_cast<size_t>(end - begin));
}
} // namespace

GraphicsCaps::GraphicsCaps()
{
    // The record is zeroed in separate ranges because driverVersion and driverBuild sit between
    // this one and the OpenGL ES block. This call must precede the assignments below, whose fields
    // lie inside its range.
    ZeroFields(hardwareIds, hasThreadedRenderJobs);
    // Bit 0x80 is clear here, so both deferred paths are refused until a back end sets it.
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
    canFilterHalfFloatTextures = true;
    canFilterFloatTextures = true;
    canFilterDepthTextures = true;
    clearTargetFlag = true;
    shadowFlagA = true;
    hasShadowComparison = true;
    shadowComparisonCopy = true;
    shadowFlagB = true;
    hasSoftShadowFiltering = true;
    renderLoopFlagB = true;
    depthBiasScale = 1.0f;
    ClearGLESBlock();
    ZeroFields(isGPUFamily2, isNvidiaGPU);
}

void GraphicsCaps::ClearGLESBlock()
{
    driverVersion.clear();
    driverBuild.clear();
    ZeroFields(glContextLevel, glMinorVersion);
}

void GraphicsCaps::ReleaseStrings()
{
    ReleaseString(rendererName);
    ReleaseString(vendorName);
    ReleaseString(apiVersionText);
    ReleaseString(apiDescription);
    ReleaseString(driverVersionText);
}

core::string GraphicsCaps::CheckRequirements() const
{
    const int renderer = IsRealGfxDevicePresent() ? GetRealGfxDevice().GetRenderer() : kGfxRendererNull;
    const PlayerSettings* settings = GetPlayerSettingsUnchecked();
    return CheckRequirements(renderer, settings != nullptr ? settings->m_ActiveColorSpace : kGammaColorSpace);
}

core::string GraphicsCaps::CheckRequirements(int rendererType, int activeColorSpace) const
{
    const char* renderer = rendererName.c_str();
    // The null renderer passes whatever hasSRGBTextures says. This test precedes the version
    // tests, so a GPU that fails both is told about linear rendering.
    if (!hasSRGBTextures && rendererType != kGfxRendererNull && activeColorSpace == kLinearColorSpace)
        return FormatString("Your GPU (%s) or driver doesn't support linear rendering", renderer);
    // Folds the version into one number for the comparisons below: 3.1 gives 31, so "greater than
    // 30" accepts 3.1 and refuses 3.0.
    const int version = glMajorVersion * 10 + glMinorVersion;
    if (rendererType == kGfxRendererOpenGLES20 || rendererType == kGfxRendererOpenGLES3x)
    {
        // The context level picks the minimum: 1 needs 2.0, 2 needs 3.0, 3 and 4 need 3.1. A
        // record not yet filled has level 0 and reaches the default, which refuses nothing.
        switch (glContextLevel)
        {
        case 3:
        case 4:
            if (version > 30)
                return core::string();
            return FormatString("OpenGL ES 3.1 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL "
                                "%i.%i",
                                renderer, glMajorVersion, glMinorVersion);
        case 1:
            if (version > 19)
                return core::string();
            return FormatString("OpenGL ES 2.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL "
                                "%i.%i",
                                renderer, glMajorVersion, glMinorVersion);
        case 2:
            // Zero is what ClearGLESBlock leaves, so there is no version to print.
            if (version == 0)
                return FormatString("Your GPU (%s) or driver doesn't support OpenGL ES 3", renderer);
            if (version > 29)
                return core::string();
            return FormatString("OpenGL ES 3.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL "
                                "%i.%i",
                                renderer, glMajorVersion, glMinorVersion);
        default:
            return core::string();
        }
    }
    // 3.1 gives 31 and is refused, 3.2 gives 32 and passes.
    if (rendererType == kGfxRendererOpenGLCore && version <= 31)
        return FormatString("OpenGL 3.2 is required. Your GPU (%s) or OpenGL drivers only supports OpenGL %i.%i",
                            renderer, glMajorVersion, glMinorVersion);
    return core::string();
}

void GraphicsCaps::ResolveRenderingPathSupport()
{
    const int memory = GetGfxDevicePlatformHooks().getPhysicalMemoryMB != nullptr
                           ? GetGfxDevicePlatformHooks().getPhysicalMemoryMB()
                           : 0;
    const int renderer = IsRealGfxDevicePresent() ? GetRealGfxDevice().GetRenderer() : kGfxRendererNull;
    ResolveRenderingPathSupport(renderer, memory);
}

void GraphicsCaps::ResolveRenderingPathSupport(int rendererType, int physicalMemoryMB)
{
    const bool capable =
        (shaderCapabilityBits & kDeferredShaderCapability) != 0 && supportsRenderTextureFormat[kRTFormatDepth];
    // An unknown size of 0 passes, 449 fails and 450 passes.
    const bool enoughMemory = physicalMemoryMB == 0 || physicalMemoryMB > kDeferredMemoryThresholdMB;
    supportsDeferredLighting = capable && enoughMemory;
    // Builds on the lighting result, so shading is never on alone, and it needs at least four
    // render targets; the default of one keeps it off.
    supportsDeferredShading = supportsDeferredLighting && maxRenderTargets > 3;
    if (rendererType == kGfxRendererMetal)
        supportsDeferredShading = supportsDeferredShading && isGPUFamily2;
    // Comes last so that listeners read the final flags. Every call of this overload notifies them
    // again.
    GetGlobalCallbackTable().initializedGfxDevice.Invoke();
}

GfxFormat GraphicsCaps::FindSupportedFormat(GfxFormat format, int usageBit) const
{
    return FindSupportedFormat(format, usageBit, &FormatTableFallback);
}

GfxFormat GraphicsCaps::FindSupportedFormat(GfxFormat format, int usageBit, FallbackFunction fallbackOf) const
{
    // Checked before the shift, since shifting a 32-bit value by a negative count or by 32 and
    // more is undefined.
    if (usageBit < 0 || usageBit > 31)
        return kGfxFormatNone;
    const uint32_t mask = 1u << usageBit;
    // A chain without a loop visits each format at most once; a loop would never end.
    for (int step = 0; step < kGraphicsFormatCount; ++step)
    {
        // Repeated for each step because a fallback may itself be the end of the chain or a code
        // outside the table, which must not index formatUsageBits.
        if (format == kGfxFormatNone || !IsValidGfxFormat(format))
            return kGfxFormatNone;
        if ((formatUsageBits[format] & mask) != 0)
            return format;
        // If format A lacks the bit and falls back to B, which has it, the first step moves on to
        // B and the second returns it.
        format = fallbackOf(format);
    }
    return kGfxFormatNone;
}

bool GraphicsCaps::SupportsUsageBit(GfxFormat format, int usageBit, int fallbackMode) const
{
    if (format == kGfxFormatNone || !IsValidGfxFormat(format) || usageBit < 0 || usageBit > 31)
        return false;
    if ((formatUsageBits[format] & (1u << usageBit)) != 0)
        return true;
    // The format itself is known to lack the bit here, so a hit is a substitute further along its
    // chain.
    return fallbackMode == 1 && FindSupportedFormat(format, usageBit) != kGfxFormatNone;
}

bool GraphicsCaps::SupportsSampling(GfxFormat format, int fallbackMode) const
{
    return SupportsUsageBit(format, 1, fallbackMode);
}

bool GraphicsCaps::SupportsRenderTextureAlt(GfxFormat format, int fallbackMode) const
{
    return SupportsUsageBit(format, 2, fallbackMode);
}

bool GraphicsCaps::SupportsUsage(GfxFormat format, int usage, int fallbackMode) const
{
    // Must precede the addition of 3: usage -1 would otherwise ask about bit 2, which belongs to
    // SupportsRenderTextureAlt.
    if (usage < 0 || usage > 3)
        return false;
    return SupportsUsageBit(format, 3 + usage, fallbackMode);
}

GraphicsCaps& GetGraphicsCaps()
{
    if (!s_GraphicsCaps.IsCreated())
        s_GraphicsCaps.Create();
    return *s_GraphicsCaps.Get();
}

// Avoids GetGraphicsCaps, which would create a record just to empty it. Afterwards rendererName is
// empty, so later requirement messages carry no GPU name.
void ReleaseGraphicsCapsStrings()
{
    if (s_GraphicsCaps.IsCreated())
        s_GraphicsCaps->ReleaseStrings();
}

const char* CheckGraphicsRequirementsForPlayer()
{
    const core::string text = GetGraphicsCaps().CheckRequirements();
    // Leaves room for the terminator: 1500 characters are cut to 1023 and the zero goes to index
    // 1023. An empty answer copies nothing and leaves only the terminator.
    const size_t length = text.size() < kRequirementTextCapacity - 1 ? text.size() : kRequirementTextCapacity - 1;
    std::memcpy(s_RequirementText, text.c_str(), length);
    s_RequirementText[length] = '\0';
    return s_RequirementText;
}

// A value out of range gets the same -1 as a name not yet registered, so callers can't tell the
// two apart.
int32_t GetBuiltinConstantBufferId(int buffer)
{
    return buffer >= 0 && buffer < kBuiltinConstantBufferCount ? s_BuiltinConstantBuffers[buffer].index : -1;
}

const char* GetBuiltinConstantBufferName(int buffer)
{
    return buffer >= 0 && buffer < kBuiltinConstantBufferCount ? kBuiltinConstantBufferNames[buffer] : nullptr;
}

void RegisterGraphicsCapsRecords()
{
    StaticHeapHolderBase::Register(&s_GraphicsCaps, "GraphicsCaps", "gGraphicsCaps", kStaticHeapLazy, 0);
    // The cleanup is paired with the registration so that ids return to -1 when the registry ends.
    RegisterRuntimeInitializeAndCleanup::Register(&RegisterBuiltinConstantBufferNames,
                                                  &ForgetBuiltinConstantBufferNames, 0);
}
