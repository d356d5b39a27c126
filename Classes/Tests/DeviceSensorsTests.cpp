/*
 * Checks how motion, controller and location input ends up as the values the engine reads. The
 * plain test feeds fixed numbers to the rotation helpers, while the fixture tests push simulated
 * hardware data in at one end and read accelerometer samples, sensor state, joystick keys or axes
 * at the other. The fixture puts a real input manager and player settings in the manager table
 * before each test and takes them out afterwards. The orientation under test sits in one
 * file-level variable, which the sensor code reads through a callback. Controller state reaches
 * the input manager only when a test polls, so each test changes a pad first, then polls, then
 * checks.
 */
#include "Classes/DeviceSensors.h"
#include "Kits/CoreMotion/CMMotionManager.h"
#include "Kits/CoreMotion/GCController.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/iOS/SensorState.h"
#include "Runtime/iOS/ShellEntry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace
{
// What TestOrientation answers. It lives outside the fixture because the orientation source is a
// plain function pointer that cannot carry an object. SetUp puts it back to 1, the orientation
// that turns nothing, so a test's choice does not leak into the next.
int s_Orientation = 1;

int TestOrientation()
{
    return s_Orientation;
}

// A real input manager and player settings in the manager table, the content orientation the
// test sets, and no motion hardware unless a test makes some.
class DeviceSensorsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry& registry = *GetTypeRegistry();
        // The registry outlives a single test, so the classes are registered only when the lookup
        // finds no input manager type. Later tests skip the block and reuse the types.
        if (registry.FindByPersistentId(InputManager::kPersistentTypeID) == nullptr)
        {
            RegisterInputManagerClasses(registry);
            RegisterPlayerSettingsClasses(registry);
            registry.InitializeRuntimeTypes();
        }
        // Class set-up comes before the first InputManager is produced; TearDown mirrors this by
        // calling CleanupClass after the object is deleted.
        InputManager::InitializeClass();
        m_Input = Object::Produce<InputManager>();
        ASSERT_NE(nullptr, m_Input);
        SetManagerInTable(ManagerContext::kInputManager, m_Input);
        m_Settings = Object::Produce<PlayerSettings>();
        ASSERT_NE(nullptr, m_Settings);
        SetManagerInTable(ManagerContext::kPlayerSettings, m_Settings);
        s_Orientation = 1;
        // Installed after s_Orientation is back at 1, so the sensor code cannot pick up the
        // previous test's orientation.
        SetSensorOrientationSource(&TestOrientation);
        ClearAccelerationSamples();
    }
    void TearDown() override
    {
        // Motion is stopped first, while the managers, the simulated hardware and the orientation
        // source are all still in place.
        StopMotionUpdates();
        CMSimulatedMotion::Reset();
        ResetGameControllerSupport();
        SetSensorOrientationSource(nullptr);
        ClearAccelerationSamples();
        // Each manager leaves the table before it is deleted, so the table never holds a pointer
        // to a dead object.
        SetManagerInTable(ManagerContext::kPlayerSettings, nullptr);
        Object::Delete(m_Settings);
        SetManagerInTable(ManagerContext::kInputManager, nullptr);
        Object::Delete(m_Input);
        InputManager::CleanupClass();
    }

    // Looks a key up by its name, such as "joystick 1 button 14" for one pad or "joystick button
    // 14" for the aggregate of the pads.
    bool Key(const std::string& name) const { return m_Input->GetKey(GetKeyCodeFromName(name.c_str())); }
    // A poll as a frame makes it: what went down in the previous frame is forgotten first.
    void Poll()
    {
        m_Input->EndFrame();
        PollGameControllers();
    }

    // Waits for the samples the motion queue hands over.
    static int WaitForSamples(int count, AccelerationSample* out)
    {
        // Polls up to 500 times with 2 ms between tries, so it gives up after roughly a second.
        // The last count is returned even on a timeout, so the caller's comparison fails instead
        // of the test hanging. The buffer must have room for 8 samples whatever count is asked
        // for.
        int got = 0;
        for (int i = 0; i < 500 && (got = GetAccelerationSamples(out, 8)) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return got;
    }

    InputManager* m_Input = nullptr;
    PlayerSettings* m_Settings = nullptr;
};

