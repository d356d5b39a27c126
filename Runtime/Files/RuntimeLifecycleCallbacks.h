#pragma once
// The lists through which optional modules hook into engine start-up and shutdown without the
// engine knowing them. Each module's registration function adds its callbacks to the process
// table; engine initialisation runs RegisterAndInitializeModules and then the initialise list,
// engine shutdown runs the cleanup list. The table is made on first request and lives until the
// runtime's cleanup records run. Main thread only; the table has no lock. A full list refuses a
// callback with the logged error of CallbackArray; nothing else fails.

#include "Runtime/Core/Containers/CallbackArray.h"

struct RuntimeLifecycleCallbacks;

typedef CallbackArray0 RuntimeLifecycleCallbackList;
typedef CallbackArray1<RuntimeLifecycleCallbacks*> ModuleRegisterCallbackList;

struct RuntimeLifecycleCallbacks
{
    // Run by engine initialisation once the modules are registered.
    RuntimeLifecycleCallbackList initializeCallbacks;
    // One callback from every module; nothing runs this list, it records who registered.
    RuntimeLifecycleCallbackList registeredCallbacks;
    // Run by engine shutdown.
    RuntimeLifecycleCallbackList cleanupCallbacks;
    // Run once, with the table, at the end of module registration.
    ModuleRegisterCallbackList moduleRegisterCallbacks;
    bool modulesInitialized = false;
};

// The process table, made on the first call; never null.
RuntimeLifecycleCallbacks* GetRuntimeLifecycleCallbacks();

// The function that calls every module's registration function in its fixed order; the player
// installs it before engine initialisation. Null (the default) means no module is present.
typedef void (*ModuleRegistrationFunction)();
void SetModuleRegistrationFunction(ModuleRegistrationFunction function);

// Once per table: runs the module registration, the runtime-initialise records added since the
// last run, then the module-register list with the table; later calls do nothing.
void RegisterAndInitializeModules(RuntimeLifecycleCallbacks& table);

// Calls every entry in order with the table; entries added meanwhile run in the same pass.
void CallModuleRegisterCallbacks(ModuleRegisterCallbackList& list, RuntimeLifecycleCallbacks& table);
