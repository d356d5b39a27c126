// Scene queries. The scene's query tree names the shapes whose bounds a query may meet; each is
// tested on its own at its world pose, so compound children reach the filter one by one; the
// ray is cut to the shape's bounds first, which keeps Bullet's cast precise for rays of any
// length.

#include "Kits/PhysX/KitScene.h"
#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxQuery.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>
#include <cmath>

namespace physx
{
namespace kit
{
namespace
{
// The largest float: an unlimited ray is cut to the bounds of each shape.
const PxReal kUnlimited = 3.4028235e38f;

bool IsFiniteVec(const PxVec3& v)
{
    return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z);
}

// The direction scaled to unit length, worked out in double so that tiny directions do not lose
// their length to underflow; false for a direction that is not finite or is zero.
bool UnitDirection(const PxVec3& in, PxVec3& out)
{
    if (!IsFiniteVec(in))
        return false;
    const double length = std::sqrt(double(in.x) * in.x + double(in.y) * in.y + double(in.z) * in.z);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    out = PxVec3(PxReal(in.x / length), PxReal(in.y / length), PxReal(in.z / length));
    return true;
}

PxReal HitDistance(const PxRaycastHit& hit)
{
    return hit.distance;
}
PxReal HitDistance(const PxOverlapHit&)
{
    return 0;
}

// Keeps the nearest block and hands touches nearer than it over in batches.
template <class Hit> class Gatherer
{
public:
    Gatherer(PxHitCallback<Hit>& callback, bool anyHit) : mCallback(callback), mAnyHit(anyHit)
    {
        mCallback.hasBlock = false;
        mCallback.nbTouches = 0;
    }

    bool stopped() const { return mStopped; }
    // Hits beyond this distance cannot count any more.
    PxReal limit() const { return mCallback.hasBlock ? HitDistance(mCallback.block) : kUnlimited; }

    void add(const Hit& hit, PxQueryHitType::Enum type)
    {
        if (type == PxQueryHitType::eBLOCK)
        {
            if (mCallback.hasBlock && HitDistance(hit) >= HitDistance(mCallback.block))
                return;
            mCallback.block = hit;
            mCallback.hasBlock = true;
            // Touches still in the buffer behind the new block no longer count.
            PxU32 kept = 0;
            for (PxU32 i = 0; i < mCallback.nbTouches; ++i)
                if (HitDistance(mCallback.touches[i]) <= HitDistance(hit))
                    mCallback.touches[kept++] = mCallback.touches[i];
            mCallback.nbTouches = kept;
            mStopped = mAnyHit;
        }
        else if (type == PxQueryHitType::eTOUCH && mCallback.touches && mCallback.maxNbTouches)
        {
            if (mCallback.hasBlock && HitDistance(hit) > HitDistance(mCallback.block))
                return;
            mCallback.touches[mCallback.nbTouches++] = hit;
            if (mCallback.nbTouches == mCallback.maxNbTouches)
            {
                mStopped = !mCallback.processTouches(mCallback.touches, mCallback.nbTouches);
                mCallback.nbTouches = 0;
            }
        }
    }

    bool finish()
    {
        if (!mStopped && mCallback.nbTouches)
            mCallback.processTouches(mCallback.touches, mCallback.nbTouches);
        mCallback.finalizeQuery();
        return mCallback.hasBlock;
    }

private:
    PxHitCallback<Hit>& mCallback;
    bool mAnyHit;
    bool mStopped = false;
};

typedef QueryCandidate Candidate;

// Every scene-query shape of the actors the flags select, the tree left aside.
void WalkEveryActor(const Scene& scene, PxQueryFlags flags, btAlignedObjectArray<Shape*>& out)
{
    const btAlignedObjectArray<ActorCore*>& actors = scene.actors();
    for (int a = 0; a < actors.size(); ++a)
    {
        ActorCore& actor = *actors[a];
        if (!(flags & (actor.mDynamic ? PxQueryFlag::eDYNAMIC : PxQueryFlag::eSTATIC)))
            continue;
        for (int s = 0; s < actor.mShapes.size(); ++s)
        {
            Shape& shape = *actor.mShapes[s];
            if ((shape.mFlags & PxShapeFlag::eSCENE_QUERY_SHAPE) && shape.mCollisionShape)
                out.push_back(&shape);
        }
    }
}

// The shapes a query may meet into the scratch's shapes: from the tree (brought up to date
// first) through gatherFromTree, or from every actor when the debug switch asks for the plain
// path.
template <class GatherFromTree>
btAlignedObjectArray<Shape*>& GatherShapes(const Scene& scene, PxQueryFlags flags, QueryScratch& scratch,
                                           GatherFromTree gatherFromTree)
{
    if (QueriesWalkEveryActor())
        WalkEveryActor(scene, flags, scratch.shapes);
    else
        gatherFromTree(scene.queryTree());
    return scratch.shapes;
}

Candidate MakeCandidate(Shape& shape)
{
    Candidate c;
    c.shape = &shape;
    c.pose = shape.mActor.mPose * shape.mLocalPose;
    c.t0 = c.t1 = 0;
    c.order = shape.mActor.mQueryOrder;
    c.index = shape.mActor.mShapes.findLinearSearch(&shape);
    return c;
}

bool KitOrder(const Candidate& a, const Candidate& b)
{
    return a.order != b.order ? a.order < b.order : a.index < b.index;
}

// The shape's answer from the filter (block when no pre-filter runs).
PxQueryHitType::Enum PreFilter(const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall,
                               const ActorCore& actor, const Shape& shape, PxHitFlags& hitFlags)
{
    if (!filterCall || !(filterData.flags & PxQueryFlag::ePREFILTER))
        return PxQueryHitType::eBLOCK;
    return filterCall->preFilter(filterData.data, &shape, &actor.mSelf, hitFlags);
}

PxQueryHitType::Enum PostFilter(const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall,
                                const PxQueryHit& hit, PxQueryHitType::Enum type)
{
    if (!filterCall || !(filterData.flags & PxQueryFlag::ePOSTFILTER))
        return type;
    return filterCall->postFilter(filterData.data, hit);
}

const btConvexShape* AsConvex(const Shape& shape)
{
    return shape.mCollisionShape->isConvex() ? static_cast<const btConvexShape*>(shape.mCollisionShape) : nullptr;
}

// The part [t0, t1] of the ray within the shape's bounds, grown a little.
bool ClipToBounds(const btVector3& bmin, const btVector3& bmax, const PxVec3& origin, const PxVec3& dir,
                  double distance, double& t0, double& t1)
{
    return ClipRay(bmin, bmax, BoundsPad(bmin, bmax), origin, dir, distance, t0, t1);
}

struct NearestRayResult : btCollisionWorld::RayResultCallback
{
    explicit NearestRayResult(const btMatrix3x3& basis) : mBasis(basis) {}
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        if (result.m_hitFraction >= m_closestHitFraction)
            return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        m_collisionObject = result.m_collisionObject;
        mNormal = normalInWorldSpace ? result.m_hitNormalLocal : mBasis * result.m_hitNormalLocal;
        mTriangle = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
        return m_closestHitFraction;
    }
    const btMatrix3x3& mBasis;
    btVector3 mNormal{0, 0, 0};
    int mTriangle = -1;
};

// The kit triangle's corners in world space.
void TriangleCorners(const TriangleMesh& mesh, const PxMeshScale& scale, const PxTransform& world, PxU32 triangle,
                     PxVec3 (&out)[3])
{
    for (int i = 0; i < 3; ++i)
    {
        const PxU32 index = mesh.mIndices16.size() ? PxU32(mesh.mIndices16[int(3 * triangle) + i])
                                                   : mesh.mIndices32[int(3 * triangle) + i];
        out[i] = world.transform(ApplyMeshScale(scale, mesh.mVertices[int(index)]));
    }
}

void Barycentric(const PxVec3 (&c)[3], const PxVec3& p, PxReal& u, PxReal& v)
{
    const btVector3 e1 = ToBt(c[1] - c[0]), e2 = ToBt(c[2] - c[0]), w = ToBt(p - c[0]);
    const btScalar d11 = e1.dot(e1), d12 = e1.dot(e2), d22 = e2.dot(e2);
    const btScalar w1 = w.dot(e1), w2 = w.dot(e2);
    const btScalar det = d11 * d22 - d12 * d12;
    if (det == 0)
    {
        u = v = 0;
        return;
    }
    u = (d22 * w1 - d12 * w2) / det;
    v = (d11 * w2 - d12 * w1) / det;
}

btVector3 PointOnRay(const PxVec3& origin, const PxVec3& dir, double t)
{
    return btVector3(btScalar(origin.x + dir.x * t), btScalar(origin.y + dir.y * t), btScalar(origin.z + dir.z * t));
}

// A ray against a box or sphere over [t0, t1], worked out exactly in the shape's frame: the hit
// lies on the nominal surface (a box's collision margin rounds its edges for contacts, never
// for rays), a start inside at distance 0. False when the shape is neither; `found` says
// whether the ray hit it.
bool RaycastPrimitive(const Shape& shape, const PxTransform& pose, const PxVec3& origin, const PxVec3& dir, double t0,
                      double t1, PxRaycastHit& hit, bool& found)
{
    const PxGeometryType::Enum type = shape.mGeometry.type;
    if (type != PxGeometryType::eBOX && type != PxGeometryType::eSPHERE)
        return false;
    found = false;
    const btVector3 start = PointOnRay(origin, dir, t0);
    const PxVec3 local = pose.transformInv(PxVec3(start.x(), start.y(), start.z()));
    const PxVec3 localDir = pose.q.rotateInv(dir);
    const double s[3] = {local.x, local.y, local.z}, d[3] = {localDir.x, localDir.y, localDir.z};
    const double length = t1 - t0;
    double enter = 0;
    PxVec3 normal = -dir;
    if (type == PxGeometryType::eBOX)
    {
        const PxVec3& h = shape.mGeometry.box.halfExtents;
        const double half[3] = {h.x, h.y, h.z};
        double exit = length;
        int axis = -1;
        for (int a = 0; a < 3; ++a)
        {
            if (d[a] == 0)
            {
                if (s[a] < -half[a] || s[a] > half[a])
                    return true;
                continue;
            }
            double near = (-half[a] - s[a]) / d[a], far = (half[a] - s[a]) / d[a];
            if (near > far)
                std::swap(near, far);
            if (near > enter)
            {
                enter = near;
                axis = a;
            }
            exit = std::min(exit, far);
            if (enter > exit)
                return true;
        }
        // No face crossed: the ray starts inside (or, cut to the bounds, on the box).
        if (axis >= 0)
        {
            PxVec3 face(0, 0, 0);
            (&face.x)[axis] = d[axis] > 0 ? -1.0f : 1.0f;
            normal = pose.q.rotate(face);
        }
    }
    else
    {
        const double r = shape.mGeometry.sphere.radius;
        const double b = s[0] * d[0] + s[1] * d[1] + s[2] * d[2];
        const double c = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] - r * r;
        if (c > 0)
        {
            const double discriminant = b * b - c;
            if (discriminant < 0)
                return true;
            enter = -b - std::sqrt(discriminant);
            // Outside, both crossings lie on the same side of the start: behind it, no hit.
            if (enter < 0)
                return true;
            const double p[3] = {s[0] + d[0] * enter, s[1] + d[1] * enter, s[2] + d[2] * enter};
            normal = pose.q.rotate(PxVec3(PxReal(p[0] / r), PxReal(p[1] / r), PxReal(p[2] / r)));
        }
    }
    if (enter > length)
        return true;
    found = true;
    const double distance = t0 + enter;
    hit.distance = PxReal(distance);
    const btVector3 at = PointOnRay(origin, dir, distance);
    hit.position = PxVec3(at.x(), at.y(), at.z());
    hit.normal = normal;
    return true;
}

