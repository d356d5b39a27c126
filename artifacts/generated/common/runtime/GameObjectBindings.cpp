// The bindings of game objects and of their components and behaviours: component queries,
// creation, activity, layers, tags, messages and the search by path.
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/FindGameObjectByPath.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/ScriptComponents/ScriptQueries.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Handed to the raise as an argument of "%s", so a percent sign in the text would not be read as a
// format.
const char kNotAttached[] = "The component is not attached to any game object!";

// The component's game object; a component without one raises the engine exception.
GameObject* AttachedGameObject(Virel::Component& component)
{
    // After raising, the function still runs on and returns the null pointer. Callers therefore
    // test the result, or pass it to Query, which does so itself, and do not count on the raise to
    // end their own work.
    GameObject* gameObject = component.GetGameObjectPtr();
    if (gameObject == nullptr)
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "%s", kNotAttached);
    return gameObject;
}

// The shared route of the component lookups that do not use the fast path. It packs its arguments
// into one ComponentQuery and returns what the query gives. A null game object ends it with null
// before any query is built, so callers can pass the result of their lookup straight in. The five
// bools in a row are easy to mix up: recursive, single, includeInactive, towardsParents,
// elementType.
ScriptingObjectPtr Query(GameObject* gameObject, ScriptingObjectPtr type, ScriptingObjectPtr resultList, bool recursive,
                         bool single, bool includeInactive, bool towardsParents, bool elementType)
{
    if (gameObject == nullptr)
        return nullptr;
    // The fields are filled one by one, so a field added to ComponentQuery needs its value set
    // here too, unless the type gives it a default.
    ComponentQuery query;
    query.gameObject = gameObject;
    query.type = type;
    query.resultList = resultList;
    query.recursive = recursive ? 1 : 0;
    query.single = single ? 1 : 0;
    query.includeInactive = includeInactive ? 1 : 0;
    query.direction = towardsParents ? kComponentQueryTowardsParents : kComponentQueryTowardsChildren;
    query.elementType = elementType ? 1 : 0;
    return RunComponentQuery(query);
}

// The result goes into the 8 bytes just before slotEnd, the caller's slot; no slot is refused
// before anything is written. A missing game object stores null before raising.
void GetComponentFastPath(GameObject* gameObject, ScriptingObjectPtr type, void* slotEnd)
{
    // The subtraction comes after the cast, so it steps back by one whole pointer and not by one
    // byte: with 8-byte pointers, a slotEnd of 0x1008 gives a slot at 0x1000. A null slotEnd would
    // give a meaningless address here, which is why callers go through HasSlot first.
    ScriptingObjectPtr* slot = reinterpret_cast<ScriptingObjectPtr*>(slotEnd) - 1;
    if (gameObject == nullptr)
    {
        *slot = nullptr;
        // The return after this keeps the missing game object from being dereferenced below if the
        // raise comes back.
        ManagedRuntime::RaiseNullReferenceExceptionForObject();
        return;
    }
    *slot = GetComponentByManagedType(*gameObject, type);
}

// Both fast path bindings ask this before they resolve their receiver, so a missing slot is
// reported as an argument error even when the receiver is null as well.
bool HasSlot(void* slotEnd)
{
    if (slotEnd != nullptr)
        return true;
    ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", "GetComponent needs the address of its result.");
    return false;
}

// GameObject.

ScriptingObjectPtr GameObjectGetComponent(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    // Looks at this object only, wants a single result and accepts inactive objects; the null
    // stands for the result list, which a single lookup does not use.
    return Query(Bindings::GetNative<GameObject>(self), type, nullptr, false, true, true, false, true);
}

void GameObjectGetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* slotEnd)
{
    // The receiver is resolved with GetNativeOrNull because a null is meant to reach the helper,
    // which clears the slot first and then raises.
    if (HasSlot(slotEnd))
        GetComponentFastPath(Bindings::GetNativeOrNull<GameObject>(self), type, slotEnd);
}

ScriptingObjectPtr GameObjectGetComponentByName(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    // The converted name lives until the end of the full expression, so the pointer from c_str()
    // is valid during the lookup but must not be kept by it.
    return gameObject != nullptr ? GetComponentByTypeName(*gameObject, Bindings::StringIn(name).c_str()) : nullptr;
}

ScriptingObjectPtr GameObjectGetComponentInChildren(ScriptingObjectPtr self, ScriptingObjectPtr type,
                                                    bool includeInactive)
{
    // Recursive and single, directed towards the children; here the script decides whether
    // inactive objects count.
    return Query(Bindings::GetNative<GameObject>(self), type, nullptr, true, true, includeInactive, false, true);
}

ScriptingObjectPtr GameObjectGetComponentInParent(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    // The same search turned towards the parents, but with includeInactive fixed to false, as the
    // script has no parameter for it.
    return Query(Bindings::GetNative<GameObject>(self), type, nullptr, true, true, false, true, true);
}

