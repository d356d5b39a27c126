#pragma once
// Every engine thread is started through Thread; nothing else creates platform threads. The
// owner configures name, priority and temporary-allocator size before Run, starts the thread
// with Run and joins it with WaitForExit, all from one owning thread; the running thread only
// reads the quit flag (IsQuitSignaled) and may change its own priority. The thread body gives
// the thread its frame-temporary allocator for its whole life and its name. The name is not
// copied: it must outlive the thread. Failures (creation, joining, joining oneself) are logged
// as errors and leave the object idle; nothing throws. Run returns once the new thread has set
// up its allocators, so no thread is still doing that when the runtime tears them down.

#include "Runtime/Core/Threads/CurrentThread.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

enum ThreadPriority : int32_t
{
    kLowestPriority = 0,
    kBelowNormalPriority = 1,
    kNormalPriority = 2,
    kAboveNormalPriority = 3,
    kHighPriority = 4,
    kHighestPriority = 5,
};

enum ThreadWaitFlags : int32_t
{
    kThreadWaitNone = 0,
    kThreadWaitSignalQuit = 1 << 0, // raise the quit flag before joining
};

// Linux keeps at most this many bytes of a thread name (a terminating zero comes on top).
constexpr size_t kMaxThreadNameLength = 15;

class Thread
{
public:
    typedef void* (*EntryFunction)(void* userData);

    static constexpr size_t kDefaultTemporaryAllocatorSize = 64 * 1024;

    Thread();
    // Joins a thread still started, raising its quit flag, so the body never outlives its object.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts entry(userData) on a new thread. stackSize 0 takes the system default (and then the
    // quality-of-service class of the priority); processor -1 means any. False, logged, when the
    // thread is already started or cannot be created.
    bool Run(EntryFunction entry, void* userData, uint32_t stackSize = 0, int processor = -1);
    void WaitForExit(int flags = kThreadWaitSignalQuit);
    void SignalQuit();

    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    bool IsQuitSignaled() const { return m_QuitSignaled.load(std::memory_order_acquire); }

    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }
    void SetTemporaryAllocatorSize(size_t size) { m_TemporaryAllocatorSize = size; }
    size_t GetTemporaryAllocatorSize() const { return m_TemporaryAllocatorSize; }
    // Applied at once when the thread runs, else at the next Run.
    void SetPriority(int priority);
    int GetPriority() const { return m_Priority; }

    static void Sleep(double seconds);
    static ThreadId GetCurrentThreadID() { return pthread_self(); }
    // Names the calling thread, cut to what the platform keeps. False when it could not.
    static bool SetCurrentThreadName(const char* name);

private:
    static void* RunThreadWrapper(void* self);
    void ApplyPriority();

    // Platform thread record.
    pthread_t m_Thread;
    // Signalled by the new thread once its allocators are set up; Run's own, while Run waits.
    class Semaphore* m_SetUpSignal;
    std::atomic<bool> m_HasThread;
    int32_t m_DefaultPriority; // the scheduling priority observed right after creation
    int32_t m_Processor;

    void* m_UserData;
    EntryFunction m_EntryPoint;

    std::atomic<bool> m_Running;
    std::atomic<bool> m_QuitSignaled;

    int32_t m_Priority;
    size_t m_TemporaryAllocatorSize;
    const char* m_Name;
};

// The quality-of-service class a thread of this priority is created with.
int GetQualityOfServiceClassForPriority(int priority);
// The scheduling priority for an engine priority, given the policy's range and the priority
// the thread had at creation.
int GetSchedulingPriorityForPriority(int priority, int minimum, int maximum, int normal);
// Copies name into buffer (kMaxThreadNameLength + 1 bytes), cut to at most kMaxThreadNameLength
// bytes without splitting a UTF-8 character.
void TruncateThreadName(const char* name, char* buffer);
