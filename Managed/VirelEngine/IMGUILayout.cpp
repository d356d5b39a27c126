// The layout tree of the immediate-mode GUI and its driver: nodes, containers and scroll
// containers measured bottom-up and placed top-down, first in x, then in y, and the per-owner
// trees kept from one layout pass to the later passes.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace VirelEngine
{
// The class pointers stay null until DeclareIMGUILayoutClasses fills them. IsA answers false for a
// null class, so a type test made before that finds no containers.
OzmirtClass* GUILayoutNode::s_Class = nullptr;
OzmirtClass* GUILayoutContainer::s_Class = nullptr;
OzmirtClass* GUILayoutContainer::s_ListClass = nullptr;
OzmirtClass* GUIScrollContainer::s_Class = nullptr;
OzmirtClass* GUILayoutSizeOption::s_Class = nullptr;
OzmirtClass* GUILayoutSizeOption::s_KindClass = nullptr;
OzmirtClass* GUILayoutSizes::s_Class = nullptr;
OzmirtClass* GUILayoutState::s_Class = nullptr;
OzmirtClass* GUILayoutUtility::s_Class = nullptr;

namespace
{
const InternalCall<void(int32_t, Rect*)> s_GetWindowRect(
    "VirelEngine.GUILayoutUtility::INTERNAL_CALL_Internal_GetWindowRect(System.Int32,VirelEngine.Rect&)");
const InternalCall<void(int32_t, Rect*)>
    s_MoveWindow("VirelEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow(System.Int32,VirelEngine.Rect&)");

// The kind of a size option also fixes the boxed type of its value: Int32 for the two stretch
// kinds and the spacing, Single for the rest. A kind outside this list reaches the default
// branches and changes nothing.
enum LayoutOptionKind : int32_t
{
    kFixedWidth = 0,
    kFixedHeight = 1,
    kMinWidth = 2,
    kMaxWidth = 3,
    kMinHeight = 4,
    kMaxHeight = 5,
    kStretchWidth = 6,
    kStretchHeight = 7,
    kSpacing = 13,
};

// The event type in which trees are rebuilt. In passes of another type, BeginLayout and
// BeginWindowLayout reuse the trees kept in the owner's state.
constexpr int32_t kLayoutEventType = 8;

// The node's indentation depth for ToString.
struct NodeStatics
{
    int32_t indentLevel;
};

// The static data block of GUILayoutUtility. Its size and the field offsets are registered in
// DeclareIMGUILayoutClasses, so a field added here that scripts or the collector should see needs
// an AddField there too.
struct UtilityStatics
{
    GUILayoutState* activeState;
    GUIStyle* spacerStyle;
};

// The states of scripts and windows; the collector sees them through the handles.
std::map<int32_t, int32_t>& StateHandles(bool isWindow)
{
    // Two maps from owner id to collector handle, because a script and a window may carry the same
    // number and must not share a state.
    static std::map<int32_t, int32_t> s_Scripts;
    static std::map<int32_t, int32_t> s_Windows;
    return isWindow ? s_Windows : s_Scripts;
}

// The state selected last, by the handle the maps keep: a GUI pass selects its owner's state at
// its begin and again at its end, and the second time needs no search.
struct LastSelection
{
    // The handle is a copy of the one in the map. Whoever frees the map's handles has to reset
    // this record as well, as ReleaseIMGUILayoutStatics does.
    bool valid = false;
    bool isWindow = false;
    int32_t id = 0;
    uint32_t handle = 0;
};
LastSelection& LastSelected()
{
    static LastSelection s_Last;
    return s_Last;
}

// Initialises the class before its data is read, so that the static constructor has run. For
// GUILayoutUtility this is what makes activeState available on first use.
template <typename Statics> Statics* StaticsOf(OzmirtClass* klass)
{
    ozmirt::EnsureClassInitialized(klass);
    return static_cast<Statics*>(ozmirt_class_get_static_data(klass));
}

// Compares the exact class first and walks the base classes only when that fails. A null object or
// an undeclared class counts as no match.
bool IsA(const void* object, OzmirtClass* klass)
{
    if (object == nullptr || klass == nullptr)
        return false;
    OzmirtClass* actual = ozmirt_object_get_class(static_cast<OzmirtObject*>(const_cast<void*>(object)));
    return actual == klass || ozmirt_class_is_subclass_of(actual, klass, 0) != 0;
}

// A scroll container passes this test too, since its class derives from the container class. Code
// that treats the two differently has to ask AsScroll first.
GUILayoutContainer* AsContainer(GUILayoutNode* node)
{
    return IsA(node, GUILayoutContainer::s_Class) ? static_cast<GUILayoutContainer*>(node) : nullptr;
}

GUIScrollContainer* AsScroll(GUILayoutNode* node)
{
    return IsA(node, GUIScrollContainer::s_Class) ? static_cast<GUIScrollContainer*>(node) : nullptr;
}

// A spacer is recognised by the identity of its style object, not by its contents. Until
// GetSpacerStyle has made that object, no node counts as a spacer.
bool IsSpacer(const GUILayoutNode* node)
{
    const GUIStyle* spacer = StaticsOf<UtilityStatics>(GUILayoutUtility::s_Class)->spacerStyle;
    return spacer != nullptr && node->style == spacer;
}

// Also a test of identity: a style with the same settings as the blank one still counts as a style
// of its own and gets padding.
bool IsBlank(const GUIStyle* style)
{
    return style == GUIStyle::GetBlank();
}

// A snapshot of the four sides of a RectOffset. The sums go through unsigned arithmetic, so an
// overflow wraps round instead of being undefined.
struct Sides
{
    int32_t left, right, top, bottom;
    int32_t Horizontal() const { return int32_t(uint32_t(left) + uint32_t(right)); }
    int32_t Vertical() const { return int32_t(uint32_t(top) + uint32_t(bottom)); }
};

// Raises the managed NullReferenceException here, before the getters are called with a null
// offset.
Sides SidesOf(RectOffset* offset)
{
    if (offset == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return Sides{RectOffset::GetLeft(offset), RectOffset::GetRight(offset), RectOffset::GetTop(offset),
                 RectOffset::GetBottom(offset)};
}

Sides MarginOf(GUILayoutNode* node)
{
    return SidesOf(GUILayoutNode::GetMarginOf(node));
}

Sides PaddingOf(GUIStyle* style)
{
    return SidesOf(GUIStyle::GetPadding(style));
}

// The lower bound is tested first and wins when the bounds are crossed: Clamp(5, 10, 0) gives 10.
float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

float Clamp01(float v)
{
    return Clamp(v, 0.0f, 1.0f);
}

// The fraction is limited to 0..1, so the result stays between a and b even when the caller has
// more or less room than both.
float Lerp(float a, float b, float t)
{
    return a + (b - a) * Clamp01(t);
}

// Halves to the even neighbour.
float RoundToEven(float v)
{
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4; the result follows the mode
    // set for the thread.
    return std::nearbyint(v);
}

int32_t ChildCount(const GUILayoutContainer* container)
{
    return container->entries != nullptr ? container->entries->size : 0;
}

// Does no range check of its own; callers keep the index below ChildCount, which is 0 when there
// is no list.
GUILayoutNode* ChildAt(const GUILayoutContainer* container, int32_t index)
{
    return reinterpret_cast<GUILayoutNode*>(Events::ManagedListAt(container->entries, index));
}

// The boxed class must match exactly and no number is converted: a boxed Int32 in a width option
// raises InvalidCastException, as does a null value.
template <typename T> T ValueOf(const GUILayoutSizeOption* option, OzmirtClass* expected)
{
    if (option->value == nullptr || ozmirt_object_get_class(option->value) != expected)
        ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
    return *static_cast<const T*>(ozmirt_object_unbox(option->value));
}

GUILayoutSizeOption* OptionAt(OzmirtArray* options, int32_t index)
{
    GUILayoutSizeOption* option =
        *static_cast<GUILayoutSizeOption**>(ozmirt_array_addr(options, int32_t(sizeof(void*)), uint32_t(index)));
    if (option == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return option;
}

// ---- The axes. One pass measures or places one axis; the container code is written once for
// both, with the fields of the axis picked here.

struct Axis
{
    // True for the width pass, false for the height pass. The accessors below return references,
    // so writing through them changes the node itself.
    bool horizontal;

    float& Min(GUILayoutNode* n) const { return horizontal ? n->minWidth : n->minHeight; }
    float& Max(GUILayoutNode* n) const { return horizontal ? n->maxWidth : n->maxHeight; }
    int32_t& Stretch(GUILayoutNode* n) const { return horizontal ? n->stretchWidth : n->stretchHeight; }
    int32_t& StretchSum(GUILayoutContainer* c) const { return horizontal ? c->stretchSumX : c->stretchSumY; }
    float& ChildMin(GUILayoutContainer* c) const { return horizontal ? c->childMinWidth : c->childMinHeight; }
    float& ChildMax(GUILayoutContainer* c) const { return horizontal ? c->childMaxWidth : c->childMaxHeight; }
    // When set, even a container with the blank style keeps the space at its edges as padding
    // instead of handing it out as its own margin.
    bool UsesPadding(GUILayoutContainer* c) const
    {
        return horizontal ? c->widthPassUsesPadding : c->heightPassUsesPadding;
    }
    int32_t Lead(const Sides& s) const { return horizontal ? s.left : s.top; }
    int32_t Trail(const Sides& s) const { return horizontal ? s.right : s.bottom; }
    int32_t Both(const Sides& s) const { return horizontal ? s.Horizontal() : s.Vertical(); }
    float Fixed(GUIStyle* style) const
    {
        return horizontal ? GUIStyle::GetFixedWidth(style) : GUIStyle::GetFixedHeight(style);
    }
    bool StyleStretches(GUIStyle* style) const
    {
        return horizontal ? GUIStyle::GetStretchWidth(style) : GUIStyle::GetStretchHeight(style);
    }
    // Whether the container stacks its children along this axis (sums them) or across it.
    bool Stacks(GUILayoutContainer* c) const { return horizontal ? !c->isVertical : c->isVertical; }
    // Goes through GUILayoutNode rather than straight to ContainerCompute, so that a nested scroll
    // container gets its own measuring.
    void Compute(GUILayoutNode* n) const
    {
        if (horizontal)
            GUILayoutNode::ComputeWidth(n);
        else
            GUILayoutNode::ComputeHeight(n);
    }
    void Place(GUILayoutNode* n, float position, float size) const
    {
        if (horizontal)
            GUILayoutNode::PlaceHorizontally(n, position, size);
        else
            GUILayoutNode::PlaceVertically(n, position, size);
    }
    // Writes just the two sides of this axis; the other two keep what the other pass or the style
    // put there.
    void SetOwnMargin(GUILayoutContainer* c, int32_t lead, int32_t trail) const
    {
        static const InternalCall<void(RectOffset*, int32_t)> kSetLeft(
            "VirelEngine.RectOffset::set_left(System.Int32)");
        static const InternalCall<void(RectOffset*, int32_t)> kSetRight(
            "VirelEngine.RectOffset::set_right(System.Int32)");
        static const InternalCall<void(RectOffset*, int32_t)> kSetTop("VirelEngine.RectOffset::set_top(System.Int32)");
        static const InternalCall<void(RectOffset*, int32_t)> kSetBottom(
            "VirelEngine.RectOffset::set_bottom(System.Int32)");
        if (horizontal)
        {
            kSetLeft(c->ownMargin, lead);
            kSetRight(c->ownMargin, trail);
        }
        else
        {
            kSetTop(c->ownMargin, lead);
            kSetBottom(c->ownMargin, trail);
        }
    }
};

// Measures one axis bottom-up: the children first, then the container's minimum, maximum and
// stretch from their sums or maxima. The child totals and the stretch sum are kept in the
// container, because ContainerPlace shares out the room by them later.
void ContainerCompute(GUILayoutContainer* c, const Axis& axis)
{
    GUIStyle* style = c->style;
    const int32_t count = ChildCount(c);
    if (count == 0)
    {
        // An empty container is as large as its padding. This return skips the fixed size and the
        // stretching, and replaces a minimum or maximum set before.
        axis.Min(c) = axis.Max(c) = float(axis.Both(PaddingOf(style)));
        return;
    }
    int32_t lead = 0;
    int32_t trail = 0;
    float& childMin = axis.ChildMin(c);
    float& childMax = axis.ChildMax(c);
    // The totals are references into the container, so they have to be cleared before each
    // measuring or the previous pass would be added in.
    childMin = childMax = 0.0f;
    int32_t& stretchSum = axis.StretchSum(c);
    stretchSum = 0;
    bool first = true;
    if (axis.Stacks(c))
    {
        // The trailing margin of the last child that was not a spacer. Neighbouring margins
        // overlap: the gap between two children is the larger of the two, not their sum.
        int32_t last = 0;
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutNode* child = ChildAt(c, i);
            axis.Compute(child);
            const Sides m = MarginOf(child);
            if (!IsSpacer(child))
            {
                // The first child opens no gap, because its leading margin becomes the container's
                // padding or margin. With margins 4/4 and 6/2, minimums 50 and 30 and a spacing of
                // 3, the sum is 53 + 6 + 33 = 92, and 89 once the surplus spacing is taken off.
                const int32_t gap = first ? 0 : std::max(last, axis.Lead(m));
                first = false;
                childMin += float(gap) + (axis.Min(child) + c->spacing);
                childMax += float(gap) + (axis.Max(child) + c->spacing);
                last = axis.Trail(m);
            }
            else
            {
                // A spacer adds its bare size, with neither margin nor spacing, and leaves last
                // alone, so the margins on its two sides still overlap across it.
                childMin += axis.Min(child);
                childMax += axis.Max(child);
            }
            stretchSum += axis.Stretch(child);
        }
        // Each child that is not a spacer brought one spacing with it, but spacing belongs between
        // children, so one is taken off.
        childMin -= c->spacing;
        childMax -= c->spacing;
        lead = axis.Lead(MarginOf(ChildAt(c, 0)));
        trail = last;
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutNode* child = ChildAt(c, i);
            axis.Compute(child);
            const Sides m = MarginOf(child);
            if (!IsSpacer(child))
            {
                if (first)
                {
                    // Across the stacking, the container's edges follow the smallest margins found
                    // on either side.
                    lead = axis.Lead(m);
                    trail = axis.Trail(m);
                    first = false;
                }
                else
                {
                    lead = std::min(axis.Lead(m), lead);
                    trail = std::min(axis.Trail(m), trail);
                }
                // Across the stacking, the width pass adds each child's margins; the height pass
                // of a row takes the children's own heights.
                const float margins = axis.horizontal ? float(axis.Both(m)) : 0.0f;
                // The largest child decides. In the width pass, minimums of 50 with margins 4/4
                // and 30 with 6/2 give 58 and 38, so childMin is 58.
                childMin = std::max(axis.Min(child) + margins, childMin);
                childMax = std::max(axis.Max(child) + margins, childMax);
            }
            stretchSum += axis.Stretch(child);
        }
        if (axis.horizontal)
        {
            // The smallest margins are applied outside the children further down, so they come off
            // here to avoid counting them twice: 58 less 4 and 2 leaves 52.
            childMin -= float(lead + trail);
            childMax -= float(lead + trail);
        }
    }

    float padLead = 0.0f;
    float padTrail = 0.0f;
    // A container with a visible style, or one told to use padding, absorbs its children's edge
    // margins: the larger of padding and margin counts. With a padding of 10 and a margin of 4 the
    // edge is 10.
    if (!IsBlank(style) || axis.UsesPadding(c))
    {
        const Sides pad = PaddingOf(style);
        padLead = float(std::max(axis.Lead(pad), lead));
        padTrail = float(std::max(axis.Trail(pad), trail));
    }
    else
        axis.SetOwnMargin(c, lead, trail);
    float& minSize = axis.Min(c);
    float& maxSize = axis.Max(c);
    // A minimum that is already set, by an option for example, is a floor: content can raise it
    // but not lower it.
    minSize = std::max(minSize, childMin + padLead + padTrail);
    // A maximum of 0 means that none was set, so it comes from the children and the container
    // inherits their stretching. The value written here is no longer 0 as a rule, so measuring the
    // same container again without a reset takes the other branch and turns its stretching off.
    if (maxSize == 0.0f)
    {
        axis.Stretch(c) += stretchSum + (axis.StyleStretches(style) ? 1 : 0);
        maxSize = childMax + padLead + padTrail;
    }
    else
        axis.Stretch(c) = 0;
    // Keeps the maximum from falling below the minimum when the content needs more than a set
    // maximum allows.
    maxSize = std::max(maxSize, minSize);
    // A fixed size in the style comes last and overrides options and content alike; 0 stands for
    // no fixed size.
    const float fixedSize = axis.Fixed(style);
    if (fixedSize != 0.0f)
    {
        minSize = maxSize = fixedSize;
        axis.Stretch(c) = 0;
    }
}

// Stores the position and size of one axis and leaves the other as it is, so the two passes can
// run one after the other on the same rectangle.
void NodePlace(GUILayoutNode* node, const Axis& axis, float position, float size)
{
    if (axis.horizontal)
    {
        node->rect.m_XMin = position;
        node->rect.m_Width = size;
    }
    else
    {
        node->rect.m_YMin = position;
        node->rect.m_Height = size;
    }
}

// Hands the given room to the children along one axis. It relies on the child totals
// ContainerCompute left for the same axis, so measuring has to come first.
void ContainerPlace(GUILayoutContainer* c, const Axis& axis, float position, float size)
{
    NodePlace(c, axis, position, size);
    const int32_t count = ChildCount(c);
    if (!axis.horizontal && count == 0)
        return;
    // The container's own rectangle has been stored by now; from here on position is the origin
    // for the children, which is 0 if they count from the container's corner.
    if (c->localCoords)
        position = 0.0f;
    GUIStyle* style = c->style;
    const bool blank = IsBlank(style);
    if (!axis.Stacks(c))
    {
        // Every child across the full size.
        if (!blank)
        {
            const Sides pad = PaddingOf(style);
            for (int32_t i = 0; i < count; ++i)
            {
                GUILayoutNode* child = ChildAt(c, i);
                const Sides m = MarginOf(child);
                // Margin and padding overlap here as they did in measuring. For a size of 200,
                // padding 10/10 and margins 4/12, the child starts at 10 and is 200 - 12 - 10 =
                // 178 wide.
                const float lead = float(std::max(axis.Lead(m), axis.Lead(pad)));
                const float childSize = size - float(std::max(axis.Trail(m), axis.Trail(pad))) - lead;
                // A stretching child takes the whole room, even beyond its maximum; the others are
                // held between their minimum and maximum.
                axis.Place(child, position + lead,
                           axis.Stretch(child) != 0 ? childSize : Clamp(childSize, axis.Min(child), axis.Max(child)));
            }
        }
        else
        {
            // The own margin was taken from the children, so it is added back and each child's
            // full margins are measured from the outer edge. At position 4 and size 194 with
            // margins 4/2, start is 0 and full is 200; a child with margins 6/2 lands at 6 and is
            // 192 wide.
            const Sides own = MarginOf(c);
            const float start = position - float(axis.Lead(own));
            const float full = size + float(axis.Both(own));
            for (int32_t i = 0; i < count; ++i)
            {
                GUILayoutNode* child = ChildAt(c, i);
                const Sides m = MarginOf(child);
                const float childSize = full - float(axis.Both(m));
                axis.Place(child, start + float(axis.Lead(m)),
                           axis.Stretch(child) != 0 ? childSize : Clamp(childSize, axis.Min(child), axis.Max(child)));
            }
        }
        return;
    }

    if (!blank)
    {
        const Sides pad = PaddingOf(style);
        float lead = float(axis.Lead(pad));
        float trail = float(axis.Trail(pad));
        if (count > 0)
        {
            // The outermost children's margins overlap with the padding, so the larger of the two
            // is kept free at each end.
            lead = std::max(lead, float(axis.Lead(MarginOf(ChildAt(c, 0)))));
            trail = std::max(trail, float(axis.Trail(MarginOf(ChildAt(c, count - 1)))));
        }
        position += lead;
        size -= trail + lead;
    }
    const float available = size - c->spacing * float(count - 1);
    const float childMin = axis.ChildMin(c);
    const float childMax = axis.ChildMax(c);
    // How far the children grow from minimum to maximum. For totals of 100 and 200 with 150
    // available, scale is 0.5 and each child gets the midpoint of its own range. Equal totals keep
    // scale at 0, which avoids a division by zero.
    float scale = 0.0f;
    if (childMin != childMax)
        scale = Clamp01((available - childMin) / (childMax - childMin));
    // Room beyond all maximums goes to the stretching children by weight. With 260 available, a
    // maximum of 200 and a stretch sum of 3, extra is 20, so a child with stretch 2 gains 40.
    float extra = 0.0f;
    const int32_t stretchSum = axis.StretchSum(c);
    if (available > childMax && stretchSum > 0)
        extra = (available - childMax) / float(stretchSum);
    int32_t last = 0;
    bool first = true;
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutNode* child = ChildAt(c, i);
        const float childSize = Lerp(axis.Min(child), axis.Max(child), scale) + extra * float(axis.Stretch(child));
        if (!IsSpacer(child))
        {
            const Sides m = MarginOf(child);
            // The first child's leading margin is already part of the padding or of the
            // container's own margin, so it adds nothing here. Later gaps are the larger of the
            // two margins that meet.
            const int32_t lead = first ? 0 : axis.Lead(m);
            first = false;
            position += float(last > lead ? last : lead);
            last = axis.Trail(m);
        }
        // Only the values handed to the child are rounded. The running position keeps its
        // fraction, so errors do not add up: children of 33.3 start at 0, 33 and 67.
        axis.Place(child, RoundToEven(position), RoundToEven(childSize));
        position += childSize + c->spacing;
    }
}

// Measures the content as if nothing had been set, remembers that as the content size, and then
// gives the scroll view limits of its own, since it may be smaller than what it shows.
void ScrollComputeWidth(GUIScrollContainer* s)
{
    const float beforeMin = s->minWidth;
    const float beforeMax = s->maxWidth;
    // ContainerCompute reads a maximum of 0 as unset, so clearing both makes it work from the
    // children. The values from before are put back further down.
    if (s->scrollsHorizontally)
        s->minWidth = s->maxWidth = 0.0f;
    ContainerCompute(s, Axis{true});
    s->contentMinWidth = s->minWidth;
    s->contentMaxWidth = s->maxWidth;
    if (s->scrollsHorizontally)
    {
        // A view that scrolls may shrink to 32 whatever its content needs. A content minimum of
        // 500 gives 32, one of 20 stays 20, and a minimum set before replaces either.
        if (s->minWidth > 32.0f)
            s->minWidth = 32.0f;
        if (beforeMin != 0.0f)
            s->minWidth = beforeMin;
        // A maximum set before also ends the stretching that the content may have brought in.
        if (beforeMax != 0.0f)
        {
            s->maxWidth = beforeMax;
            s->stretchWidth = 0;
        }
    }
}

// The room a vertical bar takes from the content: its fixed width and the left margin that parts
// it from the content. BarHeight does the same with the top margin.
float BarWidth(GUIStyle* style)
{
    return GUIStyle::GetFixedWidth(style) + float(SidesOf(GUIStyle::GetMargin(style)).left);
}

float BarHeight(GUIStyle* style)
{
    return GUIStyle::GetFixedHeight(style) + float(SidesOf(GUIStyle::GetMargin(style)).top);
}

// Places the children over the width the content needs, while the rectangle keeps the width the
// parent gave. It also decides whether the horizontal bar shows, which ScrollComputeHeight reads,
// so it has to run before the height pass.
void ScrollPlaceHorizontally(GUIScrollContainer* s, float x, float width)
{
    const float contentWidth = s->showsVerticalBar ? width - BarWidth(s->verticalBarStyle) : width;
    if (s->scrollsHorizontally && contentWidth < s->contentMinWidth)
    {
        // With a width of 300 and a content minimum of 500, the children are spread over 500,
        // viewWidth becomes 500 and the rectangle is set back to 300.
        s->showsHorizontalBar = true;
        s->minWidth = s->contentMinWidth;
        s->maxWidth = s->contentMaxWidth;
        ContainerPlace(s, Axis{true}, x, s->contentMinWidth);
        // ContainerPlace has just stored the content width in the rectangle, so the visible width
        // is written again afterwards. The other branch does the same, because its content width
        // may lack the vertical bar.
        s->rect.m_Width = width;
        s->viewWidth = s->contentMinWidth;
    }
    else
    {
        s->showsHorizontalBar = false;
        if (s->scrollsHorizontally)
        {
            s->minWidth = s->contentMinWidth;
            s->maxWidth = s->contentMaxWidth;
        }
        ContainerPlace(s, Axis{true}, x, contentWidth);
        s->rect.m_Width = width;
        s->viewWidth = contentWidth;
    }
}

// The counterpart of ScrollComputeWidth, with one addition: a horizontal bar that shows takes
// height of its own.
void ScrollComputeHeight(GUIScrollContainer* s)
{
    const float beforeMin = s->minHeight;
    const float beforeMax = s->maxHeight;
    if (s->scrollsVertically)
        s->minHeight = s->maxHeight = 0.0f;
    ContainerCompute(s, Axis{false});
    // The content heights are taken before the bar is added, since ScrollPlaceVertically takes the
    // bar off the given height and compares the rest with the bare content.
    s->contentMinHeight = s->minHeight;
    s->contentMaxHeight = s->maxHeight;
    if (s->showsHorizontalBar)
    {
        const float bar = BarHeight(s->horizontalBarStyle);
        s->minHeight += bar;
        s->maxHeight += bar;
    }
    if (s->scrollsVertically)
    {
        if (s->minHeight > 32.0f)
            s->minHeight = 32.0f;
        if (beforeMin != 0.0f)
            s->minHeight = beforeMin;
        if (beforeMax != 0.0f)
        {
            s->maxHeight = beforeMax;
            s->stretchHeight = 0;
        }
    }
}

// Places the children over the content's height when it exceeds the room, and over the room
// otherwise. A view that turns out to need vertical scrolling may have its width laid out a second
// time.
void ScrollPlaceVertically(GUIScrollContainer* s, float y, float height)
{
    float contentHeight = height;
    if (s->showsHorizontalBar)
        contentHeight -= BarHeight(s->horizontalBarStyle);
    if (s->scrollsVertically && contentHeight < s->contentMinHeight)
    {
        // Without a bar so far, the width pass gave the content the full width, but a vertical bar
        // is now needed. The content is placed again in the narrower room, though never below its
        // minimum: a width of 300 and a bar of 16 give 284, or 290 if the content needs 290.
        if (!s->showsHorizontalBar && !s->showsVerticalBar)
        {
            s->viewWidth = s->rect.m_Width - BarWidth(s->verticalBarStyle);
            if (s->viewWidth < s->contentMinWidth)
                s->viewWidth = s->contentMinWidth;
            const float width = s->rect.m_Width;
            GUILayoutNode::PlaceHorizontally(s, s->rect.m_XMin, s->viewWidth);
            // Other widths can mean other heights, so the heights are measured again. This renews
            // contentMinHeight, which the lines below use; the rectangle's width is put back
            // because placing narrowed it.
            GUILayoutNode::ComputeHeight(s);
            s->rect.m_Width = width;
        }
        // The limits are swapped for the content's only while the children are placed. Put back
        // afterwards, they still describe the view and not its content.
        const float keptMin = s->minHeight;
        const float keptMax = s->maxHeight;
        s->minHeight = s->contentMinHeight;
        s->maxHeight = s->contentMaxHeight;
        ContainerPlace(s, Axis{false}, y, s->contentMinHeight);
        s->minHeight = keptMin;
        s->maxHeight = keptMax;
        s->rect.m_Height = height;
        s->viewHeight = s->contentMinHeight;
    }
    else
    {
        if (s->scrollsVertically)
        {
            s->minHeight = s->contentMinHeight;
            s->maxHeight = s->contentMaxHeight;
        }
        ContainerPlace(s, Axis{false}, y, contentHeight);
        s->rect.m_Height = height;
        s->viewHeight = contentHeight;
    }
}

// A style stretches a node on an axis only if it has no fixed size there. The sizes of the node
// itself are not touched; a container picks up the fixed size when it is measured.
void NodeAdoptStyle(GUILayoutNode* self, GUIStyle* style)
{
    self->stretchWidth = (GUIStyle::GetFixedWidth(style) == 0.0f && GUIStyle::GetStretchWidth(style)) ? 1 : 0;
    self->stretchHeight = (GUIStyle::GetFixedHeight(style) == 0.0f && GUIStyle::GetStretchHeight(style)) ? 1 : 0;
    self->style = style;
}

// Applies the options in array order, so a later one can overrule an earlier one. On a node
// starting at 0/0, minimum 100 followed by maximum 80 ends at 80/80, while the reverse order ends
// at 100/100.
void NodeApplySizeOptions(GUILayoutNode* self, OzmirtArray* options)
{
    if (options == nullptr)
        return;
    OzmirtClass* single = ozmirt::CorlibClass("System", "Single");
    OzmirtClass* int32 = ozmirt::CorlibClass("System", "Int32");
    const int32_t count = int32_t(ozmirt_array_length(options));
    for (int32_t i = 0; i < count; ++i)
    {
        const GUILayoutSizeOption* option = OptionAt(options, i);
        switch (option->kind)
        {
        case kFixedWidth:
            // A fixed size sets both limits to the same value and ends stretching, so the node has
            // no range left to grow in.
            self->minWidth = self->maxWidth = ValueOf<float>(option, single);
            self->stretchWidth = 0;
            break;
        case kFixedHeight:
            self->minHeight = self->maxHeight = ValueOf<float>(option, single);
            self->stretchHeight = 0;
            break;
        case kMinWidth:
            self->minWidth = ValueOf<float>(option, single);
            // The limit set last pulls the other one along, so the pair does not cross. A minimum
            // leaves the stretch flag alone, while a maximum clears it.
            if (self->minWidth > self->maxWidth)
                self->maxWidth = self->minWidth;
            break;
        case kMaxWidth:
            self->maxWidth = ValueOf<float>(option, single);
            if (self->maxWidth < self->minWidth)
                self->minWidth = self->maxWidth;
            self->stretchWidth = 0;
            break;
        case kMinHeight:
            self->minHeight = ValueOf<float>(option, single);
            if (self->minHeight > self->maxHeight)
                self->maxHeight = self->minHeight;
            break;
        case kMaxHeight:
            self->maxHeight = ValueOf<float>(option, single);
            if (self->maxHeight < self->minHeight)
                self->minHeight = self->maxHeight;
            self->stretchHeight = 0;
            break;
        case kStretchWidth:
            self->stretchWidth = ValueOf<int32_t>(option, int32);
            break;
        case kStretchHeight:
            self->stretchHeight = ValueOf<int32_t>(option, int32);
            break;
        default:
            break;
        }
    }
    // Covers limits the node had before the options came. A maximum of 0 is left alone, because it
    // stands for unset and raising it would stop a container from sizing itself by its children.
    if (self->maxWidth != 0.0f && self->maxWidth < self->minWidth)
        self->maxWidth = self->minWidth;
    if (self->maxHeight != 0.0f && self->maxHeight < self->minHeight)
        self->maxHeight = self->minHeight;
}

// A second walk over the same array, after the one for plain nodes, picks up what only containers
// know: the padding flags and the spacing.
void ContainerApplySizeOptions(GUILayoutContainer* self, OzmirtArray* options)
{
    if (options == nullptr)
        return;
    NodeApplySizeOptions(self, options);
    const int32_t count = int32_t(ozmirt_array_length(options));
    for (int32_t i = 0; i < count; ++i)
    {
        const GUILayoutSizeOption* option = OptionAt(options, i);
        switch (option->kind)
        {
        case kFixedWidth:
        case kMinWidth:
        case kMaxWidth:
            // The flags cross the axes: a width option sets the one the height pass reads, and a
            // height option sets the one the width pass reads. ContainerCompute looks at them when
            // the style is blank.
            self->heightPassUsesPadding = true;
            break;
        case kFixedHeight:
        case kMinHeight:
        case kMaxHeight:
            self->widthPassUsesPadding = true;
            break;
        case kSpacing:
            // The spacing is boxed as Int32 but kept as a float, since it enters the size sums
            // directly.
            self->spacing = float(ValueOf<int32_t>(option, ozmirt::CorlibClass("System", "Int32")));
            break;
        default:
            break;
        }
    }
}

// Copies the converted bytes into a std::string before freeing them; a null text gives an empty
// string.
std::string Utf8(OzmirtString* text)
{
    if (text == nullptr)
        return std::string();
    char* bytes = ozmirt_string_to_utf8(text);
    std::string result = bytes != nullptr ? bytes : "";
    ozmirt_free(bytes);
    return result;
}

// One line for one node: indentation, style name, class name, the rectangle as start and end on
// each axis, and the limits, with a plus sign where the node stretches. Text beyond 255 characters
// is cut off by the buffer size, which a long style name can bring about.
std::string NodeText(GUILayoutNode* self)
{
    const int32_t indent = StaticsOf<NodeStatics>(GUILayoutNode::s_Class)->indentLevel;
    std::string text(size_t(std::max(indent, 0)), ' ');
    const std::string styleName = self->style != nullptr ? Utf8(GUIStyle::GetName(self->style)) : "NULL";
    char buffer[256];
    snprintf(buffer, sizeof(buffer), "%s %s [%g - %g]x[%g - %g] w: %g-%g%s, h: %g-%g%s", styleName.c_str(),
             ozmirt_class_get_name(ozmirt_object_get_class(&self->header)), self->rect.m_XMin,
             self->rect.m_XMin + self->rect.m_Width, self->rect.m_YMin, self->rect.m_YMin + self->rect.m_Height,
             self->minWidth, self->maxWidth, self->stretchWidth != 0 ? "+" : "", self->minHeight, self->maxHeight,
             self->stretchHeight != 0 ? "+" : "");
    return text + buffer;
}

// Walks the tree depth first. The depth lives in the class's static data, so the nested calls and
// NodeText see the same level without passing it on.
std::string TreeText(GUILayoutNode* self)
{
    GUILayoutContainer* container = AsContainer(self);
    if (container == nullptr)
        return NodeText(self);
    NodeStatics* statics = StaticsOf<NodeStatics>(GUILayoutNode::s_Class);
    char buffer[64];
    snprintf(buffer, sizeof(buffer), ", MinSize: %g {\n", container->childMinHeight);
    std::string text = NodeText(self) + buffer;
    // Raised after the container's own line is made and lowered before its closing brace, so both
    // stand at the same indentation and the children four columns further in.
    statics->indentLevel += 4;
    for (int32_t i = 0; i < ChildCount(container); ++i)
        text += TreeText(ChildAt(container, i)) + "\n";
    statics->indentLevel -= 4;
    text += std::string(size_t(std::max(statics->indentLevel, 0)), ' ') + "}";
    return text;
}

GUILayoutState* NewState()
{
    auto* state = reinterpret_cast<GUILayoutState*>(ozmirt_object_new(GUILayoutState::s_Class));
    if (state != nullptr)
        GUILayoutState::Construct(state);
    return state;
}

void UtilityStaticConstructor()
{
    // Reads the static data directly instead of through StaticsOf, because this runs as the
    // class's static constructor, while the initialisation StaticsOf would ask for is still under
    // way.
    UtilityStatics* statics = static_cast<UtilityStatics*>(ozmirt_class_get_static_data(GUILayoutUtility::s_Class));
    // The active state is an object of its own and not one from the maps. CopyIntoActive later
    // points it at the trees of the selected owner.
    statics->activeState = NewState();
}

// Layout works in points, not pixels: 1920 pixels at 2 pixels per point are 960 points.
float ScreenWidthInPoints()
{
    return float(Screen::GetWidth()) / GUIUtility::GetPixelsPerPoint();
}

float ScreenHeightInPoints()
{
    return float(Screen::GetHeight()) / GUIUtility::GetPixelsPerPoint();
}

// Both steps of the width come before the height, because a scroll container settles its
// horizontal bar while being placed in x and needs the answer when its height is measured.
void LayoutScreenTree(GUILayoutContainer* root, float width, float height)
{
    GUILayoutNode::ComputeWidth(root);
    GUILayoutNode::PlaceHorizontally(root, 0.0f, width);
    GUILayoutNode::ComputeHeight(root);
    GUILayoutNode::PlaceVertically(root, 0.0f, height);
}

// A fresh root and free-windows container for a layout pass, into the state and the active one.
void RestartTrees(GUILayoutState* state, GUILayoutContainer* root, GUILayoutContainer* freeWindows)
{
    // Expects SelectLayoutState to have run, after which the active state and the owner's state
    // share one stack list. Clearing the active one therefore resets both, and the new root
    // becomes its first entry.
    GUILayoutState* active = GUILayoutUtility::GetActiveState();
    state->root = active->root = root;
    Events::ManagedListClear(active->containerStack);
    Events::ManagedListAppend(active->containerStack, &root->header);
    state->freeWindows = active->freeWindows = freeWindows;
}

// The spare container emptied, or a new one when there is none; the spare slot is then empty.
GUILayoutContainer* TakeSpare(GUILayoutContainer*& spare)
{
    GUILayoutContainer* container = spare;
    // Emptying the slot keeps one container from being handed out twice; BeginLayout fills it
    // again with the tree that is being replaced.
    spare = nullptr;
    if (container == nullptr)
        return GUILayoutContainer::New();
    GUILayoutContainer::Reset(container);
    return container;
}

// Copies references only, so the active state and the owner's state work on the same containers
// and the same stack. The spares stay with the owner.
void CopyIntoActive(GUILayoutState* state)
{
    GUILayoutState* active = GUILayoutUtility::GetActiveState();
    active->root = state->root;
    active->containerStack = state->containerStack;
    active->freeWindows = state->freeWindows;
}

// Raises NullReferenceException when there is no current event, which happens when layout is begun
// outside a GUI pass.
bool InLayoutPass()
{
    Event* current = Event::GetCurrent();
    if (current == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return Event::GetType(current) == kLayoutEventType;
}
} // namespace

// ---- Nodes

void GUILayoutNode::Construct(GUILayoutNode* self, float minWidth, float maxWidth, float minHeight, float maxHeight,
                              GUIStyle* style)
{
    self->rect = Rect(0.0f, 0.0f, 0.0f, 0.0f);
    self->minWidth = minWidth;
    self->maxWidth = maxWidth;
    self->minHeight = minHeight;
    self->maxHeight = maxHeight;
    // A missing style becomes the blank one, so the style getters and IsBlank have an object to
    // work on.
    if (style == nullptr)
        style = GUIStyle::GetBlank();
    self->style = style;
    // Has to come after the limits are stored, and sets the stretch flags afresh. For a container
    // it also takes the margins from the style, clearing what an earlier measuring wrote there.
    AdoptStyle(self, style);
}

GUIStyle* GUILayoutNode::GetStyle(GUILayoutNode* self)
{
    return self->style;
}

void GUILayoutNode::SetStyle(GUILayoutNode* self, GUIStyle* style)
{
    // Limits set earlier stay as they are; the stretch flags and a container's margins come from
    // the new style.
    self->style = style;
    AdoptStyle(self, style);
}

RectOffset* GUILayoutNode::GetMarginOf(GUILayoutNode* self)
{
    // A container answers with its own margin, since measuring may have replaced the style's
    // values with those of its children. A plain node uses its style's margin.
    if (GUILayoutContainer* container = AsContainer(self))
        return container->ownMargin;
    return GUIStyle::GetMargin(self->style);
}

void GUILayoutNode::ComputeWidth(GUILayoutNode* self)
{
    // The choice by class stands in for a virtual call, and the scroll container is asked for
    // first because it is a container as well. A plain node keeps the width it was constructed
    // with or given by options.
    if (GUIScrollContainer* scroll = AsScroll(self))
        ScrollComputeWidth(scroll);
    else if (GUILayoutContainer* container = AsContainer(self))
        ContainerCompute(container, Axis{true});
}

void GUILayoutNode::ComputeHeight(GUILayoutNode* self)
{
    if (GUIScrollContainer* scroll = AsScroll(self))
        ScrollComputeHeight(scroll);
    else if (GUILayoutContainer* container = AsContainer(self))
        ContainerCompute(container, Axis{false});
}

void GUILayoutNode::PlaceHorizontally(GUILayoutNode* self, float x, float width)
{
    // Unlike measuring, placing has work to do for a plain node too: its rectangle is stored.
    if (GUIScrollContainer* scroll = AsScroll(self))
        ScrollPlaceHorizontally(scroll, x, width);
    else if (GUILayoutContainer* container = AsContainer(self))
        ContainerPlace(container, Axis{true}, x, width);
    else
        NodePlace(self, Axis{true}, x, width);
}

void GUILayoutNode::PlaceVertically(GUILayoutNode* self, float y, float height)
{
    if (GUIScrollContainer* scroll = AsScroll(self))
        ScrollPlaceVertically(scroll, y, height);
    else if (GUILayoutContainer* container = AsContainer(self))
        ContainerPlace(container, Axis{false}, y, height);
    else
        NodePlace(self, Axis{false}, y, height);
}

void GUILayoutNode::AdoptStyle(GUILayoutNode* self, GUIStyle* style)
{
    NodeAdoptStyle(self, style);
    if (GUILayoutContainer* container = AsContainer(self))
    {
        // Without a margin object there is nothing to copy into, so only the stretch flags and the
        // style are taken over.
        if (container->ownMargin == nullptr)
            return;
        const Sides margin = SidesOf(GUIStyle::GetMargin(style));
        Axis{true}.SetOwnMargin(container, margin.left, margin.right);
        Axis{false}.SetOwnMargin(container, margin.top, margin.bottom);
    }
}

void GUILayoutNode::ApplySizeOptions(GUILayoutNode* self, OzmirtArray* options)
{
    if (GUILayoutContainer* container = AsContainer(self))
        ContainerApplySizeOptions(container, options);
    else
        NodeApplySizeOptions(self, options);
}

OzmirtString* GUILayoutNode::ToString(GUILayoutNode* self)
{
    return ozmirt_string_new(TreeText(self).c_str());
}

// ---- Containers

GUILayoutContainer* GUILayoutContainer::New()
{
    // The allocation does not run the constructor, so it is called here; a failed allocation comes
    // back as null.
    auto* container = reinterpret_cast<GUILayoutContainer*>(ozmirt_object_new(s_Class));
    if (container != nullptr)
        Construct(container);
    return container;
}

void GUILayoutContainer::Construct(GUILayoutContainer* self)
{
    // The list and the margin have to exist before Reset, which clears the one and, by way of the
    // blank style, writes to the other.
    self->entries = Events::NewManagedList(s_ListClass);
    self->ownMargin = RectOffset::New();
    Reset(self);
}

void GUILayoutContainer::Reset(GUILayoutContainer* self)
{
    // Reset keeps the list and the margin object and returns the rest to the starting values, so
    // that a spare container can serve again without new allocations.
    Events::ManagedListClear(self->entries);
    self->isVertical = true;
    self->localCoords = false;
    self->spacing = 0.0f;
    self->isWindow = false;
    // Marks a root that belongs to no window; LayoutToScreen chooses its path by this value.
    self->windowId = -1;
    self->cursor = 0;
    // Starting values only: ContainerCompute overwrites the sums and totals as soon as there is a
    // child. An empty container keeps them, but has no children to share room among.
    self->stretchSumX = self->stretchSumY = 100;
    self->widthPassUsesPadding = self->heightPassUsesPadding = false;
    self->childMinWidth = self->childMaxWidth = self->childMinHeight = self->childMaxHeight = 100.0f;
    // Sets all limits to 0, which means unset, so that the next measuring sizes the container by
    // its children.
    GUILayoutNode::Construct(self, 0.0f, 0.0f, 0.0f, 0.0f, GUIStyle::GetBlank());
}

void GUILayoutContainer::ResetCursor(GUILayoutContainer* self)
{
    self->cursor = 0;
}

void GUILayoutContainer::Add(GUILayoutContainer* self, GUILayoutNode* child)
{
    Events::ManagedListAppend(self->entries, &child->header);
}

void GUIScrollContainer::Construct(GUIScrollContainer* self)
{
    // Both directions scroll by default. Reset does not touch these flags, so they can be set
    // before the base constructor runs.
    self->scrollsHorizontally = true;
    self->scrollsVertically = true;
    GUILayoutContainer::Construct(self);
}

// ---- Size options

GUILayoutSizeOption* GUILayoutSizes::Make(int32_t kind, float floatValue, int32_t intValue)
{
    auto* option = reinterpret_cast<GUILayoutSizeOption*>(ozmirt_object_new(GUILayoutSizeOption::s_Class));
    if (option == nullptr)
        return nullptr;
    option->kind = kind;
    // The kind decides which of the two numbers is boxed, and the other is ignored. The choice has
    // to agree with the class that ValueOf expects for the same kind.
    const bool integer = kind == kStretchWidth || kind == kStretchHeight || kind == kSpacing;
    option->value = integer ? ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &intValue)
                            : ozmirt_value_box(ozmirt::CorlibClass("System", "Single"), &floatValue);
    return option;
}

