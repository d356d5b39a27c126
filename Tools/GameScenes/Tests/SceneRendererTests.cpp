// The game scene's mesh renderers in the scene's renderer registry: the lane, the gutters, the
// pins, the ball model and the display balls draw their game meshes, are in the registry exactly
// while their objects are active, and the registry's world bounds of the pins follow the physics
// as a throw knocks them over and scatters them.

#include "Managed/Game/BallController.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Tools/GameScenes/GameMeshes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using bowlingtest::BowlingSession;

class SceneRendererTest : public bowlingtest::SessionTest
{
protected:
    // Every object of the scene that shows a game mesh, with the mesh's name.
    struct Shown
    {
        GameObject* object;
        const char* mesh;
    };
    std::vector<Shown> ShownObjects()
    {
        bowlingtest::BowlingScene& scene = m_Session->Scene();
        std::vector<Shown> shown = {{bowlingtest::Named(scene, "Lane"), Bowling::kLaneMesh},
                                    {scene.gutters[0], Bowling::kGutterMesh},
                                    {scene.gutters[1], Bowling::kGutterMesh},
                                    {scene.ballModel, Bowling::kBallMesh}};
        for (GameObject* pin : scene.pins)
            shown.push_back({pin, Bowling::kPinMesh});
        for (auto& page : scene.stage.balls)
            for (GameObject* ball : page)
                shown.push_back({ball, Bowling::kBallMesh});
        return shown;
    }

    // The registry holds the renderer at its handle while its object is active in the hierarchy,
    // and nowhere while it is not.
    void ExpectRegisteredWhileActive(const std::vector<Shown>& shown)
    {
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        for (const Shown& s : shown)
        {
            ASSERT_NE(nullptr, s.object);
            SCOPED_TRACE(s.object->GetName());
            MeshRenderer* renderer = s.object->QueryComponent<MeshRenderer>();
            ASSERT_NE(nullptr, renderer);
            const bool active = s.object->IsActiveInHierarchy();
            EXPECT_EQ(active, renderer->IsInScene());
            if (renderer->IsInScene())
            {
                ASSERT_LT(size_t(renderer->GetSceneHandle()), registry.GetNodeCount());
                EXPECT_EQ(static_cast<BaseRenderer*>(renderer), registry.GetNode(renderer->GetSceneHandle()).renderer);
            }
            if (!active)
            {
                for (size_t i = 0; i < registry.GetNodeCount(); ++i)
                    EXPECT_NE(static_cast<BaseRenderer*>(renderer), registry.GetNode(SceneHandle(i)).renderer);
            }
        }
    }

    // The registry's world bounds of the object's renderer against its mesh's bounds carried
    // through the Transform's world matrix corner by corner; false (with a failure) when they
    // differ.
    static bool BoundsFollowTheTransform(GameObject& object)
    {
        SCOPED_TRACE(object.GetName());
        MeshRenderer* renderer = object.QueryComponent<MeshRenderer>();
        Mesh* mesh = object.QueryComponent<MeshFilter>()->GetMesh();
        if (renderer == nullptr || mesh == nullptr || !renderer->IsInScene())
        {
            ADD_FAILURE() << "not drawn";
            return false;
        }
        AABB expected;
        TransformAABBByVertices(mesh->GetBounds(), object.QueryComponent<Transform>()->GetLocalToWorldMatrix(),
                                expected);
        const AABB& stored = GetSceneRendererRegistry().GetBounds(renderer->GetSceneHandle());
        bool same = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float tolerance = 1e-4f * (1.0f + std::fabs(expected.GetCenter()[axis]));
            same = same && std::fabs(expected.GetCenter()[axis] - stored.GetCenter()[axis]) <= tolerance &&
                   std::fabs(expected.GetExtent()[axis] - stored.GetExtent()[axis]) <= tolerance;
        }
        EXPECT_TRUE(same) << "axis bounds " << stored.GetCenter().x << " " << stored.GetCenter().y << " "
                          << stored.GetCenter().z << " / " << stored.GetExtent().x << " " << stored.GetExtent().y << " "
                          << stored.GetExtent().z << ", from the transform " << expected.GetCenter().x << " "
                          << expected.GetCenter().y << " " << expected.GetCenter().z << " / " << expected.GetExtent().x
                          << " " << expected.GetExtent().y << " " << expected.GetExtent().z;
        return same;
    }
};

