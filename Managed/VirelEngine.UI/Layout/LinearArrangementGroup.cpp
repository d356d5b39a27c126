/*
 * Arranges the children of a group in a row or a column. One implementation serves both
 * directions: a vertical flag, fixed by template argument for each concrete class, tells whether
 * an axis runs along the arrangement or across it. The horizontal input pass gathers the children
 * that all later passes use, so it has to run first. ComputeAxisTotals stores the totals of an
 * axis, and PlaceChildren reads them back when it shares out the space along the arrangement.
 */
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutPropertySetter.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"

#include <algorithm>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::RectTransform;
using L = LinearArrangementGroup;
// What a property's change marks.
constexpr auto kMarkDirty = &ArrangementGroup::MarkGroupDirty;

// The only one of the four passes that gathers children. The other three work on the list it
// leaves, so a child added in between is not seen until the next horizontal pass.
template <bool Vertical> void HorizontalInputs(L* self)
{
    ArrangementGroup::GatherChildren(self);
    L::ComputeAxisTotals(self, 0, Vertical);
}
template <bool Vertical> void VerticalInputs(L* self)
{
    L::ComputeAxisTotals(self, 1, Vertical);
}
template <bool Vertical> void HorizontalLayout(L* self)
{
    L::PlaceChildren(self, 0, Vertical);
}
template <bool Vertical> void VerticalLayout(L* self)
{
    L::PlaceChildren(self, 1, Vertical);
}

