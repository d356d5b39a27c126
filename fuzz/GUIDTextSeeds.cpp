// Writes the seed corpus of fuzz_guidtext: a GUID's text in lower and upper case, one digit short,
// one too many, a non-digit among the digits and the empty GUID's text.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const char* const seeds[][2] = {
        {"lower", "0123456789abcdef0123456789abcdef"},    {"upper", "0123456789ABCDEF0123456789ABCDEF"},
        {"short", "0123456789abcdef0123456789abcde"},     {"long", "0123456789abcdef0123456789abcdef0"},
        {"nondigit", "0123456789abcdefg123456789abcdef"}, {"empty-guid", "00000000000000000000000000000000"},
    };
    bool ok = true;
    for (const auto& seed : seeds)
        ok = WriteSeed(folder, seed[0], std::string(seed[1])) && ok;
    return ok ? 0 : 1;
}
