// Rect clip masks on a native canvas: the clip rectangle of nested masks and its intersection
// math, the registry that runs them between the layout and the graphic rebuilds, culling of the
// graphics that lie outside (again when one moves), clipping switched off with the mask, the
// override-sorting canvas the masks do not reach through, and the hits a mask filters.
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace canvastest;
using VirelEngineUI::ClipperIndex;
using VirelEngineUI::ClipRectMath;
using VirelEngineUI::MaskAwareGraphic;
using VirelEngineUI::RectClipMask;

// The tests compare rectangles as text, so a failed check shows all four numbers at once.
// std::to_string prints floating values with six decimals, so smaller differences do not count.
std::string RectText(const VE::Rect& r)
{
    return "(" + std::to_string(r.m_XMin) + ", " + std::to_string(r.m_YMin) + ", " + std::to_string(r.m_Width) + ", " +
           std::to_string(r.m_Height) + ")";
}
// The native rectangle goes through the managed type, so that the expected and the actual one are
// written by the same code.
std::string RectText(const Rectf& r)
{
    return RectText(VE::Rect(r.x, r.y, r.width, r.height));
}

// Each pair is intersected in both orders, so the result may not depend on which rectangle comes
// first. Overlapping 0..100 and 50..150 leaves 50..100, a width of 50. A shared edge keeps its
// place with width 0, here (100, 0, 0, 50), while disjoint rectangles give zero in every field.
TEST(ClipRectMathTest, IntersectionsOfOverlappingTouchingAndDisjointRectangles)
{
    struct Case
    {
        const char* name;
        VE::Rect a, b, expected;
    };
    const Case cases[] = {
        {"overlapping", VE::Rect(0, 0, 100, 100), VE::Rect(50, 50, 100, 100), VE::Rect(50, 50, 50, 50)},
        {"one inside the other", VE::Rect(0, 0, 100, 100), VE::Rect(10, 20, 30, 40), VE::Rect(10, 20, 30, 40)},
        {"sharing an edge", VE::Rect(0, 0, 100, 100), VE::Rect(100, 0, 50, 50), VE::Rect(100, 0, 0, 50)},
        {"disjoint", VE::Rect(0, 0, 10, 10), VE::Rect(50, 50, 10, 10), VE::Rect(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RectText(c.expected), RectText(ClipRectMath::Intersect(c.a, c.b)));
        EXPECT_EQ(RectText(c.expected), RectText(ClipRectMath::Intersect(c.b, c.a)));
    }
}

// Helpers that build masks and graphics in the canvas's coordinates. Place and Centre read m_Root,
// which is null in this class until a derived fixture sets it, so no rect may be placed before
// that.
class RectClipMaskTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        ASSERT_NE(nullptr, RectClipMask::s_Class);
    }
    // Places the rect with its lower-left corner at (x, y) of the canvas, whatever its parent
    // (whose rect is centred on its anchors, as the helpers below make them).
    static void Place(GameObject& go, float x, float y, float width, float height)
    {
        // With the pivot at the lower-left corner, the anchored position is that corner's offset
        // from the anchors. For a target of (50, 50) under a parent covering 0..100 the parent's
        // centre is (50, 50), so the anchored position becomes (0, 0). The parent must have its
        // final place first, because its centre is read here once.
        UI::RectTransform* rect = go.QueryComponent<UI::RectTransform>();
        rect->SetPivot(Vector2f(0, 0));
        rect->SetSizeDelta(Vector2f(width, height));
        // Stays zero for a child of the root and for a parent without a RectTransform, so x and y
        // are then used as they are.
        Vector2f parentCentre(0, 0);
        if (auto* parent = dynamic_cast<UI::RectTransform*>(go.QueryComponent<Transform>()->GetParent()))
            if (&parent->GetGameObject() != &m_Root->GetGameObject())
                parentCentre = Centre(*parent);
        rect->SetAnchoredPosition(Vector2f(x, y) - parentCentre);
    }
    // The centre of a rect placed by Place, in the canvas.
    static Vector2f Centre(UI::RectTransform& rect)
    {
        // GetRect is relative to the rect's own pivot. Going out to world space and back into the
        // root's space cancels whatever position and scale the canvas itself has, at any depth of
        // nesting.
        const Rectf r = rect.GetRect();
        const Vector3f world = rect.TransformPoint(Vector3f(r.x + r.width / 2, r.y + r.height / 2, 0));
        const Vector3f local = m_Root->GetGameObject().QueryComponent<Transform>()->InverseTransformPoint(world);
        return Vector2f(local.x, local.y);
    }
    GameObject& Node(const char* name, GameObject* parent)
    {
        // A null parent stands for the fixture's canvas.
        return MakeObject(name, {"RectTransform"}, parent != nullptr ? parent : &m_Canvas->GetGameObject());
    }
    RectClipMask* ClipMask(const char* name, GameObject* parent, float x, float y, float width, float height,
                           GameObject** made = nullptr)
    {
        // The rect is placed before the script is added, so the mask starts out over its final
        // rectangle. The object is handed back through made for callers that parent something
        // below the mask.
        GameObject& go = Node(name, parent);
        Place(go, x, y, width, height);
        if (made != nullptr)
            *made = &go;
        return AddScript<RectClipMask>(go, RectClipMask::s_Class);
    }
    MaskAwareGraphic* Graphic(const char* name, GameObject* parent, float x, float y, float width, float height)
    {
        // The cast relies on s_Masked being the class that MakeGraphic instantiates.
        auto* graphic = reinterpret_cast<MaskAwareGraphic*>(MakeGraphic(name, width, height, s_Masked));
        if (parent != nullptr)
            NativeGo(graphic).QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>(), false);
        // Must follow SetParent, because Place subtracts the centre of the parent the graphic has
        // at that moment.
        Place(NativeGo(graphic), x, y, width, height);
        return graphic;
    }
    static GameObject& GoOf(RectClipMask* mask)
    {
        return static_cast<::MonoBehaviour*>(static_cast<::Object*>(mask->m_NativeObject))->GetGameObject();
    }
    static ::MonoBehaviour& Native(VE::Object* component)
    {
        // The static casts check nothing at run time, so the component must be a script whose
        // native side is a MonoBehaviour.
        return *static_cast<::MonoBehaviour*>(static_cast<::Object*>(component->m_NativeObject));
    }
    static int32_t Regions()
    {
        // Stays -1 if the managed call raises, a value no real count can equal.
        int32_t count = -1;
        EXPECT_EQ(nullptr,
                  virelenginetest::RunAsManaged(
                      [&] { count = VirelEngineUI::ListBackedSet::GetCount(ClipperIndex::Instance()->m_Regions); }));
        return count;
    }

    // Static because Place and Centre are static. It does not own the canvas and is set again by
    // each test's SetUp.
    static inline UI::Canvas* m_Root = nullptr;
};

