/*
 * Checks how a MonoBehaviour binds to a managed class, through the instance id of a MonoScript or
 * by class alone, and what it holds from then on: a managed instance, a method table and a counted
 * reference on a script cache. The fixture's helpers make scripts and behaviours and record them,
 * so that teardown can delete them, behaviours ahead of the scripts they name. Play mode is shared
 * state that the fixture turns off before and after a test; it decides whether a missing script is
 * reported on the console.
 */
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"

#include <gtest/gtest.h>

using namespace scriptstest;

namespace
{
// Owns the scripts and behaviours its helpers return: a test uses the raw pointers but must not
// delete them, or TearDown would delete them a second time.
class MonoBehaviourTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing is kept from this call, so it counts just for what it sets up ahead of the class
        // lookup.
        GetManager();
        m_Classes = &Get();
        SetPlayModeActive(false);
    }
    void TearDown() override
    {
        // A test may end with play mode on, or stop early at a failed ASSERT. Turning it off first
        // keeps it out of the deletions below and the next test.
        SetPlayModeActive(false);
        // Behaviours go before scripts because they name a script by instance id and hold a
        // reference on the cache they share with it.
        for (MonoBehaviour* behaviour : m_Behaviours)
            DestroyBehaviour(behaviour);
        m_Behaviours.clear();
        for (MonoScript* script : m_Scripts)
            Object::Delete(script);
        m_Scripts.clear();
    }
    MonoScript* Script(OzmirtClass* klass)
    {
        m_Scripts.push_back(MakeScript(klass));
        return m_Scripts.back();
    }
    // Makes a script whose class cannot be found. With the default assembly just the class
    // 'Game.Vanished' is missing; with the name of an assembly that is not loaded, the log gives a
    // different reason.
    MonoScript* MissingScript(const char* assembly = kGameAssembly)
    {
        m_Scripts.push_back(MakeScript("Game", "Vanished", assembly));
        return m_Scripts.back();
    }
    MonoBehaviour* OnGameObject(const char* name, MonoScript* script = nullptr)
    {
        m_Behaviours.push_back(MakeBehaviourOnGameObject(name, script != nullptr ? script->GetInstanceID() : 0));
        return m_Behaviours.back();
    }
    MonoBehaviour* Detached(MonoScript* script = nullptr)
    {
        m_Behaviours.push_back(MakeDetachedBehaviour());
        if (script != nullptr)
            m_Behaviours.back()->SetScript(script->GetInstanceID());
        return m_Behaviours.back();
    }
    // Reads the managed instance as a Mover without checking its class. The behaviour must have an
    // instance of game.mover, or the bytes would be read under the wrong layout.
    static Mover* MoverOf(const MonoBehaviour* behaviour) { return reinterpret_cast<Mover*>(behaviour->GetInstance()); }

    const Assemblies* m_Classes = nullptr;
    std::vector<MonoBehaviour*> m_Behaviours;
    std::vector<MonoScript*> m_Scripts;
};

TEST_F(MonoBehaviourTest, NewBehaviourHasNoScriptAndDefaultState)
{
    MonoBehaviour* behaviour = Detached();
    EXPECT_EQ(0, behaviour->GetScriptInstanceId());
    EXPECT_FALSE(behaviour->HasInstance());
    EXPECT_EQ(nullptr, behaviour->GetScriptCache());
    EXPECT_EQ(nullptr, behaviour->GetMethods());
    EXPECT_EQ(kScriptTypeNotInitialized, behaviour->GetScriptType());
    EXPECT_TRUE(behaviour->GetEnabled());
    EXPECT_EQ(1, behaviour->GetGUIId());
    EXPECT_TRUE(behaviour->GetUseGUILayout());
    EXPECT_FALSE(behaviour->IsAwakeCalled());
    EXPECT_TRUE(behaviour->GetCoroutineList().IsEmptyHead());
    EXPECT_FALSE(behaviour->GetUpdateNode().IsInList());
    EXPECT_EQ(behaviour, behaviour->GetUpdateNode().owner);
    EXPECT_TRUE(behaviour->IsScriptComponent());
}

