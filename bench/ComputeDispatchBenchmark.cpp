// 1,000 dispatches of a small kernel (the fill kernel: four threads writing a buffer by index from
// a constant buffer) through ComputeShader, against the same device calls made directly (begin
// compute, constants, resources, the debug marker, dispatch), on the Metal device over lavapipe
// and on the OpenGL ES device at OpenGL ES 3.1 on llvmpipe. Each iteration ends waiting for the
// device to finish, in both forms alike. The ratio says what ComputeShader's name lookups,
// binding records and dirty bits add to a dispatch.

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ComputeKernels.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// Dispatches per benchmark iteration, with one wait for the device at the end of each batch. The
// comparison texts in main spell the number out, so change both together.
const int kDispatches = 1000;

// One device's shader, its buffer and the records its direct calls take.
struct DeviceRun
{
    GfxDevice* device = nullptr;
    std::unique_ptr<ComputeShader> shader;
    std::unique_ptr<ComputeBuffer> output;
    // Name id of the kernel's output buffer, filled in by BuildShader.
    int data = 0;
};

DeviceRun s_Metal;
DeviceRun s_GLES;
HeadlessMetalProvider* s_Provider = nullptr;
EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_GLESDevice = nullptr;

// Both devices live side by side for the whole run, so each benchmark, the Metal build and each
// half of the teardown switch here first. ComputeShader and ComputeBuffer are never handed a
// device.
void MakeCurrent(DeviceRun& run)
{
    // OpenGL ES calls act on the thread's current context, so it has to be in place before the
    // device is used. The Metal device needs none.
    if (run.device == s_GLESDevice)
        EAGLContext::SetCurrent(s_Context);
    SetRealGfxDevice(run.device);
    SetGfxDevice(run.device);
}

// The fill shader for the current device, its output bound.
void BuildShader(DeviceRun& run, bool metal)
{
    run.shader.reset(new ComputeShader());
    run.shader->GetVariants().emplace_back();
    ComputeShaderVariant& variant = run.shader->GetVariants().back();
    variant.rendererType = int(run.device->GetRenderer());
    variant.level = metal ? 0 : GetGraphicsCaps().glContextLevel;
    variant.constantBuffers.emplace_back();
    variant.constantBuffers.back().nameId = FastPropertyName::FromName("Constants");
    // The same 16 bytes DeviceCalls uploads, although scale is the only value written.
    variant.constantBuffers.back().byteSize = 16;
    variant.constantBuffers.back().params.push_back({FastPropertyName::FromName("scale"), 0, 0, 1, 1});
    variant.kernels.emplace_back();
    ComputeShaderKernel& kernel = variant.kernels.back();
    const std::vector<uint8_t> code =
        ComputeKernels::Program(metal, ComputeKernels::kFillGLES, ComputeKernels::kFillMetal, 4);
    kernel.code.assign(code.data(), code.data() + code.size());
    kernel.constantBuffers.push_back({FastPropertyName::FromName("Constants"), 0});
    run.data = FastPropertyName::FromName("data");
    // Slot 1 here and slot 0 for the constants are repeated by hand in DeviceCalls; the two must
    // stay equal or the direct calls bind the wrong slots.
    kernel.randomWrites.push_back({run.data, 1});
    // Runs once the variant is fully described, and before SetBuffer and GetKernelBinding address
    // kernel 0.
    run.shader->CreateKernels();
    // Four elements of four bytes, one for each of the kernel's four threads.
    run.output.reset(new ComputeBuffer(4, 4, kComputeBufferDefault));
    run.shader->SetBuffer(0, run.data, run.output->GetHandle());
    // Stops the run here because DeviceCalls hands this program straight to the device without a
    // check of its own.
    if (run.shader->GetKernelBinding(0).program == nullptr)
    {
        std::fprintf(stderr, "the fill kernel was refused\n");
        std::abort();
    }
}

void ThroughComputeShader(benchmark::State& state, DeviceRun& run)
{
    MakeCurrent(run);
    // Looked up once outside the timed loop, so hashing the string is not part of the measured
    // cost.
    const int scale = FastPropertyName::FromName("scale");
    float value = 1.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kDispatches; ++i)
        {
            // A new value before each dispatch, matching block[0] in DeviceCalls: both start at 1
            // and first dispatch with 2.
            value += 1.0f;
            run.shader->SetValue(scale, 4, &value);
            run.shader->Dispatch(0, 1, 1, 1);
        }
        run.device->FinishRendering();
    }
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

