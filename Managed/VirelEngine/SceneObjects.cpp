/*
 * Gives scripts the game object and component classes: it binds engine functions by managed
 * signature, wraps them in static methods and registers those with the runtime. Most wrappers hand
 * their arguments straight on, and object state such as the enabled flag, layer or tag is asked of
 * the engine on each call, not cached here. Component forwards its single-component lookups and
 * its tag to the matching GameObject methods, after fetching the game object. Component
 * constructors only prepare the class, while GameObject constructors also call the engine to
 * create the object. DeclareSceneObjectClasses fills the class pointers and needs Object and
 * Coroutine declared before it.
 */
#include "Managed/VirelEngine/SceneObjects.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/Coroutine.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/Transform.h"

namespace VirelEngine
{
namespace
{
// Each binding pairs a managed signature with a C++ function type. For an instance method the C++
// type starts with the object, which the text leaves out; the remaining parameters must match the
// text in order and type.
const InternalCall<Transform*(Component*)> s_ComponentTransform("VirelEngine.Component::get_transform()");
const InternalCall<GameObject*(Component*)> s_ComponentGameObject("VirelEngine.Component::get_gameObject()");
// The call returns nothing, so the components found can reach the caller only through the object
// passed last.
const InternalCall<void(Component*, SystemType*, OzmirtObject*)>
    s_ComponentsForList("VirelEngine.Component::GetComponentsForListInternal(System.Type,System.Object)");

const InternalCall<bool(Behaviour*)> s_GetEnabled("VirelEngine.Behaviour::get_enabled()");
const InternalCall<void(Behaviour*, bool)> s_SetEnabled("VirelEngine.Behaviour::set_enabled(System.Boolean)");
const InternalCall<bool(Behaviour*)> s_IsActiveAndEnabled("VirelEngine.Behaviour::get_isActiveAndEnabled()");

const InternalCall<void(MonoBehaviour*, OzmirtString*, float)>
    s_Invoke("VirelEngine.MonoBehaviour::Invoke(System.String,System.Single)");
const InternalCall<void(MonoBehaviour*, OzmirtString*, float, float)>
    s_InvokeRepeating("VirelEngine.MonoBehaviour::InvokeRepeating(System.String,System.Single,System.Single)");
const InternalCall<void(MonoBehaviour*, OzmirtString*)>
    s_CancelInvoke("VirelEngine.MonoBehaviour::CancelInvoke(System.String)");
// The enumerator is an interface on the managed side and has no C++ type here, so it travels as a
// plain object pointer.
const InternalCall<Coroutine*(MonoBehaviour*, OzmirtObject*)>
    s_StartCoroutine("VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal(System.Collections.IEnumerator)");
const InternalCall<void(MonoBehaviour*, OzmirtObject*)> s_StopCoroutineViaEnumerator(
    "VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto(System.Collections.IEnumerator)");
const InternalCall<void(MonoBehaviour*, Coroutine*)>
    s_StopCoroutine("VirelEngine.MonoBehaviour::StopCoroutine_Auto(VirelEngine.Coroutine)");
const InternalCall<void(MonoBehaviour*, bool)>
    s_SetUseGUILayout("VirelEngine.MonoBehaviour::set_useGUILayout(System.Boolean)");

// Here the text does name the game object, because the managed method is static and takes it as an
// ordinary parameter. The object is therefore allocated before the call, which returns nothing.
const InternalCall<void(GameObject*, OzmirtString*)>
    s_CreateGameObject("VirelEngine.GameObject::Internal_CreateGameObject(VirelEngine.GameObject,System.String)");
const InternalCall<Component*(GameObject*, SystemType*)>
    s_GetComponent("VirelEngine.GameObject::GetComponent(System.Type)");
const InternalCall<Component*(GameObject*, OzmirtString*)>
    s_GetComponentByName("VirelEngine.GameObject::GetComponentByName(System.String)");
const InternalCall<Component*(GameObject*, SystemType*, bool)>
    s_GetComponentInChildren("VirelEngine.GameObject::GetComponentInChildren(System.Type,System.Boolean)");
const InternalCall<Component*(GameObject*, SystemType*)>
    s_GetComponentInParent("VirelEngine.GameObject::GetComponentInParent(System.Type)");
// Four Booleans stand in a row, in the order search type as array type, recursive, include
// inactive, reverse. A swap would still compile, so keep this order in step with
// GetComponentsInternal.
const InternalCall<OzmirtArray*(GameObject*, SystemType*, bool, bool, bool, bool, OzmirtObject*)>
    s_GetComponentsInternal(
        "VirelEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,System.Boolean,"
        "System.Boolean,System.Object)");
const InternalCall<Transform*(GameObject*)> s_GameObjectTransform("VirelEngine.GameObject::get_transform()");
const InternalCall<int32_t(GameObject*)> s_GetLayer("VirelEngine.GameObject::get_layer()");
const InternalCall<void(GameObject*, int32_t)> s_SetLayer("VirelEngine.GameObject::set_layer(System.Int32)");
const InternalCall<void(GameObject*, bool)> s_SetActive("VirelEngine.GameObject::SetActive(System.Boolean)");
const InternalCall<bool(GameObject*)> s_GetActiveSelf("VirelEngine.GameObject::get_activeSelf()");
const InternalCall<bool(GameObject*)> s_GetActiveInHierarchy("VirelEngine.GameObject::get_activeInHierarchy()");
const InternalCall<OzmirtString*(GameObject*)> s_GetTag("VirelEngine.GameObject::get_tag()");
// The options parameter is an enum in the text and its underlying int32_t in C++.
const InternalCall<void(GameObject*, OzmirtString*, OzmirtObject*, int32_t)>
    s_SendMessage("VirelEngine.GameObject::SendMessage(System.String,System.Object,VirelEngine.SendMessageOptions)");
const InternalCall<Component*(GameObject*, SystemType*)>
    s_AddComponentWithType("VirelEngine.GameObject::Internal_AddComponentWithType(System.Type)");
// A static method: the C++ type has no object in front, only the name.
const InternalCall<GameObject*(OzmirtString*)> s_Find("VirelEngine.GameObject::Find(System.String)");

// The game object a component forwards to; raises NullReferenceException when it has none.
GameObject* RequireGameObject(Component* self)
{
    GameObject* gameObject = s_ComponentGameObject(self);
    // The callers test the result again, so if the raise ever returned, they would give back null
    // and not go on with a missing object.
    if (gameObject == nullptr)
        RaiseNullReference();
    return gameObject;
}

// Does the same as GameObject::GetComponentNamed; it exists so that the registration can offer the
// lookup under this name too, with assembly visibility.
Component* GetComponentByName(GameObject* self, OzmirtString* typeName)
{
    return s_GetComponentByName(self, typeName);
}
// StopCoroutine is overloaded, and a registration needs the address of exactly one function. This
// wrapper and the next each fix one overload by their parameter type.
void StopCoroutineByEnumerator(MonoBehaviour* self, OzmirtObject* routine)
{
    MonoBehaviour::StopCoroutine(self, routine);
}
void StopCoroutineByHandle(MonoBehaviour* self, Coroutine* routine)
{
    MonoBehaviour::StopCoroutine(self, routine);
}
// The three constructor wrappers do the same for the overloads of GameObject::Construct; all are
// registered as .ctor and differ by parameter list.
void ConstructGameObject(GameObject* self)
{
    GameObject::Construct(self);
}
void ConstructNamedGameObject(GameObject* self, OzmirtString* name)
{
    GameObject::Construct(self, name);
}
void ConstructGameObjectWithComponents(GameObject* self, OzmirtString* name, OzmirtArray* components)
{
    GameObject::Construct(self, name, components);
}
} // namespace

// All are null until DeclareSceneObjectClasses runs. SystemType is the exception in kind: its
// class is looked up in the class library, not declared here.
OzmirtClass* SystemType::s_Class = nullptr;
OzmirtClass* Component::s_Class = nullptr;
OzmirtClass* Transform::s_Class = nullptr;
OzmirtClass* RectTransform::s_Class = nullptr;
OzmirtClass* Behaviour::s_Class = nullptr;
OzmirtClass* MonoBehaviour::s_Class = nullptr;
OzmirtClass* GameObject::s_Class = nullptr;

// Nothing is written to the component and no engine object is made, hence the unnamed parameter.
// The step only makes sure that the class initialization of Object has run.
void Component::Construct(Component*)
{
    ozmirt::EnsureClassInitialized(Object::s_Class);
}

Transform* Component::GetTransform(Component* self)
{
    return s_ComponentTransform(self);
}

// A null result is returned as it is. The lookups below use RequireGameObject instead, which turns
// it into an exception.
GameObject* Component::GetGameObject(Component* self)
{
    return s_ComponentGameObject(self);
}

// The lookup runs on the game object, so it can return a sibling component or this one, whichever
// the engine picks for the type.
Component* Component::GetComponent(Component* self, SystemType* type)
{
    GameObject* gameObject = RequireGameObject(self);
    return gameObject != nullptr ? GameObject::GetComponent(gameObject, type) : nullptr;
}

Component* Component::GetComponentInChildren(Component* self, SystemType* type, bool includeInactive)
{
    GameObject* gameObject = RequireGameObject(self);
    return gameObject != nullptr ? GameObject::GetComponentInChildren(gameObject, type, includeInactive) : nullptr;
}

Component* Component::GetComponentInParent(Component* self, SystemType* type)
{
    GameObject* gameObject = RequireGameObject(self);
    return gameObject != nullptr ? GameObject::GetComponentInParent(gameObject, type) : nullptr;
}

// The tag is read from the game object, so components on the same object report the same tag.
OzmirtString* Component::GetTag(Component* self)
{
    GameObject* gameObject = RequireGameObject(self);
    return gameObject != nullptr ? GameObject::GetTag(gameObject) : nullptr;
}

// Unlike the single lookups, this goes to the engine with the component itself, without
// RequireGameObject in between.
void Component::GetComponents(Component* self, SystemType* type, OzmirtObject* results)
{
    s_ComponentsForList(self, type, results);
}

// The slot is passed on untouched and nothing is returned, so the caller has to meet whatever the
// generic fast path expects of that pointer.
void Component::GetComponentFastPath(Component* self, SystemType* type, void* slot)
{
    generic::kComponentFastPath(self, type, slot);
}

// Constructors chain upwards: MonoBehaviour calls this one, this one calls Component. A step added
// to a base therefore runs for every class built on it.
void Behaviour::Construct(Behaviour* self)
{
    Component::Construct(self);
}

bool Behaviour::GetEnabled(Behaviour* self)
{
    return s_GetEnabled(self);
}

void Behaviour::SetEnabled(Behaviour* self, bool enabled)
{
    s_SetEnabled(self, enabled);
}

// Asked of the engine as a question of its own; it is not worked out from GetEnabled here.
bool Behaviour::GetIsActiveAndEnabled(Behaviour* self)
{
    return s_IsActiveAndEnabled(self);
}

void MonoBehaviour::Construct(MonoBehaviour* self)
{
    Behaviour::Construct(self);
}

// The method is chosen by its name at run time, so renaming a script method without changing the
// string is not caught by the compiler.
void MonoBehaviour::Invoke(MonoBehaviour* self, OzmirtString* methodName, float time)
{
    s_Invoke(self, methodName, time);
}

// Both numbers are floats, so a swap compiles: the first delay comes before the repeat interval.
void MonoBehaviour::InvokeRepeating(MonoBehaviour* self, OzmirtString* methodName, float time, float repeatRate)
{
    s_InvokeRepeating(self, methodName, time, repeatRate);
}

void MonoBehaviour::CancelInvoke(MonoBehaviour* self, OzmirtString* methodName)
{
    s_CancelInvoke(self, methodName);
}

bool GameObject::GetActiveInHierarchy(GameObject* self)
{
    return s_GetActiveInHierarchy(self);
}

// The returned handle suits the StopCoroutine overload that takes a Coroutine; the routine passed
// in suits the one that takes an enumerator.
Coroutine* MonoBehaviour::StartCoroutine(MonoBehaviour* self, OzmirtObject* routine)
{
    return s_StartCoroutine(self, routine);
}

// C++ picks the overload by the declared pointer type, not by the object behind it. A coroutine
// handle held as OzmirtObject* would go to the enumerator call, so keep handles typed as
// Coroutine*.
void MonoBehaviour::StopCoroutine(MonoBehaviour* self, OzmirtObject* routine)
{
    s_StopCoroutineViaEnumerator(self, routine);
}

void MonoBehaviour::StopCoroutine(MonoBehaviour* self, Coroutine* routine)
{
    s_StopCoroutine(self, routine);
}

void MonoBehaviour::SetUseGUILayout(MonoBehaviour* self, bool value)
{
    s_SetUseGUILayout(self, value);
}

// The null name goes through to the engine; no default name is put in here.
void GameObject::Construct(GameObject* self)
{
    Construct(self, nullptr);
}

// The class initialization of Object runs before the engine is asked to attach anything to self.
// The other two constructors pass through here, so both get this order.
void GameObject::Construct(GameObject* self, OzmirtString* name)
{
    ozmirt::EnsureClassInitialized(Object::s_Class);
    s_CreateGameObject(self, name);
}

// Adds the components in array order: for the types A and B, the object is created, then A is
// added, then B. An empty array gives the same object as the constructor with a name alone.
void GameObject::Construct(GameObject* self, OzmirtString* name, OzmirtArray* components)
{
    Construct(self, name);
    // Creation comes first because components need an existing game object. It also means that a
    // null array raises only after the object has been created.
    if (components == nullptr)
    {
        RaiseNullReference();
        // Keeps a null array away from the length read below, even if the raise came back.
        return;
    }
    const uint32_t count = ozmirt_array_length(components);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The elements are references, so the call yields the address of a slot that holds a
        // pointer, hence the double pointer. With 8-byte pointers, element 2 lies 16 bytes after
        // element 0.
        SystemType* type = *static_cast<SystemType**>(ozmirt_array_addr(components, sizeof(SystemType*), i));
        // The returned component is not looked at, so a null result for one type does not end the
        // loop, and a null entry is passed on like the others.
        s_AddComponentWithType(self, type);
    }
}

