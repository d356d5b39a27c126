// The dynamic VBO on the Metal device, directly and through the render thread: the OpenGL ES
// device's image of the same geometry.
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"

#include <cstring>

namespace
{
// Draws one triangle through the dynamic VBO in three consecutive frames, directly and through the
// render thread, and compares each presented picture with a stored reference. In each frame the
// test gets a chunk, writes its vertices and indices, releases it and then draws it. The draw
// counters are checked before the frame is presented.
class MetalGeometryImages : public MetalDrawModesTest
{
};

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
        // Counters restart each frame, so the one draw expected below is this frame's alone; the
        // padding chunk is released but never drawn.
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
        // The two channel masks agree, so no channel is missing; no ranges means the whole chunk.
        vbo->DrawChunk(chunk, 0x5u, 0x5u, Declaration(), nullptr, 0);
        // In threaded mode the draw runs on the render thread, so the counters are read only after
        // this.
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
