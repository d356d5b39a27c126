/*
 * Checks RectTransform by changing anchors, pivot, size, position or father and comparing the
 * results with values worked out by hand. The fixture installs its own message dispatch table, and
 * a listener component beside the transform writes the messages it gets into a shared string log.
 * Objects come from Make, which clears that log, so a test reads just the messages caused by its
 * own changes. Sprite lookup and driven-property reapplication go through plain function hooks
 * that report through file-level variables. Tear-down clears the hooks and deletes the game
 * objects while the test table is still installed, then puts the previous table back.
 */
#include "Runtime/Transform/RectTransform.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using UI::RectTransform;

namespace
{
// Entries are in dispatch order. SetUp, Make and MakeFather clear the log, so creating another
// object halfway through a test discards what was recorded before.
std::vector<std::string> s_Log;

// Records the rect messages its game object gets, tagged with the game object's name.
class RtTestListener : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(RtTestListener, Virel::Component)
    RtTestListener(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};

VIREL_IMPLEMENT_OBJECT_CLASS(RtTestListener, "", 93100)

void Record(Virel::Component* c, int32_t messageIndex, MessageData& data)
{
    // The index belongs to the table currently installed, so the lookup gives back the same
    // descriptor that SetUp registered and its address can be compared below.
    const MessageDescriptor* message = GetMessageDispatchTable()->GetMessage(messageIndex);
    std::string entry = std::string(c->GetName()) + ":" + message->GetName();
    // This message carries an integer of change flags, which becomes part of the entry, as in
    // "Leaf:OnTransformChanged:0x101". The two rect messages are registered without a parameter
    // type, so their data is not read.
    if (message == &kTransformChanged)
    {
        // The longest text is ":0x" and eight hex digits, which with the terminator takes 12
        // bytes.
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), ":0x%x", static_cast<unsigned>(data.GetInt()));
        entry += buffer;
    }
    s_Log.push_back(entry);
}

// Adds to the bit pattern as an integer, which steps through neighbouring floats. A positive count
// moves a positive value up and a negative value further from zero, because the sign is the top
// bit. Nothing stops a step across zero or into infinity, so keep the counts small.
float UlpsAway(float value, int ulps)
{
    int32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bits += ulps;
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

// EXPECT_FLOAT_EQ allows 4 units in the last place per component, so results of float arithmetic
// need not match bit for bit.
void ExpectRect(const Rectf& expected, const Rectf& actual)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x);
    EXPECT_FLOAT_EQ(expected.y, actual.y);
    EXPECT_FLOAT_EQ(expected.width, actual.width);
    EXPECT_FLOAT_EQ(expected.height, actual.height);
}

// z is left out of the comparison; tests that care about it check it themselves.
void ExpectXY(float x, float y, const Vector3f& actual)
{
    EXPECT_FLOAT_EQ(x, actual.x);
    EXPECT_FLOAT_EQ(y, actual.y);
}

void ExpectXY(float x, float y, const Vector2f& actual)
{
    EXPECT_FLOAT_EQ(x, actual.x);
    EXPECT_FLOAT_EQ(y, actual.y);
}

int s_ReapplyCount = 0;
void CountReapply(RectTransform&)
{
    ++s_ReapplyCount;
}

// The sprite test sets this and s_Sprite before each SmartReset, and QuerySprite hands them on.
bool s_HasRenderer = false;
UI::RectTransformSpriteInfo s_Sprite = {};
bool QuerySprite(GameObject&, UI::RectTransformSpriteInfo& info)
{
    // The info is filled in whatever the answer is; the return value alone tells whether there is
    // a renderer.
    info = s_Sprite;
    return s_HasRenderer;
}

class RectTransformTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(
            [](TypeRegistry& r)
            {
                // The registry may already hold these types from an earlier test, so a type is
                // registered only when its persistent id is not found.
                if (r.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
                    RegisterTransformClasses(r);
                if (r.FindByPersistentId(93100) == nullptr)
                    RtTestListener::RegisterClassType(r);
            });
        // A fatal failure here leaves SetUp at once, and gtest then skips the test body but still
        // runs TearDown.
        ASSERT_NE(nullptr, registry);
        GameObject::InitializeClass();
        Transform::InitializeClass();
        RectTransform::InitializeClass();

        // Handlers go in between Init and Build, and the table is installed only after Build.
        m_Table.Init(registry, Object::GetTypeStatic());
        RectTransform::RegisterMessageHandlers(m_Table);
        // Record reads an integer from this message, so the handler is registered with the
        // message's parameter type.
        m_Table.RegisterHandler(RtTestListener::GetTypeStatic(), kTransformChanged, &Record,
                                kTransformChanged.GetParameterType());
        for (const MessageDescriptor* m : {&kRectTransformDimensionsChange, &kRectTransformRemoved})
            m_Table.RegisterHandler(RtTestListener::GetTypeStatic(), *m, &Record);
        m_Table.Build();
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_Log.clear();
        s_ReapplyCount = 0;
    }
    void TearDown() override
    {
        // Both hooks are set through free functions and would outlive the fixture, so they are
        // cleared even when the test did not set them.
        UI::SetReapplyDrivenPropertiesHandler(nullptr);
        UI::SetRectTransformSpriteQuery(nullptr);
        // Runs backwards through creation order, so children made after their father are deleted
        // first. Testing before decrementing lets the unsigned index reach 0 without wrapping.
        for (size_t i = m_Objects.size(); i-- > 0;)
            ObjectTestSupport::DeleteGameObjectWithComponents(m_Objects[i]);
        SetMessageDispatchTable(m_Previous);
        Transform::CleanupClass();
        GameObject::CleanupClass();
    }

    // Builds an active game object with a T and a listener, and m_Objects keeps it until TearDown.
    // The father is set with local values kept, so the new transform keeps its default anchoring
    // instead of having it adjusted to hold a world pose. Passing Transform as T gives a father
    // without a rect.
    template <typename T = RectTransform> T* Make(const char* name, Transform* father = nullptr)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        T* t = Object::Produce<T>();
        go->AddComponentInternal(t);
        go->AddComponentInternal(Object::Produce<RtTestListener>());
        go->Activate();
        m_Objects.push_back(go);
        if (father != nullptr)
            t->SetParent(father, kSetParentKeepLocal);
        s_Log.clear();
        return t;
    }

    // A root whose rect is (-100, -50, 200, 100).
    RectTransform* MakeFather()
    {
        RectTransform* father = Make("Father");
        // Without a father rect the size is the size delta itself, and the default pivot of 0.5
        // puts the origin at -0.5 * 200 = -100 and -0.5 * 100 = -50.
        father->SetSizeDelta(Vector2f(200.0f, 100.0f));
        s_Log.clear();
        return father;
    }

    std::vector<GameObject*> m_Objects;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
};
} // namespace

// A plain Transform as father must act like no father at all: there is no rect to anchor to, so
// the default size delta of 100 is the whole size.
TEST_F(RectTransformTest, DefaultsWithoutRectFatherGiveCentredHundredSquare)
{
    Transform* plainFather = Make<Transform>("Plain");
    RectTransform* lone = Make("Lone");
    RectTransform* underPlain = Make("UnderPlain", plainFather);
    for (RectTransform* rt : {lone, underPlain})
    {
        SCOPED_TRACE(rt->GetName());
        // The z of 7 must survive UpdateRect, which derives x and y from the anchoring and has no
        // say over z.
        rt->SetLocalPositionNoNotify(Vector3f(0.0f, 0.0f, 7.0f));
        rt->UpdateRect();
        ExpectRect(Rectf(-50.0f, -50.0f, 100.0f, 100.0f), rt->GetRect());
        const Vector3f local = rt->GetLocalPosition();
        ExpectXY(0.0f, 0.0f, local);
        EXPECT_FLOAT_EQ(7.0f, local.z);
    }
}

