#pragma once
// Identity of the calling thread and of the engine's main thread.

#include <pthread.h>

typedef pthread_t ThreadId;

namespace CurrentThread
{
inline ThreadId GetID()
{
    return pthread_self();
}
// Records the calling thread as the main thread; called once at start-up.
void SetMainThread();
bool IsMainThread();
// True once SetMainThread has run.
bool HasMainThread();
} // namespace CurrentThread
