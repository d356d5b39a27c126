// The mesh and procedural draw operations and the render-node callbacks on the recording device:
// which device calls each makes, with which buffers, ranges and matrices.
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
const int kDrawingApplySharedPropertiesSlot = 60;
const int kDrawingDrawBuffersSlot = 73;
const int kDrawingReleaseContentsSlot = 84;

// Buffers that are distinct addresses, so that draws name them, and the draws with copies of
// their ranges (the callers' ranges live on their stacks).
class DrawingRecordingDevice : public RecordingGfxDevice
{
public:
    struct Draw
    {
        GfxBuffer* indexBuffer;
        std::vector<GfxVertexStream> streams;
        std::vector<GfxDrawRange> ranges;
        uint32_t channelMask;
        Matrix4x4f world;
    };
    ~DrawingRecordingDevice() override
    {
        for (GfxBuffer* buffer : m_Buffers)
            delete buffer;
    }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        RecordingGfxDevice::CreateBuffer(desc, initialData, flags);
        m_Buffers.push_back(new GfxBuffer());
        m_Buffers.back()->desc = desc;
        return m_Buffers.back();
    }
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        RecordingGfxDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration,
                                        channelMask);
        draws.push_back(Draw{indexBuffer, std::vector<GfxVertexStream>(streams, streams + streamCount),
                             std::vector<GfxDrawRange>(ranges, ranges + rangeCount), channelMask, GetWorldMatrix()});
    }

    std::vector<Draw> draws;

private:
    std::vector<GfxBuffer*> m_Buffers; // freed with the device: deleted ones are only forgotten
};

class MeshDrawingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Previous = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        m_Device.SetPassThrough(kDrawingReleaseContentsSlot, true);
        SetGfxDevice(&m_Device);
        SetRealGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        m_Meshes.clear();
        SetGfxDevice(m_Previous);
        SetRealGfxDevice(m_Previous);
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
            EXPECT_EQ(1u, draw.ranges.size()) << "one range a draw";
            for (const GfxDrawRange& range : draw.ranges)
                ranges.emplace_back(range.firstIndexByte, range.indexCount);
        }
        return ranges;
    }

    DrawingRecordingDevice m_Device;
    GfxDevice* m_Previous = nullptr;
    std::vector<MeshPtr> m_Meshes;
};

TEST_F(MeshDrawingTest, AMeshNodeDrawsItsClampedSubMeshWithItsSheetAndItsCleanupDropsTheReferences)
{
    Mesh& mesh = ThreeSubMeshes();
    mesh.UploadMeshData();
    PreparedMeshBuffers prepared;
    prepared.Init(mesh, nullptr, 5);
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    RenderNode node;
    node.rendererKind = kRendererKindMesh;
    node.rendererData = &prepared;
    node.sharedProperties = sheet;
    node.draw = &DrawMeshRenderNode;
    node.cleanup = &CleanupMeshRenderNode;

    node.draw(node, 1, 1u);
    node.draw(node, 9, 1u);
    EXPECT_EQ(2, m_Device.GetLog().Count(kDrawingApplySharedPropertiesSlot));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{6, 6}, {18, 9}};
    EXPECT_EQ(expected, DrawnRanges());
    const DrawingRecordingDevice::Draw& draw = m_Device.draws.back();
    EXPECT_EQ(mesh.GetMeshBuffersRecord().indexBuffer, draw.indexBuffer);
    ASSERT_EQ(1u, draw.streams.size());
    EXPECT_EQ(mesh.GetMeshBuffersRecord().vertexStreams[0].buffer, draw.streams[0].buffer);
    EXPECT_EQ(1u, draw.channelMask);

    EXPECT_EQ(2, mesh.GetContents().GetRefCount());
    node.cleanup(node);
    EXPECT_EQ(1, mesh.GetContents().GetRefCount());
    EXPECT_EQ(nullptr, prepared.contents);
    // A node whose record is gone, or that has none, draws nothing.
    m_Device.GetLog().Clear();
    node.draw(node, 0, 1u);
    node.rendererData = nullptr;
    node.draw(node, 0, 1u);
    node.cleanup(node);
    EXPECT_EQ(0, m_Device.GetLog().Count(kDrawingDrawBuffersSlot));
    sheet->Release();
}
} // namespace
