// Writes the seed corpus of fuzz_texturedecode: images of each decoded family (ETC, ETC2 with
// punch-through and alpha, PVRTC at both rates, ASTC at the smallest and largest blocks) with
// rectangles inside them, PVRTC grids at power-of-two sizes with known blocks (a square grid of
// 4 x 4 blocks, a grid 2 blocks high and 8 wide at both rates, opaque white and translucent blue
// colour words), uncompressed images of the read and write formats, a format without a
// decoder, and refusals (an empty image, a rectangle past the edge, a short level).

#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Seed(int format, int width, int height, int extra, int x, int y, int w, int h, float u, float v,
                          uint8_t flags, size_t dataSize)
{
    std::vector<uint8_t> seed;
    const auto put16 = [&seed](int value)
    {
        seed.push_back(static_cast<uint8_t>(value));
        seed.push_back(static_cast<uint8_t>(value >> 8));
    };
    const auto putFloat = [&seed](float value)
    {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, sizeof(bytes));
        seed.insert(seed.end(), bytes, bytes + 4);
    };
    put16(format);
    put16(width);
    put16(height);
    seed.push_back(static_cast<uint8_t>(extra));
    put16(x);
    put16(y);
    put16(w);
    put16(h);
    putFloat(u);
    putFloat(v);
    seed.push_back(flags);
    for (size_t i = 0; i < dataSize; ++i)
        seed.push_back(static_cast<uint8_t>(i * 37 + 11));
    return seed;
}

// A PVRTC image of count blocks, each with the modulation word and the colour word (both
// little-endian); the block index goes into the modulation's top byte so blocks differ.
std::vector<uint8_t> PvrtcSeed(int format, int width, int height, size_t count, uint32_t modulation, uint32_t colors)
{
    std::vector<uint8_t> seed = Seed(format, width, height, 0x44, 0, 0, width, height, 0.5f, 0.5f, 0, 0);
    for (size_t block = 0; block < count; ++block)
    {
        const uint32_t words[2] = {modulation ^ (uint32_t(block) << 24), colors};
        for (uint32_t word : words)
            for (int shift = 0; shift < 32; shift += 8)
                seed.push_back(static_cast<uint8_t>(word >> shift));
    }
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const uint8_t fill = 0x44; // exact destination, 17 colours, wrap
    bool ok = WriteSeed(folder, "etc1", Seed(34, 8, 8, fill, 5, 6, 2, 2, 0.5f, 0.5f, 17 << 2, 32));
    ok = WriteSeed(folder, "etc2-odd", Seed(45, 10, 6, 0x66, 2, 1, 7, 4, 0.9f, 0.1f, 3, 48)) && ok;
    ok = WriteSeed(folder, "etc2-punch", Seed(46, 8, 4, fill, 0, 0, 8, 4, -0.2f, 1.5f, 1, 16)) && ok;
    ok = WriteSeed(folder, "etc2-alpha", Seed(47, 12, 12, fill, 3, 3, 6, 6, 0.25f, 0.75f, 2, 144)) && ok;
    ok = WriteSeed(folder, "pvrtc4", Seed(33, 8, 8, fill, 0, 0, 8, 8, 0.5f, 0.5f, 0, 32)) && ok;
    ok = WriteSeed(folder, "pvrtc2", Seed(31, 16, 8, 0x33, 0, 0, 16, 8, 0.1f, 0.9f, 0, 32)) && ok;
    ok = WriteSeed(folder, "pvrtc4-square-grid", PvrtcSeed(33, 16, 16, 16, 0x00000000u, 0xFFFFFFFFu)) && ok;
    ok = WriteSeed(folder, "pvrtc4-wide-grid", PvrtcSeed(32, 32, 8, 16, 0xE4E4E4E4u, 0x000F0006u)) && ok;
    ok = WriteSeed(folder, "pvrtc2-wide-grid", PvrtcSeed(31, 64, 8, 16, 0xFFFF0000u, 0x00060006u)) && ok;
    ok = WriteSeed(folder, "pvrtc2-punch", PvrtcSeed(30, 16, 16, 8, 0xAAAAAAAAu, 0x8000FFFFu)) && ok;
    ok = WriteSeed(folder, "astc4", Seed(54, 9, 7, 0x77, 1, 1, 5, 5, 0.3f, 0.3f, 0, 3 * 2 * 16)) && ok;
    ok = WriteSeed(folder, "astc12", Seed(53, 25, 13, fill, 11, 0, 3, 13, 0.6f, 0.6f, 3, 3 * 2 * 16)) && ok;
    ok = WriteSeed(folder, "rgba32", Seed(4, 4, 4, fill, 1, 1, 2, 2, 0.5f, 0.5f, 4 << 2, 64)) && ok;
    ok = WriteSeed(folder, "argbfloat", Seed(6, 2, 2, fill, 0, 0, 2, 2, 0.75f, 0.25f, 4 << 2, 64)) && ok;
    ok = WriteSeed(folder, "rgb9e5", Seed(22, 3, 2, fill, 0, 1, 3, 1, 0.5f, 0.5f, 3 << 2, 24)) && ok;
    ok = WriteSeed(folder, "image-rgb565", Seed(0x8000 + 5, 2, 2, fill, 0, 0, 1, 1, 0.0f, 0.0f, 1 << 2, 8)) && ok;
    ok = WriteSeed(folder, "dxt1", Seed(10, 8, 8, fill, 0, 0, 4, 4, 0.5f, 0.5f, 0, 32)) && ok;
    ok = WriteSeed(folder, "empty", Seed(45, 0, 8, fill, 0, 0, 1, 1, 0.5f, 0.5f, 0, 0)) && ok;
    ok = WriteSeed(folder, "past-the-edge", Seed(4, 4, 4, fill, 3, -1, 2, 9, 0.5f, 0.5f, 0, 64)) && ok;
    ok = WriteSeed(folder, "short", Seed(57, 16, 16, fill, 8, 8, 8, 8, 0.5f, 0.5f, 0, 40)) && ok;
    return ok ? 0 : 1;
}
