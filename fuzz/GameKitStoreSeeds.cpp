// Writes the seed corpus of fuzz_gamekitstore: a store with scores beyond 32 bits and
// progress, and damaged forms.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "scores-and-progress",
                        std::string("GameKitStore 1\nscore\tbowling.score\tP1\t30064771077\t1800000000\n"
                                    "score\tbowling.score\tP2\t-5\t-1\nprogress\tstrike\t62.5\t1800000000\n"));
    ok = WriteSeed(folder, "empty", std::string("GameKitStore 1\n")) && ok;
    ok = WriteSeed(folder, "bad-number", std::string("GameKitStore 1\nscore\tb\tP1\t1x\t0\r\n")) && ok;
    return ok ? 0 : 1;
}
