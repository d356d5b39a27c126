#pragma once
// Device motion, game controllers and location for the engine's input.
//
// StartMotionUpdates (once graphics are up) makes the motion manager and its queue; only the
// call that made the manager starts the accelerometer, at the player setting's frequency (none
// below 1 Hz). Samples arrive on the motion queue and go to the engine turned into the content
// orientation. Gyroscope and device motion run only when the platform option allows them (it
// never does here), so each frame's PollDeviceMotion hands over zeros and the identity attitude.
// PollGameControllers reports every controller as joystick n = index + 1 with its axes and
// buttons, each button also as the aggregate key "joystick button N" (N 0..16) that is down when
// it is down on any controller; the 17 aggregate keys go to the engine every frame, controllers
// or not. A controller's pause button is button 0, down for the one poll after it was pressed
// (pressed twice between polls it cancels out; only the first four controllers have one).
// Nothing here makes a location manager; the location delegate's functions turn updates into
// engine values when something hands them over.
//
// Readings with a screen direction follow the content orientation of the rendering view (UIKit
// interface numbering: 2 upside down, 3 landscape right, 4 landscape left, else portrait).
// Main thread, except the accelerometer handler (the motion queue's thread).

struct CLHeading;
struct CLLocation;

void StartMotionUpdates();
void StopMotionUpdates();
void PollDeviceMotion();
void PollGameControllers();
// Forgets the controller set-up so the next poll looks the framework up again (between tests).
void ResetGameControllerSupport();

// The content orientation readings turn into: the rendering view's, unless a source is set
// (null: the view's again).
void SetSensorOrientationSource(int (*source)());
int GetSensorContentOrientation();

void RotateVectorForContentOrientation(int orientation, float& x, float& y);
// a := a * q for orientations 2, 3 and 4 (x, y, z, w).
void RotateAttitudeForContentOrientation(int orientation, float attitude[4]);
// A heading in degrees as the content orientation shows it.
float HeadingForContentOrientation(int orientation, double heading);

// The location delegate: statuses 0 stopped, 2 running, 3 failed.
enum LocationServiceStatus
{
    kLocationServiceStopped = 0,
    kLocationServiceRunning = 2,
    kLocationServiceFailed = 3,
};
void LocationDidUpdateLocations(const CLLocation* locations, int count);
void LocationDidUpdateHeading(const CLHeading& heading);
bool LocationShouldDisplayHeadingCalibration();
void LocationDidFail();
int GetLocationStatus();
int GetHeadingStatus();
// The manager settings a location request would use: one kilometre, 500 metres.
float GetLocationDesiredAccuracy();
float GetLocationDistanceFilter();
