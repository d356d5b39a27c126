// 1,000 mesh draws executed from a rendering command buffer at a camera event (the event list's
// execution, its buffer's one mesh entry and one material, a DrawMesh record per draw with its
// own matrix), against the same 1,000 draws issued directly on the device: the world matrix, the
// material's pass applied from its built data and the mesh's draw. On the OpenGL ES device on
// llvmpipe headless; a frame: begin, clear, the 1,000 triangles, end, wait for GL. The triangles
// are a few pixels large, so what is compared is the buffer's own work per draw (reading the
// record, its checks, the keyword set of the draw) beside the same device work.
// Measured on a shared 15-core machine under heavy load (Release): 3.84 ms against 3.58 ms a
// frame, a ratio of 1.07; last, at a load average of 38 (medians of three): 2.99 ms against
// 2.89 ms, 1.03 (1.16 in a single run at a load average of 51).
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/RenderEventCommandBuffers.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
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
constexpr int kEvent = 20;

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
Shader* s_Shader = nullptr;
Material* s_Material = nullptr;
SharedMaterialData* s_Built = nullptr;
Mesh* s_Mesh = nullptr;
ShaderPassState* s_PassState = nullptr;
RenderEventCommandBuffers* s_Events = nullptr;
std::vector<Matrix4x4f> s_Matrices;

SerializedShader ColorShaderForm()
{
    SerializedShader stored;
    stored.m_Name = "Bench/CommandBufferColor";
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

Mesh* SmallTriangle()
{
    Mesh* mesh = CreateMeshFromScript();
    const Vector3f vertices[] = {Vector3f(0, 0, 0), Vector3f(0.02f, 0, 0), Vector3f(0, 0.02f, 0)};
    const ColorRGBA32 colors[] = {ColorRGBA32(64, 192, 255, 255), ColorRGBA32(64, 192, 255, 255),
                                  ColorRGBA32(64, 192, 255, 255)};
    const uint32_t indices[] = {0, 1, 2};
    if (!mesh->SetVertices(vertices, 3) || !mesh->SetIndices(0, indices, 3, kPrimitiveTriangles))
        std::abort();
    mesh->SetColors32(colors, 3);
    mesh->RecalculateBounds();
    mesh->UploadIfDirty();
    return mesh;
}

// The buffer: the material, the mesh entry and one DrawMesh record per matrix.
RenderingCommandBuffer* MeshDrawsBuffer()
{
    RenderingCommandBuffer* buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    buffer->SetName("Bench mesh draws");
    buffer->materialIds.push_back(s_Material->GetInstanceID());
    buffer->rendererEntries.push_back(CommandBufferRendererEntry{0, uint32_t(s_Mesh->GetInstanceID()), 0, 0});
    for (const Matrix4x4f& matrix : s_Matrices)
    {
        const size_t record = (buffer->stream.size() + 3) & ~size_t(3);
        const size_t payload = RenderCommandPayloadOffset(kRenderCommandDrawMesh, record);
        buffer->stream.resize_initialized(payload + kRenderCommandPayloadSizes[kRenderCommandDrawMesh], 0);
        uint8_t* bytes = buffer->stream.data();
        const uint32_t code = kRenderCommandDrawMesh;
        const uint32_t material = 0, entry = 0;
        const int16_t subMesh = 0, pass = 0;
        const int32_t block = -1;
        std::memcpy(bytes + record, &code, 4);
        std::memcpy(bytes + payload, matrix.m_Data, 64);
        std::memcpy(bytes + payload + 64, &material, 4);
        std::memcpy(bytes + payload + 68, &subMesh, 2);
        std::memcpy(bytes + payload + 70, &pass, 2);
        std::memcpy(bytes + payload + 72, &block, 4);
        std::memcpy(bytes + payload + 76, &entry, 4);
    }
    return buffer;
}

void SetUp()
{
    InitializeEngine();
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Shader = Object::Produce<Shader>();
    s_Shader->GetStoredFields().m_ParsedForm = ColorShaderForm();
    s_Shader->AwakeFromLoadThreaded();
    s_Shader->AwakeFromLoad(kDidLoadFromDisk);
    if (s_Shader->GetRuntimeShader() == nullptr || s_Shader->GetRuntimeShader()->m_SubShaders.empty())
        std::abort();
    s_Material = Material::NewForShader(s_Shader);
    s_Built = s_Material->GetSharedMaterialDataRef();
    s_PassState = VIREL_NEW(ShaderPassState, kMemShader)(kMemShader);
    s_Mesh = SmallTriangle();
    for (int i = 0; i < kDraws; ++i)
    {
        Matrix4x4f matrix = Matrix4x4f::identity;
        matrix.Get(0, 3) = -0.95f + 0.06f * float(i % 32);
        matrix.Get(1, 3) = -0.95f + 0.06f * float(i / 32);
        s_Matrices.push_back(matrix);
    }
    s_Events = VIREL_NEW(RenderEventCommandBuffers, kMemRenderer)(25);
    RenderingCommandBuffer* buffer = MeshDrawsBuffer();
    if (!s_Events->Add(kEvent, buffer, ~0u))
        std::abort();
    buffer->Release();
}

void TearDown()
{
    VIREL_DELETE(s_Events, kMemRenderer);
    s_Built->Release();
    Object::Delete(s_Material);
    Object::Delete(s_Mesh);
    Object::Delete(s_Shader);
    VIREL_DELETE(s_PassState, kMemShader);
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    CleanupEngine();
    DestroyAsyncReadManager();
}

const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

template <typename Draws> void RunFrames(benchmark::State& state, Draws draws)
{
    GfxDeviceGLES& device = *s_Device;
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        draws();
        state.counters["draw_calls_per_frame"] = static_cast<double>(device.GetFrameStats().m_Draw.drawCalls);
        device.EndFrame();
        device.FinishRendering();
    }
    if (state.counters["draw_calls_per_frame"] != double(kDraws))
        state.SkipWithError("the frame did not draw every triangle");
}

void BM_1000MeshDrawsFromACommandBuffer(benchmark::State& state)
{
    RunFrames(state, [] { s_Events->Execute(kEvent, ~0u, *s_PassState, nullptr); });
}
BENCHMARK(BM_1000MeshDrawsFromACommandBuffer)->Unit(benchmark::kMicrosecond);

void BM_1000MeshDrawsIssuedDirectly(benchmark::State& state)
{
    ShaderPass& pass = *s_Shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0];
    RunFrames(state,
              [&pass]
              {
                  for (const Matrix4x4f& matrix : s_Matrices)
                  {
                      s_Device->SetWorldMatrix(matrix);
                      const int channels = Material::ApplySharedMaterialDataPass(*s_Built, *s_PassState, s_Shader, pass,
                                                                                 nullptr, nullptr, nullptr);
                      if (channels != -1)
                          DrawMeshSubset(uint32_t(channels), *s_Mesh, 0);
                  }
              });
}
BENCHMARK(BM_1000MeshDrawsIssuedDirectly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1,000 mesh draws executed from a command buffer at a camera event against the same draws issued "
         "directly, OpenGL ES device",
         "BM_1000MeshDrawsFromACommandBuffer", "BM_1000MeshDrawsIssuedDirectly", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
