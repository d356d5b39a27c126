/*
 * Finds a component by name, then a public field of its class by name, and hands the field's
 * current value to the caller. A lookup that fails goes through ReportBindingError, which builds a
 * runtime exception and logs it instead of raising it, so callers have only the returned bool to
 * test.
 */
#include "Managed/Game/FieldBinding.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <string>

namespace Bowling
{
void ReportBindingError(MonoBehaviour* binding, const char* exceptionName, const std::string& message)
{
    OzmirtException* exception =
        ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", exceptionName, message.c_str());
    VirelEngine::ScriptLog::ReportException(reinterpret_cast<OzmirtObject*>(exception), binding);
}

bool ReadBoundField(MonoBehaviour* binding, GameObject* source, OzmirtString* componentName, OzmirtString* fieldName,
                    OzmirtObject** value, OzmirtClass** valueClass)
{
    // Returns false so that a failed lookup can report and leave in one statement. Neither output
    // has been written by then, so the caller's initial values stand.
    const auto Missing = [binding](const std::string& what)
    {
        ReportBindingError(binding, "NullReferenceException", what);
        return false;
    };
    if (source == nullptr)
        return Missing("The binding has no source object.");
    Component* component = GameObject::GetComponentNamed(source, componentName);
    if (component == nullptr)
        return Missing("The binding's source '" + ScriptText::Utf8(VirelEngine::Object::GetName(source)) +
                       "' has no component '" + ScriptText::Utf8(componentName) + "'.");
    OzmirtClass* klass = ozmirt_object_get_class(reinterpret_cast<OzmirtObject*>(component));
    const std::string name = ScriptText::Utf8(fieldName);
    OzmirtField* field = ozmirt::GetField(klass, name.c_str(), kBoundFieldFlags);
    if (field == nullptr)
        return Missing("The component '" + ScriptText::Utf8(componentName) + "' has no public field '" + name + "'.");
    // This is the field's declared type, not the class of the object it holds: a field declared as
    // object that holds a boxed bool gives Object here.
    if (valueClass != nullptr)
        *valueClass = ozmirt_type_get_class(ozmirt_field_get_type(field));
    *value = ozmirt::GetFieldValue(field, reinterpret_cast<OzmirtObject*>(component));
    return true;
}
} // namespace Bowling
