// The player connection's callbacks, called as the native side would: connections are listed
// and announced, messages reach the subscribers of their type once each, in subscription
// order, and a message of a type nobody subscribed to reaches no one and logs one error.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/PlayerConnection.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Networking::PlayerConnection;
using PC = VirelEngine::Networking::PlayerConnection::PlayerConnection;
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::CoreClass;
using virelenginetest::Utf8;

// Calls the player connection's script callbacks directly and compares what they cause with
// recorded text. GetFixture starts the runtime once, registers three internal calls that make,
// bind and hide the shared instance, and declares handlers that append to s_Calls and a log sink
// that appends to s_Log. SetUp clears those records and the shared instance and puts a logger over
// the sink in place; TearDown restores the old logger. The tests attach handlers to the hub's
// events, invoke the callbacks by name and check both the content and the order of the records.
std::vector<std::string> s_Calls;
std::vector<std::string> s_Log;
// Gets one entry per set_hideFlags call, so a test can check the value and also how many times an
// instance was hidden.
std::vector<int32_t> s_HideFlags;
int s_Created = 0;
// Its address serves as the native pointer of the scriptable objects made here; the tests never
// look at the bytes.
char s_NativeStandIn[64];

// The native side's stand-ins: the factory makes the object and its constructor binds it.
ScriptableObject* CreateInstanceFromType(SystemType*)
{
    // Counted before the constructor runs, so an attempt whose constructor raises is counted too.
    ++s_Created;
    // The type argument is ignored: a PlayerConnection is made whatever was asked for.
    OzmirtObject* object = ozmirt_object_new(PC::s_Class);
    OzmirtObject* exception = nullptr;
    // Allocation and construction are separate steps. A constructor that raises reports it through
    // the out parameter, and the caller then gets null instead of a half-made object.
    ozmirt_runtime_object_init(object, &exception);
    return exception == nullptr ? reinterpret_cast<ScriptableObject*>(object) : nullptr;
}
void CreateScriptableObject(ScriptableObject* self)
{
    // Must not be null, because an object whose m_NativeObject is null counts as destroyed, and
    // the shared instance would then be made again.
    self->m_NativeObject = s_NativeStandIn;
}
void SetHideFlags(Object*, int32_t flags)
{
    s_HideFlags.push_back(flags);
}

// Reads the bytes by the array's length and not up to a terminator, so "hello" sent with size 3
// gives "hel". A null array becomes the word "null", which keeps it apart from an empty array,
// whose text is empty.
std::string DataText(OzmirtArray* data)
{
    if (data == nullptr)
        return "null";
    return std::string(static_cast<const char*>(ozmirt_array_addr(data, 1, 0)), ozmirt_array_length(data));
}
// Writes handler, player id and data as one line, such as "A 7 hel", so that a single vector
// comparison checks who was called, in what order and with what.
void Record(const char* who, ConnectionMessage* message)
{
    s_Calls.push_back(std::string(who) + " " + std::to_string(message->playerId) + " " + DataText(message->data));
}
// The three message handlers differ only in their letter, which shows the order among subscribers
// of one type and whether another type's subscriber was called.
void OnMessageA(ConnectionMessage* message)
{
    Record("A", message);
}
void OnMessageB(ConnectionMessage* message)
{
    Record("B", message);
}
void OnMessageC(ConnectionMessage* message)
{
    Record("C", message);
}
// Connections and disconnections go into one vector, so their order relative to each other is
// checked as well.
void OnConnected(int32_t playerId)
{
    s_Calls.push_back("connected " + std::to_string(playerId));
}
void OnDisconnected(int32_t playerId)
{
    s_Calls.push_back("disconnected " + std::to_string(playerId));
}

// A log sink that keeps what the script log writes.
void SinkWriteFormat(OzmirtObject*, int32_t kind, Object*, OzmirtString* format, OzmirtArray* arguments)
{
    // The log kind's number comes first, so an entry of kind 0 starts with "0 ", which the message
    // test looks for.
    s_Log.push_back(std::to_string(kind) + " " + Utf8(ozmirt::FormatString(format, arguments)));
}
void SinkWriteException(OzmirtObject*, OzmirtObject* exception, Object*)
{
    // Exceptions share the vector with formatted entries, so an unexpected one changes the entry
    // count the message test compares.
    s_Log.push_back("exception " + ClassNameOf(exception));
}

struct Fixture
{
    OzmirtClass* handlers;
    OzmirtClass* sink;
    OzmirtMethod* messageA;
    OzmirtMethod* messageB;
    OzmirtMethod* messageC;
    OzmirtMethod* connected;
    OzmirtMethod* disconnected;
};

