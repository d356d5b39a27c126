// RectTransform as the layout code drives it from scripts, on native rect transforms: side
// placement, anchor-keeping sizes, corner offsets and queries, and the re-application event the
// native side raises.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Managed/VirelEngine/Tests/Native/RectTransformTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/RectTransform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::CoreClass;
using virelenginetest::MessageOf;
using virelenginetest::RunAsManaged;
namespace VE = VirelEngine;
using Members = VE::RectTransformMembers;

// Runs the script-side RectTransform members on native rect transforms and checks the resulting
// anchors, sizes, positions and corners. Most tests set up a rect natively, call a member inside
// RunAsManaged, which returns the raised exception or null, and read the native rect again. The
// event test goes the other way: the native side raises the re-application, a delegate made from
// ReapplyListener runs HeardReapply, and that appends to the list declared here. This list and the
// event's delegate field are static and outlive a test, so TearDown resets both.
std::vector<OzmirtObject*> s_Reapplied;
// Appends without removing duplicates, so the list shows how often, and for which transform, the
// event fired.
void HeardReapply(OzmirtObject* transform)
{
    s_Reapplied.push_back(transform);
}

OzmirtMethod* ReapplyListener()
{
    // The image, class and method are declared once and reused by later calls. The method is
    // static and takes one RectTransform, the shape the event's delegate calls.
    static OzmirtMethod* s_Method = nullptr;
    if (s_Method == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("RectTransformScriptTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "RectTransformScriptTests", "Listener",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Method = ozmirt::AddStaticMethodTyped<&HeardReapply>(klass, "Reapply",
                                                               ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
                                                               {ozmirt::TypeOf(VE::RectTransform::s_Class)});
    }
    return s_Method;
}

// Compares each component with a tolerance of a few units in the last place; the label tells which
// case or step failed.
void ExpectVector(const Vector2f& expected, const Vector2f& actual, const std::string& what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
}

class RectTransformScriptTest : public virelenginetest::RectTransformBindingsTest
{
protected:
    void TearDown() override
    {
        *Members::ReapplyDrivenPropertiesField() = nullptr;
        // Emptied together with the event field above. The event test ends with one subscription
        // still in place, which would otherwise carry over into later tests.
        s_Reapplied.clear();
        RectTransformBindingsTest::TearDown();
    }
};

TEST_F(RectTransformScriptTest, PlacingAtAParentSideAnchorsSizesAndInsetsAlongItsAxis)
{
    // Sides 0 and 1 work along x, at anchors 0 and 1; sides 2 and 3 work along y, at anchors 1 and
    // 0. Position is the inset plus the pivot's share of the size, 10 + 0.5 * 50 = 35, and
    // negative where the anchor is 1, because the rect then extends back from that side.
    struct Case
    {
        int32_t side;
        Vector2f anchor;
        Vector2f sizeDelta;
        Vector2f position;
    };
    // Inset 10, size 50, pivot (0.5, 0.5); the other axis keeps anchors 0.3, size 7 and position 3.
    const Case cases[] = {
        {0, Vector2f(0.0f, 0.3f), Vector2f(50, 7), Vector2f(35, 3)},
        {1, Vector2f(1.0f, 0.3f), Vector2f(50, 7), Vector2f(-35, 3)},
        {2, Vector2f(0.3f, 1.0f), Vector2f(7, 50), Vector2f(3, -35)},
        {3, Vector2f(0.3f, 0.0f), Vector2f(7, 50), Vector2f(3, 35)},
    };
    for (const Case& c : cases)
    {
        // A new rect for each case, so that nothing set by one side carries over to the next.
        UI::RectTransform* rect = MakeRect("Bar");
        // Anchors of 0.3 match no parent side, so an axis that was wrongly changed or wrongly left
        // alone shows up.
        rect->SetAnchorMin(Vector2f(0.3f, 0.3f));
        rect->SetAnchorMax(Vector2f(0.3f, 0.3f));
        rect->SetSizeDelta(Vector2f(7, 7));
        rect->SetAnchoredPosition(Vector2f(3, 3));
        rect->SetPivot(Vector2f(0.5f, 0.5f));
        ASSERT_EQ(nullptr, RunAsManaged([&] { Members::PlaceAtParentSide(Script(rect), c.side, 10.0f, 50.0f); }));
        const std::string what = "side " + std::to_string(c.side);
        ExpectVector(c.anchor, rect->GetAnchorMin(), what);
        ExpectVector(c.anchor, rect->GetAnchorMax(), what);
        ExpectVector(c.sizeDelta, rect->GetSizeDelta(), what);
        ExpectVector(c.position, rect->GetAnchoredPosition(), what);
    }
}