TEST_F(MonoBehaviourTest, BindingAScriptCreatesItsInstanceWithTheConstructorRun)
{
    MonoScript* script = Script(m_Classes->game.mover);
    MonoBehaviour* behaviour = OnGameObject("Hero", script);
    EXPECT_EQ(script->GetInstanceID(), behaviour->GetScriptInstanceId());
    ASSERT_TRUE(behaviour->HasInstance());
    EXPECT_EQ(m_Classes->game.mover, ManagedRuntime::GetObjectClass(behaviour->GetInstance()));
    EXPECT_EQ(kMoverConstructedSpeed, MoverOf(behaviour)->m_Speed);
    EXPECT_EQ(behaviour, ManagedRuntime::GetCachedPtr(behaviour->GetInstance()));
    EXPECT_EQ(m_Classes->game.mover, behaviour->GetManagedClass());
    EXPECT_EQ(script->GetScriptCache(), behaviour->GetScriptCache());
    ASSERT_NE(nullptr, behaviour->GetMethods());
    EXPECT_NE(nullptr, behaviour->GetMethod(kScriptMethodAwake));
    EXPECT_NE(nullptr, behaviour->GetMethod(kScriptMethodUpdate));
    // An event the class does not implement has a null entry, and an index outside the table, here
    // -1, gives null as well.
    EXPECT_EQ(nullptr, behaviour->GetMethod(kScriptMethodOnGUI));
    EXPECT_EQ(nullptr, behaviour->GetMethod(-1));
}

TEST_F(MonoBehaviourTest, SettingTheSameScriptAgainKeepsTheInstance)
{
    MonoScript* script = Script(m_Classes->game.mover);
    MonoBehaviour* behaviour = OnGameObject("Hero", script);
    ScriptingObjectPtr instance = behaviour->GetInstance();
    // 99 marks this very object. If the second SetScript built a new instance, the constructor
    // would put kMoverConstructedSpeed back.
    MoverOf(behaviour)->m_Speed = 99;
    behaviour->SetScript(script->GetInstanceID());
    EXPECT_EQ(instance, behaviour->GetInstance());
    EXPECT_EQ(99, MoverOf(behaviour)->m_Speed);

    // Another script replaces it.
    MonoScript* other = Script(m_Classes->game.otherMover);
    behaviour->SetScript(other->GetInstanceID());
    EXPECT_NE(instance, behaviour->GetInstance());
    EXPECT_EQ(m_Classes->game.otherMover, behaviour->GetManagedClass());
    // The replaced managed object can live on after the switch, so its pointer must be cleared, or
    // it would lead to a behaviour that no longer owns it.
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(instance));
}

// Each row sets the same script id twice. The first SetScript tries to bind and reports without
// naming the game object; the second finds the id already set, and its message does name it, or
// prints '<null>' for a detached behaviour. Both messages end with the reason.
TEST_F(MonoBehaviourTest, MissingScriptsAreReportedOnlyInPlayMode)
{
    // After each line, the class the script names and why it is not there.
    const std::string noClass = " Its script names the class 'Game.Vanished', which the assembly 'ScriptsGame.dll' "
                                "does not hold.";
    const std::string noAssembly =
        " Its script names the class 'Game.Vanished' of the assembly 'Gone.dll', which is not loaded.";
    struct Case
    {
        bool playMode;
        const char* gameObjectName; // null: detached
        const char* assembly;
        std::string expected; // empty: nothing logged
        std::string reason;
    };
    const Case cases[] = {
        {true, "Hero", kGameAssembly, "The referenced script on this Behaviour (Game Object 'Hero') is missing!",
         noClass},
        {true, "", kGameAssembly, "The referenced script on this Behaviour (Game Object '<null>') is missing!",
         noClass},
        {true, nullptr, kGameAssembly, "The referenced script on this Behaviour (Game Object '<null>') is missing!",
         noClass},
        {true, "Hero", "Gone.dll", "The referenced script on this Behaviour (Game Object 'Hero') is missing!",
         noAssembly},
        {false, "Hero", kGameAssembly, "", ""},
        {false, "Hero", "Gone.dll", "", ""},
    };
    for (const Case& c : cases)
    {
        MonoScript* script = MissingScript(c.assembly);
        MonoBehaviour* behaviour = c.gameObjectName != nullptr ? OnGameObject(c.gameObjectName) : Detached();
        SetPlayModeActive(c.playMode);
        {
            // Binding a script whose class is gone reports the class problem...
            ConsoleCapture console;
            behaviour->SetScript(script->GetInstanceID());
            EXPECT_FALSE(behaviour->HasInstance());
            // The id is kept although nothing could be made, which lets a later SetScript with the
            // same id try again once the class is there.
            EXPECT_EQ(script->GetInstanceID(), behaviour->GetScriptInstanceId());
            EXPECT_EQ(c.playMode ? 1 : 0,
                      console.Count("The referenced script on this Behaviour is missing!" + c.reason + "\n"))
                << console.Text();
        }
        {
            // ...and asking again only repeats the missing-script check.
            ConsoleCapture console;
            behaviour->SetScript(script->GetInstanceID());
            if (!c.expected.empty())
                EXPECT_EQ(1, console.Count(c.expected + c.reason + "\n")) << console.Text();
            else
                EXPECT_EQ(0u, console.Size()) << console.Text();
        }
        SetPlayModeActive(false);
    }
}

