// The GUI layout tree measured and placed in both axes, with the worked cases of its rules, and
// the driver that keeps each owner's trees from its layout pass to its later passes.
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/Tests/IMGUI/IMGUIScriptsTestSupport.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
namespace VE = VirelEngine;
using virelenginetest::RunAsManaged;

// Builds small trees by hand and runs one axis at a time. A test first measures the root with
// ComputeWidth or ComputeHeight, which collects the children's ranges, and then places it with
// PlaceHorizontally or PlaceVertically, which shares out the given size using those ranges.
// Placing an axis that was not measured would work from stale numbers. The last tests go through
// GUILayoutUtility instead, where the type of the current event decides which tree is used.
class IMGUILayout : public imguitest::IMGUIScriptTest
{
protected:
    // Everything a layout does runs as managed code: its offsets and styles are internal calls.
    void Run(const std::function<void()>& body) { EXPECT_EQ(nullptr, RunAsManaged(body)); }

    // Writes margins and padding straight into the style's native record. Only the left and right
    // margins are set, since the margin cases are all horizontal; the padding is the same on all
    // four sides.
    static VE::GUIStyle* Style(int32_t marginLeft = 0, int32_t marginRight = 0, int32_t padding = 0)
    {
        VE::GUIStyle* style = VE::GUIStyle::New();
        GUIStyleRecord& record = *static_cast<GUIStyleRecord*>(style->m_NativeStyle);
        record.m_Margin.m_Left = marginLeft;
        record.m_Margin.m_Right = marginRight;
        record.m_Padding = RectOffset{padding, padding, padding, padding};
        return style;
    }
    // The height is always exactly 10, as minimum and maximum, so that tests of the width need not
    // give one and column heights are easy to add up. Allocating and constructing are two steps,
    // and the node is not usable between them.
    static VE::GUILayoutNode* Node(float minWidth, float maxWidth, VE::GUIStyle* style = nullptr)
    {
        auto* node = reinterpret_cast<VE::GUILayoutNode*>(ozmirt_object_new(VE::GUILayoutNode::s_Class));
        VE::GUILayoutNode::Construct(node, minWidth, maxWidth, 10.0f, 10.0f, style);
        return node;
    }
    // Makes the managed array that ApplySizeOptions takes. Elements are references, hence the
    // pointer size as stride, and a null option is stored as it is, which the test of bad options
    // relies on.
    static OzmirtArray* Options(std::initializer_list<VE::GUILayoutSizeOption*> options)
    {
        OzmirtArray* array = ozmirt_array_new(VE::GUILayoutSizeOption::s_Class, uint32_t(options.size()));
        uint32_t i = 0;
        for (VE::GUILayoutSizeOption* option : options)
            *static_cast<VE::GUILayoutSizeOption**>(ozmirt_array_addr(array, int32_t(sizeof(void*)), i++)) = option;
        return array;
    }
    // Starts from an empty range and lets the option set it, so minimum and maximum both become
    // the width and the node no longer stretches. A container with room to spare leaves such a
    // node at its size.
    static VE::GUILayoutNode* Fixed(float width, VE::GUIStyle* style)
    {
        VE::GUILayoutNode* node = Node(0.0f, 0.0f, style);
        VE::GUILayoutNode::ApplySizeOptions(node, Options({VE::GUILayoutSizes::FixedWidth(width)}));
        return node;
    }
    static VE::GUILayoutContainer* Row(std::initializer_list<VE::GUILayoutNode*> children, float spacing = 0.0f)
    {
        VE::GUILayoutContainer* row = VE::GUILayoutContainer::New();
        // New containers are vertical, so a row has to be switched over while Column can use the
        // default.
        row->isVertical = false;
        row->spacing = spacing;
        for (VE::GUILayoutNode* child : children)
            VE::GUILayoutContainer::Add(row, child);
        return row;
    }
    static VE::GUILayoutContainer* Column(std::initializer_list<VE::GUILayoutNode*> children)
    {
        VE::GUILayoutContainer* column = VE::GUILayoutContainer::New();
        for (VE::GUILayoutNode* child : children)
            VE::GUILayoutContainer::Add(column, child);
        return column;
    }
    // The master event of display 0 has to be current before its type is written, because the type
    // goes into the record of whatever GetCurrent returns. BeginLayout then reads it to choose
    // between starting a new tree and returning the last one.
    static void MakeLayoutEventCurrent(int32_t type)
    {
        VE::Event::InternalMakeMasterEventCurrent(0);
        static_cast<InputEventRecord*>(VE::Event::GetCurrent()->m_NativeEvent)->rawType = type;
    }
};

