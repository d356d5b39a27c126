#pragma once
// The one road by which components are added to game objects at run time (scripts, engine code
// building auxiliary objects, additions by class name), and the rule that decides whether a
// component may be taken off again. An addition passes the validator first: the game object
// must not be being destroyed, the class must be a component, it must not conflict with a
// component present or about to be added, a second one must be allowed, the game object must
// not be a locked asset and the class must not be abstract; then the classes it requires are
// validated the same way and created before it, and for a script class its script, its
// single-instance declaration and the component types it requires are checked. The class
// tables are those of ComponentRequirementTable.h. Every component created here gets one
// after-load pass, once it is attached, reset and announced: made from code, and an activation
// as well when its game object is active in the hierarchy.
//
// Threads: main thread only. Failure: each refusal returns null (or false) and writes its
// message into the caller's error text when one was given; without one the refusal is silent.
// AddComponentsByName is the only routine here that logs (errors, no object id). Created
// objects are registered and owned by the instance-id map.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>
#include <initializer_list>

class GameObject;
class MonoScript;
struct TypeRecord;
namespace Virel
{
class Component;
}

// One class a request will add: its record and, for a script component, its managed class
// (null for native classes).
struct PendingComponent
{
    const TypeRecord* type;
    ScriptingClassPtr klass;
};
typedef dynamic_array<PendingComponent> PendingComponentList;

// The requested component, created after every component it requires; null when refused.
Virel::Component* AddComponent(GameObject& gameObject, const TypeRecord* type, ScriptingClassPtr klass = nullptr,
                               core::string* error = nullptr);
// A native class of the name (a leading "VirelEngine." is dropped), or else a script class.
Virel::Component* AddComponentByName(GameObject& gameObject, const char* name, core::string* error = nullptr);
// Adds each name in order; every refusal is logged and the remaining names are still added.
void AddComponentsByName(GameObject& gameObject, std::initializer_list<const char*> names);

// A new active game object with the named components.
GameObject* CreateGameObject(const char* name, std::initializer_list<const char*> componentNames);
// The hide flags are set first; the object is activated only when asked.
GameObject* CreateGameObjectWithHideFlags(const char* name, bool activate, uint32_t hideFlags,
                                          std::initializer_list<const char*> componentNames);

// Creates and attaches without any rule and without the added-component message.
Virel::Component* CreateComponentUnchecked(GameObject& gameObject, const TypeRecord* type);

// The validator of one class. On success the class, and before it every class it still needs,
// are appended to toCreate in creation order; pending collects every class the request adds.
bool ValidateComponentAddition(GameObject& gameObject, const TypeRecord* type, ScriptingClassPtr klass,
                               PendingComponentList& toCreate, PendingComponentList& pending, core::string* error);
// Creates one component of a validated class and attaches it; a transform class takes the
// place of the game object's transform. The script is looked up from the class when null.
Virel::Component* CreateAndAttachComponent(GameObject& gameObject, const TypeRecord* type, ScriptingClassPtr klass,
                                           MonoScript* script, core::string* error);

// The message that refuses adding the script, or null when it may be added.
const char* ScriptAdditionRefusalFormat(const MonoScript& script);

// Whether the component may be taken off its game object: not a plain Transform, and not the
// last of its kind while a component on the same game object requires its class. On refusal
// the message is written into the error text; on success the text is emptied.
bool CanRemoveComponent(const Virel::Component& component, core::string* error);
