#pragma once
// What the two field bindings (FieldTextBinding, FieldToggleBinding) share: reading a public
// field, instance or static, of a component of another object, found by the component's class
// name and the field's name through the runtime's reflection (Type.GetField, FieldInfo.GetValue).
// Called from managed code.

#include "Managed/Game/ScriptClasses.h"

#include <string>

namespace Bowling
{
// Binding flags instance | static | public.
inline constexpr uint32_t kBoundFieldFlags = 28;

// The field's value (boxed for a value type; null for a null reference), its class in
// *valueClass when asked. A missing source, component or field is reported as the runtime's
// NullReferenceException naming what is missing, logged with the binding as context, and false
// is returned: an exception escaping a start method would end the game.
bool ReadBoundField(MonoBehaviour* binding, GameObject* source, OzmirtString* componentName, OzmirtString* fieldName,
                    OzmirtObject** value, OzmirtClass** valueClass);
// Logs the runtime's exception of that class ("System" namespace) with the binding as context.
void ReportBindingError(MonoBehaviour* binding, const char* exceptionName, const std::string& message);
} // namespace Bowling
