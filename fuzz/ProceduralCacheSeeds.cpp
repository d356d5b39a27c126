// Writes the seed corpus of fuzz_proceduralcache: a folder info listing cache files and other
// names, and cache files as the cache writes them (a 2 x 2 RGBA image, one level), truncated,
// with another magic and with sizes that do not describe their pixels.

#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
std::string CacheFile(uint32_t magic, uint16_t side, uint8_t mips, uint32_t raw)
{
    // An LZ4 block of 16 literal bytes: token 0xF0, length extension 1, then the bytes.
    std::string block;
    block += char(0xF0);
    block += char(1);
    for (int i = 0; i < 16; ++i)
        block += char(i * 11);
    std::string file(20, '\0');
    const uint32_t compressed = uint32_t(block.size());
    std::memcpy(&file[0], &magic, 4);
    std::memcpy(&file[4], &side, 2);
    std::memcpy(&file[6], &side, 2);
    file[10] = char(mips);
    std::memcpy(&file[12], &compressed, 4);
    std::memcpy(&file[16], &raw, 4);
    return file + block;
}
std::string WithInfo(const std::string& info, const std::string& file)
{
    std::string seed(1, char((info.size() + 3) / 4));
    std::string padded = info;
    padded.resize((info.size() + 3) / 4 * 4, '\n');
    return seed + padded + file;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string info = "-1\n1700000000\n3\n10.cache\nnotes.txt\n11.cache\n";
    const std::string good = CacheFile(0xF0000D01u, 2, 1, 16);
    bool ok = WriteSeed(folder, "cache-file", WithInfo(info, good));
    ok = WriteSeed(folder, "cache-file-truncated", WithInfo(info, good.substr(0, good.size() - 3))) && ok;
    ok = WriteSeed(folder, "cache-file-magic", WithInfo(info, CacheFile(0xF0000D02u, 2, 1, 16))) && ok;
    ok = WriteSeed(folder, "cache-file-raw-size", WithInfo(info, CacheFile(0xF0000D01u, 2, 1, 4096))) && ok;
    ok = WriteSeed(folder, "cache-file-full-chain", WithInfo(info, CacheFile(0xF0000D01u, 2, 0, 20))) && ok;
    ok = WriteSeed(folder, "info-escaping", WithInfo("-1\n1700000000\n1\n../10.cache\n", good)) && ok;
    return ok ? 0 : 1;
}
