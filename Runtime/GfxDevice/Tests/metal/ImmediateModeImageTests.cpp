// Immediate mode on the OpenGL ES and Metal devices, directly and through the render thread,
// against the OpenGL ES device's reference image.
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class ImmediateModeImage : public GfxDeviceModesTest
{
};
VIREL_GFX_DEVICE_MODES(ImmediateModeImage);

// A red-to-blue triangle at the bottom left, a green quad at the top right and a fan of white
// lines, all drawn vertex by vertex through the device's immediate mode.
TEST_P(ImmediateModeImage, LinesTrianglesAndQuadsMatchTheReferenceImage)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const GfxTestProgram program = ColorProgram();
    ASSERT_FALSE(HasFailure());
    GfxDevice& device = Gfx();
    const uint32_t positionAndColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);

    device.ResetFrameStats();
    BeginClearedFrame();
    Bind(program);

    device.BeginImmediate(kPrimitiveTriangles, static_cast<int>(positionAndColor));
    device.SetImmediateColor(1.0f, 0.0f, 0.0f, 1.0f);
    device.AddImmediateVertex(-0.9f, -0.9f, 0.0f);
    device.AddImmediateVertex(-0.5f, -0.1f, 0.0f);
    device.SetImmediateColor(0.0f, 0.0f, 1.0f, 1.0f);
    device.AddImmediateVertex(-0.1f, -0.9f, 0.0f);
    device.EndImmediate();

    device.BeginImmediate(kPrimitiveQuads, static_cast<int>(positionAndColor));
    device.SetImmediateColor(0.0f, 1.0f, 0.0f, 1.0f);
    device.AddImmediateVertex(0.2f, 0.2f, 0.0f);
    device.AddImmediateVertex(0.2f, 0.8f, 0.0f);
    device.AddImmediateVertex(0.8f, 0.8f, 0.0f);
    device.AddImmediateVertex(0.8f, 0.2f, 0.0f);
    device.EndImmediate();

    device.BeginImmediate(kPrimitiveLines, static_cast<int>(positionAndColor));
    for (int i = 0; i < 4; ++i)
    {
        device.AddImmediateVertex(-0.95f, 0.95f, 0.0f);
        device.AddImmediateVertex(-0.95f + 0.25f * static_cast<float>(i), 0.1f, 0.0f);
    }
    device.EndImmediate();
    Sync();

    // One draw call per primitive: a triangle, the quad's two triangles and four lines.
    const GfxDeviceStats::DrawCounters stats = RealGfx().GetFrameStats().m_Draw;
    EXPECT_EQ(3u, stats.drawCalls);
    EXPECT_EQ(7u, stats.primitives);
    const std::vector<int> quad = PixelAt(48, 48);
    EXPECT_NEAR(0, quad[0], 3);
    EXPECT_NEAR(255, quad[1], 3);
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-immediate-mode.png"));
    device.EndFrame();
}
} // namespace