// The ray against one candidate over [t0, t1], the part of the ray within the shape's bounds:
// its nearest hit, a start inside a solid shape at distance 0.
bool RaycastShape(const Candidate& candidate, const PxVec3& origin, const PxVec3& dir, double t0, double t1,
                  PxHitFlags hitFlags, PxRaycastHit& hit)
{
    const Shape& shape = *candidate.shape;
    const ActorCore& actor = shape.mActor;
    const PxTransform& pose = candidate.pose;
    const btTransform world = ToBt(pose);

    hit.actor = &actor.mSelf;
    hit.shape = const_cast<Shape*>(&shape);
    hit.faceIndex = 0xFFFFFFFF;
    hit.u = hit.v = 0;
    hit.flags = PxHitFlags(hitFlags & (PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE));

    bool found = false;
    if (RaycastPrimitive(shape, pose, origin, dir, t0, t1, hit, found))
        return found;
    const btConvexShape* convex = AsConvex(shape);
    if (convex && t0 == 0)
    {
        btGjkEpaSolver2::sResults inside;
        if (btGjkEpaSolver2::SignedDistance(ToBt(origin), 0, convex, world, inside) < 0)
        {
            hit.position = origin;
            hit.normal = -dir;
            hit.distance = 0;
            return true;
        }
    }

    const btVector3 from = PointOnRay(origin, dir, t0), to = PointOnRay(origin, dir, t1);
    NearestRayResult result(world.getBasis());
    result.m_flags = btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
    const bool bothSides = (hitFlags & PxHitFlag::eMESH_BOTH_SIDES) || IsDoubleSided(shape.mGeometry);
    if (!bothSides)
        result.m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
    btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                    btTransform(btQuaternion::getIdentity(), to), actor.mObject, shape.mCollisionShape,
                                    world, result);
    if (!result.hasHit())
        return false;

    hit.distance = PxReal(t0 + double(result.m_closestHitFraction) * (t1 - t0));
    hit.position = ToPx(from.lerp(to, result.m_closestHitFraction));
    const btScalar length = result.mNormal.length();
    hit.normal = length > 0 ? ToPx(result.mNormal / length) : -dir;
    PxMeshScale meshScale;
    const TriangleMesh* triangles = ShapeTriangles(shape.mGeometry, meshScale);
    if (triangles && result.mTriangle >= 0 && result.mTriangle < triangles->mRemap.size())
    {
        // A height field reports the triangle's place in its grid.
        hit.faceIndex = shape.mGeometry.type == PxGeometryType::eHEIGHTFIELD ? triangles->mRemap[result.mTriangle]
                                                                             : PxU32(result.mTriangle);
        if (hitFlags & PxHitFlag::eUV)
        {
            PxVec3 corners[3];
            TriangleCorners(*triangles, meshScale, pose, PxU32(result.mTriangle), corners);
            Barycentric(corners, hit.position, hit.u, hit.v);
            hit.flags |= PxHitFlag::eUV;
        }
    }
    return true;
}

