// The OpenGL ES device's own reference images drawn on the Metal device, directly and through
// the render thread, with the same programs in the Metal kit's form: the same pictures within
// the comparison's tolerance.
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"

#include <array>
#include <string>
#include <vector>

namespace
{
// The engine's cull modes.
enum
{
    kImageCullOff = 0,
    kImageCullBack = 2,
};

class MetalReferenceImages : public MetalDrawModesTest
{
public:
    void DrawQuad(const std::vector<TestVertexMetal>& vertices) { Draw(VertexBuffer(vertices), 6); }
};

struct StateFrame
{
    const char* name;
    void (*draw)(MetalReferenceImages& test, GfxDevice& device);
    // Pixels that must hold, (x, y from the bottom, r, g, b).
    std::vector<std::array<int, 5>> pixels;
};

TEST_P(MetalReferenceImages, ATriangleFrameMatchesTheOpenGLESImageAndCounts)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    MakeColorPrograms();
    Gfx().ResetFrameStats();
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 0, 255, 255}, {1, -1, 0, 0, 255, 0, 255}});
    Matrix4x4f scale = Matrix4x4f::identity;
    scale.Get(0, 0) = scale.Get(1, 1) = scale.Get(2, 2) = 0.75f;
    BeginClearedFrame(scale);
    BindColorPrograms();
    Draw(triangle, 3);
    Sync();
    // The device's own statistics, counted as the OpenGL ES device counts them.
    const GfxDeviceStats::DrawCounters stats = Device().GetFrameStats().m_Draw;
    const TestImage frame = PresentedImage();
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png"));
    EXPECT_EQ(1u, stats.drawSubmissions);
    EXPECT_EQ(1u, stats.drawCalls);
    EXPECT_EQ(1u, stats.primitives);
    EXPECT_EQ(1u, stats.primitivesSecond);
    EXPECT_EQ(3u, stats.vertices);
}

