// Preferences, the clocks, the screen's size, the clock's yield instructions, the main thread's work queue, touches and
// the on-screen keyboard as scripts use them, over stand-ins registered under the full signatures of their internal
// calls.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/Time.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/iOS/TouchInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::CoreClass;
using virelenginetest::FindMethod;
using virelenginetest::MessageOf;
using virelenginetest::Utf8;

// A preferences store that refuses writes while asked to.
std::map<std::string, int32_t> s_Ints;
std::map<std::string, std::string> s_Strings;
// While set, the three setters answer false and store nothing. SetUp clears it, because the test
// that sets it does not.
bool s_RefuseWrites = false;

bool StandInTrySetInt(OzmirtString* key, int32_t value)
{
    if (s_RefuseWrites)
        return false;
    s_Ints[Utf8(key)] = value;
    return true;
}
// The value is not kept, since the tests look only at whether a float write is accepted.
bool StandInTrySetFloat(OzmirtString*, float)
{
    return !s_RefuseWrites;
}
bool StandInTrySetString(OzmirtString* key, OzmirtString* value)
{
    if (s_RefuseWrites)
        return false;
    s_Strings[Utf8(key)] = Utf8(value);
    return true;
}
int32_t StandInGetInt(OzmirtString* key, int32_t defaultValue)
{
    auto found = s_Ints.find(Utf8(key));
    // A missing key answers the default that was passed in, which makes visible the default the
    // one-argument GetInt supplies.
    return found != s_Ints.end() ? found->second : defaultValue;
}
OzmirtString* StandInGetString(OzmirtString* key, OzmirtString* defaultValue)
{
    auto found = s_Strings.find(Utf8(key));
    // The default goes back as the same reference, so a shorter getter that passed null would
    // answer null, and the test would notice.
    return found != s_Strings.end() ? ozmirt_string_new(found->second.c_str()) : defaultValue;
}

float s_Realtime = 0.0f;
float StandInRealtime()
{
    return s_Realtime;
}

// The clocks, each answering a value of its own, and the time scale the setter passed.
float s_Clocks[7] = {};
// Each index makes a separate function, because an internal call is a plain function that cannot
// carry an index. RegisterStandIns ties 0 to get_time and so on up to 5 for get_timeScale, so a
// getter bound to the wrong call answers another slot's value.
template <int N> float StandInClock()
{
    return s_Clocks[N];
}
// Starts at a value no test passes, so a setter call that never arrives cannot look like a
// success.
float s_ScaleSet = -1.0f;
void StandInSetTimeScale(float scale)
{
    s_ScaleSet = scale;
}
// Width, height and dpi answer different numbers, so getters that were mixed up would fail.
int32_t StandInScreenWidth()
{
    return 1334;
}
int32_t StandInScreenHeight()
{
    return 750;
}
float StandInScreenDpi()
{
    return 326.0f;
}

// The keyboard's native side as its internal calls see it.
struct KeyboardOpen
{
    // The arguments record as five 32-bit words: the keyboard type, then the four flags in the
    // order Open takes them, each as 0 or 1.
    uint32_t fields[5];
    std::string text;
    std::string placeholder;
};
std::vector<KeyboardOpen> s_Opened;
// SetUp does not reset this. The platform test changes it row by row and puts 8 back at its end.
int32_t s_Platform = 8;
int32_t s_SelectionStart = 3;
int32_t s_SelectionLength = 2;

void StandInKeyboardHelper(OzmirtObject* self, const uint32_t* arguments, OzmirtString* text, OzmirtString* placeholder)
{
    KeyboardOpen open;
    // The record arrives by reference and belongs to the caller, so its words are copied here and
    // can still be compared after Open has returned.
    memcpy(open.fields, arguments, sizeof(open.fields));
    open.text = Utf8(text);
    // A null placeholder is recorded as "(null)", which tells it apart from the empty string that
    // the shorter forms of Open should pass.
    open.placeholder = placeholder != nullptr ? Utf8(placeholder) : "(null)";
    s_Opened.push_back(open);
    // The binding stores its native keyboard in the first field.
    *reinterpret_cast<void**>(reinterpret_cast<char*>(self) + kOzmirtObjectHeaderSize) = &s_Opened;
}
int32_t StandInPlatform()
{
    return s_Platform;
}
void StandInSelection(int32_t* start, int32_t* length)
{
    *start = s_SelectionStart;
    *length = s_SelectionLength;
}

