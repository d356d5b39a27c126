// The generic members over stand-in internal calls: which call each makes with which type and
// flags, the result record of the fast paths, and the cast rules applied to what comes back.
#include "Managed/VirelEngine/GenericAccess.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
// One line per native call. Tests compare the whole vector, so an extra, missing or reordered call
// fails too.
std::vector<std::string> s_Calls;
// What every stand-in search answers with.
OzmirtObject* s_Answer = nullptr;
// Kept apart from s_Answer because the array search returns an OzmirtArray; null is a valid
// answer.
OzmirtArray* s_ArrayAnswer = nullptr;

// Gives the short class name without its namespace, or "null" when no type object was passed.
std::string NameOf(OzmirtObject* typeObject)
{
    return typeObject != nullptr ? ozmirt_class_get_name(ozmirt_type_object_get_class(typeObject)) : "null";
}
const char* Flag(bool value)
{
    return value ? "1" : "0";
}

// Writes the answer into the slot before slotEnd, noting whether both slots started zeroed; a
// null receiver gets null and NullReferenceException.
void FastPath(const char* receiver, OzmirtObject* self, OzmirtObject* type, void* slotEnd)
{
    // Seen as an array of pointers, slotEnd is the second of two slots: slots[-1] takes the answer
    // and slots[0] is only read. A caller that left old data in either one is logged as "dirty".
    void** slots = static_cast<void**>(slotEnd);
    s_Calls.push_back(std::string("fast ") + receiver + " " + NameOf(type) +
                      (slots[-1] == nullptr && slots[0] == nullptr ? " zeroed" : " dirty"));
    // Written before the raise, so a null receiver leaves null in the slot and not an old value.
    slots[-1] = self != nullptr ? s_Answer : nullptr;
    if (self == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException", "receiver");
}
// Differs from the game object entry only in its label, which lets the log show the overload that
// was taken.
void ComponentFastPath(OzmirtObject* self, OzmirtObject* type, void* slotEnd)
{
    FastPath("component", self, type, slotEnd);
}
void GameObjectFastPath(OzmirtObject* self, OzmirtObject* type, void* slotEnd)
{
    FastPath("game object", self, type, slotEnd);
}
OzmirtObject* InChildren(OzmirtObject*, OzmirtObject* type, bool includeInactive)
{
    // The receiver is not logged; the flag at the end is includeInactive.
    s_Calls.push_back("children " + NameOf(type) + " " + Flag(includeInactive));
    return s_Answer;
}
OzmirtObject* InParent(OzmirtObject*, OzmirtObject* type)
{
    s_Calls.push_back("parent " + NameOf(type));
    return s_Answer;
}
OzmirtArray* ComponentsInternal(OzmirtObject*, OzmirtObject* type, bool typed, bool recursive, bool inactive,
                                bool reverse, OzmirtObject* list)
{
    // The four digits are typed, recursive, inactive and reverse in that order: "1110 list" is a
    // typed, recursive search that includes inactive objects, runs forward and was handed a list.
    s_Calls.push_back("components " + NameOf(type) + " " + Flag(typed) + Flag(recursive) + Flag(inactive) +
                      Flag(reverse) + (list != nullptr ? " list" : " no list"));
    // A call with a list returns no array. The list itself is not touched, so a test may pass any
    // object for it.
    return list != nullptr ? nullptr : s_ArrayAnswer;
}
OzmirtObject* Load(OzmirtString* path, OzmirtObject* type)
{
    s_Calls.push_back("load " + Utf8(path) + " " + NameOf(type));
    return s_Answer;
}
// Takes the type before the path, the reverse of Load, and the log keeps that order so that
// swapped arguments would show.
OzmirtObject* Builtin(OzmirtObject* type, OzmirtString* path)
{
    s_Calls.push_back("builtin " + NameOf(type) + " " + Utf8(path));
    return s_Answer;
}
OzmirtObject* Clone(OzmirtObject*)
{
    s_Calls.push_back("clone");
    return s_Answer;
}

class GenericAccess : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        // Registered before a test body runs, since the generic members reach the native side
        // through these names. Each key is the full class name, "::" and the method, and has to
        // match the name the member asks for.
        for (const auto& call : std::initializer_list<std::pair<const char*, const void*>>{
                 {"VirelEngine.Component::GetComponentFastPath", ozmirt::InternalCallEntry<&ComponentFastPath>()},
                 {"VirelEngine.GameObject::GetComponentFastPath", ozmirt::InternalCallEntry<&GameObjectFastPath>()},
                 {"VirelEngine.GameObject::GetComponentInChildren", ozmirt::InternalCallEntry<&InChildren>()},
                 {"VirelEngine.GameObject::GetComponentInParent", ozmirt::InternalCallEntry<&InParent>()},
                 {"VirelEngine.GameObject::GetComponentsInternal", ozmirt::InternalCallEntry<&ComponentsInternal>()},
                 {"VirelEngine.Resources::Load", ozmirt::InternalCallEntry<&Load>()},
                 {"VirelEngine.Resources::GetBuiltinResource", ozmirt::InternalCallEntry<&Builtin>()},
                 {"VirelEngine.Object::Internal_CloneSingle", ozmirt::InternalCallEntry<&Clone>()}})
            ozmirt_add_internal_call(call.first, call.second);
        // The log and both answers are static and would otherwise carry over from the test before.
        s_Calls.clear();
        s_Answer = nullptr;
        s_ArrayAnswer = nullptr;
        // Neither object gets a constructor call, because the tests need just their classes: the
        // Transform satisfies a request for Transform, and the GameObject fails a cast to it.
        m_GameObject = reinterpret_cast<GameObject*>(ozmirt_object_new(GameObject::s_Class));
        m_Transform = reinterpret_cast<Transform*>(ozmirt_object_new(Transform::s_Class));
    }

    GameObject* m_GameObject = nullptr;
    Transform* m_Transform = nullptr;
};

