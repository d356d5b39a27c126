#include "Runtime/Textures/Texture2D.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/TypeRegistry.h"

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
    if (image.width < 1 || image.height < 1 || image.width > Texture2D::kMaxTextureSize ||
        image.height > Texture2D::kMaxTextureSize)
    {
        ErrorStringMsg("The image for texture '%s' is %u by %u pixels, larger than a texture may be; the texture is left "
                       "as it was.",
                       texture.GetName(), image.width, image.height);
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
    Texture2D::RegisterClassType(registry);
}
