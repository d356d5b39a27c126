/*
 * Tests GameObject through small recording components and a table of transform hooks, checking
 * component lookup, activation, tags, layers, list repair and the reading of old stored data. The
 * fixture sets up the type registry, the class state, the hooks and a message table before a test
 * makes objects, and deletes those objects before taking the rest down. Recorders append labelled
 * entries to s_Events, from their overrides as well as from the message handlers, so one vector
 * shows the order of calls across several objects. The merge hook writes to s_Merges in the same
 * way. Both vectors outlive a single test, so SetUp clears them, and tests clear s_Events again
 * once their own preparation has filled it.
 */
#include "Runtime/Objects/GameObject.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Entries start with the label of the component that was called, as in "a:mask2". The vector sits
// at namespace scope because the handlers registered in SetUp capture nothing and could not reach
// a fixture member.
std::vector<std::string> s_Events;

// Records what the game object tells it; its label tells the entries apart.
class GOTestRecorder : public Virel::Component
{
    // In the constructor the parameter named label hides the string member of that name, so the
    // base class receives the memory label.
    VIREL_DECLARE_OBJECT_CLASS(GOTestRecorder, Virel::Component)
    GOTestRecorder(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    // The game object ORs these masks over its components: recorders with 0x1 and 0x4 give it 0x5.
    uint32_t GetSupportedMessages() override { return wantedMask; }
    void SupportedMessagesDidChange(uint32_t mask) override
    {
        // Receives the combined mask of the game object, not this component's own, and writes it
        // in decimal.
        s_Events.push_back(label + ":mask" + std::to_string(mask));
    }
    void WillDestroyComponent() override { s_Events.push_back(label + ":destroy"); }
    void Deactivate(DeactivateOperation op) override
    {
        // The entry is written before the call back into the game object, so it is there even when
        // that call is refused.
        s_Events.push_back(label + ":deactivate" + std::to_string(op));
        // Re-enters the game object while its own deactivation is still running, which is how a
        // test provokes the "already being activated or deactivated" error.
        if (reactivateOnDeactivate)
            GetGameObject().Activate();
    }
    // The number tells the causes apart: the tests expect 0 after an add to an inactive object and
    // 8 after activation through SetActive.
    void AwakeFromLoad(AwakeFromLoadMode mode) override { s_Events.push_back(label + ":awake" + std::to_string(mode)); }

    std::string label = "c";
    // Must be set before the component is added, because adding it is what brings its bits into
    // the game object's mask.
    uint32_t wantedMask = 0;
    bool reactivateOnDeactivate = false;
};

// A stand-in for the transform layer: parent and children links only.
class GOTestTransform : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(GOTestTransform, Virel::Component)
    GOTestTransform(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    // Plain links without ownership. The hooks read parent on the way up and children on the way
    // down, so both ends have to be set; Parent() does that.
    GOTestTransform* parent = nullptr;
    std::vector<GOTestTransform*> children;
    int32_t mergedInto = 0;
};

// Adds nothing to its base. It gives the tests a derived class for range lookups and fills the
// rectangle slot of the hooks.
class GOTestRectTransform : public GOTestTransform
{
    VIREL_DECLARE_OBJECT_CLASS(GOTestRectTransform, GOTestTransform)
    GOTestRectTransform(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};

// The ids have to differ from one another, and the first one is also the number SetUp passes to
// PrepareTypeRegistry.
VIREL_IMPLEMENT_OBJECT_CLASS(GOTestRecorder, "", 92000)
VIREL_IMPLEMENT_OBJECT_CLASS(GOTestTransform, "", 92001)
VIREL_IMPLEMENT_OBJECT_CLASS(GOTestRectTransform, "", 92002)

std::vector<std::pair<int32_t, int32_t>> s_Merges;

// Filled by position, so the entries must keep the order of TransformHooks: plain class, rectangle
// class, parent, child count, child by index, scene handle, merge, add. The casts are unchecked
// and hold only for components derived from GOTestTransform. The scene handle is a constant 7,
// which a test later expects back from GetSceneHandle.
const TransformHooks kHooks = {
    &GOTestTransform::s_TypeRecord,
    &GOTestRectTransform::s_TypeRecord,
    [](Virel::Component* t) -> GameObject*
    {
        // A root has no parent link and yields null, which ends a walk up the hierarchy.
        GOTestTransform* parent = static_cast<GOTestTransform*>(t)->parent;
        return parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    },
    [](Virel::Component* t) -> size_t { return static_cast<GOTestTransform*>(t)->children.size(); },
    [](Virel::Component* t, size_t i) -> GameObject*
    { return static_cast<GOTestTransform*>(t)->children[i]->GetGameObjectPtr(); },
    [](Virel::Component*) -> int32_t { return 7; },
    [](Virel::Component* survivor, Virel::Component* loser, bool) {
        // Stores instance ids rather than pointers, since the loser is deleted by the time a test
        // looks at the record.
        s_Merges.push_back({survivor->GetInstanceID(), loser->GetInstanceID()});
    },
    [](GameObject& go) -> Virel::Component*
    {
        GOTestTransform* t = Object::Produce<GOTestTransform>();
        // Goes in ahead of existing components, because the repaired list is expected to have its
        // transform at index 0.
        go.InsertComponentFirst(t);
        return t;
    },
};

class GameObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The three classes are registered in this callback, with the base GOTestTransform ahead
        // of the class derived from it.
        TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(92000,
                                                                        [](TypeRegistry& r)
                                                                        {
                                                                            GOTestRecorder::RegisterClassType(r);
                                                                            GOTestTransform::RegisterClassType(r);
                                                                            GOTestRectTransform::RegisterClassType(r);
                                                                        });
        // A failure here leaves SetUp at once, and gtest then skips the test body.
        ASSERT_NE(nullptr, registry);
        GameObject::InitializeClass();
        SetTransformHooks(&kHooks);

