/*
 * Checks dynamic and static mesh batching with a device that keeps vertex and index data where the
 * tests can read it. Small hand-made meshes go into a TestMeshScene, DrawBatched sends them
 * through the batching code, and the recorded draws show which meshes were joined and how their
 * vertices and indices were rewritten. Two tests call the helpers for channel masks and index
 * copying directly, and the last one drives the device's own begin, add and end calls. The fixture
 * provides a job scheduler and sets the current device before each of its tests.
 */
#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
// A closed box of 24 vertices and 36 indices (4 per face, two triangles each).
TestMeshDesc Box(uint32_t channels = 1u)
{
    // Positions number the vertices: x is the face, y the corner, z is 0.5. Vertex 5 is face 1,
    // corner 1, at (1, 1, 0.5), which lets tests tell from a position which vertex they read.
    TestMeshDesc desc;
    desc.channels = channels;
    for (int face = 0; face < 6; ++face)
    {
        const uint16_t base = static_cast<uint16_t>(desc.positions.size());
        for (int corner = 0; corner < 4; ++corner)
            desc.positions.push_back(Vector3f(float(face), float(corner), 0.5f));
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            desc.indices.push_back(static_cast<uint16_t>(base + i));
    }
    // Filled in even when channels leaves colour out. ChannelsTheMeshesLackAreMadeUp counts on
    // that: it must find white in the batch, not this colour.
    desc.colors.assign(24, 0xFF0000FFu);
    return desc;
}

TestMeshDesc Points(uint32_t count, uint32_t channels)
{
    TestMeshDesc desc;
    desc.channels = channels;
    desc.positions.assign(count, Vector3f(0, 0, 0));
    desc.colors.assign(count, 0xFFFFFFFFu);
    // Whole triangles only: 301 vertices give 300 indices and 4 give 0, 1, 2. Tests that need
    // strips or quads replace the indices.
    for (uint32_t i = 0; i + 2 < count; i += 3)
        desc.indices.insert(desc.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    return desc;
}

class MeshBatchingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scheduler is shared by the process, so one is made just when none exists, and
        // m_OwnScheduler lets TearDown destroy no other than that one.
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    // Draw calls of the recorded DrawBuffers.
    size_t Draws() const { return m_Device.draws.size(); }

    GfxDeviceTestScope m_Scope;
    HostBufferDevice m_Device;
    bool m_OwnScheduler = false;
};

TEST(MeshBatchingHelpers, ChannelGapsAreFilledBetweenColourAndTextureCoordinates)
{
    // Gaps are filled from bit 2 to bit 6: bits 3 and 5 pull in 4, while 1 and 2 stay out. In 0x83
    // the bits 0, 1 and 7 lie outside that span, so nothing is added.
    EXPECT_EQ(FillChannelMaskGaps(0x01u | (1u << 3) | (1u << 5)), 0x01u | (1u << 3) | (1u << 4) | (1u << 5));
    EXPECT_EQ(FillChannelMaskGaps(0x83u), 0x83u);
    EXPECT_EQ(FillChannelMaskGaps((1u << 2) | (1u << 6)), 0x7Cu);
}

TEST(MeshBatchingHelpers, StripsAreJoinedSoEachKeepsItsWinding)
{
    // Strips of 4 and 5 indices: 4 + 2 + 6 = 12.
    const uint16_t first[4] = {0, 1, 2, 3};
    const uint16_t second[5] = {0, 1, 2, 3, 4};
    uint16_t out[16] = {};
    uint32_t n = CopyBatchIndices(out, first, 4, 0, 0, true, false);
    EXPECT_EQ(BatchIndexCount(kPrimitiveTriangleStrip, 4, false), n);
    // Joining repeats the last index of the first strip and the first of the second, 3 and 4, so
    // the second strip starts at position 6, an even one, and keeps its winding. Its 5 indices
    // leave the length odd at 11, so the last, 8, is repeated: 2 + 5 + 1 = 8 added.
    n += CopyBatchIndices(out + n, second, 5, 0, 4, true, true);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(BatchIndexCount(kPrimitiveTriangleStrip, 5, true), 8u);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 12), (std::vector<uint16_t>{0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 8}));
    // Rebasing is 16-bit: a sub-mesh starting at vertex 10 placed at vertex 2.
    const uint16_t shifted[3] = {10, 11, 12};
    CopyBatchIndices(out, shifted, 3, 10, 2, false, false);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{2, 3, 4}));
}