GUILayoutSizeOption* GUILayoutSizes::FixedWidth(float width)
{
    return Make(kFixedWidth, width, 0);
}

GUILayoutSizeOption* GUILayoutSizes::FixedHeight(float height)
{
    return Make(kFixedHeight, height, 0);
}

// ---- The driver

void GUILayoutState::Construct(GUILayoutState* self)
{
    // The root is made first and then put on the stack, so the stack of a new state is never
    // without its bottom container.
    self->root = GUILayoutContainer::New();
    self->containerStack = Events::NewManagedList(GUILayoutContainer::s_ListClass);
    self->freeWindows = GUILayoutContainer::New();
    Events::ManagedListAppend(self->containerStack, &self->root->header);
}

GUILayoutState* GUILayoutUtility::GetActiveState()
{
    // The first call runs the static constructor, which creates the active state.
    return StaticsOf<UtilityStatics>(s_Class)->activeState;
}

GUILayoutState* GUILayoutUtility::SelectLayoutState(int32_t id, bool isWindow)
{
    // Tries the last selection, then the map, and creates a state when neither leads to a living
    // object. The kind of owner is compared along with the id, since the two kinds have separate
    // ids.
    LastSelection& last = LastSelected();
    GUILayoutState* state = nullptr;
    if (last.valid && last.isWindow == isWindow && last.id == id)
        state = reinterpret_cast<GUILayoutState*>(ozmirt_gchandle_get_target(last.handle));
    if (state == nullptr)
    {
        std::map<int32_t, int32_t>& handles = StateHandles(isWindow);
        const auto found = handles.find(id);
        uint32_t handle = found != handles.end() ? uint32_t(found->second) : 0;
        if (handle != 0)
            state = reinterpret_cast<GUILayoutState*>(ozmirt_gchandle_get_target(handle));
        if (state == nullptr)
        {
            state = NewState();
            handle = ozmirt_gchandle_new(&state->header, 0);
            handles[id] = int32_t(handle);
        }
        // Remembers the handle, not the object, so a later call asks the collector for the state
        // anew.
        last = LastSelection{true, isWindow, id, handle};
    }
    // Done on the quick path too, because another owner's layout may have pointed the active state
    // elsewhere or a pass may have replaced the trees.
    CopyIntoActive(state);
    return state;
}

