/*
 * Asks the managed attribute helper about a small family of script classes declared at run time,
 * and checks the tool attributes' constructors, accessors and comparison. GetScripts builds the
 * classes once, with their attributes attached, and the helper tests share them unchanged.
 * Questions go to the helper through the managed invoke, with type objects as arguments, and one
 * test repeats some of them through the scripting bridge's attribute manager. The remaining tests
 * create attribute objects directly and look at what they store.
 */
#include "Managed/VirelEngine/AttributeHelperEngine.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
// Script classes of a test image with the attributes the questions look at. Three component
// types serve as what they require.
struct Scripts
{
    OzmirtClass* rigid;
    OzmirtClass* collider;
    OzmirtClass* light;
    OzmirtClass* solo;        // MonoBehaviour; needs (rigid)
    OzmirtClass* two;         // MonoBehaviour; needs (rigid), needs (collider, null, light)
    OzmirtClass* heir;        // solo; declares nothing
    OzmirtClass* heirWithOwn; // solo; needs (light)
    OzmirtClass* plain;       // MonoBehaviour; nothing
    OzmirtClass* top;         // MonoBehaviour; single instance, runs in editor, order -5
    OzmirtClass* middle;      // top; single instance
    OzmirtClass* bottom;      // middle
};

// Null goes through as null, which lets the tables below hold rows for a null class and for a null
// answer.
OzmirtObject* TypeOf(OzmirtClass* klass)
{
    return klass != nullptr ? ozmirt_class_get_type_object(klass) : nullptr;
}

SystemType* TypeArgument(OzmirtClass* klass)
{
    return reinterpret_cast<SystemType*>(TypeOf(klass));
}

// Attaches one more requirement with each call, so a class can carry several. The three slots are
// written directly into the attribute instance, and types left out stay null.
void Needs(OzmirtClass* klass, OzmirtClass* type0, OzmirtClass* type1 = nullptr, OzmirtClass* type2 = nullptr)
{
    auto* needs = reinterpret_cast<NeedsComponentAttribute*>(
        ozmirt::AddAttributeInstance(klass, NeedsComponentAttribute::s_Class));
    needs->m_Type0 = TypeArgument(type0);
    needs->m_Type1 = TypeArgument(type1);
    needs->m_Type2 = TypeArgument(type2);
}

// The first class doubles as the mark that the set is made: declaring runs once, and later calls
// return the same classes. The runtime is started before any class pointer of the core module is
// used as a parent.
const Scripts& GetScripts()
{
    static Scripts s = {};
    StartRuntime();
    if (s.rigid != nullptr)
        return s;
    OzmirtImage* image = ozmirt_image_create("AttributeTests.dll");
    // None of the classes declares fields of its own, so one instance size serves them all.
    const int32_t size = int32_t(sizeof(MonoBehaviour));
    auto declare = [&](const char* name, OzmirtClass* parent)
    { return ozmirt::DeclareClass(image, "Tests", name, parent, size); };
    s.rigid = declare("Rigid", Component::s_Class);
    s.collider = declare("Collider", Component::s_Class);
    s.light = declare("Light", Component::s_Class);
    s.solo = declare("Solo", MonoBehaviour::s_Class);
    Needs(s.solo, s.rigid);
    s.two = declare("Two", MonoBehaviour::s_Class);
    Needs(s.two, s.rigid);
    // The gap in the middle slot is intended: it shows that a null between two types is dropped
    // when several requirements are joined.
    Needs(s.two, s.collider, nullptr, s.light);
    s.heir = declare("Heir", s.solo);
    s.heirWithOwn = declare("HeirWithOwn", s.solo);
    Needs(s.heirWithOwn, s.light);
    s.plain = declare("Plain", MonoBehaviour::s_Class);
    // Top, Middle and Bottom form a chain. Top and Middle both carry the single-instance attribute
    // while Bottom carries nothing, so an answer for Bottom can only come from its bases.
    s.top = declare("Top", MonoBehaviour::s_Class);
    ozmirt::AddAttribute(s.top, SingleInstanceComponentAttribute::s_Class);
    ozmirt::AddAttribute(s.top, RunInEditorAttribute::s_Class);
    reinterpret_cast<DefaultExecutionOrder*>(ozmirt::AddAttributeInstance(s.top, DefaultExecutionOrder::s_Class))
        ->m_Order = -5;
    s.middle = declare("Middle", s.top);
    ozmirt::AddAttribute(s.middle, SingleInstanceComponentAttribute::s_Class);
    s.bottom = declare("Bottom", s.middle);
    return s;
}