TEST_F(MeshBatchingTest, TwoSmallMeshesOfOneMaterialBecomeOneDrawWithRebasedIndices)
{
    TestMeshScene scene(m_Device);
    SharedMeshContents* box = scene.AddMesh(Box());
    scene.AddNode(box, Translation(0, 0, 0));
    scene.AddNode(box, Translation(10, 20, 30));
    scene.DrawBatched(0x1u);
    ASSERT_EQ(Draws(), 1u);
    const HostBufferDevice::Draw& draw = m_Device.draws[0];
    EXPECT_EQ(draw.ranges[0].vertexCount, 48u);
    EXPECT_EQ(draw.ranges[0].indexCount, 72u);
    const std::vector<uint16_t> indices = HostBufferDevice::RangeIndices(draw);
    // Both boxes are copied, though they share one mesh, so the second copy's indices are the
    // first's plus the 24 vertices before it.
    for (size_t i = 0; i < 36; ++i)
        EXPECT_EQ(indices[36 + i], indices[i] + 24) << i;
    // Vertices are in world space: vertex 5 of the second box moved by (10, 20, 30).
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 24 + 5)[0], 1.0f + 10.0f);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 24 + 5)[1], 1.0f + 20.0f);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 24 + 5)[2], 0.5f + 30.0f);
    EXPECT_EQ(draw.stream.stride, 12u);
    // The chunk is drawn with the identity world matrix; batching mode returns to 0.
    EXPECT_EQ(m_Device.GetLog().Count(185), 2);
}

TEST_F(MeshBatchingTest, MeshesThatBatchingKeepsOutAreDrawnAlone)
{
    struct Case
    {
        const char* name;
        TestMeshDesc desc;
        uint32_t mask;
        int transformType;
    };
    // The second case has fewer vertices than the first but five channels (0x8F has five bits
    // set), 200 * 5 = 1000 values, so it shows that the bound depends on the channels too. The
    // third is a small box that would batch but for its transform type.
    const Case cases[] = {
        {"301 vertices", Points(301, 1u), 0x1u, 0},
        {"200 vertices of 5 channels", Points(200, 0x8Fu), 0x8Fu, 0},
        {"odd negative scale", Box(), 0x1u, kRenderNodeOddNegativeScale},
    };
    for (const Case& c : cases)
    {
        m_Device.draws.clear();
        TestMeshScene scene(m_Device);
        SharedMeshContents* mesh = scene.AddMesh(c.desc);
        SharedMeshContents* small = scene.AddMesh(Box());
        scene.AddNode(mesh, Matrix4x4f::identity, c.transformType);
        scene.AddNode(small, Matrix4x4f::identity);
        scene.DrawBatched(c.mask);
        // The kept-out mesh alone, then the other alone (a batch needs two).
        ASSERT_EQ(Draws(), 2u) << c.name;
        EXPECT_EQ(m_Device.draws[0].ranges[0].vertexCount, c.desc.positions.size()) << c.name;
        EXPECT_NE(m_Device.draws[0].stream.buffer, m_Device.draws[1].stream.buffer) << c.name;
    }
    // The same small meshes batch when allowed, and not when the batch forbids it.
    TestMeshScene scene(m_Device);
    SharedMeshContents* box = scene.AddMesh(Box());
    scene.AddNode(box, Matrix4x4f::identity);
    scene.AddNode(box, Matrix4x4f::identity);
    m_Device.draws.clear();
    // The false argument forbids batching; with the default, two such boxes give one draw.
    scene.DrawBatched(0x1u, false);
    EXPECT_EQ(Draws(), 2u);
}

