/*
 * Checks the delivery of queued messages to script methods, and the sweep of a list of entries
 * waiting for release. The queue tests build argument records, append them under the queue's mutex
 * and run ProcessQueuedSendMessages; the receiver methods log their calls as text in s_Received,
 * which is compared with the expected lines, while ConsoleCapture collects what was printed. The
 * fixture supplies a Lane object whose child Pin carries the receiver, and drains the queue before
 * deleting both. The sweep test uses no fixture and counts destructor calls in s_Destroyed.
 */
#include "Runtime/ScriptComponents/SendMessageQueue.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// Shared by the receiver functions and the tests, so SetUp must clear it or calls from an earlier
// test would show up in the next.
std::vector<std::string> s_Received;

// Turns a managed value into text with a mark for its type, so a wrong type fails a comparison as
// surely as a wrong value: integer 1 gives i1, float 1 gives f1.000000, a string is quoted.
std::string Describe(ScriptingObjectPtr value)
{
    // Null has no class to ask for, so it must be handled before GetObjectClass.
    if (value == nullptr)
        return "null";
    ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(value);
    if (klass == ozmirt::CorlibClass("System", "Int32"))
        return "i" + std::to_string(*static_cast<int32_t*>(ManagedRuntime::Unbox(value)));
    if (klass == ozmirt::CorlibClass("System", "Single"))
        return "f" + std::to_string(*static_cast<float*>(ManagedRuntime::Unbox(value)));
    if (klass == ozmirt::CorlibClass("System", "String"))
        return "'" +
               std::string(ManagedRuntime::StringToEngineString(reinterpret_cast<ScriptingStringPtr>(value)).c_str()) +
               "'";
    OzmirtClass* element = ozmirt_class_get_element_class(klass);
    // Only arrays with element class System.Object are spelled out; an array of another element
    // type ends as "?".
    if (element == ozmirt::CorlibClass("System", "Object"))
    {
        ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(value);
        std::string text = "[";
        const int length = ManagedRuntime::GetArrayLength(array);
        for (int i = 0; i < length; ++i)
        {
            // The elements of an object array are references, so the element size is that of a
            // pointer and the slot has to be read through once to get the object.
            ScriptingObjectPtr item = *static_cast<ScriptingObjectPtr*>(
                ManagedRuntime::GetArrayElementAddress(array, i, sizeof(ScriptingObjectPtr)));
            text += (i > 0 ? "," : "") + Describe(item);
        }
        return text + "]";
    }
    return "?";
}

void QueuedReceiverTake(ManagedObject*, ScriptingObjectPtr value)
{
    s_Received.push_back("Take " + Describe(value));
}

void QueuedReceiverPing(ManagedObject*)
{
    s_Received.push_back("Ping");
}

// Declared ahead because DeclareQueueClasses binds it, while its body needs the Enqueue helper
// defined further down.
void ReceiverEnqueue(ManagedObject*, ScriptingObjectPtr);

struct QueueClasses
{
    OzmirtClass* receiver; // Queue.Receiver : MonoBehaviour { Take(object); Enqueue(object); Ping() }
};

void DeclareQueueClasses(QueueClasses& classes)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("QueueScripts.dll");
    classes.receiver = ozmirt::DeclareClass(image, "Queue", "Receiver", core.monoBehaviour, sizeof(ManagedObject));
    ozmirt::AddInstanceMethod<&QueuedReceiverTake>(classes.receiver, "Take");
    ozmirt::AddInstanceMethod<&ReceiverEnqueue>(classes.receiver, "Enqueue");
    ozmirt::AddInstanceMethod<&QueuedReceiverPing>(classes.receiver, "Ping");
}

// Gives the record a new[] buffer of its own, terminator included. None of these helpers deletes
// it: ownership travels with the record into the queue.
char* Copy(const char* text)
{
    if (text == nullptr)
        return nullptr;
    char* copy = new char[strlen(text) + 1];
    memcpy(copy, text, strlen(text) + 1);
    return copy;
}

