// The mesh and procedural draw operations and the render-node callbacks on the recording device:
// which device calls each makes, with which buffers, ranges and matrices.
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{
// Numbers under which the recording log files the device calls; the tests hand them to Count and
// Calls. They have to match the recording device's own numbering: with a number that matches no
// call, a check that expects zero calls would pass without testing anything.
const int kDrawingApplySharedPropertiesSlot = 60;
const int kDrawingDrawBuffersSlot = 73;
const int kDrawingNullGeometrySlot = 222;
const int kDrawingNullGeometryIndirectSlot = 223;

// Fixture that puts a recording device in place of a real one, so that each draw ends up as a
// record the tests can read: the call log, the list of buffer draws, the dynamic VBO's list of
// drawn chunks and the frame counters. These lists keep growing within a test, so the tests clear
// them before a step they want to look at alone.
class MeshDrawingTest : public testing::Test
{
protected:
    void SetUp() override { m_Device.Install(); }
    void TearDown() override
    {
        // The meshes are let go while the device is still installed, because their buffers live on
        // it.
        m_Meshes.clear();
        m_Device.Uninstall();
    }

    // Four vertices with positions and three triangle sub-meshes of one, two and three triangles'
    // worth of indices.
    Mesh& ThreeSubMeshes()
    {
        m_Meshes.emplace_back(Object::Produce<Mesh>());
        Mesh& mesh = *m_Meshes.back();
        mesh.Reset();
        mesh.SetName("Three");
        const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(1, 0, 0)};
        mesh.SetVertices(positions, 4);
        const uint32_t indices[9] = {0, 1, 2, 0, 2, 3, 1, 2, 3};
        // Sub-mesh s takes the first 3 * (s + 1) entries of the one array, so the three hold 3, 6
        // and 9 indices. At two bytes an index they start at bytes 0, 6 and 18, and the whole
        // buffer is 36 bytes; the expected ranges in the tests below come from these numbers.
        for (size_t s = 0; s < 3; ++s)
            EXPECT_TRUE(mesh.SetIndices(s, indices, 3 * (s + 1), kPrimitiveTriangles));
        return mesh;
    }

    // The ranges of every DrawBuffers call so far: (first index byte, index count).
    std::vector<std::pair<uint32_t, uint32_t>> DrawnRanges() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const DrawingRecordingDevice::Draw& draw : m_Device.draws)
        {
            // An ASSERT cannot stand in a function that returns a value, so a draw with another
            // number of ranges is reported here and its ranges are still added to the list.
            EXPECT_EQ(1u, draw.ranges.size()) << "one range a draw";
            for (const GfxDrawRange& range : draw.ranges)
                ranges.emplace_back(range.firstIndexByte, range.indexCount);
        }
        return ranges;
    }

    // Only the x translation differs from the identity, so reading the single element (0, 3) is
    // enough to tell which matrix was in force.
    static Matrix4x4f Moved(float x)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        m.Get(0, 3) = x;
        return m;
    }

    DrawingRecordingDevice m_Device;
    // Owns the meshes for the length of a test. A reference to a mesh stays valid when the vector
    // grows, since growth moves the pointers and not the meshes.
    std::vector<MeshPtr> m_Meshes;
};

