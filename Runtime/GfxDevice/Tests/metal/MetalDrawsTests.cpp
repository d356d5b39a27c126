// The Metal device's draws, checked through the kit's call log and by pixels: state set only
// when it changed, vertex streams bound once per base vertex, the default stream for channels a
// mesh lacks, wireframe and culling, draws without vertex buffers (into each of several render
// textures of a frame too), each range's own per-draw values, and indirect arguments read on the
// CPU only once written and only inside their buffer.
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/RenderPassSetup.h"
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
class MetalDrawCallTest : public MetalDrawTest
{
protected:
    void SetUp() override
    {
        CreateForDrawing(MetalDeviceMode::kDirect, kSize);
        ASSERT_FALSE(HasFatalFailure());
        MakeColorPrograms();
        BeginClearedFrame();
        BindColorPrograms();
    }
    MTLCallLog& Log() { return GetMetalDevice()->GetCallLog(); }
    GfxBuffer* Triangle()
    {
        return VertexBuffer({{-1, -1, 0, 255, 0, 0, 255},
                             {0, 1, 0, 255, 0, 0, 255},
                             {1, -1, 0, 255, 0, 0, 255},
                             {-1, -1, 0, 0, 255, 0, 255},
                             {0, 1, 0, 0, 255, 0, 255},
                             {1, -1, 0, 0, 255, 0, 255}});
    }
    static GfxDrawRange Range(uint32_t baseVertex, uint32_t instances = 0)
    {
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangles;
        range.baseVertex = baseVertex;
        range.vertexCount = 3;
        range.instanceCount = instances;
        return range;
    }
    // A vertex program that draws a full-target quad from vertex ids alone, in green, with the
    // colour fragment program or another one.
    void BindCornerPrograms(ShaderSubProgram* fragment = nullptr)
    {
        static const char kCorners[] =
            "#pragma virel_function vertex cornersMain\n"
            "layout(location = 0) out vec4 color;\n"
            "void main()\n"
            "{\n"
            "    gl_Position = vec4(vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 2.0 - 1.0, 0.5, 1.0);\n"
            "    color = vec4(0.0, 1.0, 0.0, 1.0);\n"
            "}\n";
        if (fragment == nullptr)
            fragment = m_Fragment;
        ShaderSubProgram* corners = Program(kGpuProgramMetalVS, "cornersMain", kCorners, false);
        GpuProgram* programs[kGfxShaderStageCount] = {nullptr, corners->m_GpuProgram, fragment->m_GpuProgram};
        const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {nullptr, &corners->m_Parameters,
                                                                      &fragment->m_Parameters};
        Device().SetShadersThreadable(programs, layouts, nullptr);
    }
    void DrawRanges(GfxBuffer* vertices, const std::vector<GfxDrawRange>& ranges)
    {
        const GfxVertexStream stream = {vertices, sizeof(TestVertexMetal)};
        Gfx().DrawBuffers(nullptr, &stream, 1, ranges.data(), int(ranges.size()), Declaration(), 0x5u);
    }
};