// Whether two convex shapes share a point (their margins included).
bool ConvexOverlap(const btConvexShape& a, const btTransform& ta, const btConvexShape& b, const btTransform& tb)
{
    btGjkEpaSolver2::sResults result;
    if (btGjkEpaSolver2::Distance(&a, ta, &b, tb, tb.getOrigin() - ta.getOrigin(), result))
        return result.distance <= a.getMargin() + b.getMargin();
    return result.status == btGjkEpaSolver2::sResults::Penetrating;
}

// Whether any triangle of a mesh (in its own frame) meets the box.
struct TriangleOverlap : btTriangleCallback
{
    TriangleOverlap(const btBoxShape& box, const btTransform& boxInMesh) : mBox(box), mBoxInMesh(boxInMesh) {}
    void processTriangle(btVector3* corners, int, int) override
    {
        if (mFound)
            return;
        btTriangleShape triangle(corners[0], corners[1], corners[2]);
        triangle.setMargin(0);
        mFound = ConvexOverlap(mBox, mBoxInMesh, triangle, btTransform::getIdentity());
    }
    const btBoxShape& mBox;
    btTransform mBoxInMesh;
    bool mFound = false;
};

// Whether the box overlaps the shape at its world transform (their bounds meet).
bool BoxOverlapsShape(const btBoxShape& box, const btTransform& boxWorld, const Shape& shape, const btTransform& world)
{
    if (const btConvexShape* convex = AsConvex(shape))
        return ConvexOverlap(box, boxWorld, *convex, world);
    if (!shape.mCollisionShape->isConcave())
        return false;
    const btTransform boxInMesh = world.inverse() * boxWorld;
    btVector3 lmin, lmax;
    box.getAabb(boxInMesh, lmin, lmax);
    TriangleOverlap overlap(box, boxInMesh);
    static_cast<const btConcaveShape*>(shape.mCollisionShape)->processAllTriangles(&overlap, lmin, lmax);
    return overlap.mFound;
}
// A Bullet shape for a geometry, made for one query; null for kinds queries do not know.
btCollisionShape* MakeQueryShape(const PxGeometry& geometry)
{
    GeometryHolder holder;
    if (!holder.set(geometry))
        return nullptr;
    switch (holder.type)
    {
    case PxGeometryType::eBOX:
    {
        btBoxShape* box = New<btBoxShape>(ToBt(holder.box.halfExtents));
        box->setMargin(0);
        return box;
    }
    case PxGeometryType::eSPHERE:
        return New<btSphereShape>(holder.sphere.radius);
    case PxGeometryType::eCAPSULE:
        return New<btCapsuleShapeX>(holder.capsule.radius, 2.0f * holder.capsule.halfHeight);
    case PxGeometryType::eCONVEXMESH:
    {
        return NewHullShape(*static_cast<const ConvexMesh*>(holder.convex.convexMesh), holder.convex.scale);
    }
    case PxGeometryType::eTRIANGLEMESH:
    case PxGeometryType::eHEIGHTFIELD:
    {
        PxMeshScale scale;
        const TriangleMesh& mesh = *ShapeTriangles(holder, scale);
        return New<btScaledBvhTriangleMeshShape>(mesh.mBvh, ToBt(scale.scale));
    }
    default:
        return nullptr;
    }
}

