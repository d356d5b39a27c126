// The rectangle utilities as user-interface scripts use them, on native rect transforms: the ray
// through a screen point without a camera, its meeting with a rectangle's plane in world and in
// local space, the screen-space containment test, and the layout flips along an axis and across
// the diagonal, with and without keeping positions and down the hierarchy.
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Managed/VirelEngine/Tests/Native/RectTransformTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/RectTransform.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace VE = VirelEngine;
using Utility = VE::RectTransformUtility;

// Compares each component with gtest's float equality, which allows a few units in the last place,
// because the expected values come from arithmetic in the utilities: 1 - 0.2 need not be bit for
// bit 0.8f. The label tells which of the many checks in a pass failed.
void ExpectUtilityVector(const Vector2f& expected, const Vector2f& actual, const std::string& what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
}

class RectTransformUtilityScriptTest : public virelenginetest::RectTransformBindingsTest
{
protected:
    // Writes all five layout values, so a pass of a loop starts from the same state whatever the
    // flip before it left behind. Leaving one out would let a second flip undo the first and hide
    // a mistake.
    static void SetLayout(UI::RectTransform* rect, Vector2f pivot, Vector2f position, Vector2f min, Vector2f max,
                          Vector2f size)
    {
        rect->SetPivot(pivot);
        rect->SetAnchorMin(min);
        rect->SetAnchorMax(max);
        rect->SetAnchoredPosition(position);
        rect->SetSizeDelta(size);
    }
};

// Runs once with a null camera and once with a script camera that has no native object; both must
// give the same ray and neither may raise.
TEST_F(RectTransformUtilityScriptTest, WithoutACameraScreenPixelsAreWorldXAndYSeenAlongZ)
{
    for (bool destroyed : {false, true})
    {
        VE::Camera* camera = nullptr;
        if (destroyed)
        {
            // Allocated without running a constructor and with its native pointer cleared, this
            // camera is a non-null reference with nothing behind it, so a plain null check on the
            // reference would not catch it.
            camera = reinterpret_cast<VE::Camera*>(ozmirt_object_new(VE::Camera::s_Class));
            camera->m_NativeObject = nullptr;
        }
        VE::Ray ray;
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&] { ray = Utility::ScreenPointToRay(camera, VE::Vector2(10.0f, 20.0f)); }));
        EXPECT_EQ(10.0f, ray.m_Origin.x);
        EXPECT_EQ(20.0f, ray.m_Origin.y);
        // The ray starts 100 units in front of the z = 0 plane and looks towards positive z. A
        // plane at a z below -100 therefore lies behind it, which the cases further down depend
        // on.
        EXPECT_EQ(-100.0f, ray.m_Origin.z);
        EXPECT_EQ(1.0f, ray.m_Direction.z);
        EXPECT_EQ(0.0f, ray.m_Direction.x);
    }

    UI::RectTransform* facing = MakeRect("Facing");
    UI::RectTransform* behind = MakeRect("Behind");
    // At z = -200 the plane is 100 units behind the ray's origin at z = -100, so the ray can't
    // meet it.
    behind->SetLocalPosition(Vector3f(0.0f, 0.0f, -200.0f));
    UI::RectTransform* moved = MakeRect("Moved");
    moved->SetLocalPosition(Vector3f(30.0f, 40.0f, 0.0f));
    struct Case
    {
        const char* what;
        UI::RectTransform* rect;
        bool meets;
        VE::Vector3 world;
        VE::Vector2 local;
    };
    // The world point keeps the screen's x and y, and the local one is measured from the
    // rectangle's position: for the moved one 7 - 30 = -23 and 9 - 40 = -31. A miss has to return
    // zeros as well as false.
    const Case cases[] = {
        {"facing", facing, true, VE::Vector3(7.0f, 9.0f, 0.0f), VE::Vector2(7.0f, 9.0f)},
        {"moved", moved, true, VE::Vector3(7.0f, 9.0f, 0.0f), VE::Vector2(-23.0f, -31.0f)},
        {"behind the ray's origin", behind, false, VE::Vector3(0.0f, 0.0f, 0.0f), VE::Vector2(0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        // The outputs start at 5 and the results at the opposite of what is expected, so a call
        // that leaves one of them untouched fails the check. For the miss this proves that the
        // outputs are cleared.
        VE::Vector3 world(5.0f, 5.0f, 5.0f);
        VE::Vector2 local(5.0f, 5.0f);
        bool meets = !c.meets, meetsLocal = !c.meets;
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   meets = Utility::ScreenPointToRectPlanePoint(Script(c.rect), VE::Vector2(7.0f, 9.0f),
                                                                                nullptr, &world);
                                   meetsLocal = Utility::ScreenPointToLocalPointInRectangle(
                                       Script(c.rect), VE::Vector2(7.0f, 9.0f), nullptr, &local);
                               }))
            << c.what;
        EXPECT_EQ(c.meets, meets) << c.what;
        EXPECT_EQ(c.meets, meetsLocal) << c.what;
        EXPECT_NEAR(c.world.x, world.x, 1e-4f) << c.what;
        EXPECT_NEAR(c.world.y, world.y, 1e-4f) << c.what;
        EXPECT_NEAR(c.world.z, world.z, 1e-4f) << c.what;
        EXPECT_NEAR(c.local.x, local.x, 1e-4f) << c.what;
        EXPECT_NEAR(c.local.y, local.y, 1e-4f) << c.what;
    }
}

