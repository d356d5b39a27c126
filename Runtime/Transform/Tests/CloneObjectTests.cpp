/*
 * Exercises object cloning end to end: small source trees, assets and detached components are
 * built, cloned, and the copies compared with their sources. The test classes at the top record
 * their after-load calls in shared lists, which the fixture clears before each test, and shared
 * switches make creation fail or a clone destroy another. Tests use either the one-step
 * CloneObject, or CloneObjectWithTransform or CloneObjectImpl followed by CloneObjectAwake with
 * the same remap table. The fixture installs the type registry and message table, and it deletes
 * what the tests built, so each clone has to be reachable from one of its three lists.
 */
#include "Runtime/Transform/CloneObject.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/PostLoadOrder.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// One after-load call on a test object, stored by value, so a record stays readable even after the
// object it describes is destroyed.
struct AwakeRecord
{
    std::string className;
    std::string name;
    int32_t instanceId;
    // Kept as a plain int so that a test can compare it with a number; the clone tests expect 4.
    int mode;
    // Whether the owning game object was already in an active list when the call came.
    bool gameObjectListed;
};
// Records in call order, shared by the test classes. Tests that look at the order or the count
// clear it after building their source, so that only the clone's calls remain.
std::vector<AwakeRecord> s_Awakes;

// Walks both active lists, the tagged and the untagged one, because a game object may be in
// either. A null game object matches no owner, so a detached component gives false.
bool IsInActiveList(const GameObject* gameObject)
{
    for (bool tagged : {true, false})
    {
        GameObjectListNode* head = GameObject::GetActiveList(tagged);
        if (head == nullptr)
            continue;
        // The list is circular and its head is not an entry: the walk starts at head->next and
        // ends on coming back to head. An empty list whose head points to itself therefore runs
        // zero times. The null test also ends the walk on a chain that is not closed.
        for (GameObjectListNode* node = head->next; node != nullptr && node != head; node = node->next)
            if (node->owner == gameObject)
                return true;
    }
    return false;
}

// Called by the test classes after their base class has handled the call, so the record shows the
// state as the base leaves it. Objects that are not components, such as the asset, are recorded as
// not listed.
void RecordAwake(Object& object, AwakeFromLoadMode mode)
{
    bool listed = false;
    if (object.Is<Virel::Component>())
        listed = IsInActiveList(static_cast<Virel::Component&>(object).GetGameObjectPtr());
    s_Awakes.push_back(
        AwakeRecord{object.GetClassName(), object.GetName(), object.GetInstanceID(), static_cast<int>(mode), listed});
}

// A component with plain fields, a string and references of both kinds (single and array).
class CloneTestComponent : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(CloneTestComponent, Virel::Component)
    VIREL_DECLARE_SERIALIZE(CloneTestComponent)
    CloneTestComponent(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_Targets(label) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        RecordAwake(*this, mode);
    }
    // Lists what serialization carries over. A field added to the class but not named here would
    // keep its default in a clone, and the comparisons of source and copy would not notice unless
    // they read it.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_Target, "m_Target");
        transfer.Transfer(m_Targets, "m_Targets");
    }

    int32_t m_Value = 0;
    core::string m_Text;
    PPtr<Object> m_Target;
    // Holds the same kind of reference as m_Target but inside an array, so that remapping is
    // tested on array elements too.
    dynamic_array<PPtr<Object>> m_Targets;
};

// Stands in for the script component class: the post-load order knows it by its name, the
// cloning by the script-component query.
class MonoBehaviour : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(MonoBehaviour, Virel::Component)
    VIREL_DECLARE_SERIALIZE(MonoBehaviour)
    MonoBehaviour(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    bool IsScriptComponent() const override { return true; }
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        RecordAwake(*this, mode);
    }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        // The order has to be serialized because ExecutionOrderOf reads it from the clone, not
        // from the source. Without this line each script clone would report 0 and the order test
        // could not tell them apart.
        transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder");
    }

    int32_t m_ExecutionOrder = 0;
    // Set by the script hook, never serialized.
    int32_t m_ScriptFrom = 0;
};

// An object that belongs to no game object, used for the case where cloning makes exactly one
// object and leaves its reference as it is.
class CloneTestAsset : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(CloneTestAsset, NamedObject)
    VIREL_DECLARE_SERIALIZE(CloneTestAsset)
    CloneTestAsset(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        RecordAwake(*this, mode);
    }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Number, "m_Number");
        transfer.Transfer(m_Ref, "m_Ref");
    }

    float m_Number = 0.0f;
    PPtr<Object> m_Ref;
};

// A component whose factory can be made to fail, as a class that cannot be created would.
bool s_RefuseCreation = false;
class CloneTestFragile : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(CloneTestFragile, Virel::Component)
    CloneTestFragile(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};
// Factory given to the type registration below in place of the default one. It answers null while
// s_RefuseCreation is set, so tests build their source objects first, set the switch just for the
// cloning, and reset it straight after.
Object* ProduceFragile(MemoryLabel label, ObjectCreationMode mode)
{
    return s_RefuseCreation ? nullptr : ObjectRegistrationDetail::Produce<CloneTestFragile>(label, mode);
}

// Destroys another clone of the same batch from its after-load call.
int32_t s_DestroyOnAwake = 0;
class CloneTestDestroyer : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(CloneTestDestroyer, Virel::Component)
    CloneTestDestroyer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    // Acts once: the first destroyer to run with a nonzero id takes it, and later calls only
    // record themselves. While a source is being built the id is 0, so nothing is destroyed then.
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        RecordAwake(*this, mode);
        if (s_DestroyOnAwake == 0)
            return;
        Object* victim = Object::IDToPointer(s_DestroyOnAwake);
        // Cleared before the deletion, so that no later after-load call can try to destroy the
        // same id again.
        s_DestroyOnAwake = 0;
        if (victim == nullptr)
            return;
        // The id must name a component that is attached to a game object; neither cast nor owner
        // is checked here.
        GameObject& owner = static_cast<Virel::Component*>(victim)->GetGameObject();
        // The component is taken out of its owner's list before it is deleted. Otherwise the game
        // object would keep a pointer to a dead component, and the tear-down, which deletes game
        // objects with their components, would reach it.
        owner.RemoveComponentAtIndex(
            static_cast<size_t>(owner.IndexOfComponent(static_cast<Virel::Component*>(victim))));
        Object::Delete(victim);
    }
};

