/*
 * Passes each state call to RecordingGfxDevice first and then issues the matching GL calls at
 * once, so the context behind the GLApi must be current on the calling thread. A Create call
 * stores a record and returns its address under the device's opaque state type; the Set call of
 * the same kind casts that address back and reads the record. A state must therefore come from the
 * matching Create call of a device of this class that still lives. Viewport and scissor are kept
 * here too, so that the getters answer without asking GL.
 */
#pragma once
// Test support for GL code that draws through the device's state slots: the recording device
// with the state objects, viewport and scissor applied to the current GL context through a
// GLApi, as the OpenGL ES device would, so that pixels come out right.

#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <deque>

class GLStateTestDevice : public RecordingGfxDevice
{
public:
    // Keeps a reference, so the GLApi must outlive the device.
    explicit GLStateTestDevice(GLApi& api) : m_Api(api) {}

    const CachedBlendState* CreateBlendState(const BlendStateDesc& desc) override
    {
        RecordingGfxDevice::CreateBlendState(desc);
        // Appended first and converted in place, because the handle is the address of the stored
        // record. The base class's return value is dropped: SetBlendState must find a GLBlendState
        // behind the pointer.
        m_Blends.push_back({});
        ConvertBlendState(desc, m_Blends.back());
        return reinterpret_cast<const CachedBlendState*>(&m_Blends.back());
    }
    const CachedDepthState* CreateDepthState(const DepthStateDesc& desc) override
    {
        RecordingGfxDevice::CreateDepthState(desc);
        m_Depths.push_back(desc);
        return reinterpret_cast<const CachedDepthState*>(&m_Depths.back());
    }
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc) override
    {
        RecordingGfxDevice::CreateStencilState(desc);
        m_Stencils.push_back({});
        ConvertStencilState(desc, m_Stencils.back());
        return reinterpret_cast<const CachedStencilState*>(&m_Stencils.back());
    }
    const CachedRasterState* CreateRasterState(const RasterStateDesc& desc) override
    {
        RecordingGfxDevice::CreateRasterState(desc);
        m_Rasters.push_back(desc);
        return reinterpret_cast<const CachedRasterState*>(&m_Rasters.back());
    }
    void SetBlendState(const CachedBlendState* state) override
    {
        RecordingGfxDevice::SetBlendState(state);
        const GLBlendState& blend = *reinterpret_cast<const GLBlendState*>(state);
        if (blend.blendingNeeded)
            m_Api.EnableCapability(kGLBlend);
        else
            m_Api.DisableCapability(kGLBlend);
        // Red is bit 3 and alpha bit 0: a mask of 14 (8 + 4 + 2) writes red, green and blue and
        // leaves alpha as it was.
        const uint8_t mask = blend.desc.renderTargets[0].writeMask;
        m_Api.gl.glColorMask((mask & 8) != 0, (mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0);
    }
    void SetDepthState(const CachedDepthState* state) override
    {
        RecordingGfxDevice::SetDepthState(state);
        const DepthStateDesc& depth = *reinterpret_cast<const DepthStateDesc*>(state);
        m_Api.gl.glDepthMask(depth.depthWrite != 0);
        // A depthFunc of 9 or more falls back to entry 0 instead of indexing further.
        m_Api.gl.glDepthFunc(kGLCompareFunctions[depth.depthFunc < 9 ? depth.depthFunc : 0]);
    }
    // The reference value comes with each call and is no part of the record, so one state serves
    // several references.
    void SetStencilState(const CachedStencilState* state, int reference) override
    {
        RecordingGfxDevice::SetStencilState(state, reference);
        m_Api.SetStencilState(reinterpret_cast<const GLStencilState*>(state), reference);
    }
    void SetRasterState(const CachedRasterState* state) override
    {
        RecordingGfxDevice::SetRasterState(state);
        m_Api.SetCullMode(static_cast<uint32_t>(reinterpret_cast<const RasterStateDesc*>(state)->cullMode));
    }
    void SetViewport(const RectInt& rect) override
    {
        RecordingGfxDevice::SetViewport(rect);
        m_Viewport = rect;
        m_Api.gl.glViewport(rect.x, rect.y, rect.width, rect.height);
    }
    RectInt GetViewport() override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override
    {
        RecordingGfxDevice::SetScissorRect(rect);
        m_Scissor = rect;
        m_ScissorOn = true;
        m_Api.EnableCapability(kGLScissorTest);
        m_Api.gl.glScissor(rect.x, rect.y, rect.width, rect.height);
    }
    void DisableScissor() override
    {
        RecordingGfxDevice::DisableScissor();
        // The rectangle stays, so GetScissorRect still gives the last one set while
        // IsScissorEnabled says false.
        m_ScissorOn = false;
        m_Api.DisableCapability(kGLScissorTest);
    }
    bool IsScissorEnabled() override { return m_ScissorOn; }
    RectInt GetScissorRect() override { return m_Scissor; }

private:
    GLApi& m_Api;
    // Deques, because push_back leaves existing elements where they are: handles given out earlier
    // stay valid as more states are created. Nothing is removed before the device goes.
    std::deque<GLBlendState> m_Blends;
    std::deque<DepthStateDesc> m_Depths;
    std::deque<GLStencilState> m_Stencils;
    std::deque<RasterStateDesc> m_Rasters;
    RectInt m_Viewport = {0, 0, 0, 0};
    RectInt m_Scissor = {0, 0, 0, 0};
    bool m_ScissorOn = false;
};
