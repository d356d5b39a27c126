/*
 * Checks the record that MonoScriptCache builds for a script class: script type, lifecycle and
 * message methods, execution order and reference count. The fixture installs its own message
 * dispatch table, against which Build resolves the message methods, and LogRecorder collects what
 * is logged about the methods it rejects. Acquire shares records through the registry when a
 * FakeScriptingManager exists; otherwise each call yields a separate record. Some tests set
 * process-wide state, such as name slots, the command lists releaser or the script cache query,
 * and have to undo it before they end.
 */
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Scripting/MonoScriptCache.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ExecutionOrder.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/Tests/FakeScriptingManager.h"
#include "Runtime/Scripting/Tests/ScriptCacheTestAssembly.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using scriptcachetest::Classes;
using scriptcachetest::LogRecorder;

namespace
{
// The mode expected on the errors about faulty script methods. The deprecation notice for
// OnLevelWasLoaded is a plain warning instead.
constexpr int32_t kScriptCompileErrorMode = kLogModeError | 0x800;

MessageDescriptor s_OnPinHit("OnPinHit", kSendToScripts);
// Persistent type 100000 stands for an int parameter: the message test pairs it with System.Int32,
// and the error for a wrong parameter names it "int".
MessageDescriptor s_OnScored("OnScored", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100000});
MessageDescriptor s_OnScoredWrongly("OnScoredWrongly", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100000});
// Names no parameter type, so a script method for it that takes a parameter is refused.
MessageDescriptor s_OnNoParameter("OnNoParameter", kSendToScripts);
MessageDescriptor s_OnTwo("OnTwo", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100003});
// Lacks kSendToScripts. A script method of this name is therefore left out, and no error is logged
// for it.
MessageDescriptor s_OnHidden("OnHidden", kMessageNoOptions);
MessageDescriptor s_OnLevelWasLoaded("OnLevelWasLoaded", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100000});
MessageDescriptor s_OnAnyObject("OnAnyObject", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100003});
// A real engine type as parameter: Behaviour, sent to a script whose parameter class maps to
// Component (a base of it), and the other way round.
MessageDescriptor s_OnCollide("OnCollide", kSendToScripts, MessageDescriptor::ByPersistentTypeID{8});
MessageDescriptor s_OnCollideWrongly("OnCollideWrongly", kSendToScripts, MessageDescriptor::ByPersistentTypeID{2});
// A pseudo type whose engine class is named: the script takes VirelEngine.Touchy.
MessageDescriptor s_OnTouched("OnTouched", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100004}, "Touchy");

// Gives each test a dispatch table of eleven messages in place of the one installed before.
// m_Messages is declared ahead of m_Table, which is initialized with its address, so the list is
// also destroyed after the table.
class MonoScriptCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Registry = scriptcachetest::PrepareNativeTestClasses();
        ASSERT_NE(nullptr, m_Registry);
        m_Classes = &scriptcachetest::DeclareScriptCacheClasses();
        MessageDescriptor* const messages[] = {&s_OnPinHit,  &s_OnScored,         &s_OnScoredWrongly,  &s_OnNoParameter,
                                               &s_OnTwo,     &s_OnHidden,         &s_OnLevelWasLoaded, &s_OnAnyObject,
                                               &s_OnCollide, &s_OnCollideWrongly, &s_OnTouched};
        for (MessageDescriptor* message : messages)
            m_Messages.push_back(message);
        m_Table.Init(m_Registry, Object::GetTypeStatic(), &m_Messages);
        m_PreviousTable = SetMessageDispatchTable(&m_Table);
    }
    void TearDown() override
    {
        // The previous table goes back in before this one is cleared, so a cleared table is never
        // the installed one.
        SetMessageDispatchTable(m_PreviousTable);
        m_Table.Clear();
    }

    const Classes& C() const { return *m_Classes; }
    ScriptingMethodPtr MessageMethod(const MonoScriptCache& cache, const MessageDescriptor& message) const
    {
        // Message methods are asked for by the index of the message, not by a lifecycle slot.
        return cache.GetMessageMethod(message.GetIndex());
    }

    TypeRegistry* m_Registry = nullptr;
    const Classes* m_Classes = nullptr;
    MessageList m_Messages;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_PreviousTable = nullptr;
};

