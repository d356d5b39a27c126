/*
 * Checks how messages are numbered, how the dispatch table is built from registered handlers, and
 * which components a message sent to a game object reaches. The fixture numbers six test messages
 * with its own table and installs it as the current one. Tests then register handlers, call Build,
 * attach components and send. Handlers append a line to s_Received, which the tests compare with
 * the expected deliveries in order. Registration has to come before Build, and Build before
 * sending. The final test covers the resizable bit set alone.
 */
#include "Runtime/Objects/MessageDispatch.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// Shared by the handlers, which are plain functions without a fixture at hand. Entries read
// "label:index" from BaseHandler and "script:name" from the script handler.
std::vector<std::string> s_Received;

class MsgTestBase : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(MsgTestBase, Virel::Component)
    MsgTestBase(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    // Tells components apart in s_Received, since the handler is the same for several of them.
    std::string label = "base";
};
// Adds nothing of its own, so what it receives comes from a handler inherited from its base unless
// a test registers one for it.
class MsgTestDerived : public MsgTestBase
{
    VIREL_DECLARE_OBJECT_CLASS(MsgTestDerived, MsgTestBase)
    MsgTestDerived(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};
// No test registers a handler for it; it sits between handling components to show that the walk
// passes over it.
class MsgTestSilent : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(MsgTestSilent, Virel::Component)
    MsgTestSilent(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};
// Takes messages the way a script component does: through a default handler.
class MsgTestScript : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(MsgTestScript, Virel::Component)
    MsgTestScript(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    bool IsScriptComponent() const override { return true; }
    bool CanBeEnabled() const override { return true; }
    // The enabled state is an ordinary field so that a test can switch it and see its effect on
    // kDontSendToDisabled.
    bool GetEnabled() const override { return enabled; }
    void SetEnabled(bool value) override { enabled = value; }
    bool enabled = true;
};

VIREL_IMPLEMENT_OBJECT_CLASS(MsgTestBase, "", 92100)
VIREL_IMPLEMENT_OBJECT_CLASS(MsgTestDerived, "", 92101)
VIREL_IMPLEMENT_OBJECT_CLASS(MsgTestSilent, "", 92102)
VIREL_IMPLEMENT_OBJECT_CLASS(MsgTestScript, "", 92103)

MessageDescriptor kPing("TestPing", kMessageNoOptions);
MessageDescriptor kScriptEvent("TestScriptEvent", kSendToScripts);
MessageDescriptor kEnabledOnly("TestEnabledOnly", kSendToScripts | kDontSendToDisabled);
// Lacks kSendToScripts, so a script component must not get it even while enabled.
MessageDescriptor kMaskedB("TestMaskedB", kUseSupportedMessageMask);
MessageDescriptor kMaskedA("TestMaskedA", kUseSupportedMessageMask | kSendToScripts);
// Constructed before SetUp prepares the registry, so the parameter type is given by its persistent
// id and turned into a type record when the table is initialised.
MessageDescriptor kIntEvent("TestIntEvent", kMessageNoOptions, MessageDescriptor::ByPersistentTypeID{100000});

void BaseHandler(Virel::Component* c, int32_t index, MessageData&)
{
    // The cast holds because the handler is registered only for MsgTestBase and MsgTestDerived.
    s_Received.push_back(static_cast<MsgTestBase*>(c)->label + ":" + std::to_string(index));
}
// Is given only an index and finds the message through the current table, so the fixture's table
// must be installed while sending.
void ScriptDefaultHandler(Virel::Component* c, int32_t index, MessageData&)
{
    const MessageDescriptor* message = GetMessageDispatchTable()->GetMessage(index);
    // A default handler has to filter by the message's options and the component's enabled state
    // itself. Without this check a disabled script would record kEnabledOnly.
    if (ScriptComponentTakesMessage(*c, *message))
        s_Received.push_back(std::string("script:") + message->GetName());
}

class MessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(92100,
                                                                        [](TypeRegistry& r)
                                                                        {
                                                                            MsgTestBase::RegisterClassType(r);
                                                                            MsgTestDerived::RegisterClassType(r);
                                                                            MsgTestSilent::RegisterClassType(r);
                                                                            MsgTestScript::RegisterClassType(r);
                                                                        });
        ASSERT_NE(nullptr, registry);
        m_List.clear();
        // Neither sorted by name nor grouped by options, so the numbering test cannot pass by
        // simply keeping the order of the list.
        for (MessageDescriptor* message : {&kPing, &kScriptEvent, &kMaskedB, &kEnabledOnly, &kMaskedA, &kIntEvent})
            m_List.push_back(message);
        // Gives the messages their indices. They are written into the shared descriptors, so every
        // test numbers them anew.
        m_Table.Init(registry, Object::GetTypeStatic(), &m_List);
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_Received.clear();
    }
    void TearDown() override
    {
        for (Object* o : m_Objects)
            Object::Delete(o);
        // m_Table is a member and dies with the fixture, so the current-table pointer must not be
        // left on it.
        SetMessageDispatchTable(m_Previous);
    }
    // Attaches the component by hand, filling both directions: the game object's list and the
    // component's link back to its owner. Components are walked in the order they are added.
    template <typename T> T* Add(GameObject* go, const char* label = "")
    {
        T* c = Object::Produce<T>();
        // Other classes have no label member, so the assignment must not even be compiled for
        // them.
        if constexpr (std::is_base_of<MsgTestBase, T>::value)
            c->label = label;
        go->GetComponentListInternal().push_back(ComponentPair{static_cast<int32_t>(c->GetRuntimeTypeIndex()), c});
        c->SetGameObjectInternal(go);
        // Components go to the front and game objects to the back, so TearDown deletes components
        // before their owner. Adding base and then derived gives derived, base, game object.
        m_Objects.insert(m_Objects.begin(), c);
        return c;
    }
    GameObject* NewGameObject()
    {
        GameObject* go = Object::Produce<GameObject>();
        m_Objects.push_back(go);
        return go;
    }

    MessageList m_List;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
    std::vector<Object*> m_Objects;
};
} // namespace

