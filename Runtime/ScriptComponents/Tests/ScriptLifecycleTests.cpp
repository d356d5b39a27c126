#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Interfaces/IIMGUI.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/BehaviourManager.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// Shared by the script functions, which append through Note, and by the fixture, which clears it
// in SetUp and empties it in TakeLog. It is global because the script functions receive only the
// managed object and have no way to reach the fixture.
std::vector<std::string> s_LifecycleLog;

void Note(const std::string& entry)
{
    s_LifecycleLog.push_back(entry);
}

// Script methods that log "<Class>.<Method>".
template <const char* kClassName, const char* kMethod> void Logs(ManagedObject*)
{
    Note(std::string(kClassName) + "." + kMethod);
}

// Goes from the managed half to the native one through the cached pointer. The cast is unchecked,
// so self must belong to a MonoBehaviour that has not been deleted yet.
MonoBehaviour* BehaviourOf(ManagedObject* self)
{
    return static_cast<MonoBehaviour*>(self->m_CachedPtr);
}

// What a script's DestroyImmediate(this) comes to: the about-to-be-destroyed step, off the game
// object, deleted.
void DestroyImmediate(MonoBehaviour* behaviour)
{
    // Runs first, while the behaviour is still attached and alive, so that OnDestroy can still be
    // delivered to it.
    behaviour->WillDestroy();
    // A behaviour without a game object skips this step. For an attached one, the component entry
    // has to go before the delete, or the game object would keep a pointer to freed memory.
    if (GameObject* go = behaviour->GetGameObjectPtr())
        go->RemoveComponentAtIndex(size_t(go->IndexOfComponent(behaviour)));
    Object::Delete(behaviour);
}

// These names are arrays with static storage because Logs takes them as template arguments, which
// a string literal cannot be. Each pair of names gives a separate function, so Logs<kFull, kAwake>
// writes "Full.Awake".
constexpr char kFull[] = "Full";
constexpr char kCoStart[] = "CoStart";
constexpr char kAsset[] = "Asset";
constexpr char kSelf[] = "SelfDestroyer";
constexpr char kDrawn[] = "Drawn";
constexpr char kOnGUI[] = "OnGUI";
constexpr char kOnRenderObject[] = "OnRenderObject";
constexpr char kAwake[] = "Awake";
constexpr char kOnEnable[] = "OnEnable";
constexpr char kStart[] = "Start";
constexpr char kFixedUpdate[] = "FixedUpdate";
constexpr char kUpdate[] = "Update";
constexpr char kLateUpdate[] = "LateUpdate";
constexpr char kOnDisable[] = "OnDisable";
constexpr char kOnDisableInternal[] = "OnDisableINTERNAL";
constexpr char kOnDestroy[] = "OnDestroy";

// Deletes the behaviour from inside its own Awake, so the caller that delivered Awake returns to a
// dead object. The entry is noted first to prove that Awake did run.
void SelfDestroyerAwake(ManagedObject* self)
{
    Note("SelfDestroyer.Awake");
    DestroyImmediate(BehaviourOf(self));
}

// Life.Once: an enumerator that logs, yields null once, logs again and ends.
struct OnceEnumerator
{
    // The header has to stay the first member, since CoStartStart reinterprets the allocated
    // managed object as this struct.
    OzmirtObject header;
    int32_t m_Step;
    // Set by DeclareLifeClasses. CoStartStart allocates from it, so the classes must be declared
    // before a CoStart script can start.
    static OzmirtClass* s_Class;
};
OzmirtClass* OnceEnumerator::s_Class = nullptr;

// The post-increment drives the sequence: at step 0 it logs "first" and returns true, which is the
// single yield; at step 1 it logs "second" and returns false, which ends the coroutine.
bool OnceMoveNext(OnceEnumerator* self)
{
    Note(self->m_Step == 0 ? "CoStart.Start.first" : "CoStart.Start.second");
    return self->m_Step++ == 0;
}
// The yielded value is null, so the coroutine waits for nothing in particular and is resumed in
// the next frame.
OzmirtObject* OnceCurrent(OnceEnumerator*)
{
    return nullptr;
}
// Called as the script's Start. It logs nothing itself: the entries appear only once the returned
// enumerator is advanced by MoveNext.
OzmirtObject* CoStartStart(ManagedObject*)
{
    OzmirtObject* enumerator = ozmirt_object_new(OnceEnumerator::s_Class);
    reinterpret_cast<OnceEnumerator*>(enumerator)->m_Step = 0;
    return enumerator;
}

// Lets a managed exception leave the script method. The death test at the end matches the type and
// the message given here.
void ThrowerUpdate(ManagedObject*)
{
    ozmirt::RaiseManaged("System", "InvalidOperationException", "gutter ball");
}