// The keys are full signatures, and a type followed by & is a by-reference parameter, which
// reaches the C++ function as a pointer. SetUp calls this before each test, so the functions are
// in place before any script member runs.
void RegisterStandIns()
{
    virelenginetest::AddStandIns({
        {"VirelEngine.PlayerPrefs::TrySetInt(System.String,System.Int32)",
         virelenginetest::StandInFunction<&StandInTrySetInt>()},
        {"VirelEngine.PlayerPrefs::TrySetFloat(System.String,System.Single)",
         virelenginetest::StandInFunction<&StandInTrySetFloat>()},
        {"VirelEngine.PlayerPrefs::TrySetSetString(System.String,System.String)",
         virelenginetest::StandInFunction<&StandInTrySetString>()},
        {"VirelEngine.PlayerPrefs::GetInt(System.String,System.Int32)",
         virelenginetest::StandInFunction<&StandInGetInt>()},
        {"VirelEngine.PlayerPrefs::GetString(System.String,System.String)",
         virelenginetest::StandInFunction<&StandInGetString>()},
        {"VirelEngine.Time::get_realtimeSinceStartup()", virelenginetest::StandInFunction<&StandInRealtime>()},
        {"VirelEngine.Time::get_time()", virelenginetest::StandInFunction<&StandInClock<0>>()},
        {"VirelEngine.Time::get_timeSinceLevelLoad()", virelenginetest::StandInFunction<&StandInClock<1>>()},
        {"VirelEngine.Time::get_deltaTime()", virelenginetest::StandInFunction<&StandInClock<2>>()},
        {"VirelEngine.Time::get_unscaledTime()", virelenginetest::StandInFunction<&StandInClock<3>>()},
        {"VirelEngine.Time::get_unscaledDeltaTime()", virelenginetest::StandInFunction<&StandInClock<4>>()},
        {"VirelEngine.Time::get_timeScale()", virelenginetest::StandInFunction<&StandInClock<5>>()},
        {"VirelEngine.Time::set_timeScale(System.Single)", virelenginetest::StandInFunction<&StandInSetTimeScale>()},
        {"VirelEngine.Screen::get_width()", virelenginetest::StandInFunction<&StandInScreenWidth>()},
        {"VirelEngine.Screen::get_height()", virelenginetest::StandInFunction<&StandInScreenHeight>()},
        {"VirelEngine.Screen::get_dpi()", virelenginetest::StandInFunction<&StandInScreenDpi>()},
        {"VirelEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper(VirelEngine."
         "TouchScreenKeyboard_InternalConstructorHelperArguments&,System.String,System.String)",
         virelenginetest::StandInFunction<&StandInKeyboardHelper>()},
        {"VirelEngine.Application::get_platform()", virelenginetest::StandInFunction<&StandInPlatform>()},
        {"VirelEngine.TouchScreenKeyboard::GetSelectionInternal(System.Int32&,System.Int32&)",
         virelenginetest::StandInFunction<&StandInSelection>()},
    });
}

class ScriptPrefsTimeTouch : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterStandIns();
        // Clears what earlier tests stored, so the tests do not depend on their order. The clocks
        // and the selection are not reset; the tests that read them set them first.
        s_Ints.clear();
        s_Strings.clear();
        s_RefuseWrites = false;
        s_Opened.clear();
    }
};

// The float's bits lie at the start of the result's value, so they are copied. Converting the
// value as a number would turn the bit pattern into a different float.
float FloatOf(const CallResult& result)
{
    float value = 0.0f;
    memcpy(&value, &result.value, sizeof(value));
    return value;
}

OzmirtString* Text(const char* text)
{
    return ozmirt_string_new(text);
}

