/*
 * Checks the game object helpers on small live hierarchies: message broadcasts, focus changes,
 * hierarchy paths, descriptions, and searches by tag or component. The fixture installs its own
 * dispatch table, which routes quit and focus messages sent to transforms into recording
 * functions. These write to file-level variables that SetUp clears, and the tests compare what was
 * recorded. Objects made through the fixture are remembered by pointer and by instance id, because
 * a test may destroy some of them itself and TearDown must delete only those still alive.
 */
#include "Runtime/Player/GameObjectUtility.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/ScriptComponents/TextAsset.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The handlers are plain functions without access to the fixture, so what they record has to live
// at file level.
std::vector<std::string> s_Received;
// When set, the first receiver of the pair destroys the other one.
GameObject* s_Pair[2] = {};
// Kept as an id and not as a pointer, because the object is gone by the time the test looks it up.
int32_t s_DestroyedId = 0;

// Records the receiver's name and, if it belongs to the armed pair, destroys the partner while the
// broadcast is still running. Which of the two acts depends on which is reached first.
void ReceiveQuit(Virel::Component* receiver, int32_t, MessageData&)
{
    GameObject& gameObject = receiver->GetGameObject();
    s_Received.push_back(gameObject.GetName());
    if (s_Pair[0] == nullptr || (&gameObject != s_Pair[0] && &gameObject != s_Pair[1]))
        return;
    GameObject* other = &gameObject == s_Pair[0] ? s_Pair[1] : s_Pair[0];
    // The pair is disarmed before the deletion, so the partner can be destroyed only once and
    // later messages are just recorded.
    s_Pair[0] = s_Pair[1] = nullptr;
    s_DestroyedId = other->GetInstanceID();
    ObjectTestSupport::DeleteGameObjectWithComponents(other);
}

// Name and state in order of arrival, so a lost, repeated or swapped focus change shows up in the
// comparison.
std::vector<std::pair<std::string, bool>> s_Focus;

void ReceiveFocus(Virel::Component* receiver, int32_t, MessageData& data)
{
    s_Focus.emplace_back(receiver->GetGameObject().GetName(), data.GetBool());
}

// Live hierarchies of game objects with transforms; every object made is deleted again,
// children before their parents.
class GameObjectUtilityTest : public testing::Test
{
protected:
    // Handlers are registered between Init and Build, and the table is installed only once it is
    // complete. The previous table is kept so that TearDown can put it back.
    void SetUp() override
    {
        m_Table.Init(GetTypeRegistry(), Object::GetTypeStatic());
        m_Table.RegisterHandler(Transform::GetTypeStatic(), kOnApplicationQuit, &ReceiveQuit);
        // Focus carries a bool, so its parameter type is registered with the handler, which reads
        // it through GetBool. The quit message has no such value.
        m_Table.RegisterHandler(Transform::GetTypeStatic(), kOnApplicationFocus, &ReceiveFocus,
                                kOnApplicationFocus.GetParameterType());
        m_Table.Build();
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_Received.clear();
        s_Focus.clear();
        s_Pair[0] = s_Pair[1] = nullptr;
        s_DestroyedId = 0;
    }
    void TearDown() override
    {
        // Walking backwards deletes children first, since Make needs an existing parent and so a
        // child always comes later in the list. The id lookup comes before the stored pointer is
        // used, because that pointer may already dangle.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object::IDToPointer(m_Ids[i]) != nullptr)
                ObjectTestSupport::DeleteGameObjectWithComponents(m_Objects[i]);
        // Assets go after the game objects, whose behaviours may still refer to a script by its
        // id.
        for (Object* object : m_Assets)
            Object::Delete(object);
        // The installed table is a member of the fixture, so the global pointer must stop
        // referring to it before the fixture is destroyed.
        SetMessageDispatchTable(m_Previous);
    }

