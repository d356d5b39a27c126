// The game scene's mesh renderers (lane, gutters, pins, ball model) as render nodes, prepared
// through the jobs as a camera's culling prepares them.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
namespace names = Bowling::names;

// Fixture that keeps a null graphics device installed for the whole life of the session, so the
// scene's meshes can be uploaded and turned into render nodes with no GPU present.
class GameSceneNodeTest : public bowlingtest::SessionTest
{
protected:
    void SetUp() override
    {
        // Mesh uploads need a device: ids and uploads, no GPU.
        m_Device = CreateNullGfxDevice(kGfxRendererNull);
        // Both device pointers are set to the same object, and before the base class's SetUp, so
        // whatever that set-up uploads already finds a device.
        SetRealGfxDevice(m_Device);
        SetGfxDevice(m_Device);
        SessionTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the session goes first, while the device is still installed, then
        // both pointers are cleared, and only then is the device deleted, so neither pointer is
        // left on freed memory.
        SessionTest::TearDown();
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        VIREL_DELETE(m_Device, kMemGfxDevice);
    }

    GfxDevice* m_Device = nullptr;
};

TEST_F(GameSceneNodeTest, TheLanePinsAndBallBecomeNodesWithTheirMatricesBoundsAndMaterials)
{
    bowlingtest::BowlingScene& scene = m_Session->Scene();
    std::vector<GameObject*> shown = {bowlingtest::Named(scene, "Lane"), scene.gutters[0], scene.gutters[1],
                                      scene.ballModel};
    shown.insert(shown.end(), std::begin(scene.pins), std::end(scene.pins));
    std::vector<MeshRenderer*> renderers;
    std::vector<int32_t> handles;
    for (GameObject* go : shown)
    {
        ASSERT_NE(nullptr, go);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        ASSERT_NE(nullptr, renderer) << go->GetName();
        // The scene handle taken below indexes the registry, so the renderer has to be registered
        // in the scene first.
        ASSERT_TRUE(renderer->IsInScene()) << go->GetName();
        // Brings the renderer's transform data up to date before the nodes are prepared; the
        // matrix checked below has to match the transform's current world position.
        renderer->EnsureTransformDataUpdated();
        renderers.push_back(renderer);
        handles.push_back(renderer->GetSceneHandle());
    }

    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // The list points into the vector's storage, so it is made only after the loop has finished
    // adding handles: a later push_back could move them. The other sources stay value-initialized.
    IndexList lists[kRenderNodeSourceCount] = {IndexList{handles.data(), uint32_t(handles.size())}};
    RenderNodeSource sources[kRenderNodeSourceCount] = {RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
    RenderNodeQueue queue(kMemTempJobAlloc);
    ASSERT_TRUE(PrepareRenderNodesNow(queue, lists, sources, nullptr, kPrepareProbeData));
    // One node for each renderer. Together with the search below, which must find a node for each,
    // this rules out extra and doubled nodes.
    ASSERT_EQ(renderers.size(), queue.GetNodeArraySize());

    for (MeshRenderer* renderer : renderers)
    {
        const char* name = renderer->GetGameObjectPtr()->GetName();
        SCOPED_TRACE(name);
        const RenderNode* node = nullptr;
        // Nodes are matched by their renderer, so the test doesn't depend on the order in which
        // the queue holds them.
        for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
            if (queue.GetNode(i).baseRenderer == renderer)
                node = &queue.GetNode(i);
        ASSERT_NE(nullptr, node);
        const Transform& transform = *static_cast<Transform*>(renderer->GetGameObjectPtr()->GetTransformComponent());
        const Vector3f position = transform.GetWorldPosition();
        // Column 3 of the world matrix holds the translation; rotation and scale are not compared
        // here.
        EXPECT_FLOAT_EQ(position.x, node->worldMatrix.Get(0, 3));
        EXPECT_FLOAT_EQ(position.y, node->worldMatrix.Get(1, 3));
        EXPECT_FLOAT_EQ(position.z, node->worldMatrix.Get(2, 3));
        const AABB& bounds = registry.GetBounds(renderer->GetSceneHandle());
        EXPECT_EQ(bounds.GetCenter(), node->worldAABB.GetCenter());
        EXPECT_EQ(bounds.GetExtent(), node->worldAABB.GetExtent());
        // Equal bounds could both be empty, so the width is checked as well.
        EXPECT_GT(node->worldAABB.GetExtent().x, 0.0f);
        EXPECT_EQ(renderer->GetSettingsWord(), node->settings.rendererFlags);
        EXPECT_EQ(renderer->GetCustomProperties(), node->settings.customProperties);
        EXPECT_EQ(renderer->GetGameObjectPtr()->GetLayer(), node->layer);

        ASSERT_EQ(renderer->GetMaterialCount(), node->materialCount);
        // At least one material is required before element 0 is read below.
        ASSERT_GE(node->materialCount, 1);
        Material* material = renderer->GetMaterial(0);
        ASSERT_NE(nullptr, material);
        // Compares addresses: the node must refer to the material's own shared data, not to an
        // equal copy.
        EXPECT_EQ(material->PeekSharedMaterialData(), node->materials[0].sharedData);
        EXPECT_EQ(material->GetCustomRenderQueue(), node->materials[0].customRenderQueue);

        // The custom data carries no type of its own; the cast relies on the node having been
        // prepared by a mesh renderer.
        const PreparedMeshBuffers& prepared = *static_cast<const PreparedMeshBuffers*>(node->customData);
        EXPECT_EQ(&renderer->GetCachedMesh()->GetContents(), prepared.contents);
        EXPECT_EQ(renderer->GetCachedMesh()->GetMeshID(), node->batchingKey);
        EXPECT_NE(nullptr, node->renderCallback);
        EXPECT_NE(nullptr, node->batchDrawCallback);
    }
}
} // namespace
