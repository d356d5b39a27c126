// The OpenGL ES device's own reference images drawn on the Metal device, directly and through
// the render thread, with the same programs in the Metal kit's form: the same pictures within
// the comparison's tolerance. The OpenGL ES drawings are the ones accepted; these only compare.
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/Testing/PassAttachment.h"
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"

#include "Runtime/GfxDevice/metal/MetalSamplers.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The engine's cull modes.
enum
{
    kImageCullOff = 0,
    kImageCullBack = 2,
};

// The colour program's vertex function with the colour's red and green as texture coordinates,
// and a fragment function sampling fragment texture 0 there with sampler 0.
const char kTexturedVertexMetal[] = VIREL_METAL_MATRIX_CONSTANTS
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 2) in vec4 _glesColor;\n"
    "layout(location = 0) out vec2 uv;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    uv = _glesColor.rg;\n"
    "}\n";
const char kTexturedFragmentMetal[] =
    "layout(set = 0, binding = 132) uniform texture2D _MainTex;\n"
    "layout(set = 0, binding = 164) uniform sampler _MainTexSampler;\n"
    "#pragma virel_function fragment fragmentMain\n"
    "layout(location = 0) in vec2 uv;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() { fragColor = texture(sampler2D(_MainTex, _MainTexSampler), uv); }\n";

// The position, and the second texture set's coordinates, the tangent's x and the normal's z as
// the colour.
const char kDefaultsVertexMetal[] = VIREL_METAL_MATRIX_CONSTANTS
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 1) in vec3 _glesNormal;\n"
    "layout(location = 4) in vec4 _glesMultiTexCoord1;\n"
    "layout(location = 7) in vec4 _glesTANGENT;\n"
    "layout(location = 0) out vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    color = vec4(_glesMultiTexCoord1.xy, _glesTANGENT.x, _glesNormal.z);\n"
    "}\n";

// The colour the first sub-pass left in the attachment the sub-pass reads as its first input,
// with red and blue swapped, written to the colour the sub-pass draws into first: the remap
// tables the device compiles the function with say which attachments those are.
const char kInputFragmentMetal[] = R"(#ifndef XLT_REMAP_I
#define XLT_REMAP_I {0, 1, 2, 3, 4, 5, 6, 7}
#endif
#ifndef XLT_REMAP_O
#define XLT_REMAP_O {0, 1, 2, 3, 4, 5, 6, 7}
#endif
const int virel_RemapI[8] = XLT_REMAP_I;
const int virel_RemapO[8] = XLT_REMAP_O;
layout(set = 0, binding = 180 + virel_RemapI[0]) uniform sampler2D _VirelFBInput0;
#pragma virel_function fragment fragmentMain
layout(location = virel_RemapO[0]) out vec4 fragColor;
void main()
{
    fragColor = vec4(texelFetch(_VirelFBInput0, ivec2(gl_FragCoord.xy), 0).bgr, 1.0);
}
)";

// The vertex colour, written to the colour the sub-pass draws into first.
const char kRemappedColorFragmentMetal[] = R"(#ifndef XLT_REMAP_O
#define XLT_REMAP_O {0, 1, 2, 3, 4, 5, 6, 7}
#endif
const int virel_RemapO[8] = XLT_REMAP_O;
#pragma virel_function fragment fragmentMain
layout(location = 0) in vec4 color;
layout(location = virel_RemapO[0]) out vec4 fragColor;
void main() { fragColor = color; }
)";

class MetalReferenceImages : public MetalDrawModesTest
{
public:
    void DrawQuad(const std::vector<TestVertexMetal>& vertices) { Draw(VertexBuffer(vertices), 6); }

protected:
    void TearDown() override
    {
        MetalDrawModesTest::TearDown();
        CleanupMeshVertexFormats();
    }

    void Bind(ShaderSubProgram* vertex, ShaderSubProgram* fragment)
    {
        m_Vertex = vertex;
        m_Fragment = fragment;
        BindColorPrograms();
    }

    // Draws a quad over the right half whose vertices hold their position and then the extra
    // floats, in the layout's channels, with the vertex program reading the channels of the mask;
    // what the mesh lacks comes from the device's default stream.
    void DrawWithDefaults(const char* vertexSource, uint32_t channelMask,
                          std::initializer_list<std::pair<int, ChannelInfo>> channels, const std::vector<float>& extra)
    {
        CreateInMode();
        ASSERT_FALSE(HasFatalFailure());
        ShaderSubProgram* vertex = Program(kGpuProgramMetalVS, "vertexMain", vertexSource, true);
        ShaderSubProgram* fragment = Program(kGpuProgramMetalFS, "fragmentMain", kColorFragmentMetal, false);
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        for (const auto& channel : channels)
            layout.channels[channel.first] = channel.second;
        const float corners[6][2] = {{0, -1}, {0, 1}, {1, 1}, {0, -1}, {1, 1}, {1, -1}};
        std::vector<float> values;
        for (const auto& corner : corners)
        {
            values.insert(values.end(), {corner[0], corner[1], 0.0f});
            values.insert(values.end(), extra.begin(), extra.end());
        }
        const uint32_t stride = static_cast<uint32_t>(12 + extra.size() * sizeof(float));
        GfxBufferDesc desc = {};
        desc.size = values.size() * sizeof(float);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = stride;
        GfxBuffer* vertices = Gfx().CreateBuffer(desc, values.data(), 0);
        m_Buffers.push_back(vertices);

        MeshVertexFormat* format = GetMeshVertexFormatManager().FindOrCreateFormat(layout);
        VertexDeclaration* declaration = format->GetDeclarationForChannels(channelMask, nullptr, false);
        ASSERT_NE(nullptr, declaration);
        GfxVertexStream streams[kMaxVertexStreams] = {{vertices, stride}};
        int streamCount = 1;
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 6;
        AddDefaultVertexStreams(Gfx(), streams, streamCount, range, channelMask, format->GetChannelMask());
        BeginClearedFrame();
        Bind(vertex, fragment);
        Gfx().DrawBuffers(nullptr, streams, streamCount, &range, 1, declaration, channelMask);
    }