// The parameters arrive in a different order from the one Query takes: resultList is last here and
// third there. The reverse flag becomes the towardsParents argument, so recursive and reverse both
// true ask for a search up the hierarchy. Single is fixed to false, which makes this the form for
// several results.
ScriptingObjectPtr GameObjectGetComponentsInternal(ScriptingObjectPtr self, ScriptingObjectPtr type,
                                                   bool useSearchTypeAsArrayReturnType, bool recursive,
                                                   bool includeInactive, bool reverse, ScriptingObjectPtr resultList)
{
    return Query(Bindings::GetNative<GameObject>(self), type, resultList, recursive, false, includeInactive, reverse,
                 useSearchTypeAsArrayReturnType);
}

ScriptingObjectPtr GameObjectGetTransform(ScriptingObjectPtr self)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    return gameObject != nullptr ? Bindings::ObjectOut(gameObject->GetTransformComponent()) : nullptr;
}

int32_t GameObjectGetLayer(ScriptingObjectPtr self)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    // The fallback of 0 looks the same as an object that really is on layer 0, so the value alone
    // does not show that the receiver was missing.
    return gameObject != nullptr ? int32_t(gameObject->GetLayer()) : 0;
}

// The range check is left to the game object; the conversion keeps a negative value out of range,
// since -1 becomes 4294967295.
void GameObjectSetLayer(ScriptingObjectPtr self, int32_t layer)
{
    // A negative layer turns into one far above 31, which the game object refuses with its message.
    if (GameObject* gameObject = Bindings::GetNative<GameObject>(self))
        gameObject->SetLayer(uint32_t(layer));
}

void GameObjectSetActive(ScriptingObjectPtr self, bool active)
{
    if (GameObject* gameObject = Bindings::GetNative<GameObject>(self))
        gameObject->SetActive(active);
}

bool GameObjectGetActiveSelf(ScriptingObjectPtr self)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    // Reads the object's own flag, while the next binding asks for the state within the hierarchy.
    // A missing receiver gives false in both, because the null test comes first and stops the
    // evaluation.
    return gameObject != nullptr && gameObject->IsActive();
}

bool GameObjectGetActiveInHierarchy(ScriptingObjectPtr self)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    return gameObject != nullptr && gameObject->IsActiveInHierarchy();
}

ScriptingStringPtr GameObjectGetTag(ScriptingObjectPtr self)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    if (gameObject == nullptr)
        return nullptr;
    // The tag is held as a number and its name is looked up in the tag table. An empty name is
    // taken to mean that the number has no defined tag, and it raises an exception instead of
    // handing the script an empty string.
    const core::string& name = TagToString(gameObject->GetTag());
    if (name.empty())
    {
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "%s", "GameObject has undefined tag!");
        return nullptr;
    }
    return Bindings::StringOut(name);
}

void GameObjectSendMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                           int32_t /*options*/)
{
    if (GameObject* gameObject = Bindings::GetNative<GameObject>(self))
        SendScriptMessage(*gameObject, Bindings::StringIn(methodName).c_str(), value);
}

ScriptingObjectPtr GameObjectAddComponentWithType(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    GameObject* gameObject = Bindings::GetNative<GameObject>(self);
    // The creation already returns a managed object, so unlike the transform lookup this result
    // needs no ObjectOut.
    return gameObject != nullptr ? AddComponentForScript(*gameObject, type) : nullptr;
}

// A null name reaches the creation as no name at all ("New Game Object").
void GameObjectInternalCreateGameObject(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    if (name == nullptr)
    {
        // The receiver is passed on unresolved, because this call is what creates a game object
        // for it. Null is handled before any conversion so that it stays distinct from an empty
        // name, which takes the path below and arrives as "".
        CreateGameObjectForManagedObject(self, nullptr);
        return;
    }
    CreateGameObjectForManagedObject(self, Bindings::StringIn(name).c_str());
}

ScriptingObjectPtr GameObjectFind(ScriptingStringPtr name)
{
    // There is no receiver to resolve: the search starts from the path text alone, and its result
    // goes to ObjectOut without a test in between.
    return Bindings::ObjectOut(FindGameObjectByPath(Bindings::StringIn(name).c_str()));
}

// Component and Behaviour.

ScriptingObjectPtr ComponentGetTransform(ScriptingObjectPtr self)
{
    Virel::Component* component = Bindings::GetNative<Virel::Component>(self);
    // Two separate failures end in null here: a receiver that does not resolve, and a component
    // without a game object, for which AttachedGameObject has already raised.
    GameObject* gameObject = component != nullptr ? AttachedGameObject(*component) : nullptr;
    return gameObject != nullptr ? Bindings::ObjectOut(gameObject->GetTransformComponent()) : nullptr;
}

ScriptingObjectPtr ComponentGetGameObject(ScriptingObjectPtr self)
{
    Virel::Component* component = Bindings::GetNative<Virel::Component>(self);
    // Unlike the transform lookup, an unattached component raises no "not attached" exception
    // here; its null game object goes straight to ObjectOut.
    return component != nullptr ? Bindings::ObjectOut(component->GetGameObjectPtr()) : nullptr;
}

void ComponentGetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* slotEnd)
{
    if (!HasSlot(slotEnd))
        return;
    Virel::Component* component = Bindings::GetNativeOrNull<Virel::Component>(self);
    // A missing component and an unattached one are folded into the same null, so both clear the
    // slot and raise the null reference exception, not the "not attached" one.
    GetComponentFastPath(component != nullptr ? component->GetGameObjectPtr() : nullptr, type, slotEnd);
}

void ComponentGetComponentsForListInternal(ScriptingObjectPtr self, ScriptingObjectPtr type,
                                           ScriptingObjectPtr resultList)
{
    Virel::Component* component = Bindings::GetNative<Virel::Component>(self);
    // The results are delivered through resultList, so the return value of Query is dropped. An
    // unattached component raises in AttachedGameObject, and Query then stops at the null game
    // object, leaving the list untouched.
    if (component != nullptr)
        Query(AttachedGameObject(*component), type, resultList, false, false, true, false, false);
}

bool BehaviourGetEnabled(ScriptingObjectPtr self)
{
    Behaviour* behaviour = Bindings::GetNative<Behaviour>(self);
    return behaviour != nullptr && behaviour->GetEnabled();
}

void BehaviourSetEnabled(ScriptingObjectPtr self, bool enabled)
{
    if (Behaviour* behaviour = Bindings::GetNative<Behaviour>(self))
        behaviour->SetEnabled(enabled);
}

bool BehaviourGetIsActiveAndEnabled(ScriptingObjectPtr self)
{
    Behaviour* behaviour = Bindings::GetNative<Behaviour>(self);
    // The answer comes from whether the behaviour is currently added to its manager; it is not
    // worked out from the enabled flag and the state of the hierarchy.
    return behaviour != nullptr && behaviour->IsAddedToManager();
}

// Each entry ties the full managed name to a function above. The function's parameter list has to
// follow the managed declaration in order and type, so a change on one side needs the same change
// on the other.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.GameObject::GetComponent", GameObjectGetComponent),
    VIREL_BINDING("VirelEngine.GameObject::GetComponentFastPath", GameObjectGetComponentFastPath),
    VIREL_BINDING("VirelEngine.GameObject::GetComponentByName", GameObjectGetComponentByName),
    VIREL_BINDING("VirelEngine.GameObject::GetComponentInChildren", GameObjectGetComponentInChildren),
    VIREL_BINDING("VirelEngine.GameObject::GetComponentInParent", GameObjectGetComponentInParent),
    VIREL_BINDING("VirelEngine.GameObject::GetComponentsInternal", GameObjectGetComponentsInternal),
    VIREL_BINDING("VirelEngine.GameObject::get_transform", GameObjectGetTransform),
    VIREL_BINDING("VirelEngine.GameObject::get_layer", GameObjectGetLayer),
    VIREL_BINDING("VirelEngine.GameObject::set_layer", GameObjectSetLayer),
    VIREL_BINDING("VirelEngine.GameObject::SetActive", GameObjectSetActive),
    VIREL_BINDING("VirelEngine.GameObject::get_activeSelf", GameObjectGetActiveSelf),
    VIREL_BINDING("VirelEngine.GameObject::get_activeInHierarchy", GameObjectGetActiveInHierarchy),
    VIREL_BINDING("VirelEngine.GameObject::get_tag", GameObjectGetTag),
    VIREL_BINDING("VirelEngine.GameObject::SendMessage", GameObjectSendMessage),
    VIREL_BINDING("VirelEngine.GameObject::Internal_AddComponentWithType", GameObjectAddComponentWithType),
    VIREL_STATIC_BINDING("VirelEngine.GameObject::Internal_CreateGameObject", GameObjectInternalCreateGameObject),
    VIREL_BINDING("VirelEngine.GameObject::Find", GameObjectFind),
    VIREL_BINDING("VirelEngine.Component::get_transform", ComponentGetTransform),
    VIREL_BINDING("VirelEngine.Component::get_gameObject", ComponentGetGameObject),
    VIREL_BINDING("VirelEngine.Component::GetComponentFastPath", ComponentGetComponentFastPath),
    VIREL_BINDING("VirelEngine.Component::GetComponentsForListInternal", ComponentGetComponentsForListInternal),
    VIREL_BINDING("VirelEngine.Behaviour::get_enabled", BehaviourGetEnabled),
    VIREL_BINDING("VirelEngine.Behaviour::set_enabled", BehaviourSetEnabled),
    VIREL_BINDING("VirelEngine.Behaviour::get_isActiveAndEnabled", BehaviourGetIsActiveAndEnabled),
};
} // namespace

void RegisterGameObjectBindings()
{
    // The names in the table become callable from scripts through this call, so it has to run
    // before scripts use them.
    Bindings::RegisterInternalCalls(kCalls);
}
