#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// "SceneScripts.dll", loaded by the script manager read from the global managers file.
inline constexpr const char kSceneAssembly[] = "SceneScripts.dll";

// Scene.Probe : MonoBehaviour with two stored fields and every per-frame method; Scene.Early :
// MonoBehaviour runs at an earlier execution order.
struct Probe
{
    ManagedObject base;
    int32_t m_Count;
    OzmirtString* m_Label;
};

// "<game object>/<class>.<method>", in call order.
std::vector<std::string> s_SceneLog;

std::string OwnerName(ManagedObject* self)
{
    Virel::Component* component = static_cast<Virel::Component*>(self->m_CachedPtr);
    return component != nullptr && component->GetGameObjectPtr() != nullptr ? component->GetGameObject().GetName()
                                                                            : "?";
}

template <const char* const* Name> void Record(ManagedObject* self)
{
    s_SceneLog.push_back(OwnerName(self) + "/" + *Name);
}

const char* const kProbeOnEnableName = "Probe.OnEnable";
const char* const kProbeStartName = "Probe.Start";
const char* const kProbeFixedUpdateName = "Probe.FixedUpdate";
const char* const kProbeUpdateName = "Probe.Update";
const char* const kProbeLateUpdateName = "Probe.LateUpdate";
const char* const kEarlyStartName = "Early.Start";
const char* const kEarlyUpdateName = "Early.Update";

// Awake also notes what it finds around it: the after-load calls of the game objects and
// transforms have run before any script's, so the owner is active and its tree is in place.
void ProbeAwake(ManagedObject* self)
{
    Virel::Component* component = static_cast<Virel::Component*>(self->m_CachedPtr);
    GameObject& go = component->GetGameObject();
    Transform* transform = go.QueryComponent<Transform>();
    Transform* father = transform != nullptr ? transform->GetParent() : nullptr;
    s_SceneLog.push_back(OwnerName(self) + "/Probe.Awake active=" + (go.IsActiveInHierarchy() ? "1" : "0") +
                         " father=" + (father != nullptr ? father->GetName() : "-"));
}

void EarlyAwake(ManagedObject* self)
{
    s_SceneLog.push_back(OwnerName(self) + "/Early.Awake");
}

struct SceneClasses
{
    OzmirtImage* image;
    OzmirtClass* probe;
    OzmirtClass* early;
};

const SceneClasses& Classes()
{
    static SceneClasses classes = {};
    if (classes.image != nullptr)
        return classes;
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    classes.image = ozmirt_image_create(kSceneAssembly);
    classes.probe = ozmirt::DeclareClass(classes.image, "Scene", "Probe", core.monoBehaviour, sizeof(Probe));
    ozmirt::AddField(classes.probe, "m_Count", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")),
                     offsetof(Probe, m_Count), kOzmirtFieldAttrPublic);
    ozmirt::AddField(classes.probe, "m_Label", ozmirt::TypeOf(ozmirt::CorlibClass("System", "String")),
                     offsetof(Probe, m_Label), kOzmirtFieldAttrPublic);
    ozmirt::AddInstanceMethod<&ProbeAwake>(classes.probe, "Awake");
    ozmirt::AddInstanceMethod<&Record<&kProbeOnEnableName>>(classes.probe, "OnEnable");
    ozmirt::AddInstanceMethod<&Record<&kProbeStartName>>(classes.probe, "Start");
    ozmirt::AddInstanceMethod<&Record<&kProbeFixedUpdateName>>(classes.probe, "FixedUpdate");
    ozmirt::AddInstanceMethod<&Record<&kProbeUpdateName>>(classes.probe, "Update");
    ozmirt::AddInstanceMethod<&Record<&kProbeLateUpdateName>>(classes.probe, "LateUpdate");
    classes.early = ozmirt::DeclareClass(classes.image, "Scene", "Early", core.monoBehaviour, sizeof(ManagedObject));
    ozmirt::AddInstanceMethod<&EarlyAwake>(classes.early, "Awake");
    ozmirt::AddInstanceMethod<&Record<&kEarlyStartName>>(classes.early, "Start");
    ozmirt::AddInstanceMethod<&Record<&kEarlyUpdateName>>(classes.early, "Update");
    return classes;
}

