/*
 * Builds the messages for the managed exceptions that script code expects from its runtime and
 * raises them, and does the reference casts that can end in one. The casts share one instance test
 * and one message builder, so CastTo and CastArrayTo word their failures alike.
 */
#include "Managed/VirelEngine/RuntimeChecks.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdio>

namespace VirelEngine
{
void RaiseNullReference()
{
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}

namespace
{
void RaiseReferenceFieldMarshaling(const ReferenceFieldRecord& record)
{
    // snprintf cuts a longer text to 191 characters plus the terminator, so long type or field
    // names shorten the message but cannot overrun the buffer.
    char message[192];
    snprintf(message, sizeof(message),
             "Cannot marshal field '%s' of type '%s': Reference type field marshaling is not supported.", record.field,
             record.type);
    ozmirt::RaiseManaged(record.exceptionNamespace, record.exceptionName, message);
}
} // namespace

void MarshalToNative(const ReferenceFieldRecord& record)
{
    RaiseReferenceFieldMarshaling(record);
}

void MarshalFromNative(const ReferenceFieldRecord& record)
{
    RaiseReferenceFieldMarshaling(record);
}

namespace
{
// Reads the object's class, so callers rule out a null object first. A null class matches nothing.
bool IsInstanceOf(OzmirtObject* object, OzmirtClass* klass)
{
    return klass != nullptr && ozmirt_class_is_subclass_of(ozmirt_object_get_class(object), klass, 1) != 0;
}

// A class without a namespace gets no leading dot: "Door", but "Game.Door" inside namespace Game.
core::string FullName(OzmirtClass* klass)
{
    if (klass == nullptr)
        return core::string("(null)");
    core::string name(ozmirt_class_get_namespace(klass));
    if (!name.empty())
        name += '.';
    name += ozmirt_class_get_name(klass);
    return name;
}

// The suffix lands inside the closing quote. CastArrayTo knows only the wanted element class, so
// it passes "[]" and Game.Door reads as 'Game.Door[]'.
void RaiseInvalidCast(OzmirtClass* from, OzmirtClass* to, const char* suffix)
{
    core::string message("Unable to cast object of type '");
    message += FullName(from);
    message += "' to type '";
    message += FullName(to);
    message += suffix;
    message += "'.";
    ozmirt::RaiseManaged("System", "InvalidCastException", message.c_str());
}
} // namespace

OzmirtObject* CastTo(OzmirtObject* object, OzmirtClass* klass)
{
    if (object == nullptr || IsInstanceOf(object, klass))
        return object;
    RaiseInvalidCast(ozmirt_object_get_class(object), klass, "");
    return nullptr;
}

OzmirtObject* As(OzmirtObject* object, OzmirtClass* klass)
{
    return object != nullptr && IsInstanceOf(object, klass) ? object : nullptr;
}

OzmirtArray* CastArrayTo(OzmirtArray* array, OzmirtClass* elementClass)
{
    if (array == nullptr)
        return nullptr;
    OzmirtClass* arrayClass = ozmirt_object_get_class(reinterpret_cast<OzmirtObject*>(array));
    OzmirtClass* element = ozmirt_class_get_element_class(arrayClass);
    // Compares element classes, not array classes, so an array of a derived class passes for its
    // base. A null element class on either side raises.
    if (element != nullptr && elementClass != nullptr && ozmirt_class_is_subclass_of(element, elementClass, 1) != 0)
        return array;
    RaiseInvalidCast(arrayClass, elementClass, "[]");
    return nullptr;
}

void RaiseArgument(OzmirtString* message)
{
    // A null message becomes empty text, so the exception raised is still ArgumentException.
    const core::string text = message != nullptr ? ManagedRuntime::StringToEngineString(message) : core::string();
    ozmirt::RaiseManaged("System", "ArgumentException", text.c_str());
}
} // namespace VirelEngine
