// Feeds arbitrary bytes as the "vendor-identifier" file of the Library folder. The first byte
// picks the folder: bit 0 set leaves the file out (bit 1 then leaves the folder out too, which is
// made); otherwise the rest of the input is the file. An identifier is always answered: the one
// kept when the file holds one (its line, read as the reader reads it), which leaves the file as
// it was, or else a new one, which the file then holds followed by a line end. Reads may log.
//
// Speed: 42 inputs a second before the folder moved to memory (each input waited for the disk
// to sync the file it made), 2,340 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Classes/ShellUtilities.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string s_Root;
const size_t kLength = 36;

bool IsIdentifier(const char* text, size_t length)
{
    if (length != kLength)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Root = MakeFuzzFolder("vendoridentifier");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string folder = s_Root + "/Library";
    const std::string path = folder + "/vendor-identifier";
    unlink(path.c_str());
    rmdir(folder.c_str());
    const bool withFile = (data[0] & 1) == 0;
    const bool withFolder = withFile || (data[0] & 2) == 0;
    if (withFolder)
        FuzzCheck(mkdir(folder.c_str(), 0700) == 0);
    std::string stored(reinterpret_cast<const char*>(data + 1), size - 1);
    if (withFile)
        WriteFuzzFile(path, data + 1, size - 1);

    char identifier[37];
    std::memset(identifier, 'x', sizeof(identifier));
    FuzzCheck(ReadOrCreateVendorIdentifier(folder.c_str(), identifier));
    FuzzCheck(identifier[kLength] == 0 && IsIdentifier(identifier, kLength));

    // The reader takes the file's first 37 bytes, less one line end.
    std::string line = stored.substr(0, kLength + 1);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    const bool kept = withFile && IsIdentifier(line.data(), line.size());
    if (kept)
    {
        FuzzCheck(line == identifier);
        FuzzCheck(ReadFile(path) == stored);
    }
    else
        FuzzCheck(ReadFile(path) == std::string(identifier) + "\n");
    return 0;
}
