/*
 * Holds the listeners of script events, calls them when an event is raised, and declares the event
 * classes to the managed runtime. An event owns a call list: saved calls come from its stored
 * listener group, runtime calls are added by scripts, and both are copied into one executing list
 * that a raise walks. The work is put off by two flags, savedCallsDirty on the event and
 * needsUpdate on the call list, so a raise without changes copies nothing. Records and events
 * reach their overrides through abstract methods looked up on the object's class. The declaring
 * function at the end fills the static class and method pointers, so it must run before an event
 * or record is created.
 */
#include "Managed/VirelEngine/EngineEvent.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SavedListeners.h"
#include "Runtime/Core/Containers/String.h"

#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace Events
{
namespace
{
// Size of the first array an empty list gets on append; it doubles from there, so the capacities
// run 0, 4, 8, 16.
constexpr int32_t kFirstListCapacity = 4;

// The elements start right after the array header. The pointer belongs to the current items array,
// so take it again after an append, which may have replaced that array.
OzmirtObject** ListSlots(ManagedList* list)
{
    return reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

// Read from the present array rather than from the list's class, so a grown array has the same
// element class as the one it replaces. The items array must not be null.
OzmirtClass* ListElementClass(ManagedList* list)
{
    return ozmirt_class_get_element_class(list->items->header.klass);
}

// Callers still return a failure value after this call, so their own code does not depend on the
// raise leaving the function.
void RaiseArgumentNull(const char* parameterName)
{
    ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(parameterName)));
}

// The managed method's own argument of type IntPtr: the address of a method record.
OzmirtMethod* MethodFrom(intptr_t method)
{
    return reinterpret_cast<OzmirtMethod*>(method);
}

// The check runs before the delegate is created, so a null target or method ends in
// ArgumentNullException and the record's delegate field is left untouched.
void CallTargetConstructWith(EventCallTarget* self, OzmirtObject* target, intptr_t method)
{
    if (!RequireReceiver(self) || !EventCallTargetBase::CheckTargetAndMethod(target, MethodFrom(method)))
        return;
    EventCallTarget::AddDelegate(
        self, ozmirt::CreateDelegate(EventCallTarget::s_ListenerDelegateClass, target, MethodFrom(method)));
}

void CallTargetConstructFromDelegate(EventCallTarget* self, OzmirtObject* delegate)
{
    if (RequireReceiver(self))
        EventCallTarget::AddDelegate(self, delegate);
}

// This kind of listener takes no arguments, so the array is dropped; the null check of the
// receiver happens in Call.
void CallTargetCallWithArray(EventCallTarget* self, OzmirtArray*)
{
    EventCallTarget::Call(self);
}

bool CallTargetMatches(EventCallTarget* self, OzmirtObject* target, intptr_t method)
{
    return RequireReceiver(self) && EventCallTargetBase::DelegateMatches(self->delegate, target, MethodFrom(method));
}

// Scripts pass the method as an IntPtr while the native function takes a method pointer; this
// adapter has the managed signature and only converts.
void RemoveCallsForMethod(VirelEventBase* self, OzmirtObject* target, intptr_t method)
{
    VirelEventBase::RemoveCallsFor(self, target, MethodFrom(method));
}

// needsUpdate starts true, so the first PrepareCalls goes through the copy once even when nothing
// has been added. The three lists are separate objects, because the executing one is cleared and
// refilled on its own.
void CallListConstruct(EventCallList* self)
{
    if (!RequireReceiver(self))
        return;
    self->savedCalls = NewManagedList(EventCallList::s_RecordListClass);
    self->runtimeCalls = NewManagedList(EventCallList::s_RecordListClass);
    self->executingCalls = NewManagedList(EventCallList::s_RecordListClass);
    self->needsUpdate = true;
}

void RemoveRuntimeCallsForMethod(EventCallList* self, OzmirtObject* target, intptr_t method)
{
    EventCallList::RemoveRuntimeCallsFor(self, target, MethodFrom(method));
}

// Uses the object's actual class, so a derived event stores its own name and not the base's. The
// runtime's buffer is freed only after the managed string has been made from it; a missing name
// becomes an empty string.
void SetTypeName(VirelEventBase* self)
{
    char* name = ozmirt_type_get_assembly_qualified_name(ozmirt_class_get_type(self->header.klass));
    self->typeName = ozmirt_string_new(name != nullptr ? name : "");
    ozmirt_free(name);
}

// Depends on the runtime numbering the kinds from Boolean to R8 without a gap, with the
// native-sized integers tested apart. A null type and a by-reference one count as not primitive:
// int gives true, string and ref int give false.
bool IsPrimitive(OzmirtType* type)
{
    if (type == nullptr || ozmirt_type_is_byref(type))
        return false;
    const int kind = ozmirt_type_get_kind(type);
    return (kind >= kOzmirtTypeBoolean && kind <= kOzmirtTypeR8) || kind == kOzmirtTypeI || kind == kOzmirtTypeU;
}

// This event passes no arguments, so it searches with an empty parameter list. A miss comes back
// to the managed caller as a zero IntPtr.
intptr_t PlainFindMethodImpl(PlainEvent*, OzmirtString* name, OzmirtObject* target)
{
    return reinterpret_cast<intptr_t>(VirelEventBase::FindValidMethod(target, name, nullptr, 0));
}

EventCallTargetBase* PlainMakeCall(PlainEvent*, OzmirtObject* target, intptr_t method)
{
    return reinterpret_cast<EventCallTargetBase*>(EventCallTarget::New(target, MethodFrom(method)));
}

// Empty because there is nothing to prepare: the type name is set at construction and again after
// loading. The method must still exist, as the event base implements the receiver interface.
void OnBeforeSerialize(VirelEventBase*) {}

// Only allocates; the caller runs the construction step itself. After a failed allocation it
// raises and then hands back null, which is why the callers test the result before they construct.
template <typename T> T* NewObject(OzmirtClass* klass)
{
    T* object = reinterpret_cast<T*>(ozmirt_object_new(klass));
    if (object == nullptr)
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "Insufficient memory to continue the execution.");
    return object;
}
} // namespace

