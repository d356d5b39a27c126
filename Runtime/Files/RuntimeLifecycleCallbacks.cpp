/*
 * Keeps the process table in a lazily made static holder and the registration function in an
 * atomic. RegisterAndInitializeModules calls that function if one is installed, runs the
 * initialise records and then the module-register list, and sets the table's flag last, so the
 * function has to be installed before that call.
 */
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Files/FilesLibrary.h"

#include <atomic>

namespace
{
StaticHeapHolder<RuntimeLifecycleCallbacks> s_RuntimeLifecycleCallbacks(kMemManager, 16);
std::atomic<ModuleRegistrationFunction> g_ModuleRegistration{nullptr};
} // namespace

RuntimeLifecycleCallbacks* GetRuntimeLifecycleCallbacks()
{
    // A module may register before the runtime's init run has made the table.
    if (!s_RuntimeLifecycleCallbacks.IsCreated())
        s_RuntimeLifecycleCallbacks.Create();
    return s_RuntimeLifecycleCallbacks.Get();
}

void SetModuleRegistrationFunction(ModuleRegistrationFunction function)
{
    // Pairs with the acquire load in RegisterAndInitializeModules: what the installing thread
    // wrote before this store is visible to the thread that calls the function.
    g_ModuleRegistration.store(function, std::memory_order_release);
}

void RegisterAndInitializeModules(RuntimeLifecycleCallbacks& table)
{
    if (table.modulesInitialized)
        return;
    if (ModuleRegistrationFunction registerModules = g_ModuleRegistration.load(std::memory_order_acquire))
        registerModules();
    RunRuntimeInitializeCallbacks();
    CallModuleRegisterCallbacks(table.moduleRegisterCallbacks, table);
    table.modulesInitialized = true;
}

void CallModuleRegisterCallbacks(ModuleRegisterCallbackList& list, RuntimeLifecycleCallbacks& table)
{
    list.Invoke(&table);
}

void RegisterRuntimeLifecycleCallbacksRecords()
{
    StaticHeapHolderBase::Register(&s_RuntimeLifecycleCallbacks, "", "", kStaticHeapLazy, 0);
}
