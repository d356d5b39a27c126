// Preferences, the main thread's synchronisation context and the on-screen keyboard as scripts
// reach them on the real engine: the script class, its internal calls, the bindings registered
// at start-up and the platform's store and keyboard behind them.
#include "Kits/Foundation/Testing/ScopedPreferencesHome.h"
#include "Kits/Foundation/UserDefaults.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/Testing/FakeKeyboard.h"
#include "Runtime/iOS/Preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::CoreClass;
using virelenginetest::FindMethod;
using virelenginetest::Utf8;

// Makes a new string object on each call, so a test that stores under Text("best") and reads under
// another Text("best") relies on equal characters and not on the same object.
OzmirtString* Text(const char* text)
{
    return ozmirt_string_new(text);
}

// Each test here has its own empty home folder, so the store starts empty and its file is new.
class ScriptPlatformTest : public virelenginetest::NativeBindingsTest
{
protected:
    // The base class goes first. If the home cannot be opened, the fatal assertion in SetUp makes
    // GoogleTest skip the test body, so no test runs against another preferences file; TearDown
    // still runs.
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        ASSERT_TRUE(m_Home.Open("script-prefs"));
    }
    // Undone in the reverse order of SetUp: the home is closed while the base fixture is still up.
    void TearDown() override
    {
        m_Home.Close();
        NativeBindingsTest::TearDown();
    }

    ScopedPreferencesHome m_Home;
};

TEST_F(ScriptPlatformTest, PreferencesAScriptStoresAreReadAgainAfterTheStoreIsReopened)
{
    OzmirtClass* prefs = CoreClass("VirelEngine", "PlayerPrefs");
    // Value-type arguments are passed to Call by address and strings as the object itself, so
    // these locals must outlive the calls. 0.75 has an exact binary form, which lets the read
    // below compare with plain equality.
    int32_t best = 279;
    float volume = 0.75f;
    ASSERT_EQ(nullptr, Call(prefs, "SetInt", nullptr, {Text("best"), &best}).exception);
    ASSERT_EQ(nullptr, Call(prefs, "SetFloat", nullptr, {Text("volume"), &volume}).exception);
    // The key has an '@' on purpose: the HasKey check for "player_1" further down fails if the
    // store folds the character to an underscore.
    ASSERT_EQ(nullptr, Call(prefs, "SetString", nullptr, {Text("player@1"), Text("Ann")}).exception);

    // The player's shutdown writes the store; the next run opens it from its file.
    SynchronizePreferences();
    // Written first, closed second. Without the close, the reads below could be answered from
    // memory and would prove nothing about the file.
    CloseStandardUserDefaults(false);

    // The defaults are -1 so that an answer tells its source: 279 is the stored value, -1 the
    // caller's default, and 0 the fallback of the one-argument getter.
    int32_t noInt = -1;
    float noFloat = -1.0f;
    EXPECT_EQ(279, Call(FindMethod(prefs, "GetInt", 2), nullptr, {Text("best"), &noInt}).AsInt32());
    EXPECT_EQ(279, Call(FindMethod(prefs, "GetInt", 1), nullptr, {Text("best")}).AsInt32());
    const CallResult readVolume = Call(prefs, "GetFloat", nullptr, {Text("volume"), &noFloat});
    // A float result comes back as raw bytes in the result's value, so the bytes are copied out; a
    // numeric conversion would give a different number.
    float readBack = 0;
    memcpy(&readBack, &readVolume.value, sizeof(readBack));
    EXPECT_EQ(0.75f, readBack);
    EXPECT_EQ("Ann", Utf8(reinterpret_cast<OzmirtString*>(
                         Call(FindMethod(prefs, "GetString", 1), nullptr, {Text("player@1")}).reference)));
    EXPECT_TRUE(Call(prefs, "HasKey", nullptr, {Text("best")}).AsBool());

    // Missing keys, and keys of another kind, answer the defaults.
    EXPECT_FALSE(Call(prefs, "HasKey", nullptr, {Text("player_1")}).AsBool());
    // "volume" exists but holds a float. The answer is the default -1 and not 0, which is what
    // converting 0.75 to an integer would give.
    EXPECT_EQ(-1, Call(FindMethod(prefs, "GetInt", 2), nullptr, {Text("volume"), &noInt}).AsInt32());
    EXPECT_EQ(0, Call(FindMethod(prefs, "GetInt", 1), nullptr, {Text("missing")}).AsInt32());
    EXPECT_EQ("", Utf8(reinterpret_cast<OzmirtString*>(
                      Call(FindMethod(prefs, "GetString", 1), nullptr, {Text("missing")}).reference)));
    // "best" holds the integer 279, and the string getter answers its default instead of the text
    // "279".
    EXPECT_EQ("none", Utf8(reinterpret_cast<OzmirtString*>(
                          Call(FindMethod(prefs, "GetString", 2), nullptr, {Text("best"), Text("none")}).reference)));
}

