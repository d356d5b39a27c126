// Writes the seed corpus of fuzz_png: small PNG images of each pixel layout the decoders meet
// (RGBA, RGB, grey, grey with alpha, 16-bit, a colour map), a tall and a wide one, the start of a
// PNG cut after its header, the layouts only the texture loader expands (1-bit grey, a packed
// palette with transparency, interlacing, a file gamma), and JPEGs: baseline, progressive, and
// one cut inside its image data.

#include "Runtime/Textures/Testing/ImageFixtures.h"
#include "fuzz/SeedWriter.h"

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Makes small images in memory and writes each as a seed file. Plain layouts go through MakePNG,
// which drives libpng's simplified writer and returns an empty string on failure; main encodes the
// rest from hand-packed rows or RGB bytes with the fixture encoders. An empty encoding is not
// written and, like a failed write, turns the exit code to 1 while the remaining seeds still go
// out.
std::string MakePNG(uint32_t width, uint32_t height, uint32_t format)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // Must be set before the colour map is sized below: four RGB entries give 12 bytes. Pixel
    // values are then indices, kept below 4 by the modulo.
    if ((format & PNG_FORMAT_FLAG_COLORMAP) != 0)
        image.colormap_entries = 4;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((format & PNG_FORMAT_FLAG_COLORMAP) != 0 ? i % 4 : i * 37);
    std::vector<uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(image));
    for (size_t i = 0; i < colormap.size(); ++i)
        colormap[i] = static_cast<uint8_t>(i * 61);
    // With no buffer, the first call only reports the size needed; the second writes and sets size
    // to the bytes used, to which the string is trimmed.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0,
                                   colormap.empty() ? nullptr : colormap.data()))
        return std::string();
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, &png[0], &size, 0, pixels.data(), 0,
                                   colormap.empty() ? nullptr : colormap.data()))
        return std::string();
    png.resize(size);
    return png;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    struct Seed
    {
        const char* name;
        uint32_t width;
        uint32_t height;
        uint32_t format;
    };
    const Seed seeds[] = {
        {"rgba", 3, 2, PNG_FORMAT_RGBA},
        {"rgb", 2, 2, PNG_FORMAT_RGB},
        {"grey", 4, 1, PNG_FORMAT_GRAY},
        {"grey-alpha", 1, 3, PNG_FORMAT_GA},
        {"rgba-16bit", 2, 2, PNG_FORMAT_LINEAR_RGB_ALPHA},
        {"colormap", 4, 4, PNG_FORMAT_RGB_COLORMAP},
        {"tall", 1, 64, PNG_FORMAT_RGBA},
        {"wide", 64, 1, PNG_FORMAT_RGB},
    };
    bool ok = true;
    for (const Seed& seed : seeds)
    {
        const std::string png = MakePNG(seed.width, seed.height, seed.format);
        ok = !png.empty() && WriteSeed(folder, seed.name, png) && ok;
        // The width test keeps out the tall seed, which is RGBA too. 33 bytes are the 8-byte
        // signature plus the whole 25-byte IHDR chunk, so the size is readable but no pixels
        // follow.
        if (seed.format == PNG_FORMAT_RGBA && seed.width == 3)
            ok = WriteSeed(folder, "cut-after-header", png.substr(0, 33)) && ok;
    }

    using namespace imagefixtures;
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes)
    { ok = !bytes.empty() && WriteSeed(folder, name, std::string(bytes.begin(), bytes.end())) && ok; };
    PngLayout grey;
    grey.width = 9;
    grey.height = 2;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.bitDepth = 1;
    // Nine 1-bit pixels take two bytes a row, the ninth in the top bit of the second: 0xA5, 0x80
    // is 101001011, and the next row is its inverse.
    grey.rows = {0xA5, 0x80, 0x5A, 0x00};
    write("grey-1bit", EncodePng(grey));
    PngLayout palette;
    palette.width = 3;
    palette.height = 2;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 2;
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // Three alphas for four colours: PNG takes an entry without one as opaque, so white stays
    // solid.
    palette.paletteAlpha = {255, 128, 0};
    // One byte a row, two bits a pixel from the top: 0x18 gives indices 0, 1, 2 and 0xC0 gives 3,
    // 0, 0.
    palette.rows = {0x18, 0xC0};
    write("palette-2bit-trns", EncodePng(palette));
    PngLayout interlaced;
    interlaced.width = 9;
    interlaced.height = 9;
    interlaced.interlaced = true;
    interlaced.gamma = 1.0 / 2.2;
    for (int i = 0; i < 9 * 9 * 3; ++i)
        interlaced.rows.push_back(uint8_t(i * 13));
    write("interlaced-gamma", EncodePng(interlaced));

    // The channels wrap at 256, so pixel 100 is (100, 44, 155) and pixel 256 repeats pixel 0.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 24 * 16; ++i)
        rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
    const std::vector<uint8_t> jpeg = EncodeJpeg(24, 16, rgb, 80);
    write("jpeg-baseline", jpeg);
    write("jpeg-progressive", EncodeJpeg(24, 16, rgb, 60, true));
    // Dropping the last 40 bytes removes the end marker too, while the start still reads as a
    // JPEG.
    write("jpeg-cut", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() - 40)));
    return ok ? 0 : 1;
}
