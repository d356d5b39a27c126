/*
 * Exercises immediate, script-driven, batched and shutdown destruction of objects, and checks
 * order, thread and refusal messages. Probe classes write a record from their callbacks and
 * destructors into one locked list, each stamped with the thread it ran on. Tests empty that list
 * with TakeRecords, or with Drain when the deletion thread must finish first, and compare the
 * text. The fixture swaps in its own component requirement table and needs the deletion thread
 * running at the start of each test.
 */
#include "Runtime/Player/ObjectDestruction.h"

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/Tests/DestructionTestClasses.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

namespace destructiontest
{
VIREL_IMPLEMENT_OBJECT_CLASS(DeletionProbe, "", 94000)
VIREL_IMPLEMENT_OBJECT_CLASS(ProbeComponent, "", 94001)
VIREL_IMPLEMENT_OBJECT_CLASS(DestroyTestCamera, "", 94002)
VIREL_IMPLEMENT_OBJECT_CLASS(DestroyTestLayer, "", 94003)

namespace
{
// Guards s_Records, since probes are destroyed on the main thread in some tests and on the
// deletion thread in others.
std::mutex s_RecordLock;
// Stays null until the first record, so TakeRecords has to treat null as an empty list.
std::vector<Record>* s_Records = nullptr;

std::string ThreadName()
{
    // One more than the longest name, for the terminator. The zero fill leaves an empty string if
    // the name can't be read.
    char name[kMaxThreadNameLength + 1] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}
} // namespace

void AddRecord(const std::string& what)
{
    std::lock_guard<std::mutex> lock(s_RecordLock);
    if (s_Records == nullptr)
        s_Records = new std::vector<Record>();
    // The thread is noted at the moment of the call, so a record made in a destructor shows where
    // the object was freed.
    s_Records->push_back(Record{what, CurrentThread::IsMainThread(), ThreadName()});
}

std::vector<Record> TakeRecords()
{
    std::lock_guard<std::mutex> lock(s_RecordLock);
    std::vector<Record> records;
    // Swapping hands over the records and leaves the shared list allocated but empty, so the next
    // call gives just what came after this one.
    if (s_Records != nullptr)
        records.swap(*s_Records);
    return records;
}

DeletionProbe::~DeletionProbe()
{
    AddRecord("deleted " + std::to_string(tag));
}

ProbeComponent::~ProbeComponent()
{
    AddRecord("deleted " + std::to_string(tag));
}

void ProbeComponent::Deactivate(DeactivateOperation operation)
{
    // The operation goes into the text as its number: destroying a single component gives
    // "deactivate 5 1" for tag 5, and destroying a whole game object gives "deactivate 1 2" for
    // tag 1.
    AddRecord("deactivate " + std::to_string(tag) + " " + std::to_string(static_cast<int>(operation)));
    // The hook runs in the middle of deactivation, after the record is written. Tests use it to
    // try a destruction at a moment when it must be refused.
    if (onDeactivate != nullptr)
        onDeactivate(*this);
}

void ProbeComponent::WillDestroyComponent()
{
    AddRecord("will destroy " + std::to_string(tag));
}
} // namespace destructiontest

void RegisterDestructionTestClasses(TypeRegistry& registry)
{
    using namespace destructiontest;
    DeletionProbe::RegisterClassType(registry);
    ProbeComponent::RegisterClassType(registry);
    DestroyTestCamera::RegisterClassType(registry);
    DestroyTestLayer::RegisterClassType(registry);
}

