/*
 * Turns depth, stencil, blend and raster descriptions into shared cached states and sends GL only
 * what differs from the state applied last. The Create methods store each description in a set and
 * hand out the address of the stored element, so the setters can detect a repeated state by
 * comparing pointers. The setters first swap in a substitute where a surface is missing or an
 * override is active, then compare, call GL through gGLApi and remember the result. After
 * ForgetApplied the remembered pointers are null, which makes the next setters send their state in
 * full.
 */
#include "Runtime/GfxDevice/opengles/GLDeviceState.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cmath>

namespace
{
// Insert leaves an equal element in place and returns its position, so equal values yield the same
// address. The set keeps ownership; callers must not free the pointer.
template <typename Set, typename T> const T* Intern(Set& set, const T& value)
{
    return &*set.insert(value).first;
}

// A converted blend target holds the four factors in entries 0 to 3, in glBlendFuncSeparate order,
// the colour and alpha equations in 4 and 5, and flags in 6.
bool SameFactors(const uint16_t* a, const uint16_t* b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

bool SameEquations(const uint16_t* a, const uint16_t* b)
{
    return a[4] == b[4] && a[5] == b[5];
}

GLboolean Bit(uint8_t mask, int bit)
{
    return (mask & (1 << bit)) != 0 ? GL_TRUE : GL_FALSE;
}

// Write mask bits: 3 red, 2 green, 1 blue, 0 alpha.
void ColorMask(const GLEntryPoints& gl, uint8_t mask)
{
    gl.glColorMask(Bit(mask, 3), Bit(mask, 2), Bit(mask, 1), Bit(mask, 0));
}

// Flag 2 marks an advanced equation, flag 1 one that needs min/max support. If the matching
// capability is absent, no call is made and the equation already set in GL stays in force.
void Equation(const GLEntryPoints& gl, const GraphicsCaps& caps, const uint16_t* target, int index, bool perTarget)
{
    const uint16_t flags = target[6];
    if ((flags & 2) != 0)
    {
        if (!caps.hasAdvancedBlend)
            return;
        // Advanced equations cover colour and alpha together and are not accepted by the separate
        // calls, so only entry 4 is passed.
        if (perTarget)
            gl.glBlendEquationi(static_cast<GLuint>(index), target[4]);
        else
            gl.glBlendEquation(target[4]);
        return;
    }
    if ((flags & 1) != 0 && !caps.hasBlendMinMax)
        return;
    if (perTarget)
        gl.glBlendEquationSeparatei(static_cast<GLuint>(index), target[4], target[5]);
    else
        gl.glBlendEquationSeparate(target[4], target[5]);
}

// Zeroing first leaves the destination factors and blend operations at 0, so each target starts
// with source 1, destination 0 and all four channels written.
BlendStateDesc OpaqueBlend()
{
    BlendStateDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    for (BlendTargetDesc& target : desc.renderTargets)
    {
        target.writeMask = 15;
        target.srcBlend = 1;
        target.srcBlendAlpha = 1;
    }
    return desc;
}
} // namespace

GLDeviceState::GLDeviceState()
    : m_AppliedDepth(nullptr), m_AppliedStencil(nullptr), m_AppliedBlend(nullptr), m_AppliedBlendTargets(0),
      m_AppliedRaster(nullptr), m_RequestedRaster(nullptr), m_DefaultDepth(nullptr), m_NoColorBlend(nullptr),
      m_StencilRef(0), m_GlobalBias(0.0f), m_GlobalSlopeBias(0.0f), m_ForcedCull(-1), m_InvertCulling(false),
      m_Winding(false), m_UsedTextureUnits(0)
{
    // Zero marks a sampler slot as not created yet; GetSamplerObject fills slots on demand.
    std::memset(m_SamplerObjects, 0, sizeof(m_SamplerObjects));
}

const CachedBlendState* GLDeviceState::CreateBlendState(const BlendStateDesc& desc)
{
    CachedBlendState state;
    // Clears the padding as well as the fields, so no byte of the stored value is indeterminate.
    std::memset(&state, 0, sizeof(state));
    ConvertBlendState(desc, state);
    return Intern(m_Blend, state);
}

const CachedDepthState* GLDeviceState::CreateDepthState(const DepthStateDesc& desc)
{
    CachedDepthState state;
    state.depthWrite = desc.depthWrite != 0 ? 1 : 0;
    state.depthFunc = desc.depthFunc;
    // A comparison index of 9 or more would read past the values accepted here, so it becomes
    // GL_ALWAYS.
    state.glFunc = static_cast<uint16_t>(desc.depthFunc < 9 ? kGLCompareFunctions[desc.depthFunc] : GL_ALWAYS);
    return Intern(m_Depth, state);
}

const CachedStencilState* GLDeviceState::CreateStencilState(const StencilStateDesc& desc)
{
    CachedStencilState state;
    std::memset(&state, 0, sizeof(state));
    ConvertStencilState(desc, state);
    return Intern(m_Stencil, state);
}

const CachedRasterState* GLDeviceState::CreateRasterState(const RasterStateDesc& desc)
{
    CachedRasterState state;
    std::memset(&state, 0, sizeof(state));
    state.desc.cullMode = desc.cullMode;
    state.desc.depthBias = desc.depthBias;
    state.desc.slopeScaledDepthBias = desc.slopeScaledDepthBias;
    state.desc.depthClip = desc.depthClip;
    return Intern(m_Raster, state);
}

// Builds the two substitutes used by SetDepthState and SetBlendState. Until this has run, their
// pointers are null and those setters skip the substitution.
void GLDeviceState::ResetDefaults(bool colorMaskWorkaround)
{
    DepthStateDesc depth = {0, 0};
    m_DefaultDepth = CreateDepthState(depth);
    BlendStateDesc noColor = OpaqueBlend();
    for (BlendTargetDesc& target : noColor.renderTargets)
    {
        // With the workaround the write mask stays 15 and the opaque factors are swapped to source
        // 0, destination 1; otherwise the mask itself is cleared.
        if (colorMaskWorkaround)
        {
            target.srcBlend = target.srcBlendAlpha = 0;
            target.dstBlend = target.dstBlendAlpha = 1;
        }
        else
        {
            target.writeMask = 0;
        }
    }
    m_NoColorBlend = CreateBlendState(noColor);
    ForgetApplied();
}

// Needed whenever GL's real state may no longer match the record. The requested raster state is
// kept, so SetRasterState(nullptr) can still send it again.
void GLDeviceState::ForgetApplied()
{
    m_AppliedDepth = nullptr;
    m_AppliedStencil = nullptr;
    m_AppliedBlend = nullptr;
    m_AppliedBlendTargets = 0;
    m_AppliedRaster = nullptr;
    m_UsedTextureUnits = 0;
}

// Keeps a high-water mark, not a count of distinct units: unit 5 gives 6, and a later unit 2
// leaves it at 6.
void GLDeviceState::NoteTextureUnitUsed(uint32_t unit)
{
    if (unit >= m_UsedTextureUnits)
        m_UsedTextureUnits = unit + 1;
}

// The bits are both the cache index and the packed settings, four fields of two bits from the
// lowest up: 27 unpacks to 3, 2, 1, 0. Returns 0, GL's name for no sampler object, when the index
// is out of range or samplers are unsupported.
uint32_t GLDeviceState::GetSamplerObject(GLApi& api, uint32_t bits)
{
    if (bits >= kSamplerObjectCount || !GetGraphicsCaps().hasSamplerObjects)
        return 0;
    uint32_t& sampler = m_SamplerObjects[bits];
    if (sampler == 0 || sampler == kGLNoName)
        sampler = api.CreateSampler(static_cast<int>(bits & 3u), static_cast<int>((bits >> 2) & 3u),
                                    static_cast<int>((bits >> 4) & 3u), static_cast<int>((bits >> 6) & 3u), 0);
    return sampler;
}

void GLDeviceState::ReleaseSamplerObjects(GLApi& api)
{
    for (uint32_t& sampler : m_SamplerObjects)
    {
        api.DeleteSampler(sampler);
        // Resetting the slot makes a later GetSamplerObject create a new object instead of
        // returning a deleted name.
        sampler = 0;
    }
}

void GLDeviceState::SetDepthState(const CachedDepthState* state, bool depthSurfaceMissing)
{
    // The swap comes before the null test, so a missing depth surface applies the default state
    // even when the caller passes null.
    if (depthSurfaceMissing && m_DefaultDepth != nullptr)
        state = m_DefaultDepth;
    if (state == nullptr || state == m_AppliedDepth)
        return;
    const GLEntryPoints& gl = gGLApi->gl;
    const CachedDepthState* previous = m_AppliedDepth;
    if (previous == nullptr || previous->glFunc != state->glFunc)
        gl.glDepthFunc(state->glFunc);
    if (previous == nullptr || previous->depthWrite != state->depthWrite)
        gl.glDepthMask(state->depthWrite != 0 ? GL_TRUE : GL_FALSE);
    m_AppliedDepth = state;
}

void GLDeviceState::SetStencilState(const CachedStencilState* state, int reference)
{
    // The reference value is not part of the cached state, so it has to be compared separately.
    if (state == nullptr || (state == m_AppliedStencil && reference == m_StencilRef))
        return;
    gGLApi->SetStencilState(state, reference);
    m_AppliedStencil = state;
    m_StencilRef = reference;
}

void GLDeviceState::SetBlendState(const CachedBlendState* state, int targetCount, bool firstColorMissing)
{
    if (state == nullptr)
        return;
    // Clears the masks on a copy, because cached states are shared. Creating it again on later
    // calls finds the same stored element, so the pointer comparison below still works.
    if (firstColorMissing)
    {
        BlendStateDesc desc = state->desc;
        for (BlendTargetDesc& target : desc.renderTargets)
            target.writeMask = 0;
        state = CreateBlendState(desc);
    }
    else if (state->desc.renderTargets[0].writeMask == 0 && m_NoColorBlend != nullptr)
    {
        state = m_NoColorBlend;
    }
    // Keeps the count within 1 to 8: 0 becomes 1 and 12 becomes 8.
    if (targetCount < 1)
        targetCount = 1;
    if (targetCount > 8)
        targetCount = 8;
    if (state == m_AppliedBlend && targetCount == m_AppliedBlendTargets)
        return;
    ApplyBlend(*state, targetCount);
}

// The state must be an element of the blend set, since its address is kept as the applied state
// after the call.
void GLDeviceState::ApplyBlend(const CachedBlendState& state, int targetCount)
{
    GLApi& api = *gGLApi;
    const GLEntryPoints& gl = api.gl;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const CachedBlendState* previous = m_AppliedBlend;
    const bool blending = state.blendingNeeded != 0;
    const bool wasBlending = previous != nullptr && previous->blendingNeeded != 0;
    // Indexed calls need the state's request, the capability and both entry points. Otherwise
    // target 0 alone is sent through the plain calls, which affect all draw buffers.
    const bool perTarget = state.desc.separateMRTBlend != 0 && caps.hasPerTargetBlend && gl.glColorMaski != nullptr &&
                           gl.glBlendFuncSeparatei != nullptr;
    const bool perTargetChanged = previous == nullptr || previous->desc.separateMRTBlend != state.desc.separateMRTBlend;

    if (blending && !wasBlending)
        api.EnableCapability(kGLBlend);
    const int targets = perTarget ? targetCount : 1;
    for (int i = 0; i < targets; ++i)
    {
        const uint8_t mask = state.desc.renderTargets[i].writeMask;
        const uint16_t* target = state.targets[i];
        const uint16_t* before = previous != nullptr ? previous->targets[i] : nullptr;
        if (previous == nullptr || perTargetChanged || previous->desc.renderTargets[i].writeMask != mask)
        {
            if (perTarget)
                gl.glColorMaski(static_cast<GLuint>(i), Bit(mask, 3), Bit(mask, 2), Bit(mask, 1), Bit(mask, 0));
            else
                ColorMask(gl, mask);
        }
        if (!blending)
            continue;
        // Factors and equations are not sent while blending is off, so the previous state's values
        // say nothing about GL then, and everything is sent when blending starts.
        const bool all = !wasBlending || perTargetChanged || before == nullptr;
        if (all || !SameFactors(before, target))
        {
            if (perTarget)
                gl.glBlendFuncSeparatei(static_cast<GLuint>(i), target[0], target[1], target[2], target[3]);
            else
                gl.glBlendFuncSeparate(target[0], target[1], target[2], target[3]);
        }
        if (all || !SameEquations(before, target))
            Equation(gl, caps, target, i, perTarget);
    }
    // With no previous state GL's blend switch is unknown, so it is turned off explicitly.
    if (!blending && (previous == nullptr || wasBlending))
        api.DisableCapability(kGLBlend);
    if (state.desc.alphaToMask != 0)
        api.EnableCapability(kGLSampleAlphaToCoverage);
    else
        api.DisableCapability(kGLSampleAlphaToCoverage);
    m_AppliedBlend = &state;
    m_AppliedBlendTargets = targetCount;
}

// Null means apply the last requested state again, which is how a changed override takes effect;
// before any request it does nothing.
void GLDeviceState::SetRasterState(const CachedRasterState* state)
{
    if (state == nullptr)
        state = m_RequestedRaster;
    if (state == nullptr)
        return;
    // Stores the request before the overrides are added, so reapplying it does not add the global
    // bias twice.
    m_RequestedRaster = state;
    const CachedRasterState* effective = state;
    if (m_GlobalBias != 0.0f || m_GlobalSlopeBias != 0.0f)
    {
        RasterStateDesc biased = effective->desc;
        // The sum is cut towards zero, as the field is an integer: a global bias of 1.5 and a
        // state bias of 2 give 3.
        biased.depthBias = static_cast<int32_t>(std::trunc(m_GlobalBias + static_cast<float>(biased.depthBias)));
        biased.slopeScaledDepthBias = biased.slopeScaledDepthBias + m_GlobalSlopeBias;
        effective = CreateRasterState(biased);
    }
    // -1 means no forced mode; any other value replaces the state's own.
    if (m_ForcedCull != -1)
    {
        RasterStateDesc culled = effective->desc;
        culled.cullMode = m_ForcedCull;
        effective = CreateRasterState(culled);
    }
    if (effective == m_AppliedRaster)
        return;
    GLApi& api = *gGLApi;
    const CachedRasterState* previous = m_AppliedRaster;
    const RasterStateDesc& desc = effective->desc;
    if (previous == nullptr || previous->desc.cullMode != desc.cullMode)
        api.SetCullMode(static_cast<uint32_t>(desc.cullMode));
    // Depth clamp is the opposite of depth clip: GL stops clipping at the near and far planes
    // while it is enabled.
    if (GetGraphicsCaps().hasDepthClamp && (previous == nullptr || previous->desc.depthClip != desc.depthClip))
    {
        if (desc.depthClip != 0)
            api.DisableCapability(kGLDepthClamp);
        else
            api.EnableCapability(kGLDepthClamp);
    }
    if (previous == nullptr || previous->desc.depthBias != desc.depthBias ||
        previous->desc.slopeScaledDepthBias != desc.slopeScaledDepthBias)
    {
        api.gl.glPolygonOffset(desc.slopeScaledDepthBias, static_cast<float>(desc.depthBias));
        if (desc.depthBias == 0 && desc.slopeScaledDepthBias == 0.0f)
            api.DisableCapability(kGLPolygonOffsetFill);
        else
            api.EnableCapability(kGLPolygonOffsetFill);
    }
    m_AppliedRaster = effective;
}

// Only records the values; they reach GL with the next SetRasterState call, unlike a forced cull
// mode, which is applied at once.
void GLDeviceState::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_GlobalBias = bias;
    m_GlobalSlopeBias = slopeBias;
}

void GLDeviceState::SetForcedCullMode(int cullMode)
{
    if (cullMode == m_ForcedCull)
        return;
    m_ForcedCull = cullMode;
    SetRasterState(nullptr);
}

void GLDeviceState::SetInvertCulling(bool invert)
{
    if (invert == m_InvertCulling)
        return;
    m_InvertCulling = invert;
    ApplyFrontFace();
}

// Sends the front face even when the value is unchanged, whereas SetInvertCulling returns early.
void GLDeviceState::SetWinding(bool winding)
{
    m_Winding = winding;
    ApplyFrontFace();
}

// Two flips cancel out: both flags false or both true give GL_CW, and exactly one true gives
// GL_CCW.
void GLDeviceState::ApplyFrontFace()
{
    gGLApi->gl.glFrontFace(m_InvertCulling == m_Winding ? GL_CW : GL_CCW);
}
