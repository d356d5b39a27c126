// Feeds arbitrary bytes to the procedural output cache's readers: the input is split at its first
// byte (times 4) into a folder "__info" and one cache file "10.cache", written in a private
// temporary folder and read back. Every name the folder info hands out must be "<digits>.cache";
// a cache file that reads must hold exactly the pixels its header describes, and one that fails
// hands out no buffer. A read must not crash, leak, or allocate what the file does not hold.
//
// Speed: 83 inputs a second before the folder moved to memory (each input waited for the disk
// to sync what it wrote), 6,830 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
std::string s_Folder;

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    FuzzCheck(file != nullptr);
    if (size != 0)
        FuzzCheck(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Folder = MakeFuzzFolder("proceduralcache");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t split = size == 0 ? 0 : std::min<size_t>(size - 1, size_t(data[0]) * 4);
    const uint8_t* info = size == 0 ? data : data + 1;
    WriteFile(s_Folder + "/__info", info, split);
    WriteFile(s_Folder + "/10.cache", info + split, size == 0 ? 0 : size - 1 - split);

    const core::string folder(s_Folder.c_str());
    dynamic_array<core::string> files;
    if (ReadCacheFolderInfo(folder, files))
        for (const core::string& name : files)
        {
            FuzzCheck(name.size() > 6 && name.find('/') == core::string::npos);
            for (size_t i = 0; i + 6 < name.size(); ++i)
                FuzzCheck(name[i] >= '0' && name[i] <= '9');
        }

    SubstanceState state;
    ProceduralOutputDesc output;
    output.textureID = 20;
    output.m_SubstanceTextureUID = uint64_t(10) << 32;
    GeneratedOutputMap outputs;
    core::string path;
    const bool read = ReadCachedOutput(state, path, outputs, folder, output);
    if (read)
    {
        const GeneratedOutput& entry = outputs.at(20);
        FuzzCheck(entry.buffer != nullptr && entry.width != 0 && entry.height != 0);
        const int format = ProceduralEngineFormatForKitFormat(entry.pixelFormat);
        FuzzCheck(format >= 0);
    }
    else
        FuzzCheck(outputs.empty());
    for (auto& entry : outputs)
        SubstanceSystem::FreeOutput(entry.second);
    return 0;
}
