#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/GfxDevice/Testing/PassAttachment.h"

#include <gtest/gtest.h>

namespace
{
// Draws the colour that the first sub-pass left in its attachment, read through the first
// framebuffer input, with red and blue swapped so the image shows it came through the input.
const char kInputProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform highp sampler2D _VirelFBInput0;
out vec4 fragColor;
void main()
{
    fragColor = vec4(texelFetch(_VirelFBInput0, ivec2(gl_FragCoord.xy), 0).bgr, 1.0);
}
#endif
)";

class RenderPassGLESImage : public GfxDeviceGLESModesTest
{
protected:
    void TearDown() override
    {
        CleanupGlobalShaderProperties();
        GfxDeviceGLESModesTest::TearDown();
    }

    // An RGBA8 colour surface with a texture of its own.
    RenderSurfaceBase* ColorSurface()
    {
        RenderSurfaceBase* surface = RenderSurface(true, kSize, kSize, kRTFormatARGB32);
        EXPECT_NE(nullptr, surface);
        return surface;
    }
};
VIREL_GLES_DEVICE_MODES(RenderPassGLESImage);

// Sub-pass 0 draws a triangle into an offscreen attachment cleared to dark blue; sub-pass 1
// clears the screen to grey and draws the left half of the screen from that attachment, read as
// its input, with red and blue swapped.
TEST_P(RenderPassGLESImage, TwoSubPassesMatchTheReferenceImage)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    GpuProgram* color = Program(kColorProgramES3);
    GpuProgram* input = Program(kInputProgramES3);
    ASSERT_NE(nullptr, color);
    ASSERT_NE(nullptr, input);
    ASSERT_TRUE(input->IsSupported());
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 255, 0, 255}, {1, -1, 0, 0, 0, 255, 255}});
    // The left half of the screen, as two triangles.
    GfxBuffer* leftHalf = VertexBuffer({{-1, -1, 0, 255, 255, 255, 255},
                                        {-1, 1, 0, 255, 255, 255, 255},
                                        {0, 1, 0, 255, 255, 255, 255},
                                        {-1, -1, 0, 255, 255, 255, 255},
                                        {0, 1, 0, 255, 255, 255, 255},
                                        {0, -1, 0, 255, 255, 255, 255}});

    RenderSurfaceBase* offscreen = ColorSurface();
    RenderPassSetup pass;
    // Its own store action would let the back end drop the contents; the second sub-pass reads
    // them, so the pass stores them anyway.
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

    device.BeginFrame();
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.UpdateViewProjectionMatrix();
    device.SetWorldMatrix(Matrix4x4f::identity);
    device.BeginRenderPass(pass);
    device.SetViewport({0, 0, kSize, kSize});
    Bind(color, LayoutOf(0));
    Draw(triangle, 3);

    device.NextSubPass();
    ASSERT_EQ(1, device.GetCurrentSubPass());
    device.SetViewport({0, 0, kSize, kSize});
    Bind(input, LayoutOf(1), &GetGlobalShaderProperties());
    const GfxVertexStream stream = {leftHalf, sizeof(TestVertexGLES)};
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 6;
    device.DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), 0x1u);
    device.EndRenderPass();
    device.EndFrame();

    // The triangle's middle, swapped: the green vertex colour stays green-ish, the left half's
    // corner keeps the offscreen clear colour with its blue moved to red; the right half is the
    // screen's clear colour.
    const std::vector<int> corner = PixelAt(2, 62);
    EXPECT_NEAR(64, corner[0], 3);
    EXPECT_NEAR(0, corner[2], 3);
    const std::vector<int> right = PixelAt(48, 32);
    EXPECT_NEAR(128, right[0], 3);
    EXPECT_NEAR(128, right[1], 3);
    EXPECT_NEAR(128, right[2], 3);
    EXPECT_TRUE(
        MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-render-pass-two-subpasses.png"));
}
} // namespace
