/*
 * Turns RGBA8 pixels into PNG files and back through libpng's png_image interface. The opaque
 * writer overwrites alpha and then calls the plain writer, which checks the arguments and logs for
 * both. Reading loads the whole file into temporary memory, lets libpng parse the header, checks
 * the size, and decodes into a local buffer that is handed to the caller as the last step.
 */
#include "Runtime/GfxDevice/ImageFilePNG.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PNGHeader.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool WritePNGFile(const char* path, int width, int height, const uint8_t* rgba, size_t rowBytes, bool bottomUp)
{
    // A row may be longer than its pixels but not shorter: 100 pixels need at least 400 bytes. The
    // product is formed in size_t, so a large width cannot overflow int.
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

bool WriteOpaquePNGFile(const char* path, int width, int height, uint8_t* rgba, size_t rowBytes, bool bottomUp)
{
    // The writer's own conditions, apart from the path. When they fail no byte is touched, and
    // WritePNGFile refuses the call and logs it.
    if (rgba != nullptr && width > 0 && height > 0 && rowBytes >= static_cast<size_t>(width) * 4)
    {
        for (int y = 0; y < height; ++y)
        {
            uint8_t* row = rgba + static_cast<size_t>(y) * rowBytes;
            for (int x = 0; x < width; ++x)
                row[x * 4 + 3] = 255;
        }
    }
    return WritePNGFile(path, width, height, rgba, rowBytes, bottomUp);
}

namespace
{
// Reference images and frames are far smaller; a larger file is not read.
const long kMaxPNGFileSize = 256L * 1024 * 1024;
// The largest side of an image read here, the largest texture a device may have.
const uint32_t kMaxPNGSide = 16384;

bool ReadWholeFile(const char* path, dynamic_array<uint8_t>& bytes, const char*& error)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
    {
        error = std::strerror(errno);
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // The chain stops at the first failure, so the buffer is sized only once the length is known
    // to be within the limit. A size of -1 means seeking or telling failed. An empty file counts
    // as read and is left to libpng to reject.
    const bool read = size >= 0 && size <= kMaxPNGFileSize && std::fseek(file, 0, SEEK_SET) == 0 &&
                      bytes.resize_uninitialized(size_t(size)) &&
                      (size == 0 || std::fread(bytes.data(), 1, size_t(size), file) == size_t(size));
    std::fclose(file);
    if (!read)
        error = size > kMaxPNGFileSize ? "the file is too large" : "a read failed";
    return read;
}
} // namespace

bool ReadPNGFile(const char* path, int& width, int& height, dynamic_array<uint8_t>& rgba)
{
    const char* error = "";
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (path == nullptr || !ReadWholeFile(path, bytes, error))
    {
        ErrorStringMsg("Cannot read PNG file '%s': %s", path != nullptr ? path : "", error);
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    {
        ErrorStringMsg("Cannot read PNG file '%s': %s", path, image.message);
        png_image_free(&image);
        return false;
    }
    core::string reason(kMemTempAlloc);
    // Runs before the pixel buffer is sized, so an oversized image costs no pixel memory. The read
    // has begun by now, so this exit must free libpng's state.
    if (!CheckPNGImageSize(bytes.data(), bytes.size(), kMaxPNGSide, reason))
    {
        ErrorStringMsg("Cannot read PNG file '%s': %s", path, reason.c_str());
        png_image_free(&image);
        return false;
    }
    // Begin-read filled in the file's own format; replacing it makes libpng convert to four
    // channels. It must precede PNG_IMAGE_SIZE, which depends on it: 100 x 50 gives 20000 bytes.
    image.format = PNG_FORMAT_RGBA;
    dynamic_array<uint8_t> pixels;
    if (!pixels.resize_uninitialized(PNG_IMAGE_SIZE(image)) ||
        !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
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