TEST_F(RectTransformScriptTest, SizesKeepingAnchorsSubtractTheParentsAnchoredSpan)
{
    UI::RectTransform* parent = MakeRect("Panel");
    parent->SetAnchorMin(Vector2f(0.5f, 0.5f));
    parent->SetAnchorMax(Vector2f(0.5f, 0.5f));
    // With both anchors at the same point the size delta is the size itself, which makes the
    // parent 400 wide.
    parent->SetSizeDelta(Vector2f(400, 300));
    UI::RectTransform* child = MakeRect("Label", parent);
    // The anchors span 0.75 - 0.25 = 0.5 of the parent's width, or 200. A width of 100 therefore
    // needs a size delta of 100 - 200 = -100, while y keeps its 2.
    child->SetAnchorMin(Vector2f(0.25f, 0.0f));
    child->SetAnchorMax(Vector2f(0.75f, 1.0f));
    child->SetSizeDelta(Vector2f(1, 2));
    // Has the same anchors but no parent: the span counts as 0 and the size delta becomes the full
    // 100.
    UI::RectTransform* alone = MakeRect("Alone");
    alone->SetAnchorMin(Vector2f(0.25f, 0.0f));
    alone->SetAnchorMax(Vector2f(0.75f, 1.0f));
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               Members::SetSizeKeepingAnchors(Script(child), 0, 100.0f);
                               Members::SetSizeKeepingAnchors(Script(alone), 0, 100.0f);
                           }));
    ExpectVector(Vector2f(-100, 2), child->GetSizeDelta(), "under a 400 wide parent");
    EXPECT_FLOAT_EQ(100.0f, alone->GetSizeDelta().x) << "without a RectTransform parent";

    // Axes are 0 and 1. Axis 2 must raise before anything is written, so the size delta from the
    // earlier call is still there.
    OzmirtObject* raised = RunAsManaged([&] { Members::SetSizeKeepingAnchors(Script(child), 2, 100.0f); });
    EXPECT_EQ("System.IndexOutOfRangeException", ClassNameOf(raised));
    ExpectVector(Vector2f(-100, 2), child->GetSizeDelta(), "a bad axis changes nothing");
}

TEST_F(RectTransformScriptTest, MovingOneCornerKeepsTheOpposite)
{
    UI::RectTransform* rect = MakeRect("Box");
    // The pivot is off centre in y, so x and y need different shares of a size change and a mix-up
    // of the two would be seen.
    rect->SetPivot(Vector2f(0.5f, 0.25f));
    const auto reset = [&]
    {
        rect->SetAnchoredPosition(Vector2f(10, 20));
        rect->SetSizeDelta(Vector2f(100, 40));
    };
    // Both corner helpers read the rect anew at every call, so a value to compare with later has
    // to be stored before the move. After reset they give (10 - 50, 20 - 10) = (-40, 10) and (10 +
    // 50, 20 + 30) = (60, 50).
    const auto lowerLeft = [&] { return rect->GetAnchoredPosition() - Scale(rect->GetSizeDelta(), rect->GetPivot()); };
    const auto upperRight = [&]
    { return rect->GetAnchoredPosition() + Scale(rect->GetSizeDelta(), Vector2f(1, 1) - rect->GetPivot()); };

    reset();
    const Vector2f start = lowerLeft();
    ASSERT_EQ(nullptr, RunAsManaged([&] { Members::SetLowerLeftOffset(Script(rect), VE::Vector2(start.x, start.y)); }));
    ExpectVector(Vector2f(10, 20), rect->GetAnchoredPosition(), "the current corner changes nothing");
    ExpectVector(Vector2f(100, 40), rect->GetSizeDelta(), "the current corner changes nothing");

    const Vector2f keptUpperRight = upperRight();
    // Moving the lower left corner from (-40, 10) to (-60, -5) grows the size to (120, 55). The
    // position must shift to (0, 8.75) for the upper right to stay at (60, 50).
    ASSERT_EQ(nullptr, RunAsManaged([&] { Members::SetLowerLeftOffset(Script(rect), VE::Vector2(-60, -5)); }));
    ExpectVector(Vector2f(-60, -5), lowerLeft(), "lower left moved");
    ExpectVector(keptUpperRight, upperRight(), "upper right kept");

    // Start again from the known rect, because the previous step changed both position and size.
    reset();
    const Vector2f keptLowerLeft = lowerLeft();
    // From (60, 50) to (80, 60) the size becomes (120, 50) and the position (20, 22.5), which
    // leaves the lower left at (-40, 10).
    ASSERT_EQ(nullptr, RunAsManaged([&] { Members::SetUpperRightOffset(Script(rect), VE::Vector2(80, 60)); }));
    ExpectVector(Vector2f(80, 60), upperRight(), "upper right moved");
    ExpectVector(keptLowerLeft, lowerLeft(), "lower left kept");
}

