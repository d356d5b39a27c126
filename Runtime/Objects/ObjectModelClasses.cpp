#include "Runtime/Objects/ObjectRuntime.h"

#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"

// Object itself is registered by the runtime record; every other class of this library is listed
// here, bases before the classes that derive from them.
void RegisterObjectModelClasses(TypeRegistry& registry)
{
    EditorExtension::RegisterClassType(registry);
    NamedObject::RegisterClassType(registry);
}
