/*
 * Exercises the runtime scene manager directly: scene records are created by hand and given a load
 * state, with no scene file read, and the tests then check root lists, the active scene and the
 * calls scripts receive. The manager is global and outlives a test, so the fixture starts from an
 * empty scene list and clears away roots, objects and records afterwards. A test normally loads a
 * scene, makes it active and then makes objects, because a new root joins whichever scene is
 * active at that moment. The recorder's log is shared by the whole test body, so tests clear it
 * just before the step whose calls they compare.
 */
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/Tests/SceneScriptCallRecorder.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class SceneManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The pointer is checked before the reference accessor is used. A fatal failure here makes
        // gtest skip the test body, so scenes left over from an earlier test show up as a SetUp
        // failure.
        ASSERT_NE(nullptr, GetRuntimeSceneManagerPtr());
        ASSERT_EQ(0u, Manager().GetSceneCount());
    }
    void TearDown() override
    {
        // Roots go while their scenes are still listed, since the lists are the way to reach them.
        for (size_t i = 0; i < Manager().GetSceneCount(); ++i)
            DestroyAllRoots(*Manager().GetSceneAt(i));
        DestroyAllRoots(Manager().GetDontDestroyOnLoadScene());
        // IDs are kept instead of pointers because many of these objects have already died with
        // their root, and a dead ID resolves to null. The pass matters for objects in no list,
        // such as a root whose scene was released before it.
        for (int32_t id : m_Made)
            DestroyObjectImmediate(Object::IDToPointer(id));
        // Releasing keeps scenes that are still loading, so dropping those afterwards is what
        // brings the count back to zero.
        Manager().ReleaseUnloadedScenes();
        Manager().DropLoadingScenes();
        StopBatchDeleteThread();
        StartBatchDeleteThread();
    }
    static void DestroyAllRoots(SceneRecord& scene)
    {
        // The first root is read afresh on each pass because destroying a root unlinks it.
        // Stepping on from the destroyed transform would read freed memory.
        while (Transform* root = scene.GetFirstRoot())
            DestroyObjectImmediate(root->GetGameObjectPtr());
    }
    static RuntimeSceneManager& Manager() { return GetRuntimeSceneManager(); }

    SceneRecord* LoadedScene(const char* path)
    {
        // The scene's name comes from the path, so "Assets/First.scene" is named "First". The -1
        // means the scene has no place in the build settings.
        SceneRecord* scene = Manager().CreateScene(kMemSceneLoad, path, core::string(), -1);
        // The state is set by hand because SetActiveScene refuses a scene that is not loaded.
        scene->SetLoadState(SceneRecord::kLoaded);
        return scene;
    }
    // The object starts as a root of the active scene. When a parent is given, reparenting then
    // takes it out of that list, so the child belongs to its parent's scene even if another one is
    // active.
    GameObject& Make(const char* name, GameObject* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, {"Transform"});
        m_Made.push_back(go->GetInstanceID());
        if (parent != nullptr)
            TransformOf(*go).SetParent(&TransformOf(*parent), kSetParentKeepLocal);
        return *go;
    }
    static Transform& TransformOf(GameObject& go) { return *go.QueryComponent<Transform>(); }
    // Returns the roots in list order, newest first, so expected vectors read in the reverse of
    // the order of creation.
    static std::vector<Transform*> Roots(const SceneRecord& scene)
    {
        std::vector<Transform*> roots;
        for (Transform* root = scene.GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
            roots.push_back(root);
        return roots;
    }
    // How many lists of roots hold the transform: every root must be in exactly one.
    static int ListsHolding(const Transform& transform)
    {
        int count = 0;
        auto inScene = [&](const SceneRecord& scene)
        {
            for (Transform* root = scene.GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
                count += root == &transform ? 1 : 0;
        };
        // The DontDestroyOnLoad scene is not among the indexed scenes and is walked on its own. If
        // it were indexed too, a root in it would count as 2. A child counts as 0.
        for (size_t i = 0; i < Manager().GetSceneCount(); ++i)
            inScene(*Manager().GetSceneAt(i));
        inScene(Manager().GetDontDestroyOnLoadScene());
        return count;
    }

    std::vector<int32_t> m_Made;
    SceneScriptCallRecorder m_Recorder;
    // An alias for the recorder's log, declared after m_Recorder so that it binds to a member
    // already constructed.
    std::vector<std::string>& m_Calls = m_Recorder.calls;
};

TEST_F(SceneManagerTest, RootsJoinTheActiveSceneAndFollowReparentingAndDestruction)
{
    SceneRecord* first = LoadedScene("Assets/First.scene");
    ASSERT_TRUE(Manager().SetActiveScene(first));
    EXPECT_EQ("First", std::string(first->GetName().c_str()));

    GameObject& a = Make("a");
    GameObject& b = Make("b");
    // Linked at the head.
    EXPECT_EQ((std::vector<Transform*>{&TransformOf(b), &TransformOf(a)}), Roots(*first));
    EXPECT_EQ(first->GetHandle(), a.GetSceneHandle());

    // A root made a child leaves the list; the child answers its root's scene.
    TransformOf(b).SetParent(&TransformOf(a), kSetParentKeepLocal);
    EXPECT_EQ(std::vector<Transform*>{&TransformOf(a)}, Roots(*first));
    EXPECT_EQ(0, ListsHolding(TransformOf(b)));
    EXPECT_EQ(first, TransformOf(b).GetScene());
    EXPECT_EQ(first->GetHandle(), b.GetSceneHandle());

    // A child made a root joins the scene of its old root, not the active one.
    SceneRecord* second = LoadedScene("Assets/Second.scene");
    ASSERT_TRUE(Manager().SetActiveScene(second));
    TransformOf(b).SetParent(nullptr, kSetParentKeepLocal);
    EXPECT_EQ(1, ListsHolding(TransformOf(b)));
    EXPECT_EQ(first, TransformOf(b).GetScene());
    EXPECT_EQ(0u, second->GetRootCount());

    // A destroyed root leaves its list.
    DestroyObjectImmediate(&a);
    EXPECT_EQ(std::vector<Transform*>{&TransformOf(b)}, Roots(*first));

    // Moved to the DontDestroyOnLoad scene, a root is in that list alone.
    Manager().RemoveRootFromScene(TransformOf(b));
    // The removal has to come first, because adding a root that is still in a list changes
    // nothing.
    Manager().AddRootToScene(Manager().GetDontDestroyOnLoadScene(), TransformOf(b));
    EXPECT_EQ(1, ListsHolding(TransformOf(b)));
    EXPECT_EQ(Manager().GetDontDestroyOnLoadScene().GetHandle(), b.GetSceneHandle());
    EXPECT_EQ(&Manager().GetDontDestroyOnLoadScene(),
              Manager().GetSceneByHandle(Manager().GetDontDestroyOnLoadScene().GetHandle()));
    EXPECT_EQ(second, Manager().GetSceneByHandle(second->GetHandle()));
    // Handle 0 names no scene, which is why scripts see 0 as the previous handle on a first
    // activation.
    EXPECT_EQ(nullptr, Manager().GetSceneByHandle(0));
}

TEST_F(SceneManagerTest, AddingARootAlreadyListedChangesNothingAndPersistentRootsJoinNone)
{
    SceneRecord* first = LoadedScene("first");
    SceneRecord* second = LoadedScene("second");
    ASSERT_TRUE(Manager().SetActiveScene(first));
    GameObject& a = Make("a");
    // The root is still linked in the first scene, so this call must neither move it nor link it
    // twice.
    Manager().AddRootToScene(*second, TransformOf(a));
    EXPECT_EQ(first, TransformOf(a).GetScene());
    EXPECT_EQ(0u, second->GetRootCount());

    GameObject& child = Make("child", &a);
    // The flag is set while the object is still a child. Unparenting then makes it a persistent
    // root, which joins no list and answers -1 as its scene handle.
    TransformOf(child).SetIsPersistent(true);
    TransformOf(child).SetParent(nullptr, kSetParentKeepLocal);
    EXPECT_EQ(0, ListsHolding(TransformOf(child)));
    EXPECT_EQ(-1, child.GetSceneHandle());
    TransformOf(child).SetIsPersistent(false);
}

TEST_F(SceneManagerTest, SetActiveSceneRefusesScenesNotLoadedOrAlreadyActiveAndTellsScripts)
{
    SceneRecord* loading = Manager().CreateScene(kMemSceneLoad, "loading", core::string(), -1);
    loading->SetLoadState(SceneRecord::kLoading);
    SceneRecord* first = LoadedScene("first");
    SceneRecord* second = LoadedScene("second");
    EXPECT_FALSE(Manager().SetActiveScene(loading));
    EXPECT_FALSE(Manager().SetActiveScene(nullptr));
    ASSERT_TRUE(Manager().SetActiveScene(first));
    EXPECT_FALSE(Manager().SetActiveScene(first));
    ASSERT_TRUE(Manager().SetActiveScene(second));
    EXPECT_EQ(second, Manager().GetActiveScene());
    // Two entries for five calls: the three refusals tell scripts nothing. The first activation
    // has no previous scene and reports 0; the second reports the first scene's handle.
    EXPECT_EQ((std::vector<std::string>{"active 0 " + std::to_string(first->GetHandle()),
                                        "active " + std::to_string(first->GetHandle()) + " " +
                                            std::to_string(second->GetHandle())}),
              m_Calls);
    loading->SetLoadState(SceneRecord::kNotLoaded);
}

TEST_F(SceneManagerTest, UnloadingDestroysTheRootsAndRefusesWhatCannotGo)
{
    SceneRecord* only = LoadedScene("Assets/Only.scene");
    ASSERT_TRUE(Manager().SetActiveScene(only));
    {
        ConsoleCapture capture;
        EXPECT_FALSE(Manager().UnloadScene(only));
        EXPECT_TRUE(capture.Contains("Unloading the last loaded scene Assets/Only.scene(build index: -1), is not "
                                     "supported. Please use SceneManager.LoadScene()/EditorSceneManager.OpenScene() "
                                     "to switch to another scene."));
    }
    EXPECT_TRUE(Manager().IsListed(only));
    EXPECT_FALSE(Manager().UnloadScene(&Manager().GetDontDestroyOnLoadScene()));

    // A second record exists now, but it is still loading, so it is refused for its state and does
    // not count as another loaded scene.
    SceneRecord* loading = Manager().CreateScene(kMemSceneLoad, "loading", core::string(), -1);
    loading->SetLoadState(SceneRecord::kLoading);
    EXPECT_FALSE(Manager().UnloadScene(loading));
    loading->SetLoadState(SceneRecord::kNotLoaded);

    SceneRecord* other = LoadedScene("other");
    // The root joins the scene about to be unloaded, because that one is still active although
    // another has been loaded since.
    GameObject& root = Make("root");
    Make("child", &root);
    // The ID and the handle are copied out now, since the object and its record are gone after the
    // unload.
    const int32_t rootId = root.GetInstanceID();
    const int32_t handle = only->GetHandle();
    m_Calls.clear();
    ASSERT_TRUE(Manager().UnloadScene(only));
    EXPECT_EQ(nullptr, Object::IDToPointer(rootId));
    EXPECT_EQ(other, Manager().GetActiveScene());
    // The remaining loaded scene becomes active before the unload is reported, so scripts hear of
    // the switch first.
    EXPECT_EQ((std::vector<std::string>{"active " + std::to_string(handle) + " " + std::to_string(other->GetHandle()),
                                        "unloaded " + std::to_string(handle)}),
              m_Calls);
    EXPECT_EQ(nullptr, Manager().GetSceneByHandle(handle));
    // A scene never loaded may go.
    EXPECT_TRUE(Manager().UnloadScene(loading));
    EXPECT_EQ(1u, Manager().GetSceneCount());
}

TEST_F(SceneManagerTest, MergingMovesEveryRootAndUnloadsTheSource)
{
    SceneRecord* source = LoadedScene("source");
    SceneRecord* destination = LoadedScene("destination");
    ASSERT_TRUE(Manager().SetActiveScene(source));
    GameObject& a = Make("a");
    GameObject& b = Make("b");
    ASSERT_TRUE(Manager().SetActiveScene(destination));
    GameObject& c = Make("c");
    ASSERT_TRUE(Manager().MergeScenes(source, destination));
    EXPECT_FALSE(Manager().IsListed(source));
    // The source list reads b, a and keeps that order in front of c. Relinking its roots one by
    // one at the head, starting from the front, would have given a, b, c.
    EXPECT_EQ((std::vector<Transform*>{&TransformOf(b), &TransformOf(a), &TransformOf(c)}), Roots(*destination));
    EXPECT_EQ(destination->GetHandle(), a.GetSceneHandle());
    EXPECT_FALSE(Manager().MergeScenes(destination, destination));
}

TEST_F(SceneManagerTest, ReleasingUnloadedScenesKeepsOnlyTheLoadingOnes)
{
    SceneRecord* old = LoadedScene("old");
    ASSERT_TRUE(Manager().SetActiveScene(old));
    GameObject& root = Make("root");
    SceneRecord* next = Manager().CreateScene(kMemSceneLoad, "next", core::string(), -1);
    next->SetLoadState(SceneRecord::kLoading);
    Manager().AddLoadingScene(next);
    const int32_t oldHandle = old->GetHandle();
    m_Calls.clear();
    Manager().ReleaseUnloadedScenes();
    ASSERT_EQ(1u, Manager().GetSceneCount());
    EXPECT_EQ(next, Manager().GetSceneAt(0));
    EXPECT_EQ(nullptr, Manager().GetActiveScene());
    EXPECT_EQ(std::vector<std::string>{"unloaded " + std::to_string(oldHandle)}, m_Calls);
    // Releasing a scene forgets its roots without putting them in another list. The object itself
    // is left to the teardown pass over m_Made.
    EXPECT_EQ(0, ListsHolding(TransformOf(root)));
    // The roots of the scene being activated are those that appear now.
    Manager().PushActivatingScene(next);
    // While a scene is pushed it answers as the active one, although it is still loading and
    // SetActiveScene was not called.
    EXPECT_EQ(next, Manager().GetActiveScene());
    GameObject& late = Make("late");
    EXPECT_EQ(next, TransformOf(late).GetScene());
    EXPECT_EQ(next, Manager().PopActivatingScene());
    Manager().DropLoadingScenes();
    EXPECT_EQ(0u, Manager().GetSceneCount());
}

// The callbacks are plain functions with no state of their own, so their log lives at namespace
// scope and must be cleared by the test.
std::vector<std::string> s_UnloadsHeard;
void HearUnloadFirst(int handle)
{
    s_UnloadsHeard.push_back("first " + std::to_string(handle));
}
// The user data given at registration arrives as the first argument and must point to a
// null-terminated string that outlives the registration.
void HearUnloadNamed(void* name, int handle)
{
    // The scene is still listed while it is told.
    const bool listed = GetRuntimeSceneManager().GetSceneByHandle(handle) != nullptr;
    s_UnloadsHeard.push_back(std::string(static_cast<const char*>(name)) + " " + std::to_string(handle) +
                             (listed ? " listed" : " gone"));
}

TEST_F(SceneManagerTest, EveryRegistrantOfTheSceneUnloadedListHearsAnUnloadAfterTheScripts)
{
    SceneRecord* kept = LoadedScene("kept");
    SceneRecord* unloaded = LoadedScene("unloaded");
    const std::string handle = std::to_string(unloaded->GetHandle());
    const std::string keptHandle = std::to_string(kept->GetHandle());
    CallbackArray1<int>& list = GetGlobalCallbackTable().sceneUnloaded;
    list.Register(&HearUnloadFirst);
    // A writable array converts to the void pointer that the list takes. The same address is
    // needed again to unregister this entry.
    char second[] = "second";
    list.Register(&HearUnloadNamed, second);
    s_UnloadsHeard.clear();
    m_Calls.clear();
    EXPECT_TRUE(Manager().UnloadScene(unloaded));
    // Releasing the world after a single load tells them of every loaded scene too.
    Manager().ReleaseUnloadedScenes();
    // Both entries are removed before the test returns, because the array is local and teardown
    // releases scenes again.
    list.Unregister(&HearUnloadNamed, second);
    list.Unregister(&HearUnloadFirst);
    // Two scenes times two registrants give four entries. For one scene both registrants are told
    // before the next scene is reported.
    EXPECT_EQ((std::vector<std::string>{"first " + handle, "second " + handle + " listed", "first " + keptHandle,
                                        "second " + keptHandle + " listed"}),
              s_UnloadsHeard);
    EXPECT_EQ((std::vector<std::string>{"unloaded " + handle, "unloaded " + keptHandle}), m_Calls)
        << "the manager's own entry tells scripts";
}

TEST_F(SceneManagerTest, TheEmptySceneIsLoadedActiveAndNameless)
{
    ASSERT_TRUE(Manager().CreateEmptySceneAndActivate());
    SceneRecord* scene = Manager().GetActiveScene();
    ASSERT_NE(nullptr, scene);
    EXPECT_TRUE(scene->IsLoaded());
    EXPECT_TRUE(scene->GetName().empty());
    EXPECT_EQ(-1, scene->GetBuildIndex());
    // The empty scene's objects use a different memory label from the kMemSceneLoad given to
    // scenes created for loading.
    EXPECT_EQ(kMemSceneManager, scene->GetObjectMemoryLabel());
}
} // namespace
