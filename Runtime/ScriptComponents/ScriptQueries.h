#pragma once
// What scripts ask of game objects: finding components by managed type or by name (on the game
// object, down its children or up its parents, with or without inactive objects) and sending a
// named message to the game object's script components.
//
// Kinds of searched class, decided once per query: a class the script manager pairs with a
// native type matches every component of that type or a native subclass (so a query for
// Behaviour also finds script components); an interface matches every component whose managed
// class implements it (the script class of a script component, else the managed class of the
// component's native type); any other class matches the script components whose script class
// is that class or derives from it. Script components without a live managed instance have no
// managed object to return and never match.
//
// Threads: main thread only (game objects, transforms and script instances). Ownership: the
// arrays returned are new managed objects; a result list is filled in place. Failure: a null
// type raises the managed ArgumentException "Type cannot be null." (inside an internal call; from
// native code it is logged), a result list that is not a generic List is logged and left alone;
// nothing is thrown into engine code otherwise.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class GameObject;

enum ComponentQueryDirection : int32_t
{
    kComponentQueryTowardsChildren = 0,
    kComponentQueryTowardsParents = 1,
};

// One component search, filled by the internal call and read once.
struct ComponentQuery
{
    GameObject* gameObject = nullptr;
    // The managed reflection type object of the searched class.
    ScriptingObjectPtr type = nullptr;
    // A System.Collections.Generic.List to store the results into, or null.
    ScriptingObjectPtr resultList = nullptr;
    uint8_t recursive = 0;
    uint8_t single = 0;
    uint8_t includeInactive = 0;
    int32_t direction = kComponentQueryTowardsChildren;
    // 1: a returned array is of the searched class; 0: of the engine's Component class.
    uint8_t elementType = 1;
};

// Single: the first match's managed object, or null. Otherwise a new array of the matches,
// or null after filling the result list (its size set to the match count, its version bumped;
// the list's backing array is replaced only when it is missing or too short).
ScriptingObjectPtr RunComponentQuery(const ComponentQuery& query);

// The first component of the managed type on the game object itself, inactive or not, as its
// managed object; null when none.
ScriptingObjectPtr GetComponentByManagedType(GameObject& gameObject, ScriptingObjectPtr type);

// A component by native type name (case-sensitive) or by script class name ("Class" or
// "Namespace.Class"); null when none.
ScriptingObjectPtr GetComponentByTypeName(GameObject& gameObject, const char* name);

// Calls the method of that name, with the argument (may be null), on every script component of
// the game object that has one, in component order (components added by a receiver are
// visited too). Stops at once when a receiver destroys the game object. Nothing for a game
// object that is not active in the hierarchy. True when at least one method was called.
bool SendScriptMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
