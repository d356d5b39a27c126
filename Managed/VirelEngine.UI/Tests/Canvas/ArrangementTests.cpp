// Arrangement groups and fitters on a native canvas: the children a group lays out, the totals it
// reports, the linear groups' sharing of space along and across their axis, the grid's counts,
// corners and anchors, the requests a group makes, and the aspect and content fitters, each
// through the canvases' will-render event as the player runs them.
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/Layout/ArrangementGroup.h"
#include "Managed/VirelEngine.UI/Layout/AspectFitter.h"
#include "Managed/VirelEngine.UI/Layout/GridArrangement.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/AnimationCurve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::ArrangementGroup;
using VirelEngineUI::AspectFitter;
using VirelEngineUI::ContentFitter;
using VirelEngineUI::GridArrangement;
using VirelEngineUI::LayoutHints;
using VirelEngineUI::LinearArrangementGroup;

// A child's box in its group: left and top edges measured from the group's left and top, and size.
struct Box
{
    // Top grows downwards, the opposite of a rect transform's y, so a child lower in its group has
    // the larger top.
    float left, top, width, height;
};

// The tests share one pattern: build rects under the canvas, write a component's fields directly,
// run Frame() so that the pending rebuilds happen, then read the results back from the native
// rects. Managed calls that aren't made through Call go through RunAsManaged.
class ArrangementTest : public CanvasVisualTest
{
protected:
    // A null parent puts the object directly under the canvas, where no group lays it out. The
    // size goes in as a size delta, which equals the real size only while the anchors of an axis
    // coincide.
    GameObject& Element(const char* name, GameObject* parent, float width, float height)
    {
        GameObject& go = MakeObject(name, {"RectTransform"}, parent != nullptr ? parent : &m_Canvas->GetGameObject());
        go.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(width, height));
        return go;
    }
    template <typename T> T* Group(OzmirtClass* klass, GameObject& go) { return AddScript<T>(go, klass); }
    // Writes the hint fields directly, without a setter, so it relies on a rebuild that is still
    // pending or asked for later. The default flexible width of -1 stands for no flexible hint.
    // The component is returned so that a caller can also exclude it.
    LayoutHints* Hints(GameObject& go, float minWidth, float preferredWidth, float flexibleWidth = -1)
    {
        auto* hints = AddScript<LayoutHints>(go, LayoutHints::s_Class);
        hints->m_MinWidth = minWidth;
        hints->m_PreferredWidth = preferredWidth;
        hints->m_FlexibleWidth = flexibleWidth;
        return hints;
    }
    static void SetPadding(ArrangementGroup* group, int left, int right, int top, int bottom)
    {
        // RunAsManaged must give back null. On a failure the assertion returns from this helper
        // only, and the calling test carries on.
        ASSERT_EQ(
            nullptr,
            virelenginetest::RunAsManaged(
                [&]
                {
                    VE::RectOffset* padding = ArrangementGroup::GetPadding(group);
                    // Each argument is passed by the address of the loop's own copy, which lives
                    // until the call returns.
                    for (auto [name, value] :
                         {std::pair{"set_left", left}, {"set_right", right}, {"set_top", top}, {"set_bottom", bottom}})
                        Call(VE::RectOffset::s_Class, name, padding, {&value});
                }));
    }
    // Holds for a child whose anchors sit at the group's upper left corner, as after a group has
    // placed it. For a rect no group placed, just the size is meaningful.
    static Box BoxOf(GameObject& go)
    {
        const UI::RectTransform& r = *go.QueryComponent<UI::RectTransform>();
        const Vector2f size = r.GetSizeDelta(), pos = r.GetAnchoredPosition(), pivot = r.GetPivot();
        // Steps back from the pivot to the left and top edges and flips y. With a size of 100 by
        // 20, a centred pivot and a position of (60, -30), left is 60 - 50 = 10 and top is 30 - 10
        // = 20.
        return Box{pos.x - size.x * pivot.x, -pos.y - (1 - pivot.y) * size.y, size.x, size.y};
    }
    // Lists the names of the rects waiting for a layout rebuild, in queue order. It reads the
    // queue without emptying it, so a test has to run Frame() before it can tell a new request
    // from an old one.
    static std::vector<std::string> Queued()
    {
        std::vector<std::string> names;
        VirelEngineUI::CanvasRebuildQueue* queue = nullptr;
        EXPECT_EQ(nullptr,
                  virelenginetest::RunAsManaged([&] { queue = VirelEngineUI::CanvasRebuildQueue::Instance(); }));
        VE::Events::ManagedList* items = queue->m_LayoutRebuildQueue->items;
        for (int32_t i = 0; i < items->size; ++i)
        {
            auto* task = reinterpret_cast<VirelEngineUI::LayoutRebuildTask*>(VE::Events::ManagedListAt(items, i));
            // A rect destroyed since it asked is dropped by the next pass.
            if (VE::Object::IsTrue(task->m_ToRebuild))
                names.push_back(static_cast<Object*>(task->m_ToRebuild->m_NativeObject)->GetName());
        }
        return names;
    }
    // The managed object holds its native counterpart as an Object pointer, so the cast goes
    // through Object first. Tests use the result to switch a component on and off.
    static ::MonoBehaviour& Native(VE::Object* component)
    {
        return *static_cast<::MonoBehaviour*>(static_cast<Object*>(component->m_NativeObject));
    }
};

