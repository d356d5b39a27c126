/*
 * Feeds simulated sensor readings to the live motion managers. Managers link themselves into one
 * list when constructed, and that list and the sensor flags share a single lock. A delivery walks
 * the list under that lock and takes each manager's own mutex in turn. Accelerometer samples are
 * pushed to a handler through its queue, while gyroscope and device-motion readings are stored in
 * the manager to be polled.
 */
#include "Kits/CoreMotion/CMMotionManager.h"

#include "Kits/Foundation/OperationQueue.h"
#include "Runtime/Core/Allocator/Allocation.h"

namespace
{
// The simulated hardware and the managers it feeds, under one lock. Managers lock their own
// mutex inside this one, never the other way round.
std::mutex s_Lock;
bool s_Accelerometer = false;
bool s_Gyro = false;
bool s_DeviceMotion = false;
// Head of a list threaded through m_Next, newest manager first. The links are guarded by s_Lock,
// not by the managers' own mutexes.
CMMotionManager* s_Managers = nullptr;

// A self-contained copy of one delivery. Handler and user are taken when the sample is queued, so
// stopping or restarting updates afterwards does not alter it.
struct QueuedSample
{
    CMMotionManager::AccelerometerHandler handler;
    void* user;
    CMAccelerometerData data;
};

// Runs as the queue's operation and owns the sample, which it frees once the handler returns. A
// handler that wants to keep the data must copy it.
void RunQueuedSample(void* context)
{
    QueuedSample* sample = static_cast<QueuedSample*>(context);
    sample->handler(sample->data, nullptr, sample->user);
    VIREL_DELETE(sample, kMemUtility);
}
} // namespace

CMMotionManager::CMMotionManager()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    m_Next = s_Managers;
    s_Managers = this;
}

CMMotionManager::~CMMotionManager()
{
    // Taking the lock waits for any delivery in progress, so none can still be using this manager
    // once it is unlinked.
    std::lock_guard<std::mutex> lock(s_Lock);
    // Walks the links themselves rather than the managers, so removing the head needs no special
    // case.
    for (CMMotionManager** at = &s_Managers; *at != nullptr; at = &(*at)->m_Next)
    {
        if (*at == this)
        {
            *at = m_Next;
            break;
        }
    }
}

bool CMMotionManager::IsAccelerometerAvailable() const
{
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Accelerometer;
}

bool CMMotionManager::IsGyroAvailable() const
{
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Gyro;
}

bool CMMotionManager::IsDeviceMotionAvailable() const
{
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_DeviceMotion;
}

void CMMotionManager::StartAccelerometerUpdatesToQueue(OperationQueue* queue, AccelerometerHandler handler, void* user)
{
    // The availability check takes s_Lock, so it must come before m_Mutex is locked. The reverse
    // nesting could deadlock with a delivery, which holds s_Lock while it locks managers.
    if (!IsAccelerometerAvailable() || queue == nullptr || handler == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // All three change under one lock, so a delivery never pairs a new handler with an old user.
    // Starting again simply replaces them.
    m_Queue = queue;
    m_Handler = handler;
    m_User = user;
}

void CMMotionManager::SetAccelerometerUpdateInterval(double seconds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Delivery does not consult the interval; samples go out whenever the simulated hardware
    // delivers them.
    m_AccelerometerInterval = seconds;
}

double CMMotionManager::GetAccelerometerUpdateInterval() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AccelerometerInterval;
}

bool CMMotionManager::IsAccelerometerActive() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The handler doubles as the active flag, which works because starting refuses a null one.
    return m_Handler != nullptr;
}

void CMMotionManager::StopAccelerometerUpdates()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Stops later samples only. One already queued still reaches the old handler with the old user
    // pointer, so what it points to must last until the queue has run it.
    m_Queue = nullptr;
    m_Handler = nullptr;
    m_User = nullptr;
}

void CMMotionManager::StartGyroUpdates()
{
    if (!IsGyroAvailable())
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_GyroActive = true;
}

