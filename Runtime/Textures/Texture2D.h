#pragma once
// Texture2D: an image asset whose pixels are kept on the CPU. Code creates one with
// CreateTexture2DObject, sizes it with InitTexture (which clears the pixels) and fills it by
// decoding PNG bytes with LoadImageIntoTexture; a texture that was never initialised or whose
// image did not decode is empty (0 by 0, no pixels). Pixel rows are stored bottom row first.
//
// Threads: like every object, one owner changes it at a time. Failures are logged and
// answered with false; the texture keeps what it had.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Objects/NamedObject.h"

#include <cstddef>
#include <cstdint>

class TypeRegistry;

class Texture2D : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Texture2D, NamedObject)
    static constexpr int32_t kPersistentTypeID = 28;
    static constexpr int kMaxTextureSize = 16384;

    Texture2D(MemoryLabel label, ObjectCreationMode mode);
    ~Texture2D() override;

    void Reset() override;

    // Sizes the texture and clears its pixels; refused (logged, false) for a size below 1 or
    // above kMaxTextureSize, for an image count below 1 and for a format it cannot hold.
    bool InitTexture(int width, int height, TextureFormat format, int flags, int imageCount);

    int GetDataWidth() const { return m_Width; }
    int GetDataHeight() const { return m_Height; }
    TextureFormat GetTextureFormat() const { return m_Format; }
    int GetImageCount() const { return m_ImageCount; }
    const uint8_t* GetRawImageData() const { return m_Pixels.data(); }
    size_t GetRawImageDataSize() const { return m_Pixels.size(); }
    // How many times the pixels were handed on (Apply); there is no device copy to refresh.
    int GetUploadCount() const { return m_UploadCount; }
    void Apply() { ++m_UploadCount; }

private:
    friend bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int flags);
    int m_Width = 0;
    int m_Height = 0;
    TextureFormat m_Format = kTexFormatARGB32;
    int m_ImageCount = 0;
    int m_UploadCount = 0;
    dynamic_array<uint8_t> m_Pixels;
};

int GetBytesPerPixel(TextureFormat format);

// A new texture with a fresh instance id, reset to its defaults, after its after-load step with
// the mode (4: made from code).
Texture2D* CreateTexture2DObject(AwakeFromLoadMode mode, MemoryLabel label);

// Decodes PNG bytes into the texture, resizing it to the image (one image, ARGB32 unless it
// holds RGBA32), and hands the pixels on. False, logged, when the bytes do not decode; the
// texture is then unchanged.
bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int flags);

void RegisterTextureClasses(TypeRegistry& registry);