// Releases a record built by a test.
struct CacheRef
{
    explicit CacheRef(MonoScriptCache* cache) : cache(cache) {}
    // Gives back the one reference that Build hands to its caller, also when a failed ASSERT
    // leaves the test early.
    ~CacheRef() { MonoScriptCache::Release(cache); }
    // A copy would release the same reference a second time.
    CacheRef(const CacheRef&) = delete;
    CacheRef& operator=(const CacheRef&) = delete;
    MonoScriptCache* operator->() const { return cache; }
    MonoScriptCache* cache;
};

TEST_F(MonoScriptCacheTest, ClassifiesScriptClasses)
{
    struct Row
    {
        const char* what;
        ScriptingClassPtr klass;
        int32_t type;
    };
    // One row per outcome. The generic definition and an instance made from it count as equally
    // generic, and a null class still yields a record, with a type of its own, instead of a null
    // pointer.
    const Row rows[] = {
        {"no class", nullptr, kScriptTypeNoClass},
        {"abstract", C().abstractScript, kScriptTypeClassIsAbstract},
        {"generic definition", C().genericScript, kScriptTypeClassIsGeneric},
        {"generic instance", C().genericInstance, kScriptTypeClassIsGeneric},
        {"plain class", C().plainClass, kScriptTypeClassNotDerived},
        {"behaviour through a base", C().goodScript, kScriptTypeMonoBehaviour},
        {"scriptable object", C().dataAsset, kScriptTypeScriptableObject},
    };
    LogRecorder log;
    for (const Row& row : rows)
    {
        CacheRef cache(MonoScriptCache::Build(row.klass, 0, nullptr));
        EXPECT_EQ(row.type, cache->GetScriptType()) << row.what;
        EXPECT_EQ(IsValidScriptType(row.type), cache->IsValid()) << row.what;
        EXPECT_EQ(row.klass, cache->GetClass()) << row.what;
        EXPECT_EQ(MonoScriptCache::KeyForClass(row.klass), cache->GetKey()) << row.what;
        EXPECT_EQ(1, cache->GetReferenceCount()) << row.what;
        // Invalid classes get no methods, even when they declare some (the plain class has Update).
        const size_t expectedMethods = cache->IsValid() ? size_t(kScriptMethodFixedCount) + m_Messages.size() : 0;
        // A valid class has one place per fixed slot plus one per message, eleven here, whether or
        // not a method was found. An invalid class has an empty list.
        EXPECT_EQ(expectedMethods, cache->GetMethods().size()) << row.what;
        if (!cache->IsValid())
        {
            // Asking for a slot must stay possible when the list is empty, and answers null.
            EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodUpdate)) << row.what;
        }
    }
}

// Needs neither the fixture nor a runtime, since the text is made from the type number and the
// name alone.
TEST(MonoScriptCacheMessages, ScriptTypeMessagesNameTheClass)
{
    struct Row
    {
        int32_t type;
        const char* name;
        const char* message;
    };
    // A null name is shown as 'Unknown', and the text for kScriptTypeNoClass leaves the name out
    // altogether.
    const Row rows[] = {
        {kScriptTypeNotInitialized, "Bowl", "The class named 'Bowl' is not yet initialized!"},
        {kScriptTypeClassNotDerived, "Game.Bowl",
         "The class named 'Game.Bowl' is not derived from MonoBehaviour or ScriptableObject!"},
        {kScriptTypeClassDoesNotExist, "Bowl", "The class named 'Bowl' does not exist!"},
        {kScriptTypeClassIsAbstract, "Bowl", "The class named 'Bowl' is abstract. The script class can't be abstract!"},
        {kScriptTypeClassIsInterface, "Bowl",
         "The class named 'Bowl' is an interface. The script can't be an interface!"},
        {kScriptTypeClassIsGeneric, "",
         "The class named 'Unknown' is generic. Generic MonoBehaviours are not supported!"},
        {kScriptTypeClassIsGeneric, nullptr,
         "The class named 'Unknown' is generic. Generic MonoBehaviours are not supported!"},
        {kScriptTypeNoClass, "Bowl", "The referenced script on this Behaviour is missing!"},
        {kScriptTypeMonoBehaviour, "Bowl", ""},
        {kScriptTypeEditorScriptableObject, "Bowl", ""},
        {-8, "Bowl", ""},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.message, MonoScriptCache::GetScriptTypeMessage(row.type, row.name).c_str()) << row.type;
}

