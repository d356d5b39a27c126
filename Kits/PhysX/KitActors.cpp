/*
 * Carries out PhysX static and dynamic rigid actors on Bullet collision objects and rigid bodies.
 * Changes to an actor's shapes mark it dirty, and rebuildCollision later gathers its simulation
 * shapes into one Bullet shape and gives each trigger shape an object of its own. A dynamic body
 * lives in its mass frame, so poses pass through mCMassLocalPose on the way in and out. Around a
 * step the order is prepareStep, the simulation, stagePose, then publishPose. Baked hulls are
 * shared between actors through a reference-counted table in the Physics object, which also counts
 * shapes and actors.
 */
#include "Kits/PhysX/KitHullShape.h"
#include "Kits/PhysX/KitInternal.h"
#include "Kits/PhysX/KitScene.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace physx
{
namespace kit
{
namespace
{
// A mass of zero means contacts cannot move the body; the simulation library would make such a
// body static, so it gets a mass no contact can move instead.
const btScalar kImmovableMass = 1e30f;

// The absolute value of w is compared because q and -q are the same rotation. The limits pass an
// offset under a millionth of a unit and a turn under about a thousandth of a radian.
bool NearIdentity(const btTransform& t)
{
    const btQuaternion q = t.getRotation();
    return t.getOrigin().length2() < 1e-12f && std::fabs(std::fabs(q.w()) - 1.0f) < 1e-7f;
}

// Finds or makes a hull with the child pose already applied to its points, so that a single
// off-centre hull needs no compound around it. The shape must be a convex mesh, since its
// collision shape is cast to KitHullShape unchecked. Each call takes one reference, to be given
// back through ReleaseBakedHull.
BakedHull* AcquireBakedHull(const Shape& shape, const btTransform& child)
{
    Physics& physics = *GetPhysics();
    BakedHullKey key;
    key.mesh = shape.mGeometry.convex.convexMesh;
    const PxMeshScale& scale = shape.mGeometry.convex.scale;
    const btQuaternion q = child.getRotation();
    // The key is the mesh plus 14 floats: 3 of scale, 4 of scale rotation, 4 of child rotation and
    // 3 of child position. Whatever else changes the baked points would have to join it, or two
    // different hulls would share one entry.
    const float values[14] = {scale.scale.x,
                              scale.scale.y,
                              scale.scale.z,
                              scale.rotation.x,
                              scale.rotation.y,
                              scale.rotation.z,
                              scale.rotation.w,
                              q.x(),
                              q.y(),
                              q.z(),
                              q.w(),
                              child.getOrigin().x(),
                              child.getOrigin().y(),
                              child.getOrigin().z()};
    std::memcpy(key.values, values, sizeof(values));
    if (BakedHull** found = physics.mBakedHulls.find(key))
    {
        ++(*found)->references;
        return *found;
    }
    const KitHullShape& source = *static_cast<KitHullShape*>(shape.mCollisionShape);
    KitHullShape* baked = New<KitHullShape>();
    // Passing false puts off the bounds update that Bullet would otherwise do for each added
    // point; recalcLocalAabb does it once at the end.
    for (int i = 0; i < source.getNumPoints(); ++i)
        baked->addPoint(child * source.getUnscaledPoints()[i], false);
    baked->copyFaces(source);
    // The margin is set before the bounds are worked out because Bullet's cached box includes it.
    baked->setMargin(source.getMargin());
    baked->recalcLocalAabb();
    BakedHull* entry = New<BakedHull>();
    entry->key = key;
    entry->shape = baked;
    entry->references = 1;
    physics.mBakedHulls.insert(key, entry);
    return entry;
}

// Gives back one reference and nulls the caller's pointer, so a second call through the same
// pointer does nothing. Null is accepted.
void ReleaseBakedHull(BakedHull*& entry)
{
    if (!entry)
        return;
    if (--entry->references == 0)
    {
        // The table entry goes first, because the key used to find it lives inside the entry
        // deleted below.
        GetPhysics()->mBakedHulls.remove(entry->key);
        Delete(entry->shape);
        Delete(entry);
    }
    entry = nullptr;
}

// The compound of the shapes at the given transforms (null when one shape serves as it is, or,
// for a single hull off the frame, when a shared hull with the pose baked in serves).
btCollisionShape* BuildActorShape(const btAlignedObjectArray<Shape*>& shapes, const btTransform& frameInverse,
                                  bool dynamic, btCollisionShape*& use, BakedHull*& baked)
{
    // Two results with different owners: use is the shape the Bullet object gets, and the return
    // value is the compound the caller must delete later. When use is an actor shape's own
    // collision shape or a baked hull, the return value is null so that nobody deletes a shape
    // that belongs elsewhere.
    use = nullptr;
    baked = nullptr;
    if (shapes.size() == 0)
    {
        // Without simulation shapes a static object gets no shape at all, while a dynamic body
        // gets an empty compound and so still has a shape to point at.
        if (!dynamic)
            return nullptr;
        btCompoundShape* empty = New<btCompoundShape>(false, 0);
        use = empty;
        return empty;
    }
    if (shapes.size() == 1)
    {
        const btTransform child = frameInverse * ToBt(shapes[0]->mLocalPose);
        if (NearIdentity(child))
        {
            use = shapes[0]->mCollisionShape;
            return nullptr;
        }
        if (shapes[0]->mGeometry.type == PxGeometryType::eCONVEXMESH)
        {
            baked = AcquireBakedHull(*shapes[0], child);
            use = baked->shape;
            return nullptr;
        }
    }
    // Above 8 children the compound keeps a bounding-volume tree to search them: 8 shapes are
    // tested one after another, 9 get the tree. The compound does not own its children, so they
    // must outlive it.
    btCompoundShape* compound = New<btCompoundShape>(shapes.size() > 8, shapes.size());
    for (int i = 0; i < shapes.size(); ++i)
        compound->addChildShape(frameInverse * ToBt(shapes[i]->mLocalPose), shapes[i]->mCollisionShape);
    use = compound;
    return compound;
}

// Refills the list from scratch, so repeated calls add no duplicates. Shapes without a collision
// shape are left out, which lets BuildActorShape use the pointers unchecked.
void GatherSimulationShapes(ActorCore& actor)
{
    actor.mSimulationShapes.resize(0);
    for (int i = 0; i < actor.mShapes.size(); ++i)
        if (actor.mShapes[i]->isSimulation() && actor.mShapes[i]->mCollisionShape)
            actor.mSimulationShapes.push_back(actor.mShapes[i]);
}

// Brings the trigger objects in line with the shapes' present flags: made where missing, reused
// where present and deleted where the shape is no trigger any more. It also works out
// mHasTriggers, on which syncTriggerTransforms relies to return early.
void UpdateTriggerObjects(ActorCore& actor)
{
    actor.mHasTriggers = false;
    for (int i = 0; i < actor.mShapes.size(); ++i)
    {
        Shape& shape = *actor.mShapes[i];
        actor.mHasTriggers |= shape.isTrigger();
        if (!shape.isTrigger())
        {
            Delete(shape.mTriggerObject);
            shape.mTriggerObject = nullptr;
            continue;
        }
        if (!shape.mTriggerObject)
            shape.mTriggerObject = New<btCollisionObject>();
        btCollisionObject& object = *shape.mTriggerObject;
        object.setCollisionShape(shape.mCollisionShape);
        object.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
        // A trigger's user pointer is its Shape, while an actor's main object stores its
        // ActorCore. The user index tells the two apart and has to be read before the pointer is
        // cast.
        object.setUserPointer(&shape);
        object.setUserIndex(kObjectTrigger);
        object.setWorldTransform(ToBt(actor.mPose * shape.mLocalPose));
        // Bullet skips a pair when both objects are inactive. Triggers on dynamic actors stay
        // active, so they are still tested against sleeping bodies; those on static actors count
        // as asleep.
        object.forceActivationState(actor.mDynamic ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
    }
}
} // namespace

// Guards the calls that change an actor: Bullet's state must not be altered in the middle of a
// step. An actor outside a scene, or a null one, passes; a refusal is logged under the operation's
// name.
bool CheckWritable(const ActorCore* actor, const char* operation)
{
    if (actor && actor->mScene && actor->mScene->mSimulating)
    {
        PX_KIT_ERROR(eINVALID_OPERATION, "%s: not allowed while the scene simulates", operation);
        return false;
    }
    return true;
}

// The derived constructors pass themselves as self before they are fully built, so the reference
// may be stored here but not used.
ActorCore::ActorCore(PxRigidActor& self, bool dynamic) : mSelf(self), mDynamic(dynamic) {}

ActorCore::~ActorCore() {}

// Everything is checked before anything is allocated, so a refused call leaves the actor and the
// shape count unchanged. The new shape has no effect on the Bullet object until the collision is
// rebuilt.
PxShape* ActorCore::createShapeImpl(const PxGeometry& geometry, const PxMaterial& material, PxShapeFlags flags)
{
    if (!CheckWritable(this, "PxRigidActor::createShape"))
        return nullptr;
    GeometryHolder holder;
    if (!holder.set(geometry))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidActor::createShape: invalid geometry");
        return nullptr;
    }
    // A trigger may not also be a simulation shape, nor may it be a triangle mesh or height field.
    if ((flags & PxShapeFlag::eTRIGGER_SHAPE) &&
        ((flags & PxShapeFlag::eSIMULATION_SHAPE) || holder.type == PxGeometryType::eTRIANGLEMESH ||
         holder.type == PxGeometryType::eHEIGHTFIELD))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidActor::createShape: invalid trigger flags");
        return nullptr;
    }
    Physics* physics = GetPhysics();
    // The limit applies to the shapes of all actors together, as the count is kept in the shared
    // Physics object.
    if (physics->mShapeCount >= kPxMaxShapeCount)
    {
        PX_KIT_ERROR(eOUT_OF_MEMORY, "PxRigidActor::createShape: the limit of %u shapes is reached", kPxMaxShapeCount);
        return nullptr;
    }
    Shape* shape = New<Shape>(*this, holder, const_cast<Material&>(static_cast<const Material&>(material)), flags);
    ++physics->mShapeCount;
    mShapes.push_back(shape);
    markCollisionDirty();
    return shape;
}

// The order matters throughout: the actor leaves the world while its Bullet objects are still
// whole, the shape leaves the list, the collision is rebuilt without it, and then the shape is
// deleted.
void ActorCore::detachShapeImpl(PxShape& pxShape, bool wakeOnLostTouch)
{
    if (!CheckWritable(this, "PxRigidActor::detachShape"))
        return;
    Shape* shape = static_cast<Shape*>(&pxShape);
    const int index = mShapes.findLinearSearch(shape);
    // findLinearSearch answers the array's size when it finds nothing.
    if (index >= mShapes.size())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidActor::detachShape: the shape is not the actor's");
    if (mScene)
    {
        mScene->removeFromWorld(*this, wakeOnLostTouch);
        mScene->onShapeRemoved(*shape, false);
        mScene->queryTree().removeShape(*shape);
    }
    // Closes the gap by shifting, which keeps the remaining shapes in order: taking B out of A, B,
    // C gives A, C, C, and pop_back drops the last one. Swapping with the end would change the
    // order getShapesImpl reports.
    for (int i = index; i + 1 < mShapes.size(); ++i)
        mShapes[i] = mShapes[i + 1];
    mShapes.pop_back();
    Delete(shape->mTriggerObject);
    shape->mTriggerObject = nullptr;
    // The actor's compound may still point at the shape's collision shape: rebuild it first.
    GatherSimulationShapes(*this);
    rebuildCollision();
    Delete(shape);
    --GetPhysics()->mShapeCount;
    // The rebuild has just cleared the dirty flag, but the actor was taken out of the world above.
    // Marking it again lists it with the scene, so that its objects are put back before the next
    // step.
    markCollisionDirty();
}

// Copies at most size pointers beginning at index start and answers how many were written. With 5
// shapes, start 3 and size 4 it writes 2; a start past the end writes none.
PxU32 ActorCore::getShapesImpl(PxShape** buffer, PxU32 size, PxU32 start) const
{
    PxU32 written = 0;
    for (PxU32 i = start; i < PxU32(mShapes.size()) && written < size; ++i)
        buffer[written++] = mShapes[int(i)];
    return written;
}

// Both release methods call this after the actor has left its scene, since the trigger objects are
// deleted without being taken out of any world. The simulation list is emptied first because it
// points at the same shapes.
void ActorCore::releaseShapes()
{
    mSimulationShapes.resize(0);
    for (int i = 0; i < mShapes.size(); ++i)
    {
        Delete(mShapes[i]->mTriggerObject);
        Delete(mShapes[i]);
        --GetPhysics()->mShapeCount;
    }
    mShapes.resize(0);
}

void ActorCore::markQueryDirty()
{
    if (mScene)
        mScene->queryTree().markDirty(*this);
}

// Records that a rebuild is due without doing it, so several shape changes between steps cost one
// rebuild. Filter and query data are marked on each call, even when the collision is already
// dirty.
void ActorCore::markCollisionDirty()
{
    markFilterDirty();
    markQueryDirty();
    if (!mCollisionDirty)
    {
        mCollisionDirty = true;
        // A rebuild outside the step clears the flag but leaves the actor listed; list it once,
        // so that taking it out of the scene leaves no entry behind to a freed actor.
        if (mScene && mScene->mDirtyActors.findLinearSearch(this) == mScene->mDirtyActors.size())
            mScene->mDirtyActors.push_back(this);
    }
}

// Trigger objects are placed by the actor's pose and the shape's local pose alone; the mass frame
// plays no part. It must run after each change of mPose, or the triggers stay behind.
void ActorCore::syncTriggerTransforms()
{
    if (!mHasTriggers)
        return;
    for (int i = 0; i < mShapes.size(); ++i)
        if (mShapes[i]->mTriggerObject)
            mShapes[i]->mTriggerObject->setWorldTransform(ToBt(mPose * mShapes[i]->mLocalPose));
}

void ActorCore::updateWorldBounds()
{
    // Changed shapes are rebuilt (and their objects put in the world anew) before the next
    // step; until then the objects may hold shapes that are gone.
    if (!mScene || mCollisionDirty)
        return;
    mScene->updateBounds(*mObject);
    for (int i = 0; i < mShapes.size(); ++i)
        if (mShapes[i]->mTriggerObject)
            mScene->updateBounds(*mShapes[i]->mTriggerObject);
}

// The cast to RigidDynamic is valid because mDynamic is tested first.
bool ActorCore::isKinematic() const
{
    return mDynamic && (static_cast<const RigidDynamic&>(*this).mBodyFlags & PxRigidBodyFlag::eKINEMATIC);
}

// Static actors count as asleep.
bool ActorCore::isAsleep() const
{
    return !mDynamic || static_cast<const RigidDynamic&>(*this).isSleeping();
}

// Static actors.

RigidStatic::RigidStatic(const PxTransform& pose) : ActorCore(*this, false)
{
    mPose = PxTransform(pose.p, pose.q.getNormalized());
    mObject = New<btCollisionObject>();
    // The cast to ActorCore comes before the pointer turns into void*. With several base classes
    // the address of the whole object may differ from that of its ActorCore part, and whoever
    // reads the pointer back must cast to the same type.
    mObject->setUserPointer(static_cast<ActorCore*>(this));
    mObject->setUserIndex(kObjectMain);
    mObject->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
}

RigidStatic::~RigidStatic()
{
    // The object goes before the shapes it points at. The built compound belongs to this actor
    // alone, while the baked hull may serve others and merely loses a reference.
    Delete(mObject);
    Delete(mBuiltShape);
    ReleaseBakedHull(mBakedHull);
}

// The actor deletes itself at the end, so no pointer to it may be used after a successful call.
// While the scene simulates the call is refused and the actor lives on.
void RigidStatic::release()
{
    if (!CheckWritable(this, "PxRigidActor::release"))
        return;
    if (mScene)
        mScene->removeActorCore(*this, true);
    releaseShapes();
    --GetPhysics()->mActorCount;
    Delete(this);
}

PxScene* RigidStatic::getScene() const
{
    return mScene;
}

// The autowake argument is ignored, as a static actor has nothing to wake. The transforms are set
// before updateWorldBounds, which works from them.
void RigidStatic::setGlobalPose(const PxTransform& pose, bool)
{
    if (!CheckWritable(this, "PxRigidActor::setGlobalPose"))
        return;
    if (!pose.isValid())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidActor::setGlobalPose: invalid pose");
    mPose = PxTransform(pose.p, pose.q.getNormalized());
    mObject->setWorldTransform(objectTransform());
    syncTriggerTransforms();
    updateWorldBounds();
    markQueryDirty();
}

void RigidStatic::setActorFlag(PxActorFlag::Enum flag, bool value)
{
    mActorFlags = value ? PxActorFlags(mActorFlags | flag) : PxActorFlags(mActorFlags & ~flag);
}

// The shapes are placed in the actor's own frame, hence the identity transform; a static actor has
// no mass frame.
void RigidStatic::rebuildCollision()
{
    GatherSimulationShapes(*this);
    btCollisionShape* use = nullptr;
    BakedHull* baked = nullptr;
    btCollisionShape* built = BuildActorShape(mSimulationShapes, btTransform::getIdentity(), false, use, baked);
    mObject->setCollisionShape(use);
    // The old shapes go after the object points at the new one. The new hull was also acquired
    // before the old one is released: if both are the same entry, its count goes from 1 to 2 and
    // back to 1 instead of reaching 0 and freeing the hull in use.
    Delete(mBuiltShape);
    ReleaseBakedHull(mBakedHull);
    mBuiltShape = built;
    mBakedHull = baked;
    mObject->setWorldTransform(objectTransform());
    mObject->forceActivationState(ISLAND_SLEEPING);
    UpdateTriggerObjects(*this);
    mCollisionDirty = false;
}

// Dynamic actors.

RigidDynamic::RigidDynamic(const PxTransform& pose) : ActorCore(*this, true)
{
    mPose = PxTransform(pose.p, pose.q.getNormalized());
    // The body starts with mass 1, unit inertia, no shape and no motion state, so its transforms
    // are read and written on the body directly.
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, nullptr, btVector3(1, 1, 1));
    info.m_friction = 0.5f;
    btRigidBody* body = New<btRigidBody>(info);
    mBody = body;
    mObject = body;
    body->setUserPointer(static_cast<ActorCore*>(this));
    body->setUserIndex(kObjectMain);
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    // Bullet's own damping is off because prepareStep applies the actor's damping; leaving both on
    // would slow the body twice.
    body->setDamping(0, 0);
    body->setWorldTransform(objectTransform());
    body->setInterpolationWorldTransform(objectTransform());
    // Turns the energy threshold into a speed, as setSleepThreshold does: 0.005 gives sqrt(0.01) =
    // 0.1, used for both linear and angular speed.
    const btScalar threshold = std::sqrt(2.0f * mSleepThreshold);
    body->setSleepingThresholds(threshold, threshold);
    // There are no shapes yet, so this gives the body the empty compound.
    rebuildCollision();
}

