// Immediate mode and the dynamic VBO on the Metal device, directly and through the render
// thread: the OpenGL ES device's images of the same geometry.
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"

#include <cstring>

namespace
{
class MetalGeometryImages : public MetalDrawModesTest
{
};

// A red-to-blue triangle at the bottom left, a green quad at the top right and a fan of white
// lines, all drawn vertex by vertex through the device's immediate mode.
TEST_P(MetalGeometryImages, ImmediateModeLinesTrianglesAndQuadsMatchTheOpenGLESImage)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    MakeColorPrograms();
    GfxDevice& device = Gfx();
    const uint32_t positionAndColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    device.ResetFrameStats();
    BeginClearedFrame();
    BindColorPrograms();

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
    const GfxDeviceStats::DrawCounters stats = Device().GetFrameStats().m_Draw;
    EXPECT_EQ(3u, stats.drawCalls);
    EXPECT_EQ(7u, stats.primitives);
    const TestImage image = PresentedImage();
    EXPECT_EQ(std::vector<int>({0, 255, 0}), PixelAt(image, 48, 48));
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/GfxDevice/Tests/fixtures/gles-immediate-mode.png",
                                      ImageTolerance(), ReferenceAcceptance::kCompareOnly));
}

TEST_P(MetalGeometryImages, DynamicVBOChunksDrawTheTriangleFrameAfterFrame)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    MakeColorPrograms();
    const TestVertexMetal triangle[3] = {
        {-0.75f, -0.75f, 0, 255, 0, 0, 255}, {0, 0.75f, 0, 0, 0, 255, 255}, {0.75f, -0.75f, 0, 0, 255, 0, 255}};
    const uint16_t indices[3] = {0, 1, 2};
    DynamicVBO* vbo = Gfx().GetDynamicVBO();
    ASSERT_NE(nullptr, vbo);
    for (int frame = 0; frame < 3; ++frame)
    {
        BeginClearedFrame();
        BindColorPrograms();
        Gfx().ResetFrameStats();
        // A chunk before the triangle's, so the triangle's starts past the chunks' beginning.
        DynamicVBOChunkHandle padding;
        ASSERT_TRUE(vbo->GetChunk(sizeof(TestVertexMetal), 2, 2, kPrimitiveTriangles, padding));
        vbo->ReleaseChunk(padding, 2, 2);
        DynamicVBOChunkHandle chunk;
        ASSERT_TRUE(vbo->GetChunk(sizeof(TestVertexMetal), 3, 3, kPrimitiveTriangles, chunk));
        std::memcpy(chunk.vertexWritePointer, triangle, sizeof(triangle));
        std::memcpy(chunk.indexWritePointer, indices, sizeof(indices));
        vbo->ReleaseChunk(chunk, 3, 3);
        vbo->DrawChunk(chunk, 0x5u, 0x5u, Declaration(), nullptr, 0);
        Sync();
        const GfxDeviceStats::DrawCounters stats = Device().GetFrameStats().m_Draw;
        EXPECT_EQ(1u, stats.drawCalls) << "frame " << frame;
        EXPECT_EQ(1u, stats.primitives) << "frame " << frame;
        EXPECT_TRUE(MatchesReferenceImage(PresentedImage(), "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png",
                                          ImageTolerance(), ReferenceAcceptance::kCompareOnly))
            << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MetalGeometryImages,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
