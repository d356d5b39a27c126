#pragma once
// The Metal device's render-state objects. The engine sets blend, depth, stencil and raster
// states through handles the device hands out; a handle is the address of the cache's own copy
// of the descriptor, so equal descriptors give the same handle and handles live as long as the
// cache (the device). Metal bakes depth and stencil tests into depth-stencil states, made on
// first use per key and labelled "DepthState_#<n>" with the number made before; it bakes the
// render targets' formats into its pipelines, so each distinct layout of formats gets an index
// (in order of first appearance) that the pipeline keys carry.
//
// One of each, in the device; used on the thread that owns it, without locks.

#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/StateDescKey.h"

#include <cstdint>

class MTLDevice;
class MTLTexture;

class MetalStateHandles
{
public:
    const CachedBlendState* CreateBlendState(const BlendStateDesc& desc);
    const CachedDepthState* CreateDepthState(const DepthStateDesc& desc);
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc);
    const CachedRasterState* CreateRasterState(const RasterStateDesc& desc);

    // The descriptor behind a handle this cache gave.
    static BlendStateDesc GetDesc(const CachedBlendState* state) { return Key<BlendStateDesc>(state).GetDesc(); }
    static DepthStateDesc GetDesc(const CachedDepthState* state) { return Key<DepthStateDesc>(state).GetDesc(); }
    static StencilStateDesc GetDesc(const CachedStencilState* state) { return Key<StencilStateDesc>(state).GetDesc(); }
    static RasterStateDesc GetDesc(const CachedRasterState* state) { return Key<RasterStateDesc>(state).GetDesc(); }

    size_t GetBlendStateCount() const { return m_Blend.size(); }
    size_t GetDepthStateCount() const { return m_Depth.size(); }
    size_t GetStencilStateCount() const { return m_Stencil.size(); }
    size_t GetRasterStateCount() const { return m_Raster.size(); }

private:
    template <typename Desc> using Cache = core::set<StateDescKey<Desc>, std::less<StateDescKey<Desc>>, kMemGfxDevice>;
    template <typename Desc, typename Handle> static const StateDescKey<Desc>& Key(const Handle* state)
    {
        return *reinterpret_cast<const StateDescKey<Desc>*>(state);
    }
    template <typename Handle, typename Desc> static const Handle* Intern(Cache<Desc>& cache, const Desc& desc)
    {
        return reinterpret_cast<const Handle*>(&*cache.insert(StateDescKey<Desc>::Of(desc)).first);
    }

    Cache<BlendStateDesc> m_Blend;
    Cache<DepthStateDesc> m_Depth;
    Cache<StencilStateDesc> m_Stencil;
    Cache<RasterStateDesc> m_Raster;
};

// The formats of a pass's attachments, compared bytewise (22 bytes).
struct MetalRenderPassFormat
{
    uint16_t colorFormats[8]; // MTLPixelFormat, 0 where no attachment
    uint16_t depthFormat;
    uint16_t stencilFormat;
    uint8_t sampleCount;
    uint8_t colorCount;
};
static_assert(sizeof(MetalRenderPassFormat) == 22, "the render-pass format record is 22 bytes");

// What the current render targets are made of, as the pass setup finds them: the main texture
// of each colour surface (null for a surface whose creation failed), whether colour surface 0
// keeps its contents, and the depth surface's texture and separate stencil texture.
struct MetalRenderTargetFormats
{
    MTLTexture* colors[8];
    int colorCount;
    bool firstColorKeepsContents;
    MTLTexture* depth;
    MTLTexture* stencil;
};

// The record of the targets. A surface that keeps its contents counts as one sample where the
// device cannot store and resolve multisampled contents at once; without colour surfaces the
// depth surface gives the sample count.
MetalRenderPassFormat MakeMetalRenderPassFormat(const MetalRenderTargetFormats& targets,
                                                bool hasStoreAndMultisampleResolve);

class MetalRenderPassFormatTable
{
public:
    // The format's index, registered when new. Only 256 formats fit a pipeline key's 8 bits;
    // later ones still get indices (and alias in the keys), logged once.
    int Find(const MetalRenderPassFormat& format);
    const MetalRenderPassFormat& Get(int index) const { return m_Formats[size_t(index)]; }
    int GetCount() const { return int(m_Formats.size()); }

private:
    struct Less
    {
        bool operator()(const MetalRenderPassFormat& a, const MetalRenderPassFormat& b) const;
    };
    core::map<MetalRenderPassFormat, int, Less, kMemGfxDevice> m_Indices;
    core::vector<MetalRenderPassFormat, kMemGfxDevice> m_Formats;
};

// Compared bytewise; the bytes after the flags are zero.
struct MetalDepthStencilKey
{
    const CachedDepthState* depth;
    const CachedStencilState* stencil;
    uint8_t invertProjection;
    uint8_t hasDepthAttachment;
    uint8_t hasStencilAttachment;
    uint8_t zero[sizeof(void*) - 3];
};

MetalDepthStencilKey MakeMetalDepthStencilKey(const CachedDepthState* depth, const CachedStencilState* stencil,
                                              bool invertProjection, bool hasDepthAttachment,
                                              bool hasStencilAttachment);

class MetalDepthStencilCache
{
public:
    ~MetalDepthStencilCache() { Release(); }

    // The state of the key (its handles from MetalStateHandles), made on the first request;
    // stencil faces swap under an inverted projection where the device flips them.
    MTLDepthStencilState* Get(MTLDevice* device, const MetalDepthStencilKey& key, bool swapsStencilFacesForFlip);
    size_t GetCount() const { return m_States.size(); }
    void Release();

private:
    struct Less
    {
        bool operator()(const MetalDepthStencilKey& a, const MetalDepthStencilKey& b) const;
    };
    core::map<MetalDepthStencilKey, MTLStrong<MTLDepthStencilState>, Less, kMemGfxDevice> m_States;
};