// Does its work on the first call and returns the same object afterwards. A non-null handlers
// field marks the work as done, so the runtime is not started and the classes are not declared a
// second time.
const Fixture& GetFixture()
{
    static Fixture s_Fixture = {};
    if (s_Fixture.handlers == nullptr)
    {
        virelenginetest::StartRuntime();
        // Each key is the full managed signature, parameter types included. All three calls have
        // to be in place before a test first asks for the shared instance, since making it goes
        // through them.
        ozmirt_add_internal_call("VirelEngine.ScriptableObject::CreateInstanceFromType(System.Type)",
                                 ozmirt::InternalCallEntry<&CreateInstanceFromType>());
        ozmirt_add_internal_call(
            "VirelEngine.ScriptableObject::Internal_CreateScriptableObject(VirelEngine.ScriptableObject)",
            ozmirt::InternalCallEntry<&CreateScriptableObject>());
        ozmirt_add_internal_call("VirelEngine.Object::set_hideFlags(VirelEngine.HideFlags)",
                                 ozmirt::InternalCallEntry<&SetHideFlags>());
        OzmirtImage* image = ozmirt_image_create("PlayerConnectionTests.dll");
        Fixture& f = s_Fixture;
        OzmirtClass* systemObject = ozmirt::CorlibClass("System", "Object");
        // The size is that of a bare object header because the handlers are static and the class
        // has no instance fields.
        f.handlers =
            ozmirt::DeclareClass(image, "PlayerConnectionTests", "Handlers", systemObject, kOzmirtObjectHeaderSize);
        OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
        OzmirtType* message = ozmirt::TypeOf(ConnectionMessage::s_Class);
        OzmirtType* int32 = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
        // The declared parameter type has to agree with the C++ function: a ConnectionMessage for
        // the message handlers, an Int32 for the connection handlers.
        f.messageA = ozmirt::AddStaticMethodTyped<&OnMessageA>(f.handlers, "OnMessageA", voidType, {message});
        f.messageB = ozmirt::AddStaticMethodTyped<&OnMessageB>(f.handlers, "OnMessageB", voidType, {message});
        f.messageC = ozmirt::AddStaticMethodTyped<&OnMessageC>(f.handlers, "OnMessageC", voidType, {message});
        f.connected = ozmirt::AddStaticMethodTyped<&OnConnected>(f.handlers, "OnConnected", voidType, {int32});
        f.disconnected = ozmirt::AddStaticMethodTyped<&OnDisconnected>(f.handlers, "OnDisconnected", voidType, {int32});

        OzmirtClass* logSink = CoreClass("VirelEngine", "ILogSink");
        f.sink = ozmirt::DeclareClass(image, "PlayerConnectionTests", "Sink", systemObject, kOzmirtObjectHeaderSize);
        // The script logger receives an object of this class as its sink, so the class must
        // implement ILogSink; the two methods below are virtual so that calls through the
        // interface can reach them.
        ozmirt::AddInterface(f.sink, logSink);
        OzmirtType* kind = ozmirt::TypeOf(CoreClass("VirelEngine", "LogType"));
        OzmirtType* context = ozmirt::TypeOf(Object::s_Class);
        // The types follow SinkWriteFormat's parameters after the receiver: log type, context
        // object, format string and an object array of arguments.
        ozmirt::AddInstanceMethodTyped<&SinkWriteFormat>(f.sink, "WriteFormat", voidType,
                                                         {kind, context,
                                                          ozmirt::TypeOf(ozmirt::CorlibClass("System", "String")),
                                                          ozmirt::TypeOf(ozmirt_array_class_get(systemObject, 1))},
                                                         kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
        ozmirt::AddInstanceMethodTyped<&SinkWriteException>(
            f.sink, "WriteException", voidType, {ozmirt::TypeOf(ozmirt::CorlibClass("System", "Exception")), context},
            kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    }
    return s_Fixture;
}

// Builds a delegate over a static method, hence the null target. Its class is the first typed
// event delegate definition made for the argument's class, so the argument must match the
// handler's parameter.
OzmirtObject* Listener(OzmirtClass* argument, OzmirtMethod* method)
{
    OzmirtClass* delegateClass =
        Events::TypedInstance(Events::GetTypedEventClasses().delegateDefinitions[0], &argument, 1);
    return ozmirt::CreateDelegate(delegateClass, nullptr, method);
}

// Adds the listener to the typed event through its own member.
void AddListener(OzmirtObject* event, OzmirtClass* argument, OzmirtMethod* method)
{
    // The event's own class derives from the typed event, and AddRuntimeListener is looked up on
    // that parent.
    OzmirtClass* typedEvent = ozmirt_class_get_parent(ozmirt_object_get_class(event));
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(nullptr, Call(typedEvent, "AddRuntimeListener", event, {Listener(argument, method)}).exception);
}

class PlayerConnectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        f = &GetFixture();
        // Has to come before SharedField, which finds the static through this class. Clearing that
        // static makes the next get_shared go through the factory, so s_Created counts from 0 in
        // each test.
        connection = CoreClass("VirelEngine.Networking.PlayerConnection", "PlayerConnection");
        *SharedField() = nullptr;
        s_Calls.clear();
        s_Log.clear();
        s_HideFlags.clear();
        s_Created = 0;
        // The script log writes into the test's sink while the test runs.
        ozmirt::EnsureClassInitialized(ScriptLog::s_Class);
        // Saved only after the class is initialized, so that no static initializer is still to
        // come that could replace the test's logger.
        savedLogger = *ScriptLog::SharedLoggerField();
        OzmirtObject* logger = ozmirt_object_new(ScriptLogger::s_Class);
        Call(ScriptLogger::s_Class, ".ctor", logger, {ozmirt_object_new(f->sink)});
        *ScriptLog::SharedLoggerField() = logger;
    }
    void TearDown() override
    {
        *ScriptLog::SharedLoggerField() = savedLogger;
        *SharedField() = nullptr;
    }

    // Gives the address of the static slot itself, the start of the class's static data plus the
    // field's offset. Unlike get_shared it makes no instance, which lets SetUp and TearDown drop
    // the current one.
    PC** SharedField()
    {
        OzmirtField* field = ozmirt_class_get_field_from_name(connection, "s_Instance");
        EXPECT_NE(nullptr, field);
        return reinterpret_cast<PC**>(static_cast<char*>(ozmirt_class_get_static_data(connection)) +
                                      ozmirt_field_get_offset(field));
    }
    // Goes through the script getter, so a call may create the instance and add to s_Created and
    // s_HideFlags.
    PC* Shared() { return reinterpret_cast<PC*>(Call(connection, "get_shared", nullptr).reference); }

    std::vector<int32_t> ConnectedPlayers()
    {
        std::vector<int32_t> ids;
        Events::ManagedList* list = Shared()->connectedPlayers;
        // Bounded by the list's size and not by the length of items, since a managed list can hold
        // spare capacity there.
        for (int32_t i = 0; i < list->size; ++i)
            ids.push_back(*static_cast<int32_t*>(ozmirt_array_addr(list->items, sizeof(int32_t), uint32_t(i))));
        return ids;
    }

    // Scripts have no subscribing call of their own here: the test puts the subscription of
    // the message type into the hub's list (one per type, as a subscriber would find or make
    // it) and listens on its event.
    OzmirtObject* Subscribe(const char* typeId, OzmirtMethod* handler)
    {
        // Ids are compared as parsed GUIDs, so dashes, braces and letter case make no difference:
        // kTypeOne's digits in bare upper case find the subscription made for the dashed
        // lower-case text.
        const ozmirt::Guid guid = ozmirt::ParseGuid(ozmirt_string_new(typeId));
        ConnectionEventHub* hub = Shared()->eventHub;
        MessageSubscription* found = nullptr;
        for (int32_t i = 0; i < hub->subscriptions->size && found == nullptr; ++i)
        {
            auto* subscription = reinterpret_cast<MessageSubscription*>(Events::ManagedListAt(hub->subscriptions, i));
            if (ozmirt::GuidEquals(ozmirt::ParseGuid(subscription->messageTypeId), guid))
                found = subscription;
        }
        if (found == nullptr)
        {
            found = reinterpret_cast<MessageSubscription*>(ozmirt_object_new(MessageSubscription::s_Class));
            // The id is stored as text made from the parsed GUID, so the stored spelling does not
            // depend on how the test wrote it.
            EXPECT_EQ(nullptr,
                      Call(MessageSubscription::s_Class, ".ctor", found, {ozmirt::GuidToString(guid)}).exception);
            Events::ManagedListAppend(hub->subscriptions, &found->header);
        }
        // Counted here because no hub member does the subscribing; two handlers of one type give
        // 2.
        ++found->subscriberCount;
        OzmirtObject* event = reinterpret_cast<OzmirtObject*>(found->messageEvent);
        AddListener(event, ConnectionMessage::s_Class, handler);
        return event;
    }

    // The pointer, size and player id are passed by address as plain values, the type id as a
    // reference. A null typeId stays a null string, so the callback's null check can be tested
    // apart from its parsing.
    CallResult Message(const char* data, uint64_t size, uint64_t playerId, const char* typeId)
    {
        intptr_t pointer = reinterpret_cast<intptr_t>(data);
        OzmirtString* id = typeId != nullptr ? ozmirt_string_new(typeId) : nullptr;
        return Call(connection, "MessageCallbackInternal", nullptr, {&pointer, &size, &playerId, id});
    }

    const Fixture* f = nullptr;
    OzmirtClass* connection = nullptr;
    OzmirtObject* savedLogger = nullptr;
};

