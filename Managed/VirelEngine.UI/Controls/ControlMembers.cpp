/*
 * Supplies what several controls share: an event class over one argument type, making and raising
 * such events, carrying a control's rect through a direction change, and rebuild-target members
 * that do nothing. DeclareArgumentEvent comes first, as it hands out both the class that
 * NewArgumentEvent needs and the raise method that Report needs.
 */
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstring>

namespace VirelEngineUI
{
namespace controls
{
namespace
{
// Takes the first method of that name with exactly one parameter, so an overload with another
// count is passed over. Null when there is none, which Report treats like a missing event.
OzmirtMethod* MethodWithOneParameter(OzmirtClass* klass, const char* name)
{
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        if (std::strcmp(ozmirt_method_get_name(method), name) == 0 && ozmirt_method_get_param_count(method) == 1)
            return method;
    return nullptr;
}

void ConstructEvent(VirelEngine::Events::ArgumentEvent* self)
{
    VirelEngine::Events::VirelEventBase::Construct(&self->base);
}

void Nothing(OzmirtObject*) {}
void RebuildNothing(OzmirtObject*, int32_t) {}
OzmirtObject* OwnTransform(OzmirtObject* self)
{
    return &VirelEngine::Component::GetTransform(reinterpret_cast<VirelEngine::Component*>(self))->header;
}
} // namespace

OzmirtClass* DeclareArgumentEvent(OzmirtImage* image, const char* name, OzmirtClass* argument, OzmirtMethod** raise)
{
    // The definition taken here is closed over a single argument class, hence the count of 1.
    OzmirtClass* typed = VirelEngine::Events::TypedInstance(
        VirelEngine::Events::GetTypedEventClasses().eventDefinitions[0], &argument, 1);
    if (typed == nullptr)
        return nullptr;
    *raise = MethodWithOneParameter(typed, "Raise");
    // Serializable, as the events are: the listeners are stored with the scene.
    OzmirtClass* event = ozmirt::DeclareClass(
        image, kNamespace, name, typed, sizeof(VirelEngine::Events::ArgumentEvent), kOzmirtTypeAttrPublic | 0x2000);
    if (event != nullptr)
        ozmirt::AddInstanceMethod<&ConstructEvent>(event, ".ctor");
    return event;
}

VirelEngine::Events::ArgumentEvent* NewArgumentEvent(OzmirtClass* eventClass)
{
    if (eventClass == nullptr)
        return nullptr;
    auto* event = reinterpret_cast<VirelEngine::Events::ArgumentEvent*>(ozmirt_object_new(eventClass));
    if (event != nullptr)
        ConstructEvent(event);
    return event;
}

void Report(VirelEngine::Object* control, const char* marker, OzmirtMethod* raise,
            VirelEngine::Events::ArgumentEvent* event, void* argument)
{
    VirelEngine::UISystemProfilerApi::AddMarker(ozmirt_string_new(marker), control);
    if (event == nullptr || raise == nullptr)
        return;
    // The call takes an array of argument pointers. For a value such as the dropdown's index the
    // pointer is the address of the caller's variable, which therefore has to live until the call
    // returns.
    void* args[] = {argument};
    ozmirt::CallManaged(raise, event, args);
}

void FollowDirectionChange(VirelEngine::Component* control, int32_t oldAxis, bool oldReversed, int32_t newAxis,
                           bool newReversed)
{
    auto* own = VirelEngine::GetComponent<VirelEngine::RectTransform>(control);
    // The swap comes first because the mirror works on the new axis. Going from axis 0, not
    // reversed, to axis 1, reversed, swaps the axes and then mirrors on axis 1; a change of axis
    // alone only swaps.
    if (newAxis != oldAxis)
        VirelEngine::RectTransformUtility::SwapLayoutAxes(own, true, true);
    if (newReversed != oldReversed)
        VirelEngine::RectTransformUtility::MirrorLayoutOnAxis(own, newAxis, true, true);
}

void AddIdleRebuildTarget(OzmirtClass* control)
{
    using namespace ozmirt;
    if (CanvasRebuildTarget::s_Interface == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddInterface(control, CanvasRebuildTarget::s_Interface);
    // The phase parameter is declared with its managed class, while the native function receives
    // it as a plain int32_t and ignores it.
    AddInstanceMethodTyped<&RebuildNothing>(control, "Rebuild", voidType, {TypeOf(CanvasRebuildTarget::s_PhaseClass)},
                                            managed::kVirtual);
    AddInstanceMethodTyped<&Nothing>(control, "LayoutRebuildDone", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&Nothing>(control, "GraphicRebuildDone", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&OwnTransform>(control, "get_rebuildTransform", TypeOf(VirelEngine::Transform::s_Class), {},
                                          managed::kVirtual);
}
} // namespace controls
} // namespace VirelEngineUI