        m_Table.Init(registry, Object::GetTypeStatic());
        // The message carries the removed component, so the entry names the receiver first and the
        // removed one second: "a:removed:b".
        m_Table.RegisterHandler(GOTestRecorder::GetTypeStatic(), kDidRemoveComponent,
                                [](Virel::Component* c, int32_t, MessageData& data)
                                {
                                    s_Events.push_back(static_cast<GOTestRecorder*>(c)->label +
                                                       ":removed:" + data.GetPointer<GOTestRecorder>()->label);
                                });
        m_Table.RegisterHandler(GOTestRecorder::GetTypeStatic(), kLayersChanged,
                                [](Virel::Component* c, int32_t, MessageData&)
                                { s_Events.push_back(static_cast<GOTestRecorder*>(c)->label + ":layers"); });
        // Handlers are registered between Init and Build, and the table is installed only once it
        // is built.
        m_Table.Build();
        // The previous table is kept so that TearDown can put it back; m_Table dies with the
        // fixture and must not stay installed.
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_Events.clear();
        s_Merges.clear();
    }
    void TearDown() override
    {
        // Objects go first, while the dispatch table, the hooks and the class state they were made
        // under are still in place.
        for (GameObject* go : m_Objects)
            ObjectTestSupport::DeleteGameObjectWithComponents(go);
        SetMessageDispatchTable(m_Previous);
        SetTransformHooks(nullptr);
        GameObject::CleanupClass();
    }