// The rect is worked out on demand, and asking for it clears the dirty state. This object has no
// game object and is not in m_Objects, so the test deletes it itself.
TEST_F(RectTransformTest, NewTransformIsDirtyUntilItsRectIsAsked)
{
    RectTransform* rt = Object::Produce<RectTransform>();
    EXPECT_TRUE(rt->IsDirty());
    ExpectRect(Rectf(-50.0f, -50.0f, 100.0f, 100.0f), rt->GetRect());
    EXPECT_FALSE(rt->IsDirty());
    Object::Delete(rt);
}

// The size is the anchor span times the father's size plus the size delta, and the rect's origin
// is minus pivot times size. The local position is the father's corner plus the anchor point at
// the pivot plus the anchored position. For the partial stretch, the width is 0.5 * 200 + 10 =
// 110, x is -100 + 0.25 * 200 + 5 = -45 and y is -50 + 1 * 100 - 5 = 45.
TEST_F(RectTransformTest, RectAndLocalPositionFromAnchorsPivotAndSize)
{
    struct Case
    {
        const char* name;
        Vector2f anchorMin, anchorMax, pivot, anchored, size;
        // Relative to the transform's own pivot, while local below is relative to the father's.
        Rectf rect;
        Vector2f local;
    };
    // Father rect (-100, -50, 200, 100); values worked out by hand.
    const Case cases[] = {
        {"stretch", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {-100, -50, 200, 100}, {0, 0}},
        {"lower left corner", {0, 0}, {0, 0}, {0.5f, 0.5f}, {0, 0}, {20, 10}, {-10, -5, 20, 10}, {-100, -50}},
        {"partial stretch, top-left pivot",
         {0.25f, 0},
         {0.75f, 1},
         {0, 1},
         {5, -5},
         {10, -20},
         {0, -80, 110, 80},
         {-45, 45}},
        {"upper right, offset", {1, 1}, {1, 1}, {1, 0}, {-3, 2}, {40, 30}, {-40, 0, 40, 30}, {97, 52}},
    };
    RectTransform* father = MakeFather();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RectTransform* rt = Make(c.name, father);
        rt->SetAnchorMin(c.anchorMin);
        rt->SetAnchorMax(c.anchorMax);
        rt->SetPivot(c.pivot);
        rt->SetAnchoredPosition(c.anchored);
        rt->SetSizeDelta(c.size);
        ExpectRect(c.rect, rt->GetRect());
        ExpectXY(c.local.x, c.local.y, rt->GetLocalPosition());
    }
}

// Root's rect starts at (-200, -100), so Child is 0.5 * 400 = 200 wide with its pivot a quarter of
// the way across, at -200 + 100 = -100. Leaf hangs on Child's upper right corner, (100, 100),
// which in world space is (0, 100).
TEST_F(RectTransformTest, NestedRectsFollowAParentResizeAndNotifyChildrenFirst)
{
    RectTransform* root = Make("Root");
    root->SetSizeDelta(Vector2f(400.0f, 200.0f));
    RectTransform* child = Make("Child", root);
    child->SetAnchorMin(Vector2f(0.0f, 0.0f));
    child->SetAnchorMax(Vector2f(0.5f, 1.0f));
    child->SetSizeDelta(Vector2f(0.0f, 0.0f));
    RectTransform* leaf = Make("Leaf", child);
    leaf->SetAnchorMin(Vector2f(1.0f, 1.0f));
    leaf->SetAnchorMax(Vector2f(1.0f, 1.0f));
    leaf->SetPivot(Vector2f(1.0f, 1.0f));
    leaf->SetSizeDelta(Vector2f(20.0f, 20.0f));

    ExpectRect(Rectf(-100.0f, -100.0f, 200.0f, 200.0f), child->GetRect());
    ExpectXY(-100.0f, 0.0f, child->GetLocalPosition());
    ExpectRect(Rectf(-20.0f, -20.0f, 20.0f, 20.0f), leaf->GetRect());
    ExpectXY(100.0f, 100.0f, leaf->GetLocalPosition());
    ExpectXY(0.0f, 100.0f, leaf->GetWorldPosition());

    s_Log.clear();
    // Halving Root's width makes Child 100 wide and moves its pivot to -100 + 0.25 * 200 = -50.
    // The reads that follow must see this without any call on Child or Leaf.
    root->SetSizeDelta(Vector2f(200.0f, 200.0f));
    ExpectRect(Rectf(-50.0f, -100.0f, 100.0f, 200.0f), child->GetRect());
    ExpectXY(-50.0f, 0.0f, child->GetLocalPosition());
    // The leaf keeps its size (no dimension message) but follows its father's corner.
    ExpectRect(Rectf(-20.0f, -20.0f, 20.0f, 20.0f), leaf->GetRect());
    ExpectXY(50.0f, 100.0f, leaf->GetLocalPosition());

    // The log can also hold position messages from the moves, so just the dimension messages are
    // picked out, in the order they came.
    std::vector<std::string> dimensions;
    for (const std::string& entry : s_Log)
        if (entry.find("OnRectTransformDimensionsChange") != std::string::npos)
            dimensions.push_back(entry);
    const std::vector<std::string> expected = {"Child:OnRectTransformDimensionsChange",
                                               "Root:OnRectTransformDimensionsChange"};
    EXPECT_EQ(expected, dimensions);
}

