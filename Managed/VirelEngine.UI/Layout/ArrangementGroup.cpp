/*
 * Provides the shared base for layout groups: it collects the children to arrange, holds the size
 * totals per axis, turns padding and alignment into offsets, and asks for a layout rebuild when
 * something changes. A derived group gathers the children, computes its sizes and records them
 * with StoreAxisTotals, from where the layout getters report them; it then positions children with
 * StartOffset and PlaceChild. Axis 0 is horizontal throughout, and another value means vertical.
 * Changes go through MarkGroupDirty, which requests the rebuild at once or, during a layout pass,
 * through a DelayedLayoutRequest coroutine.
 */
#include "Managed/VirelEngine.UI/Layout/ArrangementGroup.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/AnimationCurve.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Component;
using VirelEngine::RectOffset;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Vector2;

// Positions are measured from the parent's left side horizontally and from its top side
// vertically.
constexpr int32_t kSideLeft = 0;
constexpr int32_t kSideTop = 2;

// Matches the exact class, not classes derived from it. GatherChildren relies on this check before
// it casts a child.
bool IsRectTransform(OzmirtObject* object)
{
    return object != nullptr && ozmirt_object_get_class(object) == RectTransform::s_Class;
}

// Compares the four sides by value, so two separate objects with equal sides count as the same. A
// null matches only another null.
bool SamePadding(RectOffset* a, RectOffset* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a == b ||
           (RectOffset::GetLeft(a) == RectOffset::GetLeft(b) && RectOffset::GetRight(a) == RectOffset::GetRight(b) &&
            RectOffset::GetTop(a) == RectOffset::GetTop(b) && RectOffset::GetBottom(a) == RectOffset::GetBottom(b));
}

// Returns a reference into the vector, so the same helper serves for reading a component and for
// writing it in StoreAxisTotals.
float& OnAxis(Vector2& v, int32_t axis)
{
    return axis == 0 ? v.x : v.y;
}

// Whether one of the child's layout exclusions, the first that answers in list order, keeps it in.
bool TakesPart(RectTransform* child, VirelEngine::Events::ManagedList* exclusions)
{
    FillLayoutComponents(child, LayoutExclusion::s_Interface, exclusions);
    if (exclusions->size == 0)
        return true;
    // The answer is a boolean held in the low byte of the returned value, so the upper bits are
    // masked off before the test. With two exclusions answering true and false, the child takes
    // part because of the second.
    for (int32_t i = 0; i < exclusions->size; ++i)
        if ((CallInterfaceForValue(VirelEngine::Events::ManagedListAt(exclusions, i),
                                   LayoutExclusion::s_ExcludedFromLayout) &
             0xff) == 0)
            return true;
    // Reached when each exclusion found asked for the child to be left out.
    return false;
}

void MarkDirtyHook(ArrangementGroup* self)
{
    ArrangementGroup::MarkGroupDirty(self);
}
void GatherHook(ArrangementGroup* self)
{
    ArrangementGroup::GatherChildren(self);
}
// Each pairing of a totals field with an axis becomes its own getter at compile time. They read
// what StoreAxisTotals last wrote and compute nothing, so they are as old as the last input pass.
template <Vector2 ArrangementGroup::*Totals, int32_t Axis> float TotalOf(ArrangementGroup* self)
{
    return OnAxis(self->*Totals, Axis);
}
int32_t NoPriority(ArrangementGroup*)
{
    return 0;
}
OzmirtObject* CurrentIsNull(DelayedLayoutRequest*)
{
    return nullptr;
}
// Moves the routine to its finished state, so a later MoveNext returns false without requesting a
// rebuild.
void Finish(DelayedLayoutRequest* self)
{
    self->state = -1;
}
void NotSupported(DelayedLayoutRequest*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException", "Specified method is not supported.");
}
} // namespace

void ArrangementGroup::Construct(ArrangementGroup* self)
{
    // Without a list class the child list is not created here; GatherChildren and ChildCount both
    // accept a null list.
    if (OzmirtClass* listClass = VirelEngine::Events::ManagedListClassOf(RectTransform::s_Class))
        self->m_RectChildren = VirelEngine::Events::NewManagedList(listClass);
    UIComponentBase::Construct(self);
    // Runs after the base constructor and fills in a padding only where there is none yet.
    if (self->m_Padding == nullptr)
        self->m_Padding = RectOffset::New();
}