    // The fixture owns the result and deletes it with its components in TearDown, so a test must
    // not delete it itself.
    GameObject* NewGameObject(const char* name, bool active = true)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        // Uses the internal setter instead of SetActive. Tests that need the object linked into an
        // active list call AwakeFromLoad afterwards.
        go->SetActiveFlagInternal(active);
        m_Objects.push_back(go);
        return go;
    }
    // Label and mask are set before the add, because adding already triggers the mask and awake
    // callbacks. Set later, those entries would carry the default label "c" and the mask would be
    // 0.
    GOTestRecorder* AddRecorder(GameObject* go, const char* label, uint32_t mask = 0)
    {
        GOTestRecorder* c = Object::Produce<GOTestRecorder>();
        c->label = label;
        c->wantedMask = mask;
        go->AddComponentInternal(c);
        return c;
    }
    template <typename T> T* AddTransform(GameObject* go)
    {
        T* t = Object::Produce<T>();
        go->AddComponentInternal(t);
        return t;
    }
    static void Parent(GOTestTransform* child, GOTestTransform* parent)
    {
        child->parent = parent;
        parent->children.push_back(child);
    }
    // Walks a circular list whose head is a marker without an object of interest. The walk ends on
    // returning to the head, so an empty list, where head->next is head, gives false.
    static bool InList(GameObject* go, bool tagged)
    {
        GameObjectListNode* head = GameObject::GetActiveList(tagged);
        for (GameObjectListNode* n = head->next; n != head; n = n->next)
            if (n->owner == go)
                return true;
        return false;
    }
    size_t EventIndex(const std::string& event) const
    {
        // Returns s_Events.size() for an event that never came, for example 2 in a list of two.
        // Comparing two positions therefore proves an order only when both are below the size.
        return static_cast<size_t>(std::find(s_Events.begin(), s_Events.end(), event) - s_Events.begin());
    }

    std::vector<GameObject*> m_Objects;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
};
} // namespace

// The list is recorder, then rectangle transform. That order decides the first match for the base
// class Component and gives the transform index 1.
TEST_F(GameObjectTest, ComponentsAreFoundByClassRangeOrExactClassInListOrder)
{
    GameObject* go = NewGameObject("Pin");
    GOTestRecorder* recorder = AddRecorder(go, "a");
    GOTestRectTransform* rect = AddTransform<GOTestRectTransform>(go);

    EXPECT_EQ(rect, go->FindComponentOfType(GOTestTransform::GetTypeStatic())) << "a derived class is in the range";
    EXPECT_EQ(nullptr, go->FindComponentOfExactType(GOTestTransform::GetTypeStatic()));
    EXPECT_EQ(recorder, go->QueryComponent<Virel::Component>()) << "the first match in list order";
    EXPECT_EQ(1, go->IndexOfComponent(rect));
    // A component that is not in the list, null included, is reported as -1.
    EXPECT_EQ(-1, go->IndexOfComponent(nullptr));
    // While attached, a component answers with the name of its game object.
    EXPECT_STREQ("Pin", recorder->GetName());
    EXPECT_EQ(go, recorder->GetGameObjectPtr());
}

TEST_F(GameObjectTest, RemovingAComponentDetachesItAndTellsTheOthers)
{
    GameObject* go = NewGameObject("Lane", false);
    AddRecorder(go, "a", 0x1);
    GOTestRecorder* b = AddRecorder(go, "b", 0x4);
    EXPECT_EQ(0x5u, go->GetSupportedMessages());
    // Drops the mask and awake entries from the two adds, so what follows comes from the removal
    // alone.
    s_Events.clear();

    // Index 1 is b. Removal clears its back pointer and takes its bit out of the mask, 0x5 to 0x1.
    // The remaining component hears of the removal before it hears of the new mask, and b itself
    // hears nothing.
    go->RemoveComponentAtIndex(1);
    EXPECT_EQ(nullptr, b->GetGameObjectPtr());
    EXPECT_STREQ("GOTestRecorder", b->GetName()) << "a detached component names its class";
    EXPECT_EQ(0x1u, go->GetSupportedMessages());
    EXPECT_EQ((std::vector<std::string>{"a:removed:b", "a:mask1"}), s_Events);
    // Removal detaches without deleting. TearDown no longer reaches b through the game object, so
    // the test has to free it.
    Object::Delete(b);

    ConsoleCapture capture;
    // With one component left, index 5 is reported and the list stays as it was.
    go->RemoveComponentAtIndex(5);
    EXPECT_EQ(1u, go->GetComponentCount());
    EXPECT_EQ(1, capture.Count("out of range"));
}

