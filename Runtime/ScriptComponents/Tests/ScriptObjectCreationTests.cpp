/*
 * Covers what scripts ask the engine to do with objects: create script objects and game objects,
 * add components, and destroy things at once or after a delay. Each test gets a delayed-call
 * manager of its own, an immediate-destroy hook, play mode switched on and an attribute manager
 * whose answers come from helper functions in this code. Delayed destruction is queued first and
 * happens when the test runs the queue. The calls that scripts receive are compared through one
 * shared log, and objects made on the way are remembered by id so that tear-down can remove those
 * that are left.
 */
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using scriptstest::CallLog;

void DestroyCreatedNow(Object* object, bool)
{
    if (object->Is<GameObject>())
    {
        // The children are taken from the last to the first and the count is read again each time,
        // since each recursive call removes one child from the list.
        GameObject* go = static_cast<GameObject*>(object);
        // Children first, as the player's destroy takes a tree apart.
        if (Transform* transform = go->QueryComponent<Transform>())
            while (transform->GetChildCount() > 0)
                DestroyCreatedNow(transform->GetChild(transform->GetChildCount() - 1)->GetGameObjectPtr(), false);
        ObjectTestSupport::DeleteGameObjectWithComponents(go);
        return;
    }
    Virel::Component* component = static_cast<Virel::Component*>(object);
    // Detached before it is deleted, so that the game object does not keep a pointer to a freed
    // component.
    if (GameObject* go = component->GetGameObjectPtr())
        go->RemoveComponentAtIndex(static_cast<size_t>(go->IndexOfComponent(component)));
    Object::Delete(object);
}

ScriptingObjectPtr TypeOf(OzmirtClass* klass)
{
    return ManagedRuntime::GetTypeObject(klass);
}

// The managed attribute helper, answering for the classes the tests name: while
// s_SingleMoverOnly is set Game.Mover carries the single-instance declaration; Game.Plain has
// the default execution order 12 and requires the Transform.
bool s_SingleMoverOnly = false;
// The component types Game.Mover declares it requires.
std::vector<OzmirtClass*> s_MoverRequires;

// A class derived from Mover gets Mover as its answer as well: the result is the class that
// carries the declaration, not the one asked about.
OzmirtObject* HelperParentDisallowingMultiple(OzmirtObject* type)
{
    OzmirtClass* mover = scriptstest::Get().game.mover;
    OzmirtClass* klass = ManagedRuntime::ClassFromTypeObject(type);
    return s_SingleMoverOnly && ManagedRuntime::IsDerivedFrom(klass, mover) ? TypeOf(mover) : nullptr;
}
OzmirtArray* HelperRequiredComponents(OzmirtObject* type)
{
    // With no requirements set Mover falls through to the check below and yields null, so
    // "requires nothing" is a null array and not an empty one.
    if (ManagedRuntime::ClassFromTypeObject(type) == scriptstest::Get().game.mover && !s_MoverRequires.empty())
    {
        OzmirtArray* types = ManagedRuntime::NewArray(ozmirt::CorlibClass("System", "Type"), sizeof(void*),
                                                      static_cast<int>(s_MoverRequires.size()));
        for (size_t i = 0; i < s_MoverRequires.size(); ++i)
            ManagedRuntime::SetArrayElementReference(types, static_cast<int>(i), TypeOf(s_MoverRequires[i]));
        return types;
    }
    if (ManagedRuntime::ClassFromTypeObject(type) != scriptstest::Get().game.plain)
        return nullptr;
    OzmirtArray* types = ManagedRuntime::NewArray(ozmirt::CorlibClass("System", "Type"), sizeof(void*), 1);
    ManagedRuntime::SetArrayElementReference(types, 0, TypeOf(scriptstest::Get().core.transform));
    return types;
}
int32_t HelperDefaultExecutionOrder(OzmirtObject* type)
{
    return ManagedRuntime::ClassFromTypeObject(type) == scriptstest::Get().game.plain ? 12 : 0;
}

