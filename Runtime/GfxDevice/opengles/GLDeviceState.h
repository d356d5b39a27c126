#pragma once
// GLDeviceState: the OpenGL ES device's render-state objects and what it last applied of them.
// Blend, depth, stencil and raster descriptions are converted to GL form once and interned in
// ordered sets, so equal descriptions give one object and equality is pointer identity; a set
// operation reaches GL only when the object differs from the one applied last, and then only
// for the values that differ. The raster state is filtered through the device's global depth
// biases and forced cull mode; the front face follows the invert-culling and winding flags.
//
// The record also keeps what GLApi::BindTextureWithSampler needs of the device: the count of
// texture units used since the applied state was last forgotten, and the sampler objects of the
// compute samplers' bits (one per bits value below kSamplerObjectCount, made on first use and
// deleted by ReleaseSamplerObjects).
//
// Objects live until the state record is destroyed. Device thread only, through gGLApi.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <cstring>
#include <set>

struct CachedDepthState
{
    uint8_t depthWrite;
    uint8_t depthFunc; // 0 = compare disabled (always passes)
    uint16_t glFunc;
};
struct CachedStencilState : GLStencilState
{
};
struct CachedBlendState : GLBlendState
{
};
struct CachedRasterState
{
    RasterStateDesc desc;
};

class GLDeviceState
{
public:
    enum : uint32_t
    {
        kSamplerObjectCount = 512,
        // Sampler bits that ask for no sampler object: the texture's own sampling.
        kNoSamplerBits = 0xffffffffu,
    };

    GLDeviceState();
    ~GLDeviceState() = default;
    GLDeviceState(const GLDeviceState&) = delete;
    GLDeviceState& operator=(const GLDeviceState&) = delete;

    // Interning: the object of the description, made on first sight.
    const CachedBlendState* CreateBlendState(const BlendStateDesc& desc);
    const CachedDepthState* CreateDepthState(const DepthStateDesc& desc);
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc);
    const CachedRasterState* CreateRasterState(const RasterStateDesc& desc);

    // The device defaults: depth without writes or compare, and the blend state that writes no
    // colour (write mask 0 everywhere, or, with the colour-mask workaround, Zero/One blending
    // with all channels on). Forgets what was applied.
    void ResetDefaults(bool colorMaskWorkaround);
    // Everything applied is unknown again (a new context or invalidated GL state); no texture
    // unit counts as used.
    void ForgetApplied();

    // Texture units 0 to this count - 1 have had a texture bound through the device.
    uint32_t GetUsedTextureUnits() const { return m_UsedTextureUnits; }
    void NoteTextureUnitUsed(uint32_t unit);
    // The sampler object of the bits (filter bits 0-1, wrap U, V and W bits 2-3, 4-5, 6-7), made
    // on first use; 0 (no sampler object) for bits of kSamplerObjectCount or more, and without
    // sampler objects.
    uint32_t GetSamplerObject(GLApi& api, uint32_t bits);
    // Deletes the sampler objects made (with the device's context current).
    void ReleaseSamplerObjects(GLApi& api);

    // depthSurfaceMissing: the target has no depth surface, so the default depth state is used.
    void SetDepthState(const CachedDepthState* state, bool depthSurfaceMissing);
    void SetStencilState(const CachedStencilState* state, int reference);
    // targetCount: the current number of colour targets; firstColorMissing: the first colour
    // surface failed to get its backing, so nothing may be written to it.
    void SetBlendState(const CachedBlendState* state, int targetCount, bool firstColorMissing);
    // Null re-applies the last raster state through the current filters.
    void SetRasterState(const CachedRasterState* state);

    // The filters of the raster state.
    void SetGlobalDepthBias(float bias, float slopeBias);
    void SetForcedCullMode(int cullMode);
    int GetForcedCullMode() const { return m_ForcedCull; }
    // Front face: clockwise when the invert-culling flag equals the winding flag.
    void SetInvertCulling(bool invert);
    void SetWinding(bool winding);
    void ApplyFrontFace();

    const CachedBlendState* GetAppliedBlend() const { return m_AppliedBlend; }
    const CachedDepthState* GetAppliedDepth() const { return m_AppliedDepth; }
    const CachedStencilState* GetAppliedStencil() const { return m_AppliedStencil; }
    const CachedRasterState* GetAppliedRaster() const { return m_AppliedRaster; }
    const CachedDepthState* GetDefaultDepth() const { return m_DefaultDepth; }
    const CachedBlendState* GetNoColorBlend() const { return m_NoColorBlend; }
    int GetStencilRef() const { return m_StencilRef; }
    size_t GetRasterStateCount() const { return m_Raster.size(); }
    size_t GetBlendStateCount() const { return m_Blend.size(); }

private:
    template <typename T> struct BytesLess
    {
        bool operator()(const T& a, const T& b) const { return std::memcmp(&a, &b, sizeof(T)) < 0; }
    };

    void ApplyBlend(const CachedBlendState& state, int targetCount);

    std::set<CachedBlendState, BytesLess<CachedBlendState>> m_Blend;
    std::set<CachedDepthState, BytesLess<CachedDepthState>> m_Depth;
    std::set<CachedStencilState, BytesLess<CachedStencilState>> m_Stencil;
    std::set<CachedRasterState, BytesLess<CachedRasterState>> m_Raster;

    const CachedDepthState* m_AppliedDepth;
    const CachedStencilState* m_AppliedStencil;
    const CachedBlendState* m_AppliedBlend;
    int m_AppliedBlendTargets;
    const CachedRasterState* m_AppliedRaster;   // as applied, after the filters
    const CachedRasterState* m_RequestedRaster; // as asked for
    const CachedDepthState* m_DefaultDepth;
    const CachedBlendState* m_NoColorBlend;
    int m_StencilRef;
    float m_GlobalBias;
    float m_GlobalSlopeBias;
    int m_ForcedCull;
    bool m_InvertCulling;
    bool m_Winding;
    uint32_t m_UsedTextureUnits;
    uint32_t m_SamplerObjects[kSamplerObjectCount];
};