    void ExpectQuad(const TestImage& image, int r, int g, int b)
    {
        const std::vector<int> inside = PixelAt(image, 48, 32);
        const int expected[3] = {r, g, b};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[c], inside[c], 3) << "channel " << c;
        EXPECT_NEAR(25, PixelAt(image, 16, 32)[0], 3) << "the left half keeps the background";
    }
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
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png", ImageTolerance(),
                                      ReferenceAcceptance::kCompareOnly));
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
        EXPECT_TRUE(MatchesReferenceImage(image, std::string("Runtime/GfxDevice/Tests/fixtures/") + frame.name + ".png",
                                          ImageTolerance(), ReferenceAcceptance::kCompareOnly));
        device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
        device.SetRasterState(device.CreateRasterState(RasterStateDesc{kImageCullOff, 0, 0.0f, 1}));
    }
}

// A triangle drawn into a render texture cleared to yellow, then sampled (nearest) over the left
// three quarters of the screen. The texture is drawn with the projection inverted, as the engine's
// cameras draw into render textures, so its rows lie bottom-up as the sampling expects.
TEST_P(MetalReferenceImages, ASceneRenderedIntoATextureAndSampledMatchesTheOpenGLESImage)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    MakeColorPrograms();
    ShaderSubProgram* colored = m_Vertex;
    ShaderSubProgram* coloredFragment = m_Fragment;
    ShaderSubProgram* textured = Program(kGpuProgramMetalVS, "vertexMain", kTexturedVertexMetal, true);
    ShaderSubProgram* texturedFragment = Program(kGpuProgramMetalFS, "fragmentMain", kTexturedFragmentMetal, false);
    GfxDevice& device = Gfx();
    RenderSurfaceBase* color = RenderSurface(true, 32, 32, 0);
    RenderSurfaceBase* depth = RenderSurface(false, 32, 32, 2);
    ASSERT_TRUE(color != nullptr && depth != nullptr);
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 0, 255, 255}, {1, -1, 0, 0, 255, 0, 255}});
    GfxBuffer* quad = VertexBuffer({{-1, -1, 0, 0, 0, 0, 255},
                                    {-1, 1, 0, 0, 255, 0, 255},
                                    {0.5f, -1, 0, 255, 0, 0, 255},
                                    {0.5f, 1, 0, 255, 255, 0, 255}});

    BeginClearedFrame();
    RenderTargetSetup offscreen = {};
    offscreen.color[0] = color;
    offscreen.colorCount = 1;
    offscreen.depth = depth;
    offscreen.cubemapFace = -1;
    device.SetRenderTargets(offscreen);
    device.SetInvertProjectionMatrix(true);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.UpdateViewProjectionMatrix();
    const float yellow[4] = {1, 1, 0, 1};
    device.Clear(kGfxClearAll, yellow, 1.0f, 0);
    Bind(colored, coloredFragment);
    Draw(triangle, 3);

    RenderTargetSetup back = offscreen;
    back.color[0] = device.GetBackBufferColorSurface();
    back.depth = device.GetBackBufferDepthSurface();
    device.SetRenderTargets(back);
    device.SetInvertProjectionMatrix(false);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.UpdateViewProjectionMatrix();
    const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
    device.Clear(kGfxClearAll, background, 1.0f, 0);
    GfxTextureParams nearest;
    nearest.filter = kTexFilterNearest;
    nearest.wrapU = nearest.wrapV = kTexWrapClamp;
    device.SetTextureParams(color->textureID, nearest);
    Bind(textured, texturedFragment);
    const GfxTextureBinding binding = {0, 0, color->textureID};
    device.SetTextures(kMetalStageFragment, 1, &binding);
    Draw(quad, 4, kPrimitiveTriangleStrip);
    const TestImage frame = PresentedImage();
    // Three columns of the 48-pixel quad sample exactly between two of the 32 texels, where the
    // two rasterisers round apart: their 48 pixels may take the neighbouring texel.
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-render-to-texture.png",
                                      ImageTolerance{3, 0.015}, ReferenceAcceptance::kCompareOnly));
}