Component* GameObject::GetComponent(GameObject* self, SystemType* type)
{
    return s_GetComponent(self, type);
}

Component* GameObject::GetComponentNamed(GameObject* self, OzmirtString* typeName)
{
    return s_GetComponentByName(self, typeName);
}

Component* GameObject::GetComponentInChildren(GameObject* self, SystemType* type, bool includeInactive)
{
    return s_GetComponentInChildren(self, type, includeInactive);
}

Component* GameObject::GetComponentInParent(GameObject* self, SystemType* type)
{
    return s_GetComponentInParent(self, type);
}

// Registered under two names below, so a change here affects both entry points.
Component* GameObject::AddComponentOfType(GameObject* self, SystemType* type)
{
    return s_AddComponentWithType(self, type);
}

Transform* GameObject::GetTransform(GameObject* self)
{
    return s_GameObjectTransform(self);
}

int32_t GameObject::GetLayer(GameObject* self)
{
    return s_GetLayer(self);
}

// The layer goes to the engine as given; no range test happens on this side.
void GameObject::SetLayer(GameObject* self, int32_t layer)
{
    s_SetLayer(self, layer);
}

void GameObject::SetActive(GameObject* self, bool value)
{
    s_SetActive(self, value);
}

// This and GetActiveInHierarchy are separate engine calls, so neither can stand in for the other.
bool GameObject::GetActiveSelf(GameObject* self)
{
    return s_GetActiveSelf(self);
}