// The limit is inclusive and holds in both directions: 10 steps are equal, 11 are not. Zero and
// minus zero are equal although their bit patterns are far apart, while the smallest denormal and
// its negative differ although their values are almost the same.
TEST_F(RectTransformTest, WithinTenUnitsInTheLastPlaceCountsAsEqual)
{
    struct Case
    {
        float a, b;
        bool equal;
    };
    const Case cases[] = {
        {1.0f, UlpsAway(1.0f, 5), true},
        {1.0f, UlpsAway(1.0f, 10), true},
        {1.0f, UlpsAway(1.0f, 11), false},
        {-2.0f, UlpsAway(-2.0f, 10), true},
        {0.0f, -0.0f, true},
        {1e-45f, -1e-45f, false},
        {100.0f, UlpsAway(100.0f, -11), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        // The pair is tried in x and then in y, with the other component equal, so that a
        // comparison ignoring one component would fail.
        EXPECT_EQ(c.equal, UI::CompareWithinUlps(Vector2f(c.a, 0.0f), Vector2f(c.b, 0.0f)));
        EXPECT_EQ(c.equal, UI::CompareWithinUlps(Vector2f(3.0f, c.a), Vector2f(3.0f, c.b)));
    }
}

TEST_F(RectTransformTest, SettersIgnoreNearlyEqualValuesAndNotifyRealChanges)
{
    RectTransform* rt = Make("Leaf", MakeFather());
    rt->SetAnchoredPosition(Vector2f(10.0f, 20.0f));
    s_Log.clear();

    // Five steps lie within the setter's tolerance of 10 but outside the 4 that EXPECT_FLOAT_EQ
    // allows, so the next check does show that the old value was kept.
    rt->SetAnchoredPosition(Vector2f(UlpsAway(10.0f, 5), 20.0f));
    EXPECT_FLOAT_EQ(10.0f, rt->GetAnchoredPosition().x);
    EXPECT_TRUE(s_Log.empty());

    // A move without a size change reports the position only.
    rt->SetAnchoredPosition(Vector2f(11.0f, 20.0f));
    ExpectXY(11.0f, 20.0f, rt->GetLocalPosition());
    EXPECT_EQ(std::vector<std::string>{"Leaf:OnTransformChanged:0x101"}, s_Log);
    ExpectXY(11.0f, 20.0f, rt->GetAnchoredPosition());

    s_Log.clear();
    // The default 100 x 100 becomes 30 x 40 around a pivot that stays where it is, so no position
    // message is expected.
    rt->SetSizeDelta(Vector2f(30.0f, 40.0f));
    EXPECT_EQ(std::vector<std::string>{"Leaf:OnRectTransformDimensionsChange"}, s_Log);
    s_Log.clear();
    rt->SetSizeDelta(Vector2f(30.0f, 40.0f));
    EXPECT_TRUE(s_Log.empty());

    // A pivot change moves the rect around the unchanged position and changes its origin.
    rt->SetPivot(Vector2f(0.0f, 0.0f));
    // The anchors coincide, so the pivot has no part in choosing the anchor point and the position
    // stays. The origin becomes -0 * size, which is 0.
    ExpectRect(Rectf(0.0f, 0.0f, 30.0f, 40.0f), rt->GetRect());
    ExpectXY(11.0f, 20.0f, rt->GetLocalPosition());
}

// The link works in both directions: a local move of (3, 4) is added to the anchored position (1,
// 2), giving (4, 6). The last check makes sure that working out the position again does not apply
// the move twice.
TEST_F(RectTransformTest, MovingTheLocalPositionMovesTheAnchoredPosition)
{
    RectTransform* rt = Make("Leaf", MakeFather());
    rt->SetAnchoredPosition(Vector2f(1.0f, 2.0f));
    const Vector3f before = rt->GetLocalPosition();
    rt->SetLocalPosition(Vector3f(before.x + 3.0f, before.y + 4.0f, before.z));
    ExpectXY(4.0f, 6.0f, rt->GetAnchoredPosition());
    ExpectXY(before.x + 3.0f, before.y + 4.0f, rt->GetLocalPosition());
}

TEST_F(RectTransformTest, CanvasPlacedMoveStoresTheAnchoredPositionDirectly)
{
    RectTransform* rt = Make("Leaf");
    // Set without notification, so that the direct OnTransformChanged call below is the first the
    // rect code hears of the move.
    rt->SetLocalPositionNoNotify(Vector3f(5.0f, -5.0f, 0.0f));
    s_Log.clear();
    rt->OnTransformChanged(kTransformChangedPosition | kTransformChangedCanvasRoot);
    ExpectXY(5.0f, -5.0f, rt->GetAnchoredPosition());
    EXPECT_TRUE(s_Log.empty());
    // Changes from loading or the rect update itself are not fed back.
    rt->OnTransformChanged(kTransformChangedPosition | kTransformChangedLoadedPosition);
    ExpectXY(5.0f, -5.0f, rt->GetAnchoredPosition());
}

TEST_F(RectTransformTest, ReparentingKeepsWorldPositionAndSizeOnlyWhenTheWorldPoseIsKept)
{
    // Leaf sits under Father (rect (-100, -50, 200, 100) at the origin) with rect size 180 x 60
    // and its pivot at (3, -21). Other is a root at (17, -9) scaled by 2, rect (-25, -150, 50, 300),
    // so under it the same anchoring spans 30 x 160.
    struct Case
    {
        const char* name;
        uint32_t options;
        Vector2f sizeDelta;
        Vector2f anchoredPosition;
        Vector3f localPosition;
        Vector3f worldPosition;
        Rectf rect;
    };
    const Case cases[] = {
        // Size delta grows by (180 - 30, 60 - 160); the offset left in world space, (-20, 130),
        // goes into Other's space at half scale and moves the anchored position by (-10, 65).
        {"world pose kept", kSetParentWorldPositionStays, Vector2f(130.0f, -90.0f), Vector2f(-7.0f, 69.0f),
         Vector3f(-7.0f, -6.0f, 0.0f), Vector3f(3.0f, -21.0f, 0.0f), Rectf(-90.0f, -30.0f, 180.0f, 60.0f)},
        // The anchoring stays and the rect follows Other's rect.
        {"local values kept", kSetParentKeepLocal, Vector2f(-20.0f, 10.0f), Vector2f(3.0f, 4.0f),
         Vector3f(3.0f, -71.0f, 0.0f), Vector3f(23.0f, -151.0f, 0.0f), Rectf(-15.0f, -80.0f, 30.0f, 160.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RectTransform* a = MakeFather();
        RectTransform* b = Make("Other");
        b->SetSizeDelta(Vector2f(50.0f, 300.0f));
        b->SetLocalPosition(Vector3f(17.0f, -9.0f, 0.0f));
        b->SetLocalScale(Vector3f(2.0f, 2.0f, 1.0f));
        RectTransform* rt = Make("Leaf", a);
        rt->SetAnchorMin(Vector2f(0.0f, 0.0f));
        rt->SetAnchorMax(Vector2f(1.0f, 0.5f));
        rt->SetSizeDelta(Vector2f(-20.0f, 10.0f));
        rt->SetAnchoredPosition(Vector2f(3.0f, 4.0f));
        // The expected values hold for this starting pose only. The pivot's anchor point is (0,
        // -25) in Father, plus the anchored (3, 4), and the width is 200 - 20.
        ASSERT_FLOAT_EQ(3.0f, rt->GetWorldPosition().x);
        ASSERT_FLOAT_EQ(-21.0f, rt->GetWorldPosition().y);
        ASSERT_FLOAT_EQ(180.0f, rt->GetRect().width);

        // Other's anchor point for the pivot is (0, -150 + 0.25 * 300) = (0, -75). With local
        // values kept the leaf is therefore at (3, -71), which in world space is 17 + 2 * 3 = 23
        // and -9 + 2 * -71 = -151.
        ASSERT_TRUE(rt->SetParent(b, c.options));

        ExpectXY(c.sizeDelta.x, c.sizeDelta.y, rt->GetSizeDelta());
        ExpectXY(c.anchoredPosition.x, c.anchoredPosition.y, rt->GetAnchoredPosition());
        const Vector3f local = rt->GetLocalPosition();
        const Vector3f world = rt->GetWorldPosition();
        for (int i = 0; i < 3; ++i)
        {
            // An absolute tolerance, because the values pass through Other's scale and a tolerance
            // in units in the last place leaves almost no room around the expected zero in z.
            EXPECT_NEAR(c.localPosition[i], local[i], 1e-4f) << "local " << i;
            EXPECT_NEAR(c.worldPosition[i], world[i], 1e-4f) << "world " << i;
        }
        ExpectRect(c.rect, rt->GetRect());
    }
}

// A normal deactivation sends no removal message but still runs the reapply hook once, for Father
// and not for Child. Removing the component tells the father before the child, the reverse of the
// order used for dimension changes.
TEST_F(RectTransformTest, RemovalIsAnnouncedToTheSubtreeAndDrivenPropertiesReapplied)
{
    RectTransform* father = MakeFather();
    Make("Child", father);
    UI::SetReapplyDrivenPropertiesHandler(&CountReapply);
    father->Deactivate(kNormalDeactivate);
    EXPECT_TRUE(s_Log.empty());
    EXPECT_EQ(1, s_ReapplyCount);
    father->Deactivate(kWillDestroySingleComponentDeactivate);
    const std::vector<std::string> expected = {"Father:OnRectTransformRemoved", "Child:OnRectTransformRemoved"};
    EXPECT_EQ(expected, s_Log);
    EXPECT_EQ(2, s_ReapplyCount);
}

TEST_F(RectTransformTest, DrivenPropertyCallsHaveNoEffect)
{
    RectTransform* rt = Make("Leaf");
    rt->SetDrivenByObject(rt);
    // Even with all property bits set, the size delta below can still be changed and no driving
    // object is stored.
    rt->SetDrivenProperties(0xFFFFFFFFu);
    EXPECT_EQ(nullptr, rt->GetDrivenByObject());
    rt->SetSizeDelta(Vector2f(8.0f, 8.0f));
    ExpectXY(8.0f, 8.0f, rt->GetSizeDelta());
}

// The sprite of 200 x 100 at 100 per unit gives a size of 2 x 1. Its bounds run from (-0.5, -0.25)
// to (1.5, 0.75), so the sprite's origin lies a quarter of the way in on both axes, and that
// becomes the pivot.
TEST_F(RectTransformTest, FittingResetSizesToTheSprite)
{
    struct Case
    {
        const char* name;
        bool hasRenderer;
        UI::RectTransformSpriteInfo sprite;
        Vector2f size, pivot;
    };
    const Case cases[] = {
        {"no renderer", false, {}, {100, 100}, {0.5f, 0.5f}},
        {"renderer without sprite", true, {false, 0, 0, 0, AABB()}, {1, 1}, {0.5f, 0.5f}},
        {"sprite",
         true,
         {true, 200, 100, 100, AABB(Vector3f(0.5f, 0.25f, 0.0f), Vector3f(1.0f, 0.5f, 0.0f))},
         {2, 1},
         {0.25f, 0.25f}},
        // A sprite without pixels per unit has no size; leave the defaults rather than divide by zero.
        {"zero pixels per unit", true, {true, 200, 100, 0, AABB()}, {100, 100}, {0.5f, 0.5f}},
    };
    UI::SetRectTransformSpriteQuery(&QuerySprite);
    RectTransform* rt = Make("Sprite");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_HasRenderer = c.hasRenderer;
        s_Sprite = c.sprite;
        // SmartReset leaves values alone in some cases, so without this the last case would find
        // the 2 x 1 of the case before it instead of the defaults.
        rt->Reset();
        rt->SmartReset();
        ExpectXY(c.size.x, c.size.y, rt->GetSizeDelta());
        ExpectXY(c.pivot.x, c.pivot.y, rt->GetPivot());
    }
}

TEST_F(RectTransformTest, ResetAnchoringKeepsTheAnchoredPosition)
{
    RectTransform* rt = Make("Leaf");
    rt->SetAnchorMin(Vector2f(0.0f, 0.0f));
    rt->SetPivot(Vector2f(1.0f, 1.0f));
    rt->SetSizeDelta(Vector2f(3.0f, 3.0f));
    rt->SetAnchoredPosition(Vector2f(7.0f, 8.0f));
    // No sprite query is installed here, so the fit leaves the default size. Unlike Reset below,
    // this call keeps the anchored position.
    rt->ResetAnchoringAndFit();
    ExpectXY(0.5f, 0.5f, rt->GetAnchorMin());
    ExpectXY(1.0f, 1.0f, rt->GetPivot() * 2.0f);
    ExpectXY(100.0f, 100.0f, rt->GetSizeDelta());
    ExpectXY(7.0f, 8.0f, rt->GetAnchoredPosition());
    EXPECT_TRUE(rt->IsDirty());
    rt->Reset();
    ExpectXY(0.0f, 0.0f, rt->GetAnchoredPosition());
}

namespace
{
// Records the field names and meta flags after those of Transform; reading puts values in.
struct FieldTransfer
{
    bool reading = false;
    std::vector<std::string> names;
    std::vector<uint32_t> metaFlags;
    uint32_t GetFlags() const { return kTransferNoComponentLinks; }
    bool IsReading() const { return reading; }
    // Takes in fields of other types without recording or changing them. For a Vector2f the
    // compiler prefers the plain overload below, so the names list holds the rect's own fields.
    template <typename T> void Transfer(T&, const char*, uint32_t = 0) {}
    void Transfer(Vector2f& v, const char* name, uint32_t flags = 0)
    {
        names.push_back(name);
        metaFlags.push_back(flags);
        if (reading)
            v = Vector2f(1.0f, 2.0f);
    }
};
} // namespace

TEST_F(RectTransformTest, StoredFieldsInOrderAndReadingMarksDirty)
{
    RectTransform* rt = Make("Leaf");
    FieldTransfer write;
    rt->Transfer(write);
    const std::vector<std::string> expected = {"m_AnchorMin", "m_AnchorMax", "m_AnchoredPosition", "m_SizeDelta",
                                               "m_Pivot"};
    EXPECT_EQ(expected, write.names);
    for (uint32_t flags : write.metaFlags)
        EXPECT_EQ(0x200000u, flags);
    // Writing must leave the rect up to date; otherwise the dirty state checked after reading
    // would prove nothing.
    ASSERT_FALSE(rt->IsDirty());

    FieldTransfer read;
    read.reading = true;
    rt->Transfer(read);
    EXPECT_TRUE(rt->IsDirty());
    ExpectXY(1.0f, 2.0f, rt->GetSizeDelta());
    // Every field read as (1, 2): size (1, 2) around the pivot (1, 2).
    ExpectRect(Rectf(-1.0f, -4.0f, 1.0f, 2.0f), rt->GetRect());

    // Data saved with the former name m_Position must still find its way into the anchored
    // position.
    EXPECT_TRUE(GetFieldRenameRegistry().IsFormerName("RectTransform", "m_AnchoredPosition", "m_Position"));
}