TEST_F(MessageTest, MaskMessagesAreNumberedFirstThenEveryGroupByName)
{
    // The two mask messages come first, sorted by name, then the remaining four by name, whatever
    // their other options.
    const MessageDescriptor* expected[] = {&kMaskedA, &kMaskedB, &kEnabledOnly, &kIntEvent, &kPing, &kScriptEvent};
    for (int32_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(expected[i], m_Table.GetMessage(i)) << i;
        EXPECT_EQ(i, expected[i]->GetIndex());
    }
    EXPECT_EQ(2, m_Table.GetMaskMessageCount());
    EXPECT_EQ(1u, kMaskedA.GetMaskBit());
    // A mask message's bit follows its index: index 1 gives 1 << 1, which is 2.
    EXPECT_EQ(2u, kMaskedB.GetMaskBit());
    EXPECT_EQ(0u, kPing.GetMaskBit()) << "only mask messages own a bit";
    ASSERT_NE(nullptr, kIntEvent.GetParameterType());
    EXPECT_STREQ("int", kIntEvent.GetParameterType()->className) << "resolved by persistent id";
}

// The second definition differs from the first in its parameter type, the third in its options.
// Each kind of conflict is reported once, and definitions that clash still get numbers of their
// own.
TEST_F(MessageTest, ConflictingDefinitionsAreLoggedAndBothKept)
{
    MessageDescriptor first("TestTrigger", kSendToScripts, GameObject::GetTypeStatic());
    MessageDescriptor second("TestTrigger", kSendToScripts, Virel::Component::GetTypeStatic());
    MessageDescriptor third("TestTrigger", kMessageNoOptions, GameObject::GetTypeStatic());
    MessageList list;
    list.push_back(&first);
    list.push_back(&second);
    list.push_back(&third);
    ConsoleCapture capture;
    NumberMessages(list, GetTypeRegistry());
    EXPECT_EQ(1, capture.Count("There are conflicting definitions of the message: TestTrigger. The parameter of one "
                               "message has to be the same across all definitions of that message."));
    EXPECT_EQ(1, capture.Count("There are conflicting options of the message: TestTrigger"));
    EXPECT_NE(first.GetIndex(), second.GetIndex());
    EXPECT_NE(second.GetIndex(), third.GetIndex());
}

TEST_F(MessageTest, BuiltinMessagesAreAllListedAndTenTakeMaskBits)
{
    size_t count = 0;
    MessageDescriptor* const* events = GetModuleEventMessages(&count);
    ASSERT_EQ(22u, count);
    MessageList* global = GetMessageList();
    ASSERT_NE(nullptr, global);
    int maskCount = 0;
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_NE(global->end(), std::find(global->begin(), global->end(), events[i])) << events[i]->GetName();
        maskCount += events[i]->HasOption(kUseSupportedMessageMask) ? 1 : 0;
    }
    EXPECT_EQ(10, maskCount);
    // Compared as plain numbers, so a changed flag value is noticed even when the descriptors
    // still name the same flags.
    EXPECT_EQ(13, kAnimatorMove.GetOptions());
    EXPECT_EQ(12, kDidVelocityChange.GetOptions());
    EXPECT_EQ(9, kStayTrigger.GetOptions());
}

