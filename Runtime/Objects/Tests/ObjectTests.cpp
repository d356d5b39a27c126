/*
 * Exercises the life of engine objects: creation by class, instance ids and their map, typed
 * references, event callbacks, script handles and teardown, partly with several threads at work.
 * The fixture registers four small classes in the engine's registry, and a test must delete the
 * objects it registers, because TearDown compares the registered count with the one SetUp took.
 * The test classes report resets, cleanups and destructions through shared counters. File loading,
 * scripting and console output are replaced by fakes that tests install as function tables or
 * hooks and TearDown removes.
 */
#include "Runtime/Objects/Object.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Atomic because objects are also destroyed on worker threads. TestDerived has no counter of its
// own; its destruction is counted once, by the TestBase destructor.
std::atomic<int> s_Destructed(0);
std::atomic<int> s_Resets(0);
std::atomic<int> s_Cleanups(0);
int32_t s_IdSeenInCleanup = 0;
bool s_RegisteredDuringCleanup = false;

class TestBase : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(TestBase, EditorExtension)
    TestBase(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    ~TestBase() override { s_Destructed.fetch_add(1); }
    void Reset() override { s_Resets.fetch_add(1); }
    // Samples two facts that depend on the order of teardown: the object must still know its id
    // here, while the id map must no longer lead to it.
    void MainThreadCleanup() override
    {
        s_Cleanups.fetch_add(1);
        s_IdSeenInCleanup = GetInstanceID();
        s_RegisteredDuringCleanup = Object::IDToPointer(GetInstanceID()) == this;
    }
};

class TestDerived : public TestBase
{
    VIREL_DECLARE_OBJECT_CLASS(TestDerived, TestBase)
    TestDerived(MemoryLabel label, ObjectCreationMode mode) : TestBase(label, mode) {}
    // A non-zero default shows that the factory ran the real constructor and did not just hand out
    // memory.
    int32_t payload = 42;
};

class TestOther : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(TestOther, EditorExtension)
    TestOther(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

class TestAbstract : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(TestAbstract, EditorExtension)
    TestAbstract(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

// The string becomes the type record's classNamespace and the number its persistent id, the value
// that Produce and FindByPersistentId take.
VIREL_IMPLEMENT_OBJECT_CLASS(TestBase, "", 91000)
VIREL_IMPLEMENT_OBJECT_CLASS(TestDerived, "Tests", 91001)
VIREL_IMPLEMENT_OBJECT_CLASS(TestOther, "", 91002)
VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(TestAbstract, "", 91003)

Object* FailingFactory(MemoryLabel, ObjectCreationMode)
{
    // Plays a factory that cannot build its object, so that creation has to pass the null on and
    // register nothing.
    return nullptr;
}

std::vector<std::string> s_Logged;
// Stores each console message as finished text. A message longer than 1023 characters is cut,
// since vsnprintf never writes past the buffer.
bool CaptureLog(int, const char* format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    s_Logged.push_back(text);
    return false;
}

// Registers the test classes with the engine's registry once and numbers the classes again
// before every test (other suites may renumber the shared records in registries of their own).
class ObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry = GetTypeRegistry();
        ASSERT_NE(nullptr, registry);
        // The registry outlives a single test, so the presence of the first test class shows that
        // the whole group was registered earlier.
        if (registry->FindByPersistentId(91000) == nullptr)
        {
            RegisterObjectModelClasses(*registry);
            TestBase::RegisterClassType(*registry);
            TestDerived::RegisterClassType(*registry);
            TestOther::RegisterClassType(*registry);
            TestAbstract::RegisterClassType(*registry);
        }
        registry->InitializeRuntimeTypes();
        // Taken before the test body creates anything; TearDown expects to find exactly this count
        // again.
        m_CountBefore = Object::GetRegisteredObjectCount();
        s_Destructed = 0;
        s_Resets = 0;
        s_Cleanups = 0;
    }
    void TearDown() override
    {
        // The three installations are global. If they stayed, objects of the next test would call
        // into this test's fakes.
        SetPersistentObjectHooks(nullptr);
        SetManagedHandleFunctions(nullptr);
        SetConsoleHook(nullptr);
        EXPECT_EQ(m_CountBefore, Object::GetRegisteredObjectCount()) << "a test left objects registered";
    }

    size_t m_CountBefore = 0;
};

TEST_F(ObjectTest, InstanceIdSitsAtByteOffset8AndFlagsStartUnregistered)
{
    TestBase object(kMemBaseObject, kCreateObjectDefault);
    EXPECT_EQ(0, object.GetInstanceID());
    // An object that was never registered has ones in bits 21 to 31 of the flags word, with the
    // label's value below them. Registration is what gives it a real type index.
    EXPECT_EQ(0xffe00000u | static_cast<uint32_t>(kMemBaseObject), object.GetFlagsWord());
    EXPECT_EQ(kMemBaseObject, object.GetMemoryLabel());
    EXPECT_EQ(Object::kUnregisteredRuntimeType, object.GetRuntimeTypeIndex());
    EXPECT_FALSE(object.GetManagedHandle().HasHandle());

    object.SetInstanceID(0x12345678);
    int32_t atOffset8 = 0;
    // Copying raw bytes tests the layout itself, apart from what the getter returns, and memcpy
    // does so without breaking the aliasing rules.
    std::memcpy(&atOffset8, reinterpret_cast<const char*>(&object) + 8, sizeof(atOffset8));
    EXPECT_EQ(0x12345678, atOffset8);
}

