#pragma once
// What the shell hands over of the device's motion, location and heading: the latest values,
// and the acceleration samples of the current frame (at most kMaxAccelerationSamples; later
// ones of the same frame are dropped, though the last acceleration still follows them). A
// sample arriving in a later touch frame than the list was filled in starts a new list. The
// samples may arrive on the shell's motion queue: they and the last acceleration are guarded
// by one mutex; everything else is main thread. Nothing in the engine reads these back yet.

#include <cstdint>

constexpr int kMaxAccelerationSamples = 120;

struct AccelerationSample
{
    float x;
    float y;
    float z;
    // Seconds since the previous sample; 0 for the first.
    float deltaTime;
};

struct SensorState
{
    float gyroRotationRate[3];
    float unbiasedRotationRate[3];
    float gravity[3];
    float userAcceleration[3];
    float attitude[4];
    double locationTimestamp;
    float latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy;
    float magneticHeading, trueHeading, rawHeading[3];
    double headingTimestamp;
};

void SetGyroRotationRate(float x, float y, float z);
void SetGyroRotationRateUnbiased(float x, float y, float z);
void SetGravity(float x, float y, float z);
void SetUserAcceleration(float x, float y, float z);
void SetAttitude(float x, float y, float z, float w);
void SetLastLocation(double timestamp, float latitude, float longitude, float altitude, float horizontalAccuracy,
                     float verticalAccuracy);
void SetLastHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ, double timestamp);
// A copy of the latest values; the attitude starts as (0, 0, 0, 1).
SensorState GetSensorState();

void AddAccelerationSample(float x, float y, float z, double timestamp);
void ClearAccelerationSamples();
// Copies up to capacity samples of the current list; answers how many the list holds.
int GetAccelerationSamples(AccelerationSample* out, int capacity);
// x, y, z of the last sample (zero after a clear).
void GetLastAcceleration(float out[3]);
