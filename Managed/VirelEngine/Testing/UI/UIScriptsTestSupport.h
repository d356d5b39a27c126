#pragma once
// The script manager of the canvas script tests: the managed runtime started and the core,
// text-rendering and UI modules loaded, so that native canvases, canvas groups and canvas
// renderers have their script faces, and any further images named (a script library). It stands
// in the manager table while it lives and puts back what was there. Main thread.

#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <initializer_list>

namespace uiscriptstest
{
class ScopedUIScripts
{
public:
    explicit ScopedUIScripts(std::initializer_list<const char*> moreAssemblies = {})
    {
        virelenginetest::StartRuntime();
        m_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name :
             {kUmbrellaAssembly, kCoreModuleAssembly, kTextRenderingModuleAssembly, kUIModuleAssembly})
            names.push_back(core::string(name));
        for (const char* name : moreAssemblies)
            names.push_back(core::string(name));
        m_Scripts->SetAssemblyNames(names);
        m_Saved = GetManagerFromTableUnchecked(ManagerContext::kMonoManager);
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        {
            // Classes of modules that do not exist here are reported missing.
            ConsoleCapture quiet;
            m_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        InstallScriptManagerHooks();
    }
    ~ScopedUIScripts()
    {
        SetManagerInTable(ManagerContext::kMonoManager, m_Saved);
        Object::Delete(m_Scripts);
    }
    ScopedUIScripts(const ScopedUIScripts&) = delete;
    ScopedUIScripts& operator=(const ScopedUIScripts&) = delete;

private:
    MonoManager* m_Scripts = nullptr;
    GameManager* m_Saved = nullptr;
};
} // namespace uiscriptstest
