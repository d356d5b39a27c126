/*
 * Runs component queries against real GameObjects whose script classes are declared from native
 * code, and checks what the managed side gets back. The fixture readies the type registry, the
 * script manager, the Transform class and the declared classes, then deletes the GameObjects a
 * test made. A test typically builds a small hierarchy, fills a ComponentQuery and compares the
 * returned object, array or list with the managed objects of the expected components. Comparison
 * is by reference and position, so search order is checked too. The last two tests cover the
 * lookups by managed type and by type name, which take a GameObject directly.
 */
#include "Runtime/ScriptComponents/ScriptQueries.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// "QueryScripts.dll": an interface, an abstract script base with two subclasses (one of them
// implementing the interface) and an unrelated script, plus a static method that runs a query
// from managed code the way the internal call does.
struct QueryClasses
{
    OzmirtClass* target;       // interface Query.ITarget
    OzmirtClass* abstractBase; // abstract Query.Base : MonoBehaviour
    OzmirtClass* alpha;        // Query.Alpha : Base, ITarget
    OzmirtClass* beta;         // Query.Beta : Base
    OzmirtClass* gamma;        // Query.Gamma : MonoBehaviour
    OzmirtClass* list;         // List<Component>
    OzmirtMethod* runQuery;    // static Query.Binding.Run(): the query in s_PendingQuery
};

// Run() takes no arguments, so the query goes in and the answer comes out through these two
// statics. A test fills both before the invoke and reads the result afterwards.
ComponentQuery s_PendingQuery;
OzmirtObject* s_QueryResult = nullptr;

// The assignment happens only if RunComponentQuery returns. A managed exception raised inside it
// leaves s_QueryResult at whatever the test put there.
void RunPendingQuery()
{
    s_QueryResult = RunComponentQuery(s_PendingQuery);
}

// Order matters here: a class handle must exist before it is passed on as a parent or interface,
// so Base comes before Alpha and Beta, and ITarget before the AddInterface call.
void DeclareQueryClasses(QueryClasses& classes)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("QueryScripts.dll");
    classes.target = ozmirt::DeclareInterface(image, "Query", "ITarget");
    // The abstract flag is what keeps a component of this class from getting an instance, which
    // the test about scripts without an instance depends on.
    classes.abstractBase = ozmirt::DeclareClass(image, "Query", "Base", core.monoBehaviour, sizeof(ManagedObject),
                                                kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    classes.alpha = ozmirt::DeclareClass(image, "Query", "Alpha", classes.abstractBase, sizeof(ManagedObject));
    ozmirt::AddInterface(classes.alpha, classes.target);
    classes.beta = ozmirt::DeclareClass(image, "Query", "Beta", classes.abstractBase, sizeof(ManagedObject));
    classes.gamma = ozmirt::DeclareClass(image, "Query", "Gamma", core.monoBehaviour, sizeof(ManagedObject));
    // Only hosts a static method, so an instance needs no room beyond the object header.
    OzmirtClass* binding = ozmirt::DeclareClass(image, "Query", "Binding", ozmirt::CorlibClass("System", "Object"),
                                                kOzmirtObjectHeaderSize);
    classes.runQuery = ozmirt::AddStaticMethod<&RunPendingQuery>(binding, "Run");
    classes.list = ozmirt::InflateGeneric(ozmirt::CorlibClass("System.Collections.Generic", "List`1"));
}

const QueryClasses& DeclaredQueryClasses()
{
    // Each test's SetUp comes through here, hence DeclareOnce instead of a direct call. The
    // fixture keeps the address of the result, so it has to outlive the test.
    return scriptstest::DeclareOnce(&DeclareQueryClasses);
}

// Laid over a managed list object with reinterpret_cast, so the order and size of these fields
// must match the runtime's own list layout. With the header first, its address can be passed
// wherever the managed object is expected.
struct ManagedList
{
    OzmirtObject header;
    OzmirtArray* items;
    int32_t size;
    int32_t version;
};