TEST_F(MeshBatchingTest, StripsAreJoinedAndQuadsBecomeTrianglesInTheBatch)
{
    {
        TestMeshScene scene(m_Device);
        TestMeshDesc a = Points(4, 1u), b = Points(5, 1u);
        a.topology = b.topology = kPrimitiveTriangleStrip;
        a.indices = {0, 1, 2, 3};
        b.indices = {0, 1, 2, 3, 4};
        scene.AddNode(scene.AddMesh(a), Matrix4x4f::identity);
        scene.AddNode(scene.AddMesh(b), Matrix4x4f::identity);
        scene.DrawBatched(0x1u);
        ASSERT_EQ(Draws(), 1u);
        EXPECT_EQ(m_Device.draws[0].ranges[0].topology, kPrimitiveTriangleStrip);
        EXPECT_EQ(HostBufferDevice::RangeIndices(m_Device.draws[0]),
                  (std::vector<uint16_t>{0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 8}));
    }
    {
        m_Device.draws.clear();
        TestMeshScene scene(m_Device);
        TestMeshDesc quads = Points(8, 1u);
        quads.topology = kPrimitiveQuads;
        // Two quads, each split along its first and third corner: 4, 5, 6, 7 gives the triangles
        // 4, 5, 6 and 4, 6, 7.
        quads.indices = {0, 1, 2, 3, 4, 5, 6, 7};
        SharedMeshContents* mesh = scene.AddMesh(quads);
        scene.AddNode(mesh, Matrix4x4f::identity);
        scene.AddNode(mesh, Matrix4x4f::identity);
        scene.DrawBatched(0x1u);
        ASSERT_EQ(Draws(), 1u);
        EXPECT_EQ(m_Device.draws[0].ranges[0].topology, kPrimitiveTriangles);
        const std::vector<uint16_t> indices = HostBufferDevice::RangeIndices(m_Device.draws[0]);
        ASSERT_EQ(indices.size(), 24u); // each quad sub-mesh of 8 indices gives 12
        EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 12),
                  (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
        EXPECT_EQ(indices[12], 8u);
    }
}

TEST_F(MeshBatchingTest, ChannelsTheMeshesLackAreMadeUp)
{
    TestMeshScene scene(m_Device);
    SharedMeshContents* box = scene.AddMesh(Box(1u));
    scene.AddNode(box, Matrix4x4f::identity);
    scene.AddNode(box, Translation(1, 0, 0));
    // Position, normal, colour, texture coordinate 0.
    scene.DrawBatched(0x0Fu);
    ASSERT_EQ(Draws(), 1u);
    const HostBufferDevice::Draw& draw = m_Device.draws[0];
    EXPECT_EQ(draw.stream.stride, 12u + 12u + 4u + 8u);
    // Vertex 30 is vertex 6 of the second box: face 1, corner 2, so its x is 1 plus the shift of
    // 1. Within the 36 bytes of a vertex, position is at 0, normal at 12, colour at 24 and texture
    // coordinate at 28.
    const uint8_t* vertex = reinterpret_cast<const uint8_t*>(HostBufferDevice::RangeVertex(draw, 30));
    uint32_t color = 0;
    std::memcpy(&color, vertex + 24, 4);
    EXPECT_EQ(color, 0xFFFFFFFFu);
    float uv[2] = {1, 1};
    std::memcpy(uv, vertex + 28, 8);
    EXPECT_EQ(uv[0], 0.0f);
    EXPECT_EQ(uv[1], 0.0f);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(vertex)[0], 1.0f + 1.0f);
}

