// Meshes drawn through their device buffers and draw ranges on the OpenGL ES and Metal devices,
// directly and through the threaded client, against pixels and a reference image (accepted from
// the OpenGL ES drawings).
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Meshes/Tests/ThreeTopologiesMesh.h"

#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <iterator>
#include <vector>

namespace
{
class MeshBufferDrawTest : public GfxDeviceModesTest
{
protected:
    void TearDown() override
    {
        for (Mesh* mesh : m_Meshes)
            Object::Delete(mesh);
        m_Meshes.clear();
        GfxDeviceModesTest::TearDown();
    }

    // A blue square of the given corners (x0, y0)-(x1, y1), wound clockwise as the device's front
    // faces are, drawn as one sub-mesh of the topology.
    Mesh& Square(MeshTopology topology, float x0, float y0, float x1, float y1, bool withColors = true)
    {
        Mesh* mesh = Object::Produce<Mesh>();
        mesh->Reset();
        mesh->SetName("Square");
        m_Meshes.push_back(mesh);
        const Vector3f corners[4] = {Vector3f(x0, y0, 0), Vector3f(x0, y1, 0), Vector3f(x1, y1, 0),
                                     Vector3f(x1, y0, 0)};
        mesh->SetVertices(corners, 4);
        const uint32_t colors[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
        if (withColors)
        {
            EXPECT_TRUE(mesh->SetChannelData(kShaderChannelColor, colors, 4));
        }
        std::vector<uint32_t> indices;
        if (topology == kPrimitiveTriangles)
            indices = {0, 1, 2, 0, 2, 3};
        else if (topology == kPrimitiveTriangleStrip)
            indices = {0, 1, 3, 2};
        else
            indices = {0, 1, 2, 3};
        // A triangle before it, so that the square's range starts inside the buffer.
        const uint32_t lead[3] = {0, 0, 0};
        EXPECT_TRUE(mesh->SetIndices(0, lead, 3, kPrimitiveTriangles));
        EXPECT_TRUE(mesh->SetIndices(1, indices.data(), indices.size(), topology));
        return *mesh;
    }

    void DrawSubMesh(Mesh& mesh, size_t subMesh)
    {
        MeshBufferSet set;
        const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
        ASSERT_TRUE(mesh.GetMeshBuffers(set, channels));
        ASSERT_NE(nullptr, set.declaration);
        const GfxDrawRange range = mesh.GetSubMeshDrawRange(subMesh, false);
        Gfx().DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, channels);
    }

    TestImage Render(Mesh& mesh)
    {
        if (m_Program.stages[0] == nullptr && m_Program.stages[1] == nullptr)
            m_Program = ColorProgram();
        BeginClearedFrame();
        Bind(m_Program);
        DrawSubMesh(mesh, 1);
        Sync();
        TestImage image = ReadBack();
        Gfx().EndFrame();
        return image;
    }

    void ExpectPixel(int x, int y, int r, int g, int b)
    {
        const std::vector<int> pixel = PixelAt(x, y);
        const int expected[3] = {r, g, b};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[c], pixel[c], 2) << "pixel (" << x << ", " << y << ") channel " << c;
    }

    std::vector<Mesh*> m_Meshes;
    GfxTestProgram m_Program;
};

VIREL_GFX_DEVICE_MODES(MeshBufferDrawTest);

TEST_P(MeshBufferDrawTest, ASquareDrawsTheSameAsTrianglesAStripOrQuads)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Mesh& triangles = Square(kPrimitiveTriangles, -0.5f, -0.5f, 0.5f, 0.5f);
    const TestImage expected = Render(triangles);
    // Inside the square: its colour; outside: the background.
    ExpectPixel(40, 40, 0, 0, 255);
    ExpectPixel(4, 60, 26, 26, 51);

    const MeshTopology others[2] = {kPrimitiveTriangleStrip, kPrimitiveQuads};
    for (MeshTopology topology : others)
    {
        Mesh& mesh = Square(topology, -0.5f, -0.5f, 0.5f, 0.5f);
        const TestImage image = Render(mesh);
        const ImageComparison comparison = CompareImages(image, expected, 2);
        EXPECT_TRUE(comparison.sizesMatch);
        EXPECT_EQ(0, comparison.differingPixels) << "topology " << topology;
    }
}

TEST_P(MeshBufferDrawTest, AnEditedMeshDrawsItsNewGeometryAfterItsNextUpload)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Mesh& mesh = Square(kPrimitiveQuads, -1.0f, -1.0f, 0.0f, 0.0f);
    Render(mesh);
    ExpectPixel(1, 1, 0, 0, 255);
    ExpectPixel(60, 60, 26, 26, 51);
    // Moved to the top right quarter of the screen: the bottom left shows the background.
    const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(1, 0, 0)};
    mesh.SetVertices(corners, 4);
    Render(mesh);
    ExpectPixel(1, 1, 26, 26, 51);
    ExpectPixel(60, 60, 0, 0, 255);
}
// A render node holds the mesh's records as they were when it was made: whatever the mesh does
// to its device buffers afterwards (an edit uploads new ones, a release or the mesh's cleanup lets
// go of them), the node still draws the square it was made of, and its buffers go once it lets
// go of them.
TEST_P(MeshBufferDrawTest, ARenderNodeDrawsItsBuffersAfterTheMeshReplacesOrReleasesThem)
{
    enum Change
    {
        kMoveVertices,
        kReleaseGpuBuffers,
        kDeleteMesh,
    };
    struct Case
    {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"the mesh's vertices moved and uploaded", kMoveVertices},
        {"the mesh's device copy released", kReleaseGpuBuffers},
        {"the mesh deleted", kDeleteMesh},
    };
    Create();
    ASSERT_FALSE(HasFatalFailure());
    m_Program = ColorProgram();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = Square(kPrimitiveTriangles, -1.0f, -1.0f, 0.0f, 0.0f);
        mesh.UploadIfDirty();
        PreparedMeshBuffers node;
        node.Init(mesh, nullptr, 0);
        if (c.change == kMoveVertices)
        {
            const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(1, 0, 0)};
            mesh.SetVertices(corners, 4);
            mesh.UploadIfDirty();
        }
        else if (c.change == kReleaseGpuBuffers)
            mesh.ReleaseGpuBuffers();
        else
        {
            m_Meshes.pop_back();
            Object::Delete(&mesh);
        }

        BeginClearedFrame();
        Bind(m_Program);
        MeshBufferSet set;
        GfxDrawRange range;
        const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
        ASSERT_TRUE(node.GetDrawRange(channels, 1, set, range, false));
        Gfx().DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, channels);
        Sync();
        ExpectPixel(1, 1, 0, 0, 255);
        ExpectPixel(60, 60, 26, 26, 51);
        EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/Meshes/Tests/fixtures/mesh-node-keeps-its-buffers.png"));
        Gfx().EndFrame();
        node.Release();
    }
}

