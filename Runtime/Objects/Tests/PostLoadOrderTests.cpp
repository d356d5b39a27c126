/*
 * Checks how objects are ranked for post-load work: which kind a type record falls into, which
 * execution order an instance gets, and how scripts are sorted among themselves. The fixture
 * registers a small class tree and starts each test with no hooks installed and neutral override
 * values. Tests that need an override install kOrderHooks and then steer its two functions through
 * the s_ variables. The installed hooks outlive a single test body, so the fixture removes them
 * again afterwards.
 */
#include "Runtime/Objects/PostLoadOrder.h"

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The kind rules name classes of higher layers; these stand-ins carry those names so that the
// rules can be seen at work in the object model's own tests.
namespace PostLoadOrderTest
{
// The generated classes add no data and no behaviour, so only a class's name and its base can
// decide its kind. Super has to name the direct base, or the constructor does not compile.
#define POST_LOAD_ORDER_TEST_CLASS(Name, Base)                                                                         \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
        VIREL_DECLARE_OBJECT_CLASS(Name, Base)                                                                         \
        Name(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}                                       \
    };

// A base has to stand before the classes that derive from it. The OrderProbe classes carry names
// of their own and reach their kind through their base; the other names are the ones the rules
// look for.
POST_LOAD_ORDER_TEST_CLASS(Transform, Virel::Component)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeRectTransform, Transform)
POST_LOAD_ORDER_TEST_CLASS(MonoBehaviour, Virel::Component)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeScriptChild, MonoBehaviour)
POST_LOAD_ORDER_TEST_CLASS(Animator, Virel::Component)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeAnimatorChild, Animator)
POST_LOAD_ORDER_TEST_CLASS(Rigidbody, Virel::Component)
POST_LOAD_ORDER_TEST_CLASS(Canvas, Virel::Component)
POST_LOAD_ORDER_TEST_CLASS(Material, NamedObject)
POST_LOAD_ORDER_TEST_CLASS(Shader, NamedObject)
POST_LOAD_ORDER_TEST_CLASS(Texture, NamedObject)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeTexture2D, Texture)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeComponent, Virel::Component)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeAsset, NamedObject)
POST_LOAD_ORDER_TEST_CLASS(OrderProbeManager, GlobalGameManager)

VIREL_IMPLEMENT_OBJECT_CLASS(Transform, "", 93900)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeRectTransform, "", 93901)
VIREL_IMPLEMENT_OBJECT_CLASS(MonoBehaviour, "", 93902)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeScriptChild, "", 93903)
VIREL_IMPLEMENT_OBJECT_CLASS(Animator, "", 93904)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeAnimatorChild, "", 93905)
VIREL_IMPLEMENT_OBJECT_CLASS(Rigidbody, "", 93906)
VIREL_IMPLEMENT_OBJECT_CLASS(Canvas, "", 93907)
VIREL_IMPLEMENT_OBJECT_CLASS(Material, "", 93908)
VIREL_IMPLEMENT_OBJECT_CLASS(Shader, "", 93909)
VIREL_IMPLEMENT_OBJECT_CLASS(Texture, "", 93910)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeTexture2D, "", 93911)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeComponent, "", 93912)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeAsset, "", 93913)
VIREL_IMPLEMENT_OBJECT_CLASS(OrderProbeManager, "", 93914)

void RegisterTestClasses(TypeRegistry& registry)
{
    // Each base is registered ahead of the classes derived from it, for example Texture before
    // OrderProbeTexture2D.
    Transform::RegisterClassType(registry);
    OrderProbeRectTransform::RegisterClassType(registry);
    MonoBehaviour::RegisterClassType(registry);
    OrderProbeScriptChild::RegisterClassType(registry);
    Animator::RegisterClassType(registry);
    OrderProbeAnimatorChild::RegisterClassType(registry);
    Rigidbody::RegisterClassType(registry);
    Canvas::RegisterClassType(registry);
    Material::RegisterClassType(registry);
    Shader::RegisterClassType(registry);
    Texture::RegisterClassType(registry);
    OrderProbeTexture2D::RegisterClassType(registry);
    OrderProbeComponent::RegisterClassType(registry);
    OrderProbeAsset::RegisterClassType(registry);
    OrderProbeManager::RegisterClassType(registry);
}

