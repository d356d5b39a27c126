#pragma once
// PassStateOverride: the record through which a render loop replaces parts of the render state
// a pass would set (ShaderPass::Apply): each flag bit puts the record's device state in place of
// the pass's own. The handles belong to the device that made them. A plain record; no threads.

#include <cstdint>

struct CachedBlendState;
struct CachedDepthState;
struct CachedRasterState;
struct CachedStencilState;

enum PassStateOverrideFlags : uint32_t
{
    kPassStateOverrideBlend = 1u << 0,
    kPassStateOverrideRaster = 1u << 1,
    kPassStateOverrideDepth = 1u << 2,
    kPassStateOverrideStencil = 1u << 3, // the stencil state together with the reference
};

struct PassStateOverride
{
    const CachedBlendState* blend = nullptr;
    const CachedDepthState* depth = nullptr;
    const CachedRasterState* raster = nullptr;
    const CachedStencilState* stencil = nullptr;
    int32_t stencilRef = 0;
    uint32_t flags = 0;
};
