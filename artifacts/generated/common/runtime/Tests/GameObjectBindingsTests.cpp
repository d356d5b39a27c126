// Game objects, components and behaviours as scripts reach them: the component queries with
// the flags each binding sets, the fast path's slot, creation, tags, layers, activity, messages
// and the search by path.
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;
using bindingstest::kNullReference;

Ref TypeOf(OzmirtClass* klass)
{
    // The bindings take a System.Type object and not a class pointer, so test classes go through
    // here before they are passed as a search type.
    return ManagedRuntime::GetTypeObject(klass);
}

std::vector<Ref> Elements(Ref arrayObject)
{
    std::vector<Ref> out;
    ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(arrayObject);
    // The elements are read as raw references, so the vectors compare by object identity and in
    // array order. An empty array gives an empty vector.
    for (int i = 0; i < ManagedRuntime::GetArrayLength(array); ++i)
        out.push_back(*static_cast<Ref*>(ManagedRuntime::GetArrayElementAddress(array, i, sizeof(Ref))));
    return out;
}

class GameObjectBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before the test assemblies are fetched and kept for
        // the tests.
        BindingTest::SetUp();
        m_Classes = &scriptstest::Get();
    }
    // Adds another mover script on each call and returns its managed object, so the tests can
    // compare query results with it directly.
    Ref Script(GameObject& go) { return Managed(scriptstest::AddScriptComponent(go, m_Classes->game.mover)); }
    const scriptstest::Assemblies* m_Classes = nullptr;
};