TEST_F(MonoBehaviourTest, ScriptBoundToItsClassLaterIsPickedUpWhenSetAgain)
{
    // A script read after the behaviour that names it has no class yet.
    MonoScript* late = Object::Produce<MonoScript>();
    m_Scripts.push_back(late);
    late->Init("Mover", "Game", kGameAssembly);
    MonoBehaviour* behaviour = OnGameObject("Hero", late);
    EXPECT_FALSE(behaviour->HasInstance());

    late->RebuildFromClass();
    // The id is the same as before, yet the call is not skipped: with no instance present the
    // binding runs again, whereas an existing instance would have been kept as it is.
    behaviour->SetScript(late->GetInstanceID());
    ASSERT_TRUE(behaviour->HasInstance());
    EXPECT_EQ(m_Classes->game.mover, behaviour->GetManagedClass());
}

TEST_F(MonoBehaviourTest, ScriptableObjectScriptOnAGameObjectIsRefused)
{
    MonoScript* settings = Script(m_Classes->game.settings);
    ASSERT_NE(nullptr, settings->GetScriptCache());
    MonoBehaviour* behaviour = OnGameObject("Hero", settings);
    // A refused script leaves no id behind. That differs from a script with a missing class, whose
    // id stays on the behaviour.
    EXPECT_EQ(0, behaviour->GetScriptInstanceId());
    EXPECT_FALSE(behaviour->HasInstance());
    // The refused script lets go of its class until it is rebuilt.
    EXPECT_EQ(nullptr, settings->GetScriptCache());
    EXPECT_EQ(nullptr, settings->GetManagedClass());
}

