#pragma once
// Test support: the PNG file of an image of one colour, written through libpng, for the tests
// and seed writers that need image files.

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> SolidPNG(uint32_t width, uint32_t height, const uint8_t rgba[4])
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = rgba[i % 4];
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}
