/*
 * Runs scene loads from start to finish: tests write small serialized files into a temporary
 * folder, load them and inspect the resulting world, the console and the recorded script calls.
 * The build settings list two scenes, so index 0 reads level0 and index 1 reads level1. LoadFirst
 * performs the start-up load at once, while later loads are queued and either driven to their end
 * by WaitForAllOperations or stepped frame by frame with UpdateMainThread. The working directory,
 * the persistent manager, manager table slots and several hooks are global, so a test that
 * replaces one must put it back.
 */
#include "Runtime/Player/LoadSceneOperation.h"

#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Player/Tests/InitializeOnLoadTestScripts.h"
#include "Runtime/Player/Tests/SceneScriptCallRecorder.h"
#include "Runtime/Player/SceneLoadRequest.h"
#include "Runtime/Player/Tests/DestructionTestClasses.h"
#include "Runtime/Player/Testing/SceneFileTestWriter.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/TextAsset.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
class SceneLoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("scenes"));
        // Loads name their files relative to the working directory, as in "level0", so the
        // temporary folder has to become that directory. The old one is kept for TearDown.
        m_PreviousDirectory = GetFileSystem()->SetCurrentDirectory(m_Folder.Path().c_str()).c_str();
        CreatePersistentManager();
        m_Build = Object::Produce<BuildSettings>();
        // A scene's position in this list is its build index: First is 0 and Second is 1, which
        // makes 2 the lowest index out of range.
        m_Build->m_Scenes.push_back(core::string("Assets/Scenes/First.scene"));
        m_Build->m_Scenes.push_back(core::string("Assets/Scenes/Second.scene"));
        m_Build->AwakeFromLoad(kDefaultAwakeFromLoad);
        SetManagerInTable(ManagerContext::kBuildSettings, m_Build);
    }
    void TearDown() override
    {
        // Queued loads finish first, so none is still reading files or creating objects when the
        // world and the persistent manager are taken down.
        GetPreloadManager().WaitForAllOperations();
        RuntimeSceneManager& manager = GetRuntimeSceneManager();
        SceneRecord& kept = manager.GetDontDestroyOnLoadScene();
        // A world unload spares what the DontDestroyOnLoad scene reaches. Unlinking its roots
        // first lets UnloadPreviousWorld destroy them with the rest.
        while (Transform* root = kept.GetFirstRoot())
            manager.RemoveRootFromScene(*root);
        UnloadPreviousWorld();
        StopBatchDeleteThread();
        StartBatchDeleteThread();
        // The slot is emptied before the object is deleted, so the table does not hold a pointer
        // to freed build settings.
        SetManagerInTable(ManagerContext::kBuildSettings, nullptr);
        Object::Delete(m_Build);
        // Assets from the shared files are persistent and not part of a scene, so they are deleted
        // by type here, while the persistent manager still exists.
        DeleteLoadedAssets();
        DestroyPersistentManager();
        // The working directory moves out of the temporary folder before m_Folder is destroyed
        // along with the fixture.
        GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
    }
    static void DeleteLoadedAssets()
    {
        for (const TypeRecord* type : {TextAsset::GetTypeStatic(), PreloadData::GetTypeStatic()})
        {
            // The objects are gathered first and deleted afterwards, so deletion does not disturb
            // the search.
            dynamic_array<Object*> objects(kMemTempAlloc);
            Object::CollectObjectsOfType(type, objects, false);
            for (Object* object : objects)
                Object::Delete(object);
        }
    }

    // Gives the instance ID that belongs to an object's place in a file. Producing an object under
    // this ID and later resolving it names the same entry, provided the path is spelled the way
    // the loader spells it.
    static int32_t IdOf(const std::string& path, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), localId);
    }
    // Writes the given objects under their local IDs. The assertions are fatal to this helper
    // alone: on failure it returns, and the calling test carries on.
    static void WriteFile(const std::string& path, const std::vector<ObjectWriteEntry>& entries)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(
            WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), ObjectWritingOptions(), bytes));
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, stream);
        ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
        std::fclose(stream);
    }
    // In the object list the number after a name is the parent's position in the same list, or -1
    // for a root. With {"A", -1}, {"A1", 0}, {"B", -1}, A1 is a child of A, and A and B are roots.
    void WriteScene(const char* name, const std::vector<SceneFileObject>& objects)
    {
        ASSERT_TRUE(WriteSceneFile(m_Folder.PathOf(name), objects));
        RestartPersistentManager();
    }
    // A fresh manager starts without what the old one knew of the files, so the load that follows
    // reads what was just written. Objects produced for writing should be deleted before this
    // call.
    static void RestartPersistentManager()
    {
        DestroyPersistentManager();
        CreatePersistentManager();
    }

    // Returns the first loaded object with this name, or null. When two copies of a scene are
    // loaded the name is ambiguous, so tests with duplicates go through the scene's roots.
    static GameObject* FindLoaded(const char* name)
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::CollectObjectsOfType(GameObject::GetTypeStatic(), objects, true);
        for (Object* object : objects)
            if (object->GetName() == std::string(name))
                return static_cast<GameObject*>(object);
        return nullptr;
    }
    static std::vector<std::string> RootNames(const SceneRecord& scene)
    {
        std::vector<std::string> names;
        // Names come out in list order, newest root first. A root without a game object appears as
        // "?" and does not break the walk.
        for (Transform* root = scene.GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
            names.push_back(root->GetGameObjectPtr() != nullptr ? root->GetGameObject().GetName() : "?");
        return names;
    }
    static RuntimeSceneManager& Manager() { return GetRuntimeSceneManager(); }

    void LoadFirst()
    {
        // A null answer counts as success here. The load is complete on return, so callers can
        // inspect the world without updating the preload manager.
        ASSERT_EQ(nullptr, LoadFirstScene(false));
        ASSERT_EQ(1u, Manager().GetSceneCount());
    }

    ScopedTempDirectory m_Folder;
    std::string m_PreviousDirectory;
    BuildSettings* m_Build = nullptr;
    SceneScriptCallRecorder m_Recorder;
    // An alias for the recorder's log, which holds the calls in the order scripts would receive
    // them.
    std::vector<std::string>& m_Calls = m_Recorder.calls;
};

