// A pass state's device states: its values resolved against two property sheets, clamped to the
// device's encodings, and made into the device's blend, depth, raster and stencil state objects,
// kept per key in the state's cache. The cache is appended to on the main thread only; entries
// are never removed. A value naming a property neither sheet holds reads 0; out-of-range and
// non-finite values are clamped, never converted unchecked.

#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertyLookup.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The value of a state value: its literal, or the named property's float value as a draw reads
// it (first sheet, second sheet, built-in value); 0 when none holds it.
float ResolveStateValue(const ShaderStateValue& value, const ShaderPropertySheet* first,
                        const ShaderPropertySheet* second)
{
    if (value.IsLiteral())
        return value.value;
    float result = 0.0f;
    std::memcpy(&result, FindFloatValue(first, second, value.name.index).value, sizeof(result));
    return result;
}

// Truncated toward zero, then clamped; NaN reads as 0.
int32_t ToClampedInt(float value, int32_t low, int32_t high)
{
    if (std::isnan(value))
        value = 0.0f;
    const double truncated = std::trunc(static_cast<double>(value));
    if (truncated < static_cast<double>(low))
        return low;
    if (truncated > static_cast<double>(high))
        return high;
    return static_cast<int32_t>(truncated);
}

int32_t ToInt(float value)
{
    return ToClampedInt(value, INT32_MIN, INT32_MAX);
}

struct ResolvedDeviceStates
{
    BlendStateDesc blend;
    DepthStateDesc depth;
    RasterStateDesc raster;
    StencilStateDesc stencil;
};

void ResolveBlendTarget(const ShaderBlendValues& values, const ShaderPropertySheet* first,
                        const ShaderPropertySheet* second, BlendTargetDesc& target)
{
    target.writeMask = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.colMask, first, second), 0, 15));
    target.srcBlend = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.srcBlend, first, second), 0, 10));
    target.dstBlend = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.destBlend, first, second), 0, 10));
    target.srcBlendAlpha =
        static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.srcBlendAlpha, first, second), 0, 10));
    target.dstBlendAlpha =
        static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.destBlendAlpha, first, second), 0, 10));
    target.blendOp = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.blendOp, first, second), 0, 35));
    target.blendOpAlpha =
        static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.blendOpAlpha, first, second), 0, 35));
}

void ResolveStencilFace(const ShaderStencilOpValues& values, const ShaderPropertySheet* first,
                        const ShaderPropertySheet* second, StencilFaceDesc& face)
{
    face.func = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.comp, first, second), 0, 8));
    face.passOp = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.pass, first, second), 0, 7));
    face.failOp = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.fail, first, second), 0, 7));
    face.zFailOp = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(values.zFail, first, second), 0, 7));
}

