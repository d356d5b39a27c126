#include "Kits/PhysX/KitWorld.h"

#include "Kits/PhysX/KitScene.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btHashMap.h>

#include <algorithm>

namespace physx
{
namespace kit
{
namespace
{
// The world solves its islands in batches, on the dispatcher's threads when the scene spreads
// its step, each batch with a solver of its own (an island's bodies meet no other batch's, so
// its result is the same in any batch). Islands touching the same kinematic body go into one
// batch: the solver marks the bodies it works on.
class KitWorld final : public btDiscreteDynamicsWorld
{
public:
    KitWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
             btCollisionConfiguration* configuration, Scene& scene)
        : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), mScene(scene)
    {
    }

    ~KitWorld() override
    {
        for (int i = 0; i < mSolvers.size(); ++i)
            Delete(mSolvers[i]);
    }

    // Each body's motion is its own: with the scene spread over threads and no body sweeping
    // for continuous collision (which reads the shared broadphase), bodies move in pieces on
    // the dispatcher's threads. The world's other passes over every body that touch only that
    // body go with them, so that no thread walks all the bodies the others just moved: the
    // kinematic state and gravity go before the predicted motion (nothing comes between them
    // in a step), the hit fractions after it, and the sleeping state, motion states and force
    // clearing after the integrated motion (the world has no actions or constraints in between).
    void saveKinematicState(btScalar timeStep) override
    {
        // The first of a step's passes over the bodies: decide for the whole step here. The
        // world's pass looks at every object, but the kit's rigid bodies all move (none has a
        // mass of zero), so the moving ones are all it finds.
        mFolded = spreadBodies();
        if (!mFolded)
            return btDiscreteDynamicsWorld::saveKinematicState(timeStep);
        mKinematicTimeStep = timeStep;
    }
    void applyGravity() override
    {
        if (!mFolded)
            btDiscreteDynamicsWorld::applyGravity();
    }
    void updateAabbs() override { updateBoundsSpread(); }
    void predictUnconstraintMotion(btScalar timeStep) override
    {
        if (!mFolded)
            return btDiscreteDynamicsWorld::predictUnconstraintMotion(timeStep);
        mTimeStep = timeStep;
        // An object's bounds come from its predicted motion alone: with the bounds spread too,
        // each piece makes them as it moves its bodies, while their transforms are at hand.
        mBoundsMade = spreadBounds();
        if (mBoundsMade)
        {
            mBounds.resize(m_collisionObjects.size());
            mScene.parallelFor(m_collisionObjects.size(), kObjectsPerPiece, &PredictAndBound, this);
        }
        else
            mScene.parallelFor(m_nonStaticRigidBodies.size(), kBodiesPerPiece, &PredictBodies, this);
    }
    // Without a body sweeping for continuous collision, predicting every body's motion once
    // more here finds no contact: the pass only resets the hit fractions.
    void createPredictiveContacts(btScalar timeStep) override
    {
        if (!mFolded && anySweeping())
            return btDiscreteDynamicsWorld::createPredictiveContacts(timeStep);
        releasePredictiveContacts();
        if (mFolded)
            return;
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
            m_nonStaticRigidBodies[i]->setHitFraction(1);
    }
    void integrateTransforms(btScalar timeStep) override
    {
        if (!mFolded || m_applySpeculativeContactRestitution || m_actions.size() > 0)
        {
            mFolded = false;
            return btDiscreteDynamicsWorld::integrateTransforms(timeStep);
        }
        mTimeStep = timeStep;
        mScene.parallelFor(m_nonStaticRigidBodies.size(), kBodiesPerPiece, &IntegrateBodies, this);
    }
    void updateActivationState(btScalar timeStep) override
    {
        if (!mFolded)
            btDiscreteDynamicsWorld::updateActivationState(timeStep);
    }
    void synchronizeMotionStates() override
    {
        if (!mFolded)
            btDiscreteDynamicsWorld::synchronizeMotionStates();
    }
    void clearForces() override
    {
        if (!mFolded)
            btDiscreteDynamicsWorld::clearForces();
        mFolded = false;
    }