void GUILayoutUtility::BeginLayout(int32_t ownerId)
{
    GUILayoutState* state = SelectLayoutState(ownerId, false);
    // Outside a layout pass the trees from the last layout pass are used again, with the
    // rectangles computed then.
    if (!InLayoutPass())
    {
        CopyIntoActive(state);
        return;
    }
    // The spares are taken before the current trees are put in their place; the other way round,
    // the current tree would be reset and used as the new one. Two pairs thus take turns: the
    // first layout pass allocates a second pair, and later passes reuse the older of the two.
    GUILayoutContainer* root = TakeSpare(state->spareRoot);
    GUILayoutContainer* freeWindows = TakeSpare(state->spareFreeWindows);
    state->spareRoot = state->root;
    state->spareFreeWindows = state->freeWindows;
    RestartTrees(state, root, freeWindows);
}

void GUILayoutUtility::BeginWindowLayout(int32_t windowId, GUIStyle* style, OzmirtArray* options)
{
    GUILayoutState* state = SelectLayoutState(windowId, true);
    if (!InLayoutPass())
    {
        CopyIntoActive(state);
        return;
    }
    // A window gets new containers in each layout pass and does not use the spares.
    GUILayoutContainer* root = GUILayoutContainer::New();
    GUILayoutNode::SetStyle(root, style);
    // An id other than -1 sends LayoutToScreen to LayoutSingleContainer, where the root is sized
    // by its own limits instead of the screen.
    root->windowId = windowId;
    // The style goes on first, because adopting it sets the stretch flags and would undo what the
    // options say about stretching.
    if (options != nullptr)
        GUILayoutNode::ApplySizeOptions(root, options);
    RestartTrees(state, root, GUILayoutContainer::New());
}