// The receivers log the value as it arrives, after any conversion by the caller. std::to_string
// prints floating-point values with six decimals, so a double of 3 is logged as "TakeDouble
// 3.000000".
void ReceiverTakeInt(ManagedObject*, int32_t value)
{
    Note("TakeInt " + std::to_string(value));
}
void ReceiverTakeDouble(ManagedObject*, double value)
{
    Note("TakeDouble " + std::to_string(value));
}
void ReceiverTakeString(ManagedObject*, OzmirtString* value)
{
    Note("TakeString " + std::string(ManagedRuntime::StringToEngineString(value).c_str()));
}
// Exists for its parameter count. A call with one argument has to be refused before it gets here,
// so "TakeTwo" is not expected in the log.
void ReceiverTakeTwo(ManagedObject*, int32_t, int32_t)
{
    Note("TakeTwo");
}
void ReceiverOnJointBreak(ManagedObject*, float force)
{
    Note("OnJointBreak " + std::to_string(force));
}
void ReceiverOnAnimatorIK(ManagedObject*, int32_t layer)
{
    Note("OnAnimatorIK " + std::to_string(layer));
}

// The managed helper that converts by reflection: here it only says what it was asked.
OzmirtObject* InvokeMember(OzmirtObject*, OzmirtString* name, OzmirtObject*)
{
    // Logging only the name shows that the call was handed to the helper. The target method is not
    // run, so a converted call leaves this entry and no "TakeInt" entry.
    Note("InvokeMember " + std::string(ManagedRuntime::StringToEngineString(name).c_str()));
    return nullptr;
}

// Handles to the declared script classes, filled by DeclareLifeClasses and read by the tests
// through the fixture's m_Classes.
struct LifeClasses
{
    OzmirtClass* full;
    OzmirtClass* coStart;
    OzmirtClass* selfDestroyer;
    OzmirtClass* asset;
    OzmirtClass* thrower;
    OzmirtClass* receiver;
    OzmirtClass* drawn;
};

