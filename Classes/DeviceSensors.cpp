/*
 * Feeds motion, controller and location readings to the engine by two routes. Accelerometer
 * samples are pushed in from a queue thread and location updates through delegate calls, while
 * gyroscope, attitude and controllers are read when a poll function is called. File-level statics
 * hold all the state, and both the motion poll and the pushed readings ask
 * GetSensorContentOrientation for the orientation before turning their x and y. Controller buttons
 * are gathered over a whole poll and sent as shared keys at its end.
 */
#include "Classes/DeviceSensors.h"

#include "Classes/ShellUtilities.h"
#include "Classes/VirelView.h"
#include "Kits/CoreMotion/CMMotionManager.h"
#include "Kits/CoreMotion/GCController.h"
#include "Kits/Foundation/OperationQueue.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/iOS/ScreenOrientation.h"
#include "Runtime/iOS/SensorState.h"
#include "Runtime/iOS/ShellEntry.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace
{
constexpr int kButtonCount = 17;
constexpr int kPausableControllers = 4;
constexpr float kHalfSqrt2 = 0.70710677f;

// Both pointers are owned here and null while motion is stopped. They come from VIREL_NEW with
// kMemUtility, so they must be released with VIREL_DELETE and that same label.
struct MotionState
{
    CMMotionManager* manager;
    OperationQueue* queue;
};
MotionState s_Motion = {nullptr, nullptr};

// Gyroscope and device motion: never allowed here, and with no interval.
const double kGyroUpdateInterval = 0.0;

// Quaternions (x, y, z, w) by content orientation; 1 and any other is the identity.
const float kOrientationQuaternions[5][4] = {
    {0.0f, 0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, kHalfSqrt2, -kHalfSqrt2},
    {0.0f, 0.0f, -kHalfSqrt2, -kHalfSqrt2},
};

struct AggregateButton
{
    // Zero until InitGameControllerSupport looks it up, so that must run before the codes are sent
    // to the engine.
    int keyCode;
    // Gathers one poll's state over all controllers; it is cleared at the start of the next poll.
    bool pressed;
};
AggregateButton s_AggregateButtons[kButtonCount];
bool s_ControllerSupportReady = false;
bool s_FrameworkFound = false;
// One flag per position in the controller list: index 0 belongs to joystick 1. OnControllerPaused
// flips it and PollGameControllers reads and clears it.
unsigned char s_PauseFlags[kPausableControllers] = {};

// Atomic because the motion queue's thread reads it for each accelerometer sample while another
// thread may set it.
std::atomic<int (*)()> s_OrientationSource{nullptr};

// The two statuses move separately on updates and together on a failure. The accuracy and distance
// fields keep their starting values, since only getters touch them.
struct LocationRecord
{
    int locationStatus;
    int headingStatus;
    float desiredAccuracy;
    float distanceFilter;
};
LocationRecord s_Location = {kLocationServiceStopped, kLocationServiceStopped, float(kCLLocationAccuracyKilometer),
                             500.0f};

// Runs on the motion queue's thread. Only x and y are turned, because a change of content
// orientation is a rotation about the screen's normal, which leaves z as it was. It takes no
// context pointer and does not touch s_Motion, so a sample still queued can run after the manager
// is deleted.
void OnAccelerometerData(const CMAccelerometerData& data, const char*, void*)
{
    float x = float(data.acceleration.x);
    float y = float(data.acceleration.y);
    RotateVectorForContentOrientation(GetSensorContentOrientation(), x, y);
    AddAccelerationSample(x, y, float(data.acceleration.z), data.timestamp);
}

// Looks up the aggregate key codes once, so the end of each poll need not build names again. The
// ready flag is set last, and ResetGameControllerSupport clears it to make the next poll repeat
// this.
void InitGameControllerSupport()
{
    s_FrameworkFound = GCController::LoadGameControllerFramework();
    char name[32];
    for (int n = 0; n < kButtonCount; ++n)
    {
        std::snprintf(name, sizeof(name), "joystick button %d", n);
        s_AggregateButtons[n] = AggregateButton{GetKeyCodeFromName(name), false};
    }
    s_ControllerSupportReady = true;
}

// Sends the controller's own key at once but only collects the aggregate one. The OR keeps a press
// from being undone by a later controller: with button 14 down on joystick 1 and up on joystick 2,
// the aggregate stays down. A button outside 0 to 16 still gets its own key but must not index the
// array.
void ReportAggregatedJoystickButton(int joystick, int button, bool pressed)
{
    char name[32];
    std::snprintf(name, sizeof(name), "joystick %d button %d", joystick, button);
    SetKeyStateFromShell(GetKeyCodeFromName(name), pressed);
    if (button >= 0 && button < kButtonCount)
        s_AggregateButtons[button].pressed = s_AggregateButtons[button].pressed || pressed;
}

// The button number doubles as the axis number, so a trigger half pulled on button 10 also gives
// its analogue value on axis 10.
void ReportControllerButton(int joystick, int button, const GCControllerButtonInput& input)
{
    ReportAggregatedJoystickButton(joystick, button, input.pressed);
    SetJoystickAxisFromShell(joystick, button, input.value);
}

void ReportDirectionButtons(int joystick, const GCControllerDirectionPad& pad)
{
    ReportControllerButton(joystick, 4, pad.up);
    ReportControllerButton(joystick, 5, pad.right);
    ReportControllerButton(joystick, 6, pad.down);
    ReportControllerButton(joystick, 7, pad.left);
}

// Face buttons in the order A, B, Y, X on buttons 14, 13, 12, 15, then the shoulders.
template <typename Pad> void ReportFaceAndShoulders(int joystick, const Pad& pad)
{
    ReportControllerButton(joystick, 14, pad.buttonA);
    ReportControllerButton(joystick, 13, pad.buttonB);
    ReportControllerButton(joystick, 12, pad.buttonY);
    ReportControllerButton(joystick, 15, pad.buttonX);
    ReportControllerButton(joystick, 8, pad.leftShoulder);
    ReportControllerButton(joystick, 9, pad.rightShoulder);
}

// Finds the controller by address, so its place in the list at the moment of the press decides the
// flag. The XOR takes 0 to 1 on one press and back to 0 on a second one before the next poll.
void OnControllerPaused(GCController& controller, void*)
{
    const dynamic_array<GCController*>& list = GCController::Controllers();
    for (size_t i = 0; i < list.size() && i < size_t(kPausableControllers); ++i)
        if (list[i] == &controller)
            s_PauseFlags[i] ^= 1;
}
} // namespace