// The numbers are the persistent type ids and must differ from each other. SetUp looks up 93200 to
// learn whether this whole group is registered, so a change to that id has to be made there as
// well.
VIREL_IMPLEMENT_OBJECT_CLASS(CloneTestComponent, "", 93200)
VIREL_IMPLEMENT_SERIALIZE(CloneTestComponent)
VIREL_IMPLEMENT_OBJECT_CLASS(MonoBehaviour, "", 93201)
VIREL_IMPLEMENT_SERIALIZE(MonoBehaviour)
VIREL_IMPLEMENT_OBJECT_CLASS(CloneTestAsset, "", 93202)
VIREL_IMPLEMENT_SERIALIZE(CloneTestAsset)
VIREL_IMPLEMENT_OBJECT_CLASS_DETAIL(CloneTestFragile, "", 93203, false, &ProduceFragile)
VIREL_IMPLEMENT_OBJECT_CLASS(CloneTestDestroyer, "", 93204)

void RegisterCloneTestClasses(TypeRegistry& registry)
{
    CloneTestComponent::RegisterClassType(registry);
    MonoBehaviour::RegisterClassType(registry);
    CloneTestAsset::RegisterClassType(registry);
    CloneTestFragile::RegisterClassType(registry);
    CloneTestDestroyer::RegisterClassType(registry);
}

// Script hooks: the clone learns which script component it was made from; the execution order
// is the component's own field.
std::vector<std::pair<int32_t, int32_t>> s_ScriptCopies;
// Notes the pair of ids and marks the clone with its source's id. The cast needs both objects to
// be script components, which in these tests are the MonoBehaviour class above.
void CopyScript(Object& source, Object& clone)
{
    s_ScriptCopies.push_back({source.GetInstanceID(), clone.GetInstanceID()});
    static_cast<MonoBehaviour&>(clone).m_ScriptFrom = source.GetInstanceID();
}
const CloneObjectHooks kScriptHooks = {&CopyScript};

// Looks the script up by id and reads its own field, so the answer for a clone is the value that
// was copied into it. An unknown id or another class counts as order 0.
int32_t ExecutionOrderOf(int32_t instanceId, const TypeRecord&)
{
    Object* script = Object::IDToPointer(instanceId);
    return script != nullptr && script->Is<MonoBehaviour>() ? static_cast<MonoBehaviour*>(script)->m_ExecutionOrder : 0;
}
const PostLoadOrderHooks kOrderHooks = {nullptr, &ExecutionOrderOf};

// Gives the transform for a game object, or for a component by way of its game object; null in
// gives null out. Anything else must not be passed: an asset would be cast to a component, and a
// detached component has no game object to ask.
Transform* TransformOf(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (object->Is<GameObject>())
        return static_cast<GameObject*>(object)->QueryComponent<Transform>();
    return static_cast<Virel::Component*>(object)->GetGameObject().QueryComponent<Transform>();
}

// Returns the first direct child with that name, or null. Deeper descendants are not searched.
Transform* ChildNamed(Transform* father, const char* name)
{
    for (Transform* child : father->GetChildren())
        if (std::string(child->GetName()) == name)
            return child;
    return nullptr;
}

std::vector<std::string> ChildNames(const Transform* father)
{
    std::vector<std::string> names;
    for (const Transform* child : father->GetChildren())
        names.push_back(child->GetName());
    return names;
}

// Every transform of the tree sits in its slot of one consistent hierarchy, under its father's
// slot, with the father's children in the order of the depth-first chain.
void ExpectBoundTree(Transform* root)
{
    TransformHierarchy* h = root->GetHierarchy();
    ASSERT_NE(nullptr, h);
    ASSERT_TRUE(TransformHierarchy::CheckConsistency(h));
    // Visits the tree with an explicit stack through the child lists. The order of visits does not
    // matter, since each transform is checked only against its own father and children. A failed
    // ASSERT leaves this helper but not the calling test.
    std::vector<Transform*> stack{root};
    while (!stack.empty())
    {
        Transform* t = stack.back();
        stack.pop_back();
        SCOPED_TRACE(t->GetName());
        ASSERT_EQ(h, t->GetHierarchy());
        ASSERT_TRUE(TransformHierarchy::IsSlotUsed(h, t->GetSlot()));
        EXPECT_EQ(t, h->m_Transforms[t->GetSlot()]);
        // A transform without a father must have -1 as its parent slot.
        EXPECT_EQ(t->GetParent() != nullptr ? t->GetParent()->GetSlot() : -1, h->m_Parent[t->GetSlot()]);
        // The first child has to follow its father directly in the chain. For a Root with children
        // A and B, where A holds A1, the chain is Root, A, A1, B: the slot after Root must be A's.
        int32_t expectedSlot = h->m_Next[t->GetSlot()];
        for (Transform* child : t->GetChildren())
        {
            EXPECT_EQ(t, child->GetParent());
            EXPECT_EQ(expectedSlot, child->GetSlot()) << child->GetName();
            // The next sibling begins after the whole subtree of this child. In the same example
            // A's last descendant is A1, so the slot that follows A1 must be B's.
            expectedSlot = h->m_Next[TransformHierarchy::GetLastDescendantSlot(h, child->GetSlot())];
            stack.push_back(child);
        }
    }
}

void ExpectCloneNear(const Vector3f& expected, const Vector3f& actual)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-4f);
    EXPECT_NEAR(expected.y, actual.y, 1e-4f);
    EXPECT_NEAR(expected.z, actual.z, 1e-4f);
}

void ExpectSameCloneRotation(const Quaternionf& expected, const Quaternionf& actual)
{
    // q and -q are the same rotation.
    const float dot = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w;
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // so its absolute value is 1 when they agree. For (0,0,0,1) and (0,0,0,-1) the dot is -1 and
    // the check passes. The tolerance of 1e-4 lets through a difference of about 1.6 degrees.
    EXPECT_NEAR(1.0f, std::fabs(dot), 1e-4f);
}

class CloneObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(
            [](TypeRegistry& r)
            {
                // The registry may already hold these classes from an earlier test, so each group
                // is added only when its probe id is not found.
                if (r.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
                    RegisterTransformClasses(r);
                if (r.FindByPersistentId(93200) == nullptr)
                    RegisterCloneTestClasses(r);
            });
        ASSERT_NE(nullptr, registry);
        GameObject::InitializeClass();
        Transform::InitializeClass();
        UI::RectTransform::InitializeClass();
        // The table is filled in steps: sized for the registry, given the rect transform's
        // handlers, built, and only then made the current one. The one it replaces is kept for
        // TearDown.
        m_Table.Init(registry, Object::GetTypeStatic());
        UI::RectTransform::RegisterMessageHandlers(m_Table);
        m_Table.Build();
        m_Previous = SetMessageDispatchTable(&m_Table);
        // These variables outlive a test, so what an earlier one left behind is dropped here. Both
        // hook sets start empty, and a test that needs hooks installs its own.
        s_Awakes.clear();
        s_ScriptCopies.clear();
        s_RefuseCreation = false;
        s_DestroyOnAwake = 0;
        SetCloneObjectHooks(nullptr);
        SetPostLoadOrderHooks(nullptr);
    }
    void TearDown() override
    {
        SetCloneObjectHooks(nullptr);
        SetPostLoadOrderHooks(nullptr);
        s_RefuseCreation = false;
        // Every tree, children before their fathers.
        std::vector<GameObject*> order;
        std::set<GameObject*> seen;
        for (Transform* root : m_Trees)
        {
            // A father is appended before his children, and the list is later deleted from its
            // end. For Root with A (holding A1) and B the order becomes Root, B, A, A1, so A1 is
            // deleted first and Root last.
            std::vector<Transform*> stack{root};
            while (!stack.empty())
            {
                Transform* t = stack.back();
                stack.pop_back();
                // The set keeps a game object from being listed, and so deleted, twice when it can
                // be reached from more than one entry of m_Trees.
                if (seen.insert(&t->GetGameObject()).second)
                    order.push_back(&t->GetGameObject());
                for (Transform* child : t->GetChildren())
                    stack.push_back(child);
            }
        }
        for (GameObject* go : m_LooseGameObjects)
            if (seen.insert(go).second)
                order.push_back(go);
        for (size_t i = order.size(); i-- > 0;)
            ObjectTestSupport::DeleteGameObjectWithComponents(order[i]);
        // Assets and detached components go after the game objects. They must not be owned by a
        // game object as well, or they would be deleted a second time here.
        for (Object* object : m_Loose)
            Object::Delete(object);
        // The previous table comes back only after the deletions, so whatever messages these cause
        // still meet the test's own table. m_Table is a member of the fixture and must not stay
        // installed once the fixture is gone.
        SetMessageDispatchTable(m_Previous);
        Transform::CleanupClass();
        GameObject::CleanupClass();
    }

    // A game object with a transform (a rect transform when asked) and the given components,
    // activated, below father when given.
    template <typename TransformClass = Transform>
    GameObject* Make(const char* name, GameObject* father = nullptr, std::vector<Virel::Component*> components = {})
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        TransformClass* t = Object::Produce<TransformClass>();
        // The transform goes in first, so it sits at index 0 and the given components start at
        // index 1. Many tests count on this when they ask for GetComponentAtIndex(1).
        go->AddComponentInternal(t);
        for (Virel::Component* component : components)
            go->AddComponentInternal(component);
        go->Activate();
        // With a father the new object is deleted as part of his tree. Without one its transform
        // is added to m_Trees, so callers need not keep either kind themselves. The father must
        // have a transform.
        if (father != nullptr)
            t->SetParent(father->QueryComponent<Transform>(), kSetParentKeepLocal);
        else
            m_Trees.push_back(t);
        return go;
    }
    // The component belongs to no game object yet. The caller either attaches it, usually through
    // Make, or puts it into m_Loose. With no target the reference has instance id 0.
    CloneTestComponent* Component(int32_t value, Object* target = nullptr)
    {
        CloneTestComponent* c = Object::Produce<CloneTestComponent>();
        c->m_Value = value;
        c->m_Target = PPtr<Object>(target);
        return c;
    }
    CloneTestAsset* Asset(const char* name, float number, Object* ref = nullptr)
    {
        CloneTestAsset* a = Object::Produce<CloneTestAsset>();
        a->SetName(name);
        a->m_Number = number;
        a->m_Ref = PPtr<Object>(ref);
        // Registered for deletion here, so tests only have to add the clone of an asset, not the
        // asset.
        m_Loose.push_back(a);
        return a;
    }
    // Keeps a clone's tree for the tear-down.
    void KeepTree(Object* clone)
    {
        // A null clone is ignored, which lets tests call this before they assert that the result
        // is not null; the tree is then deleted even when a later assertion ends the test. A clone
        // without a transform is not kept by this and has to go into one of the loose lists.
        if (Transform* t = TransformOf(clone))
            m_Trees.push_back(t->GetRoot());
    }

    std::vector<Transform*> m_Trees;
    // Game objects without a transform, which no walk through m_Trees can find.
    std::vector<GameObject*> m_LooseGameObjects;
    std::vector<Object*> m_Loose;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
};
} // namespace

