/*
 * Forwards the kit's memory, error and task callbacks to the engine's allocator, log and job
 * system. A submitted task travels as a job's user data to RunKitTask, which runs it and then
 * releases it. The accessors return function-local statics, each built on its first call.
 */
#include "Kits/PhysX/PhysicsKitCallbacks.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdio>

void* NovodexAllocator::allocate(size_t size, const char*, const char*, int)
{
    return AllocateWithLabel(size, 16, kMemPhysics, 0);
}

void NovodexAllocator::deallocate(void* ptr)
{
    FreeWithLabel(ptr, kMemPhysics);
}

void ErrorStream::reportError(physx::PxErrorCode::Enum code, const char* message, const char* file, int line)
{
    if (code == physx::PxErrorCode::eDEBUG_WARNING || code == physx::PxErrorCode::ePERF_WARNING)
        return;
    char text[kErrorStreamBufferSize];
    // snprintf cuts an overlong message but still terminates it; a null message leaves only the
    // prefix.
    snprintf(text, sizeof(text), "[Physics.PhysX] %s", message ? message : "");
    if (code == physx::PxErrorCode::eDEBUG_INFO)
        LogMessage(text, 0, file, line, kLogModeLog);
    LogMessage(text, 0, file, line, kLogModeError);
}

namespace
{
void RunKitTask(void* userData)
{
    physx::PxBaseTask* task = static_cast<physx::PxBaseTask*>(userData);
    task->run();
    // Release comes last because the task may be gone once it returns.
    task->release();
}
} // namespace

void PhysxJobDispatcher::submitTask(physx::PxBaseTask& task)
{
    // A fresh ticket each time: the kit follows its tasks through their references.
    JobTicket ticket;
    SubmitJob(ticket, &RunKitTask, &task, kJobFlagStartImmediately);
}

physx::PxU32 PhysxJobDispatcher::getWorkerCount() const
{
    // With 3 job workers this gives 4, and with none it still gives 1.
    return physx::PxU32(GetJobWorkerCount()) + 1;
}

NovodexAllocator& GetNovodexAllocator()
{
    static NovodexAllocator s_Allocator;
    return s_Allocator;
}

ErrorStream& GetPhysicsErrorStream()
{
    static ErrorStream s_ErrorStream;
    return s_ErrorStream;
}

PhysxJobDispatcher& GetPhysxJobDispatcher()
{
    static PhysxJobDispatcher s_Dispatcher;
    return s_Dispatcher;
}