TEST(DeviceSensorRotation, VectorsAttitudesAndHeadingsTurnIntoTheContentOrientation)
{
    // The input is (1, 2) in each row. Orientation 2 negates both parts, 3 gives (-y, x) = (-2, 1)
    // and 4 gives (y, -x) = (2, -1). Orientation 0 leaves the vector alone, just as 1 does.
    const struct
    {
        int orientation;
        float x, y;
    } vectors[] = {{1, 1.0f, 2.0f}, {2, -1.0f, -2.0f}, {3, -2.0f, 1.0f}, {4, 2.0f, -1.0f}, {0, 1.0f, 2.0f}};
    for (const auto& c : vectors)
    {
        float x = 1.0f;
        float y = 2.0f;
        RotateVectorForContentOrientation(c.orientation, x, y);
        EXPECT_EQ(x, c.x) << c.orientation;
        EXPECT_EQ(y, c.y) << c.orientation;
    }
    // The identity attitude becomes the orientation's own quaternion; portrait keeps it.
    const struct
    {
        int orientation;
        float q[4];
    } attitudes[] = {{1, {0.0f, 0.0f, 0.0f, 1.0f}},
                     {2, {0.0f, 0.0f, 1.0f, 0.0f}},
                     {3, {0.0f, 0.0f, 0.70710677f, -0.70710677f}},
                     {4, {0.0f, 0.0f, -0.70710677f, -0.70710677f}}};
    for (const auto& c : attitudes)
    {
        float a[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        RotateAttitudeForContentOrientation(c.orientation, a);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a[k], c.q[k]) << c.orientation << " " << k;
    }
    // a * q with a not the identity: the Hamilton product, a on the left.
    float a[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    // Quaternions are stored x, y, z, w, so this is i * k = -j, hence -1 in y. The opposite order,
    // k * i, would give +j, so the sign pins down the side on which the orientation is multiplied.
    RotateAttitudeForContentOrientation(2, a);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[1], -1.0f);
    EXPECT_EQ(a[2], 0.0f);
    EXPECT_EQ(a[3], 0.0f);

    // Orientation 3 adds 90 degrees, 2 adds 180 and 4 adds 270, so 10 becomes 100, 190 and 280.
    // Orientation 1 adds nothing.
    EXPECT_EQ(HeadingForContentOrientation(3, 10.0), 100.0f);
    EXPECT_EQ(HeadingForContentOrientation(2, 10.0), 190.0f);
    EXPECT_EQ(HeadingForContentOrientation(4, 10.0), 280.0f);
    EXPECT_EQ(HeadingForContentOrientation(1, 350.0), 350.0f);
}

TEST_F(DeviceSensorsTest, SamplesFromTheMotionThreadArriveTurnedIntoTheContentOrientation)
{
    // Availability, frequency and orientation are set before the start, because the start decides
    // whether the accelerometer runs at all.
    CMSimulatedMotion::SetAccelerometerAvailable(true);
    m_Settings->m_AccelerometerFrequency = 60;
    s_Orientation = 4;
    StartMotionUpdates();
    // The samples are delivered from another thread, as the hardware would do it. The join only
    // proves that they were handed over; they may still be on the motion queue, which is why
    // WaitForSamples follows.
    std::thread hardware(
        []
        {
            CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{0.25, 0.5, -1.0}, 10.0});
            CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{0.0, 1.0, 0.0}, 10.5});
        });
    hardware.join();
    AccelerationSample samples[8];
    ASSERT_EQ(WaitForSamples(2, samples), 2);
    // Orientation 4 gives (y, -x), so (0.25, 0.5) arrives as (0.5, -0.25) with z untouched.
    EXPECT_EQ(samples[0].x, 0.5f);
    EXPECT_EQ(samples[0].y, -0.25f);
    EXPECT_EQ(samples[0].z, -1.0f);
    EXPECT_EQ(samples[1].x, 1.0f);
    // The time since the previous sample: 10.5 - 10.0.
    EXPECT_EQ(samples[1].deltaTime, 0.5f);

    // A second start never restarts the accelerometer or makes a second manager.
    StartMotionUpdates();
    CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{1.0, 0.0, 0.0}, 11.0});
    // Reading does not use samples up: the two from before are still there and the new one makes
    // three. A second manager delivering the same sample would show up as a fourth.
    EXPECT_EQ(WaitForSamples(3, samples), 3);
    // Stopped: nothing arrives any more.
    StopMotionUpdates();
    EXPECT_EQ(CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{1.0, 0.0, 0.0}, 12.0}), 0);
}

