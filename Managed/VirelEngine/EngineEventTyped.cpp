/*
 * Builds the generic event, listener delegate and call record classes for one to four arguments
 * and holds the native bodies of their methods. DeclareTypedCallTargetClasses must run before
 * DeclareTypedEventClasses, because the events look up delegate classes the first one stores in
 * s_Typed. At run time a listener or a saved call becomes a record kept in the base event's call
 * list. Raise walks that list, calling records over the event's own argument type directly and
 * passing the rest a boxed argument array. The native code learns its argument types from the
 * object's class, so one body can serve many instances.
 */
#include "Managed/VirelEngine/EngineEventTyped.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace VirelEngine
{
namespace Events
{
namespace
{
// Sizes the local argument arrays in this code and the definition tables, which are indexed by
// argument count minus one: the classes over three arguments sit at index 2.
constexpr int32_t kMaxArguments = 4;
// Filled by the two Declare functions at the end. Until they have run the definitions are null, so
// lookups through this table depend on that start-up order.
TypedEventClasses s_Typed = {};

void RaiseArgumentText(const char* text)
{
    ozmirt::RaiseManaged("System", "ArgumentException", text);
}

// Where a delegate call takes a value: the reference itself, or the value's address.
template <typename V> void* SlotOf(V& value)
{
    // The parameter is a C++ reference, so the address returned is that of the caller's variable.
    // That variable has to outlive the delegate call; a copy made here would be gone by then.
    if constexpr (std::is_pointer_v<V>)
        return value;
    else
        return &value;
}

// Expects a count of 1 to 4, since it indexes the table at count - 1 without a check. Null means
// no such instance could be had, which callers test for.
OzmirtClass* DelegateClassFor(OzmirtClass* const* arguments, int32_t count)
{
    return TypedInstance(s_Typed.delegateDefinitions[count - 1], arguments, count);
}

// EventCallTarget over (T1..TN) (target, method): one delegate over the same types; the
// one-argument record combines it into its field, the others store it.
void TypedConstruct(TypedCallTarget* self, OzmirtObject* target, intptr_t methodValue)
{
    OzmirtMethod* method = reinterpret_cast<OzmirtMethod*>(methodValue);
    // Checked before anything is built, so after a null target or method the record's delegate
    // field is left as it was.
    if (!RequireReceiver(self) || !EventCallTargetBase::CheckTargetAndMethod(target, method))
        return;
    OzmirtClass* arguments[kMaxArguments];
    // The types come from the record's class and not from the method, so the delegate made below
    // agrees with the types TypedCallWithArray later checks its elements against.
    const int32_t count = TypedArgumentsOf(self->base.header.klass, arguments);
    OzmirtClass* delegateClass = DelegateClassFor(arguments, count);
    if (delegateClass == nullptr)
        return;
    OzmirtObject* delegate = ozmirt::CreateDelegate(delegateClass, target, method);
    if (delegate == nullptr)
        return;
    if (count == 1)
        ozmirt::AddToDelegateField(&self->delegate, delegate, delegateClass);
    else
        self->delegate = delegate;
}

// Null for records of two to four arguments. They store their delegate once in TypedConstruct and
// declare no add or remove members, so just the one-argument record needs this class.
OzmirtClass* OwnDelegateClass(TypedCallTarget* self)
{
    OzmirtClass* arguments[kMaxArguments];
    const int32_t count = TypedArgumentsOf(self->base.header.klass, arguments);
    return count == 1 ? DelegateClassFor(arguments, count) : nullptr;
}

// Serves both as the accessor behind add_Delegate and as the constructor taking a delegate: on a
// new record the field is still null, so combining into it amounts to storing the delegate.
void TypedAddDelegate(TypedCallTarget* self, OzmirtObject* delegate)
{
    if (RequireReceiver(self))
        ozmirt::AddToDelegateField(&self->delegate, delegate, OwnDelegateClass(self));
}

void TypedRemoveDelegate(TypedCallTarget* self, OzmirtObject* delegate)
{
    if (RequireReceiver(self))
        ozmirt::RemoveFromDelegateField(&self->delegate, delegate, OwnDelegateClass(self));
}

// The method travels as an IntPtr in the managed signature and is turned back into a method
// pointer here; the comparison itself is the one shared with the records without arguments.
bool TypedMatches(TypedCallTarget* self, OzmirtObject* target, intptr_t method)
{
    return RequireReceiver(self) &&
           EventCallTargetBase::DelegateMatches(self->delegate, target, reinterpret_cast<OzmirtMethod*>(method));
}

// The array's length and element types are checked before the liveness test, so a wrong
// array is refused even when the target is gone; the elements are then converted in order.
void TypedCallWithArray(TypedCallTarget* self, OzmirtArray* args)
{
    if (!RequireReceiver(self))
        return;
    if (args == nullptr)
    {
        RaiseNullReference();
        return;
    }
    OzmirtClass* types[kMaxArguments];
    const int32_t count = TypedArgumentsOf(self->base.header.klass, types);
    // The length must match exactly: a record over two arguments refuses an array of three as well
    // as an array of one. This also keeps the element reads below within the array.
    if (int32_t(ozmirt_array_length(args)) != count)
    {
        RaiseArgumentText("Passed argument 'args' is invalid size. Expected size is the number of the call's "
                          "arguments.");
        return;
    }
    OzmirtObject* elements[kMaxArguments];
    for (int32_t i = 0; i < count; ++i)
    {
        elements[i] = *static_cast<OzmirtObject**>(ozmirt_array_addr(args, sizeof(OzmirtObject*), uint32_t(i)));
        // A null element passes here whatever its expected type, as it has no class to compare.
        // For a value type it is refused later, after the liveness test, so with a destroyed
        // target such an array returns silently.
        if (elements[i] != nullptr && !ozmirt_class_is_subclass_of(elements[i]->klass, types[i], 1))
        {
            char* actual = ozmirt_type_get_name(ozmirt_class_get_type(elements[i]->klass));
            char* expected = ozmirt_type_get_name(ozmirt_class_get_type(types[i]));
            char text[512];
            // Long type names are cut to fit the 512 bytes. The text holds its own copy of both
            // names, which is why they can be freed before the exception is raised.
            snprintf(text, sizeof(text), "Passed argument 'args[%d]' is of the wrong type. Type:%s Expected:%s", int(i),
                     actual, expected);
            ozmirt_free(actual);
            ozmirt_free(expected);
            RaiseArgumentText(text);
            return;
        }
    }
    if (!EventCallTargetBase::CanInvoke(self->delegate))
        return;
    void* slots[kMaxArguments];
    for (int32_t i = 0; i < count; ++i)
    {
        // A reference argument is passed as the object itself, a value argument as the address of
        // the data inside its box. This is the same convention SlotOf follows for unboxed values.
        if (!ozmirt_class_is_valuetype(types[i]))
            slots[i] = elements[i];
        else if (elements[i] == nullptr)
        {
            RaiseNullReference();
            return;
        }
        else
            slots[i] = ozmirt_object_unbox(elements[i]);
    }
    ozmirt::InvokeDelegate(self->delegate, slots);
}

// The value is taken by copy, so its address stays valid for the whole delegate call even if a
// listener changes the field or variable it came from. Nothing is boxed on this path.
template <typename V> void TypedCall(TypedCallTarget* self, V value)
{
    if (!RequireReceiver(self))
        return;
    if (EventCallTargetBase::CanInvoke(self->delegate))
    {
        void* args[] = {SlotOf(value)};
        ozmirt::InvokeDelegate(self->delegate, args);
    }
}

template <typename V>
void StoredConstruct(StoredArgumentCall<V>* self, OzmirtObject* target, intptr_t method, V argument)
{
    if (!RequireReceiver(self))
        return;
    TypedConstruct(&self->base, target, method);
    // Kept in the record itself, so that each later call passes this value in place of the one the
    // event is raised with.
    self->argument = argument;
}

// The raised value is dropped on purpose, hence the unnamed parameter. A record storing 5 calls
// its listener with 5 when the event is raised with 9.
template <typename V> void StoredCall(StoredArgumentCall<V>* self, V)
{
    if (RequireReceiver(self))
        TypedCall<V>(&self->base, self->argument);
}

// The array is not looked at, so its length and element types do not matter. A record storing an
// int can therefore sit in the list of an event over float: Raise reaches it through CallWithArray
// and the listener still gets the stored int.
template <typename V> void StoredCallWithArray(StoredArgumentCall<V>* self, OzmirtArray*)
{
    if (RequireReceiver(self))
        TypedCall<V>(&self->base, self->argument);
}

// The shared body behind every Invoke declared here. The instance is the delegate, and the
// arguments already arrive as slots, so neither the argument count nor the types matter and the
// method is not needed.
OzmirtObject* DelegateInvoker(OzmirtMethod*, void* instance, void** args)
{
    return ozmirt::InvokeDelegate(static_cast<OzmirtObject*>(instance), args);
}

// Whether the record is one over exactly the event's argument: a record or stored-argument
// record of that type, or a class deriving from one.
bool IsRecordOver(OzmirtObject* entry, OzmirtClass* argument)
{
    // Climbing the parents lets a script class that derives from a record count as one. The first
    // record class met decides the answer, and its single argument must be the event's very class,
    // not a related one.
    for (OzmirtClass* klass = entry->klass; klass != nullptr; klass = ozmirt_class_get_parent(klass))
    {
        // Records of two to four arguments are not recognised here, so Raise hands them the
        // argument array and their own length check answers.
        OzmirtClass* definition = ozmirt_class_get_generic_definition(klass);
        if (definition == s_Typed.recordDefinitions[0] || definition == s_Typed.storedDefinition)
            return ozmirt_class_get_generic_argument(klass, 0) == argument;
    }
    return false;
}

// Raise needs this to pick the struct to view the record through: the argument field exists only
// in StoredArgumentCall, so reading it from a plain record would go past the fields that record
// has.
bool IsStoredRecord(OzmirtObject* entry)
{
    for (OzmirtClass* klass = entry->klass; klass != nullptr; klass = ozmirt_class_get_parent(klass))
        if (ozmirt_class_get_generic_definition(klass) == s_Typed.storedDefinition)
            return true;
    return false;
}

// V must match the event's argument in size and kind, because the records are reinterpreted as
// structs over V. The declarations keep this true by registering one Raise for each value kind and
// the pointer form for references.
template <typename V> void Raise(ArgumentEvent* self, V value)
{
    if (!RequireReceiver(self))
        return;
    ManagedList* calls = VirelEventBase::PrepareCalls(&self->base);
    OzmirtClass* argument = nullptr;
    if (calls == nullptr || TypedArgumentsOf(self->base.header.klass, &argument) != 1)
        return;
    // The size is read again on each pass, because a nested raise may rebuild this same list. If
    // it shrinks from four records to two while the second one runs, the loop ends there instead
    // of reading past the new end.
    for (int32_t i = 0; i < calls->size; ++i)
    {
        OzmirtObject* entry = ManagedListAt(calls, i);
        if (entry != nullptr && IsRecordOver(entry, argument))
        {
            if (IsStoredRecord(entry))
                StoredCall<V>(reinterpret_cast<StoredArgumentCall<V>*>(entry), value);
            else
                TypedCall<V>(reinterpret_cast<TypedCallTarget*>(entry), value);
            continue;
        }
        // One array serves the whole event, and its element is written again before each call, so
        // a record that altered the array does not change what the next one receives.
        OzmirtArray* args = EventArgumentArray(&self->invokeArgs, 1);
        OzmirtObject* boxed = nullptr;
        // A reference goes into the array as it is. A value needs a box of the event's argument
        // class, made anew for each record that takes this path.
        if constexpr (std::is_pointer_v<V>)
            boxed = reinterpret_cast<OzmirtObject*>(value);
        else
            boxed = ozmirt_value_box(argument, &value);
        *static_cast<OzmirtObject**>(ozmirt_array_addr(args, sizeof(OzmirtObject*), 0)) = boxed;
        EventCallTargetBase::CallWithArray(reinterpret_cast<EventCallTargetBase*>(entry), args);
    }
}

// Also used for the events of two to four arguments. The argument array is not made here; Raise
// asks EventArgumentArray for it when a record first needs it.
void EventConstruct(ArgumentEvent* self)
{
    if (RequireReceiver(self))
        VirelEventBase::Construct(&self->base);
}

TypedCallTarget* NewRecordFromDelegate(OzmirtObject* delegate)
{
    OzmirtClass* argument = nullptr;
    // The argument type is read from the delegate's own class, as no event is at hand in this
    // static path. A null delegate and one without usable generic arguments both end in
    // NullReferenceException.
    if (delegate == nullptr || TypedArgumentsOf(delegate->klass, &argument) != 1)
    {
        RaiseNullReference();
        return nullptr;
    }
    OzmirtClass* recordClass = TypedInstance(s_Typed.recordDefinitions[0], &argument, 1);
    TypedCallTarget* record =
        recordClass != nullptr ? reinterpret_cast<TypedCallTarget*>(ozmirt_object_new(recordClass)) : nullptr;
    if (record != nullptr)
        TypedAddDelegate(record, delegate);
    return record;
}

void EventAddRuntimeListener(ArgumentEvent* self, OzmirtObject* listener)
{
    if (!RequireReceiver(self))
        return;
    OzmirtClass* argument = nullptr;
    // Read from the event's class, not the listener's. For a script class deriving from the event
    // over int the search climbs to that parent, so the record is over Int32 and Raise can call it
    // directly.
    TypedArgumentsOf(self->base.header.klass, &argument);
    OzmirtClass* recordClass = TypedInstance(s_Typed.recordDefinitions[0], &argument, 1);
    TypedCallTarget* record =
        recordClass != nullptr ? reinterpret_cast<TypedCallTarget*>(ozmirt_object_new(recordClass)) : nullptr;
    if (record == nullptr)
        return;
    // The delegate goes in before the record joins the call list, so no raise can meet a record
    // that is still being set up.
    TypedAddDelegate(record, listener);
    VirelEventBase::AddCall(&self->base, &record->base);
}

void EventRemoveRuntimeListener(ArgumentEvent* self, OzmirtObject* listener)
{
    if (!RequireReceiver(self))
        return;
    if (listener == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // Removal goes by target and method, not by delegate identity. A listener delegate created
    // anew for the same object and method removes the earlier one, and if it was added twice both
    // records go.
    VirelEventBase::RemoveCallsFor(&self->base, ozmirt::DelegateGetTarget(listener),
                                   ozmirt::DelegateGetMethod(listener));
}

intptr_t EventFindMethodImpl(ArgumentEvent* self, OzmirtString* name, OzmirtObject* target)
{
    if (!RequireReceiver(self))
        return 0;
    OzmirtClass* arguments[kMaxArguments];
    const int32_t count = TypedArgumentsOf(self->base.header.klass, arguments);
    OzmirtType* types[kMaxArguments];
    // The lookup compares parameter types, so the classes are turned into types first. Count
    // follows the event class, which lets one body serve one to four arguments.
    for (int32_t i = 0; i < count; ++i)
        types[i] = ozmirt_class_get_type(arguments[i]);
    // The method pointer is returned as an IntPtr to fit the managed signature; 0 stands for no
    // matching method.
    return reinterpret_cast<intptr_t>(VirelEventBase::FindValidMethod(target, name, types, count));
}

// The saved-listener counterpart of EventAddRuntimeListener: it binds a method to a target where
// the other wraps an existing delegate. The record is only returned, and adding it to a list is
// left to the caller.
EventCallTargetBase* EventMakeCall(ArgumentEvent* self, OzmirtObject* target, intptr_t method)
{
    if (!RequireReceiver(self))
        return nullptr;
    OzmirtClass* arguments[kMaxArguments];
    const int32_t count = TypedArgumentsOf(self->base.header.klass, arguments);
    TypedCallTarget* record = NewTypedCallTarget(arguments, count, target, reinterpret_cast<OzmirtMethod*>(method));
    return record != nullptr ? &record->base : nullptr;
}

EventCallTargetBase* EventMakeCallFromDelegate(OzmirtObject* delegate)
{
    TypedCallTarget* record = NewRecordFromDelegate(delegate);
    return record != nullptr ? &record->base : nullptr;
}

// The types the member declarations below share, gathered once per declaring function so that the
// signatures stay short.
struct Declaring
{
    OzmirtType* voidType;
    OzmirtType* boolType;
    OzmirtType* objectType;
    OzmirtType* intPtrType;
    OzmirtType* objectArrayType;
    OzmirtType* recordBaseType;
    OzmirtType* stringType;
};

// Reads EventCallTargetBase::s_Class, so the base record class must have been declared before
// anything here is.
Declaring DeclaringTypes()
{
    using ozmirt::CorlibClass;
    using ozmirt::TypeOf;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    return {TypeOf(CorlibClass("System", "Void")),
            TypeOf(CorlibClass("System", "Boolean")),
            TypeOf(objectClass),
            TypeOf(CorlibClass("System", "IntPtr")),
            TypeOf(ozmirt_array_class_get(objectClass, 1)),
            TypeOf(EventCallTargetBase::s_Class),
            TypeOf(CorlibClass("System", "String"))};
}

constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

// The members of one one-argument record class (a value instance, or the definition for
// references) over the parameter type.
template <typename V> void DeclareOneArgumentRecord(OzmirtClass* record, OzmirtType* parameter, OzmirtType* delegate)
{
    using namespace ozmirt;
    const Declaring t = DeclaringTypes();
    // The offset is taken from the C++ struct, so the runtime and the native bodies read the same
    // memory. A field moved in TypedCallTarget is followed here without further change.
    AddField(record, "delegate", delegate, offsetof(TypedCallTarget, delegate), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&TypedConstruct>(record, ".ctor", t.voidType, {t.objectType, t.intPtrType});
    // The two constructors differ only in their parameters: target and method, or a finished
    // delegate.
    AddInstanceMethodTyped<&TypedAddDelegate>(record, ".ctor", t.voidType, {delegate});
    AddInstanceMethodTyped<&TypedAddDelegate>(record, "add_Delegate", t.voidType, {delegate}, kOzmirtMethodAttrPrivate);
    AddInstanceMethodTyped<&TypedRemoveDelegate>(record, "remove_Delegate", t.voidType, {delegate},
                                                 kOzmirtMethodAttrPrivate);
    AddInstanceMethodTyped<&TypedCallWithArray>(record, "CallWithArray", t.voidType, {t.objectArrayType}, kVirtual);
    AddInstanceMethodTyped<&TypedMatches>(record, "Matches", t.boolType, {t.objectType, t.intPtrType}, kVirtual);
    // Call is the one member here that depends on V, since it receives the argument unboxed. The
    // others work from the class's generic arguments and are shared by all kinds.
    AddInstanceMethodTyped<&TypedCall<V>>(record, "Call", t.voidType, {parameter}, kVirtual);
}

template <typename V> void DeclareStoredRecord(OzmirtClass* stored, OzmirtType* parameter)
{
    using namespace ozmirt;
    const Declaring t = DeclaringTypes();
    // The offset is computed for this V, as the alignment and size of the stored value can differ
    // from kind to kind.
    AddField(stored, "argument", parameter, offsetof(StoredArgumentCall<V>, argument), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&StoredConstruct<V>>(stored, ".ctor", t.voidType, {t.objectType, t.intPtrType, parameter});
    // Call and CallWithArray are declared again so that both pass the stored value; add, remove
    // and Matches are left to the parent record.
    AddInstanceMethodTyped<&StoredCallWithArray<V>>(stored, "CallWithArray", t.voidType, {t.objectArrayType}, kVirtual);
    AddInstanceMethodTyped<&StoredCall<V>>(stored, "Call", t.voidType, {parameter}, kVirtual);
}

// For delegate classes whose parameters are known at compile time. ListenerDelegateOver and the
// definitions build theirs in an array and register the same invoker and async members from it.
void DeclareDelegateInvoke(OzmirtClass* delegate, std::initializer_list<OzmirtType*> parameters)
{
    ozmirt::AddMethod(delegate, "Invoke", DeclaringTypes().voidType, parameters, kVirtual, &DelegateInvoker);
    ozmirt::AddAsyncInvokeMembers(delegate, DeclaringTypes().voidType, parameters.begin(), parameters.size());
}

template <typename V> void DeclareOneArgumentEvent(OzmirtClass* event, OzmirtType* parameter, OzmirtType* delegate)
{
    using namespace ozmirt;
    const Declaring t = DeclaringTypes();
    AddField(event, "invokeArgs", t.objectArrayType, offsetof(ArgumentEvent, invokeArgs), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&EventConstruct>(event, ".ctor", t.voidType, {});
    AddInstanceMethodTyped<&EventAddRuntimeListener>(event, "AddRuntimeListener", t.voidType, {delegate});
    AddInstanceMethodTyped<&EventRemoveRuntimeListener>(event, "RemoveRuntimeListener", t.voidType, {delegate});
    AddInstanceMethodTyped<&EventFindMethodImpl>(event, "FindMethodImpl", t.intPtrType, {t.stringType, t.objectType},
                                                 kVirtual);
    AddInstanceMethodTyped<&EventMakeCall>(event, "MakeCall", t.recordBaseType, {t.objectType, t.intPtrType}, kVirtual);
    // Shares its name with the virtual MakeCall above and is told apart by its single delegate
    // parameter.
    AddStaticMethodTyped<&EventMakeCallFromDelegate>(event, "MakeCall", t.recordBaseType, {delegate},
                                                     kOzmirtMethodAttrPrivate);
    // Registered per V, because the argument arrives unboxed; this is why each value kind needs an
    // event instance of its own.
    AddInstanceMethodTyped<&Raise<V>>(event, "Raise", t.voidType, {parameter});
}

// The instances of one value argument kind.
template <typename V> void DeclareValueKind(OzmirtClass* kind)
{
    using namespace ozmirt;
    // Value types cannot use the members declared on the definitions, which take the argument as
    // an object pointer, so each kind gets its own delegate and record with bodies compiled for V.
    OzmirtType* parameter = TypeOf(kind);
    OzmirtClass* delegate = DeclareGenericInstance(s_Typed.delegateDefinitions[0], {kind},
                                                   ozmirt_class_instance_size(s_Typed.delegateDefinitions[0]));
    OzmirtClass* record = DeclareGenericInstance(s_Typed.recordDefinitions[0], {kind}, sizeof(TypedCallTarget));
    if (delegate == nullptr || record == nullptr)
        return;
    DeclareDelegateInvoke(delegate, {parameter});
    DeclareOneArgumentRecord<V>(record, parameter, TypeOf(delegate));
    // Of the kinds declared, bool (1 byte), int32_t and float (4 bytes each) pass this test. That
    // agrees with NewStoredArgumentCall, whose switch knows those three values and treats all else
    // as a reference.
    if constexpr (sizeof(V) <= sizeof(float))
    {
        if (OzmirtClass* stored =
                DeclareGenericInstance(s_Typed.storedDefinition, {kind}, sizeof(StoredArgumentCall<V>)))
            DeclareStoredRecord<V>(stored, parameter);
    }
}

template <typename V> void DeclareValueEvent(OzmirtClass* kind)
{
    using namespace ozmirt;
    // Looks up the delegate instance DeclareValueKind made for the same kind. Without that earlier
    // step there is no instance over this value type to find, and the event gets no members.
    OzmirtClass* delegate = TypedInstance(s_Typed.delegateDefinitions[0], &kind, 1);
    OzmirtClass* event = DeclareGenericInstance(s_Typed.eventDefinitions[0], {kind}, sizeof(ArgumentEvent));
    if (delegate != nullptr && event != nullptr)
        DeclareOneArgumentEvent<V>(event, TypeOf(kind), TypeOf(delegate));
}
} // namespace

const TypedEventClasses& GetTypedEventClasses()
{
    return s_Typed;
}

OzmirtClass* TypedInstance(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count)
{
    return ozmirt::MakeGenericType(definition, arguments, count);
}

int32_t TypedArgumentsOf(OzmirtClass* klass, OzmirtClass** arguments)
{
    // Starts at the class itself and climbs, so both a generic instance and a plain script class
    // derived from one give the arguments of the nearest generic class. A class deriving from the
    // event over bool yields 1 and Boolean.
    for (; klass != nullptr; klass = ozmirt_class_get_parent(klass))
    {
        const int32_t count = ozmirt_class_get_generic_argument_count(klass);
        if (count > 0 && count <= kMaxArguments)
        {
            for (int32_t i = 0; i < count; ++i)
                arguments[i] = ozmirt_class_get_generic_argument(klass, i);
            return count;
        }
    }
    // The output array is left untouched in this case, so callers have to look at the count or set
    // a default before the call.
    return 0;
}

OzmirtClass* ListenerDelegateOver(OzmirtClass* const* arguments, int32_t count)
{
    // Unlike DelegateClassFor this checks its input, null entries included, and answers null
    // instead of raising.
    if (arguments == nullptr || count < 1 || count > kMaxArguments)
        return nullptr;
    OzmirtClass* definition = s_Typed.delegateDefinitions[count - 1];
    if (definition == nullptr)
        return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (arguments[i] == nullptr)
            return nullptr;
    // Made or declared already: reference instances and every value instance asked for before.
    if (OzmirtClass* made = ozmirt_class_make_generic(definition, arguments, count))
        return made;
    // The type arguments add no fields to a delegate, so the definition's instance size holds for
    // every instance.
    const int32_t size = ozmirt_class_instance_size(definition);
    OzmirtClass* delegate = nullptr;
    // DeclareGenericInstance takes its arguments as a braced list, whose length is fixed when
    // compiled; hence one case for each count. The range check above leaves 4 for the default
    // case.
    switch (count)
    {
    case 1:
        delegate = ozmirt::DeclareGenericInstance(definition, {arguments[0]}, size);
        break;
    case 2:
        delegate = ozmirt::DeclareGenericInstance(definition, {arguments[0], arguments[1]}, size);
        break;
    case 3:
        delegate = ozmirt::DeclareGenericInstance(definition, {arguments[0], arguments[1], arguments[2]}, size);
        break;
    default:
        delegate =
            ozmirt::DeclareGenericInstance(definition, {arguments[0], arguments[1], arguments[2], arguments[3]}, size);
        break;
    }
    if (delegate == nullptr)
        return nullptr;
    OzmirtType* parameters[kMaxArguments];
    for (int32_t i = 0; i < count; ++i)
        parameters[i] = ozmirt::TypeOf(arguments[i]);
    // The new instance needs its own Invoke, with the real classes in place of the generic
    // parameters. The next request finds the class made already and returns before reaching this.
    ozmirt::detail::AddMethodFromList(delegate, "Invoke", DeclaringTypes().voidType, parameters, size_t(count),
                                      kVirtual, &DelegateInvoker);
    ozmirt::AddAsyncInvokeMembers(delegate, DeclaringTypes().voidType, parameters, size_t(count));
    return delegate;
}

TypedCallTarget* NewTypedCallTarget(OzmirtClass* const* arguments, int32_t count, OzmirtObject* target,
                                    OzmirtMethod* method)
{
    // Count must be 1 to 4, as it indexes the table. Null here means there is no record class over
    // these argument types.
    OzmirtClass* recordClass = TypedInstance(s_Typed.recordDefinitions[count - 1], arguments, count);
    if (recordClass == nullptr)
        return nullptr;
    TypedCallTarget* record = reinterpret_cast<TypedCallTarget*>(ozmirt_object_new(recordClass));
    // Runs the native constructor body directly instead of going through the class's .ctor method;
    // both are the same function.
    if (record != nullptr)
        TypedConstruct(record, target, reinterpret_cast<intptr_t>(method));
    return record;
}

// The argument pointer has two meanings: for bool, int and float it points to the value, which is
// copied into the record; for the rest it is the object reference itself and may be null.
EventCallTargetBase* NewStoredArgumentCall(OzmirtClass* argumentClass, OzmirtObject* target, OzmirtMethod* method,
                                           void* argument)
{
    OzmirtClass* storedClass = TypedInstance(s_Typed.storedDefinition, &argumentClass, 1);
    if (storedClass == nullptr)
        return nullptr;
    OzmirtObject* record = ozmirt_object_new(storedClass);
    if (record == nullptr)
        return nullptr;
    const intptr_t methodValue = reinterpret_cast<intptr_t>(method);
    // The kind selects the V whose struct layout the class was declared with. Each case must match
    // the type used in DeclareValueKind, or the argument would be written at the wrong size or
    // offset.
    const int kind = ozmirt_type_get_kind(ozmirt_class_get_type(argumentClass));
    switch (kind)
    {
    case kOzmirtTypeBoolean:
    {
        // Taken as the byte it is: a bool of damaged saved data may hold any value, which no
        // bool may be loaded with.
        uint8_t stored = 0;
        std::memcpy(&stored, argument, sizeof(stored));
        // Any nonzero byte becomes true: a saved byte of 2 is stored as true and 0 as false.
        StoredConstruct<bool>(reinterpret_cast<StoredArgumentCall<bool>*>(record), target, methodValue, stored != 0);
        break;
    }
    case kOzmirtTypeI4:
        StoredConstruct<int32_t>(reinterpret_cast<StoredArgumentCall<int32_t>*>(record), target, methodValue,
                                 *static_cast<int32_t*>(argument));
        break;
    case kOzmirtTypeR4:
        StoredConstruct<float>(reinterpret_cast<StoredArgumentCall<float>*>(record), target, methodValue,
                               *static_cast<float*>(argument));
        break;
    default:
        StoredConstruct<OzmirtObject*>(reinterpret_cast<StoredArgumentCall<OzmirtObject*>*>(record), target,
                                       methodValue, static_cast<OzmirtObject*>(argument));
        break;
    }
    return reinterpret_cast<EventCallTargetBase*>(record);
}

void DeclareTypedCallTargetClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    const char* const ns = "VirelEngine.Events";
    static const char* const kDelegateNames[] = {"ListenerDelegate`1", "ListenerDelegate`2", "ListenerDelegate`3",
                                                 "ListenerDelegate`4"};
    static const char* const kRecordNames[] = {"EventCallTarget`1", "EventCallTarget`2", "EventCallTarget`3",
                                               "EventCallTarget`4"};
    OzmirtClass* multicast = CorlibClass("System", "MulticastDelegate");
    const Declaring t = DeclaringTypes();
    // Pass n declares the classes over n + 1 arguments, so n = 2 gives ListenerDelegate`3 and
    // EventCallTarget`3. A failed declaration ends the function and leaves the later table entries
    // null.
    for (int32_t n = 0; n < kMaxArguments; ++n)
    {
        OzmirtClass* delegate =
            DeclareGenericDefinition(image, ns, kDelegateNames[n], multicast, ozmirt_class_instance_size(multicast));
        OzmirtClass* record =
            DeclareGenericDefinition(image, ns, kRecordNames[n], EventCallTargetBase::s_Class, sizeof(TypedCallTarget));
        s_Typed.delegateDefinitions[n] = delegate;
        s_Typed.recordDefinitions[n] = record;
        if (delegate == nullptr || record == nullptr)
            return;
        OzmirtType* parameters[kMaxArguments];
        // Runs up to and including n, giving a delegate over n + 1 arguments as many parameters,
        // each standing for the generic argument at the same position.
        for (int32_t i = 0; i <= n; ++i)
            parameters[i] = GenericParameter(delegate, i);
        ozmirt::detail::AddMethodFromList(delegate, "Invoke", t.voidType, parameters, size_t(n + 1), kVirtual,
                                          &DelegateInvoker);
        ozmirt::AddAsyncInvokeMembers(delegate, t.voidType, parameters, size_t(n + 1));
        // The reference members, shared by every instance made over reference types.
        OzmirtType* recordDelegate = ozmirt::TypeOf(delegate);
        // The one-argument record has members the larger ones lack: adding and removing delegates
        // and a direct Call. Records of two to four arguments are called through CallWithArray
        // alone.
        if (n == 0)
            DeclareOneArgumentRecord<OzmirtObject*>(record, GenericParameter(record, 0), recordDelegate);
        else
        {
            AddField(record, "delegate", recordDelegate, offsetof(TypedCallTarget, delegate), kOzmirtFieldAttrPrivate);
            AddInstanceMethodTyped<&TypedConstruct>(record, ".ctor", t.voidType, {t.objectType, t.intPtrType});
            AddInstanceMethodTyped<&TypedCallWithArray>(record, "CallWithArray", t.voidType, {t.objectArrayType},
                                                        kVirtual);
            AddInstanceMethodTyped<&TypedMatches>(record, "Matches", t.boolType, {t.objectType, t.intPtrType},
                                                  kVirtual);
        }
    }
    // Placed after the loop because its parent is the one-argument record. That inheritance lets
    // IsRecordOver and the cast to TypedCallTarget work for stored records too.
    s_Typed.storedDefinition = DeclareGenericDefinition(image, ns, "StoredArgumentCall`1", s_Typed.recordDefinitions[0],
                                                        sizeof(StoredArgumentCall<OzmirtObject*>));
    if (s_Typed.storedDefinition == nullptr)
        return;
    DeclareStoredRecord<OzmirtObject*>(s_Typed.storedDefinition, GenericParameter(s_Typed.storedDefinition, 0));

    // Comes after the definitions, which these instances are made from. A new value kind needs a
    // line here and a matching DeclareValueEvent line below.
    DeclareValueKind<bool>(CorlibClass("System", "Boolean"));
    DeclareValueKind<int32_t>(CorlibClass("System", "Int32"));
    DeclareValueKind<float>(CorlibClass("System", "Single"));
    DeclareValueKind<Color>(Color::s_Class);
    DeclareValueKind<Vector2>(Vector2::s_Class);
}

void DeclareTypedEventClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    const char* const ns = "VirelEngine.Events";
    static const char* const kEventNames[] = {"ArgumentEvent`1", "ArgumentEvent`2", "ArgumentEvent`3",
                                              "ArgumentEvent`4"};
    const Declaring t = DeclaringTypes();
    for (int32_t n = 0; n < kMaxArguments; ++n)
    {
        OzmirtClass* event =
            DeclareGenericDefinition(image, ns, kEventNames[n], VirelEventBase::s_Class, sizeof(ArgumentEvent));
        s_Typed.eventDefinitions[n] = event;
        if (event == nullptr)
            return;
        // The one-argument event alone gets AddRuntimeListener, RemoveRuntimeListener and Raise
        // here. The others get a constructor, the method lookup and MakeCall, and the loop goes on
        // to those below.
        if (n == 0)
        {
            DeclareOneArgumentEvent<OzmirtObject*>(event, GenericParameter(event, 0),
                                                   ozmirt::TypeOf(s_Typed.delegateDefinitions[0]));
            continue;
        }
        AddField(event, "invokeArgs", t.objectArrayType, offsetof(ArgumentEvent, invokeArgs), kOzmirtFieldAttrPrivate);
        AddInstanceMethodTyped<&EventConstruct>(event, ".ctor", t.voidType, {});
        AddInstanceMethodTyped<&EventFindMethodImpl>(event, "FindMethodImpl", t.intPtrType,
                                                     {t.stringType, t.objectType}, kVirtual);
        AddInstanceMethodTyped<&EventMakeCall>(event, "MakeCall", t.recordBaseType, {t.objectType, t.intPtrType},
                                               kVirtual);
    }
    // The same five kinds as in DeclareTypedCallTargetClasses, since each event needs the delegate
    // instance declared there.
    DeclareValueEvent<bool>(CorlibClass("System", "Boolean"));
    DeclareValueEvent<int32_t>(CorlibClass("System", "Int32"));
    DeclareValueEvent<float>(CorlibClass("System", "Single"));
    DeclareValueEvent<Color>(Color::s_Class);
    DeclareValueEvent<Vector2>(Vector2::s_Class);
}
} // namespace Events
} // namespace VirelEngine
