// Mesh renderers becoming render nodes: through the type-1 callbacks in jobs and on the main
// thread, and alone through their own fill; what a node holds and what its queue gives back.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshBatching.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{
// Builds render nodes from real mesh renderers on a null device. Make adds a renderer, Prepare
// turns those made so far into nodes through the scene registry, and NodesOf finds the node of a
// given renderer. The material and two meshes are ready before a test starts, so by default
// nothing forces a renderer onto the main thread.
class MeshRendererNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Meshes upload to a device: ids and uploads, no GPU.
        m_Device = CreateNullGfxDevice(kGfxRendererNull);
        SetRealGfxDevice(m_Device);
        // The same device is installed both as the real and as the current one; TearDown clears
        // both before deleting it.
        SetGfxDevice(m_Device);
        TestStandardShader();
        // Requests the default material's shared data once and drops the returned reference at
        // once. The tests afterwards only peek at this data, for slots that end up with the
        // default material.
        GetDefaultMaterial()->GetSharedMaterialDataRef()->Release();
        m_Material = Material::NewForShader(TestStandardShader());
        // Any value other than the default material's -1 would do: it lets a test tell from the
        // node which of the two materials a slot received.
        m_Material->SetCustomRenderQueue(2450);
        m_Objects.push_back(m_Material);
        m_Meshes[0] = MakeMesh(1.0f);
        m_Meshes[1] = MakeMesh(2.0f);
    }
    void TearDown() override
    {
        // Reverse order of creation takes the game objects before the meshes and material they
        // use. All of them go while the device is still installed, since the meshes were uploaded
        // to it.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectImmediate(*it);
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        VIREL_DELETE(m_Device, kMemGfxDevice);
    }

    // One triangle of the size, uploaded.
    Mesh* MakeMesh(float size)
    {
        Mesh* mesh = CreateMeshFromScript();
        m_Objects.push_back(mesh);
        const Vector3f vertices[] = {Vector3f(0, 0, 0), Vector3f(size, 0, 0), Vector3f(0, size, 0)};
        EXPECT_TRUE(mesh->SetVertices(vertices, 3));
        const uint32_t indices[] = {0, 1, 2};
        EXPECT_TRUE(mesh->SetIndices(0, indices, 3, kPrimitiveTriangles));
        mesh->RecalculateBounds();
        // A mesh with pending changes makes its renderer's node fall back to the main thread, so
        // the upload is done here and the check below confirms that neither dirty flag is left.
        mesh->UploadIfDirty();
        EXPECT_EQ(0, mesh->GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty));
        return mesh;
    }

    // Makes one material slot per id in the list; an id of 0 leaves the slot to the default
    // material. A null mesh leaves the filter empty, which gives a renderer that produces no node.
    MeshRenderer* Make(Mesh* mesh, const Vector3f& position, std::initializer_list<int32_t> materials)
    {
        GameObject* go = CreateGameObject("Shown", {});
        AddComponentsByName(*go, {"Transform", "MeshFilter", "MeshRenderer"});
        m_Objects.push_back(go);
        static_cast<Transform*>(go->GetTransformComponent())->SetPosition(position);
        if (mesh != nullptr)
            go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        renderer->SetMaterialCount(int(materials.size()));
        int slot = 0;
        for (int32_t material : materials)
            renderer->SetMaterial(material, slot++);
        // Done after the position and the mesh are set, because the nodes copy the cached matrix
        // and world box.
        renderer->EnsureTransformDataUpdated();
        m_Renderers.push_back(renderer);
        return renderer;
    }

    // The nodes of the renderers made so far, as the scene's registry lists them.
    bool Prepare(RenderNodeQueue& queue, uint32_t flags = kPrepareProbeData)
    {
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        m_Handles.clear();
        for (MeshRenderer* renderer : m_Renderers)
            m_Handles.push_back(renderer->GetSceneHandle());
        // The list points into m_Handles, so the handles must not change until the call returns.
        // Only the first source is filled; the other elements are initialised from empty braces.
        IndexList lists[kRenderNodeSourceCount] = {IndexList{m_Handles.data(), uint32_t(m_Handles.size())}};
        RenderNodeSource sources[kRenderNodeSourceCount] = {
            RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
        return PrepareRenderNodesNow(queue, lists, sources, nullptr, flags);
    }

    // Looks nodes up by renderer, so tests need not know the queue's order, and fails if one
    // renderer has two nodes. The pointers go straight into the queue and are of no use once it is
    // released or resized.
    static std::map<const BaseRenderer*, const RenderNode*> NodesOf(const RenderNodeQueue& queue)
    {
        std::map<const BaseRenderer*, const RenderNode*> nodes;
        for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
            EXPECT_TRUE(nodes.emplace(queue.GetNode(i).baseRenderer, &queue.GetNode(i)).second) << i;
        return nodes;
    }

    // Valid only for nodes filled by a mesh renderer, whose custom data is its prepared mesh
    // buffers; the cast itself checks nothing.
    static const PreparedMeshBuffers& PreparedOf(const RenderNode& node)
    {
        return *static_cast<const PreparedMeshBuffers*>(node.customData);
    }

    GfxDevice* m_Device = nullptr;
    Material* m_Material = nullptr;
    Mesh* m_Meshes[2] = {};
    std::vector<Object*> m_Objects;
    std::vector<MeshRenderer*> m_Renderers;
    std::vector<int32_t> m_Handles;
};

