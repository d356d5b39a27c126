#pragma once
// A counting semaphore that starts at zero. Signal from any thread; WaitForSignal blocks
// without a time-out. Never allocates.

#include <semaphore.h>

class Semaphore
{
public:
    Semaphore() { Create(); }
    ~Semaphore() { Destroy(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Create();
    void Destroy();
    void WaitForSignal();
    // Waits at most the given time; true when signalled.
    bool TryWaitForSignal(double seconds);
    void Signal(int count = 1);
    // Drops any pending signals: the semaphore is made anew with count zero.
    void Reset();

private:
    sem_t m_Semaphore;
    bool m_Created = false;
};
