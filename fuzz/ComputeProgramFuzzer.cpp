// Feeds arbitrary bytes to the compute program blob reader and, as a loader's records, to a
// compute shader on the null device: constant buffers of any size with values at any offset,
// kernels with any number of slots, bindings to buffers that may not exist, then values, textures,
// buffers and dispatches by the names and kernel indices the input gives. Nothing may read or
// write outside the shader's data block, and a value lands only where the whole of it fits.

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Reads the input front to back; zeros once it runs out.
struct Reader
{
    const uint8_t* at;
    size_t left;
    int32_t Int()
    {
        int32_t value = 0;
        const size_t n = left < 4 ? left : 4;
        std::memcpy(&value, at, n);
        at += n;
        left -= n;
        return value;
    }
    uint8_t Byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *at++;
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    SetGfxDevice(CreateNullGfxDevice(kGfxRendererNull));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const std::vector<uint8_t> blob(input, input + size);
    MetalComputeBlob parts = {};
    const bool parsed = ParseMetalComputeBlob(blob.data(), blob.size(), &parts);
    FuzzCheck(parsed == (size >= 12));
    if (parsed)
        FuzzCheck(parts.source == reinterpret_cast<const char*>(blob.data()) && parts.sourceLength == size - 12);

    Reader in = {input, size};
    ComputeShader shader;
    shader.GetVariants().emplace_back();
    ComputeShaderVariant& variant = shader.GetVariants().back();
    variant.rendererType = int(GetGfxDevice().GetRenderer());
    const int buffers = in.Byte() % 20;
    for (int b = 0; b < buffers; ++b)
    {
        variant.constantBuffers.emplace_back();
        ComputeShaderConstantBuffer& buffer = variant.constantBuffers.back();
        buffer.nameId = in.Byte() % 8;
        buffer.byteSize = in.Int() % 70000;
        const int params = in.Byte() % 6;
        for (int p = 0; p < params; ++p)
            buffer.params.push_back({in.Byte() % 8, in.Int(), in.Int() % 64, in.Byte() % 5, in.Byte() % 5});
    }
    const int kernels = in.Byte() % 4;
    for (int k = 0; k < kernels; ++k)
    {
        variant.kernels.emplace_back();
        ComputeShaderKernel& kernel = variant.kernels.back();
        kernel.nameId = in.Byte() % 8;
        for (int i = in.Byte() % 20; i > 0; --i)
            kernel.constantBuffers.push_back({in.Byte() % 10, in.Int() % 40});
        for (dynamic_array<ComputeShaderSlot>* list :
             {&kernel.textures, &kernel.samplers, &kernel.buffers, &kernel.randomWrites})
            for (int i = in.Byte() % 20; i > 0; --i)
            {
                ComputeShaderSlot slot;
                slot.nameId = in.Byte() % 8;
                slot.bindPoint = in.Int();
                slot.counterBinding = in.Int() % 40;
                list->push_back(slot);
            }
        for (int i = in.Byte() % 4; i > 0; --i)
            kernel.looseParams.push_back({in.Byte() % 8, in.Int(), 0, 1, 1, 1});
        kernel.code.push_back(in.Byte());
    }
    shader.CreateKernels();

    std::vector<uint8_t> value(256);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = uint8_t(i);
    while (in.left > 0)
    {
        const int name = in.Byte() % 8;
        const int kernel = int(in.Byte() % 6) - 1;
        switch (in.Byte() % 5)
        {
        case 0:
        {
            const std::vector<uint8_t> before(shader.GetDataBlock().begin(), shader.GetDataBlock().end());
            const int count = in.Byte();
            if (!shader.SetValue(name, count, value.data()))
                FuzzCheck(before.size() == shader.GetDataBlock().size() &&
                          std::equal(before.begin(), before.end(), shader.GetDataBlock().begin()));
            break;
        }
        case 1:
            shader.SetTexture(kernel, name, TextureHandle(uint32_t(in.Int())), in.Int());
            break;
        case 2:
            shader.SetBuffer(kernel, name, ComputeBufferHandle(uint32_t(in.Int())));
            break;
        case 3:
            shader.Dispatch(kernel, in.Int(), in.Int(), in.Int());
            break;
        default:
            shader.DispatchIndirect(kernel, ComputeBufferHandle(uint32_t(in.Int())), uint32_t(in.Int()));
            break;
        }
    }
    return 0;
}
