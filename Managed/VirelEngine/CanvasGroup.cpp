/*
 * Passes each property call on a script canvas group straight to a native internal call, so no
 * value is cached on this side. IsValid is the exception: it has no internal call and answers from
 * GetBlocksRaycasts. DeclareCanvasGroupClasses exposes these functions to scripts and reads
 * Behaviour's class as the parent, so that class has to be declared first.
 */
#include "Managed/VirelEngine/CanvasGroup.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"

namespace VirelEngine
{
OzmirtClass* CanvasGroup::s_Class = nullptr;

namespace
{
// Each name spells out the managed signature with its parameter types, while the C++ type also
// lists the instance first. The two must agree: set_alpha(System.Single) pairs with a CanvasGroup*
// and a float.
const InternalCall<float(CanvasGroup*)> s_GetAlpha("VirelEngine.CanvasGroup::get_alpha()");
const InternalCall<void(CanvasGroup*, float)> s_SetAlpha("VirelEngine.CanvasGroup::set_alpha(System.Single)");
const InternalCall<bool(CanvasGroup*)> s_GetInteractable("VirelEngine.CanvasGroup::get_interactable()");
const InternalCall<bool(CanvasGroup*)> s_GetBlocksRaycasts("VirelEngine.CanvasGroup::get_blocksRaycasts()");
const InternalCall<bool(CanvasGroup*)> s_GetIgnoreParentGroups("VirelEngine.CanvasGroup::get_ignoreParentGroups()");
} // namespace

void CanvasGroup::Construct(CanvasGroup* self)
{
    Behaviour::Construct(self);
}

float CanvasGroup::GetAlpha(CanvasGroup* self)
{
    return s_GetAlpha(self);
}

void CanvasGroup::SetAlpha(CanvasGroup* self, float alpha)
{
    s_SetAlpha(self, alpha);
}

bool CanvasGroup::GetInteractable(CanvasGroup* self)
{
    return s_GetInteractable(self);
}

bool CanvasGroup::GetBlocksRaycasts(CanvasGroup* self)
{
    return s_GetBlocksRaycasts(self);
}

bool CanvasGroup::GetIgnoreParentGroups(CanvasGroup* self)
{
    return s_GetIgnoreParentGroups(self);
}

bool CanvasGroup::IsValid(CanvasGroup* self, Vector2, Camera*)
{
    return GetBlocksRaycasts(self);
}
} // namespace VirelEngine

void DeclareCanvasGroupClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace ozmirt;
    // Must come before the test of s_Interface below, which decides whether the group implements
    // the filter.
    DeclareRaycastLocationFilter(image);
    OzmirtClass* group = DeclareClass(image, "VirelEngine", "CanvasGroup", Behaviour::s_Class,
                                      int32_t(sizeof(CanvasGroup)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    CanvasGroup::s_Class = group;
    // s_Class has already taken the null here, so a failed declaration does not leave a pointer
    // from an earlier image behind.
    if (group == nullptr)
        return;
    if (RaycastLocationFilter::s_Interface != nullptr)
        AddInterface(group, RaycastLocationFilter::s_Interface);
    AddInstanceMethod<&CanvasGroup::Construct>(group, ".ctor");
    AddInstanceMethod<&CanvasGroup::GetAlpha>(group, "get_alpha");
    AddInstanceMethod<&CanvasGroup::SetAlpha>(group, "set_alpha");
    AddInstanceMethod<&CanvasGroup::GetInteractable>(group, "get_interactable");
    AddInstanceMethod<&CanvasGroup::GetBlocksRaycasts>(group, "get_blocksRaycasts");
    AddInstanceMethod<&CanvasGroup::GetIgnoreParentGroups>(group, "get_ignoreParentGroups");
    // Virtual, unlike the methods above, because an interface method is implemented by a virtual
    // one.
    AddInstanceMethod<&CanvasGroup::IsValid>(group, "IsValid", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
}
