/*
 * Runs queued load operations in two halves: a loading thread performs the slow part, then the
 * main thread integrates and activates the result. AddToQueue wakes the thread, which moves the
 * operation of highest priority to the integration list and performs it, while IntegrateOne on the
 * main thread works on the front of that list. One mutex guards both lists, and an operation's
 * atomic state tells the main thread when performing has ended. The thread is started by the first
 * integration that finds queued work, and Stop has to drain the integration list before it can
 * join the thread.
 */
#include "Runtime/Player/PreloadManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/ProceduralLoadHooks.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <climits>
#include <ctime>

namespace
{
PreloadManager* s_PreloadManager = nullptr;
UnloadUnusedAssetsFunction s_UnloadUnusedAssets = nullptr;

struct Timebase
{
    // One tick lasts numerator / denominator nanoseconds.
    uint32_t numerator;
    uint32_t denominator;
};

// The monotonic clock counts nanoseconds.
Timebase ReadTimebase()
{
    return Timebase{1, 1};
}

// Milliseconds of integration per UpdateMainThread, indexed by the loading thread's priority:
// index 2 gives 10, index 4 gives 50.
const int kBudgetByPriority[] = {2, 4, 10, 4, 50};
const int kDefaultBudget = 4;

// Blocking waits integrate in slices of this many milliseconds.
const int kBlockingSliceMs = 16;

class UnloadUnusedAssetsOperation : public PreloadManagerOperation
{
public:
    UnloadUnusedAssetsOperation(MemoryLabel label, int mode) : PreloadManagerOperation(label), m_Mode(mode) {}

    void Perform() override
    {
        // Perform runs on the loading thread, so this part does not hold up the frame; the
        // unloading itself waits for IntegrateMainThread.
        if (PersistentManager* persistent = GetPersistentManagerPtr())
            persistent->UnloadIdleStreams();
    }
    bool IntegrateTimeSliced(int) override { return true; }
    void IntegrateMainThread() override
    {
        if (s_UnloadUnusedAssets != nullptr)
            s_UnloadUnusedAssets(m_Mode);
        SetProgress(1.0f);
    }
    // The unloader must not race a load that creates objects.
    bool CanPerformWhileIntegrating() const override { return false; }
    core::string GetDebugName() const override { return core::string("UnloadUnusedAssets"); }

private:
    int m_Mode;
};
} // namespace

uint64_t GetPlatformTicks()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and the nanosecond remainder join into one count: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t TicksToNanoseconds(uint64_t ticks, uint32_t numerator, uint32_t denominator)
{
    if (denominator == 0)
        return 0;
    // Multiplies first to keep the fraction: 3 ticks at 125/3 give 125, where dividing 125 by 3
    // first would give 123.
    return ticks * numerator / denominator;
}

uint64_t TicksToNanoseconds(uint64_t ticks)
{
    static const Timebase s_Timebase = ReadTimebase();
    return TicksToNanoseconds(ticks, s_Timebase.numerator, s_Timebase.denominator);
}

float TicksToMilliseconds(uint64_t ticks)
{
    return static_cast<float>(static_cast<double>(TicksToNanoseconds(ticks)) * 1e-9 * 1000.0);
}

namespace
{
LoadedObjectUploadWait s_LoadedObjectUploadWait = nullptr;
}

void SetLoadedObjectUploadWait(LoadedObjectUploadWait wait)
{
    s_LoadedObjectUploadWait = wait;
}

LoadedObjectUploadWait GetLoadedObjectUploadWait()
{
    return s_LoadedObjectUploadWait;
}

int GetPreloadBudgetForPriority(int priority)
{
    // A priority below 0 or above 4 has no entry and gets the default of 4 ms.
    if (priority < 0 || priority >= static_cast<int>(sizeof(kBudgetByPriority) / sizeof(kBudgetByPriority[0])))
        return kDefaultBudget;
    return kBudgetByPriority[priority];
}

// PreloadManagerOperation

PreloadManagerOperation::PreloadManagerOperation(MemoryLabel label)
    : AsyncOperation(label), m_State(kStateQueued), m_PerformStartTicks(0), m_IntegrationTicks(0), m_PerformTicks(0),
      m_Priority(0), m_Progress(0.0f)
{
}

// Ignores the timings IntegrateOne hands over, all in milliseconds: performing, activation, the
// summed slices, and the total since performing began.
void PreloadManagerOperation::SetFinalTiming(float, float, float, float) {}

