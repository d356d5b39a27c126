/*
 * Loads PNG files into images and sizes the views that go with them. CreateNamed chooses a file in
 * the bundle, CreateWithContentsOfFile reads it whole, and CreateFromPNGData checks and decodes
 * the bytes. Failure paths release what they hold before answering null. Images are allocated
 * under kMemUtility and UIImageView deletes them under the same label, so an image given to a view
 * must not be deleted by the caller or given to a second view.
 */
#include "Kits/UIKit/UIImage.h"

#include "Kits/Foundation/Bundle.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PNGHeader.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
// A PNG file is read whole; one larger than this is no launch image or icon.
constexpr long kMaxImageFileSize = 256L * 1024 * 1024;

// False for a missing path and for a folder alike, which is why both end in a quiet null.
bool IsRegularFile(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}
} // namespace

double UIImage::ScaleOfFileName(const char* path)
{
    // Only the last path component counts: "a@2x/b.png" has scale 1.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    const size_t stem = dot != nullptr ? size_t(dot - name) : std::strlen(name);
    if (stem >= 3 && name[stem - 3] == '@' && name[stem - 1] == 'x')
    {
        if (name[stem - 2] == '3')
            return 3.0;
        if (name[stem - 2] == '2')
            return 2.0;
    }
    return 1.0;
}

UIImage* UIImage::CreateFromPNGData(const uint8_t* data, size_t size, double scale, const char* name)
{
    png_image image;
    // libpng expects a zeroed structure with its version set before reading begins; zeroing also
    // makes png_image_free harmless when the read never started.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (data == nullptr || size == 0 || !png_image_begin_read_from_memory(&image, data, size))
    {
        ErrorStringMsg("The image '%s' could not be decoded (%s); there is no image.", name,
                       size == 0 ? "no data" : image.message);
        png_image_free(&image);
        return nullptr;
    }
    core::string reason(kMemTempAlloc);
    if (!CheckPNGImageSize(data, size, kMaxImageSide, reason))
    {
        ErrorStringMsg("The image '%s' could not be decoded (%s); there is no image.", name, reason.c_str());
        png_image_free(&image);
        return nullptr;
    }
    // Set before the size is computed, since PNG_IMAGE_SIZE depends on the format: 100 by 50
    // pixels need 20000 bytes. libpng converts other PNG colour types to it.
    image.format = PNG_FORMAT_RGBA;
    UIImage* result = VIREL_NEW(UIImage, kMemUtility)();
    // A row stride of 0 means packed rows, top first. png_image_finish_read releases libpng's
    // state itself, so the success path has no png_image_free.
    if (!result->m_Pixels.resize_uninitialized(PNG_IMAGE_SIZE(image)) ||
        !png_image_finish_read(&image, nullptr, result->m_Pixels.data(), 0, nullptr))
    {
        ErrorStringMsg("The image '%s' could not be decoded (%s); there is no image.", name, image.message);
        png_image_free(&image);
        VIREL_DELETE(result, kMemUtility);
        return nullptr;
    }
    result->m_Width = image.width;
    result->m_Height = image.height;
    // GetSize divides by the scale, so zero or less becomes 1.
    result->m_Scale = scale > 0.0 ? scale : 1.0;
    return result;
}

UIImage* UIImage::CreateWithContentsOfFile(const char* path)
{
    if (path == nullptr || !IsRegularFile(path))
        return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
    {
        ErrorStringMsg("The image '%s' cannot be read (%s); there is no image.", path, std::strerror(errno));
        return nullptr;
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Stays -1 if the seek fails, which the next check treats as a failed read.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // The order matters: the size is checked before it is used to allocate. An empty file passes
    // here and is refused by the decoder as "no data".
    bool read = size >= 0 && size <= kMaxImageFileSize && std::fseek(file, 0, SEEK_SET) == 0 &&
                bytes.resize_uninitialized(size_t(size)) &&
                (size == 0 || std::fread(bytes.data(), 1, size_t(size), file) == size_t(size));
    std::fclose(file);
    if (!read)
    {
        ErrorStringMsg("The image '%s' cannot be read (%s); there is no image.", path,
                       size > kMaxImageFileSize ? "the file is too large" : "a read failed");
        return nullptr;
    }
    return CreateFromPNGData(bytes.data(), bytes.size(), ScaleOfFileName(path), path);
}

UIImage* UIImage::CreateNamed(const char* name)
{
    const Bundle* bundle = GetMainBundle();
    // A slash is refused because a name stands for a file directly in the folder.
    if (bundle == nullptr || name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr)
        return nullptr;
    const double scale = UIScreen::Main().GetScale();
    char file[512];
    if (scale >= 2.0)
    {
        // A screen scale of 2.5 looks for "@2x", and 3 or more for "@3x".
        std::snprintf(file, sizeof(file), "Assets/%s@%dx.png", name, scale >= 3.0 ? 3 : 2);
        const core::string path = bundle->GetPathForResource(file);
        // Only a missing file falls back to the plain name; one that exists but fails to decode
        // answers null.
        if (IsRegularFile(path.c_str()))
            return CreateWithContentsOfFile(path.c_str());
    }
    std::snprintf(file, sizeof(file), "Assets/%s.png", name);
    const core::string path = bundle->GetPathForResource(file);
    return CreateWithContentsOfFile(path.c_str());
}

UIImageView::UIImageView(UIImage* image)
    : UIView(CGRect{{0.0, 0.0}, image != nullptr ? image->GetSize() : CGSize{0.0, 0.0}}), m_Image(image)
{
}

UIImageView::~UIImageView()
{
    if (m_Image != nullptr)
        VIREL_DELETE(m_Image, kMemUtility);
}

void UIImageView::SetImage(UIImage* image)
{
    // Setting the same image again would otherwise free it and keep a dangling pointer.
    if (image == m_Image)
        return;
    if (m_Image != nullptr)
        VIREL_DELETE(m_Image, kMemUtility);
    // The frame is left as it was, even if the new image has another size.
    m_Image = image;
}

UIActivityIndicatorView::UIActivityIndicatorView(int style)
    : UIView(CGRect{{0.0, 0.0}, style == 0 ? CGSize{37.0, 37.0} : CGSize{20.0, 20.0}}), m_Style(style)
{
}

void UIActivityIndicatorView::SetCenter(const CGPoint& center)
{
    const CGSize size = GetFrame().size;
    // SetFrame takes the top-left corner: a 37-point wheel centred at (100, 100) starts at (81.5,
    // 81.5).
    SetFrame(CGRect{{center.x - size.width / 2.0, center.y - size.height / 2.0}, size});
}

CGPoint UIActivityIndicatorView::GetCenter() const
{
    const CGRect frame = GetFrame();
    return CGPoint{frame.origin.x + frame.size.width / 2.0, frame.origin.y + frame.size.height / 2.0};
}
