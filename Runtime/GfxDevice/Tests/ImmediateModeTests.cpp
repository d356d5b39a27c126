/*
 * Drives the device's immediate-mode calls and inspects the draws that a host-memory device
 * records. Each primitive runs from BeginImmediate through attribute setters and
 * AddImmediateVertex to EndImmediate, after which the tests read topology, counts and vertex
 * floats out of the recorded buffers. The fixture owns the device and changes one global
 * capability, which it puts back afterwards. Besides the normal path, the tests cover strips
 * longer than one chunk, calls made while nothing is open, a missing shader pass and a failed
 * buffer mapping.
 */
#include "Runtime/GfxDevice/ImmediateMode.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The floats of an immediate-mode vertex as drawn.
const ImmediateVertex& VertexOf(const HostBufferDevice::Draw& draw, uint32_t v)
{
    // The cast holds only while the stream is laid out as ImmediateVertex; the first test checks
    // that the stride equals the size of that struct.
    return *reinterpret_cast<const ImmediateVertex*>(HostBufferDevice::RangeVertex(draw, v));
}

// Puts each test on a device of its own, with a shader pass set and native quads switched off.
class ImmediateMode : public ::testing::Test
{
protected:
    // Members initialise in declaration order, so the capability is read after the scope and the
    // device exist. The saved value goes back in the destructor because the capabilities are
    // global and outlive the test.
    ImmediateMode() : m_NativeQuads(GetGraphicsCaps().hasNativeQuads)
    {
        // Without native quads the quad case has to take the indexed-triangle path, whatever the
        // capability was before.
        GetGraphicsCaps().hasNativeQuads = false;
        // A shader pass is set unless a test says otherwise.
        m_Device.SetAnswer(63, true);
    }
    ~ImmediateMode() override { GetGraphicsCaps().hasNativeQuads = m_NativeQuads; }

    // Writes the running index as x, so a test can tell from position[0] which emitted vertex it
    // is looking at. The small whole numbers are exact as floats and can be compared with
    // EXPECT_EQ.
    void Emit(int count, float z = 0.0f)
    {
        for (int i = 0; i < count; ++i)
            m_Device.AddImmediateVertex(static_cast<float>(i), 0.0f, z);
    }

    GfxDeviceTestScope m_Scope;
    HostBufferDevice m_Device;
    bool m_NativeQuads;
};