TEST_F(DeviceSensorsTest, WithoutHardwareOrFrequencyTheAccelerometerStaysOff)
{
    // No accelerometer by default.
    m_Settings->m_AccelerometerFrequency = 60;
    StartMotionUpdates();
    // The delivery answers 0 when nothing is listening, so no waiting is needed to show that the
    // accelerometer is off.
    EXPECT_EQ(CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{1.0, 0.0, 0.0}, 1.0}), 0);
    StopMotionUpdates();
    // A frequency of 0 leaves it off while the manager exists.
    CMSimulatedMotion::SetAccelerometerAvailable(true);
    m_Settings->m_AccelerometerFrequency = 0;
    StartMotionUpdates();
    EXPECT_EQ(CMSimulatedMotion::DeliverAccelerometerSample(CMAccelerometerData{{1.0, 0.0, 0.0}, 1.0}), 0);
}

TEST_F(DeviceSensorsTest, ThePollHandsOverNeutralMotionSinceTheGyroscopeIsNeverStarted)
{
    CMSimulatedMotion::SetGyroAvailable(true);
    CMSimulatedMotion::SetDeviceMotionAvailable(true);
    StartMotionUpdates();
    CMSimulatedMotion::DeliverGyroData(CMGyroData{{1.0, 2.0, 3.0}, 1.0});
    // A non-identity attitude is planted first, so the check below can only pass if the poll
    // overwrites it.
    SetAttitude(0.5f, 0.5f, 0.5f, 0.5f);
    s_Orientation = 3;
    PollDeviceMotion();
    // Gyroscope data of (1, 2, 3) was delivered above, yet the rates must read 0, because
    // StartMotionUpdates does not start the gyroscope even when it is available.
    const SensorState state = GetSensorState();
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(state.gyroRotationRate[k], 0.0f);
        EXPECT_EQ(state.gravity[k], 0.0f);
    }
    // The identity attitude turned into landscape right.
    EXPECT_EQ(state.attitude[2], 0.70710677f);
    EXPECT_EQ(state.attitude[3], -0.70710677f);
}

TEST_F(DeviceSensorsTest, WithNoControllerTheSeventeenAggregateKeysGoUpEveryFrame)
{
    // The keys are pressed by hand, so the poll has something to release; without this the test
    // would pass even if the poll did nothing.
    for (int n = 0; n < 17; ++n)
        m_Input->SetKeyState(GetKeyCodeFromName(("joystick button " + std::to_string(n)).c_str()), true);
    PollGameControllers();
    for (int n = 0; n < 17; ++n)
    {
        // The keys went down in this same frame, and GetKey still reports such a press after the
        // release until EndFrame forgets it.
        m_Input->EndFrame();
        EXPECT_FALSE(Key("joystick button " + std::to_string(n))) << n;
    }
    // Headless: the framework does not load.
    EXPECT_FALSE(GCController::IsFrameworkLoaded());
    EXPECT_TRUE(GCController::Controllers().empty());
}