TEST_F(CloneObjectTest, GameObjectTreeIsCopiedWithItsComponentsAndState)
{
    GameObject* root = Make("Root", nullptr, {Component(1)});
    GameObject* a = Make("A", root, {Component(2)});
    GameObject* a1 = Make("A1", a, {Component(3), Component(4)});
    GameObject* b = Make("B", root, {Component(5)});
    root->SetLayer(5);
    root->SetTag(7);
    // Index 0 is the transform, so this is the component with value 3. Only this one has a text,
    // and the comparison below shows that it reaches the right copy.
    static_cast<CloneTestComponent&>(a1->GetComponentAtIndex(1)).m_Text = "fourth";
    b->SetActive(false);
    a->QueryComponent<Transform>()->SetLocalPosition(Vector3f(1, 2, 3));
    a1->QueryComponent<Transform>()->SetLocalScale(Vector3f(2, 2, 2));
    // A quarter turn about the y axis: 0.7071068 is both sine and cosine of 45 degrees, half the
    // angle.
    b->QueryComponent<Transform>()->SetLocalRotation(Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f));
    TransformHierarchy* const sourceHierarchy = root->QueryComponent<Transform>()->GetHierarchy();

    Object* result = CloneObject(root);
    KeepTree(result);
    ASSERT_NE(nullptr, result);
    ASSERT_NE(root, result);
    ASSERT_TRUE(result->Is<GameObject>());
    GameObject* clone = static_cast<GameObject*>(result);
    EXPECT_STREQ("Root(Clone)", clone->GetName());
    EXPECT_EQ(5u, clone->GetLayer());
    EXPECT_EQ(7, clone->GetTag());

    Transform* cloneRoot = clone->QueryComponent<Transform>();
    ASSERT_NE(nullptr, cloneRoot);
    EXPECT_EQ(nullptr, cloneRoot->GetParent());
    // The copy must get storage of its own with exactly four transforms: Root, A, A1 and B.
    EXPECT_NE(sourceHierarchy, cloneRoot->GetHierarchy());
    EXPECT_EQ(4u, cloneRoot->GetHierarchy()->GetUsedCount());
    ExpectBoundTree(cloneRoot);
    // Only the returned object is renamed.
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), ChildNames(cloneRoot));
    Transform* cloneA = ChildNamed(cloneRoot, "A");
    Transform* cloneB = ChildNamed(cloneRoot, "B");
    ASSERT_NE(nullptr, cloneA);
    ASSERT_NE(nullptr, cloneB);
    ASSERT_EQ((std::vector<std::string>{"A1"}), ChildNames(cloneA));
    Transform* cloneA1 = cloneA->GetChild(0);

    ExpectCloneNear(Vector3f(1, 2, 3), cloneA->GetLocalPosition());
    ExpectCloneNear(Vector3f(2, 2, 2), cloneA1->GetLocalScale());
    ExpectSameCloneRotation(Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f), cloneB->GetLocalRotation());
    EXPECT_FALSE(cloneB->GetGameObject().IsActive());
    EXPECT_TRUE(cloneA->GetGameObject().IsActive());

    // Same classes in the same order, each a new object linked to the new game object.
    struct Expected
    {
        GameObject* source;
        Transform* clone;
    };
    for (const Expected& e :
         {Expected{root, cloneRoot}, Expected{a, cloneA}, Expected{a1, cloneA1}, Expected{b, cloneB}})
    {
        SCOPED_TRACE(e.source->GetName());
        GameObject& go = e.clone->GetGameObject();
        EXPECT_NE(e.source, &go);
        ASSERT_EQ(e.source->GetComponentCount(), go.GetComponentCount());
        for (size_t i = 0; i < go.GetComponentCount(); ++i)
        {
            Virel::Component& sourceComponent = e.source->GetComponentAtIndex(i);
            Virel::Component& cloneComponent = go.GetComponentAtIndex(i);
            EXPECT_NE(&sourceComponent, &cloneComponent);
            EXPECT_EQ(sourceComponent.GetType(), cloneComponent.GetType());
            // The game object keeps a type index for each component entry next to the component
            // itself, so it is checked separately from the component's own type.
            EXPECT_EQ(e.source->GetComponentTypeIndexAt(i), go.GetComponentTypeIndexAt(i));
            EXPECT_EQ(&go, cloneComponent.GetGameObjectPtr());
            if (cloneComponent.Is<CloneTestComponent>())
            {
                const auto& s = static_cast<CloneTestComponent&>(sourceComponent);
                const auto& c = static_cast<CloneTestComponent&>(cloneComponent);
                EXPECT_EQ(s.m_Value, c.m_Value);
                EXPECT_EQ(s.m_Text, c.m_Text);
            }
        }
    }

    // The source tree is untouched.
    EXPECT_STREQ("Root", root->GetName());
    EXPECT_EQ(4u, sourceHierarchy->GetUsedCount());
    ExpectBoundTree(root->QueryComponent<Transform>());
}

TEST_F(CloneObjectTest, ReferencesIntoTheCopiedTreeFollowTheCopyAndOthersStay)
{
    GameObject* outside = Make("Outside", nullptr, {Component(0)});
    CloneTestAsset* asset = Asset("Shared", 1.0f);
    GameObject* root = Make("Root");
    GameObject* sibling = Make("Sibling", root, {Component(9)});
    // Index 1 is the component with value 9, after the transform.
    CloneTestComponent* siblingComponent = static_cast<CloneTestComponent*>(&sibling->GetComponentAtIndex(1));
    Transform* rootTransform = root->QueryComponent<Transform>();

    struct Case
    {
        const char* what;
        Object* target;
        bool inside;
    };
    const Case cases[] = {
        {"a sibling game object", sibling, true},
        {"a sibling's component", siblingComponent, true},
        {"the root's transform", rootTransform, true},
        {"a game object outside", outside, false},
        {"a component outside", &outside->GetComponentAtIndex(1), false},
        {"an asset", asset, false},
        {"nothing", nullptr, false},
    };
    GameObject* holder = Make("Holder", root);
    for (const Case& c : cases)
    {
        CloneTestComponent* component = Component(0, c.target);
        // The same reference in an array must follow the same rule.
        component->m_Targets.push_back(PPtr<Object>(c.target));
        // One component for each case, in the order of the table: case i sits at index i + 1 of
        // the holder, behind its transform, and the same index finds it again in the copy.
        holder->AddComponentInternal(component);
    }

    Object* result = CloneObject(root);
    KeepTree(result);
    ASSERT_NE(nullptr, result);
    Transform* cloneRoot = TransformOf(result);
    Transform* cloneSibling = ChildNamed(cloneRoot, "Sibling");
    Transform* cloneHolder = ChildNamed(cloneRoot, "Holder");
    ASSERT_NE(nullptr, cloneSibling);
    ASSERT_NE(nullptr, cloneHolder);
    // What each inside target became in the copy.
    auto cloneOf = [&](Object* target) -> Object*
    {
        if (target == sibling)
            return &cloneSibling->GetGameObject();
        if (target == siblingComponent)
            return &cloneSibling->GetGameObject().GetComponentAtIndex(1);
        if (target == rootTransform)
            return cloneRoot;
        return target;
    };
    // One transform and seven case components make eight.
    ASSERT_EQ(1 + std::size(cases), cloneHolder->GetGameObject().GetComponentCount());
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        const auto& component =
            static_cast<CloneTestComponent&>(cloneHolder->GetGameObject().GetComponentAtIndex(i + 1));
        Object* expected = cases[i].inside ? cloneOf(cases[i].target) : cases[i].target;
        if (cases[i].inside)
        {
            EXPECT_NE(cases[i].target, expected);
        }
        // A null target is expected as instance id 0; the other cases compare the id of the object
        // that the reference must name.
        EXPECT_EQ(expected != nullptr ? expected->GetInstanceID() : 0, component.m_Target.GetInstanceID());
        ASSERT_EQ(1u, component.m_Targets.size());
        EXPECT_EQ(component.m_Target.GetInstanceID(), component.m_Targets[0].GetInstanceID());
    }
    // The source keeps its own references.
    const auto& sourceFirst = static_cast<CloneTestComponent&>(holder->GetComponentAtIndex(1));
    // Index 1 holds the first case, whose target is the sibling game object itself.
    EXPECT_EQ(sibling->GetInstanceID(), sourceFirst.m_Target.GetInstanceID());
}