TEST_F(MonoScriptCacheTest, FixedMethodsFollowTheLifecycleRules)
{
    FakeScriptingManager manager;
    Object* context = Object::Produce<WrapNativeBase>();
    ASSERT_NE(nullptr, context);
    LogRecorder log;
    // The context object does not affect which methods are found. Its instance id is what the
    // logged errors have to carry, next to the id of the scripting manager.
    CacheRef cache(MonoScriptCache::Build(C().goodScript, 0, context));
    ASSERT_EQ(kScriptTypeMonoBehaviour, cache->GetScriptType());

    EXPECT_NE(nullptr, cache->GetMethod(kScriptMethodUpdate));
    // The derived OnEnable hides the base one; Awake comes from the base.
    EXPECT_EQ(C().goodOnEnable, cache->GetMethod(kScriptMethodOnEnable));
    EXPECT_EQ(C().baseAwake, cache->GetMethod(kScriptMethodAwake));
    EXPECT_NE(nullptr, cache->GetMethod(kScriptMethodOnDestroy));
    // A coroutine Start only has the coroutine slot; a plain Main has both.
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodStart));
    EXPECT_EQ(C().goodStart, cache->GetMethod(kScriptMethodCoroutineStart));
    EXPECT_EQ(C().goodMain, cache->GetMethod(kScriptMethodMain));
    EXPECT_EQ(C().goodMain, cache->GetMethod(kScriptMethodCoroutineMain));
    // Among overloads the first declared wins; static methods never count.
    EXPECT_EQ(C().goodFirstOnGUI, cache->GetMethod(kScriptMethodOnGUI));
    // These five slots are empty for different reasons. The static OnValidate and the missing
    // InternalAwake are passed over silently, while the other three break a rule and are reported
    // below.
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodOnValidate));
    EXPECT_EQ(C().goodOnAudioFilterRead, cache->GetMethod(kScriptMethodOnAudioFilterRead));
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodLateUpdate));
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodFixedUpdate));
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodOnRenderImage));
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodInternalAwake));

    const char* const errors[] = {
        "Script error (GoodScript): LateUpdate() can not take parameters.",
        "Script error (GoodScript): FixedUpdate() can not be a coroutine.",
        ("Script error (GoodScript): OnRenderImage.\nThe function must have exactly 2 parameters.\n"
         "The function will be ignored."),
    };
    for (const char* error : errors)
    {
        // ASSERT rather than EXPECT, because Find would otherwise leave a null entry to be read in
        // the next lines.
        ASSERT_EQ(1, log.Count(error)) << error << "\nin:\n" << log.Dump();
        const scriptcachetest::LoggedEntry* entry = log.Find(error);
        EXPECT_EQ(kScriptCompileErrorMode, entry->mode);
        EXPECT_EQ(context->GetInstanceID(), entry->instanceId);
        EXPECT_EQ(manager.instanceId, entry->identifier);
    }
    // Three in all, so the slots that are empty for other reasons added no message.
    EXPECT_EQ(3u, log.Entries().size()) << log.Dump();
    Object::Delete(context);
}

