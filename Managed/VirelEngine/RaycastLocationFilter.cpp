/*
 * Declares the script interface that answers whether a screen point is a hit, and lets C++ code
 * put that question to a managed object. The declaration stores the class and method handles the
 * two queries use, so it must run before them.
 */
#include "Managed/VirelEngine/RaycastLocationFilter.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/InterfaceCall.h"

namespace VirelEngine
{
OzmirtClass* RaycastLocationFilter::s_Interface = nullptr;
OzmirtMethod* RaycastLocationFilter::s_IsValid = nullptr;

bool RaycastLocationFilter::IsImplementedBy(OzmirtObject* component)
{
    return ImplementsInterface(component, s_Interface);
}

bool RaycastLocationFilter::IsValid(OzmirtObject* filter, Vector2 screenPoint, Camera* eventCamera)
{
    // The vector is a value type and goes by address; the camera is a reference and goes as the
    // object pointer itself.
    void* args[] = {&screenPoint, eventCamera};
    // The Boolean answer is taken from the low byte alone.
    return (CallInterfaceForValue(filter, s_IsValid, args) & 0xff) != 0;
}

void DeclareRaycastLocationFilter(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* filter = RaycastLocationFilter::s_Interface =
        DeclareInterface(image, "VirelEngine", "IRaycastLocationFilter");
    // Without both parameter types the signature cannot be built, and s_IsValid stays null.
    if (filter == nullptr || Vector2::s_Class == nullptr || Camera::s_Class == nullptr)
        return;
    constexpr uint32_t kInterfaceMethod =
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual;
    RaycastLocationFilter::s_IsValid =
        AddMethod(filter, "IsValid", TypeOf(CorlibClass("System", "Boolean")),
                  {TypeOf(Vector2::s_Class), TypeOf(Camera::s_Class)}, kInterfaceMethod, nullptr);
}
} // namespace VirelEngine
