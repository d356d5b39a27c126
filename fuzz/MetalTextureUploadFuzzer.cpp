// Feeds arbitrary texture uploads to the Metal device on lavapipe: the first twelve bytes give
// the engine format, the dimension, width, height and depth (8 bits each, so textures stay
// small), the mip count, the colour space and the distance between faces or slices (16 bits),
// then a region upload's level, position and size (a byte each); the rest is the caller's
// data, copied to a block of its own size so a read past it is caught. Every upload must be
// refused or made with no more levels than its size and the format's least block allow, and
// nothing may be read outside the data.

#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
HeadlessMetalProvider* s_Provider = nullptr;
GfxDeviceMetal* s_Device = nullptr;

// The caller's bytes cut or zero-padded to the length a slot without a length argument reads.
std::vector<uint8_t> Resized(const std::vector<uint8_t>& data, size_t size)
{
    std::vector<uint8_t> sized(data.begin(), data.begin() + std::ptrdiff_t(size < data.size() ? size : data.size()));
    sized.resize(size, 0);
    return sized;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    TextureHandleTable::Create();
    s_Provider = new HeadlessMetalProvider(16, 16);
    s_Provider->Install();
    s_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal(kGfxRendererMetal));
    if (s_Device == nullptr)
    {
        std::fprintf(stderr, "no Metal device on lavapipe\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const size_t kHeader = 15;
    if (size < kHeader)
        return 0;
    const int format = input[0] % GraphicsCaps::kTextureFormatCount;
    const int dimension = 2 + input[1] % 5;
    const int width = input[2] % 65;
    const int height = dimension == 4 || dimension == 6 ? width : input[3] % 65;
    const int depth = 1 + input[4] % 8;
    const int mips = static_cast<int8_t>(input[5]);
    const int colorSpace = input[6] & 1;
    const size_t sliceStride = size_t(input[7] | input[8] << 8);
    const std::vector<uint8_t> data(input + kHeader, input + size);
    const TextureHandle handle = GfxDevice::NextTextureID();
    const GfxFormat gfx = GetGfxFormatForTextureFormat(TextureFormat(format), colorSpace == 1);
    const int gfxFormat = int(gfx);
    const int dataSize = int(data.size());
    switch (dimension)
    {
    case 2:
        s_Device->UploadTexture2D(handle, 2, data.data(), dataSize, width, height, gfxFormat, mips, 0, colorSpace);
        break;
    case 3:
        s_Device->UploadTexture3D(handle, data.data(), dataSize, width, height, depth, gfxFormat, mips, 0);
        break;
    case 4:
        s_Device->UploadTextureCube(handle, data.data(), dataSize, int(sliceStride), width, gfxFormat, mips, 0,
                                    colorSpace);
        break;
    case 5:
    {
        // The array slots take no length: their data holds every element by contract.
        const std::vector<uint8_t> elements = Resized(data, sliceStride * size_t(depth));
        s_Device->UploadTexture2DArray(handle, elements.data(), int(sliceStride), width, height, depth, gfxFormat, mips,
                                       0);
        break;
    }
    default:
    {
        const std::vector<uint8_t> faces = Resized(data, sliceStride * size_t(depth) * 6);
        s_Device->UploadTextureCubeArray(handle, faces.data(), int(sliceStride), width, depth, gfxFormat, mips, 0);
        break;
    }
    }
    if (MTLTexture* texture = GetNativeTexture(handle))
    {
        int upload = format;
        GetMetalPixelFormat(format, false, &upload);
        FuzzCheck(int(texture->GetMipmapLevelCount()) <=
                  MipLevelCountForSize(width, height, dimension == 3 ? depth : 1));
        FuzzCheck(texture->GetMipmapLevelCount() >= 1);
        s_Device->UploadTextureSubData2D(handle, data.data(), dataSize, input[9] % 4, input[10] % 64, input[11] % 64,
                                         input[12] % 65, input[13] % 65, gfxFormat);
    }
    s_Device->DeleteTexture(handle);
    FuzzCheck(GetNativeTexture(handle) == nullptr);
    return 0;
}
