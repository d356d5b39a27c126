/*
 * Implements views of CPU pixels and the buffer that owns its pixels. Pixel work on whole images
 * goes to the pixel engine, while clipping only computes a new view. In the buffer, the
 * constructor and Reformat set the description first and Allocate then derives the row size and
 * block from it. SetImage builds on Reformat and fills the result with a converting copy. The
 * block can outlive a description that cannot address pixels, in which case data is null while
 * m_Block is not.
 */
#include "Runtime/GfxDevice/ImageRef.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/NormalMap.h"
#include "Runtime/GfxDevice/PixelBlit.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
const size_t kImageGuardBytes = 16;

// Bytes per texel when the description can address pixels, else 0.
size_t AddressableTexelBytes(int32_t width, int32_t height, TextureFormat format)
{
    if (width <= 0 || height <= 0 || !ImageRef::HasPixelAccess(format))
        return 0;
    return static_cast<size_t>(BytesPerPixelForFormat(format));
}
} // namespace

void ConvertNormalMapXYToXYZ(const ImageRef& image)
{
    if (!image.HasData())
        return;
    if (BytesPerPixelForFormat(image.format) != 4)
    {
        ErrorStringMsg(
            "ConvertNormalMapXYToXYZ: texture format %d has no four-byte pixels; the image is left as it is.",
            int(image.format));
        return;
    }
    for (int32_t row = 0; row < image.height; ++row)
        ConvertNormalMapXYToXYZ(image.RowPointer(row), static_cast<size_t>(image.width));
}

void ImageRef::FlipRows() const
{
    FlipPixelRows(*this);
}

void ImageRef::ClearImage(const ColorRGBA32& color, int channels) const
{
    FillPixels(*this, color, channels);
}

ImageRef ImageRef::ClipImage(int x, int y, int w, int h) const
{
    if (data == nullptr)
        return ImageRef(0, 0, rowBytes, format, nullptr);
    // The corner is clamped into the image first. With a width of 100, x = -10 and w = 50 give
    // columns 0 to 49, and x = 80 and w = 50 give 20 columns. An x of 100 or more leaves a width
    // of 0, and the ImageRef constructor then drops the pointer.
    const int x0 = x < 0 ? 0 : (x < width ? x : width);
    const int y0 = y < 0 ? 0 : (y < height ? y : height);
    // Summed in 64 bits, so a huge w meaning "the rest" does not overflow.
    const int64_t w1 = std::min<int64_t>(static_cast<int64_t>(w) + x0, width) - x0;
    const int64_t h1 = std::min<int64_t>(static_cast<int64_t>(h) + y0, height) - y0;
    const int32_t cw = w1 > 0 ? static_cast<int32_t>(w1) : 0;
    const int32_t ch = h1 > 0 ? static_cast<int32_t>(h1) : 0;
    // The row offset is signed, so views with a negative rowBytes clip correctly too.
    return ImageRef(cw, ch, rowBytes, format,
                    data + static_cast<intptr_t>(x0) * BytesPerPixelForFormat(format) +
                        static_cast<intptr_t>(y0) * rowBytes);
}

ImageBuffer::ImageBuffer(int32_t w, int32_t h, TextureFormat f)
{
    format = f;
    width = w;
    height = h;
    rowBytes = 0;
    Allocate();
}

ImageBuffer::~ImageBuffer()
{
    Release();
}

void ImageBuffer::Release()
{
    VIREL_FREE(kMemNewDelete, m_Block);
    m_Block = nullptr;
    m_BlockBytes = 0;
    data = nullptr;
}

// Sets rowBytes and data from the description, allocating a new block when it can address pixels.
void ImageBuffer::Allocate()
{
    // The old block goes first, so earlier pixels are never carried over, and a refused size
    // leaves the buffer empty.
    Release();
    const size_t texel = AddressableTexelBytes(width, height, format);
    const size_t row = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(BytesPerPixelForFormat(format));
    // The row is tested before the product. Both factors then stay below 2^31, so the product fits
    // a 64-bit size_t. At 4 bytes a texel, 16384 x 16384 passes and 32768 x 32768 is refused.
    if (row > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        (height > 0 && row * static_cast<size_t>(height) > static_cast<size_t>(std::numeric_limits<int32_t>::max())))
    {
        ErrorStringMsg("Cannot make a %d x %d image of format %d: it is too large", width, height, format);
        rowBytes = 0;
        return;
    }
    rowBytes = static_cast<int32_t>(row);
    if (texel == 0)
        return;
    const size_t bytes = row * static_cast<size_t>(height) + kImageGuardBytes;
    m_Block = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(kMemNewDelete, bytes, 16));
    m_BlockBytes = bytes;
    std::memset(m_Block + row * static_cast<size_t>(height), 0, kImageGuardBytes);
    data = m_Block;
}

void ImageBuffer::Reformat(int32_t w, int32_t h, TextureFormat f, bool exact)
{
    // The old size comes from the current description, not from the block. After shrinking from 64
    // x 64 to 32 x 32 at 4 bytes (16388 to 4100), growing back allocates anew although the kept
    // block would do.
    const int64_t oldSum = static_cast<int64_t>(height > 0 ? height : 0) * rowBytes + BytesPerPixelForFormat(format);
    const int64_t newRow = static_cast<int64_t>(w > 0 ? w : 0) * BytesPerPixelForFormat(f);
    const int64_t newSum = static_cast<int64_t>(h > 0 ? h : 0) * newRow + BytesPerPixelForFormat(f);
    // The description fields are public, so the comparison with m_BlockBytes is what ties the
    // decision to the memory really owned.
    const bool keep = m_Block != nullptr && (exact ? oldSum == newSum : oldSum >= newSum) &&
                      static_cast<size_t>(newSum) <= m_BlockBytes;
    format = f;
    width = w;
    height = h;
    if (!keep)
    {
        Allocate();
        return;
    }
    rowBytes = static_cast<int32_t>(newRow);
    // A kept block is not converted: its bytes stay as they were under the new description.
    data = AddressableTexelBytes(w, h, f) != 0 ? m_Block : nullptr;
    // Readers may run past the last row: what follows it in the kept block is zeroed.
    const size_t used = static_cast<size_t>(newRow) * static_cast<size_t>(h > 0 ? h : 0);
    if (used < m_BlockBytes)
        std::memset(m_Block + used, 0, std::min(kImageGuardBytes, m_BlockBytes - used));
}

void ImageBuffer::SetImage(const ImageRef& source, bool exact)
{
    if (&source == static_cast<const ImageRef*>(this))
        return;
    // A view into this buffer's own pixels is copied aside first: reformatting may free them.
    if (source.data != nullptr && m_Block != nullptr && source.data >= m_Block && source.data < m_Block + m_BlockBytes)
    {
        // The copy has its own block, so the nested call cannot enter this branch again.
        ImageBuffer copy(source.width, source.height, source.format);
        BlitPixels(source, copy, 0);
        SetImage(copy, exact);
        return;
    }
    Reformat(source.width, source.height, source.format, exact);
    // A source without pixels passes on only its description; nothing is written to the buffer's
    // pixels.
    if (data != nullptr && source.data != nullptr)
        BlitPixels(source, *this, 0);
}