    void solveConstraints(btContactSolverInfo& info) override
    {
        if (getNumConstraints() > 0)
            return btDiscreteDynamicsWorld::solveConstraints(info);
        mIslands.resize(0);
        mIslandBodies.resize(0);
        Collector collector(*this);
        m_islandManager->buildAndProcessIslands(getDispatcher(), this, &collector);
        if (mIslands.size() == 0)
            return;
        // The island manager hands each island's manifolds in an order that hangs on how its
        // islands are numbered, which follows the order pairs were found: solve them in the
        // manifold list's order instead, which the dispatcher keeps by the pairs' ids.
        for (int i = 0; i < mIslands.size(); ++i)
            std::sort(mIslands[i].manifolds, mIslands[i].manifolds + mIslands[i].manifoldCount,
                      [](const btPersistentManifold* a, const btPersistentManifold* b)
                      { return a->m_index1a < b->m_index1a; });
        groupIslands();
        mInfo = &info;
        mScene.parallelFor(mBatches.size(), 1, &SolveBatches, this);
    }

private:
    struct Island
    {
        int firstBody; // in mIslandBodies: the island manager reuses its body list per island
        int bodyCount;
        btPersistentManifold** manifolds;
        int manifoldCount;
        int group;
    };
    struct Batch
    {
        btAlignedObjectArray<btCollisionObject*> bodies;
        btAlignedObjectArray<btPersistentManifold*> manifolds;
        int cost;
    };
    struct Collector : btSimulationIslandManager::IslandCallback
    {
        explicit Collector(KitWorld& world) : mWorld(world) {}
        void processIsland(btCollisionObject** bodies, int bodyCount, btPersistentManifold** manifolds,
                           int manifoldCount, int) override
        {
            Island island = {mWorld.mIslandBodies.size(), bodyCount, manifolds, manifoldCount, mWorld.mIslands.size()};
            for (int i = 0; i < bodyCount; ++i)
                mWorld.mIslandBodies.push_back(bodies[i]);
            mWorld.mIslands.push_back(island);
        }
        KitWorld& mWorld;
    };

    int root(int i)
    {
        while (mIslands[i].group != i)
            i = mIslands[i].group = mIslands[mIslands[i].group].group;
        return i;
    }

    void groupIslands()
    {
        mKinematicOwner.clear();
        bool merged = false;
        for (int i = 0; i < mIslands.size(); ++i)
            for (int m = 0; m < mIslands[i].manifoldCount; ++m)
            {
                const btPersistentManifold* manifold = mIslands[i].manifolds[m];
                for (const btCollisionObject* body : {manifold->getBody0(), manifold->getBody1()})
                {
                    if (!body->isKinematicObject())
                        continue;
                    const btHashPtr key(body);
                    if (const int* owner = mKinematicOwner.find(key))
                    {
                        mIslands[root(i)].group = root(*owner);
                        merged = true;
                    }
                    else
                        mKinematicOwner.insert(key, i);
                }
            }
        // More batches than threads, so that threads finishing early take the rest, but none
        // so small that waking a helper for it costs more than solving it.
        int totalCost = 0;
        for (int i = 0; i < mIslands.size(); ++i)
            totalCost += cost(i);
        const int batches =
            std::max(1, std::min(std::min(std::min(4 * (mScene.helperCount() + 1), 64), mIslands.size()),
                                 totalCost / kMinBatchCost));
        mBatches.resize(batches);
        for (int b = 0; b < batches; ++b)
        {
            mBatches[b].bodies.resize(0);
            mBatches[b].manifolds.resize(0);
            mBatches[b].cost = 0;
        }
        while (mSolvers.size() < batches)
            mSolvers.push_back(New<btSequentialImpulseConstraintSolver>());
        // Largest groups first, each to the batch with the least work so far (which batch an
        // island goes to changes nothing of its result, only how evenly the threads share).
        mOrder.resize(0);
        for (int i = 0; i < mIslands.size(); ++i)
            mOrder.push_back(Costed{cost(i), i});
        std::sort(&mOrder[0], &mOrder[0] + mOrder.size(),
                  [](const Costed& a, const Costed& b)
                  { return a.cost != b.cost ? a.cost > b.cost : a.index < b.index; });
        // The batches by their work so far, least on top; an entry whose batch took more work
        // since (a group's later island) goes back in with the batch's work of now.
        mLoads.resize(0);
        for (int b = 0; b < batches; ++b)
            mLoads.push_back(Costed{0, b});
        const auto heavier = [](const Costed& a, const Costed& b)
        { return a.cost != b.cost ? a.cost > b.cost : a.index > b.index; };
        mGroupBatch.clear();
        for (int k = 0; k < mOrder.size(); ++k)
        {
            const int i = mOrder[k].index;
            const int group = merged ? root(i) : i;
            const int* assigned = merged ? mGroupBatch.find(btHashInt(group)) : nullptr;
            int target;
            if (assigned)
            {
                target = *assigned;
            }
            else
            {
                Costed* loads = &mLoads[0];
                while (loads[0].cost != mBatches[loads[0].index].cost)
                {
                    std::pop_heap(loads, loads + batches, heavier);
                    loads[batches - 1].cost = mBatches[loads[batches - 1].index].cost;
                    std::push_heap(loads, loads + batches, heavier);
                }
                target = loads[0].index;
                std::pop_heap(loads, loads + batches, heavier);
                loads[batches - 1].cost = mBatches[target].cost + cost(i);
                std::push_heap(loads, loads + batches, heavier);
                if (merged)
                    mGroupBatch.insert(btHashInt(group), target);
            }
            Batch& batch = mBatches[target];
            for (int n = 0; n < mIslands[i].bodyCount; ++n)
                batch.bodies.push_back(mIslandBodies[mIslands[i].firstBody + n]);
            for (int n = 0; n < mIslands[i].manifoldCount; ++n)
                batch.manifolds.push_back(mIslands[i].manifolds[n]);
            batch.cost += cost(i);
        }
    }