void DeviceCalls(benchmark::State& state, DeviceRun& run)
{
    MakeCurrent(run);
    // Borrows the program and output buffer of the ComputeShader run, so both forms run the same
    // kernel on the same memory and only the route to the device differs.
    const ComputeKernelBinding& binding = run.shader->GetKernelBinding(0);
    float block[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    const uint32_t sizes[1] = {16};
    const uint32_t offsets[1] = {0};
    const int bindings[1] = {0};
    ComputeBufferHandle handles[1] = {};
    // Created before the loop and destroyed after it, so that only updates of the constant buffer
    // are timed.
    run.device->CreateComputeConstantBuffers(1, sizes, handles);
    const ComputeRandomWriteSlot write = ComputeRandomWriteSlot::Buffer(run.output->GetHandle(), 1);
    // randomWrites keeps a pointer to this local, which therefore has to outlive the loop.
    ComputeTextureBindings textures;
    ComputeBufferBindings buffers;
    ComputeRandomWriteBindings randomWrites;
    randomWrites.count = 1;
    randomWrites.targets = &write;
    for (auto _ : state)
    {
        for (int i = 0; i < kDispatches; ++i)
        {
            block[0] += 1.0f;
            run.device->SetComputeProgram(binding.program);
            run.device->UpdateComputeConstantBuffers(1, handles, 1u, reinterpret_cast<const uint8_t*>(block), sizes,
                                                     offsets, bindings);
            run.device->SetComputeResources(textures, buffers, randomWrites);
            run.device->NotifyComputeDispatch(nullptr, 0, 1, 1, 1);
            run.device->DispatchComputeProgram(binding.program, 1, 1, 1);
        }
        run.device->FinishRendering();
    }
    run.device->DestroyComputeConstantBuffers(1, handles);
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

// BENCHMARK registers functions that take the state alone, so each device and form has its own
// wrapper, and the wrapper's name becomes the benchmark's name.
void MetalThroughComputeShader(benchmark::State& state)
{
    ThroughComputeShader(state, s_Metal);
}
void MetalDeviceCalls(benchmark::State& state)
{
    DeviceCalls(state, s_Metal);
}
void GLESThroughComputeShader(benchmark::State& state)
{
    ThroughComputeShader(state, s_GLES);
}
void GLESDeviceCalls(benchmark::State& state)
{
    DeviceCalls(state, s_GLES);
}

void SetUp()
{
    TextureHandleTable::Create();
    // The shell's OpenGL ES 3.1 selection, for the context's compute level.
    static const GfxDevicePlatformHooks kSelection = {[] { return 4; }, nullptr, nullptr, nullptr, nullptr};
    // Installed before the OpenGL ES device is created, as the selection affects its context. The
    // table is static so its address stays valid after SetUp returns.
    SetGfxDevicePlatformHooks(&kSelection);
    s_GLESDevice = CreateBenchmarkDeviceGLES(s_Context);
    s_GLES.device = s_GLESDevice;
    if ((GetGraphicsCaps().shaderCapabilityBits & 0x4000u) == 0)
    {
        std::fprintf(stderr, "no compute on the OpenGL ES device\n");
        std::abort();
    }
    BuildShader(s_GLES, false);

    s_Provider = new HeadlessMetalProvider(16, 16);
    // The provider goes in before the Metal device is created and is deleted only after that
    // device.
    s_Provider->Install();
    s_Metal.device = CreateGfxDeviceMetal(kGfxRendererMetal);
    if (s_Metal.device == nullptr)
    {
        std::fprintf(stderr, "no Metal device on lavapipe\n");
        std::abort();
    }
    MakeCurrent(s_Metal);
    BuildShader(s_Metal, true);
}

// The buffers and shaders sit in globals, so they are reset explicitly while their own device is
// current and still exists. The texture handle table, created before both devices, goes last.
void TearDown()
{
    MakeCurrent(s_Metal);
    s_Metal.output.reset();
    s_Metal.shader.reset();
    VIREL_DELETE(s_Metal.device, kMemGfxDevice);
    delete s_Provider;
    MakeCurrent(s_GLES);
    s_GLES.output.reset();
    s_GLES.shader.reset();
    DestroyBenchmarkDeviceGLES(s_GLESDevice, s_Context);
    TextureHandleTable::Destroy();
}
} // namespace

// With 1,000 dispatches an iteration, a reading of 1 ms means 1 microsecond per dispatch.
BENCHMARK(MetalDeviceCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(MetalThroughComputeShader)->Unit(benchmark::kMillisecond);
BENCHMARK(GLESDeviceCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(GLESThroughComputeShader)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Each entry names the measured benchmark, then its baseline. With a limit of 1.1, a baseline
    // of 10 ms allows at most 11 ms. The names are plain strings, so renaming a wrapper means
    // changing them here too.
    DeclareBenchmarkComparisons({
        {"1,000 dispatches of a small kernel through ComputeShader on the Metal device, time relative to the same "
         "device calls made directly",
         "MetalThroughComputeShader", "MetalDeviceCalls", kAtMost, 1.1},
        {"1,000 dispatches of a small kernel through ComputeShader on the OpenGL ES device, time relative to the same "
         "device calls made directly",
         "GLESThroughComputeShader", "GLESDeviceCalls", kAtMost, 1.1},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