// The deepest contact of a sphere with the triangles of a mesh (in the mesh's frame).
struct SphereInMesh : btTriangleCallback
{
    SphereInMesh(const btVector3& centre, btScalar radius) : mCentre(centre), mRadius(radius) {}
    void processTriangle(btVector3* corners, int, int) override
    {
        btTriangleShape triangle(corners[0], corners[1], corners[2]);
        triangle.setMargin(0);
        btGjkEpaSolver2::sResults result;
        const btScalar d = btGjkEpaSolver2::SignedDistance(mCentre, 0, &triangle, btTransform::getIdentity(), result);
        if (d >= mDistance || d >= mRadius)
            return;
        mDistance = d;
        btVector3 away = mCentre - result.witnesses[0];
        if (away.length2() < 1e-12f)
            away = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
        mNormal = away.length2() > 0 ? away.normalized() : btVector3(0, 1, 0);
    }
    btVector3 mCentre;
    btScalar mRadius;
    btScalar mDistance = BT_LARGE_FLOAT;
    btVector3 mNormal{0, 1, 0};
};

// Whether the sphere overlaps the shape; its depth and the normal that pushes it out if so.
bool SphereOverlap(const btVector3& centre, btScalar radius, const btCollisionShape& shape, const btTransform& pose,
                   btScalar& depth, btVector3& normal)
{
    if (shape.isConvex())
    {
        const btConvexShape& convex = static_cast<const btConvexShape&>(shape);
        btGjkEpaSolver2::sResults result;
        const btScalar d = btGjkEpaSolver2::SignedDistance(centre, 0, &convex, pose, result);
        if (!(d < radius))
            return false;
        depth = radius - d;
        // The witness on the shape's surface: outward from it towards the centre outside, inward
        // from the centre to it inside.
        btVector3 away = d >= 0 ? centre - result.witnesses[0] : result.witnesses[0] - centre;
        if (away.length2() < 1e-12f)
            away = -result.normal;
        normal = away.length2() > 0 ? away.normalized() : btVector3(0, 1, 0);
        return true;
    }
    if (!shape.isConcave())
        return false;
    const btVector3 local = pose.invXform(centre);
    SphereInMesh probe(local, radius);
    const btVector3 reach(radius, radius, radius);
    static_cast<const btConcaveShape&>(shape).processAllTriangles(&probe, local - reach, local + reach);
    if (probe.mDistance >= radius)
        return false;
    depth = radius - probe.mDistance;
    normal = pose.getBasis() * probe.mNormal;
    return true;
}
} // namespace
} // namespace kit

