/*
 * Dispatches a script interface method on an object and brings back a small result as raw bits.
 * InterfaceImplementation finds the method to run or raises, and CallInterfaceForValue invokes it,
 * rethrows what it threw and unboxes the result.
 */
#include "Managed/VirelEngine/InterfaceCall.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstring>

namespace VirelEngine
{
// The last argument, 1, makes the subclass test consider interfaces as well as base classes.
bool ImplementsInterface(OzmirtObject* target, OzmirtClass* interfaceClass)
{
    return target != nullptr && interfaceClass != nullptr &&
           ozmirt_class_is_subclass_of(ozmirt_object_get_class(target), interfaceClass, 1) != 0;
}

OzmirtMethod* InterfaceImplementation(OzmirtObject* target, OzmirtMethod* interfaceMethod)
{
    if (target == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object.");
        return nullptr;
    }
    OzmirtMethod* implementation = ozmirt_object_get_virtual_method(target, interfaceMethod);
    if (implementation == nullptr)
        ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
    return implementation;
}

uint64_t CallInterfaceForValue(OzmirtObject* target, OzmirtMethod* interfaceMethod, void** args)
{
    OzmirtMethod* implementation = InterfaceImplementation(target, interfaceMethod);
    if (implementation == nullptr)
        return 0;
    // Starts at zero so that a result narrower than 8 bytes leaves the remaining bytes 0.
    uint64_t value = 0;
    OzmirtObject* raised = nullptr;
    OzmirtObject* boxed = ozmirt_runtime_invoke_unboxed(implementation, target, args, &value, &raised);
    if (raised != nullptr)
    {
        ozmirt_raise_exception(raised);
        return 0;
    }
    // A boxed result replaces the value. A 4-byte integer copies 4 bytes; a size outside 1 to 7
    // copies 8.
    if (boxed != nullptr)
    {
        const int32_t size = ozmirt_class_value_size(ozmirt_object_get_class(boxed));
        std::memcpy(&value, ozmirt_object_unbox(boxed), size_t(size > 0 && size < 8 ? size : 8));
    }
    return value;
}
} // namespace VirelEngine
