// Writes the seed corpus of fuzz_vendoridentifier: a kept identifier with and without its line
// end, one in lower case, one a digit short, an empty file, no file and no folder. The first byte
// of each picks the folder as the target reads it.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string id = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
    const std::string seeds[][2] = {
        {"kept", std::string(1, '\0') + id + "\n"},
        {"no-line-end", std::string(1, '\0') + id},
        {"lower", std::string(1, '\0') + "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9\n"},
        {"short", std::string(1, '\0') + id.substr(1) + "\n"},
        {"empty", std::string(1, '\0')},
        {"no-file", std::string(1, '\1')},
        {"no-folder", std::string(1, '\3')},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], seed[1]) && ok;
    return ok ? 0 : 1;
}
