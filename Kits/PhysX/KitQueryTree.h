#pragma once
// The scene's query broadphase: two bounding-box trees (Bullet's dynamic AABB tree), one over
// the scene-query shapes of static actors and one over those of dynamic actors, at the
// published poses, so that rays and overlaps look only at the shapes whose bounds they meet.
// An actor whose pose or shapes change is listed and its leaves are brought up to date at the
// next query, so a step that moves every body costs one flag each; taking an actor or a shape
// out of the scene removes its leaves at once, so the trees never hold a freed shape.
// Threads: the trees change only on the thread that changes the scene (actors, shapes, poses)
// and the step task never touches them. Queries may run on several threads at once while
// nobody changes the scene: the first query after a change brings the leaves up to date under
// the tree's lock while the others wait for it, and every query takes its own lists from the
// tree's pool, so that no two threads (and no query made from inside another one's filter)
// share a stack.

#include "Kits/PhysX/KitInternal.h"
#include "Kits/PhysX/PxQuery.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

struct btDbvt;
struct btDbvtNode;

namespace physx
{
namespace kit
{
// A shape whose bounds a query meets, with what the query learnt of it on the way.
struct QueryCandidate
{
    Shape* shape;
    PxTransform pose; // the shape's world pose
    double t0, t1;    // the part of a ray within the shape's bounds
    PxU32 order;      // its actor's arrival in the scene
    int index;        // its place among its actor's shapes
};

// The lists one query works with, kept from query to query in the tree's pool.
struct QueryScratch
{
    btAlignedObjectArray<Shape*> shapes;
    btAlignedObjectArray<QueryCandidate> candidates;
    btAlignedObjectArray<const btDbvtNode*> stack;
    QueryScratch* next = nullptr;
};

class QueryTree
{
public:
    QueryTree();
    ~QueryTree();
    QueryTree(const QueryTree&) = delete;
    QueryTree& operator=(const QueryTree&) = delete;

    // The actor's pose or shapes changed (or it came into the scene).
    void markDirty(ActorCore& actor);
    // The actor leaves the scene: its leaves go and it is listed no more.
    void removeActor(ActorCore& actor);
    // The shape leaves its actor (which stays in the scene).
    void removeShape(Shape& shape);

    // Brings the leaves of every listed actor up to date (under the tree's lock).
    void refresh();

    // The shapes of the kinds the flags select (static, dynamic) whose tree bounds meet the ray
    // from origin along the unit direction over [0, distance] (bounds grown by BoundsPad), or
    // the box; appended to the scratch's shapes. The tree's bounds may be larger than a shape's:
    // callers test the shape's own bounds. Both refresh first.
    void gatherRay(PxQueryFlags flags, const PxVec3& origin, const PxVec3& dir, double distance, QueryScratch& scratch);
    void gatherBox(PxQueryFlags flags, const btVector3& boxMin, const btVector3& boxMax, QueryScratch& scratch);

    // Lists for one query, emptied, from the pool (made when the pool is empty); give them back
    // with releaseScratch. Any thread.
    QueryScratch& acquireScratch();
    void releaseScratch(QueryScratch& scratch);

    // Leaves in both trees, for tests.
    int leafCount() const;
    // Lists the pool has made, for tests: at most one per query running at once.
    int scratchCount() const;

private:
    void refreshActor(ActorCore& actor);
    // The leaves of the selected trees whose bounds `meets` accepts, descending only into
    // nodes it accepts.
    template <class Meets> void gather(PxQueryFlags flags, Meets meets, QueryScratch& scratch);

    btDbvt* mTrees[2]; // static, dynamic
    btAlignedObjectArray<ActorCore*> mDirty;
    // mDirty's size, which queries read without the lock to learn whether to take it.
    std::atomic<int> mDirtyCount{0};
    // Leaves inserted since the tree was last rebuilt whole: many make a rebuild pay.
    int mInserted[2] = {0, 0};
    // Shared by gathering queries, exclusive while the leaves are brought up to date.
    std::shared_mutex mTreeLock;
    mutable std::mutex mScratchLock;
    QueryScratch* mFreeScratch = nullptr;
    int mScratchCount = 0;
};

// Lists taken from a tree's pool for one query and given back at its end.
class ScopedQueryScratch
{
public:
    explicit ScopedQueryScratch(QueryTree& tree) : mTree(tree), mScratch(tree.acquireScratch()) {}
    ~ScopedQueryScratch() { mTree.releaseScratch(mScratch); }
    ScopedQueryScratch(const ScopedQueryScratch&) = delete;
    ScopedQueryScratch& operator=(const ScopedQueryScratch&) = delete;

    QueryScratch& get() { return mScratch; }

private:
    QueryTree& mTree;
    QueryScratch& mScratch;
};

// The part [t0, t1] of the ray from origin along the unit direction over [0, distance] that lies
// within the box grown by pad, in double so that unlimited rays and far boxes stay exact
// enough; false when the ray misses the box.
bool ClipRay(const btVector3& bmin, const btVector3& bmax, double pad, const PxVec3& origin, const PxVec3& dir,
             double distance, double& t0, double& t1);
// How much rays grow a shape's bounds, so that one along a face still meets it.
double BoundsPad(const btVector3& bmin, const btVector3& bmax);

// Debug switch: queries walk every actor of the scene instead of the trees, the plain path the
// trees must agree with. Off by default.
void SetQueriesWalkEveryActor(bool on);
bool QueriesWalkEveryActor();
} // namespace kit
} // namespace physx