TEST_F(ImmediateMode, EachPrimitiveKindDrawsItsVerticesWithTheCurrentAttributes)
{
    struct Case
    {
        int topology;
        int vertices;
        int drawnTopology;
        uint32_t drawnVertices;
        uint32_t drawnIndices; // 0: not indexed
        uint32_t primitives;
    };
    // Two quads of four vertices give 2 * 6 = 12 indices and 4 triangles, while a strip of five
    // vertices gives 5 - 2 = 3 triangles.
    const Case cases[] = {
        {kPrimitiveTriangles, 6, kPrimitiveTriangles, 6, 0, 2},
        {kPrimitiveTriangleStrip, 5, kPrimitiveTriangleStrip, 5, 0, 3},
        // Quads become indexed triangles where the device has none.
        {kPrimitiveQuads, 8, kPrimitiveTriangles, 8, 12, 4},
        // Three vertices of a line list draw as lines: one line.
        {kPrimitiveLines, 3, kPrimitiveLines, 3, 0, 1},
        {kPrimitiveLineStrip, 4, kPrimitiveLineStrip, 4, 0, 3},
        {kPrimitivePoints, 2, kPrimitivePoints, 2, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.topology);
        // One device serves every case, so the draws and the frame counters must be emptied or the
        // counts below would add up across cases.
        m_Device.draws.clear();
        m_Device.GetFrameStats().ResetFrame();
        m_Device.BeginImmediate(c.topology, 0x0F);
        m_Device.SetImmediateNormal(0.0f, 1.0f, 0.0f);
        m_Device.SetImmediateColor(0.5f, 0.25f, 1.0f, 0.75f);
        m_Device.SetImmediateTexCoordAll(3.0f, 4.0f, 5.0f);
        // Has to follow the call that sets all sets, which would otherwise overwrite set 1. Set 3
        // keeps the shared values and is checked below with y = 4.
        m_Device.SetImmediateTexCoord(1, 6.0f, 7.0f, 8.0f);
        Emit(c.vertices);
        m_Device.EndImmediate();

        ASSERT_EQ(m_Device.draws.size(), 1u);
        const HostBufferDevice::Draw& draw = m_Device.draws[0];
        EXPECT_EQ(draw.channelMask, 0x0Fu);
        EXPECT_EQ(draw.stream.stride, sizeof(ImmediateVertex));
        ASSERT_EQ(draw.ranges.size(), 1u);
        EXPECT_EQ(draw.ranges[0].topology, c.drawnTopology);
        EXPECT_EQ(draw.ranges[0].vertexCount, c.drawnVertices);
        EXPECT_EQ(draw.ranges[0].indexCount, c.drawnIndices);
        EXPECT_EQ(draw.indexBuffer != nullptr, c.drawnIndices != 0);
        EXPECT_EQ(m_Device.GetFrameStats().m_Draw.primitives, c.primitives);
        // The last vertex shows both that no vertex was lost and that attributes set once before
        // the first vertex still apply to the final one.
        const ImmediateVertex& last = VertexOf(draw, static_cast<uint32_t>(c.vertices - 1));
        EXPECT_EQ(last.position[0], static_cast<float>(c.vertices - 1));
        EXPECT_EQ(last.normal[1], 1.0f);
        EXPECT_EQ(last.color[0], 0.5f);
        EXPECT_EQ(last.color[3], 0.75f);
        EXPECT_EQ(last.texCoords[0][2], 5.0f);
        EXPECT_EQ(last.texCoords[1][0], 6.0f);
        EXPECT_EQ(last.texCoords[3][1], 4.0f);
        EXPECT_FALSE(m_Device.GetImmediateMode()->IsOpen());
    }
}

TEST_F(ImmediateMode, ALongStripContinuesInTheNextChunkWithoutLosingATriangle)
{
    m_Device.BeginImmediate(kPrimitiveTriangleStrip, -1);
    // A mask of -1 asks for everything and is cut to the seven lowest bits, 127.
    EXPECT_EQ(m_Device.GetImmediateMode()->GetChannelMask(), 127u);
    Emit(1000);
    m_Device.EndImmediate();

    ASSERT_EQ(m_Device.draws.size(), 2u);
    const HostBufferDevice::Draw& first = m_Device.draws[0];
    const HostBufferDevice::Draw& second = m_Device.draws[1];
    EXPECT_EQ(first.ranges[0].vertexCount, 768u);
    // The two extra vertices repeat the end of the first chunk, because a strip needs its previous
    // two vertices to form the next triangle: 232 + 2 = 234, so the last index is 233.
    EXPECT_EQ(second.ranges[0].vertexCount, 1000u - 768u + 2u);
    // The second chunk starts with the 767th and 768th vertices.
    EXPECT_EQ(VertexOf(second, 0).position[0], 766.0f);
    EXPECT_EQ(VertexOf(second, 1).position[0], 767.0f);
    EXPECT_EQ(VertexOf(second, 2).position[0], 768.0f);
    EXPECT_EQ(VertexOf(second, 233).position[0], 999.0f);
    // Each chunk yields two triangles fewer than its vertices: 766 + 232 = 998, the same as one
    // unbroken strip of 1000.
    EXPECT_EQ((first.ranges[0].vertexCount - 2) + (second.ranges[0].vertexCount - 2), 998u);

    // A list restarts empty: 768 is a whole number of its primitives.
    m_Device.draws.clear();
    m_Device.BeginImmediate(kPrimitiveTriangles, -1);
    // 771 is one full chunk of 256 triangles plus one more triangle, so nothing is carried over.
    Emit(771);
    m_Device.EndImmediate();
    ASSERT_EQ(m_Device.draws.size(), 2u);
    EXPECT_EQ(m_Device.draws[1].ranges[0].vertexCount, 3u);
    EXPECT_EQ(VertexOf(m_Device.draws[1], 0).position[0], 768.0f);
}

