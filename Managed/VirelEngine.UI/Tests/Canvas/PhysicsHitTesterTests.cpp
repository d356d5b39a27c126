// The physics hit testers over Bullet through the physics query cache: boxes along the camera's
// ray reported nearest first, all of them or as many of the nearest as maxRayIntersections asks
// (into one buffer kept while the setting stays), pointers outside the camera's viewport hitting
// nothing, the camera's culling mask and the event mask both limiting the layers, the main camera
// standing in for a camera of the tester's own and nothing without any camera, and the 2D tester
// finding nothing in a build without 2D physics.
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsHitTester.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/PhysicsCanvasTestSupport.h"
#include "Managed/VirelEngine/Physics.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Camera/Camera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace canvastest
{
namespace
{
using VirelEngineUI::Physics2DHitTester;
using VirelEngineUI::PhysicsHitTester;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycastResult;

constexpr uint32_t kBoxLayer = 8;
constexpr float kNear = 0.5f;
// The tag the main camera's object carries.
constexpr uint16_t kMainCameraTag = 5;

class PhysicsHitTesterTest : public PhysicsCanvasTest
{
protected:
    void SetUp() override
    {
        PhysicsCanvasTest::SetUp();
        if (HasFatalFailure())
            return;
        // The camera at the origin looks along +z, where the boxes stand.
        m_CameraObject = &MakeObject("Camera", {"Transform", "Camera"}, nullptr);
        m_Camera = m_CameraObject->QueryComponent<Camera>();
        m_Camera->SetNearClipPlane(kNear);
        m_Camera->SetFarClipPlane(100.0f);
        m_Tester = Tester(*m_CameraObject, PhysicsHitTester::s_Class);
        m_Results = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
        m_Record = PointerEventRecord::New(nullptr);
        ASSERT_NE(nullptr, m_Tester);
    }
    static PhysicsHitTester* Tester(GameObject& go, OzmirtClass* klass)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(klass);
        go.AddComponentInternal(behaviour);
        return reinterpret_cast<PhysicsHitTester*>(behaviour->GetInstance());
    }
    // The names of what a pointer at the screen point hits, in the order reported.
    std::vector<std::string> Tap(PhysicsHitTester* tester, float x = kScreenWidth / 2.0f,
                                 float y = kScreenHeight / 2.0f)
    {
        VirelEngineUI::managed::ValueListClear(m_Results);
        m_Record->m_Position = VE::Vector2(x, y);
        const CallResult result =
            Call(ozmirt_object_get_class(&tester->header), "Raycast", tester, {m_Record, m_Results});
        EXPECT_EQ(nullptr, result.exception) << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        std::vector<std::string> names;
        for (int32_t i = 0; i < m_Results->size; ++i)
        {
            const RaycastResult& hit = VirelEngineUI::managed::ValueAt<RaycastResult>(m_Results, i);
            EXPECT_EQ(float(i), hit.index);
            EXPECT_EQ(&tester->header, &hit.raycaster->header);
            names.push_back(VE::ScriptText::Utf8(VE::Object::GetName(hit.m_GameObject)));
        }
        return names;
    }
    std::vector<std::string> Tap() { return Tap(m_Tester); }
    using Names = std::vector<std::string>;

    GameObject* m_CameraObject = nullptr;
    Camera* m_Camera = nullptr;
    PhysicsHitTester* m_Tester = nullptr;
    VirelEngine::Events::ManagedList* m_Results = nullptr;
    PointerEventRecord* m_Record = nullptr;
};

TEST_F(PhysicsHitTesterTest, HitsComeNearestFirstAllOfThemOrTheNearestThatFitTheBuffer)
{
    // Made far one first, so that the cast's own order is not the answer.
    Box("Far", 20.0f, kBoxLayer);
    Box("Near", 5.0f, kBoxLayer);
    const struct
    {
        int32_t maxRayIntersections;
        Names hits;
    } cases[] = {{0, {"Near", "Far"}}, {4, {"Near", "Far"}}, {1, {"Near"}}, {-3, {"Near", "Far"}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxRayIntersections);
        m_Tester->m_MaxRayIntersections = c.maxRayIntersections;
        EXPECT_EQ(c.hits, Tap());
        const RaycastResult first = VirelEngineUI::managed::ValueAt<RaycastResult>(m_Results, 0);
        EXPECT_NEAR(4.5f - kNear, first.distance, 1e-3f)
            << "the box's near face, from the near plane the ray starts on";
        EXPECT_NEAR(4.5f, first.worldPosition.z, 1e-3f);
        EXPECT_NEAR(-1.0f, first.worldNormal.z, 1e-3f);
        EXPECT_EQ(0, first.depth);
        EXPECT_FLOAT_EQ(kScreenWidth / 2.0f, first.screenPosition.x);
    }

    // The buffer stays while the setting does, and is made again at its new size.
    m_Tester->m_MaxRayIntersections = 4;
    Tap();
    OzmirtArray* buffer = m_Tester->m_Hits;
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(4u, ozmirt_array_length(buffer));
    Tap();
    EXPECT_EQ(buffer, m_Tester->m_Hits) << "no new buffer for the same setting";
    m_Tester->m_MaxRayIntersections = 2;
    Tap();
    EXPECT_EQ(2u, ozmirt_array_length(m_Tester->m_Hits));
}

TEST_F(PhysicsHitTesterTest, APointerOutsideTheCamerasViewportHitsNothing)
{
    Box("Box", 5.0f, kBoxLayer);
    m_Camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));
    // The left half's middle is on the camera's axis; the right half is outside its viewport.
    EXPECT_EQ(Names{"Box"}, Tap(m_Tester, kScreenWidth / 4.0f, kScreenHeight / 2.0f));
    EXPECT_EQ(Names{}, Tap(m_Tester, kScreenWidth * 0.75f, kScreenHeight / 2.0f));
}

