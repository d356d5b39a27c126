#pragma once
// Device motion: the accelerometer, the gyroscope and fused device motion, and the location
// and heading records.
//
// This machine has no motion hardware: by default nothing is available, nothing is delivered
// and the latest readings are absent (null). CMSimulatedMotion stands in for the hardware: it
// makes a sensor available and delivers readings, from any thread. An accelerometer sample goes
// to every manager whose accelerometer updates run, as one operation on the queue the updates
// were started with, where the manager's handler receives it (the sample lives for the call).
// Gyroscope and device-motion readings are kept as each manager's latest while its updates run.
//
// A manager's methods are called from one thread at a time (the main thread); stopping the
// accelerometer waits for no handler, so the queue must outlive the updates. Units as the
// platform's: acceleration in g, rotation rates in radians per second, timestamps in seconds.

#include <mutex>

class OperationQueue;

struct CMAcceleration
{
    double x, y, z;
};

struct CMRotationRate
{
    double x, y, z;
};

struct CMQuaternion
{
    double x, y, z, w;
};

struct CMAccelerometerData
{
    CMAcceleration acceleration;
    double timestamp;
};

struct CMGyroData
{
    CMRotationRate rotationRate;
    double timestamp;
};

struct CMDeviceMotion
{
    CMQuaternion attitude;
    CMRotationRate rotationRate;
    CMAcceleration gravity;
    CMAcceleration userAcceleration;
    double timestamp;
};

class CMMotionManager
{
public:
    // error: null; the platform's error argument is never set here.
    typedef void (*AccelerometerHandler)(const CMAccelerometerData& data, const char* error, void* user);

    CMMotionManager();
    ~CMMotionManager();
    CMMotionManager(const CMMotionManager&) = delete;
    CMMotionManager& operator=(const CMMotionManager&) = delete;

    bool IsAccelerometerAvailable() const;
    bool IsGyroAvailable() const;
    bool IsDeviceMotionAvailable() const;

    // Nothing happens without an accelerometer.
    void StartAccelerometerUpdatesToQueue(OperationQueue* queue, AccelerometerHandler handler, void* user);
    void SetAccelerometerUpdateInterval(double seconds);
    double GetAccelerometerUpdateInterval() const;
    bool IsAccelerometerActive() const;
    void StopAccelerometerUpdates();

    void StartGyroUpdates();
    void SetGyroUpdateInterval(double seconds);
    void StopGyroUpdates();
    bool IsGyroActive() const;
    // The latest reading since the updates started; false, out untouched, without one.
    bool GetGyroData(CMGyroData& out) const;

    void StartDeviceMotionUpdates();
    void SetDeviceMotionUpdateInterval(double seconds);
    void StopDeviceMotionUpdates();
    bool IsDeviceMotionActive() const;
    bool GetDeviceMotion(CMDeviceMotion& out) const;

private:
    friend class CMSimulatedMotion;

    mutable std::mutex m_Mutex;
    OperationQueue* m_Queue = nullptr;
    AccelerometerHandler m_Handler = nullptr;
    void* m_User = nullptr;
    double m_AccelerometerInterval = 0.01;
    double m_GyroInterval = 0.01;
    double m_DeviceMotionInterval = 0.01;
    bool m_GyroActive = false;
    bool m_DeviceMotionActive = false;
    bool m_HasGyro = false;
    bool m_HasDeviceMotion = false;
    CMGyroData m_Gyro = {};
    CMDeviceMotion m_DeviceMotion = {};
    CMMotionManager* m_Next = nullptr;
};

// The simulated hardware, for tests and tools. Any thread.
class CMSimulatedMotion
{
public:
    static void SetAccelerometerAvailable(bool available);
    static void SetGyroAvailable(bool available);
    static void SetDeviceMotionAvailable(bool available);
    // Answers how many managers the sample was queued for.
    static int DeliverAccelerometerSample(const CMAccelerometerData& data);
    static void DeliverGyroData(const CMGyroData& data);
    static void DeliverDeviceMotion(const CMDeviceMotion& motion);
    // No sensor available again.
    static void Reset();
};

// Location records, as a location manager would hand them over. Nothing here makes a location
// manager: the platform layer's delegate functions take these directly.
struct CLLocationCoordinate2D
{
    double latitude;
    double longitude;
};

struct CLLocation
{
    CLLocationCoordinate2D coordinate;
    double altitude;
    double horizontalAccuracy;
    double verticalAccuracy;
    // Seconds since 1970.
    double timestamp;
};

struct CLHeading
{
    double magneticHeading;
    double trueHeading;
    double x, y, z;
    double timestamp;
};

// The platform's "kilometre" accuracy, in metres.
constexpr double kCLLocationAccuracyKilometer = 1000.0;