TEST_F(MetalDrawCallTest, StateIsSetOnlyWhenItChangedAndStreamsOncePerBaseVertex)
{
    GfxBuffer* vertices = Triangle();
    Gfx().SetRasterState(Gfx().CreateRasterState(RasterStateDesc{2, 0, 0.0f, 1}));
    RecordMetalCalls();
    DrawRanges(vertices, {Range(0), Range(0)});
    DrawRanges(vertices, {Range(0), Range(3)});
    // One pipeline, one depth-stencil state and one raster setting for both calls.
    EXPECT_EQ(1, Log().Count("setRenderPipelineState: "));
    EXPECT_EQ(1, Log().Count("setDepthStencilState: "));
    EXPECT_EQ(1, Log().Count("setCullMode: "));
    // The stream sits after the one constant buffer: index 1, at base vertex x stride; the
    // second range of the first call binds nothing again.
    EXPECT_EQ(2, Log().Count("setVertexBuffer:offset:atIndex: 0 1"));
    EXPECT_EQ(1, Log().Count("setVertexBuffer:offset:atIndex: 48 1"));
    EXPECT_EQ(4, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: "));
    // A new state marks it dirty: set at the next draw only.
    Log().Clear();
    Gfx().SetDepthState(Gfx().CreateDepthState(DepthStateDesc{0, 4}));
    DrawRanges(vertices, {Range(0)});
    EXPECT_EQ(0, Log().Count("setRenderPipelineState: "));
    EXPECT_EQ(1, Log().Count("setDepthStencilState: "));
    EXPECT_EQ(1, Log().Count("setStencilReferenceValue: "));
}

TEST_F(MetalDrawCallTest, WindingFollowsTheFlagsUnlessCullingIsOffAndWireframeFillsWithLines)
{
    GfxBuffer* vertices = Triangle();
    struct Case
    {
        int cull;
        bool invertWinding;
        bool userBackface;
        const char* winding;
    };
    const Case cases[] = {
        {2, false, false, "setFrontFacingWinding: 0"}, {2, true, false, "setFrontFacingWinding: 1"},
        {2, true, true, "setFrontFacingWinding: 0"},   {2, false, true, "setFrontFacingWinding: 1"},
        {0, true, false, "setFrontFacingWinding: 0"},  {0, false, true, "setFrontFacingWinding: 0"},
    };
    for (const Case& c : cases)
    {
        Gfx().SetRasterState(Gfx().CreateRasterState(RasterStateDesc{c.cull, 0, 0.0f, 1}));
        Gfx().SetInvertWinding(c.invertWinding);
        Gfx().SetUserBackfaceMode(c.userBackface);
        RecordMetalCalls();
        DrawRanges(vertices, {Range(0)});
        EXPECT_EQ(1, Log().Count(c.winding))
            << "cull " << c.cull << " invert " << c.invertWinding << " backface " << c.userBackface;
        Log().SetRecording(false);
    }
    Gfx().SetWireframe(true);
    EXPECT_TRUE(Gfx().GetWireframe());
    RecordMetalCalls();
    DrawRanges(vertices, {Range(0)});
    EXPECT_EQ(1, Log().Count("setTriangleFillMode: 1"));
}

TEST_F(MetalDrawCallTest, AChannelTheMeshLacksReadsTheDefaultStreamOfOnes)
{
    VertexChannelLayout positions;
    std::memset(&positions, 0, sizeof(positions));
    positions.channels[0] = {0, 0, kChannelFormatFloat, 3};
    GfxBuffer* vertices = VertexBuffer({{-1, -1, 0, 0, 0, 0, 0}, {-1, 3, 0, 0, 0, 0, 0}, {3, -1, 0, 0, 0, 0, 0}});
    const GfxVertexStream stream = {vertices, sizeof(TestVertexMetal)};
    GfxDrawRange range = Range(0);
    RecordMetalCalls();
    Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, Gfx().GetVertexDeclaration(positions), 0x5u);
    // After the constant buffer (index 0) and the four streams' places: index 1 + 4.
    EXPECT_EQ(1, Log().Count("setVertexBuffer:offset:atIndex: 0 5"));
    Log().SetRecording(false);
    const TestImage image = PresentedImage();
    EXPECT_EQ(std::vector<int>({255, 255, 255}), PixelAt(image, kSize / 2, kSize / 2)) << "colour (1, 1, 1, 1)";
}