// Native calls get no automatic null check on the receiver, so the entry points ask here first. It
// returns false after raising, and the caller must then leave without touching the object.
bool RequireReceiver(const void* self)
{
    if (self != nullptr)
        return true;
    RaiseNullReference();
    return false;
}

OzmirtClass* ManagedListClassOf(OzmirtClass* elementClass)
{
    using namespace ozmirt;
    if (elementClass == nullptr)
        return nullptr;
    OzmirtClass* definition = CorlibClass("System.Collections.Generic", "List`1");
    // The hand-made declaration below is used only when the runtime cannot supply this instance of
    // the generic list itself.
    if (OzmirtClass* made = ozmirt_class_make_generic(definition, &elementClass, 1))
        return made;
    // Size and field offsets are taken from ManagedList, so managed code and the native helpers
    // here read the same memory. A field moved in that struct moves here too, but a new one must
    // be added by hand.
    OzmirtClass* list = DeclareGenericInstance(definition, {elementClass}, sizeof(ManagedList));
    if (list == nullptr)
        return nullptr;
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    SetStaticDataSize(list, 8);
    AddField(list, "_defaultCapacity", int32, 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(list, "_items", TypeOf(ozmirt_array_class_get(elementClass, 1)), offsetof(ManagedList, items),
             kOzmirtFieldAttrPrivate);
    AddField(list, "_size", int32, offsetof(ManagedList, size), kOzmirtFieldAttrPrivate);
    AddField(list, "_version", int32, offsetof(ManagedList, version), kOzmirtFieldAttrPrivate);
    return list;
}

// The list starts with an empty array rather than a null one, because appending reads both the
// capacity and the element class from items.
ManagedList* NewManagedList(OzmirtClass* listClass)
{
    ManagedList* list = NewObject<ManagedList>(listClass);
    if (list == nullptr)
        return nullptr;
    OzmirtClass* element = ozmirt_class_get_generic_argument(listClass, 0);
    list->items = ozmirt_array_new(element, 0);
    return list;
}

// Grows only when full. With size 4 and capacity 4 it makes an array of 8, copies the 4
// references, stores the item in slot 4 and leaves size 5. The version goes up as in the managed
// List, whose enumerators use it to notice a change.
void ManagedListAppend(ManagedList* list, OzmirtObject* item)
{
    const int32_t capacity = int32_t(ozmirt_array_length(list->items));
    if (list->size == capacity)
    {
        const int32_t grown = capacity == 0 ? kFirstListCapacity : capacity * 2;
        OzmirtArray* items = ozmirt_array_new(ListElementClass(list), uint32_t(grown));
        if (items == nullptr)
        {
            ozmirt::RaiseManaged("System", "OutOfMemoryException", "Insufficient memory to continue the execution.");
            return;
        }
        // Must come before items is replaced, since ListSlots reads the old array through the
        // list.
        std::memcpy(reinterpret_cast<char*>(items) + kOzmirtArrayHeaderSize, ListSlots(list),
                    size_t(list->size) * sizeof(OzmirtObject*));
        list->items = items;
    }
    ListSlots(list)[list->size++] = item;
    ++list->version;
}

// The used slots are nulled so that the array no longer keeps the removed objects alive for the
// collector. The array itself stays, so refilling up to the same size allocates nothing.
void ManagedListClear(ManagedList* list)
{
    std::memset(static_cast<void*>(ListSlots(list)), 0, size_t(list->size) * sizeof(OzmirtObject*));
    list->size = 0;
    ++list->version;
}

// The index must lie between 0 and size - 1. With size 4 and index 1, the two entries in slots 2
// and 3 move down to 1 and 2, and slot 3 is then nulled. The ranges overlap, hence memmove; the
// order of the rest is kept.
void ManagedListRemoveAt(ManagedList* list, int32_t index)
{
    OzmirtObject** slots = ListSlots(list);
    std::memmove(static_cast<void*>(slots + index), slots + index + 1,
                 size_t(list->size - index - 1) * sizeof(OzmirtObject*));
    slots[--list->size] = nullptr;
    ++list->version;
}

// The array is made on first use and kept in the caller's field, so later and nested raises of
// that event share it. The length counts only at that first call, so one field must go with one
// length.
OzmirtArray* EventArgumentArray(OzmirtArray** invokeArgs, uint32_t length)
{
    if (*invokeArgs == nullptr)
        *invokeArgs = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), length);
    return *invokeArgs;
}