TEST_F(GameObjectTest, MaskChangesAreToldOnlyWhenTheMaskChanges)
{
    GameObject* go = NewGameObject("Ball", false);
    // The first add moves the mask from 0 to 2 and is told; the second leaves it at 2 | 2 = 2.
    // Both components are still awoken, although the object is inactive.
    AddRecorder(go, "a", 0x2);
    AddRecorder(go, "b", 0x2);
    EXPECT_EQ((std::vector<std::string>{"a:mask2", "a:awake0", "b:awake0"}), s_Events)
        << "the second component adds no new bit, so nobody is told again";
}

TEST_F(GameObjectTest, DeactivatingAParentDeactivatesChildrenFirstAndRelinks)
{
    GameObject* parent = NewGameObject("Parent");
    GameObject* child = NewGameObject("Child");
    GOTestTransform* pt = AddTransform<GOTestTransform>(parent);
    GOTestTransform* ct = AddTransform<GOTestTransform>(child);
    Parent(ct, pt);
    AddRecorder(parent, "p");
    AddRecorder(child, "c");
    // The parent awakes first, so that the child finds an active parent when its own state is
    // worked out.
    parent->AwakeFromLoad(kDefaultAwakeFromLoad);
    child->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_TRUE(child->IsActiveInHierarchy());
    EXPECT_TRUE(InList(child, false)) << "an untagged object sits in the second list";
    s_Events.clear();

    // Reaches the child through the child hooks. Both objects leave the active lists, though only
    // the parent's own flag changes.
    parent->SetActive(false);
    EXPECT_FALSE(child->IsActiveInHierarchy());
    EXPECT_TRUE(child->IsActive()) << "the child's own flag is untouched";
    // Both events must exist before their positions are compared, as a missing one would count as
    // the end of the list.
    ASSERT_LT(EventIndex("c:deactivate0"), s_Events.size());
    ASSERT_LT(EventIndex("p:deactivate0"), s_Events.size());
    EXPECT_LT(EventIndex("c:deactivate0"), EventIndex("p:deactivate0"));
    EXPECT_FALSE(InList(parent, false));
    EXPECT_FALSE(InList(child, false));

    // Activating the child alone changes nothing while its parent is inactive.
    s_Events.clear();
    // The child's own flag goes off and on again, but its state in the hierarchy is false
    // throughout, so no callback runs.
    child->SetActive(false);
    child->SetActive(true);
    EXPECT_TRUE(child->IsActive());
    EXPECT_TRUE(s_Events.empty());

    // The child is inactive and in neither list here. The new tag takes effect on its membership
    // when activation links it again.
    child->SetTag(3);
    s_Events.clear();
    parent->SetActive(true);
    // Activation keeps the same order as deactivation: the child's components come before the
    // parent's.
    EXPECT_LT(EventIndex("c:awake8"), EventIndex("p:awake8"));
    EXPECT_TRUE(InList(child, true)) << "linked by its new tag";
    EXPECT_FALSE(InList(child, false));
    EXPECT_TRUE(InList(parent, false));
    // This is the constant from the scene hook, reached because the child has a transform; an
    // object without one reports -1.
    EXPECT_EQ(7, child->GetSceneHandle());
}

TEST_F(GameObjectTest, RetaggingAnActiveObjectMovesItToTheListOfItsNewTag)
{
    GameObject* go = NewGameObject("Eye");
    go->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_TRUE(InList(go, false));
    // A nonzero tag belongs in the tagged list and tag 0 in the other. The old link has to go as
    // well, so both lists are checked after each change.
    go->SetTag(5);
    EXPECT_TRUE(InList(go, true));
    EXPECT_FALSE(InList(go, false));
    go->SetTag(0);
    EXPECT_TRUE(InList(go, false));
    EXPECT_FALSE(InList(go, true));
    // An inactive object joins no list until it is activated.
    go->SetActive(false);
    go->SetTag(5);
    EXPECT_FALSE(InList(go, true));
    EXPECT_FALSE(InList(go, false));
}

TEST_F(GameObjectTest, LoadedAssetsAreNeverActiveInTheHierarchy)
{
    GameObject* go = NewGameObject("Prefab");
    // NewGameObject leaves the active flag on, so the false answer comes from persistence and not
    // from the flag.
    go->SetIsPersistent(true);
    EXPECT_FALSE(go->IsActiveInHierarchy());
    go->SetIsPersistent(false);
    EXPECT_EQ(-1, go->GetSceneHandle()) << "no transform, no scene";
}