TEST_F(ScriptPrefsTimeTouch, PreferencesAnswerStoredValuesOrTheDefaults)
{
    OzmirtClass* prefs = CoreClass("VirelEngine", "PlayerPrefs");
    // Never written: the shorter getters answer 0 and the empty string, not null.
    const CallResult zero = Call(FindMethod(prefs, "GetInt", 1), nullptr, {Text("never")});
    ASSERT_EQ(nullptr, zero.exception);
    EXPECT_EQ(0, zero.AsInt32());
    const CallResult empty = Call(FindMethod(prefs, "GetString", 1), nullptr, {Text("never")});
    ASSERT_EQ(nullptr, empty.exception);
    ASSERT_NE(nullptr, empty.reference);
    EXPECT_EQ("", Utf8(reinterpret_cast<OzmirtString*>(empty.reference)));

    int32_t value = 300;
    ASSERT_EQ(nullptr, Call(prefs, "SetInt", nullptr, {Text("best"), &value}).exception);
    // Once the key exists its value has to win over whatever default is passed; one of the four
    // defaults equals the stored 300, the others do not.
    for (int32_t defaultValue : {0, -1, 300, 12345})
        EXPECT_EQ(300, Call(FindMethod(prefs, "GetInt", 2), nullptr, {Text("best"), &defaultValue}).AsInt32());
    ASSERT_EQ(nullptr, Call(prefs, "SetString", nullptr, {Text("player"), Text("Ann")}).exception);
    EXPECT_EQ("Ann", Utf8(reinterpret_cast<OzmirtString*>(
                         Call(FindMethod(prefs, "GetString", 1), nullptr, {Text("player")}).reference)));
}

TEST_F(ScriptPrefsTimeTouch, ARefusedWriteRaisesPreferencesExceptionAndTheTryFormsAnswerFalse)
{
    OzmirtClass* prefs = CoreClass("VirelEngine", "PlayerPrefs");
    s_RefuseWrites = true;
    int32_t value = 1;
    float number = 1.5f;
    // The plain setters turn a refused write into an exception. All three calls are made first and
    // then held to the same class and message.
    const CallResult results[] = {
        Call(prefs, "SetInt", nullptr, {Text("k"), &value}),
        Call(prefs, "SetFloat", nullptr, {Text("k"), &number}),
        Call(prefs, "SetString", nullptr, {Text("k"), Text("v")}),
    };
    for (const CallResult& result : results)
    {
        EXPECT_EQ("VirelEngine.PreferencesException", ClassNameOf(result.exception));
        EXPECT_EQ("Could not store preference value", MessageOf(result.exception));
    }
    EXPECT_TRUE(s_Ints.empty());
    // The same refusal through the Try form must come back as false, with no exception.
    const CallResult tried = Call(prefs, "TrySetInt", nullptr, {Text("k"), &value});
    EXPECT_EQ(nullptr, tried.exception);
    EXPECT_FALSE(tried.AsBool());
    // The exception class is a script exception made from a message.
    OzmirtClass* exceptionClass = CoreClass("VirelEngine", "PreferencesException");
    // The last argument says whether interfaces count; 0 asks about base classes only.
    EXPECT_TRUE(ozmirt_class_is_subclass_of(exceptionClass, ozmirt::CorlibClass("System", "Exception"), 0));
    OzmirtObject* made = ozmirt_object_new(exceptionClass);
    ASSERT_EQ(nullptr, Call(exceptionClass, ".ctor", made, {Text("mine")}).exception);
    EXPECT_EQ("mine", MessageOf(made));
}