// The answer depends on three things: whether there is a game object, which kind of script is
// bound already, and which kind the new id leads to. A game object takes MonoBehaviour scripts; a
// detached behaviour takes either kind while empty, and after that just the kind it has.
TEST_F(MonoBehaviourTest, AcceptanceDependsOnGameObjectAndCurrentScriptKind)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoScript* otherMover = Script(m_Classes->game.otherMover);
    MonoScript* settings = Script(m_Classes->game.settings);
    MonoScript* moreSettings = Script(m_Classes->game.moreSettings);
    MonoScript* missing = MissingScript();

    MonoBehaviour* onGameObject = OnGameObject("Hero");
    MonoBehaviour* empty = Detached();
    MonoBehaviour* scriptObject = Detached(settings);
    MonoBehaviour* detachedMover = Detached(mover);
    ASSERT_EQ(settings->GetInstanceID(), scriptObject->GetScriptInstanceId());
    ASSERT_EQ(mover->GetInstanceID(), detachedMover->GetScriptInstanceId());

    struct Case
    {
        const char* what;
        MonoBehaviour* behaviour;
        int32_t script;
        bool accepted;
    };
    // The rows share four behaviours, so asking must leave a behaviour's script as it was. A
    // missing class or an id that leads to no object is accepted, since no kind is known that
    // could clash.
    const Case cases[] = {
        {"mover on a game object", onGameObject, mover->GetInstanceID(), true},
        {"settings on a game object", onGameObject, moreSettings->GetInstanceID(), false},
        {"missing class on a game object", onGameObject, missing->GetInstanceID(), true},
        {"unresolvable id", onGameObject, 123456, true},
        {"settings on an empty behaviour", empty, settings->GetInstanceID(), true},
        {"mover on an empty behaviour", empty, mover->GetInstanceID(), true},
        {"mover on a scriptable object", scriptObject, otherMover->GetInstanceID(), false},
        {"settings on a scriptable object", scriptObject, moreSettings->GetInstanceID(), true},
        {"settings on a detached mover", detachedMover, moreSettings->GetInstanceID(), false},
        {"mover on a detached mover", detachedMover, otherMover->GetInstanceID(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, c.behaviour->IsScriptAcceptable(c.script)) << c.what;

    // A scriptable object takes another scriptable-object script.
    scriptObject->SetScript(moreSettings->GetInstanceID());
    EXPECT_EQ(m_Classes->game.moreSettings, scriptObject->GetManagedClass());
    EXPECT_TRUE(scriptObject->HasInstance());
}

TEST_F(MonoBehaviourTest, SettingAClassGoesThroughItsScriptWhenThereIsOne)
{
    // Made before SetClass runs, as the class is looked up among the scripts that exist at that
    // moment.
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoBehaviour* byScript = OnGameObject("Hero");
    byScript->SetClass(m_Classes->game.mover);
    EXPECT_EQ(mover->GetInstanceID(), byScript->GetScriptInstanceId());
    EXPECT_TRUE(byScript->HasInstance());

    // No script for the class: bound by class alone, at the default execution order.
    MonoBehaviour* byClass = OnGameObject("Villain");
    byClass->SetClass(m_Classes->game.deepMover);
    // The behaviour still has a class, an instance and a cache, so an id of 0 alone does not mean
    // that nothing is bound.
    EXPECT_EQ(0, byClass->GetScriptInstanceId());
    EXPECT_EQ(m_Classes->game.deepMover, byClass->GetManagedClass());
    EXPECT_TRUE(byClass->HasInstance());
    EXPECT_EQ(0, byClass->GetScriptCache()->GetExecutionOrder());

    // A null class changes nothing.
    byClass->SetClass(nullptr);
    EXPECT_EQ(m_Classes->game.deepMover, byClass->GetManagedClass());
}

TEST_F(MonoBehaviourTest, SettingAClassWhoseScriptCannotMakeInstancesIsAnError)
{
    struct Case
    {
        OzmirtClass* klass;
        const char* message;
    };
    const Case cases[] = {
        {m_Classes->game.abstractScript, "Can not create instance of abstract class 'AbstractScript'."},
        {m_Classes->game.plain,
         "Instance of Plain couldn't be created. The the script class needs to derive from ScriptableObject."},
    };
    for (const Case& c : cases)
    {
        MonoScript* script = Script(c.klass);
        MonoBehaviour* behaviour = Detached();
        ConsoleCapture console;
        behaviour->SetClass(c.klass);
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        // A script for this class exists, but its id is not taken, because the class cannot supply
        // an instance: one is abstract, the other has the wrong base.
        EXPECT_NE(script->GetInstanceID(), behaviour->GetScriptInstanceId());
        EXPECT_FALSE(behaviour->HasInstance());
        // The class is still bound, with no instance: the cache tells why.
        ASSERT_NE(nullptr, behaviour->GetScriptCache());
        EXPECT_FALSE(behaviour->GetScriptCache()->IsValid());
        // No method table is offered while the cache is not valid, so callers must expect null
        // even when a cache is present.
        EXPECT_EQ(nullptr, behaviour->GetMethods());
    }
}

TEST_F(MonoBehaviourTest, UnusableClassIsExplainedInPlayMode)
{
    MonoBehaviour* behaviour = Detached();
    SetPlayModeActive(true);
    ConsoleCapture console;
    behaviour->SetClass(m_Classes->game.abstractScript);
    EXPECT_TRUE(
        console.Contains("The class named 'Game.AbstractScript' is abstract. The script class can't be abstract!"))
        << console.Text();
    EXPECT_FALSE(behaviour->HasInstance());
}

TEST_F(MonoBehaviourTest, ExistingManagedObjectIsAdoptedWithoutItsConstructor)
{
    // Allocates the object without running its constructor, which is why m_Speed still reads 0
    // below. If SetClass ran the constructor on it, the value would be kMoverConstructedSpeed.
    ScriptingObjectPtr existing = ManagedRuntime::NewObjectNoThrow(m_Classes->game.mover);
    ASSERT_NE(nullptr, existing);
    MonoBehaviour* behaviour = OnGameObject("Hero");
    behaviour->SetClass(m_Classes->game.mover, existing);
    EXPECT_EQ(existing, behaviour->GetInstance());
    EXPECT_EQ(0, MoverOf(behaviour)->m_Speed);
    EXPECT_EQ(behaviour, ManagedRuntime::GetCachedPtr(existing));
}

// The object is allocated before its constructor runs, so it is there to be kept after an
// exception. The exception ends at the log and does not reach the caller of SetClass.
TEST_F(MonoBehaviourTest, ConstructorExceptionIsLoggedAndTheInstanceKept)
{
    MonoBehaviour* behaviour = Detached();
    ConsoleCapture console;
    behaviour->SetClass(m_Classes->game.throwing);
    EXPECT_TRUE(console.Contains("the constructor refused")) << console.Text();
    EXPECT_TRUE(behaviour->HasInstance());
}

TEST_F(MonoBehaviourTest, NameBelongsToTheGameObjectWhenThereIsOne)
{
    MonoBehaviour* attached = OnGameObject("Hero");
    attached->SetName("Renamed");
    EXPECT_STREQ("Renamed", attached->GetName());
    EXPECT_STREQ("Renamed", attached->GetGameObject().GetName());

    MonoBehaviour* detached = Detached();
    detached->SetName("Settings asset");
    EXPECT_STREQ("Settings asset", detached->GetName());

    ConsoleCapture console;
    detached->SetName(nullptr);
    EXPECT_STREQ("Settings asset", detached->GetName());
    EXPECT_EQ(1u, console.Size());
}

// With a script, both functions give the full 'Game.Mover'. With a class alone, the class name is
// the bare 'Mover' and the display name adds the namespace 'Game.Deep', so the display name is the
// one that tells classes of the same name apart.
TEST_F(MonoBehaviourTest, ScriptNamesComeFromTheScriptElseTheClass)
{
    MonoBehaviour* byScript = Detached(Script(m_Classes->game.mover));
    EXPECT_STREQ("Game.Mover", byScript->GetScriptClassName().c_str());
    EXPECT_STREQ("Game.Mover", byScript->GetScriptDisplayName().c_str());

    MonoBehaviour* byClass = Detached();
    byClass->SetClass(m_Classes->game.deepMover);
    EXPECT_STREQ("Mover", byClass->GetScriptClassName().c_str());
    EXPECT_STREQ("Game.Deep.Mover", byClass->GetScriptDisplayName().c_str());

    MonoBehaviour* none = Detached();
    EXPECT_TRUE(none->GetScriptClassName().empty());
    EXPECT_TRUE(none->GetScriptDisplayName().empty());
}

TEST_F(MonoBehaviourTest, CopyingTheScriptBindsTheSourceScriptOrClass)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoBehaviour* source = OnGameObject("Hero", mover);
    MonoBehaviour* clone = OnGameObject("Hero(Clone)");
    clone->CopyScriptFrom(*source);
    EXPECT_EQ(mover->GetInstanceID(), clone->GetScriptInstanceId());
    ASSERT_TRUE(clone->HasInstance());
    // The clone gets a managed object of its own. If the two shared one, its single cached pointer
    // could lead to just one of them.
    EXPECT_NE(source->GetInstance(), clone->GetInstance());

    MonoBehaviour* classOnly = OnGameObject("Villain");
    classOnly->SetClass(m_Classes->game.deepMover);
    MonoBehaviour* classClone = OnGameObject("Villain(Clone)");
    classClone->CopyScriptFrom(*classOnly);
    EXPECT_EQ(0, classClone->GetScriptInstanceId());
    EXPECT_EQ(m_Classes->game.deepMover, classClone->GetManagedClass());
}