TEST_F(ScriptPlatformTest, TheScriptManagerInstalledTheMainThreadsContextOnce)
{
    OzmirtObject* context = ozmirt::GetCurrentSynchronizationContext();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(CoreClass("VirelEngine", "VirelSynchronizationContext"), ozmirt_object_get_class(context));
    // Starting the scripts again leaves it in place.
    OzmirtClass* klass = ozmirt_object_get_class(context);
    // Comparing the object pointers afterwards shows that the second call kept the context; a
    // replacement of the same class would pass a class check but lose whatever was queued in the
    // first.
    ASSERT_EQ(nullptr, Call(klass, "InitializeSynchronizationContext", nullptr).exception);
    EXPECT_EQ(context, ozmirt::GetCurrentSynchronizationContext());
    EXPECT_EQ(nullptr, Call(klass, "ExecuteTasks", nullptr).exception);
}

// Written by the queued callback and read by the test. A default-constructed id stands for no
// thread, so it means that the work has not run yet.
std::atomic<std::thread::id> s_RanOn{};
void RunOnMainThread(OzmirtObject*)
{
    s_RanOn = std::this_thread::get_id();
}

TEST_F(ScriptPlatformTest, WorkAnotherThreadQueuesRunsInTheFrameOnTheMainThread)
{
    // Kept in a static so that the image and class are declared once per process, even when the
    // test is repeated.
    static OzmirtMethod* s_Work = nullptr;
    if (s_Work == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("ScriptPlatformTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "Tests", "Work", ozmirt::CorlibClass("System", "Object"),
                                                  kOzmirtObjectHeaderSize);
        s_Work = ozmirt::AddStaticMethod<&RunOnMainThread>(klass, "Run");
    }
    OzmirtObject* context = ozmirt::GetCurrentSynchronizationContext();
    ASSERT_NE(nullptr, context);
    // Reads the first field after the object header as the queue. This depends on the context
    // class's field order: a field placed before the queue would make this line pick up the wrong
    // object.
    OzmirtObject* queue = *reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(context) + kOzmirtObjectHeaderSize);
    ASSERT_NE(nullptr, queue);

    // A worker queues an item under the queue's monitor and waits for it to be done.
    s_RanOn = std::thread::id();
    std::atomic<bool> queued{false}, released{false};
    std::thread worker(
        [&]
        {
            OzmirtThread* attached = ozmirt_thread_attach(ozmirt_get_root_domain());
            // Has the layout of one queue element. QueueEnqueue gets its address, so the order and
            // size of these three references must match what the drain reads.
            struct
            {
                OzmirtObject* callback;
                OzmirtObject* state;
                OzmirtObject* waitHandle;
            } request = {nullptr, nullptr, ozmirt::ManualResetEventNew(false)};
            // The target is null because the method is static.
            request.callback = ozmirt::CreateDelegate(ozmirt::SendOrPostCallbackClass(), nullptr, s_Work);
            ozmirt::MonitorEnter(queue);
            ozmirt::QueueEnqueue(queue, &request);
            ozmirt::MonitorExit(queue);
            // Set after the monitor is released, so once the test sees it the item is in the queue
            // and the worker no longer holds the lock.
            queued = true;
            // The wait is bounded: if the drain does not signal the handle, released stays false
            // and the worker still ends, so the join below returns.
            released = ozmirt::ManualResetEventWaitOne(request.waitHandle, 10000);
            ozmirt_thread_detach(attached);
        });
    while (!queued)
        std::this_thread::yield();
    // Queueing alone must not run the work, neither on the worker nor on this thread.
    EXPECT_EQ(std::thread::id(), s_RanOn.load());

    // The player's frame drains it in its fixed-step slot.
    RegisterPlayerLoopPhases();
    // The callback is taken from the slot table and called as a plain function, so the test covers
    // the registration as well as the drain.
    PlayerLoopCallback drain = GetPlayerLoopCallbacks().slots[50];
    ASSERT_NE(nullptr, drain);
    drain();
    UnregisterPlayerLoopPhases();
    // The worker stores released after its wait returns, so the join has to come before that value
    // is read.
    worker.join();
    EXPECT_EQ(std::this_thread::get_id(), s_RanOn.load());
    EXPECT_TRUE(released.load());
    EXPECT_EQ(0, ozmirt::QueueCount(queue));
}

