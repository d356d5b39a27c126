// The graphic hit tester on a native overlay canvas: which drawn graphics a pointer hits, their
// order and the fields of each result, and the physics queries the blocking test resolves.
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Runtime/iOS/ScreenManager.h"

#include <functional>

namespace canvastest
{
namespace
{
using VirelEngineUI::GraphicHitTester;
using VirelEngineUI::PhysicsQueryCache;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycastResult;

// Drives the hit tester on a native canvas by calling its managed Raycast with a pointer record
// and a result list, then reads the list back. The fixture fixes the screen's size and adds the
// tester to the canvas; the tests place graphics by screen position, draw them and tap. Drawing
// has to come before tapping, because a graphic has no usable depth until the canvas has batched
// it. The list is shared by the whole fixture, so the raycast helper clears it unless asked to
// keep it. Other tests send a tap through the event hub up to a button and look into the physics
// query cache.
class GraphicHitTesterTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        // The viewport test divides by the screen's size: a 640 by 480 screen.
        m_OwnScreen = GetScreenManager() == nullptr;
        // The null check has to come before this call: afterwards a manager exists either way, and
        // TearDown could not tell whether it is this fixture's to destroy.
        CreateScreenManager();
        UpdateIOSScreen(kScreenWidth, kScreenHeight, 3);
        SetIOSScreenSizeFromSurface(kScreenWidth, kScreenHeight);
        ASSERT_EQ(kScreenWidth, VE::Screen::GetWidth());
        // The class is set before the component is added, and the managed instance is read only
        // after both steps.
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(GraphicHitTester::s_Class);
        m_Canvas->GetGameObject().AddComponentInternal(behaviour);
        m_Tester = reinterpret_cast<GraphicHitTester*>(behaviour->GetInstance());
        ASSERT_NE(nullptr, m_Tester);
        m_Results = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
        m_Record = PointerEventRecord::New(nullptr);
        ASSERT_NE(nullptr, m_Results);
        ASSERT_NE(nullptr, m_Record);
    }

    void TearDown() override
    {
        // The canvas goes first, while the screen manager still exists; a manager that was there
        // before the test is left alone.
        CanvasVisualTest::TearDown();
        if (m_OwnScreen)
            DestroyScreenManager();
    }

    // A graphic of the size centred on the screen point.
    CanvasVisual* Place(const char* name, float x, float y, float size)
    {
        CanvasVisual* graphic = MakeGraphic(name, size, size);
        // On the overlay canvas world units are screen pixels, so a size of 40 at (100, 100)
        // covers 80 to 120 on both axes.
        NativeGo(graphic).QueryComponent<Transform>()->SetPosition(Vector3f(x, y, 0.0f));
        return graphic;
    }
    // Rebuilds the graphics and lets the canvas number them, as a drawn frame does.
    void Draw()
    {
        // Both steps are needed: after Frame alone a graphic still has depth -1 and no raycast
        // finds it.
        Frame();
        m_Canvas->UpdateBatches();
    }
    // The results after the raycast; keep leaves what the list held before in it.
    std::vector<RaycastResult> Raycast(float x, float y, bool keep = false)
    {
        if (!keep)
            VirelEngineUI::managed::ValueListClear(m_Results);
        m_Record->m_Position = VE::Vector2(x, y);
        // An exception thrown by the managed method comes back in the result, so it fails the test
        // with its class and message.
        const CallResult result = Call(GraphicHitTester::s_Class, "Raycast", m_Tester, {m_Record, m_Results});
        EXPECT_EQ(nullptr, result.exception) << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        std::vector<RaycastResult> hits;
        // The values are copied out, so they outlast the next clearing of the shared list.
        for (int32_t i = 0; i < m_Results->size; ++i)
            hits.push_back(VirelEngineUI::managed::ValueAt<RaycastResult>(m_Results, i));
        return hits;
    }
    static VE::GameObject* ManagedGo(CanvasVisual* graphic)
    {
        return reinterpret_cast<VE::GameObject*>(ManagedRuntime::GetOrCreateManagedObject(&NativeGo(graphic)));
    }

    static constexpr int32_t kScreenWidth = 640;
    static constexpr int32_t kScreenHeight = 480;
    bool m_OwnScreen = false;
    GraphicHitTester* m_Tester = nullptr;
    VirelEngine::Events::ManagedList* m_Results = nullptr;
    PointerEventRecord* m_Record = nullptr;
};