// The bad script declares its methods with the wrong parameters. The network script has two
// methods that pass and one that does not, and both log into the same recorder.
TEST_F(MonoScriptCacheTest, WrongParametersAreReportedOnceAndLeftOut)
{
    LogRecorder log;
    CacheRef bad(MonoScriptCache::Build(C().badScript, 0, nullptr));
    CacheRef network(MonoScriptCache::Build(C().networkScript, 0, nullptr));

    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodUpdate));
    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodStart));
    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodCoroutineStart));
    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodCoroutineMain));
    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodOnEnable));
    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodOnRenderImage));
    EXPECT_EQ(nullptr, bad->GetMethod(kScriptMethodOnDestroy));
    // System.Object is accepted for any expected class.
    EXPECT_NE(nullptr, network->GetMethod(kScriptMethodOnRenderImage));
    EXPECT_NE(nullptr, network->GetMethod(kScriptMethodOnSerializeNetworkView));
    EXPECT_EQ(nullptr, network->GetMethod(kScriptMethodOnNetworkInstantiate));

    struct Row
    {
        const char* message;
        int count;
    };
    // The texts are matched exactly. Complaints about the number of parameters write "Script error
    // (" with a space, those about parameter types write "Script error(" without one.
    const Row rows[] = {
        {"Script error (BadScript): Update() can not take parameters.", 1},
        // Start has a plain and a coroutine slot; its fault is told once.
        {"Script error (BadScript): Start() can not take parameters.", 1},
        {"Script error (BadScript): Main() can not take parameters.", 1},
        {"Script error (BadScript): OnEnable() can not take parameters.", 1},
        {"Script error (BadScript): OnDestroy() can not take parameters.", 1},
        {"Script error(BadScript): OnRenderImage.\nThe function parameters have to be of type: RenderTexture and "
         "RenderTexture.\nThe function will be ignored.",
         1},
        {"Script error(NetworkScript): OnNetworkInstantiate.\nThe function parameters have to be of type: "
         "NetworkMessageInfo.\nThe function will be ignored.",
         1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.count, log.Count(row.message)) << row.message << "\nin:\n" << log.Dump();
    // Equal to the sum of the counts above, so no message came in that the rows do not know.
    EXPECT_EQ(7u, log.Entries().size()) << log.Dump();
}

TEST_F(MonoScriptCacheTest, MessageMethodsAreCheckedAgainstTheirParameterTypes)
{
    FakeScriptingManager manager;
    // The script manager's pairing of managed classes with native types.
    manager.typeForClass[ozmirt::CorlibClass("System", "Int32")] = m_Registry->FindByPersistentId(100000);
    // A script may take a base of what is sent. OnCollide sends a Behaviour and the script's class
    // maps to Component, which fits. OnCollideWrongly sends a Component to a method that wants a
    // Behaviour, which does not.
    manager.typeByClassName[C().colliderClass] = m_Registry->FindByPersistentId(2); // Component
    manager.typeByClassName[C().wrapBase] = m_Registry->FindByPersistentId(8);      // Behaviour
    LogRecorder log;
    CacheRef cache(MonoScriptCache::Build(C().messageScript, 0, nullptr));
    ASSERT_EQ(size_t(kScriptMethodFixedCount) + m_Messages.size(), cache->GetMethods().size());

    struct Row
    {
        const MessageDescriptor* message;
        bool kept;
    };
    const Row rows[] = {
        {&s_OnPinHit, true},  {&s_OnScored, true},          {&s_OnScoredWrongly, false}, {&s_OnNoParameter, false},
        {&s_OnTwo, false},    {&s_OnHidden, false},         {&s_OnLevelWasLoaded, true}, {&s_OnAnyObject, true},
        {&s_OnCollide, true}, {&s_OnCollideWrongly, false}, {&s_OnTouched, true},
    };
    // Only whether a method was kept is compared. OnLevelWasLoaded is kept although it draws a
    // warning.
    for (const Row& row : rows)
        EXPECT_EQ(row.kept, MessageMethod(*cache.cache, *row.message) != nullptr) << row.message->GetName();

    const char* const errors[] = {
        "Script error: OnScoredWrongly\nThis message parameter has to be of type: int\nThe message will be ignored.",
        "Script error: OnNoParameter\nThe message may not have any parameters.\nThe message will be ignored.",
        "Script error: OnTwo\nThe message must have 0 or 1 parameters.\nThe message will be ignored.",
        ("Script error: OnCollideWrongly\nThis message parameter has to be of type: Component\n"
         "The message will be ignored."),
    };
    for (const char* error : errors)
    {
        EXPECT_EQ(1, log.Count(error)) << error << "\nin:\n" << log.Dump();
        // The check above does not stop the test when the message is missing, so the entry may be
        // null here.
        if (const scriptcachetest::LoggedEntry* entry = log.Find(error))
        {
            EXPECT_EQ(kScriptCompileErrorMode, entry->mode);
        }
    }
    const std::string deprecation =
        "OnLevelWasLoaded was found on MessageScript\nThis message has been deprecated and will be removed in a "
        "later version of Virel.\nAdd a delegate to SceneManager.sceneLoaded instead to get notifications after "
        "scene loading has completed";
    ASSERT_EQ(1, log.Count(deprecation)) << log.Dump();
    EXPECT_EQ(int32_t(kLogModeWarning), log.Find(deprecation)->mode);
    // Four refusals and one deprecation warning. OnHidden is refused without a message.
    EXPECT_EQ(5u, log.Entries().size()) << log.Dump();
}