TEST_F(PlayerConnectionTest, ConnectionsAreListedAndAnnouncedOnceEach)
{
    ASSERT_NE(nullptr, Shared());
    // Shared makes the instance here, and the callbacks below have to announce on this same
    // instance's events.
    AddListener(&Shared()->eventHub->connectionEvent->base.base.header, ozmirt::CorlibClass("System", "Int32"),
                f->connected);
    AddListener(&Shared()->eventHub->disconnectionEvent->base.base.header, ozmirt::CorlibClass("System", "Int32"),
                f->disconnected);

    int32_t first = 5;
    int32_t second = -3;
    EXPECT_EQ(nullptr, Call(connection, "ConnectedCallbackInternal", nullptr, {&first}).exception);
    EXPECT_EQ(nullptr, Call(connection, "ConnectedCallbackInternal", nullptr, {&second}).exception);
    EXPECT_EQ(nullptr, Call(connection, "ConnectedCallbackInternal", nullptr, {&first}).exception);
    EXPECT_EQ(nullptr, Call(connection, "DisconnectedCallback", nullptr, {&first}).exception);
    EXPECT_EQ((std::vector<std::string>{"connected 5", "connected -3", "connected 5", "disconnected 5"}), s_Calls);
    // A disconnection leaves the list as it is; the same player connecting twice is listed twice.
    EXPECT_EQ((std::vector<int32_t>{5, -3, 5}), ConnectedPlayers());

    // One shared instance, made through the factory and hidden.
    EXPECT_EQ(1, s_Created);
    EXPECT_EQ(std::vector<int32_t>{61}, s_HideFlags);
}