RigidDynamic::~RigidDynamic()
{
    Delete(mBody);
    Delete(mBuiltShape);
    ReleaseBakedHull(mBakedHull);
}

void RigidDynamic::release()
{
    if (!CheckWritable(this, "PxRigidActor::release"))
        return;
    if (mScene)
        mScene->removeActorCore(*this, true);
    // Lets go of the shape before releaseShapes frees it, so the body does not hold a dangling
    // pointer until it is deleted.
    mBody->setCollisionShape(nullptr);
    releaseShapes();
    --GetPhysics()->mActorCount;
    Delete(this);
}

PxScene* RigidDynamic::getScene() const
{
    return mScene;
}

// Both transforms are set together because Bullet keeps the interpolation transform apart; a stale
// one would still describe the old place. Waking applies only in a scene.
void RigidDynamic::setGlobalPose(const PxTransform& pose, bool autowake)
{
    if (!CheckWritable(this, "PxRigidActor::setGlobalPose"))
        return;
    if (!pose.isValid())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidActor::setGlobalPose: invalid pose");
    mPose = PxTransform(pose.p, pose.q.getNormalized());
    mBody->setWorldTransform(objectTransform());
    mBody->setInterpolationWorldTransform(objectTransform());
    syncTriggerTransforms();
    updateWorldBounds();
    markQueryDirty();
    if (autowake && mScene)
        wakeUp();
}

