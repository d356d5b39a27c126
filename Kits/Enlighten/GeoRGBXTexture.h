#pragma once
// A texture of 32-bit RGBX texels that the kit reads from a stream. Stored form: u32
// kGeoRGBXTextureMagic, int32 width, int32 height, width x height u32 texels, row-major. The
// texels live in kit memory; Release frees them and the texture. One thread at a time.

#include "Kits/Enlighten/GeoStream.h"

#include <cstdint>

namespace Geo
{
enum : uint32_t
{
    kGeoRGBXTextureMagic = 0x58424752, // "RGBX"
};
// Sides above this are refused on load.
constexpr int32_t kGeoRGBXTextureMaxSize = 8192;

class GeoRGBXTexture
{
public:
    // A texture made by the kit allocator; Release frees it.
    static GeoRGBXTexture* Create();
    void Release();

    // Reads the stored form; size is the byte count to read, or -1 for the rest of the stream.
    // False (texels left empty) when the data is malformed, larger than the size or than what the
    // stream has left, or the stream fails.
    bool Load(IGeoStream& stream, int64_t size);
    bool Save(IGeoStream& stream) const;
    // Replaces the texels with a zeroed width x height image; false for a bad size.
    bool Resize(int32_t width, int32_t height);

    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    uint32_t* GetTexels() { return m_Texels; }
    const uint32_t* GetTexels() const { return m_Texels; }

    ~GeoRGBXTexture();

private:
    void Clear();

    uint32_t* m_Texels = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};
} // namespace Geo
