#pragma once
// TexturePixelData: the CPU pixels of a two-dimensional texture (and of the kinds that keep
// several images, cube maps with their six faces): imageCount images one after the other, each
// its mip levels from the largest down, each level at least 1 x 1, rows bottom row first.
// Uncompressed formats carry one spare pixel after the last image.
//
// The block is shared by reference count between its texture and the device uploads that still
// read it: whoever holds it calls Release once (the device does so after the upload has run,
// through GfxDevice::ReleaseSharedTextureData). A holder that writes first makes its own copy
// when the block is shared (Clone, then release the old one); the texture does that in
// Texture2D::UnshareImageData. Counts change atomically from any thread; the header and the
// bytes belong to the one holder that writes them.

#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/ImageRef.h"

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

class TexturePixelData : public SharedTextureData
{
public:
    enum AllocationFlags : uint32_t
    {
        // Any of the low eight bits fills a new array with kFillByte.
        kFillMask = 0xFF,
        kAllocate = 1u << 8,
    };
    static constexpr uint8_t kFillByte = 0xCD;

    // The spare bytes after the images: one pixel of an uncompressed format, none for blocks.
    static size_t PaddingBytes(TextureFormat format);

    // A new block with one reference (null when the array cannot be allocated). Without
    // kAllocate the block describes its images but holds no bytes.
    static TexturePixelData* Create(MemoryLabel label, int width, int height, TextureFormat format,
                                    size_t bytesPerImage, int imageCount, int mipCount, uint32_t allocationFlags);
    // A copy of the header and the bytes with one reference of its own; null when it cannot be
    // allocated.
    TexturePixelData* Clone() const;

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    TextureFormat GetFormat() const { return m_Format; }
    size_t GetBytesPerImage() const { return m_BytesPerImage; }
    int GetImageCount() const { return m_ImageCount; }
    int GetMipCount() const { return m_MipCount; }
    bool HasArray() const { return !m_Data.empty(); }
    // The images' bytes (without the spare pixel); null without an array.
    uint8_t* GetImageData() { return m_Data.empty() ? nullptr : m_Data.data(); }
    const uint8_t* GetImageData() const { return m_Data.empty() ? nullptr : m_Data.data(); }
    // Bytes of all images (bytes per image x image count), 0 without an array.
    size_t GetImageDataSize() const { return m_Data.empty() ? 0 : m_BytesPerImage * size_t(m_ImageCount); }
    // The whole array, spare pixel included.
    size_t GetAllocatedSize() const { return m_Data.size(); }

    // Where mip level mip of image starts, and its size (max(1, side >> mip)); false when the
    // block has no array, or the image, the level or its bytes lie outside it.
    bool GetLevel(int image, int mip, uint8_t*& data, int& width, int& height);
    // The level as a CPU image, rows packed; false as above and for block-compressed formats.
    bool GetImageRef(int image, int mip, ImageRef& out);

private:
    TexturePixelData(MemoryLabel label, int width, int height, TextureFormat format, size_t bytesPerImage,
                     int imageCount, int mipCount);

    dynamic_array<uint8_t> m_Data;
    int m_Width;
    int m_Height;
    TextureFormat m_Format;
    size_t m_BytesPerImage;
    int m_ImageCount;
    int m_MipCount;
};
