// Writes the seed corpus of fuzz_spritetiling: sliced and tiled (continuous and adaptive)
// layouts of a 64 x 32 pixel sprite with borders, a negative size, and a size too large to tile.

#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Layout(std::vector<float> values, uint8_t mode)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(float) + 1);
    std::memcpy(bytes.data(), values.data(), values.size() * sizeof(float));
    bytes.back() = mode;
    return bytes;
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
        std::vector<float> values;
        uint8_t mode;
    } seeds[] = {
        {"sliced", {64, 32, 8, 8, 8, 8, 32, 0.5f, 0.5f, 4, 2, 0.5f}, 0},
        {"tiled", {64, 32, 8, 8, 8, 8, 32, 0.5f, 0.5f, 7.5f, 3, 0.5f}, 1},
        {"adaptive", {64, 32, 8, 8, 8, 8, 32, 0, 0, 7.3f, 2.6f, 0.5f}, 3},
        {"negative", {64, 32, 8, 0, 8, 0, 32, 0.5f, 0.5f, -3, 1, 0.5f}, 1},
        {"too-large", {64, 32, 0, 0, 0, 0, 32, 0.5f, 0.5f, 1000, 1000, 0.5f}, 1},
    };
    bool ok = true;
    for (const Seed& seed : seeds)
        ok = WriteSeed(folder, seed.name, Layout(seed.values, seed.mode)) && ok;
    return ok ? 0 : 1;
}