TEST_F(SceneLoadingTest, UnknownScenesAreRefusedWithTheirMessageAndNothingIsQueued)
{
    struct Case
    {
        const char* nameOrPath;
        int buildIndex;
        const char* message;
    };
    // The three cases cover an unknown name, an index one past the two scenes in the build
    // settings, and a request with neither a name nor an index. The message depends on which of
    // the two was given.
    const Case cases[] = {
        {"Nowhere", -1,
         "Scene 'Nowhere' couldn't be loaded because it has not been added to the build settings or the AssetBundle "
         "has not been loaded.\nTo add a scene to the build settings use the menu File->Build Settings..."},
        {"", 2,
         "Scene with build index: 2 couldn't be loaded because it has not been added to the build settings.\nTo add a "
         "scene to the build settings use the menu File->Build Settings..."},
        {"", -1, "Cannot load scene: Invalid scene name (empty string) and invalid build index -1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, LoadSceneAsyncByNameOrIndex(core::string(c.nameOrPath), c.buildIndex, false, false));
        EXPECT_TRUE(capture.Contains(c.message)) << capture.Text();
        // A refusal leaves no trace: nothing is queued, and no scene record has been created for
        // the failed request.
        EXPECT_EQ(0u, GetPreloadManager().GetQueueCount());
        EXPECT_EQ(0u, Manager().GetSceneCount());
    }
}

TEST_F(SceneLoadingTest, ScenesResolveByNamePathAndIndex)
{
    struct Case
    {
        const char* nameOrPath;
        int buildIndex;
        int expectedIndex;
    };
    // A bare name, a full path and an index lead to the same kind of answer. "Second" with index
    // -1 resolves to 1, and from that come "level1" and "sharedassets1.assets".
    for (const Case& c : {Case{"Second", -1, 1}, Case{"Assets/Scenes/First.scene", -1, 0}, Case{"", 1, 1}})
    {
        SCOPED_TRACE(c.nameOrPath);
        ResolvedScene resolved;
        ASSERT_TRUE(Manager().ResolveScene(core::string(c.nameOrPath), c.buildIndex, resolved));
        EXPECT_EQ(c.expectedIndex, resolved.buildIndex);
        EXPECT_EQ("level" + std::to_string(c.expectedIndex), std::string(resolved.sceneFilePath.c_str()));
        EXPECT_EQ("sharedassets" + std::to_string(c.expectedIndex) + ".assets",
                  std::string(resolved.sharedAssetsPath.c_str()));
    }
}

TEST_F(SceneLoadingTest, ASingleLoadReplacesTheWorldButKeepsWhatTheDontDestroyOnLoadSceneReaches)
{
    WriteScene("level0", {{"A", -1}, {"A1", 0}, {"B", -1}});
    WriteScene("level1", {{"C", -1}});
    LoadFirst();
    SceneRecord* first = Manager().GetActiveScene();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("First", std::string(first->GetName().c_str()));
    EXPECT_EQ(SceneRecord::kLoaded, first->GetLoadState());
    // A is linked first and B then goes in front of it. A1 is missing because a child is in no
    // root list.
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), RootNames(*first));
    GameObject* a = FindLoaded("A");
    GameObject* a1 = FindLoaded("A1");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, a1);
    // Scene objects are read from a file yet do not stay tied to it, unlike the shared assets,
    // which remain persistent.
    EXPECT_FALSE(a->IsPersistent());
    EXPECT_FALSE(a1->QueryComponent<Transform>()->IsPersistent());
    EXPECT_TRUE(a->IsActive());
    EXPECT_EQ(first->GetHandle(), a1->GetSceneHandle());
    ASSERT_FALSE(m_Calls.empty());
    // The number after the handle is 2 for the start-up load; the later single load in this test
    // reports 0.
    EXPECT_EQ("loaded " + std::to_string(first->GetHandle()) + " 2", m_Calls.back());

    // B is kept across loads; one object that was protected before stays so.
    GameObject* b = FindLoaded("B");
    Transform& bTransform = *b->QueryComponent<Transform>();
    Manager().RemoveRootFromScene(bTransform);
    Manager().AddRootToScene(Manager().GetDontDestroyOnLoadScene(), bTransform);
    // This object is made directly and put in no surviving scene, so the hide flag set next is all
    // that carries it through the load.
    GameObject* locked = CreateGameObject("Locked", {"Transform"});
    // The mask is shifted down by kHideFlagsShift to line up with the value GetHideFlags answers.
    // The other flags are kept by combining them.
    locked->SetHideFlags(locked->GetHideFlags() | (0x8000u >> Object::kHideFlagsShift));
    // These are copied out before the load, because the object and the scene record behind them
    // are destroyed by it.
    const int32_t aId = a->GetInstanceID();
    const int32_t firstHandle = first->GetHandle();
    m_Calls.clear();

    AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string("Second"), -1, false, false);
    ASSERT_NE(nullptr, operation);
    // The scene record exists as soon as the load is queued, so its build index can be read before
    // anything has been loaded.
    EXPECT_EQ(1, static_cast<LoadSceneOperation*>(operation)->GetScene()->GetBuildIndex());
    GetPreloadManager().WaitForAllOperations();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    // The caller holds a reference of its own, which is why the operation could still be queried
    // after it completed. Releasing it ends that use.
    operation->Release();

    EXPECT_EQ(nullptr, Object::IDToPointer(aId));
    EXPECT_EQ(b, FindLoaded("B"));
    // B survives because the DontDestroyOnLoad scene reaches it, and it must come out without the
    // protecting bit. Locked had the bit before the load and must still have it, so cleaning up
    // after a load may not clear the bit on every survivor.
    EXPECT_EQ(0u, b->GetHideFlags() & (0x8000u >> Object::kHideFlagsShift));
    EXPECT_EQ(locked, FindLoaded("Locked"));
    EXPECT_NE(0u, locked->GetHideFlags() & (0x8000u >> Object::kHideFlagsShift));
    ASSERT_EQ(1u, Manager().GetSceneCount());
    SceneRecord* second = Manager().GetSceneAt(0);
    EXPECT_EQ(second, Manager().GetActiveScene());
    EXPECT_EQ((std::vector<std::string>{"C"}), RootNames(*second));
    EXPECT_EQ((std::vector<std::string>{"B"}), RootNames(Manager().GetDontDestroyOnLoadScene()));
    // The previous world's scene is gone before the new one becomes active and scripts hear of it.
    EXPECT_EQ((std::vector<std::string>{"unloaded " + std::to_string(firstHandle),
                                        "active 0 " + std::to_string(second->GetHandle()),
                                        "loaded " + std::to_string(second->GetHandle()) + " 0"}),
              m_Calls);
    // The protecting flag is taken off before the object is destroyed by hand, so nothing
    // protected is left for teardown.
    locked->SetHideFlags(0);
    DestroyObjectImmediate(locked);
}