RectOffset* ArrangementGroup::GetPadding(ArrangementGroup* self)
{
    return self->m_Padding;
}

void ArrangementGroup::SetPadding(ArrangementGroup* self, RectOffset* padding)
{
    // When the sides are equal the group keeps the object it already holds, and the one passed in
    // is not stored.
    if (SamePadding(self->m_Padding, padding))
        return;
    // The reference itself is kept, not a copy, so later edits to that object change this group's
    // padding without marking it dirty.
    self->m_Padding = padding;
    MarkGroupDirty(self);
}

int32_t ArrangementGroup::GetChildAnchor(ArrangementGroup* self)
{
    return self->m_ChildAlignment;
}

void ArrangementGroup::SetChildAnchor(ArrangementGroup* self, int32_t anchor)
{
    if (self->m_ChildAlignment == anchor)
        return;
    self->m_ChildAlignment = anchor;
    MarkGroupDirty(self);
}

RectTransform* ArrangementGroup::GetGroupRect(ArrangementGroup* self)
{
    // Looked up on first use and cached; the lookup runs again if the cached transform no longer
    // passes IsTrue.
    if (!VirelEngine::Object::IsTrue(self->m_Rect))
        self->m_Rect = reinterpret_cast<RectTransform*>(
            Component::GetComponent(self, VirelEngine::generic::TypeOf<RectTransform>()));
    return self->m_Rect;
}

// Only the direct parent is asked. A group whose grandparent is a group, with a plain object in
// between, therefore counts as a root.
bool ArrangementGroup::IsRootGroup(ArrangementGroup* self)
{
    VirelEngine::Transform* parent = VirelEngine::Transform::GetParent(Component::GetTransform(self));
    if (!VirelEngine::Object::IsTrue(parent))
        return true;
    auto* type =
        reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(LayoutDriver::s_GroupInterface));
    return !VirelEngine::Object::IsTrue(Component::GetComponent(parent, type));
}

// Requests a rebuild for an active group and does nothing for an inactive one. Setters, child
// changes, animation and size changes all end up here, so the timing of the request is decided in
// one place.
void ArrangementGroup::MarkGroupDirty(ArrangementGroup* self)
{
    if (!UIComponentBase::CallIsActive(self))
        return;
    if (!CanvasRebuildQueue::IsRebuildingLayout())
    {
        LayoutRebuildTask::RequestLayoutRebuild(GetGroupRect(self));
        return;
    }
    // A request now would be lost with the pass that runs: it goes in with the next frame.
    auto* routine = reinterpret_cast<DelayedLayoutRequest*>(ozmirt_object_new(DelayedLayoutRequest::s_Class));
    if (routine == nullptr)
        return;
    // The rect is resolved now and carried by the routine, which has no link back to the group.
    // The routine starts in state 0, as MoveNext expects.
    routine->rect = GetGroupRect(self);
    VirelEngine::MonoBehaviour::StartCoroutine(self, &routine->header);
}

// Steps through three states. The first call goes from 0 to 1 and returns true, which makes the
// coroutine wait until the next frame; the second goes from 1 to -1, issues the request and
// returns false. In state -1 each further call just returns false.
bool DelayedLayoutRequest::MoveNext(DelayedLayoutRequest* self)
{
    if (self->state == 0)
    {
        self->state = 1;
        return true;
    }
    if (self->state == 1)
    {
        // Marked finished before the request goes out, so the routine cannot issue it twice.
        self->state = -1;
        LayoutRebuildTask::RequestLayoutRebuild(self->rect);
    }
    return false;
}

