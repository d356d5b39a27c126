/*
 * Checks how a mesh renderer comes by its mesh and its bounds. A mesh filter on the same game
 * object pushes its mesh into the renderer, a test can set the mesh id directly, and changes to
 * the mesh itself reach the renderer showing it. The outcome is read from the cached mesh and the
 * local box, which a static batch range narrows to some sub-meshes. The probe's message log is
 * shared between tests, so the fixture clears it before and after each one.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/Tests/VisibilityProbe.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
class MeshRendererTest : public ::testing::Test
{
protected:
    void SetUp() override { VisibilityProbe::Log().clear(); }
    void TearDown() override
    {
        // Game objects go before the meshes, so no renderer is left showing a mesh when that mesh
        // is destroyed.
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        for (Mesh* mesh : m_Meshes)
            if (mesh != nullptr)
                DestroyObjectImmediate(mesh);
        VisibilityProbe::Log().clear();
    }

    GameObject& Make(std::initializer_list<const char*> components)
    {
        GameObject* go = CreateGameObject("Pin", {});
        // The Transform comes first, then the listed components one at a time; tests use that
        // order to decide whether the filter or the renderer arrives first.
        AddComponentsByName(*go, {"Transform"});
        for (const char* component : components)
            AddComponentsByName(*go, {component});
        m_Made.push_back(go);
        return *go;
    }

    // Three sub-meshes whose bounds are centred at x = -2, 0 and 4, each with extent 1.
    Mesh* MakeMesh()
    {
        Mesh* mesh = CreateMeshFromScript();
        m_Meshes.push_back(mesh);
        std::vector<Vector3f> vertices;
        // The first two vertices are opposite corners of the sub-mesh's box and the third is its
        // centre, which does not widen it. The boxes span x -3 to -1, -1 to 1 and 3 to 5, so the
        // whole mesh spans -3 to 5: centre 1, extent 4.
        for (float x : {-2.0f, 0.0f, 4.0f})
        {
            vertices.push_back(Vector3f(x - 1.0f, -1.0f, -1.0f));
            vertices.push_back(Vector3f(x + 1.0f, 1.0f, 1.0f));
            vertices.push_back(Vector3f(x, 0.0f, 0.0f));
        }
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        for (uint32_t sub = 0; sub < 3; ++sub)
        {
            const uint32_t indices[] = {sub * 3, sub * 3 + 1, sub * 3 + 2};
            EXPECT_TRUE(mesh->SetIndices(sub, indices, 3, kPrimitiveTriangles));
        }
        mesh->RecalculateBounds();
        return mesh;
    }

    static void ExpectBounds(const AABB& bounds, const Vector3f& center, const Vector3f& extent)
    {
        EXPECT_FLOAT_EQ(center.x, bounds.GetCenter().x);
        EXPECT_FLOAT_EQ(center.y, bounds.GetCenter().y);
        EXPECT_FLOAT_EQ(center.z, bounds.GetCenter().z);
        EXPECT_FLOAT_EQ(extent.x, bounds.GetExtent().x);
        EXPECT_FLOAT_EQ(extent.y, bounds.GetExtent().y);
        EXPECT_FLOAT_EQ(extent.z, bounds.GetExtent().z);
    }

    std::vector<GameObject*> m_Made;
    // Meshes in order of creation. A test that destroys one itself must set its entry to null, or
    // TearDown would destroy it a second time.
    std::vector<Mesh*> m_Meshes;
};

TEST_F(MeshRendererTest, FilterPushesItsMeshIntoTheRendererAndTellsTheGameObject)
{
    Mesh* mesh = MakeMesh();
    GameObject& go = Make({"MeshFilter", "MeshRenderer", "VisibilityProbe"});
    // Drops whatever was logged while the components were added, so the log compared below holds
    // only what SetMesh caused.
    VisibilityProbe::Log().clear();
    go.QueryComponent<MeshFilter>()->SetMesh(mesh);

    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    EXPECT_EQ(mesh->GetInstanceID(), renderer.GetMeshId());
    EXPECT_EQ(mesh, renderer.GetCachedMesh());
    ExpectBounds(renderer.GetLocalAABB(), Vector3f(1.0f, 0.0f, 0.0f), Vector3f(4.0f, 1.0f, 1.0f));
    EXPECT_EQ(std::vector<std::string>{"OnMeshFilterChanged"}, VisibilityProbe::Log());
}

TEST_F(MeshRendererTest, RendererAddedAfterTheFilterTakesItsMesh)
{
    Mesh* mesh = MakeMesh();
    GameObject& go = Make({"MeshFilter"});
    // No renderer exists yet to receive the mesh, so the renderer has to fetch it from the filter
    // when it is added.
    go.QueryComponent<MeshFilter>()->SetMesh(mesh);
    AddComponentsByName(go, {"MeshRenderer"});
    EXPECT_EQ(mesh, go.QueryComponent<MeshRenderer>()->GetCachedMesh());
}

TEST_F(MeshRendererTest, FilterWithoutRendererStillSendsItsMessage)
{
    GameObject& go = Make({"VisibilityProbe", "MeshFilter"});
    VisibilityProbe::Log().clear();
    // Calls the awake step directly on a filter with neither a mesh nor a renderer beside it; the
    // message must not depend on either.
    go.QueryComponent<MeshFilter>()->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(std::vector<std::string>{"OnMeshFilterChanged"}, VisibilityProbe::Log());
}

TEST_F(MeshRendererTest, DestroyedFilterClearsTheRendererMesh)
{
    Mesh* mesh = MakeMesh();
    GameObject& go = Make({"MeshFilter", "MeshRenderer"});
    go.QueryComponent<MeshFilter>()->SetMesh(mesh);
    // Only the filter is destroyed. The renderer stays and must lose the mesh id, the cached
    // pointer and the box together.
    DestroyObjectImmediate(go.QueryComponent<MeshFilter>());
    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    EXPECT_EQ(0, renderer.GetMeshId());
    EXPECT_EQ(nullptr, renderer.GetCachedMesh());
    ExpectBounds(renderer.GetLocalAABB(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
}

TEST_F(MeshRendererTest, LocalBoundsFollowTheStaticBatchRange)
{
    struct Case
    {
        uint16_t first, count;
        float centerX, extentX;
    };
    // Ranges are {first sub-mesh, count}. For {1, 2} the boxes -1 to 1 and 3 to 5 join into -1 to
    // 5, so centre 2 and extent 3. {2, 4} asks for sub-meshes 2 to 5, of which only 2 exists, and
    // gives the same box as {2, 1}.
    const Case cases[] = {
        {0, 0, 1.0f, 4.0f},                     // not batched: the whole mesh
        {2, 1, 4.0f, 1.0f},                     // one sub-mesh
        {1, 2, 2.0f, 3.0f},                     // the union of sub-meshes 1 and 2
        {0, 3, 1.0f, 4.0f}, {2, 4, 4.0f, 1.0f}, // a range past the mesh's sub-meshes is cut to them
        {5, 2, 0.0f, 0.0f},                     // a range wholly outside: zero bounds
    };
    Mesh* mesh = MakeMesh();
    GameObject& go = Make({"MeshRenderer"});
    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(8);
    renderer.SetMeshId(mesh->GetInstanceID());
    for (const Case& c : cases)
    {
        SCOPED_TRACE("range {" + std::to_string(c.first) + ", " + std::to_string(c.count) + "}");
        renderer.SetStaticBatchInfo(StaticBatchInfo{c.first, c.count});
        // The test asks for the recomputation itself after each change of range, then reads the
        // box.
        renderer.UpdateLocalAABB();
        const AABB bounds = renderer.GetLocalAABB();
        EXPECT_FLOAT_EQ(c.centerX, bounds.GetCenter().x);
        EXPECT_FLOAT_EQ(c.extentX, bounds.GetExtent().x);
    }
}

TEST_F(MeshRendererTest, NewMeshDropsTheStaticBatchRangeButTheFirstMeshKeepsIt)
{
    Mesh* first = MakeMesh();
    Mesh* second = MakeMesh();
    MeshRenderer& renderer = *Make({"MeshRenderer"}).QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(8);
    // Set while the renderer has no mesh yet. The range reaches past the three sub-meshes of the
    // mesh given next and is still kept as it is; only the computation of bounds cuts it.
    renderer.SetStaticBatchInfo(StaticBatchInfo{4, 2});
    renderer.SetMeshId(first->GetInstanceID());
    EXPECT_EQ(4, renderer.GetStaticBatchInfo().firstSubMesh);
    EXPECT_EQ(2, renderer.GetStaticBatchInfo().subMeshCount);
    // The renderer remembers which mesh the range belongs to.
    EXPECT_EQ(first->GetInstanceID(), renderer.GetStaticBatchMeshID());

    // The range counts sub-meshes of the first mesh and means nothing for another one, so it is
    // dropped along with the remembered mesh id.
    renderer.SetMeshId(second->GetInstanceID());
    EXPECT_EQ(0, renderer.GetStaticBatchInfo().firstSubMesh);
    EXPECT_EQ(0, renderer.GetStaticBatchInfo().subMeshCount);
    EXPECT_EQ(0, renderer.GetStaticBatchMeshID());
}

TEST_F(MeshRendererTest, MeshChangesReachTheRenderer)
{
    Mesh* mesh = MakeMesh();
    Mesh* streams = MakeMesh();
    GameObject& go = Make({"MeshRenderer"});
    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    renderer.SetMeshId(mesh->GetInstanceID());
    renderer.SetAdditionalVertexStreams(streams->GetInstanceID());
    EXPECT_EQ(streams, renderer.GetCachedAdditionalStreamsMesh());

    // Nothing is called on the renderer here: the change to the mesh alone must replace its box.
    mesh->SetBounds(AABB(Vector3f(0.0f, 5.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f)));
    ExpectBounds(renderer.GetLocalAABB(), Vector3f(0.0f, 5.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f));

    DestroyObjectImmediate(mesh);
    // This mesh was the first one made, so its entry is the one to clear for TearDown.
    m_Meshes[0] = nullptr;
    EXPECT_EQ(nullptr, renderer.GetCachedMesh());
    // The mesh with the additional streams is still alive, but its cached pointer goes too once
    // the main mesh is gone.
    EXPECT_EQ(nullptr, renderer.GetCachedAdditionalStreamsMesh());
    ExpectBounds(renderer.GetLocalAABB(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
}

TEST_F(MeshRendererTest, RendererWithoutMeshHasZeroWorldBoundsAtItsPosition)
{
    GameObject& go = Make({"MeshRenderer"});
    static_cast<Transform*>(go.GetTransformComponent())->SetPosition(Vector3f(3.0f, 1.0f, -2.0f));
    // Without a mesh the local box is zero, so only the position remains: a box without size at
    // the Transform.
    ExpectBounds(go.QueryComponent<MeshRenderer>()->GetWorldAABB(), Vector3f(3.0f, 1.0f, -2.0f),
                 Vector3f(0.0f, 0.0f, 0.0f));
}

// A mesh loaded with inside-out or non-finite stored boxes gives the renderer, batched or not,
// the box of its vertices to cull with.
TEST_F(MeshRendererTest, AMeshLoadedWithDamagedBoundsGivesTheRendererTheBoundsOfItsVertices)
{
    StoredMeshRecord stored;
    stored.SetPositions({Vector3f(-1, -1, -1), Vector3f(1, 1, 1), Vector3f(0, 0, 0), Vector3f(3, 2, 1),
                         Vector3f(5, 2, 1), Vector3f(4, 4, 1)});
    stored.AddSubMesh({0, 1, 2});
    stored.AddSubMesh({3, 4, 5});
    // The centre is right but the extents are negative, which puts the box's minimum above its
    // maximum.
    stored.bounds = AABB(Vector3f(2, 1.5f, 0), Vector3f(-3, -2.5f, -1));
    stored.subMeshes[0].localAABB = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // A centre that is not a number and an infinite extent. The box of sub-mesh 0 above is sound
    // and must be left alone.
    stored.subMeshes[1].localAABB = AABB(Vector3f(std::nanf(""), 3, 1), Vector3f(1, 1, HUGE_VALF));
    std::vector<uint8_t> bytes;
    TypeTree tree;
    // Writes the record in the stored form of a mesh, so the read below takes the same path as a
    // loaded mesh and meets the damaged boxes there.
    SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
    Mesh* mesh = Object::Produce<Mesh>();
    m_Meshes.push_back(mesh);
    mesh->Reset();
    {
        ConsoleCapture console;
        ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *mesh, 0));
        // Two messages for three stored boxes: one for the whole mesh and one for sub-mesh 1.
        EXPECT_EQ(2, console.Count("are recomputed from its vertices")) << console.Text();
    }
    GameObject& go = Make({"MeshRenderer"});
    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(2);
    renderer.SetMeshId(mesh->GetInstanceID());
    renderer.UpdateLocalAABB();
    // The six vertices span x -1 to 5, y -1 to 4 and z -1 to 1, which gives this centre and
    // extent.
    ExpectBounds(renderer.GetLocalAABB(), Vector3f(2, 1.5f, 0), Vector3f(3, 2.5f, 1));
    renderer.SetStaticBatchInfo(StaticBatchInfo{1, 1});
    renderer.UpdateLocalAABB();
    // Sub-mesh 1 alone spans x 3 to 5 and y 2 to 4 and lies flat at z = 1, hence the zero extent
    // in z.
    ExpectBounds(renderer.GetLocalAABB(), Vector3f(4, 3, 1), Vector3f(1, 1, 0));
}

TEST_F(MeshRendererTest, OldFilesNameTheFilterMeshLodMesh)
{
    // Data that stores the filter's mesh as m_LodMesh is matched to m_Mesh through this entry.
    EXPECT_TRUE(GetFieldRenameRegistry().IsFormerName("MeshFilter", "m_Mesh", "m_LodMesh"));
}
} // namespace
