// Input, screen and time bindings called as scripts call them.
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/TouchSource.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/TouchInput.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

namespace
{
typedef bool (*IntToBool)(int32_t);

using bindingstest::kNothing;
// Raised values are compared whole, so a case must match the exception's type name, its message
// and the empty third field together.
const Raised kInvalidKey{"System.ArgumentException", "Invalid KeyCode enum.", ""};
const Raised kInvalidButton{"System.ArgumentException", "Invalid mouse button index.", ""};

// Gives each test its own InputManager, reachable by the bindings through the manager table, on
// top of the managed runtime setup in BindingTest.
class InputBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        TypeRegistry& registry = *GetTypeRegistry();
        // The registry outlives a single test, so the classes are registered only when
        // InputManager is not yet known. Both groups go in before InitializeRuntimeTypes runs over
        // them.
        if (registry.FindByPersistentId(InputManager::kPersistentTypeID) == nullptr)
        {
            RegisterInputManagerClasses(registry);
            RegisterTimeManagerClasses(registry);
            registry.InitializeRuntimeTypes();
        }
        InputManager::InitializeClass();
        m_Input = Object::Produce<InputManager>();
        ASSERT_NE(nullptr, m_Input);
        // The bindings take no manager argument, so what a test sets on m_Input reaches them only
        // through this table slot.
        SetManagerInTable(ManagerContext::kInputManager, m_Input);
    }
    void TearDown() override
    {
        // The slot is emptied before the delete so the table never holds a pointer to a destroyed
        // manager. The rest undoes SetUp in reverse order, with the base class last.
        SetManagerInTable(ManagerContext::kInputManager, nullptr);
        Object::Delete(m_Input);
        InputManager::CleanupClass();
        BindingTest::TearDown();
    }

    // Calls a key or button query inside a managed frame.
    Raised Call(const char* name, int32_t argument, bool& result)
    {
        IntToBool function = Resolve<IntToBool>(name);
        // Cleared before the call because a raising binding never assigns it. That is why every
        // case that expects an exception also expects false.
        result = false;
        return RunAsManaged([&] { result = function(argument); });
    }

    // Owned by the fixture: produced in SetUp, deleted in TearDown, and only borrowed by the
    // manager table.
    InputManager* m_Input = nullptr;
};

