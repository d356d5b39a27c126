#include "Tools/DataBuilder/DemoProject.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/Version.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DemoScripts/DemoScripts.h"

#include <cstdio>

namespace DemoProject
{
namespace
{
// Local ids of the scripts in the global managers' assets (the PreloadData is 1).
enum : int64_t
{
    kLifecycleLogScript = 2,
    kSceneSwitchScript = 3,
};

} // namespace

bool Fill(DataProject& project)
{
    project.AddBootConfigLine("gfx-enable-jobs", "0");
    project.AddBootConfigLine("batchmode", "1");
    project.AddGlobalManagers();

    TimeManager* time = project.GetGlobalManager<TimeManager>(ManagerContext::kTimeManager);
    BuildSettings* build = project.GetGlobalManager<BuildSettings>(ManagerContext::kBuildSettings);
    MonoManager* scripts = project.GetGlobalManager<MonoManager>(ManagerContext::kMonoManager);
    PhysicsManager* physics = project.GetGlobalManager<PhysicsManager>(ManagerContext::kPhysicsManager);
    if (time == nullptr || build == nullptr || scripts == nullptr || physics == nullptr)
    {
        ErrorStringMsg("The demo project needs the time manager, build settings, the script manager and the physics "
                       "settings.");
        return false;
    }
    // The bowling game's settings: bodies sleep below 0.2 m/s (mass-normalised energy 0.02).
    physics->Reset();
    physics->SetSleepThreshold(0.02f);
    // The stored defaults: a fixed step of TimeManager::kDefaultFixedTimestep (0.02 s).
    time->Reset();
    const Version& version = GetEngineVersion();
    char versionText[48];
    std::snprintf(versionText, sizeof(versionText), "%d.%d.%d", int(version.m_Major), int(version.m_Minor),
                  int(version.m_Revision));
    build->m_Version = versionText;

    dynamic_array<core::string> assemblies(kMemTempAlloc);
    for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, DemoScripts::kAssembly})
        assemblies.push_back(core::string(name, kMemString));
    scripts->SetAssemblyNames(assemblies);

    DataFileBuilder& managerAssets = project.File(DataProject::kGlobalManagerAssets);
    MonoScript* lifecycle = managerAssets.AddScript(kLifecycleLogScript, DemoScripts::kAssembly,
                                                    DemoScripts::kNamespace, DemoScripts::kLifecycleLogClass);
    MonoScript* sceneSwitch = managerAssets.AddScript(kSceneSwitchScript, DemoScripts::kAssembly,
                                                      DemoScripts::kNamespace, DemoScripts::kSceneSwitchClass);
    if (lifecycle == nullptr || sceneSwitch == nullptr)
        return false;
    PreloadData& managerPreload = project.GetGlobalManagerPreloadData();
    for (MonoScript* script : {lifecycle, sceneSwitch})
    {
        scripts->AddScript(script->GetInstanceID());
        managerPreload.m_Assets.push_back(PPtr<Object>(script));
    }

    PreloadData* preload = nullptr;
    DataFileBuilder* level0 = project.AddScene("Assets/Demo/level0.virel", preload);
    if (level0 == nullptr || preload == nullptr)
        return false;
    preload->m_Assets.push_back(PPtr<Object>(lifecycle));
    preload->m_Assets.push_back(PPtr<Object>(sceneSwitch));
    GameObject* root = level0->AddGameObject("Demo Root", 1, 2);
    if (root == nullptr)
        return false;
    GameObject* child = level0->AddGameObject("Demo Child", 5, 6, root);
    if (level0->AddBehaviour(*root, 3, *lifecycle) == nullptr || level0->AddBehaviour(*root, 4, *sceneSwitch) == nullptr ||
        child == nullptr || level0->AddBehaviour(*child, 7, *lifecycle) == nullptr)
        return false;

    DataFileBuilder* level1 = project.AddScene("Assets/Demo/level1.virel", preload);
    if (level1 == nullptr || preload == nullptr)
        return false;
    preload->m_Assets.push_back(PPtr<Object>(lifecycle));
    GameObject* levelOne = level1->AddGameObject("Level One", 1, 2);
    return levelOne != nullptr && level1->AddBehaviour(*levelOne, 3, *lifecycle) != nullptr;
}

bool Build(const char* folder)
{
    DataProject project;
    return Fill(project) && project.Write(folder);
}
} // namespace DemoProject
