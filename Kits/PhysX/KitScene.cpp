/*
 * Steps a Bullet world behind the PxScene interface and turns its contacts into touch events.
 * simulate prepares the bodies and starts the step task; runStep moves the world, stages poses and
 * collects events; fetchResults waits, publishes the poses and calls the event callback. Within
 * the step the dispatcher filters pairs, collides them, on several threads if the scene allows it,
 * and puts the manifolds in a fixed order. Filter answers live in a PairRecord for each object
 * pair, and touches are carried from step to step in mTouches. While mSimulating is set, calls
 * that would add or remove actors or change gravity are refused.
 */
#include "Kits/PhysX/KitScene.h"

#include "Kits/PhysX/KitBroadphase.h"
#include "Kits/PhysX/KitWorld.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace physx
{
namespace kit
{
namespace
{
// Process-wide hooks of the simulation library, installed while a kit scene exists.
PxU32 s_SceneCount = 0;
// The record of the pair being collided on this thread, when its shapes' answers differ.
thread_local const PairRecord* t_CurrentRecord = nullptr;

// The user index tells what the user pointer holds: the actor itself for a main object, a shape
// for a trigger object. Casting without that test would read one type as the other, so other
// objects give null.
const ActorCore* ActorOf(const btCollisionObject* object)
{
    if (object->getUserIndex() == kObjectMain)
        return static_cast<const ActorCore*>(object->getUserPointer());
    if (object->getUserIndex() == kObjectTrigger)
        return &static_cast<const Shape*>(object->getUserPointer())->mActor;
    return nullptr;
}

bool IsTriggerObject(const btCollisionObject* object)
{
    return object->getUserIndex() == kObjectTrigger;
}

// Moving: a dynamic actor's object (kinematic or not).
bool IsMoving(const ActorCore* actor)
{
    return actor && actor->mDynamic;
}

Shape* ShapeOfCollisionShape(const btCollisionShape* shape)
{
    return shape ? static_cast<Shape*>(shape->getUserPointer()) : nullptr;
}

// Climbs from the collided child towards its root until a collision shape names its Shape. If none
// does, a main object with exactly one simulation shape still settles the answer; with two or more
// the result is null, since nothing tells them apart.
const Shape* ShapeOfWrapper(const btCollisionObjectWrapper* wrapper)
{
    for (const btCollisionObjectWrapper* w = wrapper; w; w = w->m_parent)
        if (const Shape* shape = ShapeOfCollisionShape(w->getCollisionShape()))
            return shape;
    const btCollisionObject* object = wrapper->getCollisionObject();
    if (object->getUserIndex() == kObjectMain)
    {
        const ActorCore* actor = static_cast<const ActorCore*>(object->getUserPointer());
        if (actor->mSimulationShapes.size() == 1)
            return actor->mSimulationShapes[0];
    }
    return nullptr;
}

// Replaces the friction and restitution Bullet worked out for the objects with values from the two
// shapes' own materials, so that an actor can carry a different material on each shape. Bullet
// calls this hook only when one of the objects has its custom material flag set. A point whose
// shapes cannot both be found keeps Bullet's values.
bool ContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* w0, int, int,
                  const btCollisionObjectWrapper* w1, int, int)
{
    const Shape* a = ShapeOfWrapper(w0);
    const Shape* b = ShapeOfWrapper(w1);
    if (a && b)
    {
        point.m_combinedFriction = CombineFriction(*a->mMaterial, *b->mMaterial);
        point.m_combinedRestitution = CombineRestitution(*a->mMaterial, *b->mMaterial);
    }
    return true;
}

// Bullet asks this for child pairs of compounds. It has an answer only while NearCallback has set
// t_CurrentRecord on this thread, which it does for pairs with mixed decisions; otherwise every
// child pair goes on to collide.
bool ChildPairAllowed(const btCollisionShape* a, const btCollisionShape* b)
{
    const PairRecord* record = t_CurrentRecord;
    if (!record)
        return true;
    const Shape* sa = ShapeOfCollisionShape(a);
    const Shape* sb = ShapeOfCollisionShape(b);
    // With neither side named, any decision would match and the first one would answer for all the
    // children.
    if (!sa && !sb)
        return true;
    // A shared hull names no shape: its side is a single-shape object, so the other side's
    // shape alone finds the pair.
    for (int i = 0; i < record->decisions.size(); ++i)
    {
        const ShapePairDecision& d = record->decisions[i];
        // A side without a name matches any decision. If only the second side is known as shape S,
        // the first decision that holds S in either place gives the answer.
        const bool matchA = !sa || d.shapes[0] == sa || d.shapes[1] == sa;
        const bool matchB = !sb || d.shapes[0] == sb || d.shapes[1] == sb;
        // One shape named on both sides would match a decision twice with the same entry, so it is
        // not taken as a pair.
        if (matchA && matchB && (!sa || !sb || sa != sb))
            return !d.suppressed;
    }
    return true;
}

// The kind of actor is the base value and the kinematic and trigger flags are added to it, so a
// filter shader sees a kinematic trigger as a dynamic object with both flags.
PxFilterObjectAttributes AttributesOf(const Shape& shape)
{
    PxFilterObjectAttributes attributes =
        shape.mActor.mDynamic ? PxFilterObjectType::eRIGID_DYNAMIC : PxFilterObjectType::eRIGID_STATIC;
    if (shape.mActor.isKinematic())
        attributes |= PxFilterObjectFlag::eKINEMATIC;
    if (shape.isTrigger())
        attributes |= PxFilterObjectFlag::eTRIGGER;
    return attributes;
}

// Which object pairs the broadphase keeps: never two parts of one actor, never two triggers,
// never two things that cannot move, and solid pairs only with a body that the solver moves.
class OverlapFilter final : public btOverlapFilterCallback
{
public:
    // The tests run from cheap refusals to the solver rule, and their order matters: the trigger
    // test comes before the solver test, so a kinematic actor moving through a static trigger is
    // kept although no solved body takes part.
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override
    {
        const btCollisionObject* a = static_cast<btCollisionObject*>(proxy0->m_clientObject);
        const btCollisionObject* b = static_cast<btCollisionObject*>(proxy1->m_clientObject);
        const ActorCore* actorA = ActorOf(a);
        const ActorCore* actorB = ActorOf(b);
        if (!actorA || !actorB)
            return false;
        if (actorA == actorB)
            return false;
        const bool triggerA = IsTriggerObject(a), triggerB = IsTriggerObject(b);
        if (triggerA && triggerB)
            return false;
        if (!IsMoving(actorA) && !IsMoving(actorB))
            return false;
        if (triggerA || triggerB)
            return true;
        // Kinematic against static and kinematic against kinematic both end here as false; static
        // against a body that the solver moves passes.
        const bool solvedA = IsMoving(actorA) && !actorA->isKinematic();
        const bool solvedB = IsMoving(actorB) && !actorB->isKinematic();
        return solvedA || solvedB;
    }
};
} // namespace

class KitDispatcher final : public btCollisionDispatcher
{
public:
    KitDispatcher(btCollisionConfiguration* configuration, Scene& scene)
        : btCollisionDispatcher(configuration), mScene(scene)
    {
        setNearCallback(&NearCallback);
    }

    // The order is fixed: filterPairs gives each pair the record that NearCallback reads, then the
    // pairs are collided, and the manifolds are sorted last, before the solver takes them.
    void dispatchAllCollisionPairs(btOverlappingPairCache* pairCache, const btDispatcherInfo& info,
                                   btDispatcher* dispatcher) override
    {
        mScene.filterPairs(*pairCache);
        // mLocked changes only here, before the helpers start and after parallelFor, so the
        // overrides can read it without the mutex. On one thread they skip the mutex altogether.
        mLocked = mScene.parallel();
        if (!mLocked)
        {
            btCollisionDispatcher::dispatchAllCollisionPairs(pairCache, info, dispatcher);
        }
        else
        {
            // Pairs are independent but for the pools of algorithms and manifolds, which the
            // overrides below serialise.
            mPairs = &pairCache->getOverlappingPairArray();
            mInfo = &info;
            // Pieces of 64 pairs: a piece of hull pairs takes longer than waking its helper.
            mScene.parallelFor(mPairs->size(), 64, &CollidePairs, this);
            mLocked = false;
        }
        orderManifolds(pairCache->getOverlappingPairArray());
    }

    // The record lookup is made only once some kept pair has been found that solves no contact.
    // Until then Bullet's own answer is enough and no contact pays for a search.
    bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override
    {
        if (!btCollisionDispatcher::needsResponse(a, b))
            return false;
        return !mScene.mHasNoSolvePairs || mScene.pairNeedsResponse(a, b);
    }

    // Taking and releasing manifolds both set mManifoldsChanged, since either one alters the list
    // that orderManifolds keeps sorted. A missed flag would leave the list in the order the
    // threads finished.
    btPersistentManifold* getNewManifold(const btCollisionObject* a, const btCollisionObject* b) override
    {
        if (!mLocked)
        {
            mManifoldsChanged = true;
            return btCollisionDispatcher::getNewManifold(a, b);
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mManifoldsChanged = true;
        return btCollisionDispatcher::getNewManifold(a, b);
    }
    void releaseManifold(btPersistentManifold* manifold) override
    {
        if (!mLocked)
        {
            mManifoldsChanged = true;
            return btCollisionDispatcher::releaseManifold(manifold);
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mManifoldsChanged = true;
        btCollisionDispatcher::releaseManifold(manifold);
    }
    // Collision algorithms come from a pool shared by all pairs, so two threads creating one at
    // once must take turns.
    void* allocateCollisionAlgorithm(int size) override
    {
        if (!mLocked)
            return btCollisionDispatcher::allocateCollisionAlgorithm(size);
        std::lock_guard<std::mutex> lock(mMutex);
        return btCollisionDispatcher::allocateCollisionAlgorithm(size);
    }
    void freeCollisionAlgorithm(void* ptr) override
    {
        if (!mLocked)
            return btCollisionDispatcher::freeCollisionAlgorithm(ptr);
        std::lock_guard<std::mutex> lock(mMutex);
        btCollisionDispatcher::freeCollisionAlgorithm(ptr);
    }

private:
    // The solver takes contacts in the order of the manifold list, which threads colliding
    // pairs at once fill in the order they finish, and which releases reshuffle: put it in the
    // order of the pairs that own the manifolds, by their proxies' ids (the pair list's own
    // order follows the broadphase's history), so that a scene steps to the same bits however
    // many threads collide its pairs. Manifolds no pair owns keep their order, after the rest.
    // A list no manifold joined or left since it was put in order is in order still.
    void orderManifolds(btBroadphasePairArray& pairs)
    {
        // The solver works through contacts one after another, so the order of this list changes
        // its results. Skipping is right only because every change to the list passes through the
        // two overrides that set the flag.
        if (!mManifoldsChanged)
            return;
        mManifoldsChanged = false;
        const int count = m_manifoldsPtr.size();
        if (count < 2)
            return;
        // Sorted by a key made once a pair (the ids, first then second, are unique a pair):
        // comparing pairs through their proxies costs a cache miss a comparison.
        mPairOrder.resize(0);
        for (int p = 0; p < pairs.size(); ++p)
            if (pairs[p].m_algorithm)
            {
                // Ids 3 and 7 give 3 * 2^32 + 7 = 12884901895, so pairs sort by the first id and
                // then by the second. The cast to 32 bits before widening keeps a negative id from
                // filling the upper half with ones.
                const PxU64 key =
                    PxU64(PxU32(pairs[p].m_pProxy0->m_uniqueId)) << 32 | PxU32(pairs[p].m_pProxy1->m_uniqueId);
                mPairOrder.push_back(KeyedPair{key, &pairs[p]});
            }
        if (mPairOrder.size() > 1)
            std::sort(&mPairOrder[0], &mPairOrder[0] + mPairOrder.size(),
                      [](const KeyedPair& a, const KeyedPair& b) { return a.key < b.key; });
        mOrdered.resize(0);
        mPlaced.resize(count);
        for (int i = 0; i < count; ++i)
            mPlaced[i] = false;
        for (int p = 0; p < mPairOrder.size(); ++p)
        {
            // getAllContactManifolds appends to its array, so the last pair's manifolds must be
            // cleared out first.
            mOwned.resize(0);
            mPairOrder[p].pair->m_algorithm->getAllContactManifolds(mOwned);
            for (int m = 0; m < mOwned.size(); ++m)
            {
                const int index = mOwned[m]->m_index1a;
                // The stored index is believed only if the list holds this very manifold at that
                // place, and a manifold reported twice is placed once. This keeps mOrdered at
                // exactly count entries for the copy back.
                if (index >= 0 && index < count && m_manifoldsPtr[index] == mOwned[m] && !mPlaced[index])
                {
                    mPlaced[index] = true;
                    mOrdered.push_back(mOwned[m]);
                }
            }
        }
        // Whatever no pair claimed follows in its old order, so no manifold drops out of the list.
        for (int i = 0; i < count; ++i)
            if (!mPlaced[i])
                mOrdered.push_back(m_manifoldsPtr[i]);
        for (int i = 0; i < count; ++i)
        {
            // Bullet finds a manifold in its list through m_index1a when it is released. Moving
            // entries without renewing the index would make it remove the wrong one.
            m_manifoldsPtr[i] = mOrdered[i];
            m_manifoldsPtr[i]->m_index1a = i;
        }
    }

    // A pair with all its shape pairs suppressed is left before Bullet makes an algorithm for it.
    // Only mixed pairs set the thread's record, so the others skip the search in ChildPairAllowed,
    // and it is cleared afterwards so that it cannot answer for the next pair.
    static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info)
    {
        const PairRecord* record = static_cast<const PairRecord*>(pair.m_internalInfo1);
        if (record && record->allSuppressed)
            return;
        t_CurrentRecord = record && record->mixed ? record : nullptr;
        btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
        t_CurrentRecord = nullptr;
    }

    // Collides the half-open range [begin, end). The pair array must not grow or shrink meanwhile,
    // since all the threads index into it.
    static void CollidePairs(void* context, int begin, int end)
    {
        KitDispatcher& self = *static_cast<KitDispatcher*>(context);
        for (int i = begin; i < end; ++i)
            NearCallback((*self.mPairs)[i], self, *self.mInfo);
    }

    Scene& mScene;
    std::mutex mMutex;
    // True only while pairs are being collided through parallelFor.
    bool mLocked = false;
    // A manifold was made or released since the list was last put in order (written under
    // mMutex while pairs are collided on several threads).
    bool mManifoldsChanged = true;
    // This and mInfo are set for the parallel run, as the way for CollidePairs to reach the
    // arguments of the dispatch call.
    btBroadphasePairArray* mPairs = nullptr;
    const btDispatcherInfo* mInfo = nullptr;
    struct KeyedPair
    {
        PxU64 key;
        btBroadphasePair* pair;
    };
    // These four arrays are kept between steps so that sorting reuses their memory; their contents
    // mean nothing outside orderManifolds.
    btAlignedObjectArray<KeyedPair> mPairOrder;
    btAlignedObjectArray<btPersistentManifold*> mOrdered;
    btManifoldArray mOwned;
    btAlignedObjectArray<bool> mPlaced;
};

Scene::Scene(const PxSceneDesc& desc)
    : mGravity(desc.gravity), mBounceThreshold(desc.bounceThresholdVelocity), mFlags(desc.flags),
      mFilterShader(desc.filterShader), mDispatcherCallback(desc.cpuDispatcher),
      mEventCallback(desc.simulationEventCallback), mStepTask(*this)
{
    if (desc.filterShaderData && desc.filterShaderDataSize)
    {
        // The filter data is copied, so the caller's block need not outlive this constructor.
        // Without data the array stays empty and the shader is given a null block of size zero.
        mFilterData.resize(int(desc.filterShaderDataSize));
        std::memcpy(&mFilterData[0], desc.filterShaderData, desc.filterShaderDataSize);
    }
    // Built from the bottom up: the dispatcher takes the configuration, and the world takes the
    // dispatcher, broadphase, solver and configuration.
    mConfiguration = New<btDefaultCollisionConfiguration>();
    mDispatcher = New<KitDispatcher>(mConfiguration, *this);
    mBroadphase = New<KitBroadphase>(*this);
    mSolver = New<btSequentialImpulseConstraintSolver>();
    mWorld = NewKitWorld(mDispatcher, mBroadphase, mSolver, mConfiguration, *this);
    for (int i = 0; i < kMaxHelpers; ++i)
        mHelpers[i].mScene = this;
    mOverlapFilter = New<OverlapFilter>();
    mWorld->getPairCache()->setOverlapFilterCallback(mOverlapFilter);
    mWorld->setGravity(ToBt(mGravity));
    mWorld->getSolverInfo().m_restitutionVelocityThreshold = mBounceThreshold;
    // Only moving objects' bounds are brought up to date at each step; whatever the caller
    // moves between steps is brought up to date as it moves (updateBounds).
    mWorld->setForceUpdateAllAabbs(false);
    // The hooks are globals of Bullet, shared by all scenes: the first scene sets them and the
    // last one to go clears them. With two scenes alive, destroying one leaves the count at 1 and
    // the hooks in place.
    if (s_SceneCount++ == 0)
    {
        gContactAddedCallback = &ContactAdded;
        gCompoundChildShapePairCallback = &ChildPairAllowed;
        gCompoundCompoundChildShapePairCallback = &ChildPairAllowed;
    }
}

Scene::~Scene()
{
    // Helpers must be done with the scene before anything they could reach is freed.
    waitForHelpers();
    for (int i = 0; i < mRecords.size(); ++i)
        Delete(*mRecords.getAtIndex(i));
    // The world goes first because it refers to the objects freed after it, and the configuration
    // goes last because the dispatcher uses its pools.
    Delete(mWorld);
    Delete(static_cast<OverlapFilter*>(mOverlapFilter));
    Delete(static_cast<btSequentialImpulseConstraintSolver*>(mSolver));
    Delete(static_cast<KitBroadphase*>(mBroadphase));
    Delete(mDispatcher);
    Delete(mConfiguration);
    if (--s_SceneCount == 0)
    {
        gContactAddedCallback = nullptr;
        gCompoundChildShapePairCallback = nullptr;
        gCompoundCompoundChildShapePairCallback = nullptr;
    }
}

// An open step is fetched first, and its events can still reach the callback from here. Without
// that, removeActorCore would refuse every call while mSimulating is set and the loop would never
// empty mActors.
void Scene::release()
{
    if (mSimulating)
        fetchResults(true, nullptr);
    while (mActors.size())
        removeActorCore(*mActors[mActors.size() - 1], false);
    // Balances the count that createScene raised.
    if (Physics* physics = GetPhysics())
        --physics->mSceneCount;
    Delete(this);
}

void Scene::addActor(PxRigidActor& pxActor)
{
    if (mSimulating)
        return PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::addActor: not allowed while the scene simulates");
    // The cast goes through the concrete class so that the compiler can adjust the pointer from
    // one base to the other. Anything that does not report itself as a rigid dynamic is taken as a
    // static.
    ActorCore* actor = pxActor.getConcreteType() == PxConcreteType::eRIGID_DYNAMIC
                           ? static_cast<ActorCore*>(static_cast<RigidDynamic*>(&pxActor))
                           : static_cast<ActorCore*>(static_cast<RigidStatic*>(&pxActor));
    if (actor->mScene)
        return PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::addActor: the actor is in a scene already");
    actor->mScene = this;
    // The number grows with each actor added and is not handed out again, so it gives a lasting
    // order of arrival even after removals. prepareStep sorts by it.
    actor->mQueryOrder = mNextActorOrder++;
    mActors.push_back(actor);
    if (actor->mDynamic)
    {
        ++mDynamicCount;
        static_cast<RigidDynamic*>(actor)->applyMassProperties();
    }
    else
    {
        ++mStaticCount;
    }
    // A pending rebuild is done before the actor enters the world, so that its object goes in with
    // the current shapes and need not be taken out again at the next step.
    if (actor->mCollisionDirty)
        actor->rebuildCollision();
    addToWorld(*actor);
    actor->markFilterDirty();
    mQueryTree.markDirty(*actor);
}

void Scene::removeActor(PxRigidActor& pxActor, bool wakeOnLostTouch)
{
    ActorCore* actor = pxActor.getConcreteType() == PxConcreteType::eRIGID_DYNAMIC
                           ? static_cast<ActorCore*>(static_cast<RigidDynamic*>(&pxActor))
                           : static_cast<ActorCore*>(static_cast<RigidStatic*>(&pxActor));
    removeActorCore(*actor, wakeOnLostTouch);
}

// The steps depend on each other: contacts are needed to wake neighbours, so the world is left
// first with that in mind; touches are then moved to the removed list while the shapes still
// exist; the scene's lists and counts follow.
void Scene::removeActorCore(ActorCore& actor, bool wakeOnLostTouch)
{
    if (mSimulating)
        return PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::removeActor: not allowed while the scene simulates");
    if (actor.mScene != this)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxScene::removeActor: the actor is not in this scene");
    removeFromWorld(actor, wakeOnLostTouch);
    for (int i = 0; i < actor.mShapes.size(); ++i)
        onShapeRemoved(*actor.mShapes[i], true);
    mQueryTree.removeActor(actor);
    mActors.remove(&actor);
    mDirtyActors.remove(&actor);
    if (actor.mDynamic)
        --mDynamicCount;
    else
        --mStaticCount;
    actor.mScene = nullptr;
    // The actor was just taken off mDirtyActors, so no later step would do this rebuild for it.
    if (actor.mCollisionDirty)
        actor.rebuildCollision();
}

// A dynamic body is always added, while a static object goes in only if it has a collision shape.
// Trigger shapes have collision objects of their own and are added separately, so a static actor
// made of triggers alone still takes part.
void Scene::addToWorld(ActorCore& actor)
{
    if (actor.mDynamic)
    {
        RigidDynamic& dynamic = static_cast<RigidDynamic&>(actor);
        mWorld->addRigidBody(dynamic.mBody);
        // Adding a body makes Bullet give it the world's gravity, so the zero must be set after
        // the call.
        if (dynamic.mActorFlags & PxActorFlag::eDISABLE_GRAVITY)
            dynamic.mBody->setGravity(btVector3(0, 0, 0));
    }
    else if (actor.mObject->getCollisionShape())
    {
        mWorld->addCollisionObject(actor.mObject);
        // A static object has nothing to simulate, so it is put to sleep at once.
        actor.mObject->forceActivationState(ISLAND_SLEEPING);
    }
    for (int i = 0; i < actor.mShapes.size(); ++i)
        if (actor.mShapes[i]->mTriggerObject)
            mWorld->addCollisionObject(actor.mShapes[i]->mTriggerObject);
}

void Scene::removeFromWorld(ActorCore& actor, bool wakeOnLostTouch)
{
    // Waking reads the manifolds between this actor and its neighbours, and removing the object
    // destroys them.
    if (wakeOnLostTouch)
        wakeTouching(actor);
    // A broadphase handle means the object is in the world. Objects that were never added, such as
    // that of a static without a collision shape, are passed over.
    if (actor.mObject->getBroadphaseHandle())
    {
        if (actor.mDynamic)
            mWorld->removeRigidBody(static_cast<RigidDynamic&>(actor).mBody);
        else
            mWorld->removeCollisionObject(actor.mObject);
    }
    for (int i = 0; i < actor.mShapes.size(); ++i)
    {
        btCollisionObject* trigger = actor.mShapes[i]->mTriggerObject;
        if (trigger && trigger->getBroadphaseHandle())
            mWorld->removeCollisionObject(trigger);
    }
}

// Goes through all manifolds for those of the given actor. One without contacts belongs to objects
// that are merely near, and its other body is left asleep. Only rigid bodies are woken, so trigger
// objects and other plain collision objects are not.
void Scene::wakeTouching(ActorCore& actor)
{
    const int count = mDispatcher->getNumManifolds();
    for (int i = 0; i < count; ++i)
    {
        btPersistentManifold* manifold = mDispatcher->getManifoldByIndexInternal(i);
        if (manifold->getNumContacts() == 0)
            continue;
        const btCollisionObject* a = manifold->getBody0();
        const btCollisionObject* b = manifold->getBody1();
        if (ActorOf(a) == &actor && b->getInternalType() == btCollisionObject::CO_RIGID_BODY)
            const_cast<btCollisionObject*>(b)->activate(true);
        else if (ActorOf(b) == &actor && a->getInternalType() == btCollisionObject::CO_RIGID_BODY)
            const_cast<btCollisionObject*>(a)->activate(true);
    }
}

// An object outside the world has no bounds to renew; it gets them when it is added.
void Scene::updateBounds(btCollisionObject& object)
{
    if (object.getBroadphaseHandle())
        mWorld->updateSingleAabb(&object);
}

// Takes the shape's touches out of the table and keeps them for the next collectEvents, which
// reports them as lost. If A and B touch and A goes first, the entry moves to mRemovedTouches with
// A's flag; when B goes later, the first loop adds B's flag to that same entry.
void Scene::onShapeRemoved(Shape& shape, bool actorRemoved)
{
    const auto markRemoved = [&](TouchEntry& entry)
    {
        for (int side = 0; side < 2; ++side)
        {
            if (entry.shapes[side] != &shape)
                continue;
            if (entry.trigger)
                entry.pairFlags |= (entry.shapes[side]->isTrigger() ? PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER
                                                                    : PxTriggerPairFlag::eREMOVED_SHAPE_OTHER);
            else
                entry.pairFlags |=
                    side == 0 ? PxContactPairFlag::eREMOVED_SHAPE_0 : PxContactPairFlag::eREMOVED_SHAPE_1;
            if (actorRemoved)
                entry.headerFlags |=
                    side == 0 ? PxContactPairHeaderFlag::eREMOVED_ACTOR_0 : PxContactPairHeaderFlag::eREMOVED_ACTOR_1;
        }
    };
    // A pair whose other shape went earlier is already out of the table.
    for (int i = 0; i < mRemovedTouches.size(); ++i)
        markRemoved(mRemovedTouches[i]);
    // Walked backwards because removing an entry from the map moves its last entry into the gap,
    // and that one has been looked at already.
    for (int i = mTouches.size() - 1; i >= 0; --i)
    {
        // A copy, since the entry is gone from the table before it is stored again.
        TouchEntry entry = *mTouches.getAtIndex(i);
        if (entry.shapes[0] != &shape && entry.shapes[1] != &shape)
            continue;
        markRemoved(entry);
        mTouches.remove(PointerPairKey(entry.shapes[0], entry.shapes[1]));
        mRemovedTouches.push_back(entry);
    }
}

PxU32 Scene::getNbActors(PxActorTypeFlags types) const
{
    PxU32 count = 0;
    if (types & PxActorTypeFlag::eRIGID_STATIC)
        count += mStaticCount;
    if (types & PxActorTypeFlag::eRIGID_DYNAMIC)
        count += mDynamicCount;
    return count;
}

void Scene::setGravity(const PxVec3& gravity)
{
    if (mSimulating)
        return PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::setGravity: not allowed while the scene simulates");
    if (!gravity.isFinite())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxScene::setGravity: invalid gravity");
    mGravity = gravity;
    // The loop below reaches sleeping bodies but does not wake them: they feel the new gravity
    // once something else does.
    mWorld->setGravity(ToBt(gravity));
    // The world only tells awake bodies; sleeping ones learn it too.
    for (int i = 0; i < mActors.size(); ++i)
        if (mActors[i]->mDynamic && !(mActors[i]->mActorFlags & PxActorFlag::eDISABLE_GRAVITY))
            static_cast<RigidDynamic*>(mActors[i])->mBody->setGravity(ToBt(gravity));
}

void Scene::setBounceThresholdVelocity(PxReal velocity)
{
    if (mSimulating)
        return PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::setBounceThresholdVelocity: not allowed while simulating");
    if (!IsFinite(velocity) || velocity < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxScene::setBounceThresholdVelocity: invalid velocity");
    mBounceThreshold = velocity;
    mWorld->getSolverInfo().m_restitutionVelocityThreshold = velocity;
}

// There is one callback, that of client 0. A call for another client changes nothing, and the
// getter answers null for it.
void Scene::setSimulationEventCallback(PxSimulationEventCallback* callback, PxU8 client)
{
    if (client == 0)
        mEventCallback = callback;
}

PxSimulationEventCallback* Scene::getSimulationEventCallback(PxU8 client) const
{
    return client == 0 ? mEventCallback : nullptr;
}

// Counted afresh from the actor list at each call. A kinematic body counts as active without a
// look at its sleep state, while other dynamic bodies count only when awake.
void Scene::getSimulationStatistics(PxSimulationStatistics& stats) const
{
    stats = PxSimulationStatistics();
    stats.nbStaticBodies = mStaticCount;
    // Kinematic bodies count too: they move only when the scene steps.
    stats.nbDynamicBodies = mDynamicCount;
    for (int i = 0; i < mActors.size(); ++i)
    {
        const ActorCore& actor = *mActors[i];
        if (actor.mDynamic)
        {
            if (actor.isKinematic())
                ++stats.nbActiveKinematicBodies;
            else if (!actor.isAsleep())
                ++stats.nbActiveDynamicBodies;
        }
        for (int s = 0; s < actor.mShapes.size(); ++s)
            ++stats.nbShapes[actor.mShapes[s]->mGeometry.type];
    }
}

// Refuses a step while the last one is not fetched, a length that is zero, negative or not finite,
// and a scene without a dispatcher. All checks come before prepareStep, so a refused call leaves
// the scene as it was.
bool Scene::simulate(PxReal elapsedTime, PxBaseTask* completionTask, void*, PxU32, bool)
{
    if (mSimulating)
    {
        PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::simulate: the previous step was not fetched");
        return false;
    }
    if (!(IsFinite(elapsedTime) && elapsedTime > 0))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxScene::simulate: the step length must be finite and above zero");
        return false;
    }
    if (!mDispatcherCallback)
    {
        PX_KIT_ERROR(eINVALID_OPERATION, "PxScene::simulate: the scene has no dispatcher");
        return false;
    }
    prepareStep(elapsedTime);
    mStepLength = elapsedTime;
    mSimulating = true;
    // The flag must be lowered before the task is let go: lowered afterwards, it could wipe out
    // the end of a step that had finished already.
    mStepDone.store(false, std::memory_order_release);
    mStepTask.setContinuation(*this, completionTask);
    // Dropping this reference lets the step begin, so everything the step reads has been written
    // above.
    mStepTask.removeReference();
    return true;
}

// With no step open there is nothing to wait for and the answer is true. When blocking, the thread
// yields between looks at the flag instead of sleeping; otherwise it looks once and returns.
bool Scene::checkResults(bool block)
{
    if (!mSimulating)
        return true;
    while (block && !mStepDone.load(std::memory_order_acquire))
        std::this_thread::yield();
    return mStepDone.load(std::memory_order_acquire);
}

// Returns false when no step was started or when it is not done and the caller will not wait; the
// error state is set to zero in those cases too. Poses are published before events are reported,
// so callbacks find the actors where the step left them.
bool Scene::fetchResults(bool block, PxU32* errorState)
{
    if (errorState)
        *errorState = 0;
    if (!mSimulating)
        return false;
    if (!checkResults(block))
        return false;
    for (int i = 0; i < mActors.size(); ++i)
        if (mActors[i]->mDynamic)
            static_cast<RigidDynamic*>(mActors[i])->publishPose();
    // Cleared before the callbacks run, so that calls they make into the scene are not refused as
    // made during a step.
    mSimulating = false;
    reportEvents();
    return true;
}

void Scene::prepareStep(PxReal dt)
{
    // Rebuilt actors go back into the world at its end: rebuild them in the order they came into
    // the scene, not in the order the caller changed them, so that the world's order (and with it
    // its pairs and islands) follows from what changed alone.
    mDirtyActors.quickSort([](const ActorCore* a, const ActorCore* b) { return a->mQueryOrder < b->mQueryOrder; });
    for (int i = 0; i < mDirtyActors.size(); ++i)
    {
        ActorCore& actor = *mDirtyActors[i];
        // A listed actor may have been rebuilt or may have left since it was listed, and then
        // needs nothing.
        if (actor.mScene != this || !actor.mCollisionDirty)
            continue;
        // Taken out without waking its neighbours, since it goes straight back in. It must be out
        // while its collision shape is replaced, because the world holds state made for the old
        // one.
        removeFromWorld(actor, false);
        actor.rebuildCollision();
        addToWorld(actor);
    }
    mDirtyActors.resize(0);
    PxU32 iterations = 1;
    PxU32 awake = 0;
    for (int i = 0; i < mActors.size(); ++i)
    {
        if (!mActors[i]->mDynamic)
            continue;
        RigidDynamic& body = *static_cast<RigidDynamic*>(mActors[i]);
        body.prepareStep(dt);
        // Bullet has one iteration count for the whole world, so the most demanding body sets it:
        // requests of 4 and 8 give 8, and an empty scene gives 1. Sleeping and kinematic bodies
        // count here too.
        iterations = std::max(iterations, body.mPositionIterations);
        if (body.mActiveBeforeStep && !body.isKinematic())
            ++awake;
    }
    mWorld->getSolverInfo().m_numIterations = int(iterations);
    // The engine's workers may come after the scene: ask at every step.
    const int workers = int(mDispatcherCallback->getWorkerCount());
    // A step with few awake bodies is kept off the helpers. With 4 workers and enough bodies there
    // are 3 helpers, or kMaxHelpers if that is less; with 1 worker or none, the outer max gives 0.
    const bool onCaller = workers > 1 && awake < mSpreadStepBodies;
    mStepOnCaller.store(onCaller, std::memory_order_release);
    mHelperCount = onCaller ? 0 : std::max(0, std::min(workers - 1, int(kMaxHelpers)));
}

// Each index touches only its own actor, so pieces can run on different threads without a lock.
// The poses staged here become the published ones in fetchResults.
void Scene::StagePoses(void* context, int begin, int end)
{
    const btAlignedObjectArray<ActorCore*>& actors = static_cast<Scene*>(context)->mActors;
    for (int i = begin; i < end; ++i)
        if (actors[i]->mDynamic)
            static_cast<RigidDynamic*>(actors[i])->stagePose();
}

void Scene::runStep()
{
    openCrew();
    // Zero sub-steps make Bullet take the length as one step of its own, instead of cutting it
    // into fixed pieces and keeping a remainder for later.
    mWorld->stepSimulation(mStepLength, 0, mStepLength);
    // Turning body transforms into poses is each body's own: spread it with the rest.
    parallelFor(mActors.size(), 256, &StagePoses, this);
    closeCrew();
    // Runs after the crew is closed, as it changes shared tables without locks, and before the
    // next step can change the pairs that the records point to.
    collectEvents();
}

// Pair filtering, inside the step.

void Scene::shapesOf(const btCollisionObject* object, btAlignedObjectArray<Shape*>& out) const
{
    // An object that is neither main nor trigger leaves the list empty. runFilterShader then makes
    // no decisions and the pair counts as wholly suppressed.
    out.resize(0);
    if (object->getUserIndex() == kObjectTrigger)
        out.push_back(static_cast<Shape*>(object->getUserPointer()));
    else if (object->getUserIndex() == kObjectMain)
        out.copyFromArray(static_cast<const ActorCore*>(object->getUserPointer())->mSimulationShapes);
}

// Turns a contact's child index into a shape. An actor with one simulation shape ignores the
// index, since its object may not be a compound and then has no child to name. With three shapes,
// index 2 gives the last one, while -1 or 3 gives null. The object must be a main or a trigger
// object.
Shape* Scene::shapeAt(const btCollisionObject* object, int index) const
{
    if (object->getUserIndex() == kObjectTrigger)
        return static_cast<Shape*>(object->getUserPointer());
    const ActorCore* actor = static_cast<const ActorCore*>(object->getUserPointer());
    const btAlignedObjectArray<Shape*>& shapes = actor->mSimulationShapes;
    if (shapes.size() == 1)
        return shapes[0];
    return index >= 0 && index < shapes.size() ? shapes[index] : nullptr;
}

// Epoch 0 marks a record that has not been filtered yet, which filterPairs also uses to tell a
// first filtering from a repeated one. The record keeps its two objects in the order given here,
// and decisions and events follow that order.
PairRecord* Scene::findOrCreateRecord(btCollisionObject* a, btCollisionObject* b)
{
    const PointerPairKey key(a, b);
    if (PairRecord** found = mRecords.find(key))
        return *found;
    PairRecord* record = New<PairRecord>();
    record->objects[0] = a;
    record->objects[1] = b;
    record->epochs[0] = record->epochs[1] = 0;
    record->stamp = 0;
    record->pair = nullptr;
    mRecords.insert(key, record);
    return record;
}

// Asks the shader about every shape of the first object with every shape of the second: 2 shapes
// against 3 make 6 decisions. The old decisions are thrown away, and their event stamps with them.
void Scene::runFilterShader(PairRecord& record)
{
    btAlignedObjectArray<Shape*> shapes0, shapes1;
    shapesOf(record.objects[0], shapes0);
    shapesOf(record.objects[1], shapes1);
    record.decisions.resize(0);
    record.reportFlags = 0;
    record.trigger = IsTriggerObject(record.objects[0]) || IsTriggerObject(record.objects[1]);
    record.anySolve = false;
    bool anyKept = false, anySuppressed = false;
    // Indexing an empty array is not allowed, so a scene without filter data passes null.
    const void* block = mFilterData.size() ? &mFilterData[0] : nullptr;
    for (int i = 0; i < shapes0.size(); ++i)
        for (int j = 0; j < shapes1.size(); ++j)
        {
            ShapePairDecision d;
            d.shapes[0] = shapes0[i];
            d.shapes[1] = shapes1[j];
            d.flags = 0;
            d.eventStamp = 0;
            // Means that no contact event is open; it is read only after eventStamp has been set
            // to the current step.
            d.eventIndex = -1;
            PxFilterFlags filter = PxFilterFlag::eDEFAULT;
            if (mFilterShader)
                filter = mFilterShader(AttributesOf(*d.shapes[0]), d.shapes[0]->mSimulationFilter,
                                       AttributesOf(*d.shapes[1]), d.shapes[1]->mSimulationFilter, d.flags, block,
                                       PxU32(mFilterData.size()));
            else
                d.flags = record.trigger ? PxPairFlags(PxPairFlag::eTRIGGER_DEFAULT)
                                         : PxPairFlags(PxPairFlag::eCONTACT_DEFAULT);
            // Kill and suppress are treated alike: the shape pair is left out until a changed
            // epoch has it filtered again.
            d.suppressed = (filter & (PxFilterFlag::eKILL | PxFilterFlag::eSUPPRESS)) != 0;
            if (d.suppressed)
            {
                anySuppressed = true;
            }
            else
            {
                anyKept = true;
                record.reportFlags |= d.flags;
                // One solving shape pair is enough to make the whole object pair respond. Trigger
                // pairs never set it.
                if (!record.trigger && (d.flags & PxPairFlag::eSOLVE_CONTACT))
                    record.anySolve = true;
            }
            record.decisions.push_back(d);
        }
    // Of 6 decisions, 6 suppressed skip the object pair, 2 suppressed make it mixed and tested
    // child by child, and none leaves it free of extra tests. No decisions at all also counts as
    // suppressed.
    record.allSuppressed = !anyKept;
    record.mixed = anyKept && anySuppressed;
    // Makes needsResponse look the records up, which it otherwise saves itself.
    if (anyKept && !record.trigger && !record.anySolve)
        mHasNoSolvePairs = true;
}

// Gives every overlapping pair an up-to-date record before collision begins, asking the shader
// only for new pairs and for those whose actors' filter epoch moved. The stamp marks the records
// seen in this pass; those left without it belong to pairs that came apart and are deleted at the
// end.
void Scene::filterPairs(btOverlappingPairCache& cache)
{
    ++mStamp;
    btBroadphasePairArray& pairs = cache.getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i)
    {
        btBroadphasePair& pair = pairs[i];
        PairRecord* record = static_cast<PairRecord*>(pair.m_internalInfo1);
        btCollisionObject* a = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
        btCollisionObject* b = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
        // The pair keeps its record from step to step, so the map is searched only for a new pair.
        // A pair that went and came back between two steps finds its old record there.
        if (!record)
        {
            record = findOrCreateRecord(a, b);
            pair.m_internalInfo1 = record;
        }
        // Read through the record's objects and not a and b, because the stored epochs follow the
        // record's order.
        const PxU32 epochA = ActorOf(record->objects[0])->mFilterEpoch;
        const PxU32 epochB = ActorOf(record->objects[1])->mFilterEpoch;
        if (record->epochs[0] != epochA || record->epochs[1] != epochB)
        {
            // A first filtering has no contacts from earlier answers to clear away.
            const bool had = record->epochs[0] != 0;
            record->epochs[0] = epochA;
            record->epochs[1] = epochB;
            runFilterShader(*record);
            // Contacts found under the old answers must not outlive them.
            if (had && pair.m_algorithm)
                cache.cleanOverlappingPair(pair, mDispatcher);
        }
        record->stamp = mStamp;
        // The address is good only until the pair array changes, so it is renewed in every pass
        // and used within the same step.
        record->pair = &pair;
    }
    // Walked backwards for the same reason as in onShapeRemoved: the map fills a gap with its last
    // entry.
    for (int i = mRecords.size() - 1; i >= 0; --i)
    {
        PairRecord* record = *mRecords.getAtIndex(i);
        if (record->stamp != mStamp)
        {
            mRecords.remove(PointerPairKey(record->objects[0], record->objects[1]));
            Delete(record);
        }
    }
}

// The answer is for the object pair as a whole: if one of its shape pairs solves contacts, the
// contacts of the others push too. Objects without a record respond as usual.
bool Scene::pairNeedsResponse(const btCollisionObject* a, const btCollisionObject* b)
{
    PairRecord** found = mRecords.find(PointerPairKey(a, b));
    return !found || (*found)->anySolve;
}

// Touching pairs, compared with the previous step.

void Scene::collectEvents()
{
    // Works in three passes. The first turns this step's contact points into one event for each
    // touching shape pair; the second compares these with mTouches to tell new touches from
    // lasting ones; the third adds the touches that ended. The event arrays are emptied first, so
    // events nobody fetched a callback for do not pile up.
    mContactEvents.resize(0);
    mContactPoints.resize(0);
    mTriggerEvents.resize(0);
    btManifoldArray manifolds;
    for (int r = 0; r < mRecords.size(); ++r)
    {
        PairRecord& record = **mRecords.getAtIndex(r);
        if (record.allSuppressed || record.stamp != mStamp || !record.pair || !record.pair->m_algorithm)
            continue;
        const PxPairFlags reportMask =
            PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_PERSISTS | PxPairFlag::eNOTIFY_TOUCH_LOST;
        // Contact pairs that asked for no touch event are skipped and so never enter mTouches.
        // Triggers are always followed.
        if (!record.trigger && !(record.reportFlags & reportMask))
            continue;
        manifolds.resize(0);
        record.pair->m_algorithm->getAllContactManifolds(manifolds);
        for (int m = 0; m < manifolds.size(); ++m)
        {
            btPersistentManifold& manifold = *manifolds[m];
            // A manifold may hold its bodies the other way round than the record. Shapes, normal,
            // position and face indices are then exchanged, so that side 0 of an event is side 0
            // of the record.
            const bool swapped = manifold.getBody0() != record.objects[0];
            for (int p = 0; p < manifold.getNumContacts(); ++p)
            {
                const btManifoldPoint& point = manifold.getContactPoint(p);
                Shape* first = shapeAt(manifold.getBody0(), point.m_index0);
                Shape* second = shapeAt(manifold.getBody1(), point.m_index1);
                if (!first || !second)
                    continue;
                if (swapped)
                    std::swap(first, second);
                // Contact shapes count as touching within the sum of their offsets: 0.02 and 0.03
                // let a gap of 0.05 through. A trigger needs the surfaces to meet, at a distance
                // of zero or less.
                const PxReal threshold = record.trigger ? 0.0f : first->mContactOffset + second->mContactOffset;
                if (point.getDistance() > threshold)
                    continue;
                ShapePairDecision* decision = nullptr;
                // Compares in the record's order, which is why the shapes were swapped back above.
                for (int d = 0; d < record.decisions.size(); ++d)
                    if (record.decisions[d].shapes[0] == first && record.decisions[d].shapes[1] == second)
                        decision = &record.decisions[d];
                if (!decision || decision->suppressed)
                    continue;
                if (record.trigger)
                {
                    // Several points of one shape pair make a single trigger event a step.
                    if (decision->eventStamp == mStamp)
                        continue;
                    decision->eventStamp = mStamp;
                    PxTriggerPair event;
                    // Two triggers never form a pair, so if the first object is not the trigger,
                    // the second is.
                    const int triggerSide = IsTriggerObject(record.objects[0]) ? 0 : 1;
                    event.triggerShape = decision->shapes[triggerSide];
                    event.triggerActor = &decision->shapes[triggerSide]->mActor.mSelf;
                    event.otherShape = decision->shapes[1 - triggerSide];
                    event.otherActor = &decision->shapes[1 - triggerSide]->mActor.mSelf;
                    mTriggerEvents.push_back(event);
                    continue;
                }
                // The first point of a shape pair in this step opens its event; later points find
                // it through eventIndex.
                if (decision->eventStamp != mStamp)
                {
                    decision->eventStamp = mStamp;
                    decision->eventIndex = mContactEvents.size();
                    ContactEvent event;
                    event.actors[0] = &first->mActor.mSelf;
                    event.actors[1] = &second->mActor.mSelf;
                    event.pair.shapes[0] = first;
                    event.pair.shapes[1] = second;
                    event.pair.events = 0;
                    event.pair.flags = 0;
                    event.pair.contactCount = 0;
                    // An index and not an address, because the point array may still move as it
                    // grows.
                    event.pointStart = PxU32(mContactPoints.size());
                    event.headerFlags = 0;
                    event.pair.events = decision->flags; // the requested flags, resolved below
                    mContactEvents.push_back(event);
                }
                ContactEvent& event = mContactEvents[decision->eventIndex];
                // An event's points must lie side by side in mContactPoints, since the callback
                // gets a start and a count. So only the newest event can take more: for points of
                // pairs A, A, B, A, the last one is left out and A reports two.
                if (decision->eventIndex != mContactEvents.size() - 1 ||
                    event.pointStart + event.pair.contactCount != PxU32(mContactPoints.size()))
                    continue;
                PxContactPairPoint out;
                // Bullet's normal points from its second body towards its first. Turned round when
                // swapped, it points from the event's second shape to its first, and the position
                // is taken on the second shape's surface.
                const btVector3 normal = swapped ? -point.m_normalWorldOnB : point.m_normalWorldOnB;
                out.position = ToPx(swapped ? point.getPositionWorldOnA() : point.getPositionWorldOnB());
                out.separation = point.getDistance();
                out.normal = ToPx(normal);
                out.internalFaceIndex0 = PxU32(swapped ? point.m_index1 : point.m_index0);
                out.internalFaceIndex1 = PxU32(swapped ? point.m_index0 : point.m_index1);
                // The solver's push along the normal, a single number, made into a vector;
                // friction is not part of it.
                out.impulse = ToPx(normal * point.getAppliedImpulse());
                mContactPoints.push_back(out);
                ++event.pair.contactCount;
            }
        }
    }

    // Compare with the pairs that touched after the previous step.
    const PxPairFlags found = PxPairFlag::eNOTIFY_TOUCH_FOUND, persists = PxPairFlag::eNOTIFY_TOUCH_PERSISTS;
    // Events to keep are moved to the front of the same array. kept never passes i, so no event is
    // overwritten before it is read.
    int kept = 0;
    for (int i = 0; i < mContactEvents.size(); ++i)
    {
        ContactEvent event = mContactEvents[i];
        const PxPairFlags requested = event.pair.events;
        const PointerPairKey key(event.pair.shapes[0], event.pair.shapes[1]);
        TouchEntry* entry = mTouches.find(key);
        PxPairFlags status;
        // A new touch is entered even if the pair did not ask to hear of it, so that the next step
        // sees it as lasting and its end can be reported.
        if (!entry)
        {
            TouchEntry fresh;
            fresh.shapes[0] = static_cast<Shape*>(event.pair.shapes[0]);
            fresh.shapes[1] = static_cast<Shape*>(event.pair.shapes[1]);
            // The actors are stored beside the shapes so that a lost touch can be reported without
            // reading the shape.
            fresh.actors[0] = event.actors[0];
            fresh.actors[1] = event.actors[1];
            fresh.flags = requested;
            fresh.stamp = mStamp;
            fresh.pairFlags = 0;
            fresh.headerFlags = 0;
            fresh.trigger = false;
            mTouches.insert(key, fresh);
            status = found;
            event.pair.flags |= PxContactPairFlag::eACTOR_PAIR_HAS_FIRST_TOUCH;
        }
        else
        {
            // Without the new stamp the last pass would take the touch as ended. The flags are
            // renewed too, since filtering may have changed what the pair wants to hear.
            entry->stamp = mStamp;
            entry->flags = requested;
            status = persists;
            // Resting pairs of sleeping bodies keep touching without telling anyone.
            if (static_cast<Shape*>(event.pair.shapes[0])->mActor.isAsleep() &&
                static_cast<Shape*>(event.pair.shapes[1])->mActor.isAsleep())
                status = 0;
        }
        // A status of 0, given to sleeping pairs, matches no request, so such an event is dropped
        // while its touch stays in the table.
        if (!(requested & status))
            continue;
        event.pair.events = status;
        // The points stay in mContactPoints; a count of zero only hides them from the callback.
        if (!(requested & PxPairFlag::eNOTIFY_CONTACT_POINTS))
            event.pair.contactCount = 0;
        event.pair.flags |= PxContactPairFlag::eINTERNAL_HAS_IMPULSES;
        mContactEvents[kept++] = event;
    }
    mContactEvents.resize(kept);

    int triggersKept = 0;
    for (int i = 0; i < mTriggerEvents.size(); ++i)
    {
        PxTriggerPair event = mTriggerEvents[i];
        const PointerPairKey key(event.triggerShape, event.otherShape);
        // A trigger reports entering and leaving but not staying, so a known touch only gets its
        // stamp renewed. The key has the trigger shape first, the same order as the entry's
        // shapes, which the later removal relies on.
        if (TouchEntry* entry = mTouches.find(key))
        {
            entry->stamp = mStamp;
            continue;
        }
        TouchEntry fresh;
        fresh.shapes[0] = static_cast<Shape*>(event.triggerShape);
        fresh.shapes[1] = static_cast<Shape*>(event.otherShape);
        fresh.actors[0] = &fresh.shapes[0]->mActor.mSelf;
        fresh.actors[1] = &fresh.shapes[1]->mActor.mSelf;
        fresh.flags = PxPairFlag::eTRIGGER_DEFAULT;
        fresh.stamp = mStamp;
        fresh.pairFlags = 0;
        fresh.headerFlags = 0;
        fresh.trigger = true;
        mTouches.insert(key, fresh);
        event.status = PxPairFlag::eNOTIFY_TOUCH_FOUND;
        mTriggerEvents[triggersKept++] = event;
    }
    mTriggerEvents.resize(triggersKept);

    // What touched before and does not now is lost. Pairs whose shape left the scene are lost
    // first, ahead of this step's new pairs, which may be the same shapes meeting again.
    btAlignedObjectArray<ContactEvent> contacts;
    btAlignedObjectArray<PxTriggerPair> triggers;
    // For a shape that left and came back between two steps, the callback thus hears of the lost
    // touch before the new one.
    for (int i = 0; i < mRemovedTouches.size(); ++i)
        queueLostTouch(mRemovedTouches[i], contacts, triggers);
    mRemovedTouches.clear();
    for (int i = 0; i < mContactEvents.size(); ++i)
        contacts.push_back(mContactEvents[i]);
    for (int i = 0; i < mTriggerEvents.size(); ++i)
        triggers.push_back(mTriggerEvents[i]);
    // Any touch without this step's stamp has ended: a pair entered at step 7 and not met at step
    // 8 is removed and queued here.
    for (int i = mTouches.size() - 1; i >= 0; --i)
    {
        TouchEntry entry = *mTouches.getAtIndex(i);
        if (entry.stamp == mStamp)
            continue;
        mTouches.remove(PointerPairKey(entry.shapes[0], entry.shapes[1]));
        queueLostTouch(entry, contacts, triggers);
    }
    mContactEvents = contacts;
    mTriggerEvents = triggers;
}

// Copies pointers from the entry and follows none of them, since the shape or actor may have gone
// since; the removed flags tell the callback so. A trigger's end is always queued, a contact's
// only if its last request included lost touches.
void Scene::queueLostTouch(const TouchEntry& entry, btAlignedObjectArray<ContactEvent>& contacts,
                           btAlignedObjectArray<PxTriggerPair>& triggers)
{
    if (entry.trigger)
    {
        PxTriggerPair event;
        event.triggerShape = entry.shapes[0];
        event.triggerActor = entry.actors[0];
        event.otherShape = entry.shapes[1];
        event.otherActor = entry.actors[1];
        event.status = PxPairFlag::eNOTIFY_TOUCH_LOST;
        event.flags = PxTriggerPairFlags(entry.pairFlags);
        triggers.push_back(event);
        return;
    }
    if (!(entry.flags & PxPairFlag::eNOTIFY_TOUCH_LOST))
        return;
    ContactEvent event;
    event.actors[0] = entry.actors[0];
    event.actors[1] = entry.actors[1];
    event.pair.shapes[0] = entry.shapes[0];
    event.pair.shapes[1] = entry.shapes[1];
    event.pair.events = PxPairFlag::eNOTIFY_TOUCH_LOST;
    event.pair.flags = PxContactPairFlags(entry.pairFlags);
    event.pair.contactCount = 0;
    // Unused while the count is zero, as reportEvents then passes a null pointer for the points.
    event.pointStart = 0;
    event.headerFlags = entry.headerFlags;
    contacts.push_back(event);
}

void Scene::reportEvents()
{
    // Without a callback the events are not kept for later: the next step's collectEvents clears
    // them.
    if (!mEventCallback)
        return;
    for (int i = 0; i < mContactEvents.size(); ++i)
    {
        ContactEvent& event = mContactEvents[i];
        // Addresses are filled in only now, when mContactPoints no longer grows and cannot move.
        event.pair.contactPoints = event.pair.contactCount ? &mContactPoints[int(event.pointStart)] : nullptr;
    }
    btAlignedObjectArray<PxContactPair> pairs;
    // Neighbouring events with the same actors and header flags share one onContact call. Events
    // for AB, AB, AC, AB make three calls, because only runs are joined and nothing is sorted.
    for (int i = 0; i < mContactEvents.size();)
    {
        const ContactEvent& first = mContactEvents[i];
        PxContactPairHeader header;
        header.actors[0] = first.actors[0];
        header.actors[1] = first.actors[1];
        header.flags = first.headerFlags;
        pairs.resize(0);
        int j = i;
        while (j < mContactEvents.size() && mContactEvents[j].actors[0] == first.actors[0] &&
               mContactEvents[j].actors[1] == first.actors[1] && mContactEvents[j].headerFlags == first.headerFlags)
            pairs.push_back(mContactEvents[j++].pair);
        // The list is never empty here: the event at i always matches itself, which also moves i
        // forward.
        mEventCallback->onContact(header, &pairs[0], PxU32(pairs.size()));
        i = j;
    }
    // Trigger events go out in a single call after all contacts, and not at all when there are
    // none.
    if (mTriggerEvents.size())
        mEventCallback->onTrigger(&mTriggerEvents[0], PxU32(mTriggerEvents.size()));
}
} // namespace kit

