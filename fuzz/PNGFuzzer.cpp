// Feeds arbitrary bytes as a PNG file to every place that decodes one: a texture loading the
// image, the platform's images (the launch image and image views), the reader of reference and
// frame images, and the game service's image files with their size read from the header. A
// decoded image has a size of at least one pixel and exactly four bytes a pixel; decoders that
// both read it agree on its size, and the header read agrees with them; the game service hands
// out the file's bytes unchanged. A failed decode leaves the texture as it was. Any break of
// that is a finding; a decoder may log.

#include "Kits/GameKit/GameKit.h"
#include "Kits/GameKit/GameKitState.h"
#include "Kits/UIKit/UIImage.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/ObjectRuntime.h"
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
    const bool loaded = LoadImageIntoTexture(*texture, data, size, 0);
    if (loaded)
    {
        FuzzCheck(texture->GetImageCount() == 1);
        FuzzCheck(texture->GetRawImageDataSize() ==
                  size_t(texture->GetDataWidth()) * size_t(texture->GetDataHeight()) * 4);
        CheckAgree(seen, true, texture->GetDataWidth(), texture->GetDataHeight());
    }
    else
    {
        FuzzCheck(texture->GetDataWidth() == 3 && texture->GetDataHeight() == 5);
    }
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
