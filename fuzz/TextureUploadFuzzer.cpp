// Feeds arbitrary upload arguments and data to the checks a texture upload passes before any
// GL call: the first twelve bytes give the graphics format, the dimension, width, height and
// depth (16 bits each), the mip count and the distance between faces or slices (24 bits); the
// rest is the caller's data, copied to a block of its own size so a read past it is caught
// (none at all asks for storage only).
// An upload the checks accept is walked level by level as the upload would, every level must
// lie inside the data, and each level converts to its format's fallback as the upload would
// convert it (ASTC decoding included).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/ConvertImage.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.maxTextureSize = 4096;
    caps.maxCubeMapSize = 2048;
    caps.maxTextureArrayLayers = 256;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const size_t kHeader = 12;
    if (size < kHeader)
        return 0;
    const auto u16 = [input](size_t at) { return static_cast<int>(input[at] | input[at + 1] << 8); };
    TextureUploadDesc desc;
    desc.format = static_cast<GfxFormat>(input[0]);
    desc.dimension = input[1] % 8;
    desc.width = u16(2);
    desc.height = u16(4);
    desc.depth = u16(6);
    desc.mipCount = static_cast<int8_t>(input[8]);
    desc.bytesPerSlice = static_cast<size_t>(input[9] | input[10] << 8 | input[11] << 16);
    const std::vector<uint8_t> data(input + kHeader, input + size);
    desc.data = data.data();
    desc.dataSize = data.size();
    if (!CheckTextureUpload(desc, GetGraphicsCaps()) || desc.data == nullptr)
        return 0; // refused, or storage only (no data to read)

    const uint8_t* begin = data.data();
    const uint8_t* end = begin + data.size();
    const GfxFormat fallback = GetGfxFormatDesc(desc.format).fallbackFormat;
    const bool convert = CanConvertImage(desc.format, fallback);
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    ForEachUploadLevel(desc,
                       [&](int, int, int w, int h, int d, const uint8_t* level, size_t bytes)
                       {
                           FuzzCheck(level >= begin && bytes <= static_cast<size_t>(end - level));
                           FuzzCheck(bytes == ComputeGfxVolumeSize(w, h, d, desc.format));
                           if (!convert)
                               return;
                           converted.resize_uninitialized(ComputeGfxVolumeSize(w, h, d, fallback));
                           FuzzCheck(ConvertImage(desc.format, level, fallback, converted.data(), 0, w, h, d));
                       });
    return 0;
}
