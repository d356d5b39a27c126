#pragma once
// The kit's scene over a Bullet world. The caller's thread prepares each step (rebuilding the
// collision objects of changed actors, kinematic motion, damping) and hands one task to the
// dispatcher; the task steps the world once, filters new pairs on the way and compares the
// touching pairs with those of the previous step; fetchResults publishes poses and reports.

#include "Kits/PhysX/KitInternal.h"
#include "Kits/PhysX/KitQueryTree.h"

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <LinearMath/btHashMap.h>

#include <atomic>
#include <mutex>

class btBroadphaseInterface;
class btConstraintSolver;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
struct btBroadphasePair;

namespace physx
{
namespace kit
{
class KitDispatcher;
class Scene;

// An unordered pair of pointers as a hash key.
struct PointerPairKey
{
    const void* first;
    const void* second;

    PointerPairKey(const void* a, const void* b) : first(a < b ? a : b), second(a < b ? b : a) {}
    unsigned int getHash() const
    {
        const size_t a = reinterpret_cast<size_t>(first), b = reinterpret_cast<size_t>(second);
        size_t h = (a >> 4) * 0x9E3779B97F4A7C15ull ^ (b >> 4);
        return unsigned(h ^ (h >> 29));
    }
    bool equals(const PointerPairKey& other) const { return first == other.first && second == other.second; }
};

// The filter shader's answer for one pair of shapes.
struct ShapePairDecision
{
    Shape* shapes[2];
    PxPairFlags flags;
    bool suppressed;
    PxU32 eventStamp; // the step whose event this pair last joined
    int eventIndex;
};

// What the scene knows of one overlapping pair of collision objects.
struct PairRecord
{
    btCollisionObject* objects[2];
    PxU32 epochs[2];
    PxU32 stamp;
    btBroadphasePair* pair; // valid from the step's filtering to the end of that step
    btAlignedObjectArray<ShapePairDecision> decisions;
    PxPairFlags reportFlags; // union over the pairs that are kept
    bool trigger;
    bool anySolve;
    bool allSuppressed;
    bool mixed;
};

// A pair of shapes that touched at the end of the previous step.
// Its pointers are compared and handed on, never followed: the shapes and actors of a lost
// pair may be gone.
struct TouchEntry
{
    Shape* shapes[2];
    PxRigidActor* actors[2];
    PxPairFlags flags;
    PxU32 stamp;
    PxU16 pairFlags;   // removed-shape flags, set when a shape goes
    PxU16 headerFlags; // removed-actor flags
    bool trigger;
};

struct ContactEvent
{
    PxRigidActor* actors[2];
    PxContactPair pair;
    PxU32 pointStart;
    PxU16 headerFlags;
};

class Scene final : public PxScene, public PxTaskManager
{
public:
    explicit Scene(const PxSceneDesc& desc);
    ~Scene() override;

    void release() override;
    void addActor(PxRigidActor& actor) override;
    void removeActor(PxRigidActor& actor, bool wakeOnLostTouch) override;
    PxU32 getNbActors(PxActorTypeFlags types) const override;
    void setGravity(const PxVec3& gravity) override;
    PxVec3 getGravity() const override { return mGravity; }
    void setBounceThresholdVelocity(PxReal velocity) override;
    PxReal getBounceThresholdVelocity() const override { return mBounceThreshold; }
    PxSceneFlags getFlags() const override { return mFlags; }
    void setSimulationEventCallback(PxSimulationEventCallback* callback, PxU8 client) override;
    PxSimulationEventCallback* getSimulationEventCallback(PxU8 client) const override;
    void getSimulationStatistics(PxSimulationStatistics& stats) const override;
    PxTaskManager* getTaskManager() const override { return const_cast<Scene*>(this); }
    bool simulate(PxReal elapsedTime, PxBaseTask* completionTask, void* scratch, PxU32 scratchSize,
                  bool controlSimulation) override;
    bool checkResults(bool block) override;
    bool fetchResults(bool block, PxU32* errorState) override;

