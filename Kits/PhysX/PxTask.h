#pragma once
// Tasks and the CPU dispatcher: the kit starts no threads. Each step of a scene is cut into
// tasks that the kit hands to the dispatcher given at scene creation; the dispatcher runs each
// task's run() and then its release(), on whatever thread it likes. A light task counts
// references: removeReference() to 0 hands it to its task manager's dispatcher; release()
// drops one reference of its continuation, so a continuation runs once every task that names
// it has finished. The task objects belong to their creators and must outlive their run.

#include "Kits/PhysX/PxFoundation.h"

#include <atomic>

namespace physx
{
class PxTaskManager;

class PxBaseTask
{
public:
    PxBaseTask() = default;
    PxBaseTask(const PxBaseTask&) = delete;
    PxBaseTask& operator=(const PxBaseTask&) = delete;
    virtual ~PxBaseTask() {}

    virtual void run() = 0;
    virtual const char* getName() const = 0;
    virtual void addReference() = 0;
    virtual void removeReference() = 0;
    virtual PxI32 getReference() const = 0;
    // Called by the dispatcher after run().
    virtual void release() = 0;

    PxTaskManager* getTaskManager() const { return mTm; }

protected:
    PxTaskManager* mTm = nullptr;
};

class PxCpuDispatcher
{
public:
    virtual ~PxCpuDispatcher() {}
    virtual void submitTask(PxBaseTask& task) = 0;
    // Threads that may run tasks at once, the caller's included.
    virtual PxU32 getWorkerCount() const = 0;
};

class PxTaskManager
{
public:
    virtual PxCpuDispatcher* getCpuDispatcher() const = 0;

protected:
    virtual ~PxTaskManager() {}
};

class PxLightCpuTask : public PxBaseTask
{
public:
    // Binds the task to a task manager and a continuation (which gains a reference) and
    // sets its own count to 1.
    void setContinuation(PxTaskManager& tm, PxBaseTask* continuation)
    {
        mRefCount.store(1, std::memory_order_relaxed);
        mTm = &tm;
        if (continuation)
            continuation->addReference();
        mCont.store(continuation, std::memory_order_release);
    }
    PxBaseTask* getContinuation() const { return mCont.load(std::memory_order_acquire); }

    void addReference() override { mRefCount.fetch_add(1, std::memory_order_acq_rel); }
    void removeReference() override
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && mTm && mTm->getCpuDispatcher())
            mTm->getCpuDispatcher()->submitTask(*this);
    }
    PxI32 getReference() const override { return mRefCount.load(std::memory_order_acquire); }
    // Touches nothing of the task once it has taken the continuation: a waiter that learnt of
    // the run may already be binding the task again.
    void release() override
    {
        if (PxBaseTask* continuation = mCont.exchange(nullptr, std::memory_order_acq_rel))
            continuation->removeReference();
    }

protected:
    std::atomic<PxBaseTask*> mCont{nullptr};
    std::atomic<PxI32> mRefCount{0};
};
} // namespace physx
