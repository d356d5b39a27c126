#include "Runtime/Core/Threads/Thread.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Semaphore.h"

#include <dlfcn.h>
#include <limits.h>
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace
{
typedef int (*SetQualityOfServiceFunction)(pthread_attr_t* attributes, int qualityOfService, int relativePriority);
typedef int (*SetThreadNameFunction)(pthread_t thread, const char* name);

// Both are optional platform entry points: looked up once, skipped when absent.
SetQualityOfServiceFunction GetSetQualityOfServiceFunction()
{
    static const SetQualityOfServiceFunction s_Function =
        reinterpret_cast<SetQualityOfServiceFunction>(dlsym(RTLD_DEFAULT, "pthread_attr_set_qos_class_np"));
    return s_Function;
}

SetThreadNameFunction GetSetThreadNameFunction()
{
    static const SetThreadNameFunction s_Function =
        reinterpret_cast<SetThreadNameFunction>(dlsym(RTLD_DEFAULT, "pthread_setname_np"));
    return s_Function;
}

const char* NameForLog(const char* name)
{
    return name != nullptr ? name : "";
}
} // namespace

int GetQualityOfServiceClassForPriority(int priority)
{
    static const int kClasses[] = {0x09, 0x11, 0x15, 0x15, 0x19, 0x21};
    if (priority < 0 || priority > kHighestPriority)
        return 0x15;
    return kClasses[priority];
}

int GetSchedulingPriorityForPriority(int priority, int minimum, int maximum, int normal)
{
    switch (priority)
    {
    case kHighPriority:
    case kHighestPriority:
        return maximum;
    // Above normal shares normal's quality-of-service class, so it gets normal's priority too
    // rather than falling to the bottom of the range.
    case kNormalPriority:
    case kAboveNormalPriority:
        return normal;
    case kBelowNormalPriority:
        return minimum + (normal - minimum) / 2;
    default:
        return minimum;
    }
}

void TruncateThreadName(const char* name, char* buffer)
{
    size_t length = std::strlen(name);
    if (length > kMaxThreadNameLength)
    {
        length = kMaxThreadNameLength;
        // Back off over continuation bytes so the cut falls between characters.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
}

Thread::Thread()
    : m_Thread(), m_SetUpSignal(nullptr), m_HasThread(false), m_DefaultPriority(0), m_Processor(-1),
      m_UserData(nullptr), m_EntryPoint(nullptr), m_Running(false), m_QuitSignaled(false), m_Priority(kNormalPriority),
      m_TemporaryAllocatorSize(kDefaultTemporaryAllocatorSize), m_Name(nullptr)
{
}

Thread::~Thread()
{
    if (m_HasThread.load(std::memory_order_acquire))
        WaitForExit(kThreadWaitSignalQuit);
}

bool Thread::Run(EntryFunction entry, void* userData, uint32_t stackSize, int processor)
{
    if (m_HasThread.load(std::memory_order_acquire))
    {
        ErrorStringMsg("Thread '%s' is already started; WaitForExit must come before it runs again",
                       NameForLog(m_Name));
        return false;
    }

    m_QuitSignaled.store(false, std::memory_order_relaxed);
    m_EntryPoint = entry;
    m_UserData = userData;
    m_Processor = processor;
    m_Running.store(true, std::memory_order_relaxed);
    // Raised before the thread exists so that the thread itself sees it (joining itself).
    m_HasThread.store(true, std::memory_order_relaxed);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0)
    {
        size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        pthread_attr_setstacksize(&attributes, size);
    }
    else if (SetQualityOfServiceFunction setQualityOfService = GetSetQualityOfServiceFunction())
    {
        setQualityOfService(&attributes, GetQualityOfServiceClassForPriority(m_Priority), 0);
    }

    Semaphore setUp;
    m_SetUpSignal = &setUp;
    const int error = pthread_create(&m_Thread, &attributes, &Thread::RunThreadWrapper, this);
    pthread_attr_destroy(&attributes);
    if (error != 0)
    {
        m_SetUpSignal = nullptr;
        m_HasThread.store(false, std::memory_order_relaxed);
        m_Running.store(false, std::memory_order_relaxed);
        ErrorStringMsg("Error creating thread '%s': %d", NameForLog(m_Name), error);
        return false;
    }
    // A thread the machine has not scheduled yet would set up its allocators whenever it first
    // runs, which may be while the runtime is tearing them down; waiting here keeps that inside
    // the runtime's life.
    // The thread has read its default priority and applied the one asked for before it signals:
    // once it runs it may change its own, so the owner touches neither again here.
    setUp.WaitForSignal();
    m_SetUpSignal = nullptr;
    return true;
}

