/*
 * Checks which behaviours the fixed, update and late managers call, in what order, and how changes
 * made in the middle of a pass take effect. A test script appends its label and a phase letter to
 * one shared log whenever a manager calls it, then runs an optional action that may disable,
 * destroy or enable scripts. Tests build scripts through the fixture, run a whole frame or just
 * the update phase, and compare the returned log with the expected calls. The fixture owns the
 * game objects and deletes them before it cleans up the classes they belong to.
 */
#include "Runtime/Objects/Behaviour.h"

#include "Runtime/Objects/BehaviourManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Entries read like "aU": the script's label, then F, U or L for the phase. Emptied by SetUp and
// at the start of Frame and UpdateOnly, so a result covers one run only.
std::vector<std::string> s_Calls;

// Bits that can be combined: kHasUpdate | kHasLateUpdate is 5, and kHasAll is the sum of the
// three.
enum ScriptMethods : uint32_t
{
    kHasUpdate = 1,
    kHasFixedUpdate = 2,
    kHasLateUpdate = 4,
    kHasAll = 7,
};

// A script component in miniature: one node per manager, joined for each method it defines.
class BehTestScript : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(BehTestScript, Behaviour)
    BehTestScript(MemoryLabel label, ObjectCreationMode mode)
        : Super(label, mode), m_UpdateNode(this), m_FixedNode(this), m_LateNode(this)
    {
    }

    // Counts before the action runs, so an action sees updates == 1 during the script's first
    // update and can limit itself to that call.
    void Update() override
    {
        ++updates;
        Call("U", onUpdate);
    }
    void FixedUpdate() override { Call("F", onFixedUpdate); }
    void LateUpdate() override { Call("L", onLateUpdate); }
    // Reads methods and executionOrder at the moment of joining; changing them later has no effect
    // until the script leaves and joins again. The managers must exist.
    void AddToManager() override
    {
        ++addCalls;
        if (methods & kHasUpdate)
            GetBehaviourManager()->AddBehaviour(m_UpdateNode, executionOrder);
        if (methods & kHasFixedUpdate)
            GetFixedBehaviourManager()->AddBehaviour(m_FixedNode, executionOrder);
        if (methods & kHasLateUpdate)
            GetLateBehaviourManager()->AddBehaviour(m_LateNode, executionOrder);
    }
    // Takes out all three nodes whatever methods says, so it relies on RemoveFromList accepting a
    // node that was never linked or that a destroyed manager has already detached.
    void RemoveFromManager() override
    {
        ++removeCalls;
        m_UpdateNode.RemoveFromList();
        m_FixedNode.RemoveFromList();
        m_LateNode.RemoveFromList();
    }

    // Lets a test hand the node straight to a manager, past the enabled state and the
    // executionOrder field.
    BehaviourListNode& UpdateNode() { return m_UpdateNode; }
    bool AnyNodeInList() const { return m_UpdateNode.IsInList() || m_FixedNode.IsInList() || m_LateNode.IsInList(); }

    std::string label;
    int32_t executionOrder = 0;
    uint32_t methods = kHasAll;
    int addCalls = 0;
    int removeCalls = 0;
    int updates = 0;
    std::function<void(BehTestScript&)> onUpdate;
    std::function<void(BehTestScript&)> onFixedUpdate;
    std::function<void(BehTestScript&)> onLateUpdate;

private:
    void Call(const char* phase, const std::function<void(BehTestScript&)>& action)
    {
        // Logged ahead of the action, which may destroy this script; no member is used once the
        // action has returned.
        s_Calls.push_back(label + phase);
        if (action)
            action(*this);
    }

    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedNode;
    BehaviourListNode m_LateNode;
};

// The id must equal the one SetUp probes for. With a different one the probe would never find the
// class, and every test after the first would register it again.
VIREL_IMPLEMENT_OBJECT_CLASS(BehTestScript, "", 92200)

class BehaviourTest : public testing::Test
{
public:
    // The registry has to be ready before the classes are initialised. TearDown undoes the two
    // initialisations in reverse order.
    void SetUp() override
    {
        TypeRegistry* registry =
            ObjectTestSupport::PrepareTypeRegistry(92200, [](TypeRegistry& r) { BehTestScript::RegisterClassType(r); });
        ASSERT_NE(nullptr, registry);
        GameObject::InitializeClass();
        Behaviour::InitializeClass();
        s_Calls.clear();
    }
    // Objects go first, while their classes are still initialised. The list keeps its now dangling
    // pointers, so a test that calls this by hand must clear m_Objects before the framework calls
    // it again.
    void TearDown() override
    {
        for (GameObject* go : m_Objects)
            ObjectTestSupport::DeleteGameObjectWithComponents(go);
        Behaviour::CleanupClass();
        GameObject::CleanupClass();
    }

