/*
 * Checks the simulated motion sensors and the SDL-backed controller list through their public
 * calls. In the motion tests OnSample runs on an operation queue's thread and fills a Received,
 * while the test thread polls its atomic count through WaitFor. Which sensors exist is state
 * shared by the managers, so a test that switches one on ends with Reset, and the first test needs
 * them off. The controller tests drive SDL virtual joysticks; a change made on a joystick becomes
 * visible when Controllers() is next called, so the number and place of those calls matter.
 */
#include "Kits/CoreMotion/CMMotionManager.h"
#include "Kits/CoreMotion/GCController.h"
#include "Kits/Foundation/OperationQueue.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// Written by OnSample on the queue's thread and read by the test thread, hence the atomics. It
// must outlive the samples queued for it, because they carry its address as the user pointer.
struct Received
{
    std::atomic<int> count{0};
    std::atomic<double> lastX{0.0};
    std::atomic<std::thread::id> thread{};
};

void OnSample(const CMAccelerometerData& data, const char* error, void* user)
{
    Received& received = *static_cast<Received*>(user);
    EXPECT_EQ(error, nullptr);
    received.lastX = data.acceleration.x;
    received.thread = std::this_thread::get_id();
    // Incremented last: a test that sees the new count also sees the position and thread id stored
    // for that sample.
    ++received.count;
}

// Sleeps 1 ms up to 1000 times, so a missing sample fails after about a second instead of hanging.
// The final test is for equality, so 11 samples where 10 were expected also fails.
bool WaitFor(const std::atomic<int>& count, int expected)
{
    for (int i = 0; i < 1000 && count.load() < expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count.load() == expected;
}

// Starting an unavailable sensor is allowed but leaves the manager inactive, so the delivery
// reaches 0 managers and there is no gyro reading to fetch.
TEST(MotionManager, NoSensorIsAvailableUntilTheSimulationMakesOne)
{
    CMMotionManager manager;
    EXPECT_FALSE(manager.IsAccelerometerAvailable());
    EXPECT_FALSE(manager.IsGyroAvailable());
    EXPECT_FALSE(manager.IsDeviceMotionAvailable());
    OperationQueue queue("com.virel.test.motion", "MotionTest", 1);
    Received received;
    manager.StartAccelerometerUpdatesToQueue(&queue, &OnSample, &received);
    manager.StartGyroUpdates();
    EXPECT_FALSE(manager.IsAccelerometerActive());
    EXPECT_FALSE(manager.IsGyroActive());
    EXPECT_EQ(CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{1.0, 0.0, 0.0}, 0.0}), 0);
    CMGyroData gyro = {};
    EXPECT_FALSE(manager.GetGyroData(gyro));
}

TEST(MotionManager, SamplesFromAnyThreadReachEachRunningManagerOnItsQueue)
{
    CMSimulatedMotion::SetAccelerometerAvailable(true);
    OperationQueue queue("com.virel.test.motion", "MotionTest", 1);
    CMMotionManager first;
    CMMotionManager second;
    // Not started, so it must add nothing to the total of 20 below.
    CMMotionManager idle;
    Received one;
    Received two;
    first.StartAccelerometerUpdatesToQueue(&queue, &OnSample, &one);
    second.StartAccelerometerUpdatesToQueue(&queue, &OnSample, &two);
    first.SetAccelerometerUpdateInterval(0.05);
    EXPECT_EQ(first.GetAccelerometerUpdateInterval(), 0.05);
    std::atomic<int> queued{0};
    std::thread hardware(
        [&]
        {
            for (int i = 1; i <= 10; ++i)
                queued +=
                    CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{double(i), 0.0, 0.0}, i * 0.1});
        });
    // The join comes before the total is read, so all ten deliveries have been made by then.
    hardware.join();
    // Ten samples for two running managers make 20. This counts samples queued, not handled, which
    // is why the two waits follow.
    EXPECT_EQ(queued.load(), 20);
    EXPECT_TRUE(WaitFor(one.count, 10));
    EXPECT_TRUE(WaitFor(two.count, 10));
    // In order, on the queue's thread.
    EXPECT_EQ(one.lastX.load(), 10.0);
    EXPECT_NE(one.thread.load(), std::this_thread::get_id());
    first.StopAccelerometerUpdates();
    // Only the second manager still runs, so the same call now reports 1.
    EXPECT_EQ(CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{0.0, 0.0, 0.0}, 2.0}), 1);
    // Besides checking the count, this lets the eleventh sample finish before its target, a local
    // of this test, goes out of scope.
    EXPECT_TRUE(WaitFor(two.count, 11));
    second.StopAccelerometerUpdates();
    CMSimulatedMotion::Reset();
}

// The same gyro reading is delivered twice: before the start it is not kept, after it the reading
// can be fetched. Stopping makes the fetch fail again, even though a reading had arrived.
TEST(MotionManager, GyroAndDeviceMotionKeepTheLatestReadingWhileTheyRun)
{
    CMSimulatedMotion::SetGyroAvailable(true);
    CMSimulatedMotion::SetDeviceMotionAvailable(true);
    CMMotionManager manager;
    CMSimulatedMotion::DeliverGyroData(CMGyroData{{1.0, 2.0, 3.0}, 1.0});
    CMGyroData gyro = {};
    EXPECT_FALSE(manager.GetGyroData(gyro));
    manager.StartGyroUpdates();
    manager.StartDeviceMotionUpdates();
    CMSimulatedMotion::DeliverGyroData(CMGyroData{{1.0, 2.0, 3.0}, 1.0});
    CMSimulatedMotion::DeliverDeviceMotion(CMDeviceMotion{{0.0, 0.0, 0.0, 1.0}, {}, {0.0, -1.0, 0.0}, {}, 1.0});
    ASSERT_TRUE(manager.GetGyroData(gyro));
    EXPECT_EQ(gyro.rotationRate.z, 3.0);
    CMDeviceMotion motion = {};
    ASSERT_TRUE(manager.GetDeviceMotion(motion));
    EXPECT_EQ(motion.gravity.y, -1.0);
    manager.StopGyroUpdates();
    EXPECT_FALSE(manager.GetGyroData(gyro));
    CMSimulatedMotion::Reset();
}

