// Physics objects between a camera and its screen-space canvas block the graphic hit tester:
// the nearest hit along the camera's ray decides, whatever order the all-hits cast lists them in
// (a box behind the canvas must not let a tap through a box in front of it).
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/PhysicsCanvasTestSupport.h"
#include "Managed/VirelEngine/Physics.h"
#include "Runtime/Camera/Camera.h"

namespace canvastest
{
namespace
{
using VirelEngineUI::GraphicHitTester;
using VirelEngineUI::PhysicsQueryCache;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycastResult;

constexpr float kPlaneDistance = 10.0f;

class GraphicHitTesterBlockingTest : public PhysicsCanvasTest
{
protected:
    void SetUp() override
    {
        PhysicsCanvasTest::SetUp();
        if (HasFatalFailure())
            return;
        // The camera at the origin looks along +z; the canvas stands before it at the plane distance.
        GameObject& cameraObject = MakeObject("Camera", {"Transform", "Camera"}, nullptr);
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Canvas->SetOwnRenderMode(1);
        m_Canvas->SetCamera(m_Camera);
        m_Canvas->SetPlaneDistance(kPlaneDistance);
        m_Canvas->FitToScreen(true);
        m_Graphic = MakeGraphic("Graphic", 100, 100);
        NativeGo(m_Graphic).QueryComponent<Transform>()->SetPosition(Vector3f(0.0f, 0.0f, kPlaneDistance));
        Frame();
        m_Canvas->UpdateBatches();

        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(GraphicHitTester::s_Class);
        m_Canvas->GetGameObject().AddComponentInternal(behaviour);
        m_Tester = reinterpret_cast<GraphicHitTester*>(behaviour->GetInstance());
        m_Results = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
        m_Record = PointerEventRecord::New(nullptr);
        ASSERT_NE(nullptr, m_Tester);
    }
    // The hits of a tap on the screen's middle, where the graphic is.
    size_t TapMiddle()
    {
        VirelEngineUI::managed::ValueListClear(m_Results);
        m_Record->m_Position = VE::Vector2(kScreenWidth / 2.0f, kScreenHeight / 2.0f);
        const CallResult result = Call(GraphicHitTester::s_Class, "Raycast", m_Tester, {m_Record, m_Results});
        EXPECT_EQ(nullptr, result.exception) << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        return size_t(m_Results->size);
    }
    Camera* m_Camera = nullptr;
    CanvasVisual* m_Graphic = nullptr;
    GraphicHitTester* m_Tester = nullptr;
    VirelEngine::Events::ManagedList* m_Results = nullptr;
    PointerEventRecord* m_Record = nullptr;
};

TEST_F(GraphicHitTesterBlockingTest, TheNearestColliderInFrontBlocksTheCanvasWhateverOrderTheCastListsHitsIn)
{
    ASSERT_EQ(1u, TapMiddle()) << "nothing in the way yet";
    const RaycastResult hit = VirelEngineUI::managed::ValueAt<RaycastResult>(m_Results, 0);
    EXPECT_NEAR(kPlaneDistance, hit.distance, 1e-3f) << "a camera canvas reports the graphic's distance";

    // One box behind the canvas, one in front, made in both orders: the one in front blocks.
    for (const bool frontFirst : {false, true})
    {
        std::vector<BoxCollider*> boxes;
        if (frontFirst)
            boxes.push_back(&Box("Front", 5.0f, 0));
        boxes.push_back(&Box("Behind", 20.0f, 0));
        if (!frontFirst)
            boxes.push_back(&Box("Front", 5.0f, 0));

        struct Case
        {
            int32_t blocking;
            int32_t mask;
            size_t hits;
        };
        const Case cases[] = {
            {VirelEngineUI::kBlockNone, -1, 1},      {VirelEngineUI::kBlockPhysics3D, -1, 0},
            {VirelEngineUI::kBlockAll, -1, 0},       {VirelEngineUI::kBlockPhysics2D, -1, 1}, // no 2D physics here
            {VirelEngineUI::kBlockPhysics3D, ~1, 1}, // the boxes' layer 0 left out
        };
        for (const Case& c : cases)
        {
            m_Tester->m_BlockingObjects = c.blocking;
            m_Tester->m_BlockingMask = c.mask;
            EXPECT_EQ(c.hits, TapMiddle())
                << "blocking " << c.blocking << " mask " << c.mask << " front first " << frontFirst;
        }
        for (BoxCollider* box : boxes)
            DestroyObjectImmediate(&box->GetGameObject());
    }
}

TEST_F(GraphicHitTesterBlockingTest, BlockingHangsOnTheAllHitsCastItMakesNotOnTheNearestHitQuery)
{
    PhysicsQueryCache* queries = PhysicsQueryCache::Instance();
    ASSERT_NE(nullptr, queries);
    ASSERT_NE(nullptr, queries->m_RaycastAll3D);
    Box("Front", 5.0f, 0);
    m_Tester->m_BlockingObjects = VirelEngineUI::kBlockPhysics3D;
    OzmirtMethod* const nearest = queries->m_Raycast3D;
    OzmirtMethod* const all = queries->m_RaycastAll3D;
    struct Case
    {
        const char* name;
        OzmirtMethod* nearest;
        OzmirtMethod* all;
        size_t hits;
    };
    const Case cases[] = {
        {"both queries", nearest, all, 0},
        {"no nearest-hit query: the all-hits cast still blocks", nullptr, all, 0},
        {"no all-hits cast: nothing blocks and nothing null is called", nearest, nullptr, 1},
    };
    for (const Case& c : cases)
    {
        queries->m_Raycast3D = c.nearest;
        queries->m_RaycastAll3D = c.all;
        EXPECT_EQ(c.hits, TapMiddle()) << c.name;
    }
    queries->m_Raycast3D = nearest;
    queries->m_RaycastAll3D = all;
}
} // namespace
} // namespace canvastest
