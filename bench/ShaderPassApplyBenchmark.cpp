// 1,000 applications of one shader pass through ShaderPass::Apply against the device calls that
// Apply ends in, made directly: the programs with parameter values written beforehand
// (SetShadersThreadable), then the blend, depth, raster and stencil states of the pass's cache
// entry. On a recording device (whose log is cleared each iteration, on both sides) and on the
// OpenGL ES device on llvmpipe headless. Apply does more than the raw calls: it counts the pass
// change, chooses the variants (a cache lookup per stage), writes the values of both stages into
// a temporary buffer and finds the cache entry; the targets allow for that. Measured on a shared
// 15-core machine (Release): about 1.4 ms against 0.48 ms on the recording device (ratio 3.0)
// and 0.28 ms against 0.07 ms on the OpenGL ES device (ratio 4.0), where the direct side only
// rebinds an unchanged program and unchanged states.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderProgram.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
constexpr int kApplications = 1000;

// A recording device that makes programs, so that the variants have one.
class ApplyBenchmarkProgram : public GpuProgram
{
};
class ApplyBenchmarkRecordingDevice : public RecordingGfxDevice
{
public:
    GpuProgram* CreateGpuProgram(int, const core::string&, GpuProgramCreationOutput&) override
    {
        return new ApplyBenchmarkProgram();
    }
    void DestroyGpuProgram(GpuProgram* program) override { delete program; }
    void DestroySubProgram(ShaderSubProgram* subProgram) override { delete subProgram; }
};

struct ApplyBenchmarkSetup
{
    ShaderPass* pass = nullptr;
    ShaderPropertySheet* sheet = nullptr;
    ShaderPassState* passState = nullptr;
    dynamic_array<int32_t> propertyIDs{kMemShader};
};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_GLES = nullptr;
ApplyBenchmarkRecordingDevice* s_Recording = nullptr;
ApplyBenchmarkSetup s_OnGLES;
ApplyBenchmarkSetup s_OnRecording;

void MakeDeviceCurrent(GfxDevice* device)
{
    SetGfxDevice(device);
    SetRealGfxDevice(device);
}

// A pass whose vertex and fragment slots hold the combined colour program, with one variant
// each, its entry 0 made on the current device and the variants' programs made.
void BuildApplyBenchmarkPass(ApplyBenchmarkSetup& setup)
{
    setup.pass = VIREL_NEW(ShaderPass, kMemShader)();
    for (int stage = 1; stage <= 2; ++stage)
    {
        ShaderProgram* program = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, 1, stage);
        program->AddSubProgram(new ShaderSubProgram(
            "apply benchmark", kGpuProgramGLES3, reinterpret_cast<const uint8_t*>(kColorProgramES3),
            sizeof(kColorProgramES3) - 1, &setup.propertyIDs, ShaderKeywordSet()));
        program->GetSubProgram(0)->EnsureGpuProgram();
        if (program->GetSubProgram(0)->GetGpuProgram() == nullptr)
            std::abort();
        setup.pass->m_State.SetProgram(stage, program);
        program->Release();
    }
    setup.sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    setup.passState = VIREL_NEW(ShaderPassState, kMemShader)(kMemShader);
    setup.pass->m_State.PrepareStateCache(0, setup.sheet, &setup.passState->GetProperties());
    // The first choice fills the variant caches.
    ShaderSubProgram* chosen[kShaderStageCount];
    setup.pass->m_State.ChooseSubPrograms(nullptr, chosen, *setup.passState);
}

void ReleaseApplyBenchmarkPass(ApplyBenchmarkSetup& setup)
{
    setup.pass->Release();
    setup.sheet->Release();
    VIREL_DELETE(setup.passState, kMemShader);
}

void SetUp()
{
    s_GLES = CreateBenchmarkDeviceGLES(s_Context);
    BuildApplyBenchmarkPass(s_OnGLES);
    s_Recording = new ApplyBenchmarkRecordingDevice();
    MakeDeviceCurrent(s_Recording);
    BuildApplyBenchmarkPass(s_OnRecording);
    MakeDeviceCurrent(s_GLES);
}

