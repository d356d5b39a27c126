// Applying a shader pass on the main-thread device: grab passes copy the current target; normal
// passes choose their variants (ShaderVariantChoice.cpp), hand the GPU programs and their values
// to the device and set the pass's blend, depth, raster and stencil states, taken from the
// state cache of the key or, for states that read undeclared properties, made now. Also the
// hash of the values a pass would read. Runs where the device calls are issued (the main thread,
// or render jobs through the device client); only the main thread adds cache entries, and this
// file adds none.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Shaders/PassStateOverride.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderProgram.h"
#include "Runtime/Shaders/ShaderPropertyLookup.h"

#include <xxhash.h>

#include <cmath>
#include <cstring>

namespace
{
const uint32_t kParameterHashSeed = 0x8F37154B;

void ClearPrograms(ShaderSubProgram** out)
{
    if (out == nullptr)
        return;
    for (int stage = 0; stage < kShaderStageCount; ++stage)
        out[stage] = nullptr;
}

// The reference truncated toward zero; NaN and values past the int range read as 0 or saturate.
int32_t ResolveStencilRef(const ShaderStateValue& value, const ShaderPropertySheet* first,
                          const ShaderPropertySheet* second)
{
    float resolved = value.value;
    if (!value.IsLiteral())
        std::memcpy(&resolved, FindFloatValue(first, second, value.name.index).value, sizeof(resolved));
    if (std::isnan(resolved))
        return 0;
    const double truncated = std::trunc(static_cast<double>(resolved));
    if (truncated <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (truncated >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(truncated);
}

int32_t ApplyNormalPass(ShaderPass& pass, int32_t key, const ShaderPropertySheet* first, ShaderPassState& passState,
                        Shader* shader, ShaderSubProgram** outPrograms, const PassStateOverride* override)
{
    GfxDevice& device = GetGfxDevice();
    ShaderState& state = pass.m_State;
    const ShaderPropertySheet& global = passState.GetProperties();
    // A pass drawn without sheet of its own reads the globals alone.
    const ShaderPropertySheet& firstSheet = first != nullptr ? *first : global;

    ShaderSubProgram* chosen[kShaderStageCount];
    state.ChooseSubPrograms(shader, chosen, passState);
    if (outPrograms != nullptr)
        for (int stage = 0; stage < kShaderStageCount; ++stage)
            outPrograms[stage] = chosen[stage];

    if (device.IsThreadable())
    {
        GpuProgram* programs[kGfxShaderStageCount];
        const GpuProgramParamLayout* layouts[kGfxShaderStageCount];
        size_t offsets[kGfxShaderStageCount];
        dynamic_array<uint8_t> values(kMemTempAlloc);
        GraphicsHelper::PrepareShaderParameters(values, programs, layouts, offsets, chosen, &firstSheet, &global);
        static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(programs, layouts, values.data());
    }
    else
    {
        GfxShaderPrograms programs;
        for (int stage = 0; stage < kShaderStageCount; ++stage)
            programs.stages[stage] = chosen[stage];
        const GfxPassParameters parameters = {&global};
        device.SetShadersMainThread(programs, firstSheet, parameters);
    }
    device.ClearMatrixChangeMask();

    const int32_t channelMask = chosen[1] != nullptr ? chosen[1]->m_ChannelMask : -1;

    ShaderStateCacheEntry built;
    const ShaderStateCacheEntry* entry = nullptr;
    if (!state.m_DependsOnUndeclaredProperties)
        entry = state.FindStateCacheEntry(key);
    // Entry 0 lacks device objects when the pass was built without a device, and an entry made on
    // a device since destroyed holds freed ones; those are made now too rather than setting no
    // state or a dangling one.
    if (entry == nullptr || entry->blend == nullptr || entry->deviceSerial != device.GetSerial())
    {
        state.CreateDeviceStates(device, first, &global, built);
        entry = &built;
    }
    const CachedBlendState* blend = entry->blend;
    const CachedDepthState* depth = entry->depth;
    const CachedRasterState* raster = entry->raster;
    const CachedStencilState* stencil = entry->stencil;
    int32_t stencilRef = ResolveStencilRef(state.m_StencilRef, first, &global);

    if (override != nullptr)
    {
        if (override->flags & kPassStateOverrideBlend)
            blend = override->blend;
        if (override->flags & kPassStateOverrideDepth)
            depth = override->depth;
        if (override->flags & kPassStateOverrideRaster)
            raster = override->raster;
        if (override->flags & kPassStateOverrideStencil)
        {
            stencil = override->stencil;
            stencilRef = override->stencilRef;
        }
    }

    device.SetBlendState(blend);
    device.SetDepthState(depth);
    device.SetRasterState(raster);
    if (passState.GetApplyStencil())
        device.SetStencilState(stencil, stencilRef);
    else
        device.SetStencilRefWithoutState(stencilRef);
    return channelMask;
}
} // namespace

int32_t ShaderPass::Apply(int32_t key, const ShaderPropertySheet* first, ShaderPassState& passState, Shader* shader,
                          GrabTextureRecordMap* grabs, ShaderSubProgram** outPrograms,
                          const PassStateOverride* override)
{
    GetGfxDevice().GetFrameStats().AddSetPassCall();
    switch (m_Type)
    {
    case kShaderPassKindGrab:
        if (grabs != nullptr)
            ApplyGrabFromLoop(m_GrabTextureName.index, passState, *grabs);
        else
            ApplyGrabNow(m_GrabTextureName.index, passState);
        ClearPrograms(outPrograms);
        return -1;
    case kShaderPassKindNormal:
        return ApplyNormalPass(*this, key, first, passState, shader, outPrograms, override);
    default:
        ClearPrograms(outPrograms);
        return -1;
    }
}

uint32_t ShaderPass::ComputeParameterHash(const ShaderKeywordSet& keywords, const ShaderPropertySheet* first,
                                          const ShaderPassState& passState) const
{
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    const uint64_t address = reinterpret_cast<uintptr_t>(this);
    buffer.resize_uninitialized(sizeof(address) + sizeof(keywords.words));
    std::memcpy(buffer.data(), &address, sizeof(address));
    std::memcpy(buffer.data() + sizeof(address), keywords.words, sizeof(keywords.words));
    for (ShaderProgram* program : m_State.m_Programs)
    {
        if (program == nullptr)
            continue;
        int status = kShaderProgramFound;
        const ShaderSubProgram* variant = program->FindSubProgram(keywords, nullptr, &status);
        if (variant != nullptr)
            variant->m_Parameters.WriteValues(first, &passState.GetProperties(), buffer, 0, nullptr, nullptr);
    }
    return XXH32(buffer.data(), buffer.size(), kParameterHashSeed);
}