    int cost(int island) const { return mIslands[island].bodyCount + 2 * mIslands[island].manifoldCount; }

    // The bounds of every awake object, as Bullet's pass makes them, but spread: each object's
    // box comes from its own shape and transforms, which the threads that moved the bodies just
    // wrote, so they are made on the step's threads and only the broadphase's tree, which is one
    // for all, is brought up to date on this thread, in the objects' order (so that its leaves,
    // and with them the pairs and islands, are those of the plain pass).
    void updateBoundsSpread()
    {
        const int count = m_collisionObjects.size();
        if (mBoundsMade)
            mBoundsMade = false;
        else if (spreadBounds())
        {
            mBounds.resize(count);
            mScene.parallelFor(count, kObjectsPerPiece, &MakeBounds, this);
        }
        else
            return btDiscreteDynamicsWorld::updateAabbs();
        btBroadphaseInterface* broadphase = getBroadphase();
        for (int i = 0; i < count; ++i)
        {
            const ObjectBounds& bounds = mBounds[i];
            if (bounds.state == kBoundsSkip)
                continue;
            if (bounds.state == kBoundsSet)
                broadphase->setAabb(bounds.proxy, bounds.min, bounds.max, m_dispatcher1);
            else
                // Bounds too large to be right: Bullet's own pass takes the object out and says so.
                updateSingleAabb(m_collisionObjects[i]);
        }
    }

    bool spreadBounds() const
    {
        return mScene.parallel() && !m_forceUpdateAllAabbs && m_collisionObjects.size() >= 2 * kObjectsPerPiece;
    }

    static void MakeBounds(void* context, int begin, int end)
    {
        KitWorld& self = *static_cast<KitWorld*>(context);
        for (int i = begin; i < end; ++i)
            MakeObjectBounds(self, i);
    }

    static void PredictAndBound(void* context, int begin, int end)
    {
        KitWorld& self = *static_cast<KitWorld*>(context);
        for (int i = begin; i < end; ++i)
        {
            // The kit's rigid bodies all move, so every one is among the world's moving bodies.
            if (btRigidBody* body = btRigidBody::upcast(self.m_collisionObjects[i]))
                if (!body->isStaticObject())
                    Predict(self, *body);
            MakeObjectBounds(self, i);
        }
    }

    static void MakeObjectBounds(KitWorld& self, int i)
    {
        const bool continuous = self.getDispatchInfo().m_useContinuous;
        const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
        btCollisionObject* object = self.m_collisionObjects[i];
        ObjectBounds& bounds = self.mBounds[i];
        if (!object->isActive())
        {
            bounds.state = kBoundsSkip;
            return;
        }
        const btCollisionShape* shape = object->getCollisionShape();
        shape->getAabb(object->getWorldTransform(), bounds.min, bounds.max);
        bounds.min -= threshold;
        bounds.max += threshold;
        if (continuous && object->getInternalType() == btCollisionObject::CO_RIGID_BODY &&
            !object->isStaticOrKinematicObject())
        {
            btVector3 min, max;
            shape->getAabb(object->getInterpolationWorldTransform(), min, max);
            min -= threshold;
            max += threshold;
            bounds.min.setMin(min);
            bounds.max.setMax(max);
        }
        bounds.proxy = object->getBroadphaseHandle();
        bounds.state = object->isStaticObject() || (bounds.max - bounds.min).length2() < btScalar(1e12)
                           ? kBoundsSet
                           : kBoundsTooLarge;
    }

    enum BoundsState
    {
        kBoundsSkip,
        kBoundsSet,
        kBoundsTooLarge
    };
    struct ObjectBounds
    {
        btVector3 min, max;
        btBroadphaseProxy* proxy;
        int state;
    };
    // A box takes some tens of nanoseconds: pieces this large pay for a helper.
    static const int kObjectsPerPiece = 256;
    btAlignedObjectArray<ObjectBounds> mBounds;

    // Moving a body takes some tens of nanoseconds: pieces this large pay for a helper.
    static const int kBodiesPerPiece = 256;

