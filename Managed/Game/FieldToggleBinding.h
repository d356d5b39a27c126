#pragma once
// FieldToggleBinding: when it starts, and each time it is enabled again after, sets the toggle on
// its own object to a public bool field (instance or static) of another object's component
// (`source`, `componentName`, `fieldName`, scene data), so that a toggle on a screen shown later
// shows the field as it is then. While the toggle is on, its "Off" child's image is disabled, and enabled while it
// is off. A missing component or field, or a field that is not a bool, raises the runtime's
// error and leaves the toggle as it was. It never writes the field. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace VirelEngineUI
{
struct Image;
}

namespace Bowling
{
inline constexpr const char kToggleOffImageChild[] = "Off";

struct FieldToggleBinding
{
    VirelEngine::MonoBehaviour base;
    GameObject* source;
    OzmirtString* componentName;
    OzmirtString* fieldName;
    VirelEngineUI::Image* offImage;
    bool started;

    static OzmirtClass* s_Class;
    static void Awake(FieldToggleBinding* self);
    static void Start(FieldToggleBinding* self);
    static void OnEnable(FieldToggleBinding* self);
    static void OnToggleChanged(FieldToggleBinding* self, bool on);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
