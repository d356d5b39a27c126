// The Metal device's render states: the handles of cached descriptors, the current states with
// their dirty flags, the depth-stencil states and the render-pass format of the targets.

#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"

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
    m_RenderPassFormatIndex = -1;
}

int GfxDeviceMetal::FindRenderPassFormat()
{
    if (m_RenderPassFormatIndex < 0)
    {
        m_RenderPassFormatIndex = m_RenderPassFormats.Find(
            MakeMetalRenderPassFormat(m_RenderTargetFormats, GetGraphicsCaps().hasStoreAndMultisampleResolve));
    }
    return m_RenderPassFormatIndex;
}