    GameObject* NewGameObject(bool active = true)
    {
        GameObject* go = Object::Produce<GameObject>();
        // The flag is set directly while the object has no components, so there is nothing to wake
        // or put to sleep.
        go->SetActiveFlagInternal(active);
        m_Objects.push_back(go);
        return go;
    }
    // Adds a script to a game object of its own; adding wakes it, which registers it when
    // enabled and active.
    BehTestScript* AddScript(const char* label, int32_t order = 0, uint32_t methods = kHasAll, bool enabled = true,
                             GameObject* go = nullptr)
    {
        BehTestScript* script = Object::Produce<BehTestScript>();
        // Label, order and methods have to be in place before the component is added, because
        // waking it calls AddToManager, which reads them. Enabling it here registers nothing yet,
        // as it has no game object.
        script->label = label;
        script->executionOrder = order;
        script->methods = methods;
        script->SetEnabled(enabled);
        (go != nullptr ? go : NewGameObject())->AddComponentInternal(script);
        return script;
    }
    // What the engine's destroy does for a component: off its game object, then deleted.
    static void Destroy(BehTestScript* script)
    {
        // Fetched first, since the link to the game object is cut below. The game object itself
        // stays in m_Objects, and TearDown will not delete the script a second time because it is
        // no longer in the component list.
        GameObject& go = script->GetGameObject();
        go.GetComponentListInternal().erase(go.GetComponentListInternal().begin() + go.IndexOfComponent(script));
        script->SetGameObjectInternal(nullptr);
        Object::Delete(script);
    }
    static std::vector<std::string> Frame()
    {
        s_Calls.clear();
        // The argument says that the world is playing; with false the fixed phase would add
        // nothing to the log.
        RunFixedUpdateBehaviours(true);
        RunUpdateBehaviours();
        RunLateUpdateBehaviours();
        return s_Calls;
    }
    // Leaves out the other two phases, so a test about changes within a pass compares one call
    // list only.
    static std::vector<std::string> UpdateOnly()
    {
        s_Calls.clear();
        RunUpdateBehaviours();
        return s_Calls;
    }

    std::vector<GameObject*> m_Objects;
};

typedef std::vector<std::string> Calls;
} // namespace

// Sorted by order this gives m (-100), then a, b and c (all 0, in the order added), then p (100).
// b has no fixed update and c has nothing else, hence m, a, c, p in the fixed phase and m, a, b, p
// in the other two.
TEST_F(BehaviourTest, ManagersCallByExecutionOrderThenByOrderOfEnabling)
{
    AddScript("p", 100);
    AddScript("m", -100);
    AddScript("a", 0);
    AddScript("b", 0, kHasUpdate | kHasLateUpdate);
    AddScript("c", 0, kHasFixedUpdate);

    EXPECT_EQ(Calls({"mF", "aF", "cF", "pF", "mU", "aU", "bU", "pU", "mL", "aL", "bL", "pL"}), Frame());
    EXPECT_EQ(Calls({"mF", "aF", "cF", "pF", "mU", "aU", "bU", "pU", "mL", "aL", "bL", "pL"}), Frame())
        << "the second pass keeps the order";
}

TEST_F(BehaviourTest, FixedUpdateRunsOnlyWhileTheWorldIsPlaying)
{
    AddScript("a");
    s_Calls.clear();
    RunFixedUpdateBehaviours(false);
    RunUpdateBehaviours();
    RunLateUpdateBehaviours();
    EXPECT_EQ(Calls({"aU", "aL"}), s_Calls);
}

