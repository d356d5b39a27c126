/*
 * Copies a field's value into a label once, at Start: ReadBoundField fetches the value, the
 * runtime turns it into text, and the Text on the same object receives it. No reference to the
 * value is kept, so later changes of the field do not reach the label.
 */
#include "Managed/Game/FieldTextBinding.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/Game/FieldBinding.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* FieldTextBinding::s_Class = nullptr;

void FieldTextBinding::Start(FieldTextBinding* self)
{
    OzmirtObject* value = nullptr;
    if (!ReadBoundField(&self->base, self->source, self->componentName, self->fieldName, &value, nullptr))
        return;
    // A null reference counts as a successful read, so it arrives here with value still null and
    // is handled apart from ObjectToString. A failed read has already returned.
    OzmirtString* text = value != nullptr ? ozmirt::ObjectToString(value, nullptr) : ScriptText::New("");
    if (VirelEngineUI::Text* label = VirelEngine::GetComponent<VirelEngineUI::Text>(&self->base))
        VirelEngineUI::Text::SetText(label, text);
}

void FieldTextBinding::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class = DeclareClass(image, nameSpace, "FieldTextBinding", VirelEngine::MonoBehaviour::s_Class,
                                            sizeof(FieldTextBinding));
    if (k == nullptr)
        return;
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    AddField(k, "source", TypeOf(GameObject::s_Class), int32_t(offsetof(FieldTextBinding, source)));
    AddField(k, "componentName", stringType, int32_t(offsetof(FieldTextBinding, componentName)));
    AddField(k, "fieldName", stringType, int32_t(offsetof(FieldTextBinding, fieldName)));
    AddInstanceMethod<&Start>(k, "Start");
}
} // namespace Bowling