// The execution-order table's stand-in: one class forced into a kind, one order per id.
const TypeRecord* s_ForcedType = nullptr;
// The count lies one step outside the kinds, so it means "no override" and leaves the decision to
// the class rules.
int32_t s_ForcedKind = kPostLoadKindCount;
// With id and order both 0, ExecutionOrder answers 0 whichever id it is asked for, so a test that
// sets neither sees no ordering.
int32_t s_OrderedId = 0;
int32_t s_Order = 0;

// Compares record addresses, so the override hits exactly one class and not the classes derived
// from it.
int32_t ForcedKind(const TypeRecord& type)
{
    return &type == s_ForcedType ? s_ForcedKind : kPostLoadKindCount;
}

// Looks at the instance id alone; the type record is part of the hook's signature but plays no
// part in the answer.
int32_t ExecutionOrder(int32_t instanceId, const TypeRecord&)
{
    return instanceId == s_OrderedId ? s_Order : 0;
}

// Filled by position: the kind hook first, the order hook second. A null second entry is tried in
// ExecutionOrderComesFromTheHook.
const PostLoadOrderHooks kOrderHooks = {ForcedKind, ExecutionOrder};

// Puts the hooks and the four override variables back to neutral before each test, so no test
// depends on what ran before it.
class PostLoadOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 93900 is the first of the consecutive ids given to the test classes above. A fatal
        // failure in SetUp keeps the test body from running, so no test goes on with classes that
        // were not registered.
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(93900, &RegisterTestClasses), nullptr);
        s_ForcedType = nullptr;
        s_ForcedKind = kPostLoadKindCount;
        s_OrderedId = 0;
        s_Order = 0;
        SetPostLoadOrderHooks(nullptr);
    }
    // Runs after a failed test too, so a fatal assertion in the middle of a body cannot leave the
    // hooks installed for other tests.
    void TearDown() override { SetPostLoadOrderHooks(nullptr); }
};

TEST_F(PostLoadOrderTest, KindFollowsTheClassRules)
{
    struct Case
    {
        const TypeRecord* type;
        int32_t kind;
    };
    const Case cases[] = {
        {TagManager::GetTypeStatic(), kPostLoadGlobalManagers},
        {OrderProbeManager::GetTypeStatic(), kPostLoadGlobalManagers},
        {GameObject::GetTypeStatic(), kPostLoadGameObjects},
        {Transform::GetTypeStatic(), kPostLoadTransforms},
        {OrderProbeRectTransform::GetTypeStatic(), kPostLoadTransforms},
        {Texture::GetTypeStatic(), kPostLoadTextures},
        {OrderProbeTexture2D::GetTypeStatic(), kPostLoadTextures},
        {Shader::GetTypeStatic(), kPostLoadShaders},
        {Material::GetTypeStatic(), kPostLoadMaterials},
        {OrderProbeAsset::GetTypeStatic(), kPostLoadOther},
        {Canvas::GetTypeStatic(), kPostLoadCanvases},
        {Rigidbody::GetTypeStatic(), kPostLoadRigidbodies},
        {OrderProbeComponent::GetTypeStatic(), kPostLoadComponents},
        {Animator::GetTypeStatic(), kPostLoadAnimators},
        {MonoBehaviour::GetTypeStatic(), kPostLoadScripts},
        // Only the classes themselves are animators and scripts; what derives from them is a
        // component.
        {OrderProbeAnimatorChild::GetTypeStatic(), kPostLoadComponents},
        {OrderProbeScriptChild::GetTypeStatic(), kPostLoadComponents},
        {nullptr, kPostLoadOther},
    };
    // Looks the rule classes up once and passes them in; the overload without this argument has to
    // agree with it on each row.
    const PostLoadKindClasses classes = PostLoadKindClasses::Find();
    for (const Case& c : cases)
    {
        // The last row has no type record, so its label cannot come from className.
        const char* name = c.type != nullptr ? c.type->className : "null";
        EXPECT_EQ(GetPostLoadKind(c.type, classes), c.kind) << name;
        EXPECT_EQ(GetPostLoadKind(c.type), c.kind) << name;
    }
}

