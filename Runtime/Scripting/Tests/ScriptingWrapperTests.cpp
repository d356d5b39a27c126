/*
 * Checks how ManagedRuntime ties native objects to managed ones: creation on demand, explicit
 * binding, refusal of unsuitable objects, constructors, lookup by instance id, tracked references
 * and races between threads. The fixture maps native types to managed classes through a fake
 * scripting manager and deletes the objects it owns after each test. Most cases follow the link
 * from both ends, with GetManagedHandle on the native side and GetCachedPtr on the managed side.
 * Tests that replace global hooks put the old ones back themselves.
 */
#include "Runtime/Scripting/ManagedWrappers.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/Tests/FakeScriptingManager.h"
#include "Runtime/Scripting/Tests/ScriptCacheTestAssembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using scriptcachetest::Classes;
using scriptcachetest::EngineObject;
using scriptcachetest::LogRecorder;

namespace
{
class ScriptingWrapperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The types have to be registered before Make can produce them. A failure here ends SetUp,
        // and the test body is then skipped.
        ASSERT_NE(nullptr, scriptcachetest::PrepareNativeTestClasses());
        m_Classes = &scriptcachetest::DeclareScriptCacheClasses();
        // Only the base type has a managed class of its own; the derived type shares it.
        m_Manager.classForType[WrapNativeBase::GetTypeStatic()] = m_Classes->wrapBase;
    }
    // Runs while m_Manager still exists, since gtest calls it before the fixture's members are
    // destroyed.
    void TearDown() override
    {
        for (Object* object : m_Objects)
            Object::Delete(object);
    }

    // The fixture owns the result. A test that wants it gone early must call Destroy, because a
    // direct Object::Delete would leave a stale pointer for TearDown to delete again.
    template <typename T> T* Make()
    {
        T* object = Object::Produce<T>();
        m_Objects.push_back(object);
        return object;
    }
    // Destroys one of the objects made by Make before the test ends.
    void Destroy(Object* object)
    {
        for (size_t i = 0; i < m_Objects.size(); ++i)
        {
            if (m_Objects[i] == object)
            {
                // Leaves the list before the deletion, so TearDown does not meet the object a
                // second time.
                m_Objects.erase(m_Objects.begin() + long(i));
                break;
            }
        }
        Object::Delete(object);
    }

    const Classes& C() const { return *m_Classes; }

    const Classes* m_Classes = nullptr;
    FakeScriptingManager m_Manager;
    std::vector<Object*> m_Objects;
};

// Valid only for instances of classes declared with the size of EngineObject, such as
// WrapConstructs and Tracked. Nothing is checked here.
EngineObject* AsEngineObject(ScriptingObjectPtr managed)
{
    return reinterpret_cast<EngineObject*>(managed);
}

TEST_F(ScriptingWrapperTest, WrapperIsMadeOnceWithTheNearestDescribedClass)
{
    WrapNativeBase* base = Make<WrapNativeBase>();
    WrapNativeDerived* derived = Make<WrapNativeDerived>();
    WrapNativeUnmapped* unmapped = Make<WrapNativeUnmapped>();

    ScriptingObjectPtr wrapper = ManagedRuntime::GetOrCreateManagedObject(base);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(C().wrapBase, ManagedRuntime::GetObjectClass(wrapper));
    EXPECT_EQ(wrapper, ManagedRuntime::GetOrCreateManagedObject(base));
    EXPECT_EQ(base, ManagedRuntime::GetCachedPtr(wrapper));
    EXPECT_EQ(base->GetInstanceID(), ManagedRuntime::GetInstanceId(wrapper));
    // The strong mode means that the native object keeps its wrapper alive.
    EXPECT_EQ(kManagedHandleStrong, base->GetManagedHandle().m_Mode);
    EXPECT_EQ(wrapper, base->GetManagedHandle().m_Object);

    ScriptingObjectPtr derivedWrapper = ManagedRuntime::GetOrCreateManagedObject(derived);
    ASSERT_NE(nullptr, derivedWrapper);
    EXPECT_NE(wrapper, derivedWrapper);
    // WrapNativeDerived has no entry in classForType, so the class comes from its parent's entry.
    // WrapNativeUnmapped below has no described ancestor and gets neither a wrapper nor a handle.
    EXPECT_EQ(C().wrapBase, ManagedRuntime::GetObjectClass(derivedWrapper));
    EXPECT_EQ(derived, ManagedRuntime::GetCachedPtr(derivedWrapper));

    EXPECT_EQ(nullptr, ManagedRuntime::GetOrCreateManagedObject(unmapped));
    EXPECT_FALSE(unmapped->GetManagedHandle().HasHandle());
    EXPECT_EQ(nullptr, ManagedRuntime::GetOrCreateManagedObject(nullptr));
}

