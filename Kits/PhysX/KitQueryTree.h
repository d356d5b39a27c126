#pragma once
// The scene's query broadphase: two bounding-box trees (Bullet's dynamic AABB tree), one over
// the scene-query shapes of static actors and one over those of dynamic actors, at the
// published poses, so that rays and overlaps look only at the shapes whose bounds they meet.
// An actor whose pose or shapes change is listed and its leaves are brought up to date at the
// next query, so a step that moves every body costs one flag each; taking an actor or a shape
// out of the scene removes its leaves at once, so the trees never hold a freed shape.
// Caller's thread only: the step task never touches the trees, and poses are published on the
// caller's thread.

#include "Kits/PhysX/KitInternal.h"
#include "Kits/PhysX/PxQuery.h"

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

    // Brings the leaves of every listed actor up to date.
    void refresh();

    // The shapes of the kinds the flags select (static, dynamic) whose tree bounds meet the ray
    // from origin along the unit direction over [0, distance] (bounds grown by BoundsPad), or
    // the box; appended to out. The tree's bounds may be larger than a shape's: callers test
    // the shape's own bounds.
    void gatherRay(PxQueryFlags flags, const PxVec3& origin, const PxVec3& dir, double distance,
                   btAlignedObjectArray<Shape*>& out);
    void gatherBox(PxQueryFlags flags, const btVector3& boxMin, const btVector3& boxMax,
                   btAlignedObjectArray<Shape*>& out);

    // Leaves in both trees, for tests.
    int leafCount() const;

    // The queries' lists, kept from query to query; a query made from inside another one's
    // filter brings its own.
    int mQueryDepth = 0;
    btAlignedObjectArray<Shape*> mShapes;
    btAlignedObjectArray<QueryCandidate> mCandidates;

private:
    void refreshActor(ActorCore& actor);
    // The leaves of the selected trees whose bounds `meets` accepts, descending only into
    // nodes it accepts.
    template <class Meets> void gather(PxQueryFlags flags, Meets meets, btAlignedObjectArray<Shape*>& out);

    btDbvt* mTrees[2]; // static, dynamic
    btAlignedObjectArray<ActorCore*> mDirty;
    // Leaves inserted since the tree was last rebuilt whole: many make a rebuild pay.
    int mInserted[2] = {0, 0};
    btAlignedObjectArray<const btDbvtNode*> mStack;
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