void SetSensorOrientationSource(int (*source)())
{
    s_OrientationSource.store(source);
}

int GetSensorContentOrientation()
{
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // sets the source to null in between.
    int (*source)() = s_OrientationSource.load();
    return source != nullptr ? source() : GetContentOrientation();
}

// Turns the vector in place by a half or quarter turn. For example (1, 0.5) becomes (-1, -0.5) for
// 2, (-0.5, 1) for 3 and (0.5, -1) for 4; other values leave it alone.
void RotateVectorForContentOrientation(int orientation, float& x, float& y)
{
    // Both inputs are copied first, because x is overwritten before y is worked out from it.
    const float inX = x;
    const float inY = y;
    switch (orientation)
    {
    case 2:
        x = -inX;
        y = -inY;
        break;
    case 3:
        x = -inY;
        y = inX;
        break;
    case 4:
        x = inY;
        y = -inX;
        break;
    default:
        break;
    }
}

void RotateAttitudeForContentOrientation(int orientation, float a[4])
{
    // Besides skipping the identity turn, this keeps the table index within its five rows for any
    // orientation a source returns.
    if (orientation < 2 || orientation > 4)
        return;
    // The Hamilton product a * q, with a on the left; swapping the factors would give another
    // rotation. All four results go to locals first, since each needs the old components. The
    // identity (0, 0, 0, 1) with orientation 3 becomes row 3 itself, about (0, 0, 0.707, -0.707).
    const float* q = kOrientationQuaternions[orientation];
    const float x = a[3] * q[0] + a[0] * q[3] + a[1] * q[2] - a[2] * q[1];
    const float y = a[3] * q[1] - a[0] * q[2] + a[1] * q[3] + a[2] * q[0];
    const float z = a[3] * q[2] + a[0] * q[1] - a[1] * q[0] + a[2] * q[3];
    const float w = a[3] * q[3] - a[0] * q[0] - a[1] * q[1] - a[2] * q[2];
    a[0] = x;
    a[1] = y;
    a[2] = z;
    a[3] = w;
}

