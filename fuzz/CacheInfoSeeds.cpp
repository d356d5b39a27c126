// Writes the seed corpus of fuzz_cacheinfo: cache and item info files as the cache writes them
// (32- and 64-bit times), a one-line cache info, and item infos with missing names, a huge count
// and names that would leave their folder.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "cache-info", std::string("1700000000\n1\n1600000000\n"));
    ok = WriteSeed(folder, "cache-info-64", std::string("4102444800\n1\n0\n")) && ok;
    ok = WriteSeed(folder, "cache-info-one-line", std::string("1700000000\n")) && ok;
    ok = WriteSeed(folder, "item-info", std::string("-1\n1700000000\n2\nlane.tex\nball.tex\n")) && ok;
    ok = WriteSeed(folder, "item-info-missing-names", std::string("-1\n1700000000\n3\nlane.tex\n")) && ok;
    ok = WriteSeed(folder, "item-info-huge-count", std::string("-1\n1700000000\n2147483647\nx\n")) && ok;
    ok = WriteSeed(folder, "item-info-escaping", std::string("-1\n1700000000\n2\n../up\nsub/file\n")) && ok;
    return ok ? 0 : 1;
}
