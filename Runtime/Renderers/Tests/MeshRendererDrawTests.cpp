// Mesh renderers' nodes drawn through their own callbacks: on the recording device one draw per
// drawn sub-mesh with the mesh's buffers and the sub-mesh's range, and on the OpenGL ES and Metal
// devices (directly and through the render thread) the picture of a small scene, accepted from
// the OpenGL ES drawings.

#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Vertex channel mask given to the nodes' draw callbacks; the recorded draws must carry the same
// value.
constexpr uint32_t kPositionAndColor = 0x5u;

// Meshes and mesh renderers made for one test, destroyed at its end (after its nodes).
class MeshRendererScene
{
public:
    ~MeshRendererScene()
    {
        // The nodes hold references to the meshes' contents, so the queue is released first. The
        // objects then go in reverse order of creation, which takes a game object before the mesh
        // it shows, because a mesh has to exist before Show can be given it.
        queue.Release();
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectImmediate(*it);
    }

    // count quads of side 0.5 in a row from x = 0, each its own sub-mesh in its own colour.
    Mesh* Quads(std::initializer_list<ColorRGBA32> colors)
    {
        Mesh* mesh = CreateMeshFromScript();
        m_Objects.push_back(mesh);
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> vertexColors;
        float x = 0.0f;
        for (ColorRGBA32 color : colors)
        {
            // Corners run bottom left, top left, top right, bottom right; the index pattern below
            // relies on this order.
            for (const Vector3f& corner :
                 {Vector3f(x, 0, 0), Vector3f(x, 0.5f, 0), Vector3f(x + 0.5f, 0.5f, 0), Vector3f(x + 0.5f, 0, 0)})
            {
                vertices.push_back(corner);
                vertexColors.push_back(color);
            }
            // Neighbouring quads touch but share no vertices, since one vertex can carry only one
            // colour. The second quad spans x from 0.5 to 1.0 with its own four vertices.
            x += 0.5f;
        }
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        mesh->SetColors32(vertexColors.data(), vertexColors.size());
        mesh->SetSubMeshCount(colors.size());
        for (uint32_t sub = 0; sub < colors.size(); ++sub)
        {
            const uint32_t first = sub * 4;
            // Two triangles over the sub-mesh's own four vertices: sub-mesh 1 starts at vertex 4
            // and gets 4, 5, 6 and 4, 6, 7.
            const uint32_t indices[] = {first, first + 1, first + 2, first, first + 2, first + 3};
            EXPECT_TRUE(mesh->SetIndices(sub, indices, 6, kPrimitiveTriangles));
        }
        mesh->RecalculateBounds();
        return mesh;
    }

    // A mesh renderer of the mesh at the position with one (empty) material slot per drawn
    // sub-mesh.
    MeshRenderer* Show(Mesh* mesh, const Vector3f& position, int materialSlots)
    {
        GameObject* go = CreateGameObject("Shown", {});
        AddComponentsByName(*go, {"Transform", "MeshFilter", "MeshRenderer"});
        m_Objects.push_back(go);
        static_cast<Transform*>(go->GetTransformComponent())->SetPosition(position);
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        renderer->SetMaterialCount(materialSlots);
        // Nodes copy the renderer's cached world matrix and box, so these are brought up to date
        // after the position and the mesh are set and before a node is built.
        renderer->EnsureTransformDataUpdated();
        renderers.push_back(renderer);
        return renderer;
    }

    // Builds the nodes of the renderers shown so far. Call it after the last Show and before
    // DrawNodes, which walks whatever the queue then holds.
    void PrepareNodes()
    {
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        std::vector<int32_t> handles;
        for (MeshRenderer* renderer : renderers)
            handles.push_back(renderer->GetSceneHandle());
        // Only the first source is filled; the remaining elements are initialised from empty
        // braces. The list points into handles, which therefore has to stay alive and unchanged
        // during the call below.
        IndexList lists[kRenderNodeSourceCount] = {IndexList{handles.data(), uint32_t(handles.size())}};
        RenderNodeSource sources[kRenderNodeSourceCount] = {
            RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
        EXPECT_TRUE(PrepareRenderNodesNow(queue, lists, sources, nullptr, 0));
        // Holds because each shown renderer has a mesh; a renderer without one would give no node
        // and make the counts differ.
        EXPECT_EQ(renderers.size(), queue.GetNodeArraySize());
    }

    // Each node under its matrix, each material's sub-mesh through the node's draw callback.
    void DrawNodes()
    {
        for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
        {
            const RenderNode& node = queue.GetNode(i);
            // The matrix is device state used by the draws that follow, so it is set before the
            // node's callbacks run.
            SetDeviceWorldMatrix(node.worldMatrix, node.transformType);
            // The node's material count decides the number of draws, not the mesh's sub-mesh
            // count: a renderer with two slots showing a mesh of three sub-meshes is drawn twice.
            for (int m = 0; m < node.materialCount; ++m)
                node.renderCallback(node, uint32_t(node.baseRenderer->GetSubMeshIndexForMaterial(m)),
                                    kPositionAndColor);
        }
    }

    // In the order of the Show calls. Not owned here: each belongs to a game object held in
    // m_Objects.
    std::vector<MeshRenderer*> renderers;
    RenderNodeQueue queue{kMemTempJobAlloc};

private:
    // The meshes and game objects to destroy, in order of creation.
    std::vector<Object*> m_Objects;
};

const ColorRGBA32 kRed(255, 0, 0, 255);
const ColorRGBA32 kGreen(0, 255, 0, 255);
const ColorRGBA32 kBlue(0, 0, 255, 255);
const ColorRGBA32 kYellow(255, 255, 0, 255);

// Runs a scene against a device that only records, so a test can compare the arguments of each
// draw with the mesh and node they should come from.
class MeshRendererRecordedDrawTest : public testing::Test
{
protected:
    void SetUp() override { m_Device.Install(); }
    void TearDown() override
    {
        // The scene goes while the recording device is still installed, because its queue and
        // meshes refer to buffers made on that device.
        m_Scene.reset();
        m_Device.Uninstall();
    }