bool PxGeometryQuery::sweep(const PxVec3& unitDir, PxReal distance, const PxGeometry& geometry0,
                            const PxTransform& pose0, const PxGeometry& geometry1, const PxTransform& pose1,
                            PxSweepHit& sweepHit, PxHitFlags hitFlags, PxReal)
{
    using namespace kit;
    if (geometry0.getType() != PxGeometryType::eSPHERE)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxGeometryQuery::sweep: only spheres can be swept");
        return false;
    }
    const PxReal radius = static_cast<const PxSphereGeometry&>(geometry0).radius;
    PxVec3 dir;
    if (!IsFiniteVec(pose0.p) || !IsFiniteVec(pose1.p) || !pose1.q.isFinite() || !(pose1.q.magnitudeSquared() > 0) ||
        !UnitDirection(unitDir, dir) || !(distance >= 0) || !IsFinite(radius) || !(radius > 0))
        return false;
    btCollisionShape* target = MakeQueryShape(geometry1);
    if (!target)
        return false;
    const double maxDistance = IsFinite(distance) ? double(distance) : double(kUnlimited);
    const btTransform pose(ToBt(pose1.q.getNormalized()), ToBt(pose1.p));
    const btVector3 centre = ToBt(pose0.p);

    bool hit = false;
    btScalar depth = 0;
    btVector3 normal;
    if (SphereOverlap(centre, radius, *target, pose, depth, normal))
    {
        hit = true;
        sweepHit.position = pose0.p;
        if (hitFlags & PxHitFlag::eMTD)
        {
            sweepHit.distance = -depth;
            sweepHit.normal = ToPx(normal);
        }
        else
        {
            sweepHit.distance = 0;
            sweepHit.normal = -dir;
        }
    }
    else
    {
        btVector3 bmin, bmax;
        target->getAabb(pose, bmin, bmax);
        const btVector3 reach(radius, radius, radius);
        double t0, t1;
        if (ClipToBounds(bmin - reach, bmax + reach, pose0.p, dir, maxDistance, t0, t1))
        {
            const btVector3 from = PointOnRay(pose0.p, dir, t0), to = PointOnRay(pose0.p, dir, t1);
            btSphereShape sphere(radius);
            btCollisionObject object;
            object.setCollisionShape(target);
            object.setWorldTransform(pose);
            btCollisionWorld::ClosestConvexResultCallback result(from, to);
            btCollisionWorld::objectQuerySingle(&sphere, btTransform(btQuaternion::getIdentity(), from),
                                                btTransform(btQuaternion::getIdentity(), to), &object, target, pose,
                                                result, 0);
            if (result.hasHit())
            {
                hit = true;
                sweepHit.distance = PxReal(t0 + double(result.m_closestHitFraction) * (t1 - t0));
                sweepHit.position = ToPx(result.m_hitPointWorld);
                const btScalar n = result.m_hitNormalWorld.length();
                sweepHit.normal = n > 0 ? ToPx(result.m_hitNormalWorld / n) : -dir;
            }
        }
    }
    Delete(target);
    if (hit)
    {
        sweepHit.actor = nullptr;
        sweepHit.shape = nullptr;
        sweepHit.faceIndex = 0xFFFFFFFF;
        sweepHit.flags = PxHitFlags(hitFlags & (PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE));
    }
    return hit;
}