// Needs SDL's video to be off, so it asserts that first; a video subsystem left running by another
// test would stop it here.
TEST(GameControllers, WithoutAWindowTheFrameworkDoesNotLoad)
{
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_FALSE(GCController::LoadGameControllerFramework());
    EXPECT_FALSE(GCController::IsFrameworkLoaded());
    EXPECT_TRUE(GCController::Controllers().empty());
    // Connected by hand, a controller is listed all the same.
    GCController pad(GCController::kGamepad);
    GCController::Connect(&pad);
    // The second Connect of the same pad must not add a second entry; the size stays 1.
    GCController::Connect(&pad);
    ASSERT_EQ(GCController::Controllers().size(), 1u);
    EXPECT_NE(pad.GetGamepad(), nullptr);
    EXPECT_EQ(pad.GetExtendedGamepad(), nullptr);
    EXPECT_EQ(pad.GetMotion(), nullptr);
    // The pad is a local owned by the test, so it leaves the list before it goes out of scope.
    GCController::Disconnect(&pad);
    EXPECT_TRUE(GCController::Controllers().empty());
}

// At namespace scope because the paused handler is a plain function pointer, and a lambda
// converted to one cannot capture.
int s_Paused = 0;

// SDL's virtual joystick as a game controller: both sticks, the triggers and every button.
int AttachVirtualController(bool sticks)
{
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // One bit per axis in SDL's order: 0x3F sets bits 0 to 5, both sticks and both triggers; 0x30
    // sets bits 4 and 5, the triggers alone. Without sticks the pad has to be listed as a standard
    // gamepad.
    desc.axis_mask = sticks ? 0x3F : 0x30;
    // Shifting 1 by n and subtracting 1 sets the n lowest bits, one for each button.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.name = "virtual pad";
    // Gives the device index, or a negative value on failure, which the test checks.
    return SDL_JoystickAttachVirtualEx(&desc);
}

class SDLControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the video subsystem starts, since SDL picks its driver then; the offscreen
        // driver needs no display.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        // The controllers are closed while SDL's video still runs. Dropping the video and the
        // variable afterwards restores the state the test without a window asserts.
        GCController::UnloadGameControllerFramework();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        unsetenv("SDL_VIDEODRIVER");
    }
};

TEST_F(SDLControllerTest, SDLControllersAppearWithTheirStateAndLeaveWhenDetached)
{
    ASSERT_TRUE(GCController::LoadGameControllerFramework());
    EXPECT_TRUE(GCController::Controllers().empty());
    const int extended = AttachVirtualController(true);
    const int standard = AttachVirtualController(false);
    ASSERT_GE(extended, 0) << SDL_GetError();
    ASSERT_GE(standard, 0) << SDL_GetError();
    // The test's own handle on the device, used to set its buttons and axes.
    SDL_Joystick* stick = SDL_JoystickOpen(extended);
    ASSERT_NE(stick, nullptr);
    // Opened at rest first, as a controller plugged in is.
    ASSERT_EQ(GCController::Controllers().size(), 2u);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32767);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);

    // The extended pad was attached first, so it is element 0 and the standard one element 1.
    const dynamic_array<GCController*>& list = GCController::Controllers();
    ASSERT_EQ(list.size(), 2u);
    GCExtendedGamepad* pad = list[0]->GetExtendedGamepad();
    ASSERT_NE(pad, nullptr);
    EXPECT_NE(list[1]->GetGamepad(), nullptr);
    EXPECT_TRUE(pad->buttonA.pressed);
    EXPECT_FALSE(pad->buttonB.pressed);
    // SDL's up is negative; the platform's positive.
    EXPECT_EQ(pad->leftThumbstick.yAxis, 1.0f);
    EXPECT_TRUE(pad->leftThumbstick.up.pressed);
    EXPECT_TRUE(pad->rightTrigger.pressed);
    EXPECT_EQ(pad->rightTrigger.value, 1.0f);
    EXPECT_TRUE(pad->dpad.left.pressed);
    EXPECT_EQ(pad->dpad.xAxis, -1.0f);

    // Start is the pause button: its handler runs once per press.
    s_Paused = 0;
    list[0]->SetPausedHandler([](GCController&, void*) { ++s_Paused; }, nullptr);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1);
    // Start is still down at the second call, so the two calls together count one press.
    GCController::Controllers();
    GCController::Controllers();
    EXPECT_EQ(s_Paused, 1);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 0);
    // This call lets the list see the release. Without it, Start would look held from one call to
    // the next and the second press would go uncounted.
    GCController::Controllers();
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1);
    GCController::Controllers();
    EXPECT_EQ(s_Paused, 2);

    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(extended);
    // The departed controller has been freed, so pad must not be used from here on; the list is
    // asked for afresh.
    EXPECT_EQ(GCController::Controllers().size(), 1u);
    EXPECT_NE(GCController::Controllers()[0]->GetGamepad(), nullptr);
    // Device indices close up when a device goes, so the remaining pad is now at 0 and the value
    // in standard is out of date.
    SDL_JoystickDetachVirtual(0);
    EXPECT_TRUE(GCController::Controllers().empty());
}
} // namespace