void GUILayoutUtility::LayoutToScreen()
{
    GUILayoutState* active = GetActiveState();
    GUILayoutContainer* root = active->root;
    if (root->windowId == -1)
    {
        GUILayoutNode::ComputeWidth(root);
        // The root fills the screen unless its content asks for less: on a screen 960 wide, a root
        // with a maximum of 400 gets 400. The maximum is valid only after ComputeWidth has run.
        GUILayoutNode::PlaceHorizontally(root, 0.0f, std::min(ScreenWidthInPoints(), root->maxWidth));
        GUILayoutNode::ComputeHeight(root);
        GUILayoutNode::PlaceVertically(root, 0.0f, std::min(ScreenHeightInPoints(), root->maxHeight));
    }
    else
        LayoutSingleContainer(root);
    // The free containers are not part of the root's tree, so they are laid out separately on both
    // paths.
    LayoutFreeContainers(active->freeWindows);
}

void GUILayoutUtility::LayoutToScreenUnclamped()
{
    GUILayoutState* active = GetActiveState();
    // Gives the root the whole screen even if its maximum is smaller, and does not ask whether it
    // belongs to a window.
    LayoutScreenTree(active->root, ScreenWidthInPoints(), ScreenHeightInPoints());
    LayoutFreeContainers(active->freeWindows);
}