// Adding 360 before the offset keeps the sum positive for headings from 0 up, because fmod keeps
// the sign of its first argument. A heading of 10 in orientation 4 gives 10 + 360 - 90 = 280, and
// in orientation 3 it gives 100.
float HeadingForContentOrientation(int orientation, double heading)
{
    const float offset = orientation == 2 ? -180.0f : orientation == 3 ? -270.0f : orientation == 4 ? -90.0f : 0.0f;
    return std::fmod(float(heading) + 360.0f + offset, 360.0f);
}

void StartMotionUpdates()
{
    // The queue must exist before the accelerometer is started, which hands it over as the place
    // where samples are delivered.
    if (s_Motion.queue == nullptr)
        s_Motion.queue = VIREL_NEW(OperationQueue, kMemUtility)("com.virel.motion", "MotionQueue", 1);
    // Remembers whether this call made the manager. A later call therefore does not pick up a
    // changed accelerometer frequency; that takes StopMotionUpdates first.
    bool created = false;
    if (s_Motion.manager == nullptr)
    {
        s_Motion.manager = VIREL_NEW(CMMotionManager, kMemUtility)();
        created = true;
    }
    CMMotionManager& manager = *s_Motion.manager;
    if (GetPlatformOptions().useGyroscope)
    {
        if (manager.IsGyroAvailable())
        {
            manager.StartGyroUpdates();
            manager.SetGyroUpdateInterval(kGyroUpdateInterval);
        }
        if (manager.IsDeviceMotionAvailable())
        {
            manager.StartDeviceMotionUpdates();
            manager.SetDeviceMotionUpdateInterval(kGyroUpdateInterval);
        }
    }
    // A second start never restarts the accelerometer.
    if (created && manager.IsAccelerometerAvailable())
    {
        const int frequency = GetAccelerometerFrequency();
        // Also keeps the division below from meeting zero. A frequency of 60 gives an interval of
        // about 0.0167 seconds.
        if (frequency >= 1)
        {
            manager.StartAccelerometerUpdatesToQueue(s_Motion.queue, &OnAccelerometerData, nullptr);
            manager.SetAccelerometerUpdateInterval(1.0f / float(frequency));
        }
    }
}

// The updates are stopped and the manager deleted before the queue, so nothing is left that could
// add samples to a queue being destroyed. Both pointers return to null, which makes a second call
// harmless and lets StartMotionUpdates build everything again.
void StopMotionUpdates()
{
    if (s_Motion.manager != nullptr)
    {
        s_Motion.manager->StopGyroUpdates();
        s_Motion.manager->StopDeviceMotionUpdates();
        s_Motion.manager->StopAccelerometerUpdates();
        VIREL_DELETE(s_Motion.manager, kMemUtility);
        s_Motion.manager = nullptr;
    }
    // The queue finishes the samples already queued before it goes.
    if (s_Motion.queue != nullptr)
    {
        VIREL_DELETE(s_Motion.queue, kMemUtility);
        s_Motion.queue = nullptr;
    }
}

