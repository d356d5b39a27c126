/*
 * Sends messages by name to the scripts of a game object and compares the calls that arrive with
 * the expected list. The receivers are native functions declared as methods of managed classes;
 * each appends its component's instance id and its own name to one shared log, which set-up
 * clears. Two of them change the game object while the message is still on its way, by adding a
 * component or by destroying the object. An immediate-destroy hook set for each test carries out
 * that destruction.
 */
#include "Runtime/ScriptComponents/ScriptQueries.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// What the receivers saw: "<component instance id>:<method>[(value)]", in call order.
std::vector<std::string> s_MessageCalls;
// Set by a test: what Spawn adds and which receiver Kill destroys the game object of.
OzmirtClass* s_SpawnClass = nullptr;

int32_t IdOf(ManagedObject* self)
{
    // A managed object without a native one gives 0, so a call on an unbound receiver shows up in
    // the log and does not crash.
    return self->m_CachedPtr != nullptr ? self->m_CachedPtr->GetInstanceID() : 0;
}

void Note(ManagedObject* self, const char* what)
{
    s_MessageCalls.push_back(std::to_string(IdOf(self)) + ":" + what);
}

void ReceiverPing(ManagedObject* self)
{
    Note(self, "Ping");
}
void ReceiverTake(ManagedObject* self, int32_t value)
{
    Note(self, ("Take(" + std::to_string(value) + ")").c_str());
}
// Adds another receiver to its own game object.
void ReceiverSpawn(ManagedObject* self)
{
    Note(self, "Spawn");
    GameObject& go = static_cast<Virel::Component*>(self->m_CachedPtr)->GetGameObject();
    MonoBehaviour* added = Object::Produce<MonoBehaviour>();
    // The component list grows while SendScriptMessage is still walking it. A walk over a count or
    // a pointer taken at the start would miss the new component or read stale memory.
    go.AddComponentInternal(added);
    added->SetClass(s_SpawnClass);
}
// The added receiver's Spawn only notes the call.
void SpawnedSpawn(ManagedObject* self)
{
    // Must not add anything: the walk visits added components, so a receiver that kept adding its
    // own kind would keep it going without end.
    Note(self, "Spawn");
}
// Destroys its own game object, as DestroyImmediate(gameObject) from a script does.
void ReceiverKill(ManagedObject* self)
{
    // Logged first, because the destruction below takes the native component from which Note reads
    // the id.
    Note(self, "Kill");
    DestroyObjectFromScript(static_cast<Virel::Component*>(self->m_CachedPtr)->GetGameObjectPtr(), false);
}

struct MessageClasses
{
    OzmirtClass* receiver; // Msg.Receiver : MonoBehaviour { Ping(); Take(int); Spawn(); Kill() }
    OzmirtClass* derived;  // Msg.Derived : Receiver (inherits every method)
    OzmirtClass* silent;   // Msg.Silent : MonoBehaviour, none of them
    OzmirtClass* spawned;  // Msg.Spawned : MonoBehaviour { Spawn() that adds nothing }
};

void DeclareMessageClasses(MessageClasses& classes)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("MessageScripts.dll");
    classes.receiver = ozmirt::DeclareClass(image, "Msg", "Receiver", core.monoBehaviour, sizeof(ManagedObject));
    ozmirt::AddInstanceMethod<&ReceiverPing>(classes.receiver, "Ping");
    ozmirt::AddInstanceMethod<&ReceiverTake>(classes.receiver, "Take");
    ozmirt::AddInstanceMethod<&ReceiverSpawn>(classes.receiver, "Spawn");
    ozmirt::AddInstanceMethod<&ReceiverKill>(classes.receiver, "Kill");
    // No method is added here, so a call on Derived proves that the lookup goes on to the parent
    // class.
    classes.derived = ozmirt::DeclareClass(image, "Msg", "Derived", classes.receiver, sizeof(ManagedObject));
    classes.silent = ozmirt::DeclareClass(image, "Msg", "Silent", core.monoBehaviour, sizeof(ManagedObject));
    classes.spawned = ozmirt::DeclareClass(image, "Msg", "Spawned", core.monoBehaviour, sizeof(ManagedObject));
    ozmirt::AddInstanceMethod<&SpawnedSpawn>(classes.spawned, "Spawn");
}

const MessageClasses& DeclaredMessageClasses()
{
    return scriptstest::DeclareOnce(&DeclareMessageClasses);
}

// The test's stand-in for the player's immediate destruction: the game object with every
// component (or the single component) goes at once.
void DestroyNow(Object* object, bool)
{
    if (object->Is<GameObject>())
    {
        ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(object));
        return;
    }
    Virel::Component* component = static_cast<Virel::Component*>(object);
    // A single component is taken out of its game object before it is deleted, so that the
    // object's list does not keep a dangling pointer.
    if (GameObject* go = component->GetGameObjectPtr())
        go->RemoveComponentAtIndex(static_cast<size_t>(go->IndexOfComponent(component)));
    Object::Delete(object);
}

class ScriptMessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The manager comes first, because the message classes derive from the declared core
        // classes.
        scriptstest::GetManager();
        m_Classes = &DeclaredMessageClasses();
        s_SpawnClass = m_Classes->silent;
        s_MessageCalls.clear();
        SetDestroyObjectImmediateHook(&DestroyNow);
    }
    void TearDown() override
    {
        // Ids are kept and not pointers: a game object that a receiver destroyed resolves to null
        // here and is skipped.
        for (int32_t id : m_GameObjects)
            if (Object* object = Object::IDToPointer(id))
                ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(object));
        SetDestroyObjectImmediateHook(nullptr);
        // Cleared here as well, in case a test ended before it lifted the ban itself.
        SetImmediateDestroyForbidden(false);
    }

    GameObject* MakeGameObject(bool active = true)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName("Receivers");
        if (active)
            go->Activate();
        m_GameObjects.push_back(go->GetInstanceID());
        return go;
    }
    MonoBehaviour* AddScript(GameObject& go, OzmirtClass* klass) { return scriptstest::AddScriptComponent(go, klass); }
    static std::string Call(const Object* receiver, const std::string& what)
    {
        return std::to_string(receiver->GetInstanceID()) + ":" + what;
    }

    const MessageClasses* m_Classes = nullptr;
    std::vector<int32_t> m_GameObjects;
};

TEST_F(ScriptMessageTest, EveryScriptWithTheMethodIsCalledInComponentOrder)
{
    GameObject* go = MakeGameObject();
    MonoBehaviour* first = AddScript(*go, m_Classes->receiver);
    AddScript(*go, m_Classes->silent);
    MonoBehaviour* inherited = AddScript(*go, m_Classes->derived);
    // A script component without an instance is passed over.
    AddScript(*go, nullptr);

    EXPECT_TRUE(SendScriptMessage(*go, "Ping", nullptr));
    // Silent lacks the method and the last component has no instance. Neither appears in the log,
    // and neither stops the walk before Derived.
    EXPECT_EQ((std::vector<std::string>{Call(first, "Ping"), Call(inherited, "Ping")}), s_MessageCalls);

    s_MessageCalls.clear();
    EXPECT_FALSE(SendScriptMessage(*go, "Pong", nullptr));
    // Method names are matched with their case, so "ping" does not find Ping.
    EXPECT_FALSE(SendScriptMessage(*go, "ping", nullptr));
    EXPECT_TRUE(s_MessageCalls.empty());
}

TEST_F(ScriptMessageTest, TheArgumentReachesTheMethod)
{
    GameObject* go = MakeGameObject();
    MonoBehaviour* receiver = AddScript(*go, m_Classes->receiver);
    const int32_t value = 42;
    // The argument travels as an object, so the integer is boxed for the call and the receiver
    // gets the plain value 42 again.
    ScriptingObjectPtr boxed = ManagedRuntime::Box(ozmirt::CorlibClass("System", "Int32"), &value);
    EXPECT_TRUE(SendScriptMessage(*go, "Take", boxed));
    EXPECT_EQ((std::vector<std::string>{Call(receiver, "Take(42)")}), s_MessageCalls);
}

TEST_F(ScriptMessageTest, AGameObjectThatIsNotActiveGetsNothing)
{
    // The receiver does have the method, so the false result can come from nothing but the
    // inactive game object.
    GameObject* go = MakeGameObject(false);
    AddScript(*go, m_Classes->receiver);
    EXPECT_FALSE(SendScriptMessage(*go, "Ping", nullptr));
    EXPECT_TRUE(s_MessageCalls.empty());
}

TEST_F(ScriptMessageTest, ComponentsAddedByAReceiverAreVisited)
{
    GameObject* go = MakeGameObject();
    MonoBehaviour* spawner = AddScript(*go, m_Classes->receiver);
    // Set-up chose Silent for spawning. Spawned has the method too, so the log shows whether the
    // walk reached it.
    s_SpawnClass = m_Classes->spawned;
    EXPECT_TRUE(SendScriptMessage(*go, "Spawn", nullptr));
    // The component at index 1 is read next, so the test stops if nothing was added.
    ASSERT_EQ(2u, go->GetComponentCount());
    EXPECT_EQ((std::vector<std::string>{Call(spawner, "Spawn"), Call(&go->GetComponentAtIndex(1), "Spawn")}),
              s_MessageCalls);
}

TEST_F(ScriptMessageTest, AReceiverThatDestroysItsGameObjectEndsTheWalk)
{
    GameObject* go = MakeGameObject();
    const int32_t id = go->GetInstanceID();
    MonoBehaviour* killer = AddScript(*go, m_Classes->receiver);
    AddScript(*go, m_Classes->receiver);
    // The text is built before sending, because killer is gone by the time the log is compared.
    const std::string firstCall = Call(killer, "Kill");
    EXPECT_TRUE(SendScriptMessage(*go, "Kill", nullptr));
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    // The second receiver has Kill as well. Its absence from the log shows that the walk ended and
    // did not go on into freed components.
    EXPECT_EQ((std::vector<std::string>{firstCall}), s_MessageCalls);
}

TEST_F(ScriptMessageTest, SendingWhileImmediateDestroyIsForbiddenWarnsAndStillSends)
{
    GameObject* go = MakeGameObject();
    MonoBehaviour* receiver = AddScript(*go, m_Classes->receiver);
    SetImmediateDestroyForbidden(true);
    ConsoleCapture capture;
    EXPECT_TRUE(SendScriptMessage(*go, "Ping", nullptr));
    // Lifted before the checks, so that the rest of the test runs under normal rules even if one
    // of them fails.
    SetImmediateDestroyForbidden(false);
    EXPECT_EQ(1, capture.Count("SendMessage cannot be called during Awake, CheckConsistency, or OnValidate."))
        << capture.Text();
    EXPECT_EQ((std::vector<std::string>{Call(receiver, "Ping")}), s_MessageCalls);

    capture.Clear();
    // The warning belongs to the state at the time of sending, so the same message now goes
    // through without a line.
    EXPECT_TRUE(SendScriptMessage(*go, "Ping", nullptr));
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
}
} // namespace