void DeclareAttributeHelper()
{
    // The helper class is declared once per process and outlives the tests. Later calls just build
    // the class cache again.
    static bool declared = false;
    if (declared)
    {
        // Other suites may have left a core record built before the helper existed.
        ConsoleCapture quiet;
        BuildCoreModuleClassCache();
        return;
    }
    // Set before the declaration, so a second call cannot declare the same class twice.
    declared = true;
    OzmirtClass* helper = ozmirt::DeclareClass(scriptstest::Get().core.image, "VirelEngine", "AttributeHelperEngine",
                                               ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
    ozmirt::AddStaticMethod<&HelperParentDisallowingMultiple>(helper, "GetParentTypeDisallowingMultipleInclusion");
    ozmirt::AddStaticMethod<&HelperRequiredComponents>(helper, "GetRequiredComponents");
    ozmirt::AddStaticMethod<&HelperDefaultExecutionOrder>(helper, "GetDefaultExecutionOrderFor");
    // The stand-in core module still lacks classes the caches ask for.
    ConsoleCapture quiet;
    // The cache is built after the methods are added, because it looks them up by name and would
    // otherwise hold none of them.
    BuildCoreModuleClassCache();
}

class ScriptObjectCreationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, scriptstest::PrepareTypeRegistryWithTransforms());
        scriptstest::GetManager();
        Transform::InitializeClass();
        // The delayed-call manager in use is remembered and replaced, so the queue counts below
        // include nothing that other code queued.
        m_Previous = GetDelayedCallManager();
        m_Manager = Object::Produce<DelayedCallManager>();
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Manager);
        SetDestroyObjectImmediateHook(&DestroyCreatedNow);
        SetPlayModeActive(true);
        // This has to come before the attribute manager is created, so that the helper's methods
        // are in the class cache by then.
        DeclareAttributeHelper();
        CreateManagedAttributeManager();
        CallLog().clear();
        // A copy of the script list as it stands. Comparing with it later shows which script
        // assets AddComponent made.
        m_ScriptsBefore.assign(GetMonoManager().GetScripts().begin(), GetMonoManager().GetScripts().end());
    }
    void TearDown() override
    {
        // The helper's answers are globals, so they are reset here and do not carry over into the
        // next test.
        s_SingleMoverOnly = false;
        s_MoverRequires.clear();
        DestroyManagedAttributeManager();
        SetPlayModeActive(false);
        Object::Delete(m_Manager);
        // The table is given the earlier manager again, so it does not go on pointing at the one
        // deleted above.
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Previous);
        for (int32_t id : m_Made)
        {
            // Some tests destroy their own objects; those ids resolve to null here and are passed
            // over.
            Object* object = Object::IDToPointer(id);
            if (object == nullptr)
                continue;
            // A game object that still has a parent is left alone, because the parent's
            // destruction takes its children along.
            if (object->Is<GameObject>() && static_cast<GameObject*>(object)->QueryComponent<Transform>() != nullptr &&
                static_cast<GameObject*>(object)->QueryComponent<Transform>()->GetParent() != nullptr)
                continue;
            DestroyCreatedNow(object, false);
        }
        // Script assets that AddComponent made for classes without one.
        for (int32_t id : ScriptsMadeByTheTest())
        {
            // The id leaves the manager's list first, since deleting the script does not remove it
            // and would leave a dead entry behind.
            GetMonoManager().RemoveScript(id);
            Object::Delete(Object::IDToPointer(id));
        }
        SetDestroyObjectImmediateHook(nullptr);
        Transform::CleanupClass();
    }

    std::vector<int32_t> ScriptsMadeByTheTest() const
    {
        // The result is a separate list, so tear-down can remove scripts from the manager while it
        // goes through it.
        std::vector<int32_t> made;
        for (int32_t id : GetMonoManager().GetScripts())
            if (std::find(m_ScriptsBefore.begin(), m_ScriptsBefore.end(), id) == m_ScriptsBefore.end())
                made.push_back(id);
        return made;
    }

    GameObject* MakeGameObject(const char* name, GameObject* father = nullptr)
    {
        GameObject* go = scriptstest::MakeGameObjectWithTransform(name, father, true);
        m_Made.push_back(go->GetInstanceID());
        return go;
    }
    MonoBehaviour* AddMover(GameObject& go) { return scriptstest::AddScriptComponent(go, Game().mover); }
    int32_t Keep(Object* object)
    {
        // Null is accepted and gives 0, so the result of a creation that failed can be passed in
        // directly.
        if (object != nullptr)
            m_Made.push_back(object->GetInstanceID());
        return object != nullptr ? object->GetInstanceID() : 0;
    }
    void RunDelayedCalls() { m_Manager->Update(kDynamicDelayedCallsPass); }

    const scriptstest::GameClasses& Game() const { return scriptstest::Get().game; }
    const scriptstest::CoreClasses& Core() const { return scriptstest::Get().core; }

    DelayedCallManager* m_Previous = nullptr;
    DelayedCallManager* m_Manager = nullptr;
    std::vector<int32_t> m_Made;
    std::vector<int32_t> m_ScriptsBefore;
};