TEST_F(MeshRendererNodeTest, MeshRenderersBecomeNodesWithTheirMeshMaterialsAndSheet)
{
    MeshRenderer* shown = Make(m_Meshes[0], Vector3f(1, 2, 3), {m_Material->GetInstanceID(), 0});
    ShaderPropertySheet* sheet = shown->GetOrCreateCustomProperties();
    sheet->SetFloat(FastPropertyName::FromName("_Glossiness"), 0, 0.25f);
    // The hash is computed after the last change to the sheet and before the nodes are built,
    // because the node takes the layout hash along with the sheet.
    sheet->ComputeHash();
    MeshRenderer* batched = Make(m_Meshes[1], Vector3f(0, 0, 0), {0});
    batched->SetStaticBatchInfo(StaticBatchInfo{0, 1});
    MeshRenderer* meshless = Make(nullptr, Vector3f(0, 0, 0), {0});
    // Counts are read before Prepare, so the later comparisons measure exactly what the nodes add
    // and give back.
    const int contentRefs = m_Meshes[0]->GetContents().GetRefCount();
    const int sheetRefs = sheet->GetRefCount();
    const int materialRefs = m_Material->PeekSharedMaterialData()->GetRefCount();

    RenderNodeQueue queue(kMemTempJobAlloc);
    ASSERT_TRUE(Prepare(queue));
    const std::map<const BaseRenderer*, const RenderNode*> nodes = NodesOf(queue);
    // Three renderers but two nodes: the one without a mesh is left out and does not make the
    // preparation fail.
    ASSERT_EQ(2u, nodes.size());
    EXPECT_EQ(0u, nodes.count(meshless));

    const RenderNode& node = *nodes.at(shown);
    EXPECT_EQ(0, std::memcmp(&shown->GetTransformInfo().worldMatrix, &node.worldMatrix, sizeof(Matrix4x4f)));
    EXPECT_EQ(3.0f, node.worldMatrix.Get(2, 3));
    EXPECT_EQ(shown->GetTransformInfo().worldAABB.GetCenter(), node.worldAABB.GetCenter());
    // The triangle of size 1 has its local centre at (0.5, 0.5, 0); moved by (1, 2, 3) that gives
    // this point.
    EXPECT_EQ(Vector3f(1.5f, 2.5f, 3.0f), node.worldAABB.GetCenter());
    EXPECT_EQ(shown->GetSettingsWord(), node.settings.rendererFlags);
    EXPECT_EQ(kRendererTypeMesh, node.GetRendererType());
    EXPECT_EQ(shown->GetInstanceID(), node.rendererInstanceID);
    EXPECT_EQ(shown->GetLayer(), node.layer);
    ASSERT_EQ(2, node.materialCount);
    EXPECT_EQ(m_Material->PeekSharedMaterialData(), node.materials[0].sharedData);
    EXPECT_EQ(2450, node.materials[0].customRenderQueue);
    // The second slot was given id 0, so its node material is the default one, with no render
    // queue of its own.
    EXPECT_EQ(GetDefaultMaterial()->PeekSharedMaterialData(), node.materials[1].sharedData);
    EXPECT_EQ(-1, node.materials[1].customRenderQueue);
    EXPECT_EQ(sheet, node.settings.customProperties);
    EXPECT_EQ(sheet->GetLayoutHash(), node.customPropertiesHash[0]);
    EXPECT_EQ(sheetRefs + 1, sheet->GetRefCount());
    EXPECT_EQ(m_Meshes[0]->GetMeshID(), node.batchingKey);
    EXPECT_EQ(3u, node.drawFlags);
    EXPECT_EQ(&DrawMeshRenderNode, node.renderCallback);
    EXPECT_EQ(&MeshRendererBatchDraw, node.batchDrawCallback);
    EXPECT_EQ(&CleanupMeshRenderNode, node.cleanupCallback);
    EXPECT_EQ(&m_Meshes[0]->GetContents(), PreparedOf(node).contents);
    EXPECT_EQ(shown->GetInstanceID(), PreparedOf(node).rendererInstanceID);
    // One node shows this mesh, so its contents gain one reference; the batched renderer uses the
    // other mesh.
    EXPECT_EQ(contentRefs + 1, m_Meshes[0]->GetContents().GetRefCount());

    // A statically batched node keeps its range and draws as part of the batch.
    const RenderNode& batchedNode = *nodes.at(batched);
    EXPECT_EQ(1, batchedNode.settings.subMeshCount);
    // The unbatched node above has 3 here, so a static batch leaves out the bit of value 2 and
    // keeps the bit of value 1.
    EXPECT_EQ(1u, batchedNode.drawFlags);
    EXPECT_EQ(m_Meshes[1]->GetMeshID(), batchedNode.batchingKey);

    // The queue's release gives back every reference the nodes took.
    queue.Release();
    // Back to the values read before Prepare. The material's count is checked only here, not while
    // the nodes are alive.
    EXPECT_EQ(contentRefs, m_Meshes[0]->GetContents().GetRefCount());
    EXPECT_EQ(sheetRefs, sheet->GetRefCount());
    EXPECT_EQ(materialRefs, m_Material->PeekSharedMaterialData()->GetRefCount());
}