void GUILayoutUtility::LayoutFreeContainers(GUILayoutContainer* container)
{
    for (int32_t i = 0; i < ChildCount(container); ++i)
    {
        // A direct child has to be a container, because LayoutSingleContainer reads container
        // fields; a plain node raises InvalidCastException.
        GUILayoutContainer* child = AsContainer(ChildAt(container, i));
        if (child == nullptr)
            ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
        LayoutSingleContainer(child);
    }
    // Runs for an empty list as well, so the cursor is back at 0 whenever this returns normally.
    GUILayoutContainer::ResetCursor(container);
}

void GUILayoutUtility::LayoutSingleContainer(GUILayoutContainer* c)
{
    if (!c->isWindow)
    {
        // The limits are read before measuring, which may raise them to fit the content. With a
        // fixed width of 300 and content that needs 400, measuring gives 400, but the container is
        // still placed at 300.
        const float keptMinWidth = c->minWidth;
        const float keptMaxWidth = c->maxWidth;
        GUILayoutNode::ComputeWidth(c);
        GUILayoutNode::PlaceHorizontally(c, c->rect.m_XMin, Clamp(c->maxWidth, keptMinWidth, keptMaxWidth));
        const float keptMinHeight = c->minHeight;
        const float keptMaxHeight = c->maxHeight;
        GUILayoutNode::ComputeHeight(c);
        GUILayoutNode::PlaceVertically(c, c->rect.m_YMin, Clamp(c->maxHeight, keptMinHeight, keptMaxHeight));
        return;
    }
    GUILayoutNode::ComputeWidth(c);
    // A window keeps the place and size that the native side reports, held between the measured
    // limits: a width of 120 with a minimum of 150 becomes 150.
    const Rect window = GetWindowRect(c->windowId);
    GUILayoutNode::PlaceHorizontally(c, window.m_XMin, Clamp(window.m_Width, c->minWidth, c->maxWidth));
    GUILayoutNode::ComputeHeight(c);
    GUILayoutNode::PlaceVertically(c, window.m_YMin, Clamp(window.m_Height, c->minHeight, c->maxHeight));
    // Reports the final rectangle back after both axes are placed, since either of them may have
    // changed the size.
    MoveWindow(c->windowId, c->rect);
}

