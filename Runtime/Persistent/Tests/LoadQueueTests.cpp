#include "Runtime/Persistent/LoadQueues.h"

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Stand-ins carrying the names of higher-layer classes the kind rules know, so that batches of
// several kinds can be built here. Each records its after-load and consistency calls.
namespace LoadQueueTest
{
// One recorded call. For a "check" entry, mode and destroyForbidden are just the fillers 0 and
// false, so only "awake" entries say anything through them.
struct Call
{
    int32_t instanceId;
    std::string what;
    int32_t mode;
    bool destroyForbidden;
};
std::vector<Call> s_Calls;
// An after-load call of this id deletes the object of s_DeleteTarget.
int32_t s_DeleteOnAwake = 0;
int32_t s_DeleteTarget = 0;

// Neither override calls the one in Base, so the tests see the queue's calls without the
// after-load work of the base class.
template <typename Base> class Recording : public Base
{
public:
    Recording(MemoryLabel label, ObjectCreationMode mode) : Base(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        // Recorded before the delete below, with the destroy-forbidden state sampled while the
        // queue is making the call.
        s_Calls.push_back({this->GetInstanceID(), "awake", mode, IsImmediateDestroyForbidden()});
        if (this->GetInstanceID() == s_DeleteOnAwake)
            Object::Delete(Object::IDToPointer(s_DeleteTarget));
    }
    void CheckConsistency() override { s_Calls.push_back({this->GetInstanceID(), "check", 0, false}); }
};

// The declaration macro gets Base rather than Recording<Base>, since the template in between is
// not registered as a class.
#define LOAD_QUEUE_TEST_CLASS(Name, Base, id)                                                                          \
    class Name : public Recording<Base>                                                                                \
    {                                                                                                                  \
        VIREL_DECLARE_OBJECT_CLASS(Name, Base)                                                                         \
        static constexpr int32_t kPersistentTypeID = id;                                                               \
        Name(MemoryLabel label, ObjectCreationMode mode) : Recording<Base>(label, mode) {}                             \
    };

// Material, Texture and QueueProbeAsset share one base, as do MonoBehaviour and
// QueueProbeComponent, so a difference in kind within such a group cannot come from the base
// class.
LOAD_QUEUE_TEST_CLASS(MonoBehaviour, Virel::Component, 93811)
LOAD_QUEUE_TEST_CLASS(Material, NamedObject, 93815)
LOAD_QUEUE_TEST_CLASS(Texture, NamedObject, 93817)
LOAD_QUEUE_TEST_CLASS(QueueProbeComponent, Virel::Component, 93819)
LOAD_QUEUE_TEST_CLASS(QueueProbeAsset, NamedObject, 93820)
LOAD_QUEUE_TEST_CLASS(QueueProbeManager, GlobalGameManager, 93821)

VIREL_IMPLEMENT_OBJECT_CLASS(MonoBehaviour, "", MonoBehaviour::kPersistentTypeID)
VIREL_IMPLEMENT_OBJECT_CLASS(Material, "", Material::kPersistentTypeID)
VIREL_IMPLEMENT_OBJECT_CLASS(Texture, "", Texture::kPersistentTypeID)
VIREL_IMPLEMENT_OBJECT_CLASS(QueueProbeComponent, "", QueueProbeComponent::kPersistentTypeID)
VIREL_IMPLEMENT_OBJECT_CLASS(QueueProbeAsset, "", QueueProbeAsset::kPersistentTypeID)
VIREL_IMPLEMENT_OBJECT_CLASS(QueueProbeManager, "", QueueProbeManager::kPersistentTypeID)

void RegisterTestClasses(TypeRegistry& registry)
{
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    if (registry.FindByPersistentId(MonoBehaviour::kPersistentTypeID) != nullptr)
        return;
    MonoBehaviour::RegisterClassType(registry);
    Material::RegisterClassType(registry);
    Texture::RegisterClassType(registry);
    QueueProbeComponent::RegisterClassType(registry);
    QueueProbeAsset::RegisterClassType(registry);
    QueueProbeManager::RegisterClassType(registry);
}

// The execution-order table's stand-in: forced kinds and script orders by class and id.
const TypeRecord* s_ForcedType = nullptr;
int32_t s_ForcedKind = kPostLoadKindCount;
std::vector<std::pair<int32_t, int32_t>> s_ExecutionOrders;

// kPostLoadKindCount means "not forced" and leaves the class to the queue's own rules. The match
// is on the exact type record, so a derived class would not be forced along with its base.
int32_t ForcedKind(const TypeRecord& type)
{
    return &type == s_ForcedType ? s_ForcedKind : kPostLoadKindCount;
}

// Ids without an entry get 0. Lower values run earlier: -100 goes before 0.
int32_t ExecutionOrder(int32_t instanceId, const TypeRecord&)
{
    for (const std::pair<int32_t, int32_t>& entry : s_ExecutionOrders)
        if (entry.first == instanceId)
            return entry.second;
    return 0;
}

// Lives at namespace scope so that the address given to SetPostLoadOrderHooks stays valid for as
// long as the hooks are installed.
const PostLoadOrderHooks kOrderHooks = {ForcedKind, ExecutionOrder};

class PostLoadQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here leaves SetUp at once, and gtest then skips the test body but
        // still runs TearDown.
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(&RegisterTestClasses), nullptr);
        s_Calls.clear();
        s_DeleteOnAwake = 0;
        s_DeleteTarget = 0;
        s_ForcedType = nullptr;
        s_ForcedKind = kPostLoadKindCount;
        s_ExecutionOrders.clear();
        SetPostLoadOrderHooks(&kOrderHooks);
    }
    void TearDown() override
    {
        // The hooks are global to the process, so they are removed before other tests can run with
        // them.
        SetPostLoadOrderHooks(nullptr);
        // Objects are looked up by id because a test may already have deleted one, and a stored
        // pointer would then dangle.
        for (int32_t id : m_Made)
            Object::Delete(Object::IDToPointer(id));
    }

    // Registered objects with the given ids (0: a fresh id).
    template <typename T> T* Make(int32_t instanceId = 0)
    {
        T* object = Object::Produce<T>(instanceId);
        // An ASSERT macro needs a function returning void, so a failure is only noted here and the
        // caller receives the null.
        EXPECT_NE(object, nullptr);
        if (object != nullptr)
            m_Made.push_back(object->GetInstanceID());
        return object;
    }

    std::vector<int32_t> AwakeOrder() const
    {
        std::vector<int32_t> ids;
        for (const Call& call : s_Calls)
            if (call.what == "awake")
                ids.push_back(call.instanceId);
        return ids;
    }

    std::vector<int32_t> m_Made;
};

