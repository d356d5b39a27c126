/*
 * Checks AddProjectorNode, which tests the renderer nodes of a RenderNodeQueue against a
 * projector's frustum and writes one node for the projector behind them. The fixture makes the
 * current camera, a projector with a material and an empty queue; a test adds its renderer nodes
 * first, then calls Add, and reads the result from the slot after the last renderer. One test
 * checks the receivers and the matrices, the other the conditions under which no node is made.
 */
#include "Runtime/Camera/Projector.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A projector at the origin looking along +z, orthographic over x and y -1..1, depth 0.1..10,
// and renderer nodes placed in front of it, beside it and behind it.
class ProjectorNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_CameraObject = CreateGameObject("Viewer", {"Transform", "Camera"});
        m_Camera = m_CameraObject->QueryComponent<Camera>();
        GetCameraRenderManager()->SetCurrentCamera(m_Camera);
        m_ProjectorObject = CreateGameObject("Projector", {"Transform"});
        m_Shader = Object::Produce<Shader>();
        m_Material = Material::NewForShader(m_Shader);
        m_Projector.gameObject = m_ProjectorObject;
        m_Projector.orthographic = true;
        m_Projector.orthographicSize = 1.0f;
        m_Projector.nearClip = 0.1f;
        m_Projector.farClip = 10.0f;
        m_Projector.material = PPtr<Material>(m_Material->GetInstanceID());
    }
    void TearDown() override
    {
        m_Queue.Release();
        // The current camera is cleared before the object that carries it is destroyed, so the
        // render manager is not left with a dead Camera.
        GetCameraRenderManager()->SetCurrentCamera(nullptr);
        DestroyObjectImmediate(m_Material);
        DestroyObjectImmediate(m_Shader);
        DestroyObjectImmediate(m_ProjectorObject);
        DestroyObjectImmediate(m_CameraObject);
    }
    void AddRenderer(const Vector3f& centre, int layer)
    {
        // Writes to the slot after the last renderer, which is also where Add puts the projector
        // node, so renderers have to be added before Add is called.
        const uint32_t index = m_Queue.GetRendererNodeCount();
        m_Queue.ResizeNodes(index + 1);
        RenderNode& node = m_Queue.GetNode(index);
        node = RenderNode();
        node.worldAABB = AABB(centre, Vector3f(0.25f, 0.25f, 0.25f));
        node.layer = layer;
        m_Queue.SetRendererNodeCount(index + 1);
    }
    int Add()
    {
        // The renderer count stays as it is, so a repeated call writes to the same slot again. The
        // number of nodes made, 0 or 1 in these tests, becomes the projector count.
        const uint32_t index = m_Queue.GetRendererNodeCount();
        m_Queue.ResizeNodes(index + 1);
        PageScratchBuffer scratch(m_Queue.GetAllocator());
        const int added = AddProjectorNode(42, index, m_Projector, m_Queue, scratch);
        m_Queue.SetProjectorNodeCount(uint32_t(added));
        return added;
    }
    std::vector<uint32_t> Receivers() const
    {
        // Valid only after Add has returned 1: the slot is then the projector's and customData
        // points to its ProjectorNodeData.
        const RenderNode& node = m_Queue.GetNode(m_Queue.GetRendererNodeCount());
        const ProjectorNodeData& data = *static_cast<const ProjectorNodeData*>(node.customData);
        return std::vector<uint32_t>(data.receivers, data.receivers + data.receiverCount);
    }

    GameObject* m_CameraObject = nullptr;
    Camera* m_Camera = nullptr;
    GameObject* m_ProjectorObject = nullptr;
    Shader* m_Shader = nullptr;
    Material* m_Material = nullptr;
    Projector m_Projector;
    RenderNodeQueue m_Queue{kMemTempJobAlloc};
};

TEST_F(ProjectorNodeTest, ReceiversAreTheNodesInsideTheFrustumOutsideTheIgnoredLayers)
{
    AddRenderer(Vector3f(0, 0, 5), 0);    // inside
    AddRenderer(Vector3f(3, 0, 5), 0);    // beside
    AddRenderer(Vector3f(0, 0, -2), 0);   // behind
    AddRenderer(Vector3f(0.5f, 0, 9), 4); // inside, on layer 4
    AddRenderer(Vector3f(1.1f, 0, 2), 0); // touching the edge
    // Boxes reach 0.25 from their centres. Node 1 spans x 2.75..3.25, past the side at 1; node 4
    // spans 0.85..1.35 and crosses it, so it counts. Node 3 lies inside, but bit 4 of the mask
    // drops its layer. That leaves 0 and 4, with the projector's node at index 5.
    m_Projector.ignoreLayers = 1u << 4;
    ASSERT_EQ(1, Add());
    EXPECT_EQ((std::vector<uint32_t>{0, 4}), Receivers());
    const RenderNode& node = m_Queue.GetNode(5);
    EXPECT_EQ(kRenderNodeKindCustom, node.nodeKind);
    EXPECT_EQ(42, node.layer);
    EXPECT_EQ(&DrawProjectorNode, node.renderCallback);
    EXPECT_EQ(1, node.materialCount);

    // The projector matrix maps the frustum's x and y onto 0..1 and the clip matrix its depth.
    const ProjectorNodeData& data = *static_cast<const ProjectorNodeData*>(node.customData);
    const Vector3f corner = data.projectorMatrix.MultiplyPoint3(Vector3f(1, -1, 5));
    EXPECT_NEAR(1.0f, corner.x, 1e-5f);
    EXPECT_NEAR(0.0f, corner.y, 1e-5f);
    // Distance is depth over the far clip, 5 / 10 = 0.5. Measured from the near clip, as the clip
    // matrix does, it would be 4.9 / 9.9 = 0.495 and miss the tolerance.
    EXPECT_NEAR(0.5f, data.distanceMatrix.MultiplyPoint3(Vector3f(0, 0, 5)).x, 1e-5f);
    EXPECT_NEAR(0.0f, data.clipMatrix.MultiplyPoint3(Vector3f(0, 0, 0.1f)).x, 1e-5f);
    EXPECT_NEAR(1.0f, data.clipMatrix.MultiplyPoint3(Vector3f(0, 0, 10)).x, 1e-5f);
}

TEST_F(ProjectorNodeTest, NoNodeWithoutMaterialReceiversOrACameraThatSeesTheProjector)
{
    AddRenderer(Vector3f(0, 0, 5), 0);
    struct Case
    {
        const char* name;
        bool material;
        Vector3f receiver;
        uint32_t cameraMask;
    };
    const Case cases[] = {
        {"no material", false, Vector3f(0, 0, 5), ~0u},
        {"nothing inside", true, Vector3f(5, 5, 5), ~0u},
        {"layer not seen", true, Vector3f(0, 0, 5), ~1u},
    };
    for (const Case& c : cases)
    {
        // Each case sets all three conditions anew, so nothing carries over from the one before.
        // The box at (5, 5, 5) starts at x 4.75, outside the side at 1; the mask ~1u leaves out
        // layer 0 alone.
        m_Queue.GetNode(0).worldAABB = AABB(c.receiver, Vector3f(0.25f, 0.25f, 0.25f));
        m_Projector.material = PPtr<Material>(c.material ? m_Material->GetInstanceID() : 0);
        m_Camera->SetCullingMask(c.cameraMask);
        EXPECT_EQ(0, Add()) << c.name;
    }
}
} // namespace
