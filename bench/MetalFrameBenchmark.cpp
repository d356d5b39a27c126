// A frame of 1,000 draws on the Metal device, on lavapipe headless: the frame the OpenGL ES
// device's draw benchmark draws (a new object matrix and the small triangle drawn through
// DrawBuffers per draw, the blend state switching every 100 draws), presented, and waited for
// until the GPU has completed it. The reference makes the same kit calls directly: one pass on the
// drawable with the same attachments, the two pipelines switched every 100 draws, each draw's
// 128 bytes of constants written at its own 64-byte aligned place and bound, the triangle drawn,
// the drawable presented and the command buffer waited for. What is compared is the device's
// own work per draw (uploader, state checks, pipeline lookups) beside the same GPU work; both
// sides poll for the GPU's end, so their CPU times include that wait.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsMetal.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// 1000 draws in runs of 100 give ten runs that alternate between the two blend states. Draws 0 to
// 99 use state 0, draws 100 to 199 state 1, and draw 250 state 0 again, since 250 / 100 = 2 is
// even.
constexpr int kDraws = 1000;
constexpr int kBlendRun = 100;
// Two 4 x 4 float matrices of 64 bytes each. As 128 is a multiple of 64, every block of a tightly
// packed array starts at a 64-byte aligned offset.
constexpr size_t kConstantsSize = 128;

typedef BenchmarkVertex Vertex;

// The colour programs of the device's tests; the kit's own library holds both functions.
std::string KitSource()
{
    return std::string(kColorVertexMetal) + kColorFragmentMetal;
}

HeadlessMetalProvider* s_Provider = nullptr;
GfxDeviceMetal* s_Device = nullptr;
// Index 0 is the vertex program and index 1 the fragment program, and s_Layouts follows the same
// order.
GpuProgram* s_Programs[2] = {};
GpuProgramParamLayout s_Layouts[2];
GfxBuffer* s_Vertices = nullptr;
VertexDeclaration* s_Declaration = nullptr;
const CachedBlendState* s_Blends[2] = {};
// Computed in SetUp and read by both frames, so neither time includes building the matrices and
// both draw the triangles at the same places.
Matrix4x4f s_Matrices[kDraws];

// What the direct frame draws with.
MTLRenderPipelineState* s_Pipelines[2] = {};
MTLDepthStencilState* s_DepthStencil = nullptr;
MTLBuffer* s_KitVertices = nullptr;
MTLBuffer* s_Constants = nullptr;
// A queue of its own: the device's queue runs its buffers in the order they were made, and the
// device keeps one open.
MTLCommandQueue* s_KitQueue = nullptr;