    DrawingRecordingDevice m_Device;
    // Constructed with the fixture, before SetUp installs the device. It starts without meshes or
    // renderers, so no mesh is created until the test body runs.
    std::unique_ptr<MeshRendererScene> m_Scene{new MeshRendererScene()};
};

TEST_F(MeshRendererRecordedDrawTest, EachDrawnSubMeshIsOneDrawOfTheMeshBuffersAndItsRange)
{
    MeshRendererScene& scene = *m_Scene;
    Mesh* three = scene.Quads({kRed, kGreen, kBlue});
    Mesh* one = scene.Quads({kYellow});
    scene.Show(three, Vector3f(0, 1, 0), 3);
    scene.Show(one, Vector3f(-1, -1, 0), 1);
    // Two slots draw the first two sub-meshes only.
    scene.Show(three, Vector3f(0.5f, -1, 0), 2);
    scene.PrepareNodes();
    scene.DrawNodes();

    // In node order, each node's sub-meshes in material order.
    struct Expected
    {
        const Mesh* mesh;
        uint32_t subMesh;
    };
    // Built by walking the queue rather than the Show calls, so the test does not depend on the
    // order in which preparation places the nodes. Without static batching, material m draws
    // sub-mesh m.
    std::vector<Expected> expected;
    for (size_t i = 0; i < scene.queue.GetNodeArraySize(); ++i)
    {
        const RenderNode& node = scene.queue.GetNode(i);
        const MeshRenderer& renderer = *static_cast<const MeshRenderer*>(node.baseRenderer);
        for (int m = 0; m < renderer.GetMaterialCount(); ++m)
            expected.push_back(Expected{renderer.GetCachedMesh(), uint32_t(m)});
    }
    // 3 + 1 + 2 draws for the three renderers. Both sizes are asserted, not just expected, because
    // the loop below indexes the two arrays with one counter.
    ASSERT_EQ(6u, expected.size());
    ASSERT_EQ(expected.size(), m_Device.draws.size());
    size_t draw = 0;
    for (size_t i = 0; i < scene.queue.GetNodeArraySize(); ++i)
    {
        const RenderNode& node = scene.queue.GetNode(i);
        // The counter draw runs on across nodes while m starts again at each one, matching the
        // flat order in which DrawNodes issued the draws.
        for (int m = 0; m < node.materialCount; ++m, ++draw)
        {
            SCOPED_TRACE(testing::Message() << "draw " << draw);
            const DrawingRecordingDevice::Draw& recorded = m_Device.draws[draw];
            const Mesh& mesh = *expected[draw].mesh;
            EXPECT_EQ(mesh.GetMeshBuffersRecord().indexBuffer, recorded.indexBuffer);
            ASSERT_FALSE(recorded.streams.empty());
            EXPECT_EQ(mesh.GetMeshBuffersRecord().vertexStreams[0].buffer, recorded.streams[0].buffer);
            ASSERT_EQ(1u, recorded.ranges.size());
            const GfxDrawRange range = mesh.GetSubMeshDrawRange(expected[draw].subMesh, false);
            EXPECT_EQ(range.firstIndexByte, recorded.ranges[0].firstIndexByte);
            // Each quad is two triangles, so the count is six whichever mesh or sub-mesh was
            // drawn.
            EXPECT_EQ(6u, recorded.ranges[0].indexCount);
            EXPECT_EQ(range.firstVertex, recorded.ranges[0].firstVertex);
            EXPECT_EQ(range.vertexCount, recorded.ranges[0].vertexCount);
            EXPECT_EQ(kPositionAndColor, recorded.channelMask);
            // The x and y translation is enough to tell the three nodes apart: they stand at (0,
            // 1), (-1, -1) and (0.5, -1), all with z = 0.
            EXPECT_EQ(node.worldMatrix.Get(0, 3), recorded.world.Get(0, 3));
            EXPECT_EQ(node.worldMatrix.Get(1, 3), recorded.world.Get(1, 3));
        }
    }
}

// A renderer with additional vertex streams draws the mesh's streams with the additional mesh's
// after them, the mesh's index buffer and range.
TEST_F(MeshRendererRecordedDrawTest, AdditionalVertexStreamsFollowTheMeshStreamsInTheDraw)
{
    MeshRendererScene& scene = *m_Scene;
    Mesh* mesh = scene.Quads({kRed, kGreen});
    Mesh* streams = scene.Quads({kBlue, kYellow});
    MeshRenderer* renderer = scene.Show(mesh, Vector3f(0, 0, 0), 2);
    // Passed by instance id; the assertion below makes sure the id was resolved to the mesh before
    // anything is drawn.
    renderer->SetAdditionalVertexStreams(streams->GetInstanceID());
    ASSERT_EQ(streams, renderer->GetCachedAdditionalStreamsMesh());
    scene.PrepareNodes();
    scene.DrawNodes();

    // The buffers in the order the draw must bind them: the mesh's own streams, then those of the
    // additional mesh. Stream slots without a buffer are left out, so the two groups follow each
    // other without gaps.
    std::vector<GfxBuffer*> expected;
    for (const Mesh* held : {mesh, streams})
        for (const auto& stream : held->GetMeshBuffersRecord().vertexStreams)
            if (stream.buffer != nullptr)
                expected.push_back(stream.buffer);
    ASSERT_EQ(2u, m_Device.draws.size());
    for (uint32_t subMesh = 0; subMesh < 2; ++subMesh)
    {
        SCOPED_TRACE(testing::Message() << "sub-mesh " << subMesh);
        const DrawingRecordingDevice::Draw& recorded = m_Device.draws[subMesh];
        EXPECT_EQ(mesh->GetMeshBuffersRecord().indexBuffer, recorded.indexBuffer);
        // A draw may bind more streams than these; only the leading ones are compared. The
        // assertion also keeps the loop within the recorded array.
        ASSERT_GE(recorded.streams.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i], recorded.streams[i].buffer) << "stream " << i;
        ASSERT_EQ(1u, recorded.ranges.size());
        EXPECT_EQ(mesh->GetSubMeshDrawRange(subMesh, false).firstIndexByte, recorded.ranges[0].firstIndexByte);
    }
}

