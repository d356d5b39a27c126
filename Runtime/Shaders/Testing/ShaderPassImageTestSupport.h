#pragma once
// Drawing through a shader pass on the OpenGL ES and Metal devices for reference-image tests,
// directly and through the threaded client (GfxDeviceModesTest): a frame cleared to a dark blue
// with identity matrices, a pass applied with ShaderPass::Apply and vertices drawn with the
// channels it asks for, and the frame compared with a reference image. Whatever builds the pass
// (a stored record in memory, a Shader asset read from a data file) draws the same pixels; a
// pass drawn on Metal carries its programs' Metal variants beside the GLSL ES ones.

#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <string>
#include <vector>

// The reference image of the coloured triangle (ColouredTriangle drawn with kColorProgramES3).
inline constexpr char kShaderPassTriangleImage[] = "Runtime/Shaders/Tests/fixtures/apply-triangle.png";

// The render state of a pass that draws everything it covers: the depth test always passes and
// writes nothing, nothing is culled, and the stencil test always passes.
inline SerializedShaderState ShaderPassImageState(const char* name)
{
    SerializedShaderState state;
    state.m_Name = name;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    return state;
}

class ShaderPassImageTest : public GfxDeviceModesTest
{
protected:
    void TearDown() override
    {
        if (m_Sheet != nullptr)
            m_Sheet->Release();
        m_Sheet = nullptr;
        GfxDeviceModesTest::TearDown();
    }

    void BeginImageFrame() { BeginClearedFrame(); }
    // Applies the pass (material key 0, the fixture's sheet) and draws the vertices with the
    // channels it asks for.
    void ApplyAndDraw(ShaderPass& pass, const std::vector<TestColorVertex>& vertices, ShaderPassState& passState)
    {
        const int32_t channels = pass.Apply(0, m_Sheet, passState, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(0x1, channels & 0x1) << "the program reads positions";
        GfxBuffer* buffer = VertexBuffer(vertices);
        const GfxVertexStream stream = {buffer, sizeof(TestColorVertex)};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = static_cast<uint32_t>(vertices.size());
        Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), static_cast<uint32_t>(channels));
    }
    // Ends the frame and compares it with the reference image (a path from the source root).
    void EndAndCompare(const std::string& reference)
    {
        Gfx().EndFrame();
        Sync();
        EXPECT_TRUE(MatchesReferenceImage(ReadBack(), reference));
    }
    void ExpectPixel(int x, int y, std::vector<int> rgb)
    {
        const std::vector<int> rgba = PixelAt(x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], rgba[c], 3) << "pixel " << x << "," << y << " channel " << c;
    }

    // A triangle over the whole frame, red at the bottom left, blue at the top, green at the
    // bottom right.
    static std::vector<TestColorVertex> ColouredTriangle()
    {
        return {{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 0, 255, 255}, {1, -1, 0, 0, 255, 0, 255}};
    }

    ShaderPropertySheet* m_Sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    ShaderPassState m_PassState{kMemShader};
};