TEST_F(GameObjectTest, ActivationIsRefusedWhileBusyOrBeingDestroyed)
{
    GameObject* go = NewGameObject("Busy");
    GOTestRecorder* c = AddRecorder(go, "a");
    go->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Switched on only after the awake, so that the SetActive(false) below is the call that
    // re-enters.
    c->reactivateOnDeactivate = true;
    {
        ConsoleCapture capture;
        // SetActive(false) reaches the recorder's Deactivate, which calls Activate on the same
        // object. The inner call is refused with one error, and the activation state is back at 0
        // once the outer call ends.
        go->SetActive(false);
        EXPECT_EQ(1, capture.Count("GameObject is already being activated or deactivated."));
    }
    EXPECT_EQ(0, go->GetActivationState());
    // Switched off so that later deactivation, including the one at teardown, does not re-enter.
    c->reactivateOnDeactivate = false;
    s_Events.clear();

    go->SetActiveFlagInternal(false);
    // Tells each component of the coming destruction. With the flag already off, that is the sole
    // event.
    go->MarkBeingDestroyed();
    EXPECT_EQ((std::vector<std::string>{"a:destroy"}), s_Events);
    ConsoleCapture capture;
    // The object is not busy now; being marked for destruction is enough to refuse it.
    go->Activate();
    EXPECT_EQ(1, capture.Count("GameObjects can not be made active when they are being destroyed."));
    EXPECT_TRUE(go->IsBeingDestroyed());
}

TEST_F(GameObjectTest, LayersOutsideTheRangeAreRefused)
{
    GameObject* go = NewGameObject("Layered");
    AddRecorder(go, "a");
    // Starts from a valid layer other than the default, so that a refused change can be told from
    // a reset.
    go->SetLayer(5);
    s_Events.clear();
    ConsoleCapture capture;
    // 32 is the first value past the range and 31 the last one inside. The refused call also sends
    // no layers message, while the accepted one sends a single message.
    go->SetLayer(32);
    EXPECT_EQ(5u, go->GetLayer());
    EXPECT_EQ(1, capture.Count("A game object can only be in one layer. The layer needs to be in the range [0...31]"));
    EXPECT_TRUE(s_Events.empty());
    go->SetLayer(31);
    EXPECT_EQ(31u, go->GetLayer());
    EXPECT_EQ((std::vector<std::string>{"a:layers"}), s_Events);
}

TEST_F(GameObjectTest, SetEnabledOnAClassThatCannotBeEnabledWarns)
{
    GameObject* go = NewGameObject("Plain");
    GOTestRecorder* c = AddRecorder(go, "a");
    ConsoleCapture capture;
    // The recorder has no enabled state of its own. The call ends in a warning that names the
    // class, and GetEnabled still answers true.
    c->SetEnabled(false);
    EXPECT_EQ(1, capture.Count("Component of class 'GOTestRecorder' does not support SetEnabled calls. Do not call "
                               "SetEnabled on this class."));
    EXPECT_TRUE(c->GetEnabled());
}

TEST_F(GameObjectTest, RepairKeepsTheFirstOfDuplicateEntriesAndMovesTheTransformFirst)
{
    GameObject* go = NewGameObject("Dup", false);
    GOTestRecorder* a = AddRecorder(go, "a");
    GOTestRecorder* b = AddRecorder(go, "b");
    GOTestTransform* t = AddTransform<GOTestTransform>(go);
    // Pushes onto the raw list to bypass the normal add, giving a, b, t, a. Repair drops the later
    // a and brings t forward: t, a, b.
    go->GetComponentListInternal().push_back(ComponentPair{static_cast<int32_t>(a->GetRuntimeTypeIndex()), a});

    ConsoleCapture capture;
    go->CheckConsistency();
    EXPECT_EQ(1, capture.Count("Object GameObject (named 'Dup') has multiple entries of the same GOTestRecorder "
                               "component. Removing it!"));
    ASSERT_EQ(3u, go->GetComponentCount());
    EXPECT_EQ(t, &go->GetComponentAtIndex(0));
    EXPECT_EQ(a, &go->GetComponentAtIndex(1));
    // The recorders keep their relative order when the transform moves ahead of them.
    EXPECT_EQ(b, &go->GetComponentAtIndex(2));
    EXPECT_EQ(0, capture.Count("Merged")) << "one transform: nothing was merged";
}