TEST_P(MeshBufferDrawTest, AMeshWithoutColoursDrawsWithTheDevicesDefaultWhite)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Mesh& mesh = Square(kPrimitiveTriangles, -0.5f, -0.5f, 0.5f, 0.5f, false);
    Render(mesh);
    ExpectPixel(32, 32, 255, 255, 255);
    ExpectPixel(4, 60, 26, 26, 51);
}
} // namespace

namespace
{
// The mesh of ThreeTopologiesMesh.h, each sub-mesh drawn through DrawBuffers with the mesh's
// buffers and its own draw range.
class MeshImages : public MeshBufferDrawTest
{
protected:
    Mesh& ThreeTopologies()
    {
        m_Meshes.push_back(MakeThreeTopologiesMesh());
        return *m_Meshes.back();
    }

    // Each sub-mesh drawn through its own draw range into one frame.
    TestImage DrawEachSubMesh(Mesh& mesh)
    {
        if (m_Program.stages[0] == nullptr && m_Program.stages[1] == nullptr)
            m_Program = ColorProgram();
        BeginClearedFrame();
        Bind(m_Program);
        for (size_t subMesh = 0; subMesh < mesh.GetSubMeshCount(); ++subMesh)
        {
            SCOPED_TRACE(subMesh);
            DrawSubMesh(mesh, subMesh);
        }
        Sync();
        TestImage image = ReadBack();
        Gfx().EndFrame();
        return image;
    }
};

VIREL_GFX_DEVICE_MODES(MeshImages);

TEST_P(MeshImages, EachTopologyDrawsThroughItsDrawRangeAsItsReferenceImage)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Mesh& mesh = ThreeTopologies();
    const TestImage image = DrawEachSubMesh(mesh);
    // The OpenGL ES drawings are the ones accepted; the Metal ones compare with them.
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Meshes/Tests/fixtures/mesh-topologies.png", ImageTolerance(),
                                      IsMetal() ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept));
    // The strip drew itself (the device draws strips), the quads their triangles, which follow
    // all of the mesh's indices and the strip's triangles.
    const GfxDrawRange strip = mesh.GetSubMeshDrawRange(1, false);
    const GfxDrawRange quads = mesh.GetSubMeshDrawRange(2, false);
    EXPECT_EQ(kPrimitiveTriangleStrip, strip.topology);
    EXPECT_EQ(10u, strip.indexCount);
    EXPECT_EQ(kPrimitiveTriangles, quads.topology);
    EXPECT_EQ(12u, quads.indexCount);
    EXPECT_EQ(2u * (6 + 10 + 8 + 12), quads.firstIndexByte);
}

// The same mesh stored at the coarsest compression and read back, streamed and checked, holds
// only what its record decodes to (quantised positions and colours, the decoded indices under the
// stored sub-meshes' topologies); drawn the same way it still shows the reference image.
TEST_P(MeshImages, TheMeshReadBackFromItsCompressedFormDrawsAsTheSameReferenceImage)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Mesh& original = ThreeTopologies();
    original.SetMeshCompression(kMeshCompressionLevelCount - 1);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(original);
    const TypeTree tree = SettingsTransfer::Tree(original);
    StoredMeshRecord record;
    ASSERT_TRUE(SettingsTransfer::ReadStoredRecord(bytes, record));
    ASSERT_TRUE(record.indexBuffer.empty()) << "stored compressed";
    ASSERT_EQ(3u * original.GetVertexCount(), record.compressed.m_Vertices.m_NumItems);

    for (const bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        Mesh* mesh = Object::Produce<Mesh>();
        mesh->Reset();
        m_Meshes.push_back(mesh);
        ASSERT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *mesh) : SettingsTransfer::Read(bytes, *mesh));
        ASSERT_EQ(original.GetVertexCount(), mesh->GetVertexCount());
        ASSERT_EQ(3u, mesh->GetSubMeshCount());
        EXPECT_TRUE(mesh->GetVertexData().HasChannel(kShaderChannelColor));
        EXPECT_TRUE(MatchesReferenceImage(DrawEachSubMesh(*mesh), "Runtime/Meshes/Tests/fixtures/mesh-topologies.png",
                                          ImageTolerance(), ReferenceAcceptance::kCompareOnly));
        EXPECT_EQ(kPrimitiveTriangleStrip, mesh->GetSubMeshDrawRange(1, false).topology);
        EXPECT_EQ(kPrimitiveTriangles, mesh->GetSubMeshDrawRange(2, false).topology);
    }
}
} // namespace