    bool anySweeping() const
    {
        if (!getDispatchInfo().m_useContinuous)
            return false;
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
            if (m_nonStaticRigidBodies[i]->getCcdSquareMotionThreshold() != 0)
                return true;
        return false;
    }

    bool spreadBodies()
    {
        if (!mScene.parallel() || m_nonStaticRigidBodies.size() < 2 * kBodiesPerPiece)
            return false;
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
            if (m_nonStaticRigidBodies[i]->getCcdMotionThreshold() > 0)
                return false;
        return true;
    }

    static void PredictBodies(void* context, int begin, int end)
    {
        KitWorld& self = *static_cast<KitWorld*>(context);
        for (int i = begin; i < end; ++i)
            Predict(self, *self.m_nonStaticRigidBodies[i]);
    }

    // As the world's own passes do, body by body.
    static void Predict(KitWorld& self, btRigidBody& body)
    {
        if (body.getActivationState() != ISLAND_SLEEPING && body.isKinematicObject())
            body.saveKinematicState(self.mKinematicTimeStep);
        if (body.isActive())
            body.applyGravity();
        if (!body.isStaticOrKinematicObject())
        {
            // Velocities change in the solver; here only the damping and the predicted pose.
            body.applyDamping(self.mTimeStep);
            body.predictIntegratedTransform(self.mTimeStep, body.getInterpolationWorldTransform());
        }
        body.setHitFraction(1);
    }

    static void IntegrateBodies(void* context, int begin, int end)
    {
        KitWorld& self = *static_cast<KitWorld*>(context);
        self.integrateTransformsInternal(&self.m_nonStaticRigidBodies[begin], end - begin, self.mTimeStep);
        for (int i = begin; i < end; ++i)
        {
            btRigidBody* body = self.m_nonStaticRigidBodies[i];
            UpdateActivation(*body, self.mTimeStep);
            if (body->isActive())
                self.synchronizeSingleMotionState(body);
            body->clearForces();
        }
    }

    // The world's sleeping pass for one body.
    static void UpdateActivation(btRigidBody& body, btScalar timeStep)
    {
        body.updateDeactivation(timeStep);
        if (body.wantsSleeping())
        {
            if (body.isStaticOrKinematicObject())
            {
                body.setActivationState(ISLAND_SLEEPING);
                return;
            }
            if (body.getActivationState() == ACTIVE_TAG)
                body.setActivationState(WANTS_DEACTIVATION);
            if (body.getActivationState() == ISLAND_SLEEPING)
            {
                body.setAngularVelocity(btVector3(0, 0, 0));
                body.setLinearVelocity(btVector3(0, 0, 0));
            }
        }
        else if (body.getActivationState() != DISABLE_DEACTIVATION)
            body.setActivationState(ACTIVE_TAG);
    }

    // Some tens of microseconds of solving at the default iteration count: more than waking a
    // helper for it costs.
    static const int kMinBatchCost = 128;

    static void SolveBatches(void* context, int begin, int end)
    {
        KitWorld& self = *static_cast<KitWorld*>(context);
        for (int b = begin; b < end; ++b)
        {
            Batch& batch = self.mBatches[b];
            if (batch.bodies.size() == 0)
                continue;
            self.mSolvers[b]->solveGroup(&batch.bodies[0], batch.bodies.size(),
                                         batch.manifolds.size() ? &batch.manifolds[0] : nullptr, batch.manifolds.size(),
                                         nullptr, 0, *self.mInfo, self.m_debugDrawer, self.getDispatcher());
        }
    }

    Scene& mScene;
    btAlignedObjectArray<Island> mIslands;
    btAlignedObjectArray<btCollisionObject*> mIslandBodies;
    btAlignedObjectArray<Batch> mBatches;
    btAlignedObjectArray<btSequentialImpulseConstraintSolver*> mSolvers;
    struct Costed
    {
        int cost;
        int index;
    };
    btAlignedObjectArray<Costed> mOrder;
    btAlignedObjectArray<Costed> mLoads;
    btHashMap<btHashPtr, int> mKinematicOwner;
    btHashMap<btHashInt, int> mGroupBatch;
    const btContactSolverInfo* mInfo = nullptr;
    btScalar mTimeStep = 0;
    btScalar mKinematicTimeStep = 0;
    // This step's passes over single bodies go with its spread motion passes.
    bool mFolded = false;
    // This step's bounds were made with the predicted motion.
    bool mBoundsMade = false;
};
} // namespace

btDiscreteDynamicsWorld* NewKitWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                     btConstraintSolver* solver, btCollisionConfiguration* configuration, Scene& scene)
{
    return New<KitWorld>(dispatcher, broadphase, solver, configuration, scene);
}
} // namespace kit
} // namespace physx
