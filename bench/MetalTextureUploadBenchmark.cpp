// 64 uploads of 256 x 256 RGBA32 textures with their nine mip levels through the Metal device
// (UploadTexture2D: the record, the descriptor, the level walk and one replaceRegion: a level),
// against the same kit textures made and filled with the same replaceRegion: calls directly.
// The ratio says what the device's bookkeeping costs over the kit's own copies on lavapipe.

#include "bench/BenchmarkMain.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{
const int kSide = 256;
const int kTextureCount = 64;
// 256 halves eight times to reach 1, so levels 0 to 8 are the full chain. Change this together
// with kSide: at level 9 the shift in KitReplaceRegion would give a side of 0.
const int kLevels = 9;

HeadlessMetalProvider* s_Provider = nullptr;
GfxDeviceMetal* s_Device = nullptr;
std::vector<uint8_t> s_Data;
std::vector<TextureHandle> s_Textures;

void ThroughDevice(benchmark::State& state)
{
    // SetUp leaves the device null when creation fails, so the run reports an error here instead
    // of calling through null.
    if (s_Device == nullptr)
    {
        state.SkipWithError("no Metal device");
        return;
    }
    const int format = int(GetGfxFormatForTextureFormat(kTexFormatRGBA32, false));
    // The same 64 handles serve each iteration, so passes after the first upload again to ids
    // already used.
    for (auto _ : state)
        for (TextureHandle texture : s_Textures)
            s_Device->UploadTexture2D(texture, 2, s_Data.data(), int(s_Data.size()), kSide, kSide, format, kLevels, 0,
                                      0);
    state.SetItemsProcessed(state.iterations() * kTextureCount);
}

void KitReplaceRegion(benchmark::State& state)
{
    MTLDevice* device = GetMetalDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no Metal device");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kTextureCount; ++i)
        {
            // Descriptor, texture and both releases sit inside the timed loop, so their cost
            // counts towards the kit's figure.
            MTLTextureDescriptor* descriptor =
                MTLTextureDescriptor::Texture2DDescriptor(MTLPixelFormatRGBA8Unorm, kSide, kSide, true);
            // The usage the device gives its textures, so both sides make the same images.
            descriptor->usage =
                MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget | MTLTextureUsagePixelFormatView;
            MTLTexture* texture = device->NewTexture(descriptor);
            descriptor->Release();
            const uint8_t* level = s_Data.data();
            for (int mip = 0; mip < kLevels; ++mip)
            {
                const uint32_t side = uint32_t(kSide >> mip);
                texture->ReplaceRegion(MTLRegion{{0, 0, 0}, {side, side, 1}}, uint32_t(mip), 0, level, side * 4,
                                       size_t(side) * side * 4);
                // Levels lie back to back in s_Data: level 1 starts at byte 262144, after 256 *
                // 256 * 4, and the nine levels take 349524 bytes together. The size_t cast makes
                // the product 64-bit on a 64-bit build.
                level += size_t(side) * side * 4;
            }
            texture->Release();
        }
    state.SetItemsProcessed(state.iterations() * kTextureCount);
}

void SetUp()
{
    TextureHandleTable::Create();
    // The provider is installed before the device is created, and TearDown deletes it only after
    // the device is gone.
    s_Provider = new HeadlessMetalProvider(16, 16);
    s_Provider->Install();
    s_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal(kGfxRendererMetal));
    if (s_Device == nullptr)
        std::fprintf(stderr, "no Metal device on lavapipe\n");
    s_Data.resize(TotalMipLevelsByteSize(kSide, kSide, kTexFormatRGBA32, kLevels));
    // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23. As 31 is odd, 256 neighbouring
    // bytes hold each value once.
    for (size_t i = 0; i < s_Data.size(); ++i)
        s_Data[i] = uint8_t(i * 31);
    // Only ids are taken here; pixels first go up in ThroughDevice.
    for (int i = 0; i < kTextureCount; ++i)
        s_Textures.push_back(GfxDevice::NextTextureID());
}

void TearDown()
{
    // Without a device there are no textures to delete, but the provider and the handle table
    // still have to go.
    if (s_Device != nullptr)
    {
        for (TextureHandle texture : s_Textures)
            s_Device->DeleteTexture(texture);
        VIREL_DELETE(s_Device, kMemGfxDevice);
    }
    delete s_Provider;
    TextureHandleTable::Destroy();
}
} // namespace

BENCHMARK(KitReplaceRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughDevice)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The two names must match the registered functions. With the kit at 10 ms, the limit of 1.2
    // allows the device 12 ms.
    DeclareBenchmarkComparisons({
        {"64 uploads of 256 x 256 RGBA32 textures with mips through the Metal device, time relative to the same kit "
         "replaceRegion: calls",
         "ThroughDevice", "KitReplaceRegion", kAtMost, 1.2},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
