/*
 * Drives OnGUI calls of test scripts through file-wide state keyed by game object name. A test
 * adds scripts, records what each should do through React or DestroyFrom, sends an event, and
 * reads the calls back with TakeLog; OnGUI is the one place where the log, the reactions and the
 * victims meet. SetUp must run first, because it starts the runtime, puts the shared script
 * manager in the manager table and empties that state. TearDown destroys the test's objects and
 * then restores the table, while the manager itself lives on until the global environment deletes
 * it.
 */
#include "Managed/VirelEngine/Tests/IMGUI/IMGUIScriptsTestSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

namespace imguitest
{
namespace
{
std::vector<std::string> s_Log;
std::map<std::string, Reaction> s_Reactions;
std::map<std::string, int32_t> s_Victims;

// Gives "?" when the managed object has no native object behind it or that object is not a
// MonoBehaviour, so a call on such an object still leaves a log entry.
std::string NameOf(OzmirtObject* self)
{
    Object* native = ManagedRuntime::GetCachedPtr(self);
    if (native == nullptr || !native->Is<MonoBehaviour>())
        return "?";
    return static_cast<MonoBehaviour*>(native)->GetGameObject().GetName();
}

// The steps run in a fixed order: log, destroy, react. The type is read before any reaction, so
// the log shows the event as it was delivered, for example "A:8" for type 8, or "A:-1" when there
// is no current event.
void OnGUI(OzmirtObject* self)
{
    const std::string name = NameOf(self);
    VirelEngine::Event* current = VirelEngine::Event::GetCurrent();
    const int32_t type = current != nullptr ? VirelEngine::Event::GetType(current) : -1;
    s_Log.push_back(name + ":" + std::to_string(type));
    const auto victim = s_Victims.find(name);
    if (victim != s_Victims.end())
    {
        // The id is copied and the entry erased before the destruction, so each DestroyFrom
        // request works once and nothing reads the iterator after the erase. An id whose object is
        // already gone gives null and is skipped.
        const int32_t id = victim->second;
        s_Victims.erase(victim);
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
    }
    const auto reaction = s_Reactions.find(name);
    if (reaction == s_Reactions.end())
        return;
    switch (reaction->second)
    {
    case Reaction::kNone:
        break;
    case Reaction::kUse:
        // Layout events and events of type 7 are left as they are. For the others the write goes
        // through to the native record behind the managed event.
        if (current != nullptr && type != InputEventRecord::kLayout && type != 7)
            static_cast<InputEventRecord*>(current->m_NativeEvent)->rawType = InputEventRecord::kUsed;
        break;
    case Reaction::kUseKeyDowns:
        if (current != nullptr && type == InputEventRecord::kKeyDown)
            static_cast<InputEventRecord*>(current->m_NativeEvent)->rawType = InputEventRecord::kUsed;
        break;
    case Reaction::kThrow:
        ozmirt::RaiseManaged("System", "InvalidOperationException", "gutter ball");
        break;
    case Reaction::kExit:
        ozmirt_raise_exception(ozmirt_object_new(VirelEngine::GUIExitException::s_Class));
        break;
    }
}

// Made by the first SetUp and reused by the later ones, so the assemblies are loaded once per
// process.
MonoManager* s_Manager = nullptr;
} // namespace

// Declares the classes once; a filled plain marks the work as done. It reads MonoBehaviour's
// class, so the runtime must be started before the first call.
const Scripts& DeclareScripts()
{
    static Scripts s_Scripts = {};
    if (s_Scripts.plain != nullptr)
        return s_Scripts;
    OzmirtImage* image = ozmirt_image_create("IMGUITests.dll");
    // The scripts add no fields of their own, so they take the instance size of MonoBehaviour.
    const int32_t size = ozmirt_class_instance_size(VirelEngine::MonoBehaviour::s_Class);
    s_Scripts.plain = ozmirt::DeclareClass(image, "IMGUITests", "Drawer", VirelEngine::MonoBehaviour::s_Class, size);
    ozmirt::AddInstanceMethod<&OnGUI>(s_Scripts.plain, "OnGUI");
    s_Scripts.secondOnly =
        ozmirt::DeclareClass(image, "IMGUITests", "SecondDisplayDrawer", VirelEngine::MonoBehaviour::s_Class, size);
    VirelEngine::GUITargetAttribute::Declare(ozmirt::AddInstanceMethod<&OnGUI>(s_Scripts.secondOnly, "OnGUI"), 2);
    return s_Scripts;
}

void IMGUIScriptTest::SetUp()
{
    virelenginetest::StartRuntime();
    ASSERT_NE(nullptr, GetGUIManager()) << "the module starts with the engine";
    if (s_Manager == nullptr)
    {
        s_Manager = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name :
             {kUmbrellaAssembly, kCoreModuleAssembly, kTextRenderingModuleAssembly, kIMGUIModuleAssembly})
            names.push_back(core::string(name));
        s_Manager->SetAssemblyNames(names);
        ConsoleCapture quiet;
        s_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    m_Scripts = s_Manager;
    // Saved before the next line replaces it, so that TearDown can put the earlier manager back.
    m_SavedScripts = GetManagerFromTableUnchecked(ManagerContext::kMonoManager);
    SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
    InstallScriptManagerHooks();
    DeclareScripts();
    m_WasPlaying = IsPlayModeActive();
    SetPlayModeActive(true);
    GetGUIEventManager()->Clear();
    s_Log.clear();
    s_Reactions.clear();
    s_Victims.clear();
}

void IMGUIScriptTest::TearDown()
{
    // Runs from the newest object to the oldest; with three objects i takes the values 2, 1, 0,
    // and the test before the decrement stops the unsigned index from wrapping. Ids are kept
    // instead of pointers because an OnGUI may already have destroyed some of the objects.
    for (size_t i = m_Objects.size(); i-- > 0;)
        if (Object* object = Object::IDToPointer(m_Objects[i]))
            DestroyObjectImmediate(object);
    m_Objects.clear();
    GetGUIEventManager()->Clear();
    SetPlayModeActive(m_WasPlaying);
    // Comes after the destruction, so the objects go while the manager they were made under is
    // still in the table.
    SetManagerInTable(ManagerContext::kMonoManager, m_SavedScripts);
}

MonoBehaviour& IMGUIScriptTest::AddScript(const char* name, OzmirtClass* script, bool useLayout)
{
    GameObject* go = CreateGameObject(name, {"Transform"});
    m_Objects.push_back(go->GetInstanceID());
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    // The layout flag and the class are set before the component joins the game object, so it is
    // already configured when it is added.
    behaviour->SetUseGUILayout(useLayout);
    behaviour->SetClass(script);
    go->AddComponentInternal(behaviour);
    return *behaviour;
}

void IMGUIScriptTest::React(const std::string& name, Reaction reaction)
{
    // Replaces any earlier reaction for the name and stays in force for each later OnGUI until
    // changed or cleared by SetUp.
    s_Reactions[name] = reaction;
}

void IMGUIScriptTest::DestroyFrom(const std::string& name, const MonoBehaviour& victim)
{
    // Stores the id of the victim's game object, not of the script, so the whole game object is
    // destroyed.
    s_Victims[name] = victim.GetGameObject().GetInstanceID();
}

std::vector<std::string> IMGUIScriptTest::TakeLog()
{
    std::vector<std::string> log;
    // The swap leaves the shared log empty, so the next call returns just the entries made since
    // this one.
    log.swap(s_Log);
    return log;
}

InputEventRecord IMGUIScriptTest::Event(int32_t type, float x, float y, int32_t display)
{
    InputEventRecord event(display);
    event.rawType = type;
    event.mousePosition[0] = x;
    event.mousePosition[1] = y;
    return event;
}

// The shared script manager goes after the last test, while the runtimes still stand.
class SharedScriptManagerRelease : public testing::Environment
{
public:
    void TearDown() override
    {
        if (s_Manager != nullptr)
            Object::Delete(s_Manager);
        s_Manager = nullptr;
    }
};
// The initializer registers the environment before main runs; GoogleTest owns the object and calls
// its TearDown after the last test.
[[maybe_unused]] testing::Environment* const s_ManagerRelease =
    testing::AddGlobalTestEnvironment(new SharedScriptManagerRelease);
} // namespace imguitest