#define EXPECT_BOX(expected, actual)                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        const Box e = (expected), a = (actual);                                                                        \
        EXPECT_NEAR(e.left, a.left, 0.01f);                                                                            \
        EXPECT_NEAR(e.top, a.top, 0.01f);                                                                              \
        EXPECT_NEAR(e.width, a.width, 0.01f);                                                                          \
        EXPECT_NEAR(e.height, a.height, 0.01f);                                                                        \
    } while (0)

// With 400 to share, the surplus over the preferred total is 400 - 330 = 70, so each child gets
// 100 + 70 / 3 = 123.333. With 250, the width lies (250 - 210) / (330 - 210) = 1/3 of the way from
// minimum to preferred, so each gets 60 + 40 / 3 = 73.333.
TEST_F(ArrangementTest, AHorizontalGroupSharesItsWidthByPreferredAndFlexibleSizes)
{
    struct Case
    {
        const char* name;
        bool expand;
        // 0 is upper left and 4 is the middle. Centred, the unexpanded block starts at 5 + (400 -
        // 330) / 2 = 40.
        int32_t anchor;
        float groupWidth;
        // Both in child order. Neighbouring lefts differ by a width plus the spacing of 10. At the
        // minimum width that step is 70, so the last child ends at 145 + 60 = 205, well outside a
        // group of 100.
        std::vector<float> lefts, widths;
    };
    // Padding 5 and 5, spacing 10, three children of preferred width 100 (minimum 60).
    const Case cases[] = {
        {"expanded: the surplus shared", true, 0, 400, {5, 138.333f, 271.667f}, {123.333f, 123.333f, 123.333f}},
        {"not expanded: centred as a block", false, 4, 400, {40, 150, 260}, {100, 100, 100}},
        {"narrower: between minimum and preferred", true, 0, 250, {5, 88.333f, 171.667f}, {73.333f, 73.333f, 73.333f}},
        {"narrower than the minimum: overflowing", true, 0, 100, {5, 75, 145}, {60, 60, 60}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& row = Element("Row", nullptr, c.groupWidth, 50);
        std::vector<GameObject*> children;
        for (const char* name : {"A", "B", "C"})
        {
            // The 10 by 10 size is a placeholder that the group must overwrite on x, so a child
            // left at 10 shows that it wasn't laid out.
            children.push_back(&Element(name, &row, 10, 10));
            Hints(*children.back(), 60, 100);
        }
        // Enabling the group asks for a rebuild, which waits until Frame(). The fields written
        // below are therefore in place when the pass reads them, and no extra dirty call is
        // needed.
        auto* group = Group<LinearArrangementGroup>(LinearArrangementGroup::s_HorizontalClass, row);
        group->m_Spacing = 10;
        group->m_ChildForceExpandWidth = c.expand;
        group->m_ChildForceExpandHeight = false;
        group->m_ChildAlignment = c.anchor;
        SetPadding(group, 5, 5, 0, 0);
        Frame();
        // Minimum: 3 * 60 + 2 * 10 spacing + 10 padding = 210. Preferred: 3 * 100 + 20 + 10 = 330.
        // Neither depends on the group's own width, so both hold for all the cases.
        EXPECT_FLOAT_EQ(210.0f, group->m_TotalMinSize.x);
        EXPECT_FLOAT_EQ(330.0f, group->m_TotalPreferredSize.x);
        // Expanding counts a child without a flexible hint as 1, hence 3. Without it the hint of
        // -1 adds nothing, so the total is 0 and not -3.
        EXPECT_FLOAT_EQ(c.expand ? 3.0f : 0.0f, group->m_TotalFlexibleSize.x);
        for (size_t i = 0; i < children.size(); ++i)
        {
            EXPECT_NEAR(c.lefts[i], BoxOf(*children[i]).left, 0.01f) << i;
            EXPECT_NEAR(c.widths[i], BoxOf(*children[i]).width, 0.01f) << i;
        }
        // Removes the row with its children, so that the next case starts with a canvas of its
        // own.
        DestroyObjectImmediate(&row);
    }
}

// Across the axis a child is sized on its own from the padded width of 80. It takes that width if
// flexible or at most its preferred size if not, and in both cases no less than its minimum. The
// minimum wins even where it exceeds the preferred size or the space there is.
TEST_F(ArrangementTest, AcrossTheAxisChildrenFillOrKeepToTheirSizesByTheAnchor)
{
    // A vertical group 100 wide with padding 10 and 10: across it the padded width is 80.
    GameObject& column = Element("Column", nullptr, 100, 200);
    GameObject& flexible = Element("Flexible", &column, 10, 20);
    // Minimum 90 is above both the preferred 50 and the padded 80, so filling alone would give 80
    // and the minimum lifts it to 90.
    Hints(flexible, 90, 50, 1);
    GameObject& capped = Element("Capped", &column, 10, 20);
    Hints(capped, 20, 50);
    GameObject& raised = Element("Raised", &column, 10, 20);
    Hints(raised, 95, 30);
    // Has no hints, so it matters only once the group stops controlling widths.
    GameObject& kept = Element("Kept", &column, 30, 20);
    auto* group = Group<LinearArrangementGroup>(LinearArrangementGroup::s_VerticalClass, column);
    group->m_ChildAlignment = 2; // upper right
    // Expansion is off on both axes so that the children's own hints decide their sizes.
    group->m_ChildForceExpandWidth = false;
    group->m_ChildForceExpandHeight = false;
    // Heights stay the children's own 20, which is what the stacking check at the end counts on.
    group->m_ChildControlHeight = false;
    SetPadding(group, 10, 10, 0, 0);
    Frame();
    EXPECT_NEAR(90.0f, BoxOf(flexible).width, 0.01f) << "a flexible child fills, or keeps its minimum";
    EXPECT_NEAR(50.0f, BoxOf(capped).width, 0.01f) << "limited to its preferred size";
    EXPECT_NEAR(40.0f, BoxOf(capped).left, 0.01f) << "placed by the anchor: 10 + 30";
    EXPECT_NEAR(95.0f, BoxOf(raised).width, 0.01f) << "raised to its minimum";
    // The free space is 100 - 95 - 20 = -15. Aligned to the right, all of it goes before the
    // child: 10 - 15 = -5. Negative space is not cut off at 0.
    EXPECT_NEAR(-5.0f, BoxOf(raised).left, 0.01f) << "past the leading padding";

    // Not sized on x: the child keeps its width and sits by the anchor inside the padding.
    group->m_ChildControlWidth = false;
    // The first pass controlled this child's width, so its starting width of 30 has to be put back
    // before checking that the group now leaves it alone.
    kept.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(30, 20));
    // The field was written directly, and the request from enabling has already been served, so
    // the rebuild has to be asked for by hand. The child then sits at 10 + (80 - 30) = 60.
    Call(ArrangementGroup::s_Class, "MarkGroupDirty", group);
    Frame();
    EXPECT_NEAR(30.0f, BoxOf(kept).width, 0.01f);
    EXPECT_NEAR(60.0f, BoxOf(kept).left, 0.01f);
    // Along the axis the children stack from the top.
    EXPECT_NEAR(0.0f, BoxOf(flexible).top, 0.01f);
    // Flexible is 20 high and there is no spacing, so the next child starts at 20.
    EXPECT_NEAR(20.0f, BoxOf(capped).top, 0.01f);
}

