// 1,000 small sprites (quads of 4 vertices and 6 indices, each its own renderer at its own place,
// tinted and some flipped) drawn on the OpenGL ES device on llvmpipe headless through the sprite
// nodes' batch callback, which merges them into device dynamic batches with colour and flips
// baked into the vertices; against the same quads, already in world space, written into one
// dynamic-VBO chunk and drawn with one call. The nodes are prepared once, as culling would; a
// frame is begin, clear, the draw, end and a wait for GL.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int kSprites = 1000;
// Bits 0 and 2 of the vertex channel mask. The sprite callback, the plain vertex format and the
// direct chunk draw are all given this value, so both paths feed the program the same two
// attributes.
constexpr uint32_t kPositionAndColor = 0x5u;
// RunFrames sets identity view and projection, so this is in clip units. A quad is 0.02 wide while
// PlaceOf spaces centres 0.05 by 0.075, so no two quads overlap.
constexpr float kHalfSide = 0.01f;

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
GpuProgram* s_Program = nullptr;
std::unique_ptr<GpuProgramParamLayout> s_Layout;
bool s_OwnScheduler = false;
// Kept in creation order (texture, sprite, then game objects). TearDown walks it backwards, so the
// renderers go before the sprite they show, and the sprite before its texture.
std::vector<Object*> s_Objects;
std::unique_ptr<RenderNodeQueue> s_Queue;
// One entry per node of s_Queue, built once in SetUp and handed whole to the batch callback every
// frame.
std::vector<BatchDrawEntry> s_Run;
std::unique_ptr<StaticVertexFormat> s_PlainFormat;

// Copied byte for byte into the vertex chunk, so the member order and the 16-byte size have to
// agree with what s_PlainFormat declares for kPositionAndColor.
struct PlainVertex
{
    float position[3];
    uint32_t color;
};
std::vector<PlainVertex> s_PlainVertices;
std::vector<uint16_t> s_PlainIndices;

// Fills a grid of 40 columns and 25 rows from the lower left. For example, i = 999 is column 39,
// row 24, which gives x = 1.0 and y = 0.85. Both paths take their places from here, so they cover
// the same pixels.
Vector3f PlaceOf(int i)
{
    return Vector3f(-0.95f + 0.05f * float(i % 40), -0.95f + 0.075f * float(i / 40), 0.0f);
}

// Writes the quad straight into the sprite's render data. A single sprite serves all the
// renderers, which lets their nodes share one texture and mesh and differ only in transform, tint
// and flip.
Sprite* MakeSprite()
{
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1);
    s_Objects.push_back(texture);
    Sprite* sprite = Object::Produce<Sprite>();
    s_Objects.push_back(sprite);
    sprite->SetRect(Rectf(0, 0, 4, 4));
    // 4 / 0.02 = 200 pixels per unit, so the 4-pixel rect measures 0.02 units, the same side as
    // the corners written below.
    sprite->SetPixelsToUnits(4.0f / (2.0f * kHalfSide));
    sprite->SetPivot(Vector2f(0.5f, 0.5f));
    SpriteRenderData& data = sprite->GetRenderData();
    data.texture = PPtr<Texture2D>(texture);
    data.textureRect = Rectf(0, 0, 4, 4);
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    SharedMeshContents& mesh = data.GetMesh();
    mesh.vertexData.Resize(4, channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
    uint32_t stride = 0;
    uint8_t* at = mesh.vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
    // Bit 0 of the corner number selects right and bit 1 selects top. The plain path in SetUp
    // numbers its corners the same way, so the same six indices fit both.
    const float corners[4][3] = {
        {-kHalfSide, -kHalfSide, 0}, {kHalfSide, -kHalfSide, 0}, {-kHalfSide, kHalfSide, 0}, {kHalfSide, kHalfSide, 0}};
    for (const auto& corner : corners)
    {
        std::memcpy(at, corner, sizeof(corner));
        // Positions share one stream with the texture coordinates, so the next position lies a
        // whole vertex further on, not sizeof(corner) bytes.
        at += stride;
    }
    // Two triangles that share the diagonal from corner 0 to corner 3 and wind the same way.
    const uint16_t indices[6] = {0, 2, 3, 0, 3, 1};
    mesh.indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices),
                            reinterpret_cast<const uint8_t*>(indices) + sizeof(indices));
    SubMesh subMesh;
    subMesh.indexCount = 6;
    subMesh.vertexCount = 4;
    mesh.subMeshes.push_back(subMesh);
    sprite->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return sprite;
}

