#pragma once
// The typed engine events: ArgumentEvent`1..4, their call records EventCallTarget`1..4, the
// stored-argument records StoredArgumentCall`1 that saved listeners use and the listener
// delegates ListenerDelegate`1..4. They are generic definitions of the core module. Each value
// argument kind (bool, int, float, VirelEngine.Color, VirelEngine.Vector2) has an instance of
// its own, declared with its members; instances over reference types are made from the
// definitions when first asked for (MakeGenericType) and share the definitions' members, which
// work on object references and check the elements' types at run time.
//
// A typed raise calls a record of exactly the event's argument types (a stored-argument
// record of them included) with the values directly; any other record gets CallWithArray with
// the event's argument array, made once per event, its slots overwritten with the values
// (value types boxed for each such record). Argument errors are raised as ArgumentException.

#include "Managed/VirelEngine/EngineEvent.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
// EventCallTarget over (T1..TN): one field, the listener delegate over those types.
struct TypedCallTarget
{
    EventCallTargetBase base;
    OzmirtObject* delegate;
};

// StoredArgumentCall over T: the record and the argument it always passes.
template <typename V> struct StoredArgumentCall
{
    TypedCallTarget base;
    V argument;
};

// ArgumentEvent over (T1..TN).
struct ArgumentEvent
{
    VirelEventBase base;
    OzmirtArray* invokeArgs;
};

struct TypedEventClasses
{
    // Indexed by the argument count minus one.
    OzmirtClass* eventDefinitions[4];
    OzmirtClass* recordDefinitions[4];
    OzmirtClass* delegateDefinitions[4];
    OzmirtClass* storedDefinition;
};
const TypedEventClasses& GetTypedEventClasses();

// The instance of a definition over the argument classes (made for reference arguments when
// first asked for); raises as MakeGenericType does and gives null then.
OzmirtClass* TypedInstance(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count);
// The type arguments of the generic instance the class is or derives from; count 0 when none.
int32_t TypedArgumentsOf(OzmirtClass* klass, OzmirtClass** arguments);

// The listener delegate over one to four argument classes. Over reference types only it is the
// instance made from the definition; over value types (the scene handle and the load mode of
// the scene notifications, say) the first request declares the instance, with an Invoke of
// exactly those types, and later requests give the same class. Null for a count out of range,
// a null class, or before the definitions are declared.
OzmirtClass* ListenerDelegateOver(OzmirtClass* const* arguments, int32_t count);

// A new EventCallTarget over the argument classes binding the method to the target; null when
// an exception was raised.
TypedCallTarget* NewTypedCallTarget(OzmirtClass* const* arguments, int32_t count, OzmirtObject* target,
                                    OzmirtMethod* method);
// A new StoredArgumentCall over the class with the argument (its address for a value type, the
// reference itself for a reference type); null when an exception was raised.
EventCallTargetBase* NewStoredArgumentCall(OzmirtClass* argumentClass, OzmirtObject* target, OzmirtMethod* method,
                                           void* argument);

// Declares the definitions and the value instances; DeclareEngineEventClasses calls it after
// the record base and before the events.
void DeclareTypedCallTargetClasses(OzmirtImage* image);
void DeclareTypedEventClasses(OzmirtImage* image);
} // namespace Events
} // namespace VirelEngine