TEST_F(SceneLoadingTest, AnAdditiveLoadAddsAndTheSameSceneLoadsTwice)
{
    WriteScene("level0", {{"A", -1}});
    WriteScene("level1", {{"C", -1}, {"C1", 0}});
    LoadFirst();
    SceneRecord* first = Manager().GetActiveScene();
    // Both rounds load build index 1 from the same file, and the first copy is still loaded when
    // the second is read.
    for (int round = 0; round < 2; ++round)
    {
        AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string(), 1, true, false);
        ASSERT_NE(nullptr, operation);
        GetPreloadManager().WaitForAllOperations();
        operation->Release();
    }
    // One start-up scene plus two additive copies. The active scene stays the first one, as an
    // additive load does not take over.
    ASSERT_EQ(3u, Manager().GetSceneCount());
    EXPECT_EQ(first, Manager().GetActiveScene());
    EXPECT_EQ((std::vector<std::string>{"A"}), RootNames(*first));
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ((std::vector<std::string>{"C"}), RootNames(*Manager().GetSceneAt(i))) << i;
    // The copies must be separate objects. Equal names alone would also pass if both scenes listed
    // the same transform.
    EXPECT_NE(Manager().GetSceneAt(1)->GetFirstRoot(), Manager().GetSceneAt(2)->GetFirstRoot());
}

