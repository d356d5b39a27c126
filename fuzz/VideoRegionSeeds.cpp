// Writes the seed corpus of fuzz_videoregion: regions at the start, middle and end of a file,
// regions that do not fit, and requests before and after the tracks are known, past the end,
// empty, negative and huge.

#include "fuzz/SeedWriter.h"
#include "fuzz/VideoRegionFuzzer.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
template <typename T> void Put(std::vector<uint8_t>& bytes, T value)
{
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

std::vector<uint8_t> Seed(uint32_t length, uint64_t offset, uint64_t size, bool tracksReady,
                          const std::vector<std::vector<int64_t>>& requests)
{
    std::vector<uint8_t> bytes;
    Put<uint32_t>(bytes, length);
    Put<uint64_t>(bytes, offset);
    Put<uint64_t>(bytes, size);
    Put<uint8_t>(bytes, tracksReady ? 1 : 0);
    for (const std::vector<int64_t>& request : requests)
    {
        Put<int64_t>(bytes, request[0]);
        Put<int64_t>(bytes, request[1]);
        Put<uint8_t>(bytes, static_cast<uint8_t>(request[2]));
    }
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "whole-file", Seed(200000, 0, 0, false, {{0, 2, 1}, {0, 200000, 0}}));
    ok =
        WriteSeed(folder, "middle-region", Seed(250000, 1000, 150000, false, {{0, 300000, 1}, {149990, 100, 0}})) && ok;
    ok = WriteSeed(folder, "tracks-known", Seed(250000, 4096, 0, true, {{0, 300000, 0}, {131072, 131072, 2}})) && ok;
    ok = WriteSeed(folder, "region-at-end", Seed(100000, 100000, 0, false, {{0, 0, 1}, {0, 10, 0}})) && ok;
    ok = WriteSeed(folder, "region-too-long", Seed(100000, 50000, 50001, false, {{0, 10, 1}})) && ok;
    ok = WriteSeed(folder, "offset-beyond", Seed(100000, 100001, 0, false, {{0, 10, 1}})) && ok;
    ok =
        WriteSeed(folder, "odd-requests",
                  Seed(120000, 7, 0, false, {{-1, 10, 1}, {5, -3, 0}, {1LL << 62, 1LL << 62, 0}, {0, 1LL << 40, 0}})) &&
        ok;
    return ok ? 0 : 1;
}
