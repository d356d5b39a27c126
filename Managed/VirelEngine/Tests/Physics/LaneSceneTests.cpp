// A bowling lane on the real engine with script components on its objects: a ball thrown at a
// pin, pins falling into the pit's trigger volume, the trigger and collision messages the
// scripts receive and the script Collision records they are handed.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Collision.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// What the scripts saw: one line per message, and the Collision records' contents.
struct SeenCollision
{
    std::string receiver;
    std::string message;
    // Both pointers are the other side's native objects, resolved while the message ran. The tests
    // compare them by address; a collider without a body leaves rigidbody null.
    Object* rigidbody;
    Object* collider;
    Vector3f relativeVelocity;
    Vector3f impulse;
    std::vector<ScriptContactPoint> contacts;
};
// File-level state, because the handlers are free functions that cannot reach the fixture. Both
// lists grow with each handled message and SetUp empties them, so a test counts just its own
// messages.
std::vector<std::string> s_Lines;
std::vector<SeenCollision> s_Collisions;

// What a script does inside its next trigger enter.
enum class Reaction
{
    kNone,
    kDestroyImmediate,
    kDestroy,
};
// Read by OnTrigger for enter messages only. SetUp and TearDown both put it back to kNone, so a
// reaction cannot leak into the next test.
Reaction s_Reaction = Reaction::kNone;

// Goes from the managed script to its native component through the cached pointer, and from there
// to the game object. A missing step at either point gives "?" instead of a null dereference.
std::string OwnerName(VirelEngine::MonoBehaviour* self)
{
    Object* native = ManagedRuntime::GetCachedPtr(reinterpret_cast<OzmirtObject*>(self));
    const GameObject* go = native != nullptr ? static_cast<Virel::Component*>(native)->GetGameObjectPtr() : nullptr;
    return go != nullptr ? go->GetName() : "?";
}

std::string NameOfManaged(OzmirtObject* object)
{
    // A null argument and a managed object without a native one both read "null", while a
    // component without a game object reads "?". The cast below holds only for components, so
    // callers must pass nothing else; the handlers pass colliders.
    Object* native = object != nullptr ? ManagedRuntime::GetCachedPtr(object) : nullptr;
    if (native == nullptr)
        return "null";
    const GameObject* go = static_cast<Virel::Component*>(native)->GetGameObjectPtr();
    return go != nullptr ? go->GetName() : "?";
}

// The message name is a template argument because a handler receives only the script and the
// message's argument. Each name thus gets a function of its own to register. The parameter is the
// address of a named pointer, since a string literal cannot be a template argument.
template <const char* const* Message> void OnTrigger(VirelEngine::MonoBehaviour* self, OzmirtObject* other)
{
    // Logged before the reaction runs, so an enter is counted even if the destruction it asks for
    // is refused. A pin entering the pit gives "Pin.OnTriggerEnter(Pit)".
    s_Lines.push_back(OwnerName(self) + "." + *Message + "(" + NameOfManaged(other) + ")");
    // The text is compared, not the pointer. Stay and exit never react, so a later message cannot
    // start a second destruction.
    if (std::string(*Message) != "OnTriggerEnter" || s_Reaction == Reaction::kNone)
        return;
    // The object destroyed is the receiver's own, not the one that entered, and the call happens
    // while the physics message is still being delivered.
    VirelEngine::Object* go = reinterpret_cast<VirelEngine::Object*>(VirelEngine::Component::GetGameObject(self));
    if (s_Reaction == Reaction::kDestroyImmediate)
        VirelEngine::Object::DestroyImmediate(go);
    else
        VirelEngine::Object::Destroy(go);
}