TEST_F(CloneObjectTest, CloningAComponentCopiesItsGameObjectsSubtreeAndAnswersTheComponentsCopy)
{
    GameObject* top = Make("Top");
    CloneTestComponent* component = Component(42);
    GameObject* father = Make("Father", top, {component});
    Make("First", father, {Component(1)});
    Make("Second", father, {Component(2)});

    Object* result = CloneObject(component);
    KeepTree(result);
    ASSERT_NE(nullptr, result);
    ASSERT_TRUE(result->Is<CloneTestComponent>());
    EXPECT_NE(component, result);
    EXPECT_EQ(42, static_cast<CloneTestComponent*>(result)->m_Value);
    GameObject& cloneGameObject = static_cast<Virel::Component*>(result)->GetGameObject();
    EXPECT_NE(father, &cloneGameObject);
    // The component's name setter names its game object.
    EXPECT_STREQ("Father(Clone)", cloneGameObject.GetName());
    EXPECT_STREQ("Father", father->GetName());
    Transform* cloneTransform = cloneGameObject.QueryComponent<Transform>();
    // The clone is a root of its own: the source's father is not copied.
    EXPECT_EQ(nullptr, cloneTransform->GetParent());
    EXPECT_EQ((std::vector<std::string>{"First", "Second"}), ChildNames(cloneTransform));
    // Two components each: the transform and the one test component given to First and Second.
    for (Transform* child : cloneTransform->GetChildren())
        EXPECT_EQ(2u, child->GetGameObject().GetComponentCount()) << child->GetName();
    ExpectBoundTree(cloneTransform);
    // Father, First and Second are copied, while the source's storage still holds these three and
    // Top, which makes four.
    EXPECT_EQ(3u, cloneTransform->GetHierarchy()->GetUsedCount());
    EXPECT_EQ(4u, top->QueryComponent<Transform>()->GetHierarchy()->GetUsedCount());
}

TEST_F(CloneObjectTest, CloningAnAssetMakesOneObjectAndKeepsItsReferences)
{
    CloneTestAsset* other = Asset("Other", 2.0f);
    CloneTestAsset* asset = Asset("Material", 3.5f, other);
    const size_t before = Object::GetRegisteredObjectCount();

    Object* result = CloneObject(asset);
    ASSERT_NE(nullptr, result);
    m_Loose.push_back(result);
    // One more object in all: the asset named by m_Ref is not cloned along with the one that
    // refers to it.
    EXPECT_EQ(before + 1, Object::GetRegisteredObjectCount());
    ASSERT_TRUE(result->Is<CloneTestAsset>());
    CloneTestAsset* clone = static_cast<CloneTestAsset*>(result);
    EXPECT_STREQ("Material(Clone)", clone->GetName());
    EXPECT_EQ(3.5f, clone->m_Number);
    EXPECT_EQ(other->GetInstanceID(), clone->m_Ref.GetInstanceID());
    EXPECT_STREQ("Material", asset->GetName());
    // Producing the two source assets recorded nothing, so the single record belongs to the clone.
    ASSERT_EQ(1u, s_Awakes.size());
    EXPECT_EQ(clone->GetInstanceID(), s_Awakes[0].instanceId);
    EXPECT_EQ(4, s_Awakes[0].mode);
}

TEST_F(CloneObjectTest, ObjectsOutsideAnyTreeAreClonedOnTheirOwn)
{
    // A game object without a transform: its components come along, nothing else.
    GameObject* bare = Object::Produce<GameObject>();
    bare->SetName("Bare");
    // The component refers to the game object that will hold it, which makes the reference point
    // inside the copied set although there is no transform.
    CloneTestComponent* held = Component(11, bare);
    bare->AddComponentInternal(held);
    m_LooseGameObjects.push_back(bare);
    // A component on no game object: copied alone, its references kept.
    CloneTestComponent* detached = Component(12, bare);
    m_Loose.push_back(detached);

    const size_t before = Object::GetRegisteredObjectCount();
    Object* bareClone = CloneObject(bare);
    ASSERT_NE(nullptr, bareClone);
    // KeepTree would find no transform here, so the clone is put on the loose list directly.
    m_LooseGameObjects.push_back(static_cast<GameObject*>(bareClone));
    Object* detachedClone = CloneObject(detached);
    ASSERT_NE(nullptr, detachedClone);
    m_Loose.push_back(detachedClone);
    // Two objects for the game object and the component it holds, and one for the detached
    // component.
    EXPECT_EQ(before + 3, Object::GetRegisteredObjectCount());

    GameObject* go = static_cast<GameObject*>(bareClone);
    EXPECT_STREQ("Bare(Clone)", go->GetName());
    ASSERT_EQ(1u, go->GetComponentCount());
    const auto& heldCopy = static_cast<CloneTestComponent&>(go->GetComponentAtIndex(0));
    EXPECT_EQ(go, heldCopy.GetGameObjectPtr());
    EXPECT_EQ(11, heldCopy.m_Value);
    // Its reference to its own game object now names the copy.
    EXPECT_EQ(go->GetInstanceID(), heldCopy.m_Target.GetInstanceID());

    const auto* detachedCopy = static_cast<CloneTestComponent*>(detachedClone);
    EXPECT_EQ(nullptr, detachedCopy->GetGameObjectPtr());
    EXPECT_EQ(12, detachedCopy->m_Value);
    // The same target as in the held component, but here the game object is not part of what was
    // copied, so the reference still names the source.
    EXPECT_EQ(bare->GetInstanceID(), detachedCopy->m_Target.GetInstanceID());
}

TEST_F(CloneObjectTest, EachCloningAddsOneSuffix)
{
    GameObject* root = Make("Pin");
    Object* first = CloneObject(root);
    KeepTree(first);
    Object* second = CloneObject(first);
    KeepTree(second);
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("Pin(Clone)", first->GetName());
    EXPECT_STREQ("Pin(Clone)(Clone)", second->GetName());
}

