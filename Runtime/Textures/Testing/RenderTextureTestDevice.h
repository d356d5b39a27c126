#pragma once
// Test support: the recording device standing in for the real one under render textures. It
// makes real surface records and texture ids (those base bodies run), answers that every surface
// backing was made (or, after SetBackingsMade(false), that none was), has a back buffer of 64 by
// 32, and remembers the targets last set so that the active-target queries answer as a real
// device's do. Used on the test's thread like any device.
//
// RenderTextureTestCaps sets the capabilities render textures read to a generous device for
// the test's lifetime (the test then narrows what it checks) and puts the record back after.

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <cstring>

class RenderTextureTestDevice : public RecordingGfxDevice
{
public:
    RenderTextureTestDevice()
    {
        // Create and destroy colour and depth surfaces, allocate and free their records, take ids,
        // the size check.
        for (int slot : {93, 94, 95, 112, 113, 123, 125})
            SetPassThrough(slot, true);
        SetBackingsMade(true);
        std::memset(&backBuffer, 0, sizeof(backBuffer));
        backBuffer.width = 64;
        backBuffer.height = 32;
        backBuffer.colorSurface = 1;
        backBuffer.backBuffer = 1;
        SetAnswer<RenderSurfaceBase*>(108, &backBuffer);
        std::memset(&m_Active, 0, sizeof(m_Active));
    }
    void SetBackingsMade(bool made)
    {
        SetAnswer(114, made);
        SetAnswer(115, made);
    }

    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        RecordingGfxDevice::SetRenderTargetsImpl(setup);
        m_Active = setup;
    }
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) override
    {
        return index >= 0 && index < m_Active.colorCount ? m_Active.color[index] : nullptr;
    }
    RenderSurfaceBase* GetActiveRenderDepthSurface() override { return m_Active.depth; }
    int GetActiveRenderTargetCount() override { return m_Active.colorCount; }
    const RenderTargetSetup& GetActiveSetup() const { return m_Active; }

    RenderSurfaceBase backBuffer;

private:
    RenderTargetSetup m_Active;
};

class RenderTextureTestCaps
{
public:
    RenderTextureTestCaps() : m_Saved(GetGraphicsCaps())
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxRenderTextureSize = 4096;
        caps.npotRenderTargetSupport = 2;
        for (bool& supported : caps.supportsRenderTextureFormat)
            supported = true;
        caps.hasCubeRenderTextures = true;
        caps.hasTexture2DArrays = true;
        caps.hasCubemapArrays = true;
        caps.hasVolumeRenderTextures = true;
        caps.hasVolumeRenderTexturesWithoutRandomWrite = true;
        caps.hasRenderTextureMipmaps = true;
        caps.hasDepthTextures = true;
        caps.hasNativeDepthTextures = true;
        caps.hasNativeShadowMaps = true;
        caps.hasMultisampledRenderTargets = true;
        caps.randomWriteFormatsRestricted = false;
        caps.renderTargetsNeverFlipped = false;
    }
    ~RenderTextureTestCaps() { GetGraphicsCaps() = m_Saved; }
    RenderTextureTestCaps(const RenderTextureTestCaps&) = delete;
    RenderTextureTestCaps& operator=(const RenderTextureTestCaps&) = delete;

    GraphicsCaps& operator*() { return GetGraphicsCaps(); }
    GraphicsCaps* operator->() { return &GetGraphicsCaps(); }

private:
    GraphicsCaps m_Saved;
};