TEST_F(GameObjectTest, RepairAddsAMissingTransformWithoutClaimingAMerge)
{
    GameObject* go = NewGameObject("Bare", false);
    GOTestRecorder* a = AddRecorder(go, "a");
    ConsoleCapture capture;
    // The list holds just the recorder. Repair calls the add hook, which inserts a transform in
    // front, so the recorder moves from index 0 to 1.
    go->CheckConsistency();
    EXPECT_EQ(1, capture.Count("Transform component could not be found on game object. Adding one!"));
    EXPECT_EQ(0, capture.Count("GameObject has multiple Transform components! Merged into single one."));
    EXPECT_EQ(0, capture.Count("Prefab has multiple"));
    ASSERT_EQ(2u, go->GetComponentCount());
    EXPECT_NE(nullptr, go->QueryComponentExact<GOTestTransform>());
    EXPECT_EQ(go->QueryComponentExact<GOTestTransform>(), &go->GetComponentAtIndex(0));
    EXPECT_EQ(a, &go->GetComponentAtIndex(1));
}

TEST_F(GameObjectTest, RepairFixesOwnershipOfComponents)
{
    GameObject* go = NewGameObject("Owner", false);
    GameObject* other = NewGameObject("Other", false);
    AddTransform<GOTestTransform>(go);
    GOTestRecorder* orphan = AddRecorder(go, "orphan");
    // Cuts the back pointer while the list entry stays. Repair can restore this link, since no
    // other object claims the component.
    orphan->SetGameObjectInternal(nullptr);
    GOTestRecorder* foreign = AddRecorder(other, "foreign");
    // This entry names a component that belongs to another object, so repair removes it instead of
    // taking it over.
    go->GetComponentListInternal().push_back(ComponentPair{0, foreign});

    ConsoleCapture capture;
    go->CheckConsistency();
    EXPECT_EQ(1, capture.Count("Component (GOTestRecorder) has a broken GameObject reference. Fixing!"));
    EXPECT_EQ(1, capture.Count("Failed to load component (GOTestRecorder)! Removing it!"));
    EXPECT_EQ(go, orphan->GetGameObjectPtr());
    EXPECT_EQ(-1, go->IndexOfComponent(foreign));
    EXPECT_EQ(61u, foreign->GetHideFlags());
    EXPECT_EQ(static_cast<int32_t>(orphan->GetRuntimeTypeIndex()), go->GetComponentTypeIndexAt(1))
        << "type indices are recomputed";

    // A component whose game object forgot it is appended again.
    go->GetComponentListInternal().erase(go->GetComponentListInternal().begin() + 1);
    // Only the transform is left in the list now, while orphan still points at go. The check runs
    // from the component's side this time and appends it at index 1.
    capture.Clear();
    orphan->CheckConsistency();
    EXPECT_EQ(1, capture.Count("CheckConsistency: GameObject does not reference component GOTestRecorder. Fixing."));
    EXPECT_EQ(1, go->IndexOfComponent(orphan));
}

