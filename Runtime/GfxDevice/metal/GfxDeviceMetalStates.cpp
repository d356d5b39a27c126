// The Metal device's render states: the handles of cached descriptors, the current states with
// their dirty flags, the depth-stencil states, the render-pass format of the targets, and the
// render and compute pipelines.

#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

// Turns render state into Metal objects by way of caches. The raster, depth and stencil setters
// raise dirty flags when a value changes, and the target formats are reduced to an index into a
// table of render-pass formats. A render pipeline key carries such an index in its layout bits,
// and GetRenderPipeline decodes it when it has to build. Destroying a program also purges the
// render pipelines cached for it.
const CachedBlendState* GfxDeviceMetal::CreateBlendState(const BlendStateDesc& desc)
{
    return m_StateHandles.CreateBlendState(desc);
}

const CachedDepthState* GfxDeviceMetal::CreateDepthState(const DepthStateDesc& desc)
{
    return m_StateHandles.CreateDepthState(desc);
}

const CachedStencilState* GfxDeviceMetal::CreateStencilState(const StencilStateDesc& desc)
{
    return m_StateHandles.CreateStencilState(desc);
}

const CachedRasterState* GfxDeviceMetal::CreateRasterState(const RasterStateDesc& desc)
{
    return m_StateHandles.CreateRasterState(desc);
}

void GfxDeviceMetal::SetBlendState(const CachedBlendState* state)
{
    m_BlendState = state;
}

void GfxDeviceMetal::SetRasterState(const CachedRasterState* state)
{
    // The flag is only raised here, never lowered: going from A to B and back to A leaves it set.
    if (state != m_RasterState)
        m_RasterStateDirty = true;
    m_RasterState = state;
}

void GfxDeviceMetal::SetDepthState(const CachedDepthState* state)
{
    if (state != m_DepthState)
        m_DepthStencilStateDirty = true;
    m_DepthState = state;
}

void GfxDeviceMetal::SetStencilState(const CachedStencilState* state, int stencilRef)
{
    // The reference value counts as well: the same state with a reference of 2 after 1 still marks
    // it dirty.
    if (state != m_StencilState || stencilRef != m_StencilRef)
        m_DepthStencilStateDirty = true;
    m_StencilState = state;
    m_StencilRef = stencilRef;
}

MTLDepthStencilState* GfxDeviceMetal::GetDepthStencilState(const MetalDepthStencilKey& key)
{
    return m_DepthStencilStates.Get(GetMetalDevice(), key, GetGraphicsCaps().swapsStencilFacesForFlip);
}

void GfxDeviceMetal::SetRenderTargetFormats(const MetalRenderTargetFormats& targets)
{
    m_RenderTargetFormats = targets;
    // -1 means not looked up yet; without this reset FindRenderPassFormat would keep returning the
    // index of the previous targets.
    m_RenderPassFormatIndex = -1;
}

int GfxDeviceMetal::FindRenderPassFormat()
{
    // The lookup waits until an index is asked for, so several target changes in a row cost one
    // search.
    if (m_RenderPassFormatIndex < 0)
    {
        m_RenderPassFormatIndex = m_RenderPassFormats.Find(
            MakeMetalRenderPassFormat(m_RenderTargetFormats, GetGraphicsCaps().hasStoreAndMultisampleResolve));
    }
    return m_RenderPassFormatIndex;
}

MTLRenderPipelineState* GfxDeviceMetal::GetRenderPipeline(const MetalRenderPipelineKey& key)
{
    MTLRenderPipelineState* state = nullptr;
    // The return value decides, not the pointer, because a failed build is inserted below as null.
    if (m_RenderPipelines.Find(key, &state))
        return state;
    // A draw without both programs has no pipeline, and says nothing.
    if (key.vertexProgram == nullptr || key.fragmentProgram == nullptr)
        return nullptr;
    // The index takes eight bits of the layout. With three formats in the table, 2 selects the
    // last one, while 3 fails the check below and leaves the format zeroed.
    const int formatIndex = int((key.layout >> kMetalLayoutFormatShift) & 0xFFu);
    MetalRenderPassFormat format = {};
    if (formatIndex < m_RenderPassFormats.GetCount())
        format = m_RenderPassFormats.Get(formatIndex);
    BlendStateDesc blend;
    if (key.blendState != nullptr)
        blend = MetalStateHandles::GetDesc(key.blendState);
    // A key without a blend state passes null, not the default description.
    state = CreateMetalRenderPipeline(GetMetalDevice(), key, format, key.blendState != nullptr ? &blend : nullptr);
    m_RenderPipelines.Insert(key, state);
    // Must follow Insert, whose reference keeps the pipeline alive; the caller gets a borrowed
    // pointer.
    if (state != nullptr)
        state->Release(); // the cache keeps it
    return state;
}

MTLComputePipelineState* GfxDeviceMetal::GetComputePipeline(MTLFunction* function)
{
    return m_ComputePipelines.Get(GetMetalDevice(), function);
}

void GfxDeviceMetal::DestroyGpuProgram(GpuProgram* program)
{
    // Cached keys hold program pointers, so their entries go before the program is destroyed. A
    // null program fails the cast and skips this.
    if (GpuProgramMetal* metal = dynamic_cast<GpuProgramMetal*>(program))
        m_RenderPipelines.Purge(metal);
    ForgetProgram(program);
    // Cleared for any program, since the last pipeline may be one just purged.
    m_LastRenderPipeline = nullptr;
    GfxDevice::DestroyGpuProgram(program);
}