// The counting hook is a lambda without captures, so its counter has to live outside the test
// body.
int s_QualityApplications = 0;

TEST_F(SceneLoadingTest, EachCompletedLoadAppliesTheQualityLevelAgain)
{
    // The hooks are installed by address and therefore need static storage, so that the table
    // remains valid for as long as it is installed.
    static const QualitySettingsTextureHooks kCounting = {nullptr, [](int, bool) { ++s_QualityApplications; }};
    const QualitySettingsTextureHooks* saved = &GetQualitySettingsTextureHooks();
    SetQualitySettingsTextureHooks(&kCounting);
    s_QualityApplications = 0;
    QualitySettings* quality = Object::Produce<QualitySettings>();
    quality->Reset();
    SetManagerInTable(ManagerContext::kQualitySettings, quality);

    WriteScene("level0", {{"A", -1}});
    WriteScene("level1", {{"C", -1}});
    LoadFirst();
    // One application for the start-up load. The additive and the single load that follow add one
    // each, which gives the 3 expected at the end.
    EXPECT_EQ(1, s_QualityApplications);
    for (bool additive : {true, false})
    {
        AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string(), 1, additive, false);
        ASSERT_NE(nullptr, operation);
        GetPreloadManager().WaitForAllOperations();
        operation->Release();
    }
    EXPECT_EQ(3, s_QualityApplications);

    Object::Delete(quality);
    SetQualitySettingsTextureHooks(saved);
}

TEST_F(SceneLoadingTest, ActivationWaitsAFrameAfterIntegrationAndForTheScriptsPermission)
{
    WriteScene("level0", {{"A", -1}});
    WriteScene("level1", {{"C", -1}});
    LoadFirst();
    for (const bool held : {false, true})
    {
        SCOPED_TRACE(held ? "held" : "allowed");
        AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string("Second"), -1, true, false);
        ASSERT_NE(nullptr, operation);
        // Permission is set right after queuing, before the main thread is updated, so the load
        // cannot activate ahead of the setting.
        operation->SetAllowSceneActivation(!held);
        PreloadManagerOperation* load = static_cast<PreloadManagerOperation*>(operation);
        // Reading happens off the main thread and is polled here. The limit of 500 tries turns a
        // stuck load into a failed assertion instead of a hang.
        for (int i = 0; i < 500 && load->GetState() != PreloadManagerOperation::kStatePerformed; ++i)
            Thread::Sleep(0.002);
        ASSERT_EQ(PreloadManagerOperation::kStatePerformed, load->GetState());
        // This update integrates the objects that were read but does not activate the scene, so
        // progress stands at 0.9 and the operation is not done.
        GetPreloadManager().UpdateMainThread();
        EXPECT_FALSE(operation->IsDone());
        EXPECT_FLOAT_EQ(0.9f, operation->GetProgress());
        if (held)
        {
            // Further frames must not move the load on while permission is withheld. Without it,
            // the next update would have activated the scene.
            for (int i = 0; i < 3; ++i)
                GetPreloadManager().UpdateMainThread();
            EXPECT_FALSE(operation->IsDone());
            EXPECT_FLOAT_EQ(0.9f, operation->GetProgress());
            operation->SetAllowSceneActivation(true);
        }
        // The next update after integration activates the scene if that is allowed. In the held
        // round, permission was granted just above.
        GetPreloadManager().UpdateMainThread();
        EXPECT_TRUE(operation->IsDone());
        operation->Release();
    }
}