TEST_F(GraphicHitTesterTest, AnOverlayTapReportsTheDrawnGraphicsUnderItDeepestFirstAtDistanceZero)
{
    // Back covers x from 80 to 120 and Front from 90 to 130, so a tap at x 105 lies in both;
    // Elsewhere starts at 290 and is missed.
    CanvasVisual* back = Place("Back", 100, 100, 40);
    CanvasVisual* front = Place("Front", 110, 100, 40);
    Place("Elsewhere", 300, 300, 20);
    m_Canvas->SetSortingOrder(7);
    Draw();

    // A result of another raycaster is in the list already: the indices count it.
    RaycastResult earlier{};
    // This blank entry takes index 0, which makes the expected size one earlier result plus two
    // hits.
    VirelEngineUI::managed::ValueListAppend(m_Results, &earlier);
    const std::vector<RaycastResult> hits = Raycast(105, 100, true);
    ASSERT_EQ(3u, hits.size());
    EXPECT_EQ(ManagedGo(front), hits[1].m_GameObject) << "the later sibling draws on top";
    EXPECT_EQ(ManagedGo(back), hits[2].m_GameObject);
    EXPECT_GT(hits[1].depth, hits[2].depth);
    // Starts at 1 to pass over the earlier entry; the first new hit must therefore carry index 1,
    // not 0.
    for (size_t i = 1; i < hits.size(); ++i)
    {
        EXPECT_EQ(m_Tester, hits[i].raycaster);
        EXPECT_EQ(0.0f, hits[i].distance);
        EXPECT_EQ(float(i), hits[i].index);
        EXPECT_EQ(7, hits[i].sortingOrder);
        EXPECT_FLOAT_EQ(105.0f, hits[i].screenPosition.x);
    }
    EXPECT_EQ(7, Call(GraphicHitTester::s_Class, "get_sortOrderPriority", m_Tester).value & 0xffffffff);
    EXPECT_EQ(nullptr, Call(GraphicHitTester::s_Class, "get_eventCamera", m_Tester).reference) << "overlay";
}

// Kept outside the fixture because the listener is a static function without an instance; the test
// sets it back to 0 for each pointer button.
int s_Clicks = 0;
void CountClick()
{
    ++s_Clicks;
}
// A static method the button's click event can call.
OzmirtMethod* ClickCounter()
{
    // Kept between calls, since the class is declared only while its image is not loaded; a later
    // call returns the stored method.
    static OzmirtMethod* s_Method = nullptr;
    if (ozmirt_image_loaded("GraphicHitTesterTests.dll") == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("GraphicHitTesterTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "UITests", "ClickCounter",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Method = ozmirt::AddStaticMethod<&CountClick>(klass, "Clicked");
    }
    return s_Method;
}

TEST_F(GraphicHitTesterTest, ATapOnAButtonsLabelClicksTheButtonOnceAndNoOtherPointerButtonDoes)
{
    // The face covers 70 to 130 and the label 85 to 115, so the tap at (95, 105) lies in both and
    // two hits are expected.
    CanvasVisual* face = Place("Button", 100, 100, 60);
    CanvasVisual* label = Place("Label", 100, 100, 30);
    NativeGo(label).QueryComponent<Transform>()->SetParent(NativeGo(face).QueryComponent<Transform>());
    auto* button = AddScript<VirelEngineUI::Button>(NativeGo(face), VirelEngineUI::Button::s_Class);
    auto* hub = AddScript<VirelEngineUI::UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr),
                                                     VirelEngineUI::UIEventHub::s_Class);
    ASSERT_NE(nullptr, button);
    ASSERT_NE(nullptr, hub);
    OzmirtObject* failure = nullptr;
    // The exception is stored inside the assertion so that the failure message can still print it.
    ASSERT_EQ(nullptr, failure = virelenginetest::RunAsManaged(
                           [&]
                           {
                               OzmirtObject* listener = ozmirt::CreateDelegate(
                                   VE::Events::EventCallTarget::s_ListenerDelegateClass, nullptr, ClickCounter());
                               VE::Events::PlainEvent::AddRuntimeListener(button->m_OnClick, listener);
                           }))
        << MessageOf(failure);
    Draw();

    struct Case
    {
        int32_t button;
        int clicks;
    };
    const Case cases[] = {
        {VirelEngineUI::kPointerLeft, 1}, {VirelEngineUI::kPointerRight, 0}, {VirelEngineUI::kPointerMiddle, 0}};
    for (const Case& c : cases)
    {
        s_Clicks = 0;
        m_Record->m_Position = VE::Vector2(95, 105);
        m_Record->m_Button = c.button;
        VE::GameObject* top = nullptr;
        VE::GameObject* clicked = nullptr;
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   // The list is not cleared between rounds here, yet each round
                                   // expects two hits, so RaycastAll has to start it afresh.
                                   VirelEngineUI::UIEventHub::RaycastAll(hub, m_Record, m_Results);
                                   if (m_Results->size > 0)
                                       top = VirelEngineUI::managed::ValueAt<RaycastResult>(m_Results, 0).m_GameObject;
                                   clicked = VirelEngineUI::UIEventDispatch::ExecuteUpHierarchy(
                                       VirelEngineUI::kIPointerClickReceiver, top, m_Record);
                               }));
        EXPECT_EQ(2, m_Results->size) << c.button;
        EXPECT_EQ(ManagedGo(label), top) << "the label draws over its button";
        // The receiver is found for every pointer button; it is the button itself that ignores the
        // right and middle ones, as the click count shows.
        EXPECT_EQ(ManagedGo(face), clicked) << "the click goes up to the button";
        EXPECT_EQ(c.clicks, s_Clicks) << c.button;
    }
}