// Builds the test image and binds the native functions under the method names that the engine
// looks up. Which methods a class has matters as much as what they do: a test that expects no
// entry for a method relies on the class either lacking it or not being called.
void DeclareLifeClasses(LifeClasses& c)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("LifecycleTests.dll");
    // The script classes add no fields of their own, so the size of ManagedObject serves for all
    // of them. The enumerator has an extra field and passes its own size.
    const int32_t size = int32_t(sizeof(ManagedObject));

    c.full = ozmirt::DeclareClass(image, "Life", "Full", core.monoBehaviour, size);
    ozmirt::AddInstanceMethod<&Logs<kFull, kAwake>>(c.full, kAwake);
    ozmirt::AddInstanceMethod<&Logs<kFull, kOnEnable>>(c.full, kOnEnable);
    ozmirt::AddInstanceMethod<&Logs<kFull, kStart>>(c.full, kStart);
    ozmirt::AddInstanceMethod<&Logs<kFull, kFixedUpdate>>(c.full, kFixedUpdate);
    ozmirt::AddInstanceMethod<&Logs<kFull, kUpdate>>(c.full, kUpdate);
    ozmirt::AddInstanceMethod<&Logs<kFull, kLateUpdate>>(c.full, kLateUpdate);
    ozmirt::AddInstanceMethod<&Logs<kFull, kOnDisable>>(c.full, kOnDisable);
    ozmirt::AddInstanceMethod<&Logs<kFull, kOnDestroy>>(c.full, kOnDestroy);

    // The enumerator class must implement this interface, and the same class is used below as the
    // declared return type of CoStart's Start.
    OzmirtClass* enumeratorInterface = ozmirt::CorlibClass("System.Collections", "IEnumerator");
    OnceEnumerator::s_Class = ozmirt::DeclareClass(image, "Life", "Once", ozmirt::CorlibClass("System", "Object"),
                                                   int32_t(sizeof(OnceEnumerator)));
    ozmirt::AddInterface(OnceEnumerator::s_Class, enumeratorInterface);
    ozmirt::AddInstanceMethod<&OnceMoveNext>(OnceEnumerator::s_Class, "MoveNext");
    ozmirt::AddInstanceMethod<&OnceCurrent>(OnceEnumerator::s_Class, "get_Current");
    c.coStart = ozmirt::DeclareClass(image, "Life", "CoStart", core.monoBehaviour, size);
    // The native function returns a plain object pointer, so the IEnumerator return type is
    // spelled out here. That return type is what makes the behaviour file the method under the
    // coroutine Start rather than the ordinary one.
    ozmirt::AddInstanceMethodTyped<&CoStartStart>(c.coStart, kStart, ozmirt::TypeOf(enumeratorInterface), {});
    ozmirt::AddInstanceMethod<&Logs<kCoStart, kUpdate>>(c.coStart, kUpdate);

    c.selfDestroyer = ozmirt::DeclareClass(image, "Life", "SelfDestroyer", core.monoBehaviour, size);
    ozmirt::AddInstanceMethod<&SelfDestroyerAwake>(c.selfDestroyer, kAwake);
    ozmirt::AddInstanceMethod<&Logs<kSelf, kOnEnable>>(c.selfDestroyer, kOnEnable);
    ozmirt::AddInstanceMethod<&Logs<kSelf, kStart>>(c.selfDestroyer, kStart);
    ozmirt::AddInstanceMethod<&Logs<kSelf, kUpdate>>(c.selfDestroyer, kUpdate);

    c.asset = ozmirt::DeclareClass(image, "Life", "Asset", core.scriptableObject, size);
    ozmirt::AddInstanceMethod<&Logs<kAsset, kAwake>>(c.asset, kAwake);
    ozmirt::AddInstanceMethod<&Logs<kAsset, kOnEnable>>(c.asset, kOnEnable);
    ozmirt::AddInstanceMethod<&Logs<kAsset, kOnDisable>>(c.asset, kOnDisable);
    // Bound so that the script object test can see this call too, and that it follows the ordinary
    // OnDisable.
    ozmirt::AddInstanceMethod<&Logs<kAsset, kOnDisableInternal>>(c.asset, kOnDisableInternal);
    ozmirt::AddInstanceMethod<&Logs<kAsset, kOnDestroy>>(c.asset, kOnDestroy);

    c.thrower = ozmirt::DeclareClass(image, "Life", "Thrower", core.monoBehaviour, size);
    ozmirt::AddInstanceMethod<&ThrowerUpdate>(c.thrower, kUpdate);

    c.receiver = ozmirt::DeclareClass(image, "Life", "Receiver", core.monoBehaviour, size);
    ozmirt::AddInstanceMethod<&ReceiverTakeInt>(c.receiver, "TakeInt");
    ozmirt::AddInstanceMethod<&ReceiverTakeDouble>(c.receiver, "TakeDouble");
    ozmirt::AddInstanceMethod<&ReceiverTakeString>(c.receiver, "TakeString");
    ozmirt::AddInstanceMethod<&ReceiverTakeTwo>(c.receiver, "TakeTwo");
    ozmirt::AddInstanceMethod<&ReceiverOnJointBreak>(c.receiver, "OnJointBreak");
    ozmirt::AddInstanceMethod<&ReceiverOnAnimatorIK>(c.receiver, "OnAnimatorIK");

    c.drawn = ozmirt::DeclareClass(image, "Life", "Drawn", core.monoBehaviour, size);
    ozmirt::AddInstanceMethod<&Logs<kDrawn, kStart>>(c.drawn, kStart);
    ozmirt::AddInstanceMethod<&Logs<kDrawn, kOnGUI>>(c.drawn, kOnGUI);
    ozmirt::AddInstanceMethod<&Logs<kDrawn, kOnRenderObject>>(c.drawn, kOnRenderObject);

    // The core module's reflection helper, when the shared stand-in lacks it.
    OzmirtClass* setup = scriptstest::EnsureCoreClass("SetupCoroutine", ozmirt::CorlibClass("System", "Object"),
                                                      kOzmirtObjectHeaderSize);
    // Looked up with three parameters, matching InvokeMember above. The check avoids adding a
    // second method of the same name and arity when the class already has one.
    if (ManagedRuntime::FindMethod(setup, "InvokeMember", 3) == nullptr)
        ozmirt::AddStaticMethod<&InvokeMember>(setup, "InvokeMember");
    {
        // The capture is scoped to the cache build alone, so console output from later steps is
        // not swallowed by it.
        ConsoleCapture quiet;
        BuildCoreModuleClassCache();
    }
}

// Goes through DeclareOnce so that the image and its classes are not declared again for every test
// that runs in the process.
const LifeClasses& DeclaredLifeClasses()
{
    return scriptstest::DeclareOnce(&DeclareLifeClasses);
}

