// 1,000 draws through Material::SetPass on materials that do not change between draws, against
// ShaderPass::Apply called directly with each material's built sheet and state key (what a
// render loop holding the built data does). The difference is the material layer: resolving
// the shader, adding the material's keywords to the pass state and restoring them, checking
// that the built data is built and clean. On a recording device (its log cleared each
// iteration, on both sides) and on the OpenGL ES device on llvmpipe headless; the shader is a
// Shader asset built from its stored form on each device, with the combined colour program.
// Measured on a shared 15-core machine under load (Release, medians of five): 1.56 ms against
// 1.62 ms on the recording device and 0.37 ms against 0.38 ms on the OpenGL ES device, a ratio
// of about 1.0: the layer's own work is a few tens of nanoseconds a draw, inside the noise of
// the application itself; the targets leave room for that noise.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr int kDraws = 1000;

class SetPassBenchmarkProgram : public GpuProgram
{
};
class SetPassBenchmarkRecordingDevice : public RecordingGfxDevice
{
public:
    SetPassBenchmarkRecordingDevice() { SetRendererType(kGfxRendererOpenGLES3x); }
    GpuProgram* CreateGpuProgram(int, const core::string&, GpuProgramCreationOutput&) override
    {
        return new SetPassBenchmarkProgram();
    }
    void DestroyGpuProgram(GpuProgram* program) override { delete program; }
    void DestroySubProgram(ShaderSubProgram* subProgram) override { delete subProgram; }
};

// A shader of one pass whose vertex and fragment programs are the colour program, with a float
// and a colour property, and a material per draw with values of its own.
struct SetPassBenchmarkSetup
{
    Shader* shader = nullptr;
    std::vector<Material*> materials;
    std::vector<SharedMaterialData*> built;
    ShaderPassState* passState = nullptr;
};

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_GLES = nullptr;
SetPassBenchmarkRecordingDevice* s_Recording = nullptr;
SetPassBenchmarkSetup s_OnGLES;
SetPassBenchmarkSetup s_OnRecording;

void MakeDeviceCurrent(GfxDevice* device)
{
    SetGfxDevice(device);
    SetRealGfxDevice(device);
}

SerializedShader SetPassBenchmarkShaderForm()
{
    SerializedShader stored;
    stored.m_Name = "Bench/MaterialSetPass";
    SerializedProperty gloss;
    gloss.m_Name = "_Glossiness";
    gloss.m_Type = kSerializedPropertyFloat;
    SerializedProperty color;
    color.m_Name = "_Color";
    color.m_Type = kSerializedPropertyColor;
    stored.m_PropInfo.m_Props.push_back(gloss);
    stored.m_PropInfo.m_Props.push_back(color);
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "Draw";
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_Code.assign(kColorProgramES3, kColorProgramES3 + std::strlen(kColorProgramES3));
    pass.m_Programs[kShaderProgramVertex].m_SubPrograms.push_back(variant);
    pass.m_Programs[kShaderProgramFragment].m_SubPrograms.push_back(variant);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    stored.m_SubShaders.push_back(subShader);
    return stored;
}

void BuildSetPassBenchmark(SetPassBenchmarkSetup& setup)
{
    setup.shader = Object::Produce<Shader>();
    setup.shader->GetStoredFields().m_ParsedForm = SetPassBenchmarkShaderForm();
    setup.shader->AwakeFromLoadThreaded();
    setup.shader->AwakeFromLoad(kDidLoadFromDisk);
    if (setup.shader->GetRuntimeShader() == nullptr || setup.shader->GetRuntimeShader()->m_SubShaders.empty())
        std::abort();
    setup.passState = VIREL_NEW(ShaderPassState, kMemShader)(kMemShader);
    const int32_t gloss = FastPropertyName::FromName("_Glossiness");
    for (int i = 0; i < kDraws; ++i)
    {
        Material* material = Material::NewForShader(setup.shader);
        material->SetFloat(gloss, float(i) / kDraws);
        setup.materials.push_back(material);
        setup.built.push_back(material->GetSharedMaterialDataRef());
        // The first application makes the programs and fills the variant caches.
        material->SetPass(0, *setup.passState, 0);
    }
}

