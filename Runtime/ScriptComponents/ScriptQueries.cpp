/*
 * Finds components for script code and delivers named messages to the script components of a game
 * object. A query turns its managed type into a class and the class into a matcher, then walks the
 * game objects and gathers matching components in a temporary list. Managed objects are fetched
 * only after the walk, and go out as a single object, a new array or the contents of the caller's
 * list. Lookup by name takes its own path, trying native type names before script class names.
 * Message sending goes by component index, since receivers may change the set of components while
 * it runs.
 */
#include "Runtime/ScriptComponents/ScriptQueries.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/MethodLookupCache.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

#include <cstring>

namespace
{
enum SearchKind
{
    kSearchNative,
    kSearchScriptClass,
    kSearchInterface,
};

// Holds plain pointers without ids, so a list has to be used up before anything can destroy the
// components in it.
typedef dynamic_array<Virel::Component*> ComponentList;

// How to compare, worked out once per query and then applied to each component. Matches reads
// nativeType only for kSearchNative and klass only for the other two kinds.
struct Matcher
{
    SearchKind kind;
    ScriptingClassPtr klass;
    const TypeRecord* nativeType;
};

// Null when there is no class or no script manager. Callers take that as not a native class and go
// on with the script rules.
const TypeRecord* NativeTypeForClass(ScriptingClassPtr klass)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr && klass != nullptr ? manager->NativeTypeForClass(klass) : nullptr;
}

// The script component behind a component, or null for a native component.
MonoBehaviour* AsScriptComponent(Virel::Component& component)
{
    return component.IsScriptComponent() ? static_cast<MonoBehaviour*>(&component) : nullptr;
}

Matcher MakeMatcher(ScriptingClassPtr klass)
{
    Matcher matcher = {kSearchScriptClass, klass, NativeTypeForClass(klass)};
    // The native pairing wins over the other kinds. Whether the class is an interface is asked
    // only when no native type was found, and a plain script class is what remains.
    if (matcher.nativeType != nullptr)
        matcher.kind = kSearchNative;
    else if (ManagedRuntime::IsInterface(klass))
        matcher.kind = kSearchInterface;
    return matcher;
}

bool Matches(const Matcher& matcher, Virel::Component& component)
{
    MonoBehaviour* script = AsScriptComponent(component);
    // A script component that has no instance has nothing to hand back, so it is no match
    // (a null element would hide a later component that can be returned).
    if (script != nullptr && !script->HasInstance())
        return false;
    switch (matcher.kind)
    {
    case kSearchNative:
        return component.IsDerivedFrom(matcher.nativeType);
    case kSearchScriptClass:
        // A native component fails on the null script, before any classes are compared.
        return script != nullptr && ManagedRuntime::IsDerivedFrom(script->GetManagedClass(), matcher.klass);
    case kSearchInterface:
    {
        // Stays null when a native component has no paired managed class or there is no manager;
        // the component is then no match.
        ScriptingClassPtr componentClass = nullptr;
        if (script != nullptr)
            componentClass = script->GetManagedClass();
        else if (MonoManager* manager = GetMonoManagerPtr())
            componentClass = manager->ClassForNativeType(component.GetType());
        return componentClass != nullptr && ManagedRuntime::IsSubclassOf(componentClass, matcher.klass);
    }
    }
    return false;
}

// Appends the game object's matches in component order; true when the search may stop.
bool CollectFrom(GameObject& gameObject, const Matcher& matcher, bool single, ComponentList& out)
{
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Virel::Component& component = gameObject.GetComponentAtIndex(i);
        if (!Matches(matcher, component))
            continue;
        out.push_back(&component);
        // With single set the list gets at most one entry, and this true is handed up through the
        // callers to end the whole walk.
        if (single)
            return true;
    }
    // False does not mean that nothing was found: a search for all matches ends here even after
    // adding several.
    return false;
}

// May be null; Collect has a branch for a game object without a transform.
Transform* TransformOf(GameObject& gameObject)
{
    return gameObject.QueryComponent<Transform>();
}

// The subtree below the transform, depth first in child order; a child and its subtree are
// entered only when inactive objects are searched or its own active flag is set.
bool CollectFromChildren(Transform& transform, const Matcher& matcher, bool single, bool includeInactive,
                         ComponentList& out)
{
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
    {
        Transform* child = transform.GetChild(i);
        GameObject* childObject = child != nullptr ? child->GetGameObjectPtr() : nullptr;
        // Skipping an inactive child skips everything below it, so an active grandchild under it
        // is not reached either.
        if (childObject == nullptr || (!includeInactive && !childObject->IsActive()))
            continue;
        // A child is searched before its own children. With children A and B, and A1 below A, the
        // order of results is A, A1, B.
        if (CollectFrom(*childObject, matcher, single, out))
            return true;
        if (CollectFromChildren(*child, matcher, single, includeInactive, out))
            return true;
    }
    return false;
}

