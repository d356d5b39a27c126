// Writes the seed corpus of fuzz_archive: small well-formed archives of every layout the
// reader knows, made by the tests' archive writer.

#include "Runtime/Files/Testing/ArchiveTestWriter.h"
#include "fuzz/SeedWriter.h"

#include <cstdio>
#include <string>
#include <vector>

// Packs one set of three in-memory entries ten times, eight through WriteTestArchive with options
// taken from a table and two through WriteTestLegacyArchive, and hands each result to WriteSeed
// under its own name. The exit status is 2 without a folder, 1 if a write failed and 0 otherwise.
int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    std::vector<ArchiveTestFile> files(3);
    files[0].path = "level0";
    files[0].data = MakeArchiveTestPattern(3000, 1);
    files[1].path = "dir/sharedassets0.assets";
    files[1].data = MakeArchiveTestPattern(700, 2);
    files[1].flags = 4;
    // This entry is given a path and flags but no data; its path is the leading part of the second
    // entry's.
    files[2].path = "dir";
    files[2].flags = 1;

    // The rows fill these fields by position, so swapping two of the bools would still compile but
    // change the layouts.
    struct Seed
    {
        const char* name;
        uint16_t blockCompression;
        bool streamed;
        uint32_t blocksInfoCompression;
        bool atEnd;
        bool wide;
    } seeds[] = {
        {"lz4", 2, false, 0, false, false},
        {"lz4hc", 3, false, 0, false, false},
        {"lzma", 1, false, 0, false, false},
        {"lzma_streamed", 1, true, 0, false, false},
        {"stored", 0, false, 0, false, false},
        {"lz4_info_lz4", 2, false, 2, false, false},
        {"lz4_info_lzma_end", 2, false, 1, true, false},
        {"wide_header", 2, false, 0, false, true},
    };
    bool ok = true;
    for (const Seed& seed : seeds)
    {
        ArchiveTestOptions options;
        // The first entry's 3000 bytes exceed two blocks of this size.
        options.blockSize = 1024;
        options.blockCompression = seed.blockCompression;
        options.streamedBlocks = seed.streamed;
        options.blocksInfoCompression = seed.blocksInfoCompression;
        options.blocksInfoAtEnd = seed.atEnd;
        options.oldWebPluginCompatibility = seed.wide;
        // The write stands left of &&, so a failed seed does not stop the later ones from being
        // written.
        ok = WriteSeed(folder, seed.name, WriteTestArchive(files, options)) && ok;
    }
    ok = WriteSeed(folder, "legacy_raw", WriteTestLegacyArchive(files, false)) && ok;
    ok = WriteSeed(folder, "legacy_web", WriteTestLegacyArchive(files, true)) && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write the seeds into %s\n", folder);
    return ok ? 0 : 1;
}
