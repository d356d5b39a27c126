#pragma once
// The pixel formats the CPU image copies take texel by texel: every texture format with pixel
// access, then the CPU-only image formats.

#include "Runtime/GfxDevice/ImageRef.h"

#include <vector>

inline std::vector<TextureFormat> FormatsWithPixelAccess()
{
    std::vector<TextureFormat> formats;
    for (int code = 0; code < 64; ++code)
        if (ImageRef::HasPixelAccess(static_cast<TextureFormat>(code)))
            formats.push_back(static_cast<TextureFormat>(code));
    formats.push_back(kTexFormatImageRGBA32);
    formats.push_back(kTexFormatImageRGB565);
    return formats;
}
