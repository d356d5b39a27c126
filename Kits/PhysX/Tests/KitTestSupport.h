#pragma once
// A kit brought up for one test: foundation on the engine's allocator, an error callback that
// keeps what the kit reported, the physics object, a default material and one scene whose
// tasks run at once on the caller's thread (or on the engine's job system when asked).

#include "Kits/PhysX/PhysicsKitCallbacks.h"
#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace kittest
{
using namespace physx;

struct RecordingErrors : PxErrorCallback
{
    struct Report
    {
        PxErrorCode::Enum code;
        std::string message;
    };
    std::vector<Report> reports;

    void reportError(PxErrorCode::Enum code, const char* message, const char*, int) override
    {
        reports.push_back({code, message});
    }
    bool Contains(const std::string& text) const
    {
        for (const Report& r : reports)
            if (r.message.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Runs every task at once on the submitting thread.
struct InlineDispatcher : PxCpuDispatcher
{
    int submitted = 0;
    void submitTask(PxBaseTask& task) override
    {
        ++submitted;
        task.run();
        task.release();
    }
    PxU32 getWorkerCount() const override { return 1; }
};

// The engine's way of learning that a step is over: run marks it done; the job that ran it
// lets go of it right after, so the task must not be bound again or destroyed before that.
struct TestCompletion : PxLightCpuTask
{
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    void run() override { done = true; }
    const char* getName() const override { return "Completion Task"; }
    void release() override
    {
        PxLightCpuTask::release();
        released = true;
    }
    void Bind(PxScene& scene)
    {
        done = false;
        released = false;
        setContinuation(*scene.getTaskManager(), nullptr);
    }
    void WaitReleased() const
    {
        while (!released)
            std::this_thread::yield();
    }
};

// Keeps every pair (contact or trigger default) and lets tests count the calls.
struct ShaderLog
{
    int calls = 0;
    PxU32 suppressLayer = 0xFFFFFFFF;
};
extern ShaderLog* g_ShaderLog;

PxFilterFlags CountingShader(PxFilterObjectAttributes a0, PxFilterData d0, PxFilterObjectAttributes a1, PxFilterData d1,
                             PxPairFlags& flags, const void*, PxU32);

struct EventLog : PxSimulationEventCallback
{
    struct Contact
    {
        PxRigidActor* actors[2];
        PxShape* shapes[2];
        PxPairFlags events;
        PxContactPairFlags flags;
        PxU16 headerFlags;
        std::vector<PxContactPairPoint> points;
    };
    std::vector<Contact> contacts;
    std::vector<PxTriggerPair> triggers;

    void onConstraintBreak(PxConstraintInfo*, PxU32) override {}
    void onWake(PxRigidActor**, PxU32) override {}
    void onSleep(PxRigidActor**, PxU32) override {}
    void onContact(const PxContactPairHeader& header, const PxContactPair* pairs, PxU32 count) override
    {
        for (PxU32 i = 0; i < count; ++i)
        {
            Contact c{{header.actors[0], header.actors[1]},
                      {pairs[i].shapes[0], pairs[i].shapes[1]},
                      pairs[i].events,
                      pairs[i].flags,
                      header.flags,
                      {}};
            c.points.resize(pairs[i].contactCount);
            if (pairs[i].contactCount)
                pairs[i].extractContacts(c.points.data(), pairs[i].contactCount);
            contacts.push_back(c);
        }
    }
    void onTrigger(PxTriggerPair* pairs, PxU32 count) override
    {
        triggers.insert(triggers.end(), pairs, pairs + count);
    }
    void Clear()
    {
        contacts.clear();
        triggers.clear();
    }
};

class KitFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    PxScene* CreateScene(PxCpuDispatcher& dispatcher);
    void Step(PxReal dt = 1.0f / 50, int count = 1);
    // One step as the engine takes it: a completion task, jobs run by this thread meanwhile.
    void completionStep(PxCpuDispatcher& dispatcher, bool throughJobs, PxReal dt = 1.0f / 50);
    PxRigidStatic* AddGround(PxReal topY = 0, PxMaterial* material = nullptr);
    PxRigidDynamic* AddSphere(const PxVec3& position, PxReal radius, PxReal mass = 1, PxMaterial* material = nullptr);
    PxRigidDynamic* AddBox(const PxVec3& position, const PxVec3& halfExtents, PxReal mass = 1,
                           PxMaterial* material = nullptr);
    PxConvexMesh* CookConvex(const std::vector<PxVec3>& points);

    RecordingErrors m_Errors;
    InlineDispatcher m_Dispatcher;
    ShaderLog m_Shader;
    EventLog m_Events;
    PxFoundation* m_Foundation = nullptr;
    PxPhysics* m_Physics = nullptr;
    PxCooking* m_Cooking = nullptr;
    PxMaterial* m_Material = nullptr;
    PxScene* m_Scene = nullptr;
    std::vector<PxRigidActor*> m_Actors;
};

// A growing byte buffer for cooked streams.
class ByteStream : public PxOutputStream, public PxInputStream
{
public:
    std::vector<PxU8> bytes;
    size_t readPosition = 0;

    PxU32 write(const void* src, PxU32 count) override
    {
        bytes.insert(bytes.end(), static_cast<const PxU8*>(src), static_cast<const PxU8*>(src) + count);
        return count;
    }
    PxU32 read(void* dest, PxU32 count) override
    {
        const size_t left = bytes.size() - readPosition;
        const PxU32 n = PxU32(count < left ? count : left);
        if (n)
            std::memcpy(dest, bytes.data() + readPosition, n);
        readPosition += n;
        return n;
    }
};

std::vector<PxVec3> BoxPoints(const PxVec3& h);
} // namespace kittest
