#pragma once
// Test support of the engine's script classes: the managed runtime started as the player
// starts it (so the core module is declared by its start-up record), and calls of managed
// methods through the runtime's invoke, the way the scripting bridge makes them, so that
// managed exceptions come back as values.

#include "Kits/ozmirt/OzmirtInternalCall.h"
#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace virelenginetest
{
// Starts the managed runtime once per process (main thread); later calls do nothing.
void StartRuntime();

// The class of the core module; fails the test (null) when it is missing.
OzmirtClass* CoreClass(const char* nameSpace, const char* name);
// The method of that name and parameter count declared by the class itself; null when none.
OzmirtMethod* FindMethod(OzmirtClass* klass, const char* name, int parameterCount);

// One call through ozmirt_runtime_invoke_unboxed: the reference result (or null), a value result
// of at most 8 bytes in value, the raised exception (or null) in exception.
struct CallResult
{
    OzmirtObject* reference;
    uint64_t value;
    OzmirtObject* exception;

    bool AsBool() const { return (value & 0xff) != 0; }
    int32_t AsInt32() const { return int32_t(uint32_t(value)); }
};
CallResult Call(OzmirtMethod* method, void* instance, std::initializer_list<void*> arguments = {});
// By class and name, for a method without overloads of that parameter count.
CallResult Call(OzmirtClass* klass, const char* name, void* instance, std::initializer_list<void*> arguments = {});

// Internal calls a test stands in for, registered under their full signatures (the runtime is
// started first). A signature a script class has resolved keeps the function it found.
struct StandIn
{
    const char* signature;
    const void* function;
};
void AddStandIns(std::initializer_list<StandIn> standIns);
// The entry of a stand-in, as the engine registers its bindings: managed code calls it in the
// crossing type of Kits/ozmirt/OzmirtInternalCall.h.
template <auto F> const void* StandInFunction()
{
    return ozmirt::InternalCallEntry<F>();
}

// Runs the body as a managed method (under a managed-call boundary, as scripts run), so that
// the managed exceptions it raises unwind to here; the exception raised, or null.
OzmirtObject* RunAsManaged(const std::function<void()>& body);

// A new one-dimensional array of the element class holding the objects in order.
OzmirtArray* ArrayOf(OzmirtClass* elementClass, std::initializer_list<OzmirtObject*> objects);

// "Namespace.Class" of the exception's class, "" for null.
std::string ClassNameOf(OzmirtObject* object);
// The exception's message in UTF-8, "" for null.
std::string MessageOf(OzmirtObject* exception);
std::string Utf8(OzmirtString* string);
} // namespace virelenginetest