// The time manager takes a function and an opaque pointer as its clock. Here the pointer leads to
// a local double, so the test moves real time by assigning to it.
double ReadClock(void* clock)
{
    return *static_cast<double*>(clock);
}

float AsFloat(const CallResult& result)
{
    float value = 0;
    memcpy(&value, &result.value, sizeof(value));
    return value;
}

// Worked through: real time stands at 1.0 when the two-second wait is constructed, so it ends at
// 3.0. Frames of 0.25 reach that after (3.0 - 1.0) / 0.25 = 8 steps, and all these values are
// exact in binary.
TEST_F(ScriptPlatformTest, ARealtimeWaitEndsAfterRealSecondsWhileTheGameIsPaused)
{
    TypeRegistry& registry = *GetTypeRegistry();
    // Another test in the process may have registered the class already, so it is registered just
    // when the lookup fails.
    if (registry.FindByPersistentId(TimeManager::kPersistentTypeID) == nullptr)
    {
        RegisterTimeManagerClasses(registry);
        registry.InitializeRuntimeTypes();
    }
    TimeManager* time = Object::Produce<TimeManager>();
    ASSERT_NE(nullptr, time);
    // Script time calls go through the manager table, so the test's manager takes the slot and the
    // previous one is kept to be put back.
    GameManager* previous = GetManagerFromTable(ManagerContext::kTimeManager);
    SetManagerInTable(ManagerContext::kTimeManager, time);
    double clock = 0.0;
    time->SetPlatformClock(&ReadClock, &clock);
    // Called after the clock is installed, so that real time counts from the test's 0.0 and not
    // from the platform's clock.
    time->ResetTime(true);
    clock = 1.0;
    time->UpdateFrameTime();

    OzmirtClass* timeClass = CoreClass("VirelEngine", "Time");
    float paused = 0.0f;
    ASSERT_EQ(nullptr, Call(timeClass, "set_timeScale", nullptr, {&paused}).exception);
    EXPECT_EQ(0.0f, time->GetTimeScale());
    // Read after the pause, as the value game time must still have when the wait is over.
    const float gameTime = AsFloat(Call(timeClass, "get_time", nullptr));

    OzmirtClass* waitClass = CoreClass("VirelEngine", "RealtimeWait");
    OzmirtObject* wait = ozmirt_object_new(waitClass);
    float seconds = 2.0f;
    ASSERT_EQ(nullptr, Call(waitClass, ".ctor", wait, {&seconds}).exception);
    // Resolves the interface's MoveNext to the object's own implementation, so the wait is stepped
    // as an enumerator and not through a method looked up on its class.
    OzmirtMethod* moveNext = ozmirt_object_get_virtual_method(
        wait, FindMethod(ozmirt::CorlibClass("System.Collections", "IEnumerator"), "MoveNext", 0));
    // Frames of a quarter second: game time stands still, real time goes on.
    int frames = 0;
    // MoveNext answers true while the wait goes on. The limit of 100 frames ends the loop if it
    // never answers false.
    while (Call(moveNext, wait).AsBool() && frames < 100)
    {
        clock += 0.25;
        time->UpdateFrameTime();
        ++frames;
    }
    EXPECT_EQ(8, frames);
    EXPECT_EQ(gameTime, AsFloat(Call(timeClass, "get_time", nullptr)));
    EXPECT_EQ(3.0f, AsFloat(Call(timeClass, "get_realtimeSinceStartup", nullptr)));

    // The table is restored before the delete, so it does not point at a destroyed manager.
    SetManagerInTable(ManagerContext::kTimeManager, previous);
    Object::Delete(time);
}