TEST_F(IMGUILayout, ARowAddsGapsOfTheLargerMarginAndItsSpacing)
{
    Run(
        [&]
        {
            VE::GUILayoutNode* first = Fixed(50.0f, Style(0, 4));
            VE::GUILayoutNode* second = Fixed(30.0f, Style(6, 0));
            VE::GUILayoutContainer* row = Row({first, second}, 2.0f);
            VE::GUILayoutNode::ComputeWidth(row);
            // The gap between the two is the larger of the facing margins, 4 and 6, plus the
            // spacing of 2. That makes 50 + 8 + 30 = 88, and as both children are fixed the
            // maximum is the same.
            EXPECT_FLOAT_EQ(88.0f, row->childMinWidth);
            EXPECT_FLOAT_EQ(88.0f, row->childMaxWidth);
            // The second width leaves 112 points over. Neither child stretches, so they must come
            // out exactly where they do at 88.
            for (float width : {88.0f, 200.0f})
            {
                VE::GUILayoutNode::PlaceHorizontally(row, 7.0f, width);
                EXPECT_FLOAT_EQ(7.0f, first->rect.m_XMin);
                EXPECT_FLOAT_EQ(50.0f, first->rect.m_Width);
                // The row's start, the first child and the gap: 7 + 50 + 8.
                EXPECT_FLOAT_EQ(65.0f, second->rect.m_XMin);
                EXPECT_FLOAT_EQ(30.0f, second->rect.m_Width);
            }
        });
}

TEST_F(IMGUILayout, ABlankColumnTakesItsChildrensSmallestMarginAsItsOwn)
{
    Run(
        [&]
        {
            VE::GUILayoutNode* a = Node(10.0f, 10.0f, Style(4, 0));
            VE::GUILayoutNode* b = Node(10.0f, 10.0f, Style(8, 0));
            VE::GUILayoutContainer* column = Column({a, b});
            VE::GUILayoutNode::ComputeWidth(column);
            // The smaller of the children's left margins, 4 and 8, moves out to the column itself.
            EXPECT_EQ(4, VE::RectOffset::GetLeft(column->ownMargin));
            VE::GUILayoutNode::PlaceHorizontally(column, 20.0f, 100.0f);
            // The column's own margin is taken off and each child's is added again: the child with
            // the smallest margin lies on the column's edge at 20, the other 4 further in at 24.
            EXPECT_FLOAT_EQ(20.0f - 4.0f + 4.0f, a->rect.m_XMin);
            EXPECT_FLOAT_EQ(20.0f - 4.0f + 8.0f, b->rect.m_XMin);
        });
}

TEST_F(IMGUILayout, SizeOptionsKeepTheRangeConsistent)
{
    Run(
        [&]
        {
            VE::GUILayoutNode* node = Node(0.0f, 50.0f);
            // The node's range is 0 to 50. A value of 100 for kind 2 pushes the maximum up to 100,
            // so that the range does not turn inside out, and leaves the stretch at 1.
            VE::GUILayoutNode::ApplySizeOptions(node, Options({VE::GUILayoutSizes::Make(2, 100.0f, 0)}));
            EXPECT_FLOAT_EQ(100.0f, node->maxWidth);
            EXPECT_EQ(1, node->stretchWidth);
            // Kind 3 with 20 works from the other end: the minimum comes down to 20 along with the
            // maximum, and the node stops stretching.
            VE::GUILayoutNode::ApplySizeOptions(node, Options({VE::GUILayoutSizes::Make(3, 20.0f, 0)}));
            EXPECT_FLOAT_EQ(20.0f, node->minWidth);
            EXPECT_EQ(0, node->stretchWidth);

            VE::GUILayoutContainer* container = VE::GUILayoutContainer::New();
            VE::GUILayoutNode::ApplySizeOptions(container, Options({VE::GUILayoutSizes::FixedWidth(40.0f)}));
            // A fixed width already says how wide the container is, so only its width pass ignores
            // the padding. The height was not fixed and still counts it.
            EXPECT_TRUE(container->heightPassUsesPadding);
            EXPECT_FALSE(container->widthPassUsesPadding);
        });
}