void Collect(const ComponentQuery& query, const Matcher& matcher, ComponentList& out)
{
    GameObject& start = *query.gameObject;
    const bool single = query.single != 0;
    const bool includeInactive = query.includeInactive != 0;
    // A search of the game object alone looks at neither the direction nor the active state.
    if (query.recursive == 0)
    {
        CollectFrom(start, matcher, single, out);
        return;
    }
    if (query.direction == kComponentQueryTowardsParents)
    {
        // Inactive ancestors are skipped, but the walk goes on up to the root.
        for (Transform* transform = TransformOf(start); transform != nullptr; transform = transform->GetParent())
        {
            GameObject* gameObject = transform->GetGameObjectPtr();
            // The higher ancestors have not been visited yet on the way up, so the state in the
            // whole hierarchy is asked for. The walk down can make do with each child's own flag.
            if (gameObject == nullptr || (!includeInactive && !gameObject->IsActiveInHierarchy()))
                continue;
            if (CollectFrom(*gameObject, matcher, single, out))
                return;
        }
        // A game object without a transform is still its own first candidate.
        if (TransformOf(start) == nullptr && (includeInactive || start.IsActiveInHierarchy()))
            CollectFrom(start, matcher, single, out);
        return;
    }
    // Going down, the starting object is searched whatever its active state; the filter for
    // inactive objects begins with its children.
    if (CollectFrom(start, matcher, single, out))
        return;
    if (Transform* transform = TransformOf(start))
        CollectFromChildren(*transform, matcher, single, includeInactive, out);
}

// Chooses the class of the result array, not which components are found. If the Component class is
// not cached, the searched class is used after all.
ScriptingClassPtr ElementClassOf(const ComponentQuery& query, ScriptingClassPtr searched)
{
    if (query.elementType != 0)
        return searched;
    const CoreModuleClassCache* cache = GetCoreModuleClassCache();
    return cache != nullptr && cache->m_Component != nullptr ? cache->m_Component : searched;
}

ScriptingArrayPtr NewResultArray(ScriptingClassPtr elementClass, const ComponentList& matches)
{
    // No matches give an array of length 0. A null result means that the array could not be made.
    const int count = static_cast<int>(matches.size());
    ScriptingArrayPtr array = ManagedRuntime::NewArray(elementClass, sizeof(ScriptingObjectPtr), count);
    if (array == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(array, i, ManagedRuntime::GetOrCreateManagedObject(matches[i]));
    return array;
}

uint8_t* FieldAddress(ScriptingObjectPtr object, ScriptingFieldPtr field)
{
    // The field offset counts bytes from the start of the object, hence the cast before the
    // addition.
    return reinterpret_cast<uint8_t*>(object) + ManagedRuntime::GetFieldOffset(field);
}

// Writes directly into the fields of the managed List without calling its methods, so the backing
// array, size and version have to be kept in step here. The array is made large enough first, then
// the elements are stored, and the size and version follow.
void FillResultList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const ComponentList& matches)
{
    ScriptingClassPtr listClass = ManagedRuntime::GetObjectClass(list);
    const ManagedRuntime::ListFields fields = ManagedRuntime::GetListFields(listClass);
    // The version field also serves as the sign that the class was recognised as a List; without
    // it none of the offsets may be used.
    if (fields.version == nullptr)
    {
        ErrorStringMsg("The component results cannot be stored into an object of class %s, which is not a List.",
                       ManagedRuntime::GetClassName(listClass));
        return;
    }
    const int count = static_cast<int>(matches.size());
    // A reference to the list's own field, so assigning to it below swaps the array inside the
    // list. An array of length 4 is kept for 3 matches, while 5 matches need a new one of exactly
    // 5.
    ScriptingArrayPtr& items = *reinterpret_cast<ScriptingArrayPtr*>(FieldAddress(list, fields.items));
    if (items == nullptr || ManagedRuntime::GetArrayLength(items) < count)
    {
        ScriptingArrayPtr replacement = ManagedRuntime::NewArray(elementClass, sizeof(ScriptingObjectPtr), count);
        // Nothing has been written yet, so the list keeps its old array, size and version.
        if (replacement == nullptr)
            return;
        items = replacement;
    }
    for (int i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(items, i, ManagedRuntime::GetOrCreateManagedObject(matches[i]));
    *reinterpret_cast<int32_t*>(FieldAddress(list, fields.size)) = count;
    // A List enumerator compares this number and throws when it has changed, so a script in the
    // middle of iterating notices the refill.
    ++*reinterpret_cast<int32_t*>(FieldAddress(list, fields.version));
}

// The instance of the first script component, in component order, whose instance is of the
// class or a subclass.
ScriptingObjectPtr FirstScriptInstanceOf(GameObject& gameObject, ScriptingClassPtr klass)
{
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        MonoBehaviour* script = AsScriptComponent(gameObject.GetComponentAtIndex(i));
        if (script == nullptr)
            continue;
        ScriptingObjectPtr instance = script->GetInstance();
        // Compares the class of the instance itself, so a component without an instance is passed
        // over.
        if (instance != nullptr && ManagedRuntime::IsSubclassOf(ManagedRuntime::GetObjectClass(instance), klass))
            return instance;
    }
    return nullptr;
}
} // namespace