TEST_P(MetalReferenceImages, ClearsViewportScissorBlendDepthStencilAndRasterStates)
{
    static const StateFrame frames[] = {
        {"gles-viewport-scissor",
         [](MetalReferenceImages& test, GfxDevice& device)
         {
             device.SetViewport({0, 0, 32, 64});
             test.DrawQuad(ColorQuad(-1, -1, 1, 1, 0, 255, 0, 0));
             device.SetViewport({0, 0, 64, 64});
             device.SetScissorRect({32, 0, 32, 32});
             const float green[4] = {0, 1, 0, 1};
             device.Clear(kGfxClearColor, green, 1.0f, 0);
             device.DisableScissor();
         },
         {{{10, 50, 255, 0, 0}}, {{50, 10, 0, 255, 0}}, {{50, 50, 25, 25, 51}}}},
        {"gles-blend",
         [](MetalReferenceImages& test, GfxDevice& device)
         {
             BlendStateDesc alpha = OpaqueBlend();
             for (BlendTargetDesc& target : alpha.renderTargets)
             {
                 target.srcBlend = 5;
                 target.dstBlend = 10;
             }
             device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
             test.DrawQuad(ColorQuad(-1, -1, 0.5f, 1, 0, 255, 0, 0));
             device.SetBlendState(device.CreateBlendState(alpha));
             test.DrawQuad(ColorQuad(-0.5f, -1, 1, 1, 0, 0, 255, 0, 128));
         },
         {{{5, 32, 255, 0, 0}}, {{32, 32, 127, 128, 0}}, {{60, 32, 12, 140, 25}}}},
        {"gles-depth",
         [](MetalReferenceImages& test, GfxDevice& device)
         {
             const DepthStateDesc lessEqual = {1, 4};
             const DepthStateDesc noWrite = {0, 4};
             device.SetDepthState(device.CreateDepthState(lessEqual));
             test.DrawQuad(ColorQuad(-1, -1, 0.5f, 1, -0.5f, 0, 255, 0));
             test.DrawQuad(ColorQuad(-0.5f, -1, 1, 1, 0.5f, 255, 0, 0));
             device.SetDepthState(device.CreateDepthState(noWrite));
             test.DrawQuad(ColorQuad(-1, 0.5f, 1, 1, -0.9f, 0, 0, 255));
             device.SetDepthState(device.CreateDepthState(lessEqual));
             test.DrawQuad(ColorQuad(-1, 0.5f, 1, 1, -0.6f, 255, 255, 0));
         },
         {{{5, 10, 0, 255, 0}}, {{32, 10, 0, 255, 0}}, {{60, 10, 255, 0, 0}}, {{10, 60, 255, 255, 0}}}},
        {"gles-stencil",
         [](MetalReferenceImages& test, GfxDevice& device)
         {
             // A stencil clear inside the open pass, then reference 1 written under a centre quad
             // without colour; a full quad draws only where the stencil equals 1. The marking
             // quad compares Always (8): on Metal compare 0 is the stencil test switched off,
             // which writes nothing.
             const float unused[4] = {0, 0, 0, 0};
             device.Clear(kGfxClearStencil, unused, 1.0f, 0);
             device.SetBlendState(device.CreateBlendState(OpaqueBlend(0)));
             device.SetStencilState(device.CreateStencilState(StencilFaces(8, 2)), 1);
             test.DrawQuad(ColorQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0, 255, 0, 0));
             device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
             device.SetStencilState(device.CreateStencilState(StencilFaces(3, 0)), 1);
             test.DrawQuad(ColorQuad(-1, -1, 1, 1, 0, 255, 255, 255));
             const StencilStateDesc off = {};
             device.SetStencilState(device.CreateStencilState(off), 0);
         },
         {{{32, 32, 255, 255, 255}}, {{5, 5, 25, 25, 51}}}},
        {"gles-raster-cull",
         [](MetalReferenceImages& test, GfxDevice& device)
         {
             const RasterStateDesc cullBack = {kImageCullBack, 0, 0.0f, 1};
             device.SetRasterState(device.CreateRasterState(cullBack));
             std::vector<TestVertexMetal> counterClockwise = ColorQuad(0.1f, 0.1f, 0.9f, 0.9f, 0, 0, 255, 0);
             std::swap(counterClockwise[1], counterClockwise[2]);
             std::swap(counterClockwise[4], counterClockwise[5]);
             test.DrawQuad(ColorQuad(-0.9f, 0.1f, -0.1f, 0.9f, 0, 255, 0, 0));
             test.DrawQuad(counterClockwise);
             device.SetUserBackfaceMode(true);
             for (TestVertexMetal& v : counterClockwise)
                 v.y -= 1.0f;
             test.DrawQuad(ColorQuad(-0.9f, -0.9f, -0.1f, -0.1f, 0, 255, 0, 0));
             test.DrawQuad(counterClockwise);
             device.SetUserBackfaceMode(false);
         },
         {{{16, 48, 255, 0, 0}}, {{48, 48, 25, 25, 51}}, {{16, 16, 25, 25, 51}}, {{48, 16, 0, 255, 0}}}},
    };

    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    MakeColorPrograms();
    GfxDevice& device = Gfx();
    for (const StateFrame& frame : frames)
    {
        SCOPED_TRACE(frame.name);
        BeginClearedFrame();
        device.SetDepthState(device.CreateDepthState(DepthStateDesc{1, 0}));
        BindColorPrograms();
        frame.draw(*this, device);
        const TestImage image = PresentedImage();
        for (const std::array<int, 5>& p : frame.pixels)
        {
            const std::vector<int> rgb = PixelAt(image, p[0], p[1]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[2 + c], rgb[c], 3) << "pixel " << p[0] << "," << p[1] << " channel " << c;
        }
        EXPECT_TRUE(
            MatchesReferenceImage(image, std::string("Runtime/GfxDevice/Tests/fixtures/") + frame.name + ".png"));
        device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
        device.SetRasterState(device.CreateRasterState(RasterStateDesc{kImageCullOff, 0, 0.0f, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MetalReferenceImages,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
