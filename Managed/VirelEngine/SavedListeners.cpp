/*
 * Turns event listeners stored in serialized data into callable records.
 * SavedListenerGroup::Initialize walks the stored calls, skips unusable ones, has each of the
 * others find its target method by argument mode and wrap it in a record, and adds the records to
 * the event's call list. Stored type names are shortened around serialization and resolved to
 * classes when a call is built. The declaration function describes these native structs to the
 * managed runtime by size and offset, and registers former field names so that older data still
 * loads.
 */
#include "Managed/VirelEngine/SavedListeners.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace Events
{
namespace
{
const char kCoreModuleQualifier[] = ", VirelEngine.CoreModule, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
// A module assembly's name in a type name ends in this; every engine module's classes are
// declared in the core module here.
const char kModuleMarker[] = ", VirelEngine.";
// Tested at the very end of a name, so it matches only once version, culture and key have been cut
// off.
const char kModuleSuffix[] = "Module";
const char kEngineAssembly[] = ", VirelEngine.CoreModule";

struct Rename
{
    const char* formerName;
    const char* currentName;
};
// Holds the address of the class pointer, not its value, because the table is initialized while
// the pointers may still be null. A null former name ends each list, and the seven slots include
// that entry; the SavedListenerCall list fills all of them.
struct ClassRenames
{
    OzmirtClass** klass;
    Rename renames[7];
};

// Copies the runtime's UTF-8 buffer and frees it here, so callers own only the returned string. A
// failed conversion gives an empty string.
core::string Utf8(OzmirtString* text)
{
    char* utf8 = ozmirt_string_to_utf8(text);
    core::string result(utf8 != nullptr ? utf8 : "");
    ozmirt_free(utf8);
    return result;
}

bool IsNullOrEmpty(OzmirtString* text)
{
    return text == nullptr || ozmirt_string_length(text) == 0;
}

// Whether an assembly part follows the type name: a comma outside the generic brackets.
bool HasAssemblyPart(const core::string& name)
{
    // Commas inside brackets separate generic arguments and their assemblies. "Box`1[[Game.Door,
    // Game]]" has its comma at depth 2 and gives false; "Game.Door, Game" has one at depth 0 and
    // gives true.
    int depth = 0;
    for (char c : name)
    {
        if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        else if (c == ',' && depth == 0)
            return true;
    }
    return false;
}

void ArgumentsConstruct(SavedListenerArguments*) {}

// Gives a new listener the mode that takes the event's own arguments and switches it on at run
// time. The arguments object is created as well because FindMethod raises a null reference without
// one, even in modes that use no stored argument.
void CallConstruct(SavedListenerCall* self)
{
    if (!RequireReceiver(self))
        return;
    self->mode = kFromEvent;
    self->callState = kCallOnAtRuntime;
    self->arguments = reinterpret_cast<SavedListenerArguments*>(ozmirt_object_new(SavedListenerArguments::s_Class));
}

// Uses the list class declared for listeners, so DeclareSavedListenerClasses must have set
// s_CallListClass.
void GroupConstruct(SavedListenerGroup* self)
{
    if (RequireReceiver(self))
        self->calls = NewManagedList(SavedListenerGroup::s_CallListClass);
}

// Picks the parameter list that the target method must have. Event mode leaves the search to the
// event, no-argument mode looks for an empty list, and each other mode looks for exactly one
// parameter of its type. For example, kIntArgument with the name "Open" finds an Open that takes
// an Int32.
OzmirtMethod* FindByMode(VirelEventBase* event, SavedListenerCall* call, OzmirtClass* argumentType)
{
    OzmirtObject* target = reinterpret_cast<OzmirtObject*>(call->target);
    OzmirtType* type = nullptr;
    switch (call->mode)
    {
    case kFromEvent:
        return VirelEventBase::FindMethodImpl(event, call->methodName, target);
    case kNoArgument:
        return VirelEventBase::FindValidMethod(target, call->methodName, nullptr, 0);
    case kObjectArgument:
        // Only object mode uses argumentType; without one, the parameter is taken to be a plain
        // engine Object.
        type = ozmirt_class_get_type(argumentType != nullptr ? argumentType : Object::s_Class);
        break;
    case kIntArgument:
        type = ozmirt_class_get_type(ozmirt::CorlibClass("System", "Int32"));
        break;
    case kFloatArgument:
        type = ozmirt_class_get_type(ozmirt::CorlibClass("System", "Single"));
        break;
    case kStringArgument:
        type = ozmirt_class_get_type(ozmirt::CorlibClass("System", "String"));
        break;
    case kBoolArgument:
        type = ozmirt_class_get_type(ozmirt::CorlibClass("System", "Boolean"));
        break;
    // The mode comes from stored data, so a value outside the enum yields no method.
    default:
        return nullptr;
    }
    return VirelEventBase::FindValidMethod(target, call->methodName, &type, 1);
}

// The record of an object-mode listener: a stored-argument record over the named type that
// passes the stored object only when it lives and is of that type, else null.
EventCallTargetBase* MakeObjectArgumentCall(Object* target, OzmirtMethod* method, SavedListenerArguments* arguments)
{
    OzmirtClass* type = ResolveObjectArgumentType(arguments->objectArgumentTypeName);
    Object* argument = arguments->objectArgument;
    // The comparison with null comes first, so the class is read only from an argument that
    // exists. The final 0 leaves interfaces out of the type test.
    if (!Object::NotEqual(argument, nullptr) || !ozmirt_class_is_subclass_of(argument->header.klass, type, 0))
        argument = nullptr;
    return NewStoredArgumentCall(type, &target->header, method, argument);
}

bool IsUsableMethod(SavedListenerCall* self)
{
    return SavedListenerCall::IsUsable(self);
}

EventCallTargetBase* MakeRuntimeCallMethod(SavedListenerCall* self, VirelEventBase* event)
{
    return SavedListenerCall::MakeRuntimeCall(self, event);
}

// Maps former serialized field names to the present ones. Several may lead to one field: both
// "m_Enabled" and "enabled" are read into m_CallState.
const ClassRenames kRenames[] = {
    {&SavedListenerCall::s_Class,
     {{"instance", "m_Target"},
      {"methodName", "m_MethodName"},
      {"mode", "m_Mode"},
      {"arguments", "m_Arguments"},
      {"m_Enabled", "m_CallState"},
      {"enabled", "m_CallState"},
      {nullptr, nullptr}}},
    {&SavedListenerArguments::s_Class,
     {{"objectArgument", "m_ObjectArgument"},
      {"objectArgumentAssemblyTypeName", "m_ObjectArgumentTypeName"},
      {"intArgument", "m_IntArgument"},
      {"floatArgument", "m_FloatArgument"},
      {"stringArgument", "m_StringArgument"},
      {nullptr, nullptr}}},
    {&SavedListenerGroup::s_Class, {{"m_Listeners", "m_Calls"}, {nullptr, nullptr}}},
};
} // namespace

OzmirtClass* SavedListenerArguments::s_Class = nullptr;
OzmirtClass* SavedListenerCall::s_Class = nullptr;
OzmirtClass* SavedListenerGroup::s_Class = nullptr;
OzmirtClass* SavedListenerGroup::s_CallListClass = nullptr;

void SavedListenerArguments::TidyTypeName(SavedListenerArguments* self)
{
    if (!RequireReceiver(self) || IsNullOrEmpty(self->objectArgumentTypeName))
        return;
    core::string name = Utf8(self->objectArgumentTypeName);
    size_t cut = core::string::npos;
    // Keeps the earliest marker, whatever order the parts come in. npos is the largest size_t, so
    // a marker that is not found never wins the minimum.
    for (const char* marker : {", Version=", ", Culture=", ", PublicKeyToken="})
        cut = std::min(cut, name.find(marker));
    if (cut != core::string::npos)
        name.erase(cut);
    const size_t module = name.find(kModuleMarker);
    const size_t suffixLength = sizeof(kModuleSuffix) - 1;
    // Both the engine prefix and the "Module" ending are required, so a script assembly keeps its
    // name.
    if (module != core::string::npos && name.size() >= suffixLength &&
        strcmp(name.c_str() + name.size() - suffixLength, kModuleSuffix) == 0)
        name = name.substr(0, module) + kEngineAssembly;
    self->objectArgumentTypeName = ozmirt_string_new(name.c_str());
}

// Allocating an object from native code does not run its constructor, so CallConstruct is called
// by hand. A failed allocation gives null.
SavedListenerCall* SavedListenerCall::New()
{
    SavedListenerCall* call = reinterpret_cast<SavedListenerCall*>(ozmirt_object_new(s_Class));
    if (call != nullptr)
        CallConstruct(call);
    return call;
}

// The target is compared through the engine's own Object comparison rather than by pointer. The
// call state plays no part here: a listener that is switched off can still be usable.
bool SavedListenerCall::IsUsable(SavedListenerCall* self)
{
    return RequireReceiver(self) && Object::NotEqual(self->target, nullptr) && !IsNullOrEmpty(self->methodName);
}

OzmirtMethod* SavedListenerCall::FindMethod(SavedListenerCall* self, VirelEventBase* event)
{
    if (!RequireReceiver(self))
        return nullptr;
    // Checked before the type name is read through it. Script code gets the same exception that a
    // managed field access would raise.
    if (self->arguments == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    // The type name is resolved whatever the mode, as it always was.
    OzmirtClass* argumentType = ResolveObjectArgumentType(self->arguments->objectArgumentTypeName);
    return FindByMode(event, self, argumentType);
}

// Gives null when there is nothing to call: no event, a listener that is off, no matching method
// or an unknown mode. It does not test the target or the method name itself, so Initialize calls
// IsUsable first.
EventCallTargetBase* SavedListenerCall::MakeRuntimeCall(SavedListenerCall* self, VirelEventBase* event)
{
    if (!RequireReceiver(self) || event == nullptr || self->callState == kCallOff)
        return nullptr;
    OzmirtMethod* method = FindMethod(self, event);
    if (method == nullptr)
        return nullptr;
    OzmirtObject* target = reinterpret_cast<OzmirtObject*>(self->target);
    // Cannot be null here, because FindMethod returns no method when the arguments object is
    // missing.
    SavedListenerArguments* arguments = self->arguments;
    switch (self->mode)
    {
    case kFromEvent:
        // The event builds the record itself, since the arguments will come from its own
        // invocation.
        return VirelEventBase::MakeCall(event, target, method);
    case kNoArgument:
        return reinterpret_cast<EventCallTargetBase*>(EventCallTarget::New(target, method));
    case kObjectArgument:
        return MakeObjectArgumentCall(self->target, method, arguments);
    case kIntArgument:
        // Int, float and bool values are handed over by address, while the string below is a
        // reference and is passed as itself. The type named here must agree with the parameter
        // type FindByMode searched for in the same mode.
        return NewStoredArgumentCall(ozmirt::CorlibClass("System", "Int32"), target, method, &arguments->intArgument);
    case kFloatArgument:
        return NewStoredArgumentCall(ozmirt::CorlibClass("System", "Single"), target, method,
                                     &arguments->floatArgument);
    case kStringArgument:
        return NewStoredArgumentCall(ozmirt::CorlibClass("System", "String"), target, method,
                                     arguments->stringArgument);
    case kBoolArgument:
        return NewStoredArgumentCall(ozmirt::CorlibClass("System", "Boolean"), target, method,
                                     &arguments->boolArgument);
    default:
        return nullptr;
    }
}

SavedListenerGroup* SavedListenerGroup::New()
{
    SavedListenerGroup* group = reinterpret_cast<SavedListenerGroup*>(ozmirt_object_new(s_Class));
    if (group != nullptr)
        GroupConstruct(group);
    return group;
}

// Adds records in stored order. A null entry, an unusable listener or one that yields no record is
// skipped, and the rest are still added. A group without a list adds nothing.
void SavedListenerGroup::Initialize(SavedListenerGroup* self, EventCallList* calls, VirelEventBase* event)
{
    if (!RequireReceiver(self) || self->calls == nullptr)
        return;
    for (int32_t i = 0; i < self->calls->size; ++i)
    {
        SavedListenerCall* call = reinterpret_cast<SavedListenerCall*>(ManagedListAt(self->calls, i));
        if (call == nullptr || !SavedListenerCall::IsUsable(call))
            continue;
        if (EventCallTargetBase* record = SavedListenerCall::MakeRuntimeCall(call, event))
            EventCallList::AddSavedCall(calls, record);
    }
}

// Ends in a usable class in every case: an empty or unknown name falls back to Object. Callers
// therefore pass the result on without a null test.
OzmirtClass* ResolveObjectArgumentType(OzmirtString* typeName)
{
    if (IsNullOrEmpty(typeName))
        return Object::s_Class;
    const core::string name = Utf8(typeName);
    OzmirtImage* core = ozmirt_class_get_image(Object::s_Class);
    // A bare name such as "VirelEngine.Texture" is tried first with the core module's assembly
    // appended, then as written. A name that already carries an assembly goes straight to the
    // second lookup.
    if (!HasAssemblyPart(name))
    {
        if (OzmirtClass* klass = ozmirt_class_from_type_name((name + kCoreModuleQualifier).c_str(), core))
            return klass;
    }
    if (OzmirtClass* klass = ozmirt_class_from_type_name(name.c_str(), core))
        return klass;
    return Object::s_Class;
}

// Registers under the holder's class name, so each class that stores a listener group needs its
// own call. A null holder is ignored.
void RegisterSavedListenerRenames(OzmirtClass* holder)
{
    if (holder != nullptr)
        RegisterFieldRename(ozmirt_class_get_name(holder), "m_PersistentListeners", "m_SavedCalls");
}

// Declares the types in order of use: enums and arguments, then the call that has fields of those
// types, then the list of calls, then the group that holds the list. The engine Object,
// VirelEventBase and EventCallTargetBase classes are read along the way, so they must be declared
// before this runs. A failed declaration ends the function, and later types stay undeclared.
void DeclareSavedListenerClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    const char* const ns = "VirelEngine.Events";
    // Script fields of serializable classes.
    constexpr uint32_t kSerializable = kOzmirtTypeAttrPublic | 0x2000;
    constexpr uint32_t kField = kOzmirtFieldAttrPublic;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* engineObject = TypeOf(Object::s_Class);

    OzmirtClass* mode = DeclareEnum(image, ns, "ListenerArgumentMode", int32);
    OzmirtClass* state = DeclareEnum(image, ns, "ListenerCallState", int32);
    OzmirtClass* arguments =
        DeclareClass(image, ns, "SavedListenerArguments", objectClass, sizeof(SavedListenerArguments), kSerializable);
    SavedListenerArguments::s_Class = arguments;
    if (mode == nullptr || state == nullptr || arguments == nullptr)
        return;
    AddField(arguments, "m_ObjectArgument", engineObject, offsetof(SavedListenerArguments, objectArgument), kField);
    AddField(arguments, "m_ObjectArgumentTypeName", stringType,
             offsetof(SavedListenerArguments, objectArgumentTypeName), kField);
    AddField(arguments, "m_IntArgument", TypeOf(int32), offsetof(SavedListenerArguments, intArgument), kField);
    AddField(arguments, "m_FloatArgument", TypeOf(CorlibClass("System", "Single")),
             offsetof(SavedListenerArguments, floatArgument), kField);
    AddField(arguments, "m_StringArgument", stringType, offsetof(SavedListenerArguments, stringArgument), kField);
    AddField(arguments, "m_BoolArgument", boolType, offsetof(SavedListenerArguments, boolArgument), kField);
    AddInstanceMethodTyped<&ArgumentsConstruct>(arguments, ".ctor", voidType, {});
    // One function serves all three names: the two serialization callbacks are public and virtual,
    // while the direct name is private.
    AddInstanceMethodTyped<&SavedListenerArguments::TidyTypeName>(arguments, "OnBeforeSerialize", voidType, {},
                                                                  kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    AddInstanceMethodTyped<&SavedListenerArguments::TidyTypeName>(arguments, "OnAfterDeserialize", voidType, {},
                                                                  kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    AddInstanceMethodTyped<&SavedListenerArguments::TidyTypeName>(arguments, "TidyTypeName", voidType, {},
                                                                  kOzmirtMethodAttrPrivate);

    OzmirtClass* call =
        DeclareClass(image, ns, "SavedListenerCall", objectClass, sizeof(SavedListenerCall), kSerializable);
    SavedListenerCall::s_Class = call;
    if (call == nullptr)
        return;
    AddField(call, "m_Target", engineObject, offsetof(SavedListenerCall, target), kField);
    AddField(call, "m_MethodName", stringType, offsetof(SavedListenerCall, methodName), kField);
    AddField(call, "m_Mode", TypeOf(mode), offsetof(SavedListenerCall, mode), kField);
    AddField(call, "m_Arguments", TypeOf(arguments), offsetof(SavedListenerCall, arguments), kField);
    AddField(call, "m_CallState", TypeOf(state), offsetof(SavedListenerCall, callState), kField);
    AddInstanceMethodTyped<&CallConstruct>(call, ".ctor", voidType, {});
    AddInstanceMethodTyped<&IsUsableMethod>(call, "IsUsable", boolType, {});
    // The script method has just the event as its parameter; the listener itself is the receiver.
    AddInstanceMethodTyped<&MakeRuntimeCallMethod>(call, "MakeRuntimeCall", TypeOf(EventCallTargetBase::s_Class),
                                                   {TypeOf(VirelEventBase::s_Class)});

    // The stored list is declared with its own backing array of listeners, so that the
    // script-field serialization sees the element class it stores.
    OzmirtClass* list =
        DeclareGenericInstance(CorlibClass("System.Collections.Generic", "List`1"), {call}, sizeof(ManagedList));
    SavedListenerGroup::s_CallListClass = list;
    if (list == nullptr)
        return;
    // The 8 bytes of static data hold the one static field, an Int32 at offset 0.
    SetStaticDataSize(list, 8);
    AddField(list, "_defaultCapacity", TypeOf(int32), 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // Name and offset describe the items member of ManagedList, so native loops and managed list
    // code work on the same storage.
    AddField(list, "_items", TypeOf(ozmirt_array_class_get(call, 1)), offsetof(ManagedList, items),
             kOzmirtFieldAttrPrivate);
    AddField(list, "_size", TypeOf(int32), offsetof(ManagedList, size), kOzmirtFieldAttrPrivate);
    AddField(list, "_version", TypeOf(int32), offsetof(ManagedList, version), kOzmirtFieldAttrPrivate);
    OzmirtClass* group =
        DeclareClass(image, ns, "SavedListenerGroup", objectClass, sizeof(SavedListenerGroup), kSerializable);
    SavedListenerGroup::s_Class = group;
    if (group == nullptr)
        return;
    AddField(group, "m_Calls", TypeOf(SavedListenerGroup::s_CallListClass), offsetof(SavedListenerGroup, calls),
             kField);
    AddInstanceMethodTyped<&GroupConstruct>(group, ".ctor", voidType, {});

    // Runs last because it reads each class's name through the pointers set above, and the earlier
    // returns guarantee that all of them are set by now.
    for (const ClassRenames& entry : kRenames)
        for (const Rename* rename = entry.renames; rename->formerName != nullptr; ++rename)
            RegisterFieldRename(ozmirt_class_get_name(*entry.klass), rename->formerName, rename->currentName);
}
} // namespace Events
} // namespace VirelEngine
