/*
 * Answers how large a rect wants to be by asking the layout sources attached to it. The width,
 * height and per-axis queries all end in ResolveLayoutValue, which fills a pooled list with the
 * rect's sources, calls the wanted hint on the enabled ones through the interface and keeps the
 * best by priority and then by size. The hint is passed as a method handle, and
 * DeclareLayoutContracts creates those handles together with the interfaces, so it must run before
 * the first query. The remaining helpers call a layout step on a component and fill or filter
 * component lists.
 */
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Transform.h"

#include <climits>
#include <cstring>

namespace VirelEngineUI
{
using VirelEngine::RectTransform;
using VirelEngine::Events::ManagedList;

namespace
{
// The elements follow the managed array's header. The pointer holds only as long as list->items is
// the same array, so fetch it again rather than keep it.
OzmirtObject** Slots(ManagedList* list)
{
    return reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

// The pool's key: a list must be given back under the class it was taken with. Being a function,
// it reads the class at the time of the call and not during static initialisation.
OzmirtClass* ComponentClass()
{
    return VirelEngine::Component::s_Class;
}

// The two halves resolve independently and may come from different sources.
float PreferredAtLeastMinimum(RectTransform* rect, OzmirtMethod* minimumHint, OzmirtMethod* preferredHint)
{
    const float minimum = LayoutQuery::ResolveLayoutValue(rect, minimumHint, 0.0f);
    const float preferred = LayoutQuery::ResolveLayoutValue(rect, preferredHint, 0.0f);
    // A minimum of 120 from one source and a preferred size of 80 from another give 120, so a
    // preferred size is never below the minimum.
    return preferred > minimum ? preferred : minimum;
}
} // namespace

void CallLayoutOperation(OzmirtObject* component, OzmirtMethod* operation)
{
    // A component with no implementation of the operation is passed over silently.
    if (OzmirtMethod* implementation = InterfaceImplementation(component, operation))
        ozmirt::CallManaged(implementation, component, nullptr);
}

float CallLayoutHint(OzmirtObject* component, OzmirtMethod* hint)
{
    const uint64_t bits = CallInterfaceForValue(component, hint);
    float value;
    // The getter's float comes back as raw bits, so they are copied and not converted: 1.0 arrives
    // as 0x3F800000, which a numeric conversion would turn into 1065353216.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

int32_t CallLayoutPriority(OzmirtObject* component)
{
    // Narrowing to 32 bits first drops the upper half, and the signed cast then restores negative
    // priorities: 0xFFFFFFFF becomes -1.
    return int32_t(uint32_t(CallInterfaceForValue(component, LayoutSource::s_LayoutPriority)));
}

void FillLayoutComponents(VirelEngine::Component* element, OzmirtClass* interfaceClass, ManagedList* list)
{
    // Emptied first, so nothing left from the list's earlier use is taken for a component of this
    // element.
    ClearPooledList(list);
    VirelEngine::Component::GetComponents(
        element, reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(interfaceClass)),
        &list->header);
}

// Only a behaviour can be disabled. Null and components of other kinds give false, so a source
// that is no behaviour always takes part.
bool IsDisabledBehaviour(OzmirtObject* component)
{
    using VirelEngine::Behaviour;
    return component != nullptr &&
           ozmirt_class_is_subclass_of(ozmirt_object_get_class(component), Behaviour::s_Class, 0) != 0 &&
           !Behaviour::GetIsActiveAndEnabled(reinterpret_cast<Behaviour*>(component));
}

bool IsLiveRect(RectTransform* rect)
{
    // Asks the engine instead of testing the pointer, since a managed reference can outlive the
    // object it stands for.
    return VirelEngine::Object::IsTrue(rect);
}

// The highest priority wins, and the larger value wins among equals. Sources of (priority 0, 200),
// (1, 50) and (1, 80) move the value from 200 to 50 to 80, and any other order also ends at 80.
// When priority and value both tie, the winner is the source met first.
float LayoutQuery::ResolveLayoutValue(RectTransform* rect, OzmirtMethod* hint, float fallback, OzmirtObject** winner)
{
    // Cleared before the early returns, so the caller never reads a winner left from an earlier
    // call.
    if (winner != nullptr)
        *winner = nullptr;
    // A dead rect gives 0 and not the fallback, as does a failure to get a list below.
    if (!IsLiveRect(rect))
        return 0.0f;
    ManagedList* sources = PooledLists::Take(ComponentClass());
    if (sources == nullptr)
        return 0.0f;
    FillLayoutComponents(rect, LayoutSource::s_Interface, sources);
    float value = fallback;
    int32_t bestPriority = INT_MIN;
    for (int32_t i = 0; i < sources->size; ++i)
    {
        OzmirtObject* source = Slots(sources)[i];
        if (IsDisabledBehaviour(source))
            continue;
        const int32_t priority = CallLayoutPriority(source);
        // Strictly less, so a source of equal priority still gets to compare its value. A lower
        // one is dropped before its hint is even called.
        if (priority < bestPriority)
            continue;
        // bestPriority moves only once a hint is accepted, so a source answering -1 at priority 1
        // does not shut out one answering 200 at priority 0.
        const float candidate = CallLayoutHint(source, hint);
        // Negative is no hint; so is NaN, which would otherwise win and spread through the layout.
        if (!(candidate >= 0.0f))
            continue;
        // Every priority beats the starting one, so the first eligible source replaces the
        // fallback even with a smaller value.
        if (priority > bestPriority || candidate > value)
        {
            value = candidate;
            bestPriority = priority;
            if (winner != nullptr)
                *winner = source;
        }
    }
    // The list must go back on every path after Take; a return added inside the loop would keep it
    // from the pool.
    PooledLists::GiveBack(ComponentClass(), sources);
    return value;
}

float LayoutQuery::QueryMinWidth(RectTransform* rect)
{
    return ResolveLayoutValue(rect, LayoutSource::s_MinWidth, 0.0f);
}

float LayoutQuery::QueryPreferredWidth(RectTransform* rect)
{
    return PreferredAtLeastMinimum(rect, LayoutSource::s_MinWidth, LayoutSource::s_PreferredWidth);
}

// With no usable hint this gives 0, not the -1 by which a source says it has none.
float LayoutQuery::QueryFlexibleWidth(RectTransform* rect)
{
    return ResolveLayoutValue(rect, LayoutSource::s_FlexibleWidth, 0.0f);
}

float LayoutQuery::QueryMinHeight(RectTransform* rect)
{
    return ResolveLayoutValue(rect, LayoutSource::s_MinHeight, 0.0f);
}

float LayoutQuery::QueryPreferredHeight(RectTransform* rect)
{
    return PreferredAtLeastMinimum(rect, LayoutSource::s_MinHeight, LayoutSource::s_PreferredHeight);
}

float LayoutQuery::QueryFlexibleHeight(RectTransform* rect)
{
    return ResolveLayoutValue(rect, LayoutSource::s_FlexibleHeight, 0.0f);
}

// Axis 0 is the width; any other value is taken as the height, here and in the two functions
// below.
float LayoutQuery::QueryMinSize(RectTransform* rect, int32_t axis)
{
    return axis == 0 ? QueryMinWidth(rect) : QueryMinHeight(rect);
}

float LayoutQuery::QueryPreferredSize(RectTransform* rect, int32_t axis)
{
    return axis == 0 ? QueryPreferredWidth(rect) : QueryPreferredHeight(rect);
}

float LayoutQuery::QueryFlexibleSize(RectTransform* rect, int32_t axis)
{
    return axis == 0 ? QueryFlexibleWidth(rect) : QueryFlexibleHeight(rect);
}

void DeclareLayoutContracts(OzmirtImage* image)
{
    using namespace ozmirt;
    // Returning here leaves the interfaces undeclared, and DeclareLayoutHints then declares
    // nothing either.
    if (RectTransform::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    // Abstract methods have no body, which is why each one below is added with a null pointer.
    constexpr uint32_t kInterfaceMethod =
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual;

    OzmirtClass* source = LayoutSource::s_Interface = DeclareInterface(image, kNamespace, "ILayoutSource");
    OzmirtClass* driver = LayoutDriver::s_Interface = DeclareInterface(image, kNamespace, "ILayoutDriver");
    OzmirtClass* group = LayoutDriver::s_GroupInterface = DeclareInterface(image, kNamespace, "ILayoutGroupDriver");
    OzmirtClass* self = LayoutDriver::s_SelfInterface = DeclareInterface(image, kNamespace, "ILayoutSelfDriver");
    OzmirtClass* exclusion = LayoutExclusion::s_Interface = DeclareInterface(image, kNamespace, "ILayoutExclusion");
    if (source == nullptr || driver == nullptr || group == nullptr || self == nullptr || exclusion == nullptr)
        return;
    LayoutSource::s_ComputeHorizontalInputs =
        AddMethod(source, "ComputeHorizontalInputs", voidType, {}, kInterfaceMethod, nullptr);
    LayoutSource::s_ComputeVerticalInputs =
        AddMethod(source, "ComputeVerticalInputs", voidType, {}, kInterfaceMethod, nullptr);
    // The returned handles are what the queries pass on as the hint. The getter names must stay
    // equal to those the implementing classes register, such as get_MinWidth in
    // DeclareLayoutHints.
    LayoutSource::s_MinWidth = AddMethod(source, "get_MinWidth", floatType, {}, kInterfaceMethod, nullptr);
    LayoutSource::s_PreferredWidth = AddMethod(source, "get_PreferredWidth", floatType, {}, kInterfaceMethod, nullptr);
    LayoutSource::s_FlexibleWidth = AddMethod(source, "get_FlexibleWidth", floatType, {}, kInterfaceMethod, nullptr);
    LayoutSource::s_MinHeight = AddMethod(source, "get_MinHeight", floatType, {}, kInterfaceMethod, nullptr);
    LayoutSource::s_PreferredHeight =
        AddMethod(source, "get_PreferredHeight", floatType, {}, kInterfaceMethod, nullptr);
    LayoutSource::s_FlexibleHeight = AddMethod(source, "get_FlexibleHeight", floatType, {}, kInterfaceMethod, nullptr);
    // The one Int32 among the getters: CallLayoutPriority reads it as an integer, while
    // CallLayoutHint reads the others as float bits, so a changed return type needs its reader
    // changed too.
    LayoutSource::s_LayoutPriority =
        AddMethod(source, "get_LayoutPriority", TypeOf(CorlibClass("System", "Int32")), {}, kInterfaceMethod, nullptr);
    LayoutDriver::s_ApplyHorizontalLayout =
        AddMethod(driver, "ApplyHorizontalLayout", voidType, {}, kInterfaceMethod, nullptr);
    LayoutDriver::s_ApplyVerticalLayout =
        AddMethod(driver, "ApplyVerticalLayout", voidType, {}, kInterfaceMethod, nullptr);
    // Group and self drivers both extend the plain driver, so one pair of Apply handles serves
    // either kind.
    AddInterface(group, driver);
    AddInterface(self, driver);
    LayoutExclusion::s_ExcludedFromLayout = AddMethod(
        exclusion, "get_ExcludedFromLayout", TypeOf(CorlibClass("System", "Boolean")), {}, kInterfaceMethod, nullptr);

    // Abstract and sealed together are how the metadata expresses a static class; it has no
    // instances, so its size is just the object header.
    OzmirtClass* query = LayoutQuery::s_Class =
        DeclareClass(image, kNamespace, "LayoutQuery", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (query == nullptr)
        return;
    // ResolveLayoutValue is left out of the managed class because it takes native method handles;
    // scripts get the queries built on it.
    AddStaticMethod<&LayoutQuery::QueryMinSize>(query, "QueryMinSize");
    AddStaticMethod<&LayoutQuery::QueryPreferredSize>(query, "QueryPreferredSize");
    AddStaticMethod<&LayoutQuery::QueryFlexibleSize>(query, "QueryFlexibleSize");
    AddStaticMethod<&LayoutQuery::QueryMinWidth>(query, "QueryMinWidth");
    AddStaticMethod<&LayoutQuery::QueryPreferredWidth>(query, "QueryPreferredWidth");
    AddStaticMethod<&LayoutQuery::QueryFlexibleWidth>(query, "QueryFlexibleWidth");
    AddStaticMethod<&LayoutQuery::QueryMinHeight>(query, "QueryMinHeight");
    AddStaticMethod<&LayoutQuery::QueryPreferredHeight>(query, "QueryPreferredHeight");
    AddStaticMethod<&LayoutQuery::QueryFlexibleHeight>(query, "QueryFlexibleHeight");
}
} // namespace VirelEngineUI
