/*
 * Holds one block of texels with its size and moves it to and from a stream. Load and Resize both
 * drop the old image before they check anything, so a failed call leaves the texture empty, not
 * unchanged. Width and height are set only once the block exists, which lets Save trust them as
 * the texel count.
 */
#include "Kits/Enlighten/GeoRGBXTexture.h"

#include "Kits/Enlighten/GeoCore.h"

#include <cstring>

namespace Geo
{
GeoRGBXTexture* GeoRGBXTexture::Create()
{
    return GeoNew<GeoRGBXTexture>("GeoRGBXTexture");
}

void GeoRGBXTexture::Release()
{
    GeoDelete(this);
}

GeoRGBXTexture::~GeoRGBXTexture()
{
    Clear();
}

void GeoRGBXTexture::Clear()
{
    GeoAlignedFree(m_Texels);
    m_Texels = nullptr;
    m_Width = 0;
    m_Height = 0;
}

bool GeoRGBXTexture::Resize(int32_t width, int32_t height)
{
    Clear();
    if (width < 0 || height < 0 || width > kGeoRGBXTextureMaxSize || height > kGeoRGBXTextureMaxSize)
        return false;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // A zero side succeeds but stores 0 x 0: Resize(0, 5) leaves the height at 0 too.
    if (bytes == 0)
        return true;
    m_Texels = static_cast<uint32_t*>(GeoAlignedMalloc(bytes, 16, "GeoRGBXTexture texels"));
    if (m_Texels == nullptr)
        return false;
    memset(m_Texels, 0, bytes);
    m_Width = width;
    m_Height = height;
    return true;
}

bool GeoRGBXTexture::Load(IGeoStream& stream, int64_t size)
{
    Clear();
    uint32_t magic = 0;
    int32_t width = 0;
    int32_t height = 0;
    if (!ReadValue(stream, magic) || magic != kGeoRGBXTextureMagic || !ReadValue(stream, width) ||
        !ReadValue(stream, height))
        return false;
    if (width < 0 || height < 0 || width > kGeoRGBXTextureMaxSize || height > kGeoRGBXTextureMaxSize)
        return false;
    const int64_t texelBytes = int64_t(width) * int64_t(height) * 4;
    const int64_t remaining = stream.GetRemaining();
    // The header takes 12 bytes, so a 2 x 2 image needs a size of at least 28, while the remaining
    // count, taken after the header, is compared with the 16 texel bytes alone. A negative value
    // means unknown and skips its check.
    if ((size >= 0 && texelBytes + 12 > size) || (remaining >= 0 && texelBytes > remaining))
        return false;
    if (texelBytes == 0)
        return true;
    // Every texel is read over: no need to clear them first.
    m_Texels = static_cast<uint32_t*>(GeoAlignedMalloc(size_t(texelBytes), 16, "GeoRGBXTexture texels"));
    if (m_Texels == nullptr)
        return false;
    m_Width = width;
    m_Height = height;
    if (stream.Read(m_Texels, 4, size_t(width) * size_t(height)) != size_t(width) * size_t(height))
    {
        Clear();
        return false;
    }
    return true;
}

bool GeoRGBXTexture::Save(IGeoStream& stream) const
{
    const size_t count = size_t(m_Width) * size_t(m_Height);
    return WriteValue(stream, uint32_t(kGeoRGBXTextureMagic)) && WriteValue(stream, m_Width) &&
           WriteValue(stream, m_Height) && (count == 0 || stream.Write(m_Texels, 4, count) == count);
}
} // namespace Geo
