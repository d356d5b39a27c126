#include "Runtime/Transform/Transform.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/Transform/TransformSpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Global because the handler is a plain function with no access to the fixture. SetUp and Make
// clear it.
std::vector<std::string> s_TransformLog;

// Records the transform messages its game object gets, tagged with the game object's name.
class TfTestListener : public Virel::Component
{
    // The class handles nothing itself; SetUp registers RecordTransformMessage for its type in the
    // dispatch table.
    VIREL_DECLARE_OBJECT_CLASS(TfTestListener, Virel::Component)
    TfTestListener(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};

// Tries to move its own transform to the root while its game object is being deactivated.
class TfTestReparentOnDeactivate : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(TfTestReparentOnDeactivate, Virel::Component)
    TfTestReparentOnDeactivate(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    void Deactivate(DeactivateOperation) override
    {
        Transform* t = GetGameObject().QueryComponent<Transform>();
        // Set before the call, so a test can tell a refused move from a Deactivate that did not
        // run.
        attempted = true;
        result = t->SetParent(nullptr);
    }
    bool attempted = false;
    // Starts as true, the opposite of the refusal the test expects.
    bool result = true;
};

// SetUp looks up 93000 to decide whether both test classes still need registering, so the two
// numbers have to agree.
VIREL_IMPLEMENT_OBJECT_CLASS(TfTestListener, "", 93000)
VIREL_IMPLEMENT_OBJECT_CLASS(TfTestReparentOnDeactivate, "", 93001)

void RecordTransformMessage(Virel::Component* c, int32_t messageIndex, MessageData& data)
{
    // The index only has meaning in the installed table, which is the fixture's own during a test.
    const MessageDescriptor* message = GetMessageDispatchTable()->GetMessage(messageIndex);
    std::string entry = std::string(c->GetName()) + ":" + message->GetName();
    // The one message SetUp registers with a parameter type, so the only one whose data is read as
    // an int. The longest suffix, a colon, 0x and eight digits, takes 12 bytes with its terminator
    // and fits the buffer.
    if (message == &kTransformChanged)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), ":0x%x", static_cast<unsigned>(data.GetInt()));
        entry += buffer;
    }
    s_TransformLog.push_back(entry);
}

// Generic transfer stand-ins: one records field names and values in the order visited, the
// other hands out prepared references while reading.
struct RecordingTransfer
{
    uint32_t flags = 0;
    std::vector<std::string> names;
    std::vector<Vector3f> vectors;
    // Lets a test set the flags that Transform::Transfer looks at, such as the one that leaves out
    // the component links.
    uint32_t GetFlags() const { return flags; }
    bool IsReading() const { return false; }
    // Takes each field type without an overload of its own and keeps only its name.
    template <typename T> void Transfer(T&, const char* name) { names.push_back(name); }
    // Preferred over the template for vectors, so position and scale also leave their values, in
    // the order visited.
    void Transfer(Vector3f& v, const char* name)
    {
        names.push_back(name);
        vectors.push_back(v);
    }
};

struct ReadingTransfer
{
    // Instance ids in list order. Repeats, 0 for no object and ids of objects that are no
    // transform can be put in on purpose.
    std::vector<int32_t> childIds;
    int32_t fatherId = 0;
    uint32_t GetFlags() const { return 0; }
    bool IsReading() const { return true; }
    // Leaves other fields as they are; only the child list and the father are filled in by the
    // overloads below.
    template <typename T> void Transfer(T&, const char*) {}
    // Appends to what the list already holds, so the tests read into freshly made transforms.
    void Transfer(dynamic_array<PPtr<Transform>>& children, const char*)
    {
        for (int32_t id : childIds)
            children.push_back(PPtr<Transform>(id));
    }
    void Transfer(PPtr<Transform>& father, const char*) { father = PPtr<Transform>(fatherId); }
};

// Compares component by component, so the tolerance holds for each axis and not for the distance.
void ExpectTransformNear(const Vector3f& expected, const Vector3f& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// Stricter than comparing rotations: a quaternion and its negation turn the same way but do not
// match here, so the expected sign matters.
void ExpectTransformNear(const Quaternionf& expected, const Quaternionf& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
    EXPECT_NEAR(expected.w, actual.w, tolerance);
}

// The owners along the depth-first chain of a hierarchy, by name.
std::vector<std::string> SlotOrder(const TransformHierarchy* h)
{
    std::vector<std::string> names;
    // Starts at slot 0, where the root sits, and follows m_Next to -1. The result is the order of
    // traversal, which need not be the order of the slot numbers.
    for (int32_t s = 0; s != -1; s = h->m_Next[s])
        names.push_back(h->m_Transforms[s] != nullptr ? h->m_Transforms[s]->GetName() : "?");
    return names;
}

// Owns the objects a test makes and the dispatch table that is installed while the test runs.
class TransformTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(
            [](TypeRegistry& r)
            {
                // Registers only what is not there yet, so the callback can meet a registry that
                // already holds these classes.
                if (r.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
                    RegisterTransformClasses(r);
                if (r.FindByPersistentId(93000) == nullptr)
                {
                    TfTestListener::RegisterClassType(r);
                    TfTestReparentOnDeactivate::RegisterClassType(r);
                }
            });
        ASSERT_NE(nullptr, registry);
        GameObject::InitializeClass();
        Transform::InitializeClass();

        m_Table.Init(registry, Object::GetTypeStatic());
        // Registered with its parameter type because it carries the change flags; the three
        // messages below are registered without one.
        m_Table.RegisterHandler(TfTestListener::GetTypeStatic(), kTransformChanged, &RecordTransformMessage,
                                kTransformChanged.GetParameterType());
        for (const MessageDescriptor* m :
             {&kBeforeTransformParentChanged, &kTransformParentChanged, &kTransformChildrenChanged})
            m_Table.RegisterHandler(TfTestListener::GetTypeStatic(), *m, &RecordTransformMessage);
        m_Table.Build();
        // Installed once the four handlers are in and the table is built. The previous table is
        // kept for TearDown to put back.
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_TransformLog.clear();
    }
    // Deletes the objects while the fixture's table is still installed, because taking a child out
    // of its father sends messages. The table goes back before the fixture ends, or the global
    // pointer would lead into a destroyed member.
    void TearDown() override
    {
        // Children were made after their fathers: deleting backwards takes each out of a live tree.
        for (size_t i = m_Objects.size(); i-- > 0;)
            ObjectTestSupport::DeleteGameObjectWithComponents(m_Objects[i]);
        // Runs in creation order, unlike the loop above, so a loose father can go before its
        // children.
        for (Transform* t : m_Loose)
            Object::Delete(t);
        SetMessageDispatchTable(m_Previous);
        Transform::CleanupClass();
        GameObject::CleanupClass();
    }

    // Makes an active game object with a transform and, unless told otherwise, a listener. A
    // father has to be made before its child, since TearDown relies on that order. Each call
    // empties the log, so entries a test still needs must be checked before the next Make.
    Transform* Make(const char* name, Transform* father = nullptr, bool listener = true)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        Transform* t = Object::Produce<Transform>();
        go->AddComponentInternal(t);
        if (listener)
            go->AddComponentInternal(Object::Produce<TfTestListener>());
        go->Activate();
        m_Objects.push_back(go);
        // Keeping the local values leaves a new child at position zero, identity rotation and
        // scale one, whatever its father's pose.
        if (father != nullptr)
            t->SetParent(father, kSetParentKeepLocal);
        s_TransformLog.clear();
        return t;
    }
    // A transform without a game object, as loaded data is before it wakes. It gets storage only
    // when a test calls EnsureHierarchy or AwakeFromLoad.
    Transform* MakeLoose()
    {
        Transform* t = Object::Produce<Transform>();
        m_Loose.push_back(t);
        return t;
    }

    // In creation order, which TearDown walks backwards.
    std::vector<GameObject*> m_Objects;
    std::vector<Transform*> m_Loose;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
};
} // namespace