// Local ids of the two files.
enum : int64_t
{
    kManagerId = 1,
    kProbeScriptId = 2,
    kEarlyScriptId = 3,
    kGoneScriptId = 4,

    kPlayerId = 1,
    kPlayerTransformId = 2,
    kPlayerProbeId = 3,
    kChildId = 4,
    kChildTransformId = 5,
    kChildEarlyId = 6,
    kChildGoneId = 7,
    kChildProbeId = 8,
};

class SceneLoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, scriptstest::PrepareTypeRegistryWithTransforms());
        m_FixtureManager = &scriptstest::GetManager();
        m_Classes = &Classes();
        Transform::InitializeClass();
        FillManagerTableTypes();
        ASSERT_EQ(nullptr, GetPersistentManagerPtr());
        CreateFileSystem();
        CreateAsyncReadManager();
        ASSERT_TRUE(m_Folder.Create("scene"));
        StartPersistentManager();
        m_Loop.Start();
        m_GlobalManagers = m_Folder.PathOf("globalgamemanagers");
        m_Level = m_Folder.PathOf("level0");
        s_SceneLog.clear();
    }
    void TearDown() override
    {
        SetPlayModeActive(false);
        DeleteLoadedObjects();
        m_Loop.Stop();
        DestroyPersistentManager();
        DestroyAsyncReadManager();
        DestroyFileSystem();
        Transform::CleanupClass();
        // The fixture's manager answers for the other suites again.
        SetManagerInTable(ManagerContext::kMonoManager, m_FixtureManager);
        InstallScriptManagerHooks();
    }

    void StartPersistentManager()
    {
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(m_Folder.Path().c_str());
    }
    int32_t IdOf(const std::string& path, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), localId);
    }

    // Game objects (children before fathers), their components, the script assets and the
    // script manager: everything either half of a test made.
    void DeleteLoadedObjects()
    {
        for (int64_t localId : {kChildId, kPlayerId})
        {
            for (int32_t id : {IdOf(m_Level, localId), SceneId(localId)})
                if (Object* go = Object::IDToPointer(id))
                    ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(go));
        }
        for (int64_t localId : {kProbeScriptId, kEarlyScriptId, kGoneScriptId, kManagerId})
            if (Object* object = Object::IDToPointer(IdOf(m_GlobalManagers, localId)))
                Object::Delete(object);
    }

    MonoScript* MakeScript(int64_t localId, const char* className, int32_t executionOrder)
    {
        MonoScript* script = Object::Produce<MonoScript>(IdOf(m_GlobalManagers, localId));
        script->Init(className, "Scene", kSceneAssembly);
        script->SetExecutionOrder(executionOrder);
        script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return script;
    }
    GameObject* MakeGameObject(int64_t localId, int64_t transformId, const char* name, GameObject* father)
    {
        GameObject* go = Object::Produce<GameObject>(IdOf(m_Level, localId));
        go->SetName(name);
        Transform* transform = Object::Produce<Transform>(IdOf(m_Level, transformId));
        go->AddComponentInternal(transform);
        if (father != nullptr)
            transform->SetParent(father->QueryComponent<Transform>(), kSetParentKeepLocal);
        // Stored active, without running the activation here.
        go->SetActiveFlagInternal(true);
        return go;
    }
    MonoBehaviour* AddBehaviour(GameObject& go, int64_t localId, MonoScript& script)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>(IdOf(m_Level, localId));
        go.AddComponentInternal(behaviour);
        behaviour->SetScript(script.GetInstanceID());
        return behaviour;
    }

    void Write(const std::string& path, const std::vector<ObjectWriteEntry>& entries)
    {
        ObjectWritingOptions options;
        options.describeScriptType = &DescribeScriptObjectType;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), options, bytes));
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, stream) << path;
        EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
        std::fclose(stream);
    }

    // Both files as a build would write them: the global managers with the script manager and
    // its three script assets (one naming a class no assembly has), the scene with a player and
    // its child carrying script components with stored fields.
    void WriteProject()
    {
        MonoManager* manager = Object::Produce<MonoManager>(IdOf(m_GlobalManagers, kManagerId));
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name :
             {scriptstest::kUmbrellaAssembly, kCoreModuleAssembly, "", scriptstest::kGameAssembly, kSceneAssembly})
            names.push_back(core::string(name));
        manager->SetAssemblyNames(names);
        // The manager being written is the one in the table: the scripts bind through its images.
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        InstallScriptManagerHooks();
        MonoScript* probeScript = MakeScript(kProbeScriptId, "Probe", 0);
        MonoScript* earlyScript = MakeScript(kEarlyScriptId, "Early", -5);
        MonoScript* goneScript = MakeScript(kGoneScriptId, "Gone", 0);
        for (MonoScript* script : {probeScript, earlyScript, goneScript})
            manager->AddScript(script->GetInstanceID());
        ASSERT_EQ(m_Classes->probe, probeScript->GetManagedClass());

        GameObject* player = MakeGameObject(kPlayerId, kPlayerTransformId, "Player", nullptr);
        GameObject* child = MakeGameObject(kChildId, kChildTransformId, "Child", player);
        MonoBehaviour* playerProbe = AddBehaviour(*player, kPlayerProbeId, *probeScript);
        MonoBehaviour* childEarly = AddBehaviour(*child, kChildEarlyId, *earlyScript);
        MonoBehaviour* childGone = AddBehaviour(*child, kChildGoneId, *goneScript);
        MonoBehaviour* childProbe = AddBehaviour(*child, kChildProbeId, *probeScript);
        ASSERT_TRUE(playerProbe->HasInstance() && childProbe->HasInstance() && childEarly->HasInstance());
        ASSERT_FALSE(childGone->HasInstance());
        Probe* playerFields = reinterpret_cast<Probe*>(playerProbe->GetInstance());
        playerFields->m_Count = 42;
        playerFields->m_Label = ManagedRuntime::NewString("player");
        Probe* childFields = reinterpret_cast<Probe*>(childProbe->GetInstance());
        childFields->m_Count = 7;
        childFields->m_Label = ManagedRuntime::NewString("child");

        Write(m_GlobalManagers, {{kManagerId, manager},
                                 {kProbeScriptId, probeScript},
                                 {kEarlyScriptId, earlyScript},
                                 {kGoneScriptId, goneScript}});
        Write(m_Level, {{kPlayerId, player},
                        {kPlayerTransformId, player->QueryComponent<Transform>()},
                        {kPlayerProbeId, playerProbe},
                        {kChildId, child},
                        {kChildTransformId, child->QueryComponent<Transform>()},
                        {kChildEarlyId, childEarly},
                        {kChildGoneId, childGone},
                        {kChildProbeId, childProbe}});
    }

    // As the next run of the player starts: nothing alive, a fresh persistent manager.
    void Restart()
    {
        DeleteLoadedObjects();
        DestroyPersistentManager();
        StartPersistentManager();
        // Until a script manager is read from disk, the fixture's answers.
        SetManagerInTable(ManagerContext::kMonoManager, m_FixtureManager);
        InstallScriptManagerHooks();
        s_SceneLog.clear();
    }

    // The scene as the scene loader reads it: every object into one fresh id range (so that
    // the scene's objects belong to the world, not to a loaded asset file), then made visible
    // and given its after-load call in class order.
    bool LoadScene()
    {
        dynamic_array<int64_t> localIds(kMemTempAlloc);
        dynamic_array<int32_t> instanceIds(kMemTempAlloc);
        if (!GetPersistentManager().LoadFileCompletely(m_Level.c_str(), localIds, instanceIds, -1, true, nullptr))
            return false;
        GetPersistentManager().IntegrateAllThreadedObjects();
        m_SceneIds.clear();
        for (size_t i = 0; i < localIds.size() && i < instanceIds.size(); ++i)
            m_SceneIds.push_back({localIds[i], instanceIds[i]});
        return true;
    }
    int32_t SceneId(int64_t localId) const
    {
        for (const auto& entry : m_SceneIds)
            if (entry.first == localId)
                return entry.second;
        return 0;
    }

    MonoBehaviour* BehaviourAt(int64_t localId)
    {
        Object* object = Object::IDToPointer(SceneId(localId));
        return object != nullptr && object->Is<MonoBehaviour>() ? static_cast<MonoBehaviour*>(object) : nullptr;
    }

    void RunFrame() { m_Loop.RunFrame(); }
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> log;
        log.swap(s_SceneLog);
        return log;
    }

    MonoManager* m_FixtureManager = nullptr;
    const SceneClasses* m_Classes = nullptr;
    ScopedTempDirectory m_Folder;
    scriptstest::TestFrameLoop m_Loop;
    std::string m_GlobalManagers;
    std::string m_Level;
    std::vector<std::pair<int64_t, int32_t>> m_SceneIds;
};