TEST_F(SceneLoadingTest, ThePreloadListAndTheSharedAssetsStayPersistentAssets)
{
    const std::string shared = m_Folder.PathOf("sharedassets0.assets");
    // Both objects are produced under the IDs of their future places in the file, local IDs 1 and
    // 2, so the reference written in the preload list can be resolved to the text.
    PreloadData* preload = Object::Produce<PreloadData>(IdOf(shared, 1));
    TextAsset* text = Object::Produce<TextAsset>(IdOf(shared, 2));
    text->SetName("Shared");
    preload->m_Assets.push_back(PPtr<Object>(text->GetInstanceID()));
    WriteFile(shared, {{1, preload}, {2, text}});
    // The originals are deleted before loading, so the object found under the text's ID later on
    // must have been read from the file.
    Object::Delete(preload);
    Object::Delete(text);
    RestartPersistentManager();
    WriteScene("level0", {{"A", -1}});

    LoadFirst();
    // The loader names the file as the build settings do, relative to the data folder.
    TextAsset* loaded = static_cast<TextAsset*>(Object::IDToPointer(IdOf("sharedassets0.assets", 2)));
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ("Shared", std::string(loaded->GetName()));
    // The shared asset stays tied to its file, while the scene's own object is cut loose from it.
    EXPECT_TRUE(loaded->IsPersistent());
    ASSERT_NE(nullptr, FindLoaded("A"));
    EXPECT_FALSE(FindLoaded("A")->IsPersistent());
}

// A read asset whose upload to the device is still under way holds back the integration while
// the loader's budget lasts; the frame after its upload has landed it integrates.
TEST_F(SceneLoadingTest, AReadAssetWaitsWithinTheBudgetForItsUploadBeforeItIntegrates)
{
    const std::string shared = m_Folder.PathOf("sharedassets1.assets");
    PreloadData* preload = Object::Produce<PreloadData>(IdOf(shared, 1));
    TextAsset* text = Object::Produce<TextAsset>(IdOf(shared, 2));
    text->SetName("Uploading");
    // The preload list is left empty here, and the text is loaded with the shared file all the
    // same.
    WriteFile(shared, {{1, preload}, {2, text}});
    Object::Delete(preload);
    Object::Delete(text);
    RestartPersistentManager();
    WriteScene("level0", {{"A", -1}});
    WriteScene("level1", {{"C", -1}});
    LoadFirst();

    // The hook is a lambda without captures, so it can reach only static state. Statics keep their
    // values when a test is repeated, hence the explicit resets.
    static int s_FramesToLand;
    static std::vector<uint64_t> s_TimeGiven;
    s_FramesToLand = 2;
    s_TimeGiven.clear();
    SetLoadedObjectUploadWait(
        [](Object* object, uint64_t deadline)
        {
            // Other objects are reported as uploaded at once, so the text alone can hold the
            // integration back.
            if (std::string(object->GetName()) != "Uploading")
                return true;
            const uint64_t now = TicksToNanoseconds(GetPlatformTicks());
            // The times are unsigned, and a deadline already past would wrap round to a huge
            // value, so it is recorded as 0.
            s_TimeGiven.push_back(deadline > now ? deadline - now : 0);
            // The count is compared before it is lowered: 2 and 1 answer false, 0 answers true.
            // The text is therefore refused twice and accepted on the third call.
            return s_FramesToLand-- <= 0;
        });
    AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string("Second"), -1, true, false);
    ASSERT_NE(nullptr, operation);
    PreloadManagerOperation* load = static_cast<PreloadManagerOperation*>(operation);
    for (int i = 0; i < 500 && load->GetState() != PreloadManagerOperation::kStatePerformed; ++i)
        Thread::Sleep(0.002);
    ASSERT_EQ(PreloadManagerOperation::kStatePerformed, load->GetState());
    // An object that has been read but not integrated cannot be found by its ID yet, so a null
    // answer means it is still waiting.
    const auto integrated = []() { return Object::IDToPointer(IdOf("sharedassets1.assets", 2)) != nullptr; };
    for (int frame = 0; frame < 2; ++frame)
    {
        GetPreloadManager().UpdateMainThread();
        EXPECT_FALSE(integrated()) << "frame " << frame;
    }
    GetPreloadManager().UpdateMainThread();
    EXPECT_TRUE(integrated());
    // Integration took place in the update before, and activation follows one frame later.
    GetPreloadManager().UpdateMainThread();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    // The hook is removed before the remaining assertions, because a fatal one would leave the
    // test at once and the hook would stay installed.
    SetLoadedObjectUploadWait(nullptr);
    ASSERT_EQ(3u, s_TimeGiven.size());
    // The budget is given in milliseconds and the recorded times are in nanoseconds, so a budget
    // of 4 would become 4000000.
    const uint64_t budget = uint64_t(GetPreloadBudgetForPriority(GetPreloadManager().GetThreadPriority())) * 1000000u;
    for (uint64_t given : s_TimeGiven)
        EXPECT_LE(given, budget);
    // On the first frame some budget must be left to wait with. The later waits are held to the
    // upper bound alone.
    EXPECT_GT(s_TimeGiven[0], 0u);
}