// PreloadManager

PreloadManager::PreloadManager()
    : m_Queue(kMemDynamicArray), m_IntegrationList(kMemDynamicArray), m_ManagedContext(nullptr)
{
    m_Thread.SetName("VirelPreload");
    m_Thread.SetPriority(kBelowNormalPriority);
}

PreloadManager::~PreloadManager()
{
    Stop();
}

void PreloadManager::AddToQueue(PreloadManagerOperation* operation)
{
    if (operation == nullptr)
        return;
    {
        ScopedMutexLock lock(m_QueueMutex);
        // This reference belongs to the lists and moves with the operation from one to the other.
        // IntegrateOne drops it after completion, or Stop does for an operation that never ran.
        operation->Retain();
        m_Queue.push_back(operation);
    }
    // The thread takes one operation per wake-up, so each one added needs its own signal.
    m_WorkSemaphore.Signal();
}

size_t PreloadManager::GetQueueCount()
{
    ScopedMutexLock lock(m_QueueMutex);
    return m_Queue.size();
}

size_t PreloadManager::GetIntegrationCount()
{
    ScopedMutexLock lock(m_QueueMutex);
    return m_IntegrationList.size();
}

bool PreloadManager::HasWork()
{
    ScopedMutexLock lock(m_QueueMutex);
    // Both lists are read under one lock because TakeHighestPriority moves an operation between
    // them under the same lock; two separate looks could miss one on its way.
    return !m_Queue.empty() || !m_IntegrationList.empty();
}

void* PreloadManager::ThreadEntry(void* self)
{
    static_cast<PreloadManager*>(self)->ThreadLoop();
    return nullptr;
}

void PreloadManager::ThreadLoop()
{
    ScriptingThreadPtr attached = nullptr;
    // Takes the domain that StartThreadIfNeeded stored and leaves null behind. With no domain the
    // thread runs unattached and has nothing to detach at the end.
    if (void* domain = m_ManagedContext.exchange(nullptr, std::memory_order_acq_rel))
        attached = ManagedRuntime::AttachThread(static_cast<ScriptingDomainPtr>(domain));
    for (;;)
    {
        m_WorkSemaphore.WaitForSignal();
        // Whoever holds the pause mutex stops the thread here, between two operations; the thread
        // does not keep it while performing.
        m_PauseMutex.Lock();
        m_PauseMutex.Unlock();
        GetGlobalCallbackTable().preloadThreadIteration.Invoke();
        // Tested before the queue is touched, so operations still waiting at quit are not
        // performed; Stop cancels them.
        if (m_Thread.IsQuitSignaled())
        {
            if (attached != nullptr)
                ManagedRuntime::DetachThread(attached);
            return;
        }
        ProcessNextOperation();
        GetMemoryManager().ThreadFrameMaintenance();
    }
}

PreloadManagerOperation* PreloadManager::TakeHighestPriority()
{
    ScopedMutexLock lock(m_QueueMutex);
    if (m_Queue.empty())
        return nullptr;
    // Linear search: with priorities 1, 3, 3 the operation at index 1 is taken.
    size_t best = 0;
    for (size_t i = 1; i < m_Queue.size(); ++i)
    {
        // Strictly higher: of equal priorities the earliest queued stays chosen.
        if (m_Queue[i]->GetPriority() > m_Queue[best]->GetPriority())
            best = i;
    }
    PreloadManagerOperation* operation = m_Queue[best];
    m_Queue.erase(m_Queue.begin() + best);
    // Listed before Perform runs, so the main thread can already give it time slices while it is
    // being performed.
    m_IntegrationList.push_back(operation);
    return operation;
}

void PreloadManager::ProcessNextOperation()
{
    PreloadManagerOperation* operation = TakeHighestPriority();
    if (operation == nullptr)
        return;
    operation->m_PerformStartTicks = GetPlatformTicks();
    if (const ProceduralLoadHooks& hooks = GetProceduralLoadHooks(); hooks.countLoadOperation != nullptr)
        hooks.countLoadOperation();
    operation->Perform();
    operation->m_PerformTicks = GetPlatformTicks() - operation->m_PerformStartTicks;
    const bool canPerformWhileIntegrating = operation->CanPerformWhileIntegrating();
    // From here on the main thread may complete and free the operation.
    operation->m_State.store(PreloadManagerOperation::kStatePerformed, std::memory_order_release);
    // Holds the thread until IntegrateOne has activated this operation, so no other load is
    // performed in between. Uses the copied answer, as the operation may be gone by now.
    if (!canPerformWhileIntegrating)
        m_IntegrationDoneSemaphore.WaitForSignal();
}