// Owns the frame loop and keeps track of what a test creates, so that a test may destroy objects
// itself or leave them to TearDown.
class ScriptLifecycle : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Classes = &DeclaredLifeClasses();
        scriptstest::GetManager();
        FillManagerTableTypes();
        m_Loop.Start();
        // Cleared after the setup steps, so a test starts with an empty log whatever an earlier
        // test's teardown has written.
        s_LifecycleLog.clear();
        scriptstest::StartRecordingLog();
    }
    void TearDown() override
    {
        // Recording ends before the cleanup below, so messages caused by tearing objects down are
        // not collected.
        scriptstest::StopRecordingLog();
        // The two vectors run in parallel. Objects are looked up again by ID because the stored
        // pointer may be stale; an object that the test already destroyed gives null and is
        // skipped.
        for (size_t i = 0; i < m_GameObjects.size(); ++i)
            if (GameObject* go = static_cast<GameObject*>(Object::IDToPointer(m_GameObjectIds[i])))
            {
                // Deactivating comes first so that enabled scripts get their OnDisable before the
                // about-to-be-destroyed step.
                go->Deactivate(kNormalDeactivate);
                for (size_t c = 0; c < go->GetComponentCount(); ++c)
                {
                    // A behaviour accepts WillDestroy once and reports an error for a second call,
                    // so those already being destroyed are passed over.
                    Virel::Component& component = go->GetComponentAtIndex(c);
                    if (component.Is<MonoBehaviour>() && !static_cast<MonoBehaviour&>(component).IsDestroying())
                        static_cast<MonoBehaviour&>(component).WillDestroy();
                }
                ObjectTestSupport::DeleteGameObjectWithComponents(go);
            }
        // Script objects sit on no game object, so the loop above cannot reach them and they are
        // deleted by ID here.
        for (int32_t id : m_DetachedIds)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        m_Loop.Stop();
    }

    // With active set, the object is activated while still empty, so a script added later is woken
    // during AddScript. Otherwise its scripts wait for a later Activate.
    GameObject* MakeGameObject(const char* name, bool active)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        if (active)
            go->Activate();
        m_GameObjects.push_back(go);
        m_GameObjectIds.push_back(go->GetInstanceID());
        return go;
    }
    // A script component of the class, bound while detached, then added to the game object.
    MonoBehaviour* AddScript(GameObject* go, OzmirtClass* klass, bool enabled = true)
    {
        // Class and enabled state must be set before the component is added. Adding to an active
        // game object runs Awake, and OnEnable if enabled, at once; setting enabled to false
        // afterwards would produce an unwanted OnEnable and OnDisable pair.
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(klass);
        behaviour->SetEnabled(enabled);
        go->AddComponentInternal(behaviour);
        // Must not be dereferenced for a script that destroys itself in Awake, because the
        // behaviour has then been deleted inside the call above.
        return behaviour;
    }
    // Makes a behaviour that has a class but no game object. Nothing wakes it here; the test calls
    // AwakeFromLoad itself. Its ID is recorded so that TearDown can delete it.
    MonoBehaviour* MakeScriptObject(OzmirtClass* klass)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(klass);
        m_DetachedIds.push_back(behaviour->GetInstanceID());
        return behaviour;
    }

    void RunFrame() { m_Loop.RunFrame(); }
    // Swapping empties the shared log as it is read, so a comparison covers only the calls made
    // since the previous TakeLog.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> log;
        log.swap(s_LifecycleLog);
        return log;
    }

    const LifeClasses* m_Classes = nullptr;
    scriptstest::TestFrameLoop m_Loop;
    std::vector<GameObject*> m_GameObjects;
    // Entry i is the instance ID of m_GameObjects[i]; both must be appended together because
    // TearDown indexes one by the size of the other.
    std::vector<int32_t> m_GameObjectIds;
    std::vector<int32_t> m_DetachedIds;
};

// Where a braced Log appears in an EXPECT macro it needs extra parentheses, since the preprocessor
// would otherwise split the arguments at the commas inside the braces.
typedef std::vector<std::string> Log;

TEST_F(ScriptLifecycle, FullLifecycleRunsInOrderThroughTheFrameLoop)
{
    GameObject* go = MakeGameObject("Bowler", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->full);
    // Both calls happen inside AddScript, before any frame has run. Start is left for the first
    // frame.
    EXPECT_EQ((Log{"Full.Awake", "Full.OnEnable"}), TakeLog());

    RunFrame();
    EXPECT_EQ((Log{"Full.Start", "Full.FixedUpdate", "Full.Update", "Full.LateUpdate"}), TakeLog());
    RunFrame();
    EXPECT_EQ((Log{"Full.FixedUpdate", "Full.Update", "Full.LateUpdate"}), TakeLog());

    behaviour->SetEnabled(false);
    RunFrame();
    EXPECT_EQ((Log{"Full.OnDisable"}), TakeLog());

    // Enabling again pairs OnEnable with the earlier OnDisable; Start and Awake never repeat.
    behaviour->SetEnabled(true);
    RunFrame();
    EXPECT_EQ((Log{"Full.OnEnable", "Full.FixedUpdate", "Full.Update", "Full.LateUpdate"}), TakeLog());

    // Deactivation yields OnDisable and marking yields OnDestroy; in this order the script sees
    // itself disabled before it is destroyed.
    go->Deactivate(kNormalDeactivate);
    go->MarkBeingDestroyed();
    EXPECT_EQ((Log{"Full.OnDisable", "Full.OnDestroy"}), TakeLog());
}