// A transform counts as a receiver only while the messages its game object supports include the
// bit of kTransformChanged.
TEST_F(TransformTest, ReceiverBitFollowsTheMaskBitOfTheTransformChangedMessage)
{
    Transform* heard = Make("Heard");
    Transform* silent = Make("Silent", nullptr, false);
    // With a bit of zero the mask test below could not tell a receiver from any other transform.
    ASSERT_NE(0u, kTransformChanged.GetMaskBit());
    EXPECT_TRUE(TransformHierarchy::IsReceiver(heard->GetHierarchy(), heard->GetSlot()));
    EXPECT_FALSE(TransformHierarchy::IsReceiver(silent->GetHierarchy(), silent->GetSlot()));
    EXPECT_NE(0u, heard->GetGameObject().GetSupportedMessages() & kTransformChanged.GetMaskBit());

    heard->SetLocalPosition(Vector3f(1, 0, 0));
    silent->SetLocalPosition(Vector3f(1, 0, 0));
    // Both transforms moved, but only the one with a listener left an entry.
    EXPECT_EQ(std::vector<std::string>{"Heard:OnTransformChanged:0x1"}, s_TransformLog);

    // A mask without the bit clears the receiver.
    heard->SupportedMessagesDidChange(0);
    heard->SetLocalPosition(Vector3f(2, 0, 0));
    // The log was not cleared, so a count of one is the first move alone. The listener is still
    // attached; only the receiver bit is gone.
    EXPECT_EQ(1u, s_TransformLog.size());
}

// Runs each setter on a fresh transform and checks the three stored values along with the message.
// A call that leaves the value as it was sends nothing.
TEST_F(TransformTest, LocalSettersStoreNormaliseAndNotifyOnlyOnChange)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*set)(Transform&);
        Vector3f position;
        Quaternionf rotation;
        Vector3f scale;
        // Null means that no message may be sent.
        const char* message;
    };
    // Expected part of the normalised rotation: (0, 0, 3, 3) has length 3 * sqrt(2), and 3 divided
    // by that is sqrt(0.5).
    const float h = std::sqrt(0.5f);
    // A zero rotation becomes the identity, which the transform already has, so it is silent.
    // Setting the whole TRS reports 0x3 even when only the position differs. A changed scale adds
    // 0x8 to that, which gives 0xb.
    const Case cases[] = {
        {"position", [](Transform& t) { t.SetLocalPosition(Vector3f(1, 2, 3)); }, Vector3f(1, 2, 3),
         Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1), "T:OnTransformChanged:0x1"},
        {"same position", [](Transform& t) { t.SetLocalPosition(Vector3f(0, 0, 0)); }, Vector3f(0, 0, 0),
         Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1), nullptr},
        {"zero rotation", [](Transform& t) { t.SetLocalRotation(Quaternionf(0, 0, 0, 0)); }, Vector3f(0, 0, 0),
         Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1), nullptr},
        {"unnormalised rotation", [](Transform& t) { t.SetLocalRotation(Quaternionf(0, 0, 3, 3)); }, Vector3f(0, 0, 0),
         Quaternionf(0, 0, h, h), Vector3f(1, 1, 1), "T:OnTransformChanged:0x2"},
        {"scale", [](Transform& t) { t.SetLocalScale(Vector3f(2, 2, 2)); }, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1),
         Vector3f(2, 2, 2), "T:OnTransformChanged:0xb"},
        {"TRS without scale change",
         [](Transform& t) { t.SetLocalTRS(Vector3f(0, 1, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1)); },
         Vector3f(0, 1, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1), "T:OnTransformChanged:0x3"},
        {"TRS with scale change",
         [](Transform& t) { t.SetLocalTRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 3, 1)); },
         Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 3, 1), "T:OnTransformChanged:0xb"},
        {"unchanged TRS",
         [](Transform& t) { t.SetLocalTRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1)); },
         Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new transform per case starts from the default values, and Make empties the log of the
        // case before.
        Transform* t = Make("T");
        c.set(*t);
        ExpectTransformNear(c.position, t->GetLocalPosition());
        ExpectTransformNear(c.rotation, t->GetLocalRotation());
        ExpectTransformNear(c.scale, t->GetLocalScale());
        if (c.message != nullptr)
            EXPECT_EQ(std::vector<std::string>{c.message}, s_TransformLog);
        else
            EXPECT_TRUE(s_TransformLog.empty());
    }
}

// Follows one system interested in position changes through a write of the same value and then a
// real change. The first must leave neither a changed bit on the slot nor the hierarchy in the
// queue.
TEST_F(TransformTest, UnchangedValueNeitherMarksNorQueues)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    ASSERT_NE(nullptr, dispatch);
    int system = dispatch->AddSystem(kTransformChangeKindPosition);
    ASSERT_NE(-1, system);
    Transform* t = Make("T");
    dispatch->SetSlotInterest(t->GetHierarchy(), t->GetSlot(), system, true);
    // Setting up the transform can leave changes behind. Consuming them, leaving the queue and
    // zeroing the mask give the checks below a known start.
    dispatch->ConsumeChanges(~0ull);
    dispatch->RemoveFromQueue(t->GetHierarchy());
    t->GetHierarchy()->m_CombinedChangedMask = 0;

    // The value a new transform already has.
    t->SetLocalPosition(Vector3f(0, 0, 0));
    EXPECT_EQ(-1, t->GetHierarchy()->m_QueueIndex);
    EXPECT_EQ(0u, t->GetHierarchy()->m_ChangedSystems[t->GetSlot()] & (1ull << system));

    // The counterpart: the same interest and the same checks react to a real change, so the
    // silence above does not come from a missing registration.
    t->SetLocalPosition(Vector3f(0, 0, 5));
    EXPECT_NE(-1, t->GetHierarchy()->m_QueueIndex);
    EXPECT_NE(0u, t->GetHierarchy()->m_ChangedSystems[t->GetSlot()] & (1ull << system));
    // The dispatch is not owned by the fixture, so the queue entry and the system are taken out
    // again.
    dispatch->ConsumeChanges(~0ull);
    dispatch->RemoveFromQueue(t->GetHierarchy());
    dispatch->RemoveSystem(system);
}

