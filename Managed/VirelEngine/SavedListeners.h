#pragma once
// Saved listeners: the listeners stored with an event's owner in scene or asset data. Each
// names a target engine object, a method by name and an argument mode, and may carry a stored
// argument. The event turns them into call records lazily, at the first raise after it was
// made or read (OnAfterDeserialize): the method is looked up by name on the target's class
// under the mode's parameter types, once per such cycle. A listener that is switched off, has
// no live target or no method name, names a method the target lacks, or an argument type no
// loaded assembly has (the engine-object type is taken then), never fails the raise: it is
// left out or falls back as described at each member. The fields are script fields, written
// and read by the script-field serialization; former field names are registered as renames.

#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Object.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
enum ListenerArgumentMode : int32_t
{
    kFromEvent = 0,
    kNoArgument = 1,
    kObjectArgument = 2,
    kIntArgument = 3,
    kFloatArgument = 4,
    kStringArgument = 5,
    kBoolArgument = 6,
};

enum ListenerCallState : int32_t
{
    kCallOff = 0,
    kCallOn = 1,
    kCallOnAtRuntime = 2,
};

struct SavedListenerArguments
{
    OzmirtObject header;
    Object* objectArgument;
    OzmirtString* objectArgumentTypeName;
    int32_t intArgument;
    float floatArgument;
    OzmirtString* stringArgument;
    bool boolArgument;

    static OzmirtClass* s_Class;

    // Cuts the version, culture and key parts off the type name and names an engine module's
    // class by the core module, where every engine class is declared here. Run before writing
    // and after reading.
    static void TidyTypeName(SavedListenerArguments* self);
};

struct SavedListenerCall
{
    OzmirtObject header;
    Object* target;
    OzmirtString* methodName;
    int32_t mode;
    SavedListenerArguments* arguments;
    int32_t callState;

    static OzmirtClass* s_Class;

    static SavedListenerCall* New();
    // A live target and a method name that is not empty.
    static bool IsUsable(SavedListenerCall* self);
    // The call record the listener makes for the event; null when it makes none.
    static EventCallTargetBase* MakeRuntimeCall(SavedListenerCall* self, VirelEventBase* event);
    // The method the listener names under its mode's parameter types; null when none.
    static OzmirtMethod* FindMethod(SavedListenerCall* self, VirelEventBase* event);
};

struct SavedListenerGroup
{
    OzmirtObject header;
    ManagedList* calls;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_CallListClass;

    static SavedListenerGroup* New();
    // Adds the record of every usable listener, in list order, to the list's saved records.
    static void Initialize(SavedListenerGroup* self, EventCallList* calls, VirelEventBase* event);
};

// The class an object argument's type name names: looked up with the core module's assembly
// name added when the name has none, then as given; the engine-object class when neither finds
// one (or the name is empty).
OzmirtClass* ResolveObjectArgumentType(OzmirtString* typeName);

// DeclareEngineEventClasses calls it before the events, which hold a group.
void DeclareSavedListenerClasses(OzmirtImage* image);
// Registers the fields' former serialized names under each class that holds them.
void RegisterSavedListenerRenames(OzmirtClass* holder);
} // namespace Events
} // namespace VirelEngine