TEST_F(MonoBehaviourTest, ReleasingTheInstanceDropsInstanceMethodsAndCache)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoBehaviour* behaviour = Detached(mover);
    MonoScriptCache* cache = behaviour->GetScriptCache();
    ASSERT_NE(nullptr, cache);
    // Taken as a starting point, because the registry and the script hold references too. With
    // just those two and this behaviour the count is 3, and the release brings it to 2.
    const int32_t references = cache->GetReferenceCount();
    ScriptingObjectPtr instance = behaviour->GetInstance();
    behaviour->ReleaseManagedInstance();
    EXPECT_FALSE(behaviour->HasInstance());
    EXPECT_EQ(nullptr, behaviour->GetMethods());
    EXPECT_EQ(nullptr, behaviour->GetScriptCache());
    EXPECT_EQ(references - 1, cache->GetReferenceCount());
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(instance));
}

TEST_F(MonoBehaviourTest, DestroyingTheBehaviourReturnsItsCacheReference)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoScriptCache* cache = mover->GetScriptCache();
    const int32_t before = cache->GetReferenceCount();
    // Made without the fixture's helper, so it is not recorded. The test deletes it below, and a
    // recorded pointer would be deleted again in TearDown.
    MonoBehaviour* behaviour = MakeDetachedBehaviour();
    behaviour->SetScript(mover->GetInstanceID());
    EXPECT_EQ(before + 1, cache->GetReferenceCount());
    ScriptingObjectPtr instance = behaviour->GetInstance();
    Object::Delete(behaviour);
    EXPECT_EQ(before, cache->GetReferenceCount());
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(instance));
}