namespace
{
using namespace destructiontest;

// The first type of a row needs the second: adding a DestroyTestLayer brings a DestroyTestCamera
// with it, and the camera can't be removed while the layer is there.
const ComponentRequirementRow kRows[] = {
    {DestroyTestLayer::GetTypeStatic(), DestroyTestCamera::GetTypeStatic()},
};

ComponentRequirementRows TestRows()
{
    // The count has to be kept equal to the number of rows in kRows.
    return ComponentRequirementRows{kRows, 1};
}

// Drops the thread details so that a whole sequence can be compared in one expectation.
std::vector<std::string> What(const std::vector<Record>& records)
{
    std::vector<std::string> what;
    for (const Record& record : records)
        what.push_back(record.what);
    return what;
}

std::string DeletionThreadName()
{
    char name[kMaxThreadNameLength + 1];
    // "BatchDeleteObjects" has 18 characters, more than the 15 Linux keeps for a thread name, so
    // the expected name is cut the same way before it is compared with what pthread reports.
    TruncateThreadName("BatchDeleteObjects", name);
    return name;
}

class DestructionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(IsBatchDeleteThreadRunning());
        // The table is global to the process, so the earlier accessor is kept for TearDown to put
        // back.
        m_PreviousRows = GetBuiltinComponentRequirementRows();
        SetBuiltinComponentRequirementRows(&TestRows);
        // Throws away records left over from before the test.
        TakeRecords();
    }
    void TearDown() override
    {
        // Newest first. An id whose object the test has already destroyed looks up as null, so
        // DestroyObjectImmediate must accept null here.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            DestroyObjectImmediate(Object::IDToPointer(*it));
        // Everything handed to the deletion thread is gone once it stops.
        StopBatchDeleteThread();
        // Restarted because SetUp of the next test asserts that the thread is running.
        StartBatchDeleteThread();
        SetBuiltinComponentRequirementRows(m_PreviousRows);
        TakeRecords();
    }

    // Destroys everything committed so far and gives the records.
    std::vector<Record> Drain()
    {
        // Stopping the thread is the way to wait for it: the records are complete once it has
        // ended, and the restart leaves the fixture as it was.
        StopBatchDeleteThread();
        StartBatchDeleteThread();
        return TakeRecords();
    }

    // Makes a game object with a transform and, if probeTag isn't 0, a probe with that tag. Only
    // roots are noted for TearDown, because a child is destroyed with its root; a test that turns
    // a child into a root has to add it to m_Made itself.
    GameObject& Make(const char* name, GameObject* parent = nullptr, int probeTag = 0)
    {
        GameObject* go = CreateGameObject(name, {"Transform"});
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>(), kSetParentKeepLocal);
        else
            m_Made.push_back(go->GetInstanceID());
        if (probeTag != 0)
            static_cast<ProbeComponent*>(AddComponent(*go, ProbeComponent::GetTypeStatic()))->tag = probeTag;
        return *go;
    }

    // Ids rather than pointers, so that an object destroyed by the test can still be looked up
    // without touching freed memory.
    std::vector<int32_t> m_Made;
    ComponentRequirementRowsAccessor m_PreviousRows = nullptr;
};

TEST_F(DestructionTest, BatchesOfIdsAreUnregisteredAtOnceAndFreedOnTheDeletionThreadInOrder)
{
    std::vector<int32_t> ids;
    // 596 probes plus one extra id after each of 150, 300 and 450 make 599; the 0 added below
    // brings the list to 600. The extras are -3, the first probe's id again, and -3.
    for (int i = 1; i <= 596; ++i)
    {
        DeletionProbe* probe = Object::Produce<DeletionProbe>();
        probe->tag = i;
        ids.push_back(probe->GetInstanceID());
        // Ids of nothing loaded, and one object named twice, give entries the thread skips.
        if (i % 150 == 0)
            ids.push_back(i == 300 ? ids.front() : -3);
    }
    ASSERT_EQ(599u, ids.size());
    ids.push_back(0);
    // The counter isn't reset between tests, so only the difference is compared.
    const uint64_t batches = GetCommittedDeleteBatchCount();
    BatchDeleteObjects(ids.data(), ids.size());
    EXPECT_EQ(3u, GetCommittedDeleteBatchCount() - batches);
    // Checked before Drain: the ids must stop resolving by the time BatchDeleteObjects returns,
    // whether or not the thread has freed the memory yet.
    for (int32_t id : ids)
        EXPECT_EQ(nullptr, Object::IDToPointer(id));

    const std::vector<Record> records = Drain();
    // The repeated id must not free its probe twice, and the three ids of nothing add no record,
    // so 600 ids give 596 deletions.
    ASSERT_EQ(596u, records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ("deleted " + std::to_string(i + 1), records[i].what);
        EXPECT_FALSE(records[i].onMainThread);
        EXPECT_EQ(DeletionThreadName(), records[i].threadName);
    }
}