void PreloadManager::StartThreadIfNeeded()
{
    if (m_Thread.IsRunning())
        return;
    {
        ScopedMutexLock lock(m_QueueMutex);
        if (m_Queue.empty())
            return;
    }
    m_ManagedContext.store(ManagedRuntime::GetRootDomain(), std::memory_order_release);
    m_Thread.Run(&PreloadManager::ThreadEntry, this, kThreadStackSize);
}

bool PreloadManager::IntegrateOne(int flags, int budgetMs)
{
    if ((flags & kIntegrateShutdown) == 0)
        StartThreadIfNeeded();

    PreloadManagerOperation* operation = nullptr;
    {
        ScopedMutexLock lock(m_QueueMutex);
        // Only the front is integrated, so operations activate in the order the thread took them,
        // and an unfinished one holds back those behind it.
        if (m_IntegrationList.empty())
            return false;
        operation = m_IntegrationList[0];
    }

    // Read before the slice on purpose. If performing ends during the slice, that slice may have
    // missed the last results, so activation waits for a later call whose slice began after
    // performing was over.
    const int32_t state = operation->GetState();
    const uint64_t sliceStart = GetPlatformTicks();
    bool finished = operation->IntegrateTimeSliced(budgetMs);
    // Procedural materials the load queued are integrated while their system is busy, and the
    // operation waits for them.
    const ProceduralLoadHooks& procedural = GetProceduralLoadHooks();
    if (procedural.isBusy != nullptr && procedural.updateWhileLoading != nullptr && finished && procedural.isBusy())
    {
        procedural.updateWhileLoading();
        finished = !procedural.isBusy();
    }
    operation->m_IntegrationTicks += GetPlatformTicks() - sliceStart;
    if (!finished)
        return false;

    const bool forced = (flags & (kIntegrateShutdown | kIntegrateForceActivation)) != 0;
    // An operation that disallows activation stays at the front with its work done, until it
    // allows it or the caller forces it.
    if (state != PreloadManagerOperation::kStatePerformed || !(forced || operation->GetAllowSceneActivation()))
        return false;

    {
        ScopedMutexLock lock(m_QueueMutex);
        // Taken off the list before activation, so a nested integration started from
        // IntegrateMainThread cannot activate it a second time.
        m_IntegrationList.erase(m_IntegrationList.begin());
    }
    const uint64_t activationStart = GetPlatformTicks();
    operation->IntegrateMainThread();
    const uint64_t activationTicks = GetPlatformTicks() - activationStart;
    // Matches the wait in ProcessNextOperation; without it the loading thread would stay blocked
    // after such an operation.
    if (!operation->CanPerformWhileIntegrating())
        m_IntegrationDoneSemaphore.Signal();
    operation->SetFinalTiming(TicksToMilliseconds(operation->m_PerformTicks), TicksToMilliseconds(activationTicks),
                              TicksToMilliseconds(operation->m_IntegrationTicks),
                              TicksToMilliseconds(GetPlatformTicks() - operation->m_PerformStartTicks));
    // Set before the callback, so that the callback already sees the operation as done.
    operation->m_State.store(PreloadManagerOperation::kStateDone, std::memory_order_release);
    operation->InvokeCompletion();
    // May free the operation, so nothing touches it after this.
    operation->Release();
    return true;
}

void PreloadManager::UpdateMainThread()
{
    // A single operation that must complete next frame, queued or already integrating, turns this
    // update into a blocking wait for all of them.
    bool mustComplete = false;
    {
        ScopedMutexLock lock(m_QueueMutex);
        for (PreloadManagerOperation* operation : m_Queue)
            mustComplete = mustComplete || operation->MustCompleteNextFrame();
        for (PreloadManagerOperation* operation : m_IntegrationList)
            mustComplete = mustComplete || operation->MustCompleteNextFrame();
    }
    if (mustComplete)
    {
        WaitForAllOperations();
        return;
    }

    const int budget = GetPreloadBudgetForPriority(m_Thread.GetPriority());
    const uint64_t start = GetPlatformTicks();
    int left = budget;
    while (IntegrateOne(kIntegrateNone, left))
    {
        // Whole milliseconds, as the budget is given.
        left = budget - static_cast<int>(TicksToMilliseconds(GetPlatformTicks() - start));
        if (left <= 0)
            break;
    }
    GetGlobalCallbackTable().loadingStateChanged.Invoke(false);
}

