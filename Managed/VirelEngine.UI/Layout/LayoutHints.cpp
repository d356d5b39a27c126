/*
 * Holds an element's size hints as plain fields and registers them with the managed runtime as a
 * layout source and a layout exclusion. A script setter goes through Set, which stores a changed
 * value and calls MarkDirty, while the lifecycle hooks are bound to MarkDirty itself. MarkDirty
 * turns both into a rebuild request for the component's rect transform. No size is computed here:
 * the getters return the fields, and LayoutQuery weighs them against the element's other sources.
 * The base class and the two layout interfaces must be declared before DeclareLayoutHints runs.
 */
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutPropertySetter.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Transform.h"

namespace VirelEngineUI
{
namespace
{
// Exact comparison: a NaN is never the value held, so storing one always counts as a change.
template <typename T, T LayoutHints::*Field> void Set(LayoutHints* self, T value)
{
    // SetLayoutField differs here: it takes NaN over NaN as no change, so swapping one for the
    // other alters when a rebuild is requested.
    if (self->*Field == value)
        return;
    // Stored before the request, so a rebuild reads the new value, and stored even when MarkDirty
    // finds the component inactive.
    self->*Field = value;
    LayoutHints::MarkDirty(self);
}

// The layout source interface demands both compute methods, but stored hints need no computing, so
// one empty body serves the two.
void Nothing(LayoutHints*) {}
} // namespace

void LayoutHints::Construct(LayoutHints* self)
{
    // ResolveLayoutValue skips a negative hint. A default of 0 would count as a real hint and, at
    // priority 1, would replace a width of 200 reported at priority 0.
    self->m_MinWidth = self->m_MinHeight = -1.0f;
    self->m_PreferredWidth = self->m_PreferredHeight = -1.0f;
    self->m_FlexibleWidth = self->m_FlexibleHeight = -1.0f;
    self->m_LayoutPriority = 1;
    UIComponentBase::Construct(self);
}

void LayoutHints::MarkDirty(LayoutHints* self)
{
    // A value changed while inactive is not lost: the OnEnable hook runs this function again.
    if (!UIComponentBase::CallIsActive(self))
        return;
    VirelEngine::Transform* transform = VirelEngine::Component::GetTransform(self);
    // A plain transform is no layout element.
    const bool isRect =
        transform != nullptr && ozmirt_object_get_class(&transform->header) == VirelEngine::RectTransform::s_Class;
    // The request is made even for a missing or plain transform, with null as its argument, so
    // RequestLayoutRebuild has to accept null.
    LayoutRebuildTask::RequestLayoutRebuild(isRect ? reinterpret_cast<VirelEngine::RectTransform*>(transform)
                                                   : nullptr);
}

void DeclareLayoutHints(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // RectTransform's class is used below without a test of its own, because
    // DeclareLayoutContracts creates these interfaces only once that class exists.
    if (UIComponentBase::s_Class == nullptr || LayoutSource::s_Interface == nullptr ||
        LayoutExclusion::s_Interface == nullptr)
        return;
    OzmirtClass* k = LayoutHints::s_Class =
        DeclareClass(image, kNamespace, "LayoutHints", UIComponentBase::s_Class, sizeof(LayoutHints));
    if (k == nullptr)
        return;
    // FillLayoutComponents looks components up by interface, so this is what lets a layout query
    // find the hints.
    AddInterface(k, LayoutSource::s_Interface);
    AddInterface(k, LayoutExclusion::s_Interface);
    managed::SetMenuPath(k, "Layout/Layout Element", 140);
    managed::RequireComponents(k, VirelEngine::RectTransform::s_Class);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));

    using H = LayoutHints;
    // The registered name m_IgnoreLayout stands for the member m_Excluded; the other stored fields
    // keep their member names.
    managed::AddStoredField(k, "m_IgnoreLayout", boolType, FieldOffset(&H::m_Excluded));
    managed::AddStoredField(k, "m_MinWidth", floatType, FieldOffset(&H::m_MinWidth));
    managed::AddStoredField(k, "m_MinHeight", floatType, FieldOffset(&H::m_MinHeight));
    managed::AddStoredField(k, "m_PreferredWidth", floatType, FieldOffset(&H::m_PreferredWidth));
    managed::AddStoredField(k, "m_PreferredHeight", floatType, FieldOffset(&H::m_PreferredHeight));
    managed::AddStoredField(k, "m_FlexibleWidth", floatType, FieldOffset(&H::m_FlexibleWidth));
    managed::AddStoredField(k, "m_FlexibleHeight", floatType, FieldOffset(&H::m_FlexibleHeight));
    managed::AddStoredField(k, "m_LayoutPriority", intType, FieldOffset(&H::m_LayoutPriority));

    AddInstanceMethod<&H::Construct>(k, ".ctor", kOzmirtMethodAttrPublic);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_Excluded>>(k, "get_ExcludedFromLayout", boolType, {}, kVirtual);
    // The setters are bound to Set with the field as a template argument, so a new property needs
    // no accessor code, only its pair of lines here.
    AddInstanceMethodTyped<&Set<bool, &H::m_Excluded>>(k, "set_ExcludedFromLayout", voidType, {boolType}, kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_MinWidth>>(k, "get_MinWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<float, &H::m_MinWidth>>(k, "set_MinWidth", voidType, {floatType}, kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_MinHeight>>(k, "get_MinHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<float, &H::m_MinHeight>>(k, "set_MinHeight", voidType, {floatType}, kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_PreferredWidth>>(k, "get_PreferredWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<float, &H::m_PreferredWidth>>(k, "set_PreferredWidth", voidType, {floatType}, kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_PreferredHeight>>(k, "get_PreferredHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<float, &H::m_PreferredHeight>>(k, "set_PreferredHeight", voidType, {floatType},
                                                               kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_FlexibleWidth>>(k, "get_FlexibleWidth", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<float, &H::m_FlexibleWidth>>(k, "set_FlexibleWidth", voidType, {floatType}, kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_FlexibleHeight>>(k, "get_FlexibleHeight", floatType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<float, &H::m_FlexibleHeight>>(k, "set_FlexibleHeight", voidType, {floatType}, kVirtual);
    AddInstanceMethodTyped<&GetLayoutField<&H::m_LayoutPriority>>(k, "get_LayoutPriority", intType, {}, kVirtual);
    AddInstanceMethodTyped<&Set<int32_t, &H::m_LayoutPriority>>(k, "set_LayoutPriority", voidType, {intType}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "ComputeVerticalInputs", voidType, {}, kVirtual);

    // Whatever moves or changes the element asks for a new layout.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    // Both parent hooks are needed: the one before the change asks while the element is still
    // under its old parent, the other once it is under the new one.
    for (const char* name : {"OnEnable", "OnDisable", "OnTransformParentChanged", "OnBeforeTransformParentChanged",
                             "OnDidApplyAnimationProperties"})
        AddInstanceMethodTyped<&H::MarkDirty>(k, name, voidType, {}, hook);
}
} // namespace VirelEngineUI
