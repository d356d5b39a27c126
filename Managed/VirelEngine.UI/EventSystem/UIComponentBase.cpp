/*
 * Declares the abstract component class for UI behaviours, with empty virtual hooks and two
 * virtual queries. IsActive and IsDestroyed hold the base answers, while CallIsActive and
 * CallIsDestroyed go through the stored method handles and so reach a script's override.
 * DeclareUIComponentBase fills those handles and must run before either is used.
 */
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

namespace VirelEngineUI
{
OzmirtClass* UIComponentBase::s_Class = nullptr;
OzmirtMethod* UIComponentBase::s_IsActive = nullptr;
OzmirtMethod* UIComponentBase::s_IsDestroyed = nullptr;

namespace
{
// One empty body serves every hook name, so a derived class overrides just the hooks it needs.
void Nothing(UIComponentBase*) {}
} // namespace

void UIComponentBase::Construct(UIComponentBase* self)
{
    VirelEngine::MonoBehaviour::Construct(self);
}

bool UIComponentBase::IsActive(UIComponentBase* self)
{
    return VirelEngine::Behaviour::GetIsActiveAndEnabled(self);
}

bool UIComponentBase::IsDestroyed(UIComponentBase* self)
{
    // The reference itself still exists here; Equal also reports null for an object the engine has
    // destroyed.
    return VirelEngine::Object::Equal(self, nullptr);
}

bool UIComponentBase::CallIsActive(UIComponentBase* self)
{
    return managed::CallValue<bool>(s_IsActive, self);
}

bool UIComponentBase::CallIsDestroyed(UIComponentBase* self)
{
    return managed::CallValue<bool>(s_IsDestroyed, self);
}

void DeclareUIComponentBase(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* k = UIComponentBase::s_Class =
        DeclareClass(image, kNamespace, "UIComponentBase", VirelEngine::MonoBehaviour::s_Class, sizeof(UIComponentBase),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (k == nullptr)
        return;
    AddInstanceMethod<&UIComponentBase::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    // Open to derived classes for overriding, but not callable from outside them.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    for (const char* name : {"Awake", "OnEnable", "Start", "OnDisable", "OnDestroy"})
        AddInstanceMethod<&Nothing>(k, name, hook);
    // The handle is kept for CallIsActive.
    UIComponentBase::s_IsActive = AddInstanceMethod<&UIComponentBase::IsActive>(k, "IsActive", managed::kVirtual);
    for (const char* name :
         {"OnRectTransformDimensionsChange", "OnBeforeTransformParentChanged", "OnTransformParentChanged",
          "OnDidApplyAnimationProperties", "OnCanvasGroupChanged", "OnCanvasHierarchyChanged"})
        AddInstanceMethod<&Nothing>(k, name, hook);
    UIComponentBase::s_IsDestroyed =
        AddInstanceMethod<&UIComponentBase::IsDestroyed>(k, "IsDestroyed", managed::kVirtual);
}
} // namespace VirelEngineUI