// Rebuilds m_RectChildren in sibling order from the direct children that are rect transforms,
// active in the hierarchy and not excluded from layout.
void ArrangementGroup::GatherChildren(ArrangementGroup* self)
{
    if (self->m_RectChildren == nullptr)
        return;
    // Emptied before the rect is looked up, so a group without one ends with no children instead
    // of the previous ones.
    VirelEngine::Events::ManagedListClear(self->m_RectChildren);
    RectTransform* rect = GetGroupRect(self);
    if (!VirelEngine::Object::IsTrue(rect))
        return;
    // One borrowed list serves as scratch space for the exclusions of each child. The loop has no
    // early return, so the list reaches GiveBack below; a return added in between would have to
    // give it back too.
    VirelEngine::Events::ManagedList* exclusions = PooledLists::Take(Component::s_Class);
    if (exclusions == nullptr)
        return;
    const int32_t count = VirelEngine::Transform::GetChildCount(rect);
    for (int32_t i = 0; i < count; ++i)
    {
        VirelEngine::Transform* child = VirelEngine::Transform::GetChild(rect, i);
        // The type test comes first because the cast below depends on it.
        if (!IsRectTransform(&child->header) ||
            !VirelEngine::GameObject::GetActiveInHierarchy(Component::GetGameObject(child)))
            continue;
        auto* childRect = reinterpret_cast<RectTransform*>(child);
        if (TakesPart(childRect, exclusions))
            VirelEngine::Events::ManagedListAppend(self->m_RectChildren, &child->header);
    }
    PooledLists::GiveBack(Component::s_Class, exclusions);
}

int32_t ArrangementGroup::ChildCount(ArrangementGroup* self)
{
    return self->m_RectChildren != nullptr ? self->m_RectChildren->size : 0;
}

// The list is passed on without a null check. ChildCount is 0 for a missing list, so an index kept
// below it does not get here in that case.
RectTransform* ArrangementGroup::ChildAt(ArrangementGroup* self, int32_t index)
{
    return reinterpret_cast<RectTransform*>(VirelEngine::Events::ManagedListAt(self->m_RectChildren, index));
}

float ArrangementGroup::TotalMinSize(ArrangementGroup* self, int32_t axis)
{
    return OnAxis(self->m_TotalMinSize, axis);
}
float ArrangementGroup::TotalPreferredSize(ArrangementGroup* self, int32_t axis)
{
    return OnAxis(self->m_TotalPreferredSize, axis);
}
float ArrangementGroup::TotalFlexibleSize(ArrangementGroup* self, int32_t axis)
{
    return OnAxis(self->m_TotalFlexibleSize, axis);
}

// Writes one axis and leaves the other alone, so the horizontal and vertical passes can store
// their results separately.
void ArrangementGroup::StoreAxisTotals(ArrangementGroup* self, float min, float preferred, float flexible, int32_t axis)
{
    OnAxis(self->m_TotalMinSize, axis) = min;
    OnAxis(self->m_TotalPreferredSize, axis) = preferred;
    OnAxis(self->m_TotalFlexibleSize, axis) = flexible;
}

// Sum of the padding on both sides of the axis, for sizes; LeadingPadding gives just the left or
// top side, for positions.
int32_t ArrangementGroup::PaddingAlong(ArrangementGroup* self, int32_t axis)
{
    if (self->m_Padding == nullptr)
        return 0;
    return axis == 0 ? RectOffset::GetHorizontal(self->m_Padding) : RectOffset::GetVertical(self->m_Padding);
}

int32_t ArrangementGroup::LeadingPadding(ArrangementGroup* self, int32_t axis)
{
    if (self->m_Padding == nullptr)
        return 0;
    return axis == 0 ? RectOffset::GetLeft(self->m_Padding) : RectOffset::GetTop(self->m_Padding);
}

float ArrangementGroup::RectSize(ArrangementGroup* self, int32_t axis)
{
    RectTransform* rect = GetGroupRect(self);
    if (!VirelEngine::Object::IsTrue(rect))
        return 0.0f;
    const VirelEngine::Rect r = RectTransformMembers::GetRect(rect);
    return axis == 0 ? r.m_Width : r.m_Height;
}

// Finds where the content begins, measured from the left or top side. In a rect 200 wide with
// padding 10 left and 20 right, content of 100 leaves a surplus of 70; centred, it starts at 10 +
// 70 * 0.5 = 45. Content of 200 makes the surplus -30, and the start becomes -5, so centred
// content overflows evenly around the padded area.
float ArrangementGroup::StartOffset(ArrangementGroup* self, int32_t axis, float required)
{
    const float surplus = RectSize(self, axis) - (required + float(PaddingAlong(self, axis)));
    return float(LeadingPadding(self, axis)) + surplus * AnchorFraction(self, axis);
}