TEST_F(ScriptLifecycle, DisabledComponentIsAwokenButNotEnabledUntilEnabled)
{
    GameObject* go = MakeGameObject("Lane", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->full, false);
    RunFrame();
    EXPECT_EQ((Log{"Full.Awake"}), TakeLog());

    // The first enabling calls OnEnable immediately and leaves Start to the next frame, just as
    // for a component added enabled.
    behaviour->SetEnabled(true);
    EXPECT_EQ((Log{"Full.OnEnable"}), TakeLog());
    RunFrame();
    EXPECT_EQ((Log{"Full.Start", "Full.FixedUpdate", "Full.Update", "Full.LateUpdate"}), TakeLog());
}

TEST_F(ScriptLifecycle, ComponentOfInactiveGameObjectWaitsForActivation)
{
    GameObject* go = MakeGameObject("Pin", false);
    AddScript(go, m_Classes->full);
    RunFrame();
    EXPECT_TRUE(TakeLog().empty());

    go->Activate();
    EXPECT_EQ((Log{"Full.Awake", "Full.OnEnable"}), TakeLog());
}

TEST_F(ScriptLifecycle, DisablingBeforeTheStartPassCancelsStartAndEnablingQueuesItAgain)
{
    GameObject* go = MakeGameObject("Ball", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->full);
    behaviour->SetEnabled(false);
    RunFrame();
    EXPECT_EQ((Log{"Full.Awake", "Full.OnEnable", "Full.OnDisable"}), TakeLog());
    EXPECT_FALSE(behaviour->IsStartCalled());

    behaviour->SetEnabled(true);
    // Two frames are run so that the count below would catch a Start left over from the first,
    // cancelled queueing as well as a repeated one.
    RunFrame();
    RunFrame();
    const Log log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(1, std::count(log.begin(), log.end(), std::string("Full.Start")));
    // Entry 0 is the OnEnable from SetEnabled, so Start at index 1 comes ahead of the first update
    // calls.
    EXPECT_EQ("Full.Start", log[1]);
}

TEST_F(ScriptLifecycle, StartRunsBeforeTheFirstUpdateWhenThatComesFirst)
{
    GameObject* go = MakeGameObject("Gutter", true);
    AddScript(go, m_Classes->full);
    TakeLog();
    // The Update pass comes before any delayed-call pass.
    RunUpdateBehaviours();
    // Start was still pending when the update pass reached the script, so it ran just ahead of
    // Update. The full frame that follows shows that the pending Start is not delivered a second
    // time.
    EXPECT_EQ((Log{"Full.Start", "Full.Update"}), TakeLog());
    RunFrame();
    EXPECT_EQ((Log{"Full.FixedUpdate", "Full.Update", "Full.LateUpdate"}), TakeLog());
}

TEST_F(ScriptLifecycle, StartDeclaredAsCoroutineRunsAsOne)
{
    GameObject* go = MakeGameObject("Scoreboard", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->coStart);
    // A script has its Start in one slot or the other. Finding it only in the coroutine slot shows
    // that the return type was recognised.
    EXPECT_EQ(nullptr, behaviour->GetMethod(kScriptMethodStart));
    EXPECT_NE(nullptr, behaviour->GetMethod(kScriptMethodCoroutineStart));

    RunFrame();
    // The coroutine runs up to its yield at the point where Start is due, ahead of Update. In the
    // next frame it resumes after Update, which is why the order is reversed there, and the third
    // frame shows that it has ended.
    EXPECT_EQ((Log{"CoStart.Start.first", "CoStart.Update"}), TakeLog());
    RunFrame();
    EXPECT_EQ((Log{"CoStart.Update", "CoStart.Start.second"}), TakeLog());
    RunFrame();
    EXPECT_EQ((Log{"CoStart.Update"}), TakeLog());
}

TEST_F(ScriptLifecycle, ScriptThatDestroysItselfInAwakeGetsNoFurtherCalls)
{
    GameObject* go = MakeGameObject("Frame", true);
    AddScript(go, m_Classes->selfDestroyer);
    // The component is already gone when AddScript returns. The frames below check that no
    // OnEnable, Start or Update stays queued for the deleted behaviour.
    EXPECT_EQ(0u, go->GetComponentCount());
    RunFrame();
    RunFrame();
    EXPECT_EQ((Log{"SelfDestroyer.Awake"}), TakeLog());
}