TEST_F(DeviceSensorsTest, ControllerButtonsAreJoystickKeysAndAggregateKeys)
{
    // The pads are numbered in the order they connect, so this one is joystick 1 and the next is
    // joystick 2.
    GCController first(GCController::kExtendedGamepad);
    GCController second(GCController::kExtendedGamepad);
    GCController::Connect(&first);
    GCController::Connect(&second);
    first.GetExtendedGamepad()->buttonA = {true, 1.0f};
    second.GetExtendedGamepad()->buttonA = {true, 1.0f};
    first.GetExtendedGamepad()->leftThumbstick.xAxis = 0.5f;
    first.GetExtendedGamepad()->leftThumbstick.yAxis = 0.25f;
    first.GetExtendedGamepad()->rightThumbstick.yAxis = -1.0f;
    first.GetExtendedGamepad()->rightTrigger = {true, 0.75f};
    second.GetExtendedGamepad()->dpad.left = {true, 1.0f};
    Poll();
    // Button A is number 14, the right trigger 11 and the left of the directional pad 7. A press
    // on either pad also sets the aggregate key of the same number.
    EXPECT_TRUE(Key("joystick 1 button 14"));
    EXPECT_TRUE(Key("joystick 2 button 14"));
    EXPECT_TRUE(Key("joystick button 14"));
    EXPECT_TRUE(Key("joystick 1 button 11"));
    EXPECT_TRUE(Key("joystick button 11"));
    EXPECT_TRUE(Key("joystick 2 button 7"));
    EXPECT_FALSE(Key("joystick 1 button 7"));
    EXPECT_FALSE(Key("joystick button 13"));
    // Sticks on axes 0 to 3, y negated; a button's value on the axis of its number.
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 0), 0.5f);
    // The stick's 0.25 comes back as -0.25. The right stick's y of -1 likewise becomes 1 on axis
    // 3.
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 1), -0.25f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 3), 1.0f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 11), 0.75f);
    EXPECT_EQ(m_Input->GetJoystickAxis(2, 14), 1.0f);

    // Released: up for the joystick and the aggregate alike.
    first.GetExtendedGamepad()->buttonA = {false, 0.0f};
    second.GetExtendedGamepad()->buttonA = {false, 0.0f};
    Poll();
    EXPECT_FALSE(Key("joystick 1 button 14"));
    EXPECT_FALSE(Key("joystick button 14"));
    // The pads are locals registered by address, so they are disconnected before they go out of
    // scope.
    GCController::Disconnect(&first);
    GCController::Disconnect(&second);
}

TEST_F(DeviceSensorsTest, AStandardGamepadReportsItsDPadOnTheFirstAxes)
{
    GCController pad(GCController::kGamepad);
    GCController::Connect(&pad);
    // Leftovers a previous frame might have left on the axes the standard pad never reports.
    m_Input->SetJoystickAxis(1, 2, 0.5f);
    m_Input->SetJoystickAxis(1, 10, 0.5f);
    pad.GetGamepad()->dpad.xAxis = -1.0f;
    pad.GetGamepad()->dpad.yAxis = 1.0f;
    pad.GetGamepad()->dpad.up = {true, 1.0f};
    pad.GetGamepad()->leftShoulder = {true, 1.0f};
    Poll();
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 0), -1.0f);
    // The pad's y of 1 is negated, as a stick's is. The up button still sets key 4, independently
    // of the axis.
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 1), -1.0f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 2), 0.5f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 10), 0.5f);
    EXPECT_TRUE(Key("joystick 1 button 4"));
    EXPECT_TRUE(Key("joystick 1 button 8"));
    EXPECT_FALSE(Key("joystick 1 button 10"));
    GCController::Disconnect(&pad);
}

TEST_F(DeviceSensorsTest, MotionOfAControllerFillsTheAxesAfterTheButtons)
{
    GCController pad(GCController::kExtendedGamepad, true);
    GCController::Connect(&pad);
    pad.GetExtendedGamepad()->buttonX = {true, 1.0f};
    GCMotion& motion = *pad.GetMotion();
    // The motion values follow each other from axis 15: gravity on 15 to 17, user acceleration on
    // 18 to 20, rotation rate on 21 to 23 and attitude on 24 to 27. So userAcceleration[2] is axis
    // 20 and attitude[3] is axis 27.
    motion.gravity[0] = 0.125;
    motion.userAcceleration[2] = -0.5;
    motion.rotationRate[1] = 2.0;
    motion.attitude[3] = 0.5;
    // Orientation 2 would turn the gravity's x into -0.125, so the positive value below shows that
    // controller motion is left unturned.
    s_Orientation = 2;
    Poll();
    // Axis 15 carried button 15 (X) and then the gravity's x; no orientation turn.
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 15), 0.125f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 20), -0.5f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 22), 2.0f);
    EXPECT_EQ(m_Input->GetJoystickAxis(1, 27), 0.5f);
    EXPECT_TRUE(Key("joystick 1 button 15"));
    GCController::Disconnect(&pad);
}