// Alignments count row by row, three to a row: the remainder gives the column and the quotient the
// row. Alignment 5 has column 2 and row 1, which gives 1.0 (right) horizontally and 0.5 (middle)
// vertically.
float ArrangementGroup::AnchorFraction(ArrangementGroup* self, int32_t axis)
{
    return axis == 0 ? float(self->m_ChildAlignment % 3) * 0.5f : float(self->m_ChildAlignment / 3) * 0.5f;
}

void ArrangementGroup::PlaceChild(RectTransform* child, int32_t axis, float position, float size)
{
    if (child == nullptr)
        return;
    RectTransformMembers::PlaceAtParentSide(child, axis == 0 ? kSideLeft : kSideTop, position, size);
}

// Passes the child's size delta as its size. On a RectTransform the two are equal when the anchors
// coincide on that axis.
void ArrangementGroup::PlaceChildKeepingSize(RectTransform* child, int32_t axis, float position)
{
    if (child == nullptr)
        return;
    PlaceChild(child, axis, position, SizeDeltaOn(child, axis));
}

float ArrangementGroup::SizeDeltaOn(RectTransform* child, int32_t axis)
{
    // Copied into a local because OnAxis needs a modifiable vector to refer to.
    Vector2 size = RectTransformMembers::GetSizeDelta(child);
    return OnAxis(size, axis);
}

void ArrangementGroup::OnEnable(ArrangementGroup* self)
{
    MarkGroupDirty(self);
}

void ArrangementGroup::OnDisable(ArrangementGroup* self)
{
    // Goes straight to the rebuild task, because MarkGroupDirty drops the request for a group that
    // is not active, and the layout still has to react to this one leaving.
    LayoutRebuildTask::RequestLayoutRebuild(GetGroupRect(self));
}

void ArrangementGroup::OnRectTransformDimensionsChange(ArrangementGroup* self)
{
    // A nested group is sized by the group above it, whose rebuild lays this one out too.
    if (IsRootGroup(self))
        MarkGroupDirty(self);
}

