#include "Managed/VirelEngine/Object.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"

#include <cstddef>

namespace VirelEngine
{
OzmirtClass* Object::s_Class = nullptr;
} // namespace VirelEngine

void DeclareObjectClasses(OzmirtImage* image)
{
    using VirelEngine::Object;
    Object::s_Class = ozmirt::DeclareClass(image, "VirelEngine", "Object", ozmirt::CorlibClass("System", "Object"),
                                           sizeof(Object));
    ozmirt::AddField(Object::s_Class, "m_NativeObject", ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr")),
                     offsetof(Object, m_NativeObject), kOzmirtFieldAttrPrivate);
}