// A change travels down the tree in one pass, and a descendant's flags are worked out from its
// father's result and its own pending change.
TEST_F(TransformTest, DescendantsInheritTheirFathersChangeFlags)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    Transform* grandchild = Make("Grand", child);

    // A half turn about y. The root reports 0x2; the child takes that, adds 0x1 because a turned
    // father moves it, and 0x10 for a change that came by its parent: 0x13. The grandchild gets
    // the same from the child.
    root->SetLocalRotation(Quaternionf(0, 1, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"Root:OnTransformChanged:0x2", "Child:OnTransformChanged:0x13",
                                        "Grand:OnTransformChanged:0x13"}),
              s_TransformLog);

    // A pending change of its own: its bits, the father's and position, without "by parent".
    s_TransformLog.clear();
    // Stores the scale and marks the slot but sends nothing, so the change waits for the next
    // pass.
    child->SetLocalScaleNoNotify(Vector3f(2, 2, 2));
    EXPECT_TRUE(s_TransformLog.empty());
    root->SetLocalPosition(Vector3f(1, 0, 0));
    // The child joins its own 0x8 with the root's 0x1 to 0x9. The grandchild has no change of its
    // own, so it takes 0x9 and adds 0x10, which makes 0x19.
    EXPECT_EQ((std::vector<std::string>{"Root:OnTransformChanged:0x1", "Child:OnTransformChanged:0x9",
                                        "Grand:OnTransformChanged:0x19"}),
              s_TransformLog);
    (void)grandchild;
}

// A flush finds the topmost changed transforms below its argument and sends from each of them
// downwards, so an unchanged root and an unchanged branch stay silent.
TEST_F(TransformTest, FlushPendingChangesSendsPerChangedSubtreeWithForwardedFlags)
{
    Transform* root = Make("Root");
    Transform* a = Make("A", root);
    Transform* a1 = Make("A1", a);
    Transform* b = Make("B", root);
    Make("B1", b);

    // The scale leaves 0x8 pending on A and the position leaves 0x1 on A1. With the forwarded
    // 0x40, A reports 0x48, and A1 reports its own bit plus A's, 0x49. The position flag passed by
    // the caller is not in A's result.
    a->SetLocalScaleNoNotify(Vector3f(3, 3, 3));
    a1->SetLocalPositionNoNotify(Vector3f(0, 1, 0));
    EXPECT_TRUE(s_TransformLog.empty());
    Transform::FlushPendingChanges(*root, kTransformChangedAnimatePhysics | kTransformChangedPosition);
    // Only the 0x3C0 part of the caller's flags is forwarded; B's subtree had nothing pending.
    EXPECT_EQ((std::vector<std::string>{"A:OnTransformChanged:0x48", "A1:OnTransformChanged:0x49"}), s_TransformLog);

    s_TransformLog.clear();
    Transform::FlushPendingChanges(*root, 0);
    EXPECT_TRUE(s_TransformLog.empty()) << "change bytes are cleared once sent";
}

// Moves a subtree of two below another root and back out, checking links, storage and messages
// each time.
TEST_F(TransformTest, SetParentKeepingLocalValuesMergesHierarchiesAndSendsStructureMessages)
{
    Transform* a = Make("A");
    Transform* b = Make("B");
    Transform* c = Make("C", b);
    // Gives the child a value that has to survive the copy into the other hierarchy. Its message
    // is cleared before the move.
    c->SetLocalPosition(Vector3f(1, 2, 3));
    s_TransformLog.clear();

    ASSERT_TRUE(b->SetParent(a, kSetParentKeepLocal));
    EXPECT_EQ(a, b->GetParent());
    EXPECT_EQ(a->GetHierarchy(), b->GetHierarchy());
    EXPECT_EQ(a->GetHierarchy(), c->GetHierarchy());
    // A's one slot and the two of B's subtree now share one hierarchy.
    EXPECT_EQ(3u, a->GetHierarchy()->GetUsedCount());
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(a->GetHierarchy()));
    ExpectTransformNear(Vector3f(1, 2, 3), c->GetLocalPosition());
    // The subtree hears that its parent is about to change, then the change flags, then that the
    // parent has changed; the new father comes last. B's 0x8b is 0xb with 0x80, and C adds 0x10
    // for a change by its parent.
    EXPECT_EQ((std::vector<std::string>{"B:OnBeforeTransformParentChanged", "C:OnBeforeTransformParentChanged",
                                        "B:OnTransformChanged:0x8b", "C:OnTransformChanged:0x9b",
                                        "B:OnTransformParentChanged", "C:OnTransformParentChanged",
                                        "A:OnTransformChildrenChanged"}),
              s_TransformLog);

    // Back to a root: a hierarchy of exactly the subtree, and the old father is told.
    s_TransformLog.clear();
    ASSERT_TRUE(b->SetParent(nullptr, kSetParentKeepLocal));
    EXPECT_EQ(nullptr, b->GetParent());
    EXPECT_EQ(0u, a->GetChildCount());
    // The checks below would mean nothing if both still shared one hierarchy.
    ASSERT_NE(a->GetHierarchy(), b->GetHierarchy());
    // Room for B and C and no more, with B as the root in slot 0.
    EXPECT_EQ(2u, b->GetHierarchy()->m_Capacity);
    EXPECT_EQ(0, b->GetSlot());
    EXPECT_EQ(b->GetHierarchy(), c->GetHierarchy());
    EXPECT_EQ(1u, a->GetHierarchy()->GetUsedCount());
    EXPECT_EQ("A:OnTransformChildrenChanged", s_TransformLog.back());
}

// Covers the calls that must change nothing. A refusal returns false and leaves father, slots and
// log as they were.
TEST_F(TransformTest, SetParentRefusals)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    Transform* grand = Make("Grand", child);
    Transform* other = Make("Other");

    // Asking for the father it already has is a success, not a refusal.
    EXPECT_TRUE(child->SetParent(root));
    EXPECT_TRUE(s_TransformLog.empty()) << "the current father changes nothing";
    // Either move would make a loop: the grandchild is below the root, and a transform cannot be
    // its own father.
    EXPECT_FALSE(root->SetParent(grand));
    EXPECT_FALSE(root->SetParent(root));
    EXPECT_TRUE(s_TransformLog.empty());
    EXPECT_EQ(nullptr, root->GetParent());

    // A game object on its way out takes no new children, though its transform is still there.
    other->GetGameObject().MarkBeingDestroyed();
    EXPECT_FALSE(child->SetParent(other));
    EXPECT_EQ(root, child->GetParent());
    EXPECT_TRUE(s_TransformLog.empty());
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(root->GetHierarchy()));
}