TEST_F(IMGUILayout, BadOptionsRaiseTheRuntimesExceptions)
{
    VE::GUILayoutNode* node = nullptr;
    // The node is made in a run of its own, so an exception caught below can only come from
    // applying the options.
    Run([&] { node = Node(0.0f, 0.0f); });
    OzmirtObject* raised = RunAsManaged([&] { VE::GUILayoutNode::ApplySizeOptions(node, Options({nullptr})); });
    EXPECT_EQ("System.NullReferenceException", virelenginetest::ClassNameOf(raised));
    // A width option holding an int.
    raised = RunAsManaged(
        [&]
        {
            VE::GUILayoutSizeOption* wrong = VE::GUILayoutSizes::Make(6, 0.0f, 3);
            // Only the kind changes; the value is still the int 3. Reading it as a float raises an
            // exception instead of converting it.
            wrong->kind = 0;
            VE::GUILayoutNode::ApplySizeOptions(node, Options({wrong}));
        });
    EXPECT_EQ("System.InvalidCastException", virelenginetest::ClassNameOf(raised));
}

TEST_F(IMGUILayout, ARowShrinksToItsMinimumAndSharesWhatIsLeftByStretch)
{
    Run(
        [&]
        {
            VE::GUILayoutNode* a = Node(20.0f, 40.0f);
            VE::GUILayoutNode* b = Node(30.0f, 60.0f);
            VE::GUILayoutContainer* row = Row({a, b});
            VE::GUILayoutNode::ComputeWidth(row);
            // Each child counts for one unit of stretch, which is what the surplus is divided by
            // below.
            EXPECT_EQ(2, row->stretchSumX);
            // The minimums add up to 50, one more than the row is given. Children are never made
            // smaller than their minimum, so the content runs over by a point.
            VE::GUILayoutNode::PlaceHorizontally(row, 0.0f, 49.0f);
            EXPECT_FLOAT_EQ(20.0f, a->rect.m_Width);
            EXPECT_FLOAT_EQ(30.0f, b->rect.m_Width);
            // 40 points beyond the maximum, 20 per stretch unit.
            VE::GUILayoutNode::PlaceHorizontally(row, 0.0f, 140.0f);
            // The maximums of 40 and 60 fill 100 of the 140 points, and each child gets 20 on top
            // of its own.
            EXPECT_FLOAT_EQ(60.0f, a->rect.m_Width);
            EXPECT_FLOAT_EQ(80.0f, b->rect.m_Width);
            EXPECT_FLOAT_EQ(60.0f, b->rect.m_XMin);
        });
}

TEST_F(IMGUILayout, PlacedPositionsRoundHalvesToEven)
{
    Run(
        [&]
        {
            VE::GUILayoutNode* node = Fixed(5.0f, nullptr);
            VE::GUILayoutContainer* row = Row({node});
            VE::GUILayoutNode::ComputeWidth(row);
            // The value 10.5 is the telling one, since rounding halves up or away from zero would
            // both give 11. The negative case tells rounding to even, -2, from rounding away from
            // zero, -3.
            for (const auto& [x, placed] : {std::pair<float, float>{10.5f, 10.0f}, {11.5f, 12.0f}, {-2.5f, -2.0f}})
            {
                VE::GUILayoutNode::PlaceHorizontally(row, x, 5.0f);
                EXPECT_FLOAT_EQ(placed, node->rect.m_XMin) << x;
            }
        });
}