// A validator is a plain function that cannot carry state of its own, so its calls are counted
// here. The test sets the counter back to 0 before it registers one.
int s_ValidatorCalls = 0;
// A validator receives the method that was found and returns the one to keep. Null leaves the slot
// empty even though the class has the method.
ScriptingMethodPtr RefusingValidator(ScriptingMethodPtr, ScriptingClassPtr, const Object*)
{
    ++s_ValidatorCalls;
    return nullptr;
}
ScriptingMethodPtr KeepingValidator(ScriptingMethodPtr method, ScriptingClassPtr, const Object*)
{
    ++s_ValidatorCalls;
    return method;
}

TEST_F(MonoScriptCacheTest, RegisteredNameSlotsAreLookedUpWithTheirValidators)
{
    // An animation slot has no name until one is registered, so the test can borrow it without
    // disturbing a lifecycle slot.
    const int32_t slot = kScriptMethodFirstAnimation;
    ASSERT_EQ(nullptr, MonoScriptCache::GetMethodName(slot));
    s_ValidatorCalls = 0;
    LogRecorder quiet;
    // "OnDestroy" is used because the good script is known to have it: the borrowed slot must then
    // hold the same method as the regular one. Registration comes before Build, as the names are
    // looked up while the record is created.
    MonoScriptCache::RegisterMethodName(slot, KeepingValidator, "OnDestroy");
    {
        CacheRef kept(MonoScriptCache::Build(C().goodScript, 0, nullptr));
        EXPECT_EQ(kept->GetMethod(kScriptMethodOnDestroy), kept->GetMethod(slot));
        EXPECT_NE(nullptr, kept->GetMethod(slot));
    }
    // Registering the same slot again replaces its validator.
    MonoScriptCache::RegisterMethodName(slot, RefusingValidator, "OnDestroy");
    {
        CacheRef refused(MonoScriptCache::Build(C().goodScript, 0, nullptr));
        EXPECT_EQ(nullptr, refused->GetMethod(slot));
    }
    // Two records were built and each asked the validator once.
    EXPECT_EQ(2, s_ValidatorCalls);
    // The names are shared by the whole process, so the slot is emptied again for the tests that
    // follow.
    MonoScriptCache::RegisterMethodName(slot, nullptr, nullptr);
    EXPECT_EQ(nullptr, MonoScriptCache::GetMethodName(slot));

    LogRecorder log;
    // The first index past the end and a negative one are both refused with a message, and the
    // names already registered stay as they are.
    MonoScriptCache::RegisterMethodName(kScriptMethodNameSlots, KeepingValidator, "OnStateIK");
    MonoScriptCache::RegisterMethodName(-1, KeepingValidator, "OnStateIK");
    EXPECT_EQ(2, log.CountContaining("'OnStateIK' is not registered")) << log.Dump();
    EXPECT_STREQ("Update", MonoScriptCache::GetMethodName(kScriptMethodUpdate));
}