SendMessageArgument NoArgument()
{
    SendMessageArgument argument = {};
    return argument;
}
SendMessageArgument IntArgument(int32_t value)
{
    SendMessageArgument argument = {};
    argument.kind = kSendMessageArgumentInt;
    argument.intValue = value;
    return argument;
}
SendMessageArgument FloatArgument(float value)
{
    SendMessageArgument argument = {};
    argument.kind = kSendMessageArgumentFloat;
    argument.floatValue = value;
    return argument;
}
// The text must not be null, since strlen reads it. The stored length leaves out the terminator:
// "lost" has length 4 in a buffer of 5 bytes.
SendMessageArgument StringArgument(const char* text)
{
    SendMessageArgument argument = {};
    argument.kind = kSendMessageArgumentString;
    argument.string = Copy(text);
    argument.stringLength = strlen(text);
    return argument;
}
SendMessageArgument ArrayArgument(const std::vector<SendMessageArgument>& elements)
{
    SendMessageArgument argument = {};
    argument.kind = kSendMessageArgumentArray;
    argument.elementCount = elements.size();
    argument.elements = new SendMessageArgument[elements.size()];
    // Elements are copied with their pointers, not deeply, so the new array takes over the strings
    // and inner arrays of the records passed in. Those records must not be used as separate owners
    // afterwards.
    for (size_t i = 0; i < elements.size(); ++i)
        argument.elements[i] = elements[i];
    return argument;
}
// An array holding an array ... `levels` arrays deep, the innermost holding the integer 7.
SendMessageArgument Nested(int levels)
{
    SendMessageArgument inner = IntArgument(7);
    for (int i = 0; i < levels; ++i)
        inner = ArrayArgument({inner});
    return inner;
}

// What a producer does: lock, append records it allocated, unlock.
void Enqueue(const char* objectName, const char* methodName, SendMessageArgument argument)
{
    SendMessageQueue* queue = GetSendMessageQueue();
    ScopedMutexLock lock(queue->mutex);
    QueuedSendMessage request = {};
    // Null names pass through Copy as null, which lets a test queue a request without an object or
    // method name.
    request.objectName = Copy(objectName);
    request.methodName = Copy(methodName);
    request.argument = argument;
    queue->requests.push_back(request);
}

// Runs while ProcessQueuedSendMessages is delivering, and takes the queue's mutex again through
// Enqueue. The request it adds is fixed, so its delivery appears as "Take i5" whatever value came
// in.
void ReceiverEnqueue(ManagedObject*, ScriptingObjectPtr value)
{
    s_Received.push_back("Enqueue " + Describe(value));
    Enqueue("Lane/Pin", "Take", IntArgument(5));
}

size_t QueuedCount()
{
    SendMessageQueue* queue = GetSendMessageQueue();
    ScopedMutexLock lock(queue->mutex);
    return queue->requests.size();
}

class SendMessageQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        scriptstest::GetManager();
        m_Classes = &scriptstest::DeclareOnce(&DeclareQueueClasses);
        s_Received.clear();
        m_Lane = scriptstest::MakeGameObjectWithTransform("Lane", nullptr, true);
        m_Pin = scriptstest::MakeGameObjectWithTransform("Pin", m_Lane, true);
        // Only Pin gets the receiver. The test for undelivered requests relies on Lane having
        // none.
        scriptstest::AddScriptComponent(*m_Pin, m_Classes->receiver);
    }
    void TearDown() override
    {
        // Requests left by a test that stopped early are delivered while Pin and Lane still exist,
        // so they cannot reach the next test's objects.
        ProcessQueuedSendMessages(GetSendMessageQueue());
        ObjectTestSupport::DeleteGameObjectWithComponents(m_Pin);
        ObjectTestSupport::DeleteGameObjectWithComponents(m_Lane);
    }

    const QueueClasses* m_Classes = nullptr;
    GameObject* m_Lane = nullptr;
    GameObject* m_Pin = nullptr;
};
} // namespace

