#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/Tests/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
struct MeshDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};

Mesh* MakeMesh()
{
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    return mesh;
}

TEST(MeshTest, PrimitiveCountFollowsEachTopology)
{
    struct Case
    {
        MeshTopology topology;
        uint32_t indexCount;
        uint32_t primitives;
    } cases[] = {
        {kPrimitiveTriangles, 9, 3}, {kPrimitiveTriangleStrip, 6, 4}, {kPrimitiveQuads, 8, 4},
        {kPrimitiveLines, 6, 3},     {kPrimitiveLineStrip, 5, 4},     {kPrimitivePoints, 7, 7},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh());
        dynamic_array<uint32_t> indices;
        for (uint32_t i = 0; i < c.indexCount; ++i)
            indices.push_back(i);
        mesh->SetIndices(0, indices.data(), indices.size(), c.topology);
        EXPECT_EQ(c.primitives, mesh->GetPrimitiveCount()) << "topology " << c.topology;
    }
}

TEST(MeshTest, LargeIndicesSwitchToThirtyTwoBitsWithoutWrapping)
{
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh());
    const uint32_t first[3] = {0, 1, 2};
    mesh->SetIndices(0, first, 3, kPrimitiveTriangles);
    EXPECT_EQ(kMeshIndexFormat16, mesh->GetIndexFormat());
    const uint32_t large[3] = {70000, 65536, 3};
    mesh->SetIndices(1, large, 3, kPrimitiveTriangles);
    EXPECT_EQ(kMeshIndexFormat32, mesh->GetIndexFormat());
    dynamic_array<uint32_t> out;
    ASSERT_TRUE(mesh->GetSubMeshIndices(0, out));
    EXPECT_EQ(2u, out[2]);
    ASSERT_TRUE(mesh->GetSubMeshIndices(1, out));
    EXPECT_EQ(70000u, out[0]);
    EXPECT_EQ(65536u, out[1]);
}

TEST(MeshTest, StreamedRoundTripKeepsDataAndDropsSubMeshesBeyondTheIndices)
{
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh());
    mesh->SetName("Pin");
    const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    mesh->SetVertices(positions, 3);
    const uint32_t indices[3] = {0, 1, 2};
    mesh->SetIndices(0, indices, 3, kPrimitiveTriangles);
    mesh->SetMeshUsageFlags(kMeshUsagePrebakeConvex);

    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*mesh);
    std::unique_ptr<Mesh, MeshDeleter> copy(MakeMesh());
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
    EXPECT_STREQ("Pin", copy->GetName());
    EXPECT_EQ(3u, copy->GetVertexCount());
    EXPECT_EQ(1u, copy->GetSubMeshCount());
    EXPECT_EQ(kMeshUsagePrebakeConvex, copy->GetMeshUsageFlags());

    // The same bytes with the sub-mesh's count raised past the index data.
    std::unique_ptr<Mesh, MeshDeleter> broken(MakeMesh());
    std::vector<uint8_t> corrupt = bytes;
    // Name "Pin" (4-byte length + 3 bytes + padding), sub-mesh count, firstByte, then indexCount.
    const size_t indexCountAt = 8 + 4 + 4;
    corrupt[indexCountAt] = 200;
    ConsoleCapture capture;
    SettingsTransfer::Read(corrupt, *broken);
    EXPECT_EQ(0u, broken->GetSubMeshCount());
    EXPECT_NE(std::string::npos, capture.Text().find("Mesh \"Pin\" has a sub-mesh beyond its index data"));
}
} // namespace