TEST_F(GameObjectBindingsTest, EachQueryBindingSearchesWhereItsFlagsSay)
{
    // The receiver comes first and the managed parameters follow in order. GetComponent and
    // GetComponentInParent share this form, as both take only a type.
    typedef Ref (*GetComponent)(Ref, Ref);
    typedef Ref (*GetInChildren)(Ref, Ref, bool);
    typedef Ref (*GetComponents)(Ref, Ref, bool, bool, bool, bool, Ref);
    GetComponent get = Resolve<GetComponent>("VirelEngine.GameObject::GetComponent(System.Type)");
    GetInChildren inChildren =
        Resolve<GetInChildren>("VirelEngine.GameObject::GetComponentInChildren(System.Type,System.Boolean)");
    GetComponent inParent = Resolve<GetComponent>("VirelEngine.GameObject::GetComponentInParent(System.Type)");
    GetComponents all =
        Resolve<GetComponents>("VirelEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,"
                               "System.Boolean,System.Boolean,System.Boolean,System.Object)");
    ASSERT_TRUE(get && inChildren && inParent && all);

    // Root (no script) with Child (script, above Grand) and Hidden (inactive, script); Shelf holds
    // only the inactive Spare (script).
    GameObject* root = MakeGameObject("Root");
    GameObject* child = MakeGameObject("Child", root);
    GameObject* grand = MakeGameObject("Grand", child);
    GameObject* hidden = MakeGameObject("Hidden", root, false);
    GameObject* shelf = MakeGameObject("Shelf");
    GameObject* spare = MakeGameObject("Spare", shelf, false);
    // Root and Shelf get no script of their own, so a mover found from either of them must come
    // from a child.
    const Ref childScript = Script(*child);
    const Ref hiddenScript = Script(*hidden);
    const Ref spareScript = Script(*spare);
    const Ref mover = TypeOf(m_Classes->game.mover);
    const Ref transformType = TypeOf(m_Classes->core.transform);
    const Ref rootManaged = Managed(root);
    const Ref childManaged = Managed(child);
    const Ref shelfManaged = Managed(shelf);

    struct Case
    {
        const char* what;
        std::function<Ref()> call;
        Ref expected;
    };
    const Case cases[] = {
        {"own component", [&] { return get(childManaged, transformType); },
         Managed(child->QueryComponent<Transform>())},
        {"own script of an inactive object", [&] { return get(Managed(hidden), mover); }, hiddenScript},
        {"not in the children of its own", [&] { return get(rootManaged, mover); }, nullptr},
        {"in children", [&] { return inChildren(rootManaged, mover, false); }, childScript},
        {"in children, active only", [&] { return inChildren(shelfManaged, mover, false); }, nullptr},
        {"in children, inactive included", [&] { return inChildren(shelfManaged, mover, true); }, spareScript},
        {"in parents", [&] { return inParent(Managed(grand), mover); }, childScript},
        {"not in children when looking up", [&] { return inParent(rootManaged, mover); }, nullptr},
    };
    for (const Case& c : cases)
    {
        // The marker is neither null nor a real object, so a case that expects null passes only if
        // the call really returned null.
        Ref found = reinterpret_cast<Ref>(1);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { found = c.call(); })) << c.what;
        EXPECT_EQ(c.expected, found) << c.what;
    }

    // The four flags in order: element type, recursive, include inactive, towards parents.
    Ref array = nullptr;
    // Without inactive objects the search from Root finds the script on Child and passes over the
    // one on Hidden.
    RunAsManaged([&] { array = all(rootManaged, mover, true, true, false, false, nullptr); });
    EXPECT_EQ((std::vector<Ref>{childScript}), Elements(array));
    // Only the inactive flag has changed, and Hidden's script now follows Child's, in the order in
    // which the children were made.
    RunAsManaged([&] { array = all(rootManaged, mover, true, true, true, false, nullptr); });
    EXPECT_EQ((std::vector<Ref>{childScript, hiddenScript}), Elements(array));
    // Grand has no script itself, so the single result was found by going up to Child.
    RunAsManaged([&] { array = all(Managed(grand), mover, true, true, false, true, nullptr); });
    EXPECT_EQ((std::vector<Ref>{childScript}), Elements(array));
    // Without recursion only Root itself is searched. It has no mover, and the answer is an array
    // of length zero.
    RunAsManaged([&] { array = all(rootManaged, mover, true, false, true, false, nullptr); });
    EXPECT_TRUE(Elements(array).empty());
    // Element type 1 makes an array of the searched class, 0 one of Component.
    RunAsManaged([&] { array = all(childManaged, mover, true, false, true, false, nullptr); });
    EXPECT_EQ(m_Classes->game.mover, ozmirt_class_get_element_class(ozmirt_object_get_class(array)));
    RunAsManaged([&] { array = all(childManaged, mover, false, false, true, false, nullptr); });
    EXPECT_EQ(m_Classes->core.component, ozmirt_class_get_element_class(ozmirt_object_get_class(array)));

    // A missing type and a missing receiver are told apart: the first raises an argument exception
    // with a message, the second a null reference.
    EXPECT_EQ((Raised{"System.ArgumentException", "Type cannot be null.", ""}),
              RunAsManaged([&] { get(rootManaged, nullptr); }));
    EXPECT_EQ(kNullReference, RunAsManaged([&] { get(nullptr, mover); }));
}

