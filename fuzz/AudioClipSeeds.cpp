// Writes the seed corpus of fuzz_audioclip: clips in their stored form (a decompressed one, a
// compressed one, a streamed one loaded in the background, and one whose range passes its file's
// end), each followed by a clip container of one short mono PCM16 sub-sound that the range covers.

#include "Kits/FMOD/FMOD.h"
#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
template <typename T> void Append(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

void AppendText(std::string& bytes, const char* text)
{
    Append(bytes, static_cast<int32_t>(std::strlen(text)));
    bytes += text;
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

// The stored form: name, load type, channels, frequency, bits, length; tracker and ambisonic
// flags; sub-sound; preload, background, legacy 3D; the resource; the compression format.
std::string StoredClip(int32_t loadType, bool background, uint64_t offset, uint64_t size, int32_t compression)
{
    std::string bytes;
    AppendText(bytes, "Pin");
    for (int32_t value : {loadType, 1, 22050, 16})
        Append(bytes, value);
    Append(bytes, 0.5f);
    for (int flag : {0, 0, 0, 0})
        bytes.push_back(char(flag));
    Append(bytes, int32_t(0));
    for (int flag : {1, background ? 1 : 0, 0, 0})
        bytes.push_back(char(flag));
    AppendText(bytes, "sharedassets0.resS");
    Append(bytes, offset);
    Append(bytes, size);
    Append(bytes, compression);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    FMOD::ClipEntry entry;
    entry.channels = 1;
    entry.rate = 22050;
    entry.codec = 0;
    for (int k = 0; k < 256; ++k)
        entry.samples.push_back(static_cast<int16_t>((k % 32) * 500 - 8000));
    std::vector<unsigned char> container;
    if (FMOD::ClipContainer_Write(&entry, 1, &container) != FMOD_OK)
        return 1;
    const std::string file(container.begin(), container.end());
    const struct
    {
        const char* name;
        uint8_t mode;
        int32_t loadType;
        bool background;
        uint64_t offset;
        uint64_t size;
        int32_t compression;
    } seeds[] = {
        {"decompressed", 0, 0, false, 0, file.size(), 0},
        {"compressed-checked", 1, 1, false, 0, file.size(), 1},
        {"streamed-threaded", 4, 2, true, 0, file.size(), 0},
        {"past-the-end", 0, 0, false, 16, file.size(), 0},
    };
    bool ok = true;
    for (const auto& seed : seeds)
    {
        const std::string stored = StoredClip(seed.loadType, seed.background, seed.offset, seed.size, seed.compression);
        std::string bytes(1, char(seed.mode));
        Append(bytes, static_cast<uint32_t>(stored.size()));
        ok = WriteSeed(folder, seed.name, bytes + stored + file) && ok;
    }
    return ok ? 0 : 1;
}