ScriptingObjectPtr RunComponentQuery(const ComponentQuery& query)
{
    if (query.type == nullptr)
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "Type cannot be null.");
        // Outside an internal call the exception is only logged and control comes back here, so
        // the return is needed.
        return nullptr;
    }
    ScriptingClassPtr klass = ManagedRuntime::ClassFromTypeObject(query.type);
    if (klass == nullptr || query.gameObject == nullptr)
        return nullptr;
    const Matcher matcher = MakeMatcher(klass);
    ComponentList matches(kMemTempAlloc);
    Collect(query, matcher, matches);

    // Decided before the result list is looked at; a list passed along with single is ignored.
    if (query.single != 0)
        return matches.empty() ? nullptr : ManagedRuntime::GetOrCreateManagedObject(matches[0]);
    ScriptingClassPtr elementClass = ElementClassOf(query, klass);
    if (query.resultList == nullptr)
        return reinterpret_cast<ScriptingObjectPtr>(NewResultArray(elementClass, matches));
    FillResultList(query.resultList, elementClass, matches);
    // Null tells the caller nothing about success: a list that could not be filled ends here too.
    return nullptr;
}

ScriptingObjectPtr GetComponentByManagedType(GameObject& gameObject, ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = type != nullptr ? ManagedRuntime::ClassFromTypeObject(type) : nullptr;
    // A class with a native type is looked up directly, without a query. Everything else goes
    // through RunComponentQuery, including a null type, which then raises the usual exception.
    if (const TypeRecord* nativeType = NativeTypeForClass(klass))
        return ManagedRuntime::GetOrCreateManagedObject(gameObject.FindComponentOfType(nativeType));
    ComponentQuery query;
    query.gameObject = &gameObject;
    query.type = type;
    // The recursive field keeps its default of 0, so only this game object is searched.
    query.single = 1;
    query.includeInactive = 1;
    query.elementType = 1;
    return RunComponentQuery(query);
}

ScriptingObjectPtr GetComponentByTypeName(GameObject& gameObject, const char* name)
{
    // Null is treated like an empty name, which skips both the native lookup and the scan of the
    // components below.
    if (name == nullptr)
        name = "";
    TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* nativeType = registry != nullptr && name[0] != '\0' ? registry->FindByName(name) : nullptr;
    // A registered type that is not a component does not end the search; the name is then tried as
    // a script class.
    if (nativeType != nullptr && nativeType->IsDerivedFrom(Virel::Component::GetTypeStatic()))
        return ManagedRuntime::GetOrCreateManagedObject(gameObject.FindComponentOfType(nativeType));

    ScriptingClassPtr klass = nullptr;
    MonoManager* manager = GetMonoManagerPtr();
    MonoScript* script = manager != nullptr ? manager->FindScriptByName(name) : nullptr;
    // A script asset found by name settles the matter: if it has no managed class the result is
    // null, and the components are not scanned.
    if (script != nullptr)
        klass = script->GetManagedClass();
    else if (name[0] != '\0')
    {
        // No asset has this name, so the script components are asked for theirs. The loop runs to
        // the end, so the last component with the name decides the class.
        for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            MonoBehaviour* behaviour = AsScriptComponent(gameObject.GetComponentAtIndex(i));
            if (behaviour != nullptr && behaviour->GetScriptClassName() == name)
                klass = behaviour->GetManagedClass();
        }
    }
    return klass != nullptr ? FirstScriptInstanceOf(gameObject, klass) : nullptr;
}

bool SendScriptMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    if (!gameObject.IsActiveInHierarchy() || methodName == nullptr)
        return false;
    // This only warns; the message is still delivered.
    if (IsImmediateDestroyForbidden())
        WarningStringObject("SendMessage cannot be called during Awake, CheckConsistency, or OnValidate.",
                            gameObject.GetInstanceID());
    // Kept because the reference must not be used to ask for the id once a receiver has destroyed
    // the game object.
    const int32_t gameObjectId = gameObject.GetInstanceID();
    bool called = false;
    // The count is read again at every step: a receiver may add or remove components.
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        MonoBehaviour* behaviour = AsScriptComponent(gameObject.GetComponentAtIndex(i));
        if (behaviour == nullptr || !behaviour->HasInstance())
            continue;
        // Looked up in each component's own class, so one name can lead to different methods. A
        // component without the method is skipped and does not count as called.
        ScriptingMethodPtr method = MethodLookupCache::Find(behaviour->GetManagedClass(), methodName);
        if (method == nullptr)
            continue;
        behaviour->CallMethodOrStartCoroutine(method, argument);
        called = true;
        // Tested after each call and before the loop condition reads the component count, which
        // would touch a destroyed object. The result is true because this receiver was called.
        if (Object::IDToPointer(gameObjectId) == nullptr)
            return true;
    }
    return called;
}