// Checks the containment answer against a table of points, then the pixel adjustment calls when no
// canvas is given.
TEST_F(RectTransformUtilityScriptTest, WithoutACameraTheRectangleContainsItsInsideAndItsOutline)
{
    UI::RectTransform* square = MakeRect("Square"); // (-50, -50) to (50, 50)
    UI::RectTransform* turned = MakeRect("Turned");
    // The angle is a quarter of pi, 45 degrees, which puts the corners on the axes at 50 times the
    // square root of 2, about 70.71. An axis-aligned test of the bounds would give wrong answers
    // for this one.
    turned->SetLocalRotation(AxisAngleToQuaternion(Vector3f(0.0f, 0.0f, 1.0f), 0.7853982f));
    struct Case
    {
        UI::RectTransform* rect;
        VE::Vector2 point;
        bool inside;
    };
    // The outline belongs to the rectangle, so x = 50 is inside and 50.5 is outside, with no
    // rounding to whole pixels. In the turned square a point is inside while |x| + |y| stays
    // within about 70.71: (65, 0) and (70, 0) pass, while (45, 45) adds up to 90 and (71.2, 0) is
    // just too far.
    const Case cases[] = {
        {square, VE::Vector2(10.0f, -20.0f), true},
        {square, VE::Vector2(50.0f, 0.0f), true},
        {square, VE::Vector2(-50.0f, -50.0f), true},
        {square, VE::Vector2(50.5f, 0.0f), false},
        {square, VE::Vector2(0.0f, 60.0f), false},
        {turned, VE::Vector2(65.0f, 0.0f), true},
        {turned, VE::Vector2(45.0f, 45.0f), false},
        {nullptr, VE::Vector2(0.0f, 0.0f), false},
        // Around the corners' bounds, within and beyond a pixel of them.
        {square, VE::Vector2(0.0f, -50.0f), true},
        {square, VE::Vector2(51.5f, 0.0f), false},
        {square, VE::Vector2(0.0f, -52.0f), false},
        {turned, VE::Vector2(70.0f, 0.0f), true},
        {turned, VE::Vector2(71.2f, 0.0f), false},
        {turned, VE::Vector2(0.0f, -73.0f), false},
    };
    for (const Case& c : cases)
    {
        bool inside = !c.inside;
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&] {
                                   // The null case hands a null script reference to the utility
                                   // itself, which must answer false without raising.
                                   inside = Utility::RectangleContainsScreenPoint(
                                       c.rect != nullptr ? Script(c.rect) : nullptr, c.point, nullptr);
                               }));
        EXPECT_EQ(c.inside, inside) << c.point.x << ", " << c.point.y;
    }

    // Without a canvas a rectangle is not snapped; without a rectangle there is none.
    VE::Rect adjusted(1.0f, 1.0f, 1.0f, 1.0f), none(1.0f, 1.0f, 1.0f, 1.0f);
    // The results begin with values other than the expected ones: the rectangles at 1, the point
    // at zero. An adjustment that returned nothing useful would show.
    VE::Vector2 point(0.0f, 0.0f);
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               adjusted = Utility::PixelAdjustRect(Script(square), nullptr);
                               none = Utility::PixelAdjustRect(nullptr, nullptr);
                               point = Utility::PixelAdjustPoint(VE::Vector2(1.3f, 2.7f), Script(square), nullptr);
                           }));
    // Without a canvas the rectangle comes back in its own local space, from -50 with a width of
    // 100, and the point (1.3, 2.7) comes back unrounded. A null rectangle gives zeros in place of
    // an exception.
    EXPECT_EQ(-50.0f, adjusted.m_XMin);
    EXPECT_EQ(100.0f, adjusted.m_Width);
    EXPECT_EQ(0.0f, none.m_XMin);
    EXPECT_EQ(0.0f, none.m_Width);
    EXPECT_EQ(1.3f, point.x);
    EXPECT_EQ(2.7f, point.y);
}