TEST_F(ScriptObjectCreationTest, CreateInstanceMakesAnAwakeScriptObject)
{
    ScriptingObjectPtr instance = CreateScriptableObjectFromType(TypeOf(Game().settings), true);
    ASSERT_NE(nullptr, instance);
    Object* native = ManagedRuntime::GetCachedPtr(instance);
    ASSERT_NE(nullptr, native);
    Keep(native);
    ASSERT_TRUE(native->IsScriptComponent());
    // The native side is a MonoBehaviour without a game object, the form in which script objects
    // that are not components exist.
    EXPECT_FALSE(static_cast<MonoBehaviour*>(native)->IsAttached());
    EXPECT_EQ(Game().settings, ManagedRuntime::GetObjectClass(instance));
    EXPECT_EQ(native, Object::IDToPointer(native->GetInstanceID()));
    EXPECT_EQ((std::vector<std::string>{"Settings.Awake", "Settings.OnEnable"}), CallLog());

    CallLog().clear();
    // With false the object is made and bound just the same, but neither Awake nor OnEnable is
    // called.
    ScriptingObjectPtr sleeping = CreateScriptableObjectFromType(TypeOf(Game().settings), false);
    ASSERT_NE(nullptr, sleeping);
    Keep(ManagedRuntime::GetCachedPtr(sleeping));
    EXPECT_TRUE(CallLog().empty());
}

TEST_F(ScriptObjectCreationTest, CreateInstanceOfAClassWithoutInstanceLeavesNothingBehind)
{
    // The number of registered objects shows whether a native object was made and then left over
    // when its managed side could not be created.
    const size_t before = Object::GetRegisteredObjectCount();
    EXPECT_EQ(nullptr, CreateScriptableObjectFromType(nullptr, true));
    {
        ConsoleCapture quiet;
        EXPECT_EQ(nullptr, CreateScriptableObjectFromType(TypeOf(Game().plain), true));
        EXPECT_EQ(nullptr, CreateScriptableObjectFromType(TypeOf(Game().abstractScript), true));
    }
    EXPECT_EQ(before, Object::GetRegisteredObjectCount());
}

TEST_F(ScriptObjectCreationTest, TheNewOperatorWarnsAndBindsTheManagedObject)
{
    // This makes the managed object alone, as new does in a script. It has no native object until
    // the next call binds one.
    ScriptingObjectPtr managed = ManagedRuntime::NewObjectNoThrow(Game().settings);
    ConsoleCapture capture;
    CreateScriptableObjectForManagedObject(managed);
    EXPECT_EQ(1, capture.Count("Game.Settings must be instantiated using the ScriptableObject.CreateInstance method "
                               "instead of new Settings."))
        << capture.Text();
    Object* native = ManagedRuntime::GetCachedPtr(managed);
    ASSERT_NE(nullptr, native);
    Keep(native);
    // The new native object takes over this managed object and does not create a second instance.
    EXPECT_EQ(managed, static_cast<MonoBehaviour*>(native)->GetInstance());
    EXPECT_EQ((std::vector<std::string>{"Settings.Awake", "Settings.OnEnable"}), CallLog());

    // Bound already: left alone, no second warning.
    capture.Clear();
    CreateScriptableObjectForManagedObject(managed);
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
    EXPECT_EQ(native, ManagedRuntime::GetCachedPtr(managed));
}

TEST_F(ScriptObjectCreationTest, DestroyWithoutDelayDisablesTheBehavioursOfTheObjectAndItsChildrenFirst)
{
    GameObject* root = MakeGameObject("root");
    GameObject* child = MakeGameObject("child", root);
    GameObject* grandchild = MakeGameObject("grandchild", child);
    MonoBehaviour* onRoot = AddMover(*root);
    MonoBehaviour* onChild = AddMover(*child);
    MonoBehaviour* onGrandchild = AddMover(*grandchild);
    // Taken now, because the pointer is invalid once the queue has run.
    const int32_t rootId = root->GetInstanceID();

    DestroyObjectDelayed(rootId, 0.0f);
    EXPECT_FALSE(onRoot->GetEnabled());
    EXPECT_FALSE(onChild->GetEnabled());
    // Disabling reaches the object and its direct children but goes no deeper, so the grandchild's
    // behaviour stays enabled until the tree is destroyed.
    EXPECT_TRUE(onGrandchild->GetEnabled());
    // Even with no delay the object is still there: destruction waits for the delayed calls to
    // run.
    ASSERT_NE(nullptr, Object::IDToPointer(rootId));
    RunDelayedCalls();
    EXPECT_EQ(nullptr, Object::IDToPointer(rootId));
}

