// Writes the seed corpus of fuzz_asyncupload: streamed textures the queue uploads (a plain one,
// one with mips, a cube map, one converted for a device without non-power-of-two sizes, its
// padded copy only, a compressed one) and stream references it refuses (leaving the folder, an
// absolute path, a missing file, a range past the end, a size too small for the texture).

#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Seed(uint32_t offset, uint32_t size, int width, int height, uint8_t format, uint8_t mips,
                          uint8_t flags, const std::string& path)
{
    std::vector<uint8_t> seed;
    for (uint32_t value : {offset, size})
        for (int shift = 0; shift < 32; shift += 8)
            seed.push_back(uint8_t(value >> shift));
    for (int value : {width, height})
    {
        seed.push_back(uint8_t(value));
        seed.push_back(uint8_t(value >> 8));
    }
    seed.push_back(format);
    seed.push_back(mips);
    seed.push_back(flags);
    seed.insert(seed.end(), path.begin(), path.end());
    return seed;
}

const uint8_t kRGBA32 = 4;
const uint8_t kETC2RGB = 45;
const uint8_t kFullNPOT = 2 << 2;
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "plain", Seed(256, 128, 8, 4, kRGBA32, 1, kFullNPOT, "data.resource"));
    ok = WriteSeed(folder, "mips", Seed(0, 340, 8, 8, kRGBA32, 4, kFullNPOT, "data.resource")) && ok;
    ok = WriteSeed(folder, "cube", Seed(512, 384, 4, 4, kRGBA32, 1, 1 | kFullNPOT, "data.resource")) && ok;
    ok = WriteSeed(folder, "converted", Seed(0, 480, 12, 10, kRGBA32, 1, 0, "data.resource")) && ok;
    ok = WriteSeed(folder, "padded-only", Seed(0, 480, 12, 10, kRGBA32, 1, 2, "data.resource")) && ok;
    ok = WriteSeed(folder, "etc2", Seed(64, 96, 12, 10, kETC2RGB, 1, kFullNPOT, "sub/more.resource")) && ok;
    ok = WriteSeed(folder, "leaves", Seed(0, 128, 8, 4, kRGBA32, 1, kFullNPOT, "../data.resource")) && ok;
    ok = WriteSeed(folder, "absolute", Seed(0, 128, 8, 4, kRGBA32, 1, kFullNPOT, "/etc/hostname")) && ok;
    ok = WriteSeed(folder, "missing", Seed(0, 128, 8, 4, kRGBA32, 1, kFullNPOT, "none.resource")) && ok;
    ok = WriteSeed(folder, "past-end", Seed(4000, 128, 8, 4, kRGBA32, 1, kFullNPOT, "data.resource")) && ok;
    ok = WriteSeed(folder, "too-small", Seed(0, 64, 8, 4, kRGBA32, 1, kFullNPOT, "data.resource")) && ok;
    return ok ? 0 : 1;
}