bool PxSceneRaycast(const PxScene& scene, const PxVec3& origin, const PxVec3& unitDir, PxReal distance,
                    PxRaycastCallback& hits, PxHitFlags hitFlags, const PxQueryFilterData& filterData,
                    PxQueryFilterCallback* filterCall)
{
    using namespace kit;
    Gatherer<PxRaycastHit> gather(hits, (filterData.flags & PxQueryFlag::eANY_HIT) != 0);
    PxVec3 dir;
    if (!IsFiniteVec(origin) || !UnitDirection(unitDir, dir) || !(distance >= 0))
        return gather.finish();
    const double maxDistance = IsFinite(distance) ? double(distance) : double(kUnlimited);

    const Scene& kitScene = static_cast<const Scene&>(scene);
    ScopedQueryScratch scratch(kitScene.queryTree());
    btAlignedObjectArray<Shape*>& shapes = GatherShapes(
        kitScene, filterData.flags, scratch.get(),
        [&](QueryTree& tree) { tree.gatherRay(filterData.flags, origin, dir, maxDistance, scratch.get()); });
    // The shapes whose own bounds the ray meets, nearest entry first, so that a block found
    // early cuts the ray short for the rest; the filter still sees every one of them.
    btAlignedObjectArray<Candidate>& candidates = scratch.get().candidates;
    for (int i = 0; i < shapes.size(); ++i)
    {
        Candidate c = MakeCandidate(*shapes[i]);
        btVector3 bmin, bmax;
        c.shape->mCollisionShape->getAabb(ToBt(c.pose), bmin, bmax);
        if (ClipToBounds(bmin, bmax, origin, dir, maxDistance, c.t0, c.t1))
            candidates.push_back(c);
    }
    candidates.quickSort([](const Candidate& a, const Candidate& b)
                         { return a.t0 != b.t0 ? a.t0 < b.t0 : KitOrder(a, b); });

    for (int i = 0; i < candidates.size() && !gather.stopped(); ++i)
    {
        const Candidate& c = candidates[i];
        PxHitFlags flags = hitFlags;
        PxQueryHitType::Enum type = PreFilter(filterData, filterCall, c.shape->mActor, *c.shape, flags);
        if (type == PxQueryHitType::eNONE)
            continue;
        const double t1 = std::min(c.t1, double(gather.limit()));
        PxRaycastHit hit;
        if (c.t0 > t1 || !RaycastShape(c, origin, dir, c.t0, t1, flags, hit))
            continue;
        type = PostFilter(filterData, filterCall, hit, type);
        gather.add(hit, type);
    }
    return gather.finish();
}