void RigidDynamic::setActorFlag(PxActorFlag::Enum flag, bool value)
{
    if (!CheckWritable(this, "PxRigidActor::setActorFlag"))
        return;
    mActorFlags = value ? PxActorFlags(mActorFlags | flag) : PxActorFlags(mActorFlags & ~flag);
    if (flag == PxActorFlag::eDISABLE_GRAVITY)
    {
        if (value)
        {
            // The flag keeps the Bullet world from giving the body its gravity, and the zero
            // vector clears what it was given before. Both are needed.
            mBody->setFlags(mBody->getFlags() | BT_DISABLE_WORLD_GRAVITY);
            mBody->setGravity(btVector3(0, 0, 0));
        }
        else
        {
            mBody->setFlags(mBody->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
            // Outside a scene there is no gravity to restore, so the body's value is left as it
            // is.
            if (mScene)
                mBody->setGravity(ToBt(mScene->getGravity()));
        }
    }
}

void RigidDynamic::rebuildCollision()
{
    GatherSimulationShapes(*this);
    btCollisionShape* use = nullptr;
    BakedHull* baked = nullptr;
    // The body's origin is the centre of mass, so shapes are placed relative to that. With the
    // centre at (0, 1, 0), a shape at the actor's origin becomes a child at (0, -1, 0).
    const btTransform frameInverse = ToBt(mCMassLocalPose).inverse();
    btCollisionShape* built = BuildActorShape(mSimulationShapes, frameInverse, true, use, baked);
    // As for static actors, the new shape is in place before the old ones are given up.
    mBody->setCollisionShape(use);
    Delete(mBuiltShape);
    ReleaseBakedHull(mBakedHull);
    mBuiltShape = built;
    mBakedHull = baked;
    mBody->setWorldTransform(objectTransform());
    mBody->setInterpolationWorldTransform(objectTransform());
    UpdateTriggerObjects(*this);
    mCollisionDirty = false;
}

// Passes mMass and mInertia to the body, and has to run after either changes. An inertia component
// of zero makes Bullet use an inverse of zero, so torque cannot turn the body about that axis.
void RigidDynamic::applyMassProperties()
{
    btRigidBody* body = mBody;
    // With the mass of 1e30 that stands in for zero, an impulse of 1000 changes the speed by
    // 1e-27, which is nothing in practice.
    body->setMassProps(mMass > 0 ? mMass : kImmovableMass, ToBt(mInertia));
    if (mActorFlags & PxActorFlag::eDISABLE_GRAVITY)
        body->setGravity(btVector3(0, 0, 0));
    else if (mScene)
        body->setGravity(ToBt(mScene->getGravity()));
    body->updateInertiaTensor();
}

void RigidDynamic::setCMassLocalPose(const PxTransform& pose)
{
    if (!CheckWritable(this, "PxRigidBody::setCMassLocalPose"))
        return;
    if (!pose.isValid())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setCMassLocalPose: invalid pose");
    mCMassLocalPose = PxTransform(pose.p, pose.q.getNormalized());
    // The body's frame is the mass frame: the shapes move inside it, the actor stays put.
    mBody->setWorldTransform(objectTransform());
    mBody->setInterpolationWorldTransform(objectTransform());
    markCollisionDirty();
    // Outside a scene the actor is on no list of dirty actors, so the rebuild is done at once.
    if (!mScene)
        rebuildCollision();
    // The world-space inertia depends on the body's rotation, which the new mass frame may have
    // changed.
    mBody->updateInertiaTensor();
}

void RigidDynamic::setMass(PxReal mass)
{
    if (!CheckWritable(this, "PxRigidBody::setMass"))
        return;
    // Zero is allowed and means that contacts cannot move the body; NaN, infinity and negative
    // values are refused.
    if (!IsFinite(mass) || mass < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setMass: invalid mass %g", double(mass));
    mMass = mass;
    applyMassProperties();
}

void RigidDynamic::setMassSpaceInertiaTensor(const PxVec3& m)
{
    if (!CheckWritable(this, "PxRigidBody::setMassSpaceInertiaTensor"))
        return;
    if (!m.isFinite() || m.x < 0 || m.y < 0 || m.z < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setMassSpaceInertiaTensor: invalid tensor");
    mInertia = m;
    applyMassProperties();
}

void RigidDynamic::setLinearDamping(PxReal damping)
{
    if (!CheckWritable(this, "PxRigidBody::setLinearDamping"))
        return;
    if (!IsFinite(damping) || damping < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setLinearDamping: invalid damping");
    // Only stored here; prepareStep applies it to the velocity at each step.
    mLinearDamping = damping;
}

void RigidDynamic::setAngularDamping(PxReal damping)
{
    if (!CheckWritable(this, "PxRigidBody::setAngularDamping"))
        return;
    if (!IsFinite(damping) || damping < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setAngularDamping: invalid damping");
    mAngularDamping = damping;
}

PxVec3 RigidDynamic::getLinearVelocity() const
{
    return ToPx(mBody->getLinearVelocity());
}

void RigidDynamic::setLinearVelocity(const PxVec3& velocity, bool autowake)
{
    if (!CheckWritable(this, "PxRigidBody::setLinearVelocity"))
        return;
    if (!velocity.isFinite())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setLinearVelocity: invalid velocity");
    mBody->setLinearVelocity(ToBt(velocity));
    // A zero velocity does not wake the body, so stopping a sleeping one leaves it asleep.
    if (autowake && mScene && !velocity.isZero())
        wakeUp();
}

PxVec3 RigidDynamic::getAngularVelocity() const
{
    return ToPx(mBody->getAngularVelocity());
}

void RigidDynamic::setAngularVelocity(const PxVec3& velocity, bool autowake)
{
    if (!CheckWritable(this, "PxRigidBody::setAngularVelocity"))
        return;
    if (!velocity.isFinite())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setAngularVelocity: invalid velocity");
    mBody->setAngularVelocity(ToBt(velocity));
    if (autowake && mScene && !velocity.isZero())
        wakeUp();
}

void RigidDynamic::setMaxAngularVelocity(PxReal value)
{
    if (!CheckWritable(this, "PxRigidBody::setMaxAngularVelocity"))
        return;
    if (!IsFinite(value) || value < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setMaxAngularVelocity: invalid value");
    mMaxAngularVelocity = value;
}

void RigidDynamic::setMaxDepenetrationVelocity(PxReal value)
{
    if (!CheckWritable(this, "PxRigidBody::setMaxDepenetrationVelocity"))
        return;
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // Infinity passes.
    if (!(value > 0))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::setMaxDepenetrationVelocity: invalid value");
    mMaxDepenetrationVelocity = value;
}

void RigidDynamic::addForce(const PxVec3& force, PxForceMode::Enum mode, bool autowake)
{
    if (!CheckWritable(this, "PxRigidBody::addForce"))
        return;
    if (!force.isFinite())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::addForce: invalid force");
    // Kinematic bodies and actors outside a scene ignore forces without logging an error.
    if (!mScene || (mBodyFlags & PxRigidBodyFlag::eKINEMATIC))
        return;
    const btVector3 f = ToBt(force);
    switch (mode)
    {
    case PxForceMode::eFORCE:
        mBody->applyCentralForce(f);
        break;
    case PxForceMode::eACCELERATION:
        // The force that gives the wanted acceleration: a mass of 2 and an acceleration of 3 make
        // a force of 6. Forces gather until the step, whereas the impulse and velocity modes below
        // change the velocity at once.
        mBody->applyCentralForce(f * mMass);
        break;
    case PxForceMode::eIMPULSE:
        mBody->applyCentralImpulse(f);
        break;
    case PxForceMode::eVELOCITY_CHANGE:
        mBody->setLinearVelocity(mBody->getLinearVelocity() + f);
        break;
    }
    if (autowake)
        wakeUp();
}

void RigidDynamic::addTorque(const PxVec3& torque, PxForceMode::Enum mode, bool autowake)
{
    if (!CheckWritable(this, "PxRigidBody::addTorque"))
        return;
    if (!torque.isFinite())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBody::addTorque: invalid torque");
    if (!mScene || (mBodyFlags & PxRigidBodyFlag::eKINEMATIC))
        return;
    const btVector3 t = ToBt(torque);
    const btMatrix3x3 basis = mBody->getWorldTransform().getBasis();
    // The inertia is stored as a diagonal in the mass frame. Scaling the columns of the rotation
    // and multiplying by its transpose gives R * I * R^T, the tensor in world axes.
    const btMatrix3x3 inertiaWorld = basis.scaled(ToBt(mInertia)) * basis.transpose();
    switch (mode)
    {
    case PxForceMode::eFORCE:
        mBody->applyTorque(t);
        break;
    case PxForceMode::eACCELERATION:
        // Torque for a wanted angular acceleration: with inertia (2, 3, 4) and no rotation, (0, 0,
        // 5) needs a torque of (0, 0, 20).
        mBody->applyTorque(inertiaWorld * t);
        break;
    case PxForceMode::eIMPULSE:
        mBody->applyTorqueImpulse(t);
        break;
    case PxForceMode::eVELOCITY_CHANGE:
        mBody->setAngularVelocity(mBody->getAngularVelocity() + t);
        break;
    }
    if (autowake)
        wakeUp();
}

void RigidDynamic::clearForce()
{
    if (CheckWritable(this, "PxRigidBody::clearForce"))
        mBody->clearForces();
}

void RigidDynamic::setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value)
{
    if (!CheckWritable(this, "PxRigidBody::setRigidBodyFlag"))
        return;
    const PxRigidBodyFlags before = mBodyFlags;
    mBodyFlags = value ? PxRigidBodyFlags(mBodyFlags | flag) : PxRigidBodyFlags(mBodyFlags & ~flag);
    // Setting a flag to the value it already has must not stop a moving body or cause a rebuild.
    if (before == mBodyFlags)
        return;
    if (flag == PxRigidBodyFlag::eKINEMATIC)
    {
        int flags = mBody->getCollisionFlags();
        if (value)
        {
            mBody->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
            mBody->setLinearVelocity(btVector3(0, 0, 0));
            mBody->setAngularVelocity(btVector3(0, 0, 0));
            // A kinematic body is kept active for good, so that it goes on being stepped even
            // while no target moves it.
            mBody->forceActivationState(DISABLE_DEACTIVATION);
        }
        else
        {
            mBody->setCollisionFlags(flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
            // The state must be forced, because Bullet's plain setter will not leave
            // DISABLE_DEACTIVATION. The idle time starts again from zero, and a target not yet
            // reached is dropped.
            mBody->forceActivationState(ACTIVE_TAG);
            mBody->setDeactivationTime(0);
            mHasTarget = false;
        }
        // Which pairs exist depends on the kind of body: the world must see it anew.
        markCollisionDirty();
    }
    else if (flag == PxRigidBodyFlag::eENABLE_CCD)
    {
        btVector3 centre;
        btScalar radius = 0;
        if (mBody->getCollisionShape())
            mBody->getCollisionShape()->getBoundingSphere(centre, radius);
        // Both values come from the bounding sphere of the shape the body has now: a radius of 2
        // gives a motion threshold of 1 and a swept sphere of 0.4. Zero turns Bullet's continuous
        // detection off.
        mBody->setCcdMotionThreshold(value ? radius * 0.5f : 0);
        mBody->setCcdSweptSphereRadius(value ? radius * 0.2f : 0);
    }
}

void RigidDynamic::setKinematicTarget(const PxTransform& destination)
{
    if (!CheckWritable(this, "PxRigidDynamic::setKinematicTarget"))
        return;
    if (!destination.isValid())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidDynamic::setKinematicTarget: invalid pose");
    if (!(mBodyFlags & PxRigidBodyFlag::eKINEMATIC) || !mScene)
        return PX_KIT_ERROR(eINVALID_OPERATION,
                            "PxRigidDynamic::setKinematicTarget: only for kinematic bodies in a scene");
    // The actor does not move yet: prepareStep hands the target to the body and publishPose makes
    // it the actor's pose. A second call before the step replaces the first.
    mTarget = PxTransform(destination.p, destination.q.getNormalized());
    mHasTarget = true;
}

bool RigidDynamic::getKinematicTarget(PxTransform& target) const
{
    // Once a step has reached the target this answers false again, and the caller's variable is
    // left untouched.
    if (!mHasTarget || !(mBodyFlags & PxRigidBodyFlag::eKINEMATIC))
        return false;
    target = mTarget;
    return true;
}

bool RigidDynamic::isSleeping() const
{
    return mBody->getActivationState() == ISLAND_SLEEPING;
}

void RigidDynamic::wakeUp()
{
    // Kinematic bodies are held active already, and must keep the state setRigidBodyFlag gave
    // them.
    if (mBodyFlags & PxRigidBodyFlag::eKINEMATIC)
        return;
    mBody->activate(true);
}

void RigidDynamic::putToSleep()
{
    if (!CheckWritable(this, "PxRigidDynamic::putToSleep") || (mBodyFlags & PxRigidBodyFlag::eKINEMATIC))
        return;
    // Velocities and gathered forces are cleared so that the body does not resume its old motion
    // when something wakes it.
    mBody->setLinearVelocity(btVector3(0, 0, 0));
    mBody->setAngularVelocity(btVector3(0, 0, 0));
    mBody->clearForces();
    mBody->forceActivationState(ISLAND_SLEEPING);
}

void RigidDynamic::setSleepThreshold(PxReal threshold)
{
    if (!CheckWritable(this, "PxRigidDynamic::setSleepThreshold"))
        return;
    if (!IsFinite(threshold) || threshold < 0)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidDynamic::setSleepThreshold: invalid threshold");
    mSleepThreshold = threshold;
    // The threshold is a kinetic energy per unit mass, e = v^2 / 2.
    const btScalar speed = std::sqrt(2.0f * threshold);
    mBody->setSleepingThresholds(speed, speed);
}

void RigidDynamic::setSolverIterationCounts(PxU32 positionIters, PxU32 velocityIters)
{
    if (!CheckWritable(this, "PxRigidDynamic::setSolverIterationCounts"))
        return;
    if (positionIters < 1 || positionIters > 255 || velocityIters < 1 || velocityIters > 255)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidDynamic::setSolverIterationCounts: counts must be 1..255");
    mPositionIterations = positionIters;
    mVelocityIterations = velocityIters;
}

void RigidDynamic::getSolverIterationCounts(PxU32& positionIters, PxU32& velocityIters) const
{
    positionIters = mPositionIterations;
    velocityIters = mVelocityIterations;
}

// Must run before the world steps. It notes whether the body was active, which stagePose and
// publishPose need afterwards, and applies the damping and speed limit that Bullet is not asked to
// handle.
void RigidDynamic::prepareStep(PxReal dt)
{
    mActiveBeforeStep = mBody->isActive();
    if (mBodyFlags & PxRigidBodyFlag::eKINEMATIC)
    {
        // The world derives the body's velocity from these two transforms and leaves it at
        // the second one after the step.
        mBody->setInterpolationWorldTransform(objectTransform());
        mMovingToTarget = mHasTarget;
        if (mHasTarget)
            mBody->setWorldTransform(ToBt(mTarget * mCMassLocalPose));
        return;
    }
    if (!mBody->isActive())
        return;
    // Dividing by 1 + dt * damping cannot reverse the velocity, however large the damping. With dt
    // 0.02 and damping 0.5 the factor is 1 / 1.01, about 0.99.
    if (mLinearDamping > 0)
        mBody->setLinearVelocity(mBody->getLinearVelocity() * (1.0f / (1.0f + dt * mLinearDamping)));
    if (mAngularDamping > 0)
        mBody->setAngularVelocity(mBody->getAngularVelocity() * (1.0f / (1.0f + dt * mAngularDamping)));
    const btScalar speed = mBody->getAngularVelocity().length();
    // Scales the vector and so keeps the axis: a speed of 14 with a limit of 7 is halved. The test
    // for a speed above zero guards the division.
    if (speed > mMaxAngularVelocity && speed > 0)
        mBody->setAngularVelocity(mBody->getAngularVelocity() * (mMaxAngularVelocity / speed));
}

// Works out the actor's pose after the step but leaves mPose alone until publishPose. A body that
// was active before or is active now counts as moved, which includes one that fell asleep during
// this step.
void RigidDynamic::stagePose()
{
    if (!mActiveBeforeStep && !mBody->isActive())
        return;
    if (!mMovingToTarget)
    {
        const PxTransform body = ToPx(mBody->getWorldTransform());
        // Undoes the mass frame: an unrotated body at (0, 3, 0) whose centre of mass is at (0, 1,
        // 0) in the actor puts the actor at (0, 2, 0). Normalising keeps rounding errors from
        // growing step after step.
        const PxTransform pose = body * mCMassLocalPose.getInverse();
        mStagedPose = PxTransform(pose.p, pose.q.getNormalized());
    }
}

void RigidDynamic::publishPose()
{
    // A body asleep before and after the step has not moved (the island that wakes it moves it).
    if (!mActiveBeforeStep && !mBody->isActive())
        return;
    if (mMovingToTarget)
    {
        // The target itself is taken, not the body's transform, so the actor lands on exactly the
        // pose asked for. Clearing mHasTarget makes a target last for one step.
        mPose = mTarget;
        mHasTarget = false;
        mMovingToTarget = false;
    }
    else
    {
        // This relies on stagePose having run after the same step under the same activity test;
        // otherwise an older pose would be published.
        mPose = mStagedPose;
    }
    syncTriggerTransforms();
    markQueryDirty();
}
} // namespace kit
} // namespace physx