TEST_F(ObjectTest, FlagsWordKeepsItsBitRanges)
{
    TestBase object(kMemManager, kCreateObjectDefault);
    object.SetHideFlags(0xffu);
    // Hide flags have seven bits, so 0xff is stored as 0x7f. The eighth bit has to be dropped, or
    // it would spill into a neighbouring field of the same word.
    EXPECT_EQ(0x7fu, object.GetHideFlags());
    object.SetIsPersistent(true);
    EXPECT_TRUE(object.IsPersistent());
    EXPECT_EQ(kMemManager, object.GetMemoryLabel());
    // Bits 11 and 12 must stay clear although the fields around them were just written.
    EXPECT_EQ(0u, object.GetFlagsWord() & (3u << 11));
    object.SetIsPersistent(false);
    object.SetHideFlags(0);
    // With both fields back to zero the word must equal its starting value, which shows that
    // neither setter left a trace in other bits.
    EXPECT_EQ(0xffe00000u | static_cast<uint32_t>(kMemManager), object.GetFlagsWord());
}

TEST_F(ObjectTest, RuntimeIdsStartAtMinus12AndStepDownBy2)
{
    // A counter of its own gives exact values. The engine's shared counter has already moved on
    // with earlier objects, so below only sign, evenness and step can be checked.
    InstanceIdCounter fresh;
    EXPECT_EQ(-12, fresh.Next());
    EXPECT_EQ(-14, fresh.Next());
    EXPECT_EQ(-16, fresh.Next());

    const int32_t a = Object::NewInstanceId();
    const int32_t b = Object::NewInstanceId();
    EXPECT_LE(a, -12);
    EXPECT_EQ(0, a % 2);
    EXPECT_EQ(a - 2, b);
    EXPECT_EQ(nullptr, Object::IDToPointer(a)) << "NewInstanceId registers nothing";
}

TEST_F(ObjectTest, ConcurrentIdAllocationNeverRepeatsAnId)
{
    const int kThreads = 4;
    const int kPerThread = 5000;
    // The outer vector gets its full size before the threads start and each thread appends only to
    // its own list, so the lists need no lock.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&ids, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                    ids[t].push_back(Object::NewInstanceId());
            });
    for (std::thread& thread : threads)
        thread.join();
    std::set<int32_t> all;
    for (const std::vector<int32_t>& list : ids)
        for (int32_t id : list)
        {
            EXPECT_TRUE(id < 0 && id % 2 == 0) << id;
            all.insert(id);
        }
    // The set drops duplicates, so one repeated id would leave fewer than 4 * 5000 = 20000
    // entries.
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), all.size());
}

TEST_F(ObjectTest, ProduceByClassIdRegistersAndDeleteUnregisters)
{
    // The class is chosen by persistent id. The 0 is the instance id and asks for a fresh run-time
    // id, which is why a negative even number is expected below.
    Object* object = Object::Produce(91001, 0, kMemManager);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(TestDerived::GetTypeStatic(), object->GetType());
    EXPECT_STREQ("TestDerived", object->GetClassName());
    EXPECT_STREQ("Tests", object->GetType()->classNamespace);
    EXPECT_EQ(static_cast<int32_t>(sizeof(TestDerived)), object->GetType()->size);
    EXPECT_EQ(42, static_cast<TestDerived*>(object)->payload);
    EXPECT_EQ(kMemManager, object->GetMemoryLabel());
    EXPECT_EQ(TestDerived::GetTypeStatic()->runtimeTypeIndex, object->GetRuntimeTypeIndex());
    EXPECT_EQ(TestDerived::GetTypeStatic(), GetTypeRegistry()->GetRuntimeType(object->GetRuntimeTypeIndex()));
    EXPECT_TRUE(object->Is<TestBase>());
    EXPECT_TRUE(object->Is<EditorExtension>());
    EXPECT_TRUE(object->Is<Object>());
    EXPECT_FALSE(object->Is<TestOther>());

    const int32_t id = object->GetInstanceID();
    EXPECT_LT(id, 0);
    EXPECT_EQ(0, id % 2);
    EXPECT_EQ(object, Object::IDToPointer(id));
    EXPECT_EQ(m_CountBefore + 1, Object::GetRegisteredObjectCount());
    // Many ids at once answer as one at a time: 0 and an unknown id give null.
    const int32_t ids[] = {id, 0, id - 123456, id};
    // Slots 1 and 2 start non-null and slot 3 starts null, the opposite of what is expected, so a
    // slot the call failed to write would show.
    Object* found[4] = {object, object, object, nullptr};
    Object::IDsToPointers(ids, 4, found);
    EXPECT_EQ(object, found[0]);
    EXPECT_EQ(nullptr, found[1]);
    EXPECT_EQ(nullptr, found[2]);
    EXPECT_EQ(object, found[3]);

    // Registering leaves the unregistration stamp alone; deleting changes it.
    const uint64_t stamp = Object::GetUnregistrationStamp();
    Object* other = Object::Produce(91001, 0, kMemManager);
    EXPECT_EQ(stamp, Object::GetUnregistrationStamp());
    DestroySingleObject(other);
    EXPECT_NE(stamp, Object::GetUnregistrationStamp());
    // Deleting the other object counted too; starting again from zero makes the checks below speak
    // of this object alone.
    s_Destructed = 0;
    s_Cleanups = 0;

    DestroySingleObject(object);
    EXPECT_EQ(1, s_Destructed.load());
    EXPECT_EQ(1, s_Cleanups.load());
    EXPECT_EQ(id, s_IdSeenInCleanup) << "the id is cleared only after the cleanup slot";
    EXPECT_FALSE(s_RegisteredDuringCleanup) << "the id leaves the map before the cleanup slot";
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}