void CMMotionManager::SetGyroUpdateInterval(double seconds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_GyroInterval = seconds;
}

void CMMotionManager::StopGyroUpdates()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_GyroActive = false;
    // Dropping the reading as well keeps a later start from showing one from before the stop.
    m_HasGyro = false;
}

bool CMMotionManager::IsGyroActive() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_GyroActive;
}

bool CMMotionManager::GetGyroData(CMGyroData& out) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_HasGyro)
        return false;
    out = m_Gyro;
    return true;
}

void CMMotionManager::StartDeviceMotionUpdates()
{
    if (!IsDeviceMotionAvailable())
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DeviceMotionActive = true;
}

void CMMotionManager::SetDeviceMotionUpdateInterval(double seconds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DeviceMotionInterval = seconds;
}

void CMMotionManager::StopDeviceMotionUpdates()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DeviceMotionActive = false;
    m_HasDeviceMotion = false;
}

bool CMMotionManager::IsDeviceMotionActive() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_DeviceMotionActive;
}

bool CMMotionManager::GetDeviceMotion(CMDeviceMotion& out) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_HasDeviceMotion)
        return false;
    out = m_DeviceMotion;
    return true;
}

void CMSimulatedMotion::SetAccelerometerAvailable(bool available)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    // Making a sensor unavailable does not stop managers that already started. Their deliveries
    // pause and resume if the sensor comes back.
    s_Accelerometer = available;
}

void CMSimulatedMotion::SetGyroAvailable(bool available)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Gyro = available;
}

void CMSimulatedMotion::SetDeviceMotionAvailable(bool available)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    s_DeviceMotion = available;
}

int CMSimulatedMotion::DeliverAccelerometerSample(const CMAccelerometerData& data)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_Accelerometer)
        return 0;
    int queued = 0;
    for (CMMotionManager* manager = s_Managers; manager != nullptr; manager = manager->m_Next)
    {
        // Nested inside s_Lock, the order this file requires.
        std::lock_guard<std::mutex> managerLock(manager->m_Mutex);
        if (manager->m_Handler == nullptr)
            continue;
        // Each manager gets its own copy, since each queued operation deletes the sample it was
        // given.
        QueuedSample* sample =
            VIREL_NEW(QueuedSample, kMemUtility)(QueuedSample{manager->m_Handler, manager->m_User, data});
        // An accepted sample belongs to the queue's operation; a refused one is deleted here and
        // not counted. With three managers, one stopped and one whose queue refuses, the answer is
        // 1.
        if (manager->m_Queue->AddOperation(&RunQueuedSample, sample))
            ++queued;
        else
            VIREL_DELETE(sample, kMemUtility);
    }
    return queued;
}

void CMSimulatedMotion::DeliverGyroData(const CMGyroData& data)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_Gyro)
        return;
    for (CMMotionManager* manager = s_Managers; manager != nullptr; manager = manager->m_Next)
    {
        std::lock_guard<std::mutex> managerLock(manager->m_Mutex);
        // A manager that has not started keeps no reading, so polling it answers false until one
        // arrives after its start.
        if (!manager->m_GyroActive)
            continue;
        manager->m_Gyro = data;
        manager->m_HasGyro = true;
    }
}

void CMSimulatedMotion::DeliverDeviceMotion(const CMDeviceMotion& motion)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_DeviceMotion)
        return;
    for (CMMotionManager* manager = s_Managers; manager != nullptr; manager = manager->m_Next)
    {
        std::lock_guard<std::mutex> managerLock(manager->m_Mutex);
        if (!manager->m_DeviceMotionActive)
            continue;
        // Overwrites the previous reading; a poller sees only the latest.
        manager->m_DeviceMotion = motion;
        manager->m_HasDeviceMotion = true;
    }
}

void CMSimulatedMotion::Reset()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    // Only availability is reset. Managers stay linked, and started updates and stored readings
    // remain until they are stopped.
    s_Accelerometer = false;
    s_Gyro = false;
    s_DeviceMotion = false;
}
