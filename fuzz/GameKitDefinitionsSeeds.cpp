// Writes the seed corpus of fuzz_gamekitdefinitions: the definitions of every kind, and bad
// lines.

#include "fuzz/SeedWriter.h"

#include <string>

// Writes two tab-separated texts to the folder named on the command line. The exit code is 2
// without a folder and 1 when a write failed.
int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "every-kind",
                        std::string("# service\nmode\tsign-in-fails\tNo network\nlocal\tP1\tAnna\t0\tanna.png\n"
                                    "player\tP2\tBen\t1\nleaderboard\tbowling.score\tBest game\n"
                                    "achievement\tstrike\t10\t0\tStrike\tDone\tTo do\tstrike.png\n"));
    // WriteSeed stands left of &&, so this seed is written even after a failure.
    ok = WriteSeed(folder, "bad-lines",
                   std::string("mode\tsometimes\nplayer\t\tNo id\t1\nachievement\ta\t-1\t0\tT\tA\tU\r\n")) &&
         ok;
    return ok ? 0 : 1;
}
