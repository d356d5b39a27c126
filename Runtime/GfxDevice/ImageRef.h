#pragma once
// ImageRef: a non-owning view of CPU pixels, described by a texture format, a size and the
// distance between rows (negative for a view whose rows go bottom up in memory). The view keeps
// its pointer only when it can address pixels: a non-null pointer, a positive size and a format
// with CPU pixel access; otherwise data is null and whatever needs pixels does nothing. The
// pixels belong to whoever made the view and must outlive it. Plain values, copied freely.
//
// ImageBuffer: an ImageRef that owns its pixels: rows of width x bytes per texel, one block of
// rowBytes x height + 16 bytes under NewDelete, 16-aligned, the bytes after the last row zeroed so
// that readers may run a little past the end. A description that fails the ImageRef test (or
// whose size does not fit the row arithmetic, which is logged) allocates nothing. Owned by one
// thread at a time; not copyable.

#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstddef>
#include <cstdint>

struct ColorRGBA32;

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
    bool HasData() const { return data != nullptr && width > 0 && height > 0 && HasPixelAccess(format); }
    uint8_t* RowPointer(int32_t row) const { return data + static_cast<intptr_t>(row) * rowBytes; }

    // Reverses the order of the rows in place; nothing without data.
    void FlipRows() const;
    // Fills the image with the colour in the selected channels (bit 0 colour, bit 1 alpha);
    // nothing without data.
    void ClearImage(const ColorRGBA32& color, int channels) const;
    // A view of the sub-rectangle; a negative x or y moves the rectangle to the edge without
    // shortening it, and the size is cut to the image.
    ImageRef ClipImage(int x, int y, int w, int h) const;
};

// The two-channel normal map in the image made into three, pixel by pixel in place
// (ConvertNormalMapXYToXYZ of the core), row by row so that padded and bottom-up views stay
// inside their rows. Only formats of four bytes a pixel hold such maps: any other is logged and
// left alone, and so is an image without data.
void ConvertNormalMapXYToXYZ(const ImageRef& image);

class ImageBuffer : public ImageRef
{
public:
    ImageBuffer() = default;
    ImageBuffer(int32_t w, int32_t h, TextureFormat f);
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // Changes the description. The block is kept when it is large enough (exact false) or the
    // same size (exact true) by rows x row bytes + bytes per texel; otherwise a new one is made
    // when the new description can address pixels.
    void Reformat(int32_t w, int32_t h, TextureFormat f, bool exact);
    // Takes the source's description and pixels (a plain converting copy); nothing when the source
    // is this buffer.
    void SetImage(const ImageRef& source, bool exact);

private:
    void Release();
    void Allocate();
    uint8_t* m_Block = nullptr;
    size_t m_BlockBytes = 0;
};