OzmirtClass* EventCallTargetBase::s_Class = nullptr;
// The abstract definitions, kept as the starting point for finding a record's own override.
OzmirtMethod* EventCallTargetBase::s_CallWithArray = nullptr;
OzmirtMethod* EventCallTargetBase::s_Matches = nullptr;

// The target is tested first, so when both are null the exception names "target". The method is
// reported under the name "function".
bool EventCallTargetBase::CheckTargetAndMethod(OzmirtObject* target, OzmirtMethod* method)
{
    if (target == nullptr)
    {
        RaiseArgumentNull("target");
        return false;
    }
    if (method == nullptr)
    {
        RaiseArgumentNull("function");
        return false;
    }
    return true;
}

// Decides whether a listener may be called now. A delegate without a target passes, and so does
// one whose target is not an engine object. For an engine object the pointer is already known to
// be non-null, so the answer comes from Object's own comparison with null and not from a pointer
// test.
bool EventCallTargetBase::CanInvoke(OzmirtObject* delegate)
{
    OzmirtObject* target = ozmirt::DelegateGetTarget(delegate);
    if (target == nullptr || !ozmirt_class_is_subclass_of(target->klass, Object::s_Class, 0))
        return true;
    return Object::NotEqual(reinterpret_cast<Object*>(target), nullptr);
}

// Runs the override of the record's actual class, so records with typed arguments can unpack the
// array in their own way.
void EventCallTargetBase::CallWithArray(EventCallTargetBase* self, OzmirtArray* args)
{
    if (!RequireReceiver(self))
        return;
    OzmirtMethod* method = ozmirt_object_get_virtual_method(&self->header, s_CallWithArray);
    void* arguments[] = {args};
    ozmirt::CallManaged(method, self, arguments);
}

bool EventCallTargetBase::Matches(EventCallTargetBase* self, OzmirtObject* target, OzmirtMethod* method)
{
    if (!RequireReceiver(self))
        return false;
    OzmirtMethod* implementation = ozmirt_object_get_virtual_method(&self->header, s_Matches);
    intptr_t methodValue = reinterpret_cast<intptr_t>(method);
    // The object reference goes in as itself, the IntPtr by its address, so methodValue must stay
    // alive until the call returns.
    void* arguments[] = {target, &methodValue};
    OzmirtObject* result = ozmirt::CallManaged(implementation, self, arguments);
    // The bool comes back boxed and has to be unboxed; no result at all counts as no match.
    return result != nullptr && *static_cast<bool*>(ozmirt_object_unbox(result));
}

// Compares by identity, and both parts must agree: the same method on two objects makes two
// different listeners. A null delegate matches nothing.
bool EventCallTargetBase::DelegateMatches(OzmirtObject* delegate, OzmirtObject* target, OzmirtMethod* method)
{
    return delegate != nullptr && ozmirt::DelegateGetTarget(delegate) == target &&
           ozmirt::DelegateGetMethod(delegate) == method;
}

OzmirtClass* EventCallTarget::s_Class = nullptr;
OzmirtClass* EventCallTarget::s_ListenerDelegateClass = nullptr;

// Goes through the same checks as the managed constructor, so a null target or method raises here
// as well.
EventCallTarget* EventCallTarget::New(OzmirtObject* target, OzmirtMethod* method)
{
    EventCallTarget* record = NewObject<EventCallTarget>(s_Class);
    if (record != nullptr)
        CallTargetConstructWith(record, target, reinterpret_cast<intptr_t>(method));
    return record;
}