ScriptingObjectPtr QueryTypeOf(OzmirtClass* klass)
{
    return ManagedRuntime::GetTypeObject(klass);
}

// A negative count reads the whole array; any other count is used as given, without a check
// against the array's length. Null yields an empty vector, just as an empty array does, so a test
// that must tell the two apart has to check for null itself.
std::vector<ScriptingObjectPtr> Elements(ScriptingObjectPtr arrayObject, int count = -1)
{
    std::vector<ScriptingObjectPtr> out;
    ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(arrayObject);
    if (array == nullptr)
        return out;
    const int length = count >= 0 ? count : ManagedRuntime::GetArrayLength(array);
    for (int i = 0; i < length; ++i)
        out.push_back(*static_cast<ScriptingObjectPtr*>(
            ManagedRuntime::GetArrayElementAddress(array, i, sizeof(ScriptingObjectPtr))));
    return out;
}

class ScriptQueryTest : public testing::Test
{
protected:
    // The fatal assertion ends SetUp when the registry cannot be prepared, and the test framework
    // then skips the test body.
    void SetUp() override
    {
        ASSERT_NE(nullptr, scriptstest::PrepareTypeRegistryWithTransforms());
        scriptstest::GetManager();
        Transform::InitializeClass();
        m_Classes = &DeclaredQueryClasses();
    }
    // Objects are looked up by instance ID, so one that is already gone resolves to null and is
    // skipped. For root, a, b, c, d the order of deletion is d, c, b, a, root. The loop tests i
    // before decrementing it, which makes an empty list safe with an unsigned index. Transform
    // cleanup comes last, when the transforms have been deleted.
    void TearDown() override
    {
        // Made fathers first: deleting backwards takes every child out of a live tree.
        for (size_t i = m_GameObjects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_GameObjects[i]))
                ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(object));
        Transform::CleanupClass();
    }

    // A father has to exist before its child, and that gives m_GameObjects the order TearDown
    // relies on. The active argument is the object's own flag: an active child of an inactive
    // father is still inactive in the hierarchy.
    GameObject* MakeGameObject(const char* name, GameObject* father = nullptr, bool active = true)
    {
        GameObject* go = scriptstest::MakeGameObjectWithTransform(name, father, active);
        m_GameObjects.push_back(go->GetInstanceID());
        return go;
    }
    MonoBehaviour* AddScript(GameObject& go, OzmirtClass* klass) { return scriptstest::AddScriptComponent(go, klass); }

    // Fields not set here keep ComponentQuery's defaults. The tests rely on these meaning an array
    // result, elements of the searched class, and no recursion.
    ComponentQuery Query(GameObject& go, OzmirtClass* klass) const
    {
        ComponentQuery query;
        query.gameObject = &go;
        query.type = QueryTypeOf(klass);
        return query;
    }

    // Keeps the order of its arguments, because the vectors are compared element by element. A
    // component must give the same managed object on each call for the comparison to hold.
    static std::vector<ScriptingObjectPtr> ManagedOf(std::initializer_list<Object*> objects)
    {
        std::vector<ScriptingObjectPtr> out;
        for (Object* object : objects)
            out.push_back(ManagedRuntime::GetOrCreateManagedObject(object));
        return out;
    }

    const scriptstest::CoreClasses& Core() const { return scriptstest::Get().core; }

    const QueryClasses* m_Classes = nullptr;
    // Instance IDs in order of creation, filled by MakeGameObject.
    std::vector<int32_t> m_GameObjects;
};

