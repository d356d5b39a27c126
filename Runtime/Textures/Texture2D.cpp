#include "Runtime/Textures/Texture2D.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PNGHeader.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <png.h>

#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(Texture2D, "", Texture2D::kPersistentTypeID)

Texture2D::Texture2D(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_Pixels(kMemTexture) {}

Texture2D::~Texture2D() = default;

void Texture2D::Reset()
{
    Super::Reset();
    m_Width = 0;
    m_Height = 0;
    m_Format = kTexFormatARGB32;
    m_ImageCount = 0;
    dynamic_array<uint8_t> none(kMemTexture);
    m_Pixels.swap(none);
}

namespace
{
constexpr int32_t kTexture2DVersion = 2;
constexpr int32_t kDimension2D = 2;
constexpr uint32_t kHideInEditor = 16;
constexpr uint32_t kNotEditable = 1;
} // namespace

// The fields before and after the pixels, as the object holds them; the sizes go through the
// caller, which writes them from the pixels or checks them on reading.
struct Texture2D::StoredSizes
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t imageSize = 0;
    int32_t format = kTexFormatARGB32;
    int32_t mipCount = 1;
    int32_t imageCount = 0;
    int32_t dimension = kDimension2D;
};

// Every field before the pixels, in stored order; the write, read, checked-read and type-tree
// paths share it.
template <typename TransferFunction> void Texture2D::TransferFields(TransferFunction& transfer, StoredSizes& sizes)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kTexture2DVersion);
    transfer.Transfer(sizes.width, "m_Width", kHideInEditor);
    transfer.Transfer(sizes.height, "m_Height", kHideInEditor);
    transfer.Transfer(sizes.imageSize, "m_CompleteImageSize", kHideInEditor);
    transfer.Transfer(sizes.format, "m_TextureFormat", kNotEditable);
    transfer.Transfer(sizes.mipCount, "m_MipCount", kHideInEditor);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
    transfer.Transfer(sizes.imageCount, "m_ImageCount", kHideInEditor);
    transfer.Transfer(sizes.dimension, "m_TextureDimension", kNotEditable);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
}

bool Texture2D::AdoptStoredSizes(int32_t width, int32_t height, int32_t imageSize, int32_t format, int32_t imageCount,
                                 int64_t dataSize)
{
    const int bytesPerPixel = GetBytesPerPixel(static_cast<TextureFormat>(format));
    const bool empty = width == 0 && height == 0 && imageCount == 0 && dataSize == 0;
    const bool valid = width >= 1 && height >= 1 && width <= kMaxTextureSize && height <= kMaxTextureSize &&
                       imageCount >= 1 && bytesPerPixel > 0 &&
                       int64_t(imageSize) == int64_t(width) * height * bytesPerPixel &&
                       dataSize == int64_t(imageSize) * imageCount;
    dynamic_array<uint8_t> none(kMemTexture);
    m_Pixels.swap(none);
    m_Width = m_Height = m_ImageCount = 0;
    if (empty)
        return true;
    if (!valid)
    {
        ErrorStringMsg("Texture '%s' holds %lld bytes that do not fit %d by %d pixels of format %d in %d images; it is "
                       "left empty.",
                       GetName(), static_cast<long long>(dataSize), int(width), int(height), int(format),
                       int(imageCount));
        return false;
    }
    m_Pixels.resize_initialized(static_cast<size_t>(dataSize), 0);
    m_Width = width;
    m_Height = height;
    m_Format = static_cast<TextureFormat>(format);
    m_ImageCount = imageCount;
    return true;
}

void Texture2D::VirtualTransferWrite(BinaryWriteTransfer& transfer)
{
    StoredSizes sizes;
    sizes.width = m_Width;
    sizes.height = m_Height;
    sizes.format = m_Format;
    sizes.imageCount = m_ImageCount;
    sizes.imageSize = m_ImageCount > 0 ? int32_t(m_Pixels.size() / size_t(m_ImageCount)) : 0;
    TransferFields(transfer, sizes);
    const uint32_t size = static_cast<uint32_t>(m_Pixels.size());
    transfer.TransferTypelessData(size);
    transfer.TransferTypelessDataPayload(size, m_Pixels.data());
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
}

void Texture2D::VirtualTransferRead(BinaryReadTransfer& transfer)
{
    StoredSizes sizes;
    TransferFields(transfer, sizes);
    uint32_t size = 0;
    transfer.TransferTypelessData(size);
    const bool fits = !transfer.HasError() && AdoptStoredSizes(sizes.width, sizes.height, sizes.imageSize, sizes.format,
                                                               sizes.imageCount, int64_t(size));
    transfer.TransferTypelessDataPayload(size, fits ? m_Pixels.data() : nullptr);
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
    if (transfer.HasError())
    {
        AdoptStoredSizes(0, 0, 0, kTexFormatARGB32, 0, 0);
        return;
    }
    if (!m_StreamData.path.empty())
    {
        ErrorStringMsg("Texture '%s' keeps its pixels in %s, which is not read yet; it is left empty.", GetName(),
                       m_StreamData.path.c_str());
        AdoptStoredSizes(0, 0, 0, kTexFormatARGB32, 0, 0);
    }
}