Rect GUILayoutUtility::GetWindowRect(int32_t windowId)
{
    // Set to zero first, so that the result is defined even if the call writes nothing.
    Rect rect(0.0f, 0.0f, 0.0f, 0.0f);
    s_GetWindowRect(windowId, &rect);
    return rect;
}

void GUILayoutUtility::MoveWindow(int32_t windowId, Rect rect)
{
    s_MoveWindow(windowId, &rect);
}

GUIStyle* GUILayoutUtility::GetSpacerStyle()
{
    UtilityStatics* statics = StaticsOf<UtilityStatics>(s_Class);
    // Made on first request and then kept, because IsSpacer compares with this very object. A
    // spacer node has to be built with the style returned here.
    if (statics->spacerStyle == nullptr)
        statics->spacerStyle = GUIStyle::New();
    if (statics->spacerStyle != nullptr)
        GUIStyle::SetStretchWidth(statics->spacerStyle, false);
    return statics->spacerStyle;
}
} // namespace VirelEngine

void DeclareIMGUILayoutClasses(OzmirtImage* image);

void ReleaseIMGUILayoutStatics()
{
    using namespace VirelEngine;
    // Frees the handles of scripts and windows and then empties the maps, so that no freed handle
    // can be looked up again.
    for (bool isWindow : {false, true})
    {
        for (const auto& entry : StateHandles(isWindow))
            ozmirt_gchandle_free(uint32_t(entry.second));
        StateHandles(isWindow).clear();
    }
    // This record holds a copy of a handle that was just freed; left valid, the next selection of
    // the same owner would use it.
    LastSelected() = LastSelection{};
    // The class may never have been declared, and its static data may be null. Zeroing the block
    // drops the active state and the spacer style.
    if (GUILayoutUtility::s_Class != nullptr)
        if (auto* statics = static_cast<UtilityStatics*>(ozmirt_class_get_static_data(GUILayoutUtility::s_Class)))
            *statics = UtilityStatics{};
}