TEST_F(MonoScriptCacheTest, AcquireSharesOneRecordPerClassThroughTheRegistry)
{
    FakeScriptingManager manager;
    LogRecorder quiet;
    MonoScriptCache* first = MonoScriptCache::Acquire(C().goodScript, 0);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2, first->GetReferenceCount()); // the registry's and the caller's
    EXPECT_EQ(0, first->GetExecutionOrder());
    ASSERT_EQ(1u, manager.Registry().size());

    struct Step
    {
        int32_t order;
        int32_t expectedOrder;
    };
    // A zero order keeps what the record has; any other order replaces it.
    const Step steps[] = {{0, 0}, {5, 5}, {0, 5}, {-3, -3}};
    // Each of these four acquires adds a reference of its own, even where the order does not
    // change, and has to be released separately.
    MonoScriptCache* held[4] = {};
    for (size_t i = 0; i < 4; ++i)
    {
        held[i] = MonoScriptCache::Acquire(C().goodScript, steps[i].order);
        EXPECT_EQ(first, held[i]);
        EXPECT_EQ(steps[i].expectedOrder, first->GetExecutionOrder()) << i;
    }
    // The two references from before plus the four held ones.
    EXPECT_EQ(6, first->GetReferenceCount());

    MonoScriptCache* other = MonoScriptCache::Acquire(C().dataAsset, 3);
    EXPECT_NE(first, other);
    EXPECT_EQ(3, other->GetExecutionOrder());
    EXPECT_EQ(2u, manager.Registry().size());

    for (MonoScriptCache* cache : held)
        MonoScriptCache::Release(cache);
    EXPECT_EQ(2, first->GetReferenceCount());
    EXPECT_EQ(2u, manager.Registry().size());
    // The last outside reference takes the registry's with it (the sanitizer sees the free).
    MonoScriptCache::Release(first);
    // Only the entry of the good script goes. The record of the other class keeps its own
    // references and stays.
    EXPECT_EQ(1u, manager.Registry().size());
    EXPECT_EQ(0u, manager.Registry().count(MonoScriptCache::KeyForClass(C().goodScript)));
    MonoScriptCache::Release(other);
    EXPECT_TRUE(manager.Registry().empty());
}

TEST_F(MonoScriptCacheTest, WithoutARegistryEachAcquireOwnsItsRecord)
{
    // Relies on earlier tests having removed their scripting manager. With a registry installed,
    // the two acquires below would share one record.
    ASSERT_FALSE(FindHookTable("ScriptingManagerHooks")->IsInstalled());
    LogRecorder quiet;
    MonoScriptCache* a = MonoScriptCache::Acquire(C().goodScript, 4);
    MonoScriptCache* b = MonoScriptCache::Acquire(C().goodScript, 0);
    EXPECT_NE(a, b);
    // Only the caller holds the record here. Through a registry the count would be 2 right after
    // the first acquire.
    EXPECT_EQ(1, a->GetReferenceCount());
    EXPECT_EQ(4, a->GetExecutionOrder());
    EXPECT_EQ(0, b->GetExecutionOrder());
    // Raises the count to 2, so the first release brings it back to 1 and the second one frees the
    // record.
    a->AddReference();
    MonoScriptCache::Release(a);
    EXPECT_EQ(1, a->GetReferenceCount());
    MonoScriptCache::Release(a);
    MonoScriptCache::Release(b);
    // Releasing null is allowed and does nothing.
    MonoScriptCache::Release(nullptr);
}

int s_ReleasedLists = 0;
void CountingListsRelease(std::atomic<ScriptClassCommandLists*>* slot)
{
    // The exchange takes the pointer out of the slot in the same step, so lists are counted once
    // even if the function saw the same slot again.
    if (slot->exchange(nullptr) != nullptr)
        ++s_ReleasedLists;
}