bool PxSceneOverlap(const PxScene& scene, const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hits,
                    const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall)
{
    using namespace kit;
    Gatherer<PxOverlapHit> gather(hits, (filterData.flags & PxQueryFlag::eANY_HIT) != 0);
    if (geometry.getType() != PxGeometryType::eBOX)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxScene::overlap: only box geometries are supported");
        return gather.finish();
    }
    const PxBoxGeometry& boxGeometry = static_cast<const PxBoxGeometry&>(geometry);
    if (!IsFiniteVec(boxGeometry.halfExtents) || !IsFiniteVec(pose.p) || !IsFinite(pose.q.x) || !IsFinite(pose.q.y) ||
        !IsFinite(pose.q.z) || !IsFinite(pose.q.w) || !(boxGeometry.halfExtents.x >= 0) ||
        !(boxGeometry.halfExtents.y >= 0) || !(boxGeometry.halfExtents.z >= 0))
        return gather.finish();
    btQuaternion rotation = ToBt(pose.q);
    if (!(rotation.length2() > 1e-12f))
        return gather.finish();
    rotation.normalize();
    // A box of zero size is a point: give it a sliver of size so the distance test has a shape.
    btBoxShape box(ToBt(boxGeometry.halfExtents) + btVector3(1e-6f, 1e-6f, 1e-6f));
    box.setMargin(0);
    const btTransform boxWorld(rotation, ToBt(pose.p));
    btVector3 boxMin, boxMax;
    box.getAabb(boxWorld, boxMin, boxMax);

    const Scene& kitScene = static_cast<const Scene&>(scene);
    ScopedQueryScratch scratch(kitScene.queryTree());
    btAlignedObjectArray<Shape*>& shapes =
        GatherShapes(kitScene, filterData.flags, scratch.get(),
                     [&](QueryTree& tree) { tree.gatherBox(filterData.flags, boxMin, boxMax, scratch.get()); });
    // The filter sees the shapes whose own bounds meet the box, in the order their actors came.
    btAlignedObjectArray<Candidate>& candidates = scratch.get().candidates;
    for (int i = 0; i < shapes.size(); ++i)
    {
        Candidate c = MakeCandidate(*shapes[i]);
        btVector3 shapeMin, shapeMax;
        c.shape->mCollisionShape->getAabb(ToBt(c.pose), shapeMin, shapeMax);
        if (TestAabbAgainstAabb2(boxMin, boxMax, shapeMin, shapeMax))
            candidates.push_back(c);
    }
    candidates.quickSort(KitOrder);

    for (int i = 0; i < candidates.size() && !gather.stopped(); ++i)
    {
        const Candidate& c = candidates[i];
        Shape& shape = *c.shape;
        PxHitFlags flags = 0;
        PxQueryHitType::Enum type = PreFilter(filterData, filterCall, shape.mActor, shape, flags);
        if (type == PxQueryHitType::eNONE || !BoxOverlapsShape(box, boxWorld, shape, ToBt(c.pose)))
            continue;
        PxOverlapHit hit;
        hit.actor = &shape.mActor.mSelf;
        hit.shape = &shape;
        type = PostFilter(filterData, filterCall, hit, type);
        gather.add(hit, type);
    }
    return gather.finish();
}
} // namespace physx
