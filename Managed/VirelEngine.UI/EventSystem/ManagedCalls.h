#pragma once
// What the event system's classes share as managed code: virtual calls that reach the override
// of the receiver's class (a test's raycaster, a project's input source), lists of value records
// (System.Collections.Generic.List over RaycastResult), the component classes' menu paths and
// stored fields, and the exception checks of the runtime. Main thread, under a managed-call
// boundary: a null receiver raises NullReferenceException, and the exceptions an override
// raises go on to the caller.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEvent.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace VirelEngineUI
{
namespace managed
{
// The override of the virtual (or interface) method for the receiver's class; raises
// NullReferenceException for a null receiver, InvalidCastException when the receiver does not
// implement an interface method.
OzmirtMethod* Override(void* self, OzmirtMethod* method);

// Calls the override; exceptions propagate to the caller's frame.
void CallVoid(OzmirtMethod* method, void* self, std::initializer_list<void*> args = {});
OzmirtObject* CallReference(OzmirtMethod* method, void* self, std::initializer_list<void*> args = {});
// A value result of at most 8 bytes, returned without boxing.
uint64_t CallValueBits(OzmirtMethod* method, void* self, std::initializer_list<void*> args = {});
template <typename R> R CallValue(OzmirtMethod* method, void* self, std::initializer_list<void*> args = {})
{
    static_assert(sizeof(R) <= sizeof(uint64_t), "values of at most 8 bytes come back unboxed");
    const uint64_t bits = CallValueBits(method, self, args);
    R value;
    std::memcpy(static_cast<void*>(&value), &bits, sizeof(R));
    return value;
}
template <typename T> T* CallAs(OzmirtMethod* method, void* self, std::initializer_list<void*> args = {})
{
    return reinterpret_cast<T*>(CallReference(method, self, args));
}

// Raises the runtime's exception of the class library ("System", name) with the message.
void RaiseSystem(const char* name, const char* message);
// Raises NullReferenceException and returns false for a null receiver.
bool Require(const void* self);

// Lists of values: the list class over a value class, a new empty list, and the helpers that
// append, read, clear and sort in place (each raises the list's version as the class library's
// list does).
using VirelEngine::Events::ManagedList;
ManagedList* NewValueList(OzmirtClass* valueClass);
void* ValueListAt(ManagedList* list, int32_t index);
void ValueListAppend(ManagedList* list, const void* value);
// Grows the backing array to hold at least count values (doubling, at least to count); false
// after raising.
bool ValueListReserve(ManagedList* list, int32_t count);
void ValueListClear(ManagedList* list);
template <typename T> T& ValueAt(ManagedList* list, int32_t index)
{
    return *static_cast<T*>(ValueListAt(list, index));
}

// Declaration helpers: the component's add-component menu path and order (kept by class name for
// the tools that list components; FindMenuPath answers false for a class without one), a stored
// private field (marked to be serialized) with its former names (a null one is skipped), and a
// field that is not stored.
void SetMenuPath(OzmirtClass* klass, const char* path, int32_t order);
bool FindMenuPath(const char* className, std::string* path, int32_t* order);
OzmirtField* AddStoredField(OzmirtClass* klass, const char* name, OzmirtType* type, int32_t offset,
                            std::initializer_list<const char*> formerNames = {});
OzmirtField* AddStateField(OzmirtClass* klass, const char* name, OzmirtType* type, int32_t offset);
// Declares that adding the component class to a game object adds the engine component classes
// first where missing (at most two; the second may be null).
void RequireComponents(OzmirtClass* klass, OzmirtClass* first, OzmirtClass* second = nullptr);
// Declares that the class is the engine's serialization callback receiver, with an
// OnBeforeSerialize that does nothing; the class declares its own OnAfterDeserialize, run after
// its stored fields were read.
void AddSerializationReceiver(OzmirtClass* klass);
// The instance method of that name and parameter count declared by the class itself; null when none.
OzmirtMethod* OwnMethod(OzmirtClass* klass, const char* name, int32_t parameterCount);

constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
constexpr uint32_t kAbstract = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
} // namespace managed
} // namespace VirelEngineUI