    void setSpreadStepBodies(PxU32 bodies) override { mSpreadStepBodies = bodies; }
    PxU32 getSpreadStepBodies() const override { return mSpreadStepBodies; }

    // While the scene steps on the caller's thread, the tasks bound to it run where they are let go.
    PxCpuDispatcher* getCpuDispatcher() const override
    {
        return mStepOnCaller.load(std::memory_order_acquire) ? &mCallerDispatcher : mDispatcherCallback;
    }

    // For actors and the step.
    void removeActorCore(ActorCore& actor, bool wakeOnLostTouch);
    void addToWorld(ActorCore& actor);
    void removeFromWorld(ActorCore& actor, bool wakeOnLostTouch);
    void onShapeRemoved(Shape& shape, bool actorRemoved);
    // The object (in the world or not) was moved between steps: its bounds follow now.
    void updateBounds(btCollisionObject& object);
    void filterPairs(btOverlappingPairCache& cache);
    bool pairNeedsResponse(const btCollisionObject* a, const btCollisionObject* b);
    void runStep();

    // Runs fn over [0, count) in pieces of `grain`, on the stepping thread and on the step's
    // helpers; returns when every piece is done. Called by the step's own thread only.
    typedef void (*RangeFunction)(void* context, int begin, int end);
    void parallelFor(int count, int grain, RangeFunction fn, void* context);
    // Whether the step spreads its work over the dispatcher's threads.
    bool parallel() const { return mHelperCount > 0; }
    int helperCount() const { return mHelperCount; }

    // Every actor in the scene (queries walk them when asked to leave the tree aside).
    const btAlignedObjectArray<ActorCore*>& actors() const { return mActors; }
    // The broadphase of the scene queries; queries refresh it, hence mutable through const.
    QueryTree& queryTree() const { return mQueryTree; }

    bool mSimulating = false;
    btAlignedObjectArray<ActorCore*> mDirtyActors;
    bool mHasNoSolvePairs = false;

    // Below this many awake moving bodies, handing the step to other threads costs more than
    // it gains. Measured on the bowling lanes (bench/PhysicsKitBenchmark.cpp, 14 workers on a
    // shared 15-core machine under a load of about 60): spread steps took 1.35 times as long
    // as steps on one thread at 11 bodies, 1.18 at 22, 1.0 at 44, 0.86 at 88, 0.8 at 264 to
    // 528 and 0.74 at 1,100.
    static const PxU32 kDefaultSpreadStepBodies = 80;

private:
    struct CallerDispatcher final : PxCpuDispatcher
    {
        void submitTask(PxBaseTask& task) override
        {
            task.run();
            task.release();
        }
        PxU32 getWorkerCount() const override { return 1; }
    };

    class StepTask : public PxLightCpuTask
    {
    public:
        explicit StepTask(Scene& scene) : mScene(scene) {}
        void run() override { mScene.runStep(); }
        const char* getName() const override { return "Kit Scene Step"; }
        void release() override { mScene.finishStepTask(mCont.exchange(nullptr, std::memory_order_acq_rel)); }

    private:
        Scene& mScene;
    };

    class HelperTask : public PxLightCpuTask
    {
    public:
        void run() override { mScene->helpStep(); }
        const char* getName() const override { return "Kit Scene Helper"; }
        // From here on the task may be recruited again, or its scene go: touch it no more.
        void release() override { mBusy.store(false, std::memory_order_release); }
        Scene* mScene = nullptr;
        // Submitted and not yet released; the scene outlives no helper that is.
        std::atomic<bool> mBusy{false};
    };
    static const int kMaxHelpers = 15;

