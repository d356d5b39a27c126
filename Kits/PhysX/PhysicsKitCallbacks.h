#pragma once
// The engine's side of the kit's three callbacks, one static instance each for the life of the
// program (they hold no state): kit memory is engine memory under the label Physics, kit
// errors are engine log entries prefixed "[Physics.PhysX] ", and kit tasks run as engine jobs.
// All three may be called from any thread that runs kit work.

#include "Kits/PhysX/PxTask.h"

class NovodexAllocator : public physx::PxAllocatorCallback
{
public:
    ~NovodexAllocator() override {}
    // Alignment 16, label Physics; a failed allocation takes the engine's out-of-memory path.
    void* allocate(size_t size, const char* typeName, const char* filename, int line) override;
    void deallocate(void* ptr) override;
};

class ErrorStream : public physx::PxErrorCallback
{
public:
    ~ErrorStream() override {}
    // Debug and performance warnings are dropped; debug info is logged plainly first; every
    // other code is an engine error carrying the kit's file and line. Texts are cut to fit a
    // buffer of kErrorStreamBufferSize bytes.
    void reportError(physx::PxErrorCode::Enum code, const char* message, const char* file, int line) override;

    static const int kErrorStreamBufferSize = 10240;
};

class PhysxJobDispatcher : public physx::PxCpuDispatcher
{
public:
    ~PhysxJobDispatcher() override {}
    // One engine job, started at once after the scheduler's default dependency, that runs the
    // task and then releases it. No ticket is kept.
    void submitTask(physx::PxBaseTask& task) override;
    // The engine's job workers plus the main thread, which runs jobs while it waits for a step.
    physx::PxU32 getWorkerCount() const override;
};

NovodexAllocator& GetNovodexAllocator();
ErrorStream& GetPhysicsErrorStream();
PhysxJobDispatcher& GetPhysxJobDispatcher();