TEST_F(ScriptingWrapperTest, ScriptComponentsNeverGetAWrapperHere)
{
    // Even a class described for its type is not used: a script's object is its instance.
    m_Manager.classForType[FakeScriptComponent::GetTypeStatic()] = C().wrapBase;
    FakeScriptComponent* script = Make<FakeScriptComponent>();
    EXPECT_EQ(nullptr, ManagedRuntime::GetOrCreateManagedObject(script));
    EXPECT_FALSE(script->GetManagedHandle().HasHandle());

    // Once the script component code has bound its instance, that instance is the answer.
    ScriptingObjectPtr instance = ManagedRuntime::NewObjectNoThrow(C().goodScript);
    EXPECT_EQ(instance, ManagedRuntime::BindManagedObject(instance, script));
    EXPECT_EQ(instance, ManagedRuntime::GetOrCreateManagedObject(script));
}

TEST_F(ScriptingWrapperTest, WithoutTheScriptManagerNoWrapperIsMade)
{
    WrapNativeBase* base = Make<WrapNativeBase>();
    const ScriptingManagerHooks* installed = &GetScriptingManagerHooks();
    SetScriptingManagerHooks(nullptr);
    // A non-fatal check on purpose: a fatal one would return before the hooks are restored and
    // disturb the tests that follow.
    EXPECT_EQ(nullptr, ManagedRuntime::GetOrCreateManagedObject(base));
    SetScriptingManagerHooks(installed);
    EXPECT_FALSE(base->GetManagedHandle().HasHandle());
}

TEST_F(ScriptingWrapperTest, DestroyingTheNativeObjectCutsBothLinks)
{
    WrapNativeBase* base = Make<WrapNativeBase>();
    ScriptingObjectPtr wrapper = ManagedRuntime::GetOrCreateManagedObject(base);
    ASSERT_NE(nullptr, wrapper);
    Destroy(base);
    // The managed object outlives its native one, so its pointer must read as null and its
    // instance id as 0 instead of leading to freed memory.
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(wrapper));
    EXPECT_EQ(0, ManagedRuntime::GetInstanceId(wrapper));
    EXPECT_EQ(0, ManagedRuntime::GetInstanceId(nullptr));
}

TEST_F(ScriptingWrapperTest, BindingKeepsOneWrapperPerObjectAndOneObjectPerWrapper)
{
    WrapNativeBase* first = Make<WrapNativeBase>();
    WrapNativeBase* second = Make<WrapNativeBase>();
    ScriptingObjectPtr wrapper = ManagedRuntime::NewObjectNoThrow(C().wrapBase);
    ScriptingObjectPtr intruder = ManagedRuntime::NewObjectNoThrow(C().wrapDerived);

    EXPECT_EQ(wrapper, ManagedRuntime::BindManagedObject(wrapper, first));
    // A second managed object for the same native object is refused and left unbound.
    EXPECT_EQ(wrapper, ManagedRuntime::BindManagedObject(intruder, first));
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(intruder));
    // The requested class does not matter once a wrapper exists: WrapDerived is asked for, and the
    // WrapBase instance comes back.
    EXPECT_EQ(wrapper, ManagedRuntime::NewManagedWrapper(C().wrapDerived, first));

    // A wrapper that represents one object does not also take another.
    LogRecorder log;
    EXPECT_EQ(nullptr, ManagedRuntime::BindManagedObject(wrapper, second));
    EXPECT_EQ(1, log.CountContaining("already represents the object with instance id")) << log.Dump();
    EXPECT_EQ(first, ManagedRuntime::GetCachedPtr(wrapper));
    EXPECT_FALSE(second->GetManagedHandle().HasHandle());

    // Rebinding the same pair changes nothing.
    EXPECT_EQ(wrapper, ManagedRuntime::BindManagedObject(wrapper, first));
    EXPECT_EQ(nullptr, ManagedRuntime::BindManagedObject(wrapper, nullptr));
    EXPECT_EQ(nullptr, ManagedRuntime::BindManagedObject(nullptr, second));
}

