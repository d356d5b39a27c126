// Pixel snapping of user-interface points and rectangles through the rectangle utilities' calls:
// on a pixel-perfect screen-space canvas of scale 2 canvas coordinates land on halves measured
// from the canvas rectangle's origin; a world-space canvas, pixel-perfect off, a missing element,
// canvas or rectangle leave things as they are. The containment test is exercised by the script
// tests of the utility.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Bindings::ManagedRect;
using Bindings::ManagedVector2;
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;
// Takes the point, the element, the canvas and, last, the address that receives the adjusted
// point.
typedef void (*AdjustPoint)(const ManagedVector2*, Ref, Ref, ManagedVector2*);
// The rectangle has no input of its own: it is computed from the element and written through the
// last pointer.
typedef void (*AdjustRect)(Ref, Ref, ManagedRect*);

const char kAdjustPoint[] =
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint(VirelEngine.Vector2&,VirelEngine.Transform,"
    "VirelEngine.Canvas,VirelEngine.Vector2&)";
const char kAdjustRect[] = "VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustRect(VirelEngine.RectTransform,"
                           "VirelEngine.Canvas,VirelEngine.Rect&)";

// v snapped to halves measured from origin.
float SnappedToHalves(float v, float origin)
{
    // Adding 0.5 before the floor rounds to the nearest step, with ties going up. For v = 1.3 and
    // origin 0: 2.6 + 0.5 = 3.1, floor 3, result 1.5. With origin 0.25 the steps shift along: 2.1
    // + 0.5 = 2.6, floor 2, result 1.25.
    return origin + std::floor(2.0f * (v - origin) + 0.5f) / 2.0f;
}

// Builds a canvas with one child element in native code, then hands their wrappers to the calls
// under test.
class RectTransformUtilityBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // The canvas class is registered only when the registry does not have it yet, so running
        // SetUp again for the next test does not register it twice.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(
                               [](TypeRegistry& registry)
                               {
                                   if (registry.FindByPersistentId(UI::Canvas::kPersistentTypeID) == nullptr)
                                       UI::RegisterCanvasClass(registry);
                               }));
        // Supplies a managed Canvas class, derived from the core object class and with no extra
        // fields, for the canvas wrapper the tests ask for.
        scriptstest::EnsureCoreClass("Canvas", scriptstest::Get().core.object,
                                     int32_t(sizeof(scriptstest::ManagedObject)));
        // A screen-space canvas of 200 x 100 with its rectangle, not in the canvas manager.
        m_CanvasObject = Object::Produce<GameObject>();
        m_CanvasRect = Object::Produce<UI::RectTransform>();
        m_CanvasObject->AddComponentInternal(m_CanvasRect);
        m_Canvas = Object::Produce<UI::Canvas>();
        m_CanvasObject->AddComponentInternal(m_Canvas);
        m_CanvasRect->SetSizeDelta(Vector2f(200.0f, 100.0f));
        // Mode 0 is screen space; the world-space case below uses 2.
        m_Canvas->SetOwnRenderMode(0);
        m_Canvas->SetOwnPixelPerfect(true);
        // At scale 2 one canvas unit covers two pixels, so the snapping step is half a unit.
        m_Canvas->SetScaleFactor(2.0f);
        m_GameObjects.push_back(m_CanvasObject->GetInstanceID());
        // An element at (10.3, -4.2) inside it.
        GameObject* elementObject = Object::Produce<GameObject>();
        m_Element = Object::Produce<UI::RectTransform>();
        elementObject->AddComponentInternal(m_Element);
        // The parent is set before the anchored position, since that position is measured relative
        // to the parent's rectangle.
        m_Element->SetParent(m_CanvasRect, kSetParentKeepLocal);
        // 10.3 and the sizes below are not multiples of a half, so snapping has something to move.
        m_Element->SetAnchoredPosition(Vector2f(10.3f, -4.2f));
        m_Element->SetSizeDelta(Vector2f(20.4f, 10.1f));
        m_GameObjects.push_back(elementObject->GetInstanceID());
    }

    ManagedVector2 Adjust(ManagedVector2 point, Ref element, Ref canvas)
    {
        // Filled with -1 so that a call which never writes its result cannot pass for one that
        // returned zero or the input.
        ManagedVector2 result{-1.0f, -1.0f};
        EXPECT_EQ(Raised{},
                  RunAsManaged([&] { Resolve<AdjustPoint>(kAdjustPoint)(&point, element, canvas, &result); }));
        return result;
    }
    // Works like Adjust, with all four values preset to -1.
    ManagedRect AdjustRectOf(Ref rect, Ref canvas)
    {
        ManagedRect result{-1.0f, -1.0f, -1.0f, -1.0f};
        EXPECT_EQ(Raised{}, RunAsManaged([&] { Resolve<AdjustRect>(kAdjustRect)(rect, canvas, &result); }));
        return result;
    }

    // Made anew by SetUp for each test. The ids of both game objects are put in the fixture's
    // list.
    GameObject* m_CanvasObject = nullptr;
    UI::RectTransform* m_CanvasRect = nullptr;
    UI::Canvas* m_Canvas = nullptr;
    UI::RectTransform* m_Element = nullptr;
};