TEST_F(CloneObjectTest, ClonesStartWithHideFlagsZero)
{
    GameObject* root = Make("Root", nullptr, {Component(1)});
    Make("Child", root, {Component(2)});
    CloneTestAsset* asset = Asset("Asset", 0.0f);
    root->SetHideFlags(5);
    // The flags differ between root and child, so that a value carried over from either would show
    // up in the walk below.
    root->QueryComponent<Transform>()->GetChild(0)->GetGameObject().SetHideFlags(3);
    asset->SetHideFlags(1);

    Object* tree = CloneObject(root);
    KeepTree(tree);
    Object* assetClone = CloneObject(asset);
    m_Loose.push_back(assetClone);
    ASSERT_NE(nullptr, tree);
    ASSERT_NE(nullptr, assetClone);
    EXPECT_EQ(0u, assetClone->GetHideFlags());
    std::vector<Transform*> stack{TransformOf(tree)};
    while (!stack.empty())
    {
        Transform* t = stack.back();
        stack.pop_back();
        GameObject& go = t->GetGameObject();
        for (Transform* child : t->GetChildren())
            stack.push_back(child);
        EXPECT_EQ(0u, go.GetHideFlags()) << go.GetName();
        // Components are checked as well as game objects, because each object has hide flags of
        // its own.
        for (size_t i = 0; i < go.GetComponentCount(); ++i)
            EXPECT_EQ(0u, go.GetComponentAtIndex(i).GetHideFlags()) << go.GetName() << " " << i;
    }
    // Clearing the flags must not reach back to the source.
    EXPECT_EQ(5u, root->GetHideFlags());
}

TEST_F(CloneObjectTest, UnderAParentTheCloneBecomesItsLastChildInItsStorage)
{
    GameObject* parent = Make("Parent");
    Make("K1", parent);
    Make("K2", parent);
    // Moving the parent away from the origin makes world and local position of the clone differ,
    // so the two cannot be confused.
    parent->QueryComponent<Transform>()->SetPosition(Vector3f(10, 0, 0));
    GameObject* source = Make("Ball", nullptr, {Component(7)});
    Make("Skin", source);
    Transform* parentTransform = parent->QueryComponent<Transform>();

    const Vector3f position(1, 2, 3);
    // An eighth of a turn about the z axis: 0.3826834 is the sine of 22.5 degrees, half the angle.
    const Quaternionf rotation(0.0f, 0.0f, 0.3826834f, 0.9238795f);
    // The first call fills the table and CloneObjectAwake then works from it, so one table has to
    // live through both calls. The result is examined only after the second.
    CloneRemapTable table(kMemTempAlloc);
    Object* result = CloneObjectWithTransform(source, parentTransform, position, rotation, table);
    CloneObjectAwake(result, table);
    ASSERT_NE(nullptr, result);
    ASSERT_TRUE(result->Is<GameObject>());
    EXPECT_STREQ("Ball(Clone)", result->GetName());

    EXPECT_EQ((std::vector<std::string>{"K1", "K2", "Ball(Clone)"}), ChildNames(parentTransform));
    Transform* clone = TransformOf(result);
    EXPECT_EQ(parentTransform, clone->GetParent());
    EXPECT_EQ(parentTransform->GetHierarchy(), clone->GetHierarchy());
    // Parent, K1 and K2 with Ball and Skin added. As the clone hangs below Parent, the tear-down
    // finds it there and no KeepTree is needed.
    EXPECT_EQ(5u, parentTransform->GetHierarchy()->GetUsedCount());
    ExpectBoundTree(parentTransform);
    ExpectCloneNear(position, clone->GetWorldPosition());
    ExpectSameCloneRotation(rotation, clone->GetWorldRotation());
    // The parent stands at x = 10 with no rotation or scale, so world x = 1 becomes local 1 - 10 =
    // -9, and y and z stay the same.
    ExpectCloneNear(Vector3f(-9, 2, 3), clone->GetLocalPosition());
    ASSERT_EQ(1u, clone->GetChildCount());
    EXPECT_STREQ("Skin", clone->GetChild(0)->GetName());
    // The table pairs every source object with its clone, sorted by source id.
    EXPECT_EQ(5u, table.size());
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].sourceId, table[i].sourceId);
    ExpectBoundTree(source->QueryComponent<Transform>());
}

TEST_F(CloneObjectTest, PlacementWithoutParentSetsTheWorldPose)
{
    GameObject* source = Make("Pin");
    source->QueryComponent<Transform>()->SetLocalPosition(Vector3f(4, 4, 4));
    Make("Top", source);
    CloneRemapTable table(kMemTempAlloc);
    // The source is given as a transform, so the result must be the clone's transform and not its
    // game object.
    Object* result = CloneObjectWithTransform(source->QueryComponent<Transform>(), nullptr, Vector3f(0, 1, 0),
                                              Quaternionf(0.0f, 0.0f, 0.0f, 1.0f), table);
    CloneObjectAwake(result, table);
    KeepTree(result);
    ASSERT_NE(nullptr, result);
    // A transform result is looked up again on its game object after the after-load calls.
    ASSERT_TRUE(result->Is<Transform>());
    Transform* clone = static_cast<Transform*>(result);
    EXPECT_EQ(nullptr, clone->GetParent());
    // The requested position replaces the copied one of (4, 4, 4) and is not added to it; the
    // source stays where it was.
    ExpectCloneNear(Vector3f(0, 1, 0), clone->GetWorldPosition());
    ExpectCloneNear(Vector3f(4, 4, 4), source->QueryComponent<Transform>()->GetWorldPosition());
    EXPECT_STREQ("Pin(Clone)", clone->GetName());
}

// What the driven-property handler saw: which rect element, and where it stood at the time.
std::vector<std::pair<int32_t, Vector3f>> s_Reapplied;
void RecordReapply(UI::RectTransform& rect)
{
    // Stores the position at the moment of the call, since the placement moves the element
    // afterwards.
    s_Reapplied.push_back({rect.GetInstanceID(), rect.GetWorldPosition()});
}