TEST_F(GameObjectTest, RepairMergesSurplusTransformsAndSaysSo)
{
    struct Case
    {
        const char* name;
        bool secondIsRect;
        bool persistent;
        size_t expectedTransforms;
        const char* expectedMessage;
    };
    // The rows cover the choice of survivor: the first transform among equals, a rectangle
    // transform even when it comes second, and no merge at all for a persistent object.
    const Case cases[] = {
        {"two plain transforms, first survives", false, false, 1,
         "GameObject has multiple Transform components! Merged into single one."},
        {"a rectangle transform wins the class switch", true, false, 1,
         "GameObject has multiple Transform components! Merged into single one."},
        {"an asset is left alone", false, true, 2,
         "Prefab has multiple Transform components! Removing them automatically would not be safe."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp clears the record once per test, not once per case.
        s_Merges.clear();
        GameObject* go = NewGameObject("Twice");
        AddRecorder(go, "a");
        GOTestTransform* first = AddTransform<GOTestTransform>(go);
        GOTestTransform* second =
            c.secondIsRect ? AddTransform<GOTestRectTransform>(go) : AddTransform<GOTestTransform>(go);
        // Ids are taken before the repair because it deletes one of the two; reading the id
        // through that pointer afterwards would touch freed memory.
        const int32_t firstId = first->GetInstanceID();
        const int32_t secondId = second->GetInstanceID();
        go->SetIsPersistent(c.persistent);

        ConsoleCapture capture;
        go->CheckConsistency();
        EXPECT_EQ(1, capture.Count(c.expectedMessage));
        size_t transforms = 0;
        // Is<GOTestTransform>() also accepts the rectangle class, so a surviving rectangle
        // transform counts as one.
        for (size_t i = 0; i < go->GetComponentCount(); ++i)
            transforms += go->GetComponentAtIndex(i).Is<GOTestTransform>() ? 1 : 0;
        EXPECT_EQ(c.expectedTransforms, transforms);
        if (!c.persistent)
        {
            const int32_t survivor = c.secondIsRect ? secondId : firstId;
            const int32_t loser = c.secondIsRect ? firstId : secondId;
            ASSERT_EQ(1u, s_Merges.size());
            EXPECT_EQ(survivor, s_Merges[0].first);
            EXPECT_EQ(loser, s_Merges[0].second);
            EXPECT_EQ(nullptr, Object::IDToPointer(loser)) << "the loser is deleted";
            // The recorder was added first and held index 0, so the survivor has been moved ahead
            // of it.
            EXPECT_EQ(survivor, go->GetComponentAtIndex(0).GetInstanceID());
            EXPECT_TRUE(go->IsActiveInHierarchy()) << "reactivated after the merge";
        }
        else
            EXPECT_TRUE(s_Merges.empty());
        go->SetIsPersistent(false);
    }
}

namespace
{
// Children are appended in call order, and the tree is read against the bytes in that order, so
// calls must follow the stored layout. A size of -1 marks a field whose length varies.
TypeTreeIterator AddStoredField(TypeTree& tree, const TypeTreeIterator& parent, const char* type, const char* name,
                                int32_t byteSize)
{
    const TypeTreeIterator it = tree.AddChild(parent);
    tree.SetTypeString(it, type);
    tree.SetNameString(it, name);
    tree.GetNode(it)->m_ByteSize = byteSize;
    return it;
}

// A game object's stored tree as older builds wrote it: the component list as (class id,
// component) pairs, then the layer and the active flag.
void BuildPairFormGameObjectTree(TypeTree& tree, uint16_t version)
{
    tree.Reset();
    const TypeTreeIterator root = tree.Root();
    tree.SetTypeString(root, "GameObject");
    tree.SetNameString(root, "Base");
    tree.GetNode(root)->m_Version = version;
    const TypeTreeIterator components = AddStoredField(tree, root, "vector", "m_Component", -1);
    const TypeTreeIterator array = AddStoredField(tree, components, "Array", "Array", -1);
    // Marks the node as an array: its first child is the element count, its second describes one
    // element.
    tree.GetNode(array)->m_IsArray = 1;
    AddStoredField(tree, array, "int", "size", 4);
    // 16 bytes are the 4 of the class id plus the 12 of the reference, which itself is a 4-byte
    // file id and an 8-byte path id.
    const TypeTreeIterator pair = AddStoredField(tree, array, "pair", "data", 16);
    AddStoredField(tree, pair, "int", "first", 4);
    const TypeTreeIterator second = AddStoredField(tree, pair, "PPtr<Component>", "second", 12);
    AddStoredField(tree, second, "int", "m_FileID", 4);
    AddStoredField(tree, second, "SInt64", "m_PathID", 8);
    AddStoredField(tree, root, "unsigned int", "m_Layer", 4);
    AddStoredField(tree, root, "bool", "m_IsActive", 1);
}

// Copies the value's bytes in the machine's own order. Callers name the type explicitly because it
// sets the width: a bare 0 would write 4 bytes where the path id needs 8.
template <typename T> void PutStored(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}
} // namespace

TEST_F(GameObjectTest, CheckedReadOfOldDataTakesTheComponentListAsPairs)
{
    struct Case
    {
        uint16_t version;
        bool persistent;
        uint8_t storedActive;
        bool expectedActive;
    };
    // Version 3 and version 4 differ in one row pair: a persistent object with a stored flag of 0
    // becomes active under 3 and stays inactive under 4.
    const Case cases[] = {
        {4, false, 0, false},
        {4, true, 0, false},
        // Older still: an asset's game object is always active, a scene's keeps its flag.
        {3, true, 0, true},
        {3, false, 0, false},
        {3, false, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.persistent ? ", asset" : ", scene"));
        GameObject* go = NewGameObject("Loaded", false);
        // Set ahead of the read, because the result for version 3 depends on it.
        go->SetIsPersistent(c.persistent);
        // Neither component is added to the game object here. The stored list attaches them by
        // instance id, after which TearDown deletes them with it.
        GOTestRecorder* recorder = Object::Produce<GOTestRecorder>();
        GOTestTransform* transform = Object::Produce<GOTestTransform>();
        // Its id resolves to a live object of the wrong class, a different failure from the null
        // id 0.
        GameObject* notAComponent = NewGameObject("Elsewhere");

        TypeTree tree;
        BuildPairFormGameObjectTree(tree, c.version);
        // The stored class ids are stale on purpose: the type index comes from the component.
        const int32_t stored[][2] = {{1, transform->GetInstanceID()},
                                     {4, 0},
                                     {114, recorder->GetInstanceID()},
                                     {4, notAComponent->GetInstanceID()}};
        std::vector<uint8_t> bytes;
        // The element count comes first. Four pairs of 16 bytes, the 4-byte layer and the 1-byte
        // flag follow, 73 bytes in all.
        PutStored<int32_t>(bytes, 4);
        for (const auto& entry : stored)
        {
            PutStored<int32_t>(bytes, entry[0]);
            PutStored<int32_t>(bytes, entry[1]); // m_FileID: the instance id outside a file read
            PutStored<int64_t>(bytes, 0);
        }
        PutStored<uint32_t>(bytes, 9);
        PutStored<uint8_t>(bytes, c.storedActive);

        const uint8_t* block = bytes.data();
        // The whole buffer is passed as a single block, so bytes and block must stay alive until
        // EndRead.
        MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
        CheckedReadTransfer transfer(0);
        transfer.SetupRead(reader, 0, bytes.size(), tree);
        // The names match the root of the tree built above. The root has to be open before the
        // object's own fields are read, and is closed again before EndRead.
        ASSERT_NE(CheckedReadTransfer::kFieldAbsent, transfer.BeginTransfer("Base", "GameObject", nullptr, false));
        go->VirtualTransferCheckedRead(transfer);
        transfer.EndTransfer();
        transfer.EndRead();
        EXPECT_FALSE(transfer.HasError());

        // The null entry and the one naming a game object are dropped; the order is kept.
        ASSERT_EQ(2u, go->GetComponentCount());
        EXPECT_EQ(transform, &go->GetComponentAtIndex(0));
        EXPECT_EQ(static_cast<int32_t>(transform->GetRuntimeTypeIndex()), go->GetComponentTypeIndexAt(0));
        EXPECT_EQ(recorder, &go->GetComponentAtIndex(1));
        EXPECT_EQ(static_cast<int32_t>(recorder->GetRuntimeTypeIndex()), go->GetComponentTypeIndexAt(1));
        // The layer lies after the list, so reading 9 shows that the dropped entries were still
        // consumed in full.
        EXPECT_EQ(9u, go->GetLayer());
        EXPECT_EQ(c.expectedActive, go->IsActive());
        go->SetIsPersistent(false);
    }
}