TEST_F(ScriptingWrapperTest, ObjectsWithoutRoomForThePointerAreNeverWritten)
{
    // VirelEngine.Object of the stand-in is a bare header: the pointer would land past its end.
    ScriptingClassPtr bare = GetCoreModuleClassCache()->m_Object;
    ASSERT_NE(nullptr, bare);
    ScriptingObjectPtr small = ManagedRuntime::NewObjectNoThrow(bare);
    WrapNativeBase* base = Make<WrapNativeBase>();
    LogRecorder log;
    EXPECT_EQ(nullptr, ManagedRuntime::BindManagedObject(small, base));
    ManagedRuntime::SetCachedPtr(small, base);
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(small));
    EXPECT_EQ(0, ManagedRuntime::GetInstanceId(small));
    EXPECT_EQ(nullptr, ManagedRuntime::NewManagedWrapper(bare, base));
    EXPECT_FALSE(base->GetManagedHandle().HasHandle());
    // Five calls touch the small object or its class, but only the three that would write a
    // pointer are reported: BindManagedObject, SetCachedPtr and NewManagedWrapper. The two reads
    // return null and 0 quietly.
    EXPECT_EQ(3, log.CountContaining("has no native object field")) << log.Dump();
    // Nor are strings, arrays and boxed values, whatever lies at the pointer's offset.
    log.Clear();
    const int64_t value = 0x1234567;
    // The length matters: the bytes at the pointer's offset must be characters of the string, so
    // that a read without a type check would return them as a pointer.
    const char* text = "a text long enough to reach past the pointer's offset";
    ScriptingObjectPtr others[] = {
        ManagedRuntime::Box(ozmirt::CorlibClass("System", "Int64"), &value),
        reinterpret_cast<ScriptingObjectPtr>(ManagedRuntime::NewString(text)),
        reinterpret_cast<ScriptingObjectPtr>(ManagedRuntime::NewArray(C().wrapBase, 8, 3)),
    };
    for (ScriptingObjectPtr other : others)
    {
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(other));
        EXPECT_EQ(nullptr, ManagedRuntime::BindManagedObject(other, base));
    }
    EXPECT_FALSE(base->GetManagedHandle().HasHandle());
    // Three objects with two calls each give three entries, one for each refused binding, as the
    // reads stay quiet here too.
    EXPECT_EQ(3, log.CountContaining("has no native object field")) << log.Dump();
}

TEST_F(ScriptingWrapperTest, ConstructorRunsAfterBindingAndItsExceptionIsHandedBack)
{
    WrapNativeBase* quiet = Make<WrapNativeBase>();
    WrapNativeBase* loud = Make<WrapNativeBase>();
    // A non-null marker that is never dereferenced. It shows that a successful call overwrites the
    // exception slot with null instead of leaving it untouched.
    ScriptingObjectPtr exception = reinterpret_cast<ScriptingObjectPtr>(1);
    ScriptingObjectPtr constructed =
        ManagedRuntime::NewManagedWrapperWithConstructor(C().wrapConstructs, quiet, &exception);
    ASSERT_NE(nullptr, constructed);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(1, AsEngineObject(constructed)->m_ConstructedWithNative) << "the native pointer was set first";
    EXPECT_EQ(constructed, ManagedRuntime::GetOrCreateManagedObject(quiet));

    // A throwing constructor does not undo the binding: the object is still returned and linked to
    // loud, with the exception handed back beside it.
    ScriptingObjectPtr thrown = ManagedRuntime::NewManagedWrapperWithConstructor(C().wrapThrows, loud, &exception);
    ASSERT_NE(nullptr, thrown);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("InvalidOperationException", ManagedRuntime::GetClassName(ManagedRuntime::GetObjectClass(exception)));
    EXPECT_EQ(loud, ManagedRuntime::GetCachedPtr(thrown));

    // A native object that has its wrapper gets it back, and no constructor runs.
    ScriptingObjectPtr again = ManagedRuntime::NewManagedWrapperWithConstructor(C().wrapThrows, quiet, &exception);
    EXPECT_EQ(constructed, again);
    EXPECT_EQ(nullptr, exception);
}

Object* s_LoadedByHook = nullptr;
// The hook is a plain function pointer and cannot capture the fixture, so the object it makes is
// passed back through s_LoadedByHook.
Object* LoadTestObject(int32_t instanceId)
{
    s_LoadedByHook = Object::Produce<WrapNativeBase>(instanceId);
    return s_LoadedByHook;
}

