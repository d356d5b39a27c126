#include "Managed/VirelEngine/AttributeHelperEngine.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Tests/VirelEngineTestSupport.h"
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
    OzmirtClass* solo;           // MonoBehaviour; needs (rigid)
    OzmirtClass* two;            // MonoBehaviour; needs (rigid), needs (collider, null, light)
    OzmirtClass* heir;           // solo; declares nothing
    OzmirtClass* heirWithOwn;    // solo; needs (light)
    OzmirtClass* plain;          // MonoBehaviour; nothing
    OzmirtClass* top;            // MonoBehaviour; single instance, runs in editor, order -5
    OzmirtClass* middle;         // top; single instance
    OzmirtClass* bottom;         // middle
};

OzmirtObject* TypeOf(OzmirtClass* klass)
{
    return klass != nullptr ? ozmirt_class_get_type_object(klass) : nullptr;
}

SystemType* TypeArgument(OzmirtClass* klass)
{
    return reinterpret_cast<SystemType*>(TypeOf(klass));
}

void Needs(OzmirtClass* klass, OzmirtClass* type0, OzmirtClass* type1 = nullptr, OzmirtClass* type2 = nullptr)
{
    auto* needs = reinterpret_cast<NeedsComponentAttribute*>(
        ozmirt::AddAttributeInstance(klass, NeedsComponentAttribute::s_Class));
    needs->m_Type0 = TypeArgument(type0);
    needs->m_Type1 = TypeArgument(type1);
    needs->m_Type2 = TypeArgument(type2);
}

const Scripts& GetScripts()
{
    static Scripts s = {};
    StartRuntime();
    if (s.rigid != nullptr)
        return s;
    OzmirtImage* image = ozmirt_image_create("AttributeTests.dll");
    const int32_t size = int32_t(sizeof(MonoBehaviour));
    auto declare = [&](const char* name, OzmirtClass* parent) {
        return ozmirt::DeclareClass(image, "Tests", name, parent, size);
    };
    s.rigid = declare("Rigid", Component::s_Class);
    s.collider = declare("Collider", Component::s_Class);
    s.light = declare("Light", Component::s_Class);
    s.solo = declare("Solo", MonoBehaviour::s_Class);
    Needs(s.solo, s.rigid);
    s.two = declare("Two", MonoBehaviour::s_Class);
    Needs(s.two, s.rigid);
    Needs(s.two, s.collider, nullptr, s.light);
    s.heir = declare("Heir", s.solo);
    s.heirWithOwn = declare("HeirWithOwn", s.solo);
    Needs(s.heirWithOwn, s.light);
    s.plain = declare("Plain", MonoBehaviour::s_Class);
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
        const CallResult answer = Call(Helper(), "GetRequiredComponents", nullptr, {TypeOf(row.klass)});
        ASSERT_EQ(nullptr, answer.exception) << MessageOf(answer.exception);
        EXPECT_EQ(row.expected, Names(answer.reference));
    }
}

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
        EXPECT_EQ(TypeOf(row.expected), answer.reference)
            << (row.klass != nullptr ? ozmirt_class_get_name(row.klass) : "null");
    }
}

TEST(AttributeHelperEngine, EditorScriptsAndExecutionOrderFollowTheChain)
{
    const Scripts& s = GetScripts();
    EXPECT_TRUE(Call(Helper(), "CheckIsEditorScript", nullptr, {TypeOf(s.bottom)}).AsBool());
    EXPECT_FALSE(Call(Helper(), "CheckIsEditorScript", nullptr, {TypeOf(s.solo)}).AsBool());
    EXPECT_FALSE(Call(Helper(), "CheckIsEditorScript", nullptr, {nullptr}).AsBool());

    EXPECT_EQ(-5, Call(Helper(), "GetDefaultExecutionOrderFor", nullptr, {TypeOf(s.top)}).AsInt32());
    EXPECT_EQ(-5, Call(Helper(), "GetDefaultExecutionOrderFor", nullptr, {TypeOf(s.bottom)}).AsInt32())
        << "the order is read with the bases' attributes";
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
    CreateManagedAttributeManager();
    const ManagedAttributeManager* manager = GetManagedAttributeManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(s.top, manager->GetParentTypeDisallowingMultipleInclusion(s.bottom));
    EXPECT_EQ((std::vector<std::string>{"Rigid", "Collider", "Light"}),
              Names(reinterpret_cast<OzmirtObject*>(manager->GetRequiredComponents(s.two))));
    EXPECT_EQ(-5, manager->GetDefaultExecutionOrderFor(s.middle));
    DestroyManagedAttributeManager();
}
} // namespace
