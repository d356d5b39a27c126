/*
 * Hooks the web request module into the engine's life cycle in two steps:
 * RegisterNetworkingLibrary adds start-up records after those of the foundation and player
 * libraries, and AddWebRequestModule, held by one of those records, puts the module's start, stop
 * and script-domain callbacks into the runtime's lists.
 */
#include "Runtime/Networking/NetworkingLibrary.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Networking/WebRequest/VirelWebRequest.h"
#include "Runtime/Player/PlayerLibrary.h"

namespace
{
bool s_ModuleRegistered = false;

void RegisteredWebRequestModule() {}

// The module's callbacks go into the runtime lifecycle lists once: the engine's initialisation
// starts the module, its shutdown stops it.
void AddWebRequestModule(void*)
{
    // RemoveWebRequestModule takes nothing out again, so the callbacks stay listed; without this
    // test a second add would register each of them twice.
    if (s_ModuleRegistered)
        return;
    s_ModuleRegistered = true;
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    table->initializeCallbacks.Register(&InitializeWebRequestPhases);
    table->registeredCallbacks.Register(&RegisteredWebRequestModule);
    table->cleanupCallbacks.Register(&ShutdownWebRequestModule);
    GetGlobalCallbackTable().beforeScriptingDomainUnload.Register(&ReleaseScriptOwnedWebRequests);
}

void RemoveWebRequestModule(void*) {}

void RegisterWebRequestModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&AddWebRequestModule, &RemoveWebRequestModule, 0);
    RegisterWebRequestManagerRecords();
}
} // namespace

void RegisterNetworkingLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterFoundationLibrary, &RegisterPlayerLibrary, &RegisterWebRequestModuleRecords});
}