TEST_F(InputBindingsTest, KeyCodesAndMouseButtonsAreCheckedBeforeTheQuery)
{
    // Press and release with no EndFrame between them leave key 97 with a release in the current
    // frame, which GetKeyUpInt reports as true. Its neighbour 98 stays false.
    m_Input->SetKeyState(97, true);
    m_Input->SetKeyState(97, false);
    // The cases sit on both sides of each limit. Key codes 0 and 669 are accepted while -1 and 670
    // raise; button 6 is accepted while -1 and 7 raise. An accepted but idle key or button gives
    // plain false. The smallest int is written as -2147483647 - 1 because 2147483648 does not fit
    // an int before the minus sign applies.
    struct Case
    {
        const char* name;
        int32_t argument;
        Raised raised;
        bool result;
    } cases[] = {
        {"VirelEngine.Input::GetKeyUpInt(int)", 0, kNothing, false},
        {"VirelEngine.Input::GetKeyUpInt(int)", 97, kNothing, true},
        {"VirelEngine.Input::GetKeyUpInt(int)", 98, kNothing, false},
        {"VirelEngine.Input::GetKeyUpInt(int)", 669, kNothing, false},
        {"VirelEngine.Input::GetKeyUpInt(int)", 670, kInvalidKey, false},
        {"VirelEngine.Input::GetKeyUpInt(int)", -1, kInvalidKey, false},
        {"VirelEngine.Input::GetMouseButton(int)", 7, kInvalidButton, false},
        {"VirelEngine.Input::GetMouseButton(int)", -1, kInvalidButton, false},
        {"VirelEngine.Input::GetMouseButtonDown(int)", 7, kInvalidButton, false},
        {"VirelEngine.Input::GetMouseButtonUp(int)", -2147483647 - 1, kInvalidButton, false},
        {"VirelEngine.Input::GetMouseButton(int)", 6, kNothing, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.argument);
        bool result = true;
        EXPECT_EQ(Call(c.name, c.argument, result), c.raised);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(InputBindingsTest, AClickWithinOneFrameCountsForEveryButtonQuery)
{
    // Button 0 is key number 323.
    m_Input->SetKeyState(323, true);
    // The release comes in the same frame as the press, yet GetMouseButton must still answer true,
    // so that a script polling once per frame does not miss a quick click.
    m_Input->SetKeyState(323, false);
    for (const char* name : {"VirelEngine.Input::GetMouseButton(int)", "VirelEngine.Input::GetMouseButtonDown(int)",
                             "VirelEngine.Input::GetMouseButtonUp(int)"})
    {
        SCOPED_TRACE(name);
        bool result = false;
        EXPECT_EQ(Call(name, 0, result), kNothing);
        EXPECT_TRUE(result);
        // Button 1 is key number 324, which has not been touched, so a hit here would mean the
        // button was mapped to the wrong key.
        EXPECT_EQ(Call(name, 1, result), kNothing);
        EXPECT_FALSE(result);
    }
    // The first EndFrame closes the click's frame. The second one comes after button 1 is pressed,
    // so that press is a frame old: the button is still held but no longer counts as going down.
    m_Input->EndFrame();
    m_Input->SetKeyState(324, true);
    m_Input->EndFrame();
    bool held = false;
    bool down = true;
    EXPECT_EQ(Call("VirelEngine.Input::GetMouseButton(int)", 1, held), kNothing);
    EXPECT_EQ(Call("VirelEngine.Input::GetMouseButtonDown(int)", 1, down), kNothing);
    EXPECT_TRUE(held);
    EXPECT_FALSE(down);
}

TEST_F(InputBindingsTest, MouseCompositionAndFixedAnswers)
{
    m_Input->SetMousePosition(12.5f, 40.0f);
    // The last two values, 3 and -4, are the ones the scroll getter returns below; the first two
    // are not read back here.
    m_Input->SetMouseDelta(1.0f, 2.0f, 3.0f, -4.0f);
    // Starting from 9 in every component shows that the getter writes z as 0 and does not leave it
    // alone.
    Bindings::ManagedVector3 position{9.0f, 9.0f, 9.0f};
    Resolve<void (*)(Bindings::ManagedVector3*)>("VirelEngine.Input::INTERNAL_get_mousePosition(Vector3&)")(&position);
    EXPECT_EQ(position.x, 12.5f);
    EXPECT_EQ(position.y, 40.0f);
    EXPECT_EQ(position.z, 0.0f);
    Bindings::ManagedVector2 scroll{};
    Resolve<void (*)(Bindings::ManagedVector2*)>("VirelEngine.Input::INTERNAL_get_mouseScrollDelta(Vector2&)")(&scroll);
    EXPECT_EQ(scroll.x, 3.0f);
    EXPECT_EQ(scroll.y, -4.0f);

    Resolve<void (*)(int32_t)>("VirelEngine.Input::set_imeCompositionMode(IMECompositionMode)")(2);
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Input::get_imeCompositionMode()")(), 2);
    m_Input->SetCompositionString(core::string("kana"));
    EXPECT_EQ(bindingstest::ToStd(Resolve<ScriptingStringPtr (*)()>("VirelEngine.Input::get_compositionString()")()),
              "kana");
    // Vectors cross the binding by pointer in both directions, so the value is written from one
    // struct and read back into a separate zeroed one.
    const Bindings::ManagedVector2 cursor{5.0f, 6.0f};
    Resolve<void (*)(const Bindings::ManagedVector2*)>(
        "VirelEngine.Input::INTERNAL_set_compositionCursorPos(Vector2&)")(&cursor);
    Bindings::ManagedVector2 read{};
    Resolve<void (*)(Bindings::ManagedVector2*)>("VirelEngine.Input::INTERNAL_get_compositionCursorPos(Vector2&)")(
        &read);
    EXPECT_EQ(read.x, 5.0f);
    EXPECT_EQ(read.y, 6.0f);

    EXPECT_FALSE(Resolve<bool (*)()>("VirelEngine.Input::get_mousePresent()")());
    EXPECT_TRUE(Resolve<bool (*)()>("VirelEngine.Input::get_touchSupported()")());
    // With no axes left, neither name can be found. An unknown axis then reads as 0 and an unknown
    // button as not pressed.
    m_Input->GetAxes().clear();
    EXPECT_EQ(Resolve<float (*)(ScriptingStringPtr)>("VirelEngine.Input::GetAxisRaw(string)")(
                  ManagedRuntime::NewString("Horizontal")),
              0.0f);
    EXPECT_FALSE(Resolve<bool (*)(ScriptingStringPtr)>("VirelEngine.Input::GetButtonDown(string)")(
        ManagedRuntime::NewString("Fire1")));
}

TEST_F(InputBindingsTest, QuitSetsBothQuitFlags)
{
    Resolve<void (*)()>("VirelEngine.Application::Quit()")();
    EXPECT_TRUE(m_Input->GetQuitRequested());
    EXPECT_TRUE(m_Input->GetQuitConfirmed());
}

// A touch source that reports two touches, placed at x = 10 * (index + 1). It does no range check,
// so refusing a bad index is left to its callers.
class TwoTouches : public ITouchSource
{
public:
    // Makes GetTouch fail while the count stays at 2, which separates a failed copy from an index
    // out of range.
    bool failCopies = false;
    int GetTouchCount() const override { return 2; }
    int GetActiveTouchCount() const override { return 2; }
    bool GetTouch(int index, TouchRecord& touch) const override
    {
        if (failCopies)
            return false;
        touch = TouchRecord{{10.0f * static_cast<float>(index + 1), 20.0f}, TouchRecord::kMoved, 0, 1};
        return true;
    }
    float GetScreenHeight() const override { return 100.0f; }
};

TEST_F(InputBindingsTest, TouchesAreCopiedWholeAndBadIndicesRaise)
{
    TwoTouches touches;
    // The source is a local object passed by address, so it has to be unset again before this test
    // returns.
    SetTouchSource(&touches);
    typedef void (*GetTouchFunction)(int32_t, PublicTouchRecord*);
    GetTouchFunction getTouch = Resolve<GetTouchFunction>("VirelEngine.Input::INTERNAL_CALL_GetTouch(int,Touch&)");
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Input::get_touchCount()")(), 2);

    // The native GetTouch supplies the reference record, so the binding is compared with the same
    // conversion and not with hand-written fields.
    PublicTouchRecord expected;
    ASSERT_TRUE(GetTouch(1, expected));
    PublicTouchRecord copied;
    // The filler bytes make the memcmp below fail if the binding leaves part of the record
    // unwritten.
    std::memset(&copied, 0x33, sizeof(copied));
    EXPECT_EQ(RunAsManaged([&] { getTouch(1, &copied); }), kNothing);
    EXPECT_EQ(std::memcmp(&copied, &expected, sizeof(copied)), 0);
    // Index 1 gives 10 * (1 + 1) = 20, which shows that the second touch was copied and not the
    // first.
    EXPECT_EQ(copied.position[0], 20.0f);

    const Raised outOfBounds{"System.ArgumentException", "Index out of bounds.", ""};
    EXPECT_EQ(RunAsManaged([&] { getTouch(2, &copied); }), outOfBounds);
    EXPECT_EQ(RunAsManaged([&] { getTouch(-1, &copied); }), outOfBounds);
    // Index 0 is below the count of 2 and passes the bounds check, so the refusal by the source
    // surfaces as the internal error instead.
    touches.failCopies = true;
    EXPECT_EQ(RunAsManaged([&] { getTouch(0, &copied); }),
              (Raised{"VirelEngine.VirelException", "Internal error.", ""}));
    // Without a source there are no touches, so even index 0 is out of bounds.
    SetTouchSource(nullptr);
    EXPECT_EQ(RunAsManaged([&] { getTouch(0, &copied); }), outOfBounds);
}

TEST_F(InputBindingsTest, ScreenAndDisplaysAnswerTheScreenManager)
{
    // Asked before the screen manager exists, the width is 0 and the call does not fail.
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Screen::get_width()")(), 0);
    CreateScreenManager();
    SetIOSScreenSizeFromSurface(750, 1334);
    SetIOSScreenDensity(326.0f);
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Screen::get_width()")(), 750);
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Screen::get_height()")(), 1334);
    EXPECT_EQ(Resolve<float (*)()>("VirelEngine.Screen::get_dpi()")(), 326.0f);
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Cursor::get_lockState()")(), 0);

    typedef void (*SizeFunction)(void*, int32_t*, int32_t*);
    for (const char* name : {"VirelEngine.Display::GetSystemExtImpl(IntPtr,int&,int&)",
                             "VirelEngine.Display::GetRenderingExtImpl(IntPtr,int&,int&)"})
    {
        SCOPED_TRACE(name);
        // The -1 values show that a null display handle leaves both outputs untouched, while the
        // main display's handle fills them with the surface size.
        int32_t width = -1;
        int32_t height = -1;
        Resolve<SizeFunction>(name)(nullptr, &width, &height);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
        Resolve<SizeFunction>(name)(const_cast<void*>(GetMainDisplayHandle()), &width, &height);
        EXPECT_EQ(width, 750);
        EXPECT_EQ(height, 1334);
    }
    // Nonzero starting values prove that the binding writes 0 to both outputs as well as returning
    // 0, whatever position is asked for.
    int32_t x = 3;
    int32_t y = 4;
    EXPECT_EQ(Resolve<int32_t (*)(int32_t, int32_t, int32_t*, int32_t*)>(
                  "VirelEngine.Display::RelativeMouseAtImpl(int,int,int&,int&)")(100, 200, &x, &y),
              0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    DestroyScreenManager();
    // Surface size and density are set through free functions, not on the manager, so they are put
    // back to 0 for the tests that follow.
    SetIOSScreenSizeFromSurface(0, 0);
    SetIOSScreenDensity(0.0f);
}

// Platform clock for TimeManager. The context points to a double owned by the test, so time moves
// only when the test changes it.
double FixedClock(void* context)
{
    return *static_cast<double*>(context);
}

TEST_F(InputBindingsTest, TimeComesFromTheActiveSet)
{
    TimeManager* time = Object::Produce<TimeManager>();
    ASSERT_NE(time, nullptr);
    // The manager already in the table is kept so that it can be put back at the end.
    GameManager* previous = GetManagerFromTable(ManagerContext::kTimeManager);
    SetManagerInTable(ManagerContext::kTimeManager, time);
    double clock = 0.0;
    time->SetPlatformClock(&FixedClock, &clock);
    time->ResetTime(true);
    for (int frame = 0; frame < 4; ++frame)
    {
        // Four steps of 0.05 bring the clock to about 0.2. It then stands still, so a getter and
        // its native counterpart can be compared for exact equality.
        clock += 0.05;
        time->UpdateFrameTime();
    }
    typedef float (*Getter)();
    // Expected values come from the manager itself, narrowed from double to float where needed,
    // because the script getters return float.
    struct Case
    {
        const char* name;
        float expected;
    } frameCases[] = {
        {"VirelEngine.Time::get_time()", static_cast<float>(time->GetCurTime())},
        {"VirelEngine.Time::get_timeSinceLevelLoad()", static_cast<float>(time->GetTimeSinceLevelLoad())},
        {"VirelEngine.Time::get_deltaTime()", time->GetDeltaTime()},
        {"VirelEngine.Time::get_unscaledTime()", static_cast<float>(time->GetUnscaledTime())},
        {"VirelEngine.Time::get_unscaledDeltaTime()", time->GetUnscaledDeltaTime()},
        {"VirelEngine.Time::get_timeScale()", 1.0f},
        {"VirelEngine.Time::get_realtimeSinceStartup()", static_cast<float>(time->GetRealtimeSinceStartup())},
    };
    // Guards the comparisons below, which would also pass if time had never advanced and both
    // sides were 0.
    EXPECT_GT(time->GetCurTime(), 0.0);
    for (const Case& c : frameCases)
        EXPECT_EQ(Resolve<Getter>(c.name)(), c.expected) << c.name;

    // Inside a fixed step the fixed set answers.
    ASSERT_TRUE(time->StepFixed());
    EXPECT_EQ(Resolve<Getter>("VirelEngine.Time::get_time()")(), static_cast<float>(time->GetFixedTime()));
    EXPECT_EQ(Resolve<Getter>("VirelEngine.Time::get_deltaTime()")(), time->GetFixedTimestep());
    // Uses up the remaining fixed steps until StepFixed returns false, so the test does not go on
    // inside a fixed step.
    while (time->StepFixed())
    {
    }

    typedef void (*Setter)(float);
    Resolve<Setter>("VirelEngine.Time::set_timeScale(single)")(0.5f);
    EXPECT_EQ(time->GetTimeScale(), 0.5f);
    {
        ConsoleCapture console;
        // 101 lies just above the upper limit of 100. The setter logs a message and keeps the old
        // scale, so 0.5 is still read back afterwards.
        Resolve<Setter>("VirelEngine.Time::set_timeScale(single)")(101.0f);
        EXPECT_TRUE(console.Contains("Time.timeScale is out of range. Needs to be between 0 and 100."));
    }
    EXPECT_EQ(Resolve<Getter>("VirelEngine.Time::get_timeScale()")(), 0.5f);

    // The table gets its earlier manager back before this one is deleted. The delete also comes
    // before clock, which the manager points to, goes out of scope.
    SetManagerInTable(ManagerContext::kTimeManager, previous);
    Object::Delete(time);
}
} // namespace