// Does not pass through CheckTargetAndMethod, so a delegate that has no target is not refused at
// this point.
EventCallTarget* EventCallTarget::NewFromDelegate(OzmirtObject* delegate)
{
    EventCallTarget* record = NewObject<EventCallTarget>(s_Class);
    if (record != nullptr)
        AddDelegate(record, delegate);
    return record;
}

void EventCallTarget::AddDelegate(EventCallTarget* self, OzmirtObject* delegate)
{
    if (RequireReceiver(self))
        ozmirt::AddToDelegateField(&self->delegate, delegate, s_ListenerDelegateClass);
}

void EventCallTarget::RemoveDelegate(EventCallTarget* self, OzmirtObject* delegate)
{
    if (RequireReceiver(self))
        ozmirt::RemoveFromDelegateField(&self->delegate, delegate, s_ListenerDelegateClass);
}

// The target is tested at each call and not when the listener is added. A listener that fails the
// test is skipped without an error and stays in the list.
void EventCallTarget::Call(EventCallTarget* self)
{
    if (!RequireReceiver(self))
        return;
    if (EventCallTargetBase::CanInvoke(self->delegate))
        ozmirt::InvokeDelegate(self->delegate, nullptr);
}

OzmirtClass* EventCallList::s_Class = nullptr;
// The list-of-records class shared by the three lists of a call list and by the temporary one used
// in removal.
OzmirtClass* EventCallList::s_RecordListClass = nullptr;

EventCallList* EventCallList::New()
{
    EventCallList* list = NewObject<EventCallList>(s_Class);
    if (list != nullptr)
        CallListConstruct(list);
    return list;
}

void EventCallList::AddSavedCall(EventCallList* self, EventCallTargetBase* record)
{
    if (!RequireReceiver(self))
        return;
    ManagedListAppend(self->savedCalls, reinterpret_cast<OzmirtObject*>(record));
    self->needsUpdate = true;
}

// Does not look for duplicates: a listener added twice gets two records and is called twice. It is
// first seen by the next PrepareCalls, since a raise walks the executing list and not this one.
void EventCallList::AddRuntimeCall(EventCallList* self, EventCallTargetBase* record)
{
    if (!RequireReceiver(self))
        return;
    ManagedListAppend(self->runtimeCalls, reinterpret_cast<OzmirtObject*>(record));
    self->needsUpdate = true;
}

// Removes every matching runtime record, not just the first. With records A, B, C where A and C
// match, matching becomes A, C and B alone is left. Saved calls are not looked at.
void EventCallList::RemoveRuntimeCallsFor(EventCallList* self, OzmirtObject* target, OzmirtMethod* method)
{
    if (!RequireReceiver(self))
        return;
    // Every record is asked before any is removed, so a Matches that looks at the list sees it
    // whole; the matching records then leave in one pass, keeping the others' order.
    ManagedList* records = self->runtimeCalls;
    ManagedList* matching = NewManagedList(s_RecordListClass);
    if (matching == nullptr)
        return;
    for (int32_t i = 0; i < records->size; ++i)
    {
        OzmirtObject* record = ManagedListAt(records, i);
        // May run a managed override, so script code can execute in the middle of this loop.
        if (EventCallTargetBase::Matches(reinterpret_cast<EventCallTargetBase*>(record), target, method))
            ManagedListAppend(matching, record);
    }
    for (int32_t m = 0; m < matching->size; ++m)
    {
        // The search starts from the front again for each match, because a removal shifts the
        // later indexes. It stops after one removal: a record stored twice is also in matching
        // twice, so both places are cleared.
        for (int32_t i = 0; i < records->size; ++i)
        {
            if (ManagedListAt(records, i) == ManagedListAt(matching, m))
            {
                ManagedListRemoveAt(records, i);
                break;
            }
        }
    }
    // Set even when nothing matched; the cost is one extra copy at the next PrepareCalls.
    self->needsUpdate = true;
}

void EventCallList::ClearSavedCalls(EventCallList* self)
{
    if (!RequireReceiver(self))
        return;
    ManagedListClear(self->savedCalls);
    self->needsUpdate = true;
}

// Saved calls come before runtime calls, each in the order added: saved S1, S2 and runtime R1 give
// S1, S2, R1. The result is the call list's own object and not a copy, so callers must not change
// it and must expect a later call to refill it.
ManagedList* EventCallList::PrepareCalls(EventCallList* self)
{
    if (!RequireReceiver(self))
        return nullptr;
    if (self->needsUpdate)
    {
        ManagedList* executing = self->executingCalls;
        // The same list object is emptied and refilled, so an outer raise still holding it goes on
        // with the new contents.
        ManagedListClear(executing);
        for (int32_t i = 0; i < self->savedCalls->size; ++i)
            ManagedListAppend(executing, ManagedListAt(self->savedCalls, i));
        for (int32_t i = 0; i < self->runtimeCalls->size; ++i)
            ManagedListAppend(executing, ManagedListAt(self->runtimeCalls, i));
        self->needsUpdate = false;
    }
    return self->executingCalls;
}