TEST_F(GameObjectBindingsTest, TheFastPathWritesTheSlotBeforeTheAddressItIsGiven)
{
    // The last argument is the address one pointer past the result. The binding steps back by one
    // reference from it to find the slot it has to fill.
    typedef void (*FastPath)(Ref, Ref, void*);
    FastPath gameObjectForm =
        Resolve<FastPath>("VirelEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)");
    FastPath componentForm =
        Resolve<FastPath>("VirelEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)");
    ASSERT_TRUE(gameObjectForm && componentForm);

    GameObject* go = MakeGameObject("Holder");
    const Ref script = Script(*go);
    GameObject* doomed = MakeGameObject("Doomed");
    // The managed object is fetched before the native one is deleted, which leaves a wrapper whose
    // game object is gone.
    const Ref destroyed = Managed(doomed);
    ObjectTestSupport::DeleteGameObjectWithComponents(doomed);
    MonoBehaviour* detached = scriptstest::MakeDetachedBehaviour();
    // The behaviour gets its class before its managed object is asked for. The assertion below
    // ends the test if there is none, since the case would then only repeat the null receiver.
    detached->SetClass(m_Classes->game.mover);
    const Ref detachedManaged = Managed(detached);
    ASSERT_NE(nullptr, detachedManaged);
    const Ref mover = TypeOf(m_Classes->game.mover);
    // A recognisable non-null value: the failing cases expect null in the slot, so they also prove
    // that the binding clears it before it raises.
    const Ref junk = reinterpret_cast<Ref>(0x5a5a);

    struct Case
    {
        const char* what;
        FastPath function;
        Ref self;
        Ref expectedSlot;
        Raised expected;
    };
    const Case cases[] = {
        {"game object", gameObjectForm, Managed(go), script, Raised{}},
        {"component", componentForm, Managed(go->QueryComponent<Transform>()), script, Raised{}},
        {"destroyed game object", gameObjectForm, destroyed, nullptr, kNullReference},
        {"component without game object", componentForm, detachedManaged, nullptr, kNullReference},
        {"null component", componentForm, nullptr, nullptr, kNullReference},
    };
    for (const Case& c : cases)
    {
        // The slot, then a guard the binding must not touch.
        Ref slots[2] = {junk, junk};
        // Passing &slots[1] makes slots[0] the result. A binding that wrote to the given address
        // itself would change slots[1] and fail the last check.
        EXPECT_EQ(c.expected, RunAsManaged([&] { c.function(c.self, mover, &slots[1]); })) << c.what;
        EXPECT_EQ(c.expectedSlot, slots[0]) << c.what;
        EXPECT_EQ(junk, slots[1]) << c.what;
    }
    // No slot at all is refused before anything is written.
    for (FastPath function : {gameObjectForm, componentForm})
        EXPECT_EQ((Raised{"System.ArgumentException", "GetComponent needs the address of its result.", ""}),
                  RunAsManaged([&] { function(Managed(go), mover, nullptr); }));
    // The detached behaviour belongs to no game object, so no game object's removal would delete
    // it and the test has to.
    Object::Delete(detached);
}

TEST_F(GameObjectBindingsTest, CreationNamesTheNewObjectAndBindsTheManagedOne)
{
    typedef void (*Create)(Ref, OzmirtString*);
    Create create =
        Resolve<Create>("VirelEngine.GameObject::Internal_CreateGameObject(VirelEngine.GameObject,System.String)");
    ASSERT_NE(nullptr, create);
    struct Case
    {
        const char* given;
        const char* expected;
    };
    // A null name and an empty one are different: null gives the default "New Game Object", while
    // the empty string is kept as it is.
    for (const Case& c : {Case{"Ball", "Ball"}, Case{nullptr, "New Game Object"}, Case{"", ""}})
    {
        // The managed object exists first and has no native partner yet; the binding creates the
        // game object and ties the two together.
        Ref managed = ManagedRuntime::NewObjectNoThrow(m_Classes->core.gameObject);
        EXPECT_EQ(Raised{},
                  RunAsManaged([&] { create(managed, c.given ? ManagedRuntime::NewString(c.given) : nullptr); }));
        GameObject* go = static_cast<GameObject*>(ManagedRuntime::GetCachedPtr(managed));
        ASSERT_NE(nullptr, go) << c.expected;
        // This object was created through the binding and not by MakeGameObject, so its ID is put
        // into the fixture's list by hand.
        m_GameObjects.push_back(go->GetInstanceID());
        EXPECT_EQ(std::string(c.expected), go->GetName());
        EXPECT_NE(nullptr, go->QueryComponent<Transform>());
        // The link has to hold in both directions: the cached pointer leads to the game object,
        // and the game object leads back to the same managed object and not to a second wrapper.
        EXPECT_EQ(managed, Managed(go));
    }
}