TEST_F(ScriptLifecycle, OnDestroyOnlyAfterAwake)
{
    GameObject* go = MakeGameObject("Spare", false);
    AddScript(go, m_Classes->full);
    // The game object was never activated, so Awake never ran, and OnDestroy is withheld to match.
    go->MarkBeingDestroyed();
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ScriptLifecycle, SecondAboutToBeDestroyedIsRefused)
{
    GameObject* go = MakeGameObject("Strike", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->full);
    behaviour->WillDestroy();
    behaviour->WillDestroy();
    // One OnDestroy for two calls: the second only reports the error checked below. There is no
    // OnDisable, because the game object was not deactivated first.
    EXPECT_EQ((Log{"Full.Awake", "Full.OnEnable", "Full.OnDestroy"}), TakeLog());
    EXPECT_EQ(1, std::count(scriptstest::RecordedLog().begin(), scriptstest::RecordedLog().end(),
                            std::string("DestroyImmediate should not be called on the same game object when "
                                        "destroying a MonoBehaviour")));
}

TEST_F(ScriptLifecycle, ScriptObjectIsAwokenAndEnabledAtLoadAndDisabledBeforeDestruction)
{
    MonoBehaviour* asset = MakeScriptObject(m_Classes->asset);
    asset->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ((Log{"Asset.Awake", "Asset.OnEnable"}), TakeLog());
    // A second load step does not wake it again.
    asset->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(TakeLog().empty());

    // Returns true here, for a script object that was enabled. It disables without destroying.
    EXPECT_TRUE(asset->DisableBeforeUnload());
    EXPECT_EQ((Log{"Asset.OnDisable", "Asset.OnDisableINTERNAL"}), TakeLog());
    asset->WillDestroy();
    // The disable pair appears again although it was just delivered: TakeLog had emptied the log,
    // so these entries all come from WillDestroy, which disables once more before OnDestroy.
    EXPECT_EQ((Log{"Asset.OnDisable", "Asset.OnDisableINTERNAL", "Asset.OnDestroy"}), TakeLog());
}

TEST_F(ScriptLifecycle, OneArgumentCallsConvertOrReport)
{
    GameObject* go = MakeGameObject("Alley", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->receiver);
    OzmirtClass* singleClass = ozmirt::CorlibClass("System", "Single");
    OzmirtClass* intClass = ozmirt::CorlibClass("System", "Int32");
    // Values chosen to tell truncation from rounding: 2.75 must arrive as 2 rather than 3, and
    // -3.5 as -3 rather than the -4 that rounding down would give.
    const float aFloat = 2.75f;
    const float aNegative = -3.5f;
    const int32_t anInt = 3;
    // One call and its outcome. A null in called means that no script method may run, and a null
    // in logged means that nothing may be reported. At least one must be set, since the trace
    // below uses whichever is present.
    struct Row
    {
        const char* method;
        OzmirtObject* argument;
        const char* called;
        const char* logged;
    };
    const Row rows[] = {
        {"TakeInt", ManagedRuntime::Box(singleClass, &aFloat), "TakeInt 2", nullptr},
        {"TakeInt", ManagedRuntime::Box(singleClass, &aNegative), "TakeInt -3", nullptr},
        {"TakeInt", ManagedRuntime::Box(intClass, &anInt), "TakeInt 3", nullptr},
        {"TakeDouble", ManagedRuntime::Box(intClass, &anInt), "TakeDouble 3.000000", nullptr},
        {"TakeString", reinterpret_cast<OzmirtObject*>(ManagedRuntime::NewString("seven")), "TakeString seven",
         nullptr},
        // A string for an int: the managed helper converts.
        {"TakeInt", reinterpret_cast<OzmirtObject*>(ManagedRuntime::NewString("7")), "InvokeMember TakeInt", nullptr},
        {"TakeInt", nullptr, nullptr,
         "Failed to call function TakeInt of class Receiver\nCalling function TakeInt with no parameters but the "
         "function requires 1."},
        {"TakeTwo", ManagedRuntime::Box(intClass, &anInt), nullptr,
         "Failed to call function TakeTwo of class Receiver\nCalling function TakeTwo with 1 parameter but the "
         "function requires 2."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.called != nullptr ? row.called : row.logged);
        TakeLog();
        // Reports from an earlier row must not count for this one, as the comparison is against
        // the whole recorded log.
        scriptstest::RecordedLog().clear();
        ScriptingMethodPtr method = behaviour->FindMethod(row.method);
        ASSERT_NE(nullptr, method);
        behaviour->CallMethod(method, row.argument, nullptr);
        if (row.called != nullptr)
            EXPECT_EQ((Log{row.called}), TakeLog());
        else
            EXPECT_TRUE(TakeLog().empty());
        // The front() in the failure message is evaluated only when the expectation fails, which
        // means that the log is not empty, so it is not reached on an empty vector.
        if (row.logged != nullptr)
            EXPECT_EQ((Log{row.logged}), scriptstest::RecordedLog());
        else
            EXPECT_TRUE(scriptstest::RecordedLog().empty()) << scriptstest::RecordedLog().front();
    }
}