TEST_F(ImmediateMode, CallsOutOfOrderAndBadArgumentsChangeNothing)
{
    ImmediateModeState& state = *m_Device.GetImmediateMode();
    ConsoleCapture console;
    // Nothing open: vertices and End are ignored.
    Emit(3);
    m_Device.EndImmediate();
    EXPECT_TRUE(m_Device.draws.empty());
    EXPECT_EQ(m_Device.created, 0) << "no chunk was asked for";

    // An unknown primitive kind opens nothing.
    m_Device.BeginImmediate(9, -1);
    EXPECT_TRUE(console.Contains("GL.Begin: unknown primitive mode 9"));
    EXPECT_FALSE(state.IsOpen());

    // A second Begin while open is ignored; a fifth texture-coordinate set does not exist.
    m_Device.BeginImmediate(kPrimitiveLines, -1);
    // Differs from the open primitive in both topology and mask, so a change to either would show.
    m_Device.BeginImmediate(kPrimitiveTriangles, 0x01);
    EXPECT_EQ(state.GetTopology(), kPrimitiveLines);
    EXPECT_EQ(state.GetChannelMask(), 127u);
    // Taken as a copy, since a reference would follow the state and the comparison below could
    // never fail.
    const ImmediateVertex before = state.GetCurrentVertex();
    m_Device.SetImmediateTexCoord(4, 9.0f, 9.0f, 9.0f);
    m_Device.SetImmediateTexCoord(-1, 9.0f, 9.0f, 9.0f);
    EXPECT_EQ(std::memcmp(&before, &state.GetCurrentVertex(), sizeof(before)), 0);
    Emit(2);
    m_Device.EndImmediate();
    EXPECT_EQ(m_Device.draws.size(), 1u);

    // Begin starts from white at the origin; so does an invalidation.
    m_Device.SetImmediateColor(0.0f, 0.0f, 0.0f, 0.0f);
    m_Device.SetImmediateNormal(1.0f, 1.0f, 1.0f);
    m_Device.InvalidateState();
    EXPECT_EQ(state.GetCurrentVertex().color[1], 1.0f);
    EXPECT_EQ(state.GetCurrentVertex().normal[0], 0.0f);
}

TEST_F(ImmediateMode, EndWithoutAShaderPassLogsDrawsNothingAndClosesThePrimitive)
{
    m_Device.SetAnswer(63, false);
    ConsoleCapture console;
    m_Device.BeginImmediate(kPrimitiveTriangles, -1);
    Emit(3);
    m_Device.EndImmediate();
    // Exactly one message is expected, and the count must still be one after the later successful
    // primitive.
    EXPECT_EQ(console.Count("GL.End requires material.SetPass before!"), 1);
    EXPECT_TRUE(m_Device.draws.empty());
    EXPECT_FALSE(m_Device.GetImmediateMode()->IsOpen());

    // The next primitive opens again and draws once a pass is set.
    m_Device.SetAnswer(63, true);
    m_Device.BeginImmediate(kPrimitiveTriangles, -1);
    Emit(3);
    m_Device.EndImmediate();
    EXPECT_EQ(m_Device.draws.size(), 1u);
    EXPECT_EQ(console.Count("GL.End requires material.SetPass before!"), 1);
}

TEST_F(ImmediateMode, NoChunkMeansNothingOpensAndNothingIsWritten)
{
    // With mappings failing, BeginImmediate gets no memory to write to and must leave the state
    // closed, so that the vertices that follow are dropped.
    m_Device.failMappings = true;
    m_Device.BeginImmediate(kPrimitiveTriangles, -1);
    EXPECT_FALSE(m_Device.GetImmediateMode()->IsOpen());
    Emit(3);
    m_Device.EndImmediate();
    EXPECT_TRUE(m_Device.draws.empty());
}
} // namespace
