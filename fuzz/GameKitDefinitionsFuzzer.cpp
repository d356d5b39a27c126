// Feeds arbitrary bytes to the game service's definitions reader: any input must read with a
// count of bad lines no larger than its number of lines, and reading it again must count the
// same. Any break of that, or a crash, is a finding.

#include "Kits/GameKit/GameKit.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const int bad = GKLoadDefinitions(text, size, "fuzz/GameKit.definitions", "/fuzz");
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' ? 1 : 0;
    FuzzCheck(bad >= 0 && static_cast<size_t>(bad) <= lines);
    FuzzCheck(GKLoadDefinitions(text, size, "fuzz/GameKit.definitions", "/fuzz") == bad);
    return 0;
}