TEST_F(ScriptPrefsTimeTouch, EachClockAndTheScreensSizeIsItsOwnInternalCallForScriptsAndNativeCallersAlike)
{
    using VirelEngine::Time;
    // Pairs each script getter with its native counterpart. Row i has to belong to
    // StandInClock<i>, because the loop compares both with s_Clocks[i].
    const struct
    {
        const char* member;
        float (*native)();
    } clocks[] = {
        {"get_time", &Time::GetTime},
        {"get_timeSinceLevelLoad", &Time::GetTimeSinceLevelLoad},
        {"get_deltaTime", &Time::GetDeltaTime},
        {"get_unscaledTime", &Time::GetUnscaledTime},
        {"get_unscaledDeltaTime", &Time::GetUnscaledDeltaTime},
        {"get_timeScale", &Time::GetTimeScale},
    };
    // Gives 10.0, 10.25 and so on up to 11.25. The values all differ, and quarters are exact in a
    // float, so they can be compared for equality.
    for (int i = 0; i < 6; ++i)
        s_Clocks[i] = 10.0f + float(i) / 4.0f;
    OzmirtClass* time = CoreClass("VirelEngine", "Time");
    for (size_t i = 0; i < sizeof(clocks) / sizeof(clocks[0]); ++i)
    {
        SCOPED_TRACE(clocks[i].member);
        CallResult result = Call(time, clocks[i].member, nullptr);
        ASSERT_EQ(nullptr, result.exception);
        EXPECT_EQ(s_Clocks[i], FloatOf(result));
        EXPECT_EQ(s_Clocks[i], clocks[i].native());
    }
    float scale = 0.25f;
    ASSERT_EQ(nullptr, Call(time, "set_timeScale", nullptr, {&scale}).exception);
    EXPECT_EQ(0.25f, s_ScaleSet);
    // A different value from the script call above, so the check cannot pass on what that call
    // left behind.
    Time::SetTimeScale(2.0f);
    EXPECT_EQ(2.0f, s_ScaleSet);

    OzmirtClass* screen = CoreClass("VirelEngine", "Screen");
    EXPECT_EQ(1334, Call(screen, "get_width", nullptr).AsInt32());
    EXPECT_EQ(750, Call(screen, "get_height", nullptr).AsInt32());
    EXPECT_EQ(326.0f, FloatOf(Call(screen, "get_dpi", nullptr)));
    EXPECT_EQ(1334, VirelEngine::Screen::GetWidth());
    EXPECT_EQ(750, VirelEngine::Screen::GetHeight());
    EXPECT_EQ(326.0f, VirelEngine::Screen::GetDpi());
}

TEST_F(ScriptPrefsTimeTouch, TheSchedulerFindsTheYieldInstructionsItReadsAndWaitForSecondsHoldsItsFloatFirst)
{
    // The entries native code uses have to be the very classes that scripts see under these names,
    // so they are compared as pointers.
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    ASSERT_NE(nullptr, classes);
    OzmirtClass* waitForSeconds = CoreClass("VirelEngine", "WaitForSeconds");
    EXPECT_EQ(waitForSeconds, classes->m_WaitForSeconds);
    EXPECT_EQ(CoreClass("VirelEngine", "WaitForFixedUpdate"), classes->m_WaitForFixedUpdate);
    EXPECT_EQ(CoreClass("VirelEngine", "WaitForEndOfFrame"), classes->m_WaitForEndOfFrame);
    EXPECT_NE(nullptr, classes->m_VirelSynchronizationContextExecuteTasks);
    EXPECT_NE(nullptr, classes->m_VirelSynchronizationContextInitializeSynchronizationContext);
    OzmirtClass* yield = CoreClass("VirelEngine", "YieldInstruction");
    for (const char* name : {"WaitForSeconds", "WaitForFixedUpdate", "WaitForEndOfFrame"})
        EXPECT_TRUE(ozmirt_class_is_subclass_of(CoreClass("VirelEngine", name), yield, 0)) << name;

    // Zero has to be stored like any other number. NaN is never equal to itself, so it is checked
    // with isnan and left out of the equality check.
    for (float seconds : {2.5f, 0.0f, std::nanf("")})
    {
        OzmirtObject* wait = ozmirt_object_new(waitForSeconds);
        ASSERT_EQ(nullptr, Call(waitForSeconds, ".ctor", wait, {&seconds}).exception);
        float stored = 0;
        // Read by position right after the object header, not by field name, which is what proves
        // that the float is the first field.
        memcpy(&stored, reinterpret_cast<char*>(wait) + kOzmirtObjectHeaderSize, sizeof(stored));
        EXPECT_EQ(std::isnan(seconds), std::isnan(stored));
        if (!std::isnan(seconds))
        {
            EXPECT_EQ(seconds, stored);
        }
    }
    // The native creators have to give the same class as a script's constructor call, with the
    // seconds already filled in.
    VirelEngine::WaitForSeconds* made = VirelEngine::WaitForSeconds::Create(1.5f);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(waitForSeconds, ozmirt_object_get_class(&made->header));
    EXPECT_EQ(1.5f, made->m_Seconds);
    VirelEngine::WaitForEndOfFrame* frame = VirelEngine::WaitForEndOfFrame::Create();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(classes->m_WaitForEndOfFrame, ozmirt_object_get_class(&frame->header));
    void* iterator = nullptr;
    int instanceFields = 0;
    // The iterator starts as null and moves on with each call until no field is left. Static
    // fields are not counted because they take no room in the object; one instance field means the
    // object holds the float and nothing else.
    while (OzmirtField* field = ozmirt_class_get_fields(waitForSeconds, &iterator))
        instanceFields += (ozmirt_field_get_flags(field) & kOzmirtFieldAttrStatic) == 0;
    EXPECT_EQ(1, instanceFields);
}