TEST_F(RectTransformUtilityScriptTest, MirroringFlipsOneAxisAndChildrenAlwaysInFull)
{
    UI::RectTransform* rect = MakeRect("Rect");
    UI::RectTransform* child = MakeRect("Child", rect);
    // The flag for keeping positions concerns only the rectangle passed in. Its child is flipped
    // in full in both passes, which is why the child's expected values don't depend on keep.
    for (bool keep : {false, true})
    {
        for (UI::RectTransform* r : {rect, child})
            SetLayout(r, Vector2f(0.2f, 0.7f), Vector2f(5.0f, 3.0f), Vector2f(0.1f, 0.0f), Vector2f(0.4f, 1.0f),
                      Vector2f(10.0f, 20.0f));
        ASSERT_EQ(nullptr,
                  virelenginetest::RunAsManaged([&] { Utility::MirrorLayoutOnAxis(Script(rect), 0, keep, true); }));
        // The pivot is mirrored in both passes, 0.2 becoming 1 - 0.2 = 0.8, while the y values
        // stay as they are because only axis 0 is flipped.
        ExpectUtilityVector(Vector2f(0.8f, 0.7f), rect->GetPivot(), "pivot");
        ExpectUtilityVector(keep ? Vector2f(5.0f, 3.0f) : Vector2f(-5.0f, 3.0f), rect->GetAnchoredPosition(),
                            "position");
        // Mirrored anchors also trade places so that the minimum stays below the maximum: 0.1 to
        // 0.4 becomes 1 - 0.4 = 0.6 to 1 - 0.1 = 0.9.
        ExpectUtilityVector(keep ? Vector2f(0.1f, 0.0f) : Vector2f(0.6f, 0.0f), rect->GetAnchorMin(), "min");
        ExpectUtilityVector(keep ? Vector2f(0.4f, 1.0f) : Vector2f(0.9f, 1.0f), rect->GetAnchorMax(), "max");
        ExpectUtilityVector(Vector2f(0.8f, 0.7f), child->GetPivot(), "child pivot");
        ExpectUtilityVector(Vector2f(-5.0f, 3.0f), child->GetAnchoredPosition(), "child position");
        ExpectUtilityVector(Vector2f(0.6f, 0.0f), child->GetAnchorMin(), "child min");
    }

    // Another axis raises (from the first child, which is flipped first) and flips nothing; nothing
    // flips without a rectangle.
    OzmirtObject* raised =
        virelenginetest::RunAsManaged([&] { Utility::MirrorLayoutOnAxis(Script(rect), 2, false, true); });
    EXPECT_EQ("System.IndexOutOfRangeException", virelenginetest::ClassNameOf(raised));
    // Both pivots still hold the 0.8 left by the last pass of the loop; a flip made before the
    // raise would have turned it back to 0.2.
    ExpectUtilityVector(Vector2f(0.8f, 0.7f), rect->GetPivot(), "pivot after the raise");
    ExpectUtilityVector(Vector2f(0.8f, 0.7f), child->GetPivot(), "child pivot after the raise");
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               Utility::MirrorLayoutOnAxis(nullptr, 0, false, true);
                               Utility::SwapLayoutAxes(nullptr, false, true);
                           }));
}

TEST_F(RectTransformUtilityScriptTest, SwappingAxesTransposesPivotAndSizeAndWithoutKeepingTheRest)
{
    UI::RectTransform* rect = MakeRect("Rect");
    UI::RectTransform* child = MakeRect("Child", rect);
    // Swapping exchanges x and y. Pivot and size are exchanged in both passes, position and
    // anchors of the passed rectangle only when keep is false, and the child's values in full
    // either way.
    for (bool keep : {false, true})
    {
        for (UI::RectTransform* r : {rect, child})
            SetLayout(r, Vector2f(0.2f, 0.7f), Vector2f(5.0f, 3.0f), Vector2f(0.1f, 0.0f), Vector2f(0.4f, 1.0f),
                      Vector2f(10.0f, 20.0f));
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged([&] { Utility::SwapLayoutAxes(Script(rect), keep, true); }));
        ExpectUtilityVector(Vector2f(0.7f, 0.2f), rect->GetPivot(), "pivot");
        // The size is swapped even when positions are kept: (10, 20) becomes (20, 10).
        ExpectUtilityVector(Vector2f(20.0f, 10.0f), rect->GetSizeDelta(), "size");
        ExpectUtilityVector(keep ? Vector2f(5.0f, 3.0f) : Vector2f(3.0f, 5.0f), rect->GetAnchoredPosition(),
                            "position");
        // The anchors are transposed and not mirrored: (0.1, 0) becomes (0, 0.1) and (0.4, 1)
        // becomes (1, 0.4), so minimum and maximum need no exchange.
        ExpectUtilityVector(keep ? Vector2f(0.1f, 0.0f) : Vector2f(0.0f, 0.1f), rect->GetAnchorMin(), "min");
        ExpectUtilityVector(keep ? Vector2f(0.4f, 1.0f) : Vector2f(1.0f, 0.4f), rect->GetAnchorMax(), "max");
        ExpectUtilityVector(Vector2f(3.0f, 5.0f), child->GetAnchoredPosition(), "child position");
        ExpectUtilityVector(Vector2f(1.0f, 0.4f), child->GetAnchorMax(), "child max");
    }
}
} // namespace
