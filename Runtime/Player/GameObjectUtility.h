#pragma once
// Queries over game objects and their components, shared by the internal calls (main camera,
// object description), the player (application events sent to every object), physics
// (hierarchy paths in messages, colliders of a subtree) and the modules that look for
// components in parents. None of them changes an object; the broadcast only sends a message,
// and its receivers may destroy objects meanwhile.
//
// Threads: main thread only. Failure: none to report; a null object, a missing transform or an
// unknown class gives the empty answer (null, an empty list or an empty path).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/Messages.h"

#include <cstdint>

class GameObject;
class MonoScript;
class Object;
class Transform;
struct TypeRecord;
namespace Virel
{
class Component;
}

// Sends the message to every live game object that is active in the hierarchy. The ids are
// collected first, so an object destroyed by an earlier receiver is skipped, and one created
// meanwhile is not reached.
void SendMessageToAllGameObjects(const MessageDescriptor& message, MessageData& data);
void SendMessageToAllGameObjects(const MessageDescriptor& message);

// Appends every active game object whose tag is the number, in the order of the active tagged
// list. Inactive objects are never found; tag 0 (untagged) finds nothing.
void FindGameObjectsWithTag(uint32_t tag, dynamic_array<GameObject*>& output);

// The first active object tagged "MainCamera" (5) whose first camera component is enabled; that
// camera, or null (also when no camera class is registered).
Virel::Component* FindMainCamera();
// The same search for any tag and component class.
Virel::Component* FindFirstEnabledComponentWithTag(uint32_t tag, const TypeRecord* type);

// The first component derived from the class. For MonoBehaviour the script decides: the first
// script component whose managed object's class is the script's class or derives from it; null
// without a script or when the script has no managed class.
Virel::Component* FindComponentOfTypeOrClass(const GameObject& gameObject, const TypeRecord* type,
                                             const MonoScript* script);

// Depth first, parent before children in child order: the components derived from the class of
// every object that is active in the hierarchy (or of every object when includeInactive is set).
void CollectComponentsInChildren(const GameObject& gameObject, bool includeInactive, const TypeRecord* type,
                                 dynamic_array<Virel::Component*>& output);

// From the object's own transform up through its parents: the first component derived from the
// class; null when none or without a transform.
Virel::Component* FindComponentInParents(const GameObject& gameObject, const TypeRecord* type);

// The transform of a game object, or of the game object a component is attached to; null for
// anything else.
Transform* GetTransformOfObject(const Object* object);

// "null", or "<name> (<type>)": the script's full class name for a script component, otherwise
// "VirelEngine.<class name>".
core::string GetObjectDescription(const Object* object);

// The names from the root of the object's hierarchy down to it, joined by "/"; empty for
// anything that is neither a game object nor an attached component, or that has no transform.
core::string GetHierarchyPath(const Object* object);
// The path quoted after the words Scene hierarchy path, or empty for an empty path.
core::string GetHierarchyPathMessage(const Object* object);