TEST_P(MetalReferenceImages, AMeshWithoutColoursDrawsWhite)
{
    DrawWithDefaults(kColorVertexMetal, 0x05, {}, {});
    ASSERT_FALSE(HasFatalFailure());
    const TestImage frame = PresentedImage();
    ExpectQuad(frame, 255, 255, 255);
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-default-color.png",
                                      ImageTolerance(), ReferenceAcceptance::kCompareOnly));
}

// The second set reuses the first; the tangent and normal come from the default stream.
TEST_P(MetalReferenceImages, AReusedTextureSetAndTheDefaultTangentGiveTheOpenGLESImage)
{
    DrawWithDefaults(kDefaultsVertexMetal, 0x93, {{kShaderChannelTexCoord0, {0, 12, kChannelFormatFloat, 2}}},
                     {0.25f, 0.75f});
    ASSERT_FALSE(HasFatalFailure());
    const TestImage frame = PresentedImage();
    ExpectQuad(frame, 64, 191, 255);
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-default-tangent.png",
                                      ImageTolerance(), ReferenceAcceptance::kCompareOnly));
}

// Sub-pass 0 draws a triangle into an offscreen attachment cleared to dark blue; sub-pass 1
// draws the left half of the screen (cleared to grey) from that attachment, read where each
// fragment lies, with red and blue swapped; then a draw that reads nothing puts the triangle's
// corner over the right half, so rendering goes on with every attachment again.
TEST_P(MetalReferenceImages, TwoSubPassesMatchTheOpenGLESImage)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    MakeColorPrograms();
    ShaderSubProgram* input = Program(kGpuProgramMetalFS, "fragmentMain", kInputFragmentMetal, false);
    ASSERT_NE(nullptr, input);
    GfxDevice& device = Gfx();
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 255, 0, 255}, {1, -1, 0, 0, 0, 255, 255}});
    GfxBuffer* leftHalf = VertexBuffer({{-1, -1, 0, 255, 255, 255, 255},
                                        {-1, 1, 0, 255, 255, 255, 255},
                                        {0, 1, 0, 255, 255, 255, 255},
                                        {-1, -1, 0, 255, 255, 255, 255},
                                        {0, 1, 0, 255, 255, 255, 255},
                                        {0, -1, 0, 255, 255, 255, 255}});
    GfxBuffer* corner = VertexBuffer(
        {{0.75f, 0.75f, 0, 255, 255, 0, 255}, {0.75f, 1, 0, 255, 255, 0, 255}, {1, 0.75f, 0, 255, 255, 0, 255}});

    RenderSurfaceBase* offscreen = RenderSurface(true, kImageSize, kImageSize, kRTFormatARGB32);
    ASSERT_NE(nullptr, offscreen);
    BeginClearedFrame();
    RenderPassSetup pass;
    pass.attachments.push_back(PassAttachment(offscreen, kRenderLoadActionClear, 1, 0.0f, 0.0f, 0.25f));
    pass.attachments.push_back(PassAttachment(device.GetBackBufferColorSurface(), kRenderLoadActionClear,
                                              kRenderStoreActionStore, 0.5f, 0.5f, 0.5f));
    RenderSubPass first;
    first.colors.push_back(0);
    RenderSubPass second;
    second.colors.push_back(1);
    second.inputs.push_back(0);
    pass.subPasses.push_back(first);
    pass.subPasses.push_back(second);
    device.BeginRenderPass(pass);
    device.SetViewport({0, 0, kImageSize, kImageSize});
    BindColorPrograms();
    Draw(triangle, 3);

    device.NextSubPass();
    ASSERT_EQ(1, device.GetCurrentSubPass());
    device.SetViewport({0, 0, kImageSize, kImageSize});
    Bind(m_Vertex, input);
    Draw(leftHalf, 6);
    ShaderSubProgram* colorFragment = Program(kGpuProgramMetalFS, "fragmentMain", kRemappedColorFragmentMetal, false);
    Bind(m_Vertex, colorFragment);
    Draw(corner, 3);
    device.EndRenderPass();
    const TestImage frame = PresentedImage();

    const std::vector<int> leftCorner = PixelAt(frame, 2, 62);
    EXPECT_NEAR(64, leftCorner[0], 3) << "the offscreen clear's blue read as red";
    EXPECT_NEAR(0, leftCorner[2], 3);
    const std::vector<int> right = PixelAt(frame, 48, 32);
    EXPECT_NEAR(128, right[0], 3);
    EXPECT_NEAR(128, right[1], 3);
    EXPECT_NEAR(128, right[2], 3);
    const std::vector<int> yellow = PixelAt(frame, 58, 58);
    EXPECT_NEAR(255, yellow[0], 3) << "a draw after the read goes to the screen again";
    EXPECT_NEAR(255, yellow[1], 3);
    EXPECT_NEAR(0, yellow[2], 3);
    // The reference without the corner: the picture agrees with it everywhere else.
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-render-pass-two-subpasses.png",
                                      ImageTolerance{3, 0.02}, ReferenceAcceptance::kCompareOnly));
}

INSTANTIATE_TEST_SUITE_P(Modes, MetalReferenceImages,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
