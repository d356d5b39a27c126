#pragma once
// The object lifetimes that scripts start and end: destroying objects (at once or after a
// delay), creating script objects (ScriptableObject.CreateInstance and the managed new
// operator), creating game objects and adding components from script code.
//
// Threads: main thread only. Ownership: created objects are registered in the instance-id map
// and owned by it like every object; their managed instances by the managed runtime.
// Failure: every refusal is logged (with the object's instance id where there is one) and
// answered with null or nothing done; nothing is thrown into engine code. The immediate
// destruction itself is the player's: it goes through the function installed with
// SetDestroyObjectImmediateHook (DelayedCallManager.h) and is refused with a logged error while
// none is installed. Components are added through AddComponent (ComponentRules.h).

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class GameObject;
class Object;
namespace Virel
{
class Component;
}

// Hide flag of objects that may not be destroyed while it is set.
const uint32_t kHideFlagDontDestroy = 1u << 6;

// True unless the object is protected from destruction now; a refusal logs
// "Destroying object \"<name>\" is not allowed at this time." with the object's instance id.
// Null is allowed (true).
bool CheckDestroyAllowed(Object* object);

// Destroy(object, delay): outside play mode only an error is logged. The object is resolved by
// id (loaded when needed); with a delay of 0 or less a behaviour is disabled at once, and a game
// object has the behaviours of itself and of its direct children disabled at once; then, when
// destruction is allowed, the destruction is queued to run after the delay.
void DestroyObjectDelayed(int32_t instanceId, float delay);
// DestroyImmediate(object): destroys at once when allowed. The flag that allows destroying
// assets has no effect in the player.
void DestroyObjectFromScript(Object* object, bool allowDestroyingAssets);

// ScriptableObject.CreateInstance: a new script object of the class (native MonoBehaviour
// without a game object) and its managed instance; with awake, its reset and after-load calls
// run. Null for a null type or a class that yields no instance (the native object is then
// destroyed again).
ScriptingObjectPtr CreateScriptableObjectFromType(ScriptingObjectPtr type, bool awake);
// The managed constructor of a scriptable object made with the new operator: warns that
// CreateInstance should be used and gives the managed object its native object. A managed
// object that already has one is left alone.
void CreateScriptableObjectForManagedObject(ScriptingObjectPtr managed);

// A new active game object with a Transform, named "New Game Object" when the name is null.
GameObject* CreateGameObjectForScript(const char* name);
// GameObject's managed constructor: creates the game object and binds the managed object to it.
void CreateGameObjectForManagedObject(ScriptingObjectPtr managed, const char* name);

// AddComponent(type) from script code: the new component's managed object, or null with the
// refusal logged. A missing type and a class that is no engine type are refused here with a
// warning, MonoBehaviour itself with an error; everything else is AddComponent's to decide, and
// its reason for a refusal is logged as a plain message. A script class without a script asset gets one
// made for it, which goes again when the addition is refused.
ScriptingObjectPtr AddComponentForScript(GameObject& gameObject, ScriptingObjectPtr type);