TEST_F(CloneObjectTest, ARectTransformRootGetsItsDefaultAfterLoadBeforeThePlacement)
{
    GameObject* source = Make<UI::RectTransform>("Panel");
    auto* rect = static_cast<UI::RectTransform*>(source->QueryComponent<Transform>());
    rect->SetSizeDelta(Vector2f(200, 50));
    rect->SetAnchoredPosition(Vector2f(30, 40));
    rect->SetPivot(Vector2f(0, 1));
    // SetUp does not clear this list, so it is emptied here before the handler is installed.
    s_Reapplied.clear();
    // Only the default after-load reapplies driven properties; the clone's later one is quiet.
    UI::SetReapplyDrivenPropertiesHandler(&RecordReapply);

    CloneRemapTable table(kMemTempAlloc);
    Object* result =
        CloneObjectWithTransform(source, nullptr, Vector3f(5, 6, 7), Quaternionf(0.0f, 0.0f, 0.0f, 1.0f), table);
    CloneObjectAwake(result, table);
    // The handler is global. It is taken out before the checks, so that neither a failed assertion
    // nor the tear-down leaves it in place.
    UI::SetReapplyDrivenPropertiesHandler(nullptr);
    KeepTree(result);
    ASSERT_NE(nullptr, result);
    Transform* t = TransformOf(result);
    ASSERT_EQ(UI::RectTransform::GetTypeStatic(), t->GetType());
    auto* cloneRect = static_cast<UI::RectTransform*>(t);
    // Exactly one call, on the clone, and with the source's anchored position of (30, 40) still in
    // effect. That shows the default after-load ran before the element was moved to (5, 6, 7).
    ASSERT_EQ(1u, s_Reapplied.size());
    EXPECT_EQ(cloneRect->GetInstanceID(), s_Reapplied[0].first);
    ExpectCloneNear(Vector3f(30, 40, 0), s_Reapplied[0].second);
    ExpectCloneNear(Vector3f(5, 6, 7), cloneRect->GetWorldPosition());
    EXPECT_EQ(200.0f, cloneRect->GetSizeDelta().x);
    EXPECT_EQ(50.0f, cloneRect->GetSizeDelta().y);
    EXPECT_EQ(0.0f, cloneRect->GetPivot().x);
    EXPECT_EQ(1.0f, cloneRect->GetPivot().y);
    // The anchored position follows the placement, not the source.
    EXPECT_FLOAT_EQ(5.0f, cloneRect->GetAnchoredPosition().x);
    EXPECT_FLOAT_EQ(6.0f, cloneRect->GetAnchoredPosition().y);
    EXPECT_FLOAT_EQ(30.0f, rect->GetAnchoredPosition().x);
}

TEST_F(CloneObjectTest, AfterLoadRunsGameObjectsFirstAndScriptsLastByExecutionOrder)
{
    SetCloneObjectHooks(&kScriptHooks);
    SetPostLoadOrderHooks(&kOrderHooks);
    // The scripts are given to the tree out of order: early sits in the child, behind late in the
    // root. An order taken from the tree alone would therefore fail the checks below.
    MonoBehaviour* late = Object::Produce<MonoBehaviour>();
    MonoBehaviour* early = Object::Produce<MonoBehaviour>();
    MonoBehaviour* alsoLate = Object::Produce<MonoBehaviour>();
    late->m_ExecutionOrder = 0;
    early->m_ExecutionOrder = -100;
    alsoLate->m_ExecutionOrder = 0;
    GameObject* root = Make("Root", nullptr, {late, Component(1)});
    Make("Child", root, {early, alsoLate, Component(2)});
    // Building the source may have recorded calls too; from here on only those for the clones
    // count.
    s_Awakes.clear();

    Object* result = CloneObject(root);
    KeepTree(result);
    ASSERT_NE(nullptr, result);

    std::vector<std::string> classes;
    for (const AwakeRecord& r : s_Awakes)
    {
        classes.push_back(r.className);
        EXPECT_EQ(4, r.mode);
        // Game objects come before their components.
        EXPECT_TRUE(r.gameObjectListed) << r.className << " of " << r.name;
    }
    // Game objects and transforms do not write records, so only the five test components appear:
    // two plain ones, then three scripts.
    EXPECT_EQ((std::vector<std::string>{"CloneTestComponent", "CloneTestComponent", "MonoBehaviour", "MonoBehaviour",
                                        "MonoBehaviour"}),
              classes);
    ASSERT_EQ(5u, s_Awakes.size());
    // Scripts: order -100 first, then the equal orders with the higher instance id first.
    const AwakeRecord& first = s_Awakes[2];
    // The clone is looked up by its id and its copied order is read, which also shows that the
    // order was in place on the clone.
    EXPECT_EQ(-100, static_cast<MonoBehaviour*>(Object::IDToPointer(first.instanceId))->m_ExecutionOrder);
    EXPECT_GT(s_Awakes[3].instanceId, s_Awakes[4].instanceId);

    // Each script clone got its source's script, under its own id.
    ASSERT_EQ(3u, s_ScriptCopies.size());
    // One pair for each script. The clone must exist under the second id, carry the first as its
    // mark, and the two ids must differ.
    for (const auto& copy : s_ScriptCopies)
    {
        auto* clone = static_cast<MonoBehaviour*>(Object::IDToPointer(copy.second));
        ASSERT_NE(nullptr, clone);
        EXPECT_EQ(copy.first, clone->m_ScriptFrom);
        EXPECT_NE(copy.first, copy.second);
    }
}

TEST_F(CloneObjectTest, NullSourceIsLoggedAndGivesNull)
{
    // Has to exist before the first call, since it collects the console text from then on.
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, CloneObject(nullptr));
    CloneRemapTable table(kMemTempAlloc);
    Object* result = CloneObjectWithTransform(nullptr, nullptr, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), table);
    EXPECT_EQ(nullptr, result);
    // Awaking after a failed cloning must be harmless: null stays null and the table stays empty.
    CloneObjectAwake(result, table);
    EXPECT_EQ(nullptr, result);
    EXPECT_TRUE(table.empty());
    EXPECT_NE(std::string::npos, capture.Text().find("the object to clone is null"));
}