void SetUp()
{
    InitializeEngine();
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    // A scheduler that already exists is used as it is, and s_OwnScheduler stays false so that
    // TearDown leaves it running.
    if (GetJobScheduler() == nullptr)
        s_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    s_Program = CompileBenchmarkProgram(*s_Device, kColorProgramES3, s_Layout);

    Sprite* sprite = MakeSprite();
    std::vector<int32_t> handles;
    for (int i = 0; i < kSprites; ++i)
    {
        GameObject* go = CreateGameObject("Sprite", {"Transform", "SpriteRenderer"});
        s_Objects.push_back(go);
        static_cast<Transform*>(go->GetTransformComponent())->SetPosition(PlaceOf(i));
        SpriteRenderer* renderer = go->QueryComponent<SpriteRenderer>();
        // The renderers need no material, because RunFrames binds the colour program itself before
        // either draw.
        renderer->SetMaterialCount(0);
        renderer->SetSprite(sprite->GetInstanceID());
        // Seven tints in rotation, differing in red only: i = 10 gives 3/7, about 0.43.
        renderer->SetColor(ColorRGBA(float(i % 7) / 7.0f, 1.0f, 0.5f, 1.0f));
        // Every third sprite, 334 of the 1,000, is mirrored in x, so the batch has to mix both
        // windings.
        renderer->SetFlips(i % 3 == 0, false);
        renderer->EnsureTransformDataUpdated();
        handles.push_back(renderer->GetSceneHandle());
    }
    s_Queue.reset(new RenderNodeQueue(kMemRenderer));
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // Only the first source has renderers; the remaining array elements are value-initialised. The
    // list points into handles, which has to stay unchanged until the nodes are prepared.
    IndexList lists[kRenderNodeSourceCount] = {IndexList{handles.data(), uint32_t(handles.size())}};
    RenderNodeSource sources[kRenderNodeSourceCount] = {RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
    PrepareRenderNodesNow(*s_Queue, lists, sources, nullptr, 0);
    for (uint32_t i = 0; i < s_Queue->GetNodeArraySize(); ++i)
        s_Run.push_back(BatchDrawEntry{i, 0});

    // The same quads in world space, for the plain path.
    for (int i = 0; i < kSprites; ++i)
    {
        const Vector3f at = PlaceOf(i);
        // Index of this quad's first vertex. The largest index is 4 * 999 + 3 = 3999, well within
        // 16 bits.
        const uint16_t base = uint16_t(s_PlainVertices.size());
        for (int corner = 0; corner < 4; ++corner)
        {
            const float x = at.x + ((corner & 1) != 0 ? kHalfSide : -kHalfSide);
            const float y = at.y + ((corner & 2) != 0 ? kHalfSide : -kHalfSide);
            // All the plain vertices carry one colour and no quad is mirrored, so the cost of
            // tinting and flipping falls on the node path alone.
            s_PlainVertices.push_back(PlainVertex{{x, y, 0.0f}, 0xFF80FFFFu});
        }
        for (uint16_t index : {0, 2, 3, 0, 3, 1})
            s_PlainIndices.push_back(uint16_t(base + index));
    }
    s_PlainFormat.reset(new StaticVertexFormat(kPositionAndColor));
}

// Drops the queue before the renderers its nodes were prepared from, and the objects, program and
// layout before the device. The engine itself is cleaned up after the device is gone.
void TearDown()
{
    s_PlainFormat.reset();
    s_Queue.reset();
    s_Run.clear();
    for (auto it = s_Objects.rbegin(); it != s_Objects.rend(); ++it)
        DestroyObjectImmediate(*it);
    s_Objects.clear();
    s_Device->DestroyGpuProgram(s_Program);
    s_Layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    if (s_OwnScheduler)
        DestroyJobScheduler();
    CleanupEngine();
    DestroyAsyncReadManager();
}

const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Runs the same frame around either draw, so the two benchmarks differ only in what the draw
// callable does.
template <typename Draw> void RunFrames(benchmark::State& state, Draw draw)
{
    GfxDeviceGLES& device = *s_Device;
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {s_Layout.get()};
    for (auto _ : state)
    {
        device.ResetFrameStats();
        device.BeginFrame();
        device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        // Identity matrices make the coordinates from PlaceOf clip coordinates directly.
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        device.SetShadersThreadable(programs, layouts, nullptr);
        // Both faces, as sprite materials draw: a flipped sprite's winding is mirrored.
        const RasterStateDesc bothFaces = {0, 0, 0.0f, 1};
        device.SetRasterState(device.CreateRasterState(bothFaces));
        draw(device);
        // Assigned rather than summed, so the report shows the last frame's count. ResetFrameStats
        // at the top of the loop keeps earlier frames out of it.
        state.counters["draw_calls_per_frame"] = double(device.GetFrameStats().m_Draw.drawCalls);
        device.EndFrame();
        // Waiting inside the timed loop charges the rendering to the frame that asked for it, not
        // just the queuing of its commands.
        device.FinishRendering();
    }
}

void BM_1000SpritesThroughTheirNodes(benchmark::State& state)
{
    RunFrames(state,
              [](GfxDevice&)
              {
                  // The nodes all come from sprite renderers, so the first node's callback can
                  // draw the whole run in one call.
                  s_Queue->GetNode(0).batchDrawCallback(s_Queue->GetNodes().data(), s_Run.data(),
                                                        uint32_t(s_Run.size()), true, kPositionAndColor);
              });
}
BENCHMARK(BM_1000SpritesThroughTheirNodes)->Unit(benchmark::kMicrosecond);

void BM_1000QuadsInOneChunk(benchmark::State& state)
{
    RunFrames(state,
              [](GfxDevice& device)
              {
                  DynamicVBO& vbo = *device.GetDynamicVBO();
                  DynamicVBOChunkHandle chunk;
                  // When no chunk is available the draw is skipped, but RunFrames still ends the
                  // frame.
                  if (!vbo.GetChunk(sizeof(PlainVertex), uint32_t(s_PlainVertices.size()),
                                    uint32_t(s_PlainIndices.size()), kPrimitiveTriangles, chunk))
                      return;
                  std::memcpy(chunk.vertexWritePointer, s_PlainVertices.data(),
                              s_PlainVertices.size() * sizeof(PlainVertex));
                  std::memcpy(chunk.indexWritePointer, s_PlainIndices.data(), s_PlainIndices.size() * sizeof(uint16_t));
                  // The chunk is released with the counts really written before it is drawn; the
                  // write pointers are not used after this.
                  vbo.ReleaseChunk(chunk, uint32_t(s_PlainVertices.size()), uint32_t(s_PlainIndices.size()));
                  // The vertices already hold world positions, so any other world matrix would
                  // move them twice.
                  device.SetWorldMatrix(Matrix4x4f::identity);
                  VertexDeclaration* declaration =
                      s_PlainFormat->GetVertexFormat()->GetDeclarationForChannels(kPositionAndColor, nullptr, false);
                  vbo.DrawChunk(chunk, kPositionAndColor, kPositionAndColor, declaration, nullptr, 0);
              });
}
BENCHMARK(BM_1000QuadsInOneChunk)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The node path may take at most twice the time of the single chunk. The two names repeat
    // those registered with BENCHMARK, so a rename has to change both places.
    DeclareBenchmarkComparisons({
        {"1000 sprites drawn through their nodes, batched, against the same quads in one chunk drawn directly",
         "BM_1000SpritesThroughTheirNodes", "BM_1000QuadsInOneChunk", kAtMost, 2.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