TEST_F(ScriptPlatformTest, AnOpenedKeyboardIsThePlatformsKeyboard)
{
    FakeKeyboard shell;
    OzmirtClass* keyboardClass = CoreClass("VirelEngine", "TouchScreenKeyboard");
    EXPECT_TRUE(Call(keyboardClass, "get_supported", nullptr).AsBool());
    EXPECT_TRUE(Call(keyboardClass, "get_canGetSelection", nullptr).AsBool());
    int32_t type = 2;
    bool yes = true, no = false;
    // This overload passes text, type, autocorrection and multiline. The secure, alert and
    // placeholder options are left out and must reach the shell as 0, 0 and an empty string.
    const CallResult opened = Call(FindMethod(keyboardClass, "Open", 4), nullptr, {Text("Ann"), &type, &yes, &no});
    ASSERT_EQ(nullptr, opened.exception);
    OzmirtObject* keyboard = opened.reference;
    ASSERT_NE(nullptr, keyboard);
    EXPECT_EQ(std::vector<std::string>{"create"}, shell.calls);
    EXPECT_EQ(2, shell.arguments.keyboardType);
    EXPECT_EQ(1, shell.arguments.autocorrection);
    EXPECT_EQ(0, shell.arguments.multiline);
    EXPECT_EQ(0, shell.arguments.secure);
    EXPECT_EQ(0, shell.arguments.alert);
    EXPECT_EQ("", shell.placeholder);
    // Shown at the shell's next repaint.
    ShowPendingKeyboard();

    EXPECT_EQ("Ann", Utf8(reinterpret_cast<OzmirtString*>(Call(keyboardClass, "get_text", keyboard).reference)));
    ASSERT_EQ(nullptr, Call(keyboardClass, "set_text", keyboard, {Text("Bo")}).exception);
    EXPECT_EQ("Bo", shell.text);
    EXPECT_TRUE(Call(keyboardClass, "get_active", keyboard).AsBool());
    EXPECT_FALSE(Call(keyboardClass, "get_done", keyboard).AsBool());
    // Set on the shell's side alone, so the two reads that follow show that the script object asks
    // the platform instead of keeping its own state.
    shell.done = shell.canceled = true;
    EXPECT_TRUE(Call(keyboardClass, "get_done", keyboard).AsBool());
    EXPECT_TRUE(Call(keyboardClass, "get_wasCanceled", keyboard).AsBool());

    int32_t start = -1, length = -1;
    // The native answer is taken first and the script's compared with it, so the test does not
    // depend on which selection the fake reports.
    KeyboardGetSelection(start, length);
    const CallResult selection = Call(keyboardClass, "get_selection", keyboard);
    ASSERT_EQ(nullptr, selection.exception);
    // The range is two 32-bit integers, start then length, which come back packed in the result's
    // value.
    int32_t range[2] = {};
    memcpy(range, &selection.value, sizeof(range));
    EXPECT_EQ(start, range[0]);
    EXPECT_EQ(length, range[1]);

    // Destroyed, it answers as a keyboard without a native side.
    ASSERT_EQ(nullptr, Call(keyboardClass, "Destroy", keyboard).exception);
    EXPECT_FALSE(Call(keyboardClass, "get_active", keyboard).AsBool());
}
} // namespace