TEST_F(MonoScriptCacheTest, FreeingARecordHandsItsCommandListsToTheSerializer)
{
    LogRecorder quiet;
    MonoScriptCache::SetCommandListsReleaser(CountingListsRelease);
    s_ReleasedLists = 0;
    // The lists are the serializer's type; the record only holds the pointer.
    static int s_FakeLists = 0;
    MonoScriptCache* withLists = MonoScriptCache::Build(C().goodScript, 0, nullptr);
    // Only a non-null address is needed. Nothing here looks behind the pointer, and the static int
    // outlives the record.
    withLists->m_CommandLists.store(reinterpret_cast<ScriptClassCommandLists*>(&s_FakeLists));
    MonoScriptCache* withoutLists = MonoScriptCache::Build(C().goodScript, 0, nullptr);
    // With a second reference the first release does not free the record, which shows that the
    // lists go with the record and not with any release.
    withLists->AddReference();
    MonoScriptCache::Release(withLists);
    EXPECT_EQ(0, s_ReleasedLists) << "a record still held keeps its lists";
    MonoScriptCache::Release(withLists);
    MonoScriptCache::Release(withoutLists);
    // Both records are gone by now, but only one of them had lists.
    EXPECT_EQ(1, s_ReleasedLists);
    // The releaser is process-wide, so it is taken out before other tests free their records.
    MonoScriptCache::SetCommandListsReleaser(nullptr);
}

TEST_F(MonoScriptCacheTest, ExecutionOrderOfScriptsComesFromTheirCache)
{
    LogRecorder quiet;
    ExecutionOrder::Initialize();
    FakeScriptComponent* script = Object::Produce<FakeScriptComponent>();
    WrapNativeBase* plain = Object::Produce<WrapNativeBase>();
    ASSERT_NE(nullptr, script);
    ASSERT_NE(nullptr, plain);
    CacheRef cache(MonoScriptCache::Build(C().goodScript, -20, nullptr));
    // A bare pointer that adds no reference. The CacheRef above keeps the record alive for as long
    // as the component points to it.
    script->m_Cache = cache.cache;

    // Without the script component's query a script answers 0 like everything else.
    EXPECT_EQ(0, ExecutionOrder::Get(script->GetInstanceID()));
    // The cast is unchecked, so this query may only be given objects that are FakeScriptComponent.
    ExecutionOrder::SetScriptCacheQuery([](const Object* object)
                                        { return static_cast<const FakeScriptComponent*>(object)->m_Cache; });
    EXPECT_EQ(-20, ExecutionOrder::Get(script->GetInstanceID()));
    EXPECT_EQ(-20, ExecutionOrder::GetForType(script->GetInstanceID(), WrapNativeBase::GetTypeStatic()));
    EXPECT_EQ(0, ExecutionOrder::Get(plain->GetInstanceID()));
    // The id 0, and an id that does not come from either object of this test, get the default
    // order instead of an error.
    EXPECT_EQ(0, ExecutionOrder::Get(0));
    EXPECT_EQ(0, ExecutionOrder::Get(123456789));
    // The lower order goes first: -20 for the script against 0 for the plain object.
    EXPECT_TRUE(ExecutionOrder::Compare(script->GetInstanceID(), plain->GetInstanceID()));
    EXPECT_FALSE(ExecutionOrder::Compare(plain->GetInstanceID(), script->GetInstanceID()));
    // A script that has no record falls back to order 0, too.
    script->m_Cache = nullptr;
    EXPECT_EQ(0, ExecutionOrder::Get(script->GetInstanceID()));
    EXPECT_EQ(ExecutionOrder::kNoPostLoadQueueOverride,
              ExecutionOrder::GetPostLoadQueueOverride(WrapNativeBase::GetTypeStatic()));
    // The query is removed before the objects are deleted, and the tests after this one start
    // without it.
    ExecutionOrder::SetScriptCacheQuery(nullptr);
    ExecutionOrder::Cleanup();
    Object::Delete(script);
    Object::Delete(plain);
}

// The order helper and the required-components helper live in the core module; declaring them
// would change what the core module stand-in lacks for the other suites of this executable, so
// the check runs in a child process of its own.
int32_t HelperDefaultOrder(OzmirtObject* typeObject)
{
    const Classes& c = scriptcachetest::DeclareScriptCacheClasses();
    // 42 for the good script and 0 for any other class, so an order of 42 can only have come from
    // this helper.
    return ManagedRuntime::ClassFromTypeObject(typeObject) == c.goodScript ? 42 : 0;
}

