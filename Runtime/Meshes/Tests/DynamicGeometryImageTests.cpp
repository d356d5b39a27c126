// Geometry streamed through the device's dynamic VBO on the OpenGL ES and Metal devices, directly
// and through the threaded client, against reference images (accepted from the OpenGL ES
// drawings): a flipped screen quad showing its texture
// coordinates, and a long triangle strip drawn in immediate mode across several chunks.
#include "Runtime/Meshes/ClearRenderTarget.h"

#include "Runtime/Core/Math/Rect.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"

#include <cmath>

namespace
{
// Position through the device's matrices; the first texture coordinate shown as red and green.
constexpr char kTexCoordProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
precision mediump float;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = vec4(uv.x, uv.y, 0.0, 1.0);
}
#endif
)";

// The same in the Metal kit's form, its constants at buffer index 0.
constexpr char kTexCoordVertexMetal[] = VIREL_METAL_MATRIX_CONSTANTS
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
    "layout(location = 0) out vec2 uv;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    uv = _glesMultiTexCoord0.xy;\n"
    "}\n";
constexpr char kTexCoordFragmentMetal[] = "#pragma virel_function fragment fragmentMain\n"
                                          "layout(location = 0) in vec2 uv;\n"
                                          "layout(location = 0) out vec4 fragColor;\n"
                                          "void main() { fragColor = vec4(uv.x, uv.y, 0.0, 1.0); }\n";

class DynamicGeometryTest : public GfxDeviceModesTest
{
protected:
    GfxTestProgram TexCoordProgram()
    {
        return ProgramOf(kTexCoordProgramES3, kTexCoordVertexMetal, kTexCoordFragmentMetal);
    }
    // The device that draws; with a render thread, only after Sync().
    GfxDevice& RealDevice() { return m_Client != nullptr ? *m_Client->GetRealDevice() : Gfx(); }

    // A frame whose view is the unit square, as screen quads are drawn.
    void BeginUnitSquareFrame()
    {
        BeginClearedFrame();
        Matrix4x4f ortho;
        ortho.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
        Gfx().SetProjectionMatrix(ortho);
        Gfx().UpdateViewProjectionMatrix();
    }
};
VIREL_GFX_DEVICE_MODES(DynamicGeometryTest);

TEST_P(DynamicGeometryTest, AFlippedScreenQuadShowsItsCoordinatesUpsideDown)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const GfxTestProgram program = TexCoordProgram();
    ASSERT_FALSE(HasFailure());
    const Rectf rect(0.25f, 0.0f, 0.5f, 1.0f);
    for (const bool flip : {false, true})
    {
        SCOPED_TRACE(flip ? "flipped" : "plain");
        BeginUnitSquareFrame();
        Bind(program);
        DynamicVBOChunkHandle chunk;
        ASSERT_TRUE(FillScreenQuadChunk(Gfx(), flip, rect, chunk));
        DrawScreenQuadChunk(Gfx(), kScreenQuadChannels, chunk);
        Sync();
        // v runs up the screen, or down it when flipped; u spans the rectangle's quarter to
        // three quarters from left to right.
        const std::vector<int> bottom = PixelAt(kSize / 2, 1);
        const std::vector<int> top = PixelAt(kSize / 2, kSize - 2);
        EXPECT_LT(flip ? top[1] : bottom[1], 16);
        EXPECT_GT(flip ? bottom[1] : top[1], 240);
        EXPECT_NEAR(64, PixelAt(0, kSize / 2)[0], 6);
        EXPECT_NEAR(191, PixelAt(kSize - 1, kSize / 2)[0], 6);
        if (flip)
        {
            EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/Meshes/Tests/fixtures/screen-quad-flipped.png"));
        }
        Gfx().EndFrame();
    }
}

// A ribbon of 2000 strip vertices waving across the screen, its colour running from red to
// green along it: three chunks of the immediate mode, each starting with the last two vertices
// of the one before, so the ribbon shows no seam.
TEST_P(DynamicGeometryTest, ALongStripCrossesChunksWithoutASeam)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const GfxTestProgram program = ColorProgram();
    ASSERT_FALSE(HasFailure());
    BeginClearedFrame();
    Bind(program);
    Gfx().ResetFrameStats();
    const int kVertices = 2000;
    // The channels the colour program reads: position and colour.
    Gfx().BeginImmediate(kPrimitiveTriangleStrip, (1 << kShaderChannelVertex) | (1 << kShaderChannelColor));
    for (int i = 0; i < kVertices; ++i)
    {
        const float along = float(i / 2) / float(kVertices / 2 - 1);
        const float x = -0.9f + 1.8f * along;
        const float y = 0.4f * std::sin(x * 3.14159265f) + ((i & 1) != 0 ? 0.15f : -0.15f);
        Gfx().SetImmediateColor(1.0f - along, along, 0.25f, 1.0f);
        Gfx().AddImmediateVertex(x, y, 0.0f);
    }
    Gfx().EndImmediate();
    Sync();
    EXPECT_EQ(3u, RealDevice().GetFrameStats().m_Draw.drawCalls);
    // Every strip triangle is drawn: the seams lose none.
    EXPECT_EQ(uint32_t(kVertices - 2), RealDevice().GetFrameStats().m_Draw.primitives);
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/Meshes/Tests/fixtures/dynamic-vbo-long-strip.png"));
    Gfx().EndFrame();
}
} // namespace