TEST_F(ScriptPrefsTimeTouch, ARealtimeWaitEndsOnceRealTimeReachesItsInstant)
{
    OzmirtClass* realtimeWait = CoreClass("VirelEngine", "RealtimeWait");
    OzmirtClass* enumerator = ozmirt::CorlibClass("System.Collections", "IEnumerator");
    ASSERT_TRUE(ozmirt_class_is_subclass_of(realtimeWait, CoreClass("VirelEngine", "CustomYieldInstruction"), 0));
    ASSERT_TRUE(ozmirt_class_is_subclass_of(realtimeWait, enumerator, 1));
    // Finds the class's own version of the interface's MoveNext, so the wait is driven as by a
    // caller that knows only IEnumerator. The object made here serves only for the lookup; the
    // rows construct their own.
    OzmirtMethod* moveNext =
        ozmirt_object_get_virtual_method(ozmirt_object_new(realtimeWait), FindMethod(enumerator, "MoveNext", 0));
    ASSERT_NE(nullptr, moveNext);

    struct Row
    {
        float startedAt, seconds;
        std::vector<std::pair<float, bool>> checks; // real time, still waiting
    } rows[] = {
        {10.0f, 0.0f, {{10.0f, false}}},
        {5.0f, 2.0f, {{5.0f, true}, {6.99f, true}, {7.0f, false}, {9.0f, false}}},
    };
    for (const Row& row : rows)
    {
        // Set before the constructor runs, as the rows count from this time. A wait of 2 seconds
        // started at 5.0 ends at 7.0: it still waits at 6.99 and is over at exactly 7.0.
        s_Realtime = row.startedAt;
        OzmirtObject* wait = ozmirt_object_new(realtimeWait);
        float seconds = row.seconds;
        ASSERT_EQ(nullptr, Call(realtimeWait, ".ctor", wait, {&seconds}).exception);
        for (const auto& check : row.checks)
        {
            s_Realtime = check.first;
            const CallResult waiting = Call(moveNext, wait);
            ASSERT_EQ(nullptr, waiting.exception);
            EXPECT_EQ(check.second, waiting.AsBool()) << row.seconds << " s, checked at " << check.first;
            // The property and MoveNext have to give the same answer at the same instant.
            EXPECT_EQ(check.second, Call(realtimeWait, "get_keepWaiting", wait).AsBool());
        }
        // Current stays null, so the wait hands out no further instruction to whoever drives it.
        EXPECT_EQ(nullptr, Call(FindMethod(enumerator, "get_Current", 0), wait).reference);
    }
}

// Work items as a caller that waits for completion would queue them.
int s_Ran = 0;
// The numbers of the items in the order they ran, including one that raised after it was noted.
std::vector<int32_t> s_RanStates;
// Works once: Note clears it just before raising, so a later pass is not stopped by it again.
bool s_ThrowOnce = false;
// The managed method over Note. The test makes it on first use, and Note itself needs it to queue
// further work, so it must be set before any item runs.
OzmirtMethod* s_QueueFromCallback = nullptr;

// Handed to the queue as a bare address, so the order of the three references has to match the
// queue's element. A null waitHandle means that nobody waits for the item.
struct WorkRequest
{
    OzmirtObject* callback;
    OzmirtObject* state;
    OzmirtObject* waitHandle;
};