TEST_F(ObjectTest, CreationWithoutAnInstantiableClassGivesNull)
{
    // Works on a copy of the record, so the shared TestOther record keeps its working factory for
    // the other tests.
    TypeRecord failing = *TestOther::GetTypeStatic();
    failing.factory = FailingFactory;
    const TypeRecord* placeholder = GetTypeRegistry()->FindOrCreateUnregistered(91999);

    struct Case
    {
        const char* what;
        Object* result;
    };
    // The creation calls run while this array is being filled; the loop afterwards only looks at
    // the results.
    const Case cases[] = {
        {"unknown class id", Object::Produce(91998)},
        {"abstract class", Object::Produce(91003)},
        {"abstract root", Object::Produce(0)},
        {"class id -1", Object::Produce(-1)},
        {"placeholder record",
         Object::CreateByType(Object::GetTypeStatic(), placeholder, 0, kMemBaseObject, kCreateObjectDefault)},
        {"null record",
         Object::CreateByType(Object::GetTypeStatic(), nullptr, 0, kMemBaseObject, kCreateObjectDefault)},
        {"factory returning null",
         Object::CreateByType(Object::GetTypeStatic(), &failing, 0, kMemBaseObject, kCreateObjectDefault)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nullptr, c.result) << c.what;
    // A null result is not enough: a failed creation must also leave no entry in the id map.
    EXPECT_EQ(m_CountBefore, Object::GetRegisteredObjectCount());
}

TEST_F(ObjectTest, ObjectOutsideTheRequestedRangeIsResetDeletedAndNotReturned)
{
    // The first argument is the range the caller accepts, the second the class to build.
    // TestDerived descends from TestBase and not from TestOther, so the object is really
    // constructed, then reset and deleted, which explains one reset and one destruction.
    Object* object = Object::CreateByType(TestOther::GetTypeStatic(), TestDerived::GetTypeStatic(), 0, kMemBaseObject,
                                          kCreateObjectDefault);
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(1, s_Resets.load());
    EXPECT_EQ(1, s_Destructed.load());
    EXPECT_EQ(m_CountBefore, Object::GetRegisteredObjectCount());

    // Here the requested class and the built class are the same, so the object is returned and the
    // reset count stays at 1 from the call above.
    TestBase* typed = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(1, s_Resets.load()) << "an object of the requested range is not reset";
    Object::Delete(typed);
}

TEST_F(ObjectTest, GivenInstanceIdsRegisterByCreationMode)
{
    // A file id with the default mode is registered at once.
    Object* fromFile = Object::CreateByType(Object::GetTypeStatic(), TestBase::GetTypeStatic(), 1001, kMemBaseObject,
                                            kCreateObjectDefault);
    ASSERT_NE(nullptr, fromFile);
    EXPECT_EQ(1001, fromFile->GetInstanceID());
    EXPECT_EQ(fromFile, Object::IDToPointer(1001));

    // Loading threads create without registering; the hand-over registers later.
    Object* loaded = Object::CreateByType(Object::GetTypeStatic(), TestBase::GetTypeStatic(), 1002, kMemBaseObject,
                                          kCreateObjectFromNonMainThread);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(1002, loaded->GetInstanceID());
    // The type index is already set at creation in this mode; what is still missing is the entry
    // in the id map.
    EXPECT_EQ(TestBase::GetTypeStatic()->runtimeTypeIndex, loaded->GetRuntimeTypeIndex());
    EXPECT_EQ(nullptr, Object::IDToPointer(1002));
    // Registration of a loaded object changes shared state, so the caller holds the creation lock
    // around it.
    LockObjectCreation();
    Object::SetTypeAndRegister(loaded);
    UnlockObjectCreation();
    EXPECT_EQ(loaded, Object::IDToPointer(1002));

    // The no-lock mode with no id takes a run-time id.
    LockObjectCreation();
    // This mode leaves locking to the caller, who already holds the creation lock here.
    Object* noLock = Object::CreateByType(Object::GetTypeStatic(), TestOther::GetTypeStatic(), 0, kMemBaseObject,
                                          kCreateObjectDefaultNoLock);
    UnlockObjectCreation();
    ASSERT_NE(nullptr, noLock);
    EXPECT_LT(noLock->GetInstanceID(), 0);
    EXPECT_EQ(noLock, Object::IDToPointer(noLock->GetInstanceID()));

    // Ids of registered objects are replaced by 0 in place and the others keep their position.
    // 1001, 1002 and the run-time id are registered and become 0, the 0 stays 0, and 1003 and
    // -99998 belong to no object and survive.
    int32_t ids[] = {1001, 0, 1003, 1002, noLock->GetInstanceID(), -99998};
    Object::ClearIdsAlreadyLoaded(ids, 6);
    const int32_t expected[] = {0, 0, 1003, 0, 0, -99998};
    EXPECT_TRUE(std::equal(ids, ids + 6, expected));

    Object::Delete(fromFile);
    Object::Delete(loaded);
    Object::Delete(noLock);
}

TEST_F(ObjectTest, DuplicateIdKeepsTheFirstObjectEvenWhenTheSecondIsDeleted)
{
    // With a null range no class is turned away, so creation depends on the given type record
    // alone.
    Object* first =
        Object::CreateByType(nullptr, TestBase::GetTypeStatic(), 2001, kMemBaseObject, kCreateObjectDefault);
    s_Logged.clear();
    SetConsoleHook(CaptureLog);
    // The clash does not make creation fail: a second object comes back, but the map goes on
    // leading to the first.
    Object* second =
        Object::CreateByType(nullptr, TestBase::GetTypeStatic(), 2001, kMemBaseObject, kCreateObjectDefault);
    SetConsoleHook(nullptr);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(first, Object::IDToPointer(2001));
    // Exactly one message is expected, so a clash is neither silent nor reported twice.
    ASSERT_EQ(1u, s_Logged.size());
    EXPECT_NE(std::string::npos, s_Logged[0].find("Instance id 2001 is already registered")) << s_Logged[0];

    // The second object never held the id, so deleting it must not unregister the first.
    Object::Delete(second);
    EXPECT_EQ(first, Object::IDToPointer(2001));
    Object::Delete(first);
    EXPECT_EQ(nullptr, Object::IDToPointer(2001));
}

TEST_F(ObjectTest, ReferencesResolveOnlyToObjectsOfTheirClass)
{
    TestDerived* derived = Object::Produce<TestDerived>();
    TestOther* other = Object::Produce<TestOther>();
    ASSERT_NE(nullptr, derived);
    ASSERT_NE(nullptr, other);

    EXPECT_EQ(nullptr, PPtr<Object>::Resolve(0));
    EXPECT_EQ(nullptr, PPtr<Object>().Get());
    // A reference holds an id and looks the object up on use. A base class reference accepts a
    // derived object, so both Object and TestBase find it.
    EXPECT_EQ(derived, PPtr<Object>(derived->GetInstanceID()).Get());
    EXPECT_EQ(derived, PPtr<TestBase>(derived->GetInstanceID()).Get());
    EXPECT_EQ(derived, static_cast<TestBase*>(PPtr<TestBase>(derived)));
    EXPECT_EQ(42, PPtr<TestDerived>(derived)->payload);
    // The id is registered, yet the object is a TestOther, so a TestBase reference gives null
    // instead of a wrongly typed pointer.
    EXPECT_EQ(nullptr, PPtr<TestBase>(other->GetInstanceID()).Get());
    EXPECT_EQ(nullptr, PPtr<TestBase>(-99998).Get());
    EXPECT_TRUE(PPtr<TestBase>(derived) == PPtr<TestBase>(derived->GetInstanceID()));

    // The id has to be copied first, since the object cannot be asked after its deletion. The
    // stale reference must then resolve to null.
    const int32_t id = derived->GetInstanceID();
    Object::Delete(derived);
    Object::Delete(other);
    EXPECT_EQ(nullptr, PPtr<TestBase>(id).Get());
}

// Stands in for the persistent manager. Each special id is known to one function only, so an
// answer shows which hook was asked: 5000 can be loaded, 5001 is being loaded and 5002 is merely
// loadable. The lists record the ids that were requested or forgotten, in order.
struct FakePersistentManager
{
    static std::vector<int32_t> s_Loads;
    static std::vector<int32_t> s_Forgotten;
    static Object* s_Object;

    static Object* Load(int32_t id)
    {
        s_Loads.push_back(id);
        return id == 5000 ? s_Object : nullptr;
    }
    static void MakeUnpersistent(int32_t id) { s_Forgotten.push_back(id); }
    static Object* BeingLoaded(int32_t id) { return id == 5001 ? s_Object : nullptr; }
    static bool Loadable(int32_t id) { return id == 5002; }
};
std::vector<int32_t> FakePersistentManager::s_Loads;
std::vector<int32_t> FakePersistentManager::s_Forgotten;
Object* FakePersistentManager::s_Object = nullptr;

TEST_F(ObjectTest, FileIdsLoadOnDemandAndRunTimeIdsNever)
{
    // Lives on the stack and is never registered, so a lookup can return it only by way of a hook.
    TestBase standIn(kMemBaseObject, kCreateObjectDefault);
    FakePersistentManager::s_Object = &standIn;
    FakePersistentManager::s_Loads.clear();
    static const PersistentObjectHooks hooks = {nullptr, FakePersistentManager::Load, nullptr,
                                                FakePersistentManager::BeingLoaded, FakePersistentManager::Loadable};
    // The table is installed by address, and being static it outlives the test body, so it is
    // still valid until TearDown removes it.
    SetPersistentObjectHooks(&hooks);

    EXPECT_EQ(&standIn, PPtr<Object>::Resolve(5000));
    EXPECT_EQ(nullptr, PPtr<Object>::Resolve(-5000));
    EXPECT_EQ(nullptr, PPtr<Object>::Resolve(0));
    EXPECT_EQ(nullptr, Object::LoadByInstanceId(4999));
    // Only positive ids reach the load hook. Resolving -5000 and 0 leaves no entry, while 4999 is
    // recorded although its load gives null.
    EXPECT_EQ(std::vector<int32_t>({5000, 4999}), FakePersistentManager::s_Loads);

    EXPECT_EQ(&standIn, Object::FindIfLoadedOrLoading(5001, 1));
    // An id that could be loaded is not yet loaded or loading, so this query gives null, while
    // IsObjectAvailable below says yes to the same id.
    EXPECT_EQ(nullptr, Object::FindIfLoadedOrLoading(5002, 1));
    EXPECT_TRUE(Object::IsObjectAvailable(5002));
    EXPECT_FALSE(Object::IsObjectAvailable(5003));
    EXPECT_FALSE(Object::IsObjectAvailable(0));

    TestBase* registered = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, registered);
    EXPECT_TRUE(Object::IsObjectAvailable(registered->GetInstanceID()));
    // None of the fakes returns this object, so the answer must come from the id map.
    EXPECT_EQ(registered, Object::FindIfLoadedOrLoading(registered->GetInstanceID(), 1));
    EXPECT_EQ(registered, Object::ResolveWithThreadedLoad(registered->GetInstanceID(), false));
    Object::Delete(registered);
}

