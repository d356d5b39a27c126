#pragma once
// GLBlitter: the device's own small program that draws a texture onto the current render
// target with one triangle covering the viewport, optionally converting linear colour to sRGB
// and optionally forcing alpha to 1. Each GL context has one (its frame-buffer manager's), and
// the platform layer keeps one for presenting.
//
// Device thread only, with the blitter's GL context current; the texture is looked up in the
// texture handle table under its reader lock. Each (alpha, sRGB) variant is a program of its
// own, built on the first Prepare that asks for it; its compile and link status is checked
// once, and a variant that fails is logged and never tried again (Prepare answers false and a
// blit draws nothing). Destroy frees the GL objects; the blitter may be prepared again after.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/GLContextLevel.h"

#include <cstdint>
#include "Runtime/Core/Containers/String.h"

class GfxDevice;

class GLBlitter
{
public:
    GLBlitter();
    ~GLBlitter();
    GLBlitter(const GLBlitter&) = delete;
    GLBlitter& operator=(const GLBlitter&) = delete;

    // Makes the variant current, building it on first use. True when its program exists.
    bool Prepare(bool keepAlpha, bool convertToSRGB);
    // Draws the texture with the current variant; uvOffsetAndScale maps the triangle's (0..1)
    // coordinates into the texture: offset x, y, scale x, y. Uses the device's state objects
    // and leaves them set.
    void Blit(GfxDevice& device, TextureHandle texture, const float uvOffsetAndScale[4]);
    void BlitFullTexture(GfxDevice& device, TextureHandle texture);
    // Draws the region (sourceX, sourceY, usedWidth, usedHeight) of a sourceWidth x
    // sourceHeight texture into the destination rectangle, keeping the device's viewport and
    // scissor as they were.
    void BlitRegion(GfxDevice& device, int sourceWidth, int sourceHeight, TextureHandle texture, int sourceX,
                    int sourceY, int usedWidth, int usedHeight, const RectInt& destination);
    void Destroy();
    // Forgets the GL objects without deleting them (their context is gone).
    void Forget();

    bool IsBuilt(bool keepAlpha, bool convertToSRGB) const;
    uint32_t GetProgram() const;

    // The sources of a variant at a context level.
    static core::string VertexSource(GLContextLevel level);
    static core::string FragmentSource(GLContextLevel level, bool keepAlpha, bool convertToSRGB);

private:
    enum
    {
        kNotTried = 0,
        kBuilt,
        kFailed
    };
    struct Variant
    {
        uint32_t program;
        int32_t textureLocation;
        int32_t uvOffsetAndScaleLocation;
        uint8_t status;
    };
    void Build(Variant& variant, bool keepAlpha, bool convertToSRGB);
    void FetchStates(GfxDevice& device);

    Variant m_Variants[2][2]; // [keepAlpha][convertToSRGB]
    Variant* m_Current;
    uint32_t m_VertexBuffer;
    uint32_t m_IndexBuffer;
    GfxDevice* m_StatesDevice;
    const CachedDepthState* m_DepthState;
    const CachedStencilState* m_StencilState;
    const CachedBlendState* m_BlendState;
    const CachedRasterState* m_RasterState;
};