OzmirtArray* HelperRequiredComponents(OzmirtObject* typeObject)
{
    OzmirtClass* typeClass = ozmirt::CorlibClass("System", "Type");
    OzmirtArray* array = ozmirt_array_new(typeClass, 1);
    // The only element is the argument itself, so the caller can tell from the result which type
    // object the helper was given.
    ManagedRuntime::SetArrayElementReference(array, 0, typeObject);
    return array;
}

// Runs in the child process of the death test and returns the number of failed checks as its exit
// code. The helpers must be declared first, then the class cache built, and only then the records.
int CheckHelpersInChild()
{
    const Classes& c = scriptcachetest::DeclareScriptCacheClasses();
    // The image has to be loaded already, since the helper class is added to it rather than to an
    // image of its own.
    OzmirtImage* core = ozmirt_image_loaded(kCoreModuleAssembly);
    OzmirtClass* helper = ozmirt::DeclareClass(core, "VirelEngine", "AttributeHelperEngine",
                                               ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
    OzmirtType* typeType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Type"));
    // The C++ signatures only show OzmirtObject* and OzmirtArray*, so the managed types, Type and
    // an array of Type, are given by hand for both helpers.
    ozmirt::AddStaticMethodTyped<&HelperDefaultOrder>(
        helper, "GetDefaultExecutionOrderFor", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")), {typeType});
    ozmirt::AddStaticMethodTyped<&HelperRequiredComponents>(
        helper, "GetRequiredComponents",
        ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Type"), 1)), {typeType});
    {
        ConsoleCapture quiet;
        // Built after the helper class is declared, so that the cache can find its two methods.
        BuildCoreModuleClassCache();
    }
    LogRecorder quiet;
    int failures = 0;
    // Writes failures to stderr and goes on, so one run shows all of them. The parent process only
    // judges the exit code.
    auto check = [&](bool ok, const char* what)
    {
        if (!ok)
        {
            fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    // Order 0 means that none was given, and only then is the attribute helper's 42 used. The 7 of
    // the next record stands as it is.
    MonoScriptCache* fromAttribute = MonoScriptCache::Build(c.goodScript, 0, nullptr);
    MonoScriptCache* given = MonoScriptCache::Build(c.goodScript, 7, nullptr);
    MonoScriptCache* invalid = MonoScriptCache::Build(c.plainClass, 0, nullptr);
    check(fromAttribute->GetExecutionOrder() == 42, "order 0 takes the attribute's order");
    check(given->GetExecutionOrder() == 7, "a given order is kept");
    check(invalid->GetExecutionOrder() == 0, "an invalid class never asks the helper");
    MonoScriptCache::Release(fromAttribute);
    MonoScriptCache::Release(given);
    MonoScriptCache::Release(invalid);

    ScriptingArrayPtr required = MonoScriptCache::GetRequiredComponents(c.goodScript);
    check(required != nullptr && ManagedRuntime::GetArrayLength(required) == 1, "required components array");
    // check does not stop on a failure, so the array is tested for null again before its first
    // element is read.
    check(required != nullptr && *static_cast<ScriptingObjectPtr*>(ManagedRuntime::GetArrayElementAddress(
                                     required, 0, 8)) == ManagedRuntime::GetTypeObject(c.goodScript),
          "the helper is given the class's type object");
    check(MonoScriptCache::GetRequiredComponents(nullptr) == nullptr, "no class, no array");
    return failures;
}

TEST_F(MonoScriptCacheTest, DefaultOrderAndRequiredComponentsComeFromTheAttributeHelper)
{
    // Without the helper (the stand-in lacks it) the order stays 0 and there is no array.
    LogRecorder quiet;
    {
        CacheRef cache(MonoScriptCache::Build(C().goodScript, 0, nullptr));
        EXPECT_EQ(0, cache->GetExecutionOrder());
        EXPECT_EQ(nullptr, MonoScriptCache::GetRequiredComponents(C().goodScript));
    }
    // In this style gtest starts the executable anew for the child and runs this test from its
    // beginning. The helper classes are therefore declared in the child alone, and the core module
    // of the parent stays without them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit ends the child with the number of failed checks, so exit code 0 means that every
    // one of them held.
    EXPECT_EXIT(std::exit(CheckHelpersInChild()), testing::ExitedWithCode(0), "");
}
} // namespace