namespace
{
using namespace VirelEngine;

// The virtual methods are registered on the node class alone. Containers and scroll containers
// inherit them, because the native functions behind them pick the behaviour by the object's class.
constexpr uint32_t kOverrideFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

OzmirtType* Type(const char* name)
{
    return ozmirt::TypeOf(ozmirt::CorlibClass("System", name));
}

void NodeConstructPlain(GUILayoutNode* self, float minWidth, float maxWidth, float minHeight, float maxHeight,
                        GUIStyle* style)
{
    GUILayoutNode::Construct(self, minWidth, maxWidth, minHeight, maxHeight, style);
}

void NodeStaticConstructor() {}

void LayoutUtilityStaticConstructor()
{
    UtilityStaticConstructor();
}
} // namespace

// Registers the layout classes with the runtime under the names scripts see, which differ from the
// native names. Each base class is declared before the classes derived from it, and the classes of
// styles, rectangles and offsets have to exist already, since their s_Class is read here.
void DeclareIMGUILayoutClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    constexpr const char ns[] = "VirelEngine";
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtType* voidType = Type("Void");
    OzmirtType* single = Type("Single");
    OzmirtType* int32 = Type("Int32");
    OzmirtType* boolean = Type("Boolean");
    OzmirtType* styleType = TypeOf(GUIStyle::s_Class);
    constexpr uint32_t field = kOzmirtFieldAttrPublic;

    // The instance size and the field offsets come from the native struct, so native code and
    // scripts work on the same memory.
    GUILayoutNode::s_Class = DeclareClass(image, ns, "GUILayoutEntry", systemObject, int32_t(sizeof(GUILayoutNode)));
    OzmirtClass* node = GUILayoutNode::s_Class;
    AddField(node, "minWidth", single, int32_t(offsetof(GUILayoutNode, minWidth)), field);
    AddField(node, "maxWidth", single, int32_t(offsetof(GUILayoutNode, maxWidth)), field);
    AddField(node, "minHeight", single, int32_t(offsetof(GUILayoutNode, minHeight)), field);
    AddField(node, "maxHeight", single, int32_t(offsetof(GUILayoutNode, maxHeight)), field);
    AddField(node, "rect", TypeOf(Rect::s_Class), int32_t(offsetof(GUILayoutNode, rect)), field);
    AddField(node, "stretchWidth", int32, int32_t(offsetof(GUILayoutNode, stretchWidth)), field);
    AddField(node, "stretchHeight", int32, int32_t(offsetof(GUILayoutNode, stretchHeight)), field);
    AddField(node, "m_Style", styleType, int32_t(offsetof(GUILayoutNode, style)), kOzmirtFieldAttrPrivate);
    // The static block gets its size from NodeStatics, and the offset of the static field below
    // counts from the start of that block, not from an object.
    SetStaticDataSize(node, int32_t(sizeof(NodeStatics)));
    AddField(node, "indent", int32, int32_t(offsetof(NodeStatics, indentLevel)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddInstanceMethodTyped<&NodeConstructPlain>(node, ".ctor", voidType, {single, single, single, single, styleType});
    AddInstanceMethod<&GUILayoutNode::GetStyle>(node, "get_style");
    AddInstanceMethodTyped<&GUILayoutNode::SetStyle>(node, "set_style", voidType, {styleType});
    AddInstanceMethod<&GUILayoutNode::GetMarginOf>(node, "get_margin", kOverrideFlags);
    AddInstanceMethod<&GUILayoutNode::ComputeWidth>(node, "CalcWidth", kOverrideFlags);
    AddInstanceMethod<&GUILayoutNode::ComputeHeight>(node, "CalcHeight", kOverrideFlags);
    AddInstanceMethod<&GUILayoutNode::PlaceHorizontally>(node, "SetHorizontal", kOverrideFlags);
    AddInstanceMethod<&GUILayoutNode::PlaceVertically>(node, "SetVertical", kOverrideFlags);
    AddInstanceMethodTyped<&GUILayoutNode::AdoptStyle>(node, "ApplyStyleSettings", voidType, {styleType},
                                                       kOverrideFlags);
    AddInstanceMethod<&GUILayoutNode::ApplySizeOptions>(node, "ApplyOptions", kOverrideFlags);
    AddInstanceMethod<&GUILayoutNode::ToString>(node, "ToString", kOverrideFlags);
    AddStaticMethod<&NodeStaticConstructor>(node, ".cctor", kOzmirtMethodAttrPrivate);

    GUILayoutContainer::s_Class = DeclareClass(image, ns, "GUILayoutGroup", node, int32_t(sizeof(GUILayoutContainer)));
    OzmirtClass* container = GUILayoutContainer::s_Class;
    // The list is typed by the node class, so the node has to be declared first. The same list
    // class serves the children of a container and the stack of a state.
    GUILayoutContainer::s_ListClass = Events::ManagedListClassOf(node);
    OzmirtType* listType = TypeOf(GUILayoutContainer::s_ListClass);
    using C = GUILayoutContainer;
    AddField(container, "entries", listType, FieldOffset(&C::entries), field);
    AddField(container, "isVertical", boolean, FieldOffset(&C::isVertical), field);
    AddField(container, "resetCoords", boolean, FieldOffset(&C::localCoords), field);
    AddField(container, "spacing", single, FieldOffset(&C::spacing), field);
    AddField(container, "isWindow", boolean, FieldOffset(&C::isWindow), field);
    AddField(container, "windowID", int32, FieldOffset(&C::windowId), field);
    AddField(container, "m_Cursor", int32, FieldOffset(&C::cursor), kOzmirtFieldAttrPrivate);
    AddField(container, "m_StretchableCountX", int32, FieldOffset(&C::stretchSumX), kOzmirtFieldAttrPrivate);
    AddField(container, "m_StretchableCountY", int32, FieldOffset(&C::stretchSumY), kOzmirtFieldAttrPrivate);
    // The name scripts see for this flag and the next follows the width or height pass that reads
    // it, not the axis of the option that sets it.
    AddField(container, "m_UserSpecifiedWidth", boolean, FieldOffset(&C::widthPassUsesPadding),
             kOzmirtFieldAttrPrivate);
    AddField(container, "m_UserSpecifiedHeight", boolean, FieldOffset(&C::heightPassUsesPadding),
             kOzmirtFieldAttrPrivate);
    AddField(container, "m_ChildMinWidth", single, FieldOffset(&C::childMinWidth), kOzmirtFieldAttrPrivate);
    AddField(container, "m_ChildMaxWidth", single, FieldOffset(&C::childMaxWidth), kOzmirtFieldAttrPrivate);
    AddField(container, "m_ChildMinHeight", single, FieldOffset(&C::childMinHeight), kOzmirtFieldAttrPrivate);
    AddField(container, "m_ChildMaxHeight", single, FieldOffset(&C::childMaxHeight), kOzmirtFieldAttrPrivate);
    AddField(container, "m_Margin", TypeOf(RectOffset::s_Class), FieldOffset(&C::ownMargin), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&GUILayoutContainer::Construct>(container, ".ctor");
    AddInstanceMethod<&GUILayoutContainer::ResetCursor>(container, "ResetCursor");
    AddInstanceMethodTyped<&GUILayoutContainer::Add>(container, "Add", voidType, {TypeOf(node)});

    GUIScrollContainer::s_Class =
        DeclareClass(image, ns, "GUIScrollGroup", container, int32_t(sizeof(GUIScrollContainer)));
    OzmirtClass* scroll = GUIScrollContainer::s_Class;
    using S = GUIScrollContainer;
    AddField(scroll, "allowHorizontalScroll", boolean, FieldOffset(&S::scrollsHorizontally), field);
    AddField(scroll, "allowVerticalScroll", boolean, FieldOffset(&S::scrollsVertically), field);
    AddField(scroll, "needsHorizontalScrollbar", boolean, FieldOffset(&S::showsHorizontalBar), field);
    AddField(scroll, "needsVerticalScrollbar", boolean, FieldOffset(&S::showsVerticalBar), field);
    AddField(scroll, "calcMinWidth", single, FieldOffset(&S::contentMinWidth), field);
    AddField(scroll, "calcMaxWidth", single, FieldOffset(&S::contentMaxWidth), field);
    AddField(scroll, "calcMinHeight", single, FieldOffset(&S::contentMinHeight), field);
    AddField(scroll, "calcMaxHeight", single, FieldOffset(&S::contentMaxHeight), field);
    AddField(scroll, "clientWidth", single, FieldOffset(&S::viewWidth), field);
    AddField(scroll, "clientHeight", single, FieldOffset(&S::viewHeight), field);
    AddField(scroll, "horizontalScrollbar", styleType, FieldOffset(&S::horizontalBarStyle), field);
    AddField(scroll, "verticalScrollbar", styleType, FieldOffset(&S::verticalBarStyle), field);
    AddInstanceMethod<&GUIScrollContainer::Construct>(scroll, ".ctor");

    GUILayoutSizeOption::s_Class =
        DeclareClass(image, ns, "GUILayoutOption", systemObject, int32_t(sizeof(GUILayoutSizeOption)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* option = GUILayoutSizeOption::s_Class;
    GUILayoutSizeOption::s_KindClass = DeclareEnum(image, ns, "Type", CorlibClass("System", "Int32"), option);
    AddField(option, "type", TypeOf(GUILayoutSizeOption::s_KindClass), int32_t(offsetof(GUILayoutSizeOption, kind)),
             kOzmirtFieldAttrPublic);
    AddField(option, "value", TypeOf(systemObject), int32_t(offsetof(GUILayoutSizeOption, value)),
             kOzmirtFieldAttrPublic);

    // The object header is the whole instance size, since the class has static methods and no
    // fields.
    GUILayoutSizes::s_Class = DeclareClass(image, ns, "GUILayout", systemObject, int32_t(kOzmirtObjectHeaderSize));
    OzmirtType* optionType = TypeOf(option);
    AddStaticMethodTyped<&GUILayoutSizes::FixedWidth>(GUILayoutSizes::s_Class, "Width", optionType, {single});
    AddStaticMethodTyped<&GUILayoutSizes::FixedHeight>(GUILayoutSizes::s_Class, "Height", optionType, {single});

    GUILayoutState::s_Class = DeclareClass(image, ns, "LayoutCache", systemObject, int32_t(sizeof(GUILayoutState)),
                                           kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* state = GUILayoutState::s_Class;
    OzmirtType* containerType = TypeOf(container);
    AddField(state, "topLevel", containerType, int32_t(offsetof(GUILayoutState, root)), field);
    AddField(state, "layoutGroups", listType, int32_t(offsetof(GUILayoutState, containerStack)), field);
    AddField(state, "windows", containerType, int32_t(offsetof(GUILayoutState, freeWindows)), field);
    AddInstanceMethod<&GUILayoutState::Construct>(state, ".ctor");

    GUILayoutUtility::s_Class =
        DeclareClass(image, ns, "GUILayoutUtility", systemObject, int32_t(kOzmirtObjectHeaderSize));
    OzmirtClass* utility = GUILayoutUtility::s_Class;
    SetStaticDataSize(utility, int32_t(sizeof(UtilityStatics)));
    AddField(utility, "current", TypeOf(state), int32_t(offsetof(UtilityStatics, activeState)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddField(utility, "s_SpaceStyle", styleType, int32_t(offsetof(UtilityStatics, spacerStyle)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    using U = GUILayoutUtility;
    const uint32_t internal = kOzmirtMethodAttrAssembly;
    AddStaticMethodTyped<&U::SelectLayoutState>(utility, "SelectIDList", TypeOf(state), {int32, boolean}, internal);
    AddStaticMethod<&U::BeginLayout>(utility, "Begin", internal);
    // The last parameter is a one-dimensional array of the option class, so that class has to be
    // declared before this point.
    AddStaticMethodTyped<&U::BeginWindowLayout>(utility, "BeginWindow", voidType,
                                                {int32, styleType, ozmirt::TypeOf(ozmirt_array_class_get(option, 1))},
                                                internal);
    AddStaticMethod<&U::LayoutToScreen>(utility, "Layout", internal);
    AddStaticMethod<&U::LayoutToScreenUnclamped>(utility, "LayoutFromEditorWindow", internal);
    AddStaticMethodTyped<&U::LayoutFreeContainers>(utility, "LayoutFreeGroup", voidType, {containerType}, internal);
    AddStaticMethodTyped<&U::LayoutSingleContainer>(utility, "LayoutSingleGroup", voidType, {containerType},
                                                    kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&U::GetSpacerStyle>(utility, "get_spaceStyle", styleType, {}, internal);
    // Registered as the static constructor, so EnsureClassInitialized runs it before StaticsOf
    // hands out the data.
    AddStaticMethod<&LayoutUtilityStaticConstructor>(utility, ".cctor", kOzmirtMethodAttrPrivate);
}
