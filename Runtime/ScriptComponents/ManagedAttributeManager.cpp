/*
 * Answers three questions about a script class by calling managed helper methods whose handles sit
 * in the core module's class cache. Each query fetches that cache, has AskHelper pass the class's
 * type object to the method, and turns the returned object into a class, an array or an integer.
 * Without a cache or an answer the queries fall back to null or 0. One stateless manager is held
 * here between the create and destroy calls.
 */
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace
{
ManagedAttributeManager* s_Manager = nullptr;

// The helper's answer for the class, or null when the helper or the class is missing.
ScriptingObjectPtr AskHelper(ScriptingMethodPtr method, ScriptingClassPtr klass)
{
    // The method is tested here, so the queries can hand over a cache entry without checking it.
    if (method == nullptr || klass == nullptr)
        return nullptr;
    ScriptingObjectPtr typeObject = ManagedRuntime::GetTypeObject(klass);
    if (typeObject == nullptr)
        return nullptr;
    ManagedCall call(method);
    call.AddObject(typeObject);
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = call.Invoke(&exception);
    return exception == nullptr ? result : nullptr;
}

const CoreModuleClassCache* Cache()
{
    return GetCoreModuleClassCache();
}
} // namespace

ScriptingClassPtr ManagedAttributeManager::GetParentTypeDisallowingMultipleInclusion(ScriptingClassPtr klass) const
{
    const CoreModuleClassCache* cache = Cache();
    if (cache == nullptr)
        return nullptr;
    ScriptingObjectPtr typeObject =
        AskHelper(cache->m_AttributeHelperEngineGetParentTypeDisallowingMultipleInclusion, klass);
    return typeObject != nullptr ? ManagedRuntime::ClassFromTypeObject(typeObject) : nullptr;
}

ScriptingArrayPtr ManagedAttributeManager::GetRequiredComponents(ScriptingClassPtr klass) const
{
    const CoreModuleClassCache* cache = Cache();
    if (cache == nullptr)
        return nullptr;
    // A managed array is itself an object, so only the pointer type changes and null stays null.
    return reinterpret_cast<ScriptingArrayPtr>(AskHelper(cache->m_AttributeHelperEngineGetRequiredComponents, klass));
}

int32_t ManagedAttributeManager::GetDefaultExecutionOrderFor(ScriptingClassPtr klass) const
{
    const CoreModuleClassCache* cache = Cache();
    if (cache == nullptr)
        return 0;
    ScriptingObjectPtr boxed = AskHelper(cache->m_AttributeHelperEngineGetDefaultExecutionOrderFor, klass);
    if (boxed == nullptr)
        return 0;
    // The integer comes back boxed as an object and is read out of the box, so the null test must
    // come first.
    return *static_cast<const int32_t*>(ManagedRuntime::Unbox(boxed));
}

void CreateManagedAttributeManager()
{
    if (s_Manager == nullptr)
        s_Manager = VIREL_NEW(ManagedAttributeManager, kMemManagedAttributeManager)();
}

void DestroyManagedAttributeManager()
{
    VIREL_DELETE(s_Manager, kMemManagedAttributeManager);
    // With the pointer cleared, a later create builds a new manager.
    s_Manager = nullptr;
}

ManagedAttributeManager* GetManagedAttributeManager()
{
    return s_Manager;
}