    GameObject* Make(const char* name, GameObject* parent = nullptr)
    {
        GameObject* gameObject = CreateGameObjectForScript(name);
        if (parent != nullptr)
            gameObject->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>());
        m_Objects.push_back(gameObject);
        // Ids and objects are parallel lists and must be appended together; TearDown uses one
        // index for both.
        m_Ids.push_back(gameObject->GetInstanceID());
        return gameObject;
    }
    // Tags are taken into the active lists when an object is activated.
    static void Retag(GameObject& gameObject, uint16_t tag)
    {
        gameObject.SetTag(tag);
        // The object ends up active whatever it was before, so a test that wants a tagged object
        // inactive must deactivate it after this call.
        gameObject.SetActive(false);
        gameObject.SetActive(true);
    }
    MonoBehaviour* AddBehaviour(GameObject& gameObject, bool enabled)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetEnabled(enabled);
        // From here the behaviour is deleted together with its game object. Adding it to m_Assets
        // as well would delete it twice.
        gameObject.AddComponentInternal(behaviour);
        return behaviour;
    }

    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
    std::vector<GameObject*> m_Objects;
    std::vector<int32_t> m_Ids;
    std::vector<Object*> m_Assets;
};

TEST_F(GameObjectUtilityTest, TheBroadcastReachesActiveObjectsAndSkipsOnesDestroyedOnTheWay)
{
    GameObject* first = Make("First");
    GameObject* second = Make("Second");
    GameObject* inactive = Make("Inactive");
    inactive->SetActive(false);
    // The child is never deactivated itself; it must be left out because its parent is inactive.
    Make("Child", inactive);

    SendMessageToAllGameObjects(kOnApplicationQuit);
    // The order of a broadcast is not part of what is checked, so the names are sorted before
    // comparing.
    std::sort(s_Received.begin(), s_Received.end());
    EXPECT_EQ((std::vector<std::string>{"First", "Second"}), s_Received);

    s_Received.clear();
    s_Pair[0] = first;
    s_Pair[1] = second;
    SendMessageToAllGameObjects(kOnApplicationQuit);
    ASSERT_NE(0, s_DestroyedId);
    EXPECT_EQ(nullptr, Object::IDToPointer(s_DestroyedId));
    // Only the survivor may have been recorded. If First was reached first, it destroyed Second
    // and the list holds just First; the other way round it holds just Second.
    EXPECT_EQ(std::vector<std::string>{s_DestroyedId == m_Ids[0] ? "Second" : "First"}, s_Received);
}

TEST_F(GameObjectUtilityTest, AFocusChangeReachesEveryActiveObjectOnceTheEngineRuns)
{
    Make("Bowler");
    GameManager* previous = GetManagerFromTable(ManagerContext::kBuildSettings);
    // An empty build settings slot is what stands for an engine that is not initialised yet. The
    // earlier manager is saved and put back afterwards.
    SetManagerInTable(ManagerContext::kBuildSettings, nullptr);
    SetApplicationFocus(false);
    EXPECT_TRUE(s_Focus.empty()) << "nobody hears of focus before the engine is initialised";

    BuildSettings* stand = Object::Produce<BuildSettings>();
    SetManagerInTable(ManagerContext::kBuildSettings, stand);
    // This repeats the value passed before initialisation and must still be delivered, so the
    // earlier call may not cause it to be dropped as unchanged.
    SetApplicationFocus(false);
    SetApplicationFocus(true);
    SetManagerInTable(ManagerContext::kBuildSettings, previous);
    Object::Delete(stand);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"Bowler", false}, {"Bowler", true}}), s_Focus);
    EXPECT_TRUE(GetApplicationFocus());
}

