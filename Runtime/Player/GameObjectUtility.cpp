/*
 * Answers component and hierarchy queries by walking three structures: an object's component list,
 * the transform tree and the tagged list of active objects. Queries that accept any object first
 * reduce it to a game object, then go through that object's Transform to reach parents or build a
 * path. Type matching relies on each class and its descendants occupying one contiguous block of
 * type indices. Script components need a further comparison of managed classes, since the native
 * type cannot tell one script from another.
 */
#include "Runtime/Player/GameObjectUtility.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/Transform/Transform.h"

namespace
{
const uint32_t kMainCameraTag = 5;

bool IsAttachedComponent(const Object& object)
{
    // The type test must come first, since the cast is valid only for a component. A component
    // without a game object counts as unattached and yields no object to the callers.
    return object.IsDerivedFrom(Virel::Component::GetTypeStatic()) &&
           static_cast<const Virel::Component&>(object).GetGameObjectPtr() != nullptr;
}

const GameObject* GameObjectOf(const Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (object->IsDerivedFrom(GameObject::GetTypeStatic()))
        return static_cast<const GameObject*>(object);
    if (IsAttachedComponent(*object))
        return static_cast<const Virel::Component*>(object)->GetGameObjectPtr();
    return nullptr;
}

Transform* TransformOf(const GameObject& gameObject)
{
    return gameObject.QueryComponent<Transform>();
}

// Appends this object's matches before descending, which gives the parent-first order. The output
// is never cleared, so results add to what the caller already holds.
void CollectComponentsInChildrenRecursive(const GameObject& gameObject, bool includeInactive, const TypeRecord& type,
                                          dynamic_array<Virel::Component*>& output)
{
    // Below an object that is inactive in the hierarchy everything is inactive too.
    if (!includeInactive && !gameObject.IsActiveInHierarchy())
        return;
    // One unsigned comparison tests both ends of the class's index block. With a first index of 10
    // and 4 descendants, 12 gives 2 and passes, 14 gives 4 and fails, and 9 wraps round to a huge
    // number and fails too.
    for (const ComponentPair& pair : gameObject.GetComponentList())
        if (static_cast<uint32_t>(pair.typeIndex) - type.runtimeTypeIndex < type.descendantCount)
            output.push_back(pair.component);
    Transform* transform = TransformOf(gameObject);
    if (transform == nullptr)
        return;
    // A child transform without a game object is skipped together with everything below it.
    for (size_t i = 0; i < transform->GetChildCount(); ++i)
        if (GameObject* child = transform->GetChild(i)->GetGameObjectPtr())
            CollectComponentsInChildrenRecursive(*child, includeInactive, type, output);
}

bool ScriptClassMatches(ScriptingClassPtr klass, ScriptingClassPtr scriptClass)
{
    // Equality is tested separately, so a match on the class itself does not depend on how the
    // subclass query treats equal classes.
    return klass == scriptClass || ManagedRuntime::IsSubclassOf(klass, scriptClass);
}
} // namespace

void SendMessageToAllGameObjects(const MessageDescriptor& message, MessageData& data)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    Object::CollectInstanceIdsOfType(GameObject::GetTypeStatic(), ids, false);
    for (int32_t id : ids)
    {
        // Each id is resolved only when its turn comes, because a pointer taken before the loop
        // could dangle after an earlier receiver ran. The type is checked again since the cast
        // below depends on it.
        Object* object = Object::IDToPointer(id);
        if (object == nullptr || !object->IsDerivedFrom(GameObject::GetTypeStatic()))
            continue;
        GameObject& gameObject = *static_cast<GameObject*>(object);
        // Activity is read at the object's turn, so an object that an earlier receiver deactivated
        // gets no message, and a collected one that it activated does.
        if (gameObject.IsActiveInHierarchy())
            gameObject.SendMessage(message, data);
    }
}

void SendMessageToAllGameObjects(const MessageDescriptor& message)
{
    // The data lives only for this call; anything a receiver writes into it is dropped.
    MessageData data;
    SendMessageToAllGameObjects(message, data);
}

void FindGameObjectsWithTag(uint32_t tag, dynamic_array<GameObject*>& output)
{
    GameObjectListNode* head = GameObject::GetActiveList(true);
    if (head == nullptr || tag == 0)
        return;
    // The list is circular: the walk ends on returning to the head, whose owner is never read. An
    // empty list has the head as its own next node and ends at once.
    for (GameObjectListNode* node = head->next; node != head; node = node->next)
        if (node->owner->GetTag() == tag)
            output.push_back(node->owner);
}

Virel::Component* FindFirstEnabledComponentWithTag(uint32_t tag, const TypeRecord* type)
{
    GameObjectListNode* head = GameObject::GetActiveList(true);
    if (head == nullptr || type == nullptr || tag == 0)
        return nullptr;
    for (GameObjectListNode* node = head->next; node != head; node = node->next)
    {
        if (node->owner->GetTag() != tag)
            continue;
        // Only the object's first match is considered. If that one is disabled, the search moves
        // on to the next object with the tag, even when a second component here is enabled.
        Virel::Component* component = node->owner->FindComponentOfType(type);
        if (component != nullptr && component->GetEnabled())
            return component;
    }
    return nullptr;
}