TEST_F(GenericAccess, GetComponentIsOneFastPathCallWhoseAnswerComesBackUncast)
{
    // A game object where a Transform was asked for: the native search is trusted, not checked.
    s_Answer = &m_GameObject->header;
    Transform* found = nullptr;
    Transform* fromGameObject = nullptr;
    // RunAsManaged hands back the exception its lambda raised, or null when it ran to the end.
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               // The static_cast picks the Component overload; the next call
                               // passes a GameObject and so takes the other fast path.
                               found = GetComponent<Transform>(static_cast<Component*>(m_Transform));
                               fromGameObject = GetComponent<Transform>(m_GameObject);
                           }));
    EXPECT_EQ(reinterpret_cast<Transform*>(m_GameObject), found);
    EXPECT_EQ(reinterpret_cast<Transform*>(m_GameObject), fromGameObject);
    EXPECT_EQ((std::vector<std::string>{"fast component Transform zeroed", "fast game object Transform zeroed"}),
              s_Calls);

    // A search that finds nothing is no error: the null comes back as it is.
    s_Answer = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged([&] { found = GetComponent<Transform>(m_GameObject); }));
    EXPECT_EQ(nullptr, found);
}

TEST_F(GenericAccess, GetComponentOnANullReceiverRaisesFromTheNativeSide)
{
    s_Answer = &m_Transform->header;
    Transform* found = m_Transform;
    // The cast gives the null a type, which selects the Component overload.
    OzmirtObject* raised = RunAsManaged([&] { found = GetComponent<Transform>(static_cast<Component*>(nullptr)); });
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(raised));
    // The call is in the log, so the null receiver was passed on to the native function and not
    // stopped before it.
    EXPECT_EQ((std::vector<std::string>{"fast component Transform zeroed"}), s_Calls);
}

TEST_F(GenericAccess, CastingMembersKeepNullAndTAndRefuseOtherClassesNamingBoth)
{
    OzmirtString* path = ozmirt_string_new("lanes/pin");
    // A row pairs a generic member with the one log line it must produce. The wrapped lambdas give
    // members with different parameters a common shape.
    struct Member
    {
        const char* name;
        std::function<Transform*()> call;
        const char* expectedCall;
    };
    // The first GetComponentInChildren row leaves the flag out and expects 0, so the default is to
    // skip inactive objects.
    const Member members[] = {
        {"Load", [&] { return LoadResource<Transform>(path); }, "load lanes/pin Transform"},
        {"GetBuiltinResource", [&] { return GetBuiltinResource<Transform>(path); }, "builtin Transform lanes/pin"},
        {"GetComponentInChildren", [&] { return GetComponentInChildren<Transform>(m_GameObject); },
         "children Transform 0"},
        {"GetComponentInChildren(true)", [&] { return GetComponentInChildren<Transform>(m_GameObject, true); },
         "children Transform 1"},
        {"Instantiate", [&] { return Instantiate<Transform>(m_Transform); }, "clone"},
    };
    for (const Member& member : members)
    {
        // Five members times three answers: nothing found, an object of the asked class, and one
        // of another class.
        for (OzmirtObject* answer : {static_cast<OzmirtObject*>(nullptr), &m_Transform->header, &m_GameObject->header})
        {
            s_Calls.clear();
            s_Answer = answer;
            // Starts non-null, so with a null answer the member has to store null for the
            // comparison below to pass.
            Transform* result = m_Transform;
            OzmirtObject* raised = RunAsManaged([&] { result = member.call(); });
            // Holds for the refused answer as well: the native call is made once, and the cast is
            // applied to what it returned.
            EXPECT_EQ(std::vector<std::string>{member.expectedCall}, s_Calls) << member.name;
            if (answer == &m_GameObject->header)
            {
                // GameObject does not derive from Transform. The message must name both the class
                // found and the class wanted.
                EXPECT_EQ("System.InvalidCastException", ClassNameOf(raised)) << member.name;
                EXPECT_NE(std::string::npos, MessageOf(raised).find("VirelEngine.GameObject")) << MessageOf(raised);
                EXPECT_NE(std::string::npos, MessageOf(raised).find("VirelEngine.Transform")) << MessageOf(raised);
            }
            else
            {
                EXPECT_EQ(nullptr, raised) << member.name << ": " << MessageOf(raised);
                // Compares addresses, so the member must return the very object the native side
                // gave.
                EXPECT_EQ(reinterpret_cast<Transform*>(answer), result) << member.name;
            }
        }
    }
}