void DeclareArrangementGroup(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kAbstract;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // These types are needed as base class, interfaces and field type, so they must be declared
    // first; otherwise both classes here stay undeclared.
    if (UIComponentBase::s_Class == nullptr || LayoutSource::s_Interface == nullptr ||
        LayoutDriver::s_GroupInterface == nullptr || RectOffset::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* vectorType = TypeOf(Vector2::s_Class);
    OzmirtType* offsetType = TypeOf(RectOffset::s_Class);
    OzmirtType* rectType = TypeOf(RectTransform::s_Class);
    OzmirtClass* objectClass = CorlibClass("System", "Object");

    using R = DelayedLayoutRequest;
    // The coroutine class follows the IEnumerator pattern, which is what StartCoroutine steps
    // through: MoveNext does the work, and a null Current means waiting for one frame.
    if (OzmirtClass* routine = R::s_Class =
            DeclareClass(image, kNamespace, "DelayedLayoutRequest", objectClass, sizeof(R), kOzmirtTypeAttrPublic))
    {
        AddInterface(routine, CorlibClass("System.Collections", "IEnumerator"));
        if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
            AddInterface(routine, disposable);
        AddField(routine, "rect", rectType, offsetof(R, rect), kOzmirtFieldAttrPrivate);
        AddField(routine, "state", intType, offsetof(R, state), kOzmirtFieldAttrPrivate);
        AddInstanceMethodTyped<&R::MoveNext>(routine, "MoveNext", boolType, {}, kVirtual);
        AddInstanceMethodTyped<&CurrentIsNull>(routine, "get_Current", TypeOf(objectClass), {}, kVirtual);
        AddInstanceMethodTyped<&Finish>(routine, "Dispose", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&NotSupported>(routine, "Reset", voidType, {}, kVirtual);
    }

    OzmirtClass* k = ArrangementGroup::s_Class =
        DeclareClass(image, kNamespace, "ArrangementGroup", UIComponentBase::s_Class, sizeof(ArrangementGroup),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (k == nullptr)
        return;
    AddInterface(k, LayoutSource::s_Interface);
    AddInterface(k, LayoutDriver::s_GroupInterface);
    AddInterface(k, LayoutDriver::s_Interface);
    managed::RequireComponents(k, RectTransform::s_Class);

    using G = ArrangementGroup;
    managed::AddStoredField(k, "m_Padding", offsetType, FieldOffset(&G::m_Padding));
    // The managed field is called m_ChildAnchor while the native member is m_ChildAlignment; both
    // names refer to the same integer.
    managed::AddStoredField(k, "m_ChildAnchor", intType, FieldOffset(&G::m_ChildAlignment), {"m_Alignment"});
    managed::AddStateField(k, "m_Rect", rectType, FieldOffset(&G::m_Rect));
    managed::AddStateField(k, "m_TotalMinSize", vectorType, FieldOffset(&G::m_TotalMinSize));
    managed::AddStateField(k, "m_TotalPreferredSize", vectorType, FieldOffset(&G::m_TotalPreferredSize));
    managed::AddStateField(k, "m_TotalFlexibleSize", vectorType, FieldOffset(&G::m_TotalFlexibleSize));
    if (OzmirtClass* listClass = VirelEngine::Events::ManagedListClassOf(RectTransform::s_Class))
        managed::AddStateField(k, "m_RectChildren", TypeOf(listClass), FieldOffset(&G::m_RectChildren));

    // Family access keeps the constructor to derived classes, in line with the abstract class.
    AddInstanceMethod<&G::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&G::GetPadding>(k, "get_padding", offsetType, {});
    AddInstanceMethodTyped<&G::SetPadding>(k, "set_padding", voidType, {offsetType});
    AddInstanceMethodTyped<&G::GetChildAnchor>(k, "get_childAnchor", intType, {});
    AddInstanceMethodTyped<&G::SetChildAnchor>(k, "set_childAnchor", voidType, {intType});
    AddInstanceMethodTyped<&G::GetGroupRect>(k, "get_groupRect", rectType, {});
    AddInstanceMethodTyped<&G::IsRootGroup>(k, "get_isRootGroup", boolType, {});
    AddInstanceMethodTyped<&MarkDirtyHook>(k, "MarkGroupDirty", voidType, {});

    // This is where the child list gets refreshed. An override has to gather the children itself
    // or call this version, or it will work on the list from an earlier pass.
    AddInstanceMethodTyped<&GatherHook>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
    // The three abstract methods have no native body, so a concrete group must supply each of
    // them.
    AddMethod(k, "ComputeVerticalInputs", voidType, {}, kAbstract, nullptr);
    AddMethod(k, "ApplyHorizontalLayout", voidType, {}, kAbstract, nullptr);
    AddMethod(k, "ApplyVerticalLayout", voidType, {}, kAbstract, nullptr);
    AddInstanceMethodTyped<&TotalOf<&G::m_TotalMinSize, 0>>(k, "get_MinWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&TotalOf<&G::m_TotalPreferredSize, 0>>(k, "get_PreferredWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&TotalOf<&G::m_TotalFlexibleSize, 0>>(k, "get_FlexibleWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&TotalOf<&G::m_TotalMinSize, 1>>(k, "get_MinHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&TotalOf<&G::m_TotalPreferredSize, 1>>(k, "get_PreferredHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&TotalOf<&G::m_TotalFlexibleSize, 1>>(k, "get_FlexibleHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&NoPriority>(k, "get_LayoutPriority", intType, {}, kVirtual);

    // Virtual and visible to derived classes, so a group that overrides one of these hooks should
    // also call the base version to keep its rebuild requests.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&G::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&G::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&MarkDirtyHook>(k, "OnDidApplyAnimationProperties", voidType, {}, hook);
    AddInstanceMethodTyped<&MarkDirtyHook>(k, "OnTransformChildrenChanged", voidType, {}, hook);
    AddInstanceMethodTyped<&G::OnRectTransformDimensionsChange>(k, "OnRectTransformDimensionsChange", voidType, {},
                                                                hook);
}
} // namespace VirelEngineUI