TEST_F(GameObjectBindingsTest, TagsLayersAndActivity)
{
    typedef OzmirtString* (*GetTag)(Ref);
    typedef void (*SetInt)(Ref, int32_t);
    typedef int32_t (*GetInt)(Ref);
    typedef void (*SetBool)(Ref, bool);
    typedef bool (*GetBool)(Ref);
    GetTag tag = Resolve<GetTag>("VirelEngine.GameObject::get_tag()");
    SetInt setLayer = Resolve<SetInt>("VirelEngine.GameObject::set_layer(System.Int32)");
    GetInt layer = Resolve<GetInt>("VirelEngine.GameObject::get_layer()");
    SetBool setActive = Resolve<SetBool>("VirelEngine.GameObject::SetActive(System.Boolean)");
    GetBool activeSelf = Resolve<GetBool>("VirelEngine.GameObject::get_activeSelf()");
    GetBool activeInHierarchy = Resolve<GetBool>("VirelEngine.GameObject::get_activeInHierarchy()");

    TagManager* tags = Object::Produce<TagManager>();
    tags->Reset();
    // Reading a tag turns a number into a name through the tag manager in this table, so a freshly
    // reset one is installed before the first read.
    SetManagerInTable(ManagerContext::kTagManager, tags);
    GameObject* parent = MakeGameObject("Parent");
    GameObject* go = MakeGameObject("Tagged", parent);
    const Ref managed = Managed(go);
    OzmirtString* name = nullptr;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { name = tag(managed); }));
    EXPECT_EQ("Untagged", bindingstest::ToStd(name));
    // No tag is defined under this number, so reading the name raises an exception instead of
    // returning an empty string.
    go->SetTag(20000);
    EXPECT_EQ((Raised{"VirelEngine.VirelException", "GameObject has undefined tag!", ""}),
              RunAsManaged([&] { tag(managed); }));

    RunAsManaged([&] { setLayer(managed, 9); });
    {
        ConsoleCapture log;
        // These are the values just outside the valid range of 0 to 31. Both are refused with a
        // logged message and no exception, and the layer read below is still 9.
        for (int32_t refused : {32, -1})
            EXPECT_EQ(Raised{}, RunAsManaged([&] { setLayer(managed, refused); }));
        EXPECT_NE(std::string::npos, log.Text().find("[0...31]")) << log.Text();
    }
    int32_t read = -1;
    RunAsManaged([&] { read = layer(managed); });
    EXPECT_EQ(9, read);

    const Ref parentManaged = Managed(parent);
    // Both start as the opposite of what is expected, so a getter that was not reached cannot
    // pass.
    bool self = false, inHierarchy = true;
    RunAsManaged(
        [&]
        {
            // Only the parent is switched off. The child keeps its own flag, so activeSelf stays
            // true while activeInHierarchy turns false.
            setActive(parentManaged, false);
            self = activeSelf(managed);
            inHierarchy = activeInHierarchy(managed);
        });
    EXPECT_TRUE(self);
    EXPECT_FALSE(inHierarchy);
    // The table entry is cleared before the manager is deleted, so that it does not keep pointing
    // at a deleted object for later tests.
    SetManagerInTable(ManagerContext::kTagManager, nullptr);
    Object::Delete(tags);
}

