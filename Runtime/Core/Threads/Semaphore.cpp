/*
 * Wraps a process-private POSIX semaphore, resuming waits that a signal handler interrupts.
 */
#include "Runtime/Core/Threads/Semaphore.h"

#include <cerrno>
#include <ctime>

void Semaphore::Create()
{
    if (m_Created)
        return;
    sem_init(&m_Semaphore, 0, 0);
    m_Created = true;
}

void Semaphore::Destroy()
{
    if (!m_Created)
        return;
    sem_destroy(&m_Semaphore);
    m_Created = false;
}

void Semaphore::WaitForSignal()
{
    while (sem_wait(&m_Semaphore) != 0 && errno == EINTR)
    {
    }
}

bool Semaphore::TryWaitForSignal(double seconds)
{
    // The deadline is absolute, so retrying after an interruption does not lengthen the wait.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // With tv_nsec at 700000000, 1.5 seconds gives 2200000000: 2 carries into tv_sec and 200000000
    // stays, as tv_nsec must be below one second.
    long long nanoseconds = deadline.tv_nsec + static_cast<long long>(seconds * 1e9);
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    int result;
    while ((result = sem_timedwait(&m_Semaphore, &deadline)) != 0 && errno == EINTR)
    {
    }
    return result == 0;
}

void Semaphore::Signal(int count)
{
    for (int i = 0; i < count; ++i)
        sem_post(&m_Semaphore);
}

void Semaphore::Reset()
{
    // No thread may be waiting here, since destroying a semaphore with waiters is undefined.
    Destroy();
    Create();
}