TEST_F(DestructionTest, AnEmptyBatchNeitherStopsTheThreadNorFreesAnything)
{
    DeleteBatch batch;
    // Asking for no room gives a batch of capacity 0, and ending it must be harmless; the probes
    // below would show a thread that had stopped.
    BeginDeleteBatch(batch, 0);
    EXPECT_EQ(0, batch.capacity);
    EndDeleteBatch(batch);
    BatchDeleteObjects(nullptr, 0);
    // A batch filled in part: the rest of its room is skipped.
    BeginDeleteBatch(batch, 5);
    ASSERT_EQ(5, batch.capacity);
    DeletionProbe* probe = Object::Produce<DeletionProbe>();
    probe->tag = 7;
    batch.objects[0] = probe;
    // Only the first of the five slots is set, and filled tells EndDeleteBatch how far to read.
    batch.filled = 1;
    EndDeleteBatch(batch);
    // Ending a batch resets its capacity, which marks it as holding no room any more.
    EXPECT_EQ(0, batch.capacity);

    // The thread is still there to take the next batch.
    DeletionProbe* later = Object::Produce<DeletionProbe>();
    later->tag = 8;
    const int32_t laterId = later->GetInstanceID();
    BatchDeleteObjects(&laterId, 1);
    const std::vector<Record> records = Drain();
    ASSERT_EQ((std::vector<std::string>{"deleted 7", "deleted 8"}), What(records));
    EXPECT_EQ(DeletionThreadName(), records[1].threadName);
}

TEST_F(DestructionTest, WithoutTheThreadBatchesAreFreedAtOnce)
{
    StopBatchDeleteThread();
    EXPECT_FALSE(IsBatchDeleteThreadRunning());
    DeletionProbe* probe = Object::Produce<DeletionProbe>();
    probe->tag = 3;
    const int32_t id = probe->GetInstanceID();
    BatchDeleteObjects(&id, 1);
    // TakeRecords is enough, and Drain would be wrong here: with no thread to wait for, the probe
    // must already be gone when BatchDeleteObjects returns.
    const std::vector<Record> records = TakeRecords();
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(records[0].onMainThread);
    StartBatchDeleteThread();
}

TEST_F(DestructionTest, AHierarchyGoesInPostOrderBatchesAfterItsCallbacks)
{
    // 200 game objects with a transform and a probe each: 600 objects.
    GameObject& keeper = Make("keeper");
    GameObject& root = Make("root", &keeper, 1);
    GameObject* branch = &root;
    // Even nodes hang under the root and each odd node under the even one before it: 2 and 4 are
    // children of the root, 3 is under 2 and 5 under 4. Node 200 has no child.
    for (int i = 2; i <= 200; ++i)
        branch = &Make("node", i % 2 == 0 ? &root : branch, i);
    ASSERT_EQ(1u, keeper.QueryComponent<Transform>()->GetChildCount());
    const int32_t rootId = root.GetInstanceID();
    TakeRecords();
    const uint64_t batches = GetCommittedDeleteBatchCount();
    DestroyObjectImmediate(&root);
    // The 600 objects go out in three batches; the keeper stays and isn't counted among them.
    EXPECT_EQ(3u, GetCommittedDeleteBatchCount() - batches);
    EXPECT_EQ(nullptr, Object::IDToPointer(rootId));
    EXPECT_EQ(0u, keeper.QueryComponent<Transform>()->GetChildCount());

    const std::vector<Record> records = Drain();
    // On the main thread: every probe deactivated, then told, parents first; then the
    // destructors on the deletion thread, children before their parents.
    std::vector<std::string> mainThread;
    std::vector<int> deleted;
    for (const Record& record : records)
    {
        if (record.onMainThread)
            mainThread.push_back(record.what);
        else
        {
            EXPECT_EQ(DeletionThreadName(), record.threadName);
            // "deleted " is eight characters long, so the tag starts at index 8: "deleted 42"
            // gives 42.
            deleted.push_back(std::stoi(record.what.substr(8)));
        }
    }
    // Two records for each of the 200 probes. Transforms and game objects leave none.
    ASSERT_EQ(400u, mainThread.size());
    // Index 199 is the last of the 200 deactivations, and it belongs to the root. The second pass
    // starts at index 200, again with the root, but this time as its first entry.
    EXPECT_EQ("deactivate 1 2", mainThread[199]);
    EXPECT_EQ("will destroy 1", mainThread[200]);
    EXPECT_EQ("will destroy 2", mainThread[201]);
    EXPECT_EQ("will destroy 3", mainThread[202]);
    std::vector<int> postOrder;
    // Builds 3, 2, 5, 4 and so on up to 199, 198, then 200 alone, since 201 was never made. The
    // root follows last.
    for (int node = 2; node <= 200; node += 2)
    {
        if (node + 1 <= 200)
            postOrder.push_back(node + 1);
        postOrder.push_back(node);
    }
    postOrder.push_back(1);
    EXPECT_EQ(postOrder, deleted);
}