TEST_F(RectTransformUtilityBindingsTest, APixelPerfectCanvasSnapsCanvasCoordinatesToItsPixels)
{
    // SnappedToHalves has the factor 2 built in, so its expected values hold only for this scale.
    ASSERT_EQ(2.0f, m_Canvas->GetScaleFactor());
    Ref element = Managed(m_Element);
    Ref canvas = Managed(m_Canvas);
    ASSERT_TRUE(element != nullptr && canvas != nullptr);
    const Rectf canvasRect = m_CanvasRect->GetRect();
    // Element space is canvas space moved by the element's local offset (no rotation or scale).
    const Vector3f offset = m_Element->GetLocalPosition();
    const float dx = offset.x, dy = offset.y;
    // Confirms that the local position equals the anchored one on x, so the offset used below
    // really is the 10.3 from the set-up.
    ASSERT_NEAR(10.3f, dx, 1e-4f);

    const ManagedVector2 point = Adjust(ManagedVector2{1.3f, 2.7f}, element, canvas);
    // The expectation moves the point into canvas space, snaps it and moves it back. With a
    // whole-number origin, 1.3 + 10.3 = 11.6 snaps to 11.5 and returns as 1.2, while 2.7 - 4.2 =
    // -1.5 is already on a half and stays 2.7.
    EXPECT_NEAR(SnappedToHalves(1.3f + dx, canvasRect.x) - dx, point.x, 1e-4f);
    EXPECT_NEAR(SnappedToHalves(2.7f + dy, canvasRect.y) - dy, point.y, 1e-4f);

    // The rectangle from its snapped edge midpoints.
    const Rectf r = m_Element->GetRect();
    const ManagedRect rect = AdjustRectOf(element, canvas);
    const float left = SnappedToHalves(r.x + dx, canvasRect.x) - dx;
    const float bottom = SnappedToHalves(r.y + dy, canvasRect.y) - dy;
    EXPECT_NEAR(left, rect.x, 1e-4f);
    EXPECT_NEAR(bottom, rect.y, 1e-4f);
    // The width is the distance between two snapped edges, not the width snapped by itself. With a
    // whole-number origin, edges at 0.1 and 20.5 go to 0 and 20.5, so a width of 20.4 becomes
    // 20.5.
    EXPECT_NEAR(SnappedToHalves(r.x + r.width + dx, canvasRect.x) - dx - left, rect.width, 1e-4f);
    EXPECT_NEAR(SnappedToHalves(r.y + r.height + dy, canvasRect.y) - dy - bottom, rect.height, 1e-4f);
}

// Each row removes one condition for snapping and expects the input back unchanged.
TEST_F(RectTransformUtilityBindingsTest, WithoutSnappingPointsAndRectanglesStayAsTheyAre)
{
    Ref element = Managed(m_Element);
    Ref canvas = Managed(m_Canvas);
    const Rectf r = m_Element->GetRect();
    struct Case
    {
        const char* what;
        Ref element;
        Ref canvas;
        // A plain function pointer, so the lambdas cannot capture anything and get the canvas as
        // an argument.
        void (*setUp)(UI::Canvas&);
    };
    const Case cases[] = {
        {"no canvas", element, nullptr, [](UI::Canvas&) {}},
        {"no element", nullptr, canvas, [](UI::Canvas&) {}},
        {"world space", element, canvas, [](UI::Canvas& c) { c.SetOwnRenderMode(2); }},
        {"pixel perfect off", element, canvas, [](UI::Canvas& c) { c.SetOwnPixelPerfect(false); }},
    };
    for (const Case& c : cases)
    {
        c.setUp(*m_Canvas);
        const ManagedVector2 point = Adjust(ManagedVector2{1.3f, 2.7f}, c.element, c.canvas);
        // Compared exactly, without a tolerance: the point must come back untouched, not moved to
        // canvas space and back with rounding.
        EXPECT_EQ(1.3f, point.x) << c.what;
        EXPECT_EQ(2.7f, point.y) << c.what;
        // The row without an element is left out here because a missing rectangle gives zeros,
        // which the end of the test checks.
        if (c.element != nullptr)
        {
            const ManagedRect rect = AdjustRectOf(c.element, c.canvas);
            EXPECT_EQ(r.x, rect.x) << c.what;
            EXPECT_EQ(r.width, rect.width) << c.what;
        }
        // Undoes whatever the row changed, so that the next row differs from the snapping set-up
        // in one respect only.
        m_Canvas->SetOwnRenderMode(0);
        m_Canvas->SetOwnPixelPerfect(true);
    }
    // With no element there is no rectangle to hand back, so the call overwrites the -1 presets
    // with zeros and raises nothing.
    const ManagedRect none = AdjustRectOf(nullptr, canvas);
    EXPECT_EQ(0.0f, none.x);
    EXPECT_EQ(0.0f, none.width);
    EXPECT_EQ(0.0f, none.height);
}
} // namespace