TEST_F(GameObjectUtilityTest, HierarchyPathsRunFromTheRootDownToTheObject)
{
    GameObject* root = Make("Root");
    GameObject* lane = Make("Lane", root);
    GameObject* ball = Make("Ball", lane);
    TextAsset* asset = Object::Produce<TextAsset>();
    m_Assets.push_back(asset);

    struct Case
    {
        const Object* object;
        const char* path;
        const char* message;
    };
    // A component gives the path of its game object. An asset or null has no place in a hierarchy,
    // so the message is empty too and not a prefix around an empty path.
    const Case cases[] = {
        {ball, "Root/Lane/Ball", "Scene hierarchy path \"Root/Lane/Ball\""},
        {ball->QueryComponent<Transform>(), "Root/Lane/Ball", "Scene hierarchy path \"Root/Lane/Ball\""},
        {root, "Root", "Scene hierarchy path \"Root\""},
        {asset, "", ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.path, GetHierarchyPath(c.object).c_str());
        EXPECT_STREQ(c.message, GetHierarchyPathMessage(c.object).c_str());
    }

    EXPECT_EQ(ball->QueryComponent<Transform>(), GetTransformOfObject(ball));
    EXPECT_EQ(ball->QueryComponent<Transform>(), GetTransformOfObject(ball->QueryComponent<Transform>()));
    EXPECT_EQ(nullptr, GetTransformOfObject(asset));
    EXPECT_EQ(nullptr, GetTransformOfObject(nullptr));
}

TEST_F(GameObjectUtilityTest, DescriptionsNameTheObjectAndItsClass)
{
    TextAsset* pin = Object::Produce<TextAsset>();
    pin->SetName("Pin");
    m_Assets.push_back(pin);
    GameObject* bowler = Make("Bowler");
    MonoScript* script = Object::Produce<MonoScript>();
    m_Assets.push_back(script);
    script->Init("Bowler", "Game.Players", "Game.dll");
    MonoScript* plain = Object::Produce<MonoScript>();
    m_Assets.push_back(plain);
    plain->Init("Lane", "", "Game.dll");

    EXPECT_STREQ("null", GetObjectDescription(nullptr).c_str());
    EXPECT_STREQ("Pin (VirelEngine.TextAsset)", GetObjectDescription(pin).c_str());
    EXPECT_STREQ("Bowler (VirelEngine.GameObject)", GetObjectDescription(bowler).c_str());
    EXPECT_STREQ("Bowler (VirelEngine.Transform)", GetObjectDescription(bowler->QueryComponent<Transform>()).c_str());

    MonoBehaviour* behaviour = AddBehaviour(*bowler, true);
    EXPECT_STREQ("Bowler ()", GetObjectDescription(behaviour).c_str()) << "a behaviour without a script";
    // Behaviours are described by their script's class, not by MonoBehaviour, and the name in
    // front comes from the game object. With a namespace the class reads Game.Players.Bowler; with
    // an empty one it is Lane, without a leading dot.
    behaviour->SetScript(script->GetInstanceID());
    EXPECT_STREQ("Bowler (Game.Players.Bowler)", GetObjectDescription(behaviour).c_str());
    behaviour->SetScript(plain->GetInstanceID());
    EXPECT_STREQ("Bowler (Lane)", GetObjectDescription(behaviour).c_str());
}

