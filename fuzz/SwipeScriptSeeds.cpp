// Writes the seed corpus of fuzz_swipescript: the default swipe script the player bowls with,
// a script of every gesture and button form, and one of bad lines.

#include "fuzz/SeedWriter.h"

#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    std::ifstream in(VIREL_DEFAULT_SWIPE_SCRIPT, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bool ok = !text.str().empty() && WriteSeed(folder, "default", text.str());
    ok = WriteSeed(folder, "gestures",
                   std::string("# gestures\n0.5 button Play\n1 tap 187 600\n"
                               "2 swipe 187 620 190 300 0.2\n2.1 move 1 188 500\n"
                               "3 press 2 10 10\n3.5 release 2 10 10\n4 button Start Game\n"
                               "5 swipe 0 0 0 0 10\n")) &&
         ok;
    ok = WriteSeed(folder, "bad-lines",
                   std::string("1 swipe 1 2 3\n1 swipe 1 2 3 4 0\n1 tap x y\n1 button\n"
                               "1 button  \n-2 tap 1 1\n1 swipe 1 2 3 4 1e400\n")) &&
         ok;
    return ok ? 0 : 1;
}