TEST_F(ScriptObjectCreationTest, DestroyWithADelayKeepsEverythingRunningUntilThen)
{
    GameObject* go = MakeGameObject("later");
    MonoBehaviour* mover = AddMover(*go);
    // The mover's first Start is queued as well.
    const size_t queued = m_Manager->GetQueuedCallCount();
    DestroyObjectDelayed(go->GetInstanceID(), 5.0f);
    EXPECT_TRUE(mover->GetEnabled());
    // Compared with the earlier count, because the queue is not empty to begin with. The destroy
    // adds exactly one call.
    EXPECT_EQ(queued + 1, m_Manager->GetQueuedCallCount());

    // A single behaviour with no delay is disabled at once, then destroyed.
    MonoBehaviour* single = AddMover(*go);
    const int32_t singleId = single->GetInstanceID();
    DestroyObjectDelayed(singleId, 0.0f);
    EXPECT_FALSE(single->GetEnabled());
    // The destroy that was given five seconds is not due yet, so this pass removes only the single
    // behaviour.
    RunDelayedCalls();
    EXPECT_EQ(nullptr, Object::IDToPointer(singleId));
    // The Transform and the first Mover remain, which also shows that the game object has outlived
    // this pass.
    EXPECT_EQ(2u, go->GetComponentCount());
}

TEST_F(ScriptObjectCreationTest, DestroyRefusalsAreLoggedAndKeepTheObject)
{
    GameObject* go = MakeGameObject("kept");
    const int32_t id = go->GetInstanceID();
    struct Case
    {
        const char* what;
        bool playing;
        uint32_t hideFlags;
        float delay;
        const char* message;
    };
    // Each row breaks one condition: play mode is off, the object is marked as not to be
    // destroyed, or the delay is not a number. In the protected row the refusal comes at once, not
    // when the second has passed.
    const Case cases[] = {
        {"edit mode", false, 0, 0.0f, "Destroy may not be called from edit mode! Use DestroyImmediate instead.\n"},
        {"protected", true, kHideFlagDontDestroy, 1.0f, "Destroying object \"kept\" is not allowed at this time."},
        {"no number", true, 0, std::nanf(""), "Destroy was given a delay that is not a number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both settings are written for every row, so none of them is refused for the reason of
        // the row before.
        SetPlayModeActive(c.playing);
        go->SetHideFlags(c.hideFlags);
        ConsoleCapture capture;
        DestroyObjectDelayed(id, c.delay);
        EXPECT_EQ(1, capture.Count(c.message)) << capture.Text();
        // A refusal must leave no call behind that would destroy the object later.
        EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
    }
    go->SetHideFlags(0);
    SetPlayModeActive(true);
    // Ids of nothing are ignored.
    DestroyObjectDelayed(0, 0.0f);
    DestroyObjectDelayed(id + 1000001, 0.0f);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
    EXPECT_EQ(go, Object::IDToPointer(id));
}

TEST_F(ScriptObjectCreationTest, DestroyImmediateNeedsPermissionAndThePlayersDestroy)
{
    GameObject* go = MakeGameObject("now");
    const int32_t id = go->GetInstanceID();

    go->SetHideFlags(kHideFlagDontDestroy);
    {
        ConsoleCapture capture;
        // The hook is installed at this point, so the refusal comes from the hide flag alone.
        DestroyObjectFromScript(go, true);
        EXPECT_EQ(1, capture.Count("Destroying object \"now\" is not allowed at this time.")) << capture.Text();
    }
    go->SetHideFlags(0);
    // Without the hook there is nothing to carry out the destruction. The request is logged and
    // the object stays as it is.
    SetDestroyObjectImmediateHook(nullptr);
    {
        ConsoleCapture capture;
        DestroyObjectFromScript(go, false);
        EXPECT_EQ(1, capture.Count("cannot be destroyed")) << capture.Text();
    }
    // The object has to have survived both refusals before the same call is tried with everything
    // in place.
    ASSERT_EQ(go, Object::IDToPointer(id));
    SetDestroyObjectImmediateHook(&DestroyCreatedNow);
    DestroyObjectFromScript(go, false);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    // Destroying null does nothing, and the test merely has to get past it.
    DestroyObjectFromScript(nullptr, false);
}

TEST_F(ScriptObjectCreationTest, NewGameObjectsAreActiveWithATransform)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    for (const Case& c : {Case{nullptr, "New Game Object"}, Case{"Ball", "Ball"}})
    {
        SCOPED_TRACE(c.expected);
        // The managed object exists first and the native one is made for it, the order in which a
        // script's constructor call arrives. A null name is replaced by the default one.
        ScriptingObjectPtr managed = ManagedRuntime::NewObjectNoThrow(Core().gameObject);
        CreateGameObjectForManagedObject(managed, c.name);
        GameObject* go = static_cast<GameObject*>(ManagedRuntime::GetCachedPtr(managed));
        ASSERT_NE(nullptr, go);
        Keep(go);
        EXPECT_STREQ(c.expected, go->GetName());
        EXPECT_TRUE(go->IsActiveInHierarchy());
        ASSERT_EQ(1u, go->GetComponentCount());
        EXPECT_NE(nullptr, go->QueryComponent<Transform>());
        // Asking for the wrapper must return this very object. A second one would give scripts two
        // identities for a single game object.
        EXPECT_EQ(managed, ManagedRuntime::GetOrCreateManagedObject(go));
    }
}