TEST_F(ArrangementTest, OnlyActiveRectChildrenNotExcludedTakePartAndAnEmptyGroupReportsItsPadding)
{
    GameObject& row = Element("Row", nullptr, 300, 40);
    GameObject& shown = Element("Shown", &row, 10, 10);
    Hints(shown, 0, 50);
    GameObject& hidden = Element("Hidden", &row, 10, 10);
    Hints(hidden, 0, 50);
    hidden.SetActive(false);
    // Has a plain Transform and so no rect to lay out. It must be passed over, not counted as a
    // child of no size.
    GameObject& plain = MakeObject("Plain", {"Transform"}, &row);
    (void)plain;
    GameObject& mixed = Element("Mixed", &row, 10, 10);
    // One component asks for exclusion and the other doesn't. A single component that doesn't
    // exclude is enough to keep the child in the layout.
    Hints(mixed, 0, 50)->m_Excluded = true;
    Hints(mixed, 0, 50);
    GameObject& excluded = Element("Excluded", &row, 10, 10);
    // Here the sole hint component excludes, so the child drops out.
    Hints(excluded, 0, 50)->m_Excluded = true;
    auto* group = Group<LinearArrangementGroup>(LinearArrangementGroup::s_HorizontalClass, row);
    group->m_ChildForceExpandWidth = false;
    SetPadding(group, 3, 4, 5, 6);
    Frame();
    ASSERT_EQ(2, group->m_RectChildren->size) << "the shown child and the one an exclusion keeps in";
    // Paddings of 3 and 4 plus two children of 50. Any of the three left out would add to this
    // total if it were counted with its hint of 50.
    EXPECT_FLOAT_EQ(3 + 4 + 100.0f, group->m_TotalPreferredSize.x);
    EXPECT_NEAR(10.0f, BoxOf(excluded).width, 0.01f) << "left alone";

    GameObject& empty = Element("Empty", nullptr, 100, 100);
    // A grid without children must still come through a pass with an existing, empty child list.
    auto* alone = Group<GridArrangement>(GridArrangement::s_Class, empty);
    auto* lone = Group<LinearArrangementGroup>(LinearArrangementGroup::s_VerticalClass,
                                               Element("EmptyColumn", nullptr, 100, 100));
    SetPadding(lone, 3, 4, 5, 6);
    Frame();
    // Without children the totals are the padding alone: 3 + 4 = 7 across the column and 5 + 6 =
    // 11 along it. No spacing is taken off for a child that isn't there.
    EXPECT_FLOAT_EQ(7.0f, lone->m_TotalMinSize.x);
    EXPECT_FLOAT_EQ(7.0f, lone->m_TotalPreferredSize.x);
    EXPECT_FLOAT_EQ(11.0f, lone->m_TotalMinSize.y);
    EXPECT_FLOAT_EQ(11.0f, lone->m_TotalPreferredSize.y);
    EXPECT_FLOAT_EQ(0.0f, lone->m_TotalFlexibleSize.y);
    EXPECT_EQ(0, alone->m_RectChildren->size);
}