OzmirtObject* QueueOfCurrentContext()
{
    // The queue is read as the context's first field, right after the object header. This holds
    // only while the engine's own context class is current, so the test keeps the queue pointer
    // before it installs another context.
    OzmirtObject* context = ozmirt::GetCurrentSynchronizationContext();
    return *reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(context) + kOzmirtObjectHeaderSize);
}

// Records its number first and acts on it afterwards: 1 queues another item, 2 raises while
// s_ThrowOnce is set, and other numbers do nothing more.
void Note(OzmirtObject* state)
{
    ++s_Ran;
    const int32_t number = *static_cast<int32_t*>(ozmirt_object_unbox(state));
    s_RanStates.push_back(number);
    // The number is already recorded at this point, so item 2 shows up in s_RanStates although it
    // failed.
    if (s_ThrowOnce && number == 2)
    {
        s_ThrowOnce = false;
        ozmirt::RaiseManaged("System", "InvalidOperationException", "work failed");
    }
    if (number == 1)
    {
        // Work queued by work runs in the same pass.
        int32_t next = 10;
        // Uses the same method with number 10, which neither raises nor queues anything, so the
        // chain ends there.
        WorkRequest more = {ozmirt::CreateDelegate(ozmirt::SendOrPostCallbackClass(), nullptr, s_QueueFromCallback),
                            ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &next), nullptr};
        ozmirt::QueueEnqueue(QueueOfCurrentContext(), &more);
    }
}

TEST_F(ScriptPrefsTimeTouch, TheMainThreadsQueueRunsItsWorkInOrderAndSetsTheWaitHandles)
{
    OzmirtClass* contextClass = CoreClass("VirelEngine", "VirelSynchronizationContext");
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    ASSERT_NE(nullptr, classes);
    // Taken from the class cache and invoked as methods without arguments, the way native code
    // would start them.
    OzmirtMethod* initialize = classes->m_VirelSynchronizationContextInitializeSynchronizationContext;
    OzmirtMethod* execute = classes->m_VirelSynchronizationContextExecuteTasks;
    ASSERT_NE(nullptr, initialize);

    // Installed once: a second call keeps the first context.
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(initialize, nullptr, nullptr, &exception);
    OzmirtObject* first = ozmirt::GetCurrentSynchronizationContext();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(contextClass, ozmirt_object_get_class(first));
    ozmirt_runtime_invoke(initialize, nullptr, nullptr, &exception);
    EXPECT_EQ(first, ozmirt::GetCurrentSynchronizationContext());
    // The thread id is the second field, one pointer past the queue, and has to name the thread
    // that ran the initialization.
    const int32_t mainThreadId =
        *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(first) + kOzmirtObjectHeaderSize + sizeof(void*));
    EXPECT_EQ(ozmirt::CurrentManagedThreadId(), mainThreadId);

    // An empty queue returns at once.
    s_Ran = 0;
    s_RanStates.clear();
    ozmirt_runtime_invoke(execute, nullptr, nullptr, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(0, s_Ran);

    // The static keeps the method across repeated runs of the test, so the image and class are
    // declared only once.
    if (s_QueueFromCallback == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("WorkQueueTests.dll");
        OzmirtClass* calls = ozmirt::DeclareClass(image, "Tests", "Work", ozmirt::CorlibClass("System", "Object"),
                                                  kOzmirtObjectHeaderSize);
        s_QueueFromCallback = ozmirt::AddStaticMethod<&Note>(calls, "Note");
    }
    OzmirtObject* callback = ozmirt::CreateDelegate(ozmirt::SendOrPostCallbackClass(), nullptr, s_QueueFromCallback);
    // Starts unset, and only item 3 carries it, so it can become set only once the last of the
    // three items has been handled.
    OzmirtObject* done = ozmirt::ManualResetEventNew(false);
    OzmirtObject* queue = QueueOfCurrentContext();
    for (int32_t number : {1, 2, 3})
    {
        WorkRequest request = {callback, ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &number),
                               number == 3 ? done : nullptr};
        ozmirt::QueueEnqueue(queue, &request);
    }
    // The second item throws: the lock is let go, the exception reaches the caller and the
    // rest waits for the next pass.
    s_ThrowOnce = true;
    ozmirt_runtime_invoke(execute, nullptr, nullptr, &exception);
    EXPECT_EQ("work failed", MessageOf(exception));
    // A lock still held after the exception would block every other thread that wants to queue
    // work.
    EXPECT_FALSE(ozmirt::MonitorIsEntered(queue));
    // Item 1 ran and put 10 behind 3, then item 2 raised, which leaves 3 and 10 in the queue.
    EXPECT_EQ((std::vector<int32_t>{1, 2}), s_RanStates);
    // A timeout of 0 asks for the state without blocking.
    EXPECT_FALSE(ozmirt::ManualResetEventWaitOne(done, 0));
    // Runs 3 and then 10; item 2 is not tried again. The variable still holds the earlier
    // exception, so the null check also shows that a successful invoke resets it.
    ozmirt_runtime_invoke(execute, nullptr, nullptr, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 10}), s_RanStates);
    EXPECT_TRUE(ozmirt::ManualResetEventWaitOne(done, 0));
    EXPECT_EQ(0, ozmirt::QueueCount(queue));

    // With another context class current, the queue is left alone.
    OzmirtObject* other = ozmirt_object_new(ozmirt::SynchronizationContextClass());
    // While the other context is current, this handle keeps the first one from being collected
    // until it is installed again.
    const uint32_t keepFirst = ozmirt_gchandle_new(first, 0);
    // The state has to be a boxed Int32 because Note unboxes it. Even the number 1 would do, since
    // the item it adds runs in the same pass and the queue still ends up empty.
    WorkRequest request = {callback, ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &mainThreadId), nullptr};
    ozmirt::QueueEnqueue(queue, &request);
    ozmirt::SetSynchronizationContext(other);
    ozmirt_runtime_invoke(execute, nullptr, nullptr, &exception);
    EXPECT_EQ(1, ozmirt::QueueCount(queue));
    // The skipped item was kept, not dropped: with the first context back, the next pass runs it
    // and the count falls to 0.
    ozmirt::SetSynchronizationContext(first);
    ozmirt_runtime_invoke(execute, nullptr, nullptr, &exception);
    EXPECT_EQ(0, ozmirt::QueueCount(queue));
    ozmirt_gchandle_free(keepFirst);
}