TEST_F(GameObjectUtilityTest, TaggedSearchesSeeOnlyActiveTaggedObjects)
{
    GameObject* disabledCamera = Make("DisabledCamera");
    GameObject* camera = Make("Camera");
    GameObject* hidden = Make("Hidden");
    GameObject* untagged = Make("Untagged");
    for (GameObject* gameObject : {disabledCamera, camera, hidden})
        Retag(*gameObject, 5);
    // The disabled behaviour sits on an object that does match the tag, so the component search
    // has to pass over it and carry on to the next object.
    AddBehaviour(*disabledCamera, false);
    MonoBehaviour* enabled = AddBehaviour(*camera, true);
    AddBehaviour(*hidden, true);
    // Hiding must come after Retag, which would otherwise activate the object again. Its behaviour
    // is enabled, so only the object's inactive state keeps it out of the results.
    hidden->SetActive(false);
    AddBehaviour(*untagged, true);

    dynamic_array<GameObject*> found(kMemTempAlloc);
    FindGameObjectsWithTag(5, found);
    // Three objects carry tag 5 but one is inactive, which leaves two. Either order is accepted.
    ASSERT_EQ(2u, found.size());
    EXPECT_TRUE((found[0] == camera && found[1] == disabledCamera) ||
                (found[0] == disabledCamera && found[1] == camera));
    found.clear();
    FindGameObjectsWithTag(0, found);
    EXPECT_EQ(0u, found.size()) << "untagged objects are not searched";

    EXPECT_EQ(enabled, FindFirstEnabledComponentWithTag(5, MonoBehaviour::GetTypeStatic()));
    EXPECT_EQ(nullptr, FindFirstEnabledComponentWithTag(6, MonoBehaviour::GetTypeStatic()));
    // No camera class in this engine yet: there is no main camera to find.
    EXPECT_EQ(nullptr, FindMainCamera());
}

TEST_F(GameObjectUtilityTest, ComponentSearchesWalkTheHierarchy)
{
    GameObject* root = Make("Root");
    GameObject* lane = Make("Lane", root);
    GameObject* ball = Make("Ball", lane);
    GameObject* gutter = Make("Gutter", root);
    GameObject* pin = Make("Pin", gutter);
    MonoBehaviour* onLane = AddBehaviour(*lane, true);
    MonoBehaviour* onBall = AddBehaviour(*ball, true);
    MonoBehaviour* onGutter = AddBehaviour(*gutter, true);
    MonoBehaviour* onPin = AddBehaviour(*pin, true);
    // Deactivating the gutter hides the pin below it as well, so two of the four behaviours drop
    // out of the search that leaves out inactive objects.
    gutter->SetActive(false);

    dynamic_array<Virel::Component*> found(kMemTempAlloc);
    CollectComponentsInChildren(*root, false, MonoBehaviour::GetTypeStatic(), found);
    EXPECT_EQ((std::vector<Virel::Component*>{onLane, onBall}),
              std::vector<Virel::Component*>(found.begin(), found.end()));
    found.clear();
    CollectComponentsInChildren(*root, true, MonoBehaviour::GetTypeStatic(), found);
    // The order is depth first with parents before children: the whole Lane branch comes before
    // Gutter. Going level by level would give Lane, Gutter, Ball, Pin.
    EXPECT_EQ((std::vector<Virel::Component*>{onLane, onBall, onGutter, onPin}),
              std::vector<Virel::Component*>(found.begin(), found.end()));

    EXPECT_EQ(onBall, FindComponentInParents(*ball, MonoBehaviour::GetTypeStatic()));
    // The behaviour was added last, so pop_back takes exactly that one off the list without
    // deleting it. The search, which starts at the object itself, then has to climb to the lane.
    ball->GetComponentListInternal().pop_back();
    EXPECT_EQ(onLane, FindComponentInParents(*ball, MonoBehaviour::GetTypeStatic()));
    // The component is put back so that it is deleted with the ball in TearDown. The pair's type
    // index must match the component's runtime type.
    ball->GetComponentListInternal().push_back(
        ComponentPair{static_cast<int32_t>(onBall->GetRuntimeTypeIndex()), onBall});
    // The root has no behaviour of its own; those on its children must not be found, since this
    // search only goes upwards.
    EXPECT_EQ(nullptr, FindComponentInParents(*root, MonoBehaviour::GetTypeStatic()));

    EXPECT_EQ(root->QueryComponent<Transform>(),
              FindComponentOfTypeOrClass(*root, Transform::GetTypeStatic(), nullptr));
    // Script components are matched by the script's class: none without a script.
    EXPECT_EQ(nullptr, FindComponentOfTypeOrClass(*lane, MonoBehaviour::GetTypeStatic(), nullptr));
}
} // namespace