TEST_F(GraphicHitTesterTest, GraphicsThatAreNotDrawnRefuseHitsOrFaceAwayAreNeverHit)
{
    struct Case
    {
        const char* name;
        std::function<void(CanvasVisual*)> change;
        bool ignoreReversed;
        bool hit;
    };
    const auto turn = [](float degrees)
    {
        return [degrees](CanvasVisual* g)
        {
            // A quaternion takes half the angle, in radians: degrees * pi / 360. For 180 degrees
            // that is pi / 2, which gives (0, 1, 0, 0) but for rounding, a half turn about y.
            const float half = degrees * 3.14159265f / 360.0f;
            NativeGo(g).QueryComponent<Transform>()->SetLocalRotation(
                Quaternionf(0.0f, std::sin(half), 0.0f, std::cos(half)));
        };
    };
    const Case cases[] = {
        {"as drawn", [](CanvasVisual*) {}, true, true},
        {"refusing hits", [](CanvasVisual* g) { g->m_AcceptsHits = false; }, true, false},
        {"culled", [](CanvasVisual* g) { RendererOf(g).SetCull(true); }, true, false},
        {"turned half round", turn(180.0f), true, false},
        {"edge on", turn(90.0f), true, false},
        {"turned half round, reversed allowed", turn(180.0f), false, true},
        {"turned a little", turn(30.0f), true, true},
    };
    for (const Case& c : cases)
    {
        CanvasVisual* graphic = Place(c.name, 200, 200, 50);
        Draw();
        // The change comes after drawing, so the graphic already has its depth and a miss is due
        // to the change alone.
        c.change(graphic);
        m_Tester->m_IgnoreReversedGraphics = c.ignoreReversed;
        EXPECT_EQ(c.hit ? 1u : 0u, Raycast(200, 200).size()) << c.name;
        // The cases share one spot, so the graphic must be gone from the canvas before the next is
        // tapped.
        DestroyObjectImmediate(&NativeGo(graphic));
        m_Canvas->UpdateBatches();
    }
}

TEST_F(GraphicHitTesterTest, NothingIsHitBeforeTheCanvasDrawsOrOutsideTheScreen)
{
    const float width = float(kScreenWidth);
    Place("Graphic", 10, 10, 20);
    Frame();
    EXPECT_TRUE(Raycast(10, 10).empty()) << "rebuilt but not yet drawn: depth -1";
    m_Canvas->UpdateBatches();
    EXPECT_EQ(1u, Raycast(10, 10).size());
    // It covers x from 650 to 670 on a screen 640 wide: the tap at 660 is inside its rect, and
    // only the viewport test can refuse it.
    Place("Offscreen", width + 20.0f, 10, 20);
    Draw();
    EXPECT_TRUE(Raycast(width + 20.0f, 10).empty()) << "outside the viewport";
    EXPECT_TRUE(Raycast(10, -1).empty());
}

TEST_F(GraphicHitTesterTest, TheQueryCacheBindsThe3DCastsOnceAndLeavesThe2DOnesEmpty)
{
    // The difference is compared, not the total, because an earlier test may have made the cache
    // already; then no lookup runs at all.
    const int32_t before = PhysicsQueryCache::LookupRuns();
    PhysicsQueryCache* cache = PhysicsQueryCache::Instance();
    ASSERT_NE(nullptr, cache);
    EXPECT_EQ(cache, PhysicsQueryCache::Instance());
    EXPECT_LE(PhysicsQueryCache::LookupRuns() - before, 1) << "a second access looks nothing up";
    EXPECT_NE(nullptr, cache->m_Raycast3D);
    EXPECT_NE(nullptr, cache->m_RaycastAll3D);
    EXPECT_NE(nullptr, cache->m_RaycastInto3D);
    EXPECT_EQ(nullptr, cache->m_Raycast2D) << "no 2D physics in this build";
    EXPECT_EQ(nullptr, cache->m_RayIntersectionAll2D);
    EXPECT_EQ(nullptr, cache->m_RayIntersectionInto2D);
}

TEST_F(GraphicHitTesterTest, AMissingPointerRecordRaisesAndAddsNothing)
{
    Place("Graphic", 10, 10, 20);
    Draw();
    // Called directly, as the Raycast helper treats an exception as a failure. A drawn graphic is
    // waiting to be hit, and the list is still empty from SetUp.
    const CallResult result = Call(GraphicHitTester::s_Class, "Raycast", m_Tester, {nullptr, m_Results});
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(result.exception));
    EXPECT_EQ(0, m_Results->size);
}
} // namespace
} // namespace canvastest
