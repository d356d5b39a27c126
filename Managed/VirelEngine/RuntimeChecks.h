#pragma once
// The managed runtime's own checks as the engine's script classes raise them: what compiled
// script code gets from the runtime on a call through a null reference or a bad argument. Each
// raises the managed exception (the function returns only outside a managed call, after
// logging); the caller returns a zero result right after.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
// System.NullReferenceException with the class library's text.
void RaiseNullReference();
// System.ArgumentException with the message (the script's own text; empty for null).
void RaiseArgument(OzmirtString* message);

// The runtime's casts of a reference to a class. CastTo: null stays null, an instance of the
// class (or of a class derived from it, or implementing it) comes back, anything else raises
// System.InvalidCastException naming both classes and gives null. As: anything that is not an
// instance gives null. CastArrayTo: an array whose element class is the class or derives from
// it comes back; any other array raises as CastTo does.
OzmirtObject* CastTo(OzmirtObject* object, OzmirtClass* klass);
OzmirtObject* As(OzmirtObject* object, OzmirtClass* klass);
OzmirtArray* CastArrayTo(OzmirtArray* array, OzmirtClass* elementClass);

// The runtime's refusal to marshal a record with a reference field: the record's type name and
// its first reference field, as the exception's text names them, and the exception's class
// (the not-supported exception unless a record names another).
struct ReferenceFieldRecord
{
    const char* type;
    const char* field;
    const char* exceptionNamespace = "System";
    const char* exceptionName = "NotSupportedException";
};
// Both directions raise "Cannot marshal field '<field>' of type '<type>': Reference type field
// marshaling is not supported." as the record's exception; the cleanup does nothing.
void MarshalToNative(const ReferenceFieldRecord& record);
void MarshalFromNative(const ReferenceFieldRecord& record);
inline void MarshalCleanup(const ReferenceFieldRecord&) {}
} // namespace VirelEngine