OzmirtClass* VirelEventBase::s_Class = nullptr;
// Abstract methods that each concrete event class overrides to find a listener's method and to
// wrap it in the fitting kind of record.
OzmirtMethod* VirelEventBase::s_FindMethodImpl = nullptr;
OzmirtMethod* VirelEventBase::s_MakeCall = nullptr;

// savedCallsDirty starts true, so the saved listeners are turned into calls at the first
// PrepareCalls and not during construction.
void VirelEventBase::Construct(VirelEventBase* self)
{
    if (!RequireReceiver(self))
        return;
    self->savedCallsDirty = true;
    self->calls = EventCallList::New();
    self->savedCalls = SavedListenerGroup::New();
    SetTypeName(self);
}

void VirelEventBase::AddCall(VirelEventBase* self, EventCallTargetBase* record)
{
    if (RequireReceiver(self))
        EventCallList::AddRuntimeCall(self->calls, record);
}

// Reaches runtime calls only; a saved listener with the same target and method stays.
void VirelEventBase::RemoveCallsFor(VirelEventBase* self, OzmirtObject* target, OzmirtMethod* method)
{
    if (RequireReceiver(self))
        EventCallList::RemoveRuntimeCallsFor(self->calls, target, method);
}

// The rebuild has to come first: it hands the call list to the saved group to be filled, and a
// copy made before that would lack the saved calls.
ManagedList* VirelEventBase::PrepareCalls(VirelEventBase* self)
{
    if (!RequireReceiver(self))
        return nullptr;
    RebuildSavedCallsIfDirty(self);
    return EventCallList::PrepareCalls(self->calls);
}

// The flag is cleared only after Initialize has returned. The event passes itself along as well,
// which gives the saved group access to its method lookup and record making.
void VirelEventBase::RebuildSavedCallsIfDirty(VirelEventBase* self)
{
    if (!RequireReceiver(self) || !self->savedCallsDirty)
        return;
    SavedListenerGroup::Initialize(self->savedCalls, self->calls, self);
    self->savedCallsDirty = false;
}

// Empties the saved calls at once but leaves rebuilding to the next PrepareCalls, so several
// changes in a row cost one rebuild. Clearing here lets that rebuild start from an empty list
// instead of adding to the old calls.
void VirelEventBase::MarkSavedCallsDirty(VirelEventBase* self)
{
    if (!RequireReceiver(self))
        return;
    EventCallList::ClearSavedCalls(self->calls);
    self->savedCallsDirty = true;
}

// Loading may have replaced the stored listeners, so calls built from the former ones are thrown
// away. The type name is set again from the actual class, whatever the stored data held.
void VirelEventBase::OnAfterDeserialize(VirelEventBase* self)
{
    if (!RequireReceiver(self))
        return;
    MarkSavedCallsDirty(self);
    SetTypeName(self);
}

OzmirtMethod* VirelEventBase::FindMethodImpl(VirelEventBase* self, OzmirtString* name, OzmirtObject* target)
{
    if (!RequireReceiver(self))
        return nullptr;
    void* arguments[] = {name, target};
    OzmirtObject* result =
        ozmirt::CallManaged(ozmirt_object_get_virtual_method(&self->header, s_FindMethodImpl), self, arguments);
    // The method arrives as a boxed IntPtr; unboxing gives the address of that value, which is
    // then read as the method pointer.
    return result != nullptr ? *static_cast<OzmirtMethod**>(ozmirt_object_unbox(result)) : nullptr;
}

// The record is an object reference, so unlike the result of FindMethodImpl it needs no unboxing.
// Its kind is chosen by the event class's override.
EventCallTargetBase* VirelEventBase::MakeCall(VirelEventBase* self, OzmirtObject* target, OzmirtMethod* method)
{
    if (!RequireReceiver(self))
        return nullptr;
    intptr_t methodValue = reinterpret_cast<intptr_t>(method);
    void* arguments[] = {target, &methodValue};
    return reinterpret_cast<EventCallTargetBase*>(
        ozmirt::CallManaged(ozmirt_object_get_virtual_method(&self->header, s_MakeCall), self, arguments));
}