void PollDeviceMotion()
{
    // These defaults stand for any reading that is not available: without a manager, or when a
    // read returns false, the engine still gets a full set of values.
    float rate[3] = {0.0f, 0.0f, 0.0f};
    float unbiased[3] = {0.0f, 0.0f, 0.0f};
    float user[3] = {0.0f, 0.0f, 0.0f};
    float gravity[3] = {0.0f, 0.0f, 0.0f};
    float attitude[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (s_Motion.manager != nullptr)
    {
        CMGyroData gyro;
        if (s_Motion.manager->GetGyroData(gyro))
        {
            rate[0] = float(gyro.rotationRate.x);
            rate[1] = float(gyro.rotationRate.y);
            rate[2] = float(gyro.rotationRate.z);
        }
        CMDeviceMotion motion;
        if (s_Motion.manager->GetDeviceMotion(motion))
        {
            attitude[0] = float(motion.attitude.x);
            attitude[1] = float(motion.attitude.y);
            attitude[2] = float(motion.attitude.z);
            attitude[3] = float(motion.attitude.w);
            unbiased[0] = float(motion.rotationRate.x);
            unbiased[1] = float(motion.rotationRate.y);
            unbiased[2] = float(motion.rotationRate.z);
            user[0] = float(motion.userAcceleration.x);
            user[1] = float(motion.userAcceleration.y);
            user[2] = float(motion.userAcceleration.z);
            gravity[0] = float(motion.gravity.x);
            gravity[1] = float(motion.gravity.y);
            gravity[2] = float(motion.gravity.z);
        }
    }
    // Read once so that all the readings of this poll turn by the same orientation.
    const int orientation = GetSensorContentOrientation();
    RotateVectorForContentOrientation(orientation, rate[0], rate[1]);
    RotateVectorForContentOrientation(orientation, unbiased[0], unbiased[1]);
    RotateVectorForContentOrientation(orientation, user[0], user[1]);
    RotateVectorForContentOrientation(orientation, gravity[0], gravity[1]);
    SetGyroRotationRate(rate[0], rate[1], rate[2]);
    SetGyroRotationRateUnbiased(unbiased[0], unbiased[1], unbiased[2]);
    SetUserAcceleration(user[0], user[1], user[2]);
    SetGravity(gravity[0], gravity[1], gravity[2]);
    // The attitude is turned even when it is the default, so without device motion the engine gets
    // the identity in portrait but the table's quaternion in the other orientations.
    RotateAttitudeForContentOrientation(orientation, attitude);
    SetAttitude(attitude[0], attitude[1], attitude[2], attitude[3]);
}

void PollGameControllers()
{
    if (!s_ControllerSupportReady)
        InitGameControllerSupport();
    // Reports can only switch a button on, so without this clearing a button once pressed would
    // stay down for good.
    for (AggregateButton& button : s_AggregateButtons)
        button.pressed = false;
    // Any one of the three is enough: controllers already in the list are polled even when the
    // framework was not found at set-up.
    if (s_FrameworkFound || GCController::IsFrameworkLoaded() || !GCController::Controllers().empty())
    {
        const dynamic_array<GCController*>& controllers = GCController::Controllers();
        for (size_t i = 0; i < controllers.size(); ++i)
        {
            GCController& controller = *controllers[i];
            const int joystick = int(i) + 1;
            // Checked on each poll, so a controller that connects later gets its handler the first
            // time it is listed, and one that is already set is kept.
            if (!controller.HasPausedHandler())
                controller.SetPausedHandler(&OnControllerPaused, nullptr);
            // The extended profile is tried first because it adds the thumbsticks and triggers.
            // With the plain one, the direction pad drives axes 0 and 1 in the left stick's place.
            if (GCExtendedGamepad* pad = controller.GetExtendedGamepad())
            {
                SetJoystickAxisFromShell(joystick, 0, pad->leftThumbstick.xAxis);
                // The vertical axis is negated: a stick pushed fully up reads 1 and reaches the
                // engine as -1.
                SetJoystickAxisFromShell(joystick, 1, -pad->leftThumbstick.yAxis);
                SetJoystickAxisFromShell(joystick, 2, pad->rightThumbstick.xAxis);
                SetJoystickAxisFromShell(joystick, 3, -pad->rightThumbstick.yAxis);
                ReportDirectionButtons(joystick, pad->dpad);
                ReportFaceAndShoulders(joystick, *pad);
                ReportControllerButton(joystick, 10, pad->leftTrigger);
                ReportControllerButton(joystick, 11, pad->rightTrigger);
            }
            else if (GCGamepad* pad = controller.GetGamepad())
            {
                SetJoystickAxisFromShell(joystick, 0, pad->dpad.xAxis);
                SetJoystickAxisFromShell(joystick, 1, -pad->dpad.yAxis);
                ReportDirectionButtons(joystick, pad->dpad);
                ReportFaceAndShoulders(joystick, *pad);
            }
            // Motion goes out as plain axes in the controller's own frame; unlike the device's
            // readings it is not turned to the content orientation.
            if (const GCMotion* motion = controller.GetMotion())
            {
                for (int k = 0; k < 3; ++k)
                {
                    SetJoystickAxisFromShell(joystick, 15 + k, float(motion->gravity[k]));
                    SetJoystickAxisFromShell(joystick, 18 + k, float(motion->userAcceleration[k]));
                    SetJoystickAxisFromShell(joystick, 21 + k, float(motion->rotationRate[k]));
                }
                for (int k = 0; k < 4; ++k)
                    SetJoystickAxisFromShell(joystick, 24 + k, float(motion->attitude[k]));
            }
            // The index is tested before the flag is read, so a fifth controller reports button 0
            // as up. Clearing the flag after the report makes the next poll send the release.
            const bool paused = i < size_t(kPausableControllers) && s_PauseFlags[i] != 0;
            ReportAggregatedJoystickButton(joystick, 0, paused);
            if (i < size_t(kPausableControllers))
                s_PauseFlags[i] = 0;
        }
    }
    // Sent only after the last controller has been gathered, so each shared key gets one final
    // state per poll.
    for (const AggregateButton& button : s_AggregateButtons)
        SetKeyStateFromShell(button.keyCode, button.pressed);
}

void ResetGameControllerSupport()
{
    s_ControllerSupportReady = false;
    s_FrameworkFound = false;
    for (unsigned char& flag : s_PauseFlags)
        flag = 0;
}

void LocationDidUpdateLocations(const CLLocation* locations, int count)
{
    // An empty batch changes neither the status nor the last location.
    if (locations == nullptr || count <= 0)
        return;
    // Core Location orders a batch from oldest to newest, so of three locations index 2 is the one
    // passed on.
    const CLLocation& last = locations[count - 1];
    s_Location.locationStatus = kLocationServiceRunning;
    SetLastLocation(last.timestamp, float(last.coordinate.latitude), float(last.coordinate.longitude),
                    float(last.altitude), float(last.horizontalAccuracy), float(last.verticalAccuracy));
}

// The raw field's x and y are turned as a vector, while the two headings are shifted as angles,
// all with the same orientation.
void LocationDidUpdateHeading(const CLHeading& heading)
{
    s_Location.headingStatus = kLocationServiceRunning;
    float x = float(heading.x);
    float y = float(heading.y);
    const int orientation = GetSensorContentOrientation();
    RotateVectorForContentOrientation(orientation, x, y);
    SetLastHeading(HeadingForContentOrientation(orientation, heading.magneticHeading),
                   HeadingForContentOrientation(orientation, heading.trueHeading), x, y, float(heading.z),
                   heading.timestamp);
}

bool LocationShouldDisplayHeadingCalibration()
{
    // False tells Core Location not to show its heading calibration panel.
    return false;
}

// Marks both services failed, whichever one had the trouble. The next location or heading update
// sets only its own status back to running.
void LocationDidFail()
{
    s_Location.locationStatus = kLocationServiceFailed;
    s_Location.headingStatus = kLocationServiceFailed;
}

int GetLocationStatus()
{
    return s_Location.locationStatus;
}

int GetHeadingStatus()
{
    return s_Location.headingStatus;
}

float GetLocationDesiredAccuracy()
{
    return s_Location.desiredAccuracy;
}

float GetLocationDistanceFilter()
{
    return s_Location.distanceFilter;
}