TEST_F(ObjectTest, DeletingAPersistentObjectTellsThePersistentManager)
{
    FakePersistentManager::s_Forgotten.clear();
    static const PersistentObjectHooks hooks = {FakePersistentManager::MakeUnpersistent, nullptr, nullptr, nullptr,
                                                nullptr};
    SetPersistentObjectHooks(&hooks);

    Object* persistent =
        Object::CreateByType(nullptr, TestBase::GetTypeStatic(), 3001, kMemBaseObject, kCreateObjectDefault);
    Object* transient = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, persistent);
    ASSERT_NE(nullptr, transient);
    // The object with id 3001 is marked persistent and the other is not, so the hook must hear of
    // exactly one deletion.
    persistent->SetIsPersistent(true);
    Object::Delete(persistent);
    Object::Delete(transient);
    EXPECT_EQ(std::vector<int32_t>({3001}), FakePersistentManager::s_Forgotten);
}

// Passed as user data to the callbacks, which add their calls here in order. Matching also uses
// its address, so two logs make two distinct registrations of one callback.
struct EventLog
{
    std::vector<std::string> calls;
    Object* removeFrom = nullptr;
    void* removeUserData = nullptr;
    int32_t idSeen = 0;
    bool registeredWhenNotified = false;
};

void RecordEvent(void* userData, Object* object, int kind)
{
    EventLog* log = static_cast<EventLog*>(userData);
    log->calls.push_back("record " + std::to_string(kind));
    // Read inside the callback, because whether the object still has its id and its map entry at
    // that moment is the point being tested.
    log->idSeen = object->GetInstanceID();
    log->registeredWhenNotified = Object::IDToPointer(object->GetInstanceID()) == object;
}

