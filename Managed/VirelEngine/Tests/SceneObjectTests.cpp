/*
 * Replaces five of the engine's internal calls with recorders that append to s_Calls, then runs
 * the managed GameObject and Component methods and compares the recorded sequence with the
 * expected one. The fixture registers the recorders and clears the shared state before each test,
 * so a test starts with an empty log and no owner. s_OwnerOfComponents decides what get_gameObject
 * answers, and with it whether a component's lookup goes on to the game object or ends in a
 * NullReferenceException.
 */
#include "Managed/VirelEngine/SceneObjects.h"

#include "Managed/VirelEngine/Transform.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
std::vector<std::string> s_Calls;
GameObject* s_OwnerOfComponents = nullptr;

std::string NameOf(OzmirtObject* typeObject)
{
    return typeObject != nullptr ? ozmirt_class_get_name(ozmirt_type_object_get_class(typeObject)) : "null";
}

void CreateGameObject(GameObject*, OzmirtString* name)
{
    s_Calls.push_back("create " + (name != nullptr ? Utf8(name) : std::string("null")));
}
// Answers null, so the constructor has to go on to the next type without looking at the added
// component.
Component* AddComponentWithType(GameObject*, SystemType* type)
{
    s_Calls.push_back("add " + NameOf(&type->header));
    return nullptr;
}
GameObject* ComponentGameObject(Component*)
{
    s_Calls.push_back("get_gameObject");
    return s_OwnerOfComponents;
}
// Notes whether the lookup arrived on the very object that ComponentGameObject handed out; only
// the address is compared.
Component* GameObjectGetComponent(GameObject* self, SystemType* type)
{
    s_Calls.push_back(std::string("GetComponent ") + (self == s_OwnerOfComponents ? "owner " : "other ") +
                      NameOf(&type->header));
    return nullptr;
}
OzmirtString* GameObjectTag(GameObject*)
{
    s_Calls.push_back("get_tag");
    return ozmirt_string_new("Pin");
}

class SceneObjects : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        for (const auto& call : std::initializer_list<std::pair<const char*, const void*>>{
                 {"VirelEngine.GameObject::Internal_CreateGameObject", ozmirt::InternalCallEntry<&CreateGameObject>()},
                 {"VirelEngine.GameObject::Internal_AddComponentWithType",
                  ozmirt::InternalCallEntry<&AddComponentWithType>()},
                 {"VirelEngine.Component::get_gameObject", ozmirt::InternalCallEntry<&ComponentGameObject>()},
                 {"VirelEngine.GameObject::GetComponent", ozmirt::InternalCallEntry<&GameObjectGetComponent>()},
                 {"VirelEngine.GameObject::get_tag", ozmirt::InternalCallEntry<&GameObjectTag>()}})
            ozmirt_add_internal_call(call.first, call.second);
        s_Calls.clear();
        s_OwnerOfComponents = nullptr;
    }

    // Builds the managed type array the two-argument constructor takes: classes {A, B} become a
    // two-element array with their type objects at indexes 0 and 1.
    static OzmirtArray* Types(std::initializer_list<OzmirtClass*> classes)
    {
        OzmirtArray* array = ozmirt_array_new(SystemType::s_Class, uint32_t(classes.size()));
        uint32_t i = 0;
        for (OzmirtClass* klass : classes)
            *static_cast<OzmirtObject**>(ozmirt_array_addr(array, sizeof(void*), i++)) =
                ozmirt_class_get_type_object(klass);
        return array;
    }
};

TEST_F(SceneObjects, GameObjectConstructorsCreateTheNativeObjectThenAddTheListedTypesInOrder)
{
    OzmirtString* name = ozmirt_string_new("Ball");
    struct Row
    {
        const char* what;
        // The number of entries also picks the constructor: 0, 1 or 2 parameters. A null list
        // therefore still counts as the second argument.
        std::vector<void*> arguments;
        // Behaviour is listed twice in the third row and expected twice here, so duplicates are
        // neither merged nor reordered.
        std::vector<std::string> calls;
        // An empty string stands for a constructor that raises nothing.
        const char* exception;
    } rows[] = {
        {"no arguments", {}, {"create null"}, ""},
        {"a name", {name}, {"create Ball"}, ""},
        {"a name and types",
         {name, Types({Behaviour::s_Class, Transform::s_Class, Behaviour::s_Class})},
         {"create Ball", "add Behaviour", "add Transform", "add Behaviour"},
         ""},
        {"a null list", {name, nullptr}, {"create Ball"}, "System.NullReferenceException"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // SetUp clears the log once per test, so each row has to start its own.
        s_Calls.clear();
        OzmirtObject* gameObject = ozmirt_object_new(GameObject::s_Class);
        OzmirtMethod* constructor = FindMethod(GameObject::s_Class, ".ctor", int(row.arguments.size()));
        std::vector<void*> arguments = row.arguments;
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke(constructor, gameObject, arguments.empty() ? nullptr : arguments.data(), &exception);
        EXPECT_EQ(row.calls, s_Calls);
        EXPECT_EQ(row.exception, ClassNameOf(exception));
    }
}

TEST_F(SceneObjects, ComponentConstructorsMakeNoInternalCall)
{
    for (OzmirtClass* klass : {Component::s_Class, Behaviour::s_Class, MonoBehaviour::s_Class})
    {
        OzmirtObject* component = ozmirt_object_new(klass);
        EXPECT_EQ(nullptr, Call(klass, ".ctor", component).exception) << ozmirt_class_get_name(klass);
    }
    // The log is not cleared inside the loop, so this one check covers all three constructors.
    EXPECT_TRUE(s_Calls.empty());
}

TEST_F(SceneObjects, ComponentLookupsGoThroughTheGameObjectAndRaiseWithoutOne)
{
    OzmirtObject* component = ozmirt_object_new(MonoBehaviour::s_Class);
    OzmirtObject* type = ozmirt_class_get_type_object(Transform::s_Class);

    // The owner is still null from SetUp, so the lookup has to stop right after asking for the
    // game object.
    const CallResult orphan = Call(Component::s_Class, "GetComponent", component, {type});
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(orphan.exception));
    EXPECT_EQ(std::vector<std::string>{"get_gameObject"}, s_Calls) << "no lookup without a game object";
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(Call(Component::s_Class, "get_tag", component).exception));

    // No constructor is run on this object; the recorders need nothing but its address.
    s_OwnerOfComponents = reinterpret_cast<GameObject*>(ozmirt_object_new(GameObject::s_Class));
    s_Calls.clear();
    EXPECT_EQ(nullptr, Call(Component::s_Class, "GetComponent", component, {type}).exception);
    EXPECT_EQ("Pin", Utf8(reinterpret_cast<OzmirtString*>(Call(Component::s_Class, "get_tag", component).reference)));
    // get_gameObject appears twice because each of the two calls asks for the game object anew.
    EXPECT_EQ((std::vector<std::string>{"get_gameObject", "GetComponent owner Transform", "get_gameObject", "get_tag"}),
              s_Calls);
}
} // namespace