TEST_F(GameObjectBindingsTest, FindWalksThePathThroughActiveObjects)
{
    typedef Ref (*Find)(OzmirtString*);
    Find find = Resolve<Find>("VirelEngine.GameObject::Find(System.String)");
    ASSERT_NE(nullptr, find);
    GameObject* lane = MakeGameObject("Lane");
    GameObject* pins = MakeGameObject("Pins", lane);
    GameObject* pin = MakeGameObject("Pin", pins);
    // A second "Pins" at the top level, without children, separates the two kinds of path. "/Pins"
    // must give this one, and "/Pins/Pin" finds nothing, while "Pins/Pin" without the leading
    // slash may start below Lane and reaches the pin.
    GameObject* otherPins = MakeGameObject("Pins");
    MakeGameObject("Hidden", lane, false);
    // Spare is active itself but sits below an inactive parent, so the search has to go by
    // activity in the hierarchy and not by the object's own flag.
    GameObject* hiddenParent = MakeGameObject("Shelf", nullptr, false);
    MakeGameObject("Spare", hiddenParent);

    struct Case
    {
        const char* path;
        GameObject* expected;
    };
    // Each part of a path has to be a direct child of the one before: "Lane/Pin" fails because
    // Pins lies between them. The empty path, a lone slash and a trailing slash find nothing and
    // raise nothing.
    const Case cases[] = {
        {"Lane", lane},          {"Lane/Pins/Pin", pin}, {"Pins/Pin", pin},   {"/Lane/Pins", pins},
        {"/Pins", otherPins},    {"/Pins/Pin", nullptr}, {"Hidden", nullptr}, {"Spare", nullptr},
        {"Lane/Pin", nullptr},   {"Nothing", nullptr},   {"", nullptr},       {"/", nullptr},
        {"Lane/Pins/", nullptr},
    };
    for (const Case& c : cases)
    {
        Ref found = reinterpret_cast<Ref>(1);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { found = find(ManagedRuntime::NewString(c.path)); })) << c.path;
        EXPECT_EQ(c.expected != nullptr ? Managed(c.expected) : nullptr, found) << c.path;
    }
}

TEST_F(GameObjectBindingsTest, ComponentsAndBehaviours)
{
    typedef Ref (*GetRef)(Ref);
    typedef bool (*GetBool)(Ref);
    typedef void (*SetBool)(Ref, bool);
    typedef void (*ForList)(Ref, Ref, Ref);
    GetRef transformOf = Resolve<GetRef>("VirelEngine.Component::get_transform()");
    GetRef gameObjectOf = Resolve<GetRef>("VirelEngine.Component::get_gameObject()");
    GetRef goTransform = Resolve<GetRef>("VirelEngine.GameObject::get_transform()");
    GetBool enabled = Resolve<GetBool>("VirelEngine.Behaviour::get_enabled()");
    SetBool setEnabled = Resolve<SetBool>("VirelEngine.Behaviour::set_enabled(System.Boolean)");
    GetBool activeAndEnabled = Resolve<GetBool>("VirelEngine.Behaviour::get_isActiveAndEnabled()");
    ForList forList =
        Resolve<ForList>("VirelEngine.Component::GetComponentsForListInternal(System.Type,System.Object)");

    GameObject* go = MakeGameObject("Holder");
    const Ref script = Script(*go);
    const Ref transform = Managed(go->QueryComponent<Transform>());
    MonoBehaviour* detached = scriptstest::MakeDetachedBehaviour();
    detached->SetClass(m_Classes->game.mover);
    const Ref detachedManaged = Managed(detached);
    ASSERT_NE(nullptr, detachedManaged);
    Ref got = nullptr;
    RunAsManaged([&] { got = transformOf(script); });
    EXPECT_EQ(transform, got);
    RunAsManaged([&] { got = goTransform(Managed(go)); });
    EXPECT_EQ(transform, got);
    RunAsManaged([&] { got = gameObjectOf(script); });
    EXPECT_EQ(Managed(go), got);
    // On a component without a game object this getter returns null. The variable still holds the
    // holder's object from the step before, so the null is a real answer.
    RunAsManaged([&] { got = gameObjectOf(detachedManaged); });
    EXPECT_EQ(nullptr, got);
    const Raised notAttached = {"VirelEngine.VirelException", "The component is not attached to any game object!", ""};
    // The same detached component makes the transform getter and the list query raise, in contrast
    // to the game object getter above.
    EXPECT_EQ(notAttached, RunAsManaged([&] { transformOf(detachedManaged); }));
    EXPECT_EQ(notAttached, RunAsManaged([&] { forList(detachedManaged, TypeOf(m_Classes->game.mover), nullptr); }));

    // The starting values are the reverse of the expected ones, so the checks fail if the calls
    // below end early.
    bool before = false, afterDisable = true, activeAfter = true;
    RunAsManaged(
        [&]
        {
            // Enabled and active are read together before the change; afterwards they are read one
            // by one, to show that disabling the script turns off both answers although its game
            // object stays active.
            before = enabled(script) && activeAndEnabled(script);
            setEnabled(script, false);
            afterDisable = enabled(script);
            activeAfter = activeAndEnabled(script);
        });
    EXPECT_TRUE(before);
    EXPECT_FALSE(afterDisable);
    EXPECT_FALSE(activeAfter);
    // The receiver is a live object of the wrong class, and it is treated like a missing one.
    EXPECT_EQ(kNullReference, RunAsManaged([&] { enabled(transform); })) << "a transform is no behaviour";
    Object::Delete(detached);
}