void Texture2D::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)
{
    StoredSizes sizes;
    TransferFields(transfer, sizes);
    int32_t size = 0;
    transfer.TransferTypelessData(size, "image data");
    const bool fits =
        !transfer.HasError() && size >= 0 &&
        AdoptStoredSizes(sizes.width, sizes.height, sizes.imageSize, sizes.format, sizes.imageCount, int64_t(size));
    transfer.TransferTypelessDataPayload(fits ? size : 0, fits ? m_Pixels.data() : nullptr);
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
    if (transfer.HasError() || !m_StreamData.path.empty())
    {
        if (!m_StreamData.path.empty())
            ErrorStringMsg("Texture '%s' keeps its pixels in %s, which is not read yet; it is left empty.", GetName(),
                           m_StreamData.path.c_str());
        AdoptStoredSizes(0, 0, 0, kTexFormatARGB32, 0, 0);
    }
}

void Texture2D::VirtualTransferTypeTree(TypeTreeTransfer& transfer)
{
    StoredSizes sizes;
    TransferFields(transfer, sizes);
    transfer.TransferTypelessData("image data", 0);
    transfer.TransferTypelessDataPayload();
    transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
}

void Texture2D::VirtualTransferRemap(RemapTransfer& transfer)
{
    // Nothing below the base names another object.
    Super::Transfer(transfer);
    transfer.SetVersion(kTexture2DVersion);
}

int GetBytesPerPixel(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
        return 1;
    case kTexFormatRGB24:
        return 3;
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
        return 4;
    default:
        return 0;
    }
}

bool Texture2D::InitTexture(int width, int height, TextureFormat format, int, int imageCount)
{
    if (width < 1 || height < 1 || width > kMaxTextureSize || height > kMaxTextureSize || imageCount < 1 ||
        GetBytesPerPixel(format) == 0)
    {
        ErrorStringMsg("Texture '%s' cannot be initialised to %d by %d pixels of format %d with %d images.", GetName(),
                       width, height, static_cast<int>(format), imageCount);
        return false;
    }
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) *
                        static_cast<size_t>(GetBytesPerPixel(format)) * static_cast<size_t>(imageCount);
    m_Pixels.resize_initialized(size, 0);
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_ImageCount = imageCount;
    return true;
}

Texture2D* CreateTexture2DObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    Texture2D* texture = Object::Produce<Texture2D>(0, label);
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->AwakeFromLoad(mode);
    return texture;
}

namespace
{
// A decoded image becomes a texture: no side beyond what the device can hold (what a texture
// may be at all while no device has told).
uint32_t LargestTextureSide()
{
    const uint32_t largest = static_cast<uint32_t>(Texture2D::kMaxTextureSize);
    if (!IsRealGfxDevicePresent())
        return largest;
    const uint32_t device = GetGraphicsCaps().maxTextureSize;
    return device != 0 && device < largest ? device : largest;
}
} // namespace

bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int)
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (data == nullptr || size == 0 || !png_image_begin_read_from_memory(&image, data, size))
    {
        ErrorStringMsg("The image for texture '%s' could not be decoded (%s); the texture is left as it was.",
                       texture.GetName(), size == 0 ? "no data" : image.message);
        png_image_free(&image);
        return false;
    }
    core::string reason(kMemTempAlloc);
    if (!CheckPNGImageSize(data, size, LargestTextureSide(), reason))
    {
        ErrorStringMsg("The image for texture '%s' could not be decoded (%s); the texture is left as it was.",
                       texture.GetName(), reason.c_str());
        png_image_free(&image);
        return false;
    }
    const TextureFormat format = texture.GetTextureFormat() == kTexFormatRGBA32 ? kTexFormatRGBA32 : kTexFormatARGB32;
    image.format = format == kTexFormatRGBA32 ? PNG_FORMAT_RGBA : PNG_FORMAT_ARGB;
    dynamic_array<uint8_t> pixels(kMemTexture);
    pixels.resize_initialized(PNG_IMAGE_SIZE(image), 0);
    // A negative stride stores the bottom row first.
    const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), stride, nullptr))
    {
        ErrorStringMsg("The image for texture '%s' could not be decoded (%s); the texture is left as it was.",
                       texture.GetName(), image.message);
        png_image_free(&image);
        return false;
    }
    texture.m_Pixels.swap(pixels);
    texture.m_Width = static_cast<int>(image.width);
    texture.m_Height = static_cast<int>(image.height);
    texture.m_Format = format;
    texture.m_ImageCount = 1;
    texture.Apply();
    return true;
}

void RegisterTextureClasses(TypeRegistry& registry)
{
    Texture::RegisterClassType(registry);
    Texture2D::RegisterClassType(registry);
    RegisterRenderTextureClass(registry);
}