TEST_F(MeshBatchingTest, StaticallyBatchedNeighboursDrawAsOneRangeWhereTheyTouch)
{
    // One combined mesh of three triangle sub-meshes: 0 and 1 touch, 2 starts after a gap.
    TestMeshDesc desc = Points(9, 1u);
    // Indices take 2 bytes: sub-mesh 0 has bytes 0 to 5, sub-mesh 1 bytes 6 to 11, and the two
    // unused zeros fill 12 to 15, so sub-mesh 2 starts at 16.
    desc.indices = {0, 1, 2, 3, 4, 5, 0, 0, 6, 7, 8};
    TestMeshScene scene(m_Device);
    SharedMeshContents* combined = scene.AddMesh(desc);
    combined->subMeshes.clear();
    const uint32_t firstBytes[3] = {0, 6, 16};
    for (uint32_t s = 0; s < 3; ++s)
    {
        SubMesh subMesh;
        subMesh.firstByte = firstBytes[s];
        subMesh.indexCount = 3;
        subMesh.firstVertex = 3 * s;
        subMesh.vertexCount = 3;
        combined->subMeshes.push_back(subMesh);
    }
    for (uint32_t s = 0; s < 3; ++s)
    {
        // Three nodes share one mesh and one key, each drawing its own sub-mesh; AddNode appends
        // the batch entry, so back() is the one just made.
        RenderNode& node = scene.AddNode(combined, Matrix4x4f::identity);
        node.settings.subMeshCount = 1;
        node.batchingKey = 7;
        scene.batch.back().subMeshIndex = s;
    }
    scene.DrawBatched(0x1u);
    ASSERT_EQ(Draws(), 1u);
    const std::vector<GfxDrawRange>& ranges = m_Device.draws[0].ranges;
    // Sub-meshes 0 and 1 join into 6 indices over vertices 0 to 5. The gap keeps sub-mesh 2 apart,
    // but as a second range of the same draw.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].firstIndexByte, 0u);
    EXPECT_EQ(ranges[0].indexCount, 6u);
    EXPECT_EQ(ranges[0].firstVertex, 0u);
    EXPECT_EQ(ranges[0].vertexCount, 6u);
    EXPECT_EQ(ranges[1].firstIndexByte, 16u);
    EXPECT_EQ(ranges[1].indexCount, 3u);

    // Another batch id starts a run of its own.
    m_Device.draws.clear();
    scene.nodes[2].batchingKey = 8;
    scene.DrawBatched(0x1u);
    EXPECT_EQ(Draws(), 2u);
}

TEST_F(MeshBatchingTest, ImmediateDynamicBatchingCopiesMeshesIntoOneChunkAndCountsTheBatch)
{
    TestMeshScene scene(m_Device);
    SharedMeshContents* box = scene.AddMesh(Box());
    const VertexDataDescription description = CopyVertexDataLayout(box->vertexData);
    GfxDevice& device = m_Device;
    device.ResetFrameStats();
    // Room is asked for exactly two boxes: 2 * 24 = 48 vertices of 12 bytes and 2 * 36 = 72
    // indices.
    device.BeginDynamicBatching(1u, 1u, 12, nullptr, 48, 72, kPrimitiveTriangles);
    device.DynamicBatchMesh(Matrix4x4f::identity, description, 0, 24, box->GetIndices(), 36, 0, 0xFFFFFFFFu);
    device.DynamicBatchMesh(Translation(0, 5, 0), description, 0, 24, box->GetIndices(), 36, 0, 0xFFFFFFFFu);
    // A third would not fit the chunk Begin asked for: left out.
    ConsoleCapture console;
    device.DynamicBatchMesh(Matrix4x4f::identity, description, 0, 24, box->GetIndices(), 36, 0, 0xFFFFFFFFu);
    EXPECT_TRUE(console.Contains("does not fit its batch"));
    device.EndDynamicBatching(0);
    ASSERT_EQ(Draws(), 1u);
    EXPECT_EQ(m_Device.draws[0].ranges[0].indexCount, 72u);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(m_Device.draws[0], 24 + 2)[1], 2.0f + 5.0f);
    const GfxDeviceStats::DrawCounters& stats = device.GetFrameStats().m_Draw;
    EXPECT_EQ(stats.dynamicBatches, 1u);
    // The box that was left out is not counted: two meshes, 72 / 3 = 24 triangles and 48 vertices.
    EXPECT_EQ(stats.dynamicBatchedMeshes, 2u);
    EXPECT_EQ(stats.dynamicBatchedPrimitives, 24u);
    EXPECT_EQ(stats.dynamicBatchedVertices, 48u);
}
} // namespace
