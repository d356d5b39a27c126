// Feeds arbitrary bytes as an image file to every place that decodes one: a texture loading the
// image (PNG or JPEG, through the engine's loader), the platform's images (the launch image and
// image views), the reader of reference and frame images, and the game service's image files
// with their size read from the header. A texture always ends holding either a decoded image
// (ARGB32 from a PNG, RGB24 from a JPEG) of exactly its size in bytes, or the 8 by 8 error image
// byte for byte; marked non-readable, its data is marked discarded. A decoded image has a size
// of at least one pixel; decoders that read the same PNG agree on its size, and the header read
// agrees with them; the game service hands out the file's bytes unchanged. Any break of that is
// a finding; a decoder may log.

#include "Kits/GameKit/GameKit.h"
#include "Kits/GameKit/GameKitState.h"
#include "Kits/UIKit/UIImage.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace
{
std::string s_Path;

struct Size
{
    bool decoded = false;
    int width = 0;
    int height = 0;
};

void CheckAgree(Size& seen, bool decoded, int width, int height)
{
    if (!decoded)
        return;
    FuzzCheck(width > 0 && height > 0);
    if (seen.decoded)
        FuzzCheck(seen.width == width && seen.height == height);
    seen = Size{true, width, height};
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterTextureClasses});
    s_Path = MakeFuzzFolder("png") + "/image.png";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteFuzzFile(s_Path, data, size);
    Size seen;

    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> rgba(kMemTempAlloc);
    const bool read = ReadPNGFile(s_Path.c_str(), width, height, rgba);
    if (read)
        FuzzCheck(rgba.size() == size_t(width) * size_t(height) * 4);
    else
        FuzzCheck(width == 0 && height == 0 && rgba.empty());
    CheckAgree(seen, read, width, height);

    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(texture != nullptr && texture->InitTexture(3, 5, kTexFormatRGBA32, 0, 1));
    // The last byte picks whether the texture is marked non-readable, so both ends are fuzzed.
    const bool markNonReadable = size != 0 && (data[size - 1] & 1) != 0;
    FuzzCheck(LoadImageIntoTexture(*texture, data, size, 0, markNonReadable));
    FuzzCheck(texture->GetImageCount() == 1 && texture->GetIsReadable() == !markNonReadable);
    const TextureFormat format = texture->GetTextureFormat();
    FuzzCheck(format == kTexFormatARGB32 || format == kTexFormatRGB24);
    const bool decodedPNG = format == kTexFormatARGB32;
    const bool errorImage = format == kTexFormatRGB24 && texture->GetDataWidth() == kErrorImageSize &&
                            texture->GetDataHeight() == kErrorImageSize;
    FuzzCheck(!decodedPNG || (size != 0 && data[0] == 0x89));
    FuzzCheck(decodedPNG || errorImage || (size != 0 && data[0] == 0xFF));
    FuzzCheck(texture->GetDataWidth() > 0 && texture->GetDataHeight() > 0);
    // No device takes the upload here, so a non-readable texture still holds its pixels; it is
    // marked to drop them with the upload.
    FuzzCheck(texture->IsDataDiscarded() == markNonReadable);
    FuzzCheck(texture->GetRawImageDataSize() == size_t(texture->GetDataWidth()) * size_t(texture->GetDataHeight()) *
                                                    size_t(BytesPerPixelForFormat(format)));
    // Bytes that start neither a PNG nor a JPEG always give the error image.
    if (size == 0 || (data[0] != 0x89 && data[0] != 0xFF))
    {
        FuzzCheck(errorImage);
        FuzzCheck(std::memcmp(texture->GetRawImageData(), kErrorImagePixels, sizeof(kErrorImagePixels)) == 0);
    }
    if (decodedPNG)
        CheckAgree(seen, true, texture->GetDataWidth(), texture->GetDataHeight());
    Object::Delete(texture);

    if (UIImage* image = UIImage::CreateFromPNGData(data, size, 2.0, "fuzz"))
    {
        std::unique_ptr<UIImage> owned(image);
        FuzzCheck(image->GetPixelWidth() <= UIImage::kMaxImageSide &&
                  image->GetPixelHeight() <= UIImage::kMaxImageSide);
        FuzzCheck(image->GetPixels() != nullptr && image->GetScale() == 2.0);
        CheckAgree(seen, true, int(image->GetPixelWidth()), int(image->GetPixelHeight()));
    }
    if (UIImage* image = UIImage::CreateWithContentsOfFile(s_Path.c_str()))
    {
        std::unique_ptr<UIImage> owned(image);
        CheckAgree(seen, true, int(image->GetPixelWidth()), int(image->GetPixelHeight()));
    }

    int headerWidth = 0;
    int headerHeight = 0;
    if (GKReadPNGSize(data, size, headerWidth, headerHeight) && seen.decoded)
        FuzzCheck(headerWidth == seen.width && headerHeight == seen.height);
    const char* errorText = nullptr;
    GKImage* photo = GKLoadImageFile(core::string(s_Path.c_str()), "none", errorText);
    FuzzCheck(photo != nullptr && errorText == nullptr);
    FuzzCheck(photo->GetPNGRepresentation().size() == size &&
              (size == 0 || std::memcmp(photo->GetPNGRepresentation().data(), data, size) == 0));
    photo->Release();
    return 0;
}