// Keeping the world pose means new local values. The numbers are worked out by hand first, and
// then the world matrices before and after are compared as a check that does not depend on them.
TEST_F(TransformTest, SetParentKeepsTheWorldPose)
{
    // Father at (1, 2, 3), turned 90 degrees about y, scaled by 2; the child stands at world
    // (5, 0, 0) unrotated. By hand: (5,0,0) - (1,2,3) = (4,-2,-3); turning back by 90 degrees
    // about y maps (x, y, z) to (-z, y, x): (3, -2, 4); halved: (1.5, -1, 2).
    Transform* father = Make("Father");
    const float h = std::sqrt(0.5f);
    father->SetLocalTRS(Vector3f(1, 2, 3), Quaternionf(0, h, 0, h), Vector3f(2, 2, 2));
    Transform* child = Make("Child");
    child->SetLocalPosition(Vector3f(5, 0, 0));
    Matrix4x4f before;
    // Taken while the child is still a root, so it holds the pose that has to be kept.
    TransformHierarchy::CalculateLocalToWorldMatrix(child->GetHierarchy(), child->GetSlot(), before);

    ASSERT_TRUE(child->SetParent(father, kSetParentWorldPositionStays));
    ExpectTransformNear(Vector3f(1.5f, -1.0f, 2.0f), child->GetLocalPosition());
    // The inverse of the father's rotation, because the child had none of its own in the world.
    ExpectTransformNear(Quaternionf(0, -h, 0, h), child->GetLocalRotation());
    // The father's scale of 2 times 0.5 gives the world scale of 1 back. The factor is the same on
    // each axis, so no shear can arise.
    ExpectTransformNear(Vector3f(0.5f, 0.5f, 0.5f), child->GetLocalScale());
    Matrix4x4f after;
    TransformHierarchy::CalculateLocalToWorldMatrix(child->GetHierarchy(), child->GetSlot(), after);
    EXPECT_TRUE(CompareApproximately(before, after, 1e-5f));
}

// The depth-first chain has to follow the children list, so changing a sibling index moves the
// whole subtree in the chain.
TEST_F(TransformTest, SiblingOrderMovesSlotsWithTheChildren)
{
    Transform* p = Make("P");
    Transform* a = Make("A", p);
    Transform* b = Make("B", p);
    Transform* c = Make("C", p);
    Make("C1", c);
    EXPECT_EQ((std::vector<std::string>{"P", "A", "B", "C", "C1"}), SlotOrder(p->GetHierarchy()));

    a->SetAsFirstSibling();
    EXPECT_TRUE(s_TransformLog.empty()) << "the first child is already first";

    // C takes C1 along, so both end up in front of A in the chain.
    c->SetAsFirstSibling();
    EXPECT_EQ(0, c->GetSiblingIndex());
    EXPECT_EQ(c, p->GetChild(0));
    EXPECT_EQ((std::vector<std::string>{"P", "C", "C1", "A", "B"}), SlotOrder(p->GetHierarchy()));
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(p->GetHierarchy()));
    // The moved child reports 0x200. C1 gets it from its father with 0x1 and 0x10 added, so 0x211.
    // A and B shifted by an index but are not told.
    EXPECT_EQ((std::vector<std::string>{"C:OnTransformChanged:0x200", "C1:OnTransformChanged:0x211",
                                        "P:OnTransformChildrenChanged"}),
              s_TransformLog);

    // Past the end means last; the slots follow the last sibling's subtree.
    a->SetSiblingIndex(99);
    // There are three children, so 99 is cut to the last index, 2.
    EXPECT_EQ(2, a->GetSiblingIndex());
    EXPECT_EQ((std::vector<std::string>{"P", "C", "C1", "B", "A"}), SlotOrder(p->GetHierarchy()));
    // The children are C, B, A at this point. B goes in front of C, and C1 stays right behind C.
    b->SetSiblingIndex(0, false);
    EXPECT_EQ((std::vector<std::string>{"P", "B", "C", "C1", "A"}), SlotOrder(p->GetHierarchy()));
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(p->GetHierarchy()));
}

// The tree has two children named "a", and only the second has a "b", so a search that stops at
// the first matching name would miss it.
TEST_F(TransformTest, FindFollowsRelativePaths)
{
    Transform* root = Make("Root");
    Transform* a1 = Make("a", root);
    Make("x", a1);
    Transform* a2 = Make("a", root);
    Transform* b = Make("b", a2);
    Transform* ab = Make("ab", root);

    struct Case
    {
        Transform* from;
        const char* path;
        Transform* expected;
    };
    // The path "a/b" has to go on to the second "a", while "a" alone gives the first. "ab" must
    // not match "a" by its beginning, a closing slash is accepted, and going up from a root gives
    // null.
    const Case cases[] = {
        {root, "", root},    {root, "..", nullptr}, {root, "../a", nullptr}, {root, "a/b", b},
        {root, "a", a1},     {root, "ab", ab},      {root, "a/b/..", a2},    {b, "..", a2},
        {b, "../../ab", ab}, {root, "b", nullptr},  {root, "a/", a1},        {root, "nope/b", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.from->Find(c.path)) << c.path;

    // The path leaves out the transform it is relative to, so Find takes it back from there. With
    // null it starts at the root's own name, and a transform relative to itself has an empty path.
    EXPECT_EQ("a/b", std::string(Transform::CalculateTransformPath(b, root).c_str()));
    EXPECT_EQ("Root/a/b", std::string(Transform::CalculateTransformPath(b, nullptr).c_str()));
    EXPECT_EQ("", std::string(Transform::CalculateTransformPath(b, b).c_str()));

    // Turning off the second "a" makes its child "b" inactive in the hierarchy as well.
    a2->GetGameObject().SetActive(false);
    EXPECT_EQ(nullptr, root->Find("a/b", true)) << "active-only skips the inactive match";
    EXPECT_EQ(b, root->Find("a/b", false));
}

// Find calls itself for each step of a path, so a very long path has to end in null instead of
// using up the stack.
TEST_F(TransformTest, FindGivesNullPastTheRecursionLimit)
{
    Transform* root = Make("r");
    Transform* x = Make("x", root);
    // Each repeat goes up to the root and down to x again, so a search that succeeds ends at x,
    // where it began.
    auto path = [](int repeats)
    {
        std::string p;
        for (int i = 0; i < repeats; ++i)
            p += "../x/";
        return p;
    };
    // Each "../x/" costs two nested calls.
    EXPECT_EQ(x, x->Find(path(900).c_str()));
    // 900 repeats make about 1800 nested calls and pass; 1100 make about 2200 and are refused. The
    // limit lies between the two.
    EXPECT_EQ(nullptr, x->Find(path(1100).c_str()));
    EXPECT_EQ(x, x->Find(path(3).c_str())) << "the counter unwinds after a refusal";
}

// The same chain of names exists twice, once from a root and once below Holder, to tell paths with
// a leading slash from those without.
TEST_F(TransformTest, FindActiveTransformByPathMatchesGameObjectNames)
{
    Transform* root = Make("Root");
    Transform* child = Make("child", root);
    Transform* holder = Make("Holder");
    Transform* inner = Make("Root", holder);
    Transform* innerChild = Make("child", inner);
    (void)innerChild;

    EXPECT_EQ(root, FindActiveTransformByPath("/Root"));
    // Names must match whole: "Roo" is only the beginning of a name, and the "RootX" in the next
    // path only starts with one.
    EXPECT_EQ(nullptr, FindActiveTransformByPath("Roo"));
    EXPECT_EQ(nullptr, FindActiveTransformByPath("RootX/child"));
    EXPECT_EQ(nullptr, FindActiveTransformByPath("/"));
    // The child exists, but it is not a root, and a leading slash asks for one.
    EXPECT_EQ(nullptr, FindActiveTransformByPath("/child"));
    // Find also takes a rooted path. Read as a relative one it would fail, since Root has no child
    // named Root.
    EXPECT_EQ(child, root->Find("/Root/child"));

    Transform* found = FindActiveTransformByPath("Root/child");
    // Both chains fit, and the test accepts either because it does not rely on the order of the
    // search.
    EXPECT_TRUE(found == child || found == innerChild);
    root->GetGameObject().SetActive(false);
    EXPECT_EQ(innerChild, FindActiveTransformByPath("Root/child")) << "a nested object named Root matches too";
    EXPECT_EQ(nullptr, FindActiveTransformByPath("/Root/child")) << "but only roots match a rooted path";
}

// Detaching takes the whole subtree out of the storage, not just the transform passed in, and
// leaves the rest as one valid chain.
TEST_F(TransformTest, DetachForDestroyFreesTheSubtreeSlots)
{
    Transform* root = Make("Root");
    Transform* a = Make("A", root);
    Transform* a1 = Make("A1", a);
    Transform* b = Make("B", root);

    Transform::DetachForDestroy(*a);
    EXPECT_EQ(1u, root->GetChildCount());
    EXPECT_EQ(b, root->GetChild(0));
    // Four slots were in use; A and A1 gave up theirs.
    EXPECT_EQ(2u, root->GetHierarchy()->GetUsedCount());
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(root->GetHierarchy()));
    EXPECT_EQ((std::vector<std::string>{"Root", "B"}), SlotOrder(root->GetHierarchy()));
    EXPECT_EQ(nullptr, a->GetHierarchy());
    EXPECT_EQ(nullptr, a1->GetHierarchy());
    // Only the father that lost a child is told; the detached transforms get no message.
    EXPECT_EQ(std::vector<std::string>{"Root:OnTransformChildrenChanged"}, s_TransformLog);

    // Changes to what is left still reach only the live slots.
    s_TransformLog.clear();
    root->SetLocalPosition(Vector3f(0, 0, 1));
    // B reports the root's 0x1 with 0x10 for a change by its parent.
    EXPECT_EQ((std::vector<std::string>{"Root:OnTransformChanged:0x1", "B:OnTransformChanged:0x11"}), s_TransformLog);
}

