/*
 * Checks how SetupVertexAttributes turns a channel mask, a vertex layout and a list of stream
 * buffers into GL attribute calls. The fixture opens an ES 3.0 context, resets the cached state
 * and prepares one layout of three channels over two streams. Each test then puts a call recorder,
 * a console capture or both around a setup call, and judges it by the GL arguments or warnings
 * that come out.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

namespace
{
class VertexAttributesTest : public GLContextTest
{
protected:
    void SetUp() override
    {
        InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
        ASSERT_FALSE(HasFatalFailure());
        m_Record = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
        m_Api.ResetState(m_Record);
        m_Api.gl.glGenBuffers(2, m_Buffers);
        // Channels not filled in below keep dimension 0; the tests build their masks from bits 0,
        // 2 and 3 only.
        std::memset(&m_Layout, 0, sizeof(m_Layout));
        m_Layout.channels[0] = {0, 0, kGLVertexFloat, 3};  // position, stream 0
        m_Layout.channels[2] = {1, 0, kGLVertexColor, 4};  // colour, stream 1
        m_Layout.channels[3] = {0, 12, kGLVertexFloat, 2}; // uv, stream 0
    }
    void TearDown() override
    {
        // GL deletes names only in a current context, so this comes before the base class
        // teardown.
        m_Api.gl.glDeleteBuffers(2, m_Buffers);
        GLContextTest::TearDown();
    }

    GLContextRecord m_Record = {};
    GLuint m_Buffers[2] = {};
    VertexChannelLayout m_Layout;
};

TEST_F(VertexAttributesTest, ChannelsInTheMaskTakeLocationsInChannelOrder)
{
    const GLVertexStreamSource streams[2] = {{m_Buffers[0], 20}, {m_Buffers[1], 4}};
    GLCallRecorder recorder(m_Api);
    // Position, colour and uv: locations 0, 1, 2; the base vertex moves every offset.
    SetupVertexAttributes(0x0Du, m_Layout, streams, 2, 10, 0, nullptr);
    const std::vector<GLRecordedCall> pointers = recorder.Of("glVertexAttribPointer");
    ASSERT_EQ(3u, pointers.size());
    EXPECT_EQ(0, pointers[0].args[0]);
    EXPECT_EQ(3, pointers[0].args[1]);
    // Base vertex 10 times stride 20 plus channel offset 0 is 200; colour gives 10 * 4 + 0 = 40
    // and uv 10 * 20 + 12 = 212.
    EXPECT_EQ(200, pointers[0].args[5]);
    EXPECT_EQ(1, pointers[1].args[0]);
    EXPECT_EQ(4, pointers[1].args[1]);
    EXPECT_EQ(40, pointers[1].args[5]);
    EXPECT_EQ(2, pointers[2].args[0]);
    EXPECT_EQ(212, pointers[2].args[5]);
    // Locations 3 and up were never enabled, so the cache has nothing to disable.
    EXPECT_EQ(0, recorder.Count("glDisableVertexAttribArray"));

    recorder.Clear();
    // Without colour in the mask uv moves to location 1, and location 2 is disabled.
    SetupVertexAttributes(0x09u, m_Layout, streams, 2, 0, 0, nullptr);
    const std::vector<GLRecordedCall> disabled = recorder.Of("glDisableVertexAttribArray");
    // The first call left locations 0 to 2 enabled; mask 0x09 holds bits 0 and 3, which need only
    // locations 0 and 1.
    ASSERT_EQ(1u, disabled.size());
    EXPECT_EQ(2, disabled[0].args[0]);
}

TEST_F(VertexAttributesTest, MissingStreamsAndChannelsAreSkippedButKeepTheirLocation)
{
    const GLVertexStreamSource streams[1] = {{m_Buffers[0], 20}};
    GLCallRecorder recorder(m_Api);
    // Colour names stream 1 = the stream count: default values, skipped without a vertex count.
    SetupVertexAttributes(0x0Du, m_Layout, streams, 1, 0, 0, nullptr);
    const std::vector<GLRecordedCall> pointers = recorder.Of("glVertexAttribPointer");
    ASSERT_EQ(2u, pointers.size());
    EXPECT_EQ(0, pointers[0].args[0]);
    EXPECT_EQ(2, pointers[1].args[0]) << "uv keeps location 2 although colour was not bound";
}

TEST_F(VertexAttributesTest, LocationsPastTheMaximumAreReported)
{
    // A maximum of 2 leaves locations 0 and 1, so uv, third in the mask, asks for location 2, the
    // number the warning reports.
    GetGraphicsCaps().maxVertexAttributes = 2;
    const GLVertexStreamSource streams[2] = {{m_Buffers[0], 20}, {m_Buffers[1], 4}};
    ConsoleCapture console;
    SetupVertexAttributes(0x0Du, m_Layout, streams, 2, 0, 0, nullptr);
    EXPECT_NE(std::string::npos,
              console.Text().find("OpenGL warning: Trying to bind too many vertex attributes (got 2 max is 2).\n"));
}

TEST_F(VertexAttributesTest, AnUnknownFormatFromDataIsNotBound)
{
    m_Layout.channels[0].format = 200;
    const GLVertexStreamSource streams[2] = {{m_Buffers[0], 20}, {m_Buffers[1], 4}};
    ConsoleCapture console;
    GLCallRecorder recorder(m_Api);
    // Channel 0 is the only one in the mask, so a count of zero shows that its format stopped the
    // bind.
    SetupVertexAttributes(0x01u, m_Layout, streams, 2, 0, 0, nullptr);
    EXPECT_EQ(0, recorder.Count("glVertexAttribPointer"));
    EXPECT_NE(std::string::npos, console.Text().find("unknown format"));
}
} // namespace