template <const char* const* Message> void OnCollision(VirelEngine::MonoBehaviour* self, OzmirtObject* argument)
{
    // The handler is declared with a System.Object parameter, so the record arrives untyped and
    // has to be cast to the Collision layout before its fields can be read.
    VirelEngine::Collision* collision = reinterpret_cast<VirelEngine::Collision*>(argument);
    SeenCollision seen{OwnerName(self), *Message, nullptr, nullptr, Vector3f(0, 0, 0), Vector3f(0, 0, 0), {}};
    // A null record keeps the defaults set above: null pointers, zero vectors and no contacts. The
    // logged line then ends in "(null)".
    if (collision != nullptr)
    {
        seen.rigidbody = ManagedRuntime::GetCachedPtr(collision->fields.rigidbody);
        seen.collider = ManagedRuntime::GetCachedPtr(collision->fields.collider);
        seen.relativeVelocity = collision->fields.relativeVelocity;
        seen.impulse = collision->fields.impulse;
        if (OzmirtArray* contacts = collision->fields.contacts)
        {
            // The contacts are copied by value, so the tests can read them after the handler has
            // returned. The element size passed here sets the stride between elements, so
            // ScriptContactPoint has to match the managed array's element exactly.
            for (int i = 0; i < ManagedRuntime::GetArrayLength(contacts); ++i)
                seen.contacts.push_back(*static_cast<ScriptContactPoint*>(
                    ManagedRuntime::GetArrayElementAddress(contacts, i, int(sizeof(ScriptContactPoint)))));
        }
    }
    s_Collisions.push_back(seen);
    // Named after the collider rather than the rigidbody, so touching something without a body
    // still gives a useful line, such as "Ball.OnCollisionEnter(Lane)".
    s_Lines.push_back(seen.receiver + "." + *Message + "(" +
                      NameOfManaged(collision != nullptr ? collision->fields.collider : nullptr) + ")");
}

// These texts end up in the log and the tests match them letter by letter. OnTrigger also
// recognises an enter by this exact spelling.
const char* const kTriggerEnter = "OnTriggerEnter";
const char* const kTriggerStay = "OnTriggerStay";
const char* const kTriggerExit = "OnTriggerExit";
const char* const kCollisionEnter = "OnCollisionEnter";
const char* const kCollisionStay = "OnCollisionStay";
const char* const kCollisionExit = "OnCollisionExit";

struct Scripts
{
    // Enter and exit handlers only.
    OzmirtClass* recorder;
    // Enter, stay and exit handlers.
    OzmirtClass* stayRecorder;
};

const Scripts& DeclareScripts()
{
    // The classes are declared once per process and shared by the tests. A non-null recorder marks
    // the work as done, so a later call returns before creating a second image.
    static Scripts s_Scripts = {};
    if (s_Scripts.recorder != nullptr)
        return s_Scripts;
    OzmirtImage* image = ozmirt_image_create("LaneSceneTests.dll");
    // The scripts add no fields, so their base class's instance size is enough. The base class and
    // the corlib types are looked up here, which is why SetUp calls this function only after
    // starting the runtime.
    const int32_t size = ozmirt_class_instance_size(VirelEngine::MonoBehaviour::s_Class);
    // One parameter type serves both kinds of handler: a collider and a Collision record can each
    // be passed as System.Object.
    OzmirtType* object = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Object"));
    OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    auto declare = [&](const char* name, bool stays)
    {
        OzmirtClass* klass = ozmirt::DeclareClass(image, "LaneTests", name, VirelEngine::MonoBehaviour::s_Class, size);
        ozmirt::AddInstanceMethodTyped<&OnTrigger<&kTriggerEnter>>(klass, "OnTriggerEnter", voidType, {object});
        ozmirt::AddInstanceMethodTyped<&OnTrigger<&kTriggerExit>>(klass, "OnTriggerExit", voidType, {object});
        ozmirt::AddInstanceMethodTyped<&OnCollision<&kCollisionEnter>>(klass, "OnCollisionEnter", voidType, {object});
        ozmirt::AddInstanceMethodTyped<&OnCollision<&kCollisionExit>>(klass, "OnCollisionExit", voidType, {object});
        // The presence of these two methods is the only difference between the scripts apart from
        // their names. The tests rely on it to tell a script that takes stay messages from one
        // that does not.
        if (stays)
        {
            ozmirt::AddInstanceMethodTyped<&OnTrigger<&kTriggerStay>>(klass, "OnTriggerStay", voidType, {object});
            ozmirt::AddInstanceMethodTyped<&OnCollision<&kCollisionStay>>(klass, "OnCollisionStay", voidType, {object});
        }
        return klass;
    };
    s_Scripts.recorder = declare("Recorder", false);
    s_Scripts.stayRecorder = declare("StayRecorder", true);
    return s_Scripts;
}