// Draws the same kind of scene into an image on a device chosen by the test parameter. A test
// calls Create, fills the scene, prepares its nodes and only then calls Render.
class MeshRendererDrawImageTest : public GfxDeviceModesTest
{
protected:
    void TearDown() override
    {
        // The scene's nodes and meshes are released before the base class's teardown, the same
        // order as in the recording fixture.
        m_Scene.reset();
        GfxDeviceModesTest::TearDown();
    }

    TestImage Render()
    {
        GfxDevice& device = Gfx();
        // Made on the first call, when the test has already created the device, and kept for later
        // calls. Two null stages mean that it has not been made yet.
        if (m_Program.stages[0] == nullptr && m_Program.stages[1] == nullptr)
            m_Program = ColorProgram();
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        // The test's own camera: everything within two units of the origin.
        Matrix4x4f projection = Matrix4x4f::identity;
        // Scaling by 0.5 maps x and y from -2..2 to -1..1, so the yellow quad's left edge at -1.5
        // lands at -0.75.
        projection.Get(0, 0) = 0.5f;
        projection.Get(1, 1) = 0.5f;
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(projection);
        device.UpdateViewProjectionMatrix();
        Bind(m_Program);
        // Comes after the combined view-projection matrix is updated and the program is bound, as
        // the draw callbacks set neither of them.
        m_Scene->DrawNodes();
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    std::unique_ptr<MeshRendererScene> m_Scene{new MeshRendererScene()};
    GfxTestProgram m_Program;
};

VIREL_GFX_DEVICE_MODES(MeshRendererDrawImageTest);

TEST_P(MeshRendererDrawImageTest, TheNodesOfASmallSceneDrawItsMeshesWhereTheirRenderersAre)
{
    Create();
    // A fatal failure inside Create returns only from the function that raised it, so the test has
    // to stop itself here before using the device.
    ASSERT_FALSE(HasFatalFailure());
    MeshRendererScene& scene = *m_Scene;
    Mesh* three = scene.Quads({kRed, kGreen, kBlue});
    Mesh* one = scene.Quads({kYellow});
    // The three placements do not overlap and lie within the camera's two units, so the picture
    // does not depend on node order. This row covers x -0.75 to 0.75 and y 0.75 to 1.25; the last
    // one shows only red and green, from x 0.25 to 1.25.
    scene.Show(three, Vector3f(-0.75f, 0.75f, 0), 3);
    scene.Show(one, Vector3f(-1.5f, -1.5f, 0), 1);
    scene.Show(three, Vector3f(0.25f, -1.0f, 0), 2);
    scene.PrepareNodes();
    // A Metal run only compares with the stored picture, so a newly accepted reference comes from
    // a run on another device.
    EXPECT_TRUE(MatchesReferenceImage(Render(), "Runtime/Renderers/Tests/fixtures/mesh-renderer-nodes.png",
                                      ImageTolerance(),
                                      IsMetal() ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept));
}
} // namespace