TEST_F(PhysicsHitTesterTest, TheCamerasCullingMaskAndTheEventMaskBothLimitTheLayers)
{
    Box("Box", 5.0f, kBoxLayer);
    const uint32_t boxBit = 1u << kBoxLayer;
    const struct
    {
        uint32_t cullingMask;
        int32_t eventMask;
        bool hit;
    } cases[] = {
        {~0u, -1, true}, {~boxBit, -1, false}, {~0u, int32_t(~boxBit), false}, {boxBit, int32_t(boxBit), true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.cullingMask << " " << c.eventMask);
        m_Camera->SetCullingMask(c.cullingMask);
        m_Tester->m_EventMask = c.eventMask;
        int32_t finalMask = 0;
        EXPECT_EQ(nullptr,
                  virelenginetest::RunAsManaged([&] { finalMask = PhysicsHitTester::GetFinalEventMask(m_Tester); }));
        EXPECT_EQ(int32_t(c.cullingMask) & c.eventMask, finalMask);
        EXPECT_EQ(c.hit ? Names{"Box"} : Names{}, Tap());
    }
}

TEST_F(PhysicsHitTesterTest, WithoutACameraOfItsOwnTheMainCameraCastsAndWithoutAnyNothingIsHit)
{
    Box("Box", 5.0f, kBoxLayer);
    GameObject& elsewhere = MakeObject("Elsewhere", {"Transform"}, nullptr);
    PhysicsHitTester* tester = Tester(elsewhere, PhysicsHitTester::s_Class);
    int32_t depth = 0;
    const auto depthOf = [&]
    {
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { depth = PhysicsHitTester::GetDepth(tester); }));
        return depth;
    };
    EXPECT_EQ(Names{}, Tap(tester)) << "the camera is not the main one yet";
    EXPECT_EQ(PhysicsHitTester::kNoCameraDepth, depthOf());
    int32_t mask = 0;
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { mask = PhysicsHitTester::GetFinalEventMask(tester); }));
    EXPECT_EQ(-1, mask);

    m_CameraObject->SetTag(kMainCameraTag);
    m_Camera->SetDepth(3.7f);
    EXPECT_EQ(Names{"Box"}, Tap(tester));
    EXPECT_EQ(3, depthOf()) << "the depth truncated";
}

TEST_F(PhysicsHitTesterTest, The2DTesterFindsNothingWithoutTwoDimensionalPhysics)
{
    Box("Box", 5.0f, kBoxLayer);
    PhysicsHitTester* flat = Tester(*m_CameraObject, Physics2DHitTester::s_Class);
    ASSERT_NE(nullptr, flat);
    PhysicsHitTester* plain = m_Tester;
    EXPECT_EQ(Names{"Box"}, Tap(plain));
    for (int32_t max : {0, 4})
    {
        flat->m_MaxRayIntersections = max;
        EXPECT_EQ(Names{}, Tap(flat));
    }
    VirelEngineUI::PhysicsQueryCache* queries = nullptr;
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { queries = VirelEngineUI::PhysicsQueryCache::Instance(); }));
    ASSERT_NE(nullptr, queries);
    EXPECT_EQ(nullptr, queries->m_RayIntersectionAll2D);
    EXPECT_EQ(nullptr, queries->m_RayIntersectionInto2D);
    EXPECT_NE(nullptr, queries->m_RaycastInto3D) << "the engine's ray cast into an array is found";
}
} // namespace
} // namespace canvastest