TEST_F(MessageTest, DispatchReachesExactlyTheClassesThatHandleTheMessage)
{
    // Registered for the base class alone; the derived component has to get it by inheritance.
    m_Table.RegisterHandler(MsgTestBase::GetTypeStatic(), kPing, &BaseHandler);
    m_Table.SetDefaultHandler(MsgTestScript::GetTypeStatic(), &ScriptDefaultHandler, nullptr);
    m_Table.Build();

    GameObject* go = NewGameObject();
    Add<MsgTestBase>(go, "base");
    Add<MsgTestSilent>(go);
    Add<MsgTestDerived>(go, "derived");
    MsgTestScript* script = Add<MsgTestScript>(go);

    go->SendMessage(kPing);
    const std::string ping = std::to_string(kPing.GetIndex());
    // The order is that of the component list. The silent component and the script leave no entry.
    EXPECT_EQ((std::vector<std::string>{"base:" + ping, "derived:" + ping}), s_Received)
        << "the derived class inherits its base's handler; the script's default handler never sees option-less "
           "messages";
    EXPECT_TRUE(go->WillHandleMessage(kPing));

    struct Case
    {
        const MessageDescriptor* message;
        bool enabled;
        bool delivered;
    };
    // Disabling the script matters only for the message with kDontSendToDisabled: kScriptEvent
    // still arrives, kEnabledOnly does not.
    const Case cases[] = {
        {&kScriptEvent, true, true},   {&kScriptEvent, false, true}, {&kEnabledOnly, true, true},
        {&kEnabledOnly, false, false}, {&kMaskedB, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.message->GetName()) + (c.enabled ? " enabled" : " disabled"));
        s_Received.clear();
        script->SetEnabled(c.enabled);
        go->SendMessage(*c.message);
        EXPECT_EQ(c.delivered ? 1u : 0u, s_Received.size());
    }
    // No class has a handler for it, and the script's default handler does not count because the
    // message is not meant for scripts.
    EXPECT_FALSE(go->WillHandleMessage(kMaskedB));
}

TEST_F(MessageTest, HandlersWithAnotherParameterTypeAreRefusedAtBuild)
{
    // The handler claims a GameObject parameter while the message carries an int. Registering is
    // accepted; the mismatch is reported by Build, so the capture starts before that call.
    m_Table.RegisterHandler(MsgTestBase::GetTypeStatic(), kIntEvent, &BaseHandler, GameObject::GetTypeStatic());
    ConsoleCapture capture;
    m_Table.Build();
    EXPECT_EQ(1, capture.Count("The message: TestIntEvent in the class with type index: " +
                               std::to_string(MsgTestBase::GetTypeStatic()->runtimeTypeIndex) +
                               " uses a parameter type that is different from the message's parameter type: "
                               "GameObject != int."));
    GameObject* go = NewGameObject();
    Add<MsgTestBase>(go, "base");
    go->SendMessage(kIntEvent);
    // The refused handler is left out of the table, so the message reaches nobody.
    EXPECT_TRUE(s_Received.empty());
}

TEST_F(MessageTest, TheWalkSeesComponentsRemovedOrAddedByAHandler)
{
    // Static because the handler below captures nothing and still needs the game object.
    static GameObject* s_Go;
    m_Table.RegisterHandler(MsgTestBase::GetTypeStatic(), kPing, &BaseHandler);
    m_Table.RegisterHandler(MsgTestDerived::GetTypeStatic(), kPing,
                            [](Virel::Component* c, int32_t i, MessageData& d)
                            {
                                BaseHandler(c, i, d);
                                dynamic_array<ComponentPair>& list = s_Go->GetComponentListInternal();
                                // On the first send the list holds two entries and a second entry
                                // for the base component is added. On the next send it holds
                                // three, and the last is removed before the walk gets there.
                                if (list.size() == 2)
                                    list.push_back(list[0]); // adds a component behind itself
                                else
                                    list.erase(list.begin() + 2); // removes the one behind itself
                            });
    m_Table.Build();

    GameObject* go = NewGameObject();
    s_Go = go;
    Add<MsgTestBase>(go, "base");
    Add<MsgTestDerived>(go, "derived");
    const std::string ping = ":" + std::to_string(kPing.GetIndex());
    go->SendMessage(kPing);
    // The third entry was appended during the walk, so a size taken at the start would miss it.
    EXPECT_EQ((std::vector<std::string>{"base" + ping, "derived" + ping, "base" + ping}), s_Received);

    s_Received.clear();
    go->SendMessage(kPing);
    EXPECT_EQ((std::vector<std::string>{"base" + ping, "derived" + ping}), s_Received);
    go->GetComponentListInternal().clear();
}

TEST(MessageBitset, ResizeKeepsCommonBitsAndFillsNewOnes)
{
    DynamicBitset bits;
    bits.resize(40);
    // Bits 3 and 33 lie on either side of bit 32, and growing to 70 passes 64, so more than one
    // machine word is involved.
    bits.set(3, true);
    bits.set(33, true);
    // Only the new bits 40 to 69 take the fill value; bit 39 existed before and stays false.
    bits.resize(70, true);
    EXPECT_TRUE(bits.test(3));
    EXPECT_FALSE(bits.test(4));
    EXPECT_TRUE(bits.test(33));
    EXPECT_FALSE(bits.test(39));
    EXPECT_TRUE(bits.test(40));
    EXPECT_TRUE(bits.test(69));
    // Reading past the end answers false, although the last fill value was true.
    EXPECT_FALSE(bits.test(70)) << "beyond the size";
    bits.resize(0);
    EXPECT_EQ(0u, bits.size());
}
