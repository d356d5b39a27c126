#pragma once
// FieldTextBinding: when it starts, shows the text form of a public field (instance or static)
// of another object's component in the label on its own object: `source`, `componentName` and
// `fieldName` are scene data. A null value shows an empty text. A missing component or field
// is reported as the runtime's exception (logged; an exception escaping Start would end the
// game) and leaves the label as it was. It never writes the field.
// Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct FieldTextBinding
{
    VirelEngine::MonoBehaviour base;
    GameObject* source;
    OzmirtString* componentName;
    OzmirtString* fieldName;

    static OzmirtClass* s_Class;
    static void Start(FieldTextBinding* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
