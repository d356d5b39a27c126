#include "Runtime/GfxDevice/ImageFilePNG.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <png.h>

#include <cstring>

bool WritePNGFile(const char* path, int width, int height, const uint8_t* rgba, size_t rowBytes, bool bottomUp)
{
    if (path == nullptr || rgba == nullptr || width <= 0 || height <= 0 || rowBytes < static_cast<size_t>(width) * 4)
    {
        ErrorStringMsg("Cannot write PNG file '%s': no pixels or a wrong size (%d x %d, %zu bytes a row)",
                       path != nullptr ? path : "", width, height, rowBytes);
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // A negative stride tells libpng that the first row in memory is the image's last.
    const png_int_32 stride = bottomUp ? -static_cast<png_int_32>(rowBytes) : static_cast<png_int_32>(rowBytes);
    if (!png_image_write_to_file(&image, path, 0, rgba, stride, nullptr))
    {
        ErrorStringMsg("Cannot write PNG file '%s': %s", path, image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

bool ReadPNGFile(const char* path, int& width, int& height, dynamic_array<uint8_t>& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (path == nullptr || !png_image_begin_read_from_file(&image, path))
    {
        ErrorStringMsg("Cannot read PNG file '%s': %s", path != nullptr ? path : "", image.message);
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    dynamic_array<uint8_t> pixels;
    pixels.resize_uninitialized(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    {
        ErrorStringMsg("Cannot read PNG file '%s': %s", path, image.message);
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgba.assign(pixels.data(), pixels.data() + pixels.size());
    return true;
}