TEST_F(SceneLoadingTest, AGameObjectNamingAComponentTheFileDoesNotHoldLosesItAndTheLoadGoesOn)
{
    const std::string path = m_Folder.PathOf("level0");
    GameObject* go = Object::Produce<GameObject>(IdOf(path, 1));
    Transform* transform = Object::Produce<Transform>(IdOf(path, 2));
    // Local ID 9 is attached to the game object but left out of the entries written below, so the
    // file names a component it does not contain.
    destructiontest::ProbeComponent* missing = Object::Produce<destructiontest::ProbeComponent>(IdOf(path, 9));
    go->SetName("A");
    go->SetActiveFlagInternal(true);
    go->AddComponentInternal(transform);
    go->AddComponentInternal(missing);
    WriteFile(path, {{1, go}, {2, transform}});
    // The list is emptied before the components are deleted one by one, so deleting the game
    // object last does not lead back to freed components.
    go->GetComponentListInternal().clear();
    Object::Delete(missing);
    Object::Delete(transform);
    Object::Delete(go);
    RestartPersistentManager();

    // Capturing starts before the load, because the message is logged while the game object is
    // being read.
    ConsoleCapture capture;
    LoadFirst();
    EXPECT_TRUE(capture.Contains("Component could not be loaded when loading game object. Cleaning up!"))
        << capture.Text();
    GameObject* loaded = FindLoaded("A");
    ASSERT_NE(nullptr, loaded);
    // Two components were written and one is left. The missing entry is removed from the list, not
    // kept as a null, so the Transform is at index 0.
    ASSERT_EQ(1u, loaded->GetComponentCount());
    EXPECT_TRUE(loaded->GetComponentAtIndex(0).Is<Transform>());
    // The next single load destroys it whole.
    const int32_t id = loaded->GetInstanceID();
    // An entry left pointing at nothing could break the destruction of the object, so the test
    // also takes the repaired object through a world unload.
    UnloadPreviousWorld();
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}