TEST_F(SceneRendererTest, TheSceneShowsItsMeshesThroughRenderersInTheRegistryWhileActive)
{
    const std::vector<Shown> shown = ShownObjects();
    for (const Shown& s : shown)
    {
        ASSERT_NE(nullptr, s.object);
        SCOPED_TRACE(s.object->GetName());
        MeshRenderer* renderer = s.object->QueryComponent<MeshRenderer>();
        ASSERT_NE(nullptr, renderer);
        ASSERT_NE(nullptr, renderer->GetCachedMesh()) << "the filter's mesh reaches the renderer";
        EXPECT_STREQ(s.mesh, renderer->GetCachedMesh()->GetName());
        EXPECT_EQ(1, renderer->GetMaterialCount());
        EXPECT_NE(0, renderer->GetMaterialID(0));
    }
    ExpectRegisteredWhileActive(shown);
    // The menu ends; the lane, the pins and the ball model, in view, are drawn.
    m_Controller->firstGame = false;
    BowlingSession::Call(Managed(), "StartGame");
    ASSERT_TRUE(m_Session->SettleScreens());
    ExpectRegisteredWhileActive(shown);
    for (size_t i = 0; i < 3 + 10; ++i)
        EXPECT_TRUE(shown[i].object->QueryComponent<MeshRenderer>()->IsInScene()) << shown[i].object->GetName();

    // The display balls join as the selection stage is shown and leave as it is hidden.
    GameObject* stage = m_Session->Scene().stage.root;
    ASSERT_NE(nullptr, stage);
    const bool shownBefore = stage->IsActive();
    for (bool active : {!shownBefore, shownBefore})
    {
        SCOPED_TRACE(active ? "stage shown" : "stage hidden");
        stage->SetActive(active);
        ExpectRegisteredWhileActive(shown);
        EXPECT_EQ(active, m_Session->Scene().stage.balls[0][0]->QueryComponent<MeshRenderer>()->IsInScene());
    }
}