TEST_F(CloneObjectTest, AClassThatCannotBeCreatedIsLeftOutAndReferencesToItBecomeNull)
{
    GameObject* root = Make("Root");
    CloneTestFragile* fragile = Object::Produce<CloneTestFragile>();
    CloneTestComponent* pointing = Component(3, fragile);
    GameObject* child = Make("Child", root, {fragile, pointing});

    // Set only after the source is complete and reset right after the cloning, so that just the
    // copy of the fragile component fails.
    s_RefuseCreation = true;
    Object* result = CloneObject(root);
    s_RefuseCreation = false;
    KeepTree(result);
    ASSERT_NE(nullptr, result);
    Transform* cloneChild = ChildNamed(TransformOf(result), "Child");
    ASSERT_NE(nullptr, cloneChild);
    GameObject& go = cloneChild->GetGameObject();
    // The source child has three components: transform, fragile and pointing. With the fragile one
    // left out the list closes up, so the pointing copy moves from index 2 to index 1.
    ASSERT_EQ(2u, go.GetComponentCount());
    EXPECT_TRUE(go.GetComponentAtIndex(0).Is<Transform>());
    ASSERT_TRUE(go.GetComponentAtIndex(1).Is<CloneTestComponent>());
    const auto& copy = static_cast<CloneTestComponent&>(go.GetComponentAtIndex(1));
    EXPECT_EQ(3, copy.m_Value);
    // Neither the source component nor a missing clone: no reference at all.
    EXPECT_EQ(0, copy.m_Target.GetInstanceID());
    EXPECT_EQ(3u, child->GetComponentCount());

    // A detached component of the refused class is cloned alone: null, and nothing else made.
    CloneTestFragile* detached = Object::Produce<CloneTestFragile>();
    m_Loose.push_back(detached);
    s_RefuseCreation = true;
    // Counted after the detached source was made, so that a half-made object left behind by the
    // failed cloning would show as a difference.
    const size_t before = Object::GetRegisteredObjectCount();
    EXPECT_EQ(nullptr, CloneObject(detached));
    EXPECT_EQ(before, Object::GetRegisteredObjectCount());
    s_RefuseCreation = false;
}

TEST_F(CloneObjectTest, AnObjectDestroyedByAnEarlierAfterLoadCallIsSkipped)
{
    // Both are components (one group, run in table order); the destroyer's source is made last,
    // so its id is the lower one and its clone comes first.
    CloneTestComponent* victim = Component(1);
    GameObject* root = Make("Root", nullptr, {Object::Produce<CloneTestDestroyer>()});
    Make("Child", root, {victim});

    CloneRemapTable table(kMemTempAlloc);
    // Makes the copies without their after-load calls. This leaves time to look up the victim's
    // clone and arm the destroyer before CloneObjectAwake starts.
    Object* result = CloneObjectImpl(root, nullptr, table);
    ASSERT_NE(nullptr, result);
    RemapFunctorTempRemapTable functor(table);
    // Turns the source's id into the clone's by way of the table. The assertion after it makes
    // sure that the id was really mapped, since otherwise the destroyer would be aimed at the
    // source.
    const int32_t victimClone = functor.GenerateInstanceID(victim->GetInstanceID(), 0);
    ASSERT_NE(victim->GetInstanceID(), victimClone);
    s_DestroyOnAwake = victimClone;
    s_Awakes.clear();
    CloneObjectAwake(result, table);
    KeepTree(result);
    EXPECT_EQ(nullptr, Object::IDToPointer(victimClone));
    for (const AwakeRecord& r : s_Awakes)
        EXPECT_NE(victimClone, r.instanceId);
    // Two components were cloned but only one record is there: the destroyer ran and the victim's
    // call was left out.
    ASSERT_EQ(1u, s_Awakes.size());
    EXPECT_EQ("CloneTestDestroyer", s_Awakes[0].className);
}

TEST_F(CloneObjectTest, CloningUnderOwnDescendantKeepsBothTreesConsistent)
{
    GameObject* root = Make("Root", nullptr, {Component(1)});
    GameObject* a = Make("A", root);
    Make("B", a);
    Transform* aTransform = a->QueryComponent<Transform>();

    CloneRemapTable table(kMemTempAlloc);
    Object* result = CloneObjectWithTransform(root, aTransform, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), table);
    CloneObjectAwake(result, table);
    ASSERT_NE(nullptr, result);
    Transform* rootTransform = root->QueryComponent<Transform>();
    // Root, A and B plus their three copies, all in one storage because the copy hangs below A.
    EXPECT_EQ(6u, rootTransform->GetHierarchy()->GetUsedCount());
    ExpectBoundTree(rootTransform);
    EXPECT_EQ((std::vector<std::string>{"B", "Root(Clone)"}), ChildNames(aTransform));
    Transform* clone = TransformOf(result);
    ASSERT_EQ((std::vector<std::string>{"A"}), ChildNames(clone));
    // The copy holds the source's subtree as it was before the copy joined it.
    EXPECT_EQ((std::vector<std::string>{"B"}), ChildNames(clone->GetChild(0)));
}

TEST_F(CloneObjectTest, LargeTreesAreCopiedWholeBelowAGrowingParent)
{
    // Enough transforms that the per-slot scratch leaves the stack on both sides.
    GameObject* root = Make("Root");
    GameObject* row = nullptr;
    for (int i = 0; i < 600; ++i)
    {
        // A new row begins at every twentieth leaf: i = 0, 20 and so on up to 580, which makes 30
        // rows of 20 leaves.
        if (i % 20 == 0)
            row = Make(("Row" + std::to_string(i / 20)).c_str(), root);
        Make(("Leaf" + std::to_string(i)).c_str(), row);
    }
    GameObject* parent = Make("Parent");
    Transform* parentTransform = parent->QueryComponent<Transform>();
    CloneRemapTable table(kMemTempAlloc);
    Object* result = CloneObjectWithTransform(root, parentTransform, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), table);
    CloneObjectAwake(result, table);
    ASSERT_NE(nullptr, result);
    // One root, 30 rows and 600 leaves are 631 game objects, each with just a transform, so the
    // table has two entries for each.
    EXPECT_EQ(2u * 631u, table.size());
    // The parent's own transform and the 631 copies.
    EXPECT_EQ(632u, parentTransform->GetHierarchy()->GetUsedCount());
    ExpectBoundTree(parentTransform);
    Transform* clone = TransformOf(result);
    ASSERT_EQ(30u, clone->GetChildCount());
    EXPECT_STREQ("Row29", clone->GetChild(29)->GetName());
    // The last row starts at leaf 580, so its child 19 is leaf 599. Finding it there shows that
    // order was kept to the very end.
    EXPECT_STREQ("Leaf599", clone->GetChild(29)->GetChild(19)->GetName());
}