TEST_F(PlayerConnectionTest, TheSharedInstanceIsMadeAgainOnceItsEngineObjectIsDestroyed)
{
    PC* first = Shared();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Shared());
    // Listed on the first instance, so that the empty list at the end shows that players are not
    // carried over to the second.
    int32_t player = 9;
    EXPECT_EQ(nullptr, Call(connection, "ConnectedCallbackInternal", nullptr, {&player}).exception);
    EXPECT_EQ(1, s_Created);

    first->base.m_NativeObject = nullptr; // destroyed by the engine
    // The callback and the getter below may make only one new instance between them: the count
    // goes from 1 to 2, not to 3.
    EXPECT_EQ(nullptr, Call(connection, "DisconnectedCallback", nullptr, {&player}).exception);
    PC* second = Shared();
    EXPECT_NE(first, second);
    EXPECT_EQ(2, s_Created);
    EXPECT_EQ((std::vector<int32_t>{61, 61}), s_HideFlags);
    EXPECT_TRUE(ConnectedPlayers().empty());
}

// The ids are spelled differently on purpose, one with braces. Nobody subscribes to kUnknownType
// until the end of the message test, which writes it into an existing subscription.
constexpr const char kTypeOne[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char kTypeTwo[] = "{11111111-2222-3333-4444-555555555555}";
constexpr const char kUnknownType[] = "99999999-8888-7777-6666-555555555555";

TEST_F(PlayerConnectionTest, MessagesReachTheSubscribersOfTheirTypeOnly)
{
    Subscribe(kTypeOne, f->messageA);
    Subscribe(kTypeTwo, f->messageC);
    // A second subscriber of the same type shares its subscription and hears after the first.
    OzmirtObject* again = Subscribe("0F1E2D3C4B5A69788796A5B4C3D2E1F0", f->messageB);
    ConnectionEventHub* hub = Shared()->eventHub;
    ASSERT_EQ(2, hub->subscriptions->size);
    MessageSubscription* one = reinterpret_cast<MessageSubscription*>(Events::ManagedListAt(hub->subscriptions, 0));
    EXPECT_EQ(&one->messageEvent->base.base.header, again);
    EXPECT_EQ(2, one->subscriberCount);

    // One message and all it should cause: the handler lines in order, the exception's class name,
    // empty for none, and the number of log entries.
    struct Case
    {
        const char* name;
        const char* data;
        uint64_t size;
        uint64_t playerId;
        const char* typeId;
        std::vector<std::string> calls;
        const char* exception;
        size_t errors;
    };
    // In the third row 0x100000004 keeps only its low 32 bits, which gives player 4. In the last,
    // 0x8000000000000000 is one more than the largest signed 64-bit value, so the size cannot be
    // converted and no handler runs.
    const Case cases[] = {
        {"bytes copied, both subscribers in order", "hello", 3, 7, kTypeOne, {"A 7 hel", "B 7 hel"}, "", 0},
        {"size 0 gives null data", "ignored", 0, 2, "11111111222233334444555555555555", {"C 2 null"}, "", 0},
        {"the player id cut to 32 bits", "x", 1, 0x100000004ull, kTypeTwo, {"C 4 x"}, "", 0},
        {"an unknown type reaches no one", "x", 1, 1, kUnknownType, {}, "", 1},
        {"a type id that is no GUID", "x", 1, 1, "not a guid", {}, "System.FormatException", 0},
        {"a null type id", "x", 1, 1, nullptr, {}, "System.ArgumentNullException", 0},
        {"a size negative as a signed number",
         "x",
         0x8000000000000000ull,
         1,
         kTypeOne,
         {},
         "System.OverflowException",
         0},
    };
    for (const Case& c : cases)
    {
        s_Calls.clear();
        s_Log.clear();
        const CallResult result = Message(c.data, c.size, c.playerId, c.typeId);
        EXPECT_EQ(c.exception, ClassNameOf(result.exception)) << c.name;
        EXPECT_EQ(c.calls, s_Calls) << c.name;
        // An ASSERT, because the lines below read s_Log[0] and need the entry to be there.
        ASSERT_EQ(c.errors, s_Log.size()) << c.name;
        // The one error (log kind 0) names the message type.
        if (c.errors == 1)
        {
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix.
            EXPECT_EQ(0u, s_Log[0].rfind("0 ", 0)) << s_Log[0];
            EXPECT_NE(std::string::npos, s_Log[0].find(c.typeId)) << s_Log[0];
        }
    }

    // The stored text is read again at every dispatch.
    MessageSubscription* two = reinterpret_cast<MessageSubscription*>(Events::ManagedListAt(hub->subscriptions, 1));
    // Handler C's subscription now answers to kUnknownType and no longer to kTypeTwo, so the first
    // message below reaches C and the second logs the error.
    two->messageTypeId = ozmirt_string_new(kUnknownType);
    s_Calls.clear();
    s_Log.clear();
    EXPECT_EQ(nullptr, Message("y", 1, 3, kUnknownType).exception);
    EXPECT_EQ(std::vector<std::string>{"C 3 y"}, s_Calls);
    EXPECT_EQ(nullptr, Message("y", 1, 3, kTypeTwo).exception);
    EXPECT_EQ(1u, s_Log.size());
}
// The native side finds the three callbacks by name in the core module's class cache.
TEST_F(PlayerConnectionTest, TheClassCacheFindsTheCallbacks)
{
    ConsoleCapture console; // the entries other areas have yet to declare are logged missing
    const CoreModuleClassCache* cache = GetCoreModuleClassCache();
    ASSERT_NE(nullptr, cache);
    // A failed lookup is logged with the class's name, so text without that name means nothing of
    // this class was missing.
    EXPECT_EQ(std::string::npos, console.Text().find("PlayerConnection.PlayerConnection")) << console.Text();
    EXPECT_EQ(virelenginetest::FindMethod(connection, "ConnectedCallbackInternal", 1),
              cache->m_PlayerConnectionConnectedCallbackInternal);
    EXPECT_EQ(virelenginetest::FindMethod(connection, "DisconnectedCallback", 1),
              cache->m_PlayerConnectionDisconnectedCallback);
    EXPECT_EQ(virelenginetest::FindMethod(connection, "MessageCallbackInternal", 4),
              cache->m_PlayerConnectionMessageCallbackInternal);
    // The comparisons above would also hold with null on both sides; this rules that out for the
    // message callback.
    EXPECT_NE(nullptr, cache->m_PlayerConnectionMessageCallbackInternal);
    EXPECT_EQ(ScriptableObject::s_Class, cache->m_ScriptableObject);
}
} // namespace