TEST_F(SendMessageQueueTest, AnEmptyQueuePrintsNothing)
{
    ConsoleCapture capture;
    ProcessQueuedSendMessages(GetSendMessageQueue());
    // A null queue must be accepted as quietly as an empty one.
    ProcessQueuedSendMessages(nullptr);
    EXPECT_TRUE(capture.Text().empty()) << capture.Text();
    EXPECT_EQ(GetSendMessageQueue(), GetSendMessageQueue());
}

TEST_F(SendMessageQueueTest, ArgumentsArriveAsScriptingValues)
{
    struct Case
    {
        const char* what;
        SendMessageArgument argument;
        const char* expected;
    };
    // Nested(9) wraps 7 in nine arrays, so the value sits at level ten and still arrives. With ten
    // or eleven arrays, whatever lies at level eleven, integer or array, becomes null, so both
    // cases expect the same ten brackets around null.
    const Case cases[] = {
        {"integer", IntArgument(-42), "Take i-42"},
        {"float", FloatArgument(1.5f), "Take f1.500000"},
        {"string", StringArgument("strike \xc3\xa9"), "Take 'strike \xc3\xa9'"},
        {"array of three kinds", ArrayArgument({IntArgument(1), FloatArgument(2.0f), StringArgument("three")}),
         "Take [i1,f2.000000,'three']"},
        {"empty array", ArrayArgument({}), "Take []"},
        {"the value at the tenth level", Nested(9), "Take [[[[[[[[[i7]]]]]]]]]"},
        {"the value at the eleventh level is null", Nested(10), "Take [[[[[[[[[[null]]]]]]]]]]"},
        {"the eleventh array is null", Nested(11), "Take [[[[[[[[[[null]]]]]]]]]]"},
    };
    // The queued copy shares its pointers with the entry in cases, so after processing only the
    // expected text may be read from there.
    for (const Case& c : cases)
        Enqueue("Lane/Pin", "Take", c.argument);
    ConsoleCapture capture;
    ProcessQueuedSendMessages(GetSendMessageQueue());
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.expected);
    // Comparing whole vectors also checks that requests are delivered in the order they were
    // queued.
    EXPECT_EQ(expected, s_Received);
    EXPECT_TRUE(capture.Text().empty()) << capture.Text();
    EXPECT_EQ(0u, QueuedCount());
}

TEST_F(SendMessageQueueTest, KindsWithoutAValueCallTheMethodWithNoArgument)
{
    // The record still carries the integer 3, but its kind is not a known one, so the value must
    // be ignored and the method called without an argument.
    SendMessageArgument unknown = IntArgument(3);
    unknown.kind = 9;
    Enqueue("Pin", "Ping", NoArgument());
    Enqueue("Pin", "Ping", unknown);
    ConsoleCapture capture;
    ProcessQueuedSendMessages(GetSendMessageQueue());
    EXPECT_EQ((std::vector<std::string>{"Ping", "Ping"}), s_Received);
    EXPECT_TRUE(capture.Text().empty()) << capture.Text();
}

TEST_F(SendMessageQueueTest, RequestsThatReachNobodyArePrintedAndDropped)
{
    // Five requests fail in different ways and the sixth is valid, which shows that a failure does
    // not stop those behind it. "Pin" alone finds the child, while a leading slash accepts only a
    // root.
    Enqueue("Lane/Gutter", "Take", StringArgument("lost"));
    Enqueue(nullptr, "Take", IntArgument(1));
    Enqueue("/Pin", "Take", IntArgument(2));  // Pin is no root
    Enqueue("/Lane", "Take", IntArgument(3)); // found, but has no receiver
    Enqueue("Pin", nullptr, IntArgument(4));
    Enqueue("Pin", "Take", IntArgument(5));
    ConsoleCapture capture;
    ProcessQueuedSendMessages(GetSendMessageQueue());
    EXPECT_EQ(1, capture.Count("SendMessage: object Lane/Gutter not found!")) << capture.Text();
    // The null object name prints as empty text, hence the two spaces in a row.
    EXPECT_EQ(1, capture.Count("SendMessage: object  not found!")) << capture.Text();
    EXPECT_EQ(1, capture.Count("SendMessage: object /Pin not found!")) << capture.Text();
    EXPECT_EQ(1, capture.Count("SendMessage: object /Lane does not have receiver for function Take!"))
        << capture.Text();
    EXPECT_EQ(1, capture.Count("SendMessage: object Pin does not have receiver for function !")) << capture.Text();
    EXPECT_EQ((std::vector<std::string>{"Take i5"}), s_Received);
    EXPECT_EQ(0u, QueuedCount());

    capture.Clear();
    ProcessQueuedSendMessages(GetSendMessageQueue());
    EXPECT_TRUE(capture.Text().empty()) << "the requests were gone after the frame: " << capture.Text();
}