// Defaults follow the size and speed of the caller's units: a speed of 10 gives a bounce threshold
// of 2, and a length of 1 gives a friction offset of 0.04. There is no gravity until the caller
// sets it.
PxSceneDesc::PxSceneDesc(const PxTolerancesScale& scale)
    : gravity(0, 0, 0), bounceThresholdVelocity(0.2f * scale.speed), frictionOffsetThreshold(0.04f * scale.length),
      contactCorrelationDistance(0.025f * scale.length), meshContactMargin(0.01f * scale.length)
{
    sanityBounds.minimum = PxVec3(-8.507059e37f);
    sanityBounds.maximum = PxVec3(8.507059e37f);
}

// The shader and the dispatcher have to be set by the caller. A bounce threshold of zero is valid,
// a negative one is not.
bool PxSceneDesc::isValid() const
{
    return filterShader && cpuDispatcher && gravity.isFinite() && kit::IsFinite(bounceThresholdVelocity) &&
           bounceThresholdVelocity >= 0;
}

// Copies no more than the buffer holds: 5 contacts and room for 3 give 3, and the return value
// tells how many were written. With a count of zero the points are not touched, so they may be
// null.
PxU32 PxContactPair::extractContacts(PxContactPairPoint* userBuffer, PxU32 bufferSize) const
{
    const PxU32 count = contactCount < bufferSize ? contactCount : bufferSize;
    for (PxU32 i = 0; i < count; ++i)
        userBuffer[i] = contactPoints[i];
    return count;
}

namespace kit
{
// An invalid description gives null and leaves the count alone. The count is lowered again in
// Scene::release, so a scene must be let go through that call.
PxScene* Physics::createScene(const PxSceneDesc& desc)
{
    if (!desc.isValid())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxPhysics::createScene: invalid description (filter shader and dispatcher "
                                         "are required)");
        return nullptr;
    }
    ++mSceneCount;
    return New<Scene>(desc);
}
} // namespace kit
} // namespace physx