TEST_F(ScriptObjectCreationTest, AddComponentAddsScriptsAndRefusesWhatCannotBeAdded)
{
    GameObject* go = MakeGameObject("target");
    ScriptingObjectPtr added = AddComponentForScript(*go, TypeOf(Game().mover));
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(Game().mover, ManagedRuntime::GetObjectClass(added));
    // The Transform that the game object was made with is at index 0, so the script is at index 1.
    ASSERT_EQ(2u, go->GetComponentCount());
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(&go->GetComponentAtIndex(1));
    EXPECT_EQ(added, behaviour->GetInstance());
    // The id is not 0 although the test made no script asset: AddComponent supplies one where the
    // class has none.
    EXPECT_NE(0, behaviour->GetScriptInstanceId());
    EXPECT_EQ((std::vector<std::string>{"Mover.Awake", "Mover.OnEnable"}), CallLog());
    // Scripts may be added more than once.
    EXPECT_NE(nullptr, AddComponentForScript(*go, TypeOf(Game().mover)));

    struct Case
    {
        OzmirtClass* klass;
        const char* message;
    };
    // The refusals come from different rules: the bare base class, an abstract script, a script of
    // the wrong kind, a class unknown to the engine, an engine class that is not a component, and
    // a component that may exist once.
    const Case cases[] = {
        {Core().monoBehaviour, "AddComponent with MonoBehaviour is not allowed. Create a class that derives from "
                               "MonoBehaviour and add it instead."},
        {Game().abstractScript, "Can't add script behaviour AbstractScript. The script class can't be abstract!"},
        {Game().settings, "Can't add script behaviour Settings. The script needs to derive from MonoBehaviour!"},
        {Game().plain, "AddComponent asking for \"Plain\" which is not a Virel engine type."},
        {Core().gameObject, "Can't add component because 'GameObject' is not derived from Component."},
        {Core().transform,
         "Can't add component 'Transform' to target because such a component is already added to the game object!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const size_t before = go->GetComponentCount();
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, AddComponentForScript(*go, TypeOf(c.klass)));
        EXPECT_EQ(1, capture.Count(c.message)) << capture.Text();
        // A refused component must not stay on the game object half added.
        EXPECT_EQ(before, go->GetComponentCount());
    }

    {
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, AddComponentForScript(*go, nullptr));
        EXPECT_EQ(1, capture.Count("AddComponent asking for invalid type")) << capture.Text();
    }

    // Comes last, because from here on the object refuses even Mover, which was accepted twice
    // above.
    go->MarkBeingDestroyed();
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, AddComponentForScript(*go, TypeOf(Game().mover)));
    EXPECT_EQ(1, capture.Count("Can't add component to object that is being destroyed.")) << capture.Text();

    // Only the mover may have gained a script asset; the refused classes left none behind.
    const std::vector<int32_t> made = ScriptsMadeByTheTest();
    // At most one and not exactly one, since Mover may have had a script asset before the test
    // began.
    EXPECT_LE(made.size(), 1u);
    for (int32_t id : made)
        EXPECT_EQ(Game().mover, static_cast<MonoScript*>(Object::IDToPointer(id))->GetManagedClass());
}
TEST_F(ScriptObjectCreationTest, TheAttributeManagerPassesTheHelpersAnswersOn)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    ASSERT_NE(nullptr, attributes);
    s_SingleMoverOnly = true;
    EXPECT_EQ(Game().mover, attributes->GetParentTypeDisallowingMultipleInclusion(Game().mover));
    EXPECT_EQ(nullptr, attributes->GetParentTypeDisallowingMultipleInclusion(Game().settings));
    EXPECT_EQ(nullptr, attributes->GetParentTypeDisallowingMultipleInclusion(nullptr));

    ScriptingArrayPtr required = attributes->GetRequiredComponents(Game().plain);
    // The length and the first element are read next, so the test stops if the array is null.
    ASSERT_NE(nullptr, required);
    ASSERT_EQ(1, ManagedRuntime::GetArrayLength(required));
    EXPECT_EQ(TypeOf(Core().transform),
              *static_cast<ScriptingObjectPtr*>(ManagedRuntime::GetArrayElementAddress(required, 0, sizeof(void*))));
    // The list of Mover's requirements is empty in this test, and the helper's null is passed on
    // unchanged.
    EXPECT_EQ(nullptr, attributes->GetRequiredComponents(Game().mover));

    EXPECT_EQ(12, attributes->GetDefaultExecutionOrderFor(Game().plain));
    EXPECT_EQ(0, attributes->GetDefaultExecutionOrderFor(Game().mover));
    EXPECT_EQ(0, attributes->GetDefaultExecutionOrderFor(nullptr));

    // One manager for the engine's lifetime.
    CreateManagedAttributeManager();
    // The second create call is ignored: the pointer from the start of the test is still the
    // current one.
    EXPECT_EQ(attributes, GetManagedAttributeManager());
}

