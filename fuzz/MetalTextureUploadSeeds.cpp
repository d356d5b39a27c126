// Writes the seed corpus of fuzz_metaltextureupload: a 2D RGBA texture with two levels, an
// RGB24 cube, a PVRTC texture, an ETC2 volume and a DXT5 array, each with data that fits.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
void Write(const std::string& folder, const char* name, std::vector<uint8_t> header, size_t dataSize)
{
    header.resize(15, 0);
    for (size_t i = 0; i < dataSize; ++i)
        header.push_back(uint8_t(i * 7 + 3));
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(header.data(), 1, header.size(), file);
    std::fclose(file);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string folder = argv[1];
    // format, dimension - 2, width, height, depth - 1, mips, colour space, slice stride (2 bytes),
    // region level, x, y, width, height.
    Write(folder, "rgba_2d", {4, 0, 8, 8, 0, 2, 0, 0, 0, 0, 2, 2, 4, 4}, 8 * 8 * 4 + 4 * 4 * 4);
    Write(folder, "rgb_cube", {3, 2, 4, 4, 0, 1, 1, 48, 0, 0, 0, 0, 4, 4}, 48 * 6);
    Write(folder, "pvrtc_2d", {33, 0, 16, 16, 0, 3, 0, 0, 0, 0, 0, 0, 16, 16}, 128 + 32 + 32);
    Write(folder, "etc2_volume", {45, 1, 8, 8, 1, 1, 0, 0, 0, 0, 0, 0, 8, 8}, 32 * 2);
    Write(folder, "dxt5_array", {12, 3, 8, 8, 2, 1, 0, 64, 0, 0, 0, 0, 8, 8}, 64 * 3);
    return 0;
}