// The fixture's canvas is the root every rect is measured in.
class ClipTest : public RectClipMaskTest
{
protected:
    void SetUp() override
    {
        RectClipMaskTest::SetUp();
        m_Root = m_Canvas;
    }
};

// The outer mask covers 0..100 and the inner 50..150 on both axes, so what lies under both is
// clipped to 50..100. The graphic at 120..140 is inside the inner mask but beyond that
// intersection. The renderers are read after Frame, which runs the clip pass.
TEST_F(ClipTest, NestedMasksClipToTheIntersectionAndCullWhatLiesOutside)
{
    GameObject* outerGo = nullptr;
    GameObject* innerGo = nullptr;
    ClipMask("Outer", nullptr, 0, 0, 100, 100, &outerGo);
    ClipMask("Inner", outerGo, 50, 50, 100, 100, &innerGo);
    MaskAwareGraphic* inside = Graphic("Inside", innerGo, 60, 60, 20, 20);
    MaskAwareGraphic* outsideOuter = Graphic("OutsideOuter", innerGo, 120, 120, 20, 20);
    MaskAwareGraphic* underOuter = Graphic("UnderOuter", outerGo, 5, 5, 20, 20);
    MaskAwareGraphic* free = Graphic("Free", nullptr, 200, 200, 20, 20);
    Frame();

    struct Case
    {
        const char* name;
        MaskAwareGraphic* graphic;
        VE::Rect clip;
        bool culled;
    };
    // The culled graphic still has clipping on: its clip rectangle is valid and it merely lies
    // outside it.
    const Case cases[] = {
        {"inside both", inside, VE::Rect(50, 50, 50, 50), false},
        {"inside the inner only", outsideOuter, VE::Rect(50, 50, 50, 50), true},
        {"under the outer alone", underOuter, VE::Rect(0, 0, 100, 100), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UI::CanvasRenderer& renderer = RendererOf(c.graphic);
        EXPECT_TRUE(renderer.IsClipping());
        EXPECT_EQ(RectText(c.clip), RectText(renderer.GetClipRect()));
        EXPECT_EQ(c.culled, renderer.GetCull());
    }
    EXPECT_FALSE(RendererOf(free).IsClipping()) << "a graphic under no rect clip mask is never clipped";
    EXPECT_FALSE(RendererOf(free).GetCull());
}

// The inner mask starts at 60 or at 40 while the outer one ends at 40, so the common width is
// nothing or exactly 0, and both count as invalid.
TEST_F(ClipTest, DisjointOrEdgeSharingMasksAreInvalidAndCullEveryTarget)
{
    struct Case
    {
        const char* name;
        float innerX;
    };
    const Case cases[] = {{"disjoint", 60}, {"sharing an edge", 40}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* outerGo = nullptr;
        GameObject* innerGo = nullptr;
        ClipMask("Outer", nullptr, 0, 0, 40, 40, &outerGo);
        ClipMask("Inner", outerGo, c.innerX, 0, 40, 40, &innerGo);
        // Five units inside the inner mask, so the graphic's own position there gives no reason to
        // cull it; only the invalid intersection does.
        MaskAwareGraphic* graphic = Graphic("Graphic", innerGo, c.innerX + 5, 5, 10, 10);
        Frame();
        EXPECT_FALSE(RendererOf(graphic).IsClipping()) << "clipping is off with an invalid rectangle";
        EXPECT_TRUE(RendererOf(graphic).GetCull());
        // Removes this case's masks and graphic, so that the next case is laid out on its own.
        DestroyObjectImmediate(outerGo);
    }
}

TEST_F(ClipTest, AGraphicMovedInsideAnUnchangedMaskIsCulledOrUnculledOnTheNextPass)
{
    GameObject* maskGo = nullptr;
    ClipMask("Mask", nullptr, 0, 0, 50, 50, &maskGo);
    MaskAwareGraphic* graphic = Graphic("Graphic", maskGo, 10, 10, 10, 10);
    Frame();
    ASSERT_FALSE(RendererOf(graphic).GetCull());
    Place(NativeGo(graphic), 80, 10, 10, 10);
    Frame();
    EXPECT_TRUE(RendererOf(graphic).GetCull()) << "moved out";
    Place(NativeGo(graphic), 20, 20, 10, 10);
    Frame();
    EXPECT_FALSE(RendererOf(graphic).GetCull()) << "moved back in";
}

// The graphic starts at 80..90, outside the 0..50 mask, so it is culled first and the later uncull
// is a real change.
TEST_F(ClipTest, AGraphicMovedOutFromUnderItsMaskLeavesItUnclippedAndUnculled)
{
    GameObject* maskGo = nullptr;
    RectClipMask* mask = ClipMask("Mask", nullptr, 0, 0, 50, 50, &maskGo);
    MaskAwareGraphic* graphic = Graphic("Graphic", maskGo, 80, 80, 10, 10);
    Frame();
    ASSERT_TRUE(RendererOf(graphic).GetCull());
    NativeGo(graphic).QueryComponent<Transform>()->SetParent(m_Canvas->GetGameObject().QueryComponent<Transform>(),
                                                             false);
    // No Frame has run since SetParent: the link to the mask, the mask's target list and the
    // renderer's state are all expected to change during the reparenting itself.
    EXPECT_EQ(nullptr, graphic->m_ParentClipMask);
    EXPECT_EQ(0, VirelEngineUI::ListBackedSet::GetCount(mask->m_ClipTargets));
    EXPECT_FALSE(RendererOf(graphic).IsClipping());
    EXPECT_FALSE(RendererOf(graphic).GetCull());
    Frame();
    EXPECT_FALSE(RendererOf(graphic).GetCull()) << "no later pass culls it";
}

// Disabling acts at once, without a Frame, on the graphic inside as well as on the culled one.
// Enabling restores the parent mask at once too, but the culling only comes back with the next
// pass.
TEST_F(ClipTest, DisablingTheMaskSwitchesClippingOffAndUnculls)
{
    GameObject* maskGo = nullptr;
    RectClipMask* mask = ClipMask("Mask", nullptr, 0, 0, 50, 50, &maskGo);
    MaskAwareGraphic* inside = Graphic("Inside", maskGo, 10, 10, 10, 10);
    MaskAwareGraphic* outside = Graphic("Outside", maskGo, 80, 80, 10, 10);
    Frame();
    ASSERT_TRUE(RendererOf(outside).GetCull());
    ASSERT_EQ(mask, outside->m_ParentClipMask);
    Native(mask).SetEnabled(false);
    for (MaskAwareGraphic* graphic : {inside, outside})
    {
        EXPECT_FALSE(RendererOf(graphic).IsClipping());
        EXPECT_FALSE(RendererOf(graphic).GetCull());
        EXPECT_EQ(nullptr, graphic->m_ParentClipMask);
    }
    EXPECT_EQ(0, VirelEngineUI::ListBackedSet::GetCount(mask->m_ClipTargets));
    // A further pass must not cull the graphic again through a mask that is disabled.
    Frame();
    EXPECT_FALSE(RendererOf(outside).GetCull());

    // Enabled again, the graphics below find it and are clipped at the next pass.
    Native(mask).SetEnabled(true);
    EXPECT_EQ(mask, outside->m_ParentClipMask);
    Frame();
    EXPECT_TRUE(RendererOf(outside).GetCull());
    EXPECT_TRUE(RendererOf(inside).IsClipping());
}

// Both graphics lie outside the outer mask's 0..30, so if it reached through the sorted canvas,
// the direct one would be culled, and the inner mask at 60..100 would have an empty intersection
// with it.
TEST_F(ClipTest, MasksOutsideAnOverrideSortingCanvasDoNotReachInsideIt)
{
    GameObject* outerGo = nullptr;
    RectClipMask* outer = ClipMask("Outer", nullptr, 0, 0, 30, 30, &outerGo);
    GameObject& sorted = MakeObject("Sorted", {"RectTransform", "Canvas"}, outerGo);
    Place(sorted, 0, 0, 30, 30);
    // Set before anything is made below, so the graphics and the inner mask look for their masks
    // with the override already in force.
    sorted.QueryComponent<UI::Canvas>()->SetOverrideSorting(true);
    MaskAwareGraphic* direct = Graphic("Direct", &sorted, 100, 100, 10, 10);
    GameObject* innerGo = nullptr;
    RectClipMask* inner = ClipMask("Inner", &sorted, 60, 60, 40, 40, &innerGo);
    MaskAwareGraphic* underInner = Graphic("UnderInner", innerGo, 70, 70, 10, 10);
    Frame();
    EXPECT_EQ(nullptr, direct->m_ParentClipMask);
    EXPECT_FALSE(RendererOf(direct).IsClipping());
    EXPECT_FALSE(RendererOf(direct).GetCull());
    EXPECT_EQ(inner, underInner->m_ParentClipMask);
    // The one entry is the inner mask itself.
    ASSERT_EQ(1, inner->m_Clippers->size) << "the outer mask is not collected";
    EXPECT_EQ(RectText(VE::Rect(60, 60, 40, 40)), RectText(RendererOf(underInner).GetClipRect()));
    EXPECT_FALSE(RendererOf(underInner).GetCull());
    (void)outer;
}

// The graphic at 60..70 fills its own mask but lies outside the outer 0..30, so being culled shows
// which of the two masks was used.
TEST_F(ClipTest, AMaskOnTheGraphicsOwnObjectDoesNotClipItTheNearestEnclosingOneDoes)
{
    GameObject* outerGo = nullptr;
    RectClipMask* outer = ClipMask("Outer", nullptr, 0, 0, 30, 30, &outerGo);
    MaskAwareGraphic* graphic = Graphic("Graphic", outerGo, 60, 60, 10, 10);
    RectClipMask* own = AddScript<RectClipMask>(NativeGo(graphic), RectClipMask::s_Class);
    // Makes the graphic look for its mask again now that its own object carries one; otherwise the
    // link found earlier would prove nothing.
    Invoke(graphic, "OnTransformParentChanged");
    Frame();
    EXPECT_EQ(outer, graphic->m_ParentClipMask);
    EXPECT_EQ(0, VirelEngineUI::ListBackedSet::GetCount(own->m_ClipTargets));
    EXPECT_EQ(RectText(VE::Rect(0, 0, 30, 30)), RectText(RendererOf(graphic).GetClipRect()));
    EXPECT_TRUE(RendererOf(graphic).GetCull()) << "outside the outer mask";
}

TEST_F(ClipTest, TheClipPassRunsAfterTheLayoutOfTheSameFrame)
{
    // A vertical group inside the mask stacks three 30-unit children from its top: the third
    // lies wholly below the 70-unit mask as soon as the layout placed it, in the same frame.
    GameObject* maskGo = nullptr;
    ClipMask("Mask", nullptr, 0, 0, 40, 70, &maskGo);
    GameObject& list = Node("List", maskGo);
    // The list spans y -50..70, its top level with the mask's top.
    Place(list, 0, -50, 40, 120);
    auto* group =
        AddScript<VirelEngineUI::LinearArrangementGroup>(list, VirelEngineUI::LinearArrangementGroup::s_VerticalClass);
    // The rows and gaps take 3 * 30 + 2 * 10 = 110 of the list's 120 units. Without forced
    // expansion the spare 10 are not spread between the rows, which would shift them.
    group->m_ChildForceExpandHeight = false;
    group->m_Spacing = 10;
    std::vector<MaskAwareGraphic*> rows;
    // Every row starts at y 0..30, inside the mask. A clip pass that ran before the layout would
    // therefore see nothing to cull, and the third row's check would fail.
    for (int i = 0; i < 3; ++i)
    {
        rows.push_back(Graphic(("Row" + std::to_string(i)).c_str(), &list, 0, 0, 40, 30));
        NativeGo(rows.back()).QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(40, 30));
    }
    // The group then only positions the rows and leaves their own height of 30 alone.
    group->m_ChildControlHeight = false;
    Frame();
    // Rows from the list's top at y 70: 40..70, 0..30 and -40..-10.
    EXPECT_FALSE(RendererOf(rows[0]).GetCull());
    EXPECT_FALSE(RendererOf(rows[1]).GetCull());
    EXPECT_TRUE(RendererOf(rows[2]).GetCull());
}