// Deletes the components one by one instead of through the test helper, so the transform's own
// deletion has to take it out of its father.
TEST_F(TransformTest, DeletingAChildOnItsOwnLeavesTheTreeConsistent)
{
    Transform* root = Make("Root");
    Transform* a = Make("A", root);
    Make("B", root);
    GameObject* go = &a->GetGameObject();
    // Backwards, because an erase shifts the later components down by one. It also deletes the
    // listener before the transform, which was added first.
    for (size_t c = go->GetComponentCount(); c-- > 0;)
    {
        Virel::Component* component = &go->GetComponentAtIndex(c);
        // Taken from the list before the delete, so the game object holds no pointer to a deleted
        // component when TearDown gets to it.
        go->GetComponentListInternal().erase(go->GetComponentListInternal().begin() + c);
        Object::Delete(component);
    }
    EXPECT_EQ(1u, root->GetChildCount());
    EXPECT_EQ((std::vector<std::string>{"Root", "B"}), SlotOrder(root->GetHierarchy()));
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(root->GetHierarchy()));
}

// The children of a deleted transform become roots without storage, and the storage they get later
// must hold the values last set and not the defaults.
TEST_F(TransformTest, TransformsThatOutliveTheirFatherKeepTheValuesSetAtRunTime)
{
    // Root -> A -> (A1, A2), Root -> B; the deleted transform goes on its own (its game object
    // and its children stay), as when a component is destroyed alone.
    struct Case
    {
        const char* deleted;
        // The direct children of the deleted transform, each of which becomes the root of its own
        // tree.
        std::vector<const char*> survivingRoots;
    };
    const Case cases[] = {
        {"Root", {"A", "B"}},
        {"A", {"A1", "A2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.deleted);
        Transform* root = Make("Root");
        Transform* a = Make("A", root);
        Transform* a1 = Make("A1", a);
        Transform* a2 = Make("A2", a);
        Transform* b = Make("B", root);
        std::vector<Transform*> all = {root, a, a1, a2, b};
        for (size_t i = 0; i < all.size(); ++i)
        {
            // Numbers the transforms from 1, so each has its own values. A, the second, gets
            // position (2, 4, -2) and scale (2, 1, 2).
            const float f = static_cast<float>(i + 1);
            all[i]->SetLocalTRS(Vector3f(f, 2 * f, -f), NormalizeTransformRotation(Quaternionf(0, f, 0, 1)),
                                Vector3f(f, 1, 2));
        }
        // Keeps the creation order after the deleted transform leaves the other list, so valuesOf
        // still finds the number that each value was made from.
        const std::vector<Transform*> made = all;
        auto valuesOf = [&made](Transform* t)
        {
            const float f = static_cast<float>(std::find(made.begin(), made.end(), t) - made.begin() + 1);
            return std::make_tuple(Vector3f(f, 2 * f, -f), NormalizeTransformRotation(Quaternionf(0, f, 0, 1)),
                                   Vector3f(f, 1, 2));
        };

        Transform* deleted = nullptr;
        // Searches this case's list only, since objects of the earlier case with the same names
        // live until TearDown.
        for (Transform* t : all)
            if (std::string(t->GetName()) == c.deleted)
                deleted = t;
        ASSERT_NE(nullptr, deleted);
        GameObject& go = deleted->GetGameObject();
        // Leaves the game object alive but without its transform, so TearDown does not delete the
        // transform again.
        go.GetComponentListInternal().erase(go.GetComponentListInternal().begin() + go.IndexOfComponent(deleted));
        Object::Delete(deleted);
        all.erase(std::find(all.begin(), all.end(), deleted));

        std::vector<Transform*> survivors;
        for (const char* name : c.survivingRoots)
            for (Transform* t : all)
                if (std::string(t->GetName()) == name)
                    survivors.push_back(t);
        ASSERT_EQ(c.survivingRoots.size(), survivors.size());
        for (Transform* t : survivors)
        {
            EXPECT_EQ(nullptr, t->GetParent()) << t->GetName();
            // Storage does not come back by itself; the survivors stay without it until
            // EnsureHierarchy below.
            EXPECT_EQ(nullptr, t->GetHierarchy()) << t->GetName();
        }
        // Storage is rebuilt from the serialized fields, which hold what was set at run time.
        for (Transform* t : survivors)
            t->EnsureHierarchy();
        // Includes the children of survivors, which get storage with their root, and transforms
        // the deletion did not touch.
        for (Transform* t : all)
        {
            SCOPED_TRACE(t->GetName());
            ASSERT_NE(nullptr, t->GetHierarchy());
            EXPECT_TRUE(TransformHierarchy::CheckConsistency(t->GetHierarchy()));
            const auto expected = valuesOf(t);
            ExpectTransformNear(std::get<0>(expected), t->GetLocalPosition());
            ExpectTransformNear(std::get<1>(expected), t->GetLocalRotation());
            ExpectTransformNear(std::get<2>(expected), t->GetLocalScale());
        }
        // When Root was the one deleted, its pointer must not be used any more.
        if (deleted != root)
        {
            EXPECT_EQ((std::vector<std::string>{"Root", "B"}), SlotOrder(root->GetHierarchy()));
        }
    }
}

// Releasing the storage through one transform releases it for the whole tree. The values go to the
// serialized fields, and the links between the transforms stay.
TEST_F(TransformTest, ReleaseHierarchyKeepsEveryValueInTheSerializedFields)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    root->SetLocalPosition(Vector3f(1, 2, 3));
    child->SetLocalScale(Vector3f(4, 5, 6));
    child->SetLocalRotation(NormalizeTransformRotation(Quaternionf(1, 0, 0, 1)));

    // Called on the child on purpose: the root must lose its slot as well.
    child->ReleaseHierarchy();
    for (Transform* t : {root, child})
    {
        EXPECT_EQ(nullptr, t->GetHierarchy());
        EXPECT_EQ(-1, t->GetSlot());
    }
    ExpectTransformNear(Vector3f(1, 2, 3), root->GetSerializedPosition());
    ExpectTransformNear(Vector3f(4, 5, 6), child->GetSerializedScale());
    ExpectTransformNear(NormalizeTransformRotation(Quaternionf(1, 0, 0, 1)), child->GetSerializedRotation());
    EXPECT_EQ(root, child->GetParent());

    root->ReleaseHierarchy(); // nothing without storage
    // Also called on the child, and the root gets its storage back too, because a tree is built
    // from its root.
    child->EnsureHierarchy();
    ASSERT_NE(nullptr, root->GetHierarchy());
    EXPECT_EQ(root->GetHierarchy(), child->GetHierarchy());
    ExpectTransformNear(Vector3f(4, 5, 6), child->GetLocalScale());
}

// The survivor comes with storage of its own, so the merge has to bring its slot into the loser's
// tree without taking over the loser's values.
TEST_F(TransformTest, AMergedTransformWithStorageKeepsItsOwnValuesInTheLosersPlace)
{
    Transform* root = Make("Root");
    Transform* loser = Make("Child", root);
    Transform* survivor = MakeLoose();
    survivor->EnsureHierarchy();
    survivor->SetLocalPosition(Vector3f(7, 8, 9));

    // Goes through the hook table and not through a method of the transform.
    GetTransformComponentHooks().mergeInto(survivor, loser, false);
    ASSERT_EQ(root->GetHierarchy(), survivor->GetHierarchy());
    EXPECT_EQ(root, survivor->GetParent());
    // The loser must give up its slot, or two transforms would stand in the same place.
    EXPECT_EQ(nullptr, loser->GetHierarchy());
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(root->GetHierarchy()));
    ExpectTransformNear(Vector3f(7, 8, 9), survivor->GetLocalPosition());
}