Virel::Component* FindMainCamera()
{
    // A class name the registry does not know gives a null type, which the search turns into a
    // null result.
    const TypeRegistry* registry = GetTypeRegistry();
    return registry != nullptr ? FindFirstEnabledComponentWithTag(kMainCameraTag, registry->FindByName("Camera"))
                               : nullptr;
}

Virel::Component* FindComponentOfTypeOrClass(const GameObject& gameObject, const TypeRecord* type,
                                             const MonoScript* script)
{
    if (type == nullptr)
        return nullptr;
    // The comparison is exact: only MonoBehaviour itself takes the script path below, while any
    // other type, even one derived from it, uses the plain lookup.
    if (type != MonoBehaviour::GetTypeStatic())
        return gameObject.FindComponentOfType(type);
    ScriptingClassPtr scriptClass = script != nullptr ? script->GetManagedClass() : nullptr;
    if (scriptClass == nullptr)
        return nullptr;
    for (const ComponentPair& pair : gameObject.GetComponentList())
    {
        // The same index-block test as in the child collection, inverted to skip. It also makes
        // the cast to MonoBehaviour below valid.
        if (static_cast<uint32_t>(pair.typeIndex) - type->runtimeTypeIndex >= type->descendantCount)
            continue;
        ScriptingObjectPtr instance = static_cast<MonoBehaviour*>(pair.component)->GetInstance();
        // A script component that has no managed object yet, or no longer has one, cannot be
        // matched and is passed over.
        if (instance != nullptr && ScriptClassMatches(ManagedRuntime::GetObjectClass(instance), scriptClass))
            return pair.component;
    }
    return nullptr;
}

void CollectComponentsInChildren(const GameObject& gameObject, bool includeInactive, const TypeRecord* type,
                                 dynamic_array<Virel::Component*>& output)
{
    // The recursion takes the type by reference, so null has to stop here.
    if (type != nullptr)
        CollectComponentsInChildrenRecursive(gameObject, includeInactive, *type, output);
}

Virel::Component* FindComponentInParents(const GameObject& gameObject, const TypeRecord* type)
{
    if (type == nullptr)
        return nullptr;
    for (Transform* transform = TransformOf(gameObject); transform != nullptr; transform = transform->GetParent())
    {
        const GameObject* level = transform->GetGameObjectPtr();
        // Continuing still steps to the parent, so a transform without a game object does not cut
        // the search short. Inactive levels are searched like active ones.
        if (level == nullptr)
            continue;
        if (Virel::Component* component = level->FindComponentOfType(type))
            return component;
    }
    return nullptr;
}

Transform* GetTransformOfObject(const Object* object)
{
    const GameObject* gameObject = GameObjectOf(object);
    return gameObject != nullptr ? TransformOf(*gameObject) : nullptr;
}

core::string GetObjectDescription(const Object* object)
{
    if (object == nullptr)
        return core::string("null", kMemTempAlloc);
    core::string typeName(kMemTempAlloc);
    // Also an exact comparison, which is what permits the cast. A component whose script is
    // missing leaves the type name empty, so an object named Door reads "Door ()".
    if (object->GetType() == MonoBehaviour::GetTypeStatic())
    {
        if (const MonoScript* script = static_cast<const MonoBehaviour*>(object)->GetScript())
            typeName = script->GetDisplayName();
    }
    else
    {
        typeName = "VirelEngine.";
        typeName += object->GetType()->className;
    }
    core::string description(object->GetName(), kMemTempAlloc);
    description += " (";
    description += typeName;
    description += ")";
    return description;
}

core::string GetHierarchyPath(const Object* object)
{
    core::string path(kMemTempAlloc);
    const GameObject* gameObject = GameObjectOf(object);
    if (gameObject == nullptr)
        return path;
    dynamic_array<const char*> names(kMemTempAlloc);
    // Names are gathered from the object up to its root. A transform without a game object adds an
    // empty name, so its level still shows in the path as an empty segment.
    for (Transform* transform = TransformOf(*gameObject); transform != nullptr; transform = transform->GetParent())
        names.push_back(transform->GetGameObjectPtr() != nullptr ? transform->GetGameObjectPtr()->GetName() : "");
    // Walks the list backwards to put the root first: Hand, Arm, Body becomes "Body/Arm/Hand",
    // with no slash after index 0. Testing before decrementing keeps the unsigned counter from
    // wrapping inside the loop and runs nothing for an empty list.
    for (size_t i = names.size(); i-- > 0;)
    {
        path += names[i];
        if (i != 0)
            path += "/";
    }
    return path;
}

core::string GetHierarchyPathMessage(const Object* object)
{
    const core::string path = GetHierarchyPath(object);
    core::string message(kMemTempAlloc);
    // An empty result lets a caller append the message without testing for a path.
    if (path.empty())
        return message;
    message = "Scene hierarchy path \"";
    message += path;
    message += "\"";
    return message;
}
