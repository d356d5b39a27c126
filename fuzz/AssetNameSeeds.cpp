// Writes the seed corpus of fuzz_assetname: plain asset names with and without the slash, the
// dot names, a nested path, a nul inside the name, the mount name alone and another mount.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string seeds[][2] = {
        {"plain", "res:Splash.png"}, {"slash", "res:/Splash.png"},        {"dot", "res:."},
        {"dotdot", "res:/.."},       {"nested", "res:../../etc/passwd"},  {"nul", std::string("res:a\0b", 7)},
        {"mount", "res:"},           {"other", "file:///tmp/Splash.png"}, {"double", "res://x"},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], seed[1]) && ok;
    return ok ? 0 : 1;
}