TEST_F(PostLoadOrderTest, AClassNotRegisteredMatchesNoRule)
{
    // As in a build without the animation module: the animator falls back to a plain component.
    PostLoadKindClasses classes = PostLoadKindClasses::Find();
    // Without this check the test could pass for the wrong reason: had the lookup found nothing,
    // clearing the field below would change nothing.
    ASSERT_EQ(classes.animator, Animator::GetTypeStatic());
    classes.animator = nullptr;
    classes.transform = nullptr;
    // With their own rule gone, both classes still derive from Component and land there. The
    // texture below derives from NamedObject instead, so it ends in the "other" kind.
    EXPECT_EQ(GetPostLoadKind(Animator::GetTypeStatic(), classes), kPostLoadComponents);
    EXPECT_EQ(GetPostLoadKind(OrderProbeRectTransform::GetTypeStatic(), classes), kPostLoadComponents);
    classes.texture = nullptr;
    EXPECT_EQ(GetPostLoadKind(OrderProbeTexture2D::GetTypeStatic(), classes), kPostLoadOther);
}

TEST_F(PostLoadOrderTest, TheForcedKindComesFirstWhenItIsInTheTable)
{
    SetPostLoadOrderHooks(&kOrderHooks);
    s_ForcedType = Transform::GetTypeStatic();
    struct Case
    {
        int32_t forced;
        int32_t kind;
    };
    const Case cases[] = {
        {kPostLoadGameObjects, kPostLoadGameObjects},
        {kPostLoadGlobalManagers, kPostLoadGlobalManagers},
        {kPostLoadScripts, kPostLoadScripts},
        // An override outside the table cannot move a class off the kinds.
        {kPostLoadKindCount, kPostLoadTransforms},
        {40, kPostLoadTransforms},
        {-1, kPostLoadTransforms},
    };
    for (const Case& c : cases)
    {
        // The hook reads this variable when it is called, so the hooks need not be installed again
        // for each row.
        s_ForcedKind = c.forced;
        EXPECT_EQ(GetPostLoadKind(Transform::GetTypeStatic()), c.kind) << c.forced;
    }
    // Other classes keep their rules.
    s_ForcedKind = kPostLoadGameObjects;
    EXPECT_EQ(GetPostLoadKind(Material::GetTypeStatic()), kPostLoadMaterials);
}

TEST_F(PostLoadOrderTest, ExecutionOrderComesFromTheHook)
{
    const TypeRecord* script = MonoBehaviour::GetTypeStatic();
    s_OrderedId = 42;
    s_Order = -100;
    // The variables are already set, but no hooks are installed yet, so they have no effect.
    EXPECT_EQ(GetPostLoadExecutionOrder(42, script), 0);
    SetPostLoadOrderHooks(&kOrderHooks);
    EXPECT_EQ(GetPostLoadExecutionOrder(42, script), -100);
    EXPECT_EQ(GetPostLoadExecutionOrder(44, script), 0);
    // The id matches, yet the order is 0: the hook takes the type by reference, so there is
    // nothing to hand it for a null type.
    EXPECT_EQ(GetPostLoadExecutionOrder(42, nullptr), 0);
    // Static because the hooks stay installed until TearDown, which runs after this body has
    // returned.
    static const PostLoadOrderHooks noOrder = {ForcedKind, nullptr};
    SetPostLoadOrderHooks(&noOrder);
    EXPECT_EQ(GetPostLoadExecutionOrder(42, script), 0);
}

TEST_F(PostLoadOrderTest, ScriptsRunByExecutionOrderThenHigherInstanceIdFirst)
{
    std::vector<PostLoadScriptOrder> scripts = {{0, 10}, {5, -4}, {-100, 2}, {0, 30}, {0, -6}, {-100, 8}};
    std::sort(scripts.begin(), scripts.end(), PostLoadScriptRunsBefore);
    // Lower orders come first, and within one order the ids fall: order 0 gives 30, 10, -6. The
    // negative id also shows that ids compare as signed numbers; as unsigned ones -6 would come
    // before 30.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{-100, 8}, {-100, 2}, {0, 30},
                                                               {0, 10},   {0, -6},   {5, -4}};
    ASSERT_EQ(scripts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(scripts[i].executionOrder, expected[i].first) << i;
        EXPECT_EQ(scripts[i].instanceId, expected[i].second) << i;
    }
    // A strict order: nothing runs before itself.
    const PostLoadScriptOrder same = {3, 7};
    // std::sort depends on this: a comparison that is true for equal elements breaks its
    // precondition.
    EXPECT_FALSE(PostLoadScriptRunsBefore(same, same));
}
} // namespace PostLoadOrderTest