// The scene keeps the message, which names the file and what was wrong with it.
TEST_F(SceneLoadingTest, AMissingOrTruncatedSceneFileIsLoggedAndTheLoadGoesOn)
{
    // This file serves as the valid first scene in both rounds and as the source of the truncated
    // copy.
    WriteScene("level0", {{"A", -1}, {"A1", 0}, {"B", -1}});
    for (const bool missing : {true, false})
    {
        SCOPED_TRACE(missing ? "missing" : "truncated");
        const std::string error = missing ? "The scene file 'level1' could not be found."
                                          : "Failed to load 'level1': the file is shorter than its header says.";
        const std::string path = m_Folder.PathOf("level1");
        if (missing)
            std::remove(path.c_str());
        else
        {
            std::vector<char> bytes(4096);
            FILE* in = std::fopen(m_Folder.PathOf("level0").c_str(), "rb");
            ASSERT_NE(nullptr, in);
            // The buffer shrinks to the number of bytes read, so the half written below is half of
            // that data and not of the 4096 bytes reserved.
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
            std::fclose(in);
            FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, out);
            // The header is copied unchanged and still states the full length. If 3000 bytes were
            // read, 1500 are written, and the size check has something to catch.
            std::fwrite(bytes.data(), 1, bytes.size() / 2, out);
            std::fclose(out);
        }
        // The persistent manager is restarted after the file has changed, so the second round does
        // not work from what the first one learned about level1.
        RestartPersistentManager();
        LoadFirst();
        // Capturing begins after the first scene has loaded, so the count below covers the failing
        // load alone.
        ConsoleCapture capture;
        AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string("Second"), -1, false, false);
        ASSERT_NE(nullptr, operation);
        GetPreloadManager().WaitForAllOperations();
        EXPECT_TRUE(operation->IsDone());
        operation->Release();
        EXPECT_EQ(1, capture.Count(error.c_str())) << capture.Text();
        ASSERT_EQ(1u, Manager().GetSceneCount());
        // A failed read still ends as a loaded scene that is empty and carries the error. The
        // operation completes, so a script waiting on it is not left hanging.
        EXPECT_TRUE(Manager().GetSceneAt(0)->IsLoaded());
        EXPECT_EQ(error, Manager().GetSceneAt(0)->GetLoadError().c_str());
        // The old world is already gone: a single load that fails does not bring the previous
        // scene back.
        EXPECT_EQ(nullptr, FindLoaded("A"));
    }
}
} // namespace

TEST_F(SceneLoadingTest, TheStartUpLoadRunsTheInitializeOnLoadMethodsAroundItsActivationOnce)
{
    using namespace initializeonloadtest;
    WriteScene("level0", {{"A", -1}});
    WriteScene("level1", {{"C", -1}});
    DeclareScripts();
    // The test's script methods write to the same log as the scene calls, which allows their order
    // relative to "loaded" to be compared.
    Log() = &m_Calls;
    RuntimeInitializeOnLoadManager* methods = Object::Produce<RuntimeInitializeOnLoadManager>();
    // The method names do not follow the running order. Third goes in the list that runs earliest,
    // First in the one after it and Second in the list that runs after activation, so an order
    // taken from the names would fail.
    methods->m_BeforeVirelMethodExecutionOrders.push_back(
        AddMethod(*methods, "InitTest.dll", "Tests", "Hooks", "Third"));
    methods->m_BeforeMethodExecutionOrders.push_back(AddMethod(*methods, "InitTest.dll", "Tests", "Hooks", "First"));
    methods->m_AfterMethodExecutionOrders.push_back(AddMethod(*methods, "InitTest.dll", "Tests", "Hooks", "Second"));
    MonoManager* scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    names.push_back(core::string("InitTest.dll"));
    scripts->SetAssemblyNames(names);
    scripts->LoadAssemblies();
    // The script manager already in the table is remembered, because it has to be put back before
    // the one made here is deleted.
    GameManager* previousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
    SetManagerInTable(ManagerContext::kMonoManager, scripts);
    SetManagerInTable(ManagerContext::kRuntimeInitializeOnLoadManager, methods);

    LoadFirst();
    const std::string loaded = "loaded " + std::to_string(Manager().GetActiveScene()->GetHandle()) + " 2";
    std::vector<std::string> order;
    // A call is kept when neither prefix is found at position 0. Scene switches and unloads are
    // dropped, leaving the methods and the "loaded" entry.
    for (const std::string& call : m_Calls)
        if (call.find("active ") != 0 && call.find("unloaded ") != 0)
            order.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"Third", "First", loaded, "Second"}), order);
    // Loads that scripts ask for run nothing again.
    for (bool additive : {true, false})
    {
        m_Calls.clear();
        AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string(), 1, additive, false);
        ASSERT_NE(nullptr, operation);
        GetPreloadManager().WaitForAllOperations();
        operation->Release();
        // An empty log would make the checks below pass for the wrong reason, so the load must
        // have recorded something first.
        ASSERT_FALSE(m_Calls.empty());
        for (const char* method : {"First", "Second", "Third"})
            EXPECT_EQ(m_Calls.end(), std::find(m_Calls.begin(), m_Calls.end(), method)) << method;
    }

    // The log pointer is cleared because the vector it points to dies with the fixture. The table
    // slots are reset next, before the two managers they held are deleted.
    Log() = nullptr;
    SetManagerInTable(ManagerContext::kRuntimeInitializeOnLoadManager, nullptr);
    SetManagerInTable(ManagerContext::kMonoManager, previousScripts);
    Object::Delete(methods);
    Object::Delete(scripts);
}