// Walks from the target's own class up through its parents and stops before System.Object, so the
// most derived fitting method wins. Private and protected methods count too, static ones do not.
// Null means no class on the way had a fitting method.
OzmirtMethod* VirelEventBase::FindValidMethod(OzmirtObject* target, OzmirtString* name,
                                              OzmirtType* const* parameterTypes, int32_t parameterCount)
{
    if (target == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    char* utf8 = ozmirt_string_to_utf8(name);
    const core::string methodName(utf8 != nullptr ? utf8 : "");
    ozmirt_free(utf8);
    OzmirtClass* root = ozmirt::CorlibClass("System", "Object");
    for (OzmirtClass* klass = target->klass; klass != nullptr && klass != root; klass = ozmirt_class_get_parent(klass))
    {
        OzmirtMethod* method = ozmirt_class_get_method_by_signature(
            klass, methodName.c_str(), kOzmirtBindingInstance | kOzmirtBindingPublic | kOzmirtBindingNonPublic,
            parameterTypes, parameterCount, nullptr);
        if (method == nullptr)
            continue;
        // A method that takes the type only by boxing it is not the listener's.
        bool valid = true;
        // Both sides must be primitive or both not. An int argument against a method taking object
        // is refused, as it would need boxing; a string against object passes, both being
        // references. After a refusal the walk goes on with the parent class.
        for (int32_t i = 0; i < parameterCount && valid; ++i)
            valid = IsPrimitive(ozmirt_method_get_param_type(method, uint32_t(i))) == IsPrimitive(parameterTypes[i]);
        if (valid)
            return method;
    }
    return nullptr;
}

// The type's name twice with a space between, so a type named X gives "X X". The buffer may be
// freed once the text has been built, as the text holds its own copy.
OzmirtString* VirelEventBase::ToString(VirelEventBase* self)
{
    if (!RequireReceiver(self))
        return nullptr;
    char* name = ozmirt_type_get_name(ozmirt_class_get_type(self->header.klass));
    const core::string text = core::string(name) + " " + name;
    ozmirt_free(name);
    return ozmirt_string_new(text.c_str());
}

OzmirtClass* PlainEvent::s_Class = nullptr;

PlainEvent* PlainEvent::New()
{
    PlainEvent* event = NewObject<PlainEvent>(s_Class);
    if (event != nullptr)
        Construct(event);
    return event;
}

void PlainEvent::Construct(PlainEvent* self)
{
    if (RequireReceiver(self))
        VirelEventBase::Construct(&self->base);
}

// Each call wraps the delegate in a new record, so a listener can later be found only by its
// target and method, not by the record.
void PlainEvent::AddRuntimeListener(PlainEvent* self, OzmirtObject* listener)
{
    if (!RequireReceiver(self))
        return;
    if (EventCallTarget* record = EventCallTarget::NewFromDelegate(listener))
        VirelEventBase::AddCall(&self->base, &record->base);
}

void PlainEvent::Raise(PlainEvent* self)
{
    ManagedList* calls = VirelEventBase::PrepareCalls(&self->base);
    if (calls == nullptr)
        return;
    // The count is read again at every step: a nested raise may have refilled the list.
    for (int32_t i = 0; i < calls->size; ++i)
    {
        OzmirtObject* entry = ManagedListAt(calls, i);
        // Argument-free records are called directly, without a trip through the managed runtime.
        // Other kinds get the shared empty argument array through their override; a null entry
        // also lands there and raises NullReferenceException.
        if (entry != nullptr && (entry->klass == EventCallTarget::s_Class ||
                                 ozmirt_class_is_subclass_of(entry->klass, EventCallTarget::s_Class, 0)))
            EventCallTarget::Call(reinterpret_cast<EventCallTarget*>(entry));
        else
            EventCallTargetBase::CallWithArray(reinterpret_cast<EventCallTargetBase*>(entry),
                                               EventArgumentArray(&self->invokeArgs, 0));
    }
}
} // namespace Events
} // namespace VirelEngine