TEST_F(GameObjectBindingsTest, SendMessageCallsTheScriptsMethod)
{
    typedef void (*Send)(Ref, OzmirtString*, Ref, int32_t);
    Send send = Resolve<Send>("VirelEngine.GameObject::SendMessage(System.String,System.Object,"
                              "VirelEngine.SendMessageOptions)");
    ASSERT_NE(nullptr, send);
    GameObject* go = MakeGameObject("Receiver");
    Script(*go);
    // The log is shared between tests, so it is emptied first. The exact comparison below then
    // shows that the message reached the script once and called nothing else.
    scriptstest::CallLog().clear();
    EXPECT_EQ(Raised{}, RunAsManaged([&] { send(Managed(go), ManagedRuntime::NewString("Update"), nullptr, 0); }));
    EXPECT_EQ((std::vector<std::string>{"Mover.Update"}), scriptstest::CallLog());
}
} // namespace

namespace
{
TEST_F(GameObjectBindingsTest, ComponentsByNameAndAddedByType)
{
    typedef Ref (*ByName)(Ref, OzmirtString*);
    typedef Ref (*Add)(Ref, Ref);
    ByName byName = Resolve<ByName>("VirelEngine.GameObject::GetComponentByName(System.String)");
    Add add = Resolve<Add>("VirelEngine.GameObject::Internal_AddComponentWithType(System.Type)");
    ASSERT_TRUE(byName && add);
    GameObject* go = MakeGameObject("Holder");
    const Ref self = Managed(go);

    Ref added = nullptr;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { added = add(self, TypeOf(m_Classes->game.mover)); }));
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(m_Classes->game.mover, ozmirt_object_get_class(added));
    // The two components are the Transform that the game object came with and the mover just
    // added, which therefore sits at index 1, where the cases below look for it.
    EXPECT_EQ(2u, go->GetComponentCount());
    {
        ConsoleCapture log;
        // The variable still holds the mover from the first call, so the null expected next must
        // be the result of the refusal.
        RunAsManaged([&] { added = add(self, TypeOf(m_Classes->core.monoBehaviour)); });
        EXPECT_EQ(nullptr, added);
        EXPECT_NE(std::string::npos, log.Text().find("AddComponent with MonoBehaviour is not allowed")) << log.Text();
    }

    struct Case
    {
        const char* name;
        Ref expected;
    };
    // A script class is found by its plain name as well as with its namespace, and both give the
    // same component. An unknown name gives null without an exception.
    const Case cases[] = {
        {"Transform", Managed(go->QueryComponent<Transform>())},
        {"Mover", Managed(&go->GetComponentAtIndex(1))},
        {"Game.Mover", Managed(&go->GetComponentAtIndex(1))},
        {"Nothing", nullptr},
    };
    for (const Case& c : cases)
    {
        Ref found = reinterpret_cast<Ref>(1);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { found = byName(self, ManagedRuntime::NewString(c.name)); })) << c.name;
        EXPECT_EQ(c.expected, found) << c.name;
    }
    // The script asset made for the class goes with the test.
    MonoScript* script = static_cast<MonoBehaviour&>(go->GetComponentAtIndex(1)).GetScript();
    ObjectTestSupport::DeleteGameObjectWithComponents(go);
    Object::Delete(script);
}
} // namespace