// Each row sets the capability bits, makes one draw and checks one of two outcomes: an error
// logged once with no device call and untouched counters, or a silent draw with exactly one call.
// An indirect draw needs both bits, and either one alone gives the same error; the buffer is
// looked at only once both are there.
TEST_F(MeshDrawingTest, ProceduralDrawsNeedInstancingForInstancesAndIndirectDrawsForAnArgumentBuffer)
{
    const uint32_t instancing = 0x800u, indirect = 0x4000u;
    // The 9 has no meaning beyond being a handle that is not empty; it is looked for again in the
    // recorded call's arguments.
    const ComputeBufferHandle arguments(9), none = ComputeBufferHandle();
    struct Case
    {
        const char* what;
        bool indirectDraw;
        uint32_t caps;
        int instances;
        ComputeBufferHandle buffer;
        const char* error; // null: drawn
    } cases[] = {
        {"one instance without instancing", false, 0, 1, none, nullptr},
        {"two instances without instancing", false, indirect, 2, none, "Can't do instanced Graphics.DrawProcedural"},
        {"two instances", false, instancing, 2, none, nullptr},
        {"indirect without either", true, 0, 0, arguments, "Can't do indirect Graphics.DrawProcedural"},
        {"indirect with instancing alone", true, instancing, 0, arguments, "Can't do indirect Graphics.DrawProcedural"},
        {"indirect with indirect draws alone", true, indirect, 0, arguments,
         "Can't do indirect Graphics.DrawProcedural"},
        {"indirect without a buffer", true, instancing | indirect, 0, none,
         "Graphics.DrawProceduralIndirect with invalid buffer"},
        {"indirect", true, instancing | indirect, 0, arguments, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Capabilities, log and counters are all set anew for each row, so that a draw of an
        // earlier row cannot satisfy or spoil the counts of this one.
        GetGraphicsCaps().shaderCapabilityBits = c.caps;
        m_Device.GetLog().Clear();
        m_Device.GetFrameStats().ResetFrame();
        ConsoleCapture console;
        if (c.indirectDraw)
            DrawProceduralIndirect(kPrimitiveTriangles, c.buffer, 16);
        else
            DrawProcedural(kPrimitiveTriangleStrip, 4, c.instances);
        const GfxDeviceStats::DrawCounters& counters = m_Device.GetFrameStats().m_Draw;
        if (c.error != nullptr)
        {
            EXPECT_EQ(1, console.Count(c.error)) << console.Text();
            EXPECT_EQ(0, m_Device.GetLog().Count(kDrawingNullGeometrySlot));
            EXPECT_EQ(0, m_Device.GetLog().Count(kDrawingNullGeometryIndirectSlot));
            EXPECT_EQ(0u, counters.drawCalls);
            continue;
        }
        EXPECT_TRUE(console.Text().empty()) << console.Text();
        // A direct draw counts vertices times instances, so two instances of 4 vertices give 8,
        // and the primitive counters take this same number and not a number of triangles. An
        // indirect draw counts as 1, because its real counts lie in the argument buffer.
        const uint32_t elements = c.indirectDraw ? 1u : 4u * static_cast<uint32_t>(c.instances);
        EXPECT_EQ(1u, counters.drawSubmissions);
        EXPECT_EQ(1u, counters.drawCalls);
        EXPECT_EQ(elements, counters.primitives);
        EXPECT_EQ(elements, counters.primitivesSecond);
        EXPECT_EQ(elements, counters.vertices);
        const int slot = c.indirectDraw ? kDrawingNullGeometryIndirectSlot : kDrawingNullGeometrySlot;
        // This has to be an ASSERT: the next line takes the first recorded call, which does not
        // exist when the count is zero.
        ASSERT_EQ(1, m_Device.GetLog().Count(slot));
        const GfxCallRecord& call = *m_Device.GetLog().Calls(slot)[0];
        if (c.indirectDraw)
        {
            EXPECT_EQ(kPrimitiveTriangles, call.arguments[0].integer);
            EXPECT_EQ(9u, call.arguments[1].unsignedValue);
            // The 16 given as the third argument of the indirect draw reaches the device
            // unchanged.
            EXPECT_EQ(16u, call.arguments[2].unsignedValue);
        }
        else
        {
            EXPECT_EQ(kPrimitiveTriangleStrip, call.arguments[0].integer);
            EXPECT_EQ(4, call.arguments[1].integer);
            EXPECT_EQ(c.instances, call.arguments[2].integer);
        }
    }
}

// Sub-mesh -1 stands for every sub-mesh, each drawn by its own call in order; an index past the
// end is clamped to the last one, so 7 draws sub-mesh 2.
TEST_F(MeshDrawingTest, AMeshUnderAMatrixDrawsEverySubMeshOrTheClampedOneAndRestoresTheWorldMatrix)
{
    Mesh& mesh = ThreeSubMeshes();
    // A starting matrix other than the identity, so that a draw which reset the world matrix
    // instead of restoring it would be noticed.
    const Matrix4x4f before = Moved(-3.0f);
    m_Device.SetWorldMatrix(before);
    struct Case
    {
        int subMesh;
        // Pairs of first byte and index count. Sub-mesh 1 starts after 3 indices of 2 bytes, at 6,
        // and sub-mesh 2 after 6 more, at 6 + 12 = 18.
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    } cases[] = {
        {-1, {{0, 3}, {6, 6}, {18, 9}}},
        {1, {{6, 6}}},
        {7, {{18, 9}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subMesh);
        // DrawnRanges reads every draw since the last clear, so the earlier row's draws have to go
        // first.
        m_Device.draws.clear();
        DrawMeshWithMatrix(1u, mesh, c.subMesh, Moved(2.0f));
        EXPECT_EQ(c.ranges, DrawnRanges());
        for (const DrawingRecordingDevice::Draw& draw : m_Device.draws)
            EXPECT_EQ(2.0f, draw.world.Get(0, 3)) << "drawn under the given matrix";
        EXPECT_EQ(-3.0f, m_Device.GetWorldMatrix().Get(0, 3)) << "the world matrix restored";
    }

    // A mesh without indices draws nothing, and leaves the matrix as it was too.
    m_Meshes.emplace_back(Object::Produce<Mesh>());
    Mesh& empty = *m_Meshes.back();
    empty.Reset();
    m_Device.draws.clear();
    DrawMeshWithMatrix(1u, empty, -1, Moved(2.0f));
    DrawMeshSubset(1u, empty, 0);
    EXPECT_TRUE(m_Device.draws.empty());
    EXPECT_EQ(-3.0f, m_Device.GetWorldMatrix().Get(0, 3));
}

// The two paths differ in what they draw: through the mesh's buffers only sub-mesh 0 is drawn,
// while the dynamic VBO receives the indices of every sub-mesh as one range.
TEST_F(MeshDrawingTest, CPUDataStreamsThroughTheDynamicVBOOnRenderer16AndThroughTheBuffersElsewhere)
{
    // Position and colour in one stream with the default formats: 16 bytes a vertex.
    StaticVertexFormat holder((1u << kShaderChannelVertex) | (1u << kShaderChannelColor));
    Mesh& mesh = ThreeSubMeshes();
    // Four different colours, so that vertices streamed in another order or from another offset
    // would fail the byte comparison.
    const uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    ASSERT_TRUE(mesh.SetChannelData(kShaderChannelColor, colors, 4));

    DrawMeshFromCPUData(5u, mesh, holder);
    const std::vector<std::pair<uint32_t, uint32_t>> firstSubMesh = {{0, 3}};
    EXPECT_EQ(firstSubMesh, DrawnRanges()) << "sub-mesh 0 through the mesh's buffers";
    EXPECT_TRUE(m_Device.VBO().drawn.empty());

    // The same mesh and layout go through the other path from here on; only the renderer the
    // device reports has changed.
    m_Device.BecomeRenderer(kGfxRendererMetal);
    m_Device.draws.clear();
    DrawMeshFromCPUData(5u, mesh, holder);
    EXPECT_TRUE(m_Device.draws.empty());
    ASSERT_EQ(1u, m_Device.VBO().drawn.size());
    const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[0];
    EXPECT_EQ(5u, drawn.needed);
    EXPECT_EQ(holder.GetChannelMask(), drawn.present);
    EXPECT_EQ(16u, drawn.stride);
    ASSERT_EQ(1u, drawn.ranges.size());
    EXPECT_EQ(kPrimitiveTriangles, drawn.ranges[0].topology);
    // The sum over the sub-meshes: 3 + 6 + 9 = 18.
    EXPECT_EQ(18u, drawn.ranges[0].indexCount) << "every sub-mesh's indices";
    EXPECT_EQ(4u, drawn.ranges[0].vertexCount);
    const VertexData& vertices = mesh.GetVertexData();
    // Four vertices of 16 bytes, copied as they lie in the mesh without conversion. The 18 indices
    // of 2 bytes make the 36 bytes checked further down.
    ASSERT_EQ(64u, drawn.vertices.size());
    EXPECT_EQ(0, std::memcmp(drawn.vertices.data(), vertices.GetDataPtr(), 64));
    ASSERT_EQ(36u, drawn.indices.size());
    EXPECT_EQ(0, std::memcmp(drawn.indices.data(), mesh.GetContents().indexBuffer.data(), 36));

    // A layout wider than the mesh's bytes would read past them: nothing is drawn.
    StaticVertexFormat wide((1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTangent));
    // The added tangents make a vertex larger than 16 bytes, so four of them would need more than
    // the 64 bytes the mesh holds.
    DrawMeshFromCPUData(5u, mesh, wide);
    // The list was not cleared, so the one entry is still the draw made before.
    EXPECT_EQ(1u, m_Device.VBO().drawn.size());
}

TEST_F(MeshDrawingTest, DynamicGeometryNodesDrawTheirRangesOfTheChunkInWorldSpace)
{
    DynamicVBO& vbo = m_Device.VBO();
    DynamicVBOChunkHandle chunk;
    // Room for 300 vertices of 24 bytes and no indices. The nodes below draw parts of this one
    // chunk, after it has been released with the count of vertices in use.
    ASSERT_TRUE(vbo.GetChunk(24, 300, 0, kPrimitiveTriangles, chunk));
    vbo.ReleaseChunk(chunk, 300, 0);
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);

    // One node alone: its range, under the identity with the flags; lit geometry is 52 bytes a
    // vertex of mask 143.
    struct Case
    {
        bool lit;
        uint32_t stride;
        uint32_t present;
    } cases[] = {{false, 24, 0x0D}, {true, 52, 0x8F}};
    // Both rows draw from the same chunk, made with a stride of 24, so the stride and channels of
    // the draw follow the node's litFormat and not the chunk.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lit);
        DynamicGeometryNodeData data;
        data.chunk = chunk;
        data.litFormat = c.lit;
        data.firstVertex = 6;
        data.vertexCount = 3;
        RenderNode node;
        node.customData = &data;
        node.settings.customProperties = sheet;
        // The matrix is moved first and the log cleared after it. This way the draw has to set the
        // identity itself, and the log holds only the draw's own world matrix call; cleared in the
        // other order, it would hold two.
        m_Device.SetWorldMatrix(Moved(5.0f));
        m_Device.GetLog().Clear();
        static_cast<MemoryDynamicVBO&>(vbo).drawn.clear();
        DrawDynamicGeometryNode(node, kTransformTypeOddNegativeScale, 0x0Du);
        EXPECT_EQ(0.0f, m_Device.GetWorldMatrix().Get(0, 3)) << "world space";
        EXPECT_EQ(1, m_Device.GetLog().Count(kDrawingApplySharedPropertiesSlot));
        // The calls that set the world matrix; their second argument carries the transform flags
        // given to the draw.
        const std::vector<const GfxCallRecord*> worlds = m_Device.GetLog().Calls(28);
        ASSERT_EQ(1u, worlds.size());
        EXPECT_EQ(kTransformTypeOddNegativeScale, worlds[0]->arguments[1].integer);
        ASSERT_EQ(1u, m_Device.VBO().drawn.size());
        const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[0];
        EXPECT_EQ(c.stride, drawn.stride);
        EXPECT_EQ(c.present, drawn.present);
        EXPECT_EQ(0x0Du, drawn.needed);
        ASSERT_EQ(1u, drawn.ranges.size());
        EXPECT_EQ(6u, drawn.ranges[0].firstVertex);
        EXPECT_EQ(3u, drawn.ranges[0].vertexCount);
    }

    // A batch of 150 nodes (past the ranges kept on the stack) is one chunk draw of every range,
    // the first node's chunk and layout; a node without a record is skipped.
    std::vector<DynamicGeometryNodeData> records(150);
    // One node more than there are records: the last, number 150, keeps no custom data. The
    // records are not added to afterwards, so the pointers the nodes take to them stay valid.
    std::vector<RenderNode> nodes(151);
    std::vector<BatchDrawEntry> batch;
    for (uint32_t i = 0; i < 150; ++i)
    {
        records[i].chunk = chunk;
        // Ranges of two vertices laid end to end: the last starts at 298 and ends at 300, exactly
        // filling the chunk.
        records[i].firstVertex = 2 * i;
        records[i].vertexCount = 2;
        nodes[i].customData = &records[i];
        batch.push_back(BatchDrawEntry{i, 0});
    }
    // The node without a record sits in the middle of the batch, so that stopping at it, or
    // leaving an empty range for it, would show in the count of 150 or in the ranges that follow.
    batch.insert(batch.begin() + 75, BatchDrawEntry{150, 0});
    m_Device.VBO().drawn.clear();
    DrawDynamicGeometryBatch(nodes.data(), batch.data(), static_cast<uint32_t>(batch.size()), false, 0x0Du);
    ASSERT_EQ(1u, m_Device.VBO().drawn.size());
    const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[0];
    ASSERT_EQ(150u, drawn.ranges.size());
    EXPECT_EQ(24u, drawn.stride);
    for (uint32_t i = 0; i < 150; ++i)
    {
        EXPECT_EQ(2 * i, drawn.ranges[i].firstVertex) << i;
        EXPECT_EQ(2u, drawn.ranges[i].vertexCount) << i;
    }
    // Nothing for an empty batch or a node without a record.
    m_Device.VBO().drawn.clear();
    DrawDynamicGeometryBatch(nodes.data(), batch.data(), 0, false, 0x0Du);
    DrawDynamicGeometryNode(nodes[150], 0, 0x0Du);
    EXPECT_TRUE(m_Device.VBO().drawn.empty());
    // Gives back the reference the test got by creating the sheet.
    sheet->Release();
}