TEST_F(MeshRendererNodeTest, NodesBuiltInJobsEqualThoseBuiltOnTheMainThread)
{
    // Varies mesh, position and material so that a node filled from the wrong renderer shows up.
    // For i = 9 that is the second mesh at (9, 0, 2) with the default material, as 9 divides by 3.
    for (int i = 0; i < 400; ++i)
        Make(m_Meshes[i % 2], Vector3f(float(i), 0, float(i % 7)), {i % 3 == 0 ? 0 : m_Material->GetInstanceID()});
    RenderNodeQueue queue(kMemTempJobAlloc);
    ASSERT_TRUE(Prepare(queue, 0));
    const std::map<const BaseRenderer*, const RenderNode*> nodes = NodesOf(queue);
    ASSERT_EQ(m_Renderers.size(), nodes.size());

    // One node filled again for each renderer on this thread; it is the standard against which the
    // prepared nodes are compared.
    RenderNodeQueue reference(kMemTempJobAlloc);
    ASSERT_TRUE(reference.ResizeNodes(1));
    PageScratchBuffer scratch(reference.GetAllocator());
    for (MeshRenderer* renderer : m_Renderers)
    {
        RenderNodeFillArgs args;
        args.nodes = &reference.GetNode(0);
        args.scratch = &scratch;
        // 0 means a node was written; a renderer without a mesh returns -1 instead, as the next
        // test checks.
        ASSERT_EQ(0, renderer->FillRenderNode(args));
        const RenderNode& expected = reference.GetNode(0);
        // Found by renderer, because the prepared queue need not keep the order of m_Renderers.
        const RenderNode& actual = *nodes.at(renderer);
        EXPECT_EQ(0, std::memcmp(&expected.worldMatrix, &actual.worldMatrix, sizeof(Matrix4x4f)));
        EXPECT_EQ(expected.worldAABB.GetCenter(), actual.worldAABB.GetCenter());
        EXPECT_EQ(expected.localAABB.GetExtent(), actual.localAABB.GetExtent());
        EXPECT_EQ(expected.settings.rendererFlags, actual.settings.rendererFlags);
        EXPECT_EQ(expected.rendererInstanceID, actual.rendererInstanceID);
        EXPECT_EQ(expected.batchingKey, actual.batchingKey);
        EXPECT_EQ(expected.drawFlags, actual.drawFlags);
        ASSERT_EQ(expected.materialCount, actual.materialCount);
        EXPECT_EQ(expected.materials[0].sharedData, actual.materials[0].sharedData);
        EXPECT_EQ(expected.materials[0].customRenderQueue, actual.materials[0].customRenderQueue);
        // Pointers are compared, so both nodes must refer to the very same mesh contents and
        // buffers, not to equal copies.
        EXPECT_EQ(PreparedOf(expected).contents, PreparedOf(actual).contents);
        EXPECT_EQ(PreparedOf(expected).buffers, PreparedOf(actual).buffers);
        EXPECT_EQ(expected.renderCallback, actual.renderCallback);
        // Gives back what this fill took before the next pass overwrites the node; otherwise those
        // references would be lost and the counts would stay too high.
        ReleaseRenderNode(reference.GetNode(0));
    }
}