// Writes broken links and values straight into the fields, past SetParent, and expects one call to
// repair them with one warning for each kind of fault.
TEST_F(TransformTest, CheckConsistencyRepairsLoadedData)
{
    Transform* father = MakeLoose();
    Transform* child = MakeLoose();
    Transform* stranger = MakeLoose();
    Transform* strangersFather = MakeLoose();
    child->SetFatherInternal(father);
    stranger->SetFatherInternal(strangersFather);
    // The list ends up as child, null, child, stranger, child. Only the first entry is sound, so
    // one child remains.
    father->GetChildrenInternal().push_back(child);
    father->GetChildrenInternal().push_back(nullptr);
    father->GetChildrenInternal().push_back(child);
    father->GetChildrenInternal().push_back(stranger);
    father->GetChildrenInternal().push_back(child);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The infinite y and the NaN scale are each replaced by 0 while the sound components stay. The
    // rotation (0, 0, 0, 2) only needs normalising.
    father->SetSerializedTRS(Vector3f(1, std::numeric_limits<float>::infinity(), 3), Quaternionf(0, 0, 0, 2),
                             Vector3f(nan, 1, 1));

    ConsoleCapture capture;
    father->CheckConsistency();
    ASSERT_EQ(1u, father->GetChildCount());
    EXPECT_EQ(child, father->GetChild(0));
    EXPECT_EQ(1, capture.Count("lists a child that could not be loaded; the entry is dropped from the list."));
    EXPECT_EQ(1, capture.Count("lists a child whose father is another transform; the child is dropped from the list."));
    // Two entries are surplus, yet there is one warning, because it counts the kind of repair and
    // not the entries.
    EXPECT_EQ(1, capture.Count("lists the same child more than once; the repeated entries are dropped."));
    ExpectTransformNear(Vector3f(1, 0, 3), father->GetSerializedPosition());
    ExpectTransformNear(Vector3f(0, 1, 1), father->GetSerializedScale());
    ExpectTransformNear(Quaternionf(0, 0, 0, 1), father->GetSerializedRotation());

    // A child whose father does not list it is added; a zero rotation becomes the identity.
    Transform* orphan = MakeLoose();
    orphan->SetFatherInternal(father);
    orphan->SetSerializedTRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 0), Vector3f(1, 1, 1));
    orphan->CheckConsistency();
    EXPECT_EQ(2u, father->GetChildCount());
    ExpectTransformNear(Quaternionf(0, 0, 0, 1), orphan->GetSerializedRotation());

    // The links were set by hand, so they are taken apart by hand and each transform can be
    // deleted on its own.
    for (Transform* t : {father, child, stranger, strangersFather, orphan})
    {
        t->GetChildrenInternal().clear();
        t->SetFatherInternal(nullptr);
    }
}