void TearDown()
{
    MakeDeviceCurrent(s_Recording);
    ReleaseApplyBenchmarkPass(s_OnRecording);
    MakeDeviceCurrent(s_GLES);
    ReleaseApplyBenchmarkPass(s_OnGLES);
    delete s_Recording;
    DestroyBenchmarkDeviceGLES(s_GLES, s_Context);
}

void RunApply(benchmark::State& state, GfxDevice& device, ApplyBenchmarkSetup& setup)
{
    MakeDeviceCurrent(&device);
    RecordingGfxDevice* recording = &device == s_Recording ? s_Recording : nullptr;
    for (auto _ : state)
    {
        for (int i = 0; i < kApplications; ++i)
            benchmark::DoNotOptimize(
                setup.pass->Apply(0, setup.sheet, *setup.passState, nullptr, nullptr, nullptr, nullptr));
        if (recording != nullptr)
            recording->GetLog().Clear();
    }
    MakeDeviceCurrent(s_GLES);
}

void RunDirect(benchmark::State& state, GfxDevice& device, ApplyBenchmarkSetup& setup)
{
    MakeDeviceCurrent(&device);
    RecordingGfxDevice* recording = &device == s_Recording ? s_Recording : nullptr;
    ShaderSubProgram* chosen[kShaderStageCount];
    setup.pass->m_State.ChooseSubPrograms(nullptr, chosen, *setup.passState);
    GpuProgram* programs[kGfxShaderStageCount];
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount];
    size_t offsets[kGfxShaderStageCount];
    dynamic_array<uint8_t> values(kMemTempAlloc);
    GraphicsHelper::PrepareShaderParameters(values, programs, layouts, offsets, chosen, setup.sheet,
                                            &setup.passState->GetProperties());
    const ShaderStateCacheEntry& entry = setup.pass->m_State.m_StateCache[0];
    GfxThreadableDevice& threadable = static_cast<GfxThreadableDevice&>(device);
    for (auto _ : state)
    {
        for (int i = 0; i < kApplications; ++i)
        {
            threadable.SetShadersThreadable(programs, layouts, values.data());
            device.SetBlendState(entry.blend);
            device.SetDepthState(entry.depth);
            device.SetRasterState(entry.raster);
            device.SetStencilState(entry.stencil, 0);
        }
        if (recording != nullptr)
            recording->GetLog().Clear();
    }
    MakeDeviceCurrent(s_GLES);
}

void BM_1000PassAppliesOnRecordingDevice(benchmark::State& state)
{
    RunApply(state, *s_Recording, s_OnRecording);
}
BENCHMARK(BM_1000PassAppliesOnRecordingDevice)->Unit(benchmark::kMicrosecond);

void BM_1000DirectPassCallsOnRecordingDevice(benchmark::State& state)
{
    RunDirect(state, *s_Recording, s_OnRecording);
}
BENCHMARK(BM_1000DirectPassCallsOnRecordingDevice)->Unit(benchmark::kMicrosecond);

void BM_1000PassAppliesOnGLESDevice(benchmark::State& state)
{
    RunApply(state, *s_GLES, s_OnGLES);
}
BENCHMARK(BM_1000PassAppliesOnGLESDevice)->Unit(benchmark::kMicrosecond);

void BM_1000DirectPassCallsOnGLESDevice(benchmark::State& state)
{
    RunDirect(state, *s_GLES, s_OnGLES);
}
BENCHMARK(BM_1000DirectPassCallsOnGLESDevice)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1000 pass applications through ShaderPass::Apply against the same calls made directly, recording device",
         "BM_1000PassAppliesOnRecordingDevice", "BM_1000DirectPassCallsOnRecordingDevice", kAtMost, 4.0},
        {"1000 pass applications through ShaderPass::Apply against the same calls made directly, OpenGL ES device",
         "BM_1000PassAppliesOnGLESDevice", "BM_1000DirectPassCallsOnGLESDevice", kAtMost, 5.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
