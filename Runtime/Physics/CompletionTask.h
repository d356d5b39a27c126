#pragma once
// CompletionTask: the continuation the kit runs once a simulation step has finished, so that the
// main thread knows when it may fetch the results. While it waits, the main thread runs pending
// jobs of the engine's job system, on which the kit's own tasks run; the wait has no time-out.
// One object serves every step (Init resets it). run() and release() are called on whichever
// thread finishes the step's last task; the flag is read by the waiting main thread.

#include "Kits/PhysX/PxTask.h"

#include <atomic>

namespace physx
{
class PxScene;
}

class CompletionTask : public physx::PxLightCpuTask
{
public:
    CompletionTask() = default;
    ~CompletionTask() override = default;

    // Binds the task to the scene's task manager with one reference and no continuation.
    void Init(physx::PxScene& scene);
    void run() override {}
    // The step is done only once the kit's thread has let go of the task: the waiter may free
    // it or bind it again as soon as it sees the flag.
    void release() override
    {
        physx::PxLightCpuTask::release();
        m_Done.store(true, std::memory_order_release);
    }
    const char* getName() const override { return "Completion Task"; }
    bool IsDone() const { return m_Done.load(std::memory_order_acquire); }
    // Runs pending jobs on this thread until the step is done; answers true.
    bool WaitUntilDone();

private:
    std::atomic<bool> m_Done{false};
    physx::PxScene* m_Scene = nullptr;
};

// The character-controller manager of the physics scene (no controllers are made here).
void CreateControllerManager();
void ReleaseControllerManager();
// Releases the manager and makes a new one for the current scene, when one exists.
void RecreateControllerManager();