const float kClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Makes what the direct frame needs to draw the same picture as the device. It reads the
// provider's surfaces and the Metal device, so it runs at the end of SetUp, when both exist.
void MakeKitObjects()
{
    MTLDevice* device = GetMetalDevice();
    MTLCompileError* error = nullptr;
    const std::string source = KitSource();
    MTLLibrary* library = device->NewLibraryWithSource(source.c_str(), source.size(), nullptr, &error);
    if (error != nullptr)
        error->Release();
    if (library == nullptr)
        std::abort();
    MTLStrong<MTLVertexDescriptor> vertex = MTLStrong<MTLVertexDescriptor>::Adopt(new MTLVertexDescriptor());
    // Buffer index 1 holds the vertices because index 0 is taken by the constants. Attributes 0
    // and 2, at bytes 0 and 12, match the channels of the vertex declaration in SetUp.
    vertex->attributes[0] = {MTLVertexFormatFloat3, 0, 1};
    vertex->attributes[2] = {MTLVertexFormatUChar4Normalized, 12, 1};
    vertex->layouts[1].stride = sizeof(Vertex);
    RenderSurfaceMetal* depth = MetalSurface(s_Provider->GetDepthSurface());
    // Pass 0 makes the opaque pipeline and pass 1 the blended one, the order in which the frame
    // loop picks them by the parity of the run.
    for (int blended = 0; blended < 2; ++blended)
    {
        MTLStrong<MTLRenderPipelineDescriptor> d =
            MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
        // A New... call returns a reference that the caller owns, so it is adopted rather than
        // retained a second time.
        d->vertexFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("vertexMain"));
        d->fragmentFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("fragmentMain"));
        d->vertexDescriptor = vertex;
        d->colorAttachments[0].pixelFormat = s_Provider->GetLayer().GetPixelFormat();
        if (blended != 0)
        {
            d->colorAttachments[0].blendingEnabled = true;
            d->colorAttachments[0].sourceRGBBlendFactor = MTLBlendFactorSourceAlpha;
            d->colorAttachments[0].destinationRGBBlendFactor = MTLBlendFactorOneMinusSourceAlpha;
        }
        // Metal requires a pipeline's attachment formats to match those of the pass it is used in,
        // so they are read from the very textures that the direct frame attaches.
        d->depthAttachmentPixelFormat = depth->texture->GetPixelFormat();
        d->stencilAttachmentPixelFormat = depth->stencilTexture->GetPixelFormat();
        s_Pipelines[blended] = device->NewRenderPipelineState(d.Get(), &error);
        if (error != nullptr)
            error->Release();
        if (s_Pipelines[blended] == nullptr)
            std::abort();
    }
    library->Release();
    MTLDepthStencilDescriptor depthState;
    depthState.depthCompareFunction = MTLCompareFunctionLessEqual;
    depthState.depthWriteEnabled = true;
    s_DepthStencil = device->NewDepthStencilState(&depthState);
    // With legs of 0.02 in a clip space 2 units wide, the triangle spans about 0.02 / 2 x 256 =
    // 2.56 pixels before its object matrix is applied. Few pixels are shaded, which keeps the cost
    // per draw visible.
    const Vertex triangle[3] = {{0.0f, 0.0f, 0.0f, {255, 0, 0, 255}},
                                {0.02f, 0.0f, 0.0f, {0, 255, 0, 255}},
                                {0.0f, 0.02f, 0.0f, {0, 0, 255, 255}}};
    s_KitVertices = device->NewBuffer(triangle, sizeof(triangle), 0);
    // Room for one block per draw, 1000 x 128 = 128 000 bytes, so no draw overwrites the constants
    // of another in the same frame.
    s_Constants = device->NewBuffer(kDraws * kConstantsSize, 0);
    s_KitQueue = device->NewCommandQueue();
    if (s_KitQueue == nullptr)
        std::abort();
}

// The order matters: the provider is installed before the device is created on it, and the device
// is made current before programs, buffers and states are made. A failure aborts, as there would
// be nothing to compare.
void SetUp()
{
    TextureHandleTable::Create();
    s_Provider = new HeadlessMetalProvider(256, 256);
    s_Provider->Install();
    s_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal(kGfxRendererMetal));
    if (s_Device == nullptr)
    {
        std::fprintf(stderr, "no Metal device on lavapipe\n");
        std::abort();
    }
    SetRealGfxDevice(s_Device);
    SetGfxDevice(s_Device);
    const int types[2] = {kGpuProgramMetalVS, kGpuProgramMetalFS};
    const char* entries[2] = {"vertexMain", "fragmentMain"};
    const char* sources[2] = {kColorVertexMetal, kColorFragmentMetal};
    // Only the vertex layout is given matrices, and this happens before the loop finalizes both
    // layouts. The fragment layout is finalized without any.
    DescribeMetalColorMatrices(s_Layouts[0]);
    for (int i = 0; i < 2; ++i)
    {
        s_Layouts[i].Finalize();
        GpuProgramCreationOutput output;
        // The blob is passed on with its explicit length, so a zero byte inside it would not cut
        // it short.
        const std::string blob = MetalTestProgramBlob(entries[i], sources[i]);
        s_Programs[i] = s_Device->CreateGpuProgram(types[i], core::string(blob.data(), blob.size()), output);
        if (s_Programs[i] == nullptr || !s_Programs[i]->IsSupported())
            std::abort();
    }
    s_Vertices = CreateBenchmarkTriangle(*s_Device);
    VertexChannelLayout layout;
    // Zeroing leaves the channels that are not set below without any components. Only channel 0,
    // three floats at byte 0, and channel 2, a colour at byte 12, are used.
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[0] = {0, 0, kChannelFormatFloat, 3};
    layout.channels[2] = {0, 12, kChannelFormatColor, 4};
    s_Declaration = s_Device->GetVertexDeclaration(layout);
    CreateBenchmarkBlendStates(*s_Device, s_Blends);
    for (int i = 0; i < kDraws; ++i)
        s_Matrices[i] = BenchmarkGridMatrix(i);
    // The device is given the surfaces it draws to before the first timed frame begins.
    s_Device->BeginFrameWithSurfaces(s_Provider->GetColorSurface(), s_Provider->GetDepthSurface());
    MakeKitObjects();
}

