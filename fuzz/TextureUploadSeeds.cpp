// Writes the seed corpus of fuzz_textureupload: uploads the checks accept (a 2D RGBA8 chain, a
// cube map, a volume, an array with padded slices, an ETC2 and an ASTC texture, a half-float
// one) and one whose data is a byte short.

#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Seed(uint8_t format, uint8_t dimension, int width, int height, int depth, int mips, int stride,
                          size_t dataSize)
{
    std::vector<uint8_t> seed = {format,
                                 dimension,
                                 static_cast<uint8_t>(width),
                                 static_cast<uint8_t>(width >> 8),
                                 static_cast<uint8_t>(height),
                                 static_cast<uint8_t>(height >> 8),
                                 static_cast<uint8_t>(depth),
                                 static_cast<uint8_t>(depth >> 8),
                                 static_cast<uint8_t>(mips),
                                 static_cast<uint8_t>(stride),
                                 static_cast<uint8_t>(stride >> 8),
                                 static_cast<uint8_t>(stride >> 16)};
    for (size_t i = 0; i < dataSize; ++i)
        seed.push_back(static_cast<uint8_t>(i * 37 + 11));
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "rgba8-chain", Seed(8, 2, 8, 8, 1, 4, 0, 256 + 64 + 16 + 4));
    ok = WriteSeed(folder, "cube", Seed(8, 4, 2, 2, 1, 1, 0, 6 * 16)) && ok;
    ok = WriteSeed(folder, "volume", Seed(5, 3, 4, 4, 4, 3, 0, 64 + 8 + 1)) && ok;
    ok = WriteSeed(folder, "array-padded", Seed(8, 5, 2, 2, 3, 1, 20, 60)) && ok;
    ok = WriteSeed(folder, "etc2", Seed(123, 2, 8, 8, 1, 2, 0, 64 + 16)) && ok;
    ok = WriteSeed(folder, "astc", Seed(131, 2, 10, 10, 1, 1, 0, 4 * 16)) && ok;
    ok = WriteSeed(folder, "half", Seed(48, 2, 4, 2, 1, 3, 0, 64 + 16 + 8)) && ok;
    ok = WriteSeed(folder, "short", Seed(8, 2, 4, 4, 1, 1, 0, 63)) && ok;
    return ok ? 0 : 1;
}
