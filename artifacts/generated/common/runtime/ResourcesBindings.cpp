// The bindings of the managed Resources class: assets by path through the resource manager and
// the engine's built-in resources by name (Runtime/Player/ResourceManager.h,
// Runtime/Player/BuiltinResourceTable.h).
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/ScriptQueries.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
bool IsOfClass(ScriptingObjectPtr managed, ScriptingClassPtr klass)
{
    return managed != nullptr && klass != nullptr &&
           ManagedRuntime::IsDerivedFrom(ManagedRuntime::GetObjectClass(managed), klass);
}

// The first object recorded under the path that is of the class, or the component of that class
// of a game object recorded there; null when none.
ScriptingObjectPtr ResourcesLoad(ScriptingStringPtr path, ScriptingObjectPtr type)
{
    if (Bindings::CheckNotNull(type) == nullptr)
        return nullptr;
    ScriptingClassPtr klass = ManagedRuntime::ClassFromTypeObject(type);
    core::string key = Bindings::StringIn(path);
    for (size_t i = 0; i < key.size(); ++i)
    {
        if (key[i] == '\\')
            key[i] = '/';
    }
    ResourceManager* resources = GetResourceManager();
    if (resources == nullptr)
        return nullptr;
    const ResourceManager::Range range = resources->FindByPath(key);
    for (ResourceManager::Container::const_iterator it = range.first; it != range.second; ++it)
    {
        Object* object = PPtr<Object>::Resolve(it->second.GetInstanceID());
        if (object == nullptr)
            continue;
        const int32_t instanceId = object->GetInstanceID();
        resources->PreloadDependencies(instanceId);
        // The after-load calls of the dependencies run scripts, which may destroy the object.
        object = Object::IDToPointer(instanceId);
        if (object == nullptr)
            continue;
        ScriptingObjectPtr managed = Bindings::ObjectOut(object);
        if (IsOfClass(managed, klass))
            return managed;
        if (object->Is<GameObject>())
        {
            ComponentQuery query;
            query.gameObject = static_cast<GameObject*>(object);
            query.type = type;
            query.single = 1;
            query.includeInactive = 1;
            if (ScriptingObjectPtr component = RunComponentQuery(query))
                return component;
        }
    }
    return nullptr;
}

// The built-in resource of that name whose managed object is of the class; null when none.
ScriptingObjectPtr ResourcesGetBuiltinResource(ScriptingObjectPtr type, ScriptingStringPtr path)
{
    if (Bindings::CheckNotNull(type) == nullptr)
        return nullptr;
    const core::string name = Bindings::StringIn(path);
    if (name.empty())
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", "Invalid path");
        return nullptr;
    }
    ScriptingClassPtr klass = ManagedRuntime::ClassFromTypeObject(type);
    const MonoManager* scripts = GetMonoManagerPtr();
    const BuiltinResourceTable* table = GetBuiltinResourceTable();
    const TypeRecord* nativeType = scripts != nullptr ? scripts->NativeTypeByClassName(klass) : nullptr;
    if (table == nullptr || nativeType == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = Bindings::ObjectOut(table->Find(nativeType, name.c_str()));
    return IsOfClass(managed, klass) ? managed : nullptr;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Resources::Load", ResourcesLoad),
    VIREL_STATIC_BINDING("VirelEngine.Resources::GetBuiltinResource", ResourcesGetBuiltinResource),
};
} // namespace

void RegisterResourcesBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