void PreloadManager::WaitForAllOperations()
{
    // The loading thread is raised while the main thread waits on it, and gets its former priority
    // back at the end.
    const int priority = m_Thread.GetPriority();
    m_Thread.SetPriority(kHighPriority);
    while (HasWork())
    {
        // Forced activation is what lets this loop end: an operation that disallows activation
        // would otherwise keep HasWork true for good.
        IntegrateOne(kIntegrateForceActivation, kBlockingSliceMs);
        // Gives the loading thread room to run.
        Thread::Sleep(0.010);
        Thread::Sleep(0.001);
        GetGlobalCallbackTable().loadingStateChanged.Invoke(HasWork());
    }
    m_Thread.SetPriority(priority);
}

void PreloadManager::Stop()
{
    // The quit flag goes up before the signal, so a thread woken from an empty queue finds it and
    // leaves.
    m_Thread.SignalQuit();
    m_WorkSemaphore.Signal();
    for (;;)
    {
        const bool running = m_Thread.IsRunning();
        bool integrating = false;
        {
            ScopedMutexLock lock(m_QueueMutex);
            integrating = !m_IntegrationList.empty();
        }
        if (!running && !integrating)
            break;
        // Joining at once could deadlock: the thread may be waiting in ProcessNextOperation for an
        // activation that only this call performs. The shutdown flag forces activation and keeps a
        // new thread from starting.
        IntegrateOne(kIntegrateShutdown, INT_MAX);
        Thread::Sleep(0.010);
    }
    m_Thread.WaitForExit();
    // A signal left over would let a later operation pass its wait before it was activated.
    m_IntegrationDoneSemaphore.Reset();

    dynamic_array<PreloadManagerOperation*> cancelled(kMemTempAlloc);
    {
        ScopedMutexLock lock(m_QueueMutex);
        // What is left was never performed. The swap empties the queue in one step, so work added
        // from here on lands in a fresh list.
        cancelled.swap(m_Queue);
        m_ManagedContext.store(nullptr, std::memory_order_release);
    }
    // Their callbacks may queue new work: they run outside the lock.
    for (PreloadManagerOperation* operation : cancelled)
    {
        operation->ClearCompletionCallback();
        operation->Release();
    }
}

PreloadManager& GetPreloadManager()
{
    if (s_PreloadManager == nullptr)
        s_PreloadManager = VIREL_NEW(PreloadManager, kMemNewDelete)();
    return *s_PreloadManager;
}

PreloadManager* GetPreloadManagerPtr()
{
    return s_PreloadManager;
}

void StopPreloadManager()
{
    if (s_PreloadManager != nullptr)
        s_PreloadManager->Stop();
}

void DestroyPreloadManager()
{
    PreloadManager* manager = s_PreloadManager;
    if (manager == nullptr)
        return;
    // Stopped while the pointer is still set, so an activation that calls GetPreloadManager gets
    // this manager and does not create another. The destructor's own Stop then finds little to do.
    manager->Stop();
    s_PreloadManager = nullptr;
    VIREL_DELETE(manager, kMemNewDelete);
}

void SetUnloadUnusedAssetsFunction(UnloadUnusedAssetsFunction function)
{
    s_UnloadUnusedAssets = function;
}

PreloadManagerOperation* CreateUnloadUnusedAssetsOperation(int mode)
{
    PreloadManagerOperation* operation = AsyncOperation::Make<UnloadUnusedAssetsOperation>(kMemDefault, mode);
    // The result is null, and nothing is queued, when the operation could not be made.
    if (operation != nullptr)
        GetPreloadManager().AddToQueue(operation);
    return operation;
}

VIREL_DEFINE_HOOK_TABLE(ProceduralLoadHooks, kHookTableOptional, VIREL_HOOK_SLOT(countLoadOperation),
                        VIREL_HOOK_SLOT(isBusy), VIREL_HOOK_SLOT(updateWhileLoading))