class LaneScene : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The managed runtime starts first, because the steps after it load assemblies, declare
        // classes and create scripts.
        virelenginetest::StartRuntime();
        RegisterAllInternalCalls();
        ManagedRuntime::InstallManagedWrapperHooks();
        ConsoleCapture quiet;
        // The script manager is shared by the tests of this fixture: the first SetUp creates and
        // loads it, later ones find it set, and TearDown leaves it alone.
        if (s_Manager == nullptr)
        {
            s_Manager = Object::Produce<MonoManager>();
            dynamic_array<core::string> names(kMemTempAlloc);
            for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kPhysicsModuleAssembly})
                names.push_back(core::string(name));
            s_Manager->SetAssemblyNames(names);
            s_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        InstallScriptManagerHooks();
        m_Scripts = &DeclareScripts();

        // A failure here ends SetUp before any physics object is made, and the test body is then
        // not run.
        ASSERT_NE(nullptr, GetPhysicsKit());
        m_Physics = Object::Produce<PhysicsManager>();
        m_Physics->Reset();
        // Engine code finds its managers through this table, so the new one is entered before
        // anything uses it. TearDown clears the entry before deleting the manager, so the table
        // never points at a deleted one.
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Physics);
        m_Physics->AwakeFromLoad(kDefaultAwakeFromLoad);
        // Deferred destruction is queued here. The test that uses it drains the queue by hand
        // through m_Calls.
        m_Calls = Object::Produce<DelayedCallManager>();
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Calls);
        s_Lines.clear();
        s_Collisions.clear();
        s_Reaction = Reaction::kNone;
        // The earlier play mode is remembered so that TearDown can restore it for other tests in
        // the same process.
        m_WasPlaying = IsPlayModeActive();
        SetPlayModeActive(true);
    }
    void TearDown() override
    {
        // Newest first, and while both managers still exist. Looking up by ID lets objects that a
        // test has already destroyed resolve to null and be skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        m_Objects.clear();
        SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
        Object::Delete(m_Calls);
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Physics);
        s_Reaction = Reaction::kNone;
        SetPlayModeActive(m_WasPlaying);
    }

    GameObject& Make(const char* name, std::initializer_list<const char*> components, const Vector3f& position,
                     OzmirtClass* script = nullptr)
    {
        GameObject* go = CreateGameObject(name, {"Transform"});
        // The instance ID is kept rather than the pointer, because a test may destroy the object
        // before TearDown runs.
        m_Objects.push_back(go->GetInstanceID());
        // The position is set before the components are added, so colliders and bodies start out
        // in the right place instead of being moved there from the origin.
        go->QueryComponent<Transform>()->SetPosition(position);
        AddComponentsByName(*go, components);
        if (script != nullptr)
        {
            // Bound first and added after, as a loaded scene's script is: the game object then
            // learns which messages the script takes.
            MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
            behaviour->SetClass(script);
            go->AddComponentInternal(behaviour);
        }
        return *go;
    }
    template <typename T> static T& Get(GameObject& go) { return *go.QueryComponent<T>(); }
    GameObject& Box(const char* name, const Vector3f& position, const Vector3f& size, bool trigger,
                    OzmirtClass* script = nullptr)
    {
        GameObject& go = Make(name, {"BoxCollider"}, position, script);
        // The size goes on the collider and the transform's scale stays as it is, so the numbers
        // passed in are metres around the given centre.
        Get<BoxCollider>(go).SetSize(size);
        Get<BoxCollider>(go).SetIsTrigger(trigger);
        return go;
    }
    // Advances physics by fixed steps of 0.02 s, so 50 steps make one second. The handlers have
    // run by the time a step returns, and the tests read the logs straight after it.
    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_Physics->Simulate(0.02f);
    }
    static int Count(const std::string& line)
    {
        int n = 0;
        for (const std::string& seen : s_Lines)
            n += seen == line ? 1 : 0;
        return n;
    }
    // Matches a part of the line, for checks where the other object does not matter. Count needs
    // the whole line.
    static int CountContaining(const std::string& part)
    {
        int n = 0;
        for (const std::string& seen : s_Lines)
            n += seen.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    static MonoManager* s_Manager;
    const Scripts* m_Scripts = nullptr;
    PhysicsManager* m_Physics = nullptr;
    DelayedCallManager* m_Calls = nullptr;
    std::vector<int32_t> m_Objects;
    bool m_WasPlaying = false;
};
MonoManager* LaneScene::s_Manager = nullptr;