TEST_F(DeviceSensorsTest, ThePauseButtonIsDownForOnePollAndTwoPressesCancel)
{
    GCController pad(GCController::kExtendedGamepad);
    GCController::Connect(&pad);
    // The first poll installs the pause handler; a press before it would have nothing to receive
    // it.
    Poll();
    ASSERT_TRUE(pad.HasPausedHandler());
    pad.PressPause();
    Poll();
    EXPECT_TRUE(Key("joystick 1 button 0"));
    EXPECT_TRUE(Key("joystick button 0"));
    Poll();
    EXPECT_FALSE(Key("joystick 1 button 0"));
    EXPECT_FALSE(Key("joystick button 0"));
    // Each press flips a pending state instead of counting, so two presses between polls leave the
    // button up.
    pad.PressPause();
    pad.PressPause();
    Poll();
    EXPECT_FALSE(Key("joystick 1 button 0"));
    GCController::Disconnect(&pad);
}

TEST_F(DeviceSensorsTest, ControllersBeyondTheFourthHaveNoPauseButton)
{
    GCController pads[5] = {GCController(GCController::kGamepad), GCController(GCController::kGamepad),
                            GCController(GCController::kGamepad), GCController(GCController::kGamepad),
                            GCController(GCController::kGamepad)};
    for (GCController& pad : pads)
        GCController::Connect(&pad);
    Poll();
    // Both the fourth and the fifth pad are pressed, so one poll shows the limit from both sides.
    pads[3].PressPause();
    pads[4].PressPause();
    Poll();
    EXPECT_TRUE(Key("joystick 4 button 0"));
    EXPECT_FALSE(Key("joystick 5 button 0"));
    for (GCController& pad : pads)
        GCController::Disconnect(&pad);
}

TEST_F(DeviceSensorsTest, LocationAndHeadingUpdatesBecomeEngineValues)
{
    EXPECT_EQ(GetLocationStatus(), kLocationServiceStopped);
    EXPECT_EQ(GetLocationDesiredAccuracy(), 1000.0f);
    EXPECT_EQ(GetLocationDistanceFilter(), 500.0f);
    // Two locations arrive in one call and the last one wins: the checks below find 51.5 and
    // -0.125, not 1 and 2.
    const CLLocation locations[] = {{{1.0, 2.0}, 3.0, 4.0, 5.0, 6.0}, {{51.5, -0.125}, 11.0, 12.0, 13.0, 1000.0}};
    LocationDidUpdateLocations(locations, 2);
    EXPECT_EQ(GetLocationStatus(), kLocationServiceRunning);
    SensorState state = GetSensorState();
    EXPECT_EQ(state.latitude, 51.5f);
    EXPECT_EQ(state.longitude, -0.125f);
    EXPECT_EQ(state.verticalAccuracy, 13.0f);
    EXPECT_EQ(state.locationTimestamp, 1000.0);

    s_Orientation = 3;
    LocationDidUpdateHeading(CLHeading{10.0, 20.0, 1.0, 2.0, 3.0, 2000.0});
    // The state was copied into a local, so it has to be fetched again to see the heading.
    state = GetSensorState();
    EXPECT_EQ(GetHeadingStatus(), kLocationServiceRunning);
    // Orientation 3 adds 90 degrees to both headings, 10 to 100 and 20 to 110, and turns the raw
    // vector (1, 2) into (-2, 1).
    EXPECT_EQ(state.magneticHeading, 100.0f);
    EXPECT_EQ(state.trueHeading, 110.0f);
    EXPECT_EQ(state.rawHeading[0], -2.0f);
    EXPECT_EQ(state.rawHeading[1], 1.0f);
    EXPECT_FALSE(LocationShouldDisplayHeadingCalibration());
    // One failure call marks both services as failed, though each was running.
    LocationDidFail();
    EXPECT_EQ(GetLocationStatus(), kLocationServiceFailed);
    EXPECT_EQ(GetHeadingStatus(), kLocationServiceFailed);
}
} // namespace