// Each step starts from an empty queue, so what Queued() lists can be put down to the call just
// made. This is why a Frame() follows each step that queued something.
TEST_F(ArrangementTest, AGroupAsksForItsRebuildOnlyForARealChangeWhileActive)
{
    GameObject& row = Element("Row", nullptr, 300, 40);
    GameObject& nested = Element("Nested", &row, 100, 40);
    auto* outer = Group<LinearArrangementGroup>(LinearArrangementGroup::s_HorizontalClass, row);
    auto* inner = Group<LinearArrangementGroup>(LinearArrangementGroup::s_HorizontalClass, nested);
    // Serves the requests that enabling both groups made.
    Frame();
    ASSERT_TRUE(Queued().empty());

    int32_t anchor = 0;
    Call(ArrangementGroup::s_Class, "set_childAnchor", outer, {&anchor});
    EXPECT_TRUE(Queued().empty()) << "the value it holds";
    anchor = 4;
    Call(ArrangementGroup::s_Class, "set_childAnchor", outer, {&anchor});
    // Equality with a one-name list also shows that the change queued the row once and didn't
    // queue the nested group.
    EXPECT_EQ(std::vector<std::string>{"Row"}, Queued());
    Frame();

    // A nested group's resize is its parent's to lay out; a root group's resize asks.
    nested.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(120, 40));
    // The callback is called directly, so the check doesn't depend on when the native side reports
    // the new size.
    Call(ArrangementGroup::s_Class, "OnRectTransformDimensionsChange", inner);
    EXPECT_TRUE(Queued().empty());
    Call(ArrangementGroup::s_Class, "OnRectTransformDimensionsChange", outer);
    EXPECT_EQ(std::vector<std::string>{"Row"}, Queued());
    Frame();

    Native(outer).SetEnabled(false);
    // Clears anything that disabling itself put in the queue, so that the setter below is tested
    // alone.
    Frame();
    float spacing = 7;
    Call(LinearArrangementGroup::s_Class, "set_spacing", outer, {&spacing});
    EXPECT_EQ(7.0f, outer->m_Spacing) << "stored while disabled";
    EXPECT_TRUE(Queued().empty()) << "a disabled group asks nothing";
    Native(outer).SetEnabled(true);
    EXPECT_EQ(std::vector<std::string>{"Row"}, Queued()) << "enabling asks";

    // Asked during the layout pass, the request goes in one frame later.
    Frame();
    // The routine is created and stepped by hand in place of being started as a coroutine, which
    // lets the test look at the queue between its two steps.
    auto* routine = reinterpret_cast<VirelEngineUI::DelayedLayoutRequest*>(
        ozmirt_object_new(VirelEngineUI::DelayedLayoutRequest::s_Class));
    routine->rect = ArrangementGroup::GetGroupRect(outer);
    bool more = true;
    // The first step returns true and queues nothing: it is the wait of one frame. The second
    // queues the rect and returns false to end the routine.
    ASSERT_EQ(nullptr,
              virelenginetest::RunAsManaged([&] { more = VirelEngineUI::DelayedLayoutRequest::MoveNext(routine); }));
    EXPECT_TRUE(more);
    EXPECT_TRUE(Queued().empty()) << "it waits a frame first";
    ASSERT_EQ(nullptr,
              virelenginetest::RunAsManaged([&] { more = VirelEngineUI::DelayedLayoutRequest::MoveNext(routine); }));
    EXPECT_FALSE(more);
    EXPECT_EQ(std::vector<std::string>{"Row"}, Queued());
}

