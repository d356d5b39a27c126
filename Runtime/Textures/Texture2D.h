#pragma once
// Texture2D: an image asset whose pixels are kept on the CPU. Code creates one with
// CreateTexture2DObject, sizes it with InitTexture (which clears the pixels) and fills it by
// decoding PNG bytes with LoadImageIntoTexture or writing GetRawImageDataForWrite; a texture that
// was never initialised or whose image did not decode is empty (0 by 0, no pixels). Pixel rows
// are stored bottom row first, one mip level per image.
//
// Stored form (version 2), after the NamedObject part: "m_Width", "m_Height",
// "m_CompleteImageSize" (bytes of one image), "m_TextureFormat", "m_MipCount", "m_IsReadable"
// (then aligned), "m_ImageCount", "m_TextureDimension" (2), "m_TextureSettings"
// (GLTextureSettings), "m_LightmapFormat", "m_ColorSpace", "image data" (TypelessData: the images
// one after another) and "m_StreamData". A read whose sizes do not agree with the format, or
// whose pixels lie in a resource file (streamed data is not read yet), is logged and leaves the
// texture empty.
//
// Threads: like every object, one owner changes it at a time. Failures are logged and
// answered with false; the texture keeps what it had.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Serialize/StreamingInfo.h"

#include <cstddef>
#include <cstdint>

class TypeRegistry;

// The sampler settings every texture stores.
struct GLTextureSettings
{
    int32_t m_FilterMode = 1;
    int32_t m_Aniso = 1;
    float m_MipBias = 0.0f;
    int32_t m_WrapU = 0;
    int32_t m_WrapV = 0;
    int32_t m_WrapW = 0;

    static const char* GetTypeString() { return "GLTextureSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapU, "m_WrapU");
        transfer.Transfer(m_WrapV, "m_WrapV");
        transfer.Transfer(m_WrapW, "m_WrapW");
    }
};

class Texture2D : public Texture
{
    VIREL_DECLARE_OBJECT_CLASS(Texture2D, Texture)
    VIREL_DECLARE_SERIALIZE(Texture2D)
    static constexpr int32_t kPersistentTypeID = 28;
    static constexpr int kMaxTextureSize = 16384;

    Texture2D(MemoryLabel label, ObjectCreationMode mode);
    ~Texture2D() override;

    void Reset() override;

    // Sizes the texture and clears its pixels; refused (logged, false) for a size below 1 or
    // above kMaxTextureSize, for an image count below 1 and for a format it cannot hold.
    bool InitTexture(int width, int height, TextureFormat format, int flags, int imageCount);

    int GetDimension() const override { return kTexDim2D; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int GetStoredColorSpace() const override { return m_ColorSpace; }
    TextureFormat GetTextureFormat() const { return m_Format; }
    int GetImageCount() const { return m_ImageCount; }
    const uint8_t* GetRawImageData() const { return m_Pixels.data(); }
    uint8_t* GetRawImageDataForWrite() { return m_Pixels.data(); }
    GLTextureSettings& GetSettings() { return m_TextureSettings; }
    size_t GetRawImageDataSize() const { return m_Pixels.size(); }
    // How many times the pixels were handed on (Apply); there is no device copy to refresh.
    int GetUploadCount() const { return m_UploadCount; }
    void Apply() { ++m_UploadCount; }

private:
    struct StoredSizes;
    template <typename TransferFunction> void TransferFields(TransferFunction& transfer, StoredSizes& sizes);
    // Takes the stored sizes when they agree with the format and the byte count; false (logged)
    // when they do not, leaving the texture empty.
    bool AdoptStoredSizes(int32_t width, int32_t height, int32_t imageSize, int32_t format, int32_t imageCount,
                          int64_t dataSize);

    friend bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int flags);
    int m_Width = 0;
    int m_Height = 0;
    TextureFormat m_Format = kTexFormatARGB32;
    int m_ImageCount = 0;
    int m_UploadCount = 0;
    dynamic_array<uint8_t> m_Pixels;
    GLTextureSettings m_TextureSettings;
    bool m_IsReadable = true;
    int32_t m_LightmapFormat = 0;
    int32_t m_ColorSpace = 0;
    StreamingInfo m_StreamData;
};

int GetBytesPerPixel(TextureFormat format);

// A new texture with a fresh instance id, reset to its defaults, after its after-load step with
// the mode (4: made from code).
Texture2D* CreateTexture2DObject(AwakeFromLoadMode mode, MemoryLabel label);

// Decodes PNG bytes into the texture, resizing it to the image (one image, ARGB32 unless it
// holds RGBA32), and hands the pixels on. False, logged, when the bytes do not decode, or when
// the header claims a side beyond the device's largest texture or more pixels than the bytes can
// hold (refused before any pixels are made); the texture is then unchanged.
bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int flags);

void RegisterTextureClasses(TypeRegistry& registry);
