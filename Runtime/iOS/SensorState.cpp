/*
 * Keeps the newest motion, location and heading values in one static record and the acceleration
 * samples in a second one with its own mutex. The setters overwrite their fields, and
 * GetSensorState hands out a copy. Acceleration samples collect in a list that
 * AddAccelerationSample restarts when the touch frame counter has moved on, so readers see the
 * frame of the latest sample.
 */
#include "Runtime/iOS/SensorState.h"

#include "Runtime/iOS/TouchTable.h"

#include <mutex>

namespace
{
struct SensorStore
{
    SensorState state;
    // Tells an attitude that was never set from one set to zeros.
    bool attitudeSet;
};

struct AccelerationStore
{
    AccelerationSample samples[kMaxAccelerationSamples];
    int count;
    float last[3];
    double lastTime;
    bool hasLast;
    uint32_t frame;
};

SensorStore s_Sensors;
AccelerationStore s_Acceleration;
// std::mutex is constant-initialised: no start-up work.
std::mutex s_AccelerationMutex;

void Set3(float target[3], float x, float y, float z)
{
    target[0] = x;
    target[1] = y;
    target[2] = z;
}
} // namespace

void SetGyroRotationRate(float x, float y, float z)
{
    Set3(s_Sensors.state.gyroRotationRate, x, y, z);
}

void SetGyroRotationRateUnbiased(float x, float y, float z)
{
    Set3(s_Sensors.state.unbiasedRotationRate, x, y, z);
}

void SetGravity(float x, float y, float z)
{
    Set3(s_Sensors.state.gravity, x, y, z);
}

void SetUserAcceleration(float x, float y, float z)
{
    Set3(s_Sensors.state.userAcceleration, x, y, z);
}

void SetAttitude(float x, float y, float z, float w)
{
    float* attitude = s_Sensors.state.attitude;
    attitude[0] = x;
    attitude[1] = y;
    attitude[2] = z;
    attitude[3] = w;
    s_Sensors.attitudeSet = true;
}

void SetLastLocation(double timestamp, float latitude, float longitude, float altitude, float horizontalAccuracy,
                     float verticalAccuracy)
{
    SensorState& state = s_Sensors.state;
    state.locationTimestamp = timestamp;
    state.latitude = latitude;
    state.longitude = longitude;
    state.altitude = altitude;
    state.horizontalAccuracy = horizontalAccuracy;
    state.verticalAccuracy = verticalAccuracy;
}

void SetLastHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ, double timestamp)
{
    SensorState& state = s_Sensors.state;
    state.magneticHeading = magneticHeading;
    state.trueHeading = trueHeading;
    Set3(state.rawHeading, rawX, rawY, rawZ);
    state.headingTimestamp = timestamp;
}

SensorState GetSensorState()
{
    SensorState state = s_Sensors.state;
    // Static storage starts zeroed, so w is filled in on the copy until SetAttitude has run; the
    // stored state stays unchanged.
    if (!s_Sensors.attitudeSet)
        state.attitude[3] = 1.0f;
    return state;
}

void AddAccelerationSample(float x, float y, float z, double timestamp)
{
    std::lock_guard<std::mutex> lock(s_AccelerationMutex);
    AccelerationStore& store = s_Acceleration;
    const uint32_t frame = GetTouchFrameCounter();
    if (frame != store.frame)
    {
        store.count = 0;
        Set3(store.last, 0.0f, 0.0f, 0.0f);
    }
    if (store.count < kMaxAccelerationSamples)
    {
        // Subtracted as doubles before narrowing, so large timestamps keep small steps: 10.0 then
        // 10.5 gives 0.5. The previous time survives a new frame and a clear, so only the very
        // first sample gets 0.
        const float delta = store.hasLast ? float(timestamp - store.lastTime) : 0.0f;
        store.samples[store.count++] = AccelerationSample{x, y, z, delta};
    }
    // Runs for a dropped sample too, so the next stored delta counts from that one.
    Set3(store.last, x, y, z);
    store.lastTime = timestamp;
    store.hasLast = true;
    store.frame = frame;
}

void ClearAccelerationSamples()
{
    std::lock_guard<std::mutex> lock(s_AccelerationMutex);
    s_Acceleration.count = 0;
    Set3(s_Acceleration.last, 0.0f, 0.0f, 0.0f);
}

int GetAccelerationSamples(AccelerationSample* out, int capacity)
{
    std::lock_guard<std::mutex> lock(s_AccelerationMutex);
    for (int i = 0; i < s_Acceleration.count && i < capacity; ++i)
        out[i] = s_Acceleration.samples[i];
    // May exceed what was copied: 5 stored samples with capacity 3 fill three entries and answer
    // 5.
    return s_Acceleration.count;
}

void GetLastAcceleration(float out[3])
{
    std::lock_guard<std::mutex> lock(s_AccelerationMutex);
    Set3(out, s_Acceleration.last[0], s_Acceleration.last[1], s_Acceleration.last[2]);
}