void RemoverEvent(void* userData, Object* object, int kind);

void OtherEvent(void* userData, Object*, int kind)
{
    static_cast<EventLog*>(userData)->calls.push_back("other " + std::to_string(kind));
}

void RemoverEvent(void* userData, Object* object, int kind)
{
    EventLog* log = static_cast<EventLog*>(userData);
    log->calls.push_back("remover " + std::to_string(kind));
    // Unlinks another entry while the list is being walked. The walk must neither call the removed
    // entry nor lose the ones behind it.
    Object::RemoveEventCallback(object, OtherEvent, log);
}

TEST_F(ObjectTest, DestroyNotificationSkipsEntriesRemovedDuringTheWalk)
{
    EventLog log;
    TestBase* object = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, object);
    // Entries are prepended, so the walk meets them as remover, other, record.
    Object::AddEventCallback(object, RecordEvent, &log);
    Object::AddEventCallback(object, OtherEvent, &log);
    Object::AddEventCallback(object, RemoverEvent, &log);
    EXPECT_TRUE(Object::HasEventCallback(object, OtherEvent, &log));
    // The callback alone is not enough for a match; the user data must be equal too.
    EXPECT_FALSE(Object::HasEventCallback(object, OtherEvent, nullptr));

    const int32_t id = object->GetInstanceID();
    Object::Delete(object);
    // Deletion sends kind 2. The remover runs first and takes out OtherEvent, the next in line, so
    // the walk goes on to RecordEvent and no "other 2" appears.
    EXPECT_EQ(std::vector<std::string>({"remover 2", "record 2"}), log.calls);
    EXPECT_EQ(id, log.idSeen);
    // Callbacks run before the object leaves the id map, so they can still look it up by id.
    EXPECT_TRUE(log.registeredWhenNotified);
}