TEST_F(ScriptQueryTest, EachKindOfSearchedClassMatchesItsComponents)
{
    GameObject* go = MakeGameObject("Holder");
    Object* transform = go->QueryComponent<Transform>();
    MonoBehaviour* alpha = AddScript(*go, m_Classes->alpha);
    MonoBehaviour* beta = AddScript(*go, m_Classes->beta);
    MonoBehaviour* gamma = AddScript(*go, m_Classes->gamma);
    ASSERT_TRUE(alpha->HasInstance() && beta->HasInstance() && gamma->HasInstance());

    // The expected list is in component order and must not be empty, since the single query below
    // is compared with its front element.
    struct Case
    {
        const char* what;
        OzmirtClass* klass;
        std::vector<Object*> expected;
    };
    // The transform leads the "native root" row because the GameObject helper adds it before the
    // scripts are attached.
    const Case cases[] = {
        // Native classes match by native type range, so script components count as behaviours.
        {"native base of scripts", Core().behaviour, {alpha, beta, gamma}},
        {"native root", Core().component, {transform, alpha, beta, gamma}},
        {"native leaf", Core().transform, {transform}},
        {"abstract script base", m_Classes->abstractBase, {alpha, beta}},
        {"interface", m_Classes->target, {alpha}},
        {"script class", m_Classes->gamma, {gamma}},
        {"MonoBehaviour itself", Core().monoBehaviour, {alpha, beta, gamma}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ComponentQuery query = Query(*go, c.klass);
        ScriptingObjectPtr result = RunComponentQuery(query);
        // ManagedOf takes an initializer_list, which the stored vector cannot supply, so the
        // managed objects are collected by hand.
        std::vector<ScriptingObjectPtr> expected;
        for (Object* object : c.expected)
            expected.push_back(ManagedRuntime::GetOrCreateManagedObject(object));
        EXPECT_EQ(expected, Elements(result));
        // The array's element class follows the searched class, even for an interface: searching
        // ITarget gives an ITarget array.
        EXPECT_EQ(ozmirt_array_class_get(c.klass, 1), ManagedRuntime::GetObjectClass(result));

        // A single query must return what the array query lists first, for example the transform
        // for "native root" and alpha for "native base of scripts".
        query.single = 1;
        EXPECT_EQ(expected.front(), RunComponentQuery(query));
    }
}

TEST_F(ScriptQueryTest, SingleAndArrayAnswersWhenNothingMatches)
{
    GameObject* go = MakeGameObject("Empty");
    // Gives the search a script component to reject, so the empty answer comes from the type
    // filter and not from a lack of scripts.
    AddScript(*go, m_Classes->beta);
    ComponentQuery query = Query(*go, m_Classes->gamma);
    ScriptingObjectPtr array = RunComponentQuery(query);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(0, ManagedRuntime::GetArrayLength(reinterpret_cast<ScriptingArrayPtr>(array)));
    query.single = 1;
    EXPECT_EQ(nullptr, RunComponentQuery(query));
}

TEST_F(ScriptQueryTest, ElementTypeZeroMakesComponentArrays)
{
    GameObject* go = MakeGameObject("Holder");
    MonoBehaviour* gamma = AddScript(*go, m_Classes->gamma);
    ComponentQuery query = Query(*go, m_Classes->gamma);
    // Changes only the class of the array. The search still filters by Gamma, as the unchanged
    // contents show.
    query.elementType = 0;
    ScriptingObjectPtr result = RunComponentQuery(query);
    EXPECT_EQ(ozmirt_array_class_get(Core().component, 1), ManagedRuntime::GetObjectClass(result));
    EXPECT_EQ(ManagedOf({gamma}), Elements(result));
}

TEST_F(ScriptQueryTest, ScriptComponentsWithoutAnInstanceAreNoMatch)
{
    GameObject* go = MakeGameObject("Holder");
    // An abstract class gives the behaviour a cache but no instance.
    MonoBehaviour* broken = AddScript(*go, m_Classes->abstractBase);
    // Added after the broken component, so a single query that failed to check for an instance
    // would stop at the broken one first.
    MonoBehaviour* alpha = AddScript(*go, m_Classes->alpha);
    ASSERT_FALSE(broken->HasInstance());
    ComponentQuery query = Query(*go, m_Classes->abstractBase);
    query.single = 1;
    EXPECT_EQ(alpha->GetInstance(), RunComponentQuery(query));
    query.single = 0;
    EXPECT_EQ(ManagedOf({alpha}), Elements(RunComponentQuery(query)));
}

TEST_F(ScriptQueryTest, TowardsTheChildrenTheStartIsAlwaysSearchedAndInactiveSubtreesOnlyWhenAsked)
{
    // root (inactive) -> a (active) ; root -> b (inactive) -> c (active, inactive in hierarchy)
    GameObject* root = MakeGameObject("root", nullptr, false);
    GameObject* a = MakeGameObject("a", root);
    GameObject* b = MakeGameObject("b", root, false);
    GameObject* c = MakeGameObject("c", b);
    MonoBehaviour* onRoot = AddScript(*root, m_Classes->gamma);
    MonoBehaviour* onA = AddScript(*a, m_Classes->gamma);
    MonoBehaviour* onB = AddScript(*b, m_Classes->gamma);
    MonoBehaviour* onC = AddScript(*c, m_Classes->gamma);

    ComponentQuery query = Query(*root, m_Classes->gamma);
    query.recursive = 1;
    query.direction = kComponentQueryTowardsChildren;
    // Object a is found although its inactive father makes it inactive in the hierarchy, so going
    // down, a child's own flag decides. Object c is active itself but is missed, because the walk
    // does not enter b.
    EXPECT_EQ(ManagedOf({onRoot, onA}), Elements(RunComponentQuery(query)));
    query.includeInactive = 1;
    EXPECT_EQ(ManagedOf({onRoot, onA, onB, onC}), Elements(RunComponentQuery(query)));

    // Not recursive: only the start, inactive or not.
    query.recursive = 0;
    // Cleared again to show that the start is found without help from this flag.
    query.includeInactive = 0;
    EXPECT_EQ(ManagedOf({onRoot}), Elements(RunComponentQuery(query)));

    // Single, depth first: b's subtree comes before its later sibling d, when it is entered.
    GameObject* d = MakeGameObject("d", root);
    // The alpha on d is added before the one on c, so the final answer can only come from tree
    // order, not from order of creation.
    MonoBehaviour* alphaOnD = AddScript(*d, m_Classes->alpha);
    MonoBehaviour* alphaOnC = AddScript(*c, m_Classes->alpha);
    // Direction stays at its default, which the results show to be towards the children. Without
    // inactive objects the walk goes root, a, d and skips b, so it finds the alpha on d. With them
    // it goes root, a, b, c and stops at c before reaching d.
    ComponentQuery first = Query(*root, m_Classes->alpha);
    first.recursive = 1;
    first.single = 1;
    EXPECT_EQ(alphaOnD->GetInstance(), RunComponentQuery(first));
    first.includeInactive = 1;
    EXPECT_EQ(alphaOnC->GetInstance(), RunComponentQuery(first));
}

TEST_F(ScriptQueryTest, TowardsTheParentsInactiveAncestorsAreSkippedButTheWalkGoesOn)
{
    GameObject* root = MakeGameObject("root");
    GameObject* middle = MakeGameObject("middle", root, false);
    GameObject* leaf = MakeGameObject("leaf", middle);
    MonoBehaviour* onRoot = AddScript(*root, m_Classes->gamma);
    MonoBehaviour* onMiddle = AddScript(*middle, m_Classes->gamma);
    MonoBehaviour* onLeaf = AddScript(*leaf, m_Classes->gamma);

    // Going up, the start gets no exemption and the state in the hierarchy counts: leaf is active
    // itself, yet the inactive middle above it rules it out. That leaves root alone. With inactive
    // objects included, the order is nearest first: leaf, middle, root.
    ComponentQuery query = Query(*leaf, m_Classes->gamma);
    query.recursive = 1;
    query.direction = kComponentQueryTowardsParents;
    EXPECT_EQ(ManagedOf({onRoot}), Elements(RunComponentQuery(query)));
    query.single = 1;
    EXPECT_EQ(onRoot->GetInstance(), RunComponentQuery(query));
    query.single = 0;
    query.includeInactive = 1;
    EXPECT_EQ(ManagedOf({onLeaf, onMiddle, onRoot}), Elements(RunComponentQuery(query)));
}

TEST_F(ScriptQueryTest, FillingAResultListKeepsALongerArrayAndReplacesAShortOne)
{
    GameObject* go = MakeGameObject("Holder");
    MonoBehaviour* first = AddScript(*go, m_Classes->gamma);
    MonoBehaviour* second = AddScript(*go, m_Classes->gamma);
    // A managed object that belongs to no component, so a slot still holding it was not written by
    // the query.
    ScriptingObjectPtr marker = ManagedRuntime::NewObjectNoThrow(m_Classes->gamma);

    ManagedList* list = reinterpret_cast<ManagedList*>(ManagedRuntime::NewObjectNoThrow(m_Classes->list));
    ASSERT_NE(nullptr, list);
    OzmirtArray* longArray = ManagedRuntime::NewArray(Core().component, sizeof(void*), 4);
    for (int i = 0; i < 4; ++i)
        ManagedRuntime::SetArrayElementReference(longArray, i, marker);
    // Starting values chosen so that changes show: two matches must take size from 4 to 2 and
    // version from 7 to 8.
    list->items = longArray;
    list->size = 4;
    list->version = 7;

    ComponentQuery query = Query(*go, m_Classes->gamma);
    query.resultList = &list->header;
    // With a result list set, the matches go into the list and the return value is null.
    EXPECT_EQ(nullptr, RunComponentQuery(query));
    EXPECT_EQ(longArray, list->items);
    EXPECT_EQ(2, list->size);
    EXPECT_EQ(8, list->version);
    // Elements reads the full array length of 4, not the list's size. Slots 0 and 1 hold the
    // matches, while slots 2 and 3 must still hold the marker, as the query does not clear the
    // tail.
    std::vector<ScriptingObjectPtr> expected = ManagedOf({first, second});
    expected.push_back(marker);
    expected.push_back(marker);
    EXPECT_EQ(expected, Elements(&list->items->header));

    // One slot cannot hold two matches, so a new array is needed. Reading the whole array and
    // getting just the two matches shows that the replacement has exactly length 2. Version goes
    // up by one again, from 8 to 9.
    list->items = ManagedRuntime::NewArray(Core().component, sizeof(void*), 1);
    list->size = 0;
    RunComponentQuery(query);
    ASSERT_NE(nullptr, list->items);
    EXPECT_EQ(ManagedOf({first, second}), Elements(&list->items->header));
    EXPECT_EQ(2, list->size);
    EXPECT_EQ(9, list->version);

    // A list without an array takes the same path as one that is too short. The third script makes
    // the expected length 3, different from the size of 2 left by the previous run.
    list->items = nullptr;
    AddScript(*go, m_Classes->gamma);
    RunComponentQuery(query);
    ASSERT_NE(nullptr, list->items);
    EXPECT_EQ(3, ManagedRuntime::GetArrayLength(list->items));
    EXPECT_EQ(3, list->size);
}

TEST_F(ScriptQueryTest, AResultObjectThatIsNoListIsLeftAloneWithAnError)
{
    GameObject* go = MakeGameObject("Holder");
    AddScript(*go, m_Classes->gamma);
    // A valid managed object of the wrong class, so the refusal has to come from a check of its
    // class, not from a null test.
    ScriptingObjectPtr notAList = ManagedRuntime::NewObjectNoThrow(m_Classes->gamma);
    ComponentQuery query = Query(*go, m_Classes->gamma);
    query.resultList = notAList;
    // Must exist before the query runs, or the error text would not be captured.
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, RunComponentQuery(query));
    EXPECT_NE(std::string::npos, capture.Text().find("which is not a List")) << capture.Text();
}