// Objects are added out of order on purpose. Expected are the manager -208, the forced game object
// -212, the textures -210 and -206, the material -204 and the script -202. The later texture is
// added first, so only sorting by ascending id puts -210 ahead of -206.
TEST_F(PostLoadQueueTest, AfterLoadRunsKindByKindThenByInstanceId)
{
    MonoBehaviour* script = Make<MonoBehaviour>(-202);
    Material* material = Make<Material>(-204);
    Texture* laterTexture = Make<Texture>(-206);
    Texture* earlierTexture = Make<Texture>(-210);
    QueueProbeManager* manager = Make<QueueProbeManager>(-208);
    // Stands for the game object: the execution-order table moves it to kind 1.
    QueueProbeAsset* gameObjectLike = Make<QueueProbeAsset>(-212);
    s_ForcedType = QueueProbeAsset::GetTypeStatic();
    s_ForcedKind = kPostLoadGameObjects;

    PostLoadQueue queue(kMemTempAlloc);
    for (Object* object : std::vector<Object*>{script, material, laterTexture, gameObjectLike, earlierTexture, manager})
        queue.Add(object);
    queue.Add(nullptr);
    // Six, not seven: the null is not counted.
    EXPECT_EQ(queue.GetCount(), 6u);
    EXPECT_EQ(queue.GetKindItems(kPostLoadTextures).size(), 2u);

    const bool before = IsImmediateDestroyForbidden();
    queue.AwakeFromLoadAll();
    EXPECT_EQ(AwakeOrder(), (std::vector<int32_t>{-208, -212, -210, -206, -204, -202}));
    for (const Call& call : s_Calls)
    {
        EXPECT_EQ(call.mode, kDidLoadThreaded);
        // Immediate destruction is forbidden only during the after-load of the game object kind,
        // here -212.
        EXPECT_EQ(call.destroyForbidden, call.instanceId == -212) << call.instanceId;
    }
    EXPECT_EQ(IsImmediateDestroyForbidden(), before);
}

