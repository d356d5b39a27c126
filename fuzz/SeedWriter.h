#pragma once

// What every seed tool does around its seeds: reads the corpus folder from the command line
// and writes each seed as one file in it. Called from a tool's main; failures are printed to
// stderr and returned, the tool decides its exit code.

#include <cstdio>
#include <string>

// The corpus folder named by the only argument, or null after printing the usage.
inline const char* SeedFolderFromArguments(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return nullptr;
    }
    return argv[1];
}

// Writes `bytes` (any container of bytes with data() and size()) to folder/name; false when
// the file cannot be made or written in full.
template <typename Bytes> bool WriteSeed(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}