// Flexible case: 250 holds two cells of 100, so five children need three rows and the minimum
// height is 300. The minimum width is one column, 100, while the preferred width is that of a
// near-square grid, three columns for five children, 300. With three fixed columns, seven children
// also need three rows, the last holding one child.
TEST_F(ArrangementTest, AGridCountsItsCellsFromTheRuleAndFillsFromItsCorner)
{
    struct Case
    {
        const char* name;
        // Rule 0 is flexible, 1 fixes the columns and 2 the rows. Corner 0 is upper left and 3
        // lower right. Axis 0 fills along rows first, 1 along columns. From the lower right, child
        // 6 of a three by three grid would be at (0, 2) and is mirrored to (2, 0).
        int32_t rule, fixed, corner, axis, children;
        float width, cellX, spacingX;
        Vector2f minSize, preferredSize;
        // The (column, row) of the first and the last child, rows counted from the top.
        int firstColumn, firstRow, lastColumn, lastRow;
    };
    const Case cases[] = {
        {"flexible, two columns fit 250", 0, 2, 0, 0, 5, 250, 100, 0, {100, 300}, {300, 300}, 0, 0, 0, 2},
        {"three fixed columns, seven children", 1, 3, 0, 0, 7, 300, 100, 0, {300, 300}, {300, 300}, 0, 0, 0, 2},
        {"six children in three columns: two rows", 1, 3, 0, 0, 6, 300, 100, 0, {300, 200}, {300, 200}, 0, 0, 2, 1},
        {"lower right, rows first", 1, 3, 3, 0, 7, 300, 100, 0, {300, 300}, {300, 300}, 2, 2, 2, 0},
        {"two fixed rows, columns first", 2, 2, 0, 1, 5, 300, 100, 0, {300, 200}, {300, 200}, 0, 0, 2, 0},
        {"cells and spacing of no width: one row, all at its start",
         0,
         2,
         0,
         0,
         4,
         250,
         50,
         -50,
         {50, 100},
         {50, 100},
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& grid = Element("Grid", nullptr, c.width, 400);
        std::vector<GameObject*> children;
        for (int i = 0; i < c.children; ++i)
            children.push_back(&Element(("Cell" + std::to_string(i)).c_str(), &grid, 5, 5));
        auto* group = Group<GridArrangement>(GridArrangement::s_Class, grid);
        group->m_Constraint = c.rule;
        group->m_ConstraintCount = c.fixed;
        group->m_StartCorner = c.corner;
        group->m_StartAxis = c.axis;
        // Cell height is 100 and vertical spacing 0 in all the cases, so a height divided by 100
        // is a number of rows.
        group->m_CellSize = VE::Vector2(c.cellX, 100);
        group->m_Spacing = VE::Vector2(c.spacingX, 0);
        Frame();
        EXPECT_NEAR(c.minSize.x, group->m_TotalMinSize.x, 0.01f);
        EXPECT_NEAR(c.minSize.y, group->m_TotalMinSize.y, 0.01f);
        EXPECT_NEAR(c.preferredSize.x, group->m_TotalPreferredSize.x, 0.01f);
        EXPECT_NEAR(c.preferredSize.y, group->m_TotalPreferredSize.y, 0.01f);
        // Unlike a linear group, whose flexible total without hints is 0, the grid reports -1.
        EXPECT_FLOAT_EQ(-1.0f, group->m_TotalFlexibleSize.x) << "no flexible hint";
        // The distance from one column to the next. A cell of 50 with spacing -50 makes it 0, so
        // all the columns land on the same place.
        const float stepX = c.cellX + c.spacingX;
        auto cellOf = [&](GameObject& child)
        {
            const Box box = BoxOf(child);
            EXPECT_NEAR(c.cellX, box.width, 0.01f);
            EXPECT_NEAR(100.0f, box.height, 0.01f);
            // Adding 0.5 before the cut to int rounds to the nearest cell, so 199.99 / 100 still
            // gives column 2. With a step of 0 the cell width divides instead, which avoids a
            // division by zero and gives column 0 for a child at the left edge.
            return std::pair<int, int>{stepX > 0 ? int(box.left / stepX + 0.5f) : int(box.left / c.cellX + 0.5f),
                                       int(box.top / 100.0f + 0.5f)};
        };
        EXPECT_EQ((std::pair<int, int>{c.firstColumn, c.firstRow}), cellOf(*children.front()));
        EXPECT_EQ((std::pair<int, int>{c.lastColumn, c.lastRow}), cellOf(*children.back()));
        DestroyObjectImmediate(&grid);
    }
}

// The count is guarded in three places: the setter, loading, and the layout itself. Each is tested
// apart, because a field written directly gets past the first two.
TEST_F(ArrangementTest, AGridsFixedCountIsNeverBelowOneFromTheSetterOrStoredData)
{
    GameObject& grid = Element("Grid", nullptr, 300, 300);
    for (int i = 0; i < 3; ++i)
        Element(("Cell" + std::to_string(i)).c_str(), &grid, 5, 5);
    auto* group = Group<GridArrangement>(GridArrangement::s_Class, grid);
    int32_t count = 0;
    Call(GridArrangement::s_Class, "set_fixedCount", group, {&count});
    EXPECT_EQ(1, group->m_ConstraintCount);

    // Stored data of no columns and cells that fit without end: counts stay finite.
    group->m_Constraint = 1;
    // Written past the setter, as stored data would be.
    group->m_ConstraintCount = -4;
    Call(GridArrangement::s_Class, "OnAfterDeserialize", group);
    EXPECT_EQ(1, group->m_ConstraintCount);
    // Set to 0 again after the load check, so that the layout pass has to cope by itself. Three
    // children in one column of cells 100 high give 300.
    group->m_ConstraintCount = 0;
    Call(ArrangementGroup::s_Class, "MarkGroupDirty", group);
    Frame();
    EXPECT_FLOAT_EQ(300.0f, group->m_TotalMinSize.y) << "a count of 0 lays out as one column";
    group->m_Constraint = 0;
    // Empty cells without spacing fit in any width, so the column count has no natural limit. All
    // three children share one row, whose height is 0.
    group->m_CellSize = VE::Vector2(0, 0);
    Call(ArrangementGroup::s_Class, "MarkGroupDirty", group);
    Frame();
    EXPECT_FLOAT_EQ(0.0f, group->m_TotalMinSize.y) << "one row of empty cells";
    EXPECT_EQ(INT32_MAX, GridArrangement::CellsThatFit(100, 0, 0));
    // The quotient would be 1e60, beyond both an int and a float, so it has to be limited before
    // it is converted.
    EXPECT_EQ(INT32_MAX, GridArrangement::CellsThatFit(1e30f, 1e-30f, 0));
    // NaN compares false with any number, so a plain test for below 1 would let it through. It
    // must come out as 1, like a negative size.
    EXPECT_EQ(1, GridArrangement::CellsThatFit(std::nanf(""), 10, 0));
    EXPECT_EQ(1, GridArrangement::CellsThatFit(-50, 10, 0));
    EXPECT_EQ(1, GridArrangement::CellsThatFit(-1e30f, 1e-30f, 0)) << "far more steps below 0 than an int holds";
}

// At ratio 1 the largest fit in 200 by 100 is 100 by 100 and the smallest cover is 200 by 200.
// Both modes stretch the anchors over the parent, so the size delta is the difference: (-100, 0)
// and (0, 100). In the modes driven by one side it is the size itself: 300 / 2 = 150 high, or 80 *
// 2 = 160 wide.
TEST_F(ArrangementTest, TheAspectFitterFollowsOneSideOrFitsAndCoversItsParent)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        float ratio;
        bool rectParent;
        Vector2f sizeDelta;
    };
    // A 300 by 80 rect (centred anchors) in a 200 by 100 parent.
    const Case cases[] = {
        {"fit in parent", 3, 1, true, {-100, 0}},
        {"envelope parent", 4, 1, true, {0, 100}},
        {"width controls height", 1, 2, true, {300, 150}},
        {"height controls width", 2, 2, true, {160, 80}},
        {"none", 0, 2, true, {300, 80}},
        {"fit in a parent that is no rect", 3, 1, false, {0, 0}},
        {"a zero ratio is never divided by", 1, 0, true, {300, 300000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The plain Transform parent has no size to fit into, so the stretched child ends with a
        // delta of (0, 0).
        GameObject& parent = c.rectParent ? Element("Parent", nullptr, 200, 100)
                                          : MakeObject("Parent", {"Transform"}, &m_Canvas->GetGameObject());
        GameObject& child = Element("Child", &parent, 300, 80);
        auto* fitter = AddScript<AspectFitter>(child, AspectFitter::s_Class);
        float ratio = c.ratio;
        Call(AspectFitter::s_Class, "set_aspectRatio", fitter, {&ratio});
        int32_t mode = c.mode;
        Call(AspectFitter::s_Class, "set_aspectMode", fitter, {&mode});
        // No Frame() comes before this: the setters resize the rect at once and don't wait for a
        // layout pass.
        const Vector2f size = child.QueryComponent<UI::RectTransform>()->GetSizeDelta();
        // The tolerance is wide because of the zero ratio, which is raised to 0.001 and gives a
        // height of 300 / 0.001 = 300000. At that size neighbouring floats are already about 0.03
        // apart.
        EXPECT_NEAR(c.sizeDelta.x, size.x, 0.5f);
        EXPECT_NEAR(c.sizeDelta.y, size.y, 0.5f);
        DestroyObjectImmediate(&parent);
    }

    // Given the value it holds, or disabled, it leaves the rect alone.
    GameObject& parent = Element("Parent", nullptr, 200, 100);
    GameObject& child = Element("Child", &parent, 300, 80);
    auto* fitter = AddScript<AspectFitter>(child, AspectFitter::s_Class);
    int32_t mode = 1;
    Call(AspectFitter::s_Class, "set_aspectMode", fitter, {&mode});
    // At the fitter's initial ratio the height equals the width of 300. The checks below compare
    // against this value, so the test stops here if it is wrong.
    ASSERT_EQ(300.0f, child.QueryComponent<UI::RectTransform>()->GetSizeDelta().y);
    fitter->m_AspectRatio = 3; // what a new rule would apply: 100
    Call(AspectFitter::s_Class, "set_aspectMode", fitter, {&mode});
    EXPECT_EQ(300.0f, child.QueryComponent<UI::RectTransform>()->GetSizeDelta().y);
    Native(fitter).SetEnabled(false);
    float ratio = 6;
    // Disabled, the fitter stores the ratio but doesn't apply it: applied, the height would be 300
    // / 6 = 50.
    Call(AspectFitter::s_Class, "set_aspectRatio", fitter, {&ratio});
    EXPECT_EQ(6.0f, fitter->m_AspectRatio);
    EXPECT_EQ(300.0f, child.QueryComponent<UI::RectTransform>()->GetSizeDelta().y);

    // Stored data of a ratio of 0 or less is raised above 0 when loaded.
    for (float stored : {0.0f, -2.0f, std::nanf("")})
    {
        fitter->m_AspectRatio = stored;
        Call(AspectFitter::s_Class, "OnAfterDeserialize", fitter);
        // A NaN left in place would fail here too, because it is not greater than 0.
        EXPECT_GT(fitter->m_AspectRatio, 0.0f) << stored;
    }
}

// Rule 0 leaves an axis alone, 1 takes the minimum and 2 the preferred size. Any other value, such
// as 7, acts like 2. The axes are independent, so the first can shrink to its minimum while the
// second takes its preferred size.
TEST_F(ArrangementTest, TheContentFitterSizesItsRectToTheQueriedSizeWhateverItsAnchors)
{
    struct Case
    {
        const char* name;
        int32_t horizontal, vertical;
        bool stretched;
        Vector2f size;
    };
    // The content asks a minimum of 40 by 30 and a preferred size of 120 by 60; the rect starts
    // at 10 by 10 in a 200 by 100 parent.
    const Case cases[] = {
        {"unconstrained", 0, 0, false, {10, 10}},
        {"minimum and preferred", 1, 2, false, {40, 60}},
        {"a rule out of range fits the preferred size", 7, 0, false, {120, 10}},
        {"stretched anchors", 2, 1, true, {120, 30}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& parent = Element("Parent", nullptr, 200, 100);
        GameObject& content = Element("Content", &parent, 10, 10);
        UI::RectTransform* rect = content.QueryComponent<UI::RectTransform>();
        if (c.stretched)
        {
            rect->SetAnchorMin(Vector2f(0, 0));
            rect->SetAnchorMax(Vector2f(1, 1));
            // With the anchors on the parent's corners the delta is added to the parent's 200 by
            // 100, so (-190, -90) makes the same 10 by 10 start as in the other cases.
            rect->SetSizeDelta(Vector2f(-190, -90));
        }
        auto* hints = AddScript<LayoutHints>(content, LayoutHints::s_Class);
        hints->m_MinWidth = 40;
        hints->m_PreferredWidth = 120;
        hints->m_MinHeight = 30;
        hints->m_PreferredHeight = 60;
        auto* fitter = AddScript<ContentFitter>(content, ContentFitter::s_Class);
        // The rules are written after enabling has asked for a rebuild. That works because the
        // request waits for Frame(), which reads them then.
        fitter->m_HorizontalFit = c.horizontal;
        fitter->m_VerticalFit = c.vertical;
        EXPECT_EQ(std::vector<std::string>{"Content"}, Queued()) << "enabling asks even when unconstrained";
        Frame();
        // Read from the rect and not the size delta, as a stretched rect 120 wide in a parent of
        // 200 has a delta of -80.
        const Rectf r = rect->GetRect();
        EXPECT_NEAR(c.size.x, r.width, 0.01f);
        EXPECT_NEAR(c.size.y, r.height, 0.01f);
        int32_t same = c.horizontal;
        Call(ContentFitter::s_Class, "set_horizontalFit", fitter, {&same});
        EXPECT_TRUE(Queued().empty()) << "the rule it holds";
        DestroyObjectImmediate(&parent);
        // Runs a pass after the parent is gone, so that requests still queued for destroyed rects
        // are dropped before the next case.
        Frame();
    }

    // Disabled, it asks although no longer active, so that the group above takes the size back.
    GameObject& parent = Element("Parent", nullptr, 200, 100);
    Group<LinearArrangementGroup>(LinearArrangementGroup::s_VerticalClass, parent);
    GameObject& content = Element("Content", &parent, 10, 10);
    auto* fitter = AddScript<ContentFitter>(content, ContentFitter::s_Class);
    // Serves the requests from enabling the group and the fitter, so that the one found below
    // comes from disabling.
    Frame();
    Native(fitter).SetEnabled(false);
    // The request starts at the content but is queued for the parent, because the rebuild has to
    // begin at the group that lays the content out.
    EXPECT_EQ(std::vector<std::string>{"Parent"}, Queued());
}
} // namespace