void* Thread::RunThreadWrapper(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    GetMemoryManager().ThreadInitialize(thread->m_TemporaryAllocatorSize);
    // A processor request has no effect on this platform.
    if (thread->m_Name != nullptr)
        SetCurrentThreadName(thread->m_Name);
    int policy = 0;
    sched_param parameters;
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0)
        thread->m_DefaultPriority = parameters.sched_priority;
    if (thread->m_Priority != kNormalPriority)
        thread->ApplyPriority();
    // Named, with its priority, before the owner's Run returns.
    thread->m_SetUpSignal->Signal();

    void* result = thread->m_EntryPoint(thread->m_UserData);

    // The owner may destroy the object as soon as it sees this: no member is touched after it.
    thread->m_Running.store(false, std::memory_order_seq_cst);
    GetMemoryManager().ThreadCleanup();
    return result;
}

void Thread::WaitForExit(int flags)
{
    if (IsRunning() && (flags & kThreadWaitSignalQuit) != 0)
        SignalQuit();

    // Never started, or joined already: there is nothing to join, and joining an empty handle
    // would crash.
    if (!m_HasThread.load(std::memory_order_acquire))
        return;

    if (pthread_equal(m_Thread, pthread_self()) != 0)
    {
        ErrorStringMsg("***Thread '%s' tried to join itself!***", NameForLog(m_Name));
        // A join of oneself can only fail (or, where it goes undetected, never return). Nobody can
        // join the thread once its handle is dropped, so let it release itself when it ends.
        // The handle itself is left as it is: the owner may still be reading it in Run.
        pthread_detach(m_Thread);
    }
    else
    {
        const int error = pthread_join(m_Thread, nullptr);
        if (error != 0)
            ErrorStringMsg("Error joining threads: %d", error);
        m_Thread = pthread_t();
    }

    m_HasThread.store(false, std::memory_order_release);
    m_Running.store(false, std::memory_order_release);
}

void Thread::SignalQuit()
{
    m_QuitSignaled.store(true, std::memory_order_seq_cst);
}

void Thread::SetPriority(int priority)
{
    if (priority == m_Priority)
        return;
    m_Priority = priority;
    if (IsRunning())
        ApplyPriority();
}

void Thread::ApplyPriority()
{
    int policy = 0;
    sched_param parameters;
    if (pthread_getschedparam(m_Thread, &policy, &parameters) != 0)
        return;
    const int minimum = sched_get_priority_min(policy);
    const int maximum = sched_get_priority_max(policy);
    const int wanted = GetSchedulingPriorityForPriority(m_Priority, minimum, maximum, m_DefaultPriority);
    if (wanted == parameters.sched_priority)
        return;
    parameters.sched_priority = wanted;
    pthread_setschedparam(m_Thread, policy, &parameters);
}

void Thread::Sleep(double seconds)
{
    // Also catches NaN.
    if (!(seconds > 0.0))
        seconds = 0.0;
    const double wholeSeconds = std::floor(static_cast<float>(seconds));
    const long microseconds = static_cast<long>((seconds - wholeSeconds) * 1e6);
    timespec request;
    request.tv_sec = static_cast<time_t>(wholeSeconds);
    request.tv_nsec = microseconds * 1000;
    if (request.tv_nsec >= 1000000000L)
        request.tv_nsec = 999999999L;
    if (request.tv_nsec < 0)
        request.tv_nsec = 0;
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

bool Thread::SetCurrentThreadName(const char* name)
{
    SetThreadNameFunction setName = GetSetThreadNameFunction();
    if (setName == nullptr || name == nullptr)
        return false;
    char truncated[kMaxThreadNameLength + 1];
    TruncateThreadName(name, truncated);
    return setName(pthread_self(), truncated) == 0;
}