TEST_F(ScriptQueryTest, ANullTypeRaisesArgumentExceptionIntoTheManagedCaller)
{
    GameObject* go = MakeGameObject("Holder");
    // A fresh query leaves type null, which is the condition under test. The GameObject is set so
    // that it cannot be the cause of the exception.
    s_PendingQuery = ComponentQuery();
    s_PendingQuery.gameObject = go;
    // The fixture's address serves only as a recognisable non-null value and is not dereferenced.
    // Null would not do, because a query can legitimately store null.
    s_QueryResult = reinterpret_cast<OzmirtObject*>(this);
    ScriptingObjectPtr exception = nullptr;
    // Going through the managed method lets the invoke catch the raise and hand it back in
    // exception.
    ManagedRuntime::InvokeMethod(m_Classes->runQuery, nullptr, nullptr, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("ArgumentException", ManagedRuntime::GetClassName(ManagedRuntime::GetObjectClass(exception)));
    EXPECT_EQ("Type cannot be null.",
              ManagedRuntime::StringToEngineString(reinterpret_cast<OzmirtException*>(exception)->message));
    // The raise unwound the query: nothing was stored.
    EXPECT_EQ(reinterpret_cast<OzmirtObject*>(this), s_QueryResult);
}

TEST_F(ScriptQueryTest, GetComponentByManagedTypeSearchesOnlyTheGameObjectInactiveOrNot)
{
    GameObject* go = MakeGameObject("Holder", nullptr, false);
    GameObject* child = MakeGameObject("Child", go);
    MonoBehaviour* beta = AddScript(*go, m_Classes->beta);
    // Sits only on the child, so the Gamma lookup at the end would succeed if the search went
    // below the GameObject.
    AddScript(*child, m_Classes->gamma);

    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(go->QueryComponent<Transform>()),
              GetComponentByManagedType(*go, QueryTypeOf(Core().transform)));
    // The transform comes first on the object but is no behaviour, so the search has to pass over
    // it to reach beta.
    EXPECT_EQ(beta->GetInstance(), GetComponentByManagedType(*go, QueryTypeOf(Core().behaviour)));
    EXPECT_EQ(beta->GetInstance(), GetComponentByManagedType(*go, QueryTypeOf(m_Classes->abstractBase)));
    EXPECT_EQ(nullptr, GetComponentByManagedType(*go, QueryTypeOf(m_Classes->gamma)));
}