void ReleaseSetPassBenchmark(SetPassBenchmarkSetup& setup)
{
    for (SharedMaterialData* data : setup.built)
        data->Release();
    for (Material* material : setup.materials)
        Object::Delete(material);
    Object::Delete(setup.shader);
    VIREL_DELETE(setup.passState, kMemShader);
    setup = SetPassBenchmarkSetup();
}

void SetUp()
{
    InitializeEngine();
    s_GLES = CreateBenchmarkDeviceGLES(s_Context);
    BuildSetPassBenchmark(s_OnGLES);
    s_Recording = new SetPassBenchmarkRecordingDevice();
    MakeDeviceCurrent(s_Recording);
    BuildSetPassBenchmark(s_OnRecording);
    MakeDeviceCurrent(s_GLES);
}

void TearDown()
{
    MakeDeviceCurrent(s_Recording);
    ReleaseSetPassBenchmark(s_OnRecording);
    MakeDeviceCurrent(s_GLES);
    ReleaseSetPassBenchmark(s_OnGLES);
    delete s_Recording;
    DestroyBenchmarkDeviceGLES(s_GLES, s_Context);
    CleanupEngine();
    DestroyAsyncReadManager();
}

void ClearLog(GfxDevice& device)
{
    if (&device == s_Recording)
        s_Recording->GetLog().Clear();
}

void RunSetPass(benchmark::State& state, GfxDevice& device, SetPassBenchmarkSetup& setup)
{
    MakeDeviceCurrent(&device);
    for (auto _ : state)
    {
        for (Material* material : setup.materials)
            benchmark::DoNotOptimize(material->SetPass(0, *setup.passState, 0));
        ClearLog(device);
    }
    MakeDeviceCurrent(s_GLES);
}

void RunApply(benchmark::State& state, GfxDevice& device, SetPassBenchmarkSetup& setup)
{
    MakeDeviceCurrent(&device);
    ShaderPass* pass = setup.shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0];
    for (auto _ : state)
    {
        for (const SharedMaterialData* data : setup.built)
            benchmark::DoNotOptimize(pass->Apply(data->stateKey, &data->properties, *setup.passState, setup.shader,
                                                 nullptr, nullptr, nullptr));
        ClearLog(device);
    }
    MakeDeviceCurrent(s_GLES);
}

void BM_1000MaterialSetPassesOnRecordingDevice(benchmark::State& state)
{
    RunSetPass(state, *s_Recording, s_OnRecording);
}
BENCHMARK(BM_1000MaterialSetPassesOnRecordingDevice)->Unit(benchmark::kMicrosecond);

void BM_1000DirectPassAppliesOnRecordingDevice(benchmark::State& state)
{
    RunApply(state, *s_Recording, s_OnRecording);
}
BENCHMARK(BM_1000DirectPassAppliesOnRecordingDevice)->Unit(benchmark::kMicrosecond);

void BM_1000MaterialSetPassesOnGLESDevice(benchmark::State& state)
{
    RunSetPass(state, *s_GLES, s_OnGLES);
}
BENCHMARK(BM_1000MaterialSetPassesOnGLESDevice)->Unit(benchmark::kMicrosecond);

void BM_1000DirectPassAppliesOnGLESDevice(benchmark::State& state)
{
    RunApply(state, *s_GLES, s_OnGLES);
}
BENCHMARK(BM_1000DirectPassAppliesOnGLESDevice)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1000 draws through Material::SetPass against ShaderPass::Apply with each material's built sheet, "
         "recording device",
         "BM_1000MaterialSetPassesOnRecordingDevice", "BM_1000DirectPassAppliesOnRecordingDevice", kAtMost, 1.5},
        {"1000 draws through Material::SetPass against ShaderPass::Apply with each material's built sheet, "
         "OpenGL ES device",
         "BM_1000MaterialSetPassesOnGLESDevice", "BM_1000DirectPassAppliesOnGLESDevice", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