TEST_F(MetalDrawCallTest, DrawsWithoutVertexBuffersAreIssuedAndCounted)
{
    BindCornerPrograms();
    Gfx().ResetFrameStats();
    RecordMetalCalls();
    Gfx().DrawNullGeometry(kPrimitiveTriangleStrip, 4, 0);
    EXPECT_EQ(1, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: 4 0 4 1"));
    const GfxDeviceStats::DrawCounters& stats = Device().GetFrameStats().m_Draw;
    EXPECT_EQ(1u, stats.drawCalls);
    EXPECT_EQ(2u, stats.primitives);
    EXPECT_EQ(4u, stats.vertices);
    Log().SetRecording(false);
    const TestImage image = PresentedImage();
    EXPECT_EQ(std::vector<int>({0, 255, 0}), PixelAt(image, 1, 1));
    EXPECT_EQ(std::vector<int>({0, 255, 0}), PixelAt(image, kSize - 2, kSize - 2));
}

TEST_F(MetalDrawCallTest, DrawsWithoutVertexBuffersReachEachRenderTextureOfAFrame)
{
    // Two render textures, each cleared to red and then covered by a quad drawn from vertex ids,
    // one after the other in the same frame with nothing between them. The fragment program adds
    // a texture bound by an id without a texture of its own, which samples the default texture
    // (transparent black) on every pass, as a material's missing texture does.
    std::vector<RenderSurfaceMetal*> targets;
    for (int i = 0; i < 2; ++i)
    {
        RenderSurfaceMetal* surface = MetalSurface(Device().AllocRenderSurface(true));
        surface->width = surface->height = kSize;
        surface->depth = 1;
        surface->samples = 1;
        surface->dim = kTexDim2D;
        MTLTextureDescriptor d;
        d.pixelFormat = MTLPixelFormatRGBA8Unorm;
        d.width = d.height = kSize;
        d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        MTLTexture* texture = GetMetalDevice()->NewTexture(&d);
        ASSERT_NE(nullptr, texture);
        SetMetalSurfaceTexture(surface->texture, texture);
        texture->Release();
        targets.push_back(surface);
    }
    static const char kSampling[] = "layout(set = 0, binding = 132) uniform texture2D _MainTex;\n"
                                    "layout(set = 0, binding = 164) uniform sampler _MainTexSampler;\n"
                                    "#pragma virel_function fragment fragmentMain\n"
                                    "layout(location = 0) in vec4 color;\n"
                                    "layout(location = 0) out vec4 fragColor;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    fragColor = color + texture(sampler2D(_MainTex, _MainTexSampler), "
                                    "vec2(0.5));\n"
                                    "}\n";
    BindCornerPrograms(Program(kGpuProgramMetalFS, "fragmentMain", kSampling, false));
    TextureHandle missing;
    missing.m_ID = 0x7777u;
    const GfxTextureBinding binding = {0, 0, missing};
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (RenderSurfaceMetal* target : targets)
    {
        RenderTargetSetup setup = {};
        setup.color[0] = target;
        setup.colorCount = 1;
        setup.cubemapFace = -1;
        Gfx().SetRenderTargets(setup);
        Gfx().SetViewport(RectInt{0, 0, kSize, kSize});
        Gfx().Clear(kGfxClearColor, red, 1.0f, 0);
        Gfx().SetTextures(kMetalStageFragment, 1, &binding);
        Gfx().DrawNullGeometry(kPrimitiveTriangleStrip, 4, 0);
    }
    Device().EndRenderPass(true);
    Device().GetCommandContext().Commit(MetalCommandContext::kCommitWaitUntilCompleted);
    Device().GetCommandContext().EnsureCommandBuffer(Queue());
    const uint32_t kGreenPixel = 0xff00ff00u; // RGBA8 read as a little-endian word
    for (size_t i = 0; i < targets.size(); ++i)
    {
        uint32_t corner = 0;
        uint32_t middle = 0;
        targets[i]->texture->GetBytes(&corner, 4, 0, MTLRegionMake2D(0, 0, 1, 1), 0, 0);
        targets[i]->texture->GetBytes(&middle, 4, 0, MTLRegionMake2D(kSize / 2, kSize / 2, 1, 1), 0, 0);
        EXPECT_EQ(kGreenPixel, corner) << "target " << i;
        EXPECT_EQ(kGreenPixel, middle) << "target " << i;
    }
    RenderTargetSetup back = {};
    back.color[0] = Device().GetBackBufferColorSurface();
    back.depth = Device().GetBackBufferDepthSurface();
    back.colorCount = 1;
    back.cubemapFace = -1;
    Gfx().SetRenderTargets(back);
    for (RenderSurfaceMetal* target : targets)
        Device().DeallocRenderSurface(target);
}

TEST_F(MetalDrawCallTest, EachRangeReadsItsOwnPerDrawValues)
{
    // A vertex layout with the per-draw buffer at index 1 after the constants.
    ShaderSubProgram* vertex = Program(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, true);
    GpuProgramParamLayout layout;
    const int constants = layout.AddConstantBuffer("VirelConstants", 128, 0, false, nullptr);
    layout.AddMatrixParam("virel_ObjectToWorld", 0, 0, 0, 4, 4, constants, nullptr);
    layout.AddMatrixParam("virel_MatrixVP", 64, 0, 0, 4, 4, constants, nullptr);
    layout.AddConstantBuffer("VirelDrawCallInfo", 16, 1, false, nullptr);
    layout.Finalize();
    GpuProgram* programs[kGfxShaderStageCount] = {nullptr, vertex->m_GpuProgram, m_Fragment->m_GpuProgram};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {nullptr, &layout, &m_Fragment->m_Parameters};
    Device().SetShadersThreadable(programs, layouts, nullptr);
    GfxBuffer* vertices = Triangle();
    GfxDrawRange first = Range(0, 1);
    first.baseInstance = 2;
    GfxDrawRange second = Range(3, 3);
    second.baseInstance = 5;
    RecordMetalCalls();
    DrawRanges(vertices, {first, second, second});
    // The per-draw buffer each draw reads: the last one bound at index 1 before it.
    std::vector<size_t> offsets;
    size_t bound = ~size_t(0);
    for (const std::string& entry : Log().GetEntries())
    {
        size_t offset = 0;
        unsigned index = 0;
        if (std::sscanf(entry.c_str(), "setVertexBuffer:offset:atIndex: %zu %u", &offset, &index) == 2 && index == 1)
            bound = offset;
        else if (entry.compare(0, 15, "drawPrimitives:") == 0)
            offsets.push_back(bound);
    }
    ASSERT_EQ(3u, offsets.size());
    EXPECT_NE(offsets[0], offsets[1]);
    EXPECT_EQ(offsets[1], offsets[2]) << "the third range has the second's values and reads its block";
    MTLBuffer* region = Device().GetBufferBinding(1, 1).buffer.Get();
    ASSERT_NE(nullptr, region);
    Device().FinishRendering();
    const uint32_t* firstValues =
        reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(region->Contents()) + offsets[0]);
    const uint32_t* secondValues =
        reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(region->Contents()) + offsets[1]);
    EXPECT_EQ(2u, firstValues[0]);
    EXPECT_EQ(1u, firstValues[1]);
    EXPECT_EQ(5u, secondValues[0]);
    EXPECT_EQ(3u, secondValues[1]);
}