OzmirtClass* Helper()
{
    return CoreClass("VirelEngine", "AttributeHelperEngine");
}

// The class names of a Type[] answer, "null" for a null slot; {"(no array)"} for null.
std::vector<std::string> Names(OzmirtObject* answer)
{
    // A missing array gets a marker of its own, so it cannot be mistaken for an array of length
    // zero, which gives an empty list.
    if (answer == nullptr)
        return {"(no array)"};
    OzmirtArray* array = reinterpret_cast<OzmirtArray*>(answer);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < ozmirt_array_length(array); ++i)
    {
        OzmirtObject* type = *static_cast<OzmirtObject**>(ozmirt_array_addr(array, sizeof(void*), i));
        names.push_back(type != nullptr ? ozmirt_class_get_name(ozmirt_type_object_get_class(type)) : "null");
    }
    return names;
}

// Covers both forms of the answer. A single requirement comes back as its three raw slots, nulls
// included; as soon as there are two, the non-null types are gathered, the class's own first.
// HeirWithOwn has (Light, null, null) and its base (Rigid, null, null), which gives Light, Rigid.
TEST(AttributeHelperEngine, RequiredComponentsOfEachClassShape)
{
    const Scripts& s = GetScripts();
    struct Row
    {
        const char* what;
        OzmirtClass* klass;
        std::vector<std::string> expected;
    } rows[] = {
        {"one requirement right above MonoBehaviour keeps its three slots", s.solo, {"Rigid", "null", "null"}},
        {"two requirements give their non-null slots in order", s.two, {"Rigid", "Collider", "Light"}},
        {"a class declaring none gives its base's three slots", s.heir, {"Rigid", "null", "null"}},
        {"its own before its base's, nulls dropped", s.heirWithOwn, {"Light", "Rigid"}},
        {"no requirement anywhere", s.plain, {"(no array)"}},
        {"a null class", nullptr, {"(no array)"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The helper's methods are static, so there is no instance to pass.
        const CallResult answer = Call(Helper(), "GetRequiredComponents", nullptr, {TypeOf(row.klass)});
        ASSERT_EQ(nullptr, answer.exception) << MessageOf(answer.exception);
        EXPECT_EQ(row.expected, Names(answer.reference));
    }
}

// The search does not stop at the first class that carries the attribute. For Bottom both Middle
// and Top qualify, and Top is expected because it lies closest to MonoBehaviour; Solo has no such
// class in its chain and gives null.
TEST(AttributeHelperEngine, SingleInstanceAnswersTheDeclaringClassNearestMonoBehaviour)
{
    const Scripts& s = GetScripts();
    struct Row
    {
        OzmirtClass* klass;
        OzmirtClass* expected;
    } rows[] = {{s.bottom, s.top}, {s.middle, s.top}, {s.top, s.top}, {s.solo, nullptr}, {nullptr, nullptr}};
    for (const Row& row : rows)
    {
        const CallResult answer =
            Call(Helper(), "GetParentTypeDisallowingMultipleInclusion", nullptr, {TypeOf(row.klass)});
        // Compares type objects by identity, which relies on the runtime giving the same type
        // object each time a class is asked for it.
        EXPECT_EQ(TypeOf(row.expected), answer.reference)
            << (row.klass != nullptr ? ozmirt_class_get_name(row.klass) : "null");
    }
}

TEST(AttributeHelperEngine, EditorScriptsAndExecutionOrderFollowTheChain)
{
    const Scripts& s = GetScripts();
    // Bottom has no attribute itself; the answer is found two levels up, on Top. A null type
    // counts as no editor script.
    EXPECT_TRUE(Call(Helper(), "CheckIsEditorScript", nullptr, {TypeOf(s.bottom)}).AsBool());
    EXPECT_FALSE(Call(Helper(), "CheckIsEditorScript", nullptr, {TypeOf(s.solo)}).AsBool());
    EXPECT_FALSE(Call(Helper(), "CheckIsEditorScript", nullptr, {nullptr}).AsBool());

    EXPECT_EQ(-5, Call(Helper(), "GetDefaultExecutionOrderFor", nullptr, {TypeOf(s.top)}).AsInt32());
    EXPECT_EQ(-5, Call(Helper(), "GetDefaultExecutionOrderFor", nullptr, {TypeOf(s.bottom)}).AsInt32())
        << "the order is read with the bases' attributes";
    // Zero is the order of a class with no order attribute anywhere in its chain.
    EXPECT_EQ(0, Call(Helper(), "GetDefaultExecutionOrderFor", nullptr, {TypeOf(s.plain)}).AsInt32());
}

// The scripting bridge's attribute manager asks the real helper and gets the same answers.
TEST(AttributeHelperEngine, AnswersTheBridgesAttributeManager)
{
    const Scripts& s = GetScripts();
    {
        ConsoleCapture quiet; // the core module does not hold every class the cache looks up yet
        BuildCoreModuleClassCache();
    }
    // Made after the class cache has been filled, and destroyed at the end of the test so that no
    // manager is left behind for others.
    CreateManagedAttributeManager();
    const ManagedAttributeManager* manager = GetManagedAttributeManager();
    ASSERT_NE(nullptr, manager);
    // The manager takes and returns classes where the helper deals in type objects, so this also
    // covers the conversion in both directions.
    EXPECT_EQ(s.top, manager->GetParentTypeDisallowingMultipleInclusion(s.bottom));
    EXPECT_EQ((std::vector<std::string>{"Rigid", "Collider", "Light"}),
              Names(reinterpret_cast<OzmirtObject*>(manager->GetRequiredComponents(s.two))));
    // Middle declares no order of its own; the -5 is Top's.
    EXPECT_EQ(-5, manager->GetDefaultExecutionOrderFor(s.middle));
    DestroyManagedAttributeManager();
}
} // namespace

// Each array must hold exactly one instance of its attribute.
TEST(AttributeHelperEngine, ItsClassInitialiserMakesOneAttributeArrayOfEachComponentAttribute)
{
    StartRuntime();
    const AttributeHelperEngineStatics* statics = AttributeHelperEngine::Statics();
    ASSERT_NE(nullptr, statics);
    const struct
    {
        OzmirtArray* array;
        OzmirtClass* attribute;
    } rows[] = {
        {statics->singleInstanceAttributes, SingleInstanceComponentAttribute::s_Class},
        {statics->runInEditorAttributes, RunInEditorAttribute::s_Class},
        {statics->needsComponentAttributes, NeedsComponentAttribute::s_Class},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(ozmirt_class_get_name(row.attribute));
        ASSERT_NE(nullptr, row.array);
        // The array's class must be the one-dimensional array of exactly this attribute; an array
        // of a base class holding the same element would not pass.
        EXPECT_EQ(ozmirt_array_class_get(row.attribute, 1), ozmirt_object_get_class(&row.array->header));
        ASSERT_EQ(1u, ozmirt_array_length(row.array));
        OzmirtObject* element = *static_cast<OzmirtObject**>(ozmirt_array_addr(row.array, sizeof(void*), 0));
        ASSERT_NE(nullptr, element);
        EXPECT_EQ(row.attribute, ozmirt_object_get_class(element));
    }
    // Made once: asked again, the same arrays.
    EXPECT_EQ(statics->needsComponentAttributes, AttributeHelperEngine::Statics()->needsComponentAttributes);
}

TEST(ToolAttributes, HoldWhatTheirConstructorsAndSettersStore)
{
    // These two are checked only for deriving from System.Attribute and for a constructor that
    // runs without an exception.
    OzmirtClass* plain[] = {CoreClass("VirelEngine", "ToolOnlyAttribute"),
                            CoreClass("VirelEngine", "KeepForToolsAttribute")};
    for (OzmirtClass* klass : plain)
    {
        ASSERT_NE(nullptr, klass);
        EXPECT_TRUE(ozmirt_class_is_subclass_of(klass, ozmirt::CorlibClass("System", "Attribute"), 0));
        EXPECT_EQ(nullptr, Call(klass, ".ctor", ozmirt_object_new(klass)).exception);
    }

    auto* level = reinterpret_cast<ToolLevelAttribute*>(ozmirt_object_new(ToolLevelAttribute::s_Class));
    ASSERT_EQ(nullptr, Call(ToolLevelAttribute::s_Class, ".ctor", level).exception);
    // The constructor without arguments is expected to leave level 1.
    EXPECT_EQ(1, level->level);

    auto* name = reinterpret_cast<NativeClassNameAttribute*>(ozmirt_object_new(NativeClassNameAttribute::s_Class));
    ASSERT_EQ(nullptr,
              Call(NativeClassNameAttribute::s_Class, ".ctor", name, {ozmirt_string_new("UI::Canvas")}).exception);
    // The constructor's value is read through the getter and the setter's value straight from the
    // field, so between them the checks cover both accessors and the storage.
    EXPECT_EQ("UI::Canvas", Utf8(reinterpret_cast<OzmirtString*>(
                                Call(NativeClassNameAttribute::s_Class, "get_Name", name).reference)));
    ASSERT_EQ(
        nullptr,
        Call(NativeClassNameAttribute::s_Class, "set_Name", name, {ozmirt_string_new("UI::RectTransform")}).exception);
    EXPECT_EQ("UI::RectTransform", Utf8(name->m_Name));

    auto* range = reinterpret_cast<ValueRangeAttribute*>(ozmirt_object_new(ValueRangeAttribute::s_Class));
    // Value arguments are passed by address, so the floats need variables of their own. Both
    // numbers are exact in binary, which makes the plain equality checks below reliable.
    float min = -2.5f, max = 10.0f;
    ASSERT_EQ(nullptr, Call(ValueRangeAttribute::s_Class, ".ctor", range, {&min, &max}).exception);
    EXPECT_EQ(-2.5f, range->min);
    EXPECT_EQ(10.0f, range->max);
}

// Each row wraps two values in separate attribute objects and compares the attributes, so an equal
// result has to come from the values and not from the attributes being the same object.
TEST(ToolAttributes, DefaultValuesCompareAndHashByTheirValue)
{
    StartRuntime();
    OzmirtClass* klass = ToolDefaultValueAttribute::s_Class;
    ASSERT_NE(nullptr, klass);
    auto make = [&](OzmirtObject* value)
    {
        OzmirtObject* attribute = ozmirt_object_new(klass);
        EXPECT_EQ(nullptr, Call(klass, ".ctor", attribute, {value}).exception);
        return attribute;
    };
    // Makes a new string with each call, so the row with two equal texts compares contents, not
    // one shared reference.
    auto text = [](const char* value) { return reinterpret_cast<OzmirtObject*>(ozmirt_string_new(value)); };
    // A plain object equals only itself, so it is used both as the same value on two sides and
    // against another plain object.
    OzmirtObject* shared = ozmirt_object_new(ozmirt::CorlibClass("System", "Object"));
    const struct
    {
        const char* what;
        OzmirtObject* a;
        OzmirtObject* b;
        bool equal;
    } rows[] = {
        {"both null", nullptr, nullptr, true},
        {"equal texts in two strings", text("false"), text("false"), true},
        {"different texts", text("false"), text("true"), false},
        {"a value and null", text("false"), nullptr, false},
        {"null and a value", nullptr, text("false"), false},
        {"the same object", shared, shared, true},
        {"two plain objects", shared, ozmirt_object_new(ozmirt::CorlibClass("System", "Object")), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        OzmirtObject* a = make(row.a);
        OzmirtObject* b = make(row.b);
        const CallResult equals = Call(klass, "Equals", a, {b});
        ASSERT_EQ(nullptr, equals.exception);
        EXPECT_EQ(row.equal, equals.AsBool());
        // Hashes are compared only for equal pairs; unequal attributes are allowed to share one.
        if (row.equal)
        {
            EXPECT_EQ(Call(klass, "GetHashCode", a).AsInt32(), Call(klass, "GetHashCode", b).AsInt32());
        }
    }
    // An attribute holding null must hash to 0 rather than fail on the missing value.
    EXPECT_EQ(0, Call(klass, "GetHashCode", make(nullptr)).AsInt32());
    // The argument is a plain object and not an attribute, so the answer must be false whatever
    // value the attribute holds.
    EXPECT_FALSE(Call(klass, "Equals", make(nullptr), {shared}).AsBool()) << "another class is never equal";
    EXPECT_EQ("false", Utf8(reinterpret_cast<OzmirtString*>(Call(klass, "get_Value", make(text("false"))).reference)));
}
