#pragma once
// The scene as scripts see it: VirelEngine.GameObject (derived from Object) carrying components,
// VirelEngine.Component <- Behaviour <- MonoBehaviour (the base of every script component), and
// Transform as the class component lookups answer with. None adds managed fields: their state
// lives in the native object, reached through internal calls (InternalCall.h), which check
// nothing on the managed side.
//
// Constructors: Object's runs only the system object's; Component's (and so Behaviour's,
// MonoBehaviour's and every behaviour's) first makes sure the Object class is initialised, then
// runs Object's, and makes no internal call. A game object's constructors create the native
// game object ("Internal_CreateGameObject", a null name for the parameterless one) and then add
// the listed component types in list order; a null list raises NullReferenceException after
// the game object was created, keeping what was added.
//
// Component members that go through the game object (GetComponent, GetComponentInChildren,
// GetComponentInParent, get_tag) raise NullReferenceException when the component has none.

#include "Managed/VirelEngine/Object.h"

#include <cstdint>

namespace VirelEngine
{
// System.Type: the class of type objects, for typed declarations.
struct SystemType
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};

struct GameObject;
// Transform.h: the transform and the user-interface transform, with their members.
struct Transform;
struct RectTransform;

// Classes without fields of their own derive in C++ too, so that a pointer to one is a managed
// reference (its `header` is Object's) wherever declarations read C++ signatures.
struct Component : Object
{
    static OzmirtClass* s_Class;

    static void Construct(Component* self);
    static Transform* GetTransform(Component* self);
    static GameObject* GetGameObject(Component* self);
    static Component* GetComponent(Component* self, SystemType* type);
    static Component* GetComponentInChildren(Component* self, SystemType* type, bool includeInactive);
    static Component* GetComponentInParent(Component* self, SystemType* type);
    static OzmirtString* GetTag(Component* self);
    static void GetComponents(Component* self, SystemType* type, OzmirtObject* results);
    static void GetComponentFastPath(Component* self, SystemType* type, void* slot);
};

struct Behaviour : Component
{
    static OzmirtClass* s_Class;

    static void Construct(Behaviour* self);
    static bool GetEnabled(Behaviour* self);
    static void SetEnabled(Behaviour* self, bool enabled);
    static bool GetIsActiveAndEnabled(Behaviour* self);
};

struct Coroutine;

struct MonoBehaviour : Behaviour
{
    static OzmirtClass* s_Class;

    static void Construct(MonoBehaviour* self);
    static void Invoke(MonoBehaviour* self, OzmirtString* methodName, float time);
    static void InvokeRepeating(MonoBehaviour* self, OzmirtString* methodName, float time, float repeatRate);
    static void CancelInvoke(MonoBehaviour* self, OzmirtString* methodName);
    static Coroutine* StartCoroutine(MonoBehaviour* self, OzmirtObject* routine);
    static void StopCoroutine(MonoBehaviour* self, OzmirtObject* routine);
    static void StopCoroutine(MonoBehaviour* self, Coroutine* routine);
    static void SetUseGUILayout(MonoBehaviour* self, bool value);
};

struct GameObject : Object
{
    static OzmirtClass* s_Class;

    static void Construct(GameObject* self);
    static void Construct(GameObject* self, OzmirtString* name);
    // components: a System.Type[] or null.
    static void Construct(GameObject* self, OzmirtString* name, OzmirtArray* components);
    static Component* GetComponent(GameObject* self, SystemType* type);
    static Component* GetComponentNamed(GameObject* self, OzmirtString* typeName);
    static Component* GetComponentInChildren(GameObject* self, SystemType* type, bool includeInactive);
    static Component* GetComponentInParent(GameObject* self, SystemType* type);
    static Component* AddComponentOfType(GameObject* self, SystemType* type);
    static Transform* GetTransform(GameObject* self);
    static int32_t GetLayer(GameObject* self);
    static void SetLayer(GameObject* self, int32_t layer);
    static void SetActive(GameObject* self, bool value);
    static bool GetActiveSelf(GameObject* self);
    static bool GetActiveInHierarchy(GameObject* self);
    static OzmirtString* GetTag(GameObject* self);
    // options: a VirelEngine.SendMessageOptions (0 requires a receiver).
    static void SendMessage(GameObject* self, OzmirtString* methodName, OzmirtObject* value, int32_t options);
    // The game object the native side finds under that name; null when none.
    static GameObject* Find(OzmirtString* name);
    static void GetComponentFastPath(GameObject* self, SystemType* type, void* slot);
    // The list and array searches: resultList a System.Collections.Generic.List or null (then a
    // new array comes back, of the searched class when useSearchTypeAsArrayReturnType).
    static OzmirtArray* GetComponentsInternal(GameObject* self, SystemType* type, bool useSearchTypeAsArrayReturnType,
                                              bool recursive, bool includeInactive, bool reverse,
                                              OzmirtObject* resultList);
};
} // namespace VirelEngine
