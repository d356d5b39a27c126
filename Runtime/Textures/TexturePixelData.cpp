/*
 * Creates, clones and addresses the shared block of CPU pixels. Create makes the header and then,
 * if asked, the byte array; Clone goes through Create and copies the bytes over. GetLevel turns an
 * image and mip index into a bounds-checked pointer, on which GetImageRef builds its view.
 */
#include "Runtime/Textures/TexturePixelData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

size_t TexturePixelData::PaddingBytes(TextureFormat format)
{
    return IsBlockCompressedTextureFormat(format) ? 0 : static_cast<size_t>(BytesPerPixelForFormat(format));
}

// The array starts empty and the base gets no data; Create sizes the array afterwards, where a
// failure can be reported.
TexturePixelData::TexturePixelData(MemoryLabel label, int width, int height, TextureFormat format, size_t bytesPerImage,
                                   int imageCount, int mipCount)
    : SharedTextureData(label, nullptr, 0), m_Data(label), m_Width(width), m_Height(height), m_Format(format),
      m_BytesPerImage(bytesPerImage), m_ImageCount(imageCount), m_MipCount(mipCount)
{
}

TexturePixelData* TexturePixelData::Create(MemoryLabel label, int width, int height, TextureFormat format,
                                           size_t bytesPerImage, int imageCount, int mipCount, uint32_t allocationFlags)
{
    TexturePixelData* data =
        VIREL_NEW(TexturePixelData, label)(label, width, height, format, bytesPerImage, imageCount, mipCount);
    if ((allocationFlags & kAllocate) == 0 || imageCount <= 0)
        return data;
    const size_t images = bytesPerImage * static_cast<size_t>(imageCount);
    // Six images of 1024 bytes at 4 bytes per pixel need 6144 + 4 = 6148 bytes.
    const size_t total = images + PaddingBytes(format);
    // kAllocate lies outside the fill mask, so 0x100 leaves the bytes uninitialised and 0x101
    // fills them.
    const bool made = (allocationFlags & kFillMask) != 0 ? data->m_Data.resize_initialized(total, kFillByte, true)
                                                         : data->m_Data.resize_uninitialized(total, true);
    if (!made)
    {
        // Gives back the block's one reference, so the header does not leak.
        data->Release();
        return nullptr;
    }
    return data;
}

TexturePixelData* TexturePixelData::Clone() const
{
    // No fill is requested, because the memcpy overwrites the whole array, spare pixel included.
    TexturePixelData* copy = Create(GetMemoryLabel(), m_Width, m_Height, m_Format, m_BytesPerImage, m_ImageCount,
                                    m_MipCount, m_Data.empty() ? 0u : uint32_t(kAllocate));
    if (copy != nullptr && !m_Data.empty())
        std::memcpy(copy->m_Data.data(), m_Data.data(), m_Data.size());
    return copy;
}

bool TexturePixelData::GetLevel(int image, int mip, uint8_t*& data, int& width, int& height)
{
    // The limit of 30 keeps the shifts below within the width of an int.
    if (m_Data.empty() || image < 0 || image >= m_ImageCount || mip < 0 || mip >= m_MipCount || mip > 30)
        return false;
    // For 8 x 8 at 4 bytes per pixel with four levels, an image takes 340 bytes, so image 1, mip 1
    // starts at 340 + 256 = 596.
    const size_t start =
        m_BytesPerImage * static_cast<size_t>(image) + TotalMipLevelsByteSize(m_Width, m_Height, m_Format, mip);
    width = std::max(1, m_Width >> mip);
    height = std::max(1, m_Height >> mip);
    const size_t size = ComputeTextureLevelSize(width, height, m_Format);
    // The bound leaves out the spare pixel. On failure data is untouched, but width and height
    // have already been written.
    if (start + size > GetImageDataSize())
        return false;
    data = m_Data.data() + start;
    return true;
}

bool TexturePixelData::GetImageRef(int image, int mip, ImageRef& out)
{
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    if (IsBlockCompressedTextureFormat(m_Format) || !GetLevel(image, mip, data, width, height))
        return false;
    out = ImageRef(width, height, RowBytesForFormat(width, m_Format), m_Format, data);
    return out.HasData();
}