TEST_F(ObjectTest, EventCallbacksAreMatchedByCallbackAndUserData)
{
    EventLog a, b;
    TestBase* object = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, object);
    // One function registered with two different user data pointers makes two independent entries.
    Object::AddEventCallback(object, OtherEvent, &a);
    Object::AddEventCallback(object, OtherEvent, &b);
    Object::RemoveEventCallback(object, OtherEvent, nullptr); // no match: nothing changes
    Object::RemoveEventCallback(object, RecordEvent, &a);     // no match either
    Object::RemoveEventCallback(object, OtherEvent, &a);
    EXPECT_FALSE(Object::HasEventCallback(object, OtherEvent, &a));
    EXPECT_TRUE(Object::HasEventCallback(object, OtherEvent, &b));

    // The kind is handed through unchanged and notifying keeps the entries, so b receives 7, then
    // 9, then 2 on deletion. Log a was removed earlier and stays empty.
    Object::NotifyEventCallbacks(object, 7);
    Object::NotifyEventCallbacks(object, 9);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(std::vector<std::string>({"other 7", "other 9"}), b.calls);
    Object::Delete(object);
    EXPECT_EQ(std::vector<std::string>({"other 7", "other 9", "other 2"}), b.calls);
}

// A scripting bridge with a single handle, 77. It remembers the wrapper it was given, the wrapper
// that was cleared and the number of frees.
struct FakeScripting
{
    static void* s_Acquired;
    static void* s_Cleared;
    static int s_Releases;
    static int32_t NewHandle(void* managed, bool weak)
    {
        // The cached wrapper must be held by a strong handle; a request for a weak one fails the
        // test here.
        EXPECT_FALSE(weak);
        s_Acquired = managed;
        return 77;
    }
    static void FreeHandle(int32_t handle)
    {
        EXPECT_EQ(77, handle);
        ++s_Releases;
    }
    static void* Target(int32_t handle) { return handle == 77 ? s_Acquired : nullptr; }
    static void Clear(void* wrapper) { s_Cleared = wrapper; }
};
void* FakeScripting::s_Acquired = nullptr;
void* FakeScripting::s_Cleared = nullptr;
int FakeScripting::s_Releases = 0;

TEST_F(ObjectTest, DeleteReleasesTheScriptWrapper)
{
    static const ManagedHandleFunctions functions = {FakeScripting::NewHandle, FakeScripting::FreeHandle,
                                                     FakeScripting::Target, FakeScripting::Clear};
    SetManagedHandleFunctions(&functions);
    FakeScripting::s_Releases = 0;
    FakeScripting::s_Cleared = nullptr;
    // Only the address of this variable matters: it serves as an opaque wrapper pointer that the
    // fakes store and compare but never read through.
    int wrapper = 0;

    TestBase* object = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, object);
    object->SetCachedScriptingObject(&wrapper);
    EXPECT_EQ(&wrapper, FakeScripting::s_Acquired);
    EXPECT_TRUE(object->GetManagedHandle().HasHandle());

    Object::Delete(object);
    // Deletion does two separate things: it clears the wrapper, so that script code no longer
    // refers to the object, and it frees the handle exactly once.
    EXPECT_EQ(&wrapper, FakeScripting::s_Cleared);
    EXPECT_EQ(1, FakeScripting::s_Releases);
}

// A handle table of the kind the scripting bridge installs: slot i holds its target until the
// target is "collected" (weak slots only) or the slot is freed.
struct FakeHandleTable
{
    static constexpr int kSlots = 4;
    static void* s_Targets[kSlots];
    static bool s_Weak[kSlots];
    static int s_Used;
    static int s_Freed;
    static int32_t NewHandle(void* managed, bool weak)
    {
        s_Targets[s_Used] = managed;
        s_Weak[s_Used] = weak;
        // Handles are slot numbers and the first one is 0, so a record must not take 0 to mean
        // that it has no handle. Slots are not used again after a free.
        return s_Used++;
    }
    static void FreeHandle(int32_t handle)
    {
        s_Targets[handle] = nullptr;
        ++s_Freed;
    }
    static void* Target(int32_t handle) { return s_Targets[handle]; }
    // Plays a garbage collection: targets of weak slots vanish, while strong slots keep theirs.
    static void CollectWeak()
    {
        for (int i = 0; i < s_Used; ++i)
            if (s_Weak[i])
                s_Targets[i] = nullptr;
    }
};
void* FakeHandleTable::s_Targets[kSlots] = {};
bool FakeHandleTable::s_Weak[kSlots] = {};
int FakeHandleTable::s_Used = 0;
int FakeHandleTable::s_Freed = 0;