TEST_F(ScriptObjectCreationTest, AScriptDeclaredSingleIsAddedOnlyOnce)
{
    GameObject* go = MakeGameObject("target");
    // The same two calls succeed when this flag is off, as the test of AddComponent shows, so the
    // refusal comes from the declaration alone.
    s_SingleMoverOnly = true;
    ASSERT_NE(nullptr, AddComponentForScript(*go, TypeOf(Game().mover)));
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, AddComponentForScript(*go, TypeOf(Game().mover)));
    EXPECT_EQ(1, capture.Count("Can't add 'Mover' to target because a 'Mover' is already added to the game object!"))
        << capture.Text();
    // The Transform and one Mover: the refused call added nothing.
    EXPECT_EQ(2u, go->GetComponentCount());
}
TEST_F(ScriptObjectCreationTest, TheComponentTypesAScriptRequiresAreAddedBeforeIt)
{
    // An engine class by its native name, a script class with a script asset, and a class with
    // none, which is passed over.
    MonoScript* other = scriptstest::MakeScript(Game().otherMover);
    // The order counts. Transform is already there when the list is worked through, RectTransform
    // takes its place, OtherMover is appended and Plain is skipped.
    s_MoverRequires = {Core().transform, Core().rectTransform, Game().otherMover, Game().plain};
    GameObject* go = MakeGameObject("target");
    ConsoleCapture capture;
    ScriptingObjectPtr added = AddComponentForScript(*go, TypeOf(Game().mover));
    ASSERT_NE(nullptr, added) << capture.Text();
    // Without the replacement there would be four components: the old Transform, the
    // RectTransform, OtherMover and Mover.
    ASSERT_EQ(3u, go->GetComponentCount());
    EXPECT_STREQ("RectTransform", go->GetComponentAtIndex(0).GetClassName());
    EXPECT_EQ(Game().otherMover, static_cast<MonoBehaviour&>(go->GetComponentAtIndex(1)).GetManagedClass());
    EXPECT_EQ(added, static_cast<MonoBehaviour&>(go->GetComponentAtIndex(2)).GetInstance());

    // Present now: a second mover adds nothing else.
    EXPECT_NE(nullptr, AddComponentForScript(*go, TypeOf(Game().mover)));
    // Three components plus the second Mover; the required ones are found and not added again.
    EXPECT_EQ(4u, go->GetComponentCount());
    EXPECT_EQ(0u, capture.Writes().size()) << capture.Text();
    GetMonoManager().RemoveScript(other->GetInstanceID());
    // The game object goes before the script asset, because the OtherMover component on it may
    // still use that asset.
    DestroyCreatedNow(go, false);
    Object::Delete(other);
}
} // namespace