namespace
{
// The physics slot, as far as scene loading reaches it: the modes of the manager's after-load
// passes; every other operation answers nothing.
class AfterLoadPhysics final : public IPhysics
{
public:
    void OverlapBox(const Vector3f&, const Vector3f&, const Quaternionf&, int32_t, int32_t,
                    PhysicsOverlapCallback&) override
    {
    }
    bool GetColliderPrimitive(Object*, ColliderPrimitive&) override { return false; }
    void GetCollidersOfGameObject(GameObject&, bool, bool, dynamic_array<Collider*>&) override {}
    void SetRigidbodyState(Rigidbody&, const RigidbodyState&) override {}
    RigidbodyState GetRigidbodyState(Rigidbody&) override { return RigidbodyState(); }
    Vector3f GetRigidbodyVelocity(Rigidbody&) override { return Vector3f(); }
    Vector3f GetGravity() override { return Vector3f(); }
    bool IsRigidbodyKinematic(Rigidbody&) override { return false; }
    void SetCapsuleHeight(Collider&, float) override {}
    OzmirtObject* CreateScriptCollision(const ContactPairRecord&) override { return nullptr; }
    int32_t GetColliderMaterialInstanceID(Collider&) override { return 0; }
    int32_t GetMeshColliderMeshInstanceID(Collider&) override { return 0; }
    void* CreateKitMeshFromMesh(const Mesh&, bool, bool, const Matrix3x3f&, uint32_t, float) override
    {
        return nullptr;
    }
    bool CookMeshToBytes(const Mesh&, bool, bool, bool, dynamic_array<uint8_t>&) override { return false; }
    void ReleaseKitHeightField(physx::PxHeightField*) override {}
    physx::PxHeightField* CreateKitHeightField(const physx::PxHeightFieldDesc&) override { return nullptr; }
    void ReleaseKitTriangleMesh(physx::PxTriangleMesh*) override {}
    void ReleaseKitConvexMesh(physx::PxConvexMesh*) override {}
    void* CreateKitMeshFromData(bool, const uint8_t*, uint32_t) override { return nullptr; }
    void DeleteBlock(void*) override {}
    void SyncTransformsIfAuto() override {}
    bool GetAutoSyncTransforms() override { return false; }
    void SetAutoSyncTransforms(bool) override {}
    // The mode is recorded and nothing else happens, so a test can read how often the pass ran and
    // with which values.
    void AwakePhysicsManagerFromLoad(int32_t mode) override { modes.push_back(mode); }

    // One entry per pass, in call order. Tests clear it between loads to look at a single one.
    std::vector<int32_t> modes;
};
} // namespace

// The physics manager's after-load pass runs with mode 0 in a single load's refresh, and the
// first scene runs it again after its activation; an additive load leaves physics alone.
TEST_F(SceneLoadingTest, SingleLoadsAndTheFirstSceneRunThePhysicsManagersAfterLoadPass)
{
    WriteScene("level0", {{"A", -1}});
    WriteScene("level1", {{"C", -1}});
    AfterLoadPhysics physics;
    // The interface in place is saved because the replacement is a local object and cannot stay
    // installed after the test.
    IPhysics* previous = GetPhysicsInterface();
    SetPhysicsInterface(&physics);

    LoadFirst();
    EXPECT_EQ((std::vector<int32_t>{0, 0}), physics.modes) << "the first scene";
    // An additive load expects an empty list and a single load one pass with mode 0. The start-up
    // load gives two, one in its refresh and one after activation.
    const struct
    {
        bool additive;
        std::vector<int32_t> modes;
    } cases[] = {{true, {}}, {false, {0}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.additive ? "additive" : "single");
        // Clearing drops the entries of the load before, including the two from start-up, so the
        // comparison is with this load alone.
        physics.modes.clear();
        AsyncOperation* operation = LoadSceneAsyncByNameOrIndex(core::string(), 1, c.additive, false);
        ASSERT_NE(nullptr, operation);
        GetPreloadManager().WaitForAllOperations();
        operation->Release();
        EXPECT_EQ(c.modes, physics.modes);
    }
    // The old interface goes back before the local one is destroyed, and before teardown unloads
    // the world.
    SetPhysicsInterface(previous);
}
