// Writes the seed corpus of fuzz_shaderkeywords: a reader byte, then a material's keyword text
// (even) or new-line separated tag names (odd), of the forms assets bring.

#include "fuzz/SeedWriter.h"

#include <string>

namespace
{
std::string Seed(char reader, const std::string& text)
{
    return std::string(1, reader) + text;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "KEYWORD_" + std::to_string(i) + " ";
    bool ok = WriteSeed(folder, "keywords", Seed(0, "  FOG_EXP2 _EMISSION   SHADOWS_DEPTH _NORMALMAP "));
    ok = WriteSeed(folder, "keywords-past-the-limit", Seed(2, many)) && ok;
    ok = WriteSeed(folder, "tags", Seed(1, "LightMode\nForwardBase\nQueue\nTransparent\nRenderType\nOpaque\n\nTRUE")) &&
         ok;
    ok = WriteSeed(folder, "tags-odd", Seed(3, std::string("Line\tTab\n") + std::string(1100, 'x') + "\nok")) && ok;
    return ok ? 0 : 1;
}