TEST_F(DestructionTest, AComponentIsDeactivatedToldAndRemovedBeforeItIsDeleted)
{
    GameObject& go = Make("target", nullptr, 5);
    Virel::Component* probe = go.QueryComponent<ProbeComponent>();
    TakeRecords();
    DestroyObjectImmediate(probe);
    // Only the transform is left.
    EXPECT_EQ(1u, go.GetComponentCount());
    // Read without Drain, so the deletion itself must be finished when DestroyObjectImmediate
    // returns, not handed over for later.
    EXPECT_EQ((std::vector<std::string>{"deactivate 5 1", "will destroy 5", "deleted 5"}), What(TakeRecords()));

    // Detached components are only told.
    ProbeComponent* loose = Object::Produce<ProbeComponent>();
    loose->tag = 6;
    DestroyObjectImmediate(loose);
    EXPECT_EQ((std::vector<std::string>{"will destroy 6", "deleted 6"}), What(TakeRecords()));
    // Any other object is deleted at once, through the script road as well.
    DeletionProbe* other = Object::Produce<DeletionProbe>();
    other->tag = 9;
    DestroyObjectFromScript(other, false);
    EXPECT_EQ((std::vector<std::string>{"deleted 9"}), What(TakeRecords()));
}

TEST_F(DestructionTest, RefusedDestructionsAreLoggedAndKeepTheObject)
{
    GameObject& go = Make("target");
    // Only the layer is asked for; the camera queried next was added through the requirement row.
    ASSERT_NE(nullptr, AddComponent(go, DestroyTestLayer::GetTypeStatic()));
    Virel::Component* camera = go.QueryComponent<DestroyTestCamera>();
    GameObject& ui = Make("ui");
    ASSERT_NE(nullptr, AddComponent(ui, UI::RectTransform::GetTypeStatic()));
    GameObject& locked = Make("locked");
    locked.SetHideFlags(kHideFlagDontDestroy);
    ::AssetBundle* bundle = Object::Produce<::AssetBundle>();
    const int32_t bundleId = bundle->GetInstanceID();

    struct Case
    {
        Object* object;
        void (*destroy)(Object*);
        const char* message;
    };
    // Brings both ways of destroying to the one signature that Case stores.
    auto immediate = [](Object* object) { DestroyObjectImmediate(object); };
    auto fromScript = [](Object* object) { DestroyObjectFromScript(object, false); };
    const Case cases[] = {
        {go.QueryComponent<Transform>(), immediate,
         "Can't destroy Transform component of 'target'. If you want to destroy the game object, please call "
         "'Destroy' on the game object instead. Destroying the transform component is not allowed."},
        {ui.QueryComponent<Transform>(), immediate,
         "Can't destroy RectTransform component of 'ui'. If you want to destroy the game object, please call "
         "'Destroy' on the game object instead. Destroying the RectTransform component is not allowed."},
        {camera, immediate, "Can't remove DestroyTestCamera because DestroyTestLayer depends on it"},
        {bundle, immediate,
         "Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an AssetBundle."},
        {&locked, fromScript, "Destroying object \"locked\" is not allowed at this time."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Taken before the attempt, because the object could not be read afterwards if the refusal
        // failed. Looking the id up then shows that the same object is still registered.
        const int32_t id = c.object->GetInstanceID();
        ConsoleCapture capture;
        c.destroy(c.object);
        EXPECT_EQ(1, capture.Count(c.message)) << capture.Text();
        EXPECT_EQ(c.object, Object::IDToPointer(id));
    }

    {
        // While physics or animation callbacks run, the two forms of the message.
        const bool previous = SetImmediateDestroyForbidden(true);
        ConsoleCapture capture;
        // Passing true ignores the dependency of the layer on the camera, so the refusal can only
        // come from the forbidden state.
        DestroyObjectImmediate(camera, true);
        DestroyObjectImmediate(&go);
        SetImmediateDestroyForbidden(previous);
        EXPECT_EQ(1, capture.Count("Destroying components immediately is not permitted during physics trigger/contact, "
                                   "animation event callbacks or OnValidate. You must use Destroy instead."));
        EXPECT_EQ(1, capture.Count("Destroying GameObjects immediately is not permitted during physics "
                                   "trigger/contact, animation event callbacks or OnValidate. You must use Destroy "
                                   "instead."));
        // Transform, camera and layer are all still there.
        EXPECT_EQ(3u, go.GetComponentCount());
    }

    // Ignoring the dependencies lets the camera go; the layer stays.
    DestroyObjectImmediate(camera, true);
    EXPECT_EQ(nullptr, go.QueryComponent<DestroyTestCamera>());
    EXPECT_NE(nullptr, go.QueryComponent<DestroyTestLayer>());
    // Undoes what would hinder cleaning up: the flag is taken off before TearDown destroys the
    // game object, and the bundle, which isn't in m_Made and refuses the normal way, is deleted
    // directly.
    locked.SetHideFlags(0);
    Object::Delete(Object::IDToPointer(bundleId));
}

TEST_F(DestructionTest, ObjectsInTheMiddleOfActivationAreNotDestroyed)
{
    GameObject& parent = Make("parent");
    GameObject& child = Make("child", &parent, 1);
    GameObject& sibling = Make("sibling", &parent);
    struct Case
    {
        void (*action)(ProbeComponent&);
        const char* message;
    };
    // The actions are plain function pointers and can't capture, so the sibling reaches them
    // through a static.
    static GameObject* s_Sibling = nullptr;
    s_Sibling = &sibling;
    // The hook on the child's probe runs while the parent is switched off. The three actions aim
    // at the probe itself, at its game object, and at a sibling that is only affected through the
    // shared parent.
    const Case cases[] = {
        {[](ProbeComponent& self) { DestroyObjectImmediate(&self); },
         "Cannot destroy Component while GameObject is being activated or deactivated."},
        {[](ProbeComponent& self) { DestroyObjectImmediate(self.GetGameObjectPtr()); },
         "Cannot destroy GameObject while it is being activated or deactivated."},
        {[](ProbeComponent&) { DestroyObjectImmediate(s_Sibling); },
         "Cannot destroy GameObject while it's parent is being activated or deactivated."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ProbeComponent* probe = child.QueryComponent<ProbeComponent>();
        probe->onDeactivate = c.action;
        ConsoleCapture capture;
        parent.SetActive(false);
        // The hook is cleared before the parent is switched on again, so that it doesn't fire when
        // TearDown deactivates the probe. Switching on gives the next case a fresh deactivation.
        probe->onDeactivate = nullptr;
        parent.SetActive(true);
        EXPECT_EQ(1, capture.Count(c.message)) << capture.Text();
        EXPECT_EQ(probe, child.QueryComponent<ProbeComponent>());
        // Both children must still be attached, which also covers the sibling of the last case.
        EXPECT_EQ(2u, parent.QueryComponent<Transform>()->GetChildCount());
    }
}

TEST_F(DestructionTest, ASubtreeInTheMiddleOfDeactivationLeavesItsDestroyedParentAsARoot)
{
    GameObject& top = Make("top", nullptr, 1);
    GameObject& middle = Make("middle", &top, 2);
    GameObject& busy = Make("busy", &middle, 3);
    GameObject& below = Make("below", &busy, 4);
    const int32_t topId = top.GetInstanceID();
    const int32_t middleId = middle.GetInstanceID();
    // Lets the hook, which can't capture, find the top of the tree.
    static int32_t s_TopId = 0;
    s_TopId = topId;
    // While "busy" is being deactivated, one of its components destroys the top of the tree.
    busy.QueryComponent<ProbeComponent>()->onDeactivate = [](ProbeComponent& self)
    {
        // Cleared first, so that a later deactivation of this probe doesn't start the destruction
        // again.
        self.onDeactivate = nullptr;
        DestroyObjectImmediate(Object::IDToPointer(s_TopId));
    };
    ConsoleCapture capture;
    // The chain is top, middle, busy, below. Destroying the top from inside this call takes top
    // and middle, is refused once at busy, and so never gets to below.
    busy.SetActive(false);
    EXPECT_EQ(1, capture.Count("Cannot destroy GameObject while it is being activated or deactivated."))
        << capture.Text();
    EXPECT_EQ(nullptr, Object::IDToPointer(topId));
    EXPECT_EQ(nullptr, Object::IDToPointer(middleId));

    // The busy subtree survives whole, as a root that refers to nothing destroyed.
    Transform* busyTransform = busy.QueryComponent<Transform>();
    EXPECT_EQ(nullptr, busyTransform->GetParent());
    ASSERT_EQ(1u, busyTransform->GetChildCount());
    EXPECT_EQ(below.QueryComponent<Transform>(), busyTransform->GetChild(0));
    EXPECT_FALSE(busy.IsBeingDestroyed());
    EXPECT_NE(nullptr, busy.QueryComponent<ProbeComponent>());
    // Made as a child, so Make didn't note it. Now that it is a root, TearDown has to destroy it,
    // and below goes with it.
    m_Made.push_back(busy.GetInstanceID());
    const std::vector<Record> records = Drain();
    std::vector<std::string> deleted;
    // Only destructor records from the deletion thread count here; tags 3 and 4 must be missing,
    // and middle comes before its parent.
    for (const Record& record : records)
        if (!record.onMainThread)
            deleted.push_back(record.what);
    EXPECT_EQ((std::vector<std::string>{"deleted 2", "deleted 1"}), deleted);
}
// Counts at the time of the call, so a callback that records it shows how far the shutdown has
// come.
std::string ObjectCount()
{
    return std::to_string(Object::GetRegisteredObjectCount());
}

// Expects scene probes 2 and 3 to be told first, then the kept probe 1, then the loose probe 4 to
// be deleted on the main thread, with no object left at the end. Deactivation records are left
// out, and the two threads are compared separately because their relative order isn't fixed. The
// result goes to stderr, which is where the death test looks for its pattern.
TEST(DestructionAtShutdown, SceneRootsGoFirstThenTheKeptOnesThenEveryObject)
{
    // This style runs the test program anew for the child. A plain fork would copy only the
    // calling thread, and the deletion thread would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: the passes take down every object of the engine the tests run in.
    EXPECT_EXIT(
        {
            GameObject* kept = CreateGameObject("kept", {"Transform"});
            static_cast<ProbeComponent*>(AddComponent(*kept, ProbeComponent::GetTypeStatic()))->tag = 1;
            // Kept across scene loads.
            kept->SetHideFlags(1u << 2);
            GameObject* scene = CreateGameObject("scene", {"Transform"});
            static_cast<ProbeComponent*>(AddComponent(*scene, ProbeComponent::GetTypeStatic()))->tag = 2;
            GameObject* child = CreateGameObject("child", {"Transform"});
            static_cast<ProbeComponent*>(AddComponent(*child, ProbeComponent::GetTypeStatic()))->tag = 3;
            child->QueryComponent<Transform>()->SetParent(scene->QueryComponent<Transform>());
            DeletionProbe* loose = Object::Produce<DeletionProbe>();
            loose->tag = 4;
            // Each list notes how many objects are left when it runs.
            ShutdownDestructionCallbacks& lists = GetShutdownDestructionCallbacks();
            lists.beforeObjectsDestroyed.Register([] { AddRecord("before " + ObjectCount()); });
            lists.releaseRenderResources.Register([] { AddRecord("render resources " + ObjectCount()); });
            lists.afterSceneObjectsDestroyed.Register([] { AddRecord("scene objects gone " + ObjectCount()); });
            lists.afterAllObjectsDestroyed.Register([] { AddRecord("all gone " + ObjectCount()); });
            TakeRecords();
            DestroyAllObjectsAtShutdown();
            StopBatchDeleteThread();
            // Each thread's records in order; between the two threads there is none.
            std::string mainThread;
            std::string deletionThread;
            for (const Record& record : TakeRecords())
                if (record.what.rfind("deactivate", 0) != 0)
                    (record.onMainThread ? mainThread : deletionThread) += record.what + ",";
            std::fprintf(stderr, "objects %d, main: %s deletion thread: %s\n",
                         static_cast<int>(Object::GetRegisteredObjectCount()), mainThread.c_str(),
                         deletionThread.c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "objects 0, main: before [1-9][0-9]*,will destroy 2,will destroy 3,will destroy 1,render resources [1-9][0-9]*,"
        "deleted 4,scene objects gone [0-9]*,all gone 0, deletion thread: deleted 3,deleted 2,deleted 1,");
}
} // namespace