// The value is an object reference, so a number or struct has to arrive boxed. The options are the
// raw number of a SendMessageOptions member.
void GameObject::SendMessage(GameObject* self, OzmirtString* methodName, OzmirtObject* value, int32_t options)
{
    s_SendMessage(self, methodName, value, options);
}

GameObject* GameObject::Find(OzmirtString* name)
{
    return s_Find(name);
}

OzmirtString* GameObject::GetTag(GameObject* self)
{
    return s_GetTag(self);
}

void GameObject::GetComponentFastPath(GameObject* self, SystemType* type, void* slot)
{
    generic::kGameObjectFastPath(self, type, slot);
}

// The order of the flags here, in the binding and in the typed registration must stay the same,
// since the compiler cannot tell one bool from another.
OzmirtArray* GameObject::GetComponentsInternal(GameObject* self, SystemType* type, bool useSearchTypeAsArrayReturnType,
                                               bool recursive, bool includeInactive, bool reverse,
                                               OzmirtObject* resultList)
{
    return s_GetComponentsInternal(self, type, useSearchTypeAsArrayReturnType, recursive, includeInactive, reverse,
                                   resultList);
}
} // namespace VirelEngine

// Runs in two stages: every class is declared first, then members are added, because signatures
// refer to classes such as Transform and GameObject that must exist by then.
void DeclareSceneObjectClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    SystemType::s_Class = CorlibClass("System", "Type");
    OzmirtClass* enumerator = CorlibClass("System.Collections", "IEnumerator");
    OzmirtClass* sendMessageOptions =
        DeclareEnum(image, "VirelEngine", "SendMessageOptions", CorlibClass("System", "Int32"));
    // Parents come before children, since each declaration takes the class pointer of its base:
    // Component, then Transform and Behaviour, then RectTransform and MonoBehaviour.
    Component::s_Class = DeclareClass(image, "VirelEngine", "Component", Object::s_Class, sizeof(Component));
    Transform::s_Class = DeclareClass(image, "VirelEngine", "Transform", Component::s_Class, sizeof(Transform));
    RectTransform::s_Class =
        DeclareClass(image, "VirelEngine", "RectTransform", Transform::s_Class, sizeof(RectTransform));
    Behaviour::s_Class = DeclareClass(image, "VirelEngine", "Behaviour", Component::s_Class, sizeof(Behaviour));
    MonoBehaviour::s_Class =
        DeclareClass(image, "VirelEngine", "MonoBehaviour", Behaviour::s_Class, sizeof(MonoBehaviour));
    // Sealed, so scripts cannot derive from it; they extend a game object by adding components.
    GameObject::s_Class = DeclareClass(image, "VirelEngine", "GameObject", Object::s_Class, sizeof(GameObject),
                                       kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    // Only the classes that receive members below are tested. Transform and RectTransform get none
    // in this function.
    if (Component::s_Class == nullptr || Behaviour::s_Class == nullptr || MonoBehaviour::s_Class == nullptr ||
        GameObject::s_Class == nullptr)
        return;

    OzmirtClass* component = Component::s_Class;
    // Family visibility is what C# calls protected: derived classes can run this constructor,
    // other code cannot.
    AddInstanceMethod<&Component::Construct>(component, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&Component::GetTransform>(component, "get_transform");
    AddInstanceMethod<&Component::GetGameObject>(component, "get_gameObject");
    AddInstanceMethod<&Component::GetComponent>(component, "GetComponent");
    AddInstanceMethod<&Component::GetComponentInChildren>(component, "GetComponentInChildren");
    AddInstanceMethod<&Component::GetComponentInParent>(component, "GetComponentInParent");
    AddInstanceMethod<&Component::GetTag>(component, "get_tag");
    AddInstanceMethod<&Component::GetComponents>(component, "GetComponents");
    // Assembly visibility keeps the raw slot pointer out of the public face of the class.
    AddInstanceMethod<&Component::GetComponentFastPath>(component, "GetComponentFastPath", kOzmirtMethodAttrAssembly);

    OzmirtClass* behaviour = Behaviour::s_Class;
    AddInstanceMethod<&Behaviour::Construct>(behaviour, ".ctor");
    AddInstanceMethod<&Behaviour::GetEnabled>(behaviour, "get_enabled");
    AddInstanceMethod<&Behaviour::SetEnabled>(behaviour, "set_enabled");
    AddInstanceMethod<&Behaviour::GetIsActiveAndEnabled>(behaviour, "get_isActiveAndEnabled");

    OzmirtClass* monoBehaviour = MonoBehaviour::s_Class;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddInstanceMethod<&MonoBehaviour::Construct>(monoBehaviour, ".ctor");
    AddInstanceMethod<&MonoBehaviour::Invoke>(monoBehaviour, "Invoke");
    AddInstanceMethod<&MonoBehaviour::InvokeRepeating>(monoBehaviour, "InvokeRepeating");
    AddInstanceMethod<&MonoBehaviour::CancelInvoke>(monoBehaviour, "CancelInvoke");
    // The native parameter is a plain object pointer, so the managed type IEnumerator has to be
    // spelled out; otherwise the signature would not say what scripts must pass.
    AddInstanceMethodTyped<&MonoBehaviour::StartCoroutine>(monoBehaviour, "StartCoroutine", TypeOf(Coroutine::s_Class),
                                                           {TypeOf(enumerator)});
    // Both methods share the name StopCoroutine and are told apart by parameter type. The
    // enumerator one needs the typed form, while the other shows its type through Coroutine*.
    AddInstanceMethodTyped<&StopCoroutineByEnumerator>(monoBehaviour, "StopCoroutine", voidType, {TypeOf(enumerator)});
    AddInstanceMethod<&StopCoroutineByHandle>(monoBehaviour, "StopCoroutine");
    AddInstanceMethod<&MonoBehaviour::SetUseGUILayout>(monoBehaviour, "set_useGUILayout");

    OzmirtClass* gameObject = GameObject::s_Class;
    // Rank 1 gives the class of Type[]. An OzmirtArray* does not show its element type, so the
    // third constructor below is given this one explicitly.
    OzmirtType* typeArray = TypeOf(ozmirt_array_class_get(SystemType::s_Class, 1));
    AddInstanceMethod<&ConstructGameObject>(gameObject, ".ctor");
    AddInstanceMethod<&ConstructNamedGameObject>(gameObject, ".ctor");
    AddInstanceMethodTyped<&ConstructGameObjectWithComponents>(gameObject, ".ctor", voidType,
                                                               {TypeOf(CorlibClass("System", "String")), typeArray});
    AddInstanceMethod<&GameObject::GetComponent>(gameObject, "GetComponent");
    AddInstanceMethod<&GameObject::GetComponentFastPath>(gameObject, "GetComponentFastPath", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&GetComponentByName>(gameObject, "GetComponentByName", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&GameObject::GetComponentNamed>(gameObject, "GetComponentNamed");
    AddInstanceMethod<&GameObject::GetComponentInChildren>(gameObject, "GetComponentInChildren");
    AddInstanceMethod<&GameObject::GetComponentInParent>(gameObject, "GetComponentInParent");
    // The types must list one object type, four Booleans and one object, in the order of the C++
    // parameters, with Array as the result.
    AddInstanceMethodTyped<&GameObject::GetComponentsInternal>(
        gameObject, "GetComponentsInternal", TypeOf(CorlibClass("System", "Array")),
        {TypeOf(SystemType::s_Class), TypeOf(CorlibClass("System", "Boolean")),
         TypeOf(CorlibClass("System", "Boolean")), TypeOf(CorlibClass("System", "Boolean")),
         TypeOf(CorlibClass("System", "Boolean")), TypeOf(CorlibClass("System", "Object"))},
        kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&GameObject::GetTransform>(gameObject, "get_transform");
    AddInstanceMethod<&GameObject::GetLayer>(gameObject, "get_layer");
    AddInstanceMethod<&GameObject::SetLayer>(gameObject, "set_layer");
    AddInstanceMethod<&GameObject::SetActive>(gameObject, "SetActive");
    AddInstanceMethod<&GameObject::GetActiveSelf>(gameObject, "get_activeSelf");
    AddInstanceMethod<&GameObject::GetActiveInHierarchy>(gameObject, "get_activeInHierarchy");
    AddInstanceMethod<&GameObject::GetTag>(gameObject, "get_tag");
    // Typed by hand so that scripts see the SendMessageOptions enum where C++ has an int32_t.
    AddInstanceMethodTyped<&GameObject::SendMessage>(
        gameObject, "SendMessage", voidType,
        {TypeOf(CorlibClass("System", "String")), TypeOf(CorlibClass("System", "Object")), TypeOf(sendMessageOptions)});
    // One function under two names: the private one matches the name in the engine binding, and
    // the next line offers the same function with the default visibility.
    AddInstanceMethod<&GameObject::AddComponentOfType>(gameObject, "Internal_AddComponentWithType",
                                                       kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&GameObject::AddComponentOfType>(gameObject, "AddComponentOfType");
    AddStaticMethod<&GameObject::Find>(gameObject, "Find");
}
