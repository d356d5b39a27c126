// Feeds arbitrary bytes to the download cache's two info-file readers: the same bytes are
// written as a cache's "__info" and as an item's "__info" in a private temporary folder and read
// back. Every file name an item read hands out must stay inside the item folder (no separator,
// not "." or ".."), and a failed read hands out none. Any break of that is a finding.
//
// Speed: 139 inputs a second before the folder moved to memory (each input waited for the disk
// to sync what it wrote), 4,910 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Player/CachingManager.h"
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
std::string s_Folder;

void WriteInfo(const std::string& folder, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen((folder + "/__info").c_str(), "wb");
    FuzzCheck(file != nullptr);
    if (size != 0)
        FuzzCheck(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Folder = MakeFuzzFolder("cacheinfo");
    FuzzCheck(mkdir((s_Folder + "/item").c_str(), 0700) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteInfo(s_Folder, data, size);
    WriteInfo(s_Folder + "/item", data, size);

    int64_t expiration = 0;
    int64_t oldest = 0;
    ReadCacheInfo(core::string(s_Folder.c_str()), expiration, &oldest);

    int64_t time = 0;
    dynamic_array<core::string> files;
    const bool read = ReadItemInfo(core::string((s_Folder + "/item").c_str()), time, &files);
    if (!read)
        FuzzCheck(files.empty());
    for (const core::string& name : files)
    {
        FuzzCheck(name != "." && name != "..");
        FuzzCheck(name.find('/') == core::string::npos && name.find('\\') == core::string::npos);
    }
    int64_t timeOnly = 0;
    const bool readTime = ReadItemInfo(core::string((s_Folder + "/item").c_str()), timeOnly, nullptr);
    if (read)
        FuzzCheck(readTime && timeOnly == time);
    return 0;
}