TEST_F(SendMessageQueueTest, AReceiverThatEnqueuesIsHeardNextFrame)
{
    // Delivery used to hold the queue's lock while scripts ran: this enqueue deadlocked.
    Enqueue("Pin", "Enqueue", IntArgument(1));
    ProcessQueuedSendMessages(GetSendMessageQueue());
    EXPECT_EQ((std::vector<std::string>{"Enqueue i1"}), s_Received);
    // The request added during delivery waits for the next pass, so one pass cannot go on forever
    // when a receiver keeps enqueuing.
    EXPECT_EQ(1u, QueuedCount());
    ProcessQueuedSendMessages(GetSendMessageQueue());
    EXPECT_EQ((std::vector<std::string>{"Enqueue i1", "Take i5"}), s_Received);
    EXPECT_EQ(0u, QueuedCount());
}

namespace
{
int s_Destroyed = 0;
struct SharedData : ThreadSharedObject
{
    SharedData() : ThreadSharedObject(kMemFile) {}
    ~SharedData() override { ++s_Destroyed; }
};
} // namespace

TEST(PendingReleaseList, SweepReleasesCompleteEntriesThatAreNotInUse)
{
    s_Destroyed = 0;
    // The list is shared and may already hold entries, so the counts below are relative to this
    // one.
    const unsigned before = GetPendingReleaseCount();
    struct Case
    {
        bool inUse, complete, withData, released;
    };
    // The first entry meets all three conditions for release; each of the others misses exactly
    // one: not in use, complete, or having shared data.
    const Case cases[] = {
        {false, true, true, true},
        {true, true, true, false},
        {false, false, true, false},
        {false, true, false, false},
    };
    std::vector<PendingReleaseEntry*> entries;
    std::vector<SharedData*> data;
    for (const Case& c : cases)
    {
        SharedData* shared = c.withData ? VIREL_NEW(SharedData, kMemFile)() : nullptr;
        data.push_back(shared);
        PendingReleaseEntry* entry = AddPendingReleaseEntry("bundle", shared);
        ASSERT_NE(nullptr, entry);
        entry->inUse = c.inUse;
        entry->complete = c.complete;
        entries.push_back(entry);
        // The list holds its own reference now.
        if (shared != nullptr)
            shared->Release();
    }
    EXPECT_EQ(before + 4, GetPendingReleaseCount());
    // A second user keeps the first entry alive past the sweep.
    ++entries[0]->useCount;
    SweepPendingReleaseList();
    EXPECT_EQ(before + 3, GetPendingReleaseCount());
    EXPECT_TRUE(entries[0]->released);
    EXPECT_EQ(0, s_Destroyed);
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_FALSE(entries[i]->released) << i;
    ReleasePendingEntryUse(entries[0]);
    EXPECT_EQ(1, s_Destroyed) << "the last use released the shared data";

    // Entries 1 and 2 now meet the missing condition, so the next sweep destroys two more objects,
    // 1 + 2 = 3, and leaves only the entry without data.
    entries[1]->inUse = false;
    entries[2]->complete = true;
    SweepPendingReleaseList();
    EXPECT_EQ(3, s_Destroyed);
    EXPECT_EQ(before + 1, GetPendingReleaseCount()) << "an entry without shared data stays";
    // Left for the shutdown sweep, which unlinks and frees whatever remains.
}