ResolvedDeviceStates ResolveDeviceStates(const ShaderState& state, const ShaderPropertySheet* first,
                                         const ShaderPropertySheet* second)
{
    ResolvedDeviceStates out;
    out.blend = state.ResolveBlendState(first, second);

    out.depth.depthWrite = ResolveStateValue(state.m_ZWrite, first, second) != 0.0f ? 1 : 0;
    out.depth.depthFunc = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(state.m_ZTest, first, second), 0, 8));

    out.raster = RasterStateDesc{};
    out.raster.cullMode = ToClampedInt(ResolveStateValue(state.m_Culling, first, second), 0, 2);
    out.raster.depthBias = ToInt(ResolveStateValue(state.m_OffsetUnits, first, second));
    out.raster.slopeScaledDepthBias = ResolveStateValue(state.m_OffsetFactor, first, second);
    out.raster.depthClip = static_cast<uint8_t>(ToClampedInt(ResolveStateValue(state.m_ZClip, first, second), 0, 1));

    StencilStateDesc& stencil = out.stencil;
    stencil.stencilEnable = 0;
    stencil.readMask = static_cast<uint8_t>(ToInt(ResolveStateValue(state.m_StencilReadMask, first, second)) & 0xFF);
    stencil.writeMask = static_cast<uint8_t>(ToInt(ResolveStateValue(state.m_StencilWriteMask, first, second)) & 0xFF);
    const StencilFaceDesc defaultFace = {8, 0, 0, 0};
    stencil.front = defaultFace;
    stencil.back = defaultFace;

    // The generic set applies to the faces that are drawn; a face that culling hides keeps its
    // own set, so that a two-sided author's front and back sets survive a one-sided cull.
    const ShaderStencilOpValues* frontSet = &state.m_StencilOpFront;
    const ShaderStencilOpValues* backSet = &state.m_StencilOpBack;
    if (!state.m_StencilOp.IsDefault())
    {
        switch (out.raster.cullMode)
        {
        case 0:
            frontSet = &state.m_StencilOp;
            backSet = &state.m_StencilOp;
            break;
        case 1:
            backSet = &state.m_StencilOp;
            break;
        default:
            frontSet = &state.m_StencilOp;
            break;
        }
    }
    if (!frontSet->IsDefault())
    {
        ResolveStencilFace(*frontSet, first, second, stencil.front);
        stencil.stencilEnable = 1;
    }
    if (!backSet->IsDefault())
    {
        ResolveStencilFace(*backSet, first, second, stencil.back);
        stencil.stencilEnable = 1;
    }
    return out;
}
} // namespace

BlendStateDesc ShaderState::ResolveBlendState(const ShaderPropertySheet* first, const ShaderPropertySheet* second) const
{
    BlendStateDesc blend;
    const BlendTargetDesc defaultTarget = {15, 1, 0, 1, 0, 0, 0};
    for (BlendTargetDesc& target : blend.renderTargets)
        target = defaultTarget;
    const int targets = GetUsedRenderTargetCount();
    for (int target = 0; target < targets; ++target)
        ResolveBlendTarget(m_Blend[target], first, second, blend.renderTargets[target]);
    blend.separateMRTBlend = m_SeparateBlend ? 1 : 0;
    blend.alphaToMask = ResolveStateValue(m_AlphaToMask, first, second) != 0.0f ? 1 : 0;
    return blend;
}

void ShaderState::CreateDeviceStates(GfxDevice& device, const ShaderPropertySheet* first,
                                     const ShaderPropertySheet* second, ShaderStateCacheEntry& out) const
{
    const ResolvedDeviceStates resolved = ResolveDeviceStates(*this, first, second);
    out.blendDesc = resolved.blend;
    out.blend = device.CreateBlendState(resolved.blend);
    out.depth = device.CreateDepthState(resolved.depth);
    out.raster = device.CreateRasterState(resolved.raster);
    out.stencil = device.CreateStencilState(resolved.stencil);
    out.deviceSerial = device.GetSerial();
}

bool ShaderState::PrepareStateCache(int32_t key, const ShaderPropertySheet* first, const ShaderPropertySheet* second)
{
    for (ShaderStateCacheEntry& entry : m_StateCache)
        if (entry.key == key)
        {
            if (IsGfxDevicePresent() && entry.deviceSerial != GetGfxDevice().GetSerial())
                CreateDeviceStates(GetGfxDevice(), first, second, entry);
            return false;
        }
    if (m_StateCache.size() == m_StateCache.capacity())
        m_StateCache.reserve(m_StateCache.capacity() == 0 ? 1 : m_StateCache.capacity() * 2);
    ShaderStateCacheEntry entry;
    entry.key = key;
    if (IsGfxDevicePresent())
        CreateDeviceStates(GetGfxDevice(), first, second, entry);
    else
        // Without a device (tools, early start-up) the entry holds no state objects, but its
        // blend description still answers what the device must support.
        entry.blendDesc = ResolveDeviceStates(*this, first, second).blend;
    m_StateCache.push_back(entry);
    return true;
}
