/*
 * Implements the script value type that stands for a name by a single integer id. Text becomes an
 * id in one place, the native call behind PropertyNameFromString, which the string constructor and
 * the string conversion both go through. The other constructors, the integer conversion and the
 * comparisons work on the id alone and never reach the native side.
 */
#include "Managed/VirelEngine/PropertyName.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// The result comes back through the trailing pointer, not as a return value; CallForValue supplies
// that pointer and returns what was written there.
const InternalCall<void(OzmirtString*, PropertyName*)> s_PropertyNameFromString(
    "VirelEngine.PropertyNameUtils::PropertyNameFromString_Injected(System.String,VirelEngine.PropertyName&)");

void ConstructFromName(PropertyName* self, OzmirtString* name)
{
    self->id = PropertyNameUtils::PropertyNameFromString(name).id;
}
void ConstructFromOther(PropertyName* self, PropertyName other)
{
    self->id = other.id;
}
void ConstructFromId(PropertyName* self, int32_t id)
{
    self->id = id;
}
bool Equal(PropertyName a, PropertyName b)
{
    return a.id == b.id;
}
bool Unequal(PropertyName a, PropertyName b)
{
    return a.id != b.id;
}
PropertyName FromString(OzmirtString* name)
{
    return PropertyNameUtils::PropertyNameFromString(name);
}
// Takes the id as it is, with no check that some text was ever given it.
PropertyName FromId(int32_t id)
{
    return PropertyName{id};
}
} // namespace

OzmirtClass* PropertyName::s_Class = nullptr;
OzmirtClass* PropertyNameUtils::s_Class = nullptr;

// The text cannot be recovered from the id here, so the number is shown instead: id 42 gives
// "Unknown:42".
OzmirtString* PropertyName::ToManagedString() const
{
    return declare::FormatBoxed("Unknown:{0}", {&id}, {ozmirt::CorlibClass("System", "Int32")});
}

PropertyName PropertyNameUtils::PropertyNameFromString(OzmirtString* name)
{
    return CallForValue<PropertyName>(s_PropertyNameFromString, name);
}
} // namespace VirelEngine

void DeclarePropertyNameClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* name = declare::ValueType<PropertyName>(image, "PropertyName");
    PropertyNameUtils::s_Class =
        DeclareClass(image, "VirelEngine", "PropertyNameUtils", CorlibClass("System", "Object"),
                     kOzmirtObjectHeaderSize, kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    // Both classes are needed below, so if either failed, neither gets its members.
    if (name == nullptr || PropertyNameUtils::s_Class == nullptr)
        return;
    // The struct has no object header, but the field offset is counted from the start of a boxed
    // object, hence the header size is added.
    AddField(name, "id", declare::Int32(), kOzmirtObjectHeaderSize + int32_t(offsetof(PropertyName, id)),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructFromName>(name, ".ctor");
    AddInstanceMethod<&ConstructFromOther>(name, ".ctor");
    AddInstanceMethod<&ConstructFromId>(name, ".ctor");
    AddStaticMethod<&Equal>(name, "op_Equality");
    AddStaticMethod<&Unequal>(name, "op_Inequality");
    // Two conversions share this name and are told apart by parameter type, string here and Int32
    // on the next line.
    AddStaticMethod<&FromString>(name, "op_Implicit");
    AddStaticMethod<&FromId>(name, "op_Implicit");
    declare::AddHashAndEquals<PropertyName>(name);
    declare::AddToString<PropertyName>(name);
    AddStaticMethod<&PropertyNameUtils::PropertyNameFromString>(PropertyNameUtils::s_Class, "PropertyNameFromString");
}
