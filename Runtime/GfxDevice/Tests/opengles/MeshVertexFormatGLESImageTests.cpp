// Vertex formats on the OpenGL ES device, directly and through the render thread: channels a
// mesh lacks read the device's default streams, which the draw appends exactly where the
// format's declaration numbers them.

#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
// The position, and the texture coordinates of the second set, the tangent's x and the normal's
// z as the colour.
constexpr char kDefaultsProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec3 _glesNormal;
in vec4 _glesMultiTexCoord1;
in vec4 _glesTANGENT;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out lowp vec4 color;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    color = vec4(_glesMultiTexCoord1.xy, _glesTANGENT.x, _glesNormal.z);
}
#endif
)" VIREL_COLOR_FRAGMENT_ES3;

class MeshVertexFormatGLESImageTest : public GfxDeviceGLESModesTest
{
protected:
    void TearDown() override
    {
        GfxDeviceGLESModesTest::TearDown();
        CleanupMeshVertexFormats();
    }

    GfxBuffer* Buffer(const std::vector<float>& values, uint32_t stride)
    {
        GfxBufferDesc desc = {};
        desc.size = values.size() * sizeof(float);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = stride;
        GfxBuffer* buffer = Gfx().CreateBuffer(desc, values.data(), 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }

    // A quad over the right half, as two triangles of the given vertices (position first, then
    // extra floats per vertex).
    static std::vector<float> RightHalf(std::vector<float> extra)
    {
        const float corners[6][2] = {{0, -1}, {0, 1}, {1, 1}, {0, -1}, {1, 1}, {1, -1}};
        std::vector<float> values;
        for (const auto& corner : corners)
        {
            values.insert(values.end(), {corner[0], corner[1], 0.0f});
            values.insert(values.end(), extra.begin(), extra.end());
        }
        return values;
    }

    // Draws the right half's six vertices of the layout with the program, which reads the
    // channels of the mask, the defaults appended.
    void DrawWithDefaults(const char* source, uint32_t expectedMask,
                          std::initializer_list<std::pair<int, ChannelInfo>> channels, const std::vector<float>& extra)
    {
        Create();
        ASSERT_FALSE(HasFatalFailure());
        uint32_t channelMask = 0;
        GpuProgram* program = Program(source, &channelMask);
        ASSERT_NE(nullptr, program);
        EXPECT_EQ(expectedMask, channelMask);
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        for (const auto& channel : channels)
            layout.channels[channel.first] = channel.second;
        const uint32_t stride = static_cast<uint32_t>(12 + extra.size() * sizeof(float));
        GfxBuffer* vertices = Buffer(RightHalf(extra), stride);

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
        Bind(program, LayoutOf(m_Programs.size() - 1));
        Gfx().DrawBuffers(nullptr, streams, streamCount, &range, 1, declaration, channelMask);
        Gfx().EndFrame();
    }

    void ExpectQuad(int r, int g, int b, int a)
    {
        const std::vector<int> inside = PixelAt(48, 32);
        const int expected[4] = {r, g, b, a};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected[c], inside[c], 3) << "channel " << c;
        const std::vector<int> outside = PixelAt(16, 32);
        EXPECT_NEAR(25, outside[0], 3) << "the left half keeps the background";
    }
};

TEST_P(MeshVertexFormatGLESImageTest, AMeshWithoutColoursDrawsWhite)
{
    DrawWithDefaults(kColorProgramES3, 0x05, {}, {});
    ASSERT_FALSE(HasFatalFailure());
    ExpectQuad(255, 255, 255, 255);
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-default-color.png"));
}

// The second set reuses the first and takes no stream; the byte tangent (1, 0, 0, 0) and normal
// (0, 0, 1) then come from the one stream after the mesh's.
TEST_P(MeshVertexFormatGLESImageTest, AReusedTextureSetKeepsTheTangentOnItsDefaultStream)
{
    DrawWithDefaults(kDefaultsProgramES3, 0x93, {{kShaderChannelTexCoord0, {0, 12, kChannelFormatFloat, 2}}},
                     {0.25f, 0.75f});
    ASSERT_FALSE(HasFatalFailure());
    ExpectQuad(64, 191, 255, 255);
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-default-tangent.png"));
}

VIREL_GLES_DEVICE_MODES(MeshVertexFormatGLESImageTest);
} // namespace