// The order matters: a signature or field can only name a class that is already declared. So the
// delegate comes first, then the records, the call list, the event base with its saved listeners,
// and last the concrete events. The native functions above become the bodies of the managed
// methods.
void DeclareEngineEventClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine::Events;
    const char* const ns = "VirelEngine.Events";
    constexpr uint32_t kAbstractClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract;
    constexpr uint32_t kSerializable = kOzmirtTypeAttrPublic | 0x2000;
    constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    constexpr uint32_t kAbstract = kVirtual | kOzmirtMethodAttrAbstract;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* objectType = TypeOf(objectClass);
    OzmirtType* intPtrType = TypeOf(CorlibClass("System", "IntPtr"));
    OzmirtType* objectArrayType = TypeOf(ozmirt_array_class_get(objectClass, 1));

    EventCallTarget::s_ListenerDelegateClass = DeclareDelegate(image, ns, "ListenerDelegate", voidType, {});

    OzmirtClass* recordBase =
        DeclareClass(image, ns, "EventCallTargetBase", objectClass, sizeof(EventCallTargetBase), kAbstractClass);
    EventCallTargetBase::s_Class = recordBase;
    // Everything below derives from this class or names it in a signature, so without it nothing
    // more is declared.
    if (recordBase == nullptr)
        return;
    // Declared without a body; the returned handle is kept because CallWithArray looks up the
    // override through it.
    EventCallTargetBase::s_CallWithArray =
        AddMethod(recordBase, "CallWithArray", voidType, {objectArrayType}, kAbstract, nullptr);
    EventCallTargetBase::s_Matches =
        AddMethod(recordBase, "Matches", boolType, {objectType, intPtrType}, kAbstract, nullptr);
    AddStaticMethod<&EventCallTargetBase::CanInvoke>(recordBase, "CanInvoke", kOzmirtMethodAttrFamily);
    OzmirtType* recordType = TypeOf(recordBase);

    OzmirtClass* record = DeclareClass(image, ns, "EventCallTarget", recordBase, sizeof(EventCallTarget));
    EventCallTarget::s_Class = record;
    OzmirtType* delegateType = TypeOf(EventCallTarget::s_ListenerDelegateClass);
    AddField(record, "delegate", delegateType, offsetof(EventCallTarget, delegate), kOzmirtFieldAttrPrivate);
    // Two constructors share the name and are told apart by their parameter types: target with
    // method, or a finished delegate.
    AddInstanceMethodTyped<&CallTargetConstructWith>(record, ".ctor", voidType, {objectType, intPtrType});
    AddInstanceMethodTyped<&CallTargetConstructFromDelegate>(record, ".ctor", voidType, {delegateType});
    AddInstanceMethodTyped<&EventCallTarget::AddDelegate>(record, "add_Delegate", voidType, {delegateType},
                                                          kOzmirtMethodAttrPrivate);
    AddInstanceMethodTyped<&EventCallTarget::RemoveDelegate>(record, "remove_Delegate", voidType, {delegateType},
                                                             kOzmirtMethodAttrPrivate);
    AddInstanceMethodTyped<&EventCallTarget::Call>(record, "Call", voidType, {});
    // Name and parameters must equal those of the abstract method in the base, otherwise the
    // lookup from s_CallWithArray does not arrive here. The same holds for Matches below.
    AddInstanceMethodTyped<&CallTargetCallWithArray>(record, "CallWithArray", voidType, {objectArrayType}, kVirtual);
    AddInstanceMethodTyped<&CallTargetMatches>(record, "Matches", boolType, {objectType, intPtrType}, kVirtual);

    DeclareTypedCallTargetClasses(image);

    EventCallList::s_RecordListClass =
        ozmirt_class_make_generic(CorlibClass("System.Collections.Generic", "List`1"), &recordBase, 1);
    OzmirtType* recordListType = TypeOf(EventCallList::s_RecordListClass);
    OzmirtClass* callList = DeclareClass(image, ns, "EventCallList", objectClass, sizeof(EventCallList));
    EventCallList::s_Class = callList;
    AddField(callList, "savedCalls", recordListType, offsetof(EventCallList, savedCalls), kOzmirtFieldAttrPrivate);
    AddField(callList, "runtimeCalls", recordListType, offsetof(EventCallList, runtimeCalls), kOzmirtFieldAttrPrivate);
    AddField(callList, "executingCalls", recordListType, offsetof(EventCallList, executingCalls),
             kOzmirtFieldAttrPrivate);
    AddField(callList, "needsUpdate", boolType, offsetof(EventCallList, needsUpdate), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&CallListConstruct>(callList, ".ctor", voidType, {});
    AddInstanceMethodTyped<&EventCallList::AddSavedCall>(callList, "AddSavedCall", voidType, {recordType});
    AddInstanceMethodTyped<&EventCallList::AddRuntimeCall>(callList, "AddRuntimeCall", voidType, {recordType});
    AddInstanceMethodTyped<&RemoveRuntimeCallsForMethod>(callList, "RemoveRuntimeCallsFor", voidType,
                                                         {objectType, intPtrType});
    AddInstanceMethodTyped<&EventCallList::ClearSavedCalls>(callList, "ClearSavedCalls", voidType, {});
    AddInstanceMethodTyped<&EventCallList::PrepareCalls>(callList, "PrepareCalls", recordListType, {});

    // Events are script fields of their owners: serializable, their saved listeners and type
    // name stored.
    OzmirtClass* eventBase =
        DeclareClass(image, ns, "VirelEventBase", objectClass, sizeof(VirelEventBase), kAbstractClass | kSerializable);
    VirelEventBase::s_Class = eventBase;
    // Has to run before the interface and field declarations below, which read the class pointers
    // of the saved listener types.
    DeclareSavedListenerClasses(image);
    // The interface is looked up first and declared only when the image does not have it yet, so
    // there is never a second one of the same name.
    OzmirtClass* receiver = ozmirt_class_from_name(image, "VirelEngine", "ISerializationCallbackReceiver");
    if (receiver == nullptr)
    {
        receiver = DeclareInterface(image, "VirelEngine", "ISerializationCallbackReceiver");
        AddMethod(receiver, "OnBeforeSerialize", voidType, {}, kAbstract, nullptr);
        AddMethod(receiver, "OnAfterDeserialize", voidType, {}, kAbstract, nullptr);
    }
    AddInterface(eventBase, receiver);
    AddInterface(SavedListenerArguments::s_Class, receiver);
    AddField(eventBase, "calls", TypeOf(callList), offsetof(VirelEventBase, calls), kOzmirtFieldAttrPrivate);
    // The managed names differ from the native members here: savedCalls appears as m_SavedCalls
    // and typeName as m_TypeName. These two are public, while the working state, calls and
    // savedCallsDirty, is private.
    AddField(eventBase, "m_SavedCalls", TypeOf(SavedListenerGroup::s_Class), offsetof(VirelEventBase, savedCalls),
             kOzmirtFieldAttrPublic);
    AddField(eventBase, "m_TypeName", TypeOf(CorlibClass("System", "String")), offsetof(VirelEventBase, typeName),
             kOzmirtFieldAttrPublic);
    AddField(eventBase, "savedCallsDirty", boolType, offsetof(VirelEventBase, savedCallsDirty),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&VirelEventBase::Construct>(eventBase, ".ctor", voidType, {}, kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&VirelEventBase::ToString>(eventBase, "ToString", TypeOf(CorlibClass("System", "String")),
                                                      {}, kVirtual);
    AddInstanceMethodTyped<&OnBeforeSerialize>(eventBase, "OnBeforeSerialize", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&VirelEventBase::OnAfterDeserialize>(eventBase, "OnAfterDeserialize", voidType, {},
                                                                kVirtual);
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    // Kept for the virtual lookup in FindMethodImpl and MakeCall; a concrete event class must
    // override both, as PlainEvent does below.
    VirelEventBase::s_FindMethodImpl =
        AddMethod(eventBase, "FindMethodImpl", intPtrType, {stringType, objectType}, kAbstract, nullptr);
    VirelEventBase::s_MakeCall =
        AddMethod(eventBase, "MakeCall", recordType, {objectType, intPtrType}, kAbstract, nullptr);
    AddInstanceMethodTyped<&VirelEventBase::AddCall>(eventBase, "AddCall", voidType, {recordType},
                                                     kOzmirtMethodAttrAssembly);
    AddInstanceMethodTyped<&RemoveCallsForMethod>(eventBase, "RemoveCallsFor", voidType, {objectType, intPtrType},
                                                  kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&VirelEventBase::PrepareCalls>(eventBase, "PrepareCalls", recordListType, {},
                                                          kOzmirtMethodAttrAssembly);
    AddInstanceMethodTyped<&VirelEventBase::RebuildSavedCallsIfDirty>(eventBase, "RebuildSavedCallsIfDirty", voidType,
                                                                      {}, kOzmirtMethodAttrAssembly);
    AddInstanceMethodTyped<&VirelEventBase::MarkSavedCallsDirty>(eventBase, "MarkSavedCallsDirty", voidType, {},
                                                                 kOzmirtMethodAttrFamily);

    OzmirtClass* plain = DeclareClass(image, ns, "PlainEvent", eventBase, sizeof(PlainEvent), kSerializable);
    PlainEvent::s_Class = plain;
    AddField(plain, "invokeArgs", objectArrayType, offsetof(PlainEvent, invokeArgs), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&PlainEvent::Construct>(plain, ".ctor", voidType, {});
    AddInstanceMethodTyped<&PlainEvent::AddRuntimeListener>(plain, "AddRuntimeListener", voidType, {delegateType});
    AddInstanceMethodTyped<&PlainEvent::Raise>(plain, "Raise", voidType, {});
    // Fills the two abstract slots of the event base, so the signatures have to stay equal to
    // those declared there.
    AddInstanceMethodTyped<&PlainFindMethodImpl>(plain, "FindMethodImpl", intPtrType, {stringType, objectType},
                                                 kVirtual);
    AddInstanceMethodTyped<&PlainMakeCall>(plain, "MakeCall", recordType, {objectType, intPtrType}, kVirtual);
    RegisterSavedListenerRenames(plain);

    DeclareTypedEventClasses(image);
    // Runs after the typed events are declared, because it goes through their definitions and
    // registers the renames for each, as was done for PlainEvent above.
    for (OzmirtClass* event : GetTypedEventClasses().eventDefinitions)
        RegisterSavedListenerRenames(event);
}