// Each case runs two update passes: the first shows what a change does to the pass under way, the
// second what it leaves behind. The common rule is that a removal takes effect at once, while a
// behaviour that joins waits for the next pass.
TEST_F(BehaviourTest, ChangesMadeDuringAPassFollowTheListRules)
{
    // One row of the table: the actions to install and the calls expected from each of the two
    // passes.
    struct Case
    {
        const char* name;
        // Installed on a, b and c (all order 0, enabled in that order) before the first frame.
        std::function<void(BehTestScript& a, BehTestScript& b, BehTestScript& c, BehaviourTest& test)> arrange;
        Calls firstPass;
        Calls secondPass;
    };
    const std::vector<Case> cases = {
        {"disabling itself stops only its own later calls",
         [](BehTestScript& a, BehTestScript&, BehTestScript&, BehaviourTest&)
         { a.onUpdate = [](BehTestScript& self) { self.SetEnabled(false); }; },
         {"aU", "bU", "cU"},
         {"bU", "cU"}},
        {"disabled and enabled again in its own update moves to the end",
         [](BehTestScript& a, BehTestScript&, BehTestScript&, BehaviourTest&)
         {
             a.onUpdate = [](BehTestScript& self)
             {
                 // Acts on the first call only, so the second pass shows the result of a single
                 // move.
                 if (self.updates != 1)
                     return;
                 self.SetEnabled(false);
                 self.SetEnabled(true);
             };
         },
         {"aU", "bU", "cU"},
         {"bU", "cU", "aU"}},
        {"a behaviour disabled by an earlier one is not called",
         [](BehTestScript& a, BehTestScript&, BehTestScript& c, BehaviourTest&)
         { a.onUpdate = [&c](BehTestScript&) { c.SetEnabled(false); }; },
         {"aU", "bU"},
         {"aU", "bU"}},
        {"a behaviour destroyed by an earlier one is never called",
         [](BehTestScript& a, BehTestScript& b, BehTestScript&, BehaviourTest&)
         {
             a.onUpdate = [&b](BehTestScript& self)
             {
                 // b is gone after the first pass while a runs again in the second, so without
                 // this check a would destroy a deleted object.
                 if (self.updates == 1)
                     Destroy(&b);
             };
         },
         {"aU", "cU"},
         {"aU", "cU"}},
        {"a behaviour may destroy itself",
         [](BehTestScript&, BehTestScript& b, BehTestScript&, BehaviourTest&)
         { b.onUpdate = [](BehTestScript& self) { Destroy(&self); }; },
         {"aU", "bU", "cU"},
         {"aU", "cU"}},
        {"a behaviour enabled during the pass first runs in the next one",
         [](BehTestScript& a, BehTestScript&, BehTestScript&, BehaviourTest& test)
         {
             // Created disabled, so it is in no list when the pass starts. Its order of -5 puts it
             // ahead of a, b and c once it does run, which is why the second pass begins with nU.
             BehTestScript* late = test.AddScript("n", -5, kHasAll, false);
             a.onUpdate = [late](BehTestScript& self)
             {
                 if (self.updates == 1)
                     late->SetEnabled(true);
             };
         },
         {"aU", "bU", "cU"},
         {"nU", "aU", "bU", "cU"}},
        {"disabling an earlier one and enabling it again puts it after the rest",
         [](BehTestScript& a, BehTestScript& b, BehTestScript&, BehaviourTest&)
         {
             b.onUpdate = [&a](BehTestScript& self)
             {
                 // Repeating the move in the second pass would take a out of that pass before its
                 // turn, as a behaviour that joins during a pass waits for the next one.
                 if (self.updates != 1)
                     return;
                 a.SetEnabled(false);
                 a.SetEnabled(true);
             };
         },
         {"aU", "bU", "cU"},
         {"bU", "cU", "aU"}},
        {"deactivating the game object of a later one skips it",
         [](BehTestScript& a, BehTestScript&, BehTestScript& c, BehaviourTest&)
         { a.onUpdate = [&c](BehTestScript&) { c.GetGameObject().SetActive(false); }; },
         {"aU", "bU"},
         {"aU", "bU"}},
    };

    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // Registered for the update phase alone and with equal order, so the sequence depends
        // purely on when each was enabled.
        BehTestScript* a = AddScript("a", 0, kHasUpdate);
        BehTestScript* b = AddScript("b", 0, kHasUpdate);
        BehTestScript* c = AddScript("c", 0, kHasUpdate);
        // Installed after all three have joined, so the actions can refer to any of them and the
        // starting order is a, b, c in each case.
        testCase.arrange(*a, *b, *c, *this);
        EXPECT_EQ(testCase.firstPass, UpdateOnly());
        EXPECT_EQ(testCase.secondPass, UpdateOnly());
        // Leave nothing registered for the next case.
        TearDown();
        // TearDown has deleted these objects; keeping the pointers would make the next TearDown
        // delete them again.
        m_Objects.clear();
        // Needed after the last case too, because the framework's own TearDown still follows and
        // cleans up the classes once more.
        SetUp();
    }
}