TEST_F(ScriptingWrapperTest, InstanceIdsResolveToWrappersLoadingWhenNeeded)
{
    EXPECT_EQ(nullptr, ManagedRuntime::InstanceIdToManagedObject(0));
    WrapNativeBase* live = Make<WrapNativeBase>();
    ScriptingObjectPtr wrapper = ManagedRuntime::InstanceIdToManagedObject(live->GetInstanceID());
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(live, ManagedRuntime::GetCachedPtr(wrapper));

    // An id that is not loaded yet is read through the persistent manager first.
    const PersistentObjectHooks* previous = &GetPersistentObjectHooks();
    // Only the loading hook is filled in. The table is static because its address is what gets
    // installed.
    static const PersistentObjectHooks hooks = {nullptr, LoadTestObject, nullptr, nullptr, nullptr};
    SetPersistentObjectHooks(&hooks);
    const int32_t storedId = 424202;
    // The id has to be free, or the lookup would find a live object and never reach the hook.
    ASSERT_EQ(nullptr, Object::IDToPointer(storedId));
    s_LoadedByHook = nullptr;
    ScriptingObjectPtr loaded = ManagedRuntime::InstanceIdToManagedObject(storedId);
    // Restored before the next assertion, which could otherwise leave the test with the hook still
    // installed.
    SetPersistentObjectHooks(previous);
    ASSERT_NE(nullptr, s_LoadedByHook);
    // The hook produced this object without Make, so it is handed to the fixture for deletion.
    m_Objects.push_back(s_LoadedByHook);
    EXPECT_EQ(s_LoadedByHook, ManagedRuntime::GetCachedPtr(loaded));
    EXPECT_EQ(storedId, ManagedRuntime::GetInstanceId(loaded));
}

TEST_F(ScriptingWrapperTest, TrackedReferencesAreKeptByTheirRecord)
{
    EXPECT_EQ(nullptr, ManagedRuntime::GetOrCreateTrackedReference(nullptr, C().tracked));
    ManagedHandle record;
    ScriptingObjectPtr tracked = ManagedRuntime::GetOrCreateTrackedReference(&record, C().tracked);
    ASSERT_NE(nullptr, tracked);
    EXPECT_EQ(C().tracked, ManagedRuntime::GetObjectClass(tracked));
    EXPECT_EQ(kManagedHandleStrong, record.m_Mode);
    // For a tracked reference the pointer field holds the address of the record itself, not of a
    // native Object.
    EXPECT_EQ(static_cast<void*>(&record), AsEngineObject(tracked)->m_CachedPtr);
    EXPECT_EQ(tracked, ManagedRuntime::GetOrCreateTrackedReference(&record, C().tracked));
    // No native object owns this record, so the test has to release the strong handle.
    ManagedRuntime::FreeGCHandle(record.m_Handle);

    // A weak record whose object was collected is released and made anew. The object is made
    // on a thread that is gone before the collection, so no stack of this one still holds it.
    ManagedHandle weak;
    std::thread maker(
        [&]
        {
            // The thread must be attached to the runtime before it makes managed calls, and it is
            // detached when the scope ends.
            ManagedThreadAttachScope attach;
            ScriptingObjectPtr doomed = ManagedRuntime::NewObjectNoThrow(C().tracked);
            weak.m_Handle = ManagedRuntime::NewWeakGCHandle(doomed);
            weak.m_Mode = kManagedHandleWeak;
        });
    maker.join();
    ManagedRuntime::CollectGarbage();
    ManagedRuntime::CollectGarbage();
    // Fatal because the rest depends on it: with the object still alive, the call below would not
    // reach the path that replaces a collected one.
    ASSERT_EQ(nullptr, ManagedRuntime::GetGCHandleTarget(weak.m_Handle)) << "the collector kept the object";
    ScriptingObjectPtr fresh = ManagedRuntime::GetOrCreateTrackedReference(&weak, C().tracked);
    ASSERT_NE(nullptr, fresh);
    // The same record is reused in place, and its mode goes from weak to strong along with the new
    // handle.
    EXPECT_EQ(kManagedHandleStrong, weak.m_Mode);
    EXPECT_EQ(fresh, ManagedRuntime::GetGCHandleTarget(weak.m_Handle));
    ManagedRuntime::FreeGCHandle(weak.m_Handle);
}

TEST_F(ScriptingWrapperTest, RacingThreadsAllReceiveTheFirstBoundWrapper)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round)
    {
        // A new object each round, because the race exists only while there is no wrapper yet.
        WrapNativeBase* shared = Make<WrapNativeBase>();
        std::atomic<int> ready{0};
        ScriptingObjectPtr results[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    ManagedThreadAttachScope attach;
                    // Each thread counts itself in and waits until all four have arrived, so the
                    // calls start as close together as possible. Attaching comes before the count,
                    // which keeps its cost out of the race.
                    ready.fetch_add(1);
                    while (ready.load() < kThreads)
                        std::this_thread::yield();
                    // Each thread writes only its own slot, so no lock is needed, and the joins
                    // make the results visible to the test thread.
                    results[t] = ManagedRuntime::GetOrCreateManagedObject(shared);
                });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
        {
            // Checked here and not inside the threads, because a fatal assertion leaves only the
            // function it stands in.
            ASSERT_NE(nullptr, results[t]);
            EXPECT_EQ(results[0], results[t]) << "round " << round;
        }
        EXPECT_EQ(shared, ManagedRuntime::GetCachedPtr(results[0]));
    }
}
} // namespace
