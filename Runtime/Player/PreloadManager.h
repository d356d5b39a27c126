#pragma once
// The preload manager runs the operations that load from disk in two halves: a loading thread,
// "VirelPreload", performs one queued operation at a time (reads files, creates objects), and the
// main thread integrates performed operations a little every frame within a time budget and
// finally activates them (whatever must touch the scene). The frame's scene-load integration
// slot calls UpdateMainThread once per frame.
//
// Order: the queued operation of the highest priority is performed next; of equal priorities the
// one queued first. Integration takes the operations in the order they were performed: one whose
// activation is held (GetAllowSceneActivation false) stays first and holds back the ones behind
// it. When any operation answers MustCompleteNextFrame, the next UpdateMainThread blocks until
// every operation is done. The main thread's budget per frame follows the loading thread's
// priority (GetPreloadBudgetForPriority).
//
// Ownership: AddToQueue takes a reference, the manager drops it once the operation is completed
// (state 2, completion invoked) or cancelled. Every accepted operation is either completed or, when
// Stop finds it still queued, cancelled: it never runs, and the release function of a coroutine
// waiting on it runs instead of its callback.
//
// Threads: AddToQueue, UpdateMainThread, WaitForAllOperations, Stop and everything else run on the
// main thread; Perform runs on the loading thread, which is started on demand (attached to the
// managed runtime when one runs) and joined by Stop. IntegrateTimeSliced of the first operation in
// the integration list may run on the main thread while its Perform still runs. Nothing here
// reports failure: each operation logs its own.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/ScriptComponents/Coroutine.h"

#include <atomic>
#include <cstdint>

// Platform ticks: a monotonic counter whose timebase (numerator / denominator to nanoseconds) is
// read once and cached.
uint64_t GetPlatformTicks();
uint64_t TicksToNanoseconds(uint64_t ticks);
// The conversion with a given timebase; 0 when the denominator is 0.
uint64_t TicksToNanoseconds(uint64_t ticks, uint32_t numerator, uint32_t denominator);
float TicksToMilliseconds(uint64_t ticks);

// The main thread's integration budget per frame, in milliseconds, for a loading-thread priority.
int GetPreloadBudgetForPriority(int priority);

class Object;
// Whether a loaded object's pixels have landed on the graphics device, working the upload queue
// for it until the deadline (nanoseconds of TicksToNanoseconds (GetPlatformTicks ())) at most;
// true for an object that waits for nothing. Installed by the texture layer; without it the
// loader waits for nothing.
typedef bool (*LoadedObjectUploadWait)(Object* object, uint64_t deadlineNanoseconds);
void SetLoadedObjectUploadWait(LoadedObjectUploadWait wait);
LoadedObjectUploadWait GetLoadedObjectUploadWait();

class PreloadManagerOperation : public AsyncOperation
{
public:
    enum State : int32_t
    {
        kStateQueued = 0,
        kStatePerformed = 1,
        kStateDone = 2,
    };

    explicit PreloadManagerOperation(MemoryLabel label);

    bool IsDone() const override { return GetState() == kStateDone; }
    float GetProgress() const override { return m_Progress.load(std::memory_order_acquire); }
    int32_t GetPriority() const override { return m_Priority.load(std::memory_order_relaxed); }
    void SetPriority(int32_t priority) override { m_Priority.store(priority, std::memory_order_relaxed); }

    // Called at completion with the perform, activation, integration and total times.
    virtual void SetFinalTiming(float performMs, float activationMs, float integrationMs, float totalMs);
    // The loading-thread part.
    virtual void Perform() = 0;
    // The time-sliced main-thread part; true once it is finished.
    virtual bool IntegrateTimeSliced(int budgetMs) = 0;
    // The final main-thread part: activation.
    virtual void IntegrateMainThread() = 0;
    // Must not block: it is asked under the queue lock.
    virtual bool MustCompleteNextFrame() const { return false; }
    // False makes the loading thread wait after Perform until the main thread completed this one.
    virtual bool CanPerformWhileIntegrating() const { return true; }
    virtual core::string GetDebugName() const { return core::string(); }

    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    void SetProgress(float progress) { m_Progress.store(progress, std::memory_order_release); }
    uint64_t GetIntegrationTicks() const { return m_IntegrationTicks; }

private:
    friend class PreloadManager;

    std::atomic<int32_t> m_State;
    uint64_t m_PerformStartTicks;
    uint64_t m_IntegrationTicks;
    uint64_t m_PerformTicks;
    std::atomic<int32_t> m_Priority;
    std::atomic<float> m_Progress;
};

class PreloadManager
{
public:
    // Flags of IntegrateOne.
    enum IntegrateFlags : int
    {
        kIntegrateNone = 0,
        // Shutdown: never start the thread, activate regardless of the scene-activation flag.
        kIntegrateShutdown = 1,
        // Activate regardless of the scene-activation flag.
        kIntegrateForceActivation = 2,
    };
    static constexpr uint32_t kThreadStackSize = 128 * 1024;

    PreloadManager();
    ~PreloadManager();
    PreloadManager(const PreloadManager&) = delete;
    PreloadManager& operator=(const PreloadManager&) = delete;

    void AddToQueue(PreloadManagerOperation* operation);
    void UpdateMainThread();
    // Blocks (integrating, activation forced) until both lists are empty.
    void WaitForAllOperations();
    // Completes what was performed, cancels what is still queued and joins the thread. A later
    // operation starts the thread again.
    void Stop();
    // One integration step of the first performed operation; true when it completed one.
    bool IntegrateOne(int flags, int budgetMs);

    bool IsThreadRunning() const { return m_Thread.IsRunning(); }
    int GetThreadPriority() const { return m_Thread.GetPriority(); }
    void SetThreadPriority(int priority) { m_Thread.SetPriority(priority); }
    // Held by nothing in the engine; a holder keeps the thread from starting its next operation.
    Mutex& GetPauseMutex() { return m_PauseMutex; }
    size_t GetQueueCount();
    size_t GetIntegrationCount();

private:
    static void* ThreadEntry(void* self);
    void ThreadLoop();
    void ProcessNextOperation();
    PreloadManagerOperation* TakeHighestPriority();
    void StartThreadIfNeeded();
    bool HasWork();

    Thread m_Thread;
    Semaphore m_WorkSemaphore;
    Semaphore m_IntegrationDoneSemaphore;
    Mutex m_QueueMutex;
    Mutex m_PauseMutex;
    dynamic_array<PreloadManagerOperation*> m_Queue;
    dynamic_array<PreloadManagerOperation*> m_IntegrationList;
    // The managed runtime's domain for the thread to attach to; taken by the thread.
    std::atomic<void*> m_ManagedContext;
};

// Created on first use. Main thread.
PreloadManager& GetPreloadManager();
PreloadManager* GetPreloadManagerPtr();
// Stop, then free the manager. Nothing when there is none.
void StopPreloadManager();
void DestroyPreloadManager();

// What the unused-asset unloader does with a mode; installed by the layer that owns it (null
// removes it). Without one the unload operation completes without unloading.
typedef void (*UnloadUnusedAssetsFunction)(int mode);
void SetUnloadUnusedAssetsFunction(UnloadUnusedAssetsFunction function);

// Queues the search for unused assets behind the operations queued before it; its Perform lets
// go of files no object needs, its activation runs the unloader, and the loading thread takes
// no further operation until that ran. The caller holds one reference.
PreloadManagerOperation* CreateUnloadUnusedAssetsOperation(int mode);