TEST_F(IMGUILayout, AScrollContainerNarrowerThanItsContentShowsABarAndKeepsItsWidth)
{
    Run(
        [&]
        {
            auto* scroll =
                reinterpret_cast<VE::GUIScrollContainer*>(ozmirt_object_new(VE::GUIScrollContainer::s_Class));
            VE::GUIScrollContainer::Construct(scroll);
            scroll->horizontalBarStyle = VE::GUIStyle::GetBlank();
            scroll->verticalBarStyle = VE::GUIStyle::GetBlank();
            VE::GUILayoutNode* content = Fixed(50.0f, nullptr);
            VE::GUILayoutContainer::Add(scroll, content);
            VE::GUILayoutNode::ComputeWidth(scroll);
            // The content's real minimum is kept aside, because the container's own minimum is cut
            // down to 32 on the next line and placing still needs the 50.
            EXPECT_FLOAT_EQ(50.0f, scroll->contentMinWidth);
            EXPECT_FLOAT_EQ(32.0f, scroll->minWidth) << "a scrolling axis asks for at most 32";
            // With 20 points for content that needs 50, the bar appears. The container keeps the
            // 20 it was given while the content is laid out over the full 50, which is the width
            // to scroll through.
            VE::GUILayoutNode::PlaceHorizontally(scroll, 0.0f, 20.0f);
            EXPECT_TRUE(scroll->showsHorizontalBar);
            EXPECT_FLOAT_EQ(20.0f, scroll->rect.m_Width);
            EXPECT_FLOAT_EQ(50.0f, scroll->viewWidth);
            EXPECT_FLOAT_EQ(50.0f, content->rect.m_Width);
        });
}

TEST_F(IMGUILayout, AnEmptyColumnKeepsItsRectangleAndMeasuresItsPadding)
{
    Run(
        [&]
        {
            VE::GUILayoutContainer* column = VE::GUILayoutContainer::New();
            VE::GUILayoutNode::SetStyle(column, Style(0, 0, 3));
            VE::GUILayoutNode::ComputeHeight(column);
            // There are no children to measure, so the height is just the padding above and below,
            // 3 + 3.
            EXPECT_FLOAT_EQ(6.0f, column->minHeight);
            EXPECT_FLOAT_EQ(6.0f, column->maxHeight);
            // The given 40 is more than the measured maximum of 6, and the column takes it all the
            // same.
            VE::GUILayoutNode::PlaceVertically(column, 12.0f, 40.0f);
            EXPECT_FLOAT_EQ(12.0f, column->rect.m_YMin);
            EXPECT_FLOAT_EQ(40.0f, column->rect.m_Height);
        });
}

TEST_F(IMGUILayout, AColumnStacksItsChildrenDownwards)
{
    Run(
        [&]
        {
            VE::GUILayoutNode* top = Node(10.0f, 10.0f);
            VE::GUILayoutNode* bottom = Node(10.0f, 10.0f);
            VE::GUILayoutContainer* column = Column({top, bottom});
            VE::GUILayoutNode::ComputeWidth(column);
            VE::GUILayoutNode::PlaceHorizontally(column, 0.0f, 100.0f);
            VE::GUILayoutNode::ComputeHeight(column);
            // Both children are 10 high and have no margins between them, so the second starts 10
            // below the first: at 15 when the column starts at 5.
            EXPECT_FLOAT_EQ(20.0f, column->minHeight);
            VE::GUILayoutNode::PlaceVertically(column, 5.0f, 20.0f);
            EXPECT_FLOAT_EQ(5.0f, top->rect.m_YMin);
            EXPECT_FLOAT_EQ(15.0f, bottom->rect.m_YMin);
            // The children's maximum is 10; it is the stretch that widens them to the column's
            // 100.
            EXPECT_FLOAT_EQ(100.0f, top->rect.m_Width) << "a stretching child fills the width";
        });
}

TEST_F(IMGUILayout, AFixedSizeWindowRootIsPlacedAtItsOwnPosition)
{
    Run(
        [&]
        {
            MakeLayoutEventCurrent(InputEventRecord::kLayout);
            VE::GUILayoutUtility::BeginWindowLayout(
                3, VE::GUIStyle::GetBlank(),
                Options({VE::GUILayoutSizes::FixedWidth(200.0f), VE::GUILayoutSizes::FixedHeight(100.0f)}));
            VE::GUILayoutContainer* root = VE::GUILayoutUtility::GetActiveState()->root;
            EXPECT_EQ(3, root->windowId);
            // A window's position is its own and does not come from the layout, so it is written
            // before the layout runs and must come through unchanged. Only the size is worked out,
            // here from the two fixed options.
            root->rect.m_XMin = 30.0f;
            root->rect.m_YMin = 40.0f;
            VE::GUILayoutUtility::LayoutToScreen();
            EXPECT_FLOAT_EQ(30.0f, root->rect.m_XMin);
            EXPECT_FLOAT_EQ(40.0f, root->rect.m_YMin);
            EXPECT_FLOAT_EQ(200.0f, root->rect.m_Width);
            EXPECT_FLOAT_EQ(100.0f, root->rect.m_Height);
        });
}