// The graphic covers -30..70 and the mask only 0..20, so (-10, -10) is on the graphic, and the
// mask alone can turn that hit away.
TEST_F(ClipTest, ThePointsOutsideTheRectDoNotReachTheGraphicsBelowAndTheIndexKeepsEachRegionOnce)
{
    GameObject* maskGo = nullptr;
    RectClipMask* mask = ClipMask("Mask", nullptr, 0, 0, 20, 20, &maskGo);
    MaskAwareGraphic* graphic = Graphic("Graphic", maskGo, -30, -30, 100, 100);
    Frame();
    auto hits = [&](float x, float y)
    {
        VE::Vector2 point(x, y);
        // The point is passed by address, and only the low byte of the returned value is read as
        // the boolean.
        return (Invoke(graphic, "HitTest", {&point, nullptr}).value & 0xff) != 0;
    };
    EXPECT_TRUE(hits(5, 5));
    EXPECT_FALSE(hits(-10, -10));

    // Counted while the mask is enabled and so registered; the later counts are relative to it,
    // whatever else the index holds.
    const int32_t before = Regions();
    Native(mask).SetEnabled(false);
    EXPECT_EQ(before - 1, Regions());
    EXPECT_TRUE(hits(-10, -10)) << "a disabled mask filters nothing";
    // Registered by hand while the component stays disabled. Two registrations and a null one
    // raise the count by a single region.
    OzmirtObject* region = &mask->header;
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               ClipperIndex::Register(region);
                               ClipperIndex::Register(region);
                               ClipperIndex::Register(nullptr);
                           }));
    EXPECT_EQ(before, Regions());
    // One removal is enough after two registrations, so no second entry was kept.
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged([&] { ClipperIndex::Unregister(region); }));
    EXPECT_EQ(before - 1, Regions());
}
} // namespace
