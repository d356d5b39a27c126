// Writes the seed corpus of fuzz_gidata: every GI data file of a valid system and probe set as the
// kit's writer writes them, each behind its tag byte, and a few that lie: a block longer than the
// file, a negative image size and a probe count beyond the records.

#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/GIDataWriter.h"
#include "Runtime/RealtimeGI/RadiosityDataStore.h"
#include "fuzz/SeedWriter.h"

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> ReadWhole(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(uint8_t(c));
    std::fclose(file);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    CreateFileSystem();
    char pattern[] = "/tmp/virel-gidata-seeds-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const core::string data(pattern);
    const Hash128 system(1, 2), probes(3, 4);
    if (!WriteGISampleSystem(data, system, GISampleSystem()) || !WriteGISampleProbeSet(data, probes, 5))
        return 1;
    bool ok = true;
    for (int tag = 0; tag < 8; ++tag)
    {
        const bool probeTag = tag == kGIDataProbeSetCore || tag == kGIDataProbePositions;
        const core::string relative =
            GetGIDataFilePath(probeTag ? probes : system, GetGIDataFileExtension(GIDataTag(tag), -1).c_str());
        std::vector<uint8_t> bytes = ReadWhole(std::string(data.c_str()) + "/" + relative.c_str());
        ok = !bytes.empty() && ok;
        bytes.insert(bytes.begin(), uint8_t(tag));
        ok = WriteSeed(folder, std::string("valid-") + GetGIDataTagName(GIDataTag(tag)), bytes) && ok;
        if (bytes.size() > 32)
        {
            std::vector<uint8_t> lying = bytes;
            // The first length word after the object's magic, version and identifier.
            lying[1 + 8 + 16 + 4] = 0xFF;
            lying[1 + 8 + 16 + 5] = 0xFF;
            lying[1 + 8 + 16 + 6] = 0xFF;
            lying[1 + 8 + 16 + 7] = 0x7F;
            ok = WriteSeed(folder, std::string("lying-") + GetGIDataTagName(GIDataTag(tag)), lying) && ok;
            std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
            ok = WriteSeed(folder, std::string("truncated-") + GetGIDataTagName(GIDataTag(tag)), truncated) && ok;
        }
    }
    const std::vector<uint8_t> negativeImage = {kGIDataChartIds, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF};
    ok = WriteSeed(folder, "negative-image", negativeImage) && ok;
    const std::vector<uint8_t> hugeProbes = {kGIDataProbePositions, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0};
    ok = WriteSeed(folder, "huge-probe-count", hugeProbes) && ok;
    return ok ? 0 : 1;
}