TEST_F(IMGUILayout, LaterPassesSeeTheTreeOfTheLastLayoutPass)
{
    Run(
        [&]
        {
            MakeLayoutEventCurrent(InputEventRecord::kLayout);
            VE::GUILayoutUtility::BeginLayout(77);
            VE::GUILayoutContainer* first = VE::GUILayoutUtility::GetActiveState()->root;
            // Type 7 stands for any later pass of the same owner. It must get the very tree the
            // layout pass built, since the controls look up their rectangles in it.
            MakeLayoutEventCurrent(7);
            VE::GUILayoutUtility::BeginLayout(77);
            EXPECT_EQ(first, VE::GUILayoutUtility::GetActiveState()->root);
            // Owner 78 has had no layout pass, and still must not be given the tree of 77.
            VE::GUILayoutUtility::BeginLayout(78);
            EXPECT_NE(first, VE::GUILayoutUtility::GetActiveState()->root) << "another owner, another tree";
            MakeLayoutEventCurrent(InputEventRecord::kLayout);
            VE::GUILayoutUtility::BeginLayout(77);
            VE::GUILayoutContainer* second = VE::GUILayoutUtility::GetActiveState()->root;
            // A new layout pass builds into another tree and does not write over the one in use;
            // the mouse press that follows then sees the new one.
            EXPECT_NE(first, second);
            MakeLayoutEventCurrent(InputEventRecord::kMouseDown);
            VE::GUILayoutUtility::BeginLayout(77);
            EXPECT_EQ(second, VE::GUILayoutUtility::GetActiveState()->root);
            // An empty screen tree lies at the origin, as wide as its padding at most.
            VE::GUILayoutUtility::LayoutToScreen();
            EXPECT_FLOAT_EQ(0.0f, second->rect.m_XMin);
            EXPECT_FLOAT_EQ(0.0f, second->rect.m_Width);
        });
}

TEST_F(IMGUILayout, ALayoutPassThatTakesAnOlderTreeAgainStartsItEmpty)
{
    Run(
        [&]
        {
            MakeLayoutEventCurrent(InputEventRecord::kLayout);
            VE::GUILayoutUtility::BeginLayout(91);
            VE::GUILayoutContainer* first = VE::GUILayoutUtility::GetActiveState()->root;
            // The child, direction, window id and width are all changed from what a fresh root
            // has, so that anything carried over into the third pass can be seen.
            VE::GUILayoutContainer::Add(first, Node(10.0f, 20.0f));
            first->isVertical = false;
            first->windowId = 4;
            first->rect.m_Width = 50.0f;
            // The event is still a layout, so each further BeginLayout starts another pass for
            // owner 91.
            VE::GUILayoutUtility::BeginLayout(91);
            VE::GUILayoutContainer* second = VE::GUILayoutUtility::GetActiveState()->root;
            EXPECT_EQ(1, first->entries->size) << "the last pass's tree is left as it was";
            VE::GUILayoutUtility::BeginLayout(91);
            VE::GUILayoutContainer* third = VE::GUILayoutUtility::GetActiveState()->root;
            // The third pass must not empty the second's tree, which is now the last one; it takes
            // the older tree and resets it.
            EXPECT_NE(second, third);
            EXPECT_EQ(0, third->entries->size);
            EXPECT_TRUE(third->isVertical);
            EXPECT_EQ(-1, third->windowId);
            EXPECT_FLOAT_EQ(0.0f, third->rect.m_Width);
            VE::Events::ManagedList* stack = VE::GUILayoutUtility::GetActiveState()->containerStack;
            // Three passes have begun without the stack growing: it starts again each time with
            // just the new root.
            ASSERT_EQ(1, stack->size);
            // The list holds plain object references, so the root is compared through its object
            // header.
            EXPECT_EQ(&third->header, VE::Events::ManagedListAt(stack, 0));
        });
}
} // namespace
