#pragma once
// Small PNG and JPEG files made in memory by libpng and libjpeg-turbo for the tests, seeds and
// benchmarks of image loading: any PNG colour type, bit depth, palette, transparency, gamma and
// interlacing, and baseline or progressive JPEGs of RGB pixels. An encoder that fails returns
// no bytes.

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace imagefixtures
{
struct PngLayout
{
    int width = 1;
    int height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    // Packed rows, top row first, as PNG stores them.
    std::vector<uint8_t> rows;
    std::vector<png_color> palette;
    // Palette alpha, or the one transparent grey or RGB value (first entries used).
    std::vector<uint8_t> paletteAlpha;
    bool hasTransparentColor = false;
    png_color_16 transparentColor = {};
    double gamma = 0.0; // written as a gAMA chunk when not 0
    bool interlaced = false;
};

inline void AppendPngBytes(png_structp png, png_bytep data, size_t length)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline int PngChannelsOf(int colorType)
{
    switch (colorType)
    {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// The libpng part, apart so that the frame that sets the jump holds nothing to destroy.
inline bool WritePng(const PngLayout& layout, png_bytepp rows, std::vector<uint8_t>* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &AppendPngBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(layout.width), png_uint_32(layout.height), layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), int(layout.palette.size()));
    if (!layout.paletteAlpha.empty() || layout.hasTransparentColor)
        png_set_tRNS(png, info, layout.paletteAlpha.empty() ? nullptr : layout.paletteAlpha.data(),
                     int(layout.paletteAlpha.size()), layout.hasTransparentColor ? &layout.transparentColor : nullptr);
    if (layout.gamma != 0.0)
        png_set_gAMA(png, info, layout.gamma);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

inline std::vector<uint8_t> EncodePng(const PngLayout& layout)
{
    std::vector<uint8_t> out;
    const size_t rowBytes =
        (size_t(layout.width) * size_t(PngChannelsOf(layout.colorType)) * size_t(layout.bitDepth) + 7) / 8;
    if (layout.rows.size() < rowBytes * size_t(layout.height))
        return out;
    std::vector<png_bytep> rows(size_t(layout.height));
    for (int y = 0; y < layout.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(layout.rows.data() + rowBytes * size_t(y));
    if (!WritePng(layout, rows.data(), &out))
        out.clear();
    return out;
}

// An 8-bit RGB or RGBA PNG of the pixels (top row first).
inline std::vector<uint8_t> EncodePng8(int width, int height, bool alpha, const std::vector<uint8_t>& pixels)
{
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    layout.rows = pixels;
    return EncodePng(layout);
}

struct JpegErrorJump
{
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

inline void JpegFixtureErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// The libjpeg part, apart so that the frame that sets the jump holds nothing to destroy; the
// caller frees *buffer.
inline bool WriteJpeg(int width, int height, const uint8_t* rgb, int quality, bool progressive, unsigned char** buffer,
                      unsigned long* size)
{
    jpeg_compress_struct info;
    JpegErrorJump error;
    info.err = jpeg_std_error(&error.library);
    error.library.error_exit = &JpegFixtureErrorExit;
    if (setjmp(error.jump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(info.next_scanline) * size_t(width) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// A JPEG of RGB pixels (top row first).
inline std::vector<uint8_t> EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgb, int quality = 95,
                                       bool progressive = false)
{
    if (rgb.size() < size_t(width) * size_t(height) * 3)
        return std::vector<uint8_t>();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (WriteJpeg(width, height, rgb.data(), quality, progressive, &buffer, &size))
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}
} // namespace imagefixtures