TEST_F(ScriptPrefsTimeTouch, TouchPropertiesReadTheTablesRecord)
{
    OzmirtClass* touch = CoreClass("VirelEngine", "Touch");
    // The native record and the managed struct have to be the same size, because the getters below
    // run directly on a native record.
    EXPECT_EQ(int32_t(sizeof(PublicTouchRecord)), ozmirt_class_value_size(touch));
    const struct
    {
        const char* field;
        int32_t offset;
    } layout[] = {{"m_FingerId", 0}, {"m_Position", 4}, {"m_Phase", 36}, {"m_Type", 40}, {"m_AzimuthAngle", 64}};
    // The runtime counts field offsets from the object header, even for a value type, so the
    // header size is added: m_Phase at 36 in the record is reported as header size plus 36.
    for (const auto& row : layout)
    {
        OzmirtField* field = ozmirt_class_get_field_from_name(touch, row.field);
        ASSERT_NE(nullptr, field) << row.field;
        EXPECT_EQ(kOzmirtObjectHeaderSize + row.offset, ozmirt_field_get_offset(field)) << row.field;
    }
    PublicTouchRecord record = {};
    record.fingerId = 7;
    record.position[0] = 120.5f;
    record.position[1] = 48.0f;
    record.phase = 3;
    record.type = 2;
    // For a value type the receiver is the address of the bare record, with no object header in
    // front of it.
    EXPECT_EQ(7, Call(touch, "get_fingerId", &record).AsInt32());
    EXPECT_EQ(3, Call(touch, "get_phase", &record).AsInt32());
    EXPECT_EQ(2, Call(touch, "get_type", &record).AsInt32());
    const CallResult position = Call(touch, "get_position", &record);
    float xy[2] = {};
    // The position comes back by value, its two floats next to each other in the result, x first.
    memcpy(xy, &position.value, sizeof(xy));
    EXPECT_EQ(120.5f, xy[0]);
    EXPECT_EQ(48.0f, xy[1]);
}

