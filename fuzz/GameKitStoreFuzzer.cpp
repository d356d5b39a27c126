// Feeds arbitrary bytes to the game service's store reader. A store that reads must be written
// back to a text that reads again to the same text; one that does not read must leave the
// tables empty. Any break of that is a finding.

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
    const bool read = GKParseStore(reinterpret_cast<const char*>(data), size, "fuzz/GameKit.store");
    const core::string written = GKStoreText();
    if (!read)
    {
        FuzzCheck(written == core::string("GameKitStore 1\n"));
        return 0;
    }
    FuzzCheck(GKParseStore(written.c_str(), written.size(), "fuzz/GameKit.store"));
    FuzzCheck(GKStoreText() == written);
    return 0;
}