TEST_F(LaneScene, TheBallStrikingAPinHandsEachTheOthersBodyColliderAndOppositeVelocities)
{
    // Centred at y -0.5 and 1 m high, the lane has its top at y 0. The ball, of radius 0.5 with
    // its centre at 0.5, and the 1 m pin centred at the same height both start out standing on it.
    Box("Lane", Vector3f(0, -0.5f, 0), Vector3f(4, 1, 20), false);
    GameObject& ball = Make("Ball", {"SphereCollider", "Rigidbody"}, Vector3f(0, 0.5f, -4), m_Scripts->recorder);
    GameObject& pin = Box("Pin", Vector3f(0, 0.5f, 0), Vector3f(0.3f, 1, 0.3f), false, m_Scripts->stayRecorder);
    // With a body of its own the pin can be knocked away, and the ball's record has a rigidbody to
    // name.
    AddComponentsByName(pin, {"Rigidbody"});
    Get<Rigidbody>(ball).SetVelocity(Vector3f(0, 0, 12));
    // The ball's front starts at z -3.5 and the pin's near face is at -0.15. That gap of 3.35 m
    // takes about 0.28 s at 12 m/s, or some 14 steps. The limit of 100 steps only makes a miss end
    // in a failed check rather than an endless loop.
    for (int i = 0; i < 100 && Count("Ball.OnCollisionEnter(Pin)") == 0; ++i)
        Step();
    ASSERT_EQ(1, Count("Ball.OnCollisionEnter(Pin)"));
    ASSERT_EQ(1, Count("Pin.OnCollisionEnter(Ball)"));

    // Both will point into s_Collisions and stay valid only until another message is added. They
    // must not be used after the Step(5) further down, which may make the vector reallocate.
    const SeenCollision* atBall = nullptr;
    const SeenCollision* atPin = nullptr;
    for (const SeenCollision& seen : s_Collisions)
    {
        if (seen.message != "OnCollisionEnter")
            continue;
        // The collider has to be checked too, because the ball also receives an enter from the
        // lane.
        if (seen.receiver == "Ball" && seen.collider == &Get<BoxCollider>(pin))
            atBall = &seen;
        if (seen.receiver == "Pin" && seen.collider == &Get<SphereCollider>(ball))
            atPin = &seen;
    }
    ASSERT_TRUE(atBall != nullptr && atPin != nullptr);
    EXPECT_EQ(&Get<Rigidbody>(pin), atBall->rigidbody);
    EXPECT_EQ(&Get<Rigidbody>(ball), atPin->rigidbody);
    for (int axis = 0; axis < 3; ++axis)
    {
        // Relative velocity depends on whose side it is seen from, so its sign flips between the
        // records. The impulse is expected to be the same in both.
        EXPECT_FLOAT_EQ(atBall->relativeVelocity[axis], -atPin->relativeVelocity[axis]);
        EXPECT_FLOAT_EQ(atBall->impulse[axis], atPin->impulse[axis]);
    }
    ASSERT_FALSE(atBall->contacts.empty());
    // A fatal check, because element 0 of both lists is read next.
    ASSERT_EQ(atBall->contacts.size(), atPin->contacts.size());
    const int32_t ballId = Get<SphereCollider>(ball).GetInstanceID();
    const int32_t pinId = Get<BoxCollider>(pin).GetInstanceID();
    // "This" is the receiver's own collider and "other" the one it met, so the two IDs trade
    // places between the ball's record and the pin's.
    EXPECT_EQ(ballId, atBall->contacts[0].thisColliderInstanceID);
    EXPECT_EQ(pinId, atBall->contacts[0].otherColliderInstanceID);
    EXPECT_EQ(pinId, atPin->contacts[0].thisColliderInstanceID);
    EXPECT_EQ(ballId, atPin->contacts[0].otherColliderInstanceID);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_FLOAT_EQ(atBall->contacts[0].normal[axis], -atPin->contacts[0].normal[axis]);

    // The lane has no body: its side of the record is a null rigidbody.
    bool laneSeen = false;
    // The ball can touch only the pin and the lane, so an enter whose collider is not the pin's
    // must come from the lane.
    for (const SeenCollision& seen : s_Collisions)
    {
        if (seen.receiver == "Ball" && seen.message == "OnCollisionEnter" && seen.collider != &Get<BoxCollider>(pin))
        {
            laneSeen = true;
            EXPECT_EQ(nullptr, seen.rigidbody);
        }
    }
    EXPECT_TRUE(laneSeen);
    // Stay messages reach only the script that handles them.
    Step(5);
    // The match leaves out the other object, since the pin may be touching the lane or the ball
    // during these steps.
    EXPECT_GT(CountContaining("Pin.OnCollisionStay"), 0);
    EXPECT_EQ(0, CountContaining("Ball.OnCollisionStay"));
}

