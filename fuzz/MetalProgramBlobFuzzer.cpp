// Feeds arbitrary Metal program blobs to the blob reader and the program made from them (on no
// Metal device, so nothing is compiled), and the blob's first eight bytes as a remap key to the
// remap definitions. A blob the reader takes must have its name terminated before the source
// offset, which lies past the name's start and inside the blob; a blob it refuses makes an
// unsupported program without source. The definitions must list the key's sixteen fields.

#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    // A block of the input's own size, so a read past the blob is caught.
    const std::vector<uint8_t> blob(input, input + size);
    MetalProgramBlob parts = {};
    const bool parsed = ParseMetalProgramBlob(blob.data(), blob.size(), &parts);
    if (parsed)
    {
        const char* begin = reinterpret_cast<const char*>(blob.data());
        FuzzCheck(parts.entryPoint == begin + 4);
        FuzzCheck(parts.source >= begin + 5 && parts.source < begin + size);
        FuzzCheck(parts.source + parts.sourceLength == begin + size);
        FuzzCheck(std::memchr(parts.entryPoint, '\0', size_t(parts.source - parts.entryPoint)) != nullptr);
    }

    GpuProgramCreationOutput output;
    GpuProgramMetal* program =
        GpuProgramMetal::CreateFromBlob(size > 0 && input[0] % 2 == 0 ? kGpuProgramMetalVS : kGpuProgramMetalFS,
                                        core::string(reinterpret_cast<const char*>(blob.data()), blob.size()), output);
    FuzzCheck(!program->IsSupported());
    FuzzCheck(parsed || program->GetSource().empty());
    if (parsed)
        FuzzCheck(program->GetSource().size() == parts.sourceLength);
    delete program;

    uint64_t key = 0;
    std::memcpy(&key, input, size < sizeof(key) ? size : sizeof(key));
    const core::string text = FormatMetalRemapDefinitions(key);
    int fields[16];
    char rest = 0;
    const int read = std::sscanf(text.c_str(),
                                 "#define XLT_REMAP_I {%d,%d,%d,%d,%d,%d,%d,%d}\n"
                                 "#define XLT_REMAP_O {%d,%d,%d,%d,%d,%d,%d,%d}%c",
                                 &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6],
                                 &fields[7], &fields[8], &fields[9], &fields[10], &fields[11], &fields[12], &fields[13],
                                 &fields[14], &fields[15], &rest);
    FuzzCheck(read == 17 && rest == '\n' && text[text.size() - 1] == '\n');
    for (int i = 0; i < 8; ++i)
    {
        FuzzCheck(fields[i] == int((key >> (4 * i)) & 0xF));
        FuzzCheck(fields[8 + i] == int((key >> (32 + 4 * i)) & 0xF));
    }
    return 0;
}