// Follows a node through its life: the prepared record takes a reference to the mesh's contents,
// the render callback draws from that record, and the cleanup callback drops the reference and
// leaves the record empty.
TEST_F(MeshDrawingTest, AMeshNodeDrawsItsClampedSubMeshWithItsSheetAndItsCleanupDropsTheReferences)
{
    Mesh& mesh = ThreeSubMeshes();
    mesh.UploadMeshData();
    PreparedMeshBuffers prepared;
    prepared.Init(mesh, nullptr, 5);
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    RenderNode node;
    node.settings.rendererFlags = kRendererTypeMesh;
    node.customData = &prepared;
    node.settings.customProperties = sheet;
    node.renderCallback = &DrawMeshRenderNode;
    node.cleanupCallback = &CleanupMeshRenderNode;

    // The second argument is the sub-mesh: 1 draws the range (6, 6), and 9 is clamped to the last,
    // (18, 9). The sheet is applied once for each draw.
    node.renderCallback(node, 1, 1u);
    node.renderCallback(node, 9, 1u);
    EXPECT_EQ(2, m_Device.GetLog().Count(kDrawingApplySharedPropertiesSlot));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{6, 6}, {18, 9}};
    EXPECT_EQ(expected, DrawnRanges());
    const DrawingRecordingDevice::Draw& draw = m_Device.draws.back();
    EXPECT_EQ(mesh.GetMeshBuffersRecord().indexBuffer, draw.indexBuffer);
    ASSERT_EQ(1u, draw.streams.size());
    EXPECT_EQ(mesh.GetMeshBuffersRecord().vertexStreams[0].buffer, draw.streams[0].buffer);
    EXPECT_EQ(1u, draw.channelMask);

    // One reference belongs to the mesh and one to the prepared record. Without the cleanup the
    // second would keep the contents alive after the mesh.
    EXPECT_EQ(2, mesh.GetContents().GetRefCount());
    node.cleanupCallback(node);
    EXPECT_EQ(1, mesh.GetContents().GetRefCount());
    EXPECT_EQ(nullptr, prepared.contents);
    // A node whose record is gone, or that has none, draws nothing.
    m_Device.GetLog().Clear();
    // The node still points to the record here, but the record's contents are null; further down
    // the pointer itself is null, and the cleanup has to bear that too.
    node.renderCallback(node, 0, 1u);
    node.customData = nullptr;
    node.renderCallback(node, 0, 1u);
    node.cleanupCallback(node);
    EXPECT_EQ(0, m_Device.GetLog().Count(kDrawingDrawBuffersSlot));
    sheet->Release();
}
} // namespace
