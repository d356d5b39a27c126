/*
 * Checks the engine's callbacks for the physics library: error reporting, memory and task
 * dispatch. The first tests call each callback directly and look at the console text, the returned
 * pointer or the task's counters. The last one puts a counting allocator in front of the engine's
 * and runs a whole kit through it, from foundation to release, to see that memory is requested
 * there and all given back.
 */
#include "Kits/PhysX/PhysicsKitCallbacks.h"

#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace
{
TEST(PhysicsKitCallbacks, LongKitMessagesAreCutToTheBuffer)
{
    ConsoleCapture capture;
    // Far longer than the buffer, and made of one repeated letter so that the end of the kept part
    // is easy to find.
    const std::string message(20000, 'x');
    GetPhysicsErrorStream().reportError(physx::PxErrorCode::eINVALID_OPERATION, message.c_str(), "kit.cpp", 12);
    ASSERT_EQ(capture.Count("[Physics.PhysX] xxx"), 1);
    const std::string text = capture.Text();
    const size_t start = text.find("[Physics.PhysX] ");
    // The prefix "[Physics.PhysX] " is 16 characters long, so the search starts at the first x.
    // The run is one shorter than the buffer, which leaves room for the terminating zero.
    size_t end = text.find_first_not_of('x', start + 16);
    EXPECT_EQ(end - start, size_t(ErrorStream::kErrorStreamBufferSize - 1));
}

TEST(PhysicsKitCallbacks, CodesDecideHowKitReportsAreLogged)
{
    struct Case
    {
        physx::PxErrorCode::Enum code;
        int entries;
    };
    const Case cases[] = {
        {physx::PxErrorCode::eDEBUG_INFO, 2},    {physx::PxErrorCode::eDEBUG_WARNING, 0},
        {physx::PxErrorCode::ePERF_WARNING, 0},  {physx::PxErrorCode::eINVALID_PARAMETER, 1},
        {physx::PxErrorCode::eOUT_OF_MEMORY, 1}, {physx::PxErrorCode::eABORT, 1},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps the entries of earlier codes out of this count.
        ConsoleCapture capture;
        GetPhysicsErrorStream().reportError(c.code, "kit says", "kit.cpp", 3);
        EXPECT_EQ(capture.Count("[Physics.PhysX] kit says"), c.entries) << c.code;
    }
}

TEST(PhysicsKitCallbacks, AllocatorGivesAlignedEngineMemory)
{
    // The size is deliberately no multiple of 16, while PhysX requires 16-byte alignment from its
    // allocator whatever the size.
    void* block = GetNovodexAllocator().allocate(100, "type", "file", 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    GetNovodexAllocator().deallocate(block);
}

TEST(PhysicsKitCallbacks, DispatcherRunsTasksAsJobsAndCountsTheMainThread)
{
    struct Task : physx::PxLightCpuTask
    {
        // Atomic because either the worker or the main thread may run the task.
        std::atomic<int> runs{0};
        std::atomic<int> releases{0};
        void run() override { ++runs; }
        const char* getName() const override { return "test"; }
        void release() override
        {
            ++releases;
            physx::PxLightCpuTask::release();
        }
    };
    // With no scheduler the count is 1, the main thread alone; one worker thread makes it 2.
    EXPECT_EQ(GetPhysxJobDispatcher().getWorkerCount(), 1u);
    ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 1), nullptr);
    EXPECT_EQ(GetPhysxJobDispatcher().getWorkerCount(), 2u);
    Task task;
    GetPhysxJobDispatcher().submitTask(task);
    // Waits for release rather than run, as release is the later call and the task is a local that
    // must outlive both. This thread helps with jobs meanwhile.
    while (task.releases == 0)
        ExecuteOneJobIfAny();
    DestroyJobScheduler();
    EXPECT_EQ(task.runs, 1);
    EXPECT_EQ(task.releases, 1);
}
} // namespace

namespace
{
// Forwards to the engine's allocator while counting. live falls with each block returned, total
// only grows: three allocations and two frees leave live 1 and total 3.
struct CountingAllocator : physx::PxAllocatorCallback
{
    std::atomic<int> live{0};
    std::atomic<int> total{0};
    void* allocate(size_t size, const char* type, const char* file, int line) override
    {
        ++live;
        ++total;
        return GetNovodexAllocator().allocate(size, type, file, line);
    }
    void deallocate(void* ptr) override
    {
        // Freeing null gives no block back, so counting it would push live below the true number.
        if (ptr)
            --live;
        GetNovodexAllocator().deallocate(ptr);
    }
};

physx::PxFilterFlags KeepAll(physx::PxFilterObjectAttributes, physx::PxFilterData, physx::PxFilterObjectAttributes,
                             physx::PxFilterData, physx::PxPairFlags& flags, const void*, physx::PxU32)
{
    flags = physx::PxPairFlag::eCONTACT_DEFAULT;
    return physx::PxFilterFlag::eDEFAULT;
}

TEST(PhysicsKitCallbacks, EveryKitAndSimulationAllocationGoesThroughTheAllocator)
{
    using namespace physx;
    // Declared first so that it outlives the foundation, which uses it until its own release.
    CountingAllocator allocator;
    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, GetPhysicsErrorStream());
    ASSERT_NE(foundation, nullptr);
    PxPhysics* physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
    PxSceneDesc desc(physics->getTolerancesScale());
    desc.filterShader = &KeepAll;
    desc.cpuDispatcher = &GetPhysxJobDispatcher();
    PxScene* scene = physics->createScene(desc);
    PxMaterial* material = physics->createMaterial(0.5f, 0.5f, 0);
    PxRigidDynamic* body = physics->createRigidDynamic(PxTransform(PxVec3(0.0f)));
    body->createShape(PxSphereGeometry(1), *material);
    scene->addActor(*body);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(scene->simulate(0.02f));
        ASSERT_TRUE(scene->fetchResults(true));
    }
    // Read after three steps, so it covers what simulation allocates as well as setup, but nothing
    // requested during teardown.
    const int duringUse = allocator.total;
    body->release();
    material->release();
    scene->release();
    physics->release();
    foundation->release();
    // The world, broadphase, pools and arrays of the simulation library are all among them.
    EXPECT_GT(duringUse, 20);
    // Meaningful only once the foundation is gone, because it and the objects made from it hold
    // blocks until released.
    EXPECT_EQ(allocator.live, 0);
}
} // namespace
