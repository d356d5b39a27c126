#pragma once
// The script side the UI benchmarks start before they build their canvases: the managed runtime
// (started unless it runs already) and a script manager over the engine's and the UI library's
// assemblies, installed as the managers' script manager, woken and hooked in; and the static
// script methods they run as the player loop would. Main thread.
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

inline MonoManager* StartUIScriptManager()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    MonoManager* scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kTextRenderingModuleAssembly, kUIModuleAssembly,
                             VirelEngineUI::kAssembly})
        names.push_back(core::string(name));
    scripts->SetAssemblyNames(names);
    SetManagerInTable(ManagerContext::kMonoManager, scripts);
    scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    InstallScriptManagerHooks();
    return scripts;
}

inline void StopUIScriptManager(MonoManager* scripts)
{
    SetManagerInTable(ManagerContext::kMonoManager, nullptr);
    Object::Delete(scripts);
}

// Runs a static method without arguments; false when it raised an exception.
inline bool RunScriptMethod(OzmirtMethod* method)
{
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(method, nullptr, nullptr, &exception);
    return exception == nullptr;
}
