// Writes the seed corpus of fuzz_downloadedtexts: promotion lists with one and two entries, a
// blank one, one naming a file address, one over its cap, and store links.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "two-entries",
                        std::string("https://lanegames.example/promo.png|https://lanegames.example/x"));
    ok = WriteSeed(folder, "one-entry", std::string("http://lanegames.example/promo.png")) && ok;
    ok = WriteSeed(folder, "blank", std::string(" \r\n\t ")) && ok;
    ok = WriteSeed(folder, "file-image", std::string("file:///etc/passwd|https://x.example/")) && ok;
    ok = WriteSeed(folder, "over-cap", std::string("https://a.example/i.png|") + std::string(5000, 'x')) && ok;
    ok = WriteSeed(folder, "store-link", std::string("  https://store.example/new \n")) && ok;
    return ok ? 0 : 1;
}
