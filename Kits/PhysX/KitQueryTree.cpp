/*
 * Finds the shapes a ray or a box may meet by walking two Bullet trees of shape bounds. Changes to
 * an actor only list it through markDirty; a gather first calls refresh, which updates the listed
 * actors' leaves under the exclusive lock, and then walks the selected trees under the shared
 * lock. The lists a query fills come from a pool with a mutex of its own. A shape's leaf is looked
 * up in the tree its actor's mDynamic selects, so that flag must not change while the leaf exists.
 */
#include "Kits/PhysX/KitQueryTree.h"

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>

#include <algorithm>

namespace physx
{
namespace kit
{
namespace
{
bool s_WalkEveryActor = false;

// Needs a shape with a collision shape, which WantsLeaf checks first. The bounds are taken at the
// actor's pose times the shape's local pose, with no margin added here.
btDbvtVolume ShapeVolume(const ActorCore& actor, const Shape& shape)
{
    btVector3 bmin, bmax;
    shape.mCollisionShape->getAabb(ToBt(actor.mPose * shape.mLocalPose), bmin, bmax);
    return btDbvtVolume::FromMM(bmin, bmax);
}

bool WantsLeaf(const Shape& shape)
{
    return (shape.mFlags & PxShapeFlag::eSCENE_QUERY_SHAPE) && shape.mCollisionShape;
}

int TreeOf(const ActorCore& actor)
{
    return actor.mDynamic ? 1 : 0;
}

bool TreeSelected(PxQueryFlags flags, int tree)
{
    return (flags & (tree == 1 ? PxQueryFlag::eDYNAMIC : PxQueryFlag::eSTATIC)) != 0;
}
} // namespace

// A fixed part plus a share of the diagonal: a diagonal of 10 gives 0.001 + 0.001 = 0.002. A
// larger box never gets a smaller pad, so a tree node is grown at least as much as the leaves
// inside it.
double BoundsPad(const btVector3& bmin, const btVector3& bmax)
{
    return 1e-3 + 1e-4 * double((bmax - bmin).length());
}

// Narrows [0, distance] by the two planes of each axis in turn. From x = -1 along +x over 10, a
// box from 0 to 2 with no pad gives a = 1 and b = 3, so [1, 3] remains.
bool ClipRay(const btVector3& bmin, const btVector3& bmax, double pad, const PxVec3& origin, const PxVec3& dir,
             double distance, double& t0, double& t1)
{
    t0 = 0;
    t1 = distance;
    for (int axis = 0; axis < 3; ++axis)
    {
        const double lo = double(bmin[axis]) - pad, hi = double(bmax[axis]) + pad;
        const double o = origin[axis], d = dir[axis];
        // A ray parallel to the planes cannot be divided by d: an origin exactly on a plane would
        // give 0 / 0. It is either between them for its whole length or misses.
        if (d == 0)
        {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        double a = (lo - o) / d, b = (hi - o) / d;
        // Along a negative direction the ray reaches the high plane first.
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1)
            return false;
    }
    return true;
}

void SetQueriesWalkEveryActor(bool on)
{
    s_WalkEveryActor = on;
}

bool QueriesWalkEveryActor()
{
    return s_WalkEveryActor;
}

QueryTree::QueryTree()
{
    mTrees[0] = New<btDbvt>();
    mTrees[1] = New<btDbvt>();
}

QueryTree::~QueryTree()
{
    // Only lists back in the pool are freed here, so every query must have released its own before
    // the tree goes.
    Delete(mTrees[0]);
    Delete(mTrees[1]);
    while (mFreeScratch)
    {
        QueryScratch* next = mFreeScratch->next;
        Delete(mFreeScratch);
        mFreeScratch = next;
    }
}

// The lock covers only the pool; a new list is allocated after it is let go. The stack is not
// emptied here because gather does so before each tree.
QueryScratch& QueryTree::acquireScratch()
{
    QueryScratch* scratch = nullptr;
    {
        std::lock_guard<std::mutex> lock(mScratchLock);
        if (mFreeScratch)
        {
            scratch = mFreeScratch;
            mFreeScratch = scratch->next;
        }
        else
        {
            ++mScratchCount;
        }
    }
    if (!scratch)
        scratch = New<QueryScratch>();
    scratch->next = nullptr;
    scratch->shapes.resize(0);
    scratch->candidates.resize(0);
    return *scratch;
}

void QueryTree::releaseScratch(QueryScratch& scratch)
{
    std::lock_guard<std::mutex> lock(mScratchLock);
    scratch.next = mFreeScratch;
    mFreeScratch = &scratch;
}

int QueryTree::scratchCount() const
{
    std::lock_guard<std::mutex> lock(mScratchLock);
    return mScratchCount;
}

// The flag keeps an actor from being listed twice, however often it changes between two queries.
void QueryTree::markDirty(ActorCore& actor)
{
    if (actor.mQueryDirty)
        return;
    actor.mQueryDirty = true;
    mDirty.push_back(&actor);
    mDirtyCount.store(mDirty.size(), std::memory_order_release);
}

void QueryTree::removeActor(ActorCore& actor)
{
    for (int i = 0; i < actor.mShapes.size(); ++i)
        removeShape(*actor.mShapes[i]);
    if (actor.mQueryDirty)
    {
        mDirty.remove(&actor);
        mDirtyCount.store(mDirty.size(), std::memory_order_release);
        actor.mQueryDirty = false;
    }
}

void QueryTree::removeShape(Shape& shape)
{
    if (!shape.mQueryLeaf)
        return;
    mTrees[TreeOf(shape.mActor)]->remove(shape.mQueryLeaf);
    shape.mQueryLeaf = nullptr;
}

void QueryTree::refreshActor(ActorCore& actor)
{
    btDbvt& tree = *mTrees[TreeOf(actor)];
    for (int i = 0; i < actor.mShapes.size(); ++i)
    {
        Shape& shape = *actor.mShapes[i];
        if (!WantsLeaf(shape))
        {
            removeShape(shape);
            continue;
        }
        btDbvtVolume volume = ShapeVolume(actor, shape);
        if (!shape.mQueryLeaf)
        {
            shape.mQueryLeaf = tree.insert(volume, &shape);
            ++mInserted[TreeOf(actor)];
        }
        else if (actor.mDynamic)
        {
            // Moving shapes get room to move before their leaf must move in the tree.
            tree.update(shape.mQueryLeaf, volume, btScalar(0.05) * (volume.Maxs() - volume.Mins()).length());
        }
        else if (NotEqual(shape.mQueryLeaf->volume, volume))
        {
            tree.update(shape.mQueryLeaf, volume);
        }
    }
}

// Checks twice: the atomic count lets queries with nothing to update skip the exclusive lock, and
// the list itself is read again once the lock is held.
void QueryTree::refresh()
{
    if (mDirtyCount.load(std::memory_order_acquire) == 0)
        return;
    std::unique_lock<std::shared_mutex> lock(mTreeLock);
    // Another query may have brought the leaves up to date while this one waited.
    if (mDirty.size() == 0)
        return;
    for (int i = 0; i < mDirty.size(); ++i)
    {
        mDirty[i]->mQueryDirty = false;
        refreshActor(*mDirty[i]);
    }
    mDirty.resize(0);
    mDirtyCount.store(0, std::memory_order_release);
    for (int t = 0; t < 2; ++t)
    {
        // A tree grown leaf by leaf (a scene being built) is rebuilt whole once it has grown by
        // a good part; moves are evened out a little at every refresh.
        if (mInserted[t] > 16 && mInserted[t] * 4 > mTrees[t]->m_leaves)
        {
            // With 17 new leaves a tree of 60 is rebuilt (68 > 60), while one of 100 waits for
            // more (68 < 100).
            mTrees[t]->optimizeTopDown();
            mInserted[t] = 0;
        }
        else if (t == 1)
        {
            mTrees[t]->optimizeIncremental(1);
        }
    }
}

// The refresh must finish before the shared lock is taken, since it may need the same mutex
// exclusively. Child 0 is pushed last and so visited first.
template <class Meets> void QueryTree::gather(PxQueryFlags flags, Meets meets, QueryScratch& scratch)
{
    refresh();
    std::shared_lock<std::shared_mutex> lock(mTreeLock);
    btAlignedObjectArray<Shape*>& out = scratch.shapes;
    btAlignedObjectArray<const btDbvtNode*>& stack = scratch.stack;
    for (int t = 0; t < 2; ++t)
    {
        if (!TreeSelected(flags, t) || !mTrees[t]->m_root)
            continue;
        stack.resize(0);
        stack.push_back(mTrees[t]->m_root);
        while (stack.size())
        {
            const btDbvtNode* node = stack[stack.size() - 1];
            stack.pop_back();
            if (!meets(node->volume))
                continue;
            if (node->isleaf())
            {
                out.push_back(static_cast<Shape*>(node->data));
                continue;
            }
            stack.push_back(node->childs[1]);
            stack.push_back(node->childs[0]);
        }
    }
}

void QueryTree::gatherRay(PxQueryFlags flags, const PxVec3& origin, const PxVec3& dir, double distance,
                          QueryScratch& scratch)
{
    gather(
        flags,
        [&](const btDbvtVolume& volume)
        {
            double t0, t1;
            // A node grown as much as the shapes inside it are.
            return ClipRay(volume.Mins(), volume.Maxs(), BoundsPad(volume.Mins(), volume.Maxs()), origin, dir, distance,
                           t0, t1);
        },
        scratch);
}

void QueryTree::gatherBox(PxQueryFlags flags, const btVector3& boxMin, const btVector3& boxMax, QueryScratch& scratch)
{
    const btDbvtVolume box = btDbvtVolume::FromMM(boxMin, boxMax);
    gather(
        flags, [&box](const btDbvtVolume& volume) { return Intersect(volume, box); }, scratch);
}

int QueryTree::leafCount() const
{
    return mTrees[0]->m_leaves + mTrees[1]->m_leaves;
}
} // namespace kit
} // namespace physx