// A program's unnamed buffer (its constants, say) is never taken for the per-draw or a stereo
// buffer, even where that name did not resolve: the device would write over its values.
TEST(MetalDeviceFilledBuffers, OnlyAResolvedNameMatches)
{
    const int32_t perDraw = FastPropertyName::FromName("VirelDrawCallInfo");
    ASSERT_NE(-1, perDraw);
    struct Case
    {
        int32_t buffer, device;
        bool filled;
    };
    const Case cases[] = {
        {perDraw, perDraw, true},      {-1, -1, false}, {-1, perDraw, false}, {perDraw, -1, false},
        {perDraw + 1, perDraw, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filled, IsMetalDeviceFilledBuffer(c.buffer, c.device)) << c.buffer << " " << c.device;
}

TEST_F(MetalDrawCallTest, IndirectArgumentsAreReadOnceWrittenAndOnlyInsideTheirBuffer)
{
    GetGraphicsCaps().hasIndirectArguments = false;
    const ComputeBufferHandle id = Gfx().CreateComputeBufferID();
    GfxBufferDesc desc = {};
    desc.size = 16;
    desc.target = 1u << 2;
    desc.stride = 4;
    desc.computeBuffer = id;
    const uint32_t arguments[4] = {3, 2, 3, 0}; // the second triangle, twice
    GfxBuffer* buffer = Gfx().CreateBuffer(desc, arguments, 0);
    ASSERT_NE(nullptr, buffer);
    GfxBuffer* vertices = Triangle();
    const GfxVertexStream stream = {vertices, sizeof(TestVertexMetal)};

    // A write still running on the GPU: the draw waits for it.
    MTLStrong<MTLCommandQueue> other = MTLStrong<MTLCommandQueue>::Adopt(GetMetalDevice()->NewCommandQueue());
    MTLStrong<MTLCommandBuffer> writer = MTLStrong<MTLCommandBuffer>::Adopt(other->CommandBuffer());
    other->SetCompletionsHeld(true);
    writer->Commit();
    static_cast<BufferMetal*>(buffer)->SetGpuWriter(writer.Get(), nullptr);
    std::atomic<bool> released{false};
    std::thread release(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            released = true;
            other->SetCompletionsHeld(false);
        });
    RecordMetalCalls();
    Gfx().DrawBuffersIndirect(nullptr, &stream, 1, Declaration(), 0x5u, kPrimitiveTriangles, id, 0);
    EXPECT_TRUE(released.load()) << "the arguments were read before their writer completed";
    release.join();
    EXPECT_EQ(1, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: 3 3 3 2"));

    // Arguments reaching past the buffer's end are refused, logged.
    ConsoleCapture console;
    Gfx().DrawBuffersIndirect(nullptr, &stream, 1, Declaration(), 0x5u, kPrimitiveTriangles, id, 8);
    Gfx().DrawBuffersIndirect(nullptr, &stream, 1, Declaration(), 0x5u, kPrimitiveTriangles, id, 0xFFFFFFF0u);
    EXPECT_EQ(1, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: "));
    EXPECT_NE(std::string::npos, console.Text().find("lie outside its 16-byte buffer")) << console.Text();
    Gfx().DeleteBuffer(buffer);
}
} // namespace
