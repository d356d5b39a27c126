/*
 * Keeps the main thread's handle beside a flag, since pthread_t has no portable unset value; the
 * release store of the flag publishes the handle to acquire loads.
 */
#include "Runtime/Core/Threads/CurrentThread.h"

#include <atomic>

namespace
{
pthread_t s_MainThread;
std::atomic<bool> s_HasMainThread{false};
} // namespace

void CurrentThread::SetMainThread()
{
    s_MainThread = pthread_self();
    s_HasMainThread.store(true, std::memory_order_release);
}

bool CurrentThread::IsMainThread()
{
    return s_HasMainThread.load(std::memory_order_acquire) && pthread_equal(s_MainThread, pthread_self());
}

bool CurrentThread::HasMainThread()
{
    return s_HasMainThread.load(std::memory_order_acquire);
}
