#include "Runtime/Physics/CompletionTask.h"

#include "Kits/PhysX/PxControllerManager.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Physics/PhysicsManager.h"

void CompletionTask::Init(physx::PxScene& scene)
{
    m_Scene = &scene;
    m_Done.store(false, std::memory_order_relaxed);
    if (physx::PxTaskManager* manager = scene.getTaskManager())
        setContinuation(*manager, nullptr);
}

bool CompletionTask::WaitUntilDone()
{
    while (!IsDone())
    {
        // Runs the kit's queued work here when no worker has taken it.
        ExecuteOneJobIfAny();
    }
    return true;
}