// Registers the four passes under the operation names of ILayoutSource and ILayoutDriver, with the
// direction already bound, so no direction is stored in the instance.
template <bool Vertical> void DeclarePasses(OzmirtClass* k)
{
    using namespace ozmirt;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddInstanceMethodTyped<&HorizontalInputs<Vertical>>(k, "ComputeHorizontalInputs", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&VerticalInputs<Vertical>>(k, "ComputeVerticalInputs", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&HorizontalLayout<Vertical>>(k, "ApplyHorizontalLayout", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&VerticalLayout<Vertical>>(k, "ApplyVerticalLayout", voidType, {}, managed::kVirtual);
}

void ConstructConcrete(L* self)
{
    L::Construct(self);
}

bool SizesChildren(L* self, int32_t axis)
{
    return axis == 0 ? self->m_ChildControlWidth : self->m_ChildControlHeight;
}
} // namespace

void LinearArrangementGroup::Construct(LinearArrangementGroup* self)
{
    // The flags are set before the base constructor runs, so whatever it does already sees them.
    self->m_ChildForceExpandWidth = self->m_ChildForceExpandHeight = true;
    self->m_ChildControlWidth = self->m_ChildControlHeight = true;
    ArrangementGroup::Construct(self);
}

// Fills sizes with the minimum, preferred and flexible size, in that order. Both the totals and
// the placement go through here, so they agree on what a child asks for.
void LinearArrangementGroup::ChildSizes(LinearArrangementGroup* self, RectTransform* child, int32_t axis,
                                        float sizes[3])
{
    if (!SizesChildren(self, axis))
    {
        // With minimum and preferred equal, interpolating between them in PlaceChildren gives the
        // child's present size whatever the space.
        sizes[0] = sizes[1] = SizeDeltaOn(child, axis);
        sizes[2] = 0.0f;
    }
    else
    {
        sizes[0] = LayoutQuery::QueryMinSize(child, axis);
        sizes[1] = LayoutQuery::QueryPreferredSize(child, axis);
        sizes[2] = LayoutQuery::QueryFlexibleSize(child, axis);
    }
    // Forced expansion raises the flexible size to at least 1: a hint of 0 becomes 1, a hint of 3
    // stays 3. It also applies to children whose size is not controlled; their slot grows while
    // they keep their size.
    if (axis == 0 ? self->m_ChildForceExpandWidth : self->m_ChildForceExpandHeight)
        sizes[2] = std::max(sizes[2], 1.0f);
}

// Along the arrangement the sizes add up, across it the largest child decides. With padding 20 and
// spacing 10, three children of minimum 50 give 20 + 3 * 60 - 10 = 190 along; children of 50 and
// 80 give 100 across.
void LinearArrangementGroup::ComputeAxisTotals(LinearArrangementGroup* self, int32_t axis, bool vertical)
{
    const float pad = float(PaddingAlong(self, axis));
    // True for axis 1 of a vertical group and axis 0 of a horizontal one.
    const bool along = (axis == 1) == vertical;
    float totalMin = pad, totalPreferred = pad, totalFlexible = 0.0f;
    const int32_t count = ChildCount(self);
    for (int32_t i = 0; i < count; ++i)
    {
        float sizes[3];
        ChildSizes(self, ChildAt(self, i), axis, sizes);
        if (along)
        {
            totalMin += sizes[0] + self->m_Spacing;
            totalPreferred += sizes[1] + self->m_Spacing;
            totalFlexible += sizes[2];
        }
        else
        {
            totalMin = std::max(sizes[0] + pad, totalMin);
            totalPreferred = std::max(sizes[1] + pad, totalPreferred);
            totalFlexible = std::max(sizes[2], totalFlexible);
        }
    }
    // The loop added one spacing per child, but there is one gap fewer than children. An empty
    // group added none and keeps its bare padding.
    if (along && count > 0)
    {
        totalMin -= self->m_Spacing;
        totalPreferred -= self->m_Spacing;
    }
    // Keeps the preferred total from falling below the minimum, so the divisor in PlaceChildren is
    // never negative.
    totalPreferred = std::max(totalMin, totalPreferred);
    StoreAxisTotals(self, totalMin, totalPreferred, totalFlexible, axis);
}

void LinearArrangementGroup::PlaceChildren(LinearArrangementGroup* self, int32_t axis, bool vertical)
{
    const float size = RectSize(self, axis);
    const float pad = float(PaddingAlong(self, axis));
    const float anchor = AnchorFraction(self, axis);
    const bool sizing = SizesChildren(self, axis);
    const int32_t count = ChildCount(self);
    // Across the arrangement each child is fitted on its own, and the stored totals play no part.
    if ((axis == 1) != vertical)
    {
        const float inner = size - pad;
        for (int32_t i = 0; i < count; ++i)
        {
            RectTransform* child = ChildAt(self, i);
            float sizes[3];
            ChildSizes(self, child, axis, sizes);
            const float limit = sizes[2] > 0.0f ? size : sizes[1];
            // The minimum wins over the limit, even when the child then overflows. With size 200
            // and padding 20, inner is 180: a child of minimum 50 and preferred 100 gets 100, or
            // 180 if it is flexible, and one of minimum 250 gets 250.
            const float r = inner < sizes[0] ? sizes[0] : (inner > limit ? limit : inner);
            const float start = StartOffset(self, axis, r);
            // A child that keeps its size is shifted within its slot by the anchor fraction: in a
            // slot of 180, a child of 100 with fraction 0.5 starts 40 further in.
            if (sizing)
                PlaceChild(child, axis, start, r);
            else
                PlaceChildKeepingSize(child, axis, start + (r - SizeDeltaOn(child, axis)) * anchor);
        }
        return;
    }
    const float totalMin = TotalMinSize(self, axis);
    const float totalPreferred = TotalPreferredSize(self, axis);
    const float totalFlexible = TotalFlexibleSize(self, axis);
    float pos = float(LeadingPadding(self, axis));
    // With nothing flexible to absorb the spare room, the children are aligned as one block. The
    // stored total includes the padding, which is taken off to get the size of the block alone.
    if (totalFlexible == 0.0f && totalPreferred < size)
        pos = StartOffset(self, axis, totalPreferred - pad);
    float t = 0.0f;
    // How far the children grow from minimum to preferred: totals of 100 and 200 in a size of 150
    // give 0.5. The test above avoids dividing by zero when both totals are equal, and the clamp
    // keeps children at their minimum when the group is too small.
    if (totalMin != totalPreferred)
        t = std::clamp((size - totalMin) / (totalPreferred - totalMin), 0.0f, 1.0f);
    // Spare room per unit of flexible size: size 300, preferred 200 and flexible 4 give 25, so a
    // child of flexible 1 gains 25 and one of 3 gains 75.
    const float m = size > totalPreferred && totalFlexible > 0.0f ? (size - totalPreferred) / totalFlexible : 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        RectTransform* child = ChildAt(self, i);
        float sizes[3];
        ChildSizes(self, child, axis, sizes);
        float s = sizes[0] + (sizes[1] - sizes[0]) * t;
        s += sizes[2] * m;
        if (sizing)
            PlaceChild(child, axis, pos, s);
        else
            PlaceChildKeepingSize(child, axis, pos + (s - SizeDeltaOn(child, axis)) * anchor);
        // Advances by the slot and not by the child's own size, which may differ when the group
        // does not size its children.
        pos += s + self->m_Spacing;
    }
}

void DeclareLinearArrangementGroups(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The base class has to be declared first; without it neither concrete class is made.
    if (ArrangementGroup::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtClass* k = L::s_Class = DeclareClass(image, kNamespace, "LinearArrangementGroup", ArrangementGroup::s_Class,
                                               sizeof(L), kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (k == nullptr)
        return;
    // The managed names of the four flags differ from the native members, so a lookup by name has
    // to use the names given here.
    managed::AddStoredField(k, "m_Spacing", floatType, FieldOffset(&L::m_Spacing));
    managed::AddStoredField(k, "m_ExpandChildWidth", boolType, FieldOffset(&L::m_ChildForceExpandWidth));
    managed::AddStoredField(k, "m_ExpandChildHeight", boolType, FieldOffset(&L::m_ChildForceExpandHeight));
    managed::AddStoredField(k, "m_SizeChildWidth", boolType, FieldOffset(&L::m_ChildControlWidth));
    managed::AddStoredField(k, "m_SizeChildHeight", boolType, FieldOffset(&L::m_ChildControlHeight));
    AddInstanceMethod<&L::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&GetLayoutField<&L::m_Spacing>>(k, "get_spacing", floatType, {});
    AddInstanceMethodTyped<&SetLayoutField<&L::m_Spacing, kMarkDirty>>(k, "set_spacing", voidType, {floatType});
    AddInstanceMethodTyped<&GetLayoutField<&L::m_ChildForceExpandWidth>>(k, "get_expandChildWidth", boolType, {});
    AddInstanceMethodTyped<&SetLayoutField<&L::m_ChildForceExpandWidth, kMarkDirty>>(k, "set_expandChildWidth",
                                                                                     voidType, {boolType});
    AddInstanceMethodTyped<&GetLayoutField<&L::m_ChildForceExpandHeight>>(k, "get_expandChildHeight", boolType, {});
    AddInstanceMethodTyped<&SetLayoutField<&L::m_ChildForceExpandHeight, kMarkDirty>>(k, "set_expandChildHeight",
                                                                                      voidType, {boolType});
    AddInstanceMethodTyped<&GetLayoutField<&L::m_ChildControlWidth>>(k, "get_sizeChildWidth", boolType, {});
    AddInstanceMethodTyped<&SetLayoutField<&L::m_ChildControlWidth, kMarkDirty>>(k, "set_sizeChildWidth", voidType,
                                                                                 {boolType});
    AddInstanceMethodTyped<&GetLayoutField<&L::m_ChildControlHeight>>(k, "get_sizeChildHeight", boolType, {});
    AddInstanceMethodTyped<&SetLayoutField<&L::m_ChildControlHeight, kMarkDirty>>(k, "set_sizeChildHeight", voidType,
                                                                                  {boolType});

    struct Form
    {
        // Receives the declared class, or null when the declaration fails.
        OzmirtClass** slot;
        const char* name;
        const char* menu;
        int32_t order;
        bool vertical;
    };
    const Form forms[] = {
        {&L::s_HorizontalClass, "HorizontalArrangement", "Layout/Horizontal Layout Group", 150, false},
        {&L::s_VerticalClass, "VerticalArrangement", "Layout/Vertical Layout Group", 151, true},
    };
    for (const Form& form : forms)
    {
        // Both classes add no fields, so they share the base's instance size. If one fails to
        // declare, the loop still goes on to the other.
        OzmirtClass* concrete = *form.slot = DeclareClass(image, kNamespace, form.name, k, sizeof(L));
        if (concrete == nullptr)
            continue;
        managed::SetMenuPath(concrete, form.menu, form.order);
        AddInstanceMethod<&ConstructConcrete>(concrete, ".ctor", kOzmirtMethodAttrPublic);
        (form.vertical ? &DeclarePasses<true> : &DeclarePasses<false>)(concrete);
    }
}
} // namespace VirelEngineUI