TEST_F(ObjectTest, HandleRecordsGoThroughTheInstalledFunctionsAndStayEmptyWithout)
{
    int first = 0;
    int second = 0;
    // The casts only produce distinct addresses. Handles pass them around as opaque pointers, and
    // nothing reads through them.
    OzmirtObject* firstObject = reinterpret_cast<OzmirtObject*>(&first);
    OzmirtObject* secondObject = reinterpret_cast<OzmirtObject*>(&second);

    ManagedHandle record;
    // No functions are installed at this point, so acquiring leaves the record unset, and
    // resolving or releasing it has no effect.
    record.AcquireStrong(firstObject);
    EXPECT_FALSE(record.HasHandle());
    EXPECT_EQ(kManagedHandleUnset, record.m_Mode);
    EXPECT_EQ(nullptr, record.Resolve());
    record.Release();
    EXPECT_FALSE(record.HasHandle());

    static const ManagedHandleFunctions functions = {FakeHandleTable::NewHandle, FakeHandleTable::FreeHandle,
                                                     FakeHandleTable::Target, FakeScripting::Clear};
    SetManagedHandleFunctions(&functions);
    ManagedHandle strong;
    ManagedHandle weak;
    ManagedHandle none;
    strong.AcquireStrong(firstObject);
    weak.Acquire(secondObject, kManagedHandleWeak);
    // A null object takes no slot in the table, so only the strong and the weak record raise
    // s_Used, to 2.
    none.Acquire(nullptr, kManagedHandleStrong);
    EXPECT_EQ(2, FakeHandleTable::s_Used) << "a null object takes no handle";
    EXPECT_FALSE(none.HasHandle());
    EXPECT_EQ(nullptr, none.Resolve());
    EXPECT_EQ(firstObject, strong.Resolve());
    EXPECT_EQ(nullptr, weak.m_Object) << "a weak record keeps no pointer";
    EXPECT_EQ(secondObject, weak.Resolve());
    EXPECT_EQ(firstObject, ManagedHandle::GetTarget(strong.m_Handle));

    FakeHandleTable::CollectWeak();
    // The weak record looks its target up through the table each time, so it sees the collection
    // at once and gives null.
    EXPECT_EQ(nullptr, weak.Resolve());
    EXPECT_EQ(firstObject, strong.Resolve());

    strong.Release();
    weak.Release();
    none.Release();
    // Three releases make two frees, because the record that never took a handle must not pass one
    // to the table.
    EXPECT_EQ(2, FakeHandleTable::s_Freed);
    EXPECT_EQ(kManagedHandleUnset, strong.m_Mode);
    EXPECT_EQ(nullptr, strong.Resolve());
    // The no-handle value is also accepted by the static lookup and gives null.
    EXPECT_EQ(nullptr, ManagedHandle::GetTarget(ManagedHandle::kNoHandle));
}

TEST_F(ObjectTest, CollectsObjectsOfATypeRangeSorted)
{
    std::vector<Object*> made;
    for (int i = 0; i < 3; ++i)
    {
        made.push_back(Object::Produce<TestDerived>());
        made.push_back(Object::Produce<TestBase>());
        made.push_back(Object::Produce<TestOther>());
    }
    dynamic_array<Object*> objects;
    Object::CollectObjectsOfType(TestBase::GetTypeStatic(), objects, true);
    // Derived classes belong to the range: three rounds make 3 TestDerived and 3 TestBase objects,
    // so 6, and the 3 TestOther objects are left out.
    ASSERT_EQ(6u, objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        EXPECT_TRUE(objects[i]->Is<TestBase>());
        if (i > 0)
        {
            // Run-time ids count downwards, so ascending order is the reverse of creation order. A
            // list in creation order would fail here.
            EXPECT_LT(objects[i - 1]->GetInstanceID(), objects[i]->GetInstanceID());
        }
    }

    dynamic_array<int32_t> ids;
    // Nothing derives from TestDerived, so this range holds that one class and yields 3 ids.
    Object::CollectInstanceIdsOfType(TestDerived::GetTypeStatic(), ids, true);
    ASSERT_EQ(3u, ids.size());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (int32_t id : ids)
        EXPECT_EQ(TestDerived::GetTypeStatic(), Object::IDToPointer(id)->GetType());

    for (Object* object : made)
        Object::Delete(object);
}

TEST_F(ObjectTest, BatchedDestroyFreesOnAnotherThreadAfterTheMainThreadUnregistered)
{
    TestBase* object = Object::Produce<TestBase>();
    ASSERT_NE(nullptr, object);
    const int32_t id = object->GetInstanceID();
    // An asset unloaded this way can be read from its file again: its location stays.
    object->SetIsPersistent(true);
    // First half of a split deletion. It takes the object out of the map and runs the cleanup slot
    // on this thread, but leaves the memory and the destructor for later.
    Object::UnregisterForBatchedDestroy(object);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    EXPECT_TRUE(object->IsPersistent());
    EXPECT_EQ(1, s_Cleanups.load());
    EXPECT_EQ(0, s_Destructed.load());

    // The second half may run on any thread, as it no longer touches the map. The join makes sure
    // that the destructor has finished before its counter is read.
    std::thread deleter([object] { Object::DestroyBatched(object); });
    deleter.join();
    EXPECT_EQ(1, s_Destructed.load());
}

