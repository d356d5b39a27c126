#pragma once
// Engine events (namespace VirelEngine.Events): script objects a component holds as a field and
// raises when something happens. Runtime listeners are delegates added by scripts; each
// becomes a call record (EventCallTargetBase) in the event's call list. A raise walks one list
// object, executingCalls, rebuilt in place only when a list changed: listeners added or removed
// during a raise are first seen by the next raise, while a nested raise after such a change
// rebuilds the list under the outer raise, which goes on by index over the new content.
//
// An exception a listener raises ends the raise and reaches the raiser; later records are not
// called. A record whose delegate targets a destroyed engine object is skipped silently.
// Events are used on the main thread; only a record's delegate field is updated with a
// compare-and-swap. The members below are the managed methods; managed code in C++ calls them
// directly, under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
// System.Collections.Generic.List`1's layout: the backing array and the element count.
struct ManagedList
{
    OzmirtObject header;
    OzmirtArray* items;
    int32_t size;
    int32_t version;
};

// False after raising NullReferenceException for a null receiver.
bool RequireReceiver(const void* self);

// System.Collections.Generic.List`1 over the element class: over a reference class the instance
// made from the definition, over a value type the instance declared on the first request (with
// the list's fields and a backing array of the values), the same class for later requests. Null
// for a null class or when the declaration is refused. Main thread.
OzmirtClass* ManagedListClassOf(OzmirtClass* elementClass);

// A new empty list of the list class; growth doubles the backing array, so appending after the
// list reached its size allocates nothing. The helpers below handle lists of references.
ManagedList* NewManagedList(OzmirtClass* listClass);
void ManagedListAppend(ManagedList* list, OzmirtObject* item);
void ManagedListClear(ManagedList* list);
void ManagedListRemoveAt(ManagedList* list, int32_t index);
inline OzmirtObject* ManagedListAt(const ManagedList* list, int32_t index)
{
    return reinterpret_cast<OzmirtObject* const*>(reinterpret_cast<const char*>(list->items) +
                                                  kOzmirtArrayHeaderSize)[index];
}

// The abstract call record: CallWithArray (object[]) and Matches (target, method) are virtual.
struct EventCallTargetBase
{
    OzmirtObject header;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_CallWithArray;
    static OzmirtMethod* s_Matches;

    // The checks of the constructor (target, method): ArgumentNullException for a null target,
    // then for a null method. False when one was raised.
    static bool CheckTargetAndMethod(OzmirtObject* target, OzmirtMethod* method);
    // True for a static method's delegate, a live engine object's or any other object's.
    static bool CanInvoke(OzmirtObject* delegate);
    // The record's own CallWithArray and Matches (virtual dispatch).
    static void CallWithArray(EventCallTargetBase* self, OzmirtArray* args);
    static bool Matches(EventCallTargetBase* self, OzmirtObject* target, OzmirtMethod* method);
    // Whether the delegate's (last member's) target is that very object and its method that one.
    static bool DelegateMatches(OzmirtObject* delegate, OzmirtObject* target, OzmirtMethod* method);
};

// The call record without arguments over a ListenerDelegate (which may be a combination).
struct EventCallTarget
{
    EventCallTargetBase base;
    OzmirtObject* delegate;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_ListenerDelegateClass;

    // A new record binding the method to the target; null when an exception was raised.
    static EventCallTarget* New(OzmirtObject* target, OzmirtMethod* method);
    static EventCallTarget* NewFromDelegate(OzmirtObject* delegate);
    static void AddDelegate(EventCallTarget* self, OzmirtObject* delegate);
    static void RemoveDelegate(EventCallTarget* self, OzmirtObject* delegate);
    // Calls the delegate unless CanInvoke refuses; a null delegate raises NullReferenceException.
    static void Call(EventCallTarget* self);
};

struct EventCallList
{
    OzmirtObject header;
    ManagedList* savedCalls;
    ManagedList* runtimeCalls;
    ManagedList* executingCalls;
    bool needsUpdate;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_RecordListClass;

    static EventCallList* New();
    static void AddSavedCall(EventCallList* self, EventCallTargetBase* record);
    static void AddRuntimeCall(EventCallList* self, EventCallTargetBase* record);
    // Removes every runtime record that Matches (target, method); saved records stay.
    static void RemoveRuntimeCallsFor(EventCallList* self, OzmirtObject* target, OzmirtMethod* method);
    static void ClearSavedCalls(EventCallList* self);
    // executingCalls, refilled with the saved then the runtime records when a list changed.
    static ManagedList* PrepareCalls(EventCallList* self);
};

struct SavedListenerGroup;

// The abstract event. Its saved listeners become call records at the first PrepareCalls after
// construction or OnAfterDeserialize; runtime listeners stay through both.
struct VirelEventBase
{
    OzmirtObject header;
    EventCallList* calls;
    SavedListenerGroup* savedCalls;
    OzmirtString* typeName;
    bool savedCallsDirty;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_FindMethodImpl;
    static OzmirtMethod* s_MakeCall;

    // What the constructor does; the derived constructors run it after their own fields.
    static void Construct(VirelEventBase* self);
    static void AddCall(VirelEventBase* self, EventCallTargetBase* record);
    static void RemoveCallsFor(VirelEventBase* self, OzmirtObject* target, OzmirtMethod* method);
    static ManagedList* PrepareCalls(VirelEventBase* self);
    static void RebuildSavedCallsIfDirty(VirelEventBase* self);
    static void MarkSavedCallsDirty(VirelEventBase* self);
    // Drops the saved records (they are made again at the next raise) and names the class again.
    static void OnAfterDeserialize(VirelEventBase* self);
    // The text of the root object, " " and the event class's full name.
    static OzmirtString* ToString(VirelEventBase* self);
    // The event kind's own lookup and record (virtual FindMethodImpl and MakeCall): the method
    // under the event's argument types, and a record of those types.
    static OzmirtMethod* FindMethodImpl(VirelEventBase* self, OzmirtString* name, OzmirtObject* target);
    static EventCallTargetBase* MakeCall(VirelEventBase* self, OzmirtObject* target, OzmirtMethod* method);
    // The instance method of that name whose parameters take the types, on the most derived
    // class that declares one agreeing with them in being primitive or not; null when none. A
    // null target raises NullReferenceException.
    static OzmirtMethod* FindValidMethod(OzmirtObject* target, OzmirtString* name, OzmirtType* const* parameterTypes,
                                         int32_t parameterCount);
};

// The event without arguments.
struct PlainEvent
{
    VirelEventBase base;
    OzmirtArray* invokeArgs;

    static OzmirtClass* s_Class;

    static PlainEvent* New();
    static void Construct(PlainEvent* self);
    static void AddRuntimeListener(PlainEvent* self, OzmirtObject* listener);
    static void Raise(PlainEvent* self);
};

// The calls the raise loop of every event kind makes for a record not of the event's own
// argument types: CallWithArray with the event's argument array, made once.
OzmirtArray* EventArgumentArray(OzmirtArray** invokeArgs, uint32_t length);
} // namespace Events
} // namespace VirelEngine