// Adds a message dispatch table of its own to the lifecycle fixture, so that messages can be
// handed to scripts without disturbing the table installed before.
class ScriptMessages : public ScriptLifecycle
{
protected:
    void SetUp() override
    {
        ScriptLifecycle::SetUp();
        // The order matters: the table is installed and initialised before InitializeClass runs,
        // and built only after that. The previous table is kept for TearDown.
        m_Previous = SetMessageDispatchTable(&m_Table);
        m_Table.Init(GetTypeRegistry(), Object::GetTypeStatic());
        MonoBehaviour::InitializeClass();
        m_Table.Build();
    }
    void TearDown() override
    {
        // Objects are torn down while this table is still installed, because deactivating and
        // deleting them may send messages. Only then is the earlier table put back and this one
        // cleared.
        ScriptLifecycle::TearDown();
        SetMessageDispatchTable(m_Previous);
        m_Table.Clear();
    }
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
};

TEST_F(ScriptMessages, MessagesReachScriptsWithTheirValue)
{
    GameObject* go = MakeGameObject("Pinsetter", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->receiver);
    // Support depends on the script's class: Receiver declares OnJointBreak but has no method for
    // the layer change message.
    ASSERT_TRUE(MonoBehaviour::CanHandleMessage(behaviour, kJointBreak.GetIndex()));
    EXPECT_FALSE(MonoBehaviour::CanHandleMessage(behaviour, kLayersChanged.GetIndex()));

    struct Row
    {
        bool enabled;
        const MessageDescriptor* message;
        const char* delivered;
    };
    // The joint break rows expect delivery with the script enabled and disabled alike, while the
    // animator message is expected only when it is enabled.
    const Row rows[] = {
        {true, &kJointBreak, "OnJointBreak 1.500000"},
        {false, &kJointBreak, "OnJointBreak 1.500000"},
        {true, &kAnimatorIK, "OnAnimatorIK 2"},
        // Not sent to disabled scripts.
        {false, &kAnimatorIK, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message->GetName());
        behaviour->SetEnabled(row.enabled);
        TakeLog();
        // The value is stored under the message's own parameter type, a float for the joint break
        // and an int for the animator layer, to match what the script method takes.
        MessageData data;
        if (row.message == &kJointBreak)
            data.SetFloat(row.message->GetParameterType(), 1.5f);
        else
            data.SetInt(row.message->GetParameterType(), 2);
        MonoBehaviour::HandleMessage(behaviour, row.message->GetIndex(), data);
        const Log log = TakeLog();
        if (row.delivered != nullptr)
            EXPECT_EQ((Log{row.delivered}), log);
        else
            EXPECT_TRUE(log.empty());
    }
    // Only the masked message has a bit.
    EXPECT_EQ(kAnimatorIK.GetMaskBit(), behaviour->GetSupportedMessages());
}

// Stand-ins for the GUI and camera modules.
class FakeIMGUI : public IIMGUI
{
public:
    bool RunGUIMethod(int32_t, ObjectGUIState&, int32_t, int32_t, ScriptingMethodPtr, ScriptingObjectPtr,
                      int32_t) override
    {
        return false;
    }
    void AddGUIBehaviour(BehaviourListNode&) override {}
    ScriptingClassPtr GetGUIStyleClass() override { return nullptr; }
    void Unused1() override {}
    void Unused2() override {}
    int32_t Unused3() override { return 0; }
    int32_t GetGUITargetDisplays(ScriptingClassPtr) override { return 1; }
};
// Records the nodes that the hooks were given. They are borrowed from the behaviours, so the lists
// are cleared at the start of the test that uses them and must not be read after a behaviour is
// gone.
std::vector<BehaviourListNode*> s_GUINodes;
std::vector<BehaviourListNode*> s_RenderObjectNodes;
// An arbitrary recognisable ID; the test expects to read the same 42 back from GetGUIId.
int32_t RegisterGUIClass(ScriptingClassPtr)
{
    return 42;
}
void AddGUINode(BehaviourListNode& node)
{
    s_GUINodes.push_back(&node);
}
// Invokes the script method directly, without any GUI state or event handling, so an OnGUI entry
// in the log shows that the behaviour went through the hook.
void RunGUIMethod(void*, ObjectGUIState&, int32_t, int32_t, ScriptingMethodPtr method, ScriptingObjectPtr instance,
                  int32_t)
{
    ManagedCall(instance, method).Invoke();
}
void AddRenderObjectNode(BehaviourListNode& node)
{
    s_RenderObjectNodes.push_back(&node);
}

