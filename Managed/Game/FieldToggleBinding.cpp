/*
 * Carries a bool field of another component into a toggle, and the toggle's state into its "Off"
 * image. Awake finds the image and subscribes OnToggleChanged; Start and OnEnable both go through
 * ShowBoundField, which sets the toggle and leaves the image to the listener. Awake therefore has
 * to come before the first SetIsOn, and Declare before Awake, because it fills in
 * s_OnToggleChanged.
 */
#include "Managed/Game/FieldToggleBinding.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/FieldBinding.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* FieldToggleBinding::s_Class = nullptr;

namespace
{
// The runtime's handle of the declared method, which Awake passes to the toggle with this
// component as the listener's target.
OzmirtMethod* s_OnToggleChanged = nullptr;
}

void FieldToggleBinding::Awake(FieldToggleBinding* self)
{
    // Without such a child, or without an Image on it, offImage is null and OnToggleChanged does
    // nothing.
    if (Transform* off = Transform::Find(Component::GetTransform(&self->base), ScriptText::New(kToggleOffImageChild)))
        self->offImage = VirelEngine::GetComponent<VirelEngineUI::Image>(off);
    if (VirelEngineUI::Toggle* toggle = VirelEngine::GetComponent<VirelEngineUI::Toggle>(&self->base))
        VirelEngineUI::Toggle::AddValueChangedListener(toggle, &self->base.header, s_OnToggleChanged);
}

namespace
{
void ShowBoundField(FieldToggleBinding* self)
{
    OzmirtObject* value = nullptr;
    OzmirtClass* valueClass = nullptr;
    if (!ReadBoundField(&self->base, self->source, self->componentName, self->fieldName, &value, &valueClass))
        return;
    OzmirtClass* boolClass = ozmirt::CorlibClass("System", "Boolean");
    // Both the declared type and the class of the boxed object must be Boolean before the unboxed
    // bytes are read as a bool. An int field holding 1 is refused, and so is an object field
    // holding a boxed bool.
    if (value == nullptr || valueClass != boolClass || ozmirt_object_get_class(value) != boolClass)
    {
        ReportBindingError(&self->base, "InvalidCastException",
                           "The field '" + ScriptText::Utf8(self->fieldName) + "' of '" +
                               ScriptText::Utf8(self->componentName) + "' does not hold a bool.");
        return;
    }
    if (VirelEngineUI::Toggle* toggle = VirelEngine::GetComponent<VirelEngineUI::Toggle>(&self->base))
        VirelEngineUI::Toggle::SetIsOn(toggle, *static_cast<bool*>(ozmirt_object_unbox(value)));
}
} // namespace

void FieldToggleBinding::Start(FieldToggleBinding* self)
{
    // Set before the read, so that a read that fails now is tried again at the next enabling.
    self->started = true;
    ShowBoundField(self);
}

void FieldToggleBinding::OnEnable(FieldToggleBinding* self)
{
    // Before the start the scene's fields may not be set yet; the start reads them.
    if (self->started)
        ShowBoundField(self);
}

void FieldToggleBinding::OnToggleChanged(FieldToggleBinding* self, bool on)
{
    if (self->offImage != nullptr)
        VirelEngine::Behaviour::SetEnabled(self->offImage, !on);
}

void FieldToggleBinding::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class = DeclareClass(image, nameSpace, "FieldToggleBinding", VirelEngine::MonoBehaviour::s_Class,
                                            sizeof(FieldToggleBinding));
    if (k == nullptr)
        return;
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    AddField(k, "source", TypeOf(GameObject::s_Class), int32_t(offsetof(FieldToggleBinding, source)));
    AddField(k, "componentName", stringType, int32_t(offsetof(FieldToggleBinding, componentName)));
    AddField(k, "fieldName", stringType, int32_t(offsetof(FieldToggleBinding, fieldName)));
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&OnEnable>(k, "OnEnable");
    s_OnToggleChanged = AddInstanceMethod<&OnToggleChanged>(k, "OnToggleChanged");
}
} // namespace Bowling