TEST_F(MonoBehaviourTest, GUIStateIsMadeOnceOnFirstUse)
{
    MonoBehaviour* behaviour = Detached();
    // HasGUIState asks without creating the state. GetGUIState creates it on the first call and
    // returns the same object on the next, so a reference to it stays good.
    EXPECT_FALSE(behaviour->HasGUIState());
    ObjectGUIState& state = behaviour->GetGUIState();
    EXPECT_EQ(&state, &behaviour->GetGUIState());
    EXPECT_TRUE(behaviour->HasGUIState());
    behaviour->SetUseGUILayout(false);
    EXPECT_FALSE(behaviour->GetUseGUILayout());
}

// The binding covers m_Enabled as a value; an object-reference curve of the same name is turned
// down, and a null name gives false.
TEST_F(MonoBehaviourTest, EnabledBindingTakesOnlyEnabledOnValueCurves)
{
    struct BindCase
    {
        const char* property;
        bool objectReference;
        bool bound;
    };
    const BindCase binds[] = {
        {"m_Enabled", false, true},
        {"m_Enabled", true, false},
        {"m_Speed", false, false},
        {nullptr, false, false},
    };
    for (const BindCase& c : binds)
        EXPECT_EQ(c.bound, MonoBehaviourPropertyBinding::Bind(c.property, c.objectReference))
            << (c.property != nullptr ? c.property : "null") << " " << c.objectReference;

    struct ValueCase
    {
        float value;
        bool enabled;
    };
    // Size decides and not sign, and values close to zero count as off. 0.0005 gives false while
    // 0.0011 and -0.002 give true, so the limit lies between 0.0005 and 0.0011.
    const ValueCase values[] = {{1.0f, true}, {0.0005f, false}, {-0.002f, true}, {0.0f, false}, {0.0011f, true}};
    MonoBehaviour* behaviour = Detached();
    for (const ValueCase& c : values)
    {
        behaviour->SetEnabled(!c.enabled);
        MonoBehaviourPropertyBinding::SetValue(*behaviour, c.value);
        EXPECT_EQ(c.enabled, behaviour->GetEnabled()) << c.value;
        // Reading gives back exactly 1 or 0 and not the value written: after -0.002 the result is
        // 1.
        EXPECT_EQ(c.enabled ? 1.0f : 0.0f, MonoBehaviourPropertyBinding::GetValue(*behaviour)) << c.value;
    }
}
} // namespace