TEST_F(GenericAccess, InstantiatingNullRaisesBeforeAnyNativeCall)
{
    OzmirtObject* raised = RunAsManaged([&] { Instantiate<Transform>(nullptr); });
    // ClassNameOf gives the exact class, so the derived ArgumentNullException would not pass here.
    EXPECT_EQ("System.ArgumentException", ClassNameOf(raised));
    EXPECT_FALSE(MessageOf(raised).empty());
    // The empty log proves that the null is refused before the clone call.
    EXPECT_TRUE(s_Calls.empty());
}

TEST_F(GenericAccess, ListAndArrayFormsSearchWithTheirFlags)
{
    // A plain object will do for the list, since the members pass it through and
    // ComponentsInternal just tests it for null.
    OzmirtObject* list = ozmirt_object_new(ozmirt::CorlibClass("System", "Object"));
    // Empty on purpose: the cast looks at the array's element class, not at its contents.
    s_ArrayAnswer = ozmirt_array_new(Transform::s_Class, 0);
    OzmirtArray* array = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               // The list form logs 0010, typed off and inactive on, while the
                               // array form further down logs 1010 because it needs a typed array.
                               GetComponents<Transform>(m_GameObject, list);
                               // The true becomes the third digit of 1110.
                               GetComponentsInChildren<Transform>(m_GameObject, true, list);
                               // The false becomes the third digit of 1101, and the last digit is
                               // set because a parent search runs in reverse.
                               GetComponentsInParent<Transform>(m_GameObject, false, list);
                               array = GetComponents<Transform>(m_GameObject);
                           }));
    EXPECT_EQ(s_ArrayAnswer, array);
    EXPECT_EQ((std::vector<std::string>{"components Transform 0010 list", "components Transform 1110 list",
                                        "components Transform 1101 list", "components Transform 1010 no list"}),
              s_Calls);

    // An array of another element class is no T[].
    s_ArrayAnswer = ozmirt_array_new(GameObject::s_Class, 0);
    OzmirtObject* raised = RunAsManaged([&] { array = GetComponents<Transform>(m_GameObject); });
    EXPECT_EQ("System.InvalidCastException", ClassNameOf(raised));
    // A null array passes the cast just as a null object does.
    s_ArrayAnswer = nullptr;
    array = s_ArrayAnswer;
    EXPECT_EQ(nullptr, RunAsManaged([&] { array = GetComponents<Transform>(m_GameObject); }));
    EXPECT_EQ(nullptr, array);
}

TEST_F(GenericAccess, ArgumentTypeCheckPassesNullAndInstancesOfT)
{
    EXPECT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               CheckArgumentType<Transform>(nullptr);
                               CheckArgumentType<Transform>(&m_Transform->header);
                               // A derived instance is accepted: Transform is a Component.
                               CheckArgumentType<Component>(&m_Transform->header);
                           }));
    // A GameObject is not a Transform, so it is refused with an ArgumentException, not the
    // InvalidCastException that the casting members raise.
    OzmirtObject* raised = RunAsManaged([&] { CheckArgumentType<Transform>(&m_GameObject->header); });
    EXPECT_EQ("System.ArgumentException", ClassNameOf(raised));
    EXPECT_NE(std::string::npos, MessageOf(raised).find("GameObject")) << MessageOf(raised);
    EXPECT_NE(std::string::npos, MessageOf(raised).find("Transform")) << MessageOf(raised);
}

TEST_F(GenericAccess, ALoadWithoutTypeAsksForObject)
{
    s_Answer = &m_GameObject->header;
    Object* loaded = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged([&] { loaded = Resources::Load(ozmirt_string_new("a")); }));
    // A GameObject is accepted where Object was asked for and comes back as the same pointer.
    EXPECT_EQ(reinterpret_cast<Object*>(m_GameObject), loaded);
    // The log shows that a type object is passed even though the caller gave none.
    EXPECT_EQ(std::vector<std::string>{"load a Object"}, s_Calls);
}
} // namespace