TEST_F(MeshRendererNodeTest, RenderersWithPendingUploadsOrUnloadedMaterialsAreBuiltOnTheMainThread)
{
    Mesh* edited = MakeMesh(3.0f);
    MeshRenderer* waitingMesh = Make(edited, Vector3f(0, 0, 0), {0});
    // No material in this test has this id, so the slot cannot be resolved and the renderer has to
    // wait for the main thread.
    MeshRenderer* waitingMaterial = Make(m_Meshes[0], Vector3f(0, 0, 0), {0x7FFF0001});
    MeshRenderer* removed = Make(m_Meshes[0], Vector3f(0, 0, 0), {0});
    for (int i = 0; i < 300; ++i)
        Make(m_Meshes[1], Vector3f(float(i), 0, 0), {m_Material->GetInstanceID()});
    const Vector3f moved[] = {Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(0, 5, 0)};
    // MakeMesh left the mesh uploaded. Moving its top vertex from y = 3 to y = 5 marks it dirty
    // again, and the assertion below makes sure of that, as the test would otherwise prove nothing
    // about pending uploads.
    ASSERT_TRUE(edited->SetVertices(moved, 3));
    ASSERT_NE(0, edited->GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty));
    SceneNode& removedNode = GetSceneRendererRegistry().GetNode(removed->GetSceneHandle());
    // The renderer keeps its handle and stays in the list given to Prepare, so it is this flag
    // alone that must keep it out of the queue.
    removedNode.flags |= SceneNode::kPendingRemovalBit;

    RenderNodeQueue queue(kMemTempJobAlloc);
    ASSERT_TRUE(Prepare(queue));
    // The bit was set by hand, so it is taken off again before the renderer is destroyed in the
    // normal way.
    removedNode.flags &= ~SceneNode::kPendingRemovalBit;
    // 303 renderers less the one marked for removal: 302 nodes, so the two built on the main
    // thread are expected at 300 and 301.
    ASSERT_EQ(m_Renderers.size() - 1, queue.GetNodeArraySize());
    // The jobs' nodes first; the two the main thread built follow in the visible order.
    const size_t last = queue.GetNodeArraySize() - 1;
    EXPECT_EQ(waitingMesh, queue.GetNode(last - 1).baseRenderer);
    EXPECT_EQ(waitingMaterial, queue.GetNode(last).baseRenderer);
    // Clear flags after Prepare show that the upload took place during the preparation, as nothing
    // else in the test uploads this mesh.
    EXPECT_EQ(0, edited->GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty)) << "uploaded on the main thread";
    EXPECT_EQ(&edited->GetContents(), PreparedOf(queue.GetNode(last - 1)).contents);
    // The material that cannot be loaded draws as the default material.
    EXPECT_EQ(GetDefaultMaterial()->PeekSharedMaterialData(), queue.GetNode(last).materials[0].sharedData);
    EXPECT_EQ(-1, queue.GetNode(last).materials[0].customRenderQueue);
    for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
        EXPECT_NE(removed, queue.GetNode(i).baseRenderer) << i;

    // Alone, a renderer without a mesh gives no node.
    MeshRenderer* meshless = Make(nullptr, Vector3f(0, 0, 0), {});
    RenderNodeQueue single(kMemTempJobAlloc);
    ASSERT_TRUE(single.ResizeNodes(1));
    PageScratchBuffer scratch(single.GetAllocator());
    RenderNodeFillArgs args;
    args.nodes = &single.GetNode(0);
    args.scratch = &scratch;
    // Calls the fill directly, without the queue's preparation: -1 stands in place of the 0 that a
    // written node returns.
    EXPECT_EQ(-1, meshless->FillRenderNode(args));
}
} // namespace