TEST_F(TransformTest, ARepairedReadListWarnsOncePerKindOfRepair)
{
    // The check of the links read and the consistency check repair a list the same way: a fault
    // the first one repaired is not told again by the second. Everything here comes from reads.
    Transform* father = MakeLoose();
    Transform* child = MakeLoose();
    Transform* stranger = MakeLoose();
    Transform* strangersFather = MakeLoose();
    // Sends the links through Transfer, the way a load does. The id 0 stands for no object.
    auto read = [](Transform* t, Transform* readFather, std::vector<Transform*> readChildren)
    {
        ReadingTransfer transfer;
        transfer.fatherId = readFather != nullptr ? readFather->GetInstanceID() : 0;
        for (Transform* c : readChildren)
            transfer.childIds.push_back(c != nullptr ? c->GetInstanceID() : 0);
        t->Transfer(transfer);
    };
    read(child, father, {});
    read(stranger, strangersFather, {});
    read(strangersFather, nullptr, {stranger});
    // The same faults as a hand-written list would have: a child listed three times, a null and a
    // child of another father.
    read(father, nullptr, {child, child, nullptr, stranger, child});

    ConsoleCapture capture;
    father->CheckConsistency();
    ASSERT_EQ(1u, father->GetChildCount());
    EXPECT_EQ(child, father->GetChild(0));
    EXPECT_EQ(1, capture.Count("lists the same child more than once"));
    EXPECT_EQ(1, capture.Count("lists a child whose father is another transform"));
    EXPECT_EQ(1, capture.Count("lists a child that could not be loaded"));
    // The total rules out a second warning in other words, which the three counts above would
    // miss.
    EXPECT_EQ(3u, capture.Size()) << capture.Text();
    // The other ends were consistent all along.
    for (Transform* t : {child, stranger, strangersFather})
        t->CheckConsistency();
    EXPECT_EQ(3u, capture.Size()) << capture.Text();
    EXPECT_EQ(father, child->GetParent());
    EXPECT_EQ(stranger, strangersFather->GetChild(0));
}

// The order and the names of the fields are the stored format, so they are compared exactly.
TEST_F(TransformTest, TransferVisitsTheStoredFieldsInOrder)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    root->SetLocalPosition(Vector3f(4, 5, 6));

    RecordingTransfer all;
    root->Transfer(all);
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_LocalRotation", "m_LocalPosition", "m_LocalScale",
                                        "m_Children", "m_Father"}),
              all.names);
    // Position and scale, in that order; the rotation is recorded by name only.
    ASSERT_EQ(2u, all.vectors.size());
    // The slot's values are what is saved.
    ExpectTransformNear(Vector3f(4, 5, 6), all.vectors[0]);

    RecordingTransfer noLinks;
    // Leaves out the game object, the children and the father, so only the three local values are
    // visited.
    noLinks.flags = kTransferNoComponentLinks;
    child->Transfer(noLinks);
    EXPECT_EQ((std::vector<std::string>{"m_LocalRotation", "m_LocalPosition", "m_LocalScale"}), noLinks.names);

    // Reading: references that are no transform become null.
    Transform* loaded = MakeLoose();
    ReadingTransfer read;
    // The first id belongs to a game object, so the entry turns to null but keeps its place in the
    // list.
    read.childIds = {root->GetGameObject().GetInstanceID(), child->GetInstanceID()};
    read.fatherId = root->GetInstanceID();
    loaded->Transfer(read);
    ASSERT_EQ(2u, loaded->GetChildCount());
    EXPECT_EQ(nullptr, loaded->GetChild(0));
    EXPECT_EQ(child, loaded->GetChild(1));
    EXPECT_EQ(root, loaded->GetParent());
    // These links have one end only: Root does not list the loaded transform, and Child still
    // names Root. They are removed so that deleting it does not reach into the live tree.
    loaded->GetChildrenInternal().clear();
    loaded->SetFatherInternal(nullptr);
}

// Links as a corrupt file can leave them: read with each transform's father and children
// taken apart. The after-load must leave only links whose two ends agree, with no loop, each
// transform in exactly one tree with storage, and one warning per repair.
struct ReadLinksCase
{
    const char* name;
    // Per transform: the father index (-1: none) and the listed children.
    std::vector<int> fathers;
    // Kept apart from the fathers, so that both sides can disagree, leave out an entry or repeat
    // one.
    std::vector<std::vector<int>> children;
    // The text of a warning and how often it must appear; an empty list means no console output.
    std::vector<std::pair<const char*, int>> warnings;
    // Every father read survives the repairs.
    bool fathersKept;
};

// Reads the links of each case, wakes the transforms and checks the forest that results, first by
// its warnings and then by rules that hold for any outcome.
TEST_F(TransformTest, AfterLoadRepairsReadLinksIntoOneForest)
{
    const char kLoop[] = "is its own ancestor through the links read; the link to its father is dropped.";
    const char kRepeated[] = "lists the same child more than once; the repeated entries are dropped.";
    const char kOtherFather[] = "lists a child whose father is another transform; the child is dropped from the list.";
    const char kNotListed[] = "names a father that does not list it as a child; the link to the father is dropped.";
    // A loop costs one link however long it is: in "loop above a tail", 0 leads into the loop of 1
    // and 2, and one dropped link opens it. In the chain, 1 names 0 without being listed and
    // becomes a root, while 2 stays below 1.
    const ReadLinksCase cases[] = {
        {"own father", {0}, {{0}}, {{kLoop, 1}}, false},
        {"two fathers of each other", {1, 0}, {{1}, {0}}, {{kLoop, 1}}, false},
        {"loop above a tail", {1, 2, 1}, {{}, {0, 2}, {1}}, {{kLoop, 1}}, false},
        {"child listed three times", {-1, 0}, {{1, 1, 1}, {}}, {{kRepeated, 1}}, true},
        {"child listed by two fathers", {-1, -1, 1}, {{2}, {2}, {}}, {{kOtherFather, 1}}, true},
        {"chain whose middle is not listed", {-1, 0, 1}, {{}, {2}, {}}, {{kNotListed, 1}}, false},
        {"consistent chain", {-1, 0, 1}, {{1}, {2}, {}}, {}, true},
    };
    for (const ReadLinksCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Transform*> t;
        // Made before any links are read, since a father or child can have a higher index than the
        // transform naming it.
        for (size_t i = 0; i < c.fathers.size(); ++i)
            t.push_back(MakeLoose());
        for (size_t i = 0; i < t.size(); ++i)
        {
            ReadingTransfer read;
            read.fatherId = c.fathers[i] >= 0 ? t[c.fathers[i]]->GetInstanceID() : 0;
            for (int child : c.children[i])
                read.childIds.push_back(t[child]->GetInstanceID());
            t[i]->Transfer(read);
        }

        ConsoleCapture capture;
        // Only after every read, so a transform that wakes can follow its links to fathers and
        // children that have theirs.
        for (Transform* transform : t)
            transform->AwakeFromLoad(kDefaultAwakeFromLoad);
        int expectedMessages = 0;
        for (const auto& warning : c.warnings)
        {
            EXPECT_EQ(warning.second, capture.Count(warning.first)) << capture.Text();
            expectedMessages += warning.second;
        }
        // Each output must be one of the expected warnings, so the sum has to match as well.
        EXPECT_EQ(static_cast<size_t>(expectedMessages), capture.Size()) << capture.Text();

        // The condition is part of the loop test, so cases that lose a father skip the loop
        // altogether.
        for (size_t i = 0; i < t.size() && c.fathersKept; ++i)
            EXPECT_EQ(c.fathers[i] >= 0 ? t[c.fathers[i]] : nullptr, t[i]->GetParent()) << "transform " << i;
        for (Transform* transform : t)
        {
            size_t depth = 0;
            // The bound on depth ends the walk if a loop is left. In a sound forest of n
            // transforms the deepest has n - 1 ancestors, which is why the check below asks for
            // less than n.
            for (Transform* a = transform->GetParent(); a != nullptr && depth <= t.size(); a = a->GetParent())
                ++depth;
            EXPECT_LT(depth, t.size());
            if (Transform* father = transform->GetParent())
            {
                const size_t at = father->FindChildIndex(transform);
                // FindChildIndex gives the child count when the child is not in the list. The loop
                // below makes sure it is not listed again.
                ASSERT_NE(father->GetChildCount(), at);
                for (size_t i = at + 1; i < father->GetChildCount(); ++i)
                    EXPECT_NE(transform, father->GetChild(i));
            }
            // The same agreement seen from the father's side.
            for (Transform* child : transform->GetChildren())
                EXPECT_EQ(transform, child->GetParent());
            ASSERT_NE(nullptr, transform->GetHierarchy());
            if (transform->GetParent() != nullptr)
            {
                EXPECT_EQ(transform->GetParent()->GetHierarchy(), transform->GetHierarchy());
            }
            EXPECT_TRUE(TransformHierarchy::CheckConsistency(transform->GetHierarchy()));
        }
    }
}

