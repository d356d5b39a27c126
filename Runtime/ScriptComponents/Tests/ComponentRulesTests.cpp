/*
 * Checks the rules that decide whether a component may join or leave a game object, and which
 * others are created on the way. The fixture swaps the built-in requirement rows for kRows during
 * a test, so the expected component lists follow from that table. Make builds an object from class
 * names and remembers its instance id. A test then calls the add or remove functions and compares
 * the class names, in component order, and the error text. TearDown deletes the remembered objects
 * and then puts the previous rows back.
 */
#include "Runtime/ScriptComponents/ComponentRules.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ComponentRulesTestClasses.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace rulestest;

// Classes this build does not have: records that no registry numbers.
TypeRecord s_AbsentLight = {nullptr, nullptr, "Light", "", 108, 0, kUndefinedRuntimeTypeIndex, 0, 0};
TypeRecord s_AbsentRigidbody = {nullptr, nullptr, "Rigidbody", "", 54, 0, kUndefinedRuntimeTypeIndex, 0, 0};

// The requirement rows as the generated table gives them, with rows of absent classes mixed in.
const ComponentRequirementRow kRows[] = {
    {Camera::GetTypeStatic(), Transform::GetTypeStatic()},
    {FlareLayer::GetTypeStatic(), Camera::GetTypeStatic()},
    {&s_AbsentLight, Transform::GetTypeStatic()},
    {MeshFilter::GetTypeStatic(), Transform::GetTypeStatic()},
    {Renderer::GetTypeStatic(), Transform::GetTypeStatic()},
    {GUILayer::GetTypeStatic(), Camera::GetTypeStatic()},
    {SpriteRenderer::GetTypeStatic(), Transform::GetTypeStatic()},
    {BoxCollider::GetTypeStatic(), Transform::GetTypeStatic()},
    {BoxCollider::GetTypeStatic(), &s_AbsentRigidbody},
    {AudioEchoFilter::GetTypeStatic(), AudioBehaviour::GetTypeStatic()},
    {SpriteMeshBridge::GetTypeStatic(), MeshFilter::GetTypeStatic()},
    {SpriteMeshBridge::GetTypeStatic(), SpriteRenderer::GetTypeStatic()},
};

// The rules take their rows through a function pointer, so the table is wrapped in one. The count
// comes from the array itself, 12 at present, and follows when a row is added.
ComponentRequirementRows TestRows()
{
    return ComponentRequirementRows{kRows, sizeof(kRows) / sizeof(kRows[0])};
}

// The names come in component order, so a comparison also proves that a requirement was placed
// ahead of the class that needed it.
std::vector<std::string> ClassNames(const GameObject& go)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        names.push_back(go.GetComponentAtIndex(i).GetClassName());
    return names;
}

class ComponentRulesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        scriptstest::GetManager();
        // Saved before the replacement, so TearDown can restore it even after a test has set the
        // rows to null.
        m_PreviousRows = GetBuiltinComponentRequirementRows();
        SetBuiltinComponentRequirementRows(&TestRows);
    }
    void TearDown() override
    {
        // The newest object goes first. The ids are looked up again here, so an object that no
        // longer exists gives null and is skipped.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(object));
        SetBuiltinComponentRequirementRows(m_PreviousRows);
    }

    // The object is created bare and the names are added one by one under the rules, so their
    // order matters: a Transform should come before what requires it. An empty list leaves an
    // object without even a transform. A name that fails is reported as a test failure, but the
    // object is still returned.
    GameObject& Make(const char* name, const std::vector<const char*>& components = {"Transform"})
    {
        GameObject* go = CreateGameObject(name, {});
        m_Made.push_back(go->GetInstanceID());
        for (const char* component : components)
            EXPECT_NE(nullptr, AddComponentByName(*go, component)) << component;
        return *go;
    }

    // Instance ids rather than pointers, since an id can be checked for a live object and a
    // dangling pointer cannot.
    std::vector<int32_t> m_Made;
    ComponentRequirementRowsAccessor m_PreviousRows = nullptr;
};