TEST_F(SceneRendererTest, ThePinsWorldBoundsFollowThePhysicsAsAThrowScattersThem)
{
    m_Controller->firstGame = false;
    BowlingSession::Call(Managed(), "StartGame");
    ASSERT_TRUE(m_Session->SettleScreens());
    bowlingtest::BowlingScene& scene = m_Session->Scene();
    std::vector<Vector3f> standing;
    for (GameObject* pin : scene.pins)
    {
        ASSERT_TRUE(BoundsFollowTheTransform(*pin));
        standing.push_back(
            GetSceneRendererRegistry().GetBounds(pin->QueryComponent<MeshRenderer>()->GetSceneHandle()).GetCenter());
    }

    // A straight throw into the head pin, a little off the centre so that the pins scatter.
    m_Session->TouchDown(330, 100);
    m_Session->Frame();
    m_Session->TouchMove(330, 900);
    m_Session->Frame();
    m_Session->TouchUp(330, 900);
    m_Session->Frame();
    ASSERT_TRUE(m_Controller->ballThrown);
    // Every frame until the roll ends, each pin's bounds where its Transform is; the ball
    // model's as well, which rides at the centre of the rolling ball, so that the ball is seen.
    int frames = 0;
    const Transform& ball = *scene.ball->QueryComponent<Transform>();
    const Transform& model = *scene.ballModel->QueryComponent<Transform>();
    while (!m_Controller->rollEnded && m_Session->Time() < 30.0)
    {
        m_Session->Frame();
        ++frames;
        for (GameObject* pin : scene.pins)
            ASSERT_TRUE(BoundsFollowTheTransform(*pin)) << "frame " << frames;
        ASSERT_TRUE(BoundsFollowTheTransform(*scene.ballModel)) << "frame " << frames;
        ASSERT_LT(Magnitude(model.GetWorldPosition() - ball.GetWorldPosition()), 1e-3f) << "frame " << frames;
    }
    EXPECT_GT(ball.GetWorldPosition().z, 60.0f) << "the ball rolled down the lane";
    ASSERT_TRUE(m_Controller->rollEnded);
    ASSERT_TRUE(m_Controller->pinsHit);
    // Let the pins come to rest, then at least one lies well away from its spot and tilted:
    // its bounds were recomputed from a turned matrix.
    m_Session->Run(1.0f);
    int moved = 0;
    for (size_t i = 0; i < 10; ++i)
    {
        GameObject& pin = *scene.pins[i];
        ASSERT_TRUE(BoundsFollowTheTransform(pin));
        const AABB& bounds = GetSceneRendererRegistry().GetBounds(pin.QueryComponent<MeshRenderer>()->GetSceneHandle());
        const Vector3f offset = bounds.GetCenter() - standing[i];
        const Vector3f up =
            RotateVectorByQuat(pin.QueryComponent<Transform>()->GetWorldRotation(), Vector3f(0.0f, 1.0f, 0.0f));
        if (std::sqrt(offset.x * offset.x + offset.z * offset.z) > 0.3f && up.y < 0.7071f)
            ++moved;
    }
    EXPECT_GT(moved, 0);
}
// Culling the game scene from its camera: the lane, its gutters, the pins and the ball model,
// which rides in the ball waiting on the lane, are in the visible lists; a pin whose object is
// made inactive and one moved behind the camera are not.
TEST_F(SceneRendererTest, TheGameCameraCullsTheLaneAndThePinsInAndWhatIsBehindOrInactiveOut)
{
    m_Controller->firstGame = false;
    BowlingSession::Call(Managed(), "StartGame");
    ASSERT_TRUE(m_Session->SettleScreens());
    bowlingtest::BowlingScene& scene = m_Session->Scene();
    ASSERT_NE(nullptr, scene.camera);
    Camera* camera = scene.camera->QueryComponent<Camera>();
    ASSERT_NE(nullptr, camera);

    auto visibleRenderers = [camera]()
    {
        CullResults results;
        camera->CullWithFlags(results, 0);
        EXPECT_TRUE(results.isValid);
        std::vector<const BaseRenderer*> visible;
        const IndexList& list = results.cullingOutput.visible[kDynamicRenderers];
        for (uint32_t i = 0; i < list.size; ++i)
            visible.push_back(GetSceneRendererRegistry().GetDynamicNodes()[list.indices[i]].renderer);
        return visible;
    };
    auto seen = [](const std::vector<const BaseRenderer*>& visible, GameObject* object)
    {
        const BaseRenderer* renderer = object->QueryComponent<MeshRenderer>();
        return std::find(visible.begin(), visible.end(), renderer) != visible.end();
    };

    std::vector<const BaseRenderer*> visible = visibleRenderers();
    EXPECT_TRUE(seen(visible, bowlingtest::Named(scene, "Lane")));
    EXPECT_TRUE(seen(visible, scene.gutters[0]));
    EXPECT_TRUE(seen(visible, scene.gutters[1]));
    EXPECT_TRUE(seen(visible, scene.ballModel));
    for (GameObject* pin : scene.pins)
        EXPECT_TRUE(seen(visible, pin)) << pin->GetName();

    scene.pins[0]->Deactivate(kNormalDeactivate);
    Transform* moved = scene.pins[1]->QueryComponent<Transform>();
    const Vector3f place = moved->GetWorldPosition();
    const Vector3f eye = scene.camera->QueryComponent<Transform>()->GetWorldPosition();
    const Vector3f forward = scene.camera->QueryComponent<Transform>()->TransformDirection(Vector3f(0, 0, 1));
    moved->SetPosition(eye - forward * 20.0f);
    visible = visibleRenderers();
    EXPECT_FALSE(seen(visible, scene.pins[0]));
    EXPECT_FALSE(seen(visible, scene.pins[1]));
    EXPECT_TRUE(seen(visible, scene.pins[2]));
    moved->SetPosition(place);
    scene.pins[0]->Activate();
}
} // namespace