// The direct frame polls each command buffer to its end, so its objects can be released at once.
// The device is finished before its buffer and programs go, the global device pointers are cleared
// before it is deleted, and the provider it presents to outlives it.
void TearDown()
{
    for (MTLRenderPipelineState*& pipeline : s_Pipelines)
        pipeline->Release();
    s_DepthStencil->Release();
    s_KitVertices->Release();
    s_Constants->Release();
    s_KitQueue->Release();
    s_Device->FinishRendering();
    s_Device->DeleteBuffer(s_Vertices);
    for (GpuProgram* program : s_Programs)
        s_Device->DestroyGpuProgram(program);
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(s_Device, kMemGfxDevice);
    delete s_Provider;
    TextureHandleTable::Destroy();
}

void BM_FrameOf1000DrawsThroughMetalDevice(benchmark::State& state)
{
    GfxDeviceMetal& device = *s_Device;
    // Slot 0 of the stage arrays stays null. The vertex and fragment programs sit in slots 1 and
    // 2, and the layouts must line up with them.
    GpuProgram* programs[kGfxShaderStageCount] = {nullptr, s_Programs[0], s_Programs[1]};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {nullptr, &s_Layouts[0], &s_Layouts[1]};
    const GfxVertexStream stream = {s_Vertices, sizeof(Vertex)};
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    for (auto _ : state)
    {
        // Resetting per frame makes the counter after the loop report the draws of the last frame
        // rather than a sum over all iterations.
        device.ResetFrameStats();
        device.BeginFrame();
        device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        // With identity view and projection, the object matrix alone places the triangle. The
        // combined matrix is updated only after both have been set.
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        device.SetShadersThreadable(programs, layouts, nullptr);
        for (int draw = 0; draw < kDraws; ++draw)
        {
            // Set on every draw although it changes only every 100, so the device's check for an
            // unchanged state is part of the measured cost.
            device.SetBlendState(s_Blends[(draw / kBlendRun) & 1]);
            device.SetWorldMatrix(s_Matrices[draw]);
            // The mask 0x5 has bits 0 and 2 set, the two channels that the declaration describes.
            device.DrawBuffers(nullptr, &stream, 1, &range, 1, s_Declaration, 0x5u);
        }
        device.EndFrame();
        // Taken before the present, so that the poll below waits for the frame just recorded.
        const int32_t frame = GetMetalCurrentFrameNumber();
        device.PresentToScreen();
        while (!IsMetalFrameCompleted(frame))
            std::this_thread::yield();
    }
    state.counters["draw_calls_per_frame"] = static_cast<double>(device.GetFrameStats().m_Draw.drawCalls);
}
BENCHMARK(BM_FrameOf1000DrawsThroughMetalDevice)->Unit(benchmark::kMicrosecond);

