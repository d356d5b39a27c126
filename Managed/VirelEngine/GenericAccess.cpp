/*
 * Builds the error texts for the generic templates: the null-source message of a clone and the
 * ArgumentException for an argument of the wrong class.
 */
#include "Managed/VirelEngine/GenericAccess.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

namespace VirelEngine
{
OzmirtString* NullInstantiateSourceMessage()
{
    return ozmirt_string_new("The Object you want to instantiate is null.");
}

namespace
{
// "Namespace.Name", as a type prints.
OzmirtObject* TypeName(OzmirtClass* klass)
{
    char* name = ozmirt_type_get_name(ozmirt::TypeOf(klass));
    // The string is made before the name is freed; a null name gives an empty text.
    OzmirtString* text = ozmirt_string_new(name != nullptr ? name : "");
    ozmirt_free(name);
    return reinterpret_cast<OzmirtObject*>(text);
}
} // namespace

// The argument must not be null, since its class is read; CheckArgumentType lets null pass before
// calling this.
void RaiseWrongArgumentType(OzmirtObject* argument, OzmirtClass* expected)
{
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 2);
    // Without the array there is nothing to format, so no ArgumentException follows.
    if (arguments == nullptr)
        return;
    *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, sizeof(OzmirtObject*), 0)) =
        TypeName(ozmirt_object_get_class(argument));
    *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, sizeof(OzmirtObject*), 1)) = TypeName(expected);
    OzmirtString* message = ozmirt::FormatString(
        ozmirt_string_new("Passed argument 'arg0' is of the wrong type. Type:{0} Expected:{1}"), arguments);
    RaiseArgument(message);
}
} // namespace VirelEngine