TEST_F(ScriptPrefsTimeTouch, OpenFillsTheArgumentsRecordWithTheShorterFormsDefaults)
{
    OzmirtClass* keyboard = CoreClass("VirelEngine", "TouchScreenKeyboard");
    int32_t type = 4;
    bool yes = true, no = false;
    // The forms of Open are told apart by their number of arguments. The flags vary between the
    // calls, so that a swapped flag or a wrong default changes one of the recorded words.
    ASSERT_EQ(nullptr, Call(FindMethod(keyboard, "Open", 4), nullptr, {Text("Ann"), &type, &yes, &no}).exception);
    ASSERT_EQ(nullptr, Call(FindMethod(keyboard, "Open", 5), nullptr, {Text("Bo"), &type, &no, &yes, &yes}).exception);
    const CallResult full =
        Call(FindMethod(keyboard, "Open", 7), nullptr, {Text("Cy"), &type, &yes, &yes, &yes, &yes, Text("name")});
    ASSERT_EQ(nullptr, full.exception);
    ASSERT_EQ(3u, s_Opened.size());
    // In the first row the call supplies type 4 and the flags 1 and 0, while the last two zeros
    // and the empty placeholder are the defaults of the four-argument form. The last row sets
    // everything, so no default hides a mistake.
    const struct
    {
        uint32_t fields[5];
        const char* text;
        const char* placeholder;
    } expected[] = {
        {{4, 1, 0, 0, 0}, "Ann", ""},
        {{4, 0, 1, 1, 0}, "Bo", ""},
        {{4, 1, 1, 1, 1}, "Cy", "name"},
    };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(0, memcmp(expected[i].fields, s_Opened[i].fields, sizeof(expected[i].fields))) << i;
        EXPECT_EQ(expected[i].text, s_Opened[i].text);
        EXPECT_EQ(expected[i].placeholder, s_Opened[i].placeholder);
    }
    // The keyboard made is bound to what the native side stored.
    ASSERT_NE(nullptr, full.reference);
    EXPECT_EQ(&s_Opened, *reinterpret_cast<void**>(reinterpret_cast<char*>(full.reference) + kOzmirtObjectHeaderSize));

    // A negative keyboard type fails the checked conversion before any native call.
    int32_t negative = -1;
    // There is no unsigned value for -1, so Open raises, and the number of recorded openings has
    // to stay at 3.
    const CallResult refused = Call(FindMethod(keyboard, "Open", 4), nullptr, {Text("x"), &negative, &yes, &no});
    EXPECT_EQ("System.OverflowException", ClassNameOf(refused.exception));
    EXPECT_EQ(3u, s_Opened.size());

    // The selection is the native start and length.
    s_SelectionStart = 3;
    s_SelectionLength = 2;
    const CallResult selection = Call(keyboard, "get_selection", full.reference);
    ASSERT_EQ(nullptr, selection.exception);
    int32_t range[2] = {};
    // The range is returned by value as two neighbouring integers, start first and then length.
    memcpy(range, &selection.value, sizeof(range));
    EXPECT_EQ(3, range[0]);
    EXPECT_EQ(2, range[1]);
}

TEST_F(ScriptPrefsTimeTouch, AKeyboardIsSupportedOnTheTouchPlatformsOnly)
{
    OzmirtClass* keyboard = CoreClass("VirelEngine", "TouchScreenKeyboard");
    // Unsupported numbers lie between supported ones: 24 and 25 stand between 23 and 26, so a
    // plain range check would fail. The row with -8 makes sure that the sign counts, since 8 is
    // supported.
    const struct
    {
        int32_t platform;
        bool supported;
    } rows[] = {{8, true},   {11, true},  {23, true},  {26, true},  {30, true},  {31, true},  {32, true}, {18, false},
                {19, false}, {20, false}, {21, false}, {22, false}, {24, false}, {25, false}, {0, false}, {-8, false}};
    for (const auto& row : rows)
    {
        s_Platform = row.platform;
        EXPECT_EQ(row.supported, Call(keyboard, "get_supported", nullptr).AsBool()) << row.platform;
    }
    s_Platform = 8;
}
} // namespace