// Draws the device's frame with kit calls alone. Everything that belongs to one frame, such as the
// command buffer, the drawable and the pass, is made inside the loop and counts towards its time.
void BM_FrameOf1000DrawsStraightToKit(benchmark::State& state)
{
    MTLCommandQueue* queue = s_KitQueue;
    RenderSurfaceMetal* depth = MetalSurface(s_Provider->GetDepthSurface());
    uint8_t* constants = static_cast<uint8_t*>(s_Constants->Contents());
    long draws = 0;
    for (auto _ : state)
    {
        MTLCommandBuffer* commands = queue->CommandBuffer();
        CAMetalDrawable* drawable = s_Provider->GetLayer().NextDrawable();
        if (commands == nullptr || drawable == nullptr)
        {
            state.SkipWithError("no command buffer or drawable");
            break;
        }
        // The pass is rebuilt each frame because the layer hands out a drawable, and with it a
        // colour texture, per frame.
        MTLStrong<MTLRenderPassDescriptor> pass =
            MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
        pass->colorAttachments[0].texture.Set(drawable->GetTexture());
        pass->colorAttachments[0].loadAction = MTLLoadActionClear;
        pass->colorAttachments[0].clearColor = {kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]};
        pass->depthAttachment.texture.Set(depth->texture);
        pass->depthAttachment.loadAction = MTLLoadActionClear;
        pass->depthAttachment.clearDepth = 0.0;
        // Nothing reads depth or stencil after the pass, so their contents need not be stored.
        pass->depthAttachment.storeAction = MTLStoreActionDontCare;
        pass->stencilAttachment.texture.Set(depth->stencilTexture);
        pass->stencilAttachment.loadAction = MTLLoadActionClear;
        pass->stencilAttachment.storeAction = MTLStoreActionDontCare;
        MTLRenderCommandEncoder* encoder = commands->RenderCommandEncoder(pass.Get());
        encoder->SetDepthStencilState(s_DepthStencil);
        encoder->SetCullMode(MTLCullModeNone);
        encoder->SetVertexBuffer(s_KitVertices, 0, 1);
        draws = 0;
        for (int draw = 0; draw < kDraws; ++draw)
        {
            // True at draw 0, so a pipeline is bound before the first draw, and then at each
            // multiple of 100: ten switches per frame.
            if (draw % kBlendRun == 0)
                encoder->SetRenderPipelineState(s_Pipelines[(draw / kBlendRun) & 1]);
            // Draw 3 writes at byte 384, its object matrix there and the identity at 448. The
            // buffer can be overwritten each frame because the poll below has already seen the
            // previous command buffer end.
            uint8_t* block = constants + size_t(draw) * kConstantsSize;
            std::memcpy(block, s_Matrices[draw].GetPtr(), 64);
            std::memcpy(block + 64, Matrix4x4f::identity.GetPtr(), 64);
            encoder->SetVertexBuffer(s_Constants, size_t(draw) * kConstantsSize, 0);
            encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
            ++draws;
        }
        // Metal requires the encoder to be ended before its command buffer is committed.
        encoder->EndEncoding();
        commands->PresentDrawable(drawable);
        commands->Commit();
        // Polled as the device's frame is, so that both sides spend their wait alike.
        while (commands->GetStatus() < MTLCommandBufferStatusCompleted)
            std::this_thread::yield();
        // Released only after the poll, which still reads the buffer's status. In Metal's
        // numbering the error status lies above the completed one, so a failed buffer ends the
        // wait too.
        commands->Release();
    }
    state.counters["draw_calls_per_frame"] = static_cast<double>(draws);
}
BENCHMARK(BM_FrameOf1000DrawsStraightToKit)->Unit(benchmark::kMicrosecond);
} // namespace

// The names must match the two registered functions. At a limit of 1.5, a direct frame of 2 ms
// allows the device 3 ms.
int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of 1000 draws through the Metal device against the same kit calls made directly",
         "BM_FrameOf1000DrawsThroughMetalDevice", "BM_FrameOf1000DrawsStraightToKit", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