TEST_F(LaneScene, APinFallingThroughThePitGetsEnterAndExitAndStaysWhereTheyAreHandled)
{
    struct Case
    {
        const char* name;
        bool pitHandlesStay;
    };
    for (const Case& c : {Case{"the pit handles stay", true}, Case{"nobody handles stay", false}})
    {
        SCOPED_TRACE(c.name);
        // Both cases run inside one test, so the lines of the first have to go; otherwise the
        // counts and the check on the first line would mix the two.
        s_Lines.clear();
        // The pit reaches from y -3 to -1. The pin, of radius 0.5, starts at y 1, touches the pit
        // after falling 1.5 m and has left it after 4.5 m. With gravity near 9.81 that is about 28
        // and 48 steps, well inside the limit of 300.
        GameObject& pit = Box("Pit", Vector3f(0, -2, 12), Vector3f(4, 2, 4), true,
                              c.pitHandlesStay ? m_Scripts->stayRecorder : m_Scripts->recorder);
        GameObject& pin = Make("Pin", {"SphereCollider", "Rigidbody"}, Vector3f(0, 1, 12), m_Scripts->recorder);
        for (int i = 0; i < 300 && Count("Pit.OnTriggerExit(Pin)") == 0; ++i)
        {
            Step();
            // Checked only between enter and exit, while the pin is inside. The pair is expected
            // in the stay list only if one of the two scripts handles stay.
            if (Count("Pit.OnTriggerEnter(Pin)") == 1 && Count("Pit.OnTriggerExit(Pin)") == 0)
            {
                EXPECT_EQ(c.pitHandlesStay ? 1u : 0u, m_Physics->GetStayTriggerPairs().CountUnmarked());
            }
        }
        // The trigger's own script is told before the script of the object that entered it.
        EXPECT_EQ("Pit.OnTriggerEnter(Pin)", s_Lines.front());
        EXPECT_EQ(1, Count("Pit.OnTriggerEnter(Pin)"));
        EXPECT_EQ(1, Count("Pin.OnTriggerEnter(Pit)"));
        EXPECT_EQ(1, Count("Pit.OnTriggerExit(Pin)"));
        EXPECT_EQ(1, Count("Pin.OnTriggerExit(Pit)"));
        if (c.pitHandlesStay)
        {
            // The pin spends many steps inside the pit, so stay has to repeat rather than arrive
            // once.
            EXPECT_GT(Count("Pit.OnTriggerStay(Pin)"), 1);
        }
        else
        {
            EXPECT_EQ(0, CountContaining("Pit.OnTriggerStay"));
        }
        EXPECT_EQ(0, CountContaining("Pin.OnTriggerStay")) << "the pin's script does not handle it";
        // Removed here so that the next case starts with an empty scene. TearDown later finds
        // these IDs dead and skips them.
        DestroyObjectImmediate(&pin);
        DestroyObjectImmediate(&pit);
    }
}

TEST_F(LaneScene, InsideAMessageImmediateDestructionIsRefusedAndDeferredDestructionWorks)
{
    Box("Pit", Vector3f(0, 0, 0), Vector3f(4, 4, 4), true);
    GameObject& pin = Make("Pin", {"SphereCollider", "Rigidbody"}, Vector3f(0, 0, 0), m_Scripts->recorder);
    // The pin starts in the middle of the pit and has to remain there for both halves of the test,
    // so it must not fall.
    Get<Rigidbody>(pin).SetUseGravity(false);
    const int32_t pinId = pin.GetInstanceID();

    s_Reaction = Reaction::kDestroyImmediate;
    {
        ConsoleCapture capture;
        // The enter is raised inside this step, so the script's DestroyImmediate call comes during
        // a physics callback and is answered with the logged message.
        Step();
        EXPECT_EQ(1, Count("Pin.OnTriggerEnter(Pit)"));
        EXPECT_TRUE(capture.Contains("Destroying GameObjects immediately is not permitted during physics "
                                     "trigger/contact, animation event callbacks or OnValidate. You must use Destroy "
                                     "instead."));
    }
    EXPECT_NE(nullptr, Object::IDToPointer(pinId));

    // Out and in again, this time destroying it the deferred way.
    Get<SphereCollider>(pin).SetEnabled(false);
    // Switching the collider off and on makes the overlap count as new. The next step reports a
    // second enter, which brings the count to 2, although nothing has moved.
    Get<SphereCollider>(pin).SetEnabled(true);
    s_Reaction = Reaction::kDestroy;
    Step();
    EXPECT_EQ(2, Count("Pin.OnTriggerEnter(Pit)"));
    EXPECT_NE(nullptr, Object::IDToPointer(pinId)) << "still there until the delayed calls run";
    // Carries out the queued destruction: the ID still resolves before this call and no longer
    // does after it.
    m_Calls->ClearAll();
    EXPECT_EQ(nullptr, Object::IDToPointer(pinId));
}
} // namespace