TEST_F(ObjectTest, LibraryClassesRegisterWithTheirPersistentIds)
{
    const TypeRegistry& registry = *GetTypeRegistry();
    const TypeRecord* editorExtension = registry.FindByPersistentId(18);
    // Compares the record's address: the registry must hold the class's own static record, not a
    // copy of it.
    ASSERT_EQ(EditorExtension::GetTypeStatic(), editorExtension);
    EXPECT_STREQ("EditorExtension", editorExtension->className);
    EXPECT_EQ(1, editorExtension->isAbstract);
    EXPECT_EQ(Object::GetTypeStatic(), editorExtension->base);
    EXPECT_TRUE(editorExtension->IsDerivedFrom(Object::GetTypeStatic()));
    const TypeRecord* named = registry.FindByName("NamedObject");
    ASSERT_NE(nullptr, named);
    EXPECT_EQ(130, named->persistentTypeID);
    EXPECT_TRUE(named->IsDerivedFrom(editorExtension));
    EXPECT_EQ(nullptr, Object::Produce(130)) << "abstract";
}

TEST_F(ObjectTest, ImmediateDestroyFlagReturnsThePreviousValue)
{
    EXPECT_FALSE(IsImmediateDestroyForbidden());
    // The setter returns the old value so that a caller can restore it. The flag is global, so the
    // last call has to leave it false for the tests that follow.
    EXPECT_FALSE(SetImmediateDestroyForbidden(true));
    EXPECT_TRUE(IsImmediateDestroyForbidden());
    EXPECT_TRUE(SetImmediateDestroyForbidden(false));
    EXPECT_FALSE(IsImmediateDestroyForbidden());
}

TEST_F(ObjectTest, InstanceIdMapKeepsItsUpFrontSizeAfterErasures)
{
    std::vector<Object*> made;
    for (int i = 0; i < 200; ++i)
        made.push_back(Object::Produce<TestOther>());
    for (Object* object : made)
        Object::Delete(object);
    // One more insertion after the 200 erasures matters, because a hash table that shrinks lazily
    // would do so on an insert, not on an erase.
    Object* after = Object::Produce<TestOther>();
    EXPECT_EQ(131072u, GetInstanceIdMapBucketCount());
    Object::Delete(after);
}

// Other threads create and destroy objects while the main thread keeps looking ids up; the
// lookups must always find the main thread's own objects and never see a half-changed table.
TEST_F(ObjectTest, MainThreadLookupsAreSafeWhileOtherThreadsCreateAndDestroy)
{
    // These objects stay registered during the whole run, so each lookup of their ids has one
    // right answer. They are of class TestOther, whose destructor does not touch the destruction
    // counter.
    const int kKept = 64;
    std::vector<Object*> kept;
    for (int i = 0; i < kKept; ++i)
        kept.push_back(Object::Produce<TestOther>());

    const int kThreads = 3;
    const int kRounds = 400;
    std::atomic<int> running(kThreads);
    std::atomic<int> madeByWorkers(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
    {
        // The lambda captures the counters by reference, so the threads must be joined before
        // these locals go out of scope.
        workers.emplace_back(
            [&]
            {
                std::vector<Object*> batch;
                for (int round = 0; round < kRounds; ++round)
                {
                    for (int i = 0; i < 8; ++i)
                    {
                        Object* object = Object::Produce(91001);
                        // A failed creation is skipped here and shows up later, when the total
                        // falls short.
                        if (object != nullptr)
                        {
                            batch.push_back(object);
                            madeByWorkers.fetch_add(1);
                        }
                    }
                    for (Object* object : batch)
                        DestroySingleObject(object);
                    batch.clear();
                }
                running.fetch_sub(1);
            });
    }

    size_t lookups = 0;
    size_t misses = 0;
    int32_t probe = -12;
    // Runs for as long as a worker is active, and in any case for 1000 lookups, so that the test
    // still checks something when the workers finish early. One pass makes 64, so 16 passes reach
    // 1024.
    while (running.load() > 0 || lookups < 1000)
    {
        for (Object* object : kept)
        {
            if (Object::IDToPointer(object->GetInstanceID()) != object)
                ++misses;
            ++lookups;
        }
        // Ids the workers are adding and removing right now.
        Object::IDToPointer(probe);
        // Walks the run-time ids from -12 in steps of -2 and starts over at -2000000. The result
        // is ignored, since such an id may or may not exist at that instant; the lookup only has
        // to cope with a table that is changing.
        probe = probe <= -2000000 ? -12 : probe - 2;
    }
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(0u, misses) << "of " << lookups << " lookups";
    EXPECT_EQ(kThreads * kRounds * 8, madeByWorkers.load());
    // 3 threads * 400 rounds * 8 objects = 9600. The kept objects are still alive and would not be
    // counted anyway, so each object made by a worker was destroyed exactly once.
    EXPECT_EQ(kThreads * kRounds * 8, s_Destructed.load());
    for (Object* object : kept)
        Object::Delete(object);
}
} // namespace