// The hook table lets game object code reach the tree through components, without the transform's
// own methods.
TEST_F(TransformTest, HooksReachTheTreeAndAddATransform)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    const TransformHooks* hooks = &GetTransformHooks();
    ASSERT_EQ(&GetTransformComponentHooks(), hooks);
    EXPECT_EQ(&root->GetGameObject(), hooks->getParentGameObject(child));
    EXPECT_EQ(1u, hooks->getChildCount(root));
    EXPECT_EQ(&child->GetGameObject(), hooks->getChildGameObject(root, 0));

    // Deactivating the father through the hierarchy reaches the child.
    root->GetGameObject().SetActive(false);
    EXPECT_FALSE(child->GetGameObject().IsActiveInHierarchy());

    GameObject* bare = Object::Produce<GameObject>();
    bare->SetName("Bare");
    // Handed to TearDown at once, because this object is not made by Make.
    m_Objects.push_back(bare);
    Virel::Component* added = hooks->addTransform(*bare);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(added, bare->GetTransformComponent());
    // The added transform has storage right away, with no call to EnsureHierarchy in between.
    EXPECT_NE(nullptr, static_cast<Transform*>(added)->GetHierarchy());
}

// Deactivating the father runs the child's Deactivate in the middle of the change, and the probe
// there tries to leave the tree.
TEST_F(TransformTest, SetParentIsRefusedWithAnErrorWhileTheFatherIsBeingDeactivated)
{
    Transform* father = Make("Father");
    Transform* child = Make("Child", father);
    TfTestReparentOnDeactivate* probe = Object::Produce<TfTestReparentOnDeactivate>();
    child->GetGameObject().AddComponentInternal(probe);

    ConsoleCapture capture;
    father->GetGameObject().SetActive(false);
    // Checked first: without the attempt, the result would only be its starting value.
    ASSERT_TRUE(probe->attempted);
    EXPECT_FALSE(probe->result);
    EXPECT_EQ(father, child->GetParent());
    EXPECT_EQ(1, capture.Count("Cannot change GameObject hierarchy while activating or deactivating the parent."));
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(father->GetHierarchy()));
}

TEST_F(TransformTest, ManyReceiversAreAllTold)
{
    // More receivers than the list keeps on the stack.
    Transform* root = Make("Root");
    // With the root this makes 131 receivers.
    const int kChildren = 130;
    for (int i = 0; i < kChildren; ++i)
        Make("Leaf", root);
    root->SetLocalPosition(Vector3f(0, 1, 0));
    ASSERT_EQ(static_cast<size_t>(kChildren + 1), s_TransformLog.size());
    // The root is told first. The last leaf reports the same 0x1 with 0x10 for a change by its
    // parent, so the flags are still right at the end of a long list.
    EXPECT_EQ("Root:OnTransformChanged:0x1", s_TransformLog.front());
    EXPECT_EQ("Leaf:OnTransformChanged:0x11", s_TransformLog.back());
}

// Fills links and values as a load would and checks that waking builds storage from them, for a
// whole tree and for a late child.
TEST_F(TransformTest, LoadedTreesGetStorageFromTheirSerializedValues)
{
    Transform* father = MakeLoose();
    Transform* a = MakeLoose();
    a->SetFatherInternal(father);
    father->GetChildrenInternal().push_back(a);
    father->SetSerializedTRS(Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    a->SetSerializedTRS(Vector3f(4, 5, 6), Quaternionf(0, 0, 0, 1), Vector3f(2, 2, 2));

    // The first transform to wake builds the whole tree from its root.
    a->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(nullptr, a->GetHierarchy());
    EXPECT_EQ(father->GetHierarchy(), a->GetHierarchy());
    // The root takes slot 0 although the child woke first.
    EXPECT_EQ(0, father->GetSlot());
    ExpectTransformNear(Vector3f(1, 2, 3), father->GetLocalPosition());
    ExpectTransformNear(Vector3f(4, 5, 6), a->GetLocalPosition());
    ExpectTransformNear(Vector3f(2, 2, 2), a->GetLocalScale());

    // One loaded later below a father with storage joins it at its sibling position.
    Transform* b = MakeLoose();
    b->SetFatherInternal(father);
    // Put in front of the child that already has a slot, so adding it at the end of the chain
    // would be wrong.
    father->GetChildrenInternal().insert(father->GetChildrenInternal().begin(), b);
    b->SetSerializedTRS(Vector3f(7, 8, 9), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    b->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(father->GetHierarchy(), b->GetHierarchy());
    ExpectTransformNear(Vector3f(7, 8, 9), b->GetLocalPosition());
    const TransformHierarchy* h = father->GetHierarchy();
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(h));
    // Follows m_Next and not the slot numbers, as the late child can sit in any slot as long as
    // the chain visits it first.
    EXPECT_EQ(b, h->m_Transforms[h->m_Next[0]]);
    EXPECT_EQ(a, h->m_Transforms[h->m_Next[h->m_Next[0]]]);

    // Saving copies the slots back.
    a->SetLocalPosition(Vector3f(0, 0, 1));
    // The setter changed only the slot's value as far as this check goes; the call brings the
    // serialized field up to date.
    a->SyncSerializedFields();
    ExpectTransformNear(Vector3f(0, 0, 1), a->GetSerializedPosition());

    // Loose transforms are deleted in creation order: the father first, which takes the storage.
}
