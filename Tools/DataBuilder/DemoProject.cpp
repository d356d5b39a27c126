/*
 * Fills a DataProject with two small scenes and the script assets they run, then writes it to a
 * folder. The global managers come first, because the script manager and the build settings that
 * AddScene extends must exist; the scripts follow, since the behaviours of both scenes refer to
 * them. Each step that can answer null or false ends the filling at once.
 */
#include "Tools/DataBuilder/DemoProject.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DemoScripts/DemoScripts.h"

namespace DemoProject
{
namespace
{
// Local ids of the scripts in the global managers' assets (the PreloadData is 1).
enum : int64_t
{
    // Local ids must differ within a file, and these share theirs with the PreloadData and with
    // whatever else the project puts in the managers' assets.
    kLifecycleLogScript = 2,
    kSceneSwitchScript = 3,
};

} // namespace

bool Fill(DataProject& project)
{
    project.AddBootConfigLine("gfx-enable-jobs", "0");
    project.AddBootConfigLine("batchmode", "1");
    const char* const assemblies[] = {kUmbrellaAssembly, kCoreModuleAssembly, DemoScripts::kAssembly};
    if (!project.AddGlobalManagersWithDefaults(assemblies, 3))
        return false;
    // Used below without a null check: the call above answers false when the script manager is
    // missing.
    MonoManager* scripts = project.GetGlobalManager<MonoManager>(ManagerContext::kMonoManager);

    DataFileBuilder& managerAssets = project.File(DataProject::kGlobalManagerAssets);
    MonoScript* lifecycle = managerAssets.AddScript(kLifecycleLogScript, DemoScripts::kAssembly,
                                                    DemoScripts::kNamespace, DemoScripts::kLifecycleLogClass);
    MonoScript* sceneSwitch = managerAssets.AddScript(kSceneSwitchScript, DemoScripts::kAssembly,
                                                      DemoScripts::kNamespace, DemoScripts::kSceneSwitchClass);
    if (lifecycle == nullptr || sceneSwitch == nullptr)
        return false;
    PreloadData& managerPreload = project.GetGlobalManagerPreloadData();
    // Each script is entered twice: with the script manager by instance id, and in the preload
    // list that loads it with the managers' assets.
    for (MonoScript* script : {lifecycle, sceneSwitch})
    {
        scripts->AddScript(script->GetInstanceID());
        managerPreload.m_Assets.push_back(PPtr<Object>(script));
    }

    PreloadData* preload = nullptr;
    // The order of the AddScene calls is the build order, so this one becomes level0.
    DataFileBuilder* level0 = project.AddScene("Assets/Demo/level0.virel", preload);
    if (level0 == nullptr || preload == nullptr)
        return false;
    preload->m_Assets.push_back(PPtr<Object>(lifecycle));
    preload->m_Assets.push_back(PPtr<Object>(sceneSwitch));
    // A game object takes two local ids and a behaviour one: 1 and 2 with 3 and 4 here, 5 and 6
    // with 7 for the child.
    GameObject* root = level0->AddGameObject("Demo Root", 1, 2);
    if (root == nullptr)
        return false;
    GameObject* child = level0->AddGameObject("Demo Child", 5, 6, root);
    // The child is tested before it is dereferenced, which the left-to-right evaluation
    // guarantees; keep that order.
    if (level0->AddBehaviour(*root, 3, *lifecycle) == nullptr ||
        level0->AddBehaviour(*root, 4, *sceneSwitch) == nullptr || child == nullptr ||
        level0->AddBehaviour(*child, 7, *lifecycle) == nullptr)
        return false;

    // From here preload points to the second scene's PreloadData. Its local ids start at 1 again,
    // being those of another file.
    DataFileBuilder* level1 = project.AddScene("Assets/Demo/level1.virel", preload);
    if (level1 == nullptr || preload == nullptr)
        return false;
    preload->m_Assets.push_back(PPtr<Object>(lifecycle));
    GameObject* levelOne = level1->AddGameObject("Level One", 1, 2);
    return levelOne != nullptr && level1->AddBehaviour(*levelOne, 3, *lifecycle) != nullptr;
}

bool Build(const char* folder)
{
    // The project lasts for this call only, and a failed Fill writes no file.
    DataProject project;
    return Fill(project) && project.Write(folder);
}
} // namespace DemoProject