TEST_F(SceneLoadingTest, ScriptsOfAStoredSceneComeBackWithTheirFieldsAndRunTheirLifecycle)
{
    {
        ConsoleCapture quiet;
        WriteProject();
    }
    Restart();
    SetPlayModeActive(true);

    ConsoleCapture capture;
    // The global managers first, as the player starts: the script manager loads its assemblies.
    MonoManager* manager = PPtr<MonoManager>(IdOf(m_GlobalManagers, kManagerId));
    ASSERT_NE(nullptr, manager);
    InstallScriptManagerHooks();
    EXPECT_EQ(manager, GetMonoManagerPtr());
    EXPECT_EQ(3u, manager->GetScripts().size());
    ASSERT_EQ(5u, manager->GetImages().size());
    EXPECT_EQ(m_Classes->image, manager->GetImages()[4]);
    EXPECT_EQ(nullptr, manager->GetImages()[2]);
    // Its script assets stay on disk until something needs them; the player then reads the rest
    // of the global data before the first scene.
    EXPECT_EQ(nullptr, Object::IDToPointer(IdOf(m_GlobalManagers, kProbeScriptId)));
    ASSERT_TRUE(GetPersistentManager().LoadFileAndIntegrate(m_GlobalManagers.c_str()));
    EXPECT_EQ(m_Classes->probe, PPtr<MonoScript>(IdOf(m_GlobalManagers, kProbeScriptId))->GetManagedClass());

    ASSERT_TRUE(LoadScene());

    // Every script component is bound to its script (read on demand) and class, with its values.
    MonoBehaviour* playerProbe = BehaviourAt(kPlayerProbeId);
    MonoBehaviour* childProbe = BehaviourAt(kChildProbeId);
    MonoBehaviour* childEarly = BehaviourAt(kChildEarlyId);
    MonoBehaviour* childGone = BehaviourAt(kChildGoneId);
    ASSERT_TRUE(playerProbe != nullptr && childProbe != nullptr && childEarly != nullptr && childGone != nullptr);
    EXPECT_EQ(IdOf(m_GlobalManagers, kProbeScriptId), playerProbe->GetScriptInstanceId());
    MonoScript* probeScript = playerProbe->GetScript();
    ASSERT_NE(nullptr, probeScript);
    EXPECT_EQ(m_Classes->probe, probeScript->GetManagedClass());
    EXPECT_EQ(probeScript, childProbe->GetScript());
    EXPECT_EQ(m_Classes->probe, playerProbe->GetManagedClass());
    EXPECT_EQ(m_Classes->early, childEarly->GetManagedClass());
    ASSERT_TRUE(playerProbe->HasInstance() && childProbe->HasInstance());
    const Probe* playerFields = reinterpret_cast<const Probe*>(playerProbe->GetInstance());
    const Probe* childFields = reinterpret_cast<const Probe*>(childProbe->GetInstance());
    EXPECT_EQ(42, playerFields->m_Count);
    EXPECT_EQ("player", ManagedRuntime::StringToEngineString(playerFields->m_Label));
    EXPECT_EQ(7, childFields->m_Count);
    EXPECT_EQ("child", ManagedRuntime::StringToEngineString(childFields->m_Label));
    EXPECT_EQ(playerProbe, ManagedRuntime::GetCachedPtr(playerProbe->GetInstance()));

    // The missing script is reported; the rest of its game object loaded.
    EXPECT_FALSE(childGone->HasInstance());
    EXPECT_EQ(IdOf(m_GlobalManagers, kGoneScriptId), childGone->GetScriptInstanceId());
    EXPECT_GE(capture.Count("The referenced script on this Behaviour (Game Object 'Child') is missing!"), 1)
        << capture.Text();
    // With the global data in memory nothing had to be loaded from inside the scene's reads.
    EXPECT_EQ(0, capture.Count("Recursive Serialization")) << capture.Text();
    GameObject& child = childProbe->GetGameObject();
    EXPECT_EQ(&childProbe->GetGameObject(), &childGone->GetGameObject());
    EXPECT_EQ(4u, child.GetComponentCount());
    EXPECT_EQ(&playerProbe->GetGameObject(), child.QueryComponent<Transform>()->GetParent()->GetGameObjectPtr());

    // After-load in class order: game objects and transforms first (each script finds its game
    // object active and its tree in place), the script components last, in file order.
    const std::vector<std::string> awake = TakeLog();
    const std::vector<std::string> expectedAwake = {
        "Player/Probe.Awake active=1 father=-",     "Player/Probe.OnEnable", "Child/Early.Awake",
        "Child/Probe.Awake active=1 father=Player", "Child/Probe.OnEnable",
    };
    EXPECT_EQ(expectedAwake, awake);

    // The frame loop: Start once in the order the scripts were enabled, then the per-frame calls
    // by execution order (Early's -5 before the probes' 0).
    RunFrame();
    const std::vector<std::string> firstFrame = {
        "Player/Probe.Start",      "Child/Early.Start",      "Child/Probe.Start",   "Player/Probe.FixedUpdate",
        "Child/Probe.FixedUpdate", "Child/Early.Update",     "Player/Probe.Update", "Child/Probe.Update",
        "Player/Probe.LateUpdate", "Child/Probe.LateUpdate",
    };
    EXPECT_EQ(firstFrame, TakeLog());
    RunFrame();
    const std::vector<std::string> secondFrame = {
        "Player/Probe.FixedUpdate", "Child/Probe.FixedUpdate", "Child/Early.Update",     "Player/Probe.Update",
        "Child/Probe.Update",       "Player/Probe.LateUpdate", "Child/Probe.LateUpdate",
    };
    EXPECT_EQ(secondFrame, TakeLog());
}

TEST_F(SceneLoadingTest, ASceneWhoseScriptAssetsAreGoneLoadsWithoutScripts)
{
    {
        ConsoleCapture quiet;
        WriteProject();
    }
    Restart();
    // The global managers file vanished: the scripts cannot be read.
    ASSERT_EQ(0, std::remove(m_GlobalManagers.c_str()));
    SetPlayModeActive(true);
    ConsoleCapture capture;
    ASSERT_TRUE(LoadScene());
    for (int64_t localId : {kPlayerProbeId, kChildEarlyId, kChildGoneId, kChildProbeId})
    {
        SCOPED_TRACE(localId);
        MonoBehaviour* behaviour = BehaviourAt(localId);
        ASSERT_NE(nullptr, behaviour);
        EXPECT_FALSE(behaviour->HasInstance());
    }
    // Every one of the four is reported.
    EXPECT_GE(capture.Count("The referenced script on this Behaviour"), 4) << capture.Text();
    EXPECT_TRUE(s_SceneLog.empty());
    // The frame loop finds nothing to call.
    RunFrame();
    EXPECT_TRUE(s_SceneLog.empty());
}
} // namespace