// Adding one class may create several components, and the pointer that comes back must be the
// requested one and not a requirement made for it.
TEST_F(ComponentRulesTest, RequiredClassesAreCreatedFirstAndTheRequestedOneIsReturned)
{
    struct Case
    {
        const char* label;
        std::vector<const char*> start;
        const TypeRecord* added;
        std::vector<std::string> expected;
    };
    // Take GUILayer on an empty object: its row asks for Camera, Camera's row asks for Transform,
    // and creation runs from the far end, giving Transform, Camera, GUILayer. MeshRenderer has no
    // row of its own and gets its Transform through the row of Renderer.
    const Case cases[] = {
        {"collider on a bare object", {}, BoxCollider::GetTypeStatic(), {"Transform", "BoxCollider"}},
        {"flare layer needs a camera",
         {"Transform"},
         FlareLayer::GetTypeStatic(),
         {"Transform", "Camera", "FlareLayer"}},
        {"requirements of requirements", {}, GUILayer::GetTypeStatic(), {"Transform", "Camera", "GUILayer"}},
        // A class derived from a row's class has the row's requirement.
        {"derived layer", {"Transform"}, LensFlareLayer::GetTypeStatic(), {"Transform", "Camera", "LensFlareLayer"}},
        {"derived renderer", {}, MeshRenderer::GetTypeStatic(), {"Transform", "MeshRenderer"}},
        {"a present requirement is kept",
         {"Transform", "Camera"},
         GUILayer::GetTypeStatic(),
         {"Transform", "Camera", "GUILayer"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        GameObject& go = Make("target", c.start);
        core::string error;
        // A null pointer stands in the argument before the error text. The other tests here that
        // ask for an error text pass it the same way.
        Virel::Component* added = AddComponent(go, c.added, nullptr, &error);
        ASSERT_NE(nullptr, added) << error.c_str();
        EXPECT_EQ(c.added, added->GetType());
        EXPECT_EQ(&go, added->GetGameObjectPtr());
        EXPECT_EQ(c.expected, ClassNames(go));
        // A successful add must leave no text behind, since callers may show whatever is in the
        // string.
        EXPECT_STREQ("", error.c_str());
    }
}

TEST_F(ComponentRulesTest, RefusalsLeaveTheObjectAsItWasAndSayWhy)
{
    // SpriteMeshBridge requires both MeshFilter and SpriteRenderer, and these two exclude each
    // other. Which one is refused depends on the order of their type records in memory, which the
    // linker decides, so the expected text is chosen at run time. If MeshFilter's record has the
    // lower address, it is accepted first and SpriteRenderer is named as the one that cannot be
    // added.
    const bool filterFirst = MeshFilter::GetTypeStatic() < SpriteRenderer::GetTypeStatic();
    const std::string pendingConflict =
        filterFirst
            ? "Can't add component 'SpriteRenderer' to target because it conflicts with the 'MeshFilter' derived "
              "component!"
            : "Can't add component 'MeshFilter' to target because it conflicts with the 'SpriteRenderer' derived "
              "component!";
    struct Case
    {
        std::vector<const char*> start;
        const TypeRecord* added;
        std::string message;
    };
    // Derived classes count as their base: a LensFlareLayer already there blocks a FlareLayer.
    // Messages about a component on the object say "existing", while the SpriteMeshBridge row
    // expects the wording without it, because there the conflict is between two components that
    // are both still to be created. AudioEchoFilter requires AudioBehaviour, which is not created
    // for it; the message names two classes to choose from instead.
    const Case cases[] = {
        {{"Transform", "MeshFilter"},
         MeshFilter::GetTypeStatic(),
         "Can't add component 'MeshFilter' to target because such a component is already added to the game object!"},
        {{"Transform", "Camera", "LensFlareLayer"},
         FlareLayer::GetTypeStatic(),
         "Can't add component 'FlareLayer' to target because such a component is already added to the game object!"},
        {{"Transform", "MeshRenderer"},
         SpriteRenderer::GetTypeStatic(),
         "Can't add component 'SpriteRenderer' to target because it conflicts with the existing 'MeshRenderer' derived "
         "component!"},
        {{"Transform", "SpriteRenderer"},
         MeshFilter::GetTypeStatic(),
         "Can't add component 'MeshFilter' to target because it conflicts with the existing 'SpriteRenderer' derived "
         "component!"},
        {{"Transform"}, SpriteMeshBridge::GetTypeStatic(), pendingConflict},
        {{"Transform"},
         Renderer::GetTypeStatic(),
         "Cannot add component of type 'Renderer' because it is abstract. Add component of type that is derived from "
         "'Renderer' instead."},
        {{"Transform"},
         AudioEchoFilter::GetTypeStatic(),
         "Adding component failed. Add required component of type 'AudioListener' or 'AudioSource' to the game object "
         "'target' first."},
        {{"Transform"},
         GameObject::GetTypeStatic(),
         "Can't add component because 'GameObject' is not derived from Component."},
        {{"Transform"},
         Transform::GetTypeStatic(),
         "Can't add component 'Transform' to target because such a component is already added to the game object!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        GameObject& go = Make("target", c.start);
        // Taken before the attempt, so the comparison below also catches requirements that were
        // created and left behind. After the SpriteMeshBridge refusal the list must still be just
        // Transform.
        const std::vector<std::string> before = ClassNames(go);
        core::string error;
        EXPECT_EQ(nullptr, AddComponent(go, c.added, nullptr, &error));
        EXPECT_EQ(c.message, error.c_str());
        EXPECT_EQ(before, ClassNames(go));
        // Without an error text the refusal is silent.
        ConsoleCapture capture;
        // The first refusal changed nothing, so the same call must fail again; this time the null
        // error pointer leaves it no place for the reason.
        EXPECT_EQ(nullptr, AddComponent(go, c.added, nullptr, nullptr));
        EXPECT_EQ(0u, capture.Writes().size());
    }
}

// BoxCollider requires a Transform, but the one already there serves both colliders, so the list
// holds a single Transform.
TEST_F(ComponentRulesTest, SomeClassesMayBeAddedMoreThanOnce)
{
    GameObject& go = Make("target");
    ASSERT_NE(nullptr, AddComponent(go, BoxCollider::GetTypeStatic()));
    ASSERT_NE(nullptr, AddComponent(go, BoxCollider::GetTypeStatic()));
    ASSERT_NE(nullptr, AddComponent(go, AudioSource::GetTypeStatic()));
    ASSERT_NE(nullptr, AddComponent(go, AudioSource::GetTypeStatic()));
    EXPECT_EQ((std::vector<std::string>{"Transform", "BoxCollider", "BoxCollider", "AudioSource", "AudioSource"}),
              ClassNames(go));
}

// Two refusals that depend on the state of the game object and not on the class being added.
TEST_F(ComponentRulesTest, ObjectsBeingDestroyedAndLockedAssetsTakeNoComponent)
{
    GameObject& dying = Make("dying", {"Transform", "MeshRenderer"});
    // The MeshRenderer added above would conflict with the SpriteRenderer requested below. The
    // expected text shows that the state of the object is checked before that conflict.
    dying.MarkBeingDestroyed();
    core::string error;
    // The first rule, before the conflict the class would also meet.
    EXPECT_EQ(nullptr, AddComponent(dying, SpriteRenderer::GetTypeStatic(), nullptr, &error));
    EXPECT_STREQ("Can't add component to object that is being destroyed.", error.c_str());

    GameObject& asset = Make("asset");
    asset.SetIsPersistent(true);
    // The refusal needs the persistent mark and this flag, bit 3 with the value 8. Clearing the
    // flags further down is enough to let the same camera in, although the object is still
    // persistent at that point.
    asset.SetHideFlags(1u << 3);
    EXPECT_EQ(nullptr, AddComponent(asset, Camera::GetTypeStatic(), nullptr, &error));
    EXPECT_STREQ("Can't add component 'Camera' to asset because the game object is a generated prefab and can only be "
                 "modified through an AssetPostprocessor.",
                 error.c_str());
    asset.SetHideFlags(0);
    EXPECT_NE(nullptr, AddComponent(asset, Camera::GetTypeStatic(), nullptr, &error));
    // Taken back so that TearDown deletes an ordinary scene object.
    asset.SetIsPersistent(false);
}

TEST_F(ComponentRulesTest, RowsNamingAbsentClassesHaveNoEffect)
{
    // kRows does hold a row for this record, but no registry has numbered the class, so the lookup
    // finds nothing.
    EXPECT_EQ(nullptr, FindRequiredComponents(&s_AbsentLight));
    // BoxCollider has two rows, one for Transform and one for the absent Rigidbody. The second is
    // dropped, which leaves a list of one.
    const ComponentTypeList* collider = FindRequiredComponents(BoxCollider::GetTypeStatic());
    ASSERT_NE(nullptr, collider);
    ASSERT_EQ(1u, collider->size());
    EXPECT_EQ(Transform::GetTypeStatic(), (*collider)[0]);
    // Without rows nothing is required.
    SetBuiltinComponentRequirementRows(nullptr);
    EXPECT_EQ(nullptr, FindRequiredComponents(BoxCollider::GetTypeStatic()));
    GameObject& go = Make("target", {});
    ASSERT_NE(nullptr, AddComponent(go, BoxCollider::GetTypeStatic()));
    EXPECT_EQ((std::vector<std::string>{"BoxCollider"}), ClassNames(go));
}

// Adding a RectTransform to an object with a plain Transform replaces it, and the new one has to
// take over the parent, the children, the local position and the first place in the component
// list.
TEST_F(ComponentRulesTest, ARectTransformTakesTheTransformsPlace)
{
    // The rectangle transform follows local position changes through its message handler.
    MessageDispatchTable table;
    // The order is fixed: the table is initialised, then takes its handlers, then is built, and is
    // installed for dispatch after that.
    table.Init(GetTypeRegistry(), Object::GetTypeStatic());
    UI::RectTransform::RegisterMessageHandlers(table);
    table.Build();
    MessageDispatchTable* previous = SetMessageDispatchTable(&table);
    GameObject& parent = Make("parent");
    GameObject& go = Make("target");
    GameObject& child = Make("child");
    Transform* old = go.QueryComponent<Transform>();
    // The replacement destroys the old transform, so its id is kept for the check below and the
    // pointer must not be used after the add.
    const int32_t oldId = old->GetInstanceID();
    ASSERT_TRUE(old->SetParent(parent.QueryComponent<Transform>(), kSetParentKeepLocal));
    ASSERT_TRUE(child.QueryComponent<Transform>()->SetParent(old, kSetParentKeepLocal));
    old->SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    // With a second component present, the test can tell a replacement in place from one appended
    // at the end: the expected order is RectTransform, Camera.
    ASSERT_NE(nullptr, AddComponent(go, Camera::GetTypeStatic()));

    Virel::Component* added = AddComponent(go, UI::RectTransform::GetTypeStatic());
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(nullptr, Object::IDToPointer(oldId));
    EXPECT_EQ((std::vector<std::string>{"RectTransform", "Camera"}), ClassNames(go));
    // The cast holds because AddComponent returns a component of the requested class.
    UI::RectTransform* rect = static_cast<UI::RectTransform*>(added);
    EXPECT_EQ(parent.QueryComponent<Transform>(), rect->GetParent());
    ASSERT_EQ(1u, rect->GetChildCount());
    EXPECT_EQ(child.QueryComponent<Transform>(), rect->GetChild(0));
    // The link is checked from the child's side too, since it is stored at both ends and a
    // half-moved link would pass the checks above.
    EXPECT_EQ(rect, child.QueryComponent<Transform>()->GetParent());
    EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), rect->GetLocalPosition());
    EXPECT_EQ(Vector2f(0.5f, 0.5f), rect->GetPivot());

    // A second transform of the plain class is refused where a component is created.
    GameObject& plain = Make("plain");
    core::string error;
    // This calls the creation step directly and not AddComponent, so the refusal comes with its
    // own text and not with the "such a component is already added" message of the rules.
    EXPECT_EQ(nullptr, CreateAndAttachComponent(plain, Transform::GetTypeStatic(), nullptr, nullptr, &error));
    EXPECT_STREQ("Can't add a Transform component because one is already added.", error.c_str());
    // The links are undone so that TearDown can delete the objects one at a time without a parent
    // or child still attached.
    child.QueryComponent<Transform>()->SetParent(nullptr);
    rect->SetParent(nullptr);
    // The table is a local variable, so dispatch must stop using it before this function returns.
    SetMessageDispatchTable(previous);
}

TEST_F(ComponentRulesTest, ComponentsAreAddedByName)
{
    // Made without the fixture's Make, because creating an object from a list of names is itself
    // under test. The id is recorded by hand so that TearDown deletes it. A name may carry its
    // namespace, as the camera's does.
    GameObject& go = *CreateGameObject("target", {"Transform", "VirelEngine.Camera"});
    m_Made.push_back(go.GetInstanceID());
    EXPECT_TRUE(go.IsActive());
    EXPECT_EQ((std::vector<std::string>{"Transform", "Camera"}), ClassNames(go));
    core::string error;
    EXPECT_EQ(nullptr, AddComponentByName(go, "Camera", &error));
    EXPECT_STREQ("Can't add component 'Camera' to target because such a component is already added to the game object!",
                 error.c_str());
    struct Case
    {
        const char* name;
        const char* message;
    };
    // The two refusals differ: the first name matches no class at all, while the second finds a
    // real class that is not a component.
    const Case cases[] = {
        {"NoSuchComponent", "Can't add component because class 'NoSuchComponent' doesn't exist!"},
        {"VirelEngine.GameObject", "Can't add component because 'GameObject' is not derived from Component."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(nullptr, AddComponentByName(go, c.name, &error));
        EXPECT_STREQ(c.message, error.c_str());
    }

    // A list of names goes on past a refusal and logs it.
    ConsoleCapture capture;
    // Of the three names one succeeds. GUILayer finds the camera it needs already present, so
    // nothing else is created with it, and the repeated Camera is refused.
    AddComponentsByName(go, {"NoSuchComponent", "GUILayer", "Camera"});
    EXPECT_EQ((std::vector<std::string>{"Transform", "Camera", "GUILayer"}), ClassNames(go));
    EXPECT_EQ(1, capture.Count("Can't add component because class 'NoSuchComponent' doesn't exist!")) << capture.Text();
    EXPECT_EQ(1, capture.Count("Can't add component 'Camera' to target because such a component is already added to "
                               "the game object!"));

    // The flag value, 1, must reach the new game object and also the component created with it,
    // and the false argument leaves the object inactive.
    GameObject* hidden = CreateGameObjectWithHideFlags("hidden", false, 1u << 0, {"Transform"});
    ASSERT_NE(nullptr, hidden);
    m_Made.push_back(hidden->GetInstanceID());
    EXPECT_FALSE(hidden->IsActive());
    EXPECT_EQ(1u, hidden->GetHideFlags());
    EXPECT_EQ(1u, hidden->GetComponentAtIndex(0).GetHideFlags());
}

// The indices below follow the order of this list: 0 is Transform, 1 Camera, 2 FlareLayer and 3
// GUILayer. Both layers require the camera, so the refusal names both.
TEST_F(ComponentRulesTest, AComponentOthersRequireStaysWhileItIsTheLastOfItsKind)
{
    GameObject& go = Make("target", {"Transform", "Camera", "FlareLayer", "GUILayer"});
    Virel::Component& camera = go.GetComponentAtIndex(1);
    core::string error;
    EXPECT_FALSE(CanRemoveComponent(camera, &error));
    EXPECT_STREQ("Can't remove Camera because FlareLayer, GUILayer depends on it", error.c_str());
    EXPECT_FALSE(CanRemoveComponent(go.GetComponentAtIndex(0), &error));
    EXPECT_STREQ("Can't destroy Transform component of 'target'. If you want to destroy the game object, please call "
                 "'Destroy' on the game object instead. Destroying the transform component is not allowed.",
                 error.c_str());
    // Nothing on the object requires a FlareLayer. The text of the refusal before it must be gone
    // after this success.
    EXPECT_TRUE(CanRemoveComponent(go.GetComponentAtIndex(2), &error));
    EXPECT_STREQ("", error.c_str());

    // A second camera may go, and then so may the first.
    Virel::Component* second = CreateComponentUnchecked(go, Camera::GetTypeStatic());
    ASSERT_NE(nullptr, second);
    // The marker shows whether the call wrote to the string: a success empties it, while the
    // refusal of an unattached component further down leaves it in place.
    error = "stale";
    EXPECT_TRUE(CanRemoveComponent(camera, &error));
    EXPECT_STREQ("", error.c_str());

    // Not attached: no, without a reason.
    Camera* loose = Object::Produce<Camera>();
    error = "stale";
    EXPECT_FALSE(CanRemoveComponent(*loose, &error));
    EXPECT_STREQ("stale", error.c_str());
    // This camera never belonged to a game object, so TearDown would not find it and the test
    // deletes it itself.
    Object::Delete(loose);
}
} // namespace

// A component added at run time is set up once: one after-load pass, for a creation from code
// and, on an active game object, an activation, after it has been attached, reset and announced.
TEST_F(ComponentRulesTest, AnAddedComponentGetsOneAfterLoadPass)
{
    struct Case
    {
        const char* label;
        bool active;
        std::vector<const char*> start;
        const TypeRecord* added;
        // Chooses CreateComponentUnchecked over AddComponent, since both ways in must give the
        // same single pass.
        bool unchecked;
    };
    const Case cases[] = {
        {"on an active game object", true, {"Transform"}, AwakeRecorder::GetTypeStatic(), false},
        {"on an inactive game object", false, {"Transform"}, AwakeRecorder::GetTypeStatic(), false},
        {"without the rules", true, {"Transform"}, AwakeRecorder::GetTypeStatic(), true},
        {"a first transform", true, {}, AwakeRecorderTransform::GetTypeStatic(), false},
        {"a transform replacing the one there", true, {"Transform"}, AwakeRecorderTransform::GetTypeStatic(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        GameObject& go = Make("target", c.start);
        if (!c.active)
            go.Deactivate(kNormalDeactivate);
        // The recorder's list is static and shared by the rows, so it is emptied after the set-up
        // and just before the add that is measured.
        AwakeRecorder::s_Modes.clear();
        Virel::Component* added = c.unchecked ? CreateComponentUnchecked(go, c.added) : AddComponent(go, c.added);
        ASSERT_NE(nullptr, added);
        // An active object expects one entry with the creation and activation flags combined, an
        // inactive one the creation flag alone. The whole list is compared, so a second pass would
        // fail the test even with the right flags.
        const int activation = c.active ? kActivateAwakeFromLoad : 0;
        EXPECT_EQ(std::vector<int>{kInstantiateOrCreateFromCodeAwakeFromLoad | activation}, AwakeRecorder::s_Modes);
        // The transform must sit at index 0 in every row, including the ones where it was the
        // component just added.
        EXPECT_EQ(0, go.IndexOfComponent(go.GetTransformComponent()));
    }
}