TEST_F(ScriptLifecycle, OnGUIWithoutTheGUIModuleIsReportedOnTheConsole)
{
    GameObject* go = MakeGameObject("Menu", true);
    // Has to exist before AddScript, since the warning is printed while the component is being
    // added.
    ConsoleCapture console;
    MonoBehaviour* behaviour = AddScript(go, m_Classes->drawn);
    EXPECT_NE(std::string::npos,
              console.Text().find(
                  "OnGUI function detected on MonoBehaviour, but not called, because IMGUI module is stripped.\n"));
    // Start still runs ahead of the GUI call even though OnGUI itself cannot be delivered, so only
    // "Drawn.Start" is logged.
    behaviour->CallOnGUI(nullptr, 0, 0);
    EXPECT_EQ((Log{"Drawn.Start"}), TakeLog());
}

TEST_F(ScriptLifecycle, GUIAndRenderObjectModulesGetTheBehaviourAndRunStartFirst)
{
    FakeIMGUI gui;
    SetIMGUIInterface(&gui);
    static const MonoBehaviourGUIHooks kGUIHooks = {&RegisterGUIClass, &AddGUINode, &RunGUIMethod};
    static const MonoBehaviourCameraHooks kCameraHooks = {&AddRenderObjectNode, nullptr, nullptr, nullptr};
    // The hooks are global, so the current ones are remembered here and restored at the end for
    // the tests that follow.
    const MonoBehaviourGUIHooks* previousGUI = &GetMonoBehaviourGUIHooks();
    const MonoBehaviourCameraHooks* previousCamera = &GetMonoBehaviourCameraHooks();
    // Must come before AddScript: the behaviour registers its class and hands over its list nodes
    // while it is being added.
    SetMonoBehaviourGUIHooks(&kGUIHooks);
    SetMonoBehaviourCameraHooks(&kCameraHooks);
    s_GUINodes.clear();
    s_RenderObjectNodes.clear();

    GameObject* go = MakeGameObject("Scoreboard", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->drawn);
    EXPECT_EQ((std::vector<BehaviourListNode*>{&behaviour->GetGUINode()}), s_GUINodes);
    EXPECT_EQ((std::vector<BehaviourListNode*>{&behaviour->GetRenderObjectNode()}), s_RenderObjectNodes);
    EXPECT_EQ(42, behaviour->GetGUIId());

    // No frame has run, so Start is still pending and the first of these calls triggers it. The
    // OnGUI call afterwards must not run it again.
    behaviour->CallOnRenderObject();
    behaviour->CallOnGUI(nullptr, 0, 0);
    EXPECT_EQ((Log{"Drawn.Start", "Drawn.OnRenderObject", "Drawn.OnGUI"}), TakeLog());
    EXPECT_TRUE(behaviour->HasGUIState());

    SetMonoBehaviourCameraHooks(previousCamera);
    SetMonoBehaviourGUIHooks(previousGUI);
    SetIMGUIInterface(nullptr);
    // Leaving the lists is the behaviour's own unlinking; the stand-ins keep no heads.
    behaviour->GetGUINode().RemoveFromList();
    behaviour->GetRenderObjectNode().RemoveFromList();
}

TEST_F(ScriptLifecycle, ExceptionEscapingAScriptMethodIsLoggedForTheBehaviourAndEndsTheProcess)
{
    // In this style the child process runs the test again from the beginning instead of continuing
    // from a fork, so the objects below are built anew in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GameObject* go = MakeGameObject("Foul", true);
    MonoBehaviour* behaviour = AddScript(go, m_Classes->thrower);
    // Only the child runs the statement and dies; the parent matches its error output. The (.|\n)*
    // part allows any lines between the context line and the exception, while the stack line has
    // to follow the exception directly.
    EXPECT_DEATH(
        {
            scriptstest::LogContextToStderr(behaviour->GetInstanceID());
            RunFrame();
        },
        "context is the behaviour\n(.|\n)*InvalidOperationException: gutter ball\nLife.Thrower:Update");
}
} // namespace