    // A spread step keeps its helpers from its start to its end: they wait between its ranges
    // and take pieces of each range as it opens, so that a range costs no wake-up (a woken
    // worker takes tens to hundreds of microseconds to start on a busy machine, which a range
    // of body motion does not pay for). The step is done when its own task is: it does not
    // wait for its helpers to notice that it has closed its crew, which a helper its thread's
    // core was taken from does only once it gets a core back. A helper that comes late (to a
    // closed crew, or to the next step's) touches nothing but the crew's atomics.
    void openCrew();
    void closeCrew();
    // Until every helper has let go, late ones included.
    void waitForHelpers();
    void helpStep();
    // Claims and runs pieces of the open range until none is left; whether it ran any.
    bool runPieces();
    void recruitHelpers();
    // The step's task has let go of itself: the step is done, then the task's continuation
    // loses its reference.
    void finishStepTask(PxBaseTask* continuation);
    void prepareStep(PxReal dt);
    static void StagePoses(void* context, int begin, int end);
    void runFilterShader(PairRecord& record);
    void collectEvents();
    void queueLostTouch(const TouchEntry& entry, btAlignedObjectArray<ContactEvent>& contacts,
                        btAlignedObjectArray<PxTriggerPair>& triggers);
    void reportEvents();
    PairRecord* findOrCreateRecord(btCollisionObject* a, btCollisionObject* b);
    void shapesOf(const btCollisionObject* object, btAlignedObjectArray<Shape*>& out) const;
    Shape* shapeAt(const btCollisionObject* object, int index) const;
    void wakeTouching(ActorCore& actor);

    PxVec3 mGravity;
    PxReal mBounceThreshold;
    PxSceneFlags mFlags;
    PxSimulationFilterShader mFilterShader;
    btAlignedObjectArray<char> mFilterData;
    PxCpuDispatcher* mDispatcherCallback;
    mutable CallerDispatcher mCallerDispatcher;
    PxU32 mSpreadStepBodies = kDefaultSpreadStepBodies;
    // Written by simulate, read by whichever thread lets a task go.
    std::atomic<bool> mStepOnCaller{false};
    PxSimulationEventCallback* mEventCallback = nullptr;

    btDefaultCollisionConfiguration* mConfiguration = nullptr;
    KitDispatcher* mDispatcher = nullptr;
    btBroadphaseInterface* mBroadphase = nullptr;
    btConstraintSolver* mSolver = nullptr;
    btDiscreteDynamicsWorld* mWorld = nullptr;
    btOverlapFilterCallback* mOverlapFilter = nullptr;

    btAlignedObjectArray<ActorCore*> mActors;
    mutable QueryTree mQueryTree;
    PxU32 mNextActorOrder = 0;
    PxU32 mStaticCount = 0;
    PxU32 mDynamicCount = 0;

    btHashMap<PointerPairKey, PairRecord*> mRecords;
    btHashMap<PointerPairKey, TouchEntry> mTouches;
    // Pairs a shape left since the last step: reported lost by the next one and never matched
    // again, so the shape added back (or another made at the same address) starts a new pair.
    btAlignedObjectArray<TouchEntry> mRemovedTouches;
    PxU32 mStamp = 0;

    // Events of the last step, reported by fetchResults.
    btAlignedObjectArray<ContactEvent> mContactEvents;
    btAlignedObjectArray<PxContactPairPoint> mContactPoints;
    btAlignedObjectArray<PxTriggerPair> mTriggerEvents;

    StepTask mStepTask;
    HelperTask mHelpers[kMaxHelpers];
    int mHelperCount = 0;
    std::atomic<int> mRecruitsLeft{0};
    std::atomic<bool> mCrewOpen{false};
    // The open range: its piece count in the high half, the next piece to claim in the low.
    // A thread claims a piece by moving the word on, and reads the range's function and
    // bounds only once it holds a piece (the range cannot change under a piece not done).
    std::atomic<PxU64> mRangeWord{0};
    std::atomic<int> mPiecesDone{0};
    int mPieceGrain = 1, mRangeCount = 0;
    RangeFunction mRangeFunction = nullptr;
    void* mRangeContext = nullptr;
    std::atomic<bool> mStepDone{true};
    PxReal mStepLength = 0;
};
} // namespace kit
} // namespace physx