// The killer is added last but runs first, as its kind precedes those of the other two. The victim
// is therefore still waiting in the queue when it is deleted, and must leave no call behind.
TEST_F(PostLoadQueueTest, AnObjectDestroyedByAnEarlierAfterLoadIsSkipped)
{
    QueueProbeAsset* killer = Make<QueueProbeAsset>();
    QueueProbeComponent* victim = Make<QueueProbeComponent>();
    MonoBehaviour* survivor = Make<MonoBehaviour>();
    s_DeleteOnAwake = killer->GetInstanceID();
    s_DeleteTarget = victim->GetInstanceID();

    PostLoadQueue queue(kMemTempAlloc);
    queue.Add(survivor);
    queue.Add(victim);
    queue.Add(killer);
    queue.AwakeFromLoadAll();
    EXPECT_EQ(AwakeOrder(), (std::vector<int32_t>{killer->GetInstanceID(), survivor->GetInstanceID()}));
    EXPECT_EQ(Object::IDToPointer(s_DeleteTarget), nullptr);
}

TEST_F(PostLoadQueueTest, RegisterAllMakesUnregisteredObjectsFindable)
{
    const TypeRecord* type = QueueProbeAsset::GetTypeStatic();
    std::vector<Object*> objects;
    for (int32_t id : {-302, -304})
    {
        // Created with the non-main-thread mode, the object exists but cannot be found by its id
        // until RegisterAll runs.
        Object* object = Object::CreateByType(type, type, id, kMemBaseObject, kCreateObjectFromNonMainThread);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        objects.push_back(object);
        m_Made.push_back(id);
    }
    PostLoadQueue queue(kMemTempAlloc);
    for (Object* object : objects)
        queue.Add(object);
    queue.RegisterAll();
    for (Object* object : objects)
    {
        EXPECT_EQ(Object::IDToPointer(object->GetInstanceID()), object);
        EXPECT_TRUE(object->IsDerivedFrom(type));
    }
}

// Each object's check comes just before its own after-load. Script -24 has order -100 and leads;
// -22 and -26 tie at 0 and keep the order they were added, where ascending ids would put -26
// first.
TEST_F(PostLoadQueueTest, WithChecksOrdersScriptsByExecutionOrderAndChecksFirst)
{
    // -2 is the instance-id map's deleted key, so the ids sit a little lower.
    MonoBehaviour* first = Make<MonoBehaviour>(-22);
    MonoBehaviour* second = Make<MonoBehaviour>(-24);
    MonoBehaviour* third = Make<MonoBehaviour>(-26);
    s_ExecutionOrders = {{-22, 0}, {-24, -100}, {-26, 0}};
    QueueProbeAsset* asset = Make<QueueProbeAsset>(-8);
    // Stands for a transform, so that its check comes before every after-load.
    Material* transformLike = Make<Material>(-10);
    s_ForcedType = Material::GetTypeStatic();
    s_ForcedKind = kPostLoadTransforms;

    PostLoadQueue queue(kMemTempAlloc);
    for (Object* object : std::vector<Object*>{first, asset, second, third, transformLike})
        queue.Add(object);
    queue.AwakeFromLoadWithChecks(kActivateAwakeFromLoad, true);

    std::vector<std::string> calls;
    for (const Call& call : s_Calls)
        calls.push_back(call.what + std::to_string(call.instanceId));
    const std::vector<std::string> expected = {"check-10", "awake-10", "check-8",  "awake-8",  "check-24",
                                               "awake-24", "check-22", "awake-22", "check-26", "awake-26"};
    EXPECT_EQ(calls, expected);
    for (const Call& call : s_Calls)
    {
        if (call.what == "awake")
        {
            EXPECT_EQ(call.mode, kActivateAwakeFromLoad);
        }
    }

    s_Calls.clear();
    // The same queue runs again, so the first run must not have emptied it.
    queue.AwakeFromLoadWithChecks(kDefaultAwakeFromLoad, false);
    EXPECT_EQ(AwakeOrder(), (std::vector<int32_t>{-10, -8, -24, -22, -26}));
    // Five calls for five objects: with false, no check is made.
    EXPECT_EQ(s_Calls.size(), 5u);
}
} // namespace LoadQueueTest
