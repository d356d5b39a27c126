#pragma once
// The generic members scripts reach components, clones, resources and script assets through,
// once for every type argument T a script uses: T is a managed class struct (Kits/ozmirt/
// OzmirtDeclare.h) whose s_Class is declared, and the type object the native searches take is
// that class's. They run on their caller's thread (scripts: the main thread).
//
// Result conversions: "cast" (CastTo, RuntimeChecks.h) keeps null, returns a T and raises
// InvalidCastException for anything else; "as" turns anything that is not a T into null.
//
// GetComponent<T> is the per-frame one: it makes exactly one internal call, which writes its
// answer into the first slot of a two-slot record on this stack frame (it is handed the
// address of the second), and returns that slot unconverted, since the native search only
// finds components of T. It allocates nothing. A null or dead receiver raises
// NullReferenceException on the native side, after null was written into the slot.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/PlayerConnection.h"
#include "Managed/VirelEngine/Resources.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/Transform.h"

#include <atomic>

namespace VirelEngine
{
namespace generic
{
// The type object of T, remembered per T for the runtime's current start (its classes, and so
// their type objects, live until the runtime stops). Threads that find the memory stale each
// ask the runtime and store the same object.
template <typename T> SystemType* TypeOf()
{
    static std::atomic<OzmirtObject*> s_Type{nullptr};
    static std::atomic<uint32_t> s_Generation{0};
    const uint32_t generation = g_CoreModuleGeneration.load(std::memory_order_acquire);
    if (__builtin_expect(s_Generation.load(std::memory_order_acquire) == generation && generation != 0, 1))
        return reinterpret_cast<SystemType*>(s_Type.load(std::memory_order_relaxed));
    OzmirtObject* type = ozmirt_class_get_type_object(T::s_Class);
    if (type != nullptr)
    {
        s_Type.store(type, std::memory_order_relaxed);
        s_Generation.store(generation, std::memory_order_release);
    }
    return reinterpret_cast<SystemType*>(type);
}

template <typename T> T* Cast(OzmirtObject* object)
{
    return reinterpret_cast<T*>(CastTo(object, T::s_Class));
}
template <typename T, typename U> T* Cast(U* object)
{
    return Cast<T>(reinterpret_cast<OzmirtObject*>(object));
}

// The result record of the fast paths: the native side writes the slot just before the marker.
struct FastPathRecord
{
    void* result;
    void* marker;
};

// The fast paths' internal calls, here so that GetComponent<T> calls them without a detour
// (Component::GetComponentFastPath and GameObject::GetComponentFastPath are the same calls).
inline const InternalCall<void(Component*, SystemType*, void*)>
    kComponentFastPath("VirelEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)");
inline const InternalCall<void(GameObject*, SystemType*, void*)>
    kGameObjectFastPath("VirelEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)");

template <typename T, typename Receiver, const InternalCall<void(Receiver*, SystemType*, void*)>& Search>
T* FastPath(Receiver* self)
{
    FastPathRecord record = {nullptr, nullptr};
    Search(self, TypeOf<T>(), &record.marker);
    return static_cast<T*>(record.result);
}
} // namespace generic

// Component receivers.

template <typename T> T* GetComponent(Component* self)
{
    return generic::FastPath<T, Component, generic::kComponentFastPath>(self);
}
template <typename T> T* GetComponentInChildren(Component* self, bool includeInactive)
{
    return generic::Cast<T>(Component::GetComponentInChildren(self, generic::TypeOf<T>(), includeInactive));
}
template <typename T> T* GetComponentInChildren(Component* self)
{
    return GetComponentInChildren<T>(self, false);
}
template <typename T> T* GetComponentInParent(Component* self)
{
    return generic::Cast<T>(Component::GetComponentInParent(self, generic::TypeOf<T>()));
}
// list: a System.Collections.Generic.List of T, filled by the native side.
template <typename T> void GetComponents(Component* self, OzmirtObject* list)
{
    Component::GetComponents(self, generic::TypeOf<T>(), list);
}

// GameObject receivers; the list and array forms search with four flags: array typed by T,
// over the hierarchy, inactive objects too, towards the parents.

template <typename T> T* GetComponent(GameObject* self)
{
    return generic::FastPath<T, GameObject, generic::kGameObjectFastPath>(self);
}
template <typename T> T* GetComponentInChildren(GameObject* self, bool includeInactive)
{
    return generic::Cast<T>(GameObject::GetComponentInChildren(self, generic::TypeOf<T>(), includeInactive));
}
template <typename T> T* GetComponentInChildren(GameObject* self)
{
    return GetComponentInChildren<T>(self, false);
}
// A component the native side refuses comes back as null, never as an exception.
template <typename T> T* AddComponent(GameObject* self)
{
    return reinterpret_cast<T*>(
        As(reinterpret_cast<OzmirtObject*>(GameObject::AddComponentOfType(self, generic::TypeOf<T>())), T::s_Class));
}
template <typename T> void GetComponents(GameObject* self, OzmirtObject* list)
{
    GameObject::GetComponentsInternal(self, generic::TypeOf<T>(), false, false, true, false, list);
}
template <typename T> void GetComponentsInChildren(GameObject* self, bool includeInactive, OzmirtObject* list)
{
    GameObject::GetComponentsInternal(self, generic::TypeOf<T>(), true, true, includeInactive, false, list);
}
template <typename T> void GetComponentsInParent(GameObject* self, bool includeInactive, OzmirtObject* list)
{
    GameObject::GetComponentsInternal(self, generic::TypeOf<T>(), true, true, includeInactive, true, list);
}
// A new T[] of the game object's components of T.
template <typename T> OzmirtArray* GetComponents(GameObject* self)
{
    return CastArrayTo(GameObject::GetComponentsInternal(self, generic::TypeOf<T>(), true, false, true, false, nullptr),
                       T::s_Class);
}

// The component forms that go through the game object.

template <typename T> OzmirtArray* GetComponents(Component* self)
{
    return GetComponents<T>(Component::GetGameObject(self));
}
template <typename T> void GetComponentsInChildren(Component* self, bool includeInactive, OzmirtObject* list)
{
    GetComponentsInChildren<T>(Component::GetGameObject(self), includeInactive, list);
}
template <typename T> void GetComponentsInChildren(Component* self, OzmirtObject* list)
{
    GetComponentsInChildren<T>(self, false, list);
}
template <typename T> void GetComponentsInParent(Component* self, bool includeInactive, OzmirtObject* list)
{
    GetComponentsInParent<T>(Component::GetGameObject(self), includeInactive, list);
}

// Objects, resources and script assets.

// ArgumentException before any native call for a null source; a dead one reaches the clone,
// which raises NullReferenceException.
OzmirtString* NullInstantiateSourceMessage();
template <typename T> T* Instantiate(T* source)
{
    Object::RequireArgument(reinterpret_cast<OzmirtObject*>(source), NullInstantiateSourceMessage());
    return generic::Cast<T>(Object::Internal_CloneSingle(source));
}
template <typename T> T* LoadResource(OzmirtString* path)
{
    return generic::Cast<T>(Resources::Load(path, generic::TypeOf<T>()));
}
template <typename T> T* GetBuiltinResource(OzmirtString* path)
{
    return generic::Cast<T>(Resources::GetBuiltinResource(generic::TypeOf<T>(), path));
}
template <typename T> T* CreateScriptableObject()
{
    return generic::Cast<T>(ScriptableObject::CreateInstance(generic::TypeOf<T>()));
}

// The invokable calls' argument check: a null reference or an instance of T passes; anything
// else raises ArgumentException naming the argument's type and T.
void RaiseWrongArgumentType(OzmirtObject* argument, OzmirtClass* expected);
template <typename T> void CheckArgumentType(OzmirtObject* argument)
{
    if (argument == nullptr || As(argument, T::s_Class) != nullptr)
        return;
    RaiseWrongArgumentType(argument, T::s_Class);
}
} // namespace VirelEngine
