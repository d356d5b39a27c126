#pragma once
// GfxTextureParams: the sampler settings of one texture as the device applies them (SetTextureParams).
// Plain values, copied freely.

#include <cstdint>

enum GfxTextureFilter : int32_t
{
    kTexFilterNearest = 0,
    kTexFilterBilinear = 1,
    kTexFilterTrilinear = 2,
    kTexFilterCount = 3,
};

enum GfxTextureWrap : int32_t
{
    kTexWrapRepeat = 0,
    kTexWrapClamp = 1,
    kTexWrapMirror = 2,
    kTexWrapMirrorOnce = 3,
    kTexWrapCount = 4,
};

struct GfxTextureParams
{
    int32_t dimension = 2; // 2 2D, 3 volume, 4 cube, 5 2D array, 6 cube array
    int32_t filter = kTexFilterBilinear;
    int32_t wrapU = kTexWrapRepeat;
    int32_t wrapV = kTexWrapRepeat;
    int32_t wrapW = kTexWrapRepeat;
    int32_t anisotropy = 1;
    float mipBias = 0.0f;
    bool hasMipmaps = false;
    // Named so that a copied record carries no indeterminate bytes.
    uint8_t reserved[3] = {};
    // 0 compares against the reference (shadow maps), 1 plain sampling; other values leave
    // the texture's compare mode as it is.
    int32_t compareMode = 1;
    // 1 when the texels hold sRGB-encoded colour (sent only under a linear colour space).
    int32_t colorSpace = 0;
};
