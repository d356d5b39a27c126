// The device side of meshes on the Metal device: the bytes and descriptions their buffers get
// (indices with the triangulated ranges after them, the vertex streams, the skinned stream a
// compute buffer), a stream that loses its channels losing its buffer, and the buffers deleted
// with the mesh, directly and through the threaded client.
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"

#include <cstring>
#include <vector>

namespace
{
class MeshBuffersMetalTest : public GfxDeviceMetalModesTest
{
protected:
    void SetUp() override
    {
        CreateInMode();
        ASSERT_FALSE(HasFatalFailure());
    }
    // The device's test tear-down also gives the capability record back its defaults.
    void TearDown() override
    {
        m_Meshes.clear();
        Sync();
        GfxDeviceMetalTest::TearDown();
    }
    Mesh& LaneMesh(uint32_t count, bool colors)
    {
        m_Meshes.emplace_back(Object::Produce<Mesh>());
        Mesh& mesh = *m_Meshes.back();
        mesh.Reset();
        mesh.SetName("MetalLane");
        std::vector<Vector3f> positions;
        std::vector<uint32_t> colorValues;
        for (uint32_t i = 0; i < count; ++i)
        {
            positions.push_back(Vector3f(float(i), float(i % 2), 0.0f));
            colorValues.push_back(0xFF000000u | i);
        }
        mesh.SetVertices(positions.data(), positions.size());
        if (colors)
        {
            EXPECT_TRUE(mesh.SetChannelData(kShaderChannelColor, colorValues.data(), count));
        }
        return mesh;
    }
    // The bytes of a buffer the mesh holds; only the direct device's buffers are Metal ones.
    static std::vector<uint8_t> Bytes(const GfxBuffer* buffer)
    {
        const BufferMetal* metal = static_cast<const BufferMetal*>(buffer);
        const uint8_t* bytes = static_cast<const uint8_t*>(metal->GetStorage().GetWriteAddress());
        return std::vector<uint8_t>(bytes, bytes + metal->desc.size);
    }

    std::vector<MeshPtr> m_Meshes;
};

TEST_P(MeshBuffersMetalTest, IndicesAndStreamsReachTheirMetalBuffers)
{
    Mesh& mesh = LaneMesh(6, true);
    const std::vector<uint32_t> triangle = {5, 4, 3};
    const std::vector<uint32_t> quads = {0, 1, 2, 3, 4, 5};
    ASSERT_TRUE(mesh.SetIndices(0, triangle.data(), triangle.size(), kPrimitiveTriangles));
    ASSERT_TRUE(mesh.SetIndices(1, quads.data(), quads.size(), kPrimitiveQuads));
    mesh.UploadMeshData();
    const MeshBuffers& buffers = mesh.GetMeshBuffersRecord();
    ASSERT_NE(nullptr, buffers.indexBuffer);
    // Unskinned, positions and colours share one stream.
    ASSERT_NE(nullptr, buffers.vertexStreams[0].buffer);
    EXPECT_EQ(nullptr, buffers.vertexStreams[1].buffer);
    EXPECT_EQ(16u, buffers.vertexStreams[0].stride);
    if (Threaded())
        return; // the client's buffers stand for the render thread's
    // The whole quad triangulated after all of the mesh's indices.
    const std::vector<uint16_t> expected = {5, 4, 3, 0, 1, 2, 3, 4, 5, 0, 1, 2, 0, 2, 3};
    std::vector<uint16_t> indices(expected.size());
    const std::vector<uint8_t> indexBytes = Bytes(buffers.indexBuffer);
    ASSERT_EQ(indices.size() * 2, indexBytes.size());
    std::memcpy(indices.data(), indexBytes.data(), indexBytes.size());
    EXPECT_EQ(expected, indices);
    const std::vector<uint8_t> vertices = Bytes(buffers.vertexStreams[0].buffer);
    ASSERT_EQ(96u, vertices.size());
    float fifth[3];
    std::memcpy(fifth, vertices.data() + 5 * 16, sizeof(fifth));
    EXPECT_EQ(5.0f, fifth[0]);
    EXPECT_EQ(1.0f, fifth[1]);
    EXPECT_EQ(2u, vertices[2 * 16 + 12]) << "the third vertex's colour";
}

TEST_P(MeshBuffersMetalTest, TheSkinnedStreamIsAComputeBufferAndALostStreamLosesItsBuffer)
{
    Mesh& mesh = LaneMesh(4, true);
    const std::vector<uint32_t> triangle = {0, 1, 2};
    ASSERT_TRUE(mesh.SetIndices(0, triangle.data(), triangle.size(), kPrimitiveTriangles));
    const BoneWeights4 skin[4] = {};
    ASSERT_TRUE(mesh.SetBoneWeights(skin, 4));
    GetGraphicsCaps().hasGPUSkinning = true;
    mesh.UploadMeshData();
    const MeshBuffers& buffers = mesh.GetMeshBuffersRecord();
    ASSERT_NE(nullptr, buffers.vertexStreams[0].buffer);
    const GfxBufferDesc& skinned = buffers.vertexStreams[0].buffer->desc;
    EXPECT_EQ(5u, skinned.target);
    ASSERT_TRUE(skinned.computeBuffer.IsValid());
    Sync();
    BufferMetal* compute = Device().FindComputeBuffer(skinned.computeBuffer);
    ASSERT_NE(nullptr, compute) << "the render thread's device knows the skinned stream by its id";
    std::vector<uint8_t> positions(48, 0xAB);
    Gfx().GetComputeBufferData(skinned.computeBuffer, positions.data(), positions.size(), 0);
    float third[3];
    std::memcpy(third, positions.data() + 2 * 12, sizeof(third));
    EXPECT_EQ(2.0f, third[0]);
    EXPECT_EQ(0.0f, third[1]);

    mesh.RemoveChannel(kShaderChannelColor);
    mesh.MarkModified(1u << kShaderChannelColor, false);
    mesh.UploadMeshData();
    EXPECT_EQ(nullptr, mesh.GetMeshBuffersRecord().vertexStreams[1].buffer);

    // The upload made the skinned stream anew; the mesh's end deletes what it has now.
    ASSERT_NE(nullptr, mesh.GetMeshBuffersRecord().vertexStreams[0].buffer);
    const ComputeBufferHandle id = mesh.GetMeshBuffersRecord().vertexStreams[0].buffer->desc.computeBuffer;
    Sync();
    EXPECT_NE(nullptr, Device().FindComputeBuffer(id));
    m_Meshes.clear();
    Sync();
    EXPECT_EQ(nullptr, Device().FindComputeBuffer(id)) << "deleted with the mesh";
}

INSTANTIATE_TEST_SUITE_P(Modes, MeshBuffersMetalTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
