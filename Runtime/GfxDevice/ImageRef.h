#pragma once
// ImageRef: a non-owning view of CPU pixels, described by a texture format, a size and the
// distance between rows (negative for a view whose rows go bottom up in memory). The view keeps
// its pointer only when it can address pixels: a non-null pointer, a positive size and a format
// with CPU pixel access; otherwise data is null and whatever needs pixels does nothing. The
// pixels belong to whoever made the view and must outlive it. Plain values, copied freely.

#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstdint>

struct ImageRef
{
    TextureFormat format = kTexFormatNone;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    uint8_t* data = nullptr;

    ImageRef() = default;
    ImageRef(int32_t w, int32_t h, int32_t pitch, TextureFormat f, void* pixels)
        : format(f), width(w), height(h), rowBytes(pitch), data(static_cast<uint8_t*>(pixels))
    {
        if (data == nullptr || width <= 0 || height <= 0 || !HasPixelAccess(format))
            data = nullptr;
    }

    // Texture formats whose texels a CPU image can address one by one.
    static bool HasPixelAccess(TextureFormat f)
    {
        return (f >= kTexFormatAlpha8 && f <= kTexFormatBGR24) ||
               (f >= kTexFormatRGBA4444 && f <= kTexFormatRGBFloat) || f == kTexFormatRG16 || f == kTexFormatR8 ||
               f == kTexFormatImageRGBA32 || f == kTexFormatImageRGB565;
    }
    uint8_t* RowPointer(int32_t row) const { return data + static_cast<intptr_t>(row) * rowBytes; }
};