// Walks one script through the combinations of enabled and active. It should be registered only
// while both hold, and the two counters show that each change of that combined state causes
// exactly one call.
TEST_F(BehaviourTest, RegistrationFollowsEnabledAndActiveInHierarchy)
{
    GameObject* go = NewGameObject(false);
    BehTestScript* script = AddScript("a", 0, kHasAll, false, go);
    EXPECT_EQ(0, script->addCalls);

    script->SetEnabled(true);
    EXPECT_TRUE(script->GetEnabled());
    EXPECT_FALSE(script->IsAddedToManager()) << "the game object is inactive";
    EXPECT_EQ(0, script->addCalls);
    EXPECT_EQ(Calls{}, Frame());

    go->SetActive(true);
    EXPECT_TRUE(script->IsAddedToManager()) << "activation wakes the behaviour";
    EXPECT_EQ(1, script->addCalls);
    EXPECT_EQ(Calls({"aF", "aU", "aL"}), Frame());

    script->SetEnabled(true);
    EXPECT_EQ(1, script->addCalls) << "setting the current value calls nothing";

    go->SetActive(false);
    EXPECT_FALSE(script->IsAddedToManager());
    EXPECT_EQ(1, script->removeCalls);
    EXPECT_FALSE(script->AnyNodeInList());
    EXPECT_EQ(Calls{}, Frame());

    // The script left its managers when the game object was deactivated, so disabling it now only
    // changes the flag, and the repeated call changes nothing at all.
    script->SetEnabled(false);
    script->SetEnabled(false);
    EXPECT_EQ(1, script->removeCalls) << "nothing to leave while the game object is inactive";
    go->SetActive(true);
    EXPECT_EQ(1, script->addCalls) << "a disabled behaviour stays out on activation";
    script->SetEnabled(true);
    EXPECT_EQ(2, script->addCalls);
    EXPECT_EQ(Calls({"aF", "aU", "aL"}), Frame());
}

// Tries both routes to registration, enabling and waking, on a script without a game object.
TEST_F(BehaviourTest, ADetachedBehaviourIsNeverRegistered)
{
    BehTestScript* script = Object::Produce<BehTestScript>();
    script->SetEnabled(false);
    script->SetEnabled(true);
    script->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(script->GetEnabled());
    EXPECT_FALSE(script->IsAddedToManager());
    EXPECT_EQ(0, script->addCalls);
    // Made without AddScript, so no game object owns it and TearDown would not delete it.
    Object::Delete(script);
}

// Calls the manager directly, so the order passed in counts and the scripts' own executionOrder
// stays 0.
TEST_F(BehaviourTest, ReAddingMovesANodeToTheEndOfTheGivenOrder)
{
    BehTestScript* a = AddScript("a", 0, kHasUpdate);
    BehTestScript* b = AddScript("b", 0, kHasUpdate);
    AddScript("z", 10, kHasUpdate);
    EXPECT_EQ(Calls({"aU", "bU", "zU"}), UpdateOnly());

    BehaviourManager& manager = *GetBehaviourManager();
    // a sits in an active list now; adding it again moves it, here to another order.
    manager.AddBehaviour(a->UpdateNode(), 20);
    EXPECT_EQ(Calls({"bU", "zU", "aU"}), UpdateOnly());
    // Both nodes are moved, a from order 20 and b from its place in order 0. They line up as
    // added, a then b, ahead of z at order 10.
    manager.AddBehaviour(a->UpdateNode(), 0);
    manager.AddBehaviour(b->UpdateNode(), 0);
    EXPECT_EQ(Calls({"aU", "bU", "zU"}), UpdateOnly()) << "pending lists keep the order of adding";
    // Three after four further adds: a node is moved, never linked twice.
    EXPECT_EQ(3u, manager.GetBehaviourCount());
    EXPECT_TRUE(manager.HasExecutionOrder(20)) << "an order's lists stay once created";
}

// Both scripts define all the methods, so each manager starts with two nodes and must drop to one.
// The frame at the end covers the fixed manager, whose count is not asked.
TEST_F(BehaviourTest, DestroyingARegisteredBehaviourUnlinksIt)
{
    BehTestScript* a = AddScript("a");
    AddScript("b");
    ASSERT_EQ(2u, GetBehaviourManager()->GetBehaviourCount());
    Destroy(a);
    EXPECT_EQ(1u, GetBehaviourManager()->GetBehaviourCount());
    EXPECT_EQ(1u, GetLateBehaviourManager()->GetBehaviourCount());
    EXPECT_EQ(Calls({"bF", "bU", "bL"}), Frame());
}

// Covers the reverse order of destruction: the managers go first, while the script still believes
// that it is registered.
TEST_F(BehaviourTest, NodesOutliveTheManagersSafely)
{
    BehTestScript* a = AddScript("a");
    ASSERT_TRUE(a->AnyNodeInList());
    DestroyBehaviourManagers();
    EXPECT_EQ(nullptr, GetBehaviourManager());
    EXPECT_FALSE(a->AnyNodeInList()) << "a destroyed manager detaches the nodes it held";
    // Leaving now must not touch the freed heads, and the phases skip absent managers.
    Destroy(a);
    EXPECT_EQ(Calls{}, Frame());
    // Puts the managers back for whatever runs after this test, since AddToManager uses them
    // without checking for null.
    CreateBehaviourManagers();
}