TEST_F(RectTransformScriptTest, CornerQueriesFillFourCornersOrLogAShortArray)
{
    UI::RectTransform* rect = MakeRect("Card");
    rect->SetSizeDelta(Vector2f(40, 20));
    rect->SetPivot(Vector2f(0.25f, 0.5f));
    // Moves the rect 100 along x, so local and world corners differ and cannot be confused.
    rect->SetLocalPosition(Vector3f(100, 0, 0));
    const Rectf r = rect->GetRect();
    const VE::Vector3 marker(7, 7, 7);

    // Three lengths for three cases: 3 is too short, 5 has one slot to spare and 4 fits exactly.
    OzmirtArray* shortArray = ozmirt_array_new(VE::Vector3::s_Class, 3);
    OzmirtArray* local = ozmirt_array_new(VE::Vector3::s_Class, 5);
    OzmirtArray* world = ozmirt_array_new(VE::Vector3::s_Class, 4);
    // Returns a reference into the script array, so the same helper writes the markers and reads
    // the corners.
    const auto at = [](OzmirtArray* array, uint32_t i) -> VE::Vector3&
    { return *static_cast<VE::Vector3*>(ozmirt_array_addr(array, sizeof(VE::Vector3), i)); };
    for (uint32_t i = 0; i < 3; ++i)
        at(shortArray, i) = marker;
    at(local, 4) = marker;
    {
        ConsoleCapture console;
        ASSERT_EQ(nullptr, RunAsManaged(
                               [&]
                               {
                                   Members::GetCornersInLocalSpace(Script(rect), shortArray);
                                   Members::GetCornersInWorldSpace(Script(rect), shortArray);
                                   // A null array is logged like a short one; the surrounding
                                   // assertion shows that no exception is raised.
                                   Members::GetCornersInWorldSpace(Script(rect), nullptr);
                                   Members::GetCornersInLocalSpace(Script(rect), local);
                                   Members::GetCornersInWorldSpace(Script(rect), world);
                               }));
        const std::string text = console.Text();
        EXPECT_NE(std::string::npos, text.find("GetCornersInLocalSpace needs an array")) << text;
        EXPECT_NE(std::string::npos, text.find("GetCornersInWorldSpace needs an array")) << text;
    }
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(marker.x, at(shortArray, i).x) << "a short array is left as it was";

    // The corners run from the lower left to the upper left, upper right and lower right.
    const float xs[4] = {r.x, r.x, r.x + r.width, r.x + r.width};
    const float ys[4] = {r.y, r.y + r.height, r.y + r.height, r.y};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(xs[i], at(local, i).x) << i;
        EXPECT_FLOAT_EQ(ys[i], at(local, i).y) << i;
        EXPECT_FLOAT_EQ(0.0f, at(local, i).z) << i;
        // With no rotation or scale set, the world corner is the local one moved by 100 in x.
        EXPECT_FLOAT_EQ(xs[i] + 100.0f, at(world, i).x) << i;
        EXPECT_FLOAT_EQ(ys[i], at(world, i).y) << i;
    }
    EXPECT_EQ(marker.x, at(local, 4).x) << "past the fourth, nothing is written";
}

TEST_F(RectTransformScriptTest, TheNativeReapplicationReachesTheSubscribersOfTheEvent)
{
    ASSERT_NE(nullptr, UI::GetReapplyDrivenPropertiesHandler()) << "installed at start-up";
    UI::RectTransform* rect = MakeRect("Driven");
    OzmirtClass* klass = CoreClass("VirelEngine", "RectTransform");
    OzmirtObject* handler = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&] {
                               // The listener is a static method, so the delegate has no target
                               // object.
                               handler = ozmirt::CreateDelegate(Members::s_ReapplyDrivenPropertiesClass, nullptr,
                                                                ReapplyListener());
                           }));
    // Nobody listens yet.
    rect->ReapplyDrivenProperties();
    // With no subscriber the native call must pass quietly instead of calling through an empty
    // delegate.
    EXPECT_TRUE(s_Reapplied.empty());

    ASSERT_EQ(nullptr, Call(klass, "add_reapplyDrivenProperties", nullptr, {handler}).exception);
    ASSERT_EQ(nullptr, Call(klass, "add_reapplyDrivenProperties", nullptr, {handler}).exception);
    rect->ReapplyDrivenProperties();
    // The same handler was added twice and is called twice per raise, each time with the one
    // script object bound to this rect.
    EXPECT_EQ((std::vector<OzmirtObject*>{Managed(rect), Managed(rect)}), s_Reapplied);

    s_Reapplied.clear();
    // Removing takes away a single subscription, so of the two one remains and the next raise is
    // heard once.
    ASSERT_EQ(nullptr, Call(klass, "remove_reapplyDrivenProperties", nullptr, {handler}).exception);
    rect->ReapplyDrivenProperties();
    EXPECT_EQ(std::vector<OzmirtObject*>{Managed(rect)}, s_Reapplied);
}
} // namespace