TEST_F(ScriptQueryTest, GetComponentByTypeNameFindsNativeTypesScriptAssetsAndScriptClassNames)
{
    const scriptstest::GameClasses& game = scriptstest::Get().game;
    MonoScript* deep = scriptstest::MakeScript(game.deepMover);
    GameObject* go = MakeGameObject("Holder");
    MonoBehaviour* gamma = AddScript(*go, m_Classes->gamma);
    // Built by hand so that the component is tied to this particular script asset through its
    // instance ID, the asset the lookup by "Game.Deep.Mover" has to find.
    MonoBehaviour* deepMover = Object::Produce<MonoBehaviour>();
    go->AddComponentInternal(deepMover);
    deepMover->SetScript(deep->GetInstanceID());
    ASSERT_TRUE(deepMover->HasInstance());

    struct Case
    {
        const char* name;
        ScriptingObjectPtr expected;
    };
    // "Gamma" matches without its Query namespace, while "gamma" shows that the comparison of
    // class names is case-sensitive.
    const Case cases[] = {
        {"Transform", ManagedRuntime::GetOrCreateManagedObject(go->QueryComponent<Transform>())},
        // A native class that is no component is not a component name, nor a script's.
        {"GameObject", nullptr},
        // A script asset by "Namespace.Class", the namespace being everything before the last dot.
        {"Game.Deep.Mover", deepMover->GetInstance()},
        // No asset: the script components' own class names.
        {"Gamma", gamma->GetInstance()},
        {"gamma", nullptr},
        {"Missing", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, GetComponentByTypeName(*go, c.name));
    }
    EXPECT_EQ(nullptr, GetComponentByTypeName(*go, nullptr));
    // The manager is told to drop the script while the asset still exists, since the call needs
    // its instance ID. Deleting first would leave deep dangling here.
    GetMonoManager().RemoveScript(deep->GetInstanceID());
    Object::Delete(deep);
}
} // namespace
